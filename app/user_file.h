// The folders a run looks in for files of its own (the folders of DATs) and the paths it makes in
// them; the files themselves are read through link/named_file.h. One file per platform
// (user_file_posix.cpp, user_file_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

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
