// DeviceState: what discovery learnt about the device, one process-wide record, all zero at start.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace cartdump {

inline constexpr uint8_t kLinkHid = 1;
inline constexpr uint8_t kLinkDrive = 2;

// Room for the root of the device drive: "E:\" on Windows, a mount point followed by "/" on
// Linux and macOS (up to PATH_MAX), always NUL-terminated.
inline constexpr uint32_t kDriveRootCapacity = 4096;
inline constexpr uint32_t kNameCapacity = 64;  // names hold at most 63 characters and a NUL
inline constexpr uint32_t kDeviceIdSize = 8;

struct DeviceState {
  uint8_t link_kind;     // kLinkHid or kLinkDrive, 0 until discovery succeeds
  uint8_t hid_mode;      // 1 while the HID report link is in use: follows from link_kind
  uint8_t boot_mode;     // 1 when the device name begins "BOOT"
  uint8_t second_block;  // 1 when the identity block carries a second block
  std::array<char, kDriveRootCapacity> drive_root;  // empty: file names resolve in the working directory
  std::array<char, kNameCapacity> device_name;
  std::array<char, kNameCapacity> volume_label;
  std::array<char, kNameCapacity> second_name;
  std::array<uint8_t, kDeviceIdSize> device_id;  // the DeviceId, key of the payload scrambling
};

extern DeviceState device_state;

// Records the link discovery chose, in the one place where it is chosen: link_kind (kLinkHid or
// kLinkDrive), and hid_mode, which follows from it: 1 for the HID report link, 0 for the drive.
void set_device_link(uint8_t link_kind);

// Whether the HID report link is in use (hid_mode is 1): the one question by which the service
// operations with two forms, close_device and discovery's second half choose their way.
bool hid_link_in_use();

// A text field of the record (or of a record like it) from a source of source_size bytes: copied
// up to the first NUL, at most Capacity - 1 characters, always terminated. A source without a NUL
// within its bytes (a 64-byte HID reply) gives its first Capacity - 1 characters: a name of 63.
template <size_t Capacity>
void copy_name(std::array<char, Capacity>& field, const uint8_t* source, size_t source_size) {
  const size_t limit = std::min(source_size, Capacity - 1);
  const auto* end = std::find(source, source + limit, uint8_t{0});
  field.fill('\0');
  std::copy(source, end, field.begin());
}

// Copies the 8-byte DeviceId of the DeviceState to destination and returns 8 when capacity is at
// least 8; otherwise copies nothing and returns 0.
int get_device_id(uint8_t* destination, uint32_t capacity);

}  // namespace cartdump
