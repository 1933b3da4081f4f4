/*
 * Reads GML in two layers: Tokenizer turns bytes into tokens with one byte of lookahead, and
 * Parser walks the key and value pairs, sending nodes, edges and the direction to the sink as it
 * meets them. Nothing is kept beyond the item being read, so a failure can come after earlier
 * items have been sent. Lists that are not needed are skipped token by token, which still checks
 * that they are well formed.
 */
#include "graphfile/gml.h"

#include <cstdio>
#include <optional>

#include "values/convert.h"
#include "values/name_index.h"
#include "values/text.h"
#include "zorva/base/utf8.h"

namespace zorva::import::gml {

using graphfile::AttrValue;
using graphfile::Entity;
using graphfile::ValueKind;
using K = Token::Kind;

namespace {

std::string_view kind_name(K k) {
  switch (k) {
    case K::Key: return "Key";
    case K::Int: return "Int";
    case K::Real: return "Real";
    case K::Str: return "Str";
    case K::Open: return "Open";
    case K::Close: return "Close";
    case K::Eof: return "Eof";
  }
  return "";
}

// The code point of a numeric reference name ("#65", "#x4E2D"), or none.
std::optional<std::uint32_t> numeric_ref(std::string_view name) {
  // "#x4E2D" is read in base 16 and gives 20013. A bare "#" or "#x" has no digits and is refused;
  // one plus sign before the digits is accepted.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  unsigned base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v * base + d;
    // Tested after each digit, so v is below 2^32 before the next multiplication and cannot
    // overflow 64 bits, however many digits follow.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  // Surrogates and values above the Unicode range have no UTF-8 form.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Takes an int so that the -1 of peek() at the end of input, like any byte above ASCII, counts as
// no word byte.
bool is_word_byte(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

// Only these spellings are numbers; another one, such as "Nan", is read as a key.
bool is_real_word(std::string_view w) {
  return w == "NAN" || w == "NaN" || w == "nan" || w == "INF" || w == "inf" || w == "Inf";
}

// Optional single sign and ASCII digits only, within i64.
bool is_int_word(std::string_view w) {
  std::string_view d = w;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);
  if (d.empty()) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  // Digits beyond the i64 range fail here, and word_token then tries them as a real number.
  return convert::parse_signed_int(w).has_value();
}

}  // namespace

// Gives the form used in error messages: a string a"b shows as Str("a\"b"), an opening bracket as
// plain Open. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string debug(const Token& t) {
  std::string out(kind_name(t.kind));
  if (!t.is_scalar() && t.kind != K::Key) return out;
  out += "(\"";
  std::size_t i = 0;
  while (i < t.text.size()) {
    unsigned char c = static_cast<unsigned char>(t.text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += "\")";
  return out;
}

std::string decode_entities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    // The semicolon must be among the next 11 bytes, so a name has at most 10. This bounds the
    // search for each stray ampersand in a long text.
    std::string_view window = s.substr(i + 1, 11);
    std::size_t semi = window.find(';');
    if (semi != std::string_view::npos) {
      std::string_view name = window.substr(0, semi);
      std::optional<std::uint32_t> cp;
      if (name == "lt") cp = '<';
      else if (name == "gt") cp = '>';
      else if (name == "amp") cp = '&';
      else if (name == "quot") cp = '"';
      else if (name == "apos") cp = '\'';
      else cp = numeric_ref(name);
      if (cp) {
        utf8::append(out, *cp);
        // Steps over the ampersand, the name and the semicolon: for "&lt;" semi is 2 and i moves
        // by 4. The decoded character is not looked at again, so "&amp;lt;" ends as "&lt;".
        i += 1 + semi + 1;
        continue;
      }
    }
    // An unknown or unfinished reference is kept as written, starting with its ampersand.
    out += '&';
    ++i;
  }
  return out;
}

// The words are views into `head`, which must outlive them. Lines whose first visible character is
// `#` are left out, but a `#` later in a line is an ordinary part of the words.
std::vector<std::string_view> header_words(std::string_view head) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // start may equal the size after a final line break; the empty last line then adds nothing and
  // the missing break ends the loop.
  while (start <= head.size()) {
    std::size_t nl = head.find('\n', start);
    std::string_view line =
        head.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = utf8::trim_white_space(line);
    if (t.empty() || t.front() != '#') {
      std::size_t i = 0;
      while (i < line.size()) {
        if (std::size_t w = utf8::white_space_at(line, i)) {
          i += w;
          continue;
        }
        std::size_t b = i;
        while (i < line.size() && !utf8::white_space_at(line, i)) ++i;
        words.push_back(line.substr(b, i - b));
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return words;
}

// Bytes from pos up to len are still unread. A read error is stored in `failure` and also sets
// eof, so reading stops either way and `failure` tells the two apart.
struct Tokenizer::Input {
  explicit Input(sources::InputReader r) : reader(std::move(r)), buf(65'536) {}
  sources::InputReader reader;
  std::vector<char> buf;
  std::size_t pos = 0, len = 0;
  bool eof = false;
  std::optional<IoError> failure;
};

Tokenizer::Tokenizer(const std::filesystem::path& path, sources::InputReader reader)
    : path_(path), in_(std::make_unique<Input>(std::move(reader))) {}
Tokenizer::~Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;

// Returns the next byte as 0 to 255 without taking it, or -1 at the end. A failed read gives -1
// too, so whoever sees -1 must check `failure` before treating the input as finished.
int Tokenizer::peek() {
  Input& in = *in_;
  if (in.pos < in.len) return static_cast<unsigned char>(in.buf[in.pos]);
  if (in.eof) return -1;
  auto n = in.reader.read(std::span(in.buf.data(), in.buf.size()));
  if (!n) {
    in.failure = n.error();
    in.eof = true;
    return -1;
  }
  in.pos = 0;
  in.len = *n;
  if (*n == 0) {
    in.eof = true;
    return -1;
  }
  return static_cast<unsigned char>(in.buf[0]);
}

// Valid only after peek() has returned a byte, since that call is what fills the buffer. All bytes
// are taken here, which keeps line_ right inside strings and comments as well.
void Tokenizer::advance() {
  if (in_->buf[in_->pos] == '\n') ++line_;
  ++in_->pos;
}

DatasetError Tokenizer::error(std::string_view message) const {
  return DatasetError::format(path_.string() + ":" + std::to_string(line_) + ": " +
                              std::string(message));
}

DatasetResult<Token> Tokenizer::next() {
  for (;;) {
    int c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      advance();
      continue;
    }
    // A comment can start wherever a token could, also straight after a word, because `#` is no
    // word byte. Inside a string it is plain text, as string_token reads that by itself.
    if (c == '#') {
      while ((c = peek()) != -1) {
        advance();
        if (c == '\n') break;
      }
      continue;
    }
    if (c == -1) {
      if (in_->failure) return fail(sources::read_error(path_, *in_->failure));
      return Token{K::Eof, {}};
    }
    if (c == '[') {
      advance();
      return Token{K::Open, {}};
    }
    if (c == ']') {
      advance();
      return Token{K::Close, {}};
    }
    if (c == '"') return string_token();
    if (is_word_byte(c)) return word_token();
    std::string shown;
    utf8::append(shown, static_cast<std::uint32_t>(c));
    return fail(error("unexpected character `" + shown + "`"));
  }
}

DatasetResult<Token> Tokenizer::string_token() {
  advance();  // the opening quote
  std::string raw;
  for (;;) {
    int c = peek();
    if (c == -1) {
      if (in_->failure) return fail(sources::read_error(path_, *in_->failure));
      return fail(error("unterminated string"));
    }
    advance();
    if (c == '"') break;
    // Some writers put a backslash before a quote or a backslash inside a string.
    if (c == '\\' && (peek() == '"' || peek() == '\\')) {
      c = peek();
      advance();
    }
    // Checked before the byte is added, so a string of exactly kMaxTokenBytes passes and an
    // endless one cannot fill the memory.
    if (raw.size() >= kMaxTokenBytes)
      return fail(DatasetError::limit(path_.string() + ":" + std::to_string(line_) +
                                      ": a string longer than " +
                                      std::to_string(kMaxTokenBytes >> 20) + " MB"));
    raw += static_cast<char>(c);
  }
  if (!utf8::valid(raw)) return fail(error("string is not UTF-8"));
  // Entities are decoded once the closing quote is found, so &quot; can stand inside a string
  // without ending it.
  return Token{K::Str, decode_entities(raw)};
}

DatasetResult<Token> Tokenizer::word_token() {
  std::string w;
  for (int c = peek(); c != -1 && is_word_byte(c); c = peek()) {
    if (w.size() >= kMaxTokenBytes)
      return fail(DatasetError::limit(path_.string() + ":" + std::to_string(line_) +
                                      ": a word longer than " +
                                      std::to_string(kMaxTokenBytes >> 20) + " MB"));
    w += static_cast<char>(c);
    advance();
  }
  // The word may have been cut short by a failed read, and a cut number could still look valid.
  if (in_->failure) return fail(sources::read_error(path_, *in_->failure));
  // Not empty: next() comes here only after seeing a word byte.
  char first = w[0];
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')
    return Token{is_real_word(w) ? K::Real : K::Key, std::move(w)};
  // Integers are tried first, as the float test may accept them too. "+5" becomes Int "5", "1e5"
  // becomes Real, and "1x" is an error.
  if (is_int_word(w)) {
    if (w[0] == '+') w.erase(0, 1);
    return Token{K::Int, std::move(w)};
  }
  if (convert::parse_f64(w) || w == "-INF" || w == "+INF" || w == "-inf" || w == "+inf") {
    // A sign before INF, as GML writers put it, reads as the float test takes it.
    if (w == "+INF") w.erase(0, 1);
    return Token{K::Real, std::move(w)};
  }
  return fail(error("`" + w + "` is not a number"));
}

// `first` is the value's first token, already taken; a scalar is thus complete and nothing more is
// read. For a list such as [ a [ b 1 ] ] the depth goes 1, 2, 1, 0. Counting instead of recursing
// keeps deep nesting off the call stack.
DatasetResult<void> Tokenizer::skip_value(const Token& first) {
  if (first.kind != K::Open) return {};
  std::uint64_t depth = 1;
  while (depth > 0) {
    auto t = next();
    if (!t) return fail(t.error());
    if (t->kind == K::Open) ++depth;
    else if (t->kind == K::Close) --depth;
    else if (t->kind == K::Eof) return fail(error("unterminated list"));
  }
  return {};
}

namespace {

ValueKind value_kind(K k) {
  // item() has turned away keys, closing brackets and the end of input and has dealt with lists,
  // so the default case is a string.
  switch (k) {
    case K::Int: return ValueKind::Integer;
    case K::Real: return ValueKind::Float;
    default: return ValueKind::String;
  }
}

class Parser {
 public:
  Parser(Tokenizer& tok, graphfile::GraphFileSink& sink) : tok_(tok), sink_(sink) {}

  // Passes over other top-level keys with their values until `graph [` is found. Reaching the end
  // without it is an error.
  DatasetResult<void> run() {
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(t.error());
      if (t->kind == K::Key && t->text == "graph") {
        auto open = tok_.next();
        if (!open) return fail(open.error());
        if (open->kind != K::Open) return fail(tok_.error("expected `[` after `graph`"));
        if (auto r = graph_list(); !r) return r;
        // A second graph or stray text after the list would be lost without a word.
        auto after = tok_.next();
        if (!after) return fail(after.error());
        if (after->kind != K::Eof) return fail(tok_.error("unexpected " + debug(*after) + " after the graph list"));
        return {};
      }
      if (t->kind == K::Key) {
        auto v = tok_.next();
        if (!v) return fail(v.error());
        if (auto r = tok_.skip_value(*v); !r) return r;
        continue;
      }
      if (t->kind == K::Eof) return fail(tok_.error("no `graph [ \u2026 ]`"));
      return fail(tok_.error("unexpected " + debug(*t) + " before `graph`"));
    }
  }

 private:
  struct Item {
    Entity entity = Entity::Node;
    std::vector<AttrValue> values;
    std::optional<std::string> id, source, target;
    std::optional<geometry::Position64> position;
  };

  DatasetResult<void> graph_list() {
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(t.error());
      if (t->kind == K::Close) return {};
      if (t->kind == K::Eof) return fail(tok_.error("the graph list is not closed"));
      if (t->kind != K::Key) return fail(tok_.error("expected a key, found " + debug(*t)));
      auto v = tok_.next();
      if (!v) return fail(v.error());
      if (t->text == "directed" && v->kind == K::Int) {
        // Any integer other than 0 means directed. The sink is told when the key is met, which may
        // be after some nodes or edges.
        sink_.file_direction(v->text != "0", "directed " + v->text);
      } else if ((t->text == "node" || t->text == "edge") && v->kind == K::Open) {
        if (auto r = item(t->text == "node" ? Entity::Node : Entity::Edge); !r) return r;
      } else {
        // Also takes in a `directed`, `node` or `edge` whose value has an unexpected form; it is
        // ignored without a note.
        if (auto r = tok_.skip_value(*v); !r) return r;
      }
    }
  }

  // Reads one node or edge whose opening bracket is already taken. The keys may come in any order,
  // so the required ones are checked only after the closing bracket.
  DatasetResult<void> item(Entity entity) {
    Item it;
    it.entity = entity;
    // keys_ is shared by all items and must start empty, or keys of the previous item would count
    // as repeats.
    keys_.clear();
    const bool node = entity == Entity::Node;
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(t.error());
      if (t->kind == K::Close) break;
      if (t->kind == K::Eof) return fail(tok_.error("unterminated node or edge"));
      if (t->kind != K::Key) return fail(tok_.error("expected a key, found " + debug(*t)));
      auto v = tok_.next();
      if (!v) return fail(v.error());
      const std::string& key = t->text;
      // A closing bracket taken as a value would hide the end of this list and draw the following
      // items into it.
      if (v->kind == K::Key || v->kind == K::Close || v->kind == K::Eof)
        return fail(tok_.error("key `" + key + "` has no value"));
      std::optional<std::string>* field = nullptr;
      if (key == "id") field = &it.id;
      else if (!node && key == "source") field = &it.source;
      else if (!node && key == "target") field = &it.target;
      if (field) {
        if (v->kind == K::Open) {
          if (auto r = tok_.skip_value(*v); !r) return r;
          // A list cannot be an identifier, so the field counts as missing and the check after the
          // loop applies.
          field->reset();
        } else {
          *field = std::move(v->text);
        }
        continue;
      }
      if (v->kind == K::Open) {
        if (key == "graphics" && node) {
          if (auto r = graphics(it); !r) return r;
        } else if (key == "graphics" || key == "LabelGraphics") {
          // Drawing details of edges and labels are dropped without a note; other lists are
          // reported.
          if (auto r = tok_.skip_value(*v); !r) return r;
        } else {
          sink_.note(std::string(node ? "node" : "edge") + " key `" + key +
                     "` holds a list, which is skipped");
          if (auto r = tok_.skip_value(*v); !r) return r;
        }
        continue;
      }
      // insert tells whether the key is new. For label "a" label "b" the value "a" stays, and "b"
      // is dropped with a note.
      if (!keys_.insert(key).second) {
        sink_.note("repeated key `" + key + "`: the first value is kept");
        continue;
      }
      it.values.push_back(AttrValue{key, std::move(v->text), value_kind(v->kind)});
    }
    if (node) {
      if (!it.id) return fail(tok_.error("a node has no `id`"));
      return sink_.node(*it.id, it.values, it.position);
    }
    if (!it.source || !it.target) return fail(tok_.error("an edge lacks `source` or `target`"));
    std::optional<std::string_view> id;
    // An edge may lack an id, while a node may not.
    if (it.id) id = *it.id;
    return sink_.edge(*it.source, *it.target, id, it.values,
                      graphfile::EdgeDirection::Unspecified);
  }

  DatasetResult<void> graphics(Item& it) {
    std::optional<double> x, y;
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(t.error());
      if (t->kind == K::Close) {
        // A position needs both coordinates; with only one the node is reported without any.
        if (x && y) it.position = geometry::Position64{*x, *y};
        return {};
      }
      if (t->kind == K::Eof) return fail(tok_.error("unterminated graphics"));
      if (t->kind != K::Key) return fail(tok_.error("expected a key, found " + debug(*t)));
      auto v = tok_.next();
      if (!v) return fail(v.error());
      if ((t->text == "x" || t->text == "y") && (v->kind == K::Int || v->kind == K::Real)) {
        (t->text == "x" ? x : y) = convert::parse_f64(v->text);
      } else {
        // Nested lists are skipped whole, so an x or y inside one cannot replace the node's own.
        if (auto r = tok_.skip_value(*v); !r) return r;
      }
    }
  }

  Tokenizer& tok_;
  graphfile::GraphFileSink& sink_;
  // The keys of the item being read, so that a node of many finds a repeat by hashing.
  NameIndex keys_;
};

}  // namespace

DatasetResult<void> parse(const std::filesystem::path& path, const sources::ByteCounter& counter,
                          graphfile::GraphFileSink& sink) {
  auto reader = sources::open_reader(path, counter);
  if (!reader) return fail(reader.error());
  // The parser holds a reference to the tokenizer, which therefore has to be declared first and
  // live longer.
  Tokenizer tok(path, std::move(*reader));
  Parser p(tok, sink);
  return p.run();
}

}  // namespace zorva::import::gml
