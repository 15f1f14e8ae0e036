// cartsim end to end: the system's own operations and the real POSIX file primitives against the
// device model mounted through FUSE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/units.h"
#include "carts/group_10.h"
#include "link/device_link.h"
#include "link/file_io.h"
#include "link/sector.h"
#include "sim/test_rom.h"
#include "tests/support/cartsim_mount.h"

namespace cartdump::test {
namespace {


// Owns one file descriptor for a scope and closes it on destruction, but only when it is not
// negative, so a failed open (-1) or a deliberate -1 never reaches close; code that closes the
// descriptor by hand sets fd to -1 so the destructor does not close it a second time.
struct Descriptor {
  int fd;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Memory from aligned_alloc has to be released with std::free rather than delete, so the owning
// unique_ptr carries this deleter.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Returns storage aligned to 4096 bytes, as O_DIRECT transfers such as the pread on a held
// descriptor expect. Every size passed here (4096, 8192, 16 MiB) is a multiple of 4096, which
// aligned_alloc requires. A null result means the allocation failed.
AlignedBuffer aligned_buffer(size_t size) {
  return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(4096, size)));
}

// Copies bytes [offset, offset + length) into a new vector with no bounds check, so callers keep
// offset + length within bytes; slice(rom, 0x200, 1024) gives bytes 512 through 1535.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return {bytes.begin() + static_cast<ptrdiff_t>(offset), bytes.begin() + static_cast<ptrdiff_t>(offset + length)};
}

// A read through the page cache, as an ordinary program reads a file.
std::vector<uint8_t> buffered_read(const std::string& path, size_t length, bool drop_pages = false) {
  std::vector<uint8_t> bytes(length, 0);
  Descriptor file(::open(path.c_str(), O_RDONLY));
  EXPECT_GE(file.fd, 0) << path;
  // A failed open or a short pread is only recorded by the EXPECTs, so the caller still gets a
  // vector of length bytes, zero wherever nothing arrived.
  const ssize_t n = ::pread(file.fd, bytes.data(), length, 0);
  EXPECT_EQ(n, static_cast<ssize_t>(length));
  // A length of 0 in posix_fadvise covers the whole file, so after this read its cached pages are
  // dropped and the next buffered read has to ask the filesystem again.
  if (drop_pages) {
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  return bytes;
}

// Lists a directory's entries except "." and "..", for comparing the mount's contents against
// fixed lists.
std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  // unique_ptr never calls closedir on a null handle, so when opendir fails the loop is skipped
  // and an empty list comes back, with only the EXPECT reporting the failure.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  EXPECT_NE(dir, nullptr) << path;
  while (dir != nullptr) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir gives no particular order, so sorting lets callers compare against alphabetically
  // ordered lists.
  std::sort(names.begin(), names.end());
  return names;
}

// An N64 group sector with address, length and payload from byte 9, framed.
CommandSector n64_sector(uint8_t command, uint32_t address, uint16_t length, uint8_t fill = 0) {
  // Byte 0 stays zero; byte 1 carries the group and byte 2 the command.
  CommandSector s{};
  s[1] = 0x10;
  s[2] = command;
  // The address goes in little-endian order: 0x01000100 becomes 00 01 00 01 in bytes 3 to 6, and a
  // length of 500 becomes 0xF4 in byte 7 and 0x01 in byte 8.
  for (int i = 0; i < 4; ++i) s[3 + i] = static_cast<uint8_t>(address >> (8 * i));
  s[7] = static_cast<uint8_t>(length);
  s[8] = static_cast<uint8_t>(length >> 8);
  // Only command 0x04 carries a payload, which is length bytes of fill starting at byte 9; length
  // must stay small enough that 9 + length fits in the sector.
  if (command == 0x04) std::fill_n(s.begin() + 9, length, fill);
  // Framing runs last so that it covers every byte set above; a byte changed afterwards, as the
  // bad-CRC test does, no longer matches the frame.
  frame_sectors(s.data(), kSectorSize);
  return s;
}

