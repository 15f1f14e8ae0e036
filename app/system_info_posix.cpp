/*
 * Describes the host through uname and formats a moment as local time through localtime_r. Each
 * gives "unknown" when its call fails.
 */
#include <sys/utsname.h>

#include <ctime>

#include "app/system_info.h"

namespace cartdump {

std::string host_system_text() {
  struct utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

std::string local_time_text(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return "unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff holds seconds east of UTC, the sign utc_offset_text expects: 7200 becomes "+02:00".
  return text + utc_offset_text(local.tm_gmtoff);
}

}  // namespace cartdump
