// The system's text for a Windows error code, for the *_win32.cpp files: the message table's text
// without its closing period and line break, or "error N" where the table has none.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace cartdump {

inline std::string windows_error_text(DWORD error) {
  char reason[256];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                             sizeof reason, nullptr);
  while (n > 0 && std::string_view(". \r\n").find(reason[n - 1]) != std::string_view::npos) --n;
  if (n == 0) return "error " + std::to_string(error);
  return std::string(reason, n);
}

}  // namespace cartdump
