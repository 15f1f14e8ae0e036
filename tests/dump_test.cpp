// The dump itself (app/dump.h) on the device model behind the in-memory drive: the command
// sequence, the answer checks, the size search and the evidence it rests on, the canaries,
// verification and its proof, and the retries, with the image written to a real file in a scratch
// directory (in memory where /dev/shm is there). Every fault is a row of a table: the image is the
// cartridge, or the dump does not succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/dump.h"
#include "app/dump_rules.h"
#include "app/interrupt.h"
#include "carts/group_10.h"
#include "link/device_state.h"
#include "rom/hashes.h"
#include "sim/test_rom.h"
#include "tests/support/device_test.h"
#include "tests/support/fake_drive_walk.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fake_hid.h"

namespace cartdump::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMiB = 1024 * 1024;

// One number for the whole of this test program's run.
unsigned process_tag() {
  static const unsigned tag = std::random_device{}();
  return tag;
}

const char* beyond_name(sim::Beyond beyond) {
  return beyond == sim::Beyond::mirror ? "mirror" : beyond == sim::Beyond::openbus ? "openbus" : "fill";
}

// The bytes that the console's open bus gives from the cartridge's offset on, for length bytes.
void put_open_bus(std::vector<uint8_t>& rom, uint32_t offset, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 2) {
    const uint32_t address = kN64RomBase + offset + i;
    rom[offset + i] = static_cast<uint8_t>(address >> 8);
    rom[offset + i + 1] = static_cast<uint8_t>(address);
  }
}

struct DumpRun {
  DumpResult result = DumpResult::failed;
  std::string out;  // what it printed
  std::vector<uint8_t> image;
  DumpOutcome outcome;
};

class Dump : public DeviceTest {
 protected:
  void SetUp() override {
    // The reader's lock is named after its root, and the test programs run side by side: a root of
    // the program's own.
    root = "E:\\dump_tests_" + std::to_string(process_tag()) + "\\";
    DeviceTest::SetUp();
    fake_hid_reset();
    fake_drive_walk_reset();
    fake_drive_walk().volumes = {{"C:\\", false}, {root, true}};
    // Where there is a file system in memory, the images need not reach a disk.
    const std::string name = "cartdump_dump_test_" + std::to_string(std::random_device{}());
    std::error_code error;
    dir_ = fs::path("/dev/shm") / name;
    if (!fs::create_directories(dir_, error)) {
      dir_ = fs::temp_directory_path() / name;
      fs::create_directories(dir_);
    }
  }
  void TearDown() override {
    interrupt_forget();
    fs::remove_all(dir_);
    fake_hid_reset();
    fake_drive_walk_reset();
    DeviceTest::TearDown();
  }

  // A dump of the cartridge in config into "image" in the scratch directory.
  DumpRun dump(DumpRequest request) {
    request.output = (dir_ / "image").string();
    DumpRun run;
    ::testing::internal::CaptureStdout();
    run.result = dump_cartridge(request, run.outcome);
    run.out = ::testing::internal::GetCapturedStdout();
    if (fs::exists(dir_ / "image")) run.image = read_file(dir_ / "image");
    return run;
  }
  // An extended run's request for an automatic size.
  static DumpRequest automatic(Verification verification = Verification::none) {
    return {.size = kRomWindow, .auto_size = true, .verification = verification, .extended = true};
  }

  // The reads the device took at a device address.
  size_t reads_at(uint32_t address) {
    return std::count_if(commands().begin(), commands().end(), [&](const sim::SectorRecord& r) {
      return r.group == 0x10 && r.command == 0x03 && r.address == address;
    });
  }
  size_t chunk_reads() {
    return std::count_if(commands().begin(), commands().end(), [&](const sim::SectorRecord& r) {
      return r.group == 0x10 && r.command == 0x03 && r.length == kChunkLength;
    });
  }

  std::vector<uint8_t> prefix(uint32_t size) const { return {config.rom.begin(), config.rom.begin() + size}; }

  fs::path dir_;
};

