// The tool's own pieces that need no device: the header test, outside text made fit to show, the
// options of extended runs, the dump's rules on reply bytes, its progress line and the image report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/dump.h"
#include "app/dump_rules.h"
#include "app/catalogue_source.h"
#include "app/image_scanner.h"
#include "app/report_json.h"
#include "app/report_text.h"
#include "app/text.h"
#include "app/options.h"
#include "app/progress.h"
#include "sim/test_rom.h"

namespace cartdump {
namespace {

// Byte 0 alone decides the result. A row of 0x80 followed by zeros passes, while rows that keep
// bytes 1 to 3 but change byte 0 to 0x00 or 0x81 fail.
TEST(HeaderTest, OnlyByte0MarksAnOrder) {
  struct Case {
    uint8_t bytes[4];
    bool accepted;
  };
  const Case cases[] = {
      {{0x80, 0x37, 0x12, 0x40}, true},  {{0x37, 0x80, 0x40, 0x12}, true}, {{0x40, 0x12, 0x37, 0x80}, true},
      {{0x12, 0x40, 0x80, 0x37}, true},  {{0x80, 0x00, 0x00, 0x00}, true},  // bytes 1 to 3 are not tested
      {{0x00, 0x37, 0x12, 0x40}, false}, {{0x81, 0x37, 0x12, 0x40}, false}, {{0xFF, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const Case& c : cases) {
    // The braces widen the uint8_t to int, so the trace prints a number and not a raw character.
    SCOPED_TRACE(testing::Message() << "byte 0 = " << int{c.bytes[0]});
    EXPECT_EQ(is_n64_header(c.bytes), c.accepted);
  }
}

// Under TextPolicy::ascii_only, every byte outside space to tilde is written as a backslash, x and
// two lowercase hex digits; this covers C0 controls, DEL and each byte of UTF-8. Tab, carriage
// return and line feed get their short escapes instead, and printable bytes, the backslash
// included, pass through unchanged.
TEST(ShownText, DeviceTextIsPrintableAsciiAloneTheRestEscaped) {
  struct Case {
    std::string text;
    uint32_t capacity;
    std::string shown;
  };
  const Case cases[] = {
      {"CARTSIM N64 READER", 64, "CARTSIM N64 READER"},
      {"\x1b]0;owned\x07" "EVIL", 64, "\\x1b]0;owned\\x07EVIL"},
      {"\x1b[2J\x1b[31mred", 64, "\\x1b[2J\\x1b[31mred"},
      {"tab\there\r\nDEL\x7f", 64, "tab\\there\\r\\nDEL\\x7f"},
      // C1 controls raw and in UTF-8 (CSI, OSC, ST), and any other UTF-8: each byte escaped.
      {"\x9b" "2J\x9d" "0;owned\x9c", 64, "\\x9b2J\\x9d0;owned\\x9c"},
      {"\xc2\x9b" "2J\xc2\x9d" "0;x\xc2\x9c", 64, "\\xc2\\x9b2J\\xc2\\x9d0;x\\xc2\\x9c"},
      {"Caf\xc3\xa9 \xe2\x98\x85", 64, "Caf\\xc3\\xa9 \\xe2\\x98\\x85"},
      {" ~\x80\xff", 64, " ~\\x80\\xff"},
      {"E:\\", 64, "E:\\"},  // a backslash stays
      {"", 64, ""},
      {"ABCDEFGH", 5, "ABCD"},  // cut to the room given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // field_text bounds the read by capacity before shown_text escapes anything. A capacity of 5
    // keeps "ABCD", at most capacity minus one bytes.
    EXPECT_EQ(shown_text(field_text(c.text.c_str(), c.capacity), TextPolicy::ascii_only), c.shown);
  }
}

TEST(ShownText, AFieldIsReadNoFurtherThanItsRoom) {
  // A name field that fills its whole room without a NUL.
  char name[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  // With no NUL in its eight bytes, the field still yields only seven characters, so field_text
  // never reads past the array.
  EXPECT_EQ(shown_text(field_text(name, sizeof name), TextPolicy::ascii_only), "ABCDEFG");
}

}  // namespace
}  // namespace cartdump

// ---- Extended runs: options, the image scanner, the report as text and as JSON.

namespace cartdump {
namespace {

using Json = nlohmann::ordered_json;

// parse_options returns kOptionsRun when the tool should go on, 0 for --help and --version, and 2
// for any rejected line, including options that cannot be combined.
TEST(Options, ParseOrSayWhyNot) {
  struct Case {
    std::vector<const char*> args;
    int status;
    const char* info_file;
    const char* output;
    bool z64;
    bool json;
    const char* catalogue;
    // It is defaulted, so only the --devices rows need to spell it out.
    bool devices = false;
  };
  const Case cases[] = {
      {{"--info", "a.z64"}, kOptionsRun, "a.z64", "", false, false, nullptr},
      {{"--info=a.v64", "--json", "--catalogue", "c.ini"}, kOptionsRun, "a.v64", "", false, true, "c.ini"},
      {{"-o", "out.z64", "--z64"}, kOptionsRun, nullptr, "out.z64", true, false, nullptr},
      {{"--output", "x.n64", "--json"}, kOptionsRun, nullptr, "x.n64", false, true, nullptr},
      {{"--json"}, kOptionsRun, nullptr, "", false, true, nullptr},
      {{"--help"}, 0, nullptr, "", false, false, nullptr},
      {{"--version"}, 0, nullptr, "", false, false, nullptr},
      {{"--bogus"}, 2, nullptr, "", false, false, nullptr},
      {{"--info"}, 2, nullptr, "", false, false, nullptr},  // no value
      {{"--info", "a", "-o", "b"}, 2, nullptr, "", false, false, nullptr},  // a report on a file writes none
      {{"--info", "a", "--z64"}, 2, nullptr, "", false, false, nullptr},
      {{"stray"}, 2, nullptr, "", false, false, nullptr},
      {{"--catalogue"}, 2, nullptr, "", false, false, nullptr},
      {{"--devices"}, kOptionsRun, nullptr, "", false, false, nullptr, true},
      {{"--devices", "--json"}, kOptionsRun, nullptr, "", false, true, nullptr, true},
      // --devices dumps nothing and reports on no image
      {{"--devices", "--info", "a"}, 2, nullptr, "", false, false, nullptr},
      {{"--devices", "-o", "b"}, 2, nullptr, "", false, false, nullptr},
      {{"--devices", "--z64"}, 2, nullptr, "", false, false, nullptr},
      {{"--catalogue", "c.ini", "--devices"}, 2, nullptr, "", false, false, nullptr},
      {{"--devices", "--size", "8"}, 2, nullptr, "", false, false, nullptr},
      {{"--verify", "--devices"}, 2, nullptr, "", false, false, nullptr},
  };
  for (const Case& c : cases) {
    // The argument vector is built as main would receive it, with a program name in front that the
    // cases leave out.
    std::vector<const char*> argv{"n64dump"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string joined;
    // Joining the arguments into the trace names the failing row, since the rows have no labels of
    // their own.
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    Options options;
    ASSERT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), options), c.status);
    // For rows that stop the run, only the status is compared and the fields of options are not
    // checked.
    if (c.status != kOptionsRun) continue;
    EXPECT_EQ(options.info, c.info_file != nullptr);
    // A missing --info is expected to leave info false and info_file empty.
    EXPECT_EQ(options.info_file, c.info_file != nullptr ? c.info_file : "");
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.z64, c.z64);
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.catalogue_given, c.catalogue != nullptr);
    EXPECT_EQ(options.catalogue, c.catalogue != nullptr ? c.catalogue : "");
    EXPECT_EQ(options.devices, c.devices);
  }
}

// --size takes a whole number of MiB from 1 to 64, or the word auto, with no unit, sign or leading
// zero. --verify and --no-verify exclude each other, and neither goes with --info or --devices.
TEST(Options, SizeAndVerify) {
  struct Case {
    std::vector<const char*> args;
    int status;
    uint32_t size_mib;  // 0: auto
    bool verify;
    bool no_verify = false;
  };
  const Case cases[] = {
      {{"--json"}, kOptionsRun, 0, false},
      {{"--no-verify"}, kOptionsRun, 0, false, true},
      {{"--verify", "--no-verify"}, 2, 0, false},
      {{"--info", "a", "--no-verify"}, 2, 0, false},
      {{"--devices", "--no-verify"}, 2, 0, false},
      {{"--size", "auto"}, kOptionsRun, 0, false},
      {{"--size", "1", "--verify"}, kOptionsRun, 1, true},
      {{"--size=64"}, kOptionsRun, 64, false},
      {{"--size", "32", "--z64"}, kOptionsRun, 32, false},
      {{"--size", "0"}, 2, 0, false},
      {{"--size", "65"}, 2, 0, false},
      {{"--size", "16M"}, 2, 0, false},
      {{"--size", "-4"}, 2, 0, false},
      {{"--size", "007"}, 2, 0, false},
      {{"--size"}, 2, 0, false},
      {{"--info", "a", "--size", "4"}, 2, 0, false},
      {{"--info", "a", "--verify"}, 2, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"n64dump"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every row has at least one argument, so reading args[0] stays in range.
    SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, first " << c.args[0]);
    Options options;
    ASSERT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), options), c.status);
    if (c.status != kOptionsRun) continue;
    EXPECT_EQ(options.size_mib, c.size_mib);
    EXPECT_EQ(options.verify, c.verify);
    EXPECT_EQ(options.no_verify, c.no_verify);
  }
}

