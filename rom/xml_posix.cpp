// The XML reader over expat. expat pushes what it parses through handlers; the reader feeds it the
// document a slice at a time and queues the items of each slice, so that what it holds at once is
// bounded by a slice's items, not by the document's.
#include <expat.h>

#include <algorithm>
#include <deque>
#include <new>

#include "rom/xml.h"

namespace cartdump {

// Bytes handed to expat at a time.
constexpr size_t kXmlSlice = 16 * 1024;

struct XmlReader {
  XML_Parser parser = nullptr;
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t fed = 0;
  bool finished = false;  // expat has been told the document ended
  std::deque<XmlItem> queue;
  std::string text;  // character data not yet queued
  uint32_t text_line = 0;
  uint32_t depth = 0;
  uint64_t items = 0;
  std::string refusal;  // why a handler stopped the parser; empty when expat found the error
  bool failed = false;
  XmlItem failure;
};

namespace {

uint32_t line_of(XML_Parser parser) { return static_cast<uint32_t>(XML_GetCurrentLineNumber(parser)); }

void refuse(XmlReader& reader, const char* why) {
  if (reader.refusal.empty()) reader.refusal = why;
  XML_StopParser(reader.parser, XML_FALSE);
}

void queue_item(XmlReader& reader, XmlItem&& item) {
  if (++reader.items > reader.length) {
    refuse(reader, "the XML reader does not advance");
    return;
  }
  reader.queue.push_back(std::move(item));
}

void queue_text(XmlReader& reader) {
  if (reader.text.empty()) return;
  XmlItem item;
  item.kind = XmlNode::text;
  item.text = std::move(reader.text);
  item.line = reader.text_line;
  reader.text.clear();
  queue_item(reader, std::move(item));
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<XmlReader*>(user);
  queue_text(reader);
  if (++reader.depth > kXmlMaxDepth) {
    refuse(reader, "elements nest too deep");
    return;
  }
  XmlItem item;
  item.kind = XmlNode::start;
  item.name = name;
  item.line = line_of(reader.parser);
  for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
    item.attributes.push_back({at[0], at[1]});
  }
  queue_item(reader, std::move(item));
}

void XMLCALL on_end(void* user, const XML_Char* name) {
  auto& reader = *static_cast<XmlReader*>(user);
  queue_text(reader);
  --reader.depth;
  XmlItem item;
  item.kind = XmlNode::end;
  item.name = name;
  item.line = line_of(reader.parser);
  queue_item(reader, std::move(item));
}

void XMLCALL on_text(void* user, const XML_Char* text, int length) {
  auto& reader = *static_cast<XmlReader*>(user);
  if (reader.text.empty()) reader.text_line = line_of(reader.parser);
  reader.text.append(text, static_cast<size_t>(length));
}

// DTD processing off: a DOCTYPE stops the parse before anything of it is read.
void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  refuse(*static_cast<XmlReader*>(user), "a DOCTYPE, which is not read");
}

void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
  refuse(*static_cast<XmlReader*>(user), "an entity declaration, which is not read");
}

void fail(XmlReader& reader) {
  reader.failed = true;
  reader.queue.clear();
  reader.failure = XmlItem{};
  reader.failure.kind = XmlNode::error;
  reader.failure.text = !reader.refusal.empty() ? reader.refusal : XML_ErrorString(XML_GetErrorCode(reader.parser));
  reader.failure.line = line_of(reader.parser);
}

// Hands expat the next slice, or the document's end.
void feed(XmlReader& reader) {
  const size_t n = std::min(kXmlSlice, reader.length - reader.fed);
  const bool last = reader.fed + n == reader.length;
  const auto status = XML_Parse(reader.parser, reinterpret_cast<const char*>(reader.data + reader.fed),
                                static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
  reader.fed += n;
  if (status != XML_STATUS_OK) {
    fail(reader);
    return;
  }
  if (last) {
    queue_text(reader);
    reader.finished = true;
  }
}

}  // namespace

XmlReader* xml_open(const uint8_t* data, size_t length) {
  auto* reader = new (std::nothrow) XmlReader;
  if (reader == nullptr) return nullptr;
  reader->parser = XML_ParserCreate(nullptr);
  if (reader->parser == nullptr) {
    delete reader;
    return nullptr;
  }
  reader->data = data;
  reader->length = length;
  XML_SetUserData(reader->parser, reader);
  XML_SetElementHandler(reader->parser, on_start, on_end);
  XML_SetCharacterDataHandler(reader->parser, on_text);
  XML_SetStartDoctypeDeclHandler(reader->parser, on_doctype);
  XML_SetEntityDeclHandler(reader->parser, on_entity);
  // No external entity is ever read: no handler for them, and parameter entities never parsed.
  XML_SetParamEntityParsing(reader->parser, XML_PARAM_ENTITY_PARSING_NEVER);
  return reader;
}

XmlNode xml_next(XmlReader* reader, XmlItem& item) {
  while (reader->queue.empty()) {
    if (reader->failed) {
      item = reader->failure;
      return item.kind;
    }
    if (reader->finished) {
      item = XmlItem{};
      item.kind = XmlNode::done;
      return item.kind;
    }
    feed(*reader);
  }
  item = std::move(reader->queue.front());
  reader->queue.pop_front();
  return item.kind;
}

void xml_close(XmlReader* reader) {
  if (reader == nullptr) return;
  XML_ParserFree(reader->parser);
  delete reader;
}

}  // namespace cartdump
