#include "app/text.h"

#include <cstdint>
#include <cstdio>

namespace cartdump {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at text[i] (1 for ASCII), with its code point; 0 when the
// byte there begins none (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF).
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code_point) {
  const auto lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // The sequence's length, the lead byte's bits and the least code point that needs it.
  size_t n = 0;
  uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, code_point = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, code_point = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, code_point = lead & 0x07u, least = 0x10000;
  }
  bool valid = n != 0 && i + n <= text.size();
  for (size_t k = 1; valid && k < n; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    valid = (next & 0xC0) == 0x80;
    code_point = code_point << 6 | (next & 0x3Fu);
  }
  valid = valid && code_point >= least && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  return valid ? n : 0;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control(uint32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F); }

// A byte that may not be shown, escaped: "\t", "\n" and "\r" as in C, any other as "\x" and two
// lowercase hexadecimal digits.
void escape(uint8_t byte, std::string& out) {
  switch (byte) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code_point = 0;
    if (const size_t n = utf8_sequence(text, i, code_point); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code_point = 0;
    const size_t n = utf8_sequence(text, i, code_point);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string shown_text(std::string_view text, TextPolicy policy) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code_point = 0;
    size_t n = utf8_sequence(text, i, code_point);
    if (policy == TextPolicy::ascii_only && n > 1) n = 0;
    if (n == 0 || is_control(code_point)) {
      // The bytes of what may not be shown, each escaped: a sequence of a C1 control as its two.
      for (const size_t end = i + (n == 0 ? 1 : n); i < end; ++i) escape(static_cast<uint8_t>(text[i]), out);
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string_view field_text(const char* field, size_t capacity) {
  if (capacity == 0) return {};
  size_t n = 0;
  while (n + 1 < capacity && field[n] != '\0') ++n;
  return {field, n};
}

}  // namespace cartdump
