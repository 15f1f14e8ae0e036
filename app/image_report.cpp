/*
 * Builds the console and JSON reports on an image, together with the scanner that feeds them.
 * ImageScanner::add converts whole words to big order, hashes them and keeps the first
 * kRomStartLength bytes; finish ends the hashes and passes them and those bytes to
 * rom_report_build. A Mark snapshots the scan so that cut_to can roll it back. report_lines and
 * report_json turn a RomReport, the catalogue match and an optional DumpOutcome into labelled
 * lines or an ordered JSON object, with valid_utf8 and terminal_text making names read from files
 * fit for output.
 */
#include "app/image_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "app/dump.h"

namespace cartdump {
namespace {

using Json = nlohmann::ordered_json;

// The most bytes add converts in one pass; longer input is taken in passes of this size, in whole
// words.
constexpr size_t kScratchSize = 64 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;
// valid_utf8 writes these three bytes in place of each byte that does not start a valid sequence.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct OrderText {
  RomByteOrder order;
  const char* text;
};

constexpr OrderText kOrderTexts[] = {
    {RomByteOrder::big, "big-endian"},
    {RomByteOrder::byteswapped, "byte-swapped"},
    {RomByteOrder::little, "little-endian"},
    {RomByteOrder::wordswapped, "word-swapped"},
    {RomByteOrder::unknown, "no byte order mark, read as big-endian"},
};

// An order that is not in kOrderTexts shows as "?".
const char* order_text(RomByteOrder order) {
  for (const OrderText& entry : kOrderTexts) {
    if (entry.order == order) return entry.text;
  }
  return "?";
}

std::string hex_word(uint32_t word) {
  char text[9];
  // Eight zero-padded lower-case hex digits and the terminator fill the nine bytes exactly.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
  return text;
}

template <size_t N>
std::string hex_bytes(const std::array<uint8_t, N>& bytes) {
  // Room for two hex digits a byte and a terminator, e.g. 33 bytes for a 16-byte MD5.
  char text[2 * N + 1];
  rom_hex(bytes.data(), static_cast<uint32_t>(N), text);
  return text;
}

std::string word_pair(uint32_t crc1, uint32_t crc2) { return hex_word(crc1) + " " + hex_word(crc2); }

// The entry index is negative when nothing matched, and it indexes into the loaded catalogue's
// entries, so it is used only when that catalogue is loaded.
const RomCatalogueEntry* matched_entry(const RomReport& report, const CatalogueSource& catalogue) {
  if (!catalogue.loaded || report.catalogue.entry < 0) return nullptr;
  return &catalogue.catalogue.entries[static_cast<size_t>(report.catalogue.entry)];
}

// A match names the family that matched; a mismatch sets the header's words against the computed
// family's, and adds a note when no boot code was identified.
ReportLine checksum_line(const RomReport& report) {
  const RomCheck& check = report.check;
  switch (check.state) {
    case RomCheckState::matches:
      return {"Checksum", word_pair(check.crc1_computed, check.crc2_computed) + " matches (" +
                              rom_family_label(check.matched) + ")",
              ConsoleColor::notice};
    case RomCheckState::differs: {
      std::string text = "DOES NOT MATCH: the header has " + word_pair(report.header.crc1, report.header.crc2) +
                         ", the " + rom_family_label(check.computed_family) + " computation gives " +
                         word_pair(check.crc1_computed, check.crc2_computed);
      if (check.cic == RomCic::unknown) text += "; no computation gives the header's words";
      return {"Checksum", text, ConsoleColor::error};
    }
    // too_short, and any state the switch does not name, falls through to the not-checked line.
    case RomCheckState::too_short:
      break;
  }
  return {"Checksum", "not checked: the image is too short to check", ConsoleColor::current};
}

ReportLine catalogue_line(const RomReport& report, const CatalogueSource& catalogue) {
  // A catalogue that was never found has an empty path and reads just "none"; one that failed to
  // load shows its path and its problem.
  if (!catalogue.loaded) {
    if (catalogue.path.empty()) return {"Catalogue", "none", ConsoleColor::current};
    return {"Catalogue", "none (" + terminal_text(catalogue.path) + ": " + catalogue.problem + ")",
            ConsoleColor::current};
  }
  const RomCatalogueEntry* entry = matched_entry(report, catalogue);
  if (entry == nullptr) return {"Catalogue", "not listed", ConsoleColor::current};
  const std::string name = terminal_text(entry->name);
  // A CRC-only match means that the header's words led to the entry but the MD5 did not, so the
  // name is shown as unconfirmed, in the error colour, without its status.
  if (report.catalogue.by == RomMatchKind::crc) {
    return {"Catalogue",
            "unconfirmed: the header names " + name +
                ", but the image matches no known dump of it; the dump may be bad or may be the wrong size",
            ConsoleColor::error};
  }
  const RomStatus status = report.catalogue.status;
  std::string text = name + ": " + rom_status_name(status);
  if (entry->fields & kRomFieldSaveType) text += ", save type " + terminal_text(entry->save_type);
  // Verified takes the notice colour, bad and overdump the error colour, and every other status
  // the plain colour.
  const ConsoleColor color = status == RomStatus::verified ? ConsoleColor::notice
                             : status == RomStatus::bad || status == RomStatus::overdump ? ConsoleColor::error
                                                                                        : ConsoleColor::current;
  return {"Catalogue", text, color};
}

// Singular only for exactly one: "0 chunks", "1 chunk", "2 chunks".
std::string chunks(size_t count) { return std::to_string(count) + (count == 1 ? " chunk" : " chunks"); }

ReportLine verified_line(const DumpOutcome& dump) {
  // not_verified and proven each give a single line; read_twice, and any value not named here,
  // goes on to count re-reads and to list the chunks that never settled.
  switch (dump.verified) {
    case Verified::not_verified:
      return {"Verified", "not verified (--no-verify)", ConsoleColor::current};
    case Verified::proven:
      return {"Verified", "proven by " + dump.proof.source + ": " + terminal_text(dump.proof.name),
              ConsoleColor::notice};
    case Verified::read_twice:
      break;
  }
  const std::string rereads = chunks(dump.reread_chunks) + " needed re-reads";
  if (dump.unstable.empty()) return {"Verified", "read twice and agreed; " + rereads, ConsoleColor::notice};
  std::string text = chunks(dump.unstable.size()) + " never read the same twice in a row, at device address" +
                     (dump.unstable.size() == 1 ? "" : "es");
  // Each unstable chunk is listed by its device address as eight hex digits, separated by commas.
  for (size_t i = 0; i < dump.unstable.size(); ++i) {
    text += (i == 0 ? " 0x" : ", 0x") + hex_word(dump.unstable[i]);
  }
  return {"Verified", text + "; " + rereads, ConsoleColor::error};
}

ReportLine canaries_line(const DumpOutcome& dump) {
  return {"Canaries",
          std::to_string(dump.canaries) + (dump.canaries == 1 ? " re-read" : " re-reads") +
              " of the first chunk, each as first read",
          ConsoleColor::current};
}

std::string size_text(uint64_t size) {
  std::string text = std::to_string(size) + " bytes";
  // The MiB figure appears only for exact multiples: 8388608 gives "8388608 bytes (8 MiB)", while
  // 8388609 and 0 give the bytes alone.
  if (size != 0 && size % kMiB == 0) text += " (" + std::to_string(size / kMiB) + " MiB)";
  return text;
}

const char* size_rule_name(SizeRule rule) {
  switch (rule) {
    case SizeRule::asked:
      return "asked";
    case SizeRule::mirror:
      return "mirror";
    case SizeRule::open_bus:
      return "open_bus";
    case SizeRule::limit:
      break;
  }
  return "limit";
}

const char* verified_name(Verified verified) {
  switch (verified) {
    case Verified::read_twice:
      return "read_twice";
    case Verified::proven:
      return "proven";
    case Verified::not_verified:
      break;
  }
  return "not_verified";
}

// Puts JSON null in place of a value that has no meaning, such as the header fields of an image
// with no header.
Json nullable(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

Json nullable_text(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }

}  // namespace

ImageScanner::Mark::Mark(Mark&& other) noexcept { *this = std::move(other); }

// The hash state is copied, but ownership passes: held_ moves to this mark and the source is left
// not holding, so only one of the two ends the state in release.
ImageScanner::Mark& ImageScanner::Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    release();
    hashes_ = other.hashes_;
    held_ = std::exchange(other.held_, false);
    size_ = other.size_;
    pending_ = other.pending_;
    pending_length_ = other.pending_length_;
  }
  return *this;
}