// Builds the exact text of one cartsim log line so whole logs can be compared as lists of strings;
// log_line(0x10, 0x03, 0x1000000, 8192, "accepted") gives "group 0x10 command 0x03 address
// 0x01000000 length 8192 accepted".
std::string log_line(uint8_t group, uint8_t command, uint32_t address, uint32_t length, const char* outcome) {
  char line[128];
  std::snprintf(line, sizeof line, "group 0x%02X command 0x%02X address 0x%08X length %u %s", group, command,
                address, length, outcome);
  return line;
}

// Reads the NUL-terminated name that starts at offset, stopping after 256 bytes when no NUL comes
// first, so a name that fills its slot does not run into the next one; the callers use offsets 0
// and 256.
std::string identity_name(const std::array<uint8_t, 1024>& block, size_t offset) {
  return std::string(reinterpret_cast<const char*>(block.data() + offset), strnlen(reinterpret_cast<const char*>(block.data() + offset), 256));
}

TEST_F(CartsimTest, TheRootHoldsExactlyTheThreeFiles) {
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string root = cartsim.drive_root();
  EXPECT_EQ(directory_names(cartsim.mount_path()),
            (std::vector<std::string>{"CMD.CMD", "DUMP.ROM", "T-DRIVER.DMP"}));
  struct stat st{};
  ASSERT_EQ(::stat((root + "T-DRIVER.DMP").c_str(), &st), 0);
  EXPECT_GE(st.st_size, 9216);
  ASSERT_EQ(::stat((root + "DUMP.ROM").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 16 * kMiB);
  ASSERT_EQ(::stat((root + "CMD.CMD").c_str(), &st), 0);
  // Before any command has been sent, the command file is empty.
  EXPECT_EQ(st.st_size, 0);

  // The command file holds the last batch sent; nothing else can be created or written.
  CommandSector sector = n64_sector(0x01, 0, 0);
  // send_sectors reports all 512 bytes of the one sector as taken.
  EXPECT_EQ(send_sectors(sector.data(), kSectorSize), 512);
  EXPECT_EQ(buffered_read(root + "CMD.CMD", kSectorSize), std::vector<uint8_t>(sector.begin(), sector.end()));
  // write_whole_file reports 0 bytes written both for a new name and for the reply file, and the
  // unchanged listing below shows that no file was created.
  EXPECT_EQ(write_whole_file((root + "NOTES.TXT").c_str(), sector.data(), kSectorSize), 0);
  EXPECT_EQ(write_whole_file((root + "T-DRIVER.DMP").c_str(), sector.data(), kSectorSize), 0);
  EXPECT_EQ(directory_names(cartsim.mount_path()),
            (std::vector<std::string>{"CMD.CMD", "DUMP.ROM", "T-DRIVER.DMP"}));
}

TEST_F(CartsimTest, ReadsTheWhole16MiBCartridge) {
  // The image is assigned before mount so that the mounted device serves it; 16 MiB in 8192-byte
  // reply chunks is 2048 read commands.
  rom = sim::make_test_rom(5, 16 * kMiB);
  ASSERT_NO_FATAL_FAILURE(mount());
  EXPECT_EQ(n64_init(), 512);
  // As the dump does it: the header through a small reply, then 2048 chunks straight into an
  // aligned image.
  std::vector<uint8_t> header(1024);
  EXPECT_EQ(n64_read(kN64RomBase, header.data(), 1024), 1024u);
  EXPECT_EQ(header, slice(rom, 0, 1024));
  AlignedBuffer image = aligned_buffer(16 * kMiB);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(n64_read(kN64RomBase, image.get(), 16 * kMiB), 16 * kMiB);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.get()));

  const std::vector<std::string> log = cartsim.log_lines();
  // One init, one 1024-byte header read and 2048 chunk reads: log[0] is the init, log[1] the
  // header and log[2] the first chunk at the ROM base.
  ASSERT_EQ(log.size(), 2 + 2048u);
  EXPECT_EQ(log[2], log_line(0x10, 0x03, kN64RomBase, 8192, "accepted"));
  EXPECT_EQ(log.back(), log_line(0x10, 0x03, kN64RomBase + 16 * kMiB - 8192, 8192, "accepted"));
  // unmount returns an empty string when nothing went wrong; the final count checked after it is 1
  // + 1 + 2048 = 2050.
  EXPECT_EQ(unmount(), "");
  EXPECT_NE(cartsim.stderr_text().find("2050 commands accepted, 0 rejected"), std::string::npos)
      << cartsim.stderr_text();
}

