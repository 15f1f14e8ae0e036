/*
 * Carries the device link over files on the device drive. Each path is a root joined to a file
 * name. send_sectors frames a batch and writes it as the command file, and the reply and dump
 * readers share one unbuffered offset read.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/device_link.h"
#include "link/file_io.h"
#include "link/sector.h"

namespace cartdump {
namespace {

// root followed by name; an empty root gives the bare name.
DevicePath file_path(const char* root, const char* name) {
  DevicePath path{};
  // strnlen caps the root at kDriveRootCapacity, so a root without a terminator still gives a
  // bounded length.
  const int root_length = static_cast<int>(strnlen(root, kDriveRootCapacity));
  std::snprintf(path.data(), path.size(), "%.*s%s", root_length, root, name);
  return path;
}

int read_device_file(const char* root, const char* name, uint32_t offset, uint8_t* destination, uint32_t length) {
  if (destination == nullptr) {
    return 0;
  }
  const DevicePath path = file_path(root, name);
  if (length > kReplyBlockSize) {
    return read_file_unbuffered(path.data(), destination, length, offset);
  }
  // A 100-byte request fetches 1024 bytes into this zeroed block, copies the first 100 and returns
  // at most 100.
  std::array<uint8_t, kReplyBlockSize> block{};
  const int n = read_file_unbuffered(path.data(), block.data(), kReplyBlockSize, offset);
  std::memcpy(destination, block.data(), length);
  return std::min(n, static_cast<int>(length));
}

}  // namespace

DevicePath device_file_path_at(const char* root, const char* name) { return file_path(root, name); }

DevicePath device_file_path(const char* name) { return device_file_path_at(device_state.drive_root.data(), name); }

int send_sectors(uint8_t* batch, uint32_t length) {
  // Framing rewrites the caller's buffer before the write, so the batch comes back altered.
  frame_sectors(batch, length);
  return write_whole_file(device_file_path(kCommandFile).data(), batch, length);
}

int read_reply(uint32_t offset, uint8_t* destination, uint32_t length) {
  return read_device_file(device_state.drive_root.data(), kResponseFile, offset, destination, length);
}

int read_dump(uint32_t offset, uint8_t* destination, uint32_t length) {
  return read_device_file(device_state.drive_root.data(), kDumpFile, offset, destination, length);
}

int read_reply_at(const char* root, uint32_t offset, uint8_t* destination, uint32_t length) {
  return read_device_file(root, kResponseFile, offset, destination, length);
}

}  // namespace cartdump
