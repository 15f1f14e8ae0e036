// The named file's system calls on Windows. A directory is told by its attributes before the open
// (CreateFileA refuses it with "Access is denied", which would name the wrong fault); a name that
// opens anything but a file on a disk (NUL, CON, a serial port, a named pipe, whose CreateFileA
// does not wait for a server) is refused by its type.
#include <windows.h>


#include "link/named_file.h"
#include "link/windows_text.h"

namespace cartdump::named_file_os {

int open(const std::string& path, intptr_t& handle, uint64_t& size, const char*& kind) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = "a directory";
    return 0;
  }
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  const DWORD type = ::GetFileType(file);
  LARGE_INTEGER length{};
  if (type != FILE_TYPE_DISK || !::GetFileSizeEx(file, &length)) {
    ::CloseHandle(file);
    kind = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
    return 0;
  }
  handle = reinterpret_cast<intptr_t>(file);
  size = static_cast<uint64_t>(length.QuadPart);
  return 0;
}

int read(intptr_t handle, uint8_t* data, size_t length, size_t& got) {
  DWORD n = 0;
  const DWORD asked = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle), data, asked, &n, nullptr)) {
    return static_cast<int>(::GetLastError());
  }
  got = n;
  return 0;
}

void close(intptr_t& handle) {
  if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  handle = -1;
}

std::string error_text(int error) { return windows_error_text(static_cast<DWORD>(error)); }

}  // namespace cartdump::named_file_os
