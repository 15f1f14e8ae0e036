// The guarded reads of user files on POSIX hosts, through the calls of link/posix_file.h.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "app/user_file.h"
#include "app/user_file_os.h"
#include "link/posix_file.h"

namespace cartdump {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

struct FdClose {
  int fd;
  ~FdClose() { ::close(fd); }
};

}  // namespace

bool read_user_file(const std::string& path, uint64_t limit, std::string& bytes, std::string& problem) {
  bytes.clear();
  const PosixOpen opened = posix_open(path.c_str(), O_RDONLY);
  if (opened.fd < 0) {
    problem = std::strerror(opened.error);
    return false;
  }
  const FdClose guard{opened.fd};
  struct stat st{};
  if (::fstat(opened.fd, &st) != 0) {
    problem = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = not_regular_text(kind_of(st.st_mode));
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    problem = too_large_text(limit);
    return false;
  }
  // The file may grow while it is read: no more than limit bytes and one are ever taken.
  bytes.resize(static_cast<size_t>(st.st_size) + 1);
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
    const ssize_t n = posix_retrying([&] { return ::read(opened.fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) {
      problem = std::strerror(errno);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return true;
}

std::vector<std::string> folder_files(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  const auto close = [](DIR* dir) { ::closedir(dir); };
  const std::unique_ptr<DIR, decltype(close)> dir(::opendir(folder.c_str()), close);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!has_extension(name, extensions) || is_folder(path_in_folder(folder, name))) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
  return folder.empty() || ends_in_separator(folder) ? folder + name : folder + "/" + name;
}

bool ends_in_separator(const std::string& text) { return !text.empty() && text.back() == '/'; }

}  // namespace cartdump