// The answer checks and the signs of a cartridge's end, on reply bytes alone.
TEST(DumpRules, AnswerChecksSizeCandidatesAndOpenBus) {
  // A 16 KiB test image is split into two 8 KiB halves, used as the chunk at an address and the
  // chunk after it.
  const std::vector<uint8_t> rom = sim::make_test_rom(3, 0x4000);
  const uint8_t* first = rom.data();
  const uint8_t* second = rom.data() + 0x2000;
  // The first 1024 bytes act as the header read earlier. The chunk at 0x1000000 begins with them
  // and the next chunk differs, so answer_problem returns an empty string.
  EXPECT_EQ(answer_problem(first, 1024, first, second, 0x2000, 0x1000000), "");
  const std::vector<uint8_t> zeros(0x2000, 0);
  EXPECT_EQ(answer_problem(first, 1024, zeros.data(), zeros.data(), 0x2000, 0x1000000),
            "the 8192 bytes at 0x01000000 came back as zeros, unlike the header read from there just before");
  EXPECT_EQ(answer_problem(first, 1024, second, first, 0x2000, 0x1000000),
            "the 8192 bytes at 0x01000000 came back different from the header read from there just before");
  // Two equal neighbouring chunks are reported at the second one's address, 0x1000000 plus the
  // 0x2000 length.
  EXPECT_EQ(answer_problem(first, 1024, first, first, 0x2000, 0x1000000),
            "the 8192 bytes at 0x01002000 are those at 0x01000000 again");

  const std::vector<uint32_t> mib = {4, 8, 12, 16, 20, 24, 32, 40, 48, 64};
  std::vector<uint32_t> candidates;
  // Shifting by 20 turns each candidate's byte count into MiB.
  for (const uint32_t size : size_candidates()) candidates.push_back(size >> 20);
  EXPECT_EQ(candidates, mib);
  EXPECT_EQ(size_reason(SizeRule::mirror, 32u << 20), "mirror from 32 MiB");
  EXPECT_EQ(size_reason(SizeRule::open_bus, 12u << 20), "open bus from 12 MiB");
  EXPECT_EQ(size_reason(SizeRule::limit, 64u << 20), "up to the 64 MiB limit");
  EXPECT_EQ(size_reason(SizeRule::asked, 16u << 20), "asked for 16 MiB");

  // Each big-endian halfword at address A reads A & 0xFFFF, also across a 64 KiB boundary.
  const uint32_t address = 0x100FFF0;
  // Filling 64 bytes from 0x100FFF0 steps past 0x1010000 at byte 16, so the low halfword wraps
  // from 0xFFFE to 0x0000 inside the buffer.
  std::vector<uint8_t> bus(64);
  for (uint32_t i = 0; i < bus.size(); i += 2) {
    // The high byte comes first, and each cast keeps only the low 8 bits, so the pair holds bits
    // 15 to 0 of the address.
    bus[i] = static_cast<uint8_t>((address + i) >> 8);
    bus[i + 1] = static_cast<uint8_t>(address + i);
  }
  EXPECT_TRUE(is_open_bus(bus.data(), 64, address));
  // Starting two bytes later, every halfword is two below what is expected, so no word matches.
  EXPECT_FALSE(is_open_bus(bus.data(), 64, address + 2)) << "the words of another address";
  // Byte 0, an odd byte in the middle and byte 63 are each flipped by one bit, and each flip must
  // break the match, so the whole buffer is compared.
  for (const size_t at : {size_t{0}, size_t{33}, size_t{63}}) {
    std::vector<uint8_t> changed = bus;
    changed[at] ^= 1;
    EXPECT_FALSE(is_open_bus(changed.data(), 64, address)) << at;
  }
  EXPECT_FALSE(is_open_bus(std::vector<uint8_t>(64, 0xFF).data(), 64, address)) << "0xFF padding is data";
}

