#pragma once
// The reading error of the JSON layer: one message and, when read from text, the position
// where reading stopped. text() gives "{message} at line {L} column {C}" (lines from 1,
// columns counting the bytes before the position on its line, so 0 right after a line feed),
// or the message alone when the error has no position (errors from a parsed Value, and
// errors that arise after a whole value was read).
//
// Message families (all exact):
//   syntax:  "EOF while parsing a value", "trailing characters", "expected value", ...
//   data:    "invalid type: {found}, expected {exp}"      found: Unexpected::describe
//            "invalid value: {found}, expected {exp}"
//            "invalid length {n}, expected {exp}"
//            "unknown variant `{v}`, expected {one_of}"  ("there are no variants" when none)
//            "unknown field `{f}`, expected {one_of}"    ("there are no fields" when none)
//            "missing field `{f}`", "duplicate field `{f}`"
//   one_of:  "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace zorva::json {

enum class ErrorCode : std::uint8_t {
  // Syntax errors (their message is fixed).
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  LoneTrailingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
  ExpectedNumericKey,
  ExpectedDoubleQuote,
  // A UTF-8 byte-order mark where a value should start: "expected value", said of what it is.
  ByteOrderMark,
  // Data errors (message built from the values involved).
  InvalidType,
  InvalidValue,
  InvalidLength,
  UnknownVariant,
  UnknownField,
  MissingField,
  DuplicateField,
  Custom,
};

// The fixed message of a syntax code ("EOF while parsing a value", "expected `,` or `}`").
std::string_view syntax_message(ErrorCode code);

enum class Category : std::uint8_t { Syntax, Eof, Data };

// What was found, for "invalid type" and "invalid value", as the messages print it: boolean `true`, integer `5`, integer `-3`, floating point `1.5` (JSON writer
// digits, ".0" kept), string "a\"b" (debug-quoted), null, sequence, map, or a free text
// (unit variant, newtype variant, ...).
struct Unexpected {
  enum Kind : std::uint8_t { Bool, Unsigned, Signed, Float, Str, Null, Seq, Map, Other };
  Kind kind = Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;  // Str, Other

  static Unexpected boolean(bool v) { Unexpected x; x.kind = Bool; x.b = v; return x; }
  static Unexpected unsigned_int(std::uint64_t v) { Unexpected x; x.kind = Unsigned; x.u = v; return x; }
  static Unexpected signed_int(std::int64_t v) { Unexpected x; x.kind = Signed; x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x; x.kind = Float; x.f = v; return x; }
  static Unexpected str(std::string_view v) { Unexpected x; x.kind = Str; x.s = v; return x; }
  static Unexpected null() { return Unexpected{}; }
  static Unexpected seq() { Unexpected x; x.kind = Seq; return x; }
  static Unexpected map() { Unexpected x; x.kind = Map; return x; }
  static Unexpected other(std::string_view text) { Unexpected x; x.kind = Other; x.s = text; return x; }

  void describe(std::string& out) const;
  std::string text() const { std::string s; describe(s); return s; }
};

// What was expected. Texts are composed only when an error is reported.
class Expected {
 public:
  enum class Form : std::uint8_t {
    Text,          // text
    Named,         // text + name [+ "::" + variant] [+ " with N element(s)"]
    InSeq,         // "N elements in sequence" / "1 element in sequence"
    InMap,         // "N elements in map" / "1 element in map"
    ArrayOfLength, // "an array of length N" ("an empty array" for 0)
    TupleOfSize,   // "a tuple of size N"
    VariantIndex,  // "variant index 0 <= i < N"
    FieldIndex,    // "field index 0 <= i < N"
  };
  constexpr Expected(const char* text) : form_(Form::Text), text_(text) {}  // NOLINT: implicit
  constexpr Expected(std::string_view text) : form_(Form::Text), text_(text) {}  // NOLINT
  // "struct LockOwner": named("struct ", "LockOwner"); "struct variant PropType::Timestamp
  // with 2 elements": named("struct variant ", "PropType", "Timestamp", 2).
  static constexpr Expected named(std::string_view prefix, std::string_view name,
                                  std::string_view variant = {}, long count = -1) {
    Expected e(prefix);
    e.form_ = Form::Named;
    e.name_ = name;
    e.variant_ = variant;
    e.n_ = count;
    return e;
  }
  static constexpr Expected counted(Form form, long n) {
    Expected e("");
    e.form_ = form;
    e.n_ = n;
    return e;
  }
  // The same named expectation with an element count ("struct X" -> "struct X with N elements").
  constexpr Expected with_count(long n) const {
    Expected e = *this;
    e.n_ = n;
    return e;
  }

  void describe(std::string& out) const;
  std::string text() const { std::string s; describe(s); return s; }

 private:
  Form form_;
  std::string_view text_;
  std::string_view name_;
  std::string_view variant_;
  long n_ = -1;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
void append_one_of(std::string& out, std::span<const std::string_view> names);

class Error {
 public:
  Error() = default;

  ErrorCode code() const { return code_; }
  Category category() const;
  bool is_syntax() const { return code_ < ErrorCode::InvalidType; }
  // The message without the position.
  const std::string& message() const { return message_; }
  bool has_position() const { return line_ != 0; }
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  // "{message} at line {L} column {C}", or the message alone without a position.
  std::string text() const;

  void set_position(std::uint32_t line, std::uint32_t column) {
    line_ = line;
    column_ = column;
  }
  void clear_position() { line_ = column_ = 0; }

  static Error syntax(ErrorCode code, std::uint32_t line, std::uint32_t column);
  static Error invalid_type(const Unexpected& found, const Expected& exp);
  static Error invalid_value(const Unexpected& found, const Expected& exp);
  static Error invalid_length(std::uint64_t len, const Expected& exp);
  static Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
  static Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
  static Error missing_field(std::string_view field);
  static Error duplicate_field(std::string_view field);
  static Error custom(std::string message);

 private:
  ErrorCode code_ = ErrorCode::Custom;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  std::string message_;
};

}  // namespace zorva::json
