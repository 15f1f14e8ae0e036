// The C interface of the device link: command sectors, the drive file link and its file
// primitives, the HID report link, discovery with the device state, and the service commands.
// Each function hands its arguments to the library's operation of the same name.
#include <array>
#include <cstdio>
#include <cstring>

#include "api/no_throw.h"
#include "cartdump/cartdump.h"
#include "cartdump_version.h"
#include "link/device_link.h"
#include "link/device_state.h"
#include "link/discovery.h"
#include "link/file_io.h"
#include "link/hid_link.h"
#include "link/sector.h"
#include "link/service.h"

using cartdump::api::no_throw;
using cartdump::api::no_throw_void;

namespace lib = cartdump;

// The header's version is the project's, and its major number the shared library's SONAME.
static_assert(CARTDUMP_VERSION_MAJOR == CARTDUMP_PROJECT_VERSION_MAJOR &&
              CARTDUMP_VERSION_MINOR == CARTDUMP_PROJECT_VERSION_MINOR);
// Both equalities are checked at compile time, so a major number changed in only one place fails
// the build instead of shipping a header that disagrees with the library.
static_assert(CARTDUMP_VERSION_MAJOR == CARTDUMP_ABI_MAJOR);
// The sector size the header publishes is the one the library frames and sends with.
static_assert(CARTDUMP_SECTOR_SIZE == lib::kSectorSize);
// The default HID vendor and product ids in the header are the library's.
// cartdump_hid_open_devices still takes both as arguments.
static_assert(CARTDUMP_HID_VENDOR_ID == lib::kHidVendorId && CARTDUMP_HID_PRODUCT_ID == lib::kHidProductId);
static_assert(CARTDUMP_HID_PAYLOAD_SIZE == lib::kHidPayloadSize && CARTDUMP_HID_TIMEOUT_MS == lib::kHidTimeoutMs);
// The link kind values the caller reads from cartdump_device_state.link_kind mean the same on both
// sides.
static_assert(CARTDUMP_LINK_HID == lib::kLinkHid && CARTDUMP_LINK_DRIVE == lib::kLinkDrive);
static_assert(CARTDUMP_DRIVE_ROOT_CAPACITY == lib::kDriveRootCapacity);
static_assert(CARTDUMP_NAME_CAPACITY == lib::kNameCapacity && CARTDUMP_DEVICE_ID_SIZE == lib::kDeviceIdSize);