// What the dump keeps of a chunk, read from the bytes and their address.
TEST(DumpRules, WhatAChunkShows) {
  const uint32_t address = 0x1230000;
  std::vector<uint8_t> bus(kChunkLength);
  for (uint32_t i = 0; i < kChunkLength; i += 2) {
    bus[i] = static_cast<uint8_t>((address + i) >> 8);
    bus[i + 1] = static_cast<uint8_t>(address + i);
  }
  // chunk_seen sums up one chunk: whether it was read, whether it is open bus for its own address,
  // whether all its bytes are equal, and a digest.
  const ChunkSeen open = chunk_seen(bus.data(), address);
  EXPECT_TRUE(open.read);
  EXPECT_TRUE(open.open_bus);
  EXPECT_FALSE(open.uniform);
  // The same bytes no longer form the pattern when checked against the next chunk's address.
  EXPECT_FALSE(chunk_seen(bus.data(), address + kChunkLength).open_bus) << "open bus of another address";
  const std::vector<uint8_t> padding(kChunkLength, 0xFF);
  const ChunkSeen pad = chunk_seen(padding.data(), address);
  EXPECT_TRUE(pad.uniform);
  EXPECT_FALSE(pad.open_bus);
  EXPECT_NE(pad.digest, open.digest);
  std::vector<uint8_t> almost = padding;
  almost.back() = 0xFE;
  EXPECT_FALSE(chunk_seen(almost.data(), address).uniform);
  // 0xFF against 0xFE differs in one bit, and only the last byte was changed.
  EXPECT_EQ(bits_differing(padding.data(), almost.data(), kChunkLength), 1u);
  // The first bus bytes are the halfwords of 0x1230000 and 0x1230002. Against four 0xFF bytes that
  // is 32 bits less the single set bit, so 31.
  EXPECT_EQ(bits_differing(padding.data(), bus.data(), 4), 31u);  // 00 00 00 02 against FF FF FF FF
}

// A window of seen chunks for the rules: the chunks below end_chunk read, their digest their index
// (a cartridge of distinct chunks), those in uniform_from..uniform_to uniform.
std::vector<ChunkSeen> seen_below(uint32_t end_chunk, uint32_t uniform_from = 0, uint32_t uniform_to = 0) {
  // There is one entry per chunk of the whole window. Entries at or past end_chunk are left as
  // constructed, unread.
  std::vector<ChunkSeen> seen(kRomWindow / kChunkLength);
  for (uint32_t i = 0; i < end_chunk; ++i) {
    seen[i].read = true;
    // The index's low 16 bits go into the first two digest bytes, so each chunk below 65536
    // differs from the others.
    seen[i].digest[0] = static_cast<uint8_t>(i);
    seen[i].digest[1] = static_cast<uint8_t>(i >> 8);
    // With the default range of 0 to 0, no chunk is uniform.
    seen[i].uniform = i >= uniform_from && i < uniform_to;
  }
  return seen;
}

// The probe's samples: spread over what the candidate would discard, about one per 256 KiB of the
// candidate (at most 4% of the chunks read up to it), where the image below is not uniform for a
// mirror, and over the first MiB and the rest of the window for open bus.
TEST(DumpRules, ProbeSamplesSpreadOverWhatTheyDiscard) {
  // This is the number of chunks in one MiB, used to count the open-bus samples over the first MiB
  // past the candidate.
  constexpr uint32_t kMiBChunks = 128;
  for (const uint32_t candidate : size_candidates()) {
    // A candidate that fills the whole window has nothing past it to sample.
    if (candidate == kRomWindow) continue;
    SCOPED_TRACE(candidate >> 20);
    // first is the index of the first chunk the candidate would discard; with 128 chunks to the
    // MiB, it is 512 for 4 MiB.
    const uint32_t first = candidate / kChunkLength;
    const std::vector<ChunkSeen> seen = seen_below(first);
    for (const SizeRule rule : {SizeRule::mirror, SizeRule::open_bus}) {
      const std::vector<uint32_t> samples = probe_samples(rule, candidate, kRomWindow, seen);
      ASSERT_FALSE(samples.empty());
      EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
      EXPECT_EQ(std::adjacent_find(samples.begin(), samples.end()), samples.end()) << "each once";
      EXPECT_EQ(samples.front(), first) << "the chunk at the candidate first";
      // Multiplying instead of dividing keeps the 4% bound exact. For 4 MiB, with first at 512, at
      // most 20 samples are allowed.
      EXPECT_LE(samples.size() * 25, first) << "at most 4% of the chunks up to it";
      // There must be at least one sample per 256 KiB of the candidate, which is 16 for 4 MiB.
      EXPECT_GE(samples.size(), candidate / (256 * 1024));
      // No gap between samples, nor before the span's end, wider than a few times the spacing.
      const uint32_t span_end = rule == SizeRule::mirror ? std::min(2 * first, kRomWindow / kChunkLength)
                                                         : kRomWindow / kChunkLength;
      // The allowed gap is four times the even spacing plus one. For a 4 MiB mirror that is 512 /
      // 16 * 4 + 1 = 129 chunks.
      const uint32_t widest = (span_end - first) / (candidate / (256 * 1024)) * 4 + 1;
      uint32_t before = first;
      for (const uint32_t sample : samples) {
        // Samples past span_end, such as a mirror's later multiples, are not held to the gap rule.
        if (sample >= span_end) break;
        EXPECT_LE(sample - before, widest) << sample;
        before = sample;
      }
      // The last sample must also come within that gap of the span's end.
      EXPECT_LE(span_end - before, widest);
      if (rule == SizeRule::open_bus) {
        EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [&](uint32_t c) { return c < first + kMiBChunks; }), 8)
            << "one per 128 KiB of the first MiB";
      } else if (3 * candidate <= kRomWindow) {
        EXPECT_GT(samples.back(), 2 * first) << "the next multiple where the window reaches it";
      }
    }
  }
  // A mirror's samples that prove something: where the image below is uniform, only the even
  // spread, never the samples chosen for what they show.
  const uint32_t first = 4 * 1024 * 1024 / kChunkLength;
  // With first at 512, chunks 0 to 31 hold data and chunks 32 to 511 are uniform.
  const std::vector<ChunkSeen> padded = seen_below(first, 32, first);  // 256 KiB of data, then padding
  const std::vector<uint32_t> samples = probe_samples(SizeRule::mirror, 4 * 1024 * 1024, kRomWindow, padded);
  // Samples from first to first + 31 fall on the copies of the 32 data chunks.
  const auto telling = std::count_if(samples.begin(), samples.end(), [&](uint32_t c) { return c < first + 32; });
  EXPECT_GE(telling, 8) << "half of them where the image below shows data";
  for (const uint32_t c : samples) {
    if (c >= first + 32 && c < 2 * first) {
      // Over the uniform part, the samples sit at whole multiples of 64 chunks from first.
      EXPECT_EQ((c - first) % 64, 0u) << c << ": only the even spread";
    }
  }
}