TEST_F(CartsimTest, AnswersTheIdentityRequest) {
  using Id = std::array<uint8_t, 8>;
  const Id default_id{0x43, 0x41, 0x52, 0x54, 0x53, 0x49, 0x4D, 0x01};
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string name;
    std::string second_name;  // empty: no second block
    Id id;
  };
  // Each case mounts a fresh cartsim with its own options, so the log starts empty every time.
  // Boot mode shows "BOOTLOADER" even though --name is also given, and --id accepts lower-case hex
  // digits.
  const Case cases[] = {
      {"defaults", {}, "CARTSIM N64 READER", "", default_id},
      {"name and id", {"--name", "BENCH READER", "--id", "0011223344556677"}, "BENCH READER", "",
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      {"boot mode", {"--boot", "--name", "LOADER"}, "BOOTLOADER", "", default_id},
      {"second block", {"--second-name", "BOOT2 FIRMWARE", "--id", "a1b2c3d4e5f60718"}, "CARTSIM N64 READER",
       "BOOT2 FIRMWARE", {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mount(c.options));
    std::array<uint8_t, 1024> block{};
    ASSERT_EQ(read_reply(kIdentityOffset, block.data(), 1024), 1024);
    EXPECT_EQ(identity_name(block, 0), c.name);
    if (c.second_name.empty()) {
      // Without a second block, the bytes at offset 256 must not begin with "BOOT".
      EXPECT_NE(std::memcmp(block.data() + 256, "BOOT", 4), 0);
    } else {
      EXPECT_EQ(identity_name(block, 256), c.second_name);
      // The device id sits at offset 512, after the second 256-byte name slot.
      EXPECT_TRUE(std::equal(c.id.begin(), c.id.end(), block.begin() + 512));
    }
    // The identity request: the block's first sector sent back as group 0xF0, command 0x04.
    block[1] = 0xF0;
    block[2] = 0x04;
    ASSERT_EQ(send_sectors(block.data(), kSectorSize), 512);
    std::array<uint8_t, 1024> reply{};
    // The reply to the identity request begins with the 8-byte device id.
    EXPECT_EQ(read_reply(0, reply.data(), 1024), 1024);
    EXPECT_TRUE(std::equal(c.id.begin(), c.id.end(), reply.begin()));
    // The log holds only this request, so reading the identity block through read_reply added no
    // line.
    EXPECT_EQ(cartsim.log_lines(), std::vector<std::string>{log_line(0xF0, 0x04, 0, 0, "accepted")});
    ASSERT_EQ(unmount(), "");
  }
}

TEST_F(CartsimTest, LogsEverySectorInOrder) {
  ASSERT_NO_FATAL_FAILURE(mount());
  std::vector<uint8_t> buffer(10000);
  n64_init();
  // 10000 bytes need two read commands of 8192 and 10000 - 8192 = 1808 bytes, at 0x1000000 and
  // 0x1002000.
  EXPECT_EQ(n64_read(kN64RomBase, buffer.data(), 10000), 10000u);
  std::vector<uint8_t> data(600, 0xA5);
  // 600 bytes go out as two write sectors carrying 500 and 100 bytes, the second at 0x100 + 500 =
  // 0x2F4 past the base, so two 512-byte sectors (1024 bytes) are sent.
  EXPECT_EQ(n64_write(kN64RomBase + 0x100, data.data(), 600), 1024);
  // The read of the word shows in the log as a 1-byte read at 0x1000100.
  EXPECT_EQ(n64_read_word(kN64RomBase + 0x100), 0xA5A5);
  CommandSector unknown = n64_sector(0x7E, 0, 0);
  // An unknown command is still taken as a 512-byte sector; it is logged as unknown-command and
  // counted among the rejected.
  EXPECT_EQ(send_sectors(unknown.data(), kSectorSize), 512);

  const std::vector<std::string> expected{
      log_line(0x10, 0x01, 0, 0, "accepted"),
      log_line(0x10, 0x03, 0x1000000, 8192, "accepted"),
      log_line(0x10, 0x03, 0x1002000, 1808, "accepted"),
      log_line(0x10, 0x04, 0x1000100, 500, "accepted"),
      log_line(0x10, 0x04, 0x10002F4, 100, "accepted"),
      log_line(0x10, 0x03, 0x1000100, 1, "accepted"),
      log_line(0x10, 0x7E, 0, 0, "unknown-command"),
  };
  EXPECT_EQ(cartsim.log_lines(), expected);
  EXPECT_EQ(unmount(), "");
  EXPECT_NE(cartsim.stderr_text().find("6 commands accepted, 1 rejected"), std::string::npos)
      << cartsim.stderr_text();
}

TEST_F(CartsimTest, RejectsASectorWithABadCrcAndChangesNothing) {
  struct Case {
    const char* what;
    size_t byte;
  };
  // Byte 20 lies inside the 16-byte payload at bytes 9 to 24; byte 511 is the last byte of the
  // sector.
  const Case cases[] = {{"a payload byte", 20}, {"the CRC's low byte", 511}};
  ASSERT_NO_FATAL_FAILURE(mount());
  const uint32_t address = kN64RomBase + 0x200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> before(1024);
    // Each case first takes a snapshot of the cartridge bytes and of the whole 8192-byte reply, so
    // a refused sector that changed either would show up as a difference below.
    ASSERT_EQ(n64_read(address, before.data(), 1024), 1024u);
    const AlignedBuffer reply_before = aligned_buffer(8192);
    ASSERT_EQ(read_reply(0, reply_before.get(), 8192), 8192);

    // A write of 16 bytes of 0xEE over the same ROM bytes, damaged after framing.
    CommandSector damaged = n64_sector(0x04, address, 16, 0xEE);
    damaged[c.byte] ^= 0x01;
    const std::string command_path = cartsim.drive_root() + "CMD.CMD";
    // The file write still reports all 512 bytes as taken; the refusal shows only in the log.
    ASSERT_EQ(write_whole_file(command_path.c_str(), damaged.data(), kSectorSize), 512);
    // A refused sector is not parsed: only its group and command are known.
    EXPECT_EQ(cartsim.log_lines().back(), log_line(0x10, 0x04, 0, 0, "bad-crc"));

    const AlignedBuffer reply_after = aligned_buffer(8192);
    ASSERT_EQ(read_reply(0, reply_after.get(), 8192), 8192);
    EXPECT_EQ(std::memcmp(reply_before.get(), reply_after.get(), 8192), 0) << "the reply changed";
    std::vector<uint8_t> after(1024);
    ASSERT_EQ(n64_read(address, after.data(), 1024), 1024u);
    // Comparing against rom rather than against before also shows that the first case's damaged
    // write left nothing behind for the second case.
    EXPECT_EQ(after, slice(rom, 0x200, 1024)) << "the cartridge changed";
  }
  EXPECT_EQ(unmount(), "");
  // Both damaged sectors count as rejected.
  EXPECT_NE(cartsim.stderr_text().find(" 2 rejected"), std::string::npos) << cartsim.stderr_text();
}

