// Console output of the tool: plain prints through the console's stream, and coloured messages
// (errors in bright red, notices in bright green) written straight to it, the previous colour
// restored after each. Each returns the number of characters formatted; the text of one message
// is cut at 1023 characters. The console's stream is standard output unless a run selects
// standard error, so that standard output carries data alone.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace cartdump {

inline constexpr int kConsoleBufferSize = 1024;

enum class ConsoleColor : uint8_t {
  current,  // whatever colour the console has
  error,    // bright red: attribute word 12 on a Windows console
  notice,   // bright green: attribute word 10
};

enum class ConsoleStream : uint8_t { output, error };

// The console's stream, standard output at start. Set once, before the first print.
extern ConsoleStream console_stream;

// Formats into kConsoleBufferSize characters and writes the text with one write to the console's
// stream, in the given colour where that stream shows colours. One file per platform.
int console_vprint(ConsoleColor color, const char* format, va_list args);

// The standard library's formatted output to the console's stream, flushed before it returns. One
// file per platform: on Windows the stream is switched to binary first, so that a line break is
// the same single byte as in the coloured messages and on Linux.
int console_vprint_plain(const char* format, va_list args);

// Writes length bytes to standard output as they are (in binary on Windows), whatever the
// console's stream: the data of a run, such as its JSON report. One file per platform.
void console_write_data(const char* data, uint32_t length);

// Whether console_write_data has written anything: a run with --json that has given no object
// gives its error object at the end.
bool console_data_given();

// The watch over the writes to standard output of a run's product (its report): console_output_watch
// forgets what came before (the progress); console_output_finish flushes standard output and
// returns the first error of a write to it since (an errno value: EPIPE where its reader has gone,
// EBADF where the run started with it closed), 0 when every write went through. One file per
// platform.
void console_output_watch();
int console_output_finish();

// The text of the last error message (print_error), its line break left out; "" when there was
// none.
const std::string& console_last_error();

// Whether the console's stream is a terminal (a Windows console), where text can be redrawn in
// place. One file per platform.
bool console_is_terminal();

int print_console(const char* format, ...);
int print_error(const char* format, ...);
int print_notice(const char* format, ...);
// The standard library's formatted output, flushed before it returns, so that plain and coloured
// output keep the order of the calls.
int print_plain(const char* format, ...);

// Whether the environment allows colours: NO_COLOR unset or empty, and TERM not "dumb". The
// platform's writer also needs a console (a terminal) on the stream.
bool console_colour_allowed();

// Sets the process up for the console, once at start. On POSIX hosts SIGPIPE is ignored: a
// console whose reader has gone (n64dump | head) gives EPIPE, and the console then stops printing
// while the run goes on, so that the image is still written and the exit status is as usual. A
// standard stream that the run was started without (closed) is opened on /dev/null, so that no
// file the run opens takes its number and its text, and every write to it counts as failed (EBADF).
void console_start();

// The exit path after a failure: the key prompt, one character read; returns the exit status, 1.
int wait_key_after_failure();

}  // namespace cartdump
