#pragma once
// json::TextReader: the strict pull reader over JSON text (bytes, UTF-8). It reads one value
// at a time on demand (no tree, no allocation per token: strings without escapes are
// borrowed from the input), and reports every error with its exact message and position
// ("at line L column C", the position computed from the byte index where reading stopped).
//
// Most code never calls it directly: json::from_text<T>(text) (json/codec.h) reads any
// described type. The low-level operations (parse_whitespace, peek, eat, parse_str,
// parse_number, ignore_value, ...) are public for hand-written readers of unusual formats.
//
// The read_* operations form the "deserializer" interface shared with json::ValueReader:
// each returns false on failure, with the error kept in the reader (error()).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/base/json/error.h"
#include "zorva/base/json/value.h"

namespace zorva::json {

enum class Next : std::uint8_t { End, Item, Fail };

// A parsed JSON number in its three forms (unsigned, signed, float).
struct Number {
  enum Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Unexpected unexpected() const {
    switch (kind) {
      case U64: return Unexpected::unsigned_int(u);
      case I64: return Unexpected::signed_int(i);
      default: return Unexpected::floating(f);
    }
  }
  // The value as a signed integer within [min, max], or the error that refuses it; shared
  // by the text and value readers.
  std::optional<Error> to_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                                 const Expected& exp) const {
    switch (kind) {
      case U64:
        if (u > static_cast<std::uint64_t>(max)) return Error::invalid_value(Unexpected::unsigned_int(u), exp);
        out = static_cast<std::int64_t>(u);
        return std::nullopt;
      case I64:
        if (i < min || i > max) return Error::invalid_value(Unexpected::signed_int(i), exp);
        out = i;
        return std::nullopt;
      default: return Error::invalid_type(Unexpected::floating(f), exp);
    }
  }
  // Each kind converted directly (an integer to float is rounded once, not through double).
  double as_f64() const { return kind == U64 ? static_cast<double>(u) : kind == I64 ? static_cast<double>(i) : f; }
  float as_f32() const {
    return kind == U64 ? static_cast<float>(u) : kind == I64 ? static_cast<float>(i) : static_cast<float>(f);
  }
};

// A variant identifier: a name, or (from held-back content only) an index.
struct Ident {
  std::string_view name;
  bool is_index = false;
  std::uint64_t index = 0;
};

