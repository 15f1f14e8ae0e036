// The named file's system calls on POSIX hosts: the open of link/posix_file.h (O_NONBLOCK, which
// does nothing to a regular file and stays set; O_CLOEXEC), the type from fstat, and reads retried
// as every read of the system is (posix_retrying).
#include <sys/stat.h>

#include "link/named_file.h"
#include "link/posix_file.h"

namespace cartdump::named_file_os {

int open(const std::string& path, intptr_t& handle, uint64_t& size, const char*& kind) {
  const PosixOpen opened = posix_open(path.c_str(), O_RDONLY | O_NOCTTY);
  if (opened.fd < 0) return opened.error;
  struct stat st{};
  if (::fstat(opened.fd, &st) != 0) {
    const int error = errno;
    ::close(opened.fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(opened.fd);
    kind = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISDIR(st.st_mode) ? "a directory" : S_ISSOCK(st.st_mode) ? "a socket"
                                                                                                          : "a device";
    return 0;
  }
  handle = opened.fd;
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int read(intptr_t handle, uint8_t* data, size_t length, size_t& got) {
  got = 0;
  const ssize_t n = posix_retrying([&] { return ::read(static_cast<int>(handle), data, length); });
  if (n < 0) return errno;
  got = static_cast<size_t>(n);
  return 0;
}

void close(intptr_t& handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
  handle = -1;
}

std::string error_text(int error) { return posix_error_text(error); }

}  // namespace cartdump::named_file_os
