/*
 * Turns a RomReport, the catalogue match, the DAT findings and a dump's outcome into labelled,
 * coloured ReportLine values. report_file.cpp groups these lines into sections, and print_report
 * writes them to the console with their labels aligned. Small tables map byte orders and match
 * kinds to words. Lines get the notice colour for a good result, the error colour for a bad one,
 * and the current colour otherwise. report_lines joins the cartridge, image, match and dump lines
 * in that order.
 */
#include "app/report_text.h"

#include <algorithm>
#include <string>

#include "app/dump.h"
#include "app/report_fields.h"
#include "app/text.h"
#include "app/units.h"

namespace cartdump {
namespace {

struct OrderText {
  RomByteOrder order;
  const char* text;
};

// Looked up by a linear scan; an order missing from the table reads "?".
constexpr OrderText kOrderTexts[] = {
    {RomByteOrder::big, "big-endian"},
    {RomByteOrder::byteswapped, "byte-swapped"},
    {RomByteOrder::little, "little-endian"},
    {RomByteOrder::wordswapped, "word-swapped"},
    {RomByteOrder::unknown, "no byte order mark, read as big-endian"},
};

// Text from the image or the catalogue: the report allows UTF-8.
std::string shown(std::string_view text) { return shown_text(text, TextPolicy::utf8_printable); }

const char* order_text(RomByteOrder order) {
  for (const OrderText& entry : kOrderTexts) {
    if (entry.order == order) return entry.text;
  }
  return "?";
}

std::string word_pair(uint32_t crc1, uint32_t crc2) { return hex_word(crc1) + " " + hex_word(crc2); }

// A match is shown in the notice colour and a difference in the error colour; too_short, or any
// other state, falls through to "not checked".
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
      // With no boot code recognised, the text adds that no computation gives the header's words.
      if (check.cic == RomCic::unknown) text += "; no computation gives the header's words";
      return {"Checksum", text, ConsoleColor::error};
    }
    case RomCheckState::too_short:
      break;
  }
  return {"Checksum", "not checked: the image is too short to check", ConsoleColor::current};
}

ReportLine catalogue_line(const RomReport& report, const CatalogueSource& catalogue) {
  if (!catalogue.loaded) {
    // An empty path means no catalogue was asked for; a path means one was asked for but failed to
    // load, and its problem is shown.
    if (catalogue.path.empty()) return {"Catalogue", "none", ConsoleColor::current};
    return {"Catalogue", "none (" + shown(catalogue.path) + ": " + catalogue.problem + ")",
            ConsoleColor::current};
  }
  const RomCatalogueEntry* entry = matched_entry(report, catalogue);
  if (entry == nullptr) return {"Catalogue", "not listed", ConsoleColor::current};
  const std::string name = shown(entry->name);
  // A CRC match rests only on the header's words, so it is shown as unconfirmed, in the error
  // colour.
  if (report.catalogue.by == RomMatchKind::crc) {
    return {"Catalogue",
            "unconfirmed: the header names " + name +
                ", but the image matches no known dump of it; the dump may be bad or may be the wrong size",
            ConsoleColor::error};
  }
  const RomStatus status = report.catalogue.status;
  std::string text = name + ": " + rom_status_name(status);
  if (entry->fields & kRomFieldSaveType) text += ", save type " + shown(entry->save_type);
  // verified is shown as notice; bad and overdump are shown as error; every other status uses the
  // current colour.
  const ConsoleColor color = status == RomStatus::verified ? ConsoleColor::notice
                             : status == RomStatus::bad || status == RomStatus::overdump ? ConsoleColor::error
                                                                                        : ConsoleColor::current;
  return {"Catalogue", text, color};
}

// chunks(1) gives "1 chunk", and any other count gives "N chunks".
std::string chunks(size_t count) { return std::to_string(count) + (count == 1 ? " chunk" : " chunks"); }

struct KindText {
  DatMatchKind kind;
  const char* text;
};

constexpr KindText kKindTexts[] = {
    {DatMatchKind::sha1, "SHA-1"}, {DatMatchKind::md5, "MD5"}, {DatMatchKind::crc32, "CRC-32"},
    {DatMatchKind::sha256, "SHA-256"}};

const char* kind_text(DatMatchKind kind) {
  for (const KindText& entry : kKindTexts) {
    if (entry.kind == kind) return entry.text;
  }
  return "?";
}

ReportLine dat_match_line(const DatReport& dats, size_t index) {
  const DatFound& found = dats.findings.matches[index];
  const DatRom& rom = found_rom(*dats.sources, found);
  // This reads like "<DAT title>: <game>, rom <rom>, <status>, matched by SHA-1 and size", with
  // the byte order appended when the match was not made on big order.
  std::string text = shown(dat_title(dats.sources->files[found.file])) + ": " +
                     shown(found_game(*dats.sources, found).name) + ", rom " + shown(rom.name) + ", " +
                     shown(found_status(rom)) + ", matched by " + kind_text(found.match.by) + " and size";
  if (found.match.order != RomByteOrder::big) text += std::string(" of the image ") + order_text(found.match.order);
  // A bad status wins over being the verdict, so a bad verdict line is still shown as an error.
  const ConsoleColor color = dat_status_bad(rom) ? ConsoleColor::error
                             : static_cast<int>(index) == dats.findings.verdict ? ConsoleColor::notice
                                                                                : ConsoleColor::current;
  return {"DAT", text, color};
}

