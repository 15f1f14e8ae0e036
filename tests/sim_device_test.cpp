// The device model itself: what the stand-in for the device does with the bytes it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/sector.h"
#include "sim/device.h"

namespace cartdump::sim {
namespace {

// Lays out the fields of one sector: group at byte 1, command at byte 2, the address little-endian
// at bytes 3-6 and the length little-endian at bytes 7-8. frame_sectors then adds the framing; the
// damage cases below show a marker at byte 0 and CRC bytes ending at byte 511.
std::vector<uint8_t> framed_sector(uint8_t group, uint8_t command, uint32_t address, uint16_t length) {
  std::vector<uint8_t> s(kSectorSize, 0);
  s[1] = group;
  s[2] = command;
  for (int i = 0; i < 4; ++i) s[3 + i] = static_cast<uint8_t>(address >> (8 * i));
  s[7] = static_cast<uint8_t>(length);
  s[8] = static_cast<uint8_t>(length >> 8);
  frame_sectors(s.data(), kSectorSize);
  return s;
}

// The command file is truncated first, so each send starts a new file at offset 0 rather than
// adding to the last one.
void send(Device& device, const std::vector<uint8_t>& file) {
  device.truncate_command_file();
  device.write_command_file(0, file.data(), file.size());
}

// The ROM byte at offset i is (i + 1) truncated to 8 bits, so offset 0 reads 1 and offset 3 reads
// 4.
DeviceConfig with_rom(size_t size) {
  DeviceConfig config;
  config.rom.resize(size);
  for (size_t i = 0; i < size; ++i) config.rom[i] = static_cast<uint8_t>(i + 1);
  return config;
}

// The first, valid read fixes the reply. Each later copy has one bit (0x40) flipped at a chosen
// byte: each one must be rejected with the given outcome and leave the reply as it was, giving 1
// accepted and 3 rejected.
TEST(DeviceModel, RejectsDamagedSectorsAndChangesNothing) {
  Device device(with_rom(64));
  send(device, framed_sector(0x10, 0x03, kN64RomBase, 16));
  const std::vector<uint8_t> reply = device.reply_file;

  struct Damage {
    const char* what;
    size_t byte;
    Outcome outcome;
  };
  const Damage cases[] = {
      {"payload byte", 100, Outcome::bad_crc},
      {"crc byte", 511, Outcome::bad_crc},
      {"marker", 0, Outcome::bad_marker},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> s = framed_sector(0x10, 0x03, kN64RomBase + 32, 16);
    s[d.byte] ^= 0x40;
    send(device, s);
    EXPECT_EQ(device.log.back().outcome, d.outcome);
    EXPECT_EQ(device.reply_file, reply);
  }
  EXPECT_EQ(device.accepted, 1u);
  EXPECT_EQ(device.rejected, 3u);
}

TEST(DeviceModel, UnknownCommandsAreRecordedAsRejected) {
  Device device;
  // The first sector has a known group (0x10) with an unknown command. The second has an unknown
  // group. Both are logged as unknown_command.
  send(device, framed_sector(0x10, 0x7E, 0, 0));
  send(device, framed_sector(0x55, 0x01, 0, 0));
  ASSERT_EQ(device.log.size(), 2u);
  EXPECT_EQ(device.log[0].outcome, Outcome::unknown_command);
  EXPECT_EQ(device.log[1].outcome, Outcome::unknown_command);
  EXPECT_EQ(device.rejected, 2u);
}

TEST(DeviceModel, AWriteDeliveredInPiecesRunsEverySectorOnce) {
  Device device(with_rom(0x10000));
  std::vector<uint8_t> file;
  for (uint32_t k = 0; k < 5; ++k) {
    const std::vector<uint8_t> s = framed_sector(0x10, 0x03, kN64RomBase + k, 2);
    file.insert(file.end(), s.begin(), s.end());
  }
  device.truncate_command_file();
  // Pieces that end inside a sector, as a host's write may arrive.
  const size_t cuts[] = {0, 300, 1024, 1500, 2560};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    device.write_command_file(cuts[i], file.data() + cuts[i], cuts[i + 1] - cuts[i]);
  }
  ASSERT_EQ(device.log.size(), 5u);
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(device.log[k].address, kN64RomBase + k);
    EXPECT_EQ(device.log[k].outcome, Outcome::accepted);
  }
  EXPECT_EQ(device.command_file, file);
}

TEST(DeviceModel, N64ReadsPastTheCartridgeSeeTheFloatingBus) {
  Device device(with_rom(4));
  send(device, framed_sector(0x10, 0x03, kN64RomBase, 8));
  // The image is 4 bytes, so bytes 4-7 come from the floating bus. The halfword at base+4 reads
  // 0x0004 and the one at base+6 reads 0x0006, which needs the low 16 bits of kN64RomBase to be
  // zero.
  const uint8_t expected[] = {1, 2, 3, 4, 0x00, 0x04, 0x00, 0x06};
  EXPECT_EQ(std::memcmp(device.reply_file.data(), expected, 8), 0);
}