struct ReadOptions {
  // Arrays and objects may nest this deep (the root counting as level 1); the next level
  // fails with "recursion limit exceeded". Values skipped under unknown keys are not counted.
  int max_depth = 127;
  // Free-form values (json::Value) only, for documents Python's json module writes: the
  // tokens NaN, Infinity and -Infinity are floats.
  bool non_finite_tokens = false;
  // Free-form values only: an integer literal beyond the 64-bit ranges is kept as its
  // text (a string) instead of becoming a rounded float.
  bool big_integers_as_text = false;
};

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view input, ReadOptions opts = {})
      : in_(input), remaining_depth_(opts.max_depth + 1), opts_(opts) {}

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // ---- state -------------------------------------------------------------------------
  const Error& error() const { return err_; }
  Error take_error() { return std::move(err_); }
  std::size_t index() const { return pos_; }
  std::string_view input() const { return in_; }

  // ---- low level ----------------------------------------------------------------------
  // Next byte without consuming it; -1 at the end.
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  void eat() { ++pos_; }
  int next_char() { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : -1; }
  // Skips space, tab, line feed and carriage return; gives the next byte or -1.
  int parse_whitespace() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }
  Position position() const { return position_of_index(pos_); }
  Position peek_position() const { return position_of_index(pos_ + 1 < in_.size() ? pos_ + 1 : in_.size()); }
  Position position_of_index(std::size_t i) const;
  // Error at the current position / at the next byte.
  Error error_here(ErrorCode code) const;
  Error peek_error(ErrorCode code) const;

  // Stores an error and returns false.
  bool fail(Error e) {
    err_ = std::move(e);
    return false;
  }
  // Stores an error positioned at the current index (an error about the value just read).
  bool fail_here(Error e) {
    err_ = std::move(e);
    fix_position();
    return false;
  }
  // Gives a positionless error the current position.
  void fix_position() {
    if (!err_.has_position()) {
      Position p = position();
      err_.set_position(p.line, p.column);
    }
  }

  // After the opening quote: the string's text (borrowed from the input or from the reader's
  // scratch buffer; valid until the next string read) and the position after the closing quote.
  bool parse_str(std::string_view& out);
  // After the opening quote: skips the string (skipped strings get no UTF-8 check).
  bool ignore_str();
  // At the first digit (after a '-' already eaten when positive is false).
  bool parse_number(bool positive, Number& out);
  bool parse_ident(const char* rest);
  bool parse_object_colon();
  // Skips one value of any type (not held to the nesting limit).
  bool ignore_value();
  // Only whitespace may follow: "trailing characters".
  bool end();
  // End of a sequence or map: true when the closing bracket was consumed. On failure
  // the error goes to *err (or the reader when err is null).
  bool end_seq(Error* err = nullptr);
  bool end_map(Error* err = nullptr);
  // Puts a closing error into *err when given, else into the reader; gives false.
  bool keep_error(Error* err, Error e);
  // Recursion guard around a container at the current byte.
  bool enter_container() {
    if (--remaining_depth_ == 0) return fail(peek_error(ErrorCode::RecursionLimitExceeded));
    return true;
  }
  void leave_container() { ++remaining_depth_; }
  // Past an entered container's opening bracket: `visit` reads the contents through an
  // Access, then the closing bracket is consumed; a failed visit keeps its own error.
  template <class Access, class F>
  bool visit_open(F&& visit, bool (TextReader::*close)(Error*)) {
    eat();
    Access access(*this);
    const bool ok = visit(access);
    leave_container();
    if (ok) return (this->*close)(nullptr);
    Error ignored;
    (this->*close)(&ignored);
    return false;
  }
  // The error for a value of the wrong type at the current byte: reads the scalar to
  // describe it, then positions the error.
  bool peek_invalid_type(const Expected& exp);

  // ---- deserializer interface --------------------------------------------------------
  class Seq;
  class Map;
  class Enum;

  bool read_bool(bool& out, const Expected& exp = "a boolean");
  bool read_number(Number& out, const Expected& exp);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, const Expected& exp);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Expected& exp);
  bool read_f64(double& out, const Expected& exp = "f64");
  bool read_f32(float& out, const Expected& exp = "f32");
  bool read_str(std::string_view& out, const Expected& exp = "a string");
  bool read_string(std::string& out, const Expected& exp = "a string") {
    std::string_view s;
    if (!read_str(s, exp)) return false;
    out.assign(s);
    return true;
  }
  bool read_identifier(Ident& out, const Expected& exp);
  // Option: present=false after consuming null; present=true leaves the value to be read.
  bool read_option(bool& present);
  bool read_unit(const Expected& exp = "unit");
  bool read_value(Value& out) { return read_any(out, false); }
  bool read_content(Value& out) { return read_any(out, true); }
  bool skip() { return ignore_value(); }

  template <class F>
  bool read_seq(const Expected& exp, F&& visit);
  template <class F>
  bool read_map(const Expected& exp, F&& visit);
  // A record: an object (visit.visit_map) or an array of its values (visit.visit_seq).
  template <class V>
  bool read_struct(const Expected& exp, V&& visitor);
  // An externally tagged enumeration: visitor.visit_enum(Enum&).
  template <class V>
  bool read_enum(V&& visitor);

 private:
  bool read_any(Value& out, bool raw);
  bool finish_float(std::size_t start, bool positive, bool nonzero, Number& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  int remaining_depth_;
  ReadOptions opts_;
  Error err_;
  std::string scratch_;
};

class TextReader::Seq {
 public:
  explicit Seq(TextReader& de) : de_(de) {}
  // Reads the next element with f(TextReader&) -> bool.
  template <class F>
  Next next(F&& f) {
    Next n = has_next();
    if (n != Next::Item) return n;
    ++count_;
    return f(de_) ? Next::Item : Next::Fail;
  }
  bool fail(Error e) { return de_.fail(std::move(e)); }
  std::size_t count() const { return count_; }
  TextReader& reader() { return de_; }