// The run without arguments keeps its command sequence: the identity request, the slot's
// preparation, the header read, then 2048 chunks in order, and nothing else.
TEST_F(Dump, TheRunWithoutArgumentsKeepsItsCommands) {
  config.rom = sim::make_test_rom(1, 16 * kMiB);
  restart();
  const DumpRun run = dump({});
  ASSERT_EQ(run.result, DumpResult::success) << run.out.substr(0, 300);
  EXPECT_TRUE(run.image == config.rom);
  ASSERT_EQ(commands().size(), 3u + 2048);
  EXPECT_EQ(commands()[0].group, 0xF0);
  EXPECT_EQ(commands()[1].command, 0x01);
  EXPECT_EQ(commands()[2].length, 1024u);
  for (uint32_t k = 0; k < 2048; ++k) {
    ASSERT_EQ(commands()[3 + k].address, kN64RomBase + k * kChunkLength) << k;
    ASSERT_EQ(commands()[3 + k].length, kChunkLength) << k;
  }
  EXPECT_EQ(run.outcome.canaries, 0u);
  EXPECT_EQ(run.outcome.verified, Verified::not_verified);
  // (Where the test's capture of standard output is a text-mode file, the CR before the last line
  // break may be lost.)
  EXPECT_NE(run.out.find("16769024/16777216\r16777216/16777216"), std::string::npos);
  EXPECT_TRUE(run.out.ends_with("\nWrite rom to file " + (dir_ / "image").string() + "(16777216bytes)."))
      << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
}

// Every candidate size, with what follows the cartridge a mirror of it or open bus: the image is
// the cartridge, no more and no less; the report says how the size was found and on how many
// samples; and the evidence costs what it should: the probe at most 4% more requests, a canary per
// 4 MiB, and nothing else is read.
class CandidateSize : public Dump, public testing::WithParamInterface<std::tuple<uint32_t, sim::Beyond>> {};

TEST_P(CandidateSize, IsFoundExactlyAndCheaply) {
  const auto [size, beyond] = GetParam();
  const bool mirror = beyond == sim::Beyond::mirror;
  config.rom = sim::make_test_rom(size / kMiB, size);
  config.beyond = beyond;
  restart();
  const DumpRun run = dump(automatic());
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  EXPECT_EQ(run.outcome.size, size);
  EXPECT_TRUE(run.image == config.rom) << "the image is the cartridge";
  const SizeEvidence& evidence = run.outcome.size_evidence;
  const uint32_t chunks = size / kChunkLength;
  if (size == kRomWindow) {
    EXPECT_EQ(evidence.rule, SizeRule::limit);
    EXPECT_EQ(size_evidence_text(evidence, size), "up to the 64 MiB limit");
  } else {
    EXPECT_EQ(evidence.rule, mirror ? SizeRule::mirror : SizeRule::open_bus);
    EXPECT_TRUE(evidence.sampled);
    EXPECT_GE(evidence.compared, size / (256 * 1024));
    EXPECT_EQ(size_evidence_text(evidence, size),
              std::string(mirror ? "mirror" : "open bus") + " from " + std::to_string(size / kMiB) + " MiB: " +
                  std::to_string(evidence.compared) + " of " + std::to_string(evidence.compared) + " sampled chunks " +
                  (mirror ? "repeat the image" : "are open bus"));
  }
  EXPECT_LE(evidence.extra_reads * 25, chunks) << "the probe costs at most 4% more requests";
  EXPECT_EQ(run.outcome.canaries, size / (4 * kMiB)) << "a canary per 4 MiB, the last at the end";
  EXPECT_EQ(chunk_reads(), chunks + evidence.extra_reads + run.outcome.canaries) << "and nothing else is read";
}

INSTANTIATE_TEST_SUITE_P(Dump, CandidateSize,
                         testing::Combine(testing::ValuesIn(std::vector<uint32_t>(size_candidates().begin(),
                                                                                  size_candidates().end() - 1)),
                                          testing::Values(sim::Beyond::mirror, sim::Beyond::openbus)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param) / kMiB) + "MiB_" +
                                  beyond_name(std::get<1>(info.param));
                         });

// The whole window: no end shows before it (the window holds nothing past 64 MiB either way).
TEST_F(Dump, TheWholeWindowIsReadUpToItsLimit) {
  config.rom = sim::make_test_rom(64, kRomWindow);
  restart();
  const DumpRun run = dump(automatic());
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  EXPECT_EQ(run.outcome.size, kRomWindow);
  EXPECT_TRUE(run.image == config.rom);
  EXPECT_EQ(size_evidence_text(run.outcome.size_evidence, kRomWindow), "up to the 64 MiB limit");
  EXPECT_EQ(run.outcome.size_evidence.extra_reads, 0u) << "real data past each candidate costs no sample";
  EXPECT_EQ(run.outcome.canaries, 16u);
}

