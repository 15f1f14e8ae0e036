// Discovery over the fake HID host side, the fake volume list and the in-memory drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/device_link.h"
#include "link/device_state.h"
#include "link/discovery.h"
#include "link/drive_walk.h"
#include "link/hid_link.h"
#include "link/sector.h"
#include "tests/support/device_test.h"
#include "tests/support/fake_drive_walk.h"
#include "tests/support/fake_hid.h"
#include "tests/support/process_state.h"

namespace cartdump::test {
namespace {

// Runs discovery (open_device, the locate_device and identify_device halves, find_hid_device,
// drive_volume_identity and close_device) against the fake HID host, the fake volume list and the
// in-memory drive. Each test then checks the process-wide device_state and what the fakes
// recorded: file calls, HID transfers, enumerations, label requests and quiet spans. The Discovery
// fixture adds two helpers: one plugs the model device in as one HID interface, the other lists
// the paths of the recorded file calls. A test that changes config calls restart so the model
// device is rebuilt from it, and fresh_process_state where device_state must start clean. text
// reads a fixed char array up to its first NUL.
std::string text(const std::array<char, kNameCapacity>& field) { return field.data(); }
// drive_root read up to its first NUL, so a root of all zero bytes reads as "".
std::string root_text() { return device_state.drive_root.data(); }

// Fixture for the discovery tests; the fakes and the model device come from DiscoveryTest.
class Discovery : public DiscoveryTest {
 protected:
  // The model device as a HID device.
  void plug_in_hid(int listed_from = 1) {
    fake_hid().interfaces = {{.path = "hid-0", .device = &device(), .listed_from = listed_from}};
  }
  // The path of every recorded file call in order, repeats kept, so a test can check which volumes
  // were read and how often.
  std::vector<std::string> paths_touched() {
    std::vector<std::string> paths;
    for (const FileCall& c : calls()) paths.push_back(c.path);
    return paths;
  }
};

TEST_F(Discovery, HidWinsOverADriveAndLeavesTheDriveRootEmpty) {
  plug_in_hid();
  volumes() = {{"E:\\", true, "CARTDRIVE"}};
  device_state.second_block = 7;  // not written on the HID path
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.link_kind, kLinkHid);
  EXPECT_EQ(device_state.hid_mode, 1);
  EXPECT_EQ(device_state.boot_mode, 0);
  EXPECT_EQ(device_state.second_block, 7);
  // The whole buffer, not only its first byte, is zero after the HID path.
  EXPECT_TRUE(std::all_of(device_state.drive_root.begin(), device_state.drive_root.end(), [](char c) { return c == 0; }));
  EXPECT_EQ(text(device_state.device_name), config.name);
  EXPECT_EQ(text(device_state.volume_label), "");
  EXPECT_EQ(device_state.device_id, config.device_id);
  EXPECT_TRUE(calls().empty()) << "the drive is not probed";
  EXPECT_EQ(fake_drive_walk().listings, 0);
  EXPECT_EQ(fake_hid().enumerations, 1);
  // One name query, then one identity query, each a write and a read on device 0.
  const auto& t = fake_hid().transfers;
  // Transfers 0 and 1 are the name query's write and read, 2 and 3 the identity query's.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].report[1], kOpcodeQueryName);
  EXPECT_EQ(t[2].report[1], kOpcodeQueryId);
  // After the opcode at byte 1, the name query's report is all padding zeros.
  EXPECT_TRUE(std::all_of(t[0].report.begin() + 2, t[0].report.end(), [](uint8_t b) { return b == 0; }));
}

// With the interface listed from the second enumeration, discovery still ends on HID and never
// lists the volumes.
TEST_F(Discovery, TheSecondEnumerationMayFindTheDevice) {
  plug_in_hid(2);
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.link_kind, kLinkHid);
  EXPECT_EQ(fake_hid().enumerations, 2);
  EXPECT_EQ(fake_drive_walk().listings, 0);
}

// Two enumerations find nothing, so the walk runs and picks E:, leaving hid_mode 0.
TEST_F(Discovery, NoHidDeviceInTwoAttemptsFallsBackToTheDrive) {
  plug_in_hid(3);
  volumes() = {{"E:\\", true, ""}};
  ASSERT_TRUE(open_device());
  EXPECT_EQ(fake_hid().enumerations, 2);
  EXPECT_EQ(device_state.link_kind, kLinkDrive);
  EXPECT_EQ(device_state.hid_mode, 0);
  EXPECT_EQ(root_text(), "E:\\");
}