ImageScanner::Mark::~Mark() { release(); }

// A held copy is given back by ending it; the hashes it yields are thrown away.
void ImageScanner::Mark::release() {
  if (held_) {
    RomHashes ignored{};
    rom_hash_end(&hashes_, &ignored);
    held_ = false;
  }
}

// The mark keeps its own copy of the running hash state, the size and any partial word, so the
// scanner can go on adding and later return here with cut_to; start bytes are not copied, and
// cut_to trims them instead.
ImageScanner::Mark ImageScanner::mark() const {
  Mark mark;
  rom_hash_copy(&hashes_, &mark.hashes_);
  mark.held_ = true;
  mark.size_ = size_;
  mark.pending_ = pending_;
  mark.pending_length_ = pending_length_;
  return mark;
}

// Ends the scanner's own state when it holds one, then takes over the mark's, leaving the mark not
// holding so that its destructor does not end the state a second time.
void ImageScanner::cut_to(Mark&& mark) {
  RomHashes ignored{};
  if (hashing_) rom_hash_end(&hashes_, &ignored);
  hashes_ = mark.hashes_;
  hashing_ = std::exchange(mark.held_, false);
  size_ = mark.size_;
  pending_ = mark.pending_;
  pending_length_ = mark.pending_length_;
  // The start holds the first bytes in big order; those past the mark go with the rest.
  const uint64_t whole = size_ - pending_length_;
  if (start_.size() > whole) start_.resize(whole);
}

