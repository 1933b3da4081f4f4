#pragma once
// json::Writer: JSON text, compact or pretty.
//  - compact: no spaces or line breaks ({"pid":1,"program":"x"}).
//  - pretty: two-space indentation, each key or element on its own line, ": " after a key,
//    the closing bracket on its own line at the container's indentation; an empty object
//    or array as {} or []. No final line feed.
// Strings: only the quote, the backslash and control characters below U+0020 are escaped
// (\b \f \n \r \t, others \u00XX in lower case); other characters are written as UTF-8, and
// bytes that are not valid UTF-8 as U+FFFD. Floats: shortest round trip in
// WriteOptions::floats (the bundle style 1e+16 by default); NaN and infinities as null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/format.h"
#include "zorva/base/json/value.h"

namespace zorva::json {

struct WriteOptions {
  bool pretty = false;
  format::FloatStyle floats = format::FloatStyle::bundle();
  // 32-bit floats written as the 64-bit value they widen to (0.01f as 0.009999999776482582).
  bool widen_f32 = false;
  // Text for a terminal: besides the controls JSON escapes, the C1 controls, bidirectional
  // controls and line and paragraph separators are written as \u escapes (the same values).
  bool shown = false;

  static WriteOptions compact() { return {}; }
  static WriteOptions pretty_print() { return {true, format::FloatStyle::bundle()}; }
};

class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions opts = {}) : out_(out), opts_(opts) {}

  void null();
  void boolean(bool v);
  void number(std::uint64_t v);
  void number(std::int64_t v);
  void number(double v);
  void number(float v);
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // A parsed value (object members in their stored order, which is key order).
  void value(const Value& v);
  // A value already rendered as JSON text, written as it is.
  void raw(std::string_view json_text);

  const WriteOptions& options() const { return opts_; }

 private:
  struct Frame {
    bool array;
    bool has_value;
  };
  void before_value();
  void newline_indent();

  std::string& out_;
  WriteOptions opts_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// Appends s as a JSON string (with quotes). With `shown`, the characters a terminal acts on
// (format::shown's) are \u escapes too, as in WriteOptions::shown.
void append_json_string(std::string& out, std::string_view s, bool shown = false);
// The length of what append_json_string appends, found by the same scan.
std::size_t json_string_size(std::string_view s, bool shown = false);

// A parsed value as text.
std::string to_text(const Value& v, WriteOptions opts = {});

}  // namespace zorva::json
