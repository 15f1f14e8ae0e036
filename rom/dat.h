// DAT files: the preservation groups' lists of every known good dump of a system, each with its
// name, size and hashes, and the matching of an image against them. Two formats, told apart by
// their content:
//
//   Logiqx XML     <datafile><header><name>…</name><version>…</version></header>
//                  <game name="…"><description>…</description>
//                  <rom name="…" size="…" crc="…" md5="…" sha1="…" sha256="…" status="…"/></game>…
//                  </datafile>
//                  read by a well-kept XML library (rom/xml.h), with DTD processing off: the
//                  DOCTYPE that names the format's DTD is set aside unread, and one that declares
//                  markup of its own (entities, say) refuses the file;
//   ClrMamePro     clrmamepro ( name "…" version "…" … )
//                  game ( name "…" description "…" rom ( name "…" size N crc X md5 X sha1 X ) )
//                  read by the project's own tokenizer (rom/dat_clrmamepro.cpp).
//
// "machine" stands for "game" in both. A value that cannot be read (a size that is no decimal
// number, a hash of the wrong length or with other than hexadecimal digits) counts as not given; a
// rom without its size or without any hash matches nothing. A file whose syntax is broken (XML not
// well formed, a block or a quote not closed, the file cut short) is refused as a whole, with the
// line where it broke: its entries are not taken.
//
// Matching is a pure function of the image's hashes (see dat_match).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rom/byte_order.h"
#include "rom/hashes.h"

namespace cartdump {

// The fields a rom gave, as bits of DatRom::fields.
inline constexpr uint8_t kDatSize = 0x01;
inline constexpr uint8_t kDatCrc = 0x02;
inline constexpr uint8_t kDatMd5 = 0x04;
inline constexpr uint8_t kDatSha1 = 0x08;
inline constexpr uint8_t kDatSha256 = 0x10;

struct DatRom {
  std::string name;
  std::string status;  // as the DAT gives it ("baddump", "nodump", "verified", ...); empty when none
  uint64_t size = 0;
  uint32_t crc32 = 0;
  std::array<uint8_t, kMd5Size> md5{};
  std::array<uint8_t, kSha1Size> sha1{};
  std::array<uint8_t, kSha256Size> sha256{};
  uint8_t fields = 0;
};

struct DatGame {
  std::string name;
  std::string description;
  std::vector<DatRom> roms;
};

enum class DatFormat : uint8_t { logiqx, clrmamepro };

struct Dat {
  DatFormat format = DatFormat::logiqx;
  std::string name;  // the header's, as the file gives them (any bytes)
  std::string version;
  std::string description;
  std::vector<DatGame> games;
};

// Why a file was refused, and where.
struct DatError {
  uint32_t line = 0;  // from 1; 0 where no line is meant
  std::string text;
};

// Reads a DAT in either format from length bytes, replacing what dat held. Returns 1, or 0 with
// error set when the file is refused (dat is then empty).
int dat_parse(const uint8_t* data, size_t length, Dat* dat, DatError* error);

// The two readers beneath dat_parse, each for its own format alone.
int dat_read_logiqx(const uint8_t* data, size_t length, Dat* dat, DatError* error);
int dat_read_clrmamepro(const uint8_t* data, size_t length, Dat* dat, DatError* error);

// The status a rom has when its DAT gives none.
inline constexpr const char* kDatGoodStatus = "good";
// Whether a rom's status makes an image that matches it suspect: "baddump" or "nodump".
bool dat_status_bad(const DatRom& rom);

// The hashes of one image in the byte orders DATs may list it in. Every rearrangement of an
// image's bytes is a different file to a DAT: one of the N64 comes in a big-endian and a
// byte-swapped variant.
struct DatImage {
  uint64_t size = 0;
  RomByteOrder written = RomByteOrder::big;  // the order the image is in
  uint8_t orders = 0;  // bit (1 << order) for each order whose hashes are held
  std::array<RomHashes, 4> hashes{};  // by RomByteOrder
};

inline constexpr uint8_t dat_order_bit(RomByteOrder order) { return static_cast<uint8_t>(1u << static_cast<unsigned>(order)); }

// The orders in which a DAT lists images, bits of DatImage::orders: its header's name says
// big-endian or byte-swapped (in any case, with or without a space or a hyphen:
// "Nintendo 64 (BigEndian)", "(Byte-Swapped)"); when it says neither, the image in big order and
// the image as written (written unknown counts as big).
uint8_t dat_orders(const Dat& dat, RomByteOrder written);

enum class DatMatchKind : uint8_t { none, crc32, md5, sha1, sha256 };

// "crc32", "md5", "sha1", "sha256"; "none".
const char* dat_match_kind_name(DatMatchKind kind);

struct DatMatch {
  uint32_t game = 0;  // indices into the DAT's games and that game's roms
  uint32_t rom = 0;
  DatMatchKind by = DatMatchKind::none;
  RomByteOrder order = RomByteOrder::big;  // the order of the image that matched
};

// Every rom of the DAT that the image matches, in the DAT's order. A rom matches when its size is
// the image's and every hash it gives (CRC-32, MD5, SHA-1, SHA-256) is the image's, in one of the
// DAT's orders (dat_orders) whose hashes the image holds. What matched is the strongest hash the rom
// gives of SHA-1, then MD5, then CRC-32 (SHA-256 where it gives none of them): a match by SHA-1 and
// size, else MD5 and size, else CRC-32 and size.
std::vector<DatMatch> dat_match(const Dat& dat, const DatImage& image);

// Whether a match stands for the image's very bytes: by SHA-1, MD5 or SHA-256 with the size. A
// match by CRC-32 alone does not.
bool dat_match_proves(DatMatchKind kind);

}  // namespace cartdump