// Each case rebuilds the model device. A 64-character name loses its last character. The boot flag
// puts "BOOT" before the name and sets boot_mode. A name that already starts with BOOT sets
// boot_mode by itself.
TEST_F(Discovery, HidNames) {
  struct Case {
    const char* what;
    std::string name;
    bool boot;
    std::string device_name;
    uint8_t boot_mode;
  };
  const std::string long_name(64, 'N');
  const Case cases[] = {
      {"a name of 64 characters without NUL", long_name, false, std::string(63, 'N'), 0},
      {"boot mode", "CART READER", true, "BOOTCART READER", 1},
      {"a name of its own beginning BOOT", "BOOTLOADER X", false, "BOOTLOADER X", 1},
      {"an empty name", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.name = c.name;
    config.boot = c.boot;
    restart();
    plug_in_hid();
    ASSERT_TRUE(open_device());
    EXPECT_EQ(text(device_state.device_name), c.device_name);
    EXPECT_EQ(device_state.boot_mode, c.boot_mode);
  }
}

// An interface with no model device behind it opens but never answers, so the name and id stay
// empty.
TEST_F(Discovery, AHidDeviceThatDoesNotAnswerIsStillTheDevice) {
  fake_hid().interfaces = {{.path = "silent"}};
  // Fill the id with 0x77 first, so the zero check below shows discovery cleared it rather than
  // leaving it as it was.
  device_state.device_id.fill(0x77);
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.link_kind, kLinkHid);
  EXPECT_EQ(text(device_state.device_name), "");
  EXPECT_EQ(device_state.boot_mode, 0);
  EXPECT_EQ(device_state.device_id, (std::array<uint8_t, 8>{}));
}

// C: is fixed and is not read. F: comes after the chosen E: and is never reached.
TEST_F(Discovery, OnlyTheRemovableDeviceDriveIsProbed) {
  volumes() = {{"C:\\", false, "SYSTEM"}, {"E:\\", true, "CARTDRIVE"}, {"F:\\", true, "STICK"}};
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.link_kind, kLinkDrive);
  EXPECT_EQ(root_text(), "E:\\");
  EXPECT_EQ(text(device_state.volume_label), "CARTDRIVE");
  EXPECT_EQ(text(device_state.device_name), config.name);
  for (const std::string& p : paths_touched()) {
    EXPECT_TRUE(p.starts_with("E:\\")) << p;
  }
  // Only the chosen volume's label is asked for.
  EXPECT_EQ(fake_drive_walk().label_requests, std::vector<std::string>{"E:\\"});
}

// The change from a plain first-removable-drive rule: a removable drive without a whole identity
// block is passed over, and the device behind it is found.
TEST_F(Discovery, RemovableDrivesWithoutAnIdentityBlockArePassedOver) {
  struct Case {
    const char* what;
    // An empty vector means D: has no T-DRIVER.DMP at all. A shorter one gives a file that is too
    // short for a whole block.
    std::vector<uint8_t> reply_file;  // D:'s T-DRIVER.DMP; empty: none
  };
  const Case cases[] = {
      {"a stick without the reply file", {}},
      {"a reply file that ends before 9216", std::vector<uint8_t>(9215, 0x41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory_files().clear();
    if (!c.reply_file.empty()) memory_files()["D:\\T-DRIVER.DMP"] = c.reply_file;
    volumes() = {{"C:\\", false, ""}, {"D:\\", true, "STICK"}, {"E:\\", true, "CARTDRIVE"}};
    // Reset the record of calls so this case's first call can be checked.
    clear_record();
    ASSERT_TRUE(open_device());
    EXPECT_EQ(root_text(), "E:\\");
    EXPECT_EQ(text(device_state.device_name), config.name);
    EXPECT_EQ(text(device_state.volume_label), "CARTDRIVE");
    EXPECT_EQ(device_state.device_id, config.device_id);
    EXPECT_EQ(fake_drive_walk().label_requests.back(), "E:\\");
    ASSERT_FALSE(calls().empty());
    // D: is read first, at the identity offset, before the walk moves on to E:.
    EXPECT_EQ(calls()[0].path, "D:\\T-DRIVER.DMP");
    EXPECT_EQ(calls()[0].offset, kIdentityOffset);
  }
}

// Every probe of the walk, and the label of the drive it finds, happen with the host told not to
// ask the user about drives without a medium; the setting before is back once the walk is over,
// whether it found a drive or not.
TEST_F(Discovery, TheWalkKeepsTheHostQuietWhileItProbes) {
  // Checks both a walk that finds E: and one that runs out of volumes. The quiet setting must be
  // restored in both.
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "the device is found" : "no device");
    // Clear the walk fake's counters left over from the previous pass.
    fake_drive_walk_reset();
    clear_record();
    volumes() = {{"C:\\", false, "SYSTEM"}, {"D:\\", true, "EMPTY"}};
    if (found) volumes().push_back({"E:\\", true, "CARTDRIVE"});
    EXPECT_EQ(open_device(), found);
    ASSERT_FALSE(calls().empty());
    for (size_t i = 0; i < calls().size(); ++i) {
      EXPECT_TRUE(fake_drive_walk_call_quiet(i)) << calls()[i].path << " at " << calls()[i].offset;
    }
    // A label is read, under quiet, only when a drive was found.
    EXPECT_EQ(fake_drive_walk().labels_quiet, std::vector<bool>(found ? 1 : 0, true));
    EXPECT_EQ(fake_drive_walk().quiet_depth, 0u);
    EXPECT_TRUE(fake_drive_walk().quiet_starts.empty());
    // The walk, and the identification of the drive found (after the reader's lock is taken).
    EXPECT_EQ(fake_drive_walk().quiet_spans.size(), found ? 2u : 1u);
  }
}