extern "C" {

// Returns a string literal with static storage, so the caller never frees it.
const char* cartdump_version(void) { return CARTDUMP_VERSION_TEXT; }

// Command sectors and the drive file link ---------------------------------------------------------

uint16_t cartdump_crc16_xmodem(const uint8_t* block, uint32_t block_length) {
  return lib::crc16_xmodem(block, block_length);
}

// Frames the batch in place. cartdump_send_sectors takes a non-const batch as well.
void cartdump_frame_sectors(uint8_t* batch, uint32_t length) { lib::frame_sectors(batch, length); }

int cartdump_send_sectors(uint8_t* batch, uint32_t length) { return lib::send_sectors(batch, length); }

int cartdump_read_reply(uint32_t offset, uint8_t* destination, uint32_t length) {
  return lib::read_reply(offset, destination, length);
}

int cartdump_read_dump(uint32_t offset, uint8_t* destination, uint32_t length) {
  return lib::read_dump(offset, destination, length);
}

int cartdump_write_whole_file(const char* path, const uint8_t* buffer, uint32_t length) {
  return lib::write_whole_file(path, buffer, length);
}

int cartdump_read_file_unbuffered(const char* path, uint8_t* destination, uint32_t length, uint32_t offset) {
  return lib::read_file_unbuffered(path, destination, length, offset);
}

int cartdump_file_cached_fallback(void) { return lib::file_cached_fallback(); }

const char* cartdump_file_error_text(void) { return lib::file_error_text(); }

// The HID report link ---------------------------------------------------------------------------------

int cartdump_hid_open_devices(int max_count, int vendor_id, int product_id, int usage_page, int usage) {
  // The lambda captures the arguments by reference and runs at once. If the library throws, for
  // example on a failed allocation, the caller gets 0, the same as no device opened.
  return no_throw(0, [&] { return lib::hid_open_devices(max_count, vendor_id, product_id, usage_page, usage); });
}

int cartdump_hid_read_report(int index, uint8_t* destination, uint32_t length, uint32_t timeout_ms) {
  return lib::hid_read_report(index, destination, length, timeout_ms);
}

int cartdump_hid_write_report(int index, const uint8_t* source, uint32_t length, uint32_t timeout_ms) {
  return lib::hid_write_report(index, source, length, timeout_ms);
}

// The pointer comes from the library, and this layer does not copy it.
const char* cartdump_hid_device_path(int index) { return lib::hid_device_path(index); }

void cartdump_hid_close_device(int index) { lib::hid_close_device(index); }

void cartdump_hid_report_error(void) { lib::hid_report_error(); }

// The int is handed over as it is. This layer does not interpret it.
void cartdump_hid_set_error_stream(int standard_error) { lib::hid_set_error_stream(standard_error); }

const char* cartdump_hid_error_text(void) {
  // The line hid_report_error prints, held until the next call.
  static std::array<char, 320> line{};
  // A code of 0 returns a literal empty string and leaves the static line untouched.
  const long code = lib::hid_backend_error_code();
  if (code == 0) {
    return "";
  }
  // The backend writes into a 256-byte local buffer that starts zeroed.
  std::array<char, 256> text{};
  lib::hid_backend_error_text(code, text.data(), static_cast<uint32_t>(text.size()));
  // The last byte is forced to NUL whatever the backend wrote, so the snprintf below always reads
  // a terminated string.
  text.back() = '\0';
  // The result is truncated to 319 characters plus NUL. For code 5 and a backend text "text.\r\n",
  // line becomes "err 5: text.\r\n" before trimming.
  std::snprintf(line.data(), line.size(), "err %ld: %s", code, text.data());
  // The host's text may end in its own line break (Windows' messages do).
  for (size_t n = std::strlen(line.data()); n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ');
       --n) {
    // Trailing '\n', '\r' and spaces are cleared from the end inward. "err 5: text.\r\n" ends at
    // "text." after two steps.
    line[n - 1] = '\0';
  }
  return line.data();
}

// Discovery and the device state -----------------------------------------------------------------------

void cartdump_get_device_state(cartdump_device_state* state) {
  // Reads the library's global state by reference and copies it out field by field, so the caller
  // gets a snapshot that later discovery does not change.
  const lib::DeviceState& s = lib::device_state;
  state->link_kind = s.link_kind;
  state->hid_mode = s.hid_mode;
  state->boot_mode = s.boot_mode;
  state->second_block = s.second_block;
  // The sizes must match before the copies, so each memcpy fills the caller's array exactly from
  // the library's array of the same size.
  static_assert(sizeof state->drive_root == sizeof s.drive_root && sizeof state->device_name == sizeof s.device_name &&
                sizeof state->volume_label == sizeof s.volume_label &&
                sizeof state->second_name == sizeof s.second_name && sizeof state->device_id == sizeof s.device_id);
  std::memcpy(state->drive_root, s.drive_root.data(), sizeof state->drive_root);
  std::memcpy(state->device_name, s.device_name.data(), sizeof state->device_name);
  std::memcpy(state->volume_label, s.volume_label.data(), sizeof state->volume_label);
  std::memcpy(state->second_name, s.second_name.data(), sizeof state->second_name);
  std::memcpy(state->device_id, s.device_id.data(), sizeof state->device_id);
}

// Each discovery step that can throw returns false on an exception, the same as an ordinary
// failure.
bool cartdump_open_device(void) { return no_throw(false, [] { return lib::open_device(); }); }

bool cartdump_locate_device(void) { return no_throw(false, [] { return lib::locate_device(); }); }

// Returns nothing: an exception is swallowed and the caller sees no sign of it.
void cartdump_identify_device(void) { no_throw_void([] { lib::identify_device(); }); }

const char* cartdump_located_device_path(void) { return lib::located_device_path(); }

void cartdump_close_device(void) { lib::close_device(); }

bool cartdump_find_hid_device(void) { return no_throw(false, [] { return lib::find_hid_device(); }); }

// This call is not wrapped in no_throw. The reply buffer is passed to the library as given.
void cartdump_query_device_info(uint8_t opcode, uint8_t* reply) { lib::query_device_info(opcode, reply); }

void cartdump_dev_query_name(uint8_t* reply) { lib::dev_query_name(reply); }

void cartdump_dev_query_id(uint8_t* reply) { lib::dev_query_id(reply); }

bool cartdump_probe_drives(void) { return no_throw(false, [] { return lib::probe_drives(); }); }

// The library receives the caller's capacity along with the destination, and its int is returned.
int cartdump_get_device_id(uint8_t* destination, uint32_t capacity) {
  return lib::get_device_id(destination, capacity);
}

// The reader's service commands ---------------------------------------------------------------------------

int cartdump_dev_reboot(uint8_t boot_mode) { return lib::dev_reboot(boot_mode); }

// Service commands pass their arguments straight through, and none is wrapped in no_throw.
int cartdump_dev_address_command(uint32_t address) { return lib::dev_address_command(address); }

uint32_t cartdump_dev_read_value(uint32_t address) { return lib::dev_read_value(address); }

// The block is taken as const. Address and count go through unchanged.
int cartdump_dev_write_block(uint32_t address, const uint8_t* data, uint32_t count) {
  return lib::dev_write_block(address, data, count);
}

int cartdump_dev_command_0a(void) { return lib::dev_command_0a(); }

// The three queries each fill the caller's reply buffer and return nothing.
void cartdump_dev_query_12(uint8_t* reply) { lib::dev_query_12(reply); }

void cartdump_dev_query_13(uint8_t* reply) { lib::dev_query_13(reply); }

void cartdump_dev_query_15(uint8_t* reply) { lib::dev_query_15(reply); }

int cartdump_dev_write_block_18(uint32_t address, const uint8_t* data, uint32_t count) {
  return lib::dev_write_block_18(address, data, count);
}

// The opcode goes with a report buffer and a reply buffer, both non-const.
void cartdump_dev_exchange(uint8_t opcode, uint8_t* report, uint8_t* reply) { lib::dev_exchange(opcode, report, reply); }

}  // extern "C"