// Cartridges whose data looks like an end somewhere, built to defeat a decision taken on a few
// chunks; each under each of the model's answers past the cartridge. The image is exact, or (the
// limit no reader can pass) the cartridge is indistinguishable from a smaller one.
struct Cartridge {
  const char* name;
  uint32_t size;
  std::function<void(std::vector<uint8_t>&)> shape;
  // The size a mirroring device makes of it, where that is not its own: data past that size that
  // equals the image's start everywhere is what a smaller cartridge's mirror shows.
  uint32_t size_on_a_mirror = 0;
};

const Cartridge kLookalikes[] = {
    {"StartAgainAt8MiBWithPaddingBeforeItAndAtTheEnd", 16 * kMiB,
     [](std::vector<uint8_t>& rom) {
       std::copy_n(rom.begin(), 2 * kChunkLength, rom.begin() + 8 * kMiB);
       std::fill(rom.begin() + 8 * kMiB - 64 * 1024, rom.begin() + 8 * kMiB, uint8_t{0xFF});
       std::fill(rom.end() - 64 * 1024, rom.end(), uint8_t{0xFF});
     }},
    {"TwoEqualHalves", 8 * kMiB,
     [](std::vector<uint8_t>& rom) { std::copy_n(rom.begin(), 4 * kMiB, rom.begin() + 4 * kMiB); }, 4 * kMiB},
    {"OpenBusLooking16KiBAt8MiB", 16 * kMiB, [](std::vector<uint8_t>& rom) { put_open_bus(rom, 8 * kMiB, 0x4000); }},
    {"OpenBusLookingMiBAt8MiB", 16 * kMiB, [](std::vector<uint8_t>& rom) { put_open_bus(rom, 8 * kMiB, kMiB); }},
    {"PaddedWith0xFFFrom20MiB", 32 * kMiB,
     [](std::vector<uint8_t>& rom) { std::fill(rom.begin() + 20 * kMiB, rom.end(), uint8_t{0xFF}); }},
    {"StartAgainAt4And16MiB", 32 * kMiB,
     [](std::vector<uint8_t>& rom) {
       std::copy_n(rom.begin(), kChunkLength, rom.begin() + 4 * kMiB);
       std::copy_n(rom.begin(), 2 * kChunkLength, rom.begin() + 16 * kMiB);
     }},
    {"MostlyPaddingIn4MiB", 4 * kMiB,
     [](std::vector<uint8_t>& rom) { std::fill(rom.begin() + 256 * 1024, rom.end(), uint8_t{0xFF}); }},
};

void PrintTo(const Cartridge& cartridge, std::ostream* out) { *out << cartridge.name; }

class Lookalike : public Dump, public testing::WithParamInterface<std::tuple<Cartridge, sim::Beyond>> {};

TEST_P(Lookalike, IsNeverCutShort) {
  const auto& [cartridge, beyond] = GetParam();
  config.rom = sim::make_test_rom(cartridge.size / kMiB + 100, cartridge.size);
  cartridge.shape(config.rom);
  config.beyond = beyond;
  restart();
  const DumpRun run = dump(automatic());
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  const uint32_t expected =
      beyond == sim::Beyond::mirror && cartridge.size_on_a_mirror != 0 ? cartridge.size_on_a_mirror : cartridge.size;
  EXPECT_EQ(run.outcome.size, expected) << size_evidence_text(run.outcome.size_evidence, run.outcome.size);
  EXPECT_TRUE(run.image == prefix(expected));
}

INSTANTIATE_TEST_SUITE_P(Dump, Lookalike,
                         testing::Combine(testing::ValuesIn(kLookalikes),
                                          testing::Values(sim::Beyond::fill, sim::Beyond::openbus,
                                                          sim::Beyond::mirror)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + beyond_name(std::get<1>(info.param));
                         });

