// Console output on Windows. A message is formatted with wvsprintfA (its own limit: 1024
// characters) and written with one WriteFile to the handle of the console's stream (standard output
// or standard error). The two colours are
// console attribute words, 12 (bright red on black) and 10 (bright green on black), set for the
// message alone: the console's attributes before it are read and set back after it. Where
// the stream is not a console (a file, a pipe) the attributes can be neither read nor set, and
// the text is written plain; so it is where the environment forbids colours (NO_COLOR, TERM=dumb).
//
// The tool's text is UTF-8. A console shows bytes through its code page (the OEM one unless the
// user changed it), which would turn any UTF-8 beyond ASCII (a title in half-width katakana) into
// garbage, so text for a console is written as UTF-16 with WriteConsoleW, whatever its code page;
// a file or a pipe gets the UTF-8 bytes as they are.
//
// wvsprintfA knows c, d, i, s, u, x and X with flags, width and precision, and the l and h size
// prefixes; no floating point, no * width, no 64-bit prefixes. Every message of the tool keeps to
// that, so it reads the same as printf renders it on Linux.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/console.h"

namespace cartdump {
namespace {

constexpr WORD kErrorAttributes = FOREGROUND_RED | FOREGROUND_INTENSITY;      // 12
constexpr WORD kNoticeAttributes = FOREGROUND_GREEN | FOREGROUND_INTENSITY;  // 10
static_assert(kErrorAttributes == 12 && kNoticeAttributes == 10);

// The first error of a write to standard output since console_output_watch.
int output_error = 0;
bool data_given = false;

void note_output_error(int error) {
  if (output_error == 0) output_error = error;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != FALSE;
}

// Writes UTF-8 text to a console as UTF-16 (a byte that begins no valid sequence becomes U+FFFD).
bool write_console(HANDLE console, const char* text, int n) {
  if (n <= 0) return true;
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring converted(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, n, converted.data(), wide);
  DWORD written = 0;
  return ::WriteConsoleW(console, converted.data(), static_cast<DWORD>(wide), &written, nullptr) != FALSE;
}

void write_text(HANDLE output, const char* text, int n) {
  if (is_console(output)) {
    if (!write_console(output, text, n) && output == ::GetStdHandle(STD_OUTPUT_HANDLE)) note_output_error(EIO);
    return;
  }
  DWORD written = 0;
  const bool done = ::WriteFile(output, text, static_cast<DWORD>(n), &written, nullptr) != FALSE &&
                    written == static_cast<DWORD>(n);
  if (!done && output == ::GetStdHandle(STD_OUTPUT_HANDLE)) {
    const DWORD error = ::GetLastError();
    note_output_error(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE
                      : error == ERROR_INVALID_HANDLE                       ? EBADF
                                                                            : EIO);
  }
}

// Notes the error of a write to standard output through its stream.
void check_stdout() {
  if (std::ferror(stdout)) {
    note_output_error(errno == EPIPE || errno == EINVAL ? EPIPE : errno != 0 ? errno : EIO);
    std::clearerr(stdout);
  }
}

std::FILE* console_file() { return console_stream == ConsoleStream::error ? stderr : stdout; }

// The standard streams write their bytes as they are: a text-mode stream would turn every line
// break of a plain print into CR LF, and the coloured messages, written to the handle, keep theirs
// as LF.
void use_binary(std::FILE* stream) {
  static bool binary[2] = {false, false};
  bool& done = binary[stream == stderr ? 1 : 0];
  if (!done) {
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
    done = true;
  }
}

// Whether the console's stream is a console, asked once for each stream: a plain print asks on
// every call.
bool on_console() {
  static int known[2] = {-1, -1};
  int& known_here = known[console_stream == ConsoleStream::error ? 1 : 0];
  if (known_here < 0) {
    known_here = console_is_terminal() ? 1 : 0;
  }
  return known_here == 1;
}

}  // namespace

int console_vprint(ConsoleColor color, const char* format, va_list args) {
  char text[kConsoleBufferSize];
  const int formatted = ::wvsprintfA(text, format, args);
  // A cut text is reported as the buffer's size by some versions: no more than the buffer holds
  // (1023 characters and the terminator) goes out.
  const int n = formatted < 0 ? 0 : formatted < kConsoleBufferSize ? formatted : kConsoleBufferSize - 1;

  // What the stream still holds goes first, so that plain and coloured output keep the order of
  // the calls.
  std::fflush(console_file());
  HANDLE output = ::GetStdHandle(console_stream == ConsoleStream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  const bool coloured = color != ConsoleColor::current && console_colour_allowed() &&
                        ::GetConsoleScreenBufferInfo(output, &before) != FALSE;
  if (coloured) {
    ::SetConsoleTextAttribute(output, color == ConsoleColor::error ? kErrorAttributes : kNoticeAttributes);
  }
  write_text(output, text, n);
  if (coloured) {
    ::SetConsoleTextAttribute(output, before.wAttributes);
  }
  return n;
}

int console_vprint_plain(const char* format, va_list args) {
  std::FILE* stream = console_file();
  use_binary(stream);
  if (on_console()) {
    // Formatted whole, then written to the console as UTF-16, after what the stream still holds.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return length;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    std::fflush(stream);
    write_text(::GetStdHandle(console_stream == ConsoleStream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
               text.data(), length);
    return length;
  }
  const int n = std::vfprintf(stream, format, args);
  // On a console the text is shown before the call returns. Elsewhere the stream's buffer keeps it
  // until it fills, which spares a write per progress text; the coloured messages flush the stream
  // before their own text, so the order of the calls holds.
  if (on_console()) {
    std::fflush(stream);
  }
  if (stream == stdout) check_stdout();
  return n;
}

bool console_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(console_stream == ConsoleStream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
                          &mode) != FALSE;
}

void console_write_data(const char* data, uint32_t length) {
  use_binary(stdout);
  if (const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE); is_console(output)) {
    std::fflush(stdout);
    write_text(output, data, static_cast<int>(length));
    data_given = true;
    return;
  }
  errno = 0;
  std::fwrite(data, 1, length, stdout);
  std::fflush(stdout);
  check_stdout();
  data_given = true;
}

bool console_data_given() { return data_given; }

void console_output_watch() {
  std::fflush(stdout);
  std::clearerr(stdout);
  output_error = 0;
}

int console_output_finish() {
  errno = 0;
  std::fflush(stdout);
  check_stdout();
  return output_error;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and the run goes on.
void console_start() {}

}  // namespace cartdump
