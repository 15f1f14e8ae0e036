/*
 * Decides, from reply bytes alone, where a cartridge's data ends and whether the device answers
 * the addresses asked. It works in kChunkLength chunks indexed from the window's start. chunk_seen
 * records each read chunk's digest and shape. probe_samples picks the chunks to read past a
 * candidate size, and agrees_with and check_rule test them against a mirror or open bus rule.
 * Every function takes its input as arguments and keeps no state between calls.
 */
#include "app/dump_rules.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace cartdump {
namespace {


constexpr uint32_t kCandidates[] = {4 * kMiB,  8 * kMiB,  12 * kMiB, 16 * kMiB, 20 * kMiB,
                                    24 * kMiB, 32 * kMiB, 40 * kMiB, 48 * kMiB, 64 * kMiB};
// Without this check, a candidate list ending short of the window would give --size auto a largest
// size that is not the whole window.
static_assert(kCandidates[std::size(kCandidates) - 1] == kRomWindow);

struct RuleText {
  SizeRule rule;
  const char* format;
};

// One probe sample per this much of the candidate size: 16 at 4 MiB, 128 at 32 MiB.
constexpr uint32_t kSampleSpacing = 256 * 1024;
// Open bus: the first MiB past the candidate gets one sample per 128 KiB.
constexpr uint32_t kNearSamples = 8;
// 128 chunks, so each near sample of probe_samples lies 16 chunks (128 KiB) after the previous
// one.
constexpr uint32_t kNearSpan = kMiB / kChunkLength;

// count indices spread evenly over [first, first + length), first among them; all of them when
// there are no more than count.
void spread(uint32_t first, uint32_t length, uint32_t count, std::vector<uint32_t>& out) {
  if (count == 0) return;
  if (length <= count) {
    for (uint32_t i = 0; i < length; ++i) out.push_back(first + i);
    return;
  }
  // The product is taken in 64 bits so that a large length cannot overflow. Example: first 10,
  // length 100, count 4 gives 10, 35, 60, 85.
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + static_cast<uint32_t>(uint64_t{i} * length / count));
}

constexpr RuleText kRuleTexts[] = {
    {SizeRule::asked, "asked for %u MiB"},
    {SizeRule::mirror, "mirror from %u MiB"},
    {SizeRule::open_bus, "open bus from %u MiB"},
    {SizeRule::limit, "up to the %u MiB limit"},
};

}  // namespace

std::span<const uint32_t> size_candidates() { return kCandidates; }

std::string size_reason(SizeRule rule, uint32_t size) {
  const auto entry = std::ranges::find(kRuleTexts, rule, &RuleText::rule);
  char text[64];
  // The size is printed in whole MiB, so 12 MiB prints "12".
  std::snprintf(text, sizeof text, entry->format, static_cast<unsigned>(size / kMiB));
  return text;
}

std::string size_evidence_text(const SizeEvidence& evidence, uint32_t size) {
  std::string text = size_reason(evidence.rule, size);
  // Only mirror and open bus rest on chunks read past the size, so only they get the counts
  // appended.
  if (evidence.rule != SizeRule::mirror && evidence.rule != SizeRule::open_bus) return text;
  text += ": " + std::to_string(evidence.compared) + " of " + std::to_string(evidence.compared) +
          (evidence.sampled ? " sampled chunks " : " chunks read past it ") +
          (evidence.rule == SizeRule::mirror ? "repeat the image" : "are open bus");
  if (evidence.reread > 0) text += ", " + std::to_string(evidence.reread) + " of them once read again";
  return text;
}

bool is_open_bus(const uint8_t* bytes, uint32_t length, uint32_t address) {
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    // Only the low 16 bits of the address show. At address 0x1000002 the halfword must read 00 02,
    // and the next 00 04.
    const uint32_t low = (address + i) & 0xFFFF;
    if (bytes[i] != (low >> 8) || bytes[i + 1] != (low & 0xFF)) return false;
  }
  return true;
}

ChunkSeen chunk_seen(const uint8_t* bytes, uint32_t address) {
  ChunkSeen seen;
  rom_md5(bytes, kChunkLength, seen.digest.data());
  seen.read = true;
  seen.uniform = std::all_of(bytes, bytes + kChunkLength, [&](uint8_t b) { return b == bytes[0]; });
  seen.open_bus = is_open_bus(bytes, kChunkLength, address);
  return seen;
}