// A device that gets a read wrong now and then: once at the candidate where the cartridge ends (the
// probe there fails and the dump reads on), or every fifth or third reply (a dirty contact). The end is
// decided again on every chunk read, a few of them read again, and the image is never longer than
// the cartridge; verified, it is exact.
struct Transient {
  const char* name;
  std::function<void(sim::N64Faults&)> fault;
};

const Transient kTransients[] = {
    {"OneBadReadAtTheEnd", [](sim::N64Faults& f) { f.glitch_at = kN64RomBase + 16 * kMiB + 0x100; }},
    {"EveryFifthReplyFlipsABit",
     [](sim::N64Faults& f) {
       f.corrupt_every = 5;
       f.seed = 9;
     }},
    {"EveryThirdReplyFlipsABit",
     [](sim::N64Faults& f) {
       f.corrupt_every = 3;
       f.seed = 10;
     }},
};

void PrintTo(const Transient& transient, std::ostream* out) { *out << transient.name; }

class TransientFault
    : public Dump,
      public testing::WithParamInterface<std::tuple<Transient, sim::Beyond, Verification>> {};

TEST_P(TransientFault, NeverMakesTheImageLonger) {
  const auto& [transient, beyond, verification] = GetParam();
  config.rom = sim::make_test_rom(77, 16 * kMiB);
  config.beyond = beyond;
  transient.fault(config.n64_faults);
  restart();
  const DumpRun run = dump(automatic(verification));
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  EXPECT_EQ(run.outcome.size, 16 * kMiB) << size_evidence_text(run.outcome.size_evidence, run.outcome.size);
  EXPECT_FALSE(run.outcome.size_evidence.sampled) << "decided again at the end";
  EXPECT_GT(run.outcome.size_evidence.reread, 0u);
  if (verification == Verification::always) {
    EXPECT_TRUE(run.image == config.rom) << "verified, the image is exact";
    EXPECT_TRUE(run.outcome.unstable.empty());
  } else if (config.n64_faults.glitch_at) {
    EXPECT_TRUE(run.image == config.rom) << "the bad read was past the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, TransientFault,
                         testing::Combine(testing::ValuesIn(kTransients),
                                          testing::Values(sim::Beyond::openbus, sim::Beyond::mirror),
                                          testing::Values(Verification::none, Verification::always)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  beyond_name(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Verification::none ? "_once" : "_verified");
                         });

// A device that dies (answers zeros) at some point of either pass, or answers every read one
// request late: a canary catches it, the dump fails with the address and the reason, and no image
// is left.
struct Dying {
  const char* name;
  std::function<void(sim::N64Faults&)> fault;
  const char* seen;
};

const Dying kDying[] = {
    {"ZerosEarlyInTheFirstPass", [](sim::N64Faults& f) { f.zero_after = 3 + 200; }, "came back as zeros.\n"},
    {"ZerosLateInTheFirstPass", [](sim::N64Faults& f) { f.zero_after = 3 + 1900; }, "came back as zeros.\n"},
    {"ZerosDuringTheProbeAtTheEnd", [](sim::N64Faults& f) { f.zero_after = 3 + 2060; }, "came back as zeros.\n"},
    {"ZerosInTheSecondPass", [](sim::N64Faults& f) { f.zero_after = 3 + 2200 + 1500; }, "came back as zeros.\n"},
    {"EveryReadOneRequestLate", [](sim::N64Faults& f) { f.lag = true; },
     "came back as other bytes, and as its own when asked again at once: the device answers late.\n"},
};

void PrintTo(const Dying& dying, std::ostream* out) { *out << dying.name; }

class DyingDevice : public Dump, public testing::WithParamInterface<Dying> {};

TEST_P(DyingDevice, IsCaughtByACanary) {
  config.rom = sim::make_test_rom(78, 16 * kMiB);
  config.beyond = sim::Beyond::openbus;
  GetParam().fault(config.n64_faults);
  restart();
  const DumpRun run = dump(automatic(Verification::always));
  EXPECT_EQ(run.result, DumpResult::failed);
  const size_t at = run.out.find("The device stopped answering the addresses asked: the chunk at 0x01000000, read "
                                 "again after the one at 0x0");
  ASSERT_NE(at, std::string::npos) << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
  EXPECT_NE(run.out.find(GetParam().seen, at), std::string::npos) << run.out.substr(at);
  EXPECT_TRUE(fs::is_empty(dir_)) << "no image, no partial file";
}

INSTANTIATE_TEST_SUITE_P(Dump, DyingDevice, testing::ValuesIn(kDying),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalogue that lists the image's MD5 as a good dump proves it: no second pass (the device
// takes the header twice, every chunk once, the probe's samples and the canaries, nothing else).
// --verify reads twice all the same; a listing as a bad dump proves nothing.
TEST_F(Dump, ACatalogueThatListsTheImageSavesTheSecondPass) {
  config.rom = sim::make_test_rom(79, 8 * kMiB);
  config.beyond = sim::Beyond::mirror;
  RomHashes hashes{};
  rom_hashes_of(config.rom.data(), static_cast<uint32_t>(config.rom.size()), &hashes);
  char md5[2 * kMd5Size + 1];
  rom_hex(hashes.md5.data(), kMd5Size, md5);
  struct Case {
    const char* name;
    Verification verification;
    Verified verified;
  };
  const Case cases[] = {{"Test (E) [!]", Verification::unless_proven, Verified::proven},
                        {"Test (E) [!]", Verification::always, Verified::read_twice},
                        {"Test (E) [b1]", Verification::unless_proven, Verified::read_twice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", verification " << static_cast<int>(c.verification));
    CatalogueSource catalogue;
    const std::string text = std::string("[") + md5 + "]\nGoodName=" + c.name + "\n";
    rom_catalogue_parse(text.data(), static_cast<uint32_t>(text.size()), &catalogue.catalogue);
    catalogue.loaded = true;
    restart();
    DumpRequest request = automatic(c.verification);
    request.scan = true;
    request.proof.catalogue = &catalogue;
    const DumpRun run = dump(request);
    ASSERT_EQ(run.result, DumpResult::success) << run.out;
    EXPECT_TRUE(run.image == config.rom);
    EXPECT_EQ(run.outcome.verified, c.verified);
    const size_t once = 1024, twice = c.verified == Verified::proven ? 1 : 2;
    EXPECT_EQ(reads_at(kN64RomBase + 0x10000), twice);
    EXPECT_EQ(chunk_reads(), twice * once + run.outcome.size_evidence.extra_reads + run.outcome.canaries);
    if (c.verified == Verified::proven) {
      EXPECT_EQ(run.outcome.proof.source, "the catalogue");
      EXPECT_EQ(run.outcome.proof.name, "Test (E) [!]");
      EXPECT_EQ(commands().size(), 1u + 1 + 2 + chunk_reads()) << "the identity, the preparation, the header twice";
    } else {
      EXPECT_FALSE(run.outcome.proof.proven());
    }
    fs::remove(dir_ / "image");
  }
}

// An interruption (a signal's handler records it) at a chosen request: in the size probe, in the
// verify pass, and at the last request, whose reply the final flush follows. The dump sends no
// further request, removes its partial file and leaves the earlier image as it was.
TEST_F(Dump, AnInterruptionAnywhereLeavesTheEarlierImage) {
  struct Case {
    const char* what;
    DumpRequest request;
    sim::Beyond beyond;
    // Whether the request just taken (the device's log so far) is the one to interrupt at; the
    // last request is found by a run without interruption.
    std::function<bool(const std::vector<sim::SectorRecord>&, size_t last)> at;
  };
  const auto chunk_reads_in = [](const std::vector<sim::SectorRecord>& log) {
    return std::count_if(log.begin(), log.end(), [](const sim::SectorRecord& r) {
      return r.group == 0x10 && r.command == 0x03 && r.length == kChunkLength;
    });
  };
  const Case cases[] = {
      {"in the size probe", automatic(), sim::Beyond::openbus,
       [](const std::vector<sim::SectorRecord>& log, size_t) {
         return log.back().group == 0x10 && log.back().address >= kN64RomBase + 4 * kMiB;
       }},
      {"in the verify pass", {.size = 4 * kMiB, .verification = Verification::unless_proven, .extended = true},
       sim::Beyond::fill,
       [&](const std::vector<sim::SectorRecord>& log, size_t) { return chunk_reads_in(log) == 512 + 10; }},
      {"at the last request, before the final flush", {.size = 4 * kMiB, .extended = true}, sim::Beyond::fill,
       [](const std::vector<sim::SectorRecord>& log, size_t last) { return log.size() == last; }},
      {"at the last request of an automatic size", automatic(), sim::Beyond::openbus,
       [](const std::vector<sim::SectorRecord>& log, size_t last) { return log.size() == last; }},
  };
  const std::vector<uint8_t> earlier(4096, 0x5C);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config.rom = sim::make_test_rom(4, 4 * kMiB);
    config.beyond = c.beyond;
    restart();
    const DumpRun whole = dump(c.request);
    ASSERT_EQ(whole.result, DumpResult::success) << whole.out;
    ASSERT_TRUE(whole.image == config.rom);
    const size_t last = commands().size();

    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "image", std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), earlier.size());
    restart();
    size_t interrupted_at = 0;
    memory_drive().after_command = [&](size_t taken) {
      if (interrupted_at == 0 && c.at(commands(), last)) {
        interrupted_at = taken;
        interrupt_note(1);
      }
    };
    const DumpRun run = dump(c.request);
    memory_drive().after_command = nullptr;
    interrupt_forget();
    ASSERT_NE(interrupted_at, 0u) << "the request to interrupt at never came";
    EXPECT_EQ(run.result, DumpResult::interrupted) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    EXPECT_EQ(commands().size(), interrupted_at) << "a request was sent after the interruption";
    EXPECT_TRUE(run.image == earlier) << "the earlier image was replaced or damaged";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a partial file is left";
    EXPECT_EQ(run.out.find("Write rom to file"), std::string::npos);
  }
}

