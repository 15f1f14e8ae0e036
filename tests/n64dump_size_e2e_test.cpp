// n64dump --size auto end to end on cartsim: the cartridge's end found by what the device returns
// past it, as a user's dump finds it, and the evidence the report gives for it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/units.h"
#include "sim/test_rom.h"
#include "tests/support/n64dump_fixture.h"

namespace cartdump::test {
namespace {

namespace fs = std::filesystem;


class SizeDump : public N64Dump {};

// One row per cartridge and what the device answers past it; some are shaped to look like an end
// before theirs (their first 16 KiB again at 8 MiB with padding before it and at the end; a second
// half equal to the first, on a device that shows open bus past it).
struct SizeCase {
  const char* name;
  uint32_t mib;
  const char* beyond;
  const char* reason;
  const char* rule;  // of size_evidence
  void (*shape)(std::vector<uint8_t>&) = nullptr;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class AutoSize : public SizeDump, public testing::WithParamInterface<SizeCase> {};

TEST_P(AutoSize, FindsTheCartridgesEnd) {
  const SizeCase& c = GetParam();
  rom = sim::make_test_rom(c.mib, c.mib * kMiB, {"", "", RomChecksumFamily::family_6102});
  if (c.shape != nullptr) c.shape(rom);
  ASSERT_NO_FATAL_FAILURE(plug_in({"--beyond", c.beyond}));
  const ToolRun run = n64dump({"--json"});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
  const nlohmann::json json = json_of(run);
  const std::string name = "Dump" + std::to_string(c.mib) + "M.n64";
  EXPECT_EQ(json["output"], name);
  EXPECT_EQ(json["size"], c.mib * kMiB);
  EXPECT_EQ(json["size_reason"], c.reason);
  EXPECT_EQ(json["size_evidence"]["rule"], c.rule);
  EXPECT_EQ(json["size_evidence"]["sampled"], c.mib < 64);
  EXPECT_EQ(json["verification"], "read_twice");
  EXPECT_EQ(json["canaries"], 2 * (c.mib / 4)) << "one per 4 MiB of each pass";
  EXPECT_TRUE(read_file(work() / name) == rom) << "the image is the cartridge, no more, no less";
  EXPECT_TRUE(partial_files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SizeDump, AutoSize,
    testing::Values(
        SizeCase{"Mirror4", 4, "mirror", "mirror from 4 MiB", "mirror"},
        SizeCase{"OpenBus4", 4, "openbus", "open bus from 4 MiB", "open_bus"},
        SizeCase{"Mirror12", 12, "mirror", "mirror from 12 MiB", "mirror"},
        SizeCase{"OpenBus12", 12, "openbus", "open bus from 12 MiB", "open_bus"},
        SizeCase{"Fill64", 64, "fill", "up to the 64 MiB limit", "limit"},
        SizeCase{"StartAgainAt8WithPaddingMirror16", 16, "mirror", "mirror from 16 MiB", "mirror",
                 [](std::vector<uint8_t>& r) {
                   std::copy_n(r.begin(), 0x4000, r.begin() + 8 * kMiB);
                   std::fill(r.begin() + 8 * kMiB - 0x10000, r.begin() + 8 * kMiB, uint8_t{0xFF});
                   std::fill(r.end() - 0x10000, r.end(), uint8_t{0xFF});
                 }},
        SizeCase{"EqualHalvesOpenBus8", 8, "openbus", "open bus from 8 MiB", "open_bus",
                 [](std::vector<uint8_t>& r) { std::copy_n(r.begin(), 4 * kMiB, r.begin() + 4 * kMiB); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Under --size auto the output's name is decided once, at the end: what stands at the window's
// name (Dump64M.n64) does not matter; what stands at the size's name is checked before the rename,
// and where it is no regular file it is left as it was and the image is kept beside it under a
// name of its own, said in the error (exit 1). The same for a name that -o gives.
TEST_F(SizeDump, TheFinalNameIsDecidedOnceAndNothingButAFileIsReplaced) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const fs::path& work)> plant;
    const char* name;     // the final name
    const char* kept_as;  // where the image is; nullptr: at the final name, exit 0
    const char* kind;
  };
  const Case cases[] = {
      {"a directory at the window's name", {}, [](const fs::path& w) { fs::create_directory(w / "Dump64M.n64"); },
       "Dump4M.n64", nullptr, nullptr},
      {"a directory at the size's name", {}, [](const fs::path& w) { fs::create_directory(w / "Dump4M.n64"); },
       "Dump4M.n64", "Dump4M.n64.1", "a directory"},
      {"a FIFO at the size's name", {}, [](const fs::path& w) { ::mkfifo((w / "Dump4M.n64").c_str(), 0644); },
       "Dump4M.n64", "Dump4M.n64.1", "a FIFO"},
      {"a FIFO at the size's name and a file at .1", {},
       [](const fs::path& w) {
         ::mkfifo((w / "Dump4M.n64").c_str(), 0644);
         write_file(w / "Dump4M.n64.1", std::vector<uint8_t>(10, 0x5C));
       },
       "Dump4M.n64", "Dump4M.n64.2", "a FIFO"},
  };
  rom = sim::make_test_rom(4, 4 * kMiB, {"", "", RomChecksumFamily::family_6102});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::create_directories(work());
    c.plant(work());
    ASSERT_NO_FATAL_FAILURE(plug_in({"--beyond", "openbus"}));
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = n64dump(args);
    const nlohmann::json json = json_of(run);
    if (c.kept_as == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err.substr(0, 300);
      EXPECT_EQ(json["output"], c.name);
      EXPECT_TRUE(read_file(work() / c.name) == rom);
    } else {
      EXPECT_EQ(run.status, 1) << run.err.substr(0, 300);
      const std::string message = std::string("Can not write ") + c.name + ": it is " + c.kind +
                                  ", not a regular file; the image is kept as " + c.kept_as + ".";
      EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
      EXPECT_EQ(json["error"]["message"], message);
      EXPECT_TRUE(read_file(work() / c.kept_as) == rom) << "the image is kept whole";
      struct stat st{};
      ASSERT_EQ(::lstat((work() / c.name).c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode)) << "what stood at the name was replaced";
    }
    EXPECT_TRUE(partial_files().empty());
    ASSERT_EQ(cartsim.stop(), "");
  }
}

// On a terminal an extended run shows one line, redrawn in place at most ten times a second: "of ≤
// 64" MiB while the size is still being looked for, the size found at the end.
TEST_F(SizeDump, OnATerminalOneRedrawnProgressLine) {
  rom = sim::make_test_rom(12, 12 * kMiB, {"", "", RomChecksumFamily::family_6102});
  ASSERT_NO_FATAL_FAILURE(plug_in({"--beyond", "mirror", "--latency-us", "150"}));
  const auto started = std::chrono::steady_clock::now();
  const ToolRun run = run_tool_in_terminal({n64dump_program(), "--catalogue", (empty_catalogue()).string()},
                                           work().string(), env_);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 0) << run.out.substr(0, 300);
  const size_t start = run.out.find("Start dump....\r\n");
  const size_t end = run.out.find("\r\n", start + 16);
  ASSERT_NE(start, std::string::npos) << run.out.substr(0, 300);
  const std::string line = run.out.substr(start + 16, end - start - 16);
  size_t redraws = 0;
  for (const char c : line) redraws += c == '\r';
  EXPECT_GE(redraws, 2u) << line;
  EXPECT_LE(static_cast<double>(redraws), 10 * seconds + 2) << seconds << " s: " << line;
  EXPECT_NE(line.find("% "), std::string::npos);
  EXPECT_NE(line.find(" of \xE2\x89\xA4 64 MiB"), std::string::npos) << "the bound while auto looks";
  const std::string last = line.substr(line.rfind('\r') + 1);
  EXPECT_EQ(last.rfind("100%  12.0 of 12 MiB  ", 0), 0u) << last;
  EXPECT_NE(last.find(" MiB/s  0:00 left"), std::string::npos) << last;
  EXPECT_EQ(line.find('\n'), std::string::npos) << "no line per chunk";
  // The second pass has a line of its own.
  EXPECT_NE(run.out.find("\r\n\rverifying ", end), std::string::npos);
  EXPECT_NE(run.out.find("Write rom to file Dump12M.n64(12582912bytes)."), std::string::npos);
}

}  // namespace
}  // namespace cartdump::test
