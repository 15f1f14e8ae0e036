/*
 * Reads a named regular file that may be no larger than a byte bound. The size found at open is
 * checked against the bound first, and each read checks it again. The calls run in order: open,
 * then read until 0, then close. Each failure stores its reason in the file's problem text, which
 * named_file_read_all hands back to its caller.
 */
#include "link/named_file.h"

#include <algorithm>

namespace cartdump {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr size_t kPiece = 64 * 1024;

bool refuse(NamedFile& file, std::string problem) {
  file.problem = std::move(problem);
  named_file_close(file);
  return false;
}

}  // namespace

NamedFile::~NamedFile() { named_file_close(*this); }

std::string named_file_bound_text(uint64_t bound) {
  // Only exact multiples get a unit: 2097152 gives "2 MiB", 2048 gives "2 KiB", and 1536 gives
  // "1536 bytes".
  if (bound >= kKiB * kKiB && bound % (kKiB * kKiB) == 0) return std::to_string(bound / (kKiB * kKiB)) + " MiB";
  if (bound >= kKiB && bound % kKiB == 0) return std::to_string(bound / kKiB) + " KiB";
  return std::to_string(bound) + " bytes";
}

bool named_file_open(NamedFile& file, const std::string& path, uint64_t bound) {
  named_file_close(file);
  file.bound = bound;
  file.size = 0;
  file.taken = 0;
  file.problem.clear();
  const char* kind = nullptr;
  // A name that opens but is not a regular file is refused too, by the kind it reports.
  if (const int error = named_file_os::open(path, file.handle, file.size, kind); error != 0 || kind != nullptr) {
    return refuse(file, kind != nullptr ? std::string("it is ") + kind + ", not a regular file"
                                        : named_file_os::error_text(error));
  }
  if (file.size > bound) return refuse(file, "it is larger than " + named_file_bound_text(bound));
  return true;
}

int64_t named_file_read(NamedFile& file, uint8_t* data, size_t length) {
  if (file.handle == -1) {
    if (file.problem.empty()) file.problem = "the file is not open";
    return -1;
  }
  // One byte past the bound is asked for too, so that a file that runs past it shows.
  const uint64_t room = file.bound - file.taken + 1;
  size_t got = 0;
  if (const int error = named_file_os::read(file.handle, data, std::min<uint64_t>(length, room), got); error != 0) {
    file.problem = named_file_os::error_text(error);
    return -1;
  }
  file.taken += got;
  if (file.taken > file.bound) {
    file.problem = "it is larger than " + named_file_bound_text(file.bound);
    return -1;
  }
  return static_cast<int64_t>(got);
}

void named_file_close(NamedFile& file) { named_file_os::close(file.handle); }

bool named_file_read_all(const std::string& path, uint64_t bound, std::string& text, std::string& problem) {
  text.clear();
  NamedFile file;
  if (!named_file_open(file, path, bound)) {
    problem = file.problem;
    return false;
  }
  // The size at open only sizes the reservation; the read loop goes by the bound.
  text.reserve(static_cast<size_t>(file.size));
  char piece[kPiece];
  for (;;) {
    const int64_t n = named_file_read(file, reinterpret_cast<uint8_t*>(piece), sizeof piece);
    if (n < 0) {
      problem = file.problem;
      // A failed read leaves no partial text behind.
      text.clear();
      return false;
    }
    // A read of 0 bytes is the end of the file.
    if (n == 0) return true;
    text.append(piece, static_cast<size_t>(n));
  }
}

}  // namespace cartdump