// A rule holds on every chunk read past the candidate: a mirror repeats the chunk the candidate's
// size below (modulo it, also past twice the candidate), open bus is open bus.
TEST(DumpRules, ARuleIsHeldAgainstEveryChunkReadPastTheCandidate) {
  const uint32_t candidate = 4 * 1024 * 1024;
  const uint32_t first = candidate / kChunkLength;
  std::vector<ChunkSeen> seen = seen_below(first);
  // With first at 512, these are chunks 512, 517, 1031 and 2561. They are copied from chunks 0, 5,
  // 7 and 1, their indices modulo 512.
  for (const uint32_t index : {first, first + 5, 2 * first + 7, 5 * first + 1}) {
    seen[index] = seen[index % first];
  }
  // Only chunks read past the candidate count, so compared is 4 even though the window holds many
  // more chunks.
  RuleCheck check = check_rule(SizeRule::mirror, candidate, seen);
  EXPECT_EQ(check.compared, 4u);
  EXPECT_TRUE(check.disagreeing.empty());
  // At 8 MiB, chunk 2561 is compared with chunk 2561 mod 1024 = 513. That chunk is unread and does
  // not hold chunk 1's digest, so it disagrees.
  EXPECT_FALSE(check_rule(SizeRule::mirror, 8 * 1024 * 1024, seen).disagreeing.empty()) << "not twice the size";
  check = check_rule(SizeRule::open_bus, candidate, seen);
  // None of the copied chunks is marked open bus, so all four disagree under that rule, listed in
  // ascending order.
  EXPECT_EQ(check.disagreeing, (std::vector<uint32_t>{first, first + 5, 2 * first + 7, 5 * first + 1}));

  // After this bit flip, chunk 517 no longer matches chunk 5.
  seen[first + 5].digest[3] ^= 1;
  // Chunk 1536 is read and open bus, but as 3 × 512 it should repeat chunk 0, which it does not.
  // So compared goes to 5 and the chunk joins 517 among the disagreeing.
  seen[3 * first].read = true;
  seen[3 * first].open_bus = true;
  seen[3 * first].digest[5] = 0x77;  // not the first chunk's
  check = check_rule(SizeRule::mirror, candidate, seen);
  EXPECT_EQ(check.compared, 5u);
  EXPECT_EQ(check.disagreeing, (std::vector<uint32_t>{first + 5, 3 * first}));
  // Under the open-bus rule the same chunk agrees, since it is marked open bus.
  EXPECT_TRUE(agrees_with(SizeRule::open_bus, candidate, seen, 3 * first));
  EXPECT_FALSE(agrees_with(SizeRule::open_bus, candidate, seen, 3 * first + 1)) << "a chunk not read agrees with nothing";
  // The limit rule agrees with no chunk, not even chunk 512, which is read and repeats chunk 0.
  EXPECT_FALSE(agrees_with(SizeRule::limit, candidate, seen, first));
}

// With sampled set, the wording says sampled chunks instead of chunks read past the size, and a
// nonzero reread adds how many were read again. The limit and asked rules carry no counts.
TEST(DumpRules, TheEvidenceInWords) {
  const uint32_t mib = 1024 * 1024;
  EXPECT_EQ(size_evidence_text({.rule = SizeRule::mirror, .compared = 40, .sampled = true}, 8 * mib),
            "mirror from 8 MiB: 40 of 40 sampled chunks repeat the image");
  EXPECT_EQ(size_evidence_text({.rule = SizeRule::open_bus, .compared = 6144, .reread = 3}, 16 * mib),
            "open bus from 16 MiB: 6144 of 6144 chunks read past it are open bus, 3 of them once read again");
  EXPECT_EQ(size_evidence_text({.rule = SizeRule::limit}, 64 * mib), "up to the 64 MiB limit");
  EXPECT_EQ(size_evidence_text({.rule = SizeRule::asked}, 16 * mib), "asked for 16 MiB");
}

TEST(ProgressLine, PercentMiBRateAndTimeLeft) {
  // Eight of 32 MiB in 2 s is 25% at 4.0 MiB/s, which leaves 24 MiB and 6 s.
  EXPECT_EQ(ProgressLine::text("", 8u << 20, 32u << 20, false, 2.0), " 25%  8.0 of 32 MiB  4.0 MiB/s  0:06 left");
  // Here 12 of 64 MiB is 18.75%, rounded to 19%, and 52 MiB left at 4.0 MiB/s takes 13 s. Passing
  // true puts a three-byte UTF-8 sign before the total.
  EXPECT_EQ(ProgressLine::text("", 12u << 20, 64u << 20, true, 3.0),
            " 19%  12.0 of \xE2\x89\xA4 64 MiB  4.0 MiB/s  0:13 left");
  // With no time elapsed, rate and time left are left off, and the label goes in front with one
  // space.
  EXPECT_EQ(ProgressLine::text("verifying", 0, 16u << 20, false, 0.0), "verifying   0%  0.0 of 16 MiB");
  EXPECT_EQ(ProgressLine::text("", 64u << 20, 64u << 20, false, 4.0), "100%  64.0 of 64 MiB  16.0 MiB/s  0:00 left");
  // One MiB in 3700 s is about 0.0003 MiB/s, shown as 0.0. The remaining 63 MiB at that rate take
  // 233100 s, or 64 h 45 min, so hours get their own field. The 1.5625% rounds to 2 and is padded
  // to three places.
  EXPECT_EQ(ProgressLine::text("", 1u << 20, 64u << 20, false, 3700.0), "  2%  1.0 of 64 MiB  0.0 MiB/s  64:45:00 left");
}

// Feeds the image to an ImageScanner in pieces of piece bytes, the last one shorter, then finishes
// it against an optional catalogue into a zeroed report.
RomReport scan(const std::vector<uint8_t>& image, RomByteOrder order, size_t piece,
               const RomCatalogue* catalogue = nullptr) {
  ImageScanner scanner(order);
  for (size_t at = 0; at < image.size(); at += piece) {
    scanner.add(image.data() + at, std::min(piece, image.size() - at));
  }
  RomReport report{};
  scanner.finish(catalogue, report);
  return report;
}

