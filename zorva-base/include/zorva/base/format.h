#pragma once
// Number and debug-style text formatting, used by every component for text that a user,
// an agent or a file sees. Never print such a value with printf("%g") or iostreams.
//
// Floats, shortest round trip (the fewest digits that read back to the same value, from
// std::to_chars), in one of these styles:
//
//   style               1.0    1e16     1.5e-7    1e-5      0.0001   -0.0   NaN  inf
//   FloatStyle::json()  1.0    1e16     1.5e-7    0.00001   0.0001   -0.0   NaN  inf
//   FloatStyle::bundle()1.0    1e+16    1.5e-7    0.00001   0.0001   -0.0   NaN  inf
//   FloatStyle::debug() 1.0    1e16     1.5e-7    1e-5      0.0001   -0.0   NaN  inf
//   FloatStyle::plain() 1      1000..0  0.00000015 0.00001  0.0001   -0     NaN  inf
//   FloatStyle::data()  1      1000..0  0.00000015 0.00001  0.0001   0      NaN  inf
//
//  - json():   the JSON writer's usual digits: positional from 1e-5 up to
//              but not including 1e16, else exponent without "+" (32-bit floats: from 1e-6
//              below 1e13); also the form used inside reader messages ("floating point `1.5`").
//  - bundle(): as json() but the exponent carries its sign (1e+16): the bundle records
//              (manifest, edge semantics).
//  - debug():  debug text: positional from 1e-4 up to but not including 1e16 (and zero).
//  - plain():  plain text: always positional, no ".0" on whole values (12 for 12.0).
//  - data():   plain() for the values of written files (exports, tables): zero of
//              either sign is 0.
//  - brief():  json() without ".0" on whole values: numbers quoted in messages.
// A FloatStyle is a plain aggregate: other ranges are one initialiser away.
//
// Fixed decimals ("{:.2}"): fixed(0.125, 2) == "0.12" (exact binary value, ties to even).
// Rounded for reading: rounded(2.0 / 3, RoundedStyle::result()) == "0.666667".
// Exponent with decimals ("{:.3e}"): exponent(4.0721e-9, 3) == "4.072e-9".
//
// Debug-style text (one line, or pretty): debug_str("a\"b") == "\"a\\\"b\"",
// DebugStruct("Camera").field("zoom", "1.0").finish() == "Camera { zoom: 1.0 }",
// debug_some("0.5") == "Some(0.5)". Pretty mode (4-space indentation, a comma after every
// entry) via the `pretty` flag of each builder. json::debug_text(value) builds the text of
// described records, enumerations, options, lists and maps (zorva/base/json/debug.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::format {

struct FloatStyle {
  static constexpr int kSameAsF64 = -1000;
  // Positional notation when min_exp10 <= E < max_exp10, E being the decimal exponent of
  // the shortest digits (1.5e-7 has E = -7). Zero is always positional.
  int min_exp10 = -5;
  int max_exp10 = 16;
  bool exp_plus = false;         // "e+16" instead of "e16"
  bool keep_point_zero = true;   // "1.0" instead of "1"
  bool always_positional = false;
  // The range for 32-bit floats (the JSON writer's digits use 1e-6 up to 1e13 for them).
  int f32_min_exp10 = kSameAsF64;
  int f32_max_exp10 = kSameAsF64;
  bool signed_zero = true;  // "-0" for negative zero instead of "0"

  static constexpr FloatStyle json() { return {-5, 16, false, true, false, -6, 13}; }
  static constexpr FloatStyle bundle() { return {-5, 16, true, true, false, -6, 13}; }
  static constexpr FloatStyle debug() { return {-4, 16, false, true, false, kSameAsF64, kSameAsF64}; }
  static constexpr FloatStyle plain() { return {0, 0, false, false, true, kSameAsF64, kSameAsF64}; }
  static constexpr FloatStyle data() { return {0, 0, false, false, true, kSameAsF64, kSameAsF64, false}; }
  // Numbers read back in messages: shortest, no ".0", an exponent past the positional range
  // (1e200, 1.5e-7), so a huge or tiny value stays a few characters long.
  static constexpr FloatStyle brief() { return {-5, 16, false, false, false, kSameAsF64, kSameAsF64}; }
};