 private:
  Next has_next() {
    int c = de_.parse_whitespace();
    if (c < 0) return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingList)), Next::Fail;
    if (c == ']') return Next::End;
    if (first_) {
      first_ = false;
      return Next::Item;
    }
    if (c == ',') {
      de_.eat();
      int d = de_.parse_whitespace();
      if (d == ']') return de_.fail(de_.peek_error(ErrorCode::TrailingComma)), Next::Fail;
      if (d < 0) return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingValue)), Next::Fail;
      return Next::Item;
    }
    return de_.fail(de_.peek_error(ErrorCode::ExpectedListCommaOrEnd)), Next::Fail;
  }

  TextReader& de_;
  bool first_ = true;
  std::size_t count_ = 0;
};

class TextReader::Map {
 public:
  explicit Map(TextReader& de) : de_(de) {}
  // The next key (valid until the next read).
  Next next_key(std::string_view& key) {
    int c = de_.parse_whitespace();
    if (c == '}') return Next::End;
    if (c == ',' && !first_) {
      de_.eat();
      c = de_.parse_whitespace();
    } else if (c >= 0) {
      if (first_) {
        first_ = false;
      } else {
        return de_.fail(de_.peek_error(ErrorCode::ExpectedObjectCommaOrEnd)), Next::Fail;
      }
    } else {
      return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingObject)), Next::Fail;
    }
    if (c == '"') {
      de_.eat();
      if (!de_.parse_str(key)) return Next::Fail;
      return Next::Item;
    }
    if (c == '}') return de_.fail(de_.peek_error(ErrorCode::TrailingComma)), Next::Fail;
    if (c < 0) return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingValue)), Next::Fail;
    return de_.fail(de_.peek_error(ErrorCode::KeyMustBeAString)), Next::Fail;
  }
  // The next key read as an integer written in quotes ("12"), as a map with integer keys
  // has it: a key that does not start like a number is "invalid value: expected key to be a
  // number in quotes"; the number is checked against [min, max] as a value would be.
  Next next_integer_key(std::int64_t& i, std::uint64_t& u, bool is_signed, std::int64_t min, std::uint64_t max,
                        const Expected& exp) {
    int c = de_.parse_whitespace();
    if (c == '}') return Next::End;
    if (c == ',' && !first_) {
      de_.eat();
      c = de_.parse_whitespace();
    } else if (c >= 0) {
      if (first_) {
        first_ = false;
      } else {
        return de_.fail(de_.peek_error(ErrorCode::ExpectedObjectCommaOrEnd)), Next::Fail;
      }
    } else {
      return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingObject)), Next::Fail;
    }
    if (c == '"') {
      de_.eat();
      int d = de_.peek();
      if (!(d == '-' || (d >= '0' && d <= '9'))) return de_.fail(de_.peek_error(ErrorCode::ExpectedNumericKey)), Next::Fail;
      bool ok = is_signed ? de_.read_signed(i, min, static_cast<std::int64_t>(max), exp) : de_.read_unsigned(u, max, exp);
      if (!ok) return Next::Fail;
      if (de_.peek() != '"') return de_.fail(de_.peek_error(ErrorCode::ExpectedDoubleQuote)), Next::Fail;
      de_.eat();
      return Next::Item;
    }
    if (c == '}') return de_.fail(de_.peek_error(ErrorCode::TrailingComma)), Next::Fail;
    if (c < 0) return de_.fail(de_.peek_error(ErrorCode::EofWhileParsingValue)), Next::Fail;
    return de_.fail(de_.peek_error(ErrorCode::KeyMustBeAString)), Next::Fail;
  }
  // Reads the value of the current key with f(TextReader&) -> bool.
  template <class F>
  bool next_value(F&& f) {
    if (!de_.parse_object_colon()) return false;
    return f(de_);
  }
  bool skip_value() {
    if (!de_.parse_object_colon()) return false;
    return de_.ignore_value();
  }
  bool fail(Error e) { return de_.fail(std::move(e)); }
  TextReader& reader() { return de_; }

 private:
  TextReader& de_;
  bool first_ = true;
};

