// What the dump decides from the device's replies alone, without further commands: whether the
// device answers the addresses asked, where the cartridge's data ends, and whether a chunk read
// again is the one read before. Pure functions over reply bytes and what the dump keeps of each
// chunk, so that they can be tested and fuzzed apart from the device.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/units.h"
#include "rom/hashes.h"

namespace cartdump {

inline constexpr uint32_t kRomWindow = 64 * kMiB;  // the ROM window from device address 0x1000000
inline constexpr uint32_t kChunkLength = 0x2000;  // the chunk the dump reads, and the rules count in

// The sizes a cartridge comes in, which --size auto tries in turn: 4, 8, 12, 16, 20, 24, 32, 40, 48
// and 64 MiB, the last the whole window.
std::span<const uint32_t> size_candidates();

// How a dump's size was decided.
enum class SizeRule : uint8_t {
  asked,     // --size N, or the 16 MiB of the run without arguments
  mirror,    // what follows the size repeats the image
  open_bus,  // what follows the size is the console's open bus
  limit,     // neither was shown before the end of the window
};

// "mirror from 32 MiB", "open bus from 12 MiB", "up to the 64 MiB limit", "asked for 16 MiB".
std::string size_reason(SizeRule rule, uint32_t size);

// What a size was decided on.
struct SizeEvidence {
  SizeRule rule = SizeRule::asked;
  uint32_t compared = 0;     // chunks read past the size, every one of them agreeing with the rule
  bool sampled = false;      // the probe's samples decided; otherwise every chunk the dump read past it
  uint32_t reread = 0;       // of those, chunks read again until two reads agreed before they did
  uint32_t extra_reads = 0;  // reads the decision cost beyond the image's own chunks
};

// size_reason, and for a mirror or open bus what it rests on: "mirror from 8 MiB: 40 of 40 sampled
// chunks repeat the image", "open bus from 16 MiB: 6144 of 6144 chunks read past it are open bus".
std::string size_evidence_text(const SizeEvidence& evidence, uint32_t size);

// Whether length bytes read from device address on are the console's open bus: each big-endian
// 16-bit halfword at address A reads as A & 0xFFFF. address and length are even.
bool is_open_bus(const uint8_t* bytes, uint32_t length, uint32_t address);

// The answer checks on the dump's first replies: the first chunk's first header_length bytes must
// be the header read from the same address just before, and the second chunk must differ from the
// first (a cartridge's first 8 KiB hold its header and boot code, which do not recur at 0x2000).
// Returns "" when both hold, otherwise what was seen, for "The device does not answer the
// addresses asked: ...". first and second are chunk_length bytes, read from address and from
// address + chunk_length.
std::string answer_problem(const uint8_t* header, uint32_t header_length, const uint8_t* first,
                           const uint8_t* second, uint32_t chunk_length, uint32_t address);

using ChunkDigest = std::array<uint8_t, kMd5Size>;

// What the dump keeps of a chunk of the window that it read: the MD5 of its bytes and what they
// looked like. Cheap enough to keep for every chunk of the window (8192 of them).
struct ChunkSeen {
  ChunkDigest digest{};
  bool read = false;
  bool uniform = false;   // one byte repeated: as a source of a mirror it proves nothing
  bool open_bus = false;  // the console's open bus at the chunk's own address
};

// What a chunk of kChunkLength bytes, read from device address, shows.
ChunkSeen chunk_seen(const uint8_t* bytes, uint32_t address);

// The samples of the size probe: the chunks (indices into the window, kChunkLength bytes each) that
// must all agree with rule before the dump takes candidate for the cartridge's end. Their number is
// one per 256 KiB of the candidate, so that they cost some 3% of the dump (see README):
//   - mirror: half of them spread evenly over [candidate, min(2 * candidate, window)), half spread
//     over the chunks of that span whose source (the chunk candidate below) is not uniform, and a
//     quarter as many again over [2 * candidate, min(3 * candidate, window)), the next multiple,
//     where the window reaches it;
//   - open bus: eight over the first MiB past the candidate, one per 128 KiB, the rest spread
//     evenly from there to the window's end.
// seen gives the uniform chunks below the candidate (it covers the window). Sorted, each once.
std::vector<uint32_t> probe_samples(SizeRule rule, uint32_t candidate, uint32_t window, std::span<const ChunkSeen> seen);

// Whether chunk index, read, agrees with rule at candidate: for a mirror its digest is that of the
// chunk at index modulo the candidate (the image below repeated), for open bus it is open bus.
bool agrees_with(SizeRule rule, uint32_t candidate, std::span<const ChunkSeen> seen, uint32_t index);

// Every chunk read past candidate held against rule.
struct RuleCheck {
  uint32_t compared = 0;               // chunks read at or past the candidate
  std::vector<uint32_t> disagreeing;  // the indices of those that do not agree, in order
};
RuleCheck check_rule(SizeRule rule, uint32_t candidate, std::span<const ChunkSeen> seen);

// The number of bits in which two byte ranges of length bytes differ.
uint32_t bits_differing(const uint8_t* a, const uint8_t* b, uint32_t length);

}  // namespace cartdump
