/*
 * Loads DAT files into DatSources and answers questions over the loaded ones: whether there are
 * any, which byte orders their images need, and which of their roms match an image. Each match
 * records the index of its file, and found_game and found_rom follow that index and the match's
 * game and rom indexes back to the entries.
 */
#include "app/dat_source.h"

#include "app/user_file.h"
#include "link/named_file.h"

namespace cartdump {

bool DatSources::any() const {
  for (const DatFile& file : files) {
    if (file.loaded) return true;
  }
  return false;
}

uint8_t DatSources::orders(RomByteOrder written) const {
  uint8_t orders = 0;
  for (const DatFile& file : files) {
    // Each loaded DAT adds its bits, so the result covers every order any of them lists.
    if (file.loaded) orders = static_cast<uint8_t>(orders | dat_orders(file.dat, written));
  }
  return orders;
}

bool load_dat(const std::string& path, DatFile& file) {
  // Resetting first means a reused DatFile keeps no dat, loaded flag or problem from an earlier
  // load.
  file = DatFile{};
  file.path = path;
  std::string bytes;
  if (!named_file_read_all(path, kDatFileLimit, bytes, file.problem)) return false;
  DatError error;
  if (!dat_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file.dat, &error)) {
    file.problem = error.line != 0 ? "line " + std::to_string(error.line) + ": " + error.text : error.text;
    return false;
  }
  file.loaded = true;
  return true;
}

bool load_dats(const std::vector<std::string>& named, const std::vector<std::string>& folders, DatSources& sources) {
  sources.files.clear();
  for (const std::string& path : named) {
    // The entry is added before loading, so a named DAT that fails stays last in files for the
    // caller to report.
    if (!load_dat(path, sources.files.emplace_back())) return false;
  }
  for (const std::string& folder : folders) {
    for (const std::string& name : folder_files(folder, kDatExtensions)) {
      // A folder's unreadable DAT stays with loaded false and its problem, and the rest are still
      // read.
      load_dat(path_in_folder(folder, name), sources.files.emplace_back());
    }
  }
  return true;
}

DatFindings find_in_dats(const DatSources& sources, const DatImage& image) {
  DatFindings findings;
  for (size_t f = 0; f < sources.files.size(); ++f) {
    const DatFile& file = sources.files[f];
    if (!file.loaded) continue;
    for (const DatMatch& match : dat_match(file.dat, image)) {
      const DatFound found{f, match};
      // The verdict takes the index the match gets on push_back: a baddump match then a good one
      // gives verdict 1.
      if (findings.verdict < 0 && !dat_status_bad(found_rom(sources, found))) {
        findings.verdict = static_cast<int>(findings.matches.size());
      }
      findings.matches.push_back(found);
    }
  }
  return findings;
}

const DatGame& found_game(const DatSources& sources, const DatFound& found) {
  return sources.files[found.file].dat.games[found.match.game];
}

const DatRom& found_rom(const DatSources& sources, const DatFound& found) {
  return found_game(sources, found).roms[found.match.rom];
}

std::string found_status(const DatRom& rom) { return rom.status.empty() ? kDatGoodStatus : rom.status; }

std::string dat_title(const DatFile& file) {
  if (file.dat.name.empty()) {
    // The file name after the last slash or backslash: "dats/n64.dat" gives "n64.dat".
    const size_t separator = file.path.find_last_of("/\\");
    return separator == std::string::npos ? file.path : file.path.substr(separator + 1);
  }
  return file.dat.version.empty() ? file.dat.name : file.dat.name + " (" + file.dat.version + ")";
}

}  // namespace cartdump
