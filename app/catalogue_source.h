// The catalogue a run reads, and what proves an image exact without a second pass.
#pragma once

#include <cstdint>
#include <string>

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
// the good dump. Today the catalogue: the image's MD5 listed under a name tagged "[!]", a verified
// good dump (an MD5 implies the size). Another source (DAT files, by SHA-1 or MD5 with the size)
// is one more field here and one more look in prove_image; the dump only asks prove_image.
struct ProofSources {
  const CatalogueSource* catalogue = nullptr;
  // Whether any source is there to prove an image.
  bool any() const { return catalogue != nullptr && catalogue->loaded; }
};

struct ImageProof {
  std::string source;  // "the catalogue"; empty when nothing proves the image
  std::string name;    // the name under which the source lists it
  bool proven() const { return !source.empty(); }
};

// Whether an image with these hashes (of its big-order bytes) and this size is proven by a source.
ImageProof prove_image(const ProofSources& sources, const RomHashes& hashes, uint64_t size);

}  // namespace cartdump
