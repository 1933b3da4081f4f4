#include <gtest/gtest.h>

#include "zorva/base/utf8.h"

namespace zorva::utf8 {
namespace {

TEST(Utf8, ValidityAndLossyForm) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                   // overlong: each byte on its own
      {"\xE0\x80\x80", false, R + R + R},           // overlong three-byte form
      {"\xED\xA0\x80", false, R + R + R},           // a surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},   // past U+10FFFF
      {"\xE2\x82", false, R},                       // cut short: one replacement
      {"\xF0\x9F\x98" "x", false, R + "x"},         // maximal subpart, then ASCII
      {"\xE2\x82\xE2\x82\xAC", false, R + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy(c.in), c.lossy) << c.in;
  }
  EXPECT_EQ(valid_prefix("ab\xC3\xA9\xFFz"), 4u);
  EXPECT_EQ(sequence_at("\xC3\xA9", 0), 2u);
  EXPECT_EQ(sequence_at("\xC3", 0), 0u);
}

TEST(Utf8, EncodesEachLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) append(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(valid(out));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b\t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xE2\x80\x8A\xE2\x80\xA9y\xC2\x85", "y"},  // hair space, paragraph separator, next line
      {"\xE2\x80\x8B" "z", "\xE2\x80\x8B" "z"},    // zero-width space is not white space
      {"", ""},
      {" \xE2\x81\x9F ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_white_space(in), want) << in;
}

TEST(Utf8, LowerCasesOnlyAsciiLetters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AZaz@[`{09", "azaz@[`{09"},                    // the bytes around A-Z stay
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},      // É stays É
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},                // the Kelvin sign is not k here
      {"A\xFF\xC0Z", "a\xFF\xC0z"},                    // invalid bytes pass through
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ascii_lower(in), want) << in;
}

}  // namespace
}  // namespace zorva::utf8
