/*
 * Drives the image file from creation to its final name. output_create opens a new, randomly named
 * partial file, and output_write and the calls after it fill that file through the buffer.
 * output_finish flushes and closes it, and output_place or output_place_new moves it under a final
 * name. Every call that touches the file's bytes first empties the buffer through
 * output_write_pending, which sets the lasting failed flag when that write goes wrong. A failing
 * commit step goes through give_up, which removes the partial file, and output_create calls
 * output_discard first to drop any file the struct still held.
 */
#include "app/output_file.h"

#include <random>
#include <string_view>

namespace cartdump {
namespace {

// Names tried for the partial file before giving up: each is new unless someone else made it.
constexpr int kNameAttempts = 100;
constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kNameLength = 6;

// Builds error as operation, path and system reason, such as "cannot create out.n64.ab12Cd.part:
// <reason>", and returns false so callers can return its result directly.
bool failed(OutputFile& file, int error, const char* what, const std::string& path) {
  file.error = std::string(what) + " " + path + ": " + output_os::error_text(error);
  return false;
}

// "<path>.XXXXXX.part", the six characters drawn at random.
std::string partial_name(const std::string& path, std::random_device& random) {
  std::string name = path + ".";
  std::uniform_int_distribution<size_t> pick(0, kNameCharacters.size() - 1);
  for (int i = 0; i < kNameLength; ++i) name += kNameCharacters[pick(random)];
  return name + ".part";
}

}  // namespace

bool output_create(OutputFile& file, const std::string& path, bool check_path) {
  // A reused struct first gives up any earlier handle and partial file, then its fields are reset.
  output_discard(file);
  file.path = path;
  file.written = 0;
  file.failed = false;
  file.error.clear();
  file.kept_as.clear();
  if (const char* kind = check_path ? output_os::not_regular(path) : nullptr; kind != nullptr) {
    file.error = std::string("it is ") + kind + ", not a regular file";
    return false;
  }
  std::random_device random;
  int error = 0;
  const char* what = "";
  std::string partial;
  // Only a name clash tries another name; success or any other error ends the loop, and after 100
  // clashes the clash error itself is reported below.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    partial = partial_name(path, random);
    error = output_os::create_new(partial, file.handle, what);
    if (!output_os::already_exists(error)) break;
  }
  if (error != 0) {
    return failed(file, error, what, partial);
  }
  file.partial = partial;
  // Reserved once, so insert never reallocates as the buffer fills to kOutputBufferSize.
  file.buffer.reserve(kOutputBufferSize);
  return true;
}

bool output_write_pending(OutputFile& file) {
  if (file.failed) return false;
  if (file.buffer.empty()) return true;
  const char* what = "";
  const int error = output_os::write(file.handle, file.buffer.data(), static_cast<uint32_t>(file.buffer.size()), what);
  // Cleared even when the write fails: those bytes are lost, not retried, and failed makes every
  // later call fail.
  file.buffer.clear();
  if (error != 0) {
    file.failed = true;
    return failed(file, error, what, file.partial);
  }
  return true;
}

bool output_write(OutputFile& file, const uint8_t* data, uint32_t length) {
  // Bytes that would overflow the free space first push out what is buffered, keeping the file's
  // order: with 510 KiB held, an 8 KiB piece writes the 510 KiB and lands in an empty buffer.
  if (length > kOutputBufferSize - file.buffer.size() && !output_write_pending(file)) return false;
  if (file.failed) return false;
  // Reached with an empty buffer, since any piece this long forced the write above, unless nothing
  // was buffered.
  if (length >= kOutputBufferSize) {
    // Too long for the buffer: written as it is.
    const char* what = "";
    if (const int error = output_os::write(file.handle, data, length, what); error != 0) {
      file.failed = true;
      return failed(file, error, what, file.partial);
    }
  } else {
    file.buffer.insert(file.buffer.end(), data, data + length);
  }
  file.written += length;
  // A full buffer is written at once, so that the file holds every whole buffer's worth taken.
  return file.buffer.size() < kOutputBufferSize || output_write_pending(file);
}

bool output_write_at(OutputFile& file, uint64_t offset, const uint8_t* data, uint32_t length) {
  // Writing the buffer first makes every taken offset exist in the file; a failure of the
  // positioned write itself leaves failed unset.
  if (!output_write_pending(file)) return false;
  const char* what = "";
  if (const int error = output_os::write_at(file.handle, offset, data, length, what); error != 0) {
    return failed(file, error, what, file.partial);
  }
  return true;
}