TEST_F(CartsimTest, RunsEverySectorOnceHoweverTheWriteArrives) {
  ASSERT_NO_FATAL_FAILURE(mount());
  // Three write sectors handed over in pieces that end inside sectors.
  std::vector<uint8_t> batch;
  for (uint32_t k = 0; k < 3; ++k) {
    // Each sector writes 16 bytes of its own value (0xB0, 0xB1 or 0xB2) to its own 16-byte slot,
    // counted from the ROM base.
    const CommandSector s = n64_sector(0x04, kN64RomBase + 16 * k, 16, static_cast<uint8_t>(0xB0 + k));
    batch.insert(batch.end(), s.begin(), s.end());
  }
  {
    // The inner block closes the descriptor before the log is read.
    Descriptor file(::open((cartsim.drive_root() + "CMD.CMD").c_str(), O_WRONLY | O_TRUNC));
    ASSERT_GE(file.fd, 0);
    size_t at = 0;
    // 700 + 100 + 736 = 1536 bytes, exactly three sectors. The first piece ends 188 bytes into the
    // second sector and the second piece ends 288 bytes into it, so sectors must be gathered
    // across writes and each must run once, when it is complete.
    for (const size_t piece : {700u, 100u, 736u}) {
      ASSERT_EQ(::write(file.fd, batch.data() + at, piece), static_cast<ssize_t>(piece));
      at += piece;
    }
  }
  EXPECT_EQ(cartsim.log_lines(), (std::vector<std::string>{log_line(0x10, 0x04, kN64RomBase, 16, "accepted"),
                                                           log_line(0x10, 0x04, kN64RomBase + 16, 16, "accepted"),
                                                           log_line(0x10, 0x04, kN64RomBase + 32, 16, "accepted")}));
  std::vector<uint8_t> written(48);
  ASSERT_EQ(n64_read(kN64RomBase, written.data(), 48), 48u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(slice(written, 16 * k, 16), std::vector<uint8_t>(16, static_cast<uint8_t>(0xB0 + k)));
  }

  // A batch larger than one kernel request: 525 sectors in one write, split by the kernel.
  const std::vector<uint8_t> data = sim::make_test_rom(77, 256 * 1024);
  // 256 KiB at 500 bytes a sector needs 525 sectors (524 full ones and one of 144 bytes), so 525 x
  // 512 = 268800 bytes are sent.
  ASSERT_EQ(n64_write(kN64RomBase, data.data(), static_cast<uint32_t>(data.size())), 525 * 512);
  // The three writes and the 48-byte read come first; each of the 525 sectors adds one line,
  // however the kernel splits the write.
  EXPECT_EQ(cartsim.log_lines().size(), 3u + 525u + 1u);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(n64_read(kN64RomBase, back.data(), static_cast<uint32_t>(back.size())), back.size());
  EXPECT_EQ(back, data);
}

