// Where the tool looks for things by default. One file per platform.
#pragma once

#include <string>
#include <vector>

namespace cartdump {

// The cartridge catalogue used when --catalogue names none: on Linux the one that Debian's
// mupen64plus-data installs, on Windows "mupen64plus.ini" beside the executable. Empty when the
// place cannot be told.
std::string default_catalogue_path();

// The folders whose DAT files ("*.dat", "*.xml") a run reads besides those --dat names, in the
// order they are read. On POSIX hosts, after the XDG base directories: "cartdump/dats" in
// $XDG_DATA_HOME (~/.local/share when it is unset or not absolute), then in each folder of
// $XDG_DATA_DIRS (/usr/local/share and /usr/share when it is unset); on Windows "dats" beside the
// executable. A folder that is not there is passed over.
std::vector<std::string> default_dat_folders();

}  // namespace cartdump
