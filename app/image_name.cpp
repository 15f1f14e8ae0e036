/*
 * Picks the file name a dump takes in a folder, and makes any text fit to be a file name stem.
 * image_names gathers up to three candidate names: the DAT rom's name, the catalogue name matched
 * by the big-endian MD5, and a title, game id and version string from the header. image_file_name
 * takes the first one that still has a stem after fit_file_stem, else a Dump<N>M name.
 * fit_file_stem runs valid_utf8 first, so its byte tests only see well-formed sequences.
 */
#include "app/image_name.h"

#include <algorithm>
#include <array>

#include "app/text.h"
#include "app/units.h"
#include "rom/header.h"

namespace cartdump {
namespace {

// Lowers ASCII letters only; every other byte, including UTF-8 bytes, passes unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether Windows keeps the name before the first dot for a device.
bool names_a_device(std::string_view stem) {
  // Only the part before the first dot counts, with trailing spaces dropped, so "CON .txt" and
  // "nul.tar.gz" both name devices; with no dot, find gives npos and substr keeps the whole stem.
  std::string_view base = stem.substr(0, stem.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (same_letters(base, device)) return true;
  }
  // COM and LPT need exactly one digit from 1 to 9: "com1" matches, while "com0" and "com10" do
  // not.
  return base.size() == 4 && (same_letters(base.substr(0, 3), "com") || same_letters(base.substr(0, 3), "lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The name without a ".z64", ".v64" or ".n64" at its end.
std::string_view without_image_extension(std::string_view name) {
  for (const char* extension : {".z64", ".v64", ".n64"}) {
    // The name must be longer than four bytes, so a bare ".z64" is kept rather than emptied; case
    // is ignored, so "Game.Z64" gives "Game".
    if (name.size() > 4 && same_letters(name.substr(name.size() - 4), extension)) return name.substr(0, name.size() - 4);
  }
  return name;
}

}  // namespace

const char* image_extension(RomByteOrder order) {
  switch (order) {
    case RomByteOrder::big:
      return ".z64";
    case RomByteOrder::byteswapped:
      return ".v64";
    default:
      break;
  }
  return ".n64";
}

std::string fit_file_stem(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string out;
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<uint8_t>(valid[i]);
    if (c < 0x20 || c == 0x7F || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<uint8_t>(valid[i + 1]) < 0xA0) {
      out += '_';  // U+0080 to U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  // At most kMostStemBytes, cut before a continuation byte's character.
  if (out.size() > kMostStemBytes) {
    // If the byte at the cut is a continuation byte, cut steps back to the start of its character;
    // e.g. a 3-byte character at bytes 199 to 201 is dropped whole, leaving 199 bytes.
    size_t cut = kMostStemBytes;
    while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Trimming follows the cut, so blanks left at the new end go too; text of blanks alone ends
  // empty, and image_file_name passes it over.
  size_t begin = 0;
  while (begin < out.size() && is_blank(out[begin])) ++begin;
  size_t end = out.size();
  while (end > begin && is_blank(out[end - 1])) --end;
  out = out.substr(begin, end - begin);
  if (!names_a_device(out)) return out;
  // The '_' goes before the first dot, or at the end when there is none: "aux" becomes "aux_", and
  // "Con.bin" becomes "Con_.bin".
  const size_t dot = std::min(out.find('.'), out.size());
  std::string kept(out, 0, dot);
  kept += '_';
  kept.append(out, dot, std::string::npos);
  return kept;
}

std::string image_file_name(const ImageNames& names, uint32_t size, RomByteOrder written) {
  for (const std::string_view name :
       {without_image_extension(names.dat_rom), std::string_view(names.catalogue), std::string_view(names.header)}) {
    const std::string stem = fit_file_stem(name);
    if (!stem.empty()) return stem + image_extension(written);
  }
  // size / kMiB rounds down, so a 12 MiB image gives "Dump12M" and one under 1 MiB gives "Dump0M",
  // each with the order's extension.
  return "Dump" + std::to_string(size / kMiB) + "M" + image_extension(written);
}

ImageNames image_names(const ProofSources& sources, const ImageScanner& scanner) {
  ImageNames names;
  const DatImage hashes = scanner.image_hashes();
  if (sources.dats != nullptr) {
    const DatFindings findings = find_in_dats(*sources.dats, hashes);
    const DatFound* found = findings.verdict_match();
    // Without a verdict, the first match still names the image, even when it is not a good dump.
    if (found == nullptr && !findings.matches.empty()) found = &findings.matches.front();
    if (found != nullptr) {
      const DatRom& rom = found_rom(*sources.dats, *found);
      names.dat_rom = rom.name.empty() ? found_game(*sources.dats, *found).name : rom.name;
    }
  }
  if (sources.catalogue != nullptr && sources.catalogue->loaded) {
    RomCatalogueMatch match{};
    // The lookup uses the MD5 of the big-endian image, whatever order the file is in; only an MD5
    // match names it, never a header CRC match.
    const RomHashes& big = hashes.hashes[static_cast<size_t>(RomByteOrder::big)];
    if (rom_catalogue_lookup(&sources.catalogue->catalogue, big.md5.data(), nullptr, &match) == RomMatchKind::md5) {
      names.catalogue = sources.catalogue->catalogue.entries[static_cast<size_t>(match.entry)].name;
    }
  }
  RomHeader header{};
  const std::vector<uint8_t>& start = scanner.start();
  if (rom_read_header(start.data(), static_cast<uint32_t>(start.size()), &header) && header.title_length > 0) {
    names.header.assign(header.title, header.title_length);
    names.header += " (";
    if (header.game_id_length > 0) {
      names.header.append(header.game_id, header.game_id_length);
      names.header += ", ";
    }
    names.header += 'v';
    names.header += std::to_string(header.version);
    names.header += ')';
  }
  return names;
}

}  // namespace cartdump
