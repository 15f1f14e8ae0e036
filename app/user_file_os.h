// What user_file.cpp gives the platform's files of app/user_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

std::string too_large_text(uint64_t limit);
// "it is <what>, not a regular file".
std::string not_regular_text(const char* what);
bool has_extension(const std::string& name, const std::vector<std::string>& extensions);

}  // namespace cartdump
