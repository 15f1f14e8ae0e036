/*
 * Holds the single process-wide DeviceState, with accessors that record the chosen link, test for
 * HID and copy out the DeviceId.
 */
#include "link/device_state.h"

#include <algorithm>

namespace cartdump {

DeviceState device_state{};

void set_device_link(uint8_t link_kind) {
  device_state.link_kind = link_kind;
  // hid_mode is set only here, so it always agrees with link_kind.
  device_state.hid_mode = link_kind == kLinkHid ? 1 : 0;
}

bool hid_link_in_use() { return device_state.hid_mode == 1; }

int get_device_id(uint8_t* destination, uint32_t capacity) {
  if (destination == nullptr || capacity < kDeviceIdSize) {
    return 0;
  }
  std::copy(device_state.device_id.begin(), device_state.device_id.end(), destination);
  return static_cast<int>(kDeviceIdSize);
}

}  // namespace cartdump