// Gives the hashes so far without disturbing the scan: a copy of the state takes the partial word
// and is ended, while the live state goes on.
RomHashes ImageScanner::hashes() const {
  RomHashState copy{};
  rom_hash_copy(&hashes_, &copy);
  // A last piece of a word is taken as it is, as finish does.
  rom_hash_update(&copy, pending_.data(), pending_length_);
  RomHashes hashes{};
  rom_hash_end(&copy, &hashes);
  return hashes;
}

ImageScanner::ImageScanner(RomByteOrder order) : order_(order), scratch_(kScratchSize) {
  rom_hash_begin(&hashes_);
  hashing_ = true;
}

ImageScanner::~ImageScanner() {
  if (hashing_) {
    RomHashes ignored{};
    rom_hash_end(&hashes_, &ignored);
  }
}

// Counts every byte at once, then converts and hashes whole 4-byte words. E.g. adding 6 bytes to
// an empty scanner sends 4 through scratch_ and keeps 2 in pending_; adding 3 more completes that
// word with 2 and keeps 1.
void ImageScanner::add(const uint8_t* data, size_t length) {
  size_ += length;
  while (length > 0) {
    if (pending_length_ > 0 || length < 4) {
      const size_t n = std::min<size_t>(4 - pending_length_, length);
      std::memcpy(pending_.data() + pending_length_, data, n);
      pending_length_ += static_cast<uint32_t>(n);
      data += n;
      length -= n;
      if (pending_length_ == 4) {
        rom_convert_order(pending_.data(), 4, order_);
        take_big(pending_.data(), 4);
        pending_length_ = 0;
      }
      continue;
    }
    // Data is copied into scratch_ because the conversion works in place and the caller's buffer
    // is const.
    const size_t whole = std::min(length & ~size_t{3}, scratch_.size());
    std::memcpy(scratch_.data(), data, whole);
    rom_convert_order(scratch_.data(), static_cast<uint32_t>(whole), order_);
    take_big(scratch_.data(), static_cast<uint32_t>(whole));
    data += whole;
    length -= whole;
  }
}

// Takes bytes already in big order: hashes them and appends to start_ until start_ holds
// kRomStartLength bytes.
void ImageScanner::take_big(const uint8_t* data, uint32_t length) {
  rom_hash_update(&hashes_, data, length);
  if (start_.size() < kRomStartLength) {
    start_.insert(start_.end(), data, data + std::min<size_t>(length, kRomStartLength - start_.size()));
  }
}

void ImageScanner::finish(const RomCatalogue* catalogue, RomReport& report) {
  // A last piece of a word is taken as it is.
  take_big(pending_.data(), pending_length_);
  pending_length_ = 0;
  RomHashes hashes{};
  rom_hash_end(&hashes_, &hashes);
  // With hashing_ false, the destructor does not end the state again.
  hashing_ = false;
  rom_report_build(size_, order_, &hashes, start_.data(), static_cast<uint32_t>(start_.size()), catalogue, &report);
}

