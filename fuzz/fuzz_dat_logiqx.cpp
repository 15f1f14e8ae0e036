// The Logiqx XML DAT reader (over the platform's XML library) over any bytes: see
// fuzz/support/dat_check.h for what is checked. What it reads is written back as XML, every
// character that XML would change (markup, the blanks it normalises) as a reference.
#include <string>

#include "fuzz/support/dat_check.h"

namespace {

using namespace cartdump;
using cartdump::fuzz::rom_fields;

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string write_logiqx(const Dat& dat) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile><header><name>" + escaped(dat.name) +
                    "</name><version>" + escaped(dat.version) + "</version><description>" + escaped(dat.description) +
                    "</description></header>\n";
  for (const DatGame& game : dat.games) {
    out += "<game name=\"" + escaped(game.name) + "\"><description>" + escaped(game.description) + "</description>";
    for (const DatRom& rom : game.roms) {
      out += "<rom name=\"" + escaped(rom.name) + "\"";
      rom_fields(rom, [&](const char* key, const std::string& value) { out += std::string(" ") + key + "=\"" + value + "\""; });
      if (!rom.status.empty()) out += " status=\"" + escaped(rom.status) + "\"";
      out += "/>";
    }
    out += "</game>\n";
  }
  return out + "</datafile>\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cartdump::fuzz::check_dat(cartdump::dat_read_logiqx, data, size, write_logiqx);
  return 0;
}
