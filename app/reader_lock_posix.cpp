// The reader's lock on POSIX hosts: flock on the reader itself, its drive's root directory or its
// HID node, opened read-only without blocking. That is one inode however many mount points show
// the drive (a bind mount, a second mount of the device) and whichever user or environment runs
// n64dump: every run that reaches the reader takes the same lock, and anyone who can use the
// reader can open it. Only where the reader's path names nothing the host can open (a path gone,
// or the in-memory drive of the tests) is the lock a file named after the path instead:
// "<name>.lock" in the first of $XDG_RUNTIME_DIR, /run/lock and /tmp where it can be had, opened as
// every file of the system is (link/posix_file.h: a regular file, an open that cannot block), and
// without following a link planted at its name. The descriptor stays open, and so the lock held,
// until the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/reader_lock.h"
#include "link/posix_file.h"

namespace cartdump {
namespace {

std::vector<std::string> lock_directories() {
  std::vector<std::string> directories;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') directories.emplace_back(runtime);
  directories.emplace_back("/run/lock");
  directories.emplace_back("/tmp");
  return directories;
}

// The lock file, created when missing; one made by another user (which a sticky directory may
// refuse to open with O_CREAT) is opened as it is.
PosixOpen open_lock_file(const std::string& path) {
  PosixOpen opened = posix_open_regular(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0644);
  if (opened.error == EACCES) opened = posix_open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW);
  return opened;
}

// flock on fd, which is kept open when the lock is taken; what stands at path for the messages.
ReaderLock lock(int fd, const std::string& path, std::string& error) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return ReaderLock::taken;  // the descriptor stays open until the process ends
  }
  const int reason = errno;
  ::close(fd);
  if (reason == EWOULDBLOCK) return ReaderLock::busy;
  error = "cannot lock " + path + ": " + posix_error_text(reason);
  return ReaderLock::failed;
}

}  // namespace

ReaderLock reader_lock_os::take(const std::string& reader, std::string& error) {
  const int fd = ::open(reader.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return lock(fd, reader, error);
  if (errno != ENOENT) {
    error = "cannot open " + reader + ": " + posix_error_text(errno);
    return ReaderLock::failed;
  }
  const std::string name = reader_lock_name(reader) + ".lock";
  error = "no directory for the lock file";
  for (const std::string& directory : lock_directories()) {
    const std::string path = directory + "/" + name;
    const PosixOpen opened = open_lock_file(path);
    if (opened.fd < 0) {
      error = "cannot open " + path + ": " + posix_error_text(opened.error);
      continue;
    }
    return lock(opened.fd, path, error);
  }
  return ReaderLock::failed;
}

}  // namespace cartdump
