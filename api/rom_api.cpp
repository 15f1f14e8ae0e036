// The C interface of the image functions (rom/): byte orders, the header, the boot code and its
// checksum, the hashes, the catalogue and the report, over bytes. The library's records are copied
// field by field into the interface's C structs; its enumerations have the same values.
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/no_throw.h"
#include "cartdump/cartdump.h"
#include "rom/byte_order.h"
#include "rom/catalogue.h"
#include "rom/checksum.h"
#include "rom/hashes.h"
#include "rom/header.h"
#include "rom/report.h"

namespace lib = cartdump;

// The catalogue a caller holds: the library's, behind the interface's opaque name.
struct cartdump_rom_catalogue {
  // The library catalogue is held by value. The C side only ever sees a pointer, created by
  // cartdump_rom_catalogue_parse and released by cartdump_rom_catalogue_free.
  lib::RomCatalogue catalogue;
};

namespace {

using lib::api::no_throw;

// These equalities are what let the functions below cast between a library enumeration and the
// interface's with a plain static_cast.
static_assert(CARTDUMP_ROM_ORDER_BIG == static_cast<int>(lib::RomByteOrder::big) &&
              CARTDUMP_ROM_ORDER_BYTESWAPPED == static_cast<int>(lib::RomByteOrder::byteswapped) &&
              CARTDUMP_ROM_ORDER_LITTLE == static_cast<int>(lib::RomByteOrder::little) &&
              CARTDUMP_ROM_ORDER_WORDSWAPPED == static_cast<int>(lib::RomByteOrder::wordswapped) &&
              CARTDUMP_ROM_ORDER_UNKNOWN == static_cast<int>(lib::RomByteOrder::unknown));
// Every CIC constant matches its library value, including unknown.
static_assert(CARTDUMP_ROM_CIC_UNKNOWN == static_cast<int>(lib::RomCic::unknown) &&
              CARTDUMP_ROM_CIC_6101 == static_cast<int>(lib::RomCic::cic_6101) &&
              CARTDUMP_ROM_CIC_6102 == static_cast<int>(lib::RomCic::cic_6102) &&
              CARTDUMP_ROM_CIC_7102 == static_cast<int>(lib::RomCic::cic_7102) &&
              CARTDUMP_ROM_CIC_6103 == static_cast<int>(lib::RomCic::cic_6103) &&
              CARTDUMP_ROM_CIC_6105 == static_cast<int>(lib::RomCic::cic_6105) &&
              CARTDUMP_ROM_CIC_6106 == static_cast<int>(lib::RomCic::cic_6106) &&
              CARTDUMP_ROM_CIC_5101 == static_cast<int>(lib::RomCic::cic_5101));
// The checksum family values match, including none.
static_assert(CARTDUMP_ROM_FAMILY_NONE == static_cast<int>(lib::RomChecksumFamily::none) &&
              CARTDUMP_ROM_FAMILY_6102 == static_cast<int>(lib::RomChecksumFamily::family_6102) &&
              CARTDUMP_ROM_FAMILY_6103 == static_cast<int>(lib::RomChecksumFamily::family_6103) &&
              CARTDUMP_ROM_FAMILY_6105 == static_cast<int>(lib::RomChecksumFamily::family_6105) &&
              CARTDUMP_ROM_FAMILY_6106 == static_cast<int>(lib::RomChecksumFamily::family_6106) &&
              CARTDUMP_ROM_FAMILY_5101 == static_cast<int>(lib::RomChecksumFamily::family_5101));
// The three check states match, so cartdump_rom_check_result.state can be compared to the header
// constants.
static_assert(CARTDUMP_ROM_CHECK_TOO_SHORT == static_cast<int>(lib::RomCheckState::too_short) &&
              CARTDUMP_ROM_CHECK_MATCHES == static_cast<int>(lib::RomCheckState::matches) &&
              CARTDUMP_ROM_CHECK_DIFFERS == static_cast<int>(lib::RomCheckState::differs));
// All ten status values match. status_from_c below uses UNCONFIRMED as the upper bound.
static_assert(CARTDUMP_ROM_STATUS_LISTED == static_cast<int>(lib::RomStatus::listed) &&
              CARTDUMP_ROM_STATUS_VERIFIED == static_cast<int>(lib::RomStatus::verified) &&
              CARTDUMP_ROM_STATUS_ALTERNATE == static_cast<int>(lib::RomStatus::alternate) &&
              CARTDUMP_ROM_STATUS_PIRATE == static_cast<int>(lib::RomStatus::pirate) &&
              CARTDUMP_ROM_STATUS_FIXED == static_cast<int>(lib::RomStatus::fixed) &&
              CARTDUMP_ROM_STATUS_TRAINER == static_cast<int>(lib::RomStatus::trainer) &&
              CARTDUMP_ROM_STATUS_HACK == static_cast<int>(lib::RomStatus::hack) &&
              CARTDUMP_ROM_STATUS_OVERDUMP == static_cast<int>(lib::RomStatus::overdump) &&
              CARTDUMP_ROM_STATUS_BAD == static_cast<int>(lib::RomStatus::bad) &&
              CARTDUMP_ROM_STATUS_UNCONFIRMED == static_cast<int>(lib::RomStatus::unconfirmed));
// Match kinds match, so the value cartdump_rom_catalogue_lookup returns can be cast directly.
static_assert(CARTDUMP_ROM_MATCH_NONE == static_cast<int>(lib::RomMatchKind::none) &&
              CARTDUMP_ROM_MATCH_MD5 == static_cast<int>(lib::RomMatchKind::md5) &&
              CARTDUMP_ROM_MATCH_CRC == static_cast<int>(lib::RomMatchKind::crc));
// The field constants match the library's, so a caller can test them against
// cartdump_rom_catalogue_entry.fields.
static_assert(CARTDUMP_ROM_FIELD_MD5 == lib::kRomFieldMd5 && CARTDUMP_ROM_FIELD_NAME == lib::kRomFieldName &&
              CARTDUMP_ROM_FIELD_CRC == lib::kRomFieldCrc && CARTDUMP_ROM_FIELD_SAVE_TYPE == lib::kRomFieldSaveType &&
              CARTDUMP_ROM_FIELD_PLAYERS == lib::kRomFieldPlayers &&
              CARTDUMP_ROM_FIELD_RUMBLE == lib::kRomFieldRumble && CARTDUMP_ROM_FIELD_REF == lib::kRomFieldRef);
// The header size and start length are the library's. report_of sizes its start buffer from
// kRomStartLength.
static_assert(CARTDUMP_ROM_HEADER_SIZE == lib::kRomHeaderSize && CARTDUMP_ROM_START_LENGTH == lib::kRomStartLength);
static_assert(CARTDUMP_ROM_TITLE_CAPACITY == lib::kRomTitleCapacity &&
              CARTDUMP_ROM_GAME_ID_CAPACITY == lib::kRomGameIdCapacity);
// Each digest array in the C struct is exactly the library's digest size, so the memcpy calls in
// to_c copy whole digests.
static_assert(sizeof(cartdump_rom_hashes::md5) == lib::kMd5Size && sizeof(cartdump_rom_hashes::sha1) == lib::kSha1Size &&
              sizeof(cartdump_rom_hashes::sha256) == lib::kSha256Size);

// The pieces in which cartdump_rom_report_of rearranges and hashes an image: whole 32-bit words.
constexpr uint32_t kScanPiece = 64 * 1024;

// Title and game id are copied as whole arrays, including bytes past their lengths. The lengths go
// across in separate fields.
void to_c(const lib::RomHeader& from, cartdump_rom_header& to) {
  to.entry_point = from.entry_point;
  to.crc1 = from.crc1;
  to.crc2 = from.crc2;
  static_assert(sizeof to.title == sizeof from.title && sizeof to.game_id == sizeof from.game_id);
  std::memcpy(to.title, from.title, sizeof to.title);
  to.title_length = from.title_length;
  std::memcpy(to.game_id, from.game_id, sizeof to.game_id);
  to.game_id_length = from.game_id_length;
  to.region = from.region;
  to.version = from.version;
}

// Each enumeration is narrowed to a uint8_t field, and the two computed CRCs are copied as they
// are.
void to_c(const lib::RomCheck& from, cartdump_rom_check_result& to) {
  to.cic = static_cast<uint8_t>(from.cic);
  to.matched = static_cast<uint8_t>(from.matched);
  to.computed_family = static_cast<uint8_t>(from.computed_family);
  to.state = static_cast<uint8_t>(from.state);
  to.crc1_computed = from.crc1_computed;
  to.crc2_computed = from.crc2_computed;
}

void to_c(const lib::RomHashes& from, cartdump_rom_hashes& to) {
  to.crc32 = from.crc32;
  std::memcpy(to.md5, from.md5.data(), sizeof to.md5);
  std::memcpy(to.sha1, from.sha1.data(), sizeof to.sha1);
  std::memcpy(to.sha256, from.sha256.data(), sizeof to.sha256);
}

// The entry index is copied as it stands, including the -1 that cartdump_rom_catalogue_lookup
// presets.
void to_c(const lib::RomCatalogueMatch& from, cartdump_rom_catalogue_match& to) {
  to.by = static_cast<uint8_t>(from.by);
  to.status = static_cast<uint8_t>(from.status);
  to.entry = from.entry;
}

// A value of one of the interface's enumerations as the library's, fallback for a value out of
// its range.
template <typename To>
To enum_from_c(int value, int last, To fallback) {
  // Only values from 0 to last are cast. For last 4, both -1 and 5 give fallback while 3 is cast.
  return value >= 0 && value <= last ? static_cast<To>(value) : fallback;
}

// For byte orders, unknown is both the upper bound and the fallback.
lib::RomByteOrder order_from_c(cartdump_rom_byte_order order) {
  return enum_from_c(static_cast<int>(order), CARTDUMP_ROM_ORDER_UNKNOWN, lib::RomByteOrder::unknown);
}

// CIC 5101 is the upper bound, and an out-of-range value maps to unknown.
lib::RomCic cic_from_c(cartdump_rom_cic cic) {
  return enum_from_c(static_cast<int>(cic), CARTDUMP_ROM_CIC_5101, lib::RomCic::unknown);
}

lib::RomChecksumFamily family_from_c(cartdump_rom_checksum_family family) {
  return enum_from_c(static_cast<int>(family), CARTDUMP_ROM_FAMILY_5101, lib::RomChecksumFamily::none);
}

// The fallback here is listed, not the upper bound unconfirmed, so a stray value names the listed
// status.
lib::RomStatus status_from_c(cartdump_rom_status status) {
  return enum_from_c(static_cast<int>(status), CARTDUMP_ROM_STATUS_UNCONFIRMED, lib::RomStatus::listed);
}

// The report of a whole image in memory: its byte order from byte 0, then the image rearranged into
// big order piece by piece, hashed, and its start kept, as n64dump takes an image file.
int report_of(const uint8_t* image, uint64_t size, const lib::RomCatalogue* catalogue, lib::RomReport& report) {
  // The library takes a 32-bit length, so the length is capped at UINT32_MAX. A 5 GiB image gives
  // 4294967295.
  const lib::RomByteOrder order =
      lib::rom_byte_order_of(image, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  // The start buffer holds min(size, kRomStartLength) bytes, so a short image gets a short start.
  std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(size, lib::kRomStartLength)));
  // One 64 KiB buffer is reused for every piece, so the caller's image is never rearranged in
  // place.
  std::vector<uint8_t> piece(kScanPiece);
  lib::RomHashState state{};
  lib::rom_hash_begin(&state);
  // A 150000-byte image runs as pieces of 65536, 65536 and 18928 bytes.
  for (uint64_t offset = 0; offset < size; offset += kScanPiece) {
    // n is the bytes left, capped at one piece.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kScanPiece, size - offset));
    std::memcpy(piece.data(), image + offset, n);
    // Every piece but the last is whole words, so the last one's tail stays as it came.
    lib::rom_convert_order(piece.data(), n, order);
    // Hashes are taken over the bytes in big order, after conversion.
    lib::rom_hash_update(&state, piece.data(), n);
    // Only pieces that begin inside the start buffer contribute. The min keeps the copy within
    // start.size() when a piece runs past its end.
    if (offset < start.size()) {
      std::memcpy(start.data() + offset, piece.data(), std::min<uint64_t>(n, start.size() - offset));
    }
  }
  lib::RomHashes hashes{};
  lib::rom_hash_end(&state, &hashes);
  // The start passed here is already in big order. The library's result is returned as the suspect
  // flag.
  return lib::rom_report_build(size, order, &hashes, start.data(), static_cast<uint32_t>(start.size()), catalogue,
                               &report);
}

}  // namespace

