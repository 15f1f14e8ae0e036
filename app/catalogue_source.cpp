#include "app/catalogue_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cartdump {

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
    if (text.size() > UINT32_MAX) {
      source.problem = "too large for a catalogue";
      return false;
    }
  }
  if (std::ferror(file.get())) {
    source.problem = std::strerror(errno);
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
