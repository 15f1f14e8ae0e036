// The folders of user files on POSIX hosts.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "app/user_file.h"
#include "app/user_file_os.h"

namespace cartdump {

std::vector<std::string> folder_files(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  const auto close = [](DIR* dir) { ::closedir(dir); };
  // The deleter closes the directory on every return, the early one included.
  const std::unique_ptr<DIR, decltype(close)> dir(::opendir(folder.c_str()), close);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Each name is tested through its full path with stat, which follows links: a link to a folder
    // is dropped, a link to a file kept, and an entry stat cannot read is kept.
    if (!has_extension(name, extensions) || is_folder(path_in_folder(folder, name))) continue;
    names.push_back(name);
  }
  // std::string compares its bytes, so "B.dat" sorts before "a.dat".
  std::sort(names.begin(), names.end());
  return names;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
  // An empty folder leaves the name alone: "dats" and "a.dat" give "dats/a.dat", as "dats/" does.
  return folder.empty() || ends_in_separator(folder) ? folder + name : folder + "/" + name;
}

// Only '/' counts here, so a backslash is taken as part of a name.
bool ends_in_separator(const std::string& text) { return !text.empty() && text.back() == '/'; }

}  // namespace cartdump
