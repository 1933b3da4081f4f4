// Conversion of option texts into numbers and coordinate pairs, and the similarity measure
// behind the usage errors' tips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "values.h"

namespace zorva::cli {
namespace {

// Shared by the two integer tests. Rows are filled by position: text, value, reason.
struct IntCase {
  std::string text;
  // Empty, written {}, means that the text must be refused. It is 64 bits wide so that it can hold
  // the results of both parsers.
  std::optional<std::uint64_t> value;
  // Compared only when value is empty; accepted rows leave it as "".
  std::string reason;
};

// A single plus sign is allowed, but no minus sign at all: even "-0" is an invalid digit here,
// unlike in the 32-bit parser below.
TEST(Values, UnsignedSixtyFour) {
  const std::vector<IntCase> cases{
      {"0", 0, ""},
      {"+100", 100, ""},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
      {"18446744073709551616", {}, "number too large to fit in target type"},
      {"", {}, "cannot parse integer from empty string"},
      {"-5", {}, "invalid digit found in string"},
      {"-0", {}, "invalid digit found in string"},
      {"+", {}, "invalid digit found in string"},
      {"++1", {}, "invalid digit found in string"},
      {" 1", {}, "invalid digit found in string"},
      {"1 ", {}, "invalid digit found in string"},
      {"0x10", {}, "invalid digit found in string"},
      {"1_000", {}, "invalid digit found in string"},
  };
  for (const IntCase& c : cases) {
    const auto r = parse_u64(c.text);
    if (c.value) {
      // ASSERT stops the test before the result is dereferenced, which would be invalid for a
      // refused text. The rows after a failing one are then not run.
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.reason) << c.text;
    }
  }
}

// The text is read as a signed 64-bit number first and checked against the 32-bit range
// afterwards, which yields two kinds of refusal. "-1" is a readable number outside the range,
// while 9223372036854775808 is 2^63, one more than the signed type holds, and fails as too large.
// "-0" reads as 0 and passes. The range message prints the number and not the text, so
// "+4294967296" loses its plus sign.
TEST(Values, UnsignedThirtyTwoIsReadSigned) {
  const std::vector<IntCase> cases{
      {"4294967295", 4294967295u, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"4294967296", {}, "4294967296 is not in 0..=4294967295"},
      {"+4294967296", {}, "4294967296 is not in 0..=4294967295"},
      {"-1", {}, "-1 is not in 0..=4294967295"},
      {"9223372036854775808", {}, "number too large to fit in target type"},
      {"-9223372036854775809", {}, "number too small to fit in target type"},
      {"-9223372036854775808", {}, "-9223372036854775808 is not in 0..=4294967295"},
      {"-", {}, "invalid digit found in string"},
      {"", {}, "cannot parse integer from empty string"},
      {"1.0", {}, "invalid digit found in string"},
  };
  for (const IntCase& c : cases) {
    const auto r = parse_u32(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.reason) << c.text;
    }
  }
}

TEST(Values, Floats) {
  // Overflow is not an error at this level: "1e400" becomes infinity, and the words for infinity
  // are accepted in any case. Options that need a finite number must refuse it themselves.
  const std::vector<std::pair<std::string, double>> ok{
      {"0.5", 0.5}, {"3e7", 3e7}, {"1e-3", 1e-3}, {".5", 0.5}, {"5.", 5.0}, {"-2", -2.0},
      {"+1.25E+2", 125.0}, {"1e400", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
      {"Infinity", std::numeric_limits<double>::infinity()}};
  for (const auto& [text, value] : ok) {
    const auto r = parse_f64(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, value) << text;
  }
  for (std::string_view nan : {"nan", "NaN", "-NAN"}) {
    const auto r = parse_f32(nan);
    ASSERT_TRUE(r) << nan;
    // NaN is unequal to everything, itself included, so it cannot be a row in the list above.
    EXPECT_TRUE(std::isnan(*r));
  }
  // Compares with the float constant: 0.1 as a double is a different number.
  EXPECT_EQ(*parse_f32("0.1"), 0.1f);
  // Near misses: a decimal comma, an exponent without digits, hexadecimal, outer spaces, and words
  // that only begin like "infinity" or run on after "nan".
  for (std::string_view bad : {"1,5", "12s", "e5", ".", "1e", "0x1p3", " 1", "1 ", "--1", "nan1",
                               "in", "infinit"}) {
    const auto r = parse_f64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid float literal") << bad;
  }
  EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
  EXPECT_EQ(parse_f32("").error(), "cannot parse float from empty string");
}

TEST(Values, Center) {
  EXPECT_EQ(parse_center("-120,40"), (Center{-120, 40}));
  // Spaces and tabs around either half are dropped here, although the float parser alone refuses "
  // 1".
  EXPECT_EQ(parse_center(" -120 ,\t40 "), (Center{-120, 40}));
  EXPECT_EQ(parse_center("1e3,-.5"), (Center{1000, -0.5}));
  EXPECT_EQ(parse_center("3").error(), "expected `x,y`");
  EXPECT_EQ(parse_center("").error(), "expected `x,y`");
  // A second comma is reported as a bad number, not as a bad shape; "expected `x,y`" is for texts
  // with no comma.
  EXPECT_EQ(parse_center("1,2,3").error(), "invalid float literal");
  EXPECT_EQ(parse_center(",2").error(), "cannot parse float from empty string");
  EXPECT_EQ(parse_center("a,2").error(), "invalid float literal");
}

// The measure averages the matched share of each word and the share of matches in the right order.
// For "GraphML" and "graphml" four of seven characters match, in order: (4/7 + 4/7 + 1) / 3 =
// 0.714.
TEST(Values, JaroSimilarity) {
  EXPECT_NEAR(jaro_similarity("GraphML", "graphml"), 0.714, 0.001);
  EXPECT_DOUBLE_EQ(jaro_similarity("png", "png"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("PNG", "png"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", "png"), 0.0);
  // All six letters match but T and H are swapped, which counts as one transposition: (1 + 1 +
  // 5/6) / 3 = 0.944.
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944, 0.001);
  // Characters, not bytes: one accented letter is one character.
  EXPECT_NEAR(jaro_similarity("gréph", "graph"), jaro_similarity("grxph", "graph"), 1e-12);
}

}  // namespace
}  // namespace zorva::cli
