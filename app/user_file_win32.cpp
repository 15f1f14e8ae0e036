// The guarded reads of user files on Windows.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "app/output_file.h"
#include "app/user_file.h"
#include "app/user_file_os.h"

namespace cartdump {
namespace {

std::string system_text(DWORD error) { return output_os::error_text(static_cast<int>(error)); }

}  // namespace

bool read_user_file(const std::string& path, uint64_t limit, std::string& bytes, std::string& problem) {
  bytes.clear();
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = not_regular_text("a directory");
    return false;
  }
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = system_text(::GetLastError());
    return false;
  }
  const auto close = [](HANDLE h) { ::CloseHandle(h); };
  const std::unique_ptr<void, decltype(close)> guard(file, close);
  const DWORD type = ::GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    problem = not_regular_text(type == FILE_TYPE_PIPE ? "a pipe" : "a device");
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    problem = system_text(::GetLastError());
    return false;
  }
  if (static_cast<uint64_t>(size.QuadPart) > limit) {
    problem = too_large_text(limit);
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) {
        problem = too_large_text(limit);
        bytes.clear();
        return false;
      }
      bytes.resize(std::min<uint64_t>(limit + 1, bytes.size() * 2));
    }
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::ReadFile(file, bytes.data() + done, ask, &n, nullptr)) {
      problem = system_text(::GetLastError());
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  return true;
}

std::vector<std::string> folder_files(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA(path_in_folder(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && has_extension(name, extensions)) {
      names.push_back(name);
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
  return folder.empty() || ends_in_separator(folder) || folder.back() == ':' ? folder + name : folder + "\\" + name;
}

bool ends_in_separator(const std::string& text) { return !text.empty() && (text.back() == '/' || text.back() == '\\'); }

}  // namespace cartdump
