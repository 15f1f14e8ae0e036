/*
 * Formats an offset east of UTC as a sign, then hours and minutes, taken from its magnitude.
 */
#include <cstdio>
#include <cstdlib>

#include "app/system_info.h"

namespace cartdump {

std::string utc_offset_text(long seconds) {
  // Seconds past a whole minute are dropped: -19800 gives 330 minutes, so "-05:30".
  const long minutes = std::labs(seconds) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace cartdump
