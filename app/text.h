// Text from outside (the device's name, the image's header, a catalogue, a path) made fit for where
// it is shown: one filter for the console under an explicit policy, and valid UTF-8 (with a path's
// exact bytes where they are not) for JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cartdump {

// What outside text may keep on the console. Whatever a policy does not keep is shown escaped,
// byte by byte: "\t", "\n" and "\r" as in C, any other byte as "\x" and two lowercase hexadecimal
// digits ("\x1b" for ESC), so that nothing can drive the terminal and the bytes can still be told.
// A backslash in the text stays as it is (Windows paths are full of them).
enum class TextPolicy : uint8_t {
  // Text from the device (its name): printable ASCII (0x20 to 0x7E) alone. Control characters,
  // C1 controls (0x80 to 0x9F, which terminals of the xterm class act on, raw or as UTF-8) and the
  // bytes of any UTF-8 alike are escaped.
  ascii_only,
  // Text where UTF-8 is allowed (paths and file names, the image's title, catalogue names): valid
  // UTF-8 without control characters. The bytes of a control character (C0, DEL and C1) and every
  // byte that begins no valid sequence are escaped.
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
bool is_valid_utf8(std::string_view text);

// The bytes as lowercase hexadecimal, two digits each.
std::string hex_text(std::string_view bytes);

// A path in a JSON object: under key its text made valid UTF-8, and where the path is not valid
// UTF-8 (a byte that begins no valid sequence names no file as U+FFFD), its exact bytes too, in
// hexadecimal under key + "_bytes", so that a script can find the file.
template <typename Json>
void json_put_path(Json& object, const std::string& key, std::string_view path) {
  object[key] = valid_utf8(path);
  if (!is_valid_utf8(path)) object[key + "_bytes"] = hex_text(path);
}

}  // namespace cartdump
