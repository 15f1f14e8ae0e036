/*
 * Computes CRC-16 (polynomial 0x1021, MSB first, zero start) and reflected CRC-32 (polynomial
 * 0xEDB88320) checksums from 256-entry lookup tables built at compile time; crc32_ieee starts a
 * CRC-32 and crc32_update extends one.
 */
#include "link/crc.h"

#include <array>

namespace cartdump {
namespace {

// Each entry is the index shifted into the top byte of the register and run through eight
// shift-and-xor steps; bits pushed above 16 are dropped when stored.
constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t value = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
    }
    table[i] = static_cast<uint16_t>(value);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();
static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[2] == 0x2042 && kCrc16Table[3] == 0x3063);

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();
static_assert(kCrc32Table[1] == 0x77073096 && kCrc32Table[255] == 0x2D02EF8D);

}  // namespace

uint16_t crc16_xmodem(const uint8_t* block, uint32_t block_length) {
  uint16_t crc = 0;
  // The last two bytes of the block are excluded, so blocks shorter than two bytes cover nothing
  // and return 0.
  const uint32_t covered = block_length < 2 ? 0 : block_length - 2;
  for (uint32_t i = 0; i < covered; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ block[i]) & 0xFF]);
  }
  return crc;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  // Inverting on entry and exit lets a returned value be passed back as crc to continue over more
  // data, matching one call over the joined bytes.
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    c = (c >> 8) ^ kCrc32Table[(c ^ data[i]) & 0xFF];
  }
  return c ^ 0xFFFFFFFFu;
}

// Starting from 0 makes the register all ones after the entry inversion.
uint32_t crc32_ieee(const uint8_t* data, uint32_t length) { return crc32_update(0, data, length); }

}  // namespace cartdump