bool output_truncate(OutputFile& file, uint64_t length) {
  if (!output_write_pending(file)) return false;
  const char* what = "";
  if (const int error = output_os::truncate(file.handle, length, what); error != 0) {
    return failed(file, error, what, file.partial);
  }
  // The platform call also moves the append position to the cut, so written and later appends both
  // continue from the new end.
  file.written = length;
  return true;
}

void output_start_flush(OutputFile& file, uint64_t offset, uint64_t length) {
  if (output_write_pending(file)) output_os::start_flush(file.handle, offset, length);
}

namespace {

// A step of a commit that fails names itself and its file; the partial file goes.
bool give_up(OutputFile& file, int error, const char* what, const std::string& path) {
  failed(file, error, what, path);
  output_discard(file);
  return false;
}

}  // namespace

bool output_finish(OutputFile& file) {
  // A lost buffer write leaves the image incomplete, so the partial file goes; error was set by
  // that write.
  if (!output_write_pending(file)) {
    output_discard(file);
    return false;
  }
  const char* what = "";
  if (const int error = output_os::take_permissions(file.handle, file.path, what); error != 0) {
    return give_up(file, error, what, file.partial);
  }
  if (const int error = output_os::flush_and_close(file.handle, what); error != 0) {
    return give_up(file, error, what, file.partial);
  }
  // Swapping with an empty vector frees the buffer's memory, which clear would keep.
  std::vector<uint8_t>().swap(file.buffer);
  return true;
}

// Names tried beside a final name that is no regular file: "<path>.1" to "<path>.99".
constexpr int kAsideAttempts = 99;

bool output_place(OutputFile& file) {
  const char* what = "";
  // The final path is looked at again here, not only in output_create, so what stands there at
  // this moment decides.
  if (const char* kind = output_os::not_regular(file.path); kind != nullptr) {
    int error = 0;
    // rename_new never replaces, so with out.n64 a directory and out.n64.1 taken, the image
    // becomes out.n64.2.
    for (int n = 1; n <= kAsideAttempts; ++n) {
      const std::string aside = file.path + "." + std::to_string(n);
      error = output_os::rename_new(file.partial, aside, what);
      if (error == 0) {
        file.kept_as = aside;
        file.partial.clear();
        file.error = std::string("it is ") + kind + ", not a regular file";
        // False with kept_as set; partial is cleared so a later output_discard leaves the kept
        // image alone.
        return false;
      }
      if (!output_os::already_exists(error)) break;
    }
    return give_up(file, error, what, file.path);
  }
  if (const int error = output_os::replace(file.partial, file.path, what); error != 0) {
    return give_up(file, error, what, file.path);
  }
  // Clearing partial keeps output_discard from deleting the placed image.
  file.partial.clear();
  return true;
}

bool output_commit(OutputFile& file) { return output_finish(file) && output_place(file); }

bool output_commit_new(OutputFile& file) { return output_finish(file) && output_place_new(file); }

bool output_place_new(OutputFile& file) {
  const std::string wanted = file.path;
  // The first try is the wanted name itself, then "Dump (2).n64", "Dump (3).n64" and so on to
  // "Dump (999).n64".
  for (uint32_t n = 1; n <= kMostNumbered; ++n) {
    const std::string path = n == 1 ? wanted : numbered_path(wanted, n);
    const char* what = "";
    const int error = output_os::rename_new(file.partial, path, what);
    if (error == 0) {
      file.path = path;
      file.partial.clear();
      return true;
    }
    if (!output_os::already_exists(error)) return give_up(file, error, what, path);
  }
  file.error = "every name from " + wanted + " to " + numbered_path(wanted, kMostNumbered) + " is taken";
  output_discard(file);
  return false;
}

std::string numbered_path(const std::string& path, uint32_t n) {
  // Both separators are searched so that a dot in a folder is no extension: for "a.b/file", dot 1
  // lies before name_at 4, giving "a.b/file (2)".
  const size_t separator = path.find_last_of("/\\");
  const size_t name_at = separator == std::string::npos ? 0 : separator + 1;
  size_t dot = path.rfind('.');
  // A leading dot counts as none, so ".hidden" becomes ".hidden (2)".
  if (dot == std::string::npos || dot <= name_at) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

void output_discard(OutputFile& file) {
  std::vector<uint8_t>().swap(file.buffer);
  // close_quietly skips a closed handle and an empty partial removes nothing, so a second discard
  // does nothing more.
  output_os::close_quietly(file.handle);
  if (!file.partial.empty()) {
    output_os::remove(file.partial);
    file.partial.clear();
  }
}

}  // namespace cartdump
