// The Logiqx XML DAT over the XML reader of rom/xml.h.
#include <memory>
#include <string>
#include <string_view>

#include "rom/dat.h"
#include "rom/dat_values.h"
#include "rom/xml.h"

namespace cartdump {
namespace {

enum class Doctype : uint8_t { none, external, own_markup };

bool starts_with(std::string_view text, size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Looks for a DOCTYPE in the prolog: after a byte order mark, the XML declaration, comments,
// processing instructions and blanks. A Logiqx DAT names the format's DTD in one
// (<!DOCTYPE datafile PUBLIC "..." "http://...">): external, set aside unread between begin and
// end. An internal subset ('[' outside the quoted literals) declares markup of its own, entities
// say: own_markup, and line is where the DOCTYPE begins. Anything else ends the prolog, and what
// the scan does not follow is left to the XML reader, which refuses any DOCTYPE it meets.
Doctype find_doctype(std::string_view text, size_t& begin, size_t& end, uint32_t& line) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && is_blank(text[at])) ++at;
    if (starts_with(text, at, "<?") || starts_with(text, at, "<!--")) {
      const bool comment = text[at + 1] == '!';
      const size_t close = text.find(comment ? "-->" : "?>", at + 2);
      if (close == std::string_view::npos) return Doctype::none;
      at = close + (comment ? 3 : 2);
      continue;
    }
    if (!starts_with(text, at, "<!DOCTYPE")) return Doctype::none;
    begin = at;
    line = 1;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
    for (size_t i = at + 9; i < text.size(); ++i) {
      if (text[i] == '"' || text[i] == '\'') {
        i = text.find(text[i], i + 1);
        if (i == std::string_view::npos) return Doctype::none;
      } else if (text[i] == '[') {
        return Doctype::own_markup;
      } else if (text[i] == '>') {
        end = i + 1;
        return Doctype::external;
      }
    }
    return Doctype::none;
  }
}

struct ReaderClose {
  void operator()(XmlReader* reader) const { xml_close(reader); }
};

const std::string* attribute(const XmlItem& item, std::string_view name) {
  for (const XmlAttribute& a : item.attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

int refuse(Dat* dat, DatError* error, uint32_t line, std::string text) {
  *dat = Dat{};
  *error = DatError{line, std::move(text)};
  return 0;
}

}  // namespace

int dat_read_logiqx(const uint8_t* data, size_t length, Dat* dat, DatError* error) {
  *dat = Dat{};
  dat->format = DatFormat::logiqx;
  const size_t bom = dat_bom_length(data, length);
  const std::string_view text(reinterpret_cast<const char*>(data) + bom, length - bom);
  size_t begin = 0;
  size_t end = 0;
  uint32_t line = 0;
  std::string blanked;  // the document with its DOCTYPE set aside, when it has one
  switch (find_doctype(text, begin, end, line)) {
    case Doctype::own_markup:
      return refuse(dat, error, line, "its DOCTYPE declares markup of its own (entities, say), which is not read");
    case Doctype::external:
      blanked.assign(reinterpret_cast<const char*>(data), length);
      for (size_t i = bom + begin; i < bom + end; ++i) {
        if (blanked[i] != '\n') blanked[i] = ' ';
      }
      data = reinterpret_cast<const uint8_t*>(blanked.data());
      break;
    case Doctype::none:
      break;
  }

  const std::unique_ptr<XmlReader, ReaderClose> reader(xml_open(data, length));
  if (!reader) return refuse(dat, error, 0, "the XML reader could not be started");
  uint32_t depth = 0;
  bool in_header = false;
  bool in_game = false;
  std::string* text_target = nullptr;  // the field the text at this depth goes to
  uint32_t text_depth = 0;
  XmlItem item;
  for (;;) {
    switch (xml_next(reader.get(), item)) {
      case XmlNode::start:
        ++depth;
        if (depth == 1) {
          if (item.name != "datafile") {
            return refuse(dat, error, item.line, "no Logiqx datafile: its root element is <" + item.name + ">");
          }
        } else if (depth == 2 && item.name == "header") {
          in_header = true;
        } else if (depth == 2 && (item.name == "game" || item.name == "machine")) {
          in_game = true;
          dat->games.emplace_back();
          if (const std::string* name = attribute(item, "name")) dat->games.back().name = *name;
        } else if (depth == 3 && in_header && (item.name == "name" || item.name == "version" || item.name == "description")) {
          text_target = item.name == "name" ? &dat->name : item.name == "version" ? &dat->version : &dat->description;
          text_target->clear();
          text_depth = depth;
        } else if (depth == 3 && in_game && item.name == "description") {
          text_target = &dat->games.back().description;
          text_target->clear();
          text_depth = depth;
        } else if (depth == 3 && in_game && item.name == "rom") {
          DatRom& rom = dat->games.back().roms.emplace_back();
          for (const XmlAttribute& a : item.attributes) dat_set_rom_field(rom, a.name, a.value);
        }
        break;
      case XmlNode::end:
        if (depth == text_depth) text_target = nullptr, text_depth = 0;
        if (depth == 2) in_header = in_game = false;
        --depth;
        break;
      case XmlNode::text:
        if (text_target != nullptr) text_target->append(item.text);
        break;
      case XmlNode::done:
        return 1;
      case XmlNode::error:
        return refuse(dat, error, item.line, item.text);
    }
  }
}

}  // namespace cartdump