// One image in the four orders and in pieces of any length gives one report: the same hashes (of
// the big-order image) and the same checksum; only the order differs.
TEST(ImageScanner, OneReportWhateverTheOrderAndThePieces) {
  // The image is 0x101000 bytes of test image, then 0xAB 0xCD and four bytes of 0x11. That is six
  // bytes past a whole number of words, so two bytes of a word are left over.
  const uint32_t size = 0x101000 + 6;  // and a last piece of a word
  std::vector<uint8_t> big = sim::make_test_rom(4, 0x101000, {"", "", RomChecksumFamily::family_6106});
  big.push_back(0xAB);
  big.push_back(0xCD);
  big.resize(size, 0x11);
  RomHashes expected{};
  // Every order must reproduce these hashes of the big-order bytes. A return value of 1 is taken
  // as success.
  ASSERT_EQ(rom_hashes_of(big.data(), size, &expected), 1);

  for (const RomByteOrder order :
       {RomByteOrder::big, RomByteOrder::byteswapped, RomByteOrder::little, RomByteOrder::wordswapped}) {
    std::vector<uint8_t> image = big;
    rom_convert_order(image.data(), size, order);
    // Pieces of 3 bytes cut across every word, pieces of 0x10001 bytes cross 64 KiB boundaries,
    // and the last case is one piece of the whole image.
    for (const size_t piece : {size_t{3}, size_t{8192}, size_t{0x10000 + 1}, size_t{size}}) {
      SCOPED_TRACE(testing::Message() << rom_byte_order_name(order) << ", pieces of " << piece);
      const RomReport report = scan(image, order, piece);
      EXPECT_EQ(report.size, size);
      EXPECT_EQ(report.order, order);
      EXPECT_EQ(report.hashes.crc32, expected.crc32);
      EXPECT_EQ(report.hashes.md5, expected.md5);
      EXPECT_EQ(report.hashes.sha256, expected.sha256);
      EXPECT_EQ(report.check.state, RomCheckState::matches);
      EXPECT_EQ(report.check.matched, RomChecksumFamily::family_6106);
      // The title comes out the same from the header whatever order was fed.
      EXPECT_EQ(std::string(report.header.title, report.header.title_length), "TESTROM 000000000004");
    }
  }
}

// A mark keeps the scanner's state at one length (within a word too), and cutting back to it gives
// the report of the image up to there; the hashes so far leave the scanner going.
TEST(ImageScanner, CutBackToAMark) {
  const std::vector<uint8_t> big = sim::make_test_rom(5, 0x200000);
  std::vector<uint8_t> image = big;
  rom_convert_order(image.data(), static_cast<uint32_t>(image.size()), RomByteOrder::byteswapped);
  // One mark falls on a word boundary and the other two bytes into a word.
  for (const uint32_t at : {0x100000u, 0x100002u}) {
    SCOPED_TRACE(at);
    ImageScanner scanner(RomByteOrder::byteswapped);
    scanner.add(image.data(), at);
    // The mark is taken after exactly at bytes. The rest is then added, so cutting back has
    // something to undo.
    ImageScanner::Mark mark = scanner.mark();
    scanner.add(image.data() + at, image.size() - at);
    RomHashes whole{};
    rom_hashes_of(big.data(), static_cast<uint32_t>(big.size()), &whole);
    // hashes() reports what was added so far without finishing the scanner. Here that is the whole
    // image, equal to the big-order original.
    EXPECT_EQ(scanner.hashes().md5, whole.md5);
    EXPECT_EQ(scanner.hashes().md5, whole.md5) << "asked twice, the same";
    // cut_to takes the mark by value, so it is moved in and not used again.
    scanner.cut_to(std::move(mark));
    EXPECT_EQ(scanner.size(), at);
    // Up to the mark in big order; a last piece of a word as it came.
    std::vector<uint8_t> expected(big.begin(), big.begin() + (at & ~3u));
    expected.insert(expected.end(), image.begin() + (at & ~3u), image.begin() + at);
    RomHashes cut{};
    rom_hashes_of(expected.data(), at, &cut);
    EXPECT_EQ(scanner.hashes().md5, cut.md5);
    RomReport report{};
    scanner.finish(nullptr, report);
    EXPECT_EQ(report.size, at);
    EXPECT_EQ(report.hashes.sha256, cut.sha256);
    EXPECT_EQ(report.hashes.crc32, cut.crc32);
  }
}

// valid_utf8 replaces each byte that cannot belong to a valid sequence with U+FFFD, one per byte,
// and keeps controls. shown_text under utf8_printable keeps valid printable UTF-8, escapes every
// control (C0, DEL and C1 alike), and escapes invalid bytes instead of replacing them.
TEST(ReportText, ValidUtf8AndNoControlCharacters) {
  struct Case {
    std::string in;
    std::string utf8;      // valid_utf8
    std::string terminal;  // shown_text under utf8_printable
  };
  // r is the UTF-8 encoding of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x98\x85 \xF0\x9F\x8E\xAE", "Caf\xC3\xA9 \xE2\x98\x85 \xF0\x9F\x8E\xAE",
       "Caf\xC3\xA9 \xE2\x98\x85 \xF0\x9F\x8E\xAE"},
      {"\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84", "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84",
       "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84"},  // half-width katakana
      {"\x1B[2J\x07\x7F", "\x1B[2J\x07\x7F", "\\x1b[2J\\x07\\x7f"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "a\\x00b"},
      {"dir/\x1b[31mred\nname\t.z64\r", "dir/\x1b[31mred\nname\t.z64\r", "dir/\\x1b[31mred\\nname\\t.z64\\r"},
      {"\xC2\x9B" "31m", "\xC2\x9B" "31m", "\\xc2\\x9b31m"},  // C1 CSI
      {"\xFF\xFE", r + r, "\\xff\\xfe"},
      {"\xC3", r, "\\xc3"},                                      // cut short
      {"\xC0\xAF", r + r, "\\xc0\\xaf"},                         // overlong
      {"\xED\xA0\x80", r + r + r, "\\xed\\xa0\\x80"},            // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80x", r + "x", "\\x80x"},
  };
  for (const Case& c : cases) {
    // PrintToString writes the raw input in escaped form, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(valid_utf8(c.in), c.utf8);
    // A string counts as valid exactly when valid_utf8 would leave it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.utf8 == c.in);
    EXPECT_EQ(shown_text(c.in, TextPolicy::utf8_printable), c.terminal);
  }
}

