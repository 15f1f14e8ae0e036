// The XML reader over XmlLite, Windows' own pull parser (xmllite.dll), reading the document from a
// memory stream. XmlLite gives UTF-16; the reader hands on UTF-8.
#include <windows.h>

#include <initguid.h>  // IID_IXmlReader defined here, not taken from a library
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <new>

#include "rom/xml.h"

namespace cartdump {

// The state of one reading: the memory stream and the XmlLite reader over it, the counts that
// bound the read, and the bookkeeping that turns XmlLite's nodes into the start, end and text
// items of rom/xml.h.
struct XmlReader {
  IStream* stream = nullptr;
  IXmlReader* parser = nullptr;
  uint64_t limit = 0;  // items at most: one per byte
  uint64_t items = 0;
  uint32_t depth = 0;
  bool pending_end = false;  // an empty element's start was given: its end comes next
  std::string pending_name;
  uint32_t pending_line = 0;
  // Where the last node was read: a reader that gives a node at the same place again has stopped
  // advancing (Wine's XmlLite does so at a document cut short).
  UINT last_line = 0;
  UINT last_position = 0;
  XmlNodeType last_type = XmlNodeType_None;
  bool over = false;  // done or error given
  XmlItem last;       // what every call gives once over
};

namespace {

// Converts in two passes, the first only measuring the UTF-8 length. A null or empty text, or a
// failed conversion, gives an empty string.
std::string utf8_of(const WCHAR* text, UINT length) {
  if (text == nullptr || length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

struct ErrorText {
  HRESULT code;
  const char* text;
};

// XmlLite's errors as words; any other is named by its number.
constexpr ErrorText kErrorTexts[] = {
    {static_cast<HRESULT>(MX_E_INPUTEND), "the document ends too early"},
    {static_cast<HRESULT>(MX_E_ENCODING), "an encoding that cannot be read"},
    {static_cast<HRESULT>(WC_E_DTDPROHIBITED), "a DOCTYPE, which is not read"},
    {static_cast<HRESULT>(WC_E_UNDECLAREDENTITY), "undefined entity"},
    {static_cast<HRESULT>(WC_E_ELEMENTMATCH), "mismatched tag"},
    {static_cast<HRESULT>(WC_E_ROOTELEMENT), "no root element, or more than one"},
    {static_cast<HRESULT>(SC_E_MAXELEMENTDEPTH), "elements nest too deep"},
    {static_cast<HRESULT>(SC_E_MAXENTITYEXPANSION), "an entity expands too far"},
};

// Looks the code up in kErrorTexts and otherwise names it by its hexadecimal number; 48 characters
// hold the fixed words and eight digits.
std::string error_text(HRESULT code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  char text[48];
  std::snprintf(text, sizeof text, "not well-formed (XmlLite error 0x%08lX)", static_cast<unsigned long>(code));
  return text;
}

uint32_t line_of(IXmlReader* parser) {
  UINT line = 0;
  parser->GetLineNumber(&line);
  return line;
}

// Stores the final item so that every later xml_next gives it again. Only an error carries a line;
// done's line is 0.
XmlNode finish(XmlReader& reader, XmlItem& item, XmlNode kind, const std::string& text) {
  reader.over = true;
  reader.last = XmlItem{};
  reader.last.kind = kind;
  reader.last.text = text;
  reader.last.line = kind == XmlNode::error ? line_of(reader.parser) : 0;
  item = reader.last;
  return kind;
}

// The qualified name keeps any prefix, so a name comes as written, such as "x:rom".
std::string name_of(IXmlReader* parser) {
  const WCHAR* name = nullptr;
  UINT length = 0;
  parser->GetQualifiedName(&name, &length);
  return utf8_of(name, length);
}

std::string value_of(IXmlReader* parser) {
  const WCHAR* value = nullptr;
  UINT length = 0;
  parser->GetValue(&value, &length);
  return utf8_of(value, length);
}

}  // namespace

XmlReader* xml_open(const uint8_t* data, size_t length) {
  // SHCreateMemStream takes its size as a UINT, so a longer document is refused outright rather
  // than cut short.
  if (length > UINT_MAX) return nullptr;
  auto* reader = new (std::nothrow) XmlReader;
  if (reader == nullptr) return nullptr;
  reader->limit = length;
  reader->stream = ::SHCreateMemStream(data, static_cast<UINT>(length));
  // Prohibited DTD processing, no resolver and the depth cap make XmlLite itself refuse what
  // rom/xml.h forbids. Any failed step closes what was made so far.
  if (reader->stream == nullptr ||
      FAILED(::CreateXmlReader(IID_IXmlReader, reinterpret_cast<void**>(&reader->parser), nullptr)) ||
      FAILED(reader->parser->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader->parser->SetProperty(XmlReaderProperty_XmlResolver, 0)) ||
      FAILED(reader->parser->SetProperty(XmlReaderProperty_MaxElementDepth, kXmlMaxDepth)) ||
      FAILED(reader->parser->SetInput(reader->stream))) {
    xml_close(reader);
    return nullptr;
  }
  return reader;
}

XmlNode xml_next(XmlReader* reader, XmlItem& item) {
  if (reader->over) {
    item = reader->last;
    return item.kind;
  }
  // For an empty element such as <rom/>, XmlLite gives only the element node. Its end is made here
  // on the next call, with the start's name and line, before XmlLite is read again.
  if (reader->pending_end) {
    reader->pending_end = false;
    --reader->depth;
    item = XmlItem{};
    item.kind = XmlNode::end;
    item.name = std::move(reader->pending_name);
    item.line = reader->pending_line;
    return item.kind;
  }
  IXmlReader* parser = reader->parser;
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT result = parser->Read(&type);
    // S_FALSE is the end of the input, and the document is well formed only when every element it
    // opened has closed.
    if (result == S_FALSE) {
      if (reader->depth != 0) return finish(*reader, item, XmlNode::error, "the document ends too early");
      return finish(*reader, item, XmlNode::done, "");
    }
    if (result != S_OK) return finish(*reader, item, XmlNode::error, error_text(result));
    UINT line = 0;
    UINT position = 0;
    parser->GetLineNumber(&line);
    parser->GetLinePosition(&position);
    // A node repeated at the same line, position and type, or more items than bytes, means the
    // reader is not advancing; either one ends the read as an error.
    if ((line == reader->last_line && position == reader->last_position && type == reader->last_type) ||
        ++reader->items > reader->limit) {
      return finish(*reader, item, XmlNode::error, "the document ends too early");
    }
    reader->last_line = line;
    reader->last_position = position;
    reader->last_type = type;

    item = XmlItem{};
    item.line = line;
    switch (type) {
      case XmlNodeType_Element: {
        // depth counts open elements. An empty one is closed again by the pending end, any other
        // by its EndElement.
        if (++reader->depth > kXmlMaxDepth) return finish(*reader, item, XmlNode::error, "elements nest too deep");
        item.kind = XmlNode::start;
        item.name = name_of(parser);
        const bool empty = parser->IsEmptyElement() != FALSE;
        for (HRESULT at = parser->MoveToFirstAttribute(); at == S_OK; at = parser->MoveToNextAttribute()) {
          item.attributes.push_back({name_of(parser), value_of(parser)});
        }
        // Returns the reader from its last attribute to the element node before the next Read.
        parser->MoveToElement();
        if (empty) {
          reader->pending_end = true;
          reader->pending_name = item.name;
          reader->pending_line = line;
        }
        return item.kind;
      }
      case XmlNodeType_EndElement:
        --reader->depth;
        item.kind = XmlNode::end;
        item.name = name_of(parser);
        return item.kind;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        item.kind = XmlNode::text;
        item.text = value_of(parser);
        return item.kind;
      // Nodes of any other type give no item, and the loop reads on.
      default:
        break;  // the declaration, comments, processing instructions
    }
  }
}

void xml_close(XmlReader* reader) {
  if (reader == nullptr) return;
  // Each object is released only if it was made, so xml_close also serves xml_open's failure path
  // with a half-built reader.
  if (reader->parser != nullptr) reader->parser->Release();
  if (reader->stream != nullptr) reader->stream->Release();
  delete reader;
}

}  // namespace cartdump