// What the slot answers past the image: the words of the floating bus (fill and openbus alike:
// each big-endian halfword at address A reads A & 0xFFFF), or, for mirror, the image again within
// the 64 MiB ROM window.
TEST(DeviceModel, PastTheImageEachBeyondAnswersAsDocumented) {
  const std::vector<uint8_t> rom = with_rom(0x3000).rom;
  // Builds a big-endian halfword from two byte reads.
  const auto bus_word = [](const N64Slot& slot, uint32_t a) { return slot.read(a) << 8 | slot.read(a + 1); };
  for (const Beyond beyond : {Beyond::fill, Beyond::openbus, Beyond::mirror}) {
    SCOPED_TRACE(static_cast<int>(beyond));
    const N64Slot slot{.rom = rom, .beyond = beyond};
    for (const uint32_t a : {kN64RomBase, kN64RomBase + 0x2FFE}) {
      EXPECT_EQ(slot.read(a), rom[a - kN64RomBase]) << "the image itself";
    }
    // Offsets past the 0x3000-byte image. In mirror mode, offset 0x12346 wraps to 0x12346 % 0x3000
    // = 0x346. kN64RomWindow - 2 is the last halfword inside the window.
    for (const uint32_t offset : {0x3000u, 0x3002u, 0x12346u, kN64RomWindow - 2}) {
      const uint32_t a = kN64RomBase + offset;
      if (beyond == Beyond::mirror) {
        EXPECT_EQ(slot.read(a), rom[offset % rom.size()]);
        EXPECT_EQ(slot.read(a + 1), rom[(offset + 1) % rom.size()]);
      } else {
        EXPECT_EQ(bus_word(slot, a), static_cast<int>(a & 0xFFFF)) << std::hex << a;
      }
    }
    // Outside the ROM window every mode floats.
    for (const uint32_t a : {kN64RomBase - 0x10, kN64RomBase + kN64RomWindow + 0x1234}) {
      EXPECT_EQ(bus_word(slot, a), static_cast<int>(a & 0xFFFF)) << std::hex << a;
    }
  }
}

// The faults of the slot's read replies.
TEST(DeviceModel, ReadFaultsFlipZeroAndDelayReplies) {
  DeviceConfig config = with_rom(0x10000);
  const std::vector<uint8_t> rom = config.rom;
  // Each configuration gets a new Device, so the fault counters and state start fresh. Each offset
  // is read as 0x2000 bytes.
  const auto reply_of = [](DeviceConfig c, const std::vector<uint32_t>& offsets) {
    Device device(c);
    std::vector<std::vector<uint8_t>> replies;
    for (const uint32_t offset : offsets) {
      send(device, framed_sector(0x10, 0x03, kN64RomBase + offset, 0x2000));
      replies.emplace_back(device.reply_file.begin(), device.reply_file.begin() + 0x2000);
    }
    return replies;
  };
  const auto bits_differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += __builtin_popcount(a[i] ^ b[i]);
    return n;
  };
  const auto chunk = [&](uint32_t offset) {
    return std::vector<uint8_t>(rom.begin() + offset, rom.begin() + offset + 0x2000);
  };

  // With corrupt_every = 3, only the 3rd and 6th reads (k = 2 and 5) differ from the image, each
  // by exactly one bit.
  DeviceConfig every = config;
  every.n64_faults.corrupt_every = 3;
  std::vector<std::vector<uint8_t>> replies = reply_of(every, {0, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000});
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(bits_differing(replies[k], chunk(k * 0x2000)), k % 3 == 2 ? 1 : 0) << "read " << k + 1;
  }

  DeviceConfig at = config;
  at.n64_faults.corrupt_at = kN64RomBase + 0x4123;
  // Every read whose 0x2000 bytes cover 0x4123 gets one flipped bit. The read at 0x2000 covers
  // 0x2000-0x3FFF and stays clean. Successive faulty replies also differ from each other, so the
  // flipped bit moves between reads.
  replies = reply_of(at, {0x4000, 0x4000, 0x4000, 0x2000, 0x4000});
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(bits_differing(replies[k], chunk(k == 3 ? 0x2000 : 0x4000)), k == 3 ? 0 : 1) << "read " << k + 1;
  }
  EXPECT_NE(replies[0], replies[1]);
  EXPECT_NE(replies[1], replies[2]);

  // A glitch: the first read over the address alone, whichever chunk's read comes first.
  DeviceConfig glitch = config;
  // The read at 0x3000 covers 0x3000-0x4FFF, which includes 0x4123, yet it comes back clean.
  glitch.n64_faults.glitch_at = kN64RomBase + 0x4123;
  replies = reply_of(glitch, {0x2000, 0x4000, 0x4000, 0x3000});
  EXPECT_EQ(replies[0], chunk(0x2000));
  EXPECT_EQ(bits_differing(replies[1], chunk(0x4000)), 1) << "the first read over it";
  EXPECT_EQ(replies[2], chunk(0x4000)) << "and not the next";
  EXPECT_EQ(replies[3], chunk(0x3000)) << "nor one that covers it later";

  DeviceConfig zero = config;
  // With zero_after = 2, the first two commands are answered normally and the third is answered
  // with zeros.
  zero.n64_faults.zero_after = 2;
  replies = reply_of(zero, {0, 0x2000, 0x4000});
  EXPECT_EQ(replies[1], chunk(0x2000));
  EXPECT_EQ(replies[2], std::vector<uint8_t>(0x2000, 0)) << "the third command is answered with zeros";

  DeviceConfig lag = config;
  // With lag, each reply after the first holds the previous command's data: the second reply
  // equals chunk 0 and the third equals chunk 0x2000.
  lag.n64_faults.lag = true;
  replies = reply_of(lag, {0, 0x2000, 0x4000});
  EXPECT_EQ(replies[0], chunk(0)) << "the first read is answered in time";
  EXPECT_EQ(replies[1], chunk(0));
  EXPECT_EQ(replies[2], chunk(0x2000));
}

