// What the two DAT fuzz targets check of any Dat a reader gave:
//   - a refused file leaves an empty Dat and says why;
//   - the same bytes read again give the same Dat;
//   - written back out in the reader's own format, the Dat reads as itself;
//   - an image with the size and hashes a rom gives matches that rom, by its strongest hash.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "fuzz/support/fuzz_check.h"
#include "rom/dat.h"

namespace cartdump::fuzz {

using DatReader = int (*)(const uint8_t*, size_t, Dat*, DatError*);

inline std::string hex_bytes(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

inline bool same_rom(const DatRom& a, const DatRom& b) {
  return a.name == b.name && a.status == b.status && a.fields == b.fields && a.size == b.size && a.crc32 == b.crc32 &&
         a.md5 == b.md5 && a.sha1 == b.sha1 && a.sha256 == b.sha256;
}

inline bool same_dat(const Dat& a, const Dat& b) {
  if (a.format != b.format || a.name != b.name || a.version != b.version || a.description != b.description ||
      a.games.size() != b.games.size()) {
    return false;
  }
  for (size_t g = 0; g < a.games.size(); ++g) {
    const DatGame& x = a.games[g];
    const DatGame& y = b.games[g];
    if (x.name != y.name || x.description != y.description || x.roms.size() != y.roms.size()) return false;
    for (size_t r = 0; r < x.roms.size(); ++r) {
      if (!same_rom(x.roms[r], y.roms[r])) return false;
    }
  }
  return true;
}

// The fields a rom gives, each as (key, value text) in the writer's hands.
template <typename Put>
void rom_fields(const DatRom& rom, Put put) {
  char number[24];
  if (rom.fields & kDatSize) {
    std::snprintf(number, sizeof number, "%" PRIu64, rom.size);
    put("size", number);
  }
  if (rom.fields & kDatCrc) {
    std::snprintf(number, sizeof number, "%08" PRIx32, rom.crc32);
    put("crc", number);
  }
  if (rom.fields & kDatMd5) put("md5", hex_bytes(rom.md5.data(), rom.md5.size()));
  if (rom.fields & kDatSha1) put("sha1", hex_bytes(rom.sha1.data(), rom.sha1.size()));
  if (rom.fields & kDatSha256) put("sha256", hex_bytes(rom.sha256.data(), rom.sha256.size()));
}

inline void check_dat(DatReader read, const uint8_t* data, size_t size, std::string (*write)(const Dat&)) {
  Dat dat;
  DatError error;
  const int result = read(data, size, &dat, &error);
  FUZZ_CHECK(result == 0 || result == 1, "returned %d", result);
  if (result == 0) {
    FUZZ_CHECK(dat.games.empty() && dat.name.empty() && dat.version.empty(), "a refused file left entries");
    FUZZ_CHECK(!error.text.empty(), "refused without a reason");
    return;
  }
  Dat again;
  FUZZ_CHECK(read(data, size, &again, &error) == 1 && same_dat(dat, again), "read twice, two answers");

  const std::string written = write(dat);
  Dat back;
  const int back_result =
      read(reinterpret_cast<const uint8_t*>(written.data()), written.size(), &back, &error);
  FUZZ_CHECK(back_result == 1, "its own writing refused: line %u: %s", error.line, error.text.c_str());
  FUZZ_CHECK(same_dat(dat, back), "its own writing reads as another DAT");

  // Every rom that gives a size and a hash matches an image with them (big order, a neutral name).
  Dat neutral = dat;
  neutral.name = "fuzzed";
  size_t checked = 0;
  for (uint32_t g = 0; g < neutral.games.size() && checked < 64; ++g) {
    for (uint32_t r = 0; r < neutral.games[g].roms.size() && checked < 64; ++r) {
      const DatRom& rom = neutral.games[g].roms[r];
      if (!(rom.fields & kDatSize) || !(rom.fields & (kDatCrc | kDatMd5 | kDatSha1 | kDatSha256))) continue;
      ++checked;
      DatImage image{.size = rom.size, .written = RomByteOrder::big, .orders = dat_order_bit(RomByteOrder::big)};
      RomHashes& h = image.hashes[static_cast<size_t>(RomByteOrder::big)];
      h.crc32 = rom.crc32, h.md5 = rom.md5, h.sha1 = rom.sha1, h.sha256 = rom.sha256;
      bool found = false;
      for (const DatMatch& m : dat_match(neutral, image)) {
        if (m.game == g && m.rom == r) {
          found = true;
          const DatMatchKind expected = (rom.fields & kDatSha1)  ? DatMatchKind::sha1
                                        : (rom.fields & kDatMd5) ? DatMatchKind::md5
                                        : (rom.fields & kDatCrc) ? DatMatchKind::crc32
                                                                 : DatMatchKind::sha256;
          FUZZ_CHECK(m.by == expected, "matched by %s", dat_match_kind_name(m.by));
        }
      }
      FUZZ_CHECK(found, "game %u rom %u does not match its own hashes", g, r);
    }
  }
}

}  // namespace cartdump::fuzz
