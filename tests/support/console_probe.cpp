// console_probe REPORT: prints through the tool's console functions on a console of its own, then
// writes what that console shows into the file REPORT, for console_win32_test.cpp:
//   line 1: the characters of the first cells of the screen buffer
//   line 2: each of those cells' attribute word, two hexadecimal digits and a space
//   line 3: the console's attribute word after the prints
// console_probe REPORT katakana: with the console's output code page set to 437 (an OEM one),
// prints a title in half-width katakana through print_plain, print_error, print_notice and
// console_write_data, then writes into REPORT, as UTF-8, the characters of the first cells of the
// screen buffer (read back as UTF-16) and, on a second line, the code page after the prints.
// Started by the test as a process with a new console and no window (under Wine too, a console
// without a display). Exits 0 when the report is written, 1 when there is no console to probe.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/console.h"

namespace {

int probe_katakana(HANDLE console, const char* report_path) {
  constexpr const char* kTitle = "\xEF\xBD\xBE\xEF\xBE\x9E\xEF\xBE\x99\xEF\xBE\x80\xEF\xBE\x9E";  // U+FF7E U+FF9E U+FF99 U+FF80 U+FF9E
  ::SetConsoleOutputCP(437);
  using namespace cartdump;
  print_plain("%s", kTitle);
  print_error("%s", kTitle);
  print_notice("%s", kTitle);
  console_write_data(kTitle, 15);

  constexpr DWORD kCells = 20;
  wchar_t cells[kCells] = {};
  DWORD n = 0;
  ::ReadConsoleOutputCharacterW(console, cells, kCells, COORD{0, 0}, &n);
  char utf8[kCells * 4 + 1] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, cells, static_cast<int>(n), utf8, sizeof utf8 - 1, nullptr, nullptr);
  std::FILE* report = std::fopen(report_path, "wb");
  if (report == nullptr) {
    return 1;
  }
  std::fprintf(report, "%s\n%u\n", utf8, ::GetConsoleOutputCP());
  std::fclose(report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "katakana")) {
    std::fprintf(stderr, "usage: console_probe REPORT [katakana]\n");
    return 2;
  }
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) {
    return 1;
  }
  if (argc == 3) return probe_katakana(console, argv[1]);
  // Yellow on blue: a colour that neither message has, so that what is set back shows.
  constexpr WORD kStartAttributes = 0x1E;
  ::SetConsoleTextAttribute(console, kStartAttributes);

  using namespace cartdump;
  print_console("P1");
  print_error("E%d", 2);
  print_notice("N%s", "3");
  print_plain("p%u", 4u);
  print_error("E5");

  constexpr DWORD kCells = 10;
  char characters[kCells + 1] = {};
  WORD attributes[kCells] = {};
  DWORD n = 0;
  ::ReadConsoleOutputCharacterA(console, characters, kCells, COORD{0, 0}, &n);
  ::ReadConsoleOutputAttribute(console, attributes, kCells, COORD{0, 0}, &n);
  ::GetConsoleScreenBufferInfo(console, &info);

  std::FILE* report = std::fopen(argv[1], "wb");
  if (report == nullptr) {
    return 1;
  }
  std::fprintf(report, "%s\n", characters);
  for (const WORD attribute : attributes) {
    std::fprintf(report, "%02X ", attribute);
  }
  std::fprintf(report, "\n%02X\n", info.wAttributes);
  std::fclose(report);
  return 0;
}
