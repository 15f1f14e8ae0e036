// The ClrMamePro text DAT: a tokenizer of the project's own and a reader of its blocks.
//
// The tokens: '(' and ')'; a quoted string, "…", which ends at the next '"' on its line (no
// escapes); a word, any run of other characters up to a blank, a parenthesis or a quote. The file
// is a series of blocks, each a word and a parenthesised list; a list holds pairs of a key (a
// word) and its value (a word, a string or a list of its own), lists nesting at most kMaxDepth
// deep. Blocks "clrmamepro" (the header: name, description, version) and "game", "machine" or
// "resource" (name, description, and a list per "rom") are read; other blocks and keys are passed
// over.
#include <string>
#include <string_view>

#include "rom/dat.h"
#include "rom/dat_values.h"

namespace cartdump {
namespace {

constexpr uint32_t kMaxDepth = 16;

bool ends_word(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '(' || c == ')' || c == '"';
}

enum class Token : uint8_t { open, close, word, string, end, broken };

struct Lexer {
  std::string_view text;
  size_t at = 0;
  uint32_t line = 1;

  // The next token; value holds a word's or a string's text. broken: a quote not closed on its line.
  Token next(std::string_view& value) {
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\n') {
        ++line;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
        break;
      }
    }
    if (at == text.size()) return Token::end;
    const char c = text[at];
    if (c == '(' || c == ')') {
      ++at;
      return c == '(' ? Token::open : Token::close;
    }
    if (c == '"') {
      const size_t close = text.find_first_of("\"\n", at + 1);
      if (close == std::string_view::npos || text[close] == '\n') return Token::broken;
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
      return Token::string;
    }
    const size_t start = at;
    while (at < text.size() && !ends_word(text[at])) ++at;
    value = text.substr(start, at - start);
    return Token::word;
  }
};

// What a list is read into.
enum class ListKind : uint8_t { header, game, rom, other };

class Reader {
 public:
  Reader(std::string_view text, Dat& dat) : lexer_{text}, dat_(dat) {}

  int read(DatError& error) {
    for (;;) {
      std::string_view word;
      const Token token = lexer_.next(word);
      if (token == Token::end) return 1;
      if (token != Token::word) return fail(error, "a block must begin with a word, as in game ( ... )");
      const uint32_t line = lexer_.line;
      std::string_view ignored;
      if (lexer_.next(ignored) != Token::open) return fail(error, "a block's word must be followed by '('");
      ListKind kind = ListKind::other;
      if (word == "clrmamepro") {
        kind = ListKind::header;
      } else if (word == "game" || word == "machine" || word == "resource") {
        kind = ListKind::game;
        dat_.games.emplace_back();
      }
      if (!read_list(kind, 1, line, error)) return 0;
    }
  }

 private:
  int fail(DatError& error, const char* text) {
    error = DatError{lexer_.line, text};
    return 0;
  }

  // Reads the pairs of a list up to its ')'; opened at line.
  bool read_list(ListKind kind, uint32_t depth, uint32_t opened, DatError& error) {
    if (depth > kMaxDepth) return fail(error, "lists nest too deep");
    for (;;) {
      std::string_view key;
      switch (lexer_.next(key)) {
        case Token::close:
          return true;
        case Token::word:
          break;
        case Token::end:
          error = DatError{lexer_.line, "the file ends inside the block opened at line " + std::to_string(opened)};
          return false;
        case Token::broken:
          return fail(error, "a quote is not closed on its line");
        default:
          return fail(error, "a key must be a word");
      }
      std::string_view value;
      const uint32_t line = lexer_.line;
      switch (lexer_.next(value)) {
        case Token::open: {
          ListKind inner = ListKind::other;
          if (kind == ListKind::game && key == "rom") {
            inner = ListKind::rom;
            dat_.games.back().roms.emplace_back();
          }
          if (!read_list(inner, depth + 1, line, error)) return false;
          break;
        }
        case Token::word:
        case Token::string:
          take(kind, key, value);
          break;
        case Token::end:
          error = DatError{lexer_.line, "the file ends inside the block opened at line " + std::to_string(opened)};
          return false;
        case Token::broken:
          return fail(error, "a quote is not closed on its line");
        case Token::close:
          return fail(error, "a key without its value");
      }
    }
  }

  void take(ListKind kind, std::string_view key, std::string_view value) {
    switch (kind) {
      case ListKind::header:
        if (key == "name") dat_.name.assign(value);
        if (key == "version") dat_.version.assign(value);
        if (key == "description") dat_.description.assign(value);
        break;
      case ListKind::game:
        if (key == "name") dat_.games.back().name.assign(value);
        if (key == "description") dat_.games.back().description.assign(value);
        break;
      case ListKind::rom:
        dat_set_rom_field(dat_.games.back().roms.back(), key, value);
        break;
      case ListKind::other:
        break;
    }
  }

  Lexer lexer_;
  Dat& dat_;
};

}  // namespace

int dat_read_clrmamepro(const uint8_t* data, size_t length, Dat* dat, DatError* error) {
  *dat = Dat{};
  dat->format = DatFormat::clrmamepro;
  const size_t bom = dat_bom_length(data, length);
  Reader reader(std::string_view(reinterpret_cast<const char*>(data) + bom, length - bom), *dat);
  if (reader.read(*error)) return 1;
  *dat = Dat{};
  return 0;
}

}  // namespace cartdump