// Access to an externally tagged enumeration value ("name" or {"name": value}).
class TextReader::Enum {
 public:
  Enum(TextReader& de, bool in_object) : de_(de), in_object_(in_object) {}
  // Reads the variant's identifier and hands it to resolve(const Ident&) -> bool, which
  // reports an unknown name with fail_here.
  template <class R>
  bool variant(R&& resolve) {
    Ident id;
    if (!de_.read_identifier(id, "variant identifier")) return false;
    if (in_object_) key_.assign(id.name);
    if (!resolve(id)) return false;
    if (in_object_) return de_.parse_object_colon();
    return true;
  }
  // The object form's key, once read.
  const std::string& key() const { return key_; }
  bool unit() { return in_object_ ? de_.read_unit("unit") : true; }
  template <class F>
  bool newtype(F&& f) {
    if (!in_object_) return de_.fail(Error::invalid_type(Unexpected::other("unit variant"), "newtype variant"));
    return f(de_);
  }
  template <class V>
  bool structure(const Expected& exp, V&& visitor) {
    if (!in_object_) return de_.fail(Error::invalid_type(Unexpected::other("unit variant"), "struct variant"));
    return de_.read_struct(exp, visitor);
  }
  bool fail(Error e) { return de_.fail(std::move(e)); }
  // An error about the variant just read (positioned at the current byte).
  bool fail_here(Error e) { return de_.fail_here(std::move(e)); }
  TextReader& reader() { return de_; }

 private:
  TextReader& de_;
  bool in_object_;
  std::string key_;
};

template <class F>
bool TextReader::read_seq(const Expected& exp, F&& visit) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c != '[') return peek_invalid_type(exp);
  if (!enter_container()) return false;
  bool ok = visit_open<Seq>(visit, &TextReader::end_seq);
  if (!ok) fix_position();
  return ok;
}

template <class F>
bool TextReader::read_map(const Expected& exp, F&& visit) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  if (c != '{') return peek_invalid_type(exp);
  if (!enter_container()) return false;
  bool ok = visit_open<Map>(visit, &TextReader::end_map);
  if (!ok) fix_position();
  return ok;
}

template <class V>
bool TextReader::read_struct(const Expected& exp, V&& visitor) {
  int c = parse_whitespace();
  if (c < 0) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  bool ok;
  if (c == '[') {
    if (!enter_container()) return false;
    ok = visit_open<Seq>([&](Seq& seq) { return visitor.visit_seq(seq); }, &TextReader::end_seq);
  } else if (c == '{') {
    if (!enter_container()) return false;
    ok = visit_open<Map>([&](Map& map) { return visitor.visit_map(map); }, &TextReader::end_map);
  } else {
    return peek_invalid_type(exp);
  }
  if (!ok) fix_position();
  return ok;
}

template <class V>
bool TextReader::read_enum(V&& visitor) {
  int c = parse_whitespace();
  if (c == '{') {
    if (!enter_container()) return false;
    eat();
    Enum access(*this, true);
    bool ok = visitor.visit_enum(access);
    leave_container();
    if (!ok) return false;
    int d = parse_whitespace();
    if (d == '}') {
      eat();
      return true;
    }
    // A second key: the object names one case, so that key is refused by name.
    std::size_t next = pos_ + 1;
    while (d == ',' && next < in_.size() && (in_[next] == ' ' || in_[next] == '\t' || in_[next] == '\n' || in_[next] == '\r'))
      ++next;
    if (d == ',' && next < in_.size() && in_[next] == '"') {
      eat();
      if (parse_whitespace() == '"') {
        eat();
        std::string_view second;
        if (!parse_str(second)) return false;
        if (second == access.key()) return fail_here(Error::duplicate_field(second));
        return fail_here(Error::invalid_value(Unexpected::map(), "map with a single key"));
      }
    }
    if (d >= 0) return fail(error_here(ErrorCode::ExpectedSomeValue));
    return fail(error_here(ErrorCode::EofWhileParsingObject));
  }
  if (c == '"') {
    Enum access(*this, false);
    return visitor.visit_enum(access);
  }
  if (c >= 0) return fail(peek_error(ErrorCode::ExpectedSomeValue));
  return fail(peek_error(ErrorCode::EofWhileParsingValue));
}

}  // namespace zorva::json
