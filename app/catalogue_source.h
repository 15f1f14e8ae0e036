// The catalogue a run reads, and what proves an image exact without a second pass.
#pragma once

#include <cstdint>
#include <string>

#include "app/dat_source.h"
#include "rom/dat.h"
#include "rom/report.h"

namespace cartdump {

// The catalogue of a run: where it was looked for, and what came of it.
struct CatalogueSource {
  std::string path;     // empty when no place was known
  bool loaded = false;  // catalogue holds it
  std::string problem;  // why it was not loaded
  RomCatalogue catalogue;
};

// What a catalogue file can be: Debian's is 439 KB with 3,217 sections.
inline constexpr uint64_t kCatalogueBound = 32ull * 1024 * 1024;
inline constexpr uint32_t kMostSections = 65536;

// Loads the catalogue at path, a regular file of at most kCatalogueBound bytes and kMostSections
// sections, opened so that the open cannot block (link/named_file.h). Returns false when it cannot
// be read so (problem says why: a missing file, an unreadable one, a FIFO or a device, one past
// either bound).
bool load_catalogue(const std::string& path, CatalogueSource& source);

// What proves an image exact without reading the cartridge a second time: an independent record of
// the good dump. The catalogue: the image's MD5 listed under a name tagged "[!]", a verified good
// dump (an MD5 implies the size). The DATs: the first match by SHA-1 or MD5 (or SHA-256) and the
// size to a rom whose status is not a bad dump; a match by CRC-32 alone proves nothing. The dump only asks prove_image.
struct ProofSources {
  const CatalogueSource* catalogue = nullptr;
  const DatSources* dats = nullptr;
  // Whether any source is there to prove an image.
  bool any() const { return (catalogue != nullptr && catalogue->loaded) || (dats != nullptr && dats->any()); }
  // The byte orders, besides big order, whose hashes the sources need of an image written in this
  // order (bits of DatImage::orders).
  uint8_t orders(RomByteOrder written) const { return dats != nullptr ? dats->orders(written) : 0; }
};

struct ImageProof {
  // "the catalogue", or "the DAT " and the DAT's title (dat_title, as its file gives it); empty when
  // nothing proves the image
  std::string source;
  std::string name;  // the name under which the source lists it: the catalogue's, the DAT's game
  bool proven() const { return !source.empty(); }
};

// Whether an image with these hashes (in big order and the orders the sources need) and this size
// is proven by a source: the catalogue first, then the DATs.
ImageProof prove_image(const ProofSources& sources, const DatImage& hashes, uint64_t size);

}  // namespace cartdump
