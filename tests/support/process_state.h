// A fresh process-wide state, for the tests and the fuzz targets, which run many cases in one
// process: the library's records as a new process has them. Every fixture and fuzz target starts
// (and a fixture ends) with fresh_process_state instead of resetting the records one by one.
#pragma once

#include "carts/cipher.h"
#include "carts/scrambling.h"
#include "link/device_state.h"
#include "link/hid_link.h"

namespace cartdump::test {

// The scrambling state, all zero as at start-up: once XOR mode is on it stays so for the process,
// so a case that tries several devices resets it between them.
inline void reset_scrambling_state() {
  payload_cipher = PayloadCipher{};
  xor_mode = 0;
  xor_key.fill(0);
}

// The HID device list empty (closing what is left open), the DeviceState all zero, and the
// scrambling state as at start-up.
inline void fresh_process_state() {
  hid_list_clear();
  device_state = DeviceState{};
  reset_scrambling_state();
}

}  // namespace cartdump::test