// The path is kept even when loading fails, so catalogue_line can show it beside the problem.
bool load_catalogue(const std::string& path, CatalogueSource& source) {
  source.path = path;
  source.loaded = false;
  const auto close = [](std::FILE* f) { std::fclose(f); };
  const std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(path.c_str(), "rb"), close);
  if (!file) {
    source.problem = std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, n);
    // The parser takes a 32-bit length, so a file over UINT32_MAX bytes is refused.
    if (text.size() > UINT32_MAX) {
      source.problem = "too large for a catalogue";
      return false;
    }
  }
  // A read error stops the loop just as end of file does; ferror tells the two apart.
  if (std::ferror(file.get())) {
    source.problem = std::strerror(errno);
    return false;
  }
  rom_catalogue_parse(text.data(), static_cast<uint32_t>(text.size()), &source.catalogue);
  source.loaded = true;
  source.problem.clear();
  return true;
}

ImageProof prove_image(const ProofSources& sources, const RomHashes& hashes, [[maybe_unused]] uint64_t size) {
  // The catalogue's MD5 stands for the size too.
  if (sources.catalogue != nullptr && sources.catalogue->loaded) {
    RomCatalogueMatch match{};
    // Proof comes only from an MD5 match to an entry whose status is verified; a CRC match, or any
    // other status, gives an empty proof.
    if (rom_catalogue_lookup(&sources.catalogue->catalogue, hashes.md5.data(), nullptr, &match) == RomMatchKind::md5 &&
        match.status == RomStatus::verified) {
      return {"the catalogue", sources.catalogue->catalogue.entries[static_cast<size_t>(match.entry)].name};
    }
  }
  return {};
}

// Keeps well-formed UTF-8 and replaces each byte that cannot start a valid sequence, then moves on
// by that one byte; overlong forms, surrogates and code points above U+10FFFF are refused. E.g.
// "\xC0\x80" decodes to 0, below least 0x80, so it becomes two replacements.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The sequence's length, the lead byte's bits and the least code point that needs it.
    size_t n = 0;
    uint32_t code_point = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      n = 2, code_point = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, code_point = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, code_point = lead & 0x07u, least = 0x10000;
    }
    // A sequence that runs past the end is invalid, so a character cut off at the end is replaced
    // byte by byte.
    bool valid = n != 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = code_point << 6 | (next & 0x3Fu);
    }
    valid = valid && code_point >= least && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string terminal_text(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<uint8_t>(valid[i]);
    // C0 controls, DEL and C1 controls become '?' so that they cannot act on the terminal; every
    // other byte is kept.
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<uint8_t>(valid[i + 1]) < 0xA0) {
      out += '?';  // U+0080 to U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<ReportLine> report_lines(const RomReport& report, const CatalogueSource& catalogue,
                                     const DumpOutcome* dump) {
  const RomHeader& header = report.header;
  std::vector<ReportLine> lines;
  // Without a header, a single error line stands in for the title, game id and version lines.
  if (report.has_header) {
    lines.push_back({"Title", terminal_text({header.title, header.title_length}), ConsoleColor::current});
    lines.push_back({"Game id", terminal_text({header.game_id, header.game_id_length}) + ", " +
                                    rom_region_name(header.region),
                     ConsoleColor::current});
    lines.push_back({"Version", std::to_string(header.version), ConsoleColor::current});
  } else {
    lines.push_back({"Header", "none: the image is shorter than its header", ConsoleColor::error});
  }
  const char* cic = rom_cic_label(report.check.cic);
  lines.push_back({"Boot code", cic != nullptr ? cic : "unknown", ConsoleColor::current});
  lines.push_back(checksum_line(report));
  lines.push_back({"Size", size_text(report.size) + ", " + order_text(report.order), ConsoleColor::current});
  lines.push_back({"CRC-32", hex_word(report.hashes.crc32), ConsoleColor::current});
  lines.push_back({"MD5", hex_bytes(report.hashes.md5), ConsoleColor::current});
  lines.push_back({"SHA-1", hex_bytes(report.hashes.sha1), ConsoleColor::current});
  lines.push_back({"SHA-256", hex_bytes(report.hashes.sha256), ConsoleColor::current});
  lines.push_back(catalogue_line(report, catalogue));
  // The size evidence, canary and verification lines appear only when a DumpOutcome is given.
  if (dump != nullptr) {
    lines.push_back({"Sized by", size_evidence_text(dump->size_evidence, dump->size), ConsoleColor::current});
    lines.push_back(canaries_line(*dump));
    lines.push_back(verified_line(*dump));
  }
  return lines;
}