// Shortest round-trip text of a 64-bit or 32-bit float (a float is shortened at 32-bit
// precision: 219/255 gives 0.85882354). Not-a-number is "NaN", infinities "inf", "-inf".
void append_float(std::string& out, double v, FloatStyle style = FloatStyle::json());
void append_float(std::string& out, float v, FloatStyle style = FloatStyle::json());
std::string float_text(double v, FloatStyle style = FloatStyle::json());
// The length of a double's text in an always positional style (plain(), data()) at most:
// seventeen digits, a sign, "0." and the zeros between the point and the digits; four for
// a value that is not finite or zero.
std::size_t positional_float_bound(double v);
std::string float_text(float v, FloatStyle style = FloatStyle::json());

// The plain text of a float: float_text(v, FloatStyle::plain()).
inline std::string plain(double v) { return float_text(v, FloatStyle::plain()); }
// The debug text of a float: float_text(v, FloatStyle::debug()).
inline std::string debug_float(double v) { return float_text(v, FloatStyle::debug()); }
inline std::string debug_float(float v) { return float_text(v, FloatStyle::debug()); }

// "{:.N}": exactly `decimals` digits after the point, rounded from the exact binary value
// with ties to the even digit. NaN, inf, -inf as above.
std::string fixed(double v, int decimals);
void append_fixed(std::string& out, double v, int decimals);

// fixed() without the zeros that end its decimals, nor a point left bare: 12.5, 3, -2.25.
std::string fixed_trimmed(double v, int decimals);

// Byte counts set side by side, as a size needed and a size free: each with its unit, all
// in the unit of the first (B, kB, MB or GB, in powers of 1000) with one decimal, or with
// as many more as it takes for counts that differ to read differently (bytes have none):
// byte_sizes({14470000, 1048576}) == {"14.5 MB", "1.0 MB"}, byte_sizes({2150000000,
// 2120000000}) == {"2.15 GB", "2.12 GB"}.
std::vector<std::string> byte_sizes(std::span<const std::uint64_t> counts);

// "{:.Ne}": one digit, the point and `decimals` digits, "e", the exponent ("1.235e-7",
// "1.000e0", "-2.50e3"). NaN, inf, -inf as above.
std::string exponent(double v, int decimals);

// Numbers rounded for reading (result values, legend scales): zero of either sign is "0";
// whole values below `whole_below` in magnitude are integers; from `fixed_from` up to but not
// including `fixed_below` the value is fixed_trimmed with `decimals` decimals (or, when
// `significant` is set, as many as leave that many significant digits, at least none);
// anything else is exponent() with `exponent_decimals`, its mantissa trimmed too when
// `trim_exponent`. NaN, inf, -inf as above.
//
//   style                    2/3       1234567.5  123456   0.00001234  1e15     3.0
//   RoundedStyle::result()   0.666667  1234568    123456   1.234e-5    1e15     3
//   RoundedStyle::legend()   0.6667    1.23e6     1.23e5   1.23e-5     1.00e15  3
struct RoundedStyle {
  double whole_below = 0.0;
  double fixed_from = 0.0;
  double fixed_below = 0.0;
  int decimals = 0;
  int significant = 0;
  int exponent_decimals = 0;
  bool trim_exponent = false;

  static constexpr RoundedStyle result() {
    return {.whole_below = 1e15, .fixed_from = 1e-4, .fixed_below = 1e7, .significant = 6, .exponent_decimals = 5,
            .trim_exponent = true};
  }
  static constexpr RoundedStyle legend() {
    return {.fixed_from = 1e-3, .fixed_below = 1e5, .decimals = 4, .exponent_decimals = 2};
  }
};
std::string rounded(double v, const RoundedStyle& style);
// "{:e}": shortest digits in exponent form ("1e16", "1.5e-7", "1e0").
std::string exponent_shortest(double v);

// The shortest digits of a finite non-zero value: its decimal digits without leading or
// trailing zeros, and E such that v = d.ddd x 10^E. For zero: "0" and 0.
struct Digits {
  char digits[24];
  int count = 0;
  int exp10 = 0;
  bool negative = false;
};
Digits shortest_digits(double v);
Digits shortest_digits(float v);

// Integers in decimal (no grouping, minus sign when negative).
void append_int(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);
inline void append_int(std::string& out, std::uint32_t v) { append_int(out, std::uint64_t{v}); }
inline void append_int(std::string& out, std::int32_t v) { append_int(out, std::int64_t{v}); }

