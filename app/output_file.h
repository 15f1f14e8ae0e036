// The image file a dump writes: a partial file beside the output, written chunk by chunk as the
// image arrives, flushed, closed and renamed over the output only once it is complete, so that a
// failed or interrupted dump never leaves a partial image under the output's name nor damages an
// earlier one.
//
// The partial file is always new: it is created under a name of its own beside the output
// ("Dump16M.n64.k3Xw9q.part"), with O_CREAT|O_EXCL|O_NOFOLLOW (CREATE_NEW on Windows), so that no
// file or link found at a name is ever opened, written through or renamed into place; a leftover
// of an earlier run is left alone. The output itself must be a regular file or absent: a FIFO, a
// device or a directory at its name is refused before anything is created. Every close is
// checked; a failed close is a failed write. The new image takes the permission bits of the
// earlier one it replaces (POSIX). The platform's calls are in output_file_posix.cpp and
// output_file_win32.cpp.
//
// The bytes are buffered: output_write collects them in a buffer of kOutputBufferSize bytes and
// writes the buffer to the partial file with one write each time it is full, so that an image
// costs one write per kOutputBufferSize bytes however small the pieces it arrives in. Every other
// call that works on the file's bytes writes what the buffer holds first (output_write_pending):
// output_write_at, output_start_flush and output_finish do, and so must any call added here (a
// truncate of the partial file, say). output_discard drops the buffer unwritten. A write of the
// buffer that fails fails the call that made it; where that call returns nothing
// (output_start_flush), the next output_write, output_write_at or output_commit fails with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

// The write buffer's size: a few hundred KiB, a whole number of the dump's 8 KiB chunks, and a
// divisor of the 4 MiB steps at which the dump starts the write-back, so that each step finds the
// buffer written.
inline constexpr uint32_t kOutputBufferSize = 512 * 1024;

struct OutputFile {
  std::string path;      // the output's name; may be changed before output_commit, in the same directory
  std::string partial;   // the partial file beside it; empty while none exists
  intptr_t handle = -1;  // the partial file's open handle; -1 when closed
  uint64_t written = 0;  // bytes taken by output_write so far, those still in the buffer included
  std::vector<uint8_t> buffer;  // bytes taken and not yet written to the partial file
  bool failed = false;          // a write of the buffer failed: error tells why, and every later call fails
  std::string error;     // why the last call failed: the operation, the path and the system's reason
  std::string kept_as;   // after output_place found no regular file at path: where the image is
};

// Creates the partial file for path ("<path>.XXXXXX.part"). Returns false, with error set, when
// the output is no regular file (unless the name is only the partial file's, check_path false: the
// final name is decided later) or the partial file cannot be made.
bool output_create(OutputFile& file, const std::string& path, bool check_path = true);

// Appends length bytes, through the buffer. Returns false, with error set, unless all of them were
// taken and every write of the buffer they caused went through.
bool output_write(OutputFile& file, const uint8_t* data, uint32_t length);

// Writes the bytes the buffer holds to the partial file and empties it. Returns false, with error
// set, when that write fails (the bytes are then lost, and the file failed).
bool output_write_pending(OutputFile& file);

// Replaces length bytes at offset, all within what was taken, after writing the buffer. Returns
// false, with error set, unless all of them were written.
bool output_write_at(OutputFile& file, uint64_t offset, const uint8_t* data, uint32_t length);

// Writes the buffer, then cuts the partial file to its first length bytes, all within what was
// taken, so that the image ends there (a dump that read past the cartridge's end). Returns false,
// with error set, when the file cannot be cut.
bool output_truncate(OutputFile& file, uint64_t length);

// Writes the buffer, then starts writing to the disk the length bytes at offset that were taken,
// without waiting for them, so that the flush of output_commit finds little left to do. Where the
// platform has no such call it only writes the buffer.
void output_start_flush(OutputFile& file, uint64_t offset, uint64_t length);

// Writes the buffer, gives the partial file the permission bits of an earlier file at path,
// flushes it to the disk and closes it. Returns false, with error set and the partial file removed,
// when any of that fails.
bool output_finish(OutputFile& file);

// Renames the finished partial file over path. Returns false, with error set and the partial file
// removed, when that fails. Where path is no regular file at that moment (a directory, a FIFO, a
// device), nothing replaces it: the image is renamed to "<path>.N" instead, the first N from 1 that
// names nothing, and output_place returns false with error telling what stands at path and kept_as
// set (or, where no such name can be taken, with the partial file removed as on any failure).
bool output_place(OutputFile& file);

// output_finish, then output_place.
bool output_commit(OutputFile& file);

// The numbers output_commit_new gives a name before it gives up.
inline constexpr uint32_t kMostNumbered = 999;

// output_commit, but nothing that stands at path is ever replaced: the partial file takes path
// where no file is there, else the first free of numbered_path(path, 2), (3), ... up to
// kMostNumbered, each taken only where nothing stands at that moment (no check and rename in two
// steps where the system renames without replacing). file.path ends as the name taken. Returns
// false, with error set and the partial file removed, when that fails or every name is taken.
bool output_commit_new(OutputFile& file);

// The second step of output_commit_new, after output_finish.
bool output_place_new(OutputFile& file);

// "<stem> (<n>)<extension>" of path, the extension the last dot's in the file name: the name of a
// file where path is taken already.
std::string numbered_path(const std::string& path, uint32_t n);

// Drops the buffer, closes and removes the partial file, if there is one; the output is left as it
// was.
void output_discard(OutputFile& file);

// The platform's side, for output_file.cpp. Each returns 0 on success, or the system's error code
// with the failing operation's name in what.
namespace output_os {
// Creates a new file at partial, never opening an existing name or following a link.
int create_new(const std::string& partial, intptr_t& handle, const char*& what);
// Whether an error of create_new says that the name exists.
bool already_exists(int error);
// What stands at path when it is neither absent nor a regular file ("a FIFO", "a directory",
// "a device", "a socket"); null otherwise.
const char* not_regular(const std::string& path);
int write(intptr_t handle, const uint8_t* data, uint32_t length, const char*& what);
int write_at(intptr_t handle, uint64_t offset, const uint8_t* data, uint32_t length, const char*& what);
void start_flush(intptr_t handle, uint64_t offset, uint64_t length);
// Cuts the file to length bytes, its position (where the next write appends) set there too.
int truncate(intptr_t handle, uint64_t length, const char*& what);
// Gives the open file the permission bits of the regular file at path, if there is one.
int take_permissions(intptr_t handle, const std::string& path, const char*& what);
int flush_and_close(intptr_t& handle, const char*& what);  // closes on every path
void close_quietly(intptr_t& handle);
int replace(const std::string& from, const std::string& to, const char*& what);
// Renames from to to only where to names nothing; already_exists(error) where it does.
int rename_new(const std::string& from, const std::string& to, const char*& what);
void remove(const std::string& path);
std::string error_text(int error);
}  // namespace output_os

}  // namespace cartdump
