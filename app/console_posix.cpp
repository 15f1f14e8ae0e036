// Console output on POSIX terminals: the two colours as ANSI SGR sequences (bright red 91,
// bright green 92, then back to the default colour 39), only when the console's stream is a
// terminal and the environment allows colours (console_colour_allowed); plain text otherwise.
// SIGPIPE is ignored (console_start); a stream whose reader has gone (EPIPE) is written no more.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "app/console.h"
#include "link/posix_file.h"

namespace cartdump {
namespace {

int console_fd() { return console_stream == ConsoleStream::error ? STDERR_FILENO : STDOUT_FILENO; }
std::FILE* console_file() { return console_stream == ConsoleStream::error ? stderr : stdout; }

// Standard output and standard error, once their reader has gone.
bool closed[3] = {false, false, false};
// Standard output and standard error, where the run started without them (EBADF on every write).
bool missing[3] = {false, false, false};
// The first error of a write to standard output since console_output_watch.
int output_error = 0;
bool data_given = false;

void note_error(int fd, int error) {
  if (fd == STDOUT_FILENO && output_error == 0) output_error = error;
}

// Whether fd (standard output or standard error) is a terminal, asked once: every print asks.
bool on_terminal(int fd) {
  static int known[3] = {-1, -1, -1};
  if (known[fd] < 0) {
    known[fd] = ::isatty(fd) == 1 ? 1 : 0;
  }
  return known[fd] == 1;
}

bool shows_colour() { return on_terminal(console_fd()) && console_colour_allowed(); }

void write_all(int fd, std::string_view text) {
  if (missing[fd]) return note_error(fd, EBADF);
  if (closed[fd]) return note_error(fd, EPIPE);
  size_t done = 0;
  const int error = posix_write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), done);
  if (error != 0) note_error(fd, error);
  if (error == EPIPE) closed[fd] = true;
}

// Notes the error of a stream's write (ferror), and that its reader has gone (EPIPE).
void check_stream(std::FILE* stream, int fd) {
  if (std::ferror(stream)) {
    const int error = errno != 0 ? errno : EIO;
    note_error(fd, error);
    if (error == EPIPE) closed[fd] = true;
    std::clearerr(stream);
  }
}

}  // namespace

int console_vprint(ConsoleColor color, const char* format, va_list args) {
  char text[kConsoleBufferSize];
  const int formatted = std::vsnprintf(text, sizeof text, format, args);
  const int n = formatted < 0 ? 0 : formatted < kConsoleBufferSize ? formatted : kConsoleBufferSize - 1;

  // Whatever the stream still holds goes first.
  std::fflush(console_file());
  const char* on = color == ConsoleColor::error ? "\x1b[91m" : color == ConsoleColor::notice ? "\x1b[92m" : "";
  if (*on == '\0' || !shows_colour()) {
    write_all(console_fd(), {text, static_cast<size_t>(n)});
    return n;
  }
  char coloured[kConsoleBufferSize + 16];
  const int length = std::snprintf(coloured, sizeof coloured, "%s%.*s\x1b[39m", on, n, text);
  write_all(console_fd(), {coloured, static_cast<size_t>(length)});
  return n;
}

int console_vprint_plain(const char* format, va_list args) {
  std::FILE* stream = console_file();
  const int fd = console_fd();
  if (closed[fd] || missing[fd]) {
    note_error(fd, missing[fd] ? EBADF : EPIPE);
    return std::vsnprintf(nullptr, 0, format, args);
  }
  errno = 0;
  const int n = std::vfprintf(stream, format, args);
  // On a terminal the text is shown before the call returns. Elsewhere the stream's buffer keeps it
  // until it fills (a file or a pipe is read later anyway), which spares a write per progress text;
  // the coloured messages flush the stream before their own text, so the order of the calls holds.
  if (on_terminal(fd)) {
    std::fflush(stream);
  }
  check_stream(stream, fd);
  return n;
}

bool console_is_terminal() { return ::isatty(console_fd()) == 1; }

void console_write_data(const char* data, uint32_t length) {
  errno = 0;
  std::fflush(stdout);
  check_stream(stdout, STDOUT_FILENO);
  write_all(STDOUT_FILENO, {data, length});
  data_given = true;
}

bool console_data_given() { return data_given; }

void console_output_watch() {
  errno = 0;
  std::fflush(stdout);
  std::clearerr(stdout);
  output_error = 0;
}

int console_output_finish() {
  errno = 0;
  if (missing[STDOUT_FILENO]) note_error(STDOUT_FILENO, EBADF);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) check_stream(stdout, STDOUT_FILENO);
  return output_error;
}

void console_start() {
  std::signal(SIGPIPE, SIG_IGN);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number: fd itself, those below it being open.
      if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd) missing[fd] = true;
    }
  }
}

}  // namespace cartdump