// One CSV field with the comma delimiter: as it is, or between double quotes (inner
// quotes doubled) when it holds a comma, a quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);
// The length of append_csv_field's text for `field`, found by the same scan.
std::size_t csv_field_size(std::string_view field);

// ---- Text from outside, quoted into a message --------------------------------------------

// Text from outside (a record read from a file, a name, a label, a path, a JSON value) as a
// message quotes it, so that nothing in it moves the terminal's cursor, colours it or rings
// it, nor starts a line of its own: control characters (U+0000 to U+001F, U+007F to U+009F),
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069) and the line and paragraph
// separators (U+2028, U+2029) written as \n, \r, \t or \u{hex} in lower case, bytes that
// are not UTF-8 as U+FFFD
// (each maximal invalid subsequence), every other character unchanged.
std::string shown(std::string_view text);
// Whether `shown` escapes the character: what moves, colours, rings or reorders a terminal,
// or starts a line of its own (the controls, bidirectional controls, line and paragraph
// separators above).
bool drives_terminal(char32_t c);
void append_shown(std::string& out, std::string_view text);
// A whole message on its way out (the error stream, a notice, an agent's error): the same,
// but its own line breaks (LF) stay.
std::string shown_lines(std::string_view message);
// A line on the error stream that may end a progress line drawn there: the same as
// shown_lines, but a carriage return that starts it stays.
std::string shown_over_progress(std::string_view line);

// ---- Debug-style text (one line, or pretty) ---------------------------------------------

// A text between double quotes: \" \\ \n \r \t \0 escaped, other characters that are not
// printable (control characters, line and paragraph separators, non-breaking and other
// non-ASCII spaces, format characters, private-use and non-characters) as \u{hex} in lower
// case; everything else unchanged. Invalid UTF-8 bytes are shown as \x{hex}.
std::string debug_str(std::string_view s);
void append_debug_str(std::string& out, std::string_view s);
// A character between single quotes ('\'' escaped instead of '"').
std::string debug_char(char32_t c);
// One character, or one byte that is not UTF-8, escaped as every text above escapes it:
// \u{1b}, \x{ff} (hex in lower case). For messages that name what a text holds.
void append_escaped_code(std::string& out, char32_t c);
void append_escaped_byte(std::string& out, unsigned char byte);

inline std::string debug_bool(bool b) { return b ? "true" : "false"; }
inline const char* debug_none() { return "None"; }

// Indents every line but the first by four spaces (for a nested value in pretty mode).
std::string indent_nested(std::string_view text);

// Name { a: 1, b: 2 }  /  Name {\n    a: 1,\n    b: 2,\n}  /  Name (no fields)
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name, bool pretty = false) : name_(name), pretty_(pretty) {}
  // `value` is the field's own debug text (made with the same pretty flag).
  DebugStruct& field(std::string_view name, std::string_view value);
  std::string finish() const;

 private:
  std::string name_;
  bool pretty_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Name(a, b)  /  Name(\n    a,\n    b,\n)  /  (a, b) with an empty name, (a,) for one element.
class DebugTuple {
 public:
  explicit DebugTuple(std::string_view name, bool pretty = false) : name_(name), pretty_(pretty) {}
  DebugTuple& field(std::string_view value);
  std::string finish() const;

 private:
  std::string name_;
  bool pretty_;
  std::vector<std::string> fields_;
};

// [a, b]  /  [\n    a,\n    b,\n]  /  []
class DebugList {
 public:
  explicit DebugList(bool pretty = false, char open = '[', char close = ']')
      : pretty_(pretty), open_(open), close_(close) {}
  DebugList& entry(std::string_view value);
  std::string finish() const;

 private:
  bool pretty_;
  char open_, close_;
  std::vector<std::string> entries_;
};

// {k: v, k2: v2}  /  {\n    k: v,\n}  /  {}
class DebugMap {
 public:
  explicit DebugMap(bool pretty = false) : pretty_(pretty) {}
  DebugMap& entry(std::string_view key, std::string_view value);
  std::string finish() const;

 private:
  bool pretty_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Some(x) / Some(\n    x,\n)
std::string debug_some(std::string_view value, bool pretty = false);

}  // namespace zorva::format
