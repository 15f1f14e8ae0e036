// A file named by the user or the environment (an image for --info, a catalogue, the DATs to come,
// the host tables that the volume walk's overrides name), read so that it can neither hang the run
// nor fill its memory, whatever stands at the name:
//   - the open cannot block (POSIX: O_NONBLOCK; a FIFO or a device node would hold a plain open
//     until a writer or a medium comes);
//   - the file is used only when it is a regular file (Windows: a file on a disk); a FIFO, a
//     device (/dev/zero, /dev/urandom, NUL), a directory or a socket is refused, named by its kind;
//   - it is read up to a bound that fits what it can be (an image, a catalogue, a host table): a
//     file larger than that is refused at the open when its size says so, and otherwise (a file
//     that grows, or one whose size the system does not tell) by the read that passes the bound.
// Written once for every such file. One implementation of the system calls per platform
// (named_file_posix.cpp, named_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cartdump {

struct NamedFile {
  intptr_t handle = -1;  // the open file; -1 when closed
  uint64_t bound = 0;    // the most bytes it may hold
  uint64_t size = 0;     // its size at the open, as the system tells it (0 for some system files)
  uint64_t taken = 0;    // bytes read so far
  std::string problem;   // why the last call failed: "it is a FIFO, not a regular file",
                         // "it is larger than 256 MiB", or the system's reason

  NamedFile() = default;
  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;
  ~NamedFile();
};

// Opens path for reading, without blocking, and keeps it open when it is a regular file of at most
// bound bytes. Returns false, with problem set and nothing open, otherwise.
bool named_file_open(NamedFile& file, const std::string& path, uint64_t bound);

// Reads up to length bytes into data. Returns how many (0 at the end of the file), or -1 with
// problem set when the read fails or the file runs past its bound.
int64_t named_file_read(NamedFile& file, uint8_t* data, size_t length);

void named_file_close(NamedFile& file);

// The whole file at path, of at most bound bytes, into text. Returns false, with problem set,
// when it cannot be had so.
bool named_file_read_all(const std::string& path, uint64_t bound, std::string& text, std::string& problem);

// "64 KiB", "256 MiB": a bound as the messages give it.
std::string named_file_bound_text(uint64_t bound);

// The platform's side.
namespace named_file_os {
// Opens path for reading without blocking. Returns 0 with the handle and the size, or the system's
// error; with kind set (and nothing open) when the name is no regular file: "a FIFO", "a
// directory", "a device", "a socket".
int open(const std::string& path, intptr_t& handle, uint64_t& size, const char*& kind);
// One read of at most length bytes; got is the count. Returns 0 or the system's error.
int read(intptr_t handle, uint8_t* data, size_t length, size_t& got);
void close(intptr_t& handle);
std::string error_text(int error);
}  // namespace named_file_os

}  // namespace cartdump
