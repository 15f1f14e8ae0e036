// The POSIX file calls that every file the system opens goes through: the file primitives of the
// drive file link (file_io_posix.cpp), and the tool's output image and reader lock.
//
// - No open blocks: every file is opened with O_NONBLOCK, without which a FIFO or a device node
//   holds open() until a writer or a medium comes. O_NONBLOCK does nothing to a regular file, so it
//   stays set.
// - A file's type is checked once, where the run takes the file on: the reader's lock and the
//   output's partial file are opened with posix_open_regular, which refuses a FIFO, a device node,
//   a directory or a socket at the name, and discovery checks the reply file of the volume it
//   accepts. The drive link's opens for each request (posix_open) add no call to the protocol's
//   own: a transfer that fails or comes up short asks posix_regular why, so that a FIFO or a device
//   planted at the name later is named as no regular file and never passes for a transfer. A
//   non-blocking read of a FIFO gives no data (ESPIPE), a device refuses the unbuffered open, and a
//   flush of a FIFO or a device fails (EINVAL), which posix_flush looks into.
// - A read or write that the system interrupted (EINTR) or found not ready (EAGAIN) is tried again
//   a bounded number of times, then fails with that reason: a signal now and then never fails a
//   transfer, and a file that answers so forever cannot make the run spin.
// - A write takes all its bytes or fails (posix_write_all), and a written file is flushed to its
//   storage by one rule (posix_flush).
// Included by POSIX files only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace cartdump {

// Tries after the first: 100 more, a millisecond apart when the file is not ready.
inline constexpr int kIoRetries = 100;

// The reason of a refused open whose name is no regular file; not an errno value.
inline constexpr int kNotRegularFile = -1;

struct PosixOpen {
  int fd = -1;
  int error = 0;  // 0, the errno of a failed open, or kNotRegularFile
};

// Opens path with flags (O_CLOEXEC and O_NONBLOCK added) and mode, whatever stands at the name.
inline PosixOpen posix_open(const char* path, int flags, mode_t mode = 0) {
  PosixOpen result;
  result.fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (result.fd < 0) result.error = errno;
  return result;
}

// 0 when fd is a regular file, kNotRegularFile when it is anything else, the errno of a failed
// fstat otherwise. errno is kept as it was.
inline int posix_regular(int fd) {
  const int saved = errno;
  struct stat st{};
  const int result = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
  errno = saved;
  return result;
}

// posix_open, then the descriptor only when path is a regular file.
inline PosixOpen posix_open_regular(const char* path, int flags, mode_t mode = 0) {
  PosixOpen result = posix_open(path, flags, mode);
  if (result.fd >= 0) {
    if (const int error = posix_regular(result.fd); error != 0) {
      ::close(result.fd);
      result = {-1, error};
    }
  }
  return result;
}

// The text for an error of the calls here.
inline const char* posix_error_text(int error) {
  return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

// Runs call (a read or a write returning a count, or -1 with errno) until it gives anything but
// EINTR or EAGAIN, at most 1 + kIoRetries times.
template <typename Call>
auto posix_retrying(Call call) {
  auto result = call();
  for (int retry = 0; retry < kIoRetries && result < 0 && (errno == EINTR || errno == EAGAIN); ++retry) {
    if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result = call();
  }
  return result;
}

// Writes length bytes from data, at the file's position or, with an offset of 0 or more, at that
// offset; a write that takes part of them is continued, and each is retried as posix_retrying
// does. Returns 0, or the errno of the write that failed (EIO for one that took nothing); done
// tells how many bytes were written either way.
inline int posix_write_all(int fd, const uint8_t* data, size_t length, size_t& done, off_t offset = -1) {
  done = 0;
  while (done < length) {
    const ssize_t n = posix_retrying([&] {
      return offset < 0 ? ::write(fd, data + done, length - done)
                        : ::pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Flushes a written file to its storage. fsync fails with EINVAL or EROFS for a file that cannot be
// flushed: a regular file on a file system that cannot flush still has the bytes, and the close
// that follows tells the rest, so that is no failure; a FIFO or a device says the same, and is no
// regular file. Returns 0, the errno of the flush, or kNotRegularFile.
inline int posix_flush(int fd) {
  if (::fsync(fd) == 0) return 0;
  if (errno == EINVAL || errno == EROFS) return posix_regular(fd);
  return errno;
}

}  // namespace cartdump
