#pragma once
// GML: a tokenizer of its own (keys, integers, reals, strings, brackets) and the reader
// that reports the first `graph [ ... ]` list to a graph-file sink.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphfile/graphfile.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::gml {

// One string or word may not exceed this many bytes; the limit keeps a string left open
// early in a huge file from being collected whole.
inline constexpr std::size_t kMaxTokenBytes = 64u << 20;

struct Token {
  enum class Kind : std::uint8_t { Key, Int, Real, Str, Open, Close, Eof };
  Kind kind = Kind::Eof;
  std::string text;
  bool operator==(const Token&) const = default;
  bool is_scalar() const { return kind == Kind::Int || kind == Kind::Real || kind == Kind::Str; }
};

// `Key("x")`, `Str("a\"b")`, `Open`, ... as messages show a token.
std::string debug(const Token& token);

// Replaces &lt; &gt; &amp; &quot; &apos; and numeric references; anything else stays.
std::string decode_entities(std::string_view s);

// The words of a file's head as kind sniffing sees them: lines whose first non-blank
// character is "#" are left out, the rest split at Unicode white space.
std::vector<std::string_view> header_words(std::string_view head);

class Tokenizer {
 public:
  Tokenizer(const std::filesystem::path& path, sources::InputReader reader);
  ~Tokenizer();
  Tokenizer(Tokenizer&&) noexcept;

  DatasetResult<Token> next();
  // Given the value token already read: an open list is read to its end; any other
  // token is the whole value.
  DatasetResult<void> skip_value(const Token& first);
  std::uint64_t line() const { return line_; }
  // "{path}:{line}: {message}" as a format error.
  DatasetError error(std::string_view message) const;

 private:
  int peek();
  void advance();
  DatasetResult<Token> string_token();
  DatasetResult<Token> word_token();

  struct Input;
  std::filesystem::path path_;
  std::unique_ptr<Input> in_;
  std::uint64_t line_ = 1;
};

// The GML entry of the graph-file reader table.
DatasetResult<void> parse(const std::filesystem::path& path, const sources::ByteCounter& counter,
                          graphfile::GraphFileSink& sink);

}  // namespace zorva::import::gml
