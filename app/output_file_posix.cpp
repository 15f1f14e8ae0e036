// The output file's calls on POSIX hosts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/output_file.h"
#include "link/posix_file.h"

namespace cartdump::output_os {

int create_new(const std::string& partial, intptr_t& handle, const char*& what) {
  // Mode 0644, less the umask.
  const PosixOpen opened = posix_open_regular(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  // The failure code comes in opened.error; an existing name gives EEXIST, which output_create
  // takes as a clash and tries another name.
  if (opened.fd < 0) {
    what = "cannot create";
    return opened.error;
  }
  handle = opened.fd;
  return 0;
}

bool already_exists(int error) { return error == EEXIST; }

const char* not_regular(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a regular file counts as regular; a failed stat, an absent
  // name included, refuses nothing.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  // Any other type left, character or block device among them, is reported as a device.
  return "a device";
}

int write(intptr_t handle, const uint8_t* data, uint32_t length, const char*& what) {
  what = "cannot write";
  size_t done = 0;
  return posix_write_all(static_cast<int>(handle), data, length, done);
}

int write_at(intptr_t handle, uint64_t offset, const uint8_t* data, uint32_t length, const char*& what) {
  what = "cannot write";
  size_t done = 0;
  return posix_write_all(static_cast<int>(handle), data, length, done, static_cast<off_t>(offset));
}

int take_permissions(intptr_t handle, const std::string& path, const char*& what) {
  struct stat earlier{};
  // With no earlier regular file the mode from create_new stays; only the 0777 bits are copied,
  // never setuid, setgid or sticky.
  if (::stat(path.c_str(), &earlier) != 0 || !S_ISREG(earlier.st_mode)) return 0;
  if (::fchmod(static_cast<int>(handle), earlier.st_mode & 0777) != 0) {
    what = "cannot set the permissions of";
    return errno;
  }
  return 0;
}

// Linux starts the write-back of the range and returns; elsewhere the final flush does it all.
void start_flush(intptr_t handle, uint64_t offset, uint64_t length) {
#ifdef __linux__
  ::sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)handle, (void)offset, (void)length;
#endif
}

int flush_and_close(intptr_t& handle, const char*& what) {
  const int fd = static_cast<int>(handle);
  // Cleared before anything can fail, so close_quietly never closes this descriptor a second time.
  handle = -1;
  int error = posix_flush(fd);
  if (error != 0) what = "cannot flush";
  // close runs even after a failed flush, and the flush's error, the first one, is what is
  // returned.
  if (::close(fd) != 0 && error == 0) {
    what = "cannot close";
    error = errno;
  }
  return error;
}

void close_quietly(intptr_t& handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
  handle = -1;
}

int replace(const std::string& from, const std::string& to, const char*& what) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    what = "cannot rename to";
    return errno;
  }
  return 0;
}

int rename_new(const std::string& from, const std::string& to, const char*& what) {
  what = "cannot rename to";
#ifdef __linux__
  // RENAME_NOREPLACE checks and renames in one step; only the errors saying the kernel or file
  // system lacks it fall through.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  // A file system that cannot rename without replacing: a hard link is made only where no name
  // stands, then the partial name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    // Once the link exists the image stands at to; removing the partial name is not checked.
    return 0;
  }
  if (errno == EEXIST) return errno;
  // One without hard links either (FAT): looked at, then renamed.
  struct stat st{};
  // lstat, not stat, so a link at to, even a dangling one, counts as a name that stands.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

void remove(const std::string& path) { ::unlink(path.c_str()); }

int truncate(intptr_t handle, uint64_t length, const char*& what) {
  what = "cannot truncate";
  const int fd = static_cast<int>(handle);
  // Moving the position to the new end makes the next appending write continue there instead of
  // past it, where it would leave a hole.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
    return errno;
  }
  return 0;
}

std::string error_text(int error) { return posix_error_text(error); }

}  // namespace cartdump::output_os