// The volume test reads the identity block under the volume's own root and writes nothing of the
// DeviceState: the walk records the volume it chose.
TEST_F(Discovery, TheVolumeTestReadsTheVolumeAndLeavesTheRecordAlone) {
  struct Case {
    const char* what;
    FakeVolume volume;
    bool reader;
    std::vector<std::string> read;  // the files read
  };
  const Case cases[] = {
      {"the device's drive", {"E:\\", true, ""}, true, {"E:\\T-DRIVER.DMP"}},
      {"a fixed drive is not read", {"E:\\", false, ""}, false, {}},
      {"a removable drive without a reply file", {"D:\\", true, ""}, false, {"D:\\T-DRIVER.DMP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_record();
    // Put a one-character root "Z" in device_state as a marker; it must still be there after the
    // test, proving nothing wrote the record.
    device_state.drive_root.fill('\0');
    device_state.drive_root[0] = 'Z';
    DriveVolume volume{};
    c.volume.root.copy(volume.root.data(), volume.root.size() - 1);
    volume.removable = c.volume.removable;
    // A buffer of exactly one identity block for the test to fill.
    std::vector<uint8_t> block(kIdentityBlockSize, 0);
    EXPECT_EQ(drive_volume_identity(volume, block.data()), c.reader);
    EXPECT_EQ(paths_touched(), c.read);
    if (c.reader) {
      // On a hit, the buffer matches the reply file from kIdentityOffset onwards.
      EXPECT_TRUE(std::equal(block.begin(), block.end(), device().reply_file.begin() + kIdentityOffset));
    }
    EXPECT_EQ(root_text(), "Z");
    EXPECT_TRUE(commands().empty());
  }
}

TEST_F(Discovery, NoDeviceAnywhereFails) {
  struct Case {
    const char* what;
    std::vector<FakeVolume> volumes;
    // Per the cases, a failed walk leaves the last listed root behind, fixed or removable; with no
    // volumes the root stays empty.
    std::string root;  // what drive_root holds afterwards
  };
  const Case cases[] = {
      {"no volumes", {}, ""},
      {"fixed drives only", {{"C:\\", false, ""}, {"G:\\", false, ""}}, "G:\\"},
      {"removable drives without identity blocks", {{"D:\\", true, ""}, {"F:\\", true, ""}, {"H:\\", false, ""}}, "H:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_process_state();
    volumes() = c.volumes;
    // The count before this case, so the two tries of each failed run are counted on their own.
    const int enumerations = fake_hid().enumerations;
    EXPECT_FALSE(open_device());
    EXPECT_EQ(device_state.link_kind, 0);
    EXPECT_EQ(root_text(), c.root);
    EXPECT_EQ(fake_hid().enumerations - enumerations, 2) << "two HID attempts";
  }
}

TEST_F(Discovery, WithoutASecondBlockTheIdentityRequestIsTheBlockItself) {
  // Identity block bytes past the name, which the request carries as they are.
  for (size_t i = 40; i < 1024; ++i) device().reply_file[kIdentityOffset + i] = static_cast<uint8_t>(i * 13 + 5);
  device().reply_file[kIdentityOffset + 256] = 'X';  // not "BOOT": no second block
  // The identity block as the drive holds it, from kIdentityOffset to the end of the reply file.
  const std::vector<uint8_t> block(device().reply_file.begin() + kIdentityOffset, device().reply_file.end());
  volumes() = {{"E:\\", true, ""}};

  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.second_block, 0);
  EXPECT_EQ(text(device_state.second_name), "");
  // The only write is the command sector; the identity block is only read.
  const auto writes = std::count_if(calls().begin(), calls().end(), [](const FileCall& c) { return c.write; });
  EXPECT_EQ(writes, 1);
  const std::vector<uint8_t>& sector = device().command_file;
  ASSERT_EQ(sector.size(), 512u);
  // The request is a 0x5A byte, group 0xF0 and command 0x04, then bytes 3 to 509 copied from the
  // identity block.
  EXPECT_EQ(sector[0], 0x5A);
  EXPECT_EQ(sector[1], 0xF0);
  EXPECT_EQ(sector[2], 0x04);
  EXPECT_TRUE(std::equal(sector.begin() + 3, sector.begin() + 510, block.begin() + 3));
  const uint16_t crc = crc16_xmodem(sector.data(), 512);
  EXPECT_EQ(sector[510], crc >> 8);
  EXPECT_EQ(sector[511], crc & 0xFF);
  // The id is the reply at offset 0, read after the request.
  EXPECT_EQ(device_state.device_id, config.device_id);
  // The read at offset 0 comes after the request and the identity block read, which is why there
  // are at least three calls.
  ASSERT_GE(calls().size(), 3u);
  EXPECT_EQ(calls().back().offset, 0u);
  EXPECT_EQ(text(device_state.device_name), config.name) << "copied before the reply overwrote the block";
}

// A second block gives the id directly, so nothing is written to the drive.
TEST_F(Discovery, ASecondBlockCarriesTheIdAndNoCommandIsSent) {
  config.second_block = true;
  config.second_name = "BOOT LOADER 2.1";
  config.device_id = {1, 2, 3, 4, 5, 6, 7, 8};
  restart();
  fresh_process_state();
  volumes() = {{"E:\\", true, ""}};
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.second_block, 1);
  EXPECT_EQ(text(device_state.second_name), "BOOT LOADER 2.1");
  EXPECT_EQ(device_state.device_id, config.device_id);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(std::none_of(calls().begin(), calls().end(), [](const FileCall& c) { return c.write; }));
}

// The boot flag alone sets boot_mode and the BOOT prefix, but no second block.
TEST_F(Discovery, BootAtTheNameAloneSetsBootModeOnly) {
  config.boot = true;
  restart();
  fresh_process_state();
  volumes() = {{"E:\\", true, ""}};
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.boot_mode, 1);
  EXPECT_EQ(device_state.second_block, 0);
  EXPECT_EQ(text(device_state.device_name), "BOOT" + config.name);
}