// --size N reads N MiB whatever follows.
TEST_F(Dump, ASizeAskedForIsReadAsItIs) {
  config.rom = sim::make_test_rom(2, 4 * kMiB);
  config.beyond = sim::Beyond::mirror;
  restart();
  const DumpRun run = dump({.size = 6 * kMiB, .extended = true});
  ASSERT_EQ(run.result, DumpResult::success);
  EXPECT_EQ(size_evidence_text(run.outcome.size_evidence, run.outcome.size), "asked for 6 MiB");
  std::vector<uint8_t> expected = config.rom;
  expected.insert(expected.end(), config.rom.begin(), config.rom.begin() + 2 * kMiB);
  EXPECT_TRUE(run.image == expected) << "6 MiB, the mirror included";
}

// A dirty contact: every 7th reply has a bit flipped. One pass keeps the flips; verification reads
// where the passes differ until two reads agree, and the image is exact.
TEST_F(Dump, VerifyMakesTheImageExactUnderADirtyContact) {
  config.rom = sim::make_test_rom(3, 4 * kMiB);
  config.n64_faults.corrupt_every = 7;
  config.n64_faults.seed = 5;
  restart();
  DumpRun run = dump({.size = 4 * kMiB, .extended = true});
  ASSERT_EQ(run.result, DumpResult::success);
  EXPECT_FALSE(run.image == config.rom) << "the fault shows in one pass";
  EXPECT_EQ(run.outcome.verified, Verified::not_verified);

  restart();
  run = dump({.size = 4 * kMiB, .verification = Verification::unless_proven, .extended = true});
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  EXPECT_TRUE(run.image == config.rom) << "verified, the image is exact";
  EXPECT_EQ(run.outcome.verified, Verified::read_twice);
  EXPECT_GT(run.outcome.reread_chunks, 0u);
  EXPECT_TRUE(run.outcome.unstable.empty());
}