// A path in JSON: valid UTF-8 as it is; otherwise its text made valid and its exact bytes beside it.
TEST(ReportJson, APathThatIsNotUtf8HasItsBytesBesideIt) {
  // For invalid UTF-8, json_put_path keeps the key with the replaced text and adds the key with
  // _bytes. That field holds one lowercase hex pair per byte, ten here for the ten bytes of the
  // path.
  Json object;
  json_put_path(object, "output", "Dump16M.n64");
  json_put_path(object, "root", "/media/\xE3\x82\xAB/");
  // The control byte 0x1b is valid UTF-8, so it stays in the text and only 0xFF is replaced.
  json_put_path(object, "path", "Dump\xFF\x1b.n64");
  EXPECT_EQ(object, (Json{{"output", "Dump16M.n64"},
                          {"root", "/media/\xE3\x82\xAB/"},
                          {"path", "Dump\xEF\xBF\xBD\x1b.n64"},
                          {"path_bytes", "44756d70ff1b2e6e3634"}}));
}

// Holds what one report needs: the image, its report and the catalogue source it was matched
// against.
struct Fixture {
  std::vector<uint8_t> image;
  RomReport report{};
  CatalogueSource catalogue;
};

// A 6105 image, and a catalogue that lists its MD5 under name (or lists nothing of it), or none.
Fixture fixture(const char* name, const std::string& title = "") {
  Fixture f;
  // A 0x101000-byte image with game id NABP, the 6105 checksum family and the title as given.
  f.image = sim::make_test_rom(2, 0x101000, {title, "NABP", RomChecksumFamily::family_6105});
  RomHashes hashes{};
  rom_hashes_of(f.image.data(), static_cast<uint32_t>(f.image.size()), &hashes);
  char md5[2 * kMd5Size + 1];
  rom_hex(hashes.md5.data(), kMd5Size, md5);
  // Builds one catalogue entry keyed by the image's MD5 in hex, with its name and save type. With
  // no name the text is empty and the catalogue lists nothing.
  const std::string text = name != nullptr ? std::string("[") + md5 + "]\nGoodName=" + name + "\nSaveType=SRAM\n" : "";
  rom_catalogue_parse(text.data(), static_cast<uint32_t>(text.size()), &f.catalogue.catalogue);
  // loaded is set even for an empty catalogue, so reports show a catalogue that was read but does
  // not list the image.
  f.catalogue.loaded = true;
  f.catalogue.path = "test.ini";
  // The report is made with the catalogue, since finish is given it to look the image up.
  f.report = scan(f.image, RomByteOrder::big, 8192, &f.catalogue.catalogue);
  return f;
}

// Returns the text of the first line with this label and, if asked, its colour. A missing label
// gives a text naming it, so a failed comparison shows what was absent.
std::string line(const std::vector<ReportLine>& lines, const std::string& label, ConsoleColor* color = nullptr) {
  for (const ReportLine& l : lines) {
    if (l.label == label) {
      if (color != nullptr) *color = l.color;
      return l.text;
    }
  }
  return "(no line " + label + ")";
}

// ordered_json keeps keys in the order report_json wrote them, so comparing the list checks that
// order.
TEST(ReportJson, TheKeysInOrderWithLowercaseHex) {
  const Fixture f = fixture("Test Cartridge (E) [!]");
  const DumpOutcome dump{.output = "out.z64",
                         .size = 4 * 1024 * 1024,
                         .size_evidence = {.rule = SizeRule::mirror, .compared = 20, .sampled = true, .extra_reads = 21},
                         .canaries = 1,
                         .verified = Verified::read_twice,
                         .reread_chunks = 2,
                         .unstable = {0x1002000}};
  const Json json = Json::parse(report_json(f.report, f.catalogue, &dump));
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "size", "byte_order", "title", "game_id", "region", "version", "cic", "checksum_family", "crc1", "crc2",
      "crc1_computed", "crc2_computed", "checksum_ok", "crc32", "md5", "sha1", "sha256", "catalogue", "dats",
      "output", "output_taken", "size_reason", "size_evidence", "canaries", "verification", "proven_by", "verified",
      "reread_chunks", "asked_again", "unstable"};
  EXPECT_EQ(keys, expected);
  // 0x101000 is 1052672 bytes, the image fixture makes.
  EXPECT_EQ(json["size"], 0x101000);
  EXPECT_EQ(json["byte_order"], "big");
  EXPECT_EQ(json["title"], "TESTROM 000000000002");
  EXPECT_EQ(json["game_id"], "NABP");
  EXPECT_EQ(json["region"], "Europe");
  EXPECT_EQ(json["version"], 0);
  // The image's boot code is not recognised; the text report shows it as unknown.
  EXPECT_TRUE(json["cic"].is_null());
  EXPECT_EQ(json["checksum_family"], "6105");
  EXPECT_EQ(json["checksum_ok"], true);
  // With checksum_ok true, the header's crc1 equals the computed one.
  EXPECT_EQ(json["crc1"], json["crc1_computed"]);
  for (const char* key : {"crc1", "crc2", "crc32"}) {
    // CRC values are written as eight lowercase hex digits with leading zeros.
    const std::string value = json[key];
    EXPECT_EQ(value.size(), 8u) << key;
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << key << " " << value;
  }
  EXPECT_EQ(std::string(json["sha256"]).size(), 64u);
  EXPECT_EQ(json["catalogue"],
            Json::parse(R"({"name": "Test Cartridge (E) [!]", "status": "verified", "save_type": "SRAM",
                            "matched_by": "md5"})"));
  EXPECT_EQ(json["dats"], Json::array()) << "no DAT was read";
  EXPECT_EQ(json["output"], "out.z64");
  EXPECT_TRUE(json["output_taken"].is_null());
  EXPECT_EQ(json["asked_again"], 0);
  EXPECT_EQ(json["size_reason"], "mirror from 4 MiB");
  EXPECT_EQ(json["size_evidence"], Json::parse(R"({"rule": "mirror", "chunks_compared": 20, "sampled": true,
                                                   "reread": 0, "extra_reads": 21})"));
  EXPECT_EQ(json["canaries"], 1);
  EXPECT_EQ(json["verification"], "read_twice");
  EXPECT_TRUE(json["proven_by"].is_null());
  EXPECT_EQ(json["verified"], true);
  EXPECT_EQ(json["reread_chunks"], 2);
  // 0x1002000 is 16785408; unstable addresses are plain numbers in JSON, not hex text.
  EXPECT_EQ(json["unstable"], Json::parse("[16785408]"));
  // A report on a file has none of a dump's keys.
  const Json on_file = Json::parse(report_json(f.report, f.catalogue, nullptr));
  for (const char* key : {"output", "output_taken", "size_reason", "size_evidence", "canaries", "verification",
                          "proven_by", "verified", "reread_chunks", "asked_again", "unstable"}) {
    EXPECT_FALSE(on_file.contains(key)) << key;
  }
  // A proven image: by what, under which name; not read twice.
  const DumpOutcome proven{.output = "out.z64",
                           .size = 4 * 1024 * 1024,
                           .verified = Verified::proven,
                           .proof = {.source = "the catalogue", .name = "Test \xFF (E) [!]"}};
  const Json by_proof = Json::parse(report_json(f.report, f.catalogue, &proven));
  EXPECT_EQ(by_proof["verification"], "proven");
  EXPECT_EQ(by_proof["proven_by"], Json::parse(R"({"source": "the catalogue", "name": "Test \ufffd (E) [!]"})"));
  // verified is false for an image that was proven rather than read twice.
  EXPECT_EQ(by_proof["verified"], false);
}

