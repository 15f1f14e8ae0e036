// Text from outside (the image's header, a catalogue, a path) made fit for where it is shown.
#pragma once

#include <string>
#include <string_view>

namespace cartdump {

// Text for the terminal: invalid UTF-8 as U+FFFD, and control characters (C0, DEL and C1) as '?'.
std::string terminal_text(std::string_view text);
// Text made valid UTF-8: every byte that begins no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace cartdump
