/*
 * Reads the text values of a DAT rom entry into a DatRom and records in rom.fields which of them
 * were read. dat_set_rom_field picks a reader from the key: read_size for decimal digits, read_crc
 * for the CRC-32, and read_digest for the fixed-size hashes. Each reader writes its output only
 * when the whole text reads. dat_bom_length lets both DAT readers step over a leading byte order
 * mark.
 */
#include "rom/dat_values.h"

namespace cartdump {
namespace {

// The value of one hexadecimal digit in either case, or -1 for any other character; every caller
// takes -1 as a refusal of the whole value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads N bytes from exactly 2N digits, high nibble first, so "1f" gives 0x1F. The bytes are built
// in out and copied to digest only once every digit has read, so a bad string leaves digest as it
// was.
template <size_t N>
bool read_digest(std::string_view text, std::array<uint8_t, N>& digest) {
  if (text.size() != 2 * N) return false;
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  digest = out;
  return true;
}

// At most 8 digits, so the value always fits 32 bits. Shorter text reads as if it had leading
// zeros: "ff" gives 0x000000FF.
bool read_crc(std::string_view text, uint32_t& crc) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  crc = value;
  return true;
}

// At most 19 decimal digits, which a 64-bit size always holds.
bool read_size(std::string_view text, uint64_t& size) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  size = value;
  return true;
}

}  // namespace

size_t dat_bom_length(const uint8_t* data, size_t length) {
  return length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
}

void dat_set_rom_field(DatRom& rom, std::string_view key, std::string_view value) {
  uint8_t bit = 0;
  bool read = false;
  if (key == "name") {
    rom.name.assign(value);
  } else if (key == "status" || key == "flags") {
    rom.status.assign(value);
  } else if (key == "size") {
    bit = kDatSize;
    read = read_size(value, rom.size);
  } else if (key == "crc") {
    bit = kDatCrc;
    read = read_crc(value, rom.crc32);
  } else if (key == "md5") {
    bit = kDatMd5;
    read = read_digest(value, rom.md5);
  } else if (key == "sha1") {
    bit = kDatSha1;
    read = read_digest(value, rom.sha1);
  } else if (key == "sha256") {
    bit = kDatSha256;
    read = read_digest(value, rom.sha256);
  }
  // A key given twice counts as its last value: one that cannot be read takes the field back, and
  // its value with it.
  if (bit == 0) return;
  // Only a value that reads sets the field's bit. A value that does not read clears the bit and
  // zeroes the field below, even when an earlier key had set it.
  if (read) {
    rom.fields = static_cast<uint8_t>(rom.fields | bit);
    return;
  }
  rom.fields = static_cast<uint8_t>(rom.fields & ~bit);
  if (bit == kDatSize) rom.size = 0;
  if (bit == kDatCrc) rom.crc32 = 0;
  if (bit == kDatMd5) rom.md5 = {};
  if (bit == kDatSha1) rom.sha1 = {};
  if (bit == kDatSha256) rom.sha256 = {};
}

}  // namespace cartdump
