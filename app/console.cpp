/*
 * Sends the tool's printf-style messages to the platform's writers (console_vprint,
 * console_vprint_plain) with the colour each message kind gets, keeps the text of the last error
 * message, decides from the environment whether colours may be used, and ends a failed run with a
 * key prompt. print_error formats its message twice: once to write it, once into a local buffer to
 * keep its text.
 */
#include "app/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/interrupt.h"

namespace cartdump {

ConsoleStream console_stream = ConsoleStream::output;

int print_console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = console_vprint(ConsoleColor::current, format, args);
  va_end(args);
  return n;
}

namespace {
std::string last_error;
}  // namespace

int print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // console_vprint uses up args, so a copy taken before it is needed to format the same arguments
  // a second time.
  va_list copy;
  va_copy(copy, args);
  const int n = console_vprint(ConsoleColor::error, format, args);
  va_end(args);
  char text[kConsoleBufferSize];
  const int formatted = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  // vsnprintf returns the full length even when it cuts the text, so the length is clamped to
  // 1023: a 1500-character message keeps its first 1023 characters, and a formatting failure keeps
  // nothing.
  last_error.assign(text, formatted < 0 ? 0 : std::min<size_t>(static_cast<size_t>(formatted), sizeof text - 1));
  while (!last_error.empty() && (last_error.back() == '\n' || last_error.back() == '\r')) last_error.pop_back();
  return n;
}

const std::string& console_last_error() { return last_error; }

int print_notice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = console_vprint(ConsoleColor::notice, format, args);
  va_end(args);
  return n;
}

int print_plain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = console_vprint_plain(format, args);
  va_end(args);
  return n;
}

bool console_colour_allowed() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_color == nullptr || no_color[0] == '\0') && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

int wait_key_after_failure() {
  // Nothing is left to clean up: an interruption at the prompt ends the process at once.
  interrupt_release();
  print_console("Please press any key to exit...\n");
  std::getchar();
  // A failed run ends with status 1, so that a script never takes it for a dump.
  return 1;
}

}  // namespace cartdump
