/*
 * Supplies the POSIX defaults: a fixed catalogue path, and DAT folders built from the XDG base
 * directories with "/cartdump/dats" appended, data home first and then each entry of the data
 * directory list, with relative and repeated folders dropped.
 */
#include <cstdlib>
#include <string_view>

#include "app/paths.h"

namespace cartdump {
namespace {

constexpr const char* kDatSubfolder = "/cartdump/dats";

// The environment's value of name, or "" when it is unset.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void add_folder(std::vector<std::string>& folders, const std::string& base) {
  // The XDG base directories are absolute; a relative one is passed over.
  if (base.empty() || base.front() != '/') return;
  const std::string folder = base + kDatSubfolder;
  // Only the first appearance of a folder is kept, so a data home also named in XDG_DATA_DIRS is
  // read once, in its earlier place.
  for (const std::string& earlier : folders) {
    if (earlier == folder) return;
  }
  folders.push_back(folder);
}

}  // namespace

std::string default_catalogue_path() { return "/usr/share/games/mupen64plus/mupen64plus.ini"; }

std::vector<std::string> default_dat_folders() {
  std::vector<std::string> folders;
  std::string data_home = environment("XDG_DATA_HOME");
  if (data_home.empty() || data_home.front() != '/') {
    const std::string home = environment("HOME");
    // With HOME also unset, data_home stays empty, and add_folder passes it over.
    data_home = home.empty() ? "" : home + "/.local/share";
  }
  add_folder(folders, data_home);
  std::string data_dirs = environment("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::string_view rest = data_dirs;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    add_folder(folders, std::string(rest.substr(0, colon)));
    // When no colon is left, the whole remainder is dropped and the loop ends; "a::b" yields "a",
    // an empty entry that add_folder drops, then "b".
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return folders;
}

}  // namespace cartdump