std::vector<uint32_t> probe_samples(SizeRule rule, uint32_t candidate, uint32_t window,
                                    std::span<const ChunkSeen> seen) {
  // Example: a 4 MiB candidate gives 16 samples, starting at chunk 512 of 8192. The floor of 2
  // keeps at least one sample per half.
  const uint32_t count = std::max<uint32_t>(candidate / kSampleSpacing, 2);
  const uint32_t first = candidate / kChunkLength;
  const uint32_t end = window / kChunkLength;
  std::vector<uint32_t> samples;
  // A candidate at or past the window's end, such as 64 MiB, leaves nothing to sample.
  if (first >= end) return samples;
  if (rule == SizeRule::mirror) {
    const uint32_t span = std::min(2 * first, end) - first;
    spread(first, span, count / 2, samples);
    // Where the image below is not one repeated byte: a uniform chunk proves nothing.
    std::vector<uint32_t> telling;
    for (uint32_t source = 0; source < span; ++source) {
      if (seen[source].read && !seen[source].uniform) telling.push_back(first + source);
    }
    // The middle of each of count / 2 equal parts of them, between the even spread's samples.
    const uint64_t parts = std::min<uint64_t>(count / 2, telling.size());
    // Example: 100 telling chunks in 4 parts take entries 12, 37, 62 and 87.
    for (uint64_t i = 0; i < parts; ++i) samples.push_back(telling[(2 * i + 1) * telling.size() / (2 * parts)]);
    if (2 * first < end) spread(2 * first, std::min(3 * first, end) - 2 * first, count / 4, samples);
  } else if (rule == SizeRule::open_bus) {
    for (uint32_t i = 0; i < kNearSamples && first + i * (kNearSpan / kNearSamples) < end; ++i) {
      samples.push_back(first + i * (kNearSpan / kNearSamples));
    }
    if (first + kNearSpan < end && count > kNearSamples) {
      spread(first + kNearSpan, end - first - kNearSpan, count - kNearSamples, samples);
    }
  }
  std::sort(samples.begin(), samples.end());
  // The even spread and the telling samples may name the same chunk, so duplicates are removed
  // after sorting.
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  return samples;
}

bool agrees_with(SizeRule rule, uint32_t candidate, std::span<const ChunkSeen> seen, uint32_t index) {
  const ChunkSeen& chunk = seen[index];
  if (rule == SizeRule::open_bus) return chunk.read && chunk.open_bus;
  if (rule != SizeRule::mirror) return false;
  // Example: at a 4 MiB candidate (512 chunks), chunk 700 must match chunk 188.
  const ChunkSeen& source = seen[index % (candidate / kChunkLength)];
  return chunk.read && source.read && chunk.digest == source.digest;
}

RuleCheck check_rule(SizeRule rule, uint32_t candidate, std::span<const ChunkSeen> seen) {
  RuleCheck check;
  for (uint32_t index = candidate / kChunkLength; index < seen.size(); ++index) {
    // Chunks never read are neither counted nor listed, so compared can fall short of the chunks
    // past the candidate.
    if (!seen[index].read) continue;
    ++check.compared;
    if (!agrees_with(rule, candidate, seen, index)) check.disagreeing.push_back(index);
  }
  return check;
}

uint32_t bits_differing(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t bits = 0;
  // Example: 0x0F against 0x0C differs in 2 bits. The canary compares this total against
  // kCanarySlackBits.
  for (uint32_t i = 0; i < length; ++i) bits += static_cast<uint32_t>(std::popcount(static_cast<unsigned>(a[i] ^ b[i])));
  return bits;
}

std::string answer_problem(const uint8_t* header, uint32_t header_length, const uint8_t* first,
                           const uint8_t* second, uint32_t chunk_length, uint32_t address) {
  char text[256];
  // The header test comes first. A first chunk that fails it is reported whatever the second chunk
  // holds.
  if (std::memcmp(first, header, header_length) != 0) {
    const bool zeros = std::all_of(first, first + chunk_length, [](uint8_t b) { return b == 0; });
    std::snprintf(text, sizeof text, "the %u bytes at 0x%08X came back %s the header read from there just before",
                  static_cast<unsigned>(chunk_length), static_cast<unsigned>(address),
                  zeros ? "as zeros, unlike" : "different from");
    return text;
  }
  if (std::memcmp(first, second, chunk_length) == 0) {
    std::snprintf(text, sizeof text, "the %u bytes at 0x%08X are those at 0x%08X again",
                  static_cast<unsigned>(chunk_length), static_cast<unsigned>(address + chunk_length),
                  static_cast<unsigned>(address));
    return text;
  }
  // An empty string means both checks held.
  return "";
}

}  // namespace cartdump
