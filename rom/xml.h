// A pull reader of XML over bytes in memory, beneath the Logiqx DAT reader (rom/dat_logiqx.cpp).
// The parsing is a well-kept library's, behind one thin backend per platform: xml_posix.cpp over
// expat, xml_win32.cpp over Windows' own XmlLite. Both hold to the same rules:
//   - no DTD: a document that carries a DOCTYPE is refused (the DAT reader sets aside the one a
//     Logiqx DAT names before it hands the bytes over), so no entity is declared, none is ever
//     fetched or expanded; an entity reference other than the five that XML predefines is an
//     error, character references are read;
//   - elements nest at most kXmlMaxDepth deep;
//   - a reader that stops advancing is an error, never a loop: it reads at most one item per byte
//     of the document, and more than that ends it;
//   - names, attribute values and text come as UTF-8, whatever encoding the document declares;
//     an empty element gives a start and an end; the text of an element comes in one or more
//     pieces (character data, CDATA sections, the blanks between elements) that the caller joins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartdump {

inline constexpr uint32_t kXmlMaxDepth = 64;

enum class XmlNode : uint8_t {
  start,  // an element's start: name and attributes
  end,    // an element's end: name
  text,   // a piece of text: text
  done,   // the document has ended, well formed
  error,  // the document is refused: text says why, line where
};

struct XmlAttribute {
  std::string name;
  std::string value;
};

struct XmlItem {
  XmlNode kind = XmlNode::done;
  std::string name;
  std::vector<XmlAttribute> attributes;
  std::string text;
  uint32_t line = 0;  // of the item or the error, from 1; 0 where the backend cannot tell
};

struct XmlReader;  // the backend's

// Starts reading length bytes at data, which stay valid and unchanged until xml_close. Returns
// null when the backend cannot start (no memory, no XML library).
XmlReader* xml_open(const uint8_t* data, size_t length);

// Reads the next item into item and returns its kind. After done or error every later call gives
// the same again.
XmlNode xml_next(XmlReader* reader, XmlItem& item);

void xml_close(XmlReader* reader);

}  // namespace cartdump
