#include "app/catalogue_source.h"

#include <string_view>

#include "link/named_file.h"

namespace cartdump {
namespace {

// Whether text has more than most section lines (a line whose first byte but blanks is '['), each
// of which the parser makes an entry of: a few bytes of text per entry would otherwise take a
// hundred times their size in memory.
bool sections_past(std::string_view text, uint32_t most) {
  uint32_t sections = 0;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && c == '[' && ++sections > most) return true;
    if (c == '\n') {
      line_start = true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
      line_start = false;
    }
  }
  return false;
}

}  // namespace

bool load_catalogue(const std::string& path, CatalogueSource& source) {
  source.path = path;
  source.loaded = false;
  std::string text;
  if (!named_file_read_all(path, kCatalogueBound, text, source.problem)) return false;
  if (sections_past(text, kMostSections)) {
    source.problem = "it has more than " + std::to_string(kMostSections) + " sections, more than any catalogue";
    return false;
  }
  rom_catalogue_parse(text.data(), static_cast<uint32_t>(text.size()), &source.catalogue);
  source.loaded = true;
  source.problem.clear();
  return true;
}

ImageProof prove_image(const ProofSources& sources, const DatImage& hashes, uint64_t size) {
  // The catalogue's MD5 stands for the size too.
  if (sources.catalogue != nullptr && sources.catalogue->loaded) {
    const RomHashes& big = hashes.hashes[static_cast<size_t>(RomByteOrder::big)];
    RomCatalogueMatch match{};
    if (rom_catalogue_lookup(&sources.catalogue->catalogue, big.md5.data(), nullptr, &match) == RomMatchKind::md5 &&
        match.status == RomStatus::verified) {
      return {"the catalogue", sources.catalogue->catalogue.entries[static_cast<size_t>(match.entry)].name};
    }
  }
  // A DAT's match holds the size itself.
  if (sources.dats != nullptr && hashes.size == size) {
    for (const DatFound& found : find_in_dats(*sources.dats, hashes).matches) {
      if (dat_match_proves(found.match.by) && !dat_status_bad(found_rom(*sources.dats, found))) {
        return {"the DAT " + dat_title(sources.dats->files[found.file]), found_game(*sources.dats, found).name};
      }
    }
  }
  return {};
}

}  // namespace cartdump