TEST_F(CartsimTest, FailAfterUnplugsTheDeviceOnceItHasTakenNCommands) {
  // The init, the header read and the next init are the three commands taken before the device
  // goes.
  ASSERT_NO_FATAL_FAILURE(mount({"--fail-after", "3"}));
  const std::string reply_path = cartsim.drive_root() + "T-DRIVER.DMP";
  EXPECT_EQ(n64_init(), 512);
  std::vector<uint8_t> header(1024);
  EXPECT_EQ(n64_read(kN64RomBase, header.data(), 1024), 1024u);
  EXPECT_EQ(header, slice(rom, 0, 1024));
  // The file is opened before the device goes, so that a read through an existing descriptor can
  // be checked afterwards as well as a fresh lookup.
  Descriptor held(::open(reply_path.c_str(), O_RDONLY | O_DIRECT));  // open while the device is there
  ASSERT_GE(held.fd, 0);
  EXPECT_EQ(n64_init(), 512) << "the third command is still taken";

  // Gone: the files have vanished, reads fail with EIO, the link gets nothing through.
  EXPECT_EQ(directory_names(cartsim.mount_path()), std::vector<std::string>{});
  struct stat st{};
  EXPECT_EQ(::stat(reply_path.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  const AlignedBuffer buffer = aligned_buffer(4096);
  EXPECT_EQ(::pread(held.fd, buffer.get(), 4096, 0), -1);
  EXPECT_EQ(errno, EIO);
  // The buffer is filled with 0xCC so that the zeros afterwards show that read_reply cleared it
  // when nothing came back.
  std::vector<uint8_t> reply(1024, 0xCC);
  EXPECT_EQ(read_reply(0, reply.data(), 1024), 0);
  EXPECT_EQ(reply, std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(n64_init(), 0);
  // Nothing sent after the device went reached the log.
  EXPECT_EQ(cartsim.log_lines().size(), 3u);
  ::close(held.fd);
  // The descriptor is closed by hand before the unmount, with fd set to -1 so the destructor does
  // not close it again.
  held.fd = -1;
  EXPECT_EQ(unmount(), "");
  EXPECT_NE(cartsim.stderr_text().find("3 commands accepted, 0 rejected"), std::string::npos)
      << cartsim.stderr_text();
  EXPECT_NE(cartsim.stderr_text().find("the device was gone"), std::string::npos);
}

TEST_F(CartsimTest, FailAfterCutsABatchShort) {
  ASSERT_NO_FATAL_FAILURE(mount({"--fail-after", "2"}));
  // 1500 bytes is three write sectors of 500 bytes each. With the device gone after two, only two
  // reach the log and the whole write reports 0.
  const std::vector<uint8_t> data(1500, 0x11);
  EXPECT_EQ(n64_write(kN64RomBase, data.data(), 1500), 0) << "the write of three sectors fails";
  EXPECT_EQ(cartsim.log_lines(), (std::vector<std::string>{log_line(0x10, 0x04, kN64RomBase, 500, "accepted"),
                                                           log_line(0x10, 0x04, kN64RomBase + 500, 500, "accepted")}));
  EXPECT_EQ(directory_names(cartsim.mount_path()), std::vector<std::string>{});
}

TEST_F(CartsimTest, FlakyEveryCutsEveryNthReplyReadShortOnce) {
  ASSERT_NO_FATAL_FAILURE(mount({"--flaky-every", "3"}));
  // The first n64_read leaves ROM bytes 0 to 8191 in the reply, so every later read_reply at
  // offset 0 must return a prefix of rom.
  const AlignedBuffer chunk = aligned_buffer(8192);
  EXPECT_EQ(n64_read(kN64RomBase, chunk.get(), 8192), 8192u);  // reply read 1
  struct Read {
    uint32_t length;
    int delivered;
  };
  // With --flaky-every 3, reads 3 and 6 return only 512 bytes, and the read after each of them is
  // whole again.
  const Read reads[] = {
      {8192, 8192},  // 2
      {8192, 512},   // 3: short
      {8192, 8192},  // 4: whole again
      {1024, 1024},  // 5
      {1024, 512},   // 6: short, also through the reply block
      {1024, 1024},  // 7
  };
  int number = 2;
  for (const Read& r : reads) {
    SCOPED_TRACE(testing::Message() << "reply read " << number++);
    // Zeroing the buffer first means bytes from an earlier read cannot count as delivered by this
    // one.
    std::fill_n(chunk.get(), 8192, 0);
    EXPECT_EQ(read_reply(0, chunk.get(), r.length), r.delivered);
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + r.delivered, chunk.get()));
  }
  EXPECT_EQ(unmount(), "");
  // The summary counts the two shortened reads.
  EXPECT_NE(cartsim.stderr_text().find("(2 cut short)"), std::string::npos) << cartsim.stderr_text();
}

// Lower bounds only: a delay the link model adds is never shorter than asked for.
TEST_F(CartsimTest, LinkModelAddsItsDelays) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::chrono::milliseconds at_least;
  };
  // 256 KiB read: 32 commands, 32 x 512 bytes written and 32 x 8192 read.
  const Case cases[] = {
      {"latency", {"--latency-us", "10000"}, std::chrono::milliseconds(320)},
      {"throughput", {"--bytes-per-sec", "1000000"}, std::chrono::milliseconds(278)},
  };
  // Each case mounts afresh. Latency: 32 commands at 10 ms each is 320 ms. Throughput: 32 x 512 +
  // 32 x 8192 = 278528 bytes at 1000000 bytes a second is 278.5 ms, rounded down to 278.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mount(c.options));
    std::vector<uint8_t> buffer(256 * 1024);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(n64_read(kN64RomBase, buffer.data(), 256 * 1024), 256 * 1024u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(buffer, slice(rom, 0, 256 * 1024));
    ASSERT_EQ(unmount(), "");
  }
}