TEST(DeviceModel, IdentityBlockLayout) {
  DeviceConfig config;
  config.name = "READER";
  config.boot = true;
  config.second_block = true;
  config.second_name = "BOOT LOADER 2";
  config.device_id = {1, 2, 3, 4, 5, 6, 7, 8};
  Device device(config);
  const uint8_t* block = device.reply_file.data() + kIdentityOffset;
  // The reply file is 9216 bytes. With boot set, "BOOT" is put before the name. The second block's
  // name starts at +256 and the device id at +512.
  EXPECT_EQ(device.reply_file.size(), 9216u);
  EXPECT_STREQ(reinterpret_cast<const char*>(block), "BOOTREADER");
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 256), "BOOT LOADER 2");
  EXPECT_EQ(std::memcmp(block + 512, config.device_id.data(), 8), 0);
}

TEST(DeviceModel, IdentityRequestRepliesWithTheId) {
  DeviceConfig config;
  config.device_id = {9, 8, 7, 6, 5, 4, 3, 2};
  Device device(config);
  EXPECT_STREQ(reinterpret_cast<const char*>(device.reply_file.data() + kIdentityOffset), config.name.c_str());
  EXPECT_EQ(device.reply_file[kIdentityOffset + 256], 0) << "no second block";
  // Group 0xF0, command 0x04 puts the 8-byte id at the start of the reply file.
  send(device, framed_sector(0xF0, 0x04, 0, 0));
  EXPECT_EQ(std::memcmp(device.reply_file.data(), config.device_id.data(), 8), 0);
}

// The model reads a sector's fields as the library writes them: get_field undoes put_field, keeping
// only the bits the field carries, and reads its bytes little-endian.
TEST(DeviceModel, ReadsFieldsAsTheLibraryWritesThem) {
  struct Case {
    SectorField field;
    uint32_t written;
    uint32_t read;
  };
  // Cases are read as offset, byte count and, if given, shift. For {4, 1, 16} with 0x00AB1234,
  // only byte 0xAB (bits 16-23) is stored at offset 4, and it reads back as 0x00AB0000. A
  // zero-byte field reads as 0.
  const Case cases[] = {
      {{3, 4}, 0xA1B2C3D4, 0xA1B2C3D4},
      {{3, 3}, 0xA1B2C3D4, 0x00B2C3D4},     // a 24-bit address drops bits 24-31
      {{4, 1, 16}, 0x00AB1234, 0x00AB0000},  // a bank: address bits 16-23
      {{6, 2}, 0x00AB1234, 0x00001234},
      {{0, 0}, 0xFFFFFFFF, 0},               // no field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.offset);
    std::vector<uint8_t> sector(kSectorSize, 0);
    put_field(sector.data(), c.field, c.written);
    EXPECT_EQ(get_field(sector.data(), c.field), c.read);
  }
  // Offset 1 holds 0x34 then 0x12, so two bytes read little-endian give 0x1234. One byte shifted
  // by 8 gives 0x3400.
  const uint8_t bytes[] = {0x00, 0x34, 0x12, 0xFF};
  EXPECT_EQ(get_field(bytes, {1, 2}), 0x1234u);
  EXPECT_EQ(get_field(bytes, {1, 1, 8}), 0x3400u);
}

}  // namespace
}  // namespace cartdump::sim