void print_report(const std::vector<ReportLine>& lines) {
  size_t width = 0;
  // Labels are padded to the widest one, then two spaces, so that all texts start in the same
  // column.
  for (const ReportLine& line : lines) width = std::max(width, line.label.size());
  for (const ReportLine& line : lines) {
    print_plain("%s%s  ", line.label.c_str(), std::string(width - line.label.size(), ' ').c_str());
    // Plain text goes through the standard library, which has no length limit; a coloured
    // message is cut at its buffer.
    if (line.color == ConsoleColor::current) {
      print_plain("%s\n", line.text.c_str());
    } else if (line.color == ConsoleColor::error) {
      print_error("%s\n", line.text.c_str());
    } else {
      print_notice("%s\n", line.text.c_str());
    }
  }
}

// Every image key is set, with null where it does not apply, so each image gives the same keys;
// ordered_json keeps them in the order set. The dump keys are added only when dump is not null.
std::string report_json(const RomReport& report, const CatalogueSource& catalogue, const DumpOutcome* dump) {
  const RomHeader& header = report.header;
  const RomCheck& check = report.check;
  const bool header_present = report.has_header != 0;
  const bool computed = check.computed_family != RomChecksumFamily::none;
  Json json;
  json["size"] = report.size;
  json["byte_order"] = nullable(report.order != RomByteOrder::unknown, rom_byte_order_name(report.order));
  json["title"] = nullable(header_present, std::string(header.title, header.title_length));
  json["game_id"] = nullable(header_present, std::string(header.game_id, header.game_id_length));
  json["region"] = nullable(header_present, rom_region_name(header.region));
  json["version"] = nullable(header_present, header.version);
  json["cic"] = nullable_text(rom_cic_name(check.cic));
  json["checksum_family"] = nullable_text(rom_family_name(check.matched));
  json["crc1"] = nullable(header_present, hex_word(header.crc1));
  json["crc2"] = nullable(header_present, hex_word(header.crc2));
  json["crc1_computed"] = nullable(computed, hex_word(check.crc1_computed));
  json["crc2_computed"] = nullable(computed, hex_word(check.crc2_computed));
  // Null when the image was too short to check, else whether the computed words matched.
  json["checksum_ok"] = nullable(check.state != RomCheckState::too_short, check.state == RomCheckState::matches);
  json["crc32"] = hex_word(report.hashes.crc32);
  json["md5"] = hex_bytes(report.hashes.md5);
  json["sha1"] = hex_bytes(report.hashes.sha1);
  json["sha256"] = hex_bytes(report.hashes.sha256);
  json["catalogue"] = nullptr;
  if (const RomCatalogueEntry* entry = matched_entry(report, catalogue)) {
    json["catalogue"] = Json{
        {"name", valid_utf8(entry->name)},
        {"status", rom_status_name(report.catalogue.status)},
        {"save_type", nullable((entry->fields & kRomFieldSaveType) != 0, valid_utf8(entry->save_type))},
        {"matched_by", report.catalogue.by == RomMatchKind::md5 ? "md5" : "crc"},
    };
  }
  if (dump != nullptr) {
    const SizeEvidence& evidence = dump->size_evidence;
    json["output"] = valid_utf8(dump->output);
    json["size_reason"] = size_reason(evidence.rule, dump->size);
    json["size_evidence"] = Json{
        {"rule", size_rule_name(evidence.rule)},
        {"chunks_compared", evidence.compared},
        {"sampled", evidence.sampled},
        {"reread", evidence.reread},
        {"extra_reads", evidence.extra_reads},
    };
    json["canaries"] = dump->canaries;
    json["verification"] = verified_name(dump->verified);
    json["proven_by"] = nullptr;
    if (dump->proof.proven()) {
      json["proven_by"] = Json{{"source", dump->proof.source}, {"name", valid_utf8(dump->proof.name)}};
    }
    // True only for read_twice; a proven image gives false here, with proven_by set.
    json["verified"] = dump->verified == Verified::read_twice;
    json["reread_chunks"] = dump->reread_chunks;
    json["unstable"] = dump->unstable;
  }
  return json.dump(2);
}

}  // namespace cartdump
