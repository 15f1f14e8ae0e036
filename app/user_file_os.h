// What user_file.cpp gives the platform's files of app/user_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

bool has_extension(const std::string& name, const std::vector<std::string>& extensions);

}  // namespace cartdump
