// The DAT files a run reads, and what they say of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/units.h"
#include "rom/dat.h"

namespace cartdump {

// The most a DAT file may hold: the DATs of one system are a few MiB at most.
inline constexpr uint64_t kDatFileLimit = 32 * kMiB;
// The names of the DAT files of a folder end so.
inline const std::vector<std::string> kDatExtensions = {".dat", ".xml"};

struct DatFile {
  std::string path;
  bool loaded = false;
  std::string problem;  // why it was not loaded
  Dat dat;
};

struct DatSources {
  std::vector<DatFile> files;  // those --dat named, in their order, then those of the folders
  // Whether a DAT was loaded.
  bool any() const;
  // The byte orders the loaded DATs list images in (bits of DatImage::orders), for an image
  // written in this order.
  uint8_t orders(RomByteOrder written) const;
};

// Reads the DAT at path through the guarded open of link/named_file.h, bounded by kDatFileLimit.
// Returns false with file.problem set ("line 12: mismatched tag", "it is a FIFO, not a regular
// file", ...) when it cannot be read or is refused.
bool load_dat(const std::string& path, DatFile& file);

// Loads the DATs of a run: named first, then every DAT file of each folder in turn, each folder's
// sorted by name. A named DAT that cannot be read stops the loading: false, with the DAT last in
// sources.files. A folder's that cannot be read stays in sources.files with its problem.
bool load_dats(const std::vector<std::string>& named, const std::vector<std::string>& folders, DatSources& sources);

struct DatFound {
  size_t file = 0;  // index into DatSources::files
  DatMatch match;
};

// What the DATs say of an image: every match, DAT by DAT; the first good one (its rom's status
// neither baddump nor nodump) is the verdict.
struct DatFindings {
  std::vector<DatFound> matches;
  int verdict = -1;  // index into matches; -1 when no match is good
  // Matches there are, and none is good: the image is a known bad dump.
  bool suspect() const { return !matches.empty() && verdict < 0; }
  const DatFound* verdict_match() const { return verdict < 0 ? nullptr : &matches[static_cast<size_t>(verdict)]; }
};

DatFindings find_in_dats(const DatSources& sources, const DatImage& image);

const DatGame& found_game(const DatSources& sources, const DatFound& found);
const DatRom& found_rom(const DatSources& sources, const DatFound& found);
// A rom's status, "good" when its DAT gives none.
std::string found_status(const DatRom& rom);

// How a DAT is named in the report: its header's name and version ("Name (version)"), or its file
// name when its header has no name. As the file gives it: the caller makes it fit to show.
std::string dat_title(const DatFile& file);

}  // namespace cartdump
