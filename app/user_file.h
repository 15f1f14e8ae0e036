// The files a run reads that a user named or the tool found by itself (a DAT file, the folders of
// DATs), read through one guarded open: opened so that the open cannot block (a FIFO or a device
// node at the name never holds the run), used only when it is a regular file, and read only up to
// a bound. One file per platform (user_file_posix.cpp, user_file_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

// Reads the whole of the regular file at path into bytes, when it holds at most limit bytes.
// Returns false, with problem set, when it cannot: "it is a FIFO, not a regular file" (a directory,
// a device, a socket), "it is larger than N MiB" (limit a whole number of MiB), the system's reason.
bool read_user_file(const std::string& path, uint64_t limit, std::string& bytes, std::string& problem);

// The names (without the folder) of the entries of folder that are no folders themselves and whose
// names end in one of the extensions (".dat", say; any case), sorted by their bytes. Empty when the
// folder cannot be read or is not there.
std::vector<std::string> folder_files(const std::string& folder, const std::vector<std::string>& extensions);

// Whether path names a folder (a link to one counts).
bool is_folder(const std::string& path);

// folder and name joined by the platform's separator, unless folder already ends in one.
std::string path_in_folder(const std::string& folder, const std::string& name);

// Whether text ends in a path separator: '/' on POSIX hosts, '/' or '\' on Windows.
bool ends_in_separator(const std::string& text);

}  // namespace cartdump
