// Text from outside (the device's name, the image's header, a catalogue, a path) made fit for where
// it is shown: one filter for the console under an explicit policy, and valid UTF-8 for JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cartdump {

// What outside text may keep on the console.
enum class TextPolicy : uint8_t {
  // Text from the device (its name): printable ASCII (0x20 to 0x7E) alone. Every other byte is
  // shown as '?': control characters, C1 controls (0x80 to 0x9F, which terminals of the xterm class
  // act on, raw or as UTF-8) and the bytes of any UTF-8 alike.
  ascii_only,
  // Text where the report allows UTF-8 (the image's title, catalogue names): valid UTF-8 without
  // control characters. A byte that begins no valid sequence is U+FFFD; a control character (C0,
  // DEL and C1) is '?'.
  utf8_printable,
};

// text made fit for the console under policy: nothing in it can drive the terminal.
std::string shown_text(std::string_view text, TextPolicy policy);

// The text of a NUL-terminated field of capacity characters: up to its first NUL, and never more
// than capacity - 1 characters (the room of the NUL), so that a field without one is read no
// further than its room.
std::string_view field_text(const char* field, size_t capacity);
template <size_t N>
std::string_view field_text(const std::array<char, N>& field) {
  return field_text(field.data(), N);
}

// Text made valid UTF-8: every byte that begins no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace cartdump