std::vector<ReportLine> dat_lines(const DatReport* dats) {
  // "none" stands only when no DAT file was given at all; files that were given but failed each
  // get a "not read" line below.
  if (dats == nullptr || dats->sources == nullptr || dats->sources->files.empty()) {
    return {{"DAT", "none", ConsoleColor::current}};
  }
  std::vector<ReportLine> lines;
  // There is one line per match, in findings order, then one for each unread file.
  for (size_t i = 0; i < dats->findings.matches.size(); ++i) lines.push_back(dat_match_line(*dats, i));
  std::string read;
  for (const DatFile& file : dats->sources->files) {
    if (file.loaded) {
      read += (read.empty() ? "" : ", ") + shown(dat_title(file));
    } else {
      lines.push_back({"DAT", "not read: " + shown(file.path) + ": " + shown(file.problem),
                       ConsoleColor::current});
    }
  }
  // "not listed in" appears only when nothing matched and at least one file loaded; if every file
  // failed, only the "not read" lines are left.
  if (dats->findings.matches.empty() && !read.empty()) {
    lines.push_back({"DAT", "not listed in " + read, ConsoleColor::current});
  }
  return lines;
}

// not_verified is worded as coming from --no-verify; proven names its source and entry; read_twice
// lists any unstable chunks.
ReportLine verified_line(const DumpOutcome& dump) {
  switch (dump.verified) {
    case Verified::not_verified:
      return {"Verified", "not verified (--no-verify)", ConsoleColor::current};
    case Verified::proven:
      return {"Verified", "proven by " + dump.proof.source + ": " + shown(dump.proof.name),
              ConsoleColor::notice};
    case Verified::read_twice:
      break;
  }
  const std::string rereads = chunks(dump.reread_chunks) + " needed re-reads";
  if (dump.unstable.empty()) return {"Verified", "read twice and agreed; " + rereads, ConsoleColor::notice};
  // Two unstable chunks give "2 chunks never read the same twice in a row, at device addresses
  // 0x…, 0x…", followed by the re-read count.
  std::string text = chunks(dump.unstable.size()) + " never read the same twice in a row, at device address" +
                     (dump.unstable.size() == 1 ? "" : "es");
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
  // Only a nonzero size that is a whole multiple of kMiB adds its MiB count, so 3 × kMiB bytes
  // shows "(3 MiB)".
  if (size != 0 && size % kMiB == 0) text += " (" + std::to_string(size / kMiB) + " MiB)";
  return text;
}

}  // namespace

std::vector<ReportLine> cartridge_lines(const RomReport& report) {
  const RomHeader& header = report.header;
  std::vector<ReportLine> lines;
  // Without a header, one error line takes the place of the title, game id and version lines.
  if (report.has_header) {
    lines.push_back({"Title", shown({header.title, header.title_length}), ConsoleColor::current});
    lines.push_back({"Game id", shown({header.game_id, header.game_id_length}) + ", " +
                                    rom_region_name(header.region),
                     ConsoleColor::current});
    lines.push_back({"Version", std::to_string(header.version), ConsoleColor::current});
  } else {
    lines.push_back({"Header", "none: the image is shorter than its header", ConsoleColor::error});
  }
  const char* cic = rom_cic_label(report.check.cic);
  // A boot code with no label reads "unknown".
  lines.push_back({"Boot code", cic != nullptr ? cic : "unknown", ConsoleColor::current});
  lines.push_back(checksum_line(report));
  return lines;
}

std::vector<ReportLine> hash_lines(const RomHashes& hashes) {
  return {
      {"CRC-32", hex_word(hashes.crc32), ConsoleColor::current},
      {"MD5", hex_bytes(hashes.md5), ConsoleColor::current},
      {"SHA-1", hex_bytes(hashes.sha1), ConsoleColor::current},
      {"SHA-256", hex_bytes(hashes.sha256), ConsoleColor::current},
  };
}

std::vector<ReportLine> image_lines(const RomReport& report) {
  // Size must stay the first line; report_file_text keeps only this line when it swaps in the
  // hashes of the written order.
  std::vector<ReportLine> lines = {{"Size", size_text(report.size) + ", " + order_text(report.order), ConsoleColor::current}};
  for (ReportLine& line : hash_lines(report.hashes)) lines.push_back(std::move(line));
  return lines;
}

std::vector<ReportLine> match_lines(const RomReport& report, const CatalogueSource& catalogue, const DatReport* dats) {
  std::vector<ReportLine> lines = {catalogue_line(report, catalogue)};
  const std::vector<ReportLine> more = dat_lines(dats);
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::vector<ReportLine> dump_lines(const DumpOutcome& dump) {
  std::vector<ReportLine> lines;
  if (!dump.output_taken.empty()) {
    lines.push_back({"Output",
                     shown(dump.output) + ", since " + shown(dump.output_taken) + " is there already",
                     ConsoleColor::current});
  }
  lines.push_back({"Sized by", size_evidence_text(dump.size_evidence, dump.size), ConsoleColor::current});
  lines.push_back(canaries_line(dump));
  lines.push_back(verified_line(dump));
  return lines;
}

std::vector<ReportLine> report_lines(const RomReport& report, const CatalogueSource& catalogue,
                                     const DumpOutcome* dump, const DatReport* dats) {
  std::vector<ReportLine> lines = cartridge_lines(report);
  // The two vectors are copied into an initializer list, and the image lines then the match lines
  // are appended after the cartridge lines.
  for (const auto& part : {image_lines(report), match_lines(report, catalogue, dats)}) {
    lines.insert(lines.end(), part.begin(), part.end());
  }
  if (dump != nullptr) {
    const std::vector<ReportLine> more = dump_lines(*dump);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

// Each label is padded to the widest label, followed by two spaces; the text then goes out by its
// colour, with error to print_error, current to print_plain and any other colour to print_notice.
void print_report(const std::vector<ReportLine>& lines) {
  size_t width = 0;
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

}  // namespace cartdump
