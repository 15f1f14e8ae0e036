// The units n64dump counts bytes in.
#pragma once

#include <cstdint>

namespace cartdump {

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * kKiB;

}  // namespace cartdump
