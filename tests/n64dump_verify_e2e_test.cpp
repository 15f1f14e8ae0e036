// n64dump's verification end to end on cartsim: a dirty contact that flips bits now and then, a
// chunk that never reads the same twice, transient faults while the end is looked for, and a
// catalogue that proves the image so that the second pass is saved.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/units.h"
#include "rom/hashes.h"
#include "sim/test_rom.h"
#include "tests/support/n64dump_fixture.h"

namespace cartdump::test {
namespace {

namespace fs = std::filesystem;


class VerifyDump : public N64Dump {
 protected:
  void SetUp() override {
    N64Dump::SetUp();
    rom = sim::make_test_rom(41, 4 * kMiB, {"", "", RomChecksumFamily::family_6102});
  }
};

// One bit in every 97th reply: a single pass keeps the flips, a verified one (the default) does not.
TEST_F(VerifyDump, TheImageIsExactUnderADirtyContact) {
  ASSERT_NO_FATAL_FAILURE(plug_in({"--corrupt-every", "97", "--seed", "3"}));
  ToolRun run = n64dump({"--size", "4", "--no-verify", "-o", "once.z64", "--json"});
  EXPECT_EQ(run.status, 3) << "the flips break the checksum: " << run.err.substr(0, 300);
  EXPECT_FALSE(read_file(work() / "once.z64") == rom);
  EXPECT_EQ(json_of(run)["verification"], "not_verified");

  run = n64dump({"--size", "4", "-o", "twice.z64", "--json"});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
  EXPECT_TRUE(read_file(work() / "twice.z64") == rom) << "the image is exact";
  const nlohmann::json json = json_of(run);
  EXPECT_EQ(json["verified"], true);
  EXPECT_EQ(json["verification"], "read_twice");
  EXPECT_GT(json["reread_chunks"].get<int>(), 0);
  EXPECT_EQ(json["unstable"], nlohmann::json::array());
  EXPECT_EQ(json["checksum_ok"], true);
}

// A chunk that reads differently every time makes the run exit 3, its address listed, the image
// written for inspection; the human report says so in red.
TEST_F(VerifyDump, AChunkThatNeverSettlesExits3) {
  ASSERT_NO_FATAL_FAILURE(plug_in({"--corrupt-at", "0x1123456"}));
  ToolRun run = n64dump({"--size", "4", "--verify", "--json"});
  EXPECT_EQ(run.status, 3) << run.err.substr(0, 300);
  const nlohmann::json json = json_of(run);
  EXPECT_EQ(json["unstable"], nlohmann::json::parse("[17965056]")) << "0x01122000";
  EXPECT_EQ(json["reread_chunks"], 1);
  EXPECT_EQ(read_file(work() / "Dump4M.n64").size(), 4 * kMiB);

  run = n64dump({"--size", "4", "--verify"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.out.find("Verified   1 chunk never read the same twice in a row, at device address 0x01122000; "
                         "1 chunk needed re-reads\n"),
            std::string::npos)
      << run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0);
}

// A device that gets reads wrong while the size is looked for: a bit flipped in every fifth reply,
// or once in the read at the cartridge's end; verified or not, on a device that mirrors or shows
// open bus past the cartridge. The image is never longer than the cartridge, and the run exits 0
// only with the exact image.
struct FaultyRun {
  const char* name;
  std::vector<std::string> cartsim;
  bool verify;
  int status;
};

void PrintTo(const FaultyRun& c, std::ostream* out) { *out << c.name; }

class FaultyDevice : public VerifyDump, public testing::WithParamInterface<FaultyRun> {};

TEST_P(FaultyDevice, NoOverdumpAndExactOrNotZero) {
  const FaultyRun& c = GetParam();
  rom = sim::make_test_rom(42, 8 * kMiB, {"", "", RomChecksumFamily::family_6102});
  ASSERT_NO_FATAL_FAILURE(plug_in(c.cartsim));
  std::vector<std::string> args = {"--json"};
  if (!c.verify) args.push_back("--no-verify");
  const ToolRun run = n64dump(args);
  EXPECT_EQ(run.status, c.status) << run.err.substr(0, 600);
  for (const auto& entry : fs::directory_iterator(work())) {
    EXPECT_LE(fs::file_size(entry.path()), rom.size()) << entry.path() << " is longer than the cartridge";
  }
  if (run.status == 0) {
    EXPECT_TRUE(read_file(work() / "Dump8M.n64") == rom) << "exit 0 with the exact image";
  }
  if (run.status != 1) {
    EXPECT_EQ(json_of(run)["size"], rom.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    VerifyDump, FaultyDevice,
    testing::Values(
        FaultyRun{"FlipsOpenBusVerified", {"--corrupt-every", "5", "--seed", "4", "--beyond", "openbus"}, true, 0},
        FaultyRun{"FlipsMirrorVerified", {"--corrupt-every", "5", "--seed", "4", "--beyond", "mirror"}, true, 0},
        FaultyRun{"FlipsOpenBusOnce", {"--corrupt-every", "5", "--seed", "4", "--beyond", "openbus"}, false, 3},
        FaultyRun{"FlipsMirrorOnce", {"--corrupt-every", "5", "--seed", "4", "--beyond", "mirror"}, false, 3},
        FaultyRun{"GlitchAtTheEndOpenBusOnce", {"--glitch-at", "0x1800100", "--beyond", "openbus"}, false, 0},
        FaultyRun{"GlitchAtTheEndMirrorVerified", {"--glitch-at", "0x1800100", "--beyond", "mirror"}, true, 0},
        FaultyRun{"LateOpenBusVerified", {"--lag", "--beyond", "openbus"}, true, 1},
        FaultyRun{"LateMirrorOnce", {"--lag", "--beyond", "mirror"}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalogue that lists the image's MD5 as a good dump proves it: no second pass (cartsim takes
// the identity request, the preparation, the header twice, each chunk once, the probe's samples
// and the canaries), and the report says what proves it. --verify reads twice all the same.
TEST_F(VerifyDump, ACatalogueThatListsTheImageSavesTheSecondPass) {
  RomHashes hashes{};
  rom_hashes_of(rom.data(), static_cast<uint32_t>(rom.size()), &hashes);
  char md5[2 * kMd5Size + 1];
  rom_hex(hashes.md5.data(), kMd5Size, md5);
  std::ofstream(scratch() / "cat.ini") << "[" << md5 << "]\nGoodName=Test Cartridge (E) [!]\n";
  ASSERT_NO_FATAL_FAILURE(plug_in({"--beyond", "mirror"}));
  const std::string catalogue = (scratch() / "cat.ini").string();

  ToolRun run = n64dump({"--json", "--catalogue", catalogue});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
  nlohmann::json json = json_of(run);
  EXPECT_EQ(json["verification"], "proven");
  EXPECT_EQ(json["proven_by"], nlohmann::json::parse(R"({"source": "the catalogue", "name": "Test Cartridge (E) [!]"})"));
  EXPECT_EQ(json["verified"], false);
  const size_t chunks = 4 * kMiB / 8192;
  EXPECT_EQ(cartsim.log_lines().size(),
            4 + chunks + json["size_evidence"]["extra_reads"].get<size_t>() + json["canaries"].get<size_t>());
  EXPECT_TRUE(read_file(work() / "Dump4M.n64") == rom);

  run = n64dump({"--catalogue", catalogue, "-o", "again.n64"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\nVerified   proven by the catalogue: Test Cartridge (E) [!]\n"), std::string::npos)
      << run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0);

  const size_t before = cartsim.log_lines().size();
  run = n64dump({"--json", "--verify", "--catalogue", catalogue, "-o", "twice.n64"});
  EXPECT_EQ(run.status, 0);
  json = json_of(run);
  EXPECT_EQ(json["verification"], "read_twice");
  EXPECT_GE(cartsim.log_lines().size() - before, 4 + 2 * chunks);
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A DAT that lists the image by SHA-1 and size names it and proves it: -o DIR/ writes
// DIR/<rom name>.z64 and, with --report, its report beside it; no second pass. A DAT in the default
// folder ($XDG_DATA_HOME/cartdump/dats) is read too, every match listed. A second dump into the
// folder takes a numbered name and says so; a DAT that lists the image as a bad dump alone exits 3.
TEST_F(VerifyDump, ADatThatListsTheImageNamesItAndSavesTheSecondPass) {
  RomHashes hashes{};
  rom_hashes_of(rom.data(), static_cast<uint32_t>(rom.size()), &hashes);
  char sha1[2 * kSha1Size + 1];
  char md5[2 * kMd5Size + 1];
  rom_hex(hashes.sha1.data(), kSha1Size, sha1);
  rom_hex(hashes.md5.data(), kMd5Size, md5);
  const std::string size = std::to_string(rom.size());
  std::ofstream(scratch() / "n64.xml")
      << "<?xml version=\"1.0\"?>\n<datafile><header><name>Nintendo - Nintendo 64 (BigEndian)</name>"
         "<version>20260401</version></header>\n<game name=\"Invented Racer (World)\"><rom name=\"Invented Racer "
         "(World).z64\" size=\"" << size << "\" sha1=\"" << sha1 << "\"/></game></datafile>\n";
  fs::create_directories(scratch() / "data" / "cartdump" / "dats");
  std::ofstream(scratch() / "data" / "cartdump" / "dats" / "other.dat")
      << "clrmamepro ( name \"Invented Console\" version 2 )\ngame ( name \"Invented Racer\" rom ( name \"Racer.n64\" "
         "size " << size << " md5 " << md5 << " ) )\n";
  ASSERT_NO_FATAL_FAILURE(plug_in({"--beyond", "mirror"}));
  env_.emplace_back("XDG_DATA_HOME", (scratch() / "data").string());
  const std::string dat = (scratch() / "n64.xml").string();
  fs::create_directories(work() / "out");

  ToolRun run = n64dump({"--json", "--dat", dat, "-o", "out/", "--report"});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
  nlohmann::json json = json_of(run);
  const fs::path named = work() / "out" / "Invented Racer (World).z64";
  EXPECT_EQ(json["output"], "out/Invented Racer (World).z64");
  EXPECT_TRUE(read_file(named) == rom);
  EXPECT_EQ(json["verification"], "proven");
  EXPECT_EQ(json["proven_by"]["name"], "Invented Racer (World)");
  const size_t chunks = 4 * kMiB / 8192;
  EXPECT_EQ(cartsim.log_lines().size(),
            4 + chunks + json["size_evidence"]["extra_reads"].get<size_t>() + json["canaries"].get<size_t>())
      << "each chunk read once";
  ASSERT_EQ(json["dats"].size(), 2u);
  EXPECT_EQ(json["dats"][0]["matches"][0]["matched_by"], "sha1");
  EXPECT_EQ(json["dats"][1]["matches"][0]["matched_by"], "md5") << "the default folder's DAT";
  const std::string report = text_of(work() / "out" / "Invented Racer (World).z64.txt");
  for (const char* line : {"\nFile\n", "\nRun\n", "  Reader     CARTSIM N64 READER, drive ", "\nCartridge\n",
                           "Invented Racer (World), rom Invented Racer (World).z64", "matched by SHA-1 and size"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  EXPECT_NE(report.find(std::string("  SHA-1      ") + sha1 + "\n"), std::string::npos) << report;
  EXPECT_TRUE(partial_files().empty());

  // Again into the same folder: the image is not replaced, it takes a numbered name.
  run = n64dump({"--json", "--dat", dat, "-o", "out"});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
  json = json_of(run);
  EXPECT_EQ(json["output_taken"], "out/Invented Racer (World).z64");
  EXPECT_NE(json["output"], json["output_taken"]);
  EXPECT_TRUE(read_file(work() / json["output"].get<std::string>()) == rom);

  // Listed as a bad dump alone: suspect.
  std::ofstream(scratch() / "bad.dat") << "clrmamepro ( name \"Nintendo 64 (BigEndian)\" )\ngame ( name \"Invented\" "
                                          "rom ( name \"Invented.z64\" size " << size << " sha1 " << sha1
                                       << " flags baddump ) )\n";
  env_.back().second = (scratch() / "nothing").string();
  run = n64dump({"--json", "--dat", (scratch() / "bad.dat").string(), "-o", "bad.z64"});
  EXPECT_EQ(run.status, 3) << run.err.substr(0, 300);
  json = json_of(run);
  EXPECT_EQ(json["verification"], "read_twice") << "a bad dump proves nothing";
  EXPECT_EQ(json["dats"][0]["matches"][0]["status"], "baddump");
}

}  // namespace
}  // namespace cartdump::test
