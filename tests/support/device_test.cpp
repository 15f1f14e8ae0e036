/*
 * Sets up and tears down the device fixtures: each case starts with an empty in-memory drive and
 * fresh process state, then a configured model device attached at root; DiscoveryTest also empties
 * the fake HID and volume list.
 */
#include "tests/support/device_test.h"

#include "tests/support/fake_hid.h"
#include "tests/support/process_state.h"

namespace cartdump::test {

void DeviceTest::SetUp() {
  memory_drive_reset();
  fresh_process_state();
  // configure runs before restart, so what an override changes in config is already in the first
  // device.
  configure(config);
  restart();
}

void DeviceTest::TearDown() {
  memory_drive_reset();
  fresh_process_state();
}

void DeviceTest::restart() {
  device_ = std::make_unique<sim::Device>(config);
  memory_drive_attach(device_.get(), root);
  set_drive_root(root);
}

void DeviceTest::clear_record() {
  device().log.clear();
  memory_drive_calls().clear();
}

void DiscoveryTest::SetUp() {
  DeviceTest::SetUp();
  fake_hid_reset();
  fake_drive_walk_reset();
  fresh_process_state();
}

void DiscoveryTest::TearDown() {
  fake_hid_reset();
  fake_drive_walk_reset();
  DeviceTest::TearDown();
}

}  // namespace cartdump::test