TEST_F(Discovery, NamesAndLabelsAreCut) {
  config.name = std::string(100, 'A');
  config.second_block = true;
  config.second_name = "BOOT" + std::string(100, 'B');
  restart();
  fresh_process_state();
  volumes() = {{"E:\\", true, std::string(70, 'L')}};
  ASSERT_TRUE(open_device());
  // A 100-character name keeps 63 characters, and the second name keeps 63 as well: "BOOT" plus
  // 59.
  EXPECT_EQ(text(device_state.device_name), std::string(63, 'A'));
  EXPECT_EQ(text(device_state.second_name), "BOOT" + std::string(59, 'B'));
  EXPECT_EQ(text(device_state.volume_label), std::string(62, 'L')) << "a label buffer of 63";
}

// A HID discovery after a drive discovery must clear the root, the label and the second name left
// by the first run.
TEST_F(Discovery, ANewDiscoveryClearsWhatTheLastOneFound) {
  volumes() = {{"E:\\", true, "CARTDRIVE"}};
  config.second_block = true;
  restart();
  fresh_process_state();
  ASSERT_TRUE(open_device());
  ASSERT_NE(text(device_state.second_name), "");
  plug_in_hid();
  ASSERT_TRUE(open_device());
  EXPECT_EQ(device_state.hid_mode, 1);
  EXPECT_EQ(root_text(), "");
  EXPECT_EQ(text(device_state.volume_label), "");
  EXPECT_EQ(text(device_state.second_name), "");
}