extern "C" {

// Byte orders ------------------------------------------------------------------------------------------

cartdump_rom_byte_order cartdump_rom_byte_order_of(const uint8_t* start, uint32_t length) {
  // The library's order is cast directly, which the checks above allow.
  return static_cast<cartdump_rom_byte_order>(lib::rom_byte_order_of(start, length));
}

// An out-of-range order is named as unknown.
const char* cartdump_rom_byte_order_name(cartdump_rom_byte_order order) {
  return lib::rom_byte_order_name(order_from_c(order));
}

void cartdump_rom_convert_order(uint8_t* data, uint32_t length, cartdump_rom_byte_order order) {
  lib::rom_convert_order(data, length, order_from_c(order));
}

// The header --------------------------------------------------------------------------------------------

int cartdump_rom_read_header(const uint8_t* start, uint32_t length, cartdump_rom_header* header) {
  // The header is written whatever status the library returns. Fields the library leaves unset
  // keep the zeros read started with.
  lib::RomHeader read{};
  const int status = lib::rom_read_header(start, length, &read);
  to_c(read, *header);
  return status;
}

const char* cartdump_rom_region_name(uint8_t code) { return lib::rom_region_name(code); }

uint32_t cartdump_rom_text_utf8(const uint8_t* bytes, uint32_t count, char* out, uint32_t capacity) {
  return lib::rom_text_utf8(bytes, count, out, capacity);
}

// The boot code and its checksum -----------------------------------------------------------------------

cartdump_rom_cic cartdump_rom_cic_of(const uint8_t* start, uint32_t length) {
  // The CIC is cast from the library's value without a range check.
  return static_cast<cartdump_rom_cic>(lib::rom_cic_of(start, length));
}

cartdump_rom_checksum_family cartdump_rom_cic_family(cartdump_rom_cic cic) {
  // The CIC is mapped in with cic_from_c, and the library's family is cast back.
  return static_cast<cartdump_rom_checksum_family>(lib::rom_cic_family(cic_from_c(cic)));
}

const char* cartdump_rom_cic_name(cartdump_rom_cic cic) { return lib::rom_cic_name(cic_from_c(cic)); }
const char* cartdump_rom_cic_label(cartdump_rom_cic cic) { return lib::rom_cic_label(cic_from_c(cic)); }

const char* cartdump_rom_family_name(cartdump_rom_checksum_family family) {
  return lib::rom_family_name(family_from_c(family));
}

const char* cartdump_rom_family_label(cartdump_rom_checksum_family family) {
  return lib::rom_family_label(family_from_c(family));
}

int cartdump_rom_checksum(cartdump_rom_checksum_family family, const uint8_t* start, uint32_t length, uint32_t* crc1,
                          uint32_t* crc2) {
  // An out-of-range family becomes none before the library sees it. crc1 and crc2 go through as
  // given.
  return lib::rom_checksum(family_from_c(family), start, length, crc1, crc2);
}

void cartdump_rom_check(const uint8_t* start, uint32_t length, cartdump_rom_cic cic, cartdump_rom_check_result* check) {
  // As with the header, check is written from a zeroed result whatever the library does.
  lib::RomCheck result{};
  lib::rom_check(start, length, cic_from_c(cic), &result);
  to_c(result, *check);
}

// Hashes ----------------------------------------------------------------------------------------------------

int cartdump_rom_hashes_of(const uint8_t* data, uint32_t length, cartdump_rom_hashes* hashes) {
  lib::RomHashes result{};
  // The caller's struct is filled even when status is nonzero.
  const int status = lib::rom_hashes_of(data, length, &result);
  to_c(result, *hashes);
  return status;
}

// The catalogue --------------------------------------------------------------------------------------------

cartdump_rom_catalogue* cartdump_rom_catalogue_parse(const char* text, uint32_t length) {
  // A failed new or a throwing parse returns nullptr to the caller.
  return no_throw<cartdump_rom_catalogue*>(nullptr, [&] {
    auto* catalogue = new cartdump_rom_catalogue;
    // If parsing throws, the half-built holder is deleted and the exception rethrown, so no_throw
    // returns nullptr without leaking it.
    try {
      lib::rom_catalogue_parse(text, length, &catalogue->catalogue);
    } catch (...) {
      delete catalogue;
      throw;
    }
    return catalogue;
  });
}

// Deleting nullptr does nothing, so freeing a failed parse's result is allowed.
void cartdump_rom_catalogue_free(cartdump_rom_catalogue* catalogue) { delete catalogue; }

uint32_t cartdump_rom_catalogue_size(const cartdump_rom_catalogue* catalogue) {
  // The entry count is narrowed to 32 bits.
  return static_cast<uint32_t>(catalogue->catalogue.entries.size());
}

int cartdump_rom_catalogue_entry_at(const cartdump_rom_catalogue* catalogue, uint32_t index,
                                    cartdump_rom_catalogue_entry* entry) {
  // An index at or past the end returns 0 and leaves entry untouched.
  if (index >= catalogue->catalogue.entries.size()) {
    return 0;
  }
  const lib::RomCatalogueEntry& from = catalogue->catalogue.entries[index];
  std::memcpy(entry->md5, from.md5.data(), sizeof entry->md5);
  std::memcpy(entry->ref_md5, from.ref_md5.data(), sizeof entry->ref_md5);
  // name and save_type are the entry's own data() pointers, not copies, each paired with its
  // length.
  entry->name = from.name.data();
  entry->name_length = static_cast<uint32_t>(from.name.size());
  entry->save_type = from.save_type.data();
  entry->save_type_length = static_cast<uint32_t>(from.save_type.size());
  entry->crc1 = from.crc1;
  entry->crc2 = from.crc2;
  entry->players = from.players;
  entry->rumble = from.rumble;
  entry->fields = from.fields;
  return 1;
}

cartdump_rom_match_kind cartdump_rom_catalogue_lookup(const cartdump_rom_catalogue* catalogue, const uint8_t* md5,
                                                      const uint32_t* crc_pair, cartdump_rom_catalogue_match* match) {
  // The match is preset to no match, listed status and entry -1, so the caller's struct holds
  // these if the library leaves result alone.
  lib::RomCatalogueMatch result{lib::RomMatchKind::none, lib::RomStatus::listed, -1};
  const lib::RomMatchKind kind = lib::rom_catalogue_lookup(&catalogue->catalogue, md5, crc_pair, &result);
  to_c(result, *match);
  // The kind is returned separately from match.by, which comes from the library's result.
  return static_cast<cartdump_rom_match_kind>(kind);
}

cartdump_rom_status cartdump_rom_status_of_name(const char* name, uint32_t length) {
  // The name and its length go to the library, and its status is cast directly.
  return static_cast<cartdump_rom_status>(lib::rom_status_of_name(name, length));
}

// A value outside the range names the listed status.
const char* cartdump_rom_status_name(cartdump_rom_status status) { return lib::rom_status_name(status_from_c(status)); }

// The report -------------------------------------------------------------------------------------------------

int cartdump_rom_report_of(const uint8_t* image, uint64_t size, const cartdump_rom_catalogue* catalogue,
                           cartdump_rom_report* report) {
  // An exception, such as one of the buffers in report_of failing to allocate, returns -1 and
  // leaves report unwritten.
  return no_throw(-1, [&] {
    lib::RomReport built{};
    // A null catalogue is passed on as null rather than dereferenced.
    const int suspect = report_of(image, size, catalogue != nullptr ? &catalogue->catalogue : nullptr, built);
    report->size = built.size;
    report->order = static_cast<uint8_t>(built.order);
    report->has_header = built.has_header;
    report->has_catalogue = built.has_catalogue;
    report->suspect = built.suspect;
    to_c(built.header, report->header);
    to_c(built.check, report->check);
    to_c(built.hashes, report->hashes);
    to_c(built.catalogue, report->catalogue);
    // Any nonzero suspect becomes 1, so only an exception yields -1.
    return suspect != 0 ? 1 : 0;
  });
}

}  // extern "C"
