/*
 * Resets every fake (HID, in-memory drive, drive walk) and the process state, then hands the input
 * to the target's run_input.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_target.h"
#include "tests/support/fake_drive_walk.h"
#include "tests/support/fake_hid.h"
#include "tests/support/memory_drive.h"
#include "tests/support/process_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cartdump::test;
  // Resetting first means no state carries over from an earlier input.
  fake_hid_reset();
  memory_drive_reset();
  fake_drive_walk_reset();
  fresh_process_state();
  FuzzedDataProvider in(data, size);
  return cartdump::fuzz::run_input(in);
}
