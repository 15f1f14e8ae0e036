// What the report beside an image says of the host and the time. One file per platform
// (system_info_posix.cpp, system_info_win32.cpp).
#pragma once

#include <ctime>
#include <string>

namespace cartdump {

// The host system: its name, release and machine ("Linux 6.1.0-18-amd64 x86_64"), on Windows its
// version ("Windows 10.0.19045"), and Wine's where Wine runs the program ("..., under Wine 8.0").
std::string host_system_text();

// A moment in local time, in ISO 8601 with the offset from UTC: "2024-05-01T12:34:56+02:00".
std::string local_time_text(std::time_t when);

// "+02:00", "-05:30", "+00:00" for an offset east of UTC in seconds.
std::string utc_offset_text(long seconds);

}  // namespace cartdump
