#pragma once
// The lexical and value layer of the script language: splitting a text into statements of
// words, the readers of argument values with their messages, and the printers that write
// values back so that they read back the same. Everything here is pure.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::script {

// One word of a script text: its text after quotes and escapes are taken away, and the
// byte offset where it starts (for a quoted word, the opening quote).
struct ScriptWord {
  std::uint64_t at = 0;
  std::string text;
  friend bool operator==(const ScriptWord&, const ScriptWord&) = default;
};

// A non-empty list of words: the keyword, then its arguments.
using Statement = std::vector<ScriptWord>;

// Every failure of the language: a phrase for the user and the byte offset of the word
// at fault. Shown as "at {at}: {message}".
struct ScriptError {
  std::string message;
  std::uint64_t at = 0;
  // Set when the memory budget refused the commands a text holds: `message` is then the
  // admission's own text, which belongs to no word.
  bool admission = false;
  std::string text() const;
  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

template <class T>
using ScriptResult = Result<T, ScriptError>;

// The line, counted from 1, that byte `at` of `text` stands on (an offset past the end
// counts the whole text).
std::uint64_t line_of(std::string_view text, std::uint64_t at);

// A line of script text (line feed to line feed) and one word in it hold at most this
// many bytes: a longer one would be copied into every step that keeps it.
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_word_bytes = 4096;

// The statements of a whole text, in order; fails with "unterminated quote", or at a
// line or word beyond the bounds above, naming its line (counted from 1).
ScriptResult<std::vector<Statement>> split_words(std::string_view text);
// The same one statement at a time, so that a long script is never held as words.
class StatementReader {
 public:
  explicit StatementReader(std::string_view text) : text_(text) {}
  // The next statement into `out`: true, or false after the last one.
  ScriptResult<bool> next(Statement& out);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool checked_ = false;
};

// Succeeds when exactly `expected` argument words follow the keyword; otherwise
// "`kw` takes N argument(s), got M" at the keyword.
ScriptResult<void> check_arity(const ScriptWord& keyword, std::span<const ScriptWord> args,
                               std::size_t expected);

// Readers of argument `i`; each fails at that word with its own message.
ScriptResult<std::uint64_t> read_uint(std::span<const ScriptWord> args, std::size_t i);
// read_uint for a field of 32 bits: larger values are refused, never truncated.
ScriptResult<std::uint32_t> read_u32(std::span<const ScriptWord> args, std::size_t i);
ScriptResult<double> read_number(std::span<const ScriptWord> args, std::size_t i);
// read_number for a single-precision field: a value that overflows it is refused.
ScriptResult<float> read_f32(std::span<const ScriptWord> args, std::size_t i);
ScriptResult<std::string> read_colour(std::span<const ScriptWord> args, std::size_t i);
ScriptResult<std::string> read_choice(std::span<const ScriptWord> args, std::size_t i,
                                      std::span<const std::string_view> choices);
ScriptResult<std::int64_t> read_time(std::span<const ScriptWord> args, std::size_t i);

// "#rrggbb" in lower case from six or three hex digits with or without "#"; else none.
std::optional<std::string> parse_colour(std::string_view text);
// Microseconds since the epoch from an integer, RFC 3339 or one of four UTC date forms.
std::optional<std::int64_t> parse_time(std::string_view text);
// RFC 3339 in UTC with Z for years 0000 to 9999; outside, the integer microseconds.
std::string format_time(std::int64_t micros);
// Shortest positional decimal that reads back as the same double.
std::string format_number(double v);
// Shortest single-precision text (2.5f prints as 2.5, 0.1f as 0.1).
std::string format_f32(float v);
// The text as one word that split_words reads back unchanged (quoted when needed).
std::string quote_word(std::string_view text);
// The word written for a file path. Paths are Linux paths: a backslash is an ordinary
// file-name character and is kept, so the path reads back byte for byte.
std::string format_path(std::string_view path);

}  // namespace zorva::script
