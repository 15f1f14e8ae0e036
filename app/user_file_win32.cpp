// The folders of user files on Windows.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "app/output_file.h"
#include "app/user_file.h"
#include "app/user_file_os.h"

namespace cartdump {

std::vector<std::string> folder_files(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  // The search pattern is the folder joined with "*"; an empty folder makes it "*" alone, which
  // searches the current folder.
  const HANDLE search = ::FindFirstFileA(path_in_folder(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    // The attributes come with each search result, so no second lookup is needed; the A functions
    // give names in the process's ANSI code page.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && has_extension(name, extensions)) {
      names.push_back(name);
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  // Sorted by bytes, as on POSIX hosts.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
  // A folder ending in ':' names a drive's current folder, so "C:" and "a.dat" give "C:a.dat"; a
  // backslash there would name the drive's root instead.
  return folder.empty() || ends_in_separator(folder) || folder.back() == ':' ? folder + name : folder + "\\" + name;
}

// Windows takes either separator, so "dats/" is joined without adding another.
bool ends_in_separator(const std::string& text) { return !text.empty() && (text.back() == '/' || text.back() == '\\'); }

}  // namespace cartdump
