/*
 * Tells a DAT's format from its first non-blank byte and hands the bytes to that format's reader.
 * It then matches an image's hashes, held per byte order, against every rom. dat_orders narrows
 * the orders a DAT can list, strongest names the hash a match stands on, and same_hashes requires
 * every hash the rom gives to agree.
 */
#include "rom/dat.h"

#include <string_view>

#include "rom/dat_values.h"

namespace cartdump {
namespace {

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The header's name in lower case without blanks, hyphens and underscores.
std::string squeezed(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '-' && c != '_' && c != '\t') out += lower(c);
  }
  return out;
}

// A hash the rom does not give never blocks a match. With no hash bits at all this returns true,
// which is why dat_match also rejects roms whose strongest hash is none.
bool same_hashes(const DatRom& rom, const RomHashes& hashes) {
  return (!(rom.fields & kDatCrc) || rom.crc32 == hashes.crc32) && (!(rom.fields & kDatMd5) || rom.md5 == hashes.md5) &&
         (!(rom.fields & kDatSha1) || rom.sha1 == hashes.sha1) &&
         (!(rom.fields & kDatSha256) || rom.sha256 == hashes.sha256);
}

// SHA-1 ranks above MD5, which ranks above CRC-32; SHA-256 is chosen only when the rom gives none
// of those three. For example, fields 0x11 (size, SHA-256) gives sha256, while 0x1B (size, CRC,
// SHA-1) gives sha1.
DatMatchKind strongest(uint8_t fields) {
  if (fields & kDatSha1) return DatMatchKind::sha1;
  if (fields & kDatMd5) return DatMatchKind::md5;
  if (fields & kDatCrc) return DatMatchKind::crc32;
  if (fields & kDatSha256) return DatMatchKind::sha256;
  return DatMatchKind::none;
}

}  // namespace

int dat_parse(const uint8_t* data, size_t length, Dat* dat, DatError* error) {
  // Told apart by content: XML begins with '<' (after a byte order mark and blanks), the
  // ClrMamePro form with a word and an opening parenthesis.
  size_t at = dat_bom_length(data, length);
  while (at < length && is_blank(data[at])) ++at;
  if (at < length && data[at] == '<') return dat_read_logiqx(data, length, dat, error);
  // ClrMamePro needs a non-empty word ended by a blank or '(' and then a '(' after any blanks.
  // "clrmamepro (" passes; a file opening with "(" or a quoted word leaves word_end at at and
  // fails.
  size_t word_end = at;
  while (word_end < length && !is_blank(data[word_end]) && data[word_end] != '(' && data[word_end] != ')' &&
         data[word_end] != '"') {
    ++word_end;
  }
  size_t next = word_end;
  while (next < length && is_blank(data[next])) ++next;
  if (word_end > at && next < length && data[next] == '(') return dat_read_clrmamepro(data, length, dat, error);
  *dat = Dat{};
  *error = DatError{0, "neither a Logiqx XML DAT nor a ClrMamePro DAT"};
  return 0;
}

bool dat_status_bad(const DatRom& rom) { return rom.status == "baddump" || rom.status == "nodump"; }

// A header named "Nintendo 64 (Big-Endian)" squeezes to "nintendo64(bigendian)" and gives the big
// bit alone. An unmarked header with a byteswapped image gives both the big and byteswapped bits.
uint8_t dat_orders(const Dat& dat, RomByteOrder written) {
  const std::string name = squeezed(dat.name);
  if (name.find("bigendian") != std::string::npos) return dat_order_bit(RomByteOrder::big);
  if (name.find("byteswapped") != std::string::npos) return dat_order_bit(RomByteOrder::byteswapped);
  const RomByteOrder as_written = written == RomByteOrder::unknown ? RomByteOrder::big : written;
  return static_cast<uint8_t>(dat_order_bit(RomByteOrder::big) | dat_order_bit(as_written));
}

const char* dat_match_kind_name(DatMatchKind kind) {
  switch (kind) {
    case DatMatchKind::crc32:
      return "crc32";
    case DatMatchKind::md5:
      return "md5";
    case DatMatchKind::sha1:
      return "sha1";
    case DatMatchKind::sha256:
      return "sha256";
    case DatMatchKind::none:
      break;
  }
  return "none";
}

std::vector<DatMatch> dat_match(const Dat& dat, const DatImage& image) {
  std::vector<DatMatch> matches;
  // Only the orders the DAT may list and the image also holds hashes for are tried.
  const uint8_t orders = static_cast<uint8_t>(dat_orders(dat, image.written) & image.orders);
  for (uint32_t g = 0; g < dat.games.size(); ++g) {
    const DatGame& game = dat.games[g];
    for (uint32_t r = 0; r < game.roms.size(); ++r) {
      const DatRom& rom = game.roms[r];
      const DatMatchKind by = strongest(rom.fields);
      if (!(rom.fields & kDatSize) || rom.size != image.size || by == DatMatchKind::none) continue;
      // Big order first, then the others: one match per rom.
      for (uint32_t o = 0; o < image.hashes.size(); ++o) {
        const auto order = static_cast<RomByteOrder>(o);
        if ((orders & dat_order_bit(order)) && same_hashes(rom, image.hashes[o])) {
          matches.push_back({g, r, by, order});
          break;
        }
      }
    }
  }
  return matches;
}

bool dat_match_proves(DatMatchKind kind) {
  return kind == DatMatchKind::sha1 || kind == DatMatchKind::md5 || kind == DatMatchKind::sha256;
}

}  // namespace cartdump