TEST(ReportJson, NullWhereNothingIsKnown) {
  // 16 bytes with no byte order mark, no catalogue.
  const std::vector<uint8_t> image(16, 0x41);
  CatalogueSource none;
  // With RomByteOrder::unknown and 16 bytes of 0x41, every header-derived key is null, while size
  // and hashes are still given.
  const RomReport report = scan(image, RomByteOrder::unknown, 16);
  const Json json = Json::parse(report_json(report, none, nullptr));
  for (const char* key : {"byte_order", "title", "game_id", "region", "version", "cic", "checksum_family", "crc1",
                          "crc2", "crc1_computed", "crc2_computed", "checksum_ok", "catalogue"}) {
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_EQ(json["size"], 16);
  EXPECT_EQ(json["md5"], "d8a73157ce10cd94a91c2079fc9a92c8");  // of "AAAAAAAAAAAAAAAA", by Python's hashlib
}

// Header bytes that are not text never make invalid JSON nor reach the terminal as controls; nor do
// a catalogue's names.
TEST(ReportJson, BytesThatAreNotTextStayHarmless) {
  // Both the catalogue name and the title carry an escape sequence and bytes that are not valid
  // UTF-8; the title also carries a BEL.
  Fixture f = fixture("Bad \xFF\x1B[31m name [b1]", "\x1B]0;x\x07\xFF\xA1");
  const Json json = Json::parse(report_json(f.report, f.catalogue, nullptr));  // throws on invalid UTF-8
  // In JSON the controls stay and 0xFF becomes U+FFFD, while the title's 0xA1 comes out as a
  // different three-byte sequence.
  EXPECT_EQ(json["title"], "\x1B]0;x\x07\xEF\xBF\xBD\xEF\xBD\xA1");
  EXPECT_EQ(json["catalogue"]["name"], "Bad \xEF\xBF\xBD\x1B[31m name [b1]");
  // The [b1] tag in the name gives the status bad.
  EXPECT_EQ(json["catalogue"]["status"], "bad");
  for (const ReportLine& l : report_lines(f.report, f.catalogue)) {
    // The cast makes bytes of 0x80 and up positive, so UTF-8 in the text is not counted as control
    // characters where char is signed.
    for (const char c : l.text) EXPECT_FALSE(static_cast<uint8_t>(c) < 0x20 || c == 0x7F) << l.label << ": " << l.text;
  }
  // In the text report the controls are escaped, while the replaced and mapped bytes stay as
  // UTF-8.
  EXPECT_EQ(line(report_lines(f.report, f.catalogue), "Title"), "\\x1b]0;x\\x07\xEF\xBF\xBD\xEF\xBD\xA1");
}

TEST(ReportLines, ChecksumAndCatalogueInTheirColours) {
  ConsoleColor color{};
  const Fixture good = fixture("Test Cartridge (E) [!]");
  std::vector<ReportLine> lines = report_lines(good.report, good.catalogue);
  std::vector<std::string> labels;
  for (const ReportLine& l : lines) labels.push_back(l.label);
  // A report on an image alone has these twelve lines in this order.
  EXPECT_EQ(labels, (std::vector<std::string>{"Title", "Game id", "Version", "Boot code", "Checksum", "Size", "CRC-32",
                                              "MD5", "SHA-1", "SHA-256", "Catalogue", "DAT"}));
  EXPECT_EQ(line(lines, "Game id"), "NABP, Europe");
  EXPECT_EQ(line(lines, "Boot code"), "unknown");
  // Only part of the checksum line is matched: the family, given as 6105/7105, and the notice
  // colour.
  EXPECT_NE(line(lines, "Checksum", &color).find(" matches (6105/7105)"), std::string::npos);
  EXPECT_EQ(color, ConsoleColor::notice);
  EXPECT_EQ(line(lines, "Size"), "1052672 bytes, big-endian");
  EXPECT_EQ(line(lines, "Catalogue", &color), "Test Cartridge (E) [!]: verified, save type SRAM");
  EXPECT_EQ(color, ConsoleColor::notice);

  Fixture damaged = fixture("Test Cartridge (E) [o1]");
  // Flipping one bit breaks the header checksum and changes the MD5.
  damaged.image[0x1234] ^= 0x04;
  // The image is scanned again, in pieces of 4096, so the report reflects the changed byte.
  damaged.report = scan(damaged.image, RomByteOrder::big, 4096, &damaged.catalogue.catalogue);
  lines = report_lines(damaged.report, damaged.catalogue);
  // rfind at position 0 works as a starts-with check.
  EXPECT_EQ(line(lines, "Checksum", &color).rfind("DOES NOT MATCH", 0), 0u) << line(lines, "Checksum");
  EXPECT_EQ(color, ConsoleColor::error);
  // Its MD5 changed with the bit: the header's CRC pair is all the catalogue could go by.
  EXPECT_EQ(line(lines, "Catalogue", &color), "not listed");

  const Fixture overdump = fixture("Test Cartridge (E) [o1]");
  EXPECT_EQ(line(report_lines(overdump.report, overdump.catalogue), "Catalogue", &color),
            "Test Cartridge (E) [o1]: overdump, save type SRAM");
  EXPECT_EQ(color, ConsoleColor::error);
  // An [o1] entry makes the report suspect and is shown in the error colour as an overdump.
  EXPECT_EQ(overdump.report.suspect, 1);

  // Listed by its CRC pair alone.
  Fixture unconfirmed = fixture(nullptr);
  char pair[40];
  // The pair goes in as two eight-digit uppercase hex numbers on a CRC line.
  std::snprintf(pair, sizeof pair, "CRC=%08X %08X\n", unconfirmed.report.header.crc1, unconfirmed.report.header.crc2);
  const std::string text = std::string("[00000000000000000000000000000000]\nGoodName=Known (E) [!]\n") + pair;
  rom_catalogue_parse(text.data(), static_cast<uint32_t>(text.size()), &unconfirmed.catalogue.catalogue);
  // The image is scanned again so finish can look it up with the newly parsed entry.
  unconfirmed.report = scan(unconfirmed.image, RomByteOrder::big, 8192, &unconfirmed.catalogue.catalogue);
  EXPECT_EQ(line(report_lines(unconfirmed.report, unconfirmed.catalogue), "Catalogue", &color),
            "unconfirmed: the header names Known (E) [!], but the image matches no known dump of it; the dump may "
            "be bad or may be the wrong size");
  EXPECT_EQ(color, ConsoleColor::error);
  // The JSON names crc as what matched, where the good fixture says md5.
  EXPECT_EQ(Json::parse(report_json(unconfirmed.report, unconfirmed.catalogue, nullptr))["catalogue"]["matched_by"],
            "crc");

  // A source that failed to load shows its path and its problem in the Catalogue line.
  CatalogueSource missing;
  missing.path = "/nowhere/mupen64plus.ini";
  missing.problem = "No such file or directory";
  EXPECT_EQ(line(report_lines(good.report, missing), "Catalogue"),
            "none (/nowhere/mupen64plus.ini: No such file or directory)");
}

// After a dump: how its size was decided and on what, the canaries, and what its verification found
// or what proved the image.
TEST(ReportLines, WhatADumpAdds) {
  ConsoleColor color{};
  const Fixture good = fixture("Test Cartridge (E) [!]");
  // An open-bus size found from 48 samples, with three canaries and verification left at its
  // default.
  DumpOutcome dump{.output = "out.z64",
                   .size = 12 * 1024 * 1024,
                   .size_evidence = {.rule = SizeRule::open_bus, .compared = 48, .sampled = true},
                   .canaries = 3};
  std::vector<ReportLine> lines = report_lines(good.report, good.catalogue, &dump);
  // The outcome adds three lines to the twelve: Sized by, Canaries and Verified.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(line(lines, "Sized by"), "open bus from 12 MiB: 48 of 48 sampled chunks are open bus");
  EXPECT_EQ(line(lines, "Canaries"), "3 re-reads of the first chunk, each as first read");
  // The default verification reads as skipped by --no-verify.
  EXPECT_EQ(line(lines, "Verified"), "not verified (--no-verify)");
  dump.verified = Verified::proven;
  dump.proof = {.source = "the catalogue", .name = "Test Cartridge (E) [!]"};
  // A proof names its source and the listed name, in the notice colour.
  EXPECT_EQ(line(report_lines(good.report, good.catalogue, &dump), "Verified", &color),
            "proven by the catalogue: Test Cartridge (E) [!]");
  EXPECT_EQ(color, ConsoleColor::notice);
  dump.verified = Verified::read_twice;
  dump.reread_chunks = 1;
  // One re-read chunk still counts as agreed, and the count is singular.
  EXPECT_EQ(line(report_lines(good.report, good.catalogue, &dump), "Verified", &color),
            "read twice and agreed; 1 chunk needed re-reads");
  EXPECT_EQ(color, ConsoleColor::notice);
  dump.reread_chunks = 3;
  dump.unstable = {0x1002000, 0x1FFE000};
  // Any unstable chunk turns the line to the error colour. Each device address is listed as eight
  // lowercase hex digits, before the re-read count.
  EXPECT_EQ(line(report_lines(good.report, good.catalogue, &dump), "Verified", &color),
            "2 chunks never read the same twice in a row, at device addresses 0x01002000, 0x01ffe000; 3 chunks "
            "needed re-reads");
  EXPECT_EQ(color, ConsoleColor::error);
}

// An image's hashes in big order alone.
DatImage big_order(const RomHashes& hashes, uint64_t size) {
  // orders is a bit set holding only the big-order bit, and hashes are filled for that order
  // alone.
  DatImage image{.size = size, .written = RomByteOrder::big, .orders = dat_order_bit(RomByteOrder::big)};
  image.hashes[static_cast<size_t>(RomByteOrder::big)] = hashes;
  return image;
}

// The catalogue proves an image it lists by MD5 as a verified good dump, and nothing else.
TEST(ProveImage, AGoodDumpListedByItsMd5) {
  // Only the name ending in [!] is proven. The [b1] dump and the untagged name are listed but
  // prove nothing.
  for (const char* name : {"Test Cartridge (E) [!]", "Test Cartridge (E) [b1]", "Test Cartridge (E)"}) {
    SCOPED_TRACE(name);
    const Fixture f = fixture(name);
    const ImageProof proof =
        prove_image({.catalogue = &f.catalogue}, big_order(f.report.hashes, f.report.size), f.report.size);
    const bool good = std::string(name).ends_with("[!]");
    EXPECT_EQ(proof.proven(), good);
    EXPECT_EQ(proof.source, good ? "the catalogue" : "");
    EXPECT_EQ(proof.name, good ? name : "");
  }
  const Fixture f = fixture("Test Cartridge (E) [!]");
  RomHashes other = f.report.hashes;
  // One changed MD5 bit makes an image the catalogue does not list.
  other.md5[0] ^= 1;
  EXPECT_FALSE(prove_image({.catalogue = &f.catalogue}, big_order(other, f.report.size), f.report.size).proven())
      << "another image";
  // An empty set of sources proves nothing.
  EXPECT_FALSE(prove_image({}, big_order(f.report.hashes, f.report.size), f.report.size).proven()) << "no source";
  CatalogueSource unloaded = f.catalogue;
  unloaded.loaded = false;
  // A catalogue not marked loaded proves nothing, even with the entry still in it.
  EXPECT_FALSE(prove_image({.catalogue = &unloaded}, big_order(f.report.hashes, f.report.size), f.report.size).proven());
}

TEST(LoadCatalogue, AMissingOrUnreadableFileSaysWhy) {
  CatalogueSource source;
  // A missing file returns false, leaves loaded false and records a reason in problem.
  EXPECT_FALSE(load_catalogue("no-such-catalogue.ini", source));
  EXPECT_FALSE(source.loaded);
  EXPECT_FALSE(source.problem.empty());
  // A directory opens on some systems but cannot be read as a file.
  EXPECT_FALSE(load_catalogue(".", source));
  EXPECT_FALSE(source.problem.empty());
}

}  // namespace
}  // namespace cartdump