// The reply file keeps its name, size and time while the device rewrites it, so pages that the
// host once cached stay valid in its eyes (keep_cache): only a read that bypasses the cache is
// sure to see the reply to the last command.
TEST_F(CartsimTest, OnlyUnbufferedReadsAreSureToSeeTheLatestReply) {
  // buffered reads through the page cache; dropping_pages does the same and then evicts the pages;
  // system goes through read_reply.
  enum class Reader { buffered, dropping_pages, system };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    Reader prime;  // reads the first reply
    Reader reader;  // reads the second
    bool stale;
  };
  // Only the first case expects the stale reply: its prime read cached the first reply's pages,
  // and its second read, also buffered, is served from them.
  const Case cases[] = {
      {"keep_cache: a buffered read gets the old reply", {}, Reader::buffered, Reader::buffered, true},
      {"keep_cache: the system's unbuffered read gets the new one", {}, Reader::buffered, Reader::system, false},
      {"keep_cache: buffered reads that drop their pages", {}, Reader::dropping_pages, Reader::dropping_pages, false},
      {"--direct-io: even a buffered read gets the new reply", {"--direct-io"}, Reader::buffered, Reader::buffered,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mount(c.options));
    const std::string reply_path = cartsim.drive_root() + "T-DRIVER.DMP";
    // Both kinds of reader take 1024 bytes from offset 0 of the reply file.
    const auto read_with = [&](Reader reader) {
      if (reader == Reader::system) {
        std::vector<uint8_t> bytes(1024);
        EXPECT_EQ(read_reply(0, bytes.data(), 1024), 1024);
        return bytes;
      }
      return buffered_read(reply_path, 1024, reader == Reader::dropping_pages);
    };
    std::vector<uint8_t> first(1024);
    ASSERT_EQ(n64_read(kN64RomBase, first.data(), 1024), 1024u);
    ASSERT_EQ(first, slice(rom, 0, 1024));
    // The prime read is what leaves the first reply in the page cache, or with dropping_pages does
    // not leave it there.
    EXPECT_EQ(read_with(c.prime), first);

    std::vector<uint8_t> second(1024);
    // A second read at 0x10000 replaces the reply with different ROM bytes.
    ASSERT_EQ(n64_read(kN64RomBase + 0x10000, second.data(), 1024), 1024u);
    ASSERT_EQ(second, slice(rom, 0x10000, 1024)) << "the system's own read of the new reply";
    EXPECT_EQ(read_with(c.reader), c.stale ? first : second);
    ASSERT_EQ(unmount(), "");
  }
}

