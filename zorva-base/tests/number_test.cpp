// The decimal literal grammar: what it takes, what it refuses, and the values it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/base/number.h"

namespace zorva::number {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Number, LiteralsAndTheirValues) {
  // Too large a number is still a literal and becomes infinity; leading zeros, a bare trailing
  // point and a bare leading point are accepted.
  const std::pair<std::string_view, double> ok[] = {
      {"0", 0.0},       {"-12", -12.0},  {"+3", 3.0},     {"5.", 5.0},      {".5", 0.5},
      {"1.25e2", 125.0}, {"1E-2", 0.01}, {"-2.5e+3", -2500.0}, {"0.1", 0.1}, {"1e400", kInf},
      {"-1e400", -kInf}, {"007", 7.0},
  };
  for (const auto& [text, value] : ok) {
    EXPECT_TRUE(is_literal(text)) << text;
    auto v = parse_literal(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, value) << text;
  }
  // Underflow keeps the sign.
  auto tiny = parse_literal("-1e-400");
  ASSERT_TRUE(tiny);
  // -0.0 compares equal to 0.0, so this line alone would miss a lost sign; signbit settles it.
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_TRUE(std::signbit(*tiny));
}

TEST(Number, RefusedTexts) {
  // inf and nan are not literals; parse_word takes them instead.
  for (std::string_view bad : {"", ".", "+", "-", "e5", "1e", "1e+", "1,5", " 1", "1 ", "--1", "0x10", "1.2.3",
                               "inf", "nan", "1_000"}) {
    EXPECT_FALSE(is_literal(bad)) << bad;
    EXPECT_FALSE(parse_literal(bad)) << bad;
  }
}

TEST(Number, NonFiniteWords) {
  EXPECT_EQ(parse_word("inf"), kInf);
  EXPECT_EQ(parse_word("-Infinity"), -kInf);
  EXPECT_EQ(parse_word("+INF"), kInf);
  // NaN is unequal even to itself, so it needs isnan instead of a comparison with an expected
  // value.
  auto nan = parse_word("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  for (std::string_view bad : {"in", "infinit", "nan1", "1", "", "-"}) EXPECT_FALSE(parse_word(bad)) << bad;
}

}  // namespace
}  // namespace zorva::number