// A chunk that reads differently every time: read 8 times in all, listed as unstable, and the image
// is still written.
TEST_F(Dump, AChunkThatNeverSettlesIsListed) {
  config.rom = sim::make_test_rom(4, 1 * kMiB);
  const uint32_t unstable = kN64RomBase + 0x42000;
  config.n64_faults.corrupt_at = unstable + 0x123;
  restart();
  const DumpRun run = dump({.size = 1 * kMiB, .verification = Verification::always, .extended = true});
  ASSERT_EQ(run.result, DumpResult::success) << run.out;
  EXPECT_EQ(run.outcome.unstable, std::vector<uint32_t>{unstable});
  EXPECT_EQ(run.outcome.reread_chunks, 1u);
  EXPECT_EQ(reads_at(unstable), static_cast<size_t>(kVerifyReads));
  EXPECT_EQ(reads_at(unstable + kChunkLength), 2u) << "its neighbour agreed at once";
  ASSERT_EQ(run.image.size(), 1 * kMiB);
  EXPECT_TRUE(std::equal(run.image.begin(), run.image.begin() + 0x42000, config.rom.begin()));
  EXPECT_TRUE(std::equal(run.image.begin() + 0x44000, run.image.end(), config.rom.begin() + 0x44000));
}

// With verification the header is settled first; a header that never reads the same twice stops
// the run before anything is written.
TEST_F(Dump, AHeaderThatNeverSettlesStopsAVerifiedRun) {
  config.rom = sim::make_test_rom(4, 1 * kMiB);
  config.n64_faults.corrupt_at = kN64RomBase + 0x10;
  restart();
  const DumpRun run = dump({.size = 1 * kMiB, .verification = Verification::unless_proven, .extended = true});
  EXPECT_EQ(run.result, DumpResult::failed);
  EXPECT_NE(run.out.find("Can not read the cartridge at device address 0x01000000: its header never read the same "
                         "twice in a row.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(reads_at(kN64RomBase), static_cast<size_t>(kVerifyReads));
  EXPECT_FALSE(fs::exists(dir_ / "image"));
}

// A reply that comes back short is asked for again, four times in all: three short replies in a row
// still give the exact image, a fourth fails the run with the address.
TEST_F(Dump, TheRetryBound) {
  config.rom = sim::make_test_rom(5, 1 * kMiB);
  const uint32_t flaky = kN64RomBase + 5 * kChunkLength;
  for (const uint32_t shorts : {3u, 4u}) {
    SCOPED_TRACE(shorts);
    restart();
    memory_drive().short_address = flaky;
    memory_drive().short_replies = shorts;
    fs::remove(dir_ / "image");
    const DumpRun run = dump({.size = 1 * kMiB, .extended = true});
    if (shorts == 3) {
      EXPECT_EQ(run.result, DumpResult::success);
      EXPECT_TRUE(run.image == config.rom);
    } else {
      EXPECT_EQ(run.result, DumpResult::failed);
      EXPECT_NE(run.out.find("Can not read the cartridge at device address 0x0100A000: the device answered 4096 "
                             "of 8192 bytes.\n"),
                std::string::npos)
          << run.out;
      EXPECT_FALSE(fs::exists(dir_ / "image"));
    }
    EXPECT_EQ(reads_at(flaky), 4u) << "four asks, the last of them whole or not";
  }
}

// A device that answers zeros after the header is asked once more with fresh commands, then the dump
// stops and writes nothing.
TEST_F(Dump, ADeviceThatAnswersZerosAfterTheHeaderIsRefused) {
  config.rom = sim::make_test_rom(6, 1 * kMiB);
  config.n64_faults.zero_after = 3;  // the identity request, the slot's preparation, the header read
  restart();
  const DumpRun run = dump({.size = 1 * kMiB, .extended = true});
  EXPECT_EQ(run.result, DumpResult::failed);
  EXPECT_NE(run.out.find("The device does not answer the addresses asked: the 8192 bytes at 0x01000000 came back "
                         "as zeros, unlike the header read from there just before.\nRun n64dump --devices"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(reads_at(kN64RomBase), 3u) << "the header read, and the first chunk twice";
  EXPECT_EQ(reads_at(kN64RomBase + kChunkLength), 2u);
  EXPECT_EQ(commands().size(), 3u + 4) << "nothing more is asked";
  EXPECT_FALSE(fs::exists(dir_ / "image"));
}

// On the HID link the drive files are looked for in the working directory: a stale "T-DRIVER.DMP"
// there answers every request with the same bytes, which the second chunk shows.
TEST_F(Dump, AStaleReplyFileOnTheHidLinkIsRefused) {
  config.rom = sim::make_test_rom(7, 1 * kMiB);
  restart();
  fake_hid().interfaces = {{.path = "hid-0", .device = &device()}};
  memory_drive_attach(nullptr, root);  // no drive of the device: the names resolve as they are
  memory_files()["T-DRIVER.DMP"] = prefix(kChunkLength);
  const DumpRun run = dump({.size = 1 * kMiB, .extended = true});
  EXPECT_EQ(run.result, DumpResult::failed);
  EXPECT_NE(run.out.find("The device does not answer the addresses asked: the 8192 bytes at 0x01002000 are those at "
                         "0x01000000 again.\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(dir_ / "image"));
}

// Where the drive refuses unbuffered reads, one notice says so; an extended run then verifies, also
// when it was asked not to.
TEST_F(Dump, TheCachedFallbackIsToldAndVerifiedInExtendedRuns) {
  config.rom = sim::make_test_rom(8, 1 * kMiB);
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    restart();
    memory_drive().cached_fallback = true;
    const DumpRun run = dump({.size = 1 * kMiB, .extended = extended});
    ASSERT_EQ(run.result, DumpResult::success);
    const std::string notice = "The drive refuses unbuffered reads: replies may come from the host's cache";
    const size_t at = run.out.find(notice);
    EXPECT_NE(at, std::string::npos) << run.out.substr(0, 300);
    EXPECT_EQ(run.out.find(notice, at + 1), std::string::npos) << "one notice";
    EXPECT_EQ(run.outcome.verified, extended ? Verified::read_twice : Verified::not_verified);
    EXPECT_EQ(reads_at(kN64RomBase + 0x10000), extended ? 2u : 1u);
    EXPECT_TRUE(run.image == config.rom);
  }
}

// A host's cache that holds one reply and gives it for every later request, on a drive that refuses
// unbuffered reads: reading twice agrees on the held reply, but the next canary cannot pass, so the
// run stops, names the cache and leaves no image: frozen in the first pass, in the verifying second
// pass, and on the first chunk's own reply (right after the first canary read it), which the
// canary's read of the first chunk matches but its read of the second chunk does not.
TEST_F(Dump, ACacheThatHoldsOneReplyIsNamedAndLeavesNoImage) {
  config.rom = sim::make_test_rom(9, 8 * kMiB);
  const auto commands_taken = [](size_t n) { return [n](const sim::Device& d) { return d.log.size() >= n; }; };
  const auto first_chunk_reads = [](size_t n) {
    return [n](const sim::Device& d) {
      return static_cast<size_t>(std::count_if(d.log.begin(), d.log.end(), [](const sim::SectorRecord& r) {
               return r.address == kN64RomBase && r.length == kChunkLength;
             })) >= n;
    };
  };
  const struct {
    const char* what;
    std::function<bool(const sim::Device&)> freeze_when;
    bool holds_first_chunk;
  } rows[] = {
      {"in the first pass", commands_taken(300), false},
      {"in the second pass", commands_taken(1300), false},
      {"on the first chunk's reply", first_chunk_reads(2), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    restart();
    memory_drive().cached_fallback = true;
    memory_drive().freeze_when = row.freeze_when;
    memory_drive().frozen_reply.clear();
    const DumpRun run = dump({.size = 8 * kMiB, .extended = true});
    EXPECT_EQ(run.result, DumpResult::failed);
    EXPECT_NE(run.out.find("the host's cache answers for the device"), std::string::npos)
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_TRUE(run.image.empty()) << "an image was left";
    const std::vector<uint8_t>& held = memory_drive().frozen_reply;
    ASSERT_GE(held.size(), kChunkLength) << "the cache froze before the run ended";
    EXPECT_EQ(std::equal(held.begin(), held.begin() + kChunkLength, config.rom.begin()), row.holds_first_chunk);
  }
}

// Content built against the canary's rule: the chunk read just before each canary is a copy of the
// first chunk, so the canary must ask for the second chunk first. The run is exact, on a drive that
// reads unbuffered and on one that refuses to.
TEST_F(Dump, ACopyOfTheFirstChunkBeforeEachCanaryIsDumpedExactly) {
  config.rom = sim::make_test_rom(10, 8 * kMiB);
  for (uint32_t at = 4 * kMiB - kChunkLength; at < 8 * kMiB; at += 4 * kMiB) {
    std::copy_n(config.rom.begin(), kChunkLength, config.rom.begin() + at);
  }
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    restart();
    memory_drive().cached_fallback = cached;
    const DumpRun run = dump({.size = 8 * kMiB, .verification = Verification::always, .extended = true});
    ASSERT_EQ(run.result, DumpResult::success) << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_TRUE(run.image == config.rom);
    EXPECT_EQ(run.outcome.canaries, 4u) << "a canary per 4 MiB of each pass";
  }
}

}  // namespace
}  // namespace cartdump::test
