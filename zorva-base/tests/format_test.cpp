// Number and debug-style text formatting: each style's exact texts (debug, plain, fixed
// decimals, exponent forms, pretty debug).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json_test_types.h"
#include "zorva/base/format.h"

namespace zorva {
namespace {

using format::FloatStyle;

// Each row holds one double and its expected text in six forms. The rows sit on either side of a
// point where a form changes: the sign of zero, the switch to an exponent, rounding ties, the
// smallest subnormal and the non-finite values.
TEST(Format, FloatStylesTable) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    // Rows are filled by position, so the order of these pointers must match the columns below. A
    // null plain text means the check is left out of the loop and made separately after it.
    const char *debug, *plain, *fixed2, *exp3, *exp, *fixed0;
  };
  // Debug text is positional from 1e-4 up to, but not including, 1e16: 9999999999999998.0, the
  // last double before 1e16, is still written out. Rounding takes the stored value and sends exact
  // ties to the even digit, so 0.125 gives 0.12 and 0.375 gives 0.38. 1.005 is stored slightly low
  // and gives 1.00 without being a tie. A carry can raise the exponent, as in 1.000e16 for
  // 9999999999999998.
  const Case cases[] = {
      {0.0, "0.0", "0", "0.00", "0.000e0", "0e0", "0"},
      {-0.0, "-0.0", "-0", "-0.00", "-0.000e0", "-0e0", "-0"},
      {1.0, "1.0", "1", "1.00", "1.000e0", "1e0", "1"},
      {0.5, "0.5", "0.5", "0.50", "5.000e-1", "5e-1", "0"},
      {0.1, "0.1", "0.1", "0.10", "1.000e-1", "1e-1", "0"},
      {1e16, "1e16", "10000000000000000", "10000000000000000.00", "1.000e16", "1e16", "10000000000000000"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998", "9999999999999998.00", "1.000e16",
       "9.999999999999998e15", "9999999999999998"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.00", "1.000e15", "1e15", "1000000000000000"},
      {1.5e-7, "1.5e-7", "0.00000015", "0.00", "1.500e-7", "1.5e-7", "0"},
      {1e-5, "1e-5", "0.00001", "0.00", "1.000e-5", "1e-5", "0"},
      {1e-4, "0.0001", "0.0001", "0.00", "1.000e-4", "1e-4", "0"},
      {0.0001234, "0.0001234", "0.0001234", "0.00", "1.234e-4", "1.234e-4", "0"},
      {1.2345e20, "1.2345e20", "123450000000000000000", "123450000000000000000.00", "1.234e20", "1.2345e20",
       "123450000000000000000"},
      {123.456, "123.456", "123.456", "123.46", "1.235e2", "1.23456e2", "123"},
      {1e21, "1e21", "1000000000000000000000", "1000000000000000000000.00", "1.000e21", "1e21",
       "1000000000000000000000"},
      {12.0, "12.0", "12", "12.00", "1.200e1", "1.2e1", "12"},
      {2.0 / 3.0, "0.6666666666666666", "0.6666666666666666", "0.67", "6.667e-1", "6.666666666666666e-1", "1"},
      {0.125, "0.125", "0.125", "0.12", "1.250e-1", "1.25e-1", "0"},
      {0.375, "0.375", "0.375", "0.38", "3.750e-1", "3.75e-1", "0"},
      {2.5, "2.5", "2.5", "2.50", "2.500e0", "2.5e0", "2"},
      {1.005, "1.005", "1.005", "1.00", "1.005e0", "1.005e0", "1"},
      {5e-324, "5e-324", nullptr, "0.00", "4.941e-324", "5e-324", "0"},
      {nan, "NaN", "NaN", "NaN", "NaN", "NaN", "NaN"},
      {inf, "inf", "inf", "inf", "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf", "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format::float_text(c.v, FloatStyle::debug()), c.debug) << c.v;
    // A null pointer can't be compared as text, so this guard has to come before the comparison.
    if (c.plain) {
      EXPECT_EQ(format::float_text(c.v, FloatStyle::plain()), c.plain) << c.v;
    }
    EXPECT_EQ(format::fixed(c.v, 2), c.fixed2) << c.v;
    EXPECT_EQ(format::exponent(c.v, 3), c.exp3) << c.v;
    EXPECT_EQ(format::exponent_shortest(c.v), c.exp) << c.v;
    EXPECT_EQ(format::fixed(c.v, 0), c.fixed0) << c.v;
  }
  // Plain text is always positional: 5e-324 is 0.000...0005 with 323 zeros after the point.
  EXPECT_EQ(format::float_text(5e-324, FloatStyle::plain()), "0." + std::string(323, '0') + "5");
  // The digits are the shortest ones, 25, padded with zeros to the 301 places of 2.5e300. The
  // exact binary value is not spelled out.
  EXPECT_EQ(format::float_text(-2.5e300, FloatStyle::plain()), "-25" + std::string(299, '0'));
}

TEST(Format, DataStyleWritesZeroWithoutASign) {
  const double values[] = {-0.0, 0.0, -2.5, 1e-7, 12.0, -1e21, std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()};
  for (const double v : values) {
    // -0.0 == 0 holds, so both zeros expect "0". NaN compares unequal to 0 and so takes the plain
    // text, like the other values.
    const std::string want = v == 0 ? "0" : format::float_text(v, FloatStyle::plain());
    EXPECT_EQ(format::float_text(v, FloatStyle::data()), want) << v;
    // The cast selects single precision, where the shortest digits can differ from the double's,
    // so the expected text is made from the same cast value.
    EXPECT_EQ(format::float_text(static_cast<float>(v), FloatStyle::data()),
              v == 0 ? "0" : format::float_text(static_cast<float>(v), FloatStyle::plain()))
        << v;
  }
}

// What a writer plans for a number's text holds it, at both ends of the range, and stays
// within a few digits of it.
TEST(Format, PositionalTextWithinItsBound) {
  // The longest texts come from tiny negative numbers, not huge ones: -2.2250738585072014e-308
  // takes "-0.", 307 zeros and 17 digits, 327 characters, while the largest magnitude here takes a
  // sign and 309 digits.
  const double values[] = {5e-324, -2.2250738585072014e-308, -1.2345678901234567e-300, 1e-7, 0.1, -0.0, 2.0 / 3.0,
                           123.456, -1e21, 2.5e300, -1.7976931348623157e308,
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
  for (const double v : values) {
    const std::size_t size = format::float_text(v, FloatStyle::data()).size();
    // Space planned from the bound must hold the whole text, so a bound one character short fails
    // here. For 5e-324 the text has 326 characters, and the bound may lie from 326 to 350.
    EXPECT_GE(format::positional_float_bound(v), size) << v;
    EXPECT_LE(format::positional_float_bound(v), size + 24) << v;
  }
}

TEST(Format, FloatsAtTheirOwnWidth) {
  // A float gets the fewest digits that read back as the same float, so eight are enough here,
  // where the double quotient would need about twice as many.
  EXPECT_EQ(format::float_text(219.0f / 255.0f, FloatStyle::debug()), "0.85882354");
  EXPECT_EQ(format::float_text(0.1f, FloatStyle::debug()), "0.1");
  // The float nearest 1e16 is 10000000272564224, yet its shortest digits are a lone 1, and those
  // are what is printed.
  EXPECT_EQ(format::float_text(1e16f, FloatStyle::debug()), "1e16");
  EXPECT_EQ(format::float_text(1e-5f, FloatStyle::debug()), "1e-5");
  EXPECT_EQ(format::float_text(3.4e38f, FloatStyle::plain()), "340000000000000000000000000000000000000");
  // 16777217 is 2^24 + 1, which a float can't hold. The literal itself becomes 16777216 before any
  // formatting takes place.
  EXPECT_EQ(format::float_text(16777217.0f, FloatStyle::debug()), "16777216.0");
  // Widened to double, a single-precision 0.1 shows its double digits.
  EXPECT_EQ(format::float_text(static_cast<double>(0.1f), FloatStyle::plain()), "0.10000000149011612");
}

TEST(Format, JsonAndBundleStyles) {
  EXPECT_EQ(format::float_text(1e16, FloatStyle::json()), "1e16");
  // The bundle style puts a plus before a positive exponent and the JSON style does not. Negative
  // exponents look alike in both.
  EXPECT_EQ(format::float_text(1e16, FloatStyle::bundle()), "1e+16");
  EXPECT_EQ(format::float_text(1.5e-7, FloatStyle::bundle()), "1.5e-7");
  // The same value is 1e-5 in debug style: the JSON range reaches further down before it turns to
  // an exponent.
  EXPECT_EQ(format::float_text(1e-5, FloatStyle::json()), "0.00001");
  EXPECT_EQ(format::float_text(4.0, FloatStyle::bundle()), "4.0");
  // 32-bit floats in the JSON writer's digits: positional from 1e-6 below 1e13.
  EXPECT_EQ(format::float_text(6.553372e14f, FloatStyle::json()), "6.553372e14");
  EXPECT_EQ(format::float_text(1e12f, FloatStyle::json()), "1000000000000.0");
  // The range is judged by the shortest decimal digits, not by the stored value. 1e13f holds
  // 9999999827968, which is below 1e13, but its digits read 1e13 and so it gets an exponent. In
  // the same way 1e-6f is stored just under 1e-6 and stays positional.
  EXPECT_EQ(format::float_text(1e13f, FloatStyle::json()), "1e13");
  EXPECT_EQ(format::float_text(1e-6f, FloatStyle::json()), "0.000001");
  EXPECT_EQ(format::float_text(1e-7f, FloatStyle::bundle()), "1e-7");
  EXPECT_EQ(format::float_text(1e16f, FloatStyle::bundle()), "1e+16");
  // Another range is one initialiser away: %g-like positional from 1e-4 below 1e15.
  FloatStyle custom{-4, 15, false, false, false};
  // The upper end is exclusive: 1e15 gets an exponent while 999999999999999, one less, is written
  // out. With the three flags off, whole numbers carry no ".0" and exponents no plus.
  EXPECT_EQ(format::float_text(1e15f, custom), "1e15");
  EXPECT_EQ(format::float_text(1e15, custom), "1e15");
  EXPECT_EQ(format::float_text(42.0, custom), "42");
  EXPECT_EQ(format::float_text(999999999999999.0, custom), "999999999999999");
}

TEST(Format, AdmissionMessageDecimals) {
  // Budget messages: 128 MiB prints as 0.12 (a tie rounds to the even digit).
  EXPECT_EQ(format::fixed(134217728.0 / 1073741824.0, 2), "0.12");
  EXPECT_EQ(format::fixed(3.0, 2), "3.00");
  EXPECT_EQ(format::fixed(22.5, 2), "22.50");
  EXPECT_EQ(format::fixed(1.0 / 3.0, 1), "0.3");
  // No double equals 1.2345e-7 exactly, so this is not a tie, and the stored value rounds up.
  // 1.2345e20 in the first table is exact, a true tie, and goes to the even 1.234.
  EXPECT_EQ(format::exponent(1.2345e-7, 3), "1.235e-7");
  EXPECT_EQ(format::exponent(4.0721e-9, 3), "4.072e-9");
}

// Sizes side by side keep the first one's unit, and gain decimals only where one decimal
// would show a shortfall as no difference.
TEST(Format, ByteSizesShowWhatSetsThemApart) {
  // The two lists run in parallel: the text at an index belongs to the count at the same index.
  struct Case {
    std::vector<std::uint64_t> counts;
    std::vector<std::string> texts;
  };
  // Units are powers of 1000, so 65536 is 65.5 kB. 2147483648 and 2147483000 read alike up to five
  // decimals, 2.14748, and part only at the sixth, as 2.147484 and 2.147483. Equal counts stay at
  // one decimal because there is no difference to show, and plain bytes have no decimals.
  const Case cases[] = {
      {{3713000000, 500000000000}, {"3.7 GB", "500.0 GB"}},
      {{2150000000, 2120000000}, {"2.15 GB", "2.12 GB"}},
      {{2147483648, 2147483000}, {"2.147484 GB", "2.147483 GB"}},
      {{14470000, 1048576}, {"14.5 MB", "1.0 MB"}},
      {{1048576, 1048576}, {"1.0 MB", "1.0 MB"}},
      {{65536, 0}, {"65.5 kB", "0.0 kB"}},
      {{999, 998}, {"999 B", "998 B"}},
      {{0}, {"0 B"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(format::byte_sizes(c.counts), c.texts) << c.texts.size();
}

// The two rounded styles side by side over the values that set them apart; each caller's
// own table (result values, legend scales) holds the rest.
TEST(Format, RoundedStylesTable) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* result;
    const char* legend;
  };
  // The result style keeps up to six significant digits and drops trailing zeros, also before an
  // exponent, so 1e15 stays "1e15". The legend style turns to an exponent sooner, at 123456 and at
  // 0.0005, and keeps two decimals there, as in 1.00e15. Both write negative zero as "0".
  const Case cases[] = {
      {2.0 / 3.0, "0.666667", "0.6667"}, {1234567.5, "1234568", "1.23e6"},   {123456.0, "123456", "1.23e5"},
      {0.00001234, "1.234e-5", "1.23e-5"}, {1e15, "1e15", "1.00e15"},        {3.0, "3", "3"},
      {-0.0, "0", "0"},                   {12345678.5, "1.23457e7", "1.23e7"}, {0.0005, "0.0005", "5.00e-4"},
      {nan, "NaN", "NaN"},                {-inf, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format::rounded(c.v, format::RoundedStyle::result()), c.result) << c.v;
    EXPECT_EQ(format::rounded(c.v, format::RoundedStyle::legend()), c.legend) << c.v;
  }
  // Trimming takes the zeros after the point only, and then the bare point.
  const std::pair<double, const char*> trimmed[] = {{12.5, "12.5"}, {3.0, "3"},      {-2.25, "-2.25"},
                                                    {0.00004, "0"}, {-0.00004, "-0"}, {nan, "NaN"}};
  // -0.00004 rounds to -0.0000 and trims to "-0": the sign survives here, unlike in the rounded
  // styles above.
  for (const auto& [v, text] : trimmed) EXPECT_EQ(format::fixed_trimmed(v, 4), text) << v;
  // With no decimals there is no point in the text, so the zeros of 100 belong to the number and
  // must stay.
  EXPECT_EQ(format::fixed_trimmed(100.0, 0), "100");
}

// A comma, a double quote, a line feed or a carriage return brings quotes around the field, and
// inner quotes are doubled. A semicolon or an empty field does not.
TEST(Format, CsvFieldsQuotedOnlyWhenNeeded) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"semi;colon", "semi;colon"}};
  for (const auto& [field, text] : cases) {
    // The text already in the string shows that the field is appended and nothing before it is
    // overwritten.
    std::string out = "x|";
    format::append_csv_field(out, field);
    EXPECT_EQ(out, std::string("x|") + text);
    // The size counts the added quotes: say "hi" has 8 characters, plus 2 around it and 2 doubled,
    // which makes 12.
    EXPECT_EQ(format::csv_field_size(field), std::string_view(text).size()) << field;
  }
}

TEST(Format, Integers) {
  std::string s;
  // The largest unsigned value would come out as -1 if it passed through a signed type on the way.
  format::append_int(s, std::uint64_t{18446744073709551615u});
  s += ' ';
  // The lowest value is written as a subtraction because 9223372036854775808 doesn't fit the
  // signed type as a literal. Its magnitude doesn't fit either, so negating it in 64 signed bits
  // would overflow.
  format::append_int(s, std::int64_t{-9223372036854775807 - 1});
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808");
}

TEST(Format, DebugStrings) {
  EXPECT_EQ(format::debug_str("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  // The length is given because a plain C string would end at the NUL and be empty.
  EXPECT_EQ(format::debug_str(std::string("\0", 1)), R"("\0")");
  // Invisible characters, blanks other than the ordinary space and private-use characters are
  // escaped by code point, in hex without leading zeros. Printable ones such as é and the emoji
  // below pass through as their bytes.
  EXPECT_EQ(format::debug_str("\x7f\xc2\xa0\xc2\xad\xe2\x80\x8b\x1b\xee\x80\x80"),
            R"("\u{7f}\u{a0}\u{ad}\u{200b}\u{1b}\u{e000}")");
  EXPECT_EQ(format::debug_str("\xc3\xa9\xf0\x9f\x98\x80 '"), "\"\xc3\xa9\xf0\x9f\x98\x80 '\"");
  // A combining accent is escaped, since it would otherwise merge with the letter before it.
  EXPECT_EQ(format::debug_str("e\xcc\x81"), R"("e\u{301}")");
  EXPECT_EQ(format::debug_str("a\xff"), R"("a\x{ff}")");
  EXPECT_EQ(format::debug_char(U'a'), "'a'");
  // Only the delimiter in use needs escaping: a character escapes the single quote and leaves the
  // double one, a string the other way round.
  EXPECT_EQ(format::debug_char(U'\''), R"('\'')");
  EXPECT_EQ(format::debug_char(U'"'), "'\"'");
}

// Text from outside keeps every character but those that drive a terminal or start a line.
TEST(Format, TextFromOutsideShowsNoControlCharacter) {
  const struct {
    // The two expected texts part only at a line feed, which shown escapes and shown_lines keeps.
    // Carriage return and tab are escaped in both. Some literals below are split after a hex
    // escape, because a following digit such as the 2 of "2J" would be read as part of it.
    std::string text, shown, shown_lines;
  } cases[] = {
      {"Ada Aubert, ü, 北, \xf0\x9f\x98\x80 \\ \"q\" `x`", "Ada Aubert, ü, 北, \xf0\x9f\x98\x80 \\ \"q\" `x`",
       "Ada Aubert, ü, 北, \xf0\x9f\x98\x80 \\ \"q\" `x`"},
      {"evil\x1b[31mRED\x1b[0m\x07", R"(evil\u{1b}[31mRED\u{1b}[0m\u{7})", R"(evil\u{1b}[31mRED\u{1b}[0m\u{7})"},
      {"x\ny\r\tz", R"(x\ny\r\tz)", "x\ny\\r\\tz"},
      {std::string("a\0b\x7f", 4), R"(a\u{0}b\u{7f})", R"(a\u{0}b\u{7f})"},
      // C1 controls, the CSI among them; the characters just past them stay.
      {"\xc2\x80\xc2\x9b" "2J\xc2\xa0\xc2\xad", R"(\u{80}\u{9b}2J)" "\xc2\xa0\xc2\xad",
       R"(\u{80}\u{9b}2J)" "\xc2\xa0\xc2\xad"},
      // Bidirectional controls reorder what follows on screen, the separators start a line;
      // the characters just past them (U+2027, U+202F, U+2065, U+206A) stay.
      {"id\u202egnp.exe\u2066x\u2069\u202a\u202c", R"(id\u{202e}gnp.exe\u{2066}x\u{2069}\u{202a}\u{202c})",
       R"(id\u{202e}gnp.exe\u{2066}x\u{2069}\u{202a}\u{202c})"},
      {"a\u2028b\u2029c\u2027\u202f\u2065\u206a", "a\\u{2028}b\\u{2029}c\u2027\u202f\u2065\u206a",
       "a\\u{2028}b\\u{2029}c\u2027\u202f\u2065\u206a"},
      // Bytes that are not UTF-8: one U+FFFD each maximal invalid subsequence.
      {"a\xff\xc3(\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd", "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The message uses the debug text so that a failing case doesn't send its raw control
    // characters to the terminal.
    EXPECT_EQ(format::shown(c.text), c.shown) << format::debug_str(c.text);
    EXPECT_EQ(format::shown_lines(c.text), c.shown_lines) << format::debug_str(c.text);
    // Quoting twice changes nothing more.
    EXPECT_EQ(format::shown(c.shown), c.shown) << format::debug_str(c.text);
  }
}

TEST(Format, DebugBuilders) {
  using format::DebugList;
  using format::DebugMap;
  using format::DebugStruct;
  using format::DebugTuple;
  // Builders take text that is already formatted, so a nested value must be built with the same
  // pretty flag as its parent.
  auto center = [](bool p) { return DebugList(p).entry("0.0").entry("0.0").finish(); };
  EXPECT_EQ(DebugStruct("Camera").field("center", center(false)).field("zoom", "1.0").finish(),
            "Camera { center: [0.0, 0.0], zoom: 1.0 }");
  // The parent indents every line of a nested value, not just the first: the list puts its entries
  // at four spaces, and the struct moves them to eight.
  EXPECT_EQ(DebugStruct("Camera", true).field("center", center(true)).field("zoom", "1.0").finish(),
            "Camera {\n    center: [\n        0.0,\n        0.0,\n    ],\n    zoom: 1.0,\n}");
  EXPECT_EQ(DebugStruct("Completed").finish(), "Completed");
  EXPECT_EQ(DebugTuple("").field("1").field("\"x\"").finish(), "(1, \"x\")");
  // A single unnamed field keeps a trailing comma, which tells a one-element tuple from a value in
  // parentheses. A named one, such as Some(0.5) below, has none.
  EXPECT_EQ(DebugTuple("").field("3").finish(), "(3,)");
  EXPECT_EQ(DebugTuple("", true).field("3").finish(), "(\n    3,\n)");
  EXPECT_EQ(format::debug_some("0.5"), "Some(0.5)");
  EXPECT_EQ(format::debug_some("3", true), "Some(\n    3,\n)");
  // An empty list stays on one line even in pretty form.
  EXPECT_EQ(DebugList(true).finish(), "[]");
  EXPECT_EQ(DebugList(true).entry("1").entry("2").finish(), "[\n    1,\n    2,\n]");
  EXPECT_EQ(DebugMap().entry("\"k\"", "0.5").finish(), "{\"k\": 0.5}");
  EXPECT_EQ(DebugMap(true).entry("\"k\"", "0.5").finish(), "{\n    \"k\": 0.5,\n}");
  EXPECT_EQ(DebugMap().finish(), "{}");
}

// The debug text of described values, from their descriptions.
TEST(Format, DebugTextOfDescribedValues) {
  namespace jt = json_test;
  jt::LockOwner o{7, "p\"q", "b", 9};
  EXPECT_EQ(json::debug_text(o), R"(LockOwner { pid: 7, program: "p\"q", bundle: "b", since_unix: 9 })");
  EXPECT_EQ(json::debug_text(jt::IdType::I64), "I64");
  // The alternative held prints under its own name, with no mention of PropType. One without
  // fields prints as the bare name, as Bool does below.
  EXPECT_EQ(json::debug_text(jt::PropType(jt::Timestamp{"ms", "UTC"})), R"(Timestamp { unit: "ms", tz: Some("UTC") })");
  EXPECT_EQ(json::debug_text(jt::PropType(jt::Timestamp{"us", std::nullopt})), R"(Timestamp { unit: "us", tz: None })");
  EXPECT_EQ(json::debug_text(jt::PropType(jt::PBool{})), "Bool");
  EXPECT_EQ(json::debug_text(jt::Shape(std::string("x"))), R"(Label("x"))");
  EXPECT_EQ(json::debug_text(std::optional<double>(0.5)), "Some(0.5)");
  EXPECT_EQ(json::debug_text(std::optional<double>()), "None");
  EXPECT_EQ(json::debug_text(std::optional<double>(3.0)), "Some(3.0)");
  EXPECT_EQ(json::debug_text(std::pair<std::uint32_t, std::string>(1, "x")), R"((1, "x"))");
  // The elements print at float width; widened to double, the first would show more digits.
  EXPECT_EQ(json::debug_text(std::vector<float>{219.0f / 255.0f, 1.0f}), "[0.85882354, 1.0]");
  jt::FieldDef f{"a", jt::Timestamp{"s", std::nullopt}, true};
  EXPECT_EQ(json::debug_text(f, true),
            "FieldDef {\n    name: \"a\",\n    type: Timestamp {\n        unit: \"s\",\n        tz: None,\n    },\n"
            "    nullable: true,\n}");
  auto v = json::parse(R"({"b":[1,-2,1.5],"a":"x"})");
  // Keys come out in sorted order, a before b, though the input has b first. Whole numbers print
  // without ".0", unlike the doubles above.
  EXPECT_EQ(json::debug_text(*v), R"(Object {"a": String("x"), "b": Array [Number(1), Number(-2), Number(1.5)]})");
}

}  // namespace
}  // namespace zorva
