/*
 * Tests whether a file name ends in any of a list of extensions, ignoring ASCII case; the folder
 * listings of both platforms filter their entries through it.
 */
#include "app/user_file.h"

#include <algorithm>
#include <string_view>

#include "app/user_file_os.h"

namespace cartdump {

// What the platforms share: the extension test.
bool has_extension(const std::string& name, const std::vector<std::string>& extensions) {
  // Only A to Z are lowered; any other byte, UTF-8 included, must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& extension) {
    // A name no longer than the extension is refused, so a file named just ".dat" does not match
    // ".dat".
    if (name.size() <= extension.size()) return false;
    const std::string_view tail(name.data() + name.size() - extension.size(), extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(), [&](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace cartdump
