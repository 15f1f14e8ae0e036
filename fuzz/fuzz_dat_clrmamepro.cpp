// The ClrMamePro DAT reader (the project's own tokenizer) over any bytes: see
// fuzz/support/dat_check.h for what is checked. Its strings hold no quote and no line break, so
// every value read can be written back quoted.
#include <string>

#include "fuzz/support/dat_check.h"

namespace {

using namespace cartdump;
using cartdump::fuzz::rom_fields;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string write_clrmamepro(const Dat& dat) {
  std::string out = "clrmamepro (\n\tname " + quoted(dat.name) + "\n\tversion " + quoted(dat.version) +
                    "\n\tdescription " + quoted(dat.description) + "\n)\n";
  for (const DatGame& game : dat.games) {
    out += "game (\n\tname " + quoted(game.name) + "\n\tdescription " + quoted(game.description) + "\n";
    for (const DatRom& rom : game.roms) {
      out += "\trom ( name " + quoted(rom.name);
      rom_fields(rom, [&](const char* key, const std::string& value) { out += std::string(" ") + key + " " + value; });
      if (!rom.status.empty()) out += " flags " + quoted(rom.status);
      out += " )\n";
    }
    out += ")\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cartdump::fuzz::check_dat(cartdump::dat_read_clrmamepro, data, size, write_clrmamepro);
  return 0;
}