TEST_F(CartsimTest, StopsCleanlyUndoesTheMountAndReports) {
  struct Case {
    const char* what;
    int signal;  // 0: the mount is undone from outside instead, as scripts/test.sh does
    bool hold_file;
    const char* says;
  };
  // Each case mounts afresh, and the one init before stopping makes the summary read 1 commands
  // accepted in every case.
  const Case cases[] = {
      {"SIGINT", SIGINT, false, "cartsim: stopped by signal 2, unmounted "},
      {"SIGTERM", SIGTERM, false, "cartsim: stopped by signal 15, unmounted "},
      {"SIGTERM with a file still open", SIGTERM, true, "cartsim: stopped by signal 15, unmounted "},
      {"unmounted from outside", 0, false, " was unmounted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(mount());
    const std::string mount_path = cartsim.mount_path();
    EXPECT_EQ(n64_init(), 512);
    // With hold_file false the Descriptor wraps -1 and closes nothing; otherwise the reply file
    // stays open across the stop.
    Descriptor held(c.hold_file ? ::open((cartsim.drive_root() + "T-DRIVER.DMP").c_str(), O_RDONLY) : -1);
    if (c.signal != 0) {
      EXPECT_EQ(unmount(c.signal), "");  // exit status 0 and the mount gone
    } else {
      // MNT_DETACH detaches the mount even while files are in use; cartsim is then expected to
      // exit on its own, which wait() checks.
      ASSERT_EQ(::umount2(mount_path.c_str(), MNT_DETACH), 0);
      EXPECT_EQ(cartsim.wait(), "");
    }
    // Whichever way cartsim stopped, the mount point must no longer be mounted.
    EXPECT_FALSE(is_mounted(mount_path));
    EXPECT_NE(cartsim.stderr_text().find("cartsim: 1 commands accepted, 0 rejected"), std::string::npos)
        << cartsim.stderr_text();
    EXPECT_NE(cartsim.stderr_text().find(c.says), std::string::npos) << cartsim.stderr_text();
  }
}

// A cartsim that dies cannot undo its mount; the fixture then does, and says so.
TEST_F(CartsimTest, TheMountOfAKilledCartsimIsStillUndone) {
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string mount_path = cartsim.mount_path();
  // SIGKILL leaves cartsim no chance to unmount, so unmount returns the problem it found instead
  // of an empty string.
  const std::string problem = unmount(SIGKILL);
  EXPECT_NE(problem.find("cartsim left its mount behind at " + mount_path + " (undone here)"), std::string::npos)
      << problem;
  EXPECT_FALSE(is_mounted(mount_path));
}

TEST(CartsimProgram, HelpListsEveryOption) {
  std::string output;
  // --help exits with status 0 without a mount point or a cartridge.
  ASSERT_EQ(run_program({cartsim_program(), "--help"}, &output), 0);
  for (const char* option : {"--rom", "--ready-file", "--log", "--name", "--id", "--boot", "--second-name",
                             "--latency-us", "--bytes-per-sec", "--fail-after", "--flaky-every", "--direct-io",
                             "--help"}) {
    // Two spaces before and one after make each option match only as a whole entry: "  --name "
    // does not match inside "  --second-name ".
    EXPECT_NE(output.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
}

TEST(CartsimProgram, RefusesABadCommandLineWithoutMounting) {
  std::string output;
  // Exit status 2 for an --id that is not 16 hex digits, and 1 for a cartridge file that cannot be
  // read.
  EXPECT_EQ(run_program({cartsim_program(), "/nonexistent/mnt", "--rom", "x.n64", "--id", "12"}, &output), 2);
  EXPECT_NE(output.find("--id takes 16 hex digits: 12"), std::string::npos) << output;
  EXPECT_EQ(run_program({cartsim_program(), "/nonexistent/mnt", "--rom", "/nonexistent/x.n64"}, &output), 1);
  EXPECT_NE(output.find("cannot read the cartridge /nonexistent/x.n64"), std::string::npos) << output;
}

TEST(TestromProgram, WritesTheSameCartridgeInEveryOrder) {
  struct Case {
    const char* order;
    sim::ByteOrder value;
    std::array<uint8_t, 4> first_word;
  };
  const Case cases[] = {
      {"big", sim::ByteOrder::big, {0x80, 0x37, 0x12, 0x40}},
      {"byteswapped", sim::ByteOrder::byteswapped, {0x37, 0x80, 0x40, 0x12}},
      {"little", sim::ByteOrder::little, {0x40, 0x12, 0x37, 0x80}},
      {"wordswapped", sim::ByteOrder::wordswapped, {0x12, 0x40, 0x80, 0x37}},
  };
  // The reference image comes from the library, with the same seed and size that the program is
  // given.
  const std::vector<uint8_t> cartridge = sim::make_test_rom(9, 64 * 1024);
  const std::string path = "testrom_e2e.n64";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    std::string output;
    ASSERT_EQ(run_program({testrom_program(), "--seed", "9", "--size", "64K", "--order", c.order, "-o", path}, &output),
              0)
        << output;
    // One byte more than 64 KiB is asked for, so a longer file would show as a count above 65536;
    // the extra byte is dropped before comparing.
    std::vector<uint8_t> image(64 * 1024 + 1);
    ASSERT_EQ(read_file_unbuffered(path.c_str(), image.data(), static_cast<uint32_t>(image.size()), 0), 64 * 1024);
    image.pop_back();
    // Each order puts the first four bytes of the image in its own arrangement.
    EXPECT_TRUE(std::equal(c.first_word.begin(), c.first_word.end(), image.begin()));
    // Converting with the case's order must turn the file back into the reference image.
    sim::convert_byte_order(image, c.value);
    EXPECT_EQ(image, cartridge);
  }
  // The output file is removed before the failure cases, which exit with status 2 and are checked
  // only by their messages.
  std::remove(path.c_str());
  std::string output;
  EXPECT_EQ(run_program({testrom_program(), "--size", "1001", "-o", path}, &output), 2);
  EXPECT_NE(output.find("bad size: 1001"), std::string::npos) << output;
  EXPECT_EQ(run_program({testrom_program(), "--order", "middle", "-o", path}, &output), 2);
  EXPECT_NE(output.find("unknown order: middle"), std::string::npos) << output;
}

}  // namespace
}  // namespace cartdump::test