TEST_F(Discovery, CloseDeviceClosesHidDeviceZeroOnlyInHidMode) {
  plug_in_hid();
  ASSERT_TRUE(open_device());
  // With hid_mode 0, close_device leaves the open HID handle alone; only after hid_mode is set to
  // 1 does it close device 0.
  device_state.hid_mode = 0;
  close_device();
  EXPECT_EQ(fake_hid().open_handles, 1);
  device_state.hid_mode = 1;
  close_device();
  EXPECT_EQ(fake_hid().open_handles, 0);
  // Device 0 stays in the list, marked not open.
  ASSERT_NE(hid_list_at(0), nullptr);
  EXPECT_EQ(hid_list_at(0)->open, 0);
}

TEST_F(Discovery, InformationQueriesHandBackTheAnswer) {
  plug_in_hid();
  // Only the HID search is run, so the queries below go straight to device 0.
  ASSERT_TRUE(find_hid_device());
  std::array<uint8_t, 64> reply;
  reply.fill(0xCC);
  dev_query_id(reply.data());
  // The 8-byte id comes first and the rest of the 64 bytes are zero, replacing the 0xCC fill.
  EXPECT_TRUE(std::equal(config.device_id.begin(), config.device_id.end(), reply.begin()));
  EXPECT_TRUE(std::all_of(reply.begin() + 8, reply.end(), [](uint8_t b) { return b == 0; }));
  // A query that times out leaves 64 zero bytes.
  reply.fill(0xCC);
  // The write of the next query goes through and its read times out.
  fake_hid().coming = {FakeTransfer::normal, FakeTransfer::time_out};
  dev_query_name(reply.data());
  EXPECT_EQ(reply, (std::array<uint8_t, 64>{}));
}

// Discovery in two halves: locate_device finds the device and sends it nothing (so that n64dump
// can take its lock in between); identify_device then does the rest, as open_device would.
TEST_F(Discovery, LocatingADriveSendsNothingAndIdentifyingItSendsTheIdentityRequest) {
  volumes() = {{"C:\\", false, "SYSTEM"}, {"D:\\", true, "STICK"}, {"E:\\", true, "CARTDRIVE"}};
  // Three volumes are listed, but E: is the only one with the identity block; no command and no
  // label request happen before identify_device.
  ASSERT_TRUE(locate_device());
  EXPECT_EQ(device_state.link_kind, kLinkDrive);
  EXPECT_STREQ(located_device_path(), "E:\\");
  EXPECT_TRUE(memory_drive_writes().empty()) << "locating sent a command";
  EXPECT_EQ(text(device_state.device_name), "");
  EXPECT_TRUE(fake_drive_walk().label_requests.empty());

  // identify_device sends the identity request to E:\CMD.CMD and fills in the name, label and id.
  identify_device();
  const auto writes = memory_drive_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->path, "E:\\CMD.CMD");
  EXPECT_EQ(writes[0]->bytes[1], 0xF0);
  EXPECT_EQ(writes[0]->bytes[2], 0x04);
  EXPECT_EQ(text(device_state.device_name), config.name);
  EXPECT_EQ(text(device_state.volume_label), "CARTDRIVE");
  EXPECT_EQ(device_state.device_id, config.device_id);
}

// Locating opens the HID device without sending a report. identify_device then does the name and
// id queries, four transfers as in open_device.
TEST_F(Discovery, LocatingAHidDeviceOpensItAndAsksNothing) {
  plug_in_hid();
  ASSERT_TRUE(locate_device());
  EXPECT_EQ(device_state.link_kind, kLinkHid);
  EXPECT_EQ(device_state.hid_mode, 1);
  EXPECT_STREQ(located_device_path(), "hid-0");
  EXPECT_TRUE(fake_hid().transfers.empty()) << "locating sent a report";
  identify_device();
  EXPECT_EQ(fake_hid().transfers.size(), 4u);
  EXPECT_EQ(text(device_state.device_name), config.name);
  EXPECT_EQ(device_state.device_id, config.device_id);
}

// With one fixed volume and no HID interface, nothing is found and nothing is written; HID device
// 0's path stays empty.
TEST_F(Discovery, NothingToLocate) {
  volumes() = {{"C:\\", false, "SYSTEM"}};
  EXPECT_FALSE(locate_device());
  EXPECT_TRUE(memory_drive_writes().empty());
  EXPECT_STREQ(hid_device_path(0), "");
}

}  // namespace
}  // namespace cartdump::test
