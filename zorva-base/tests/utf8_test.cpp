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
  EXPECT_TRUE(ascii_equal_folded("GraphML", "graphml"));
  EXPECT_TRUE(ascii_equal_folded("\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"));
  EXPECT_FALSE(ascii_equal_folded("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(ascii_equal_folded("ab", "abc"));
}

TEST(Utf8, DecodesOneWellFormedSequence) {
  struct Case {
    std::string_view in;
    std::size_t at;
    char32_t cp;
    std::size_t len;
  };
  const Case cases[] = {
      {"A", 0, U'A', 1},
      {"x\xC3\xA9", 1, U'\u00E9', 2},
      {"\xE2\x82\xAC", 0, U'\u20AC', 3},
      {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
      {"\xC0\xAF", 0, 0xFFFD, 0},          // overlong
      {"\xED\xA0\x80", 0, 0xFFFD, 0},     // a surrogate
      {"\xF0\x9F\x98", 0, 0xFFFD, 0},     // cut short
      {"\xA9", 0, 0xFFFD, 0},               // a lone continuation byte
      {"ab", 2, 0xFFFD, 0},                 // past the end
  };
  for (const auto& c : cases) {
    const auto [cp, len] = decode_at(c.in, c.at);
    EXPECT_EQ(static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(c.cp)) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
  }
}

TEST(Utf8, LowerCasesByTheFullUnicodeMapping) {
  // The expected forms are what python3's str.lower (Unicode 14.0) printed for the inputs,
  // read through surrogateescape where the input is not UTF-8.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Hello, World! 09 @[`{", "hello, world! 09 @[`{"},  // ASCII, and the bytes around A-Z
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // a capital sigma ending the text is final
      // and ending a word inside it
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\xCF\x82"},
      {"A\xCE\xA3" "B", "a\xCF\x83" "b"},  // inside a word it is medial
      {"\xCE\xA3", "\xCF\x83"},  // alone it is medial
      {" \xCE\xA3.", " \xCF\x83."},  // no cased letter before it
      {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},  // case-ignorable characters are skipped before it
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},  // and after it, before the end
      // a combining mark, then a letter: medial
      {"\xCE\x91\xCE\xA3\xCC\x81\xCE\x92", "\xCE\xB1\xCF\x83\xCC\x81\xCE\xB2"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ lower-cases to i and a combining dot
      // Latin Extended, titlecase digraphs
      {"\xC5\x81\xC3\x93" "D\xC5\xB9 \xC7\x84 \xC7\x85", "\xC5\x82\xC3\xB3" "d\xC5\xBA \xC7\x86 \xC7\x86"},
      {"STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},  // capital sharp s
      // Cyrillic
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 \xD0\x81\xD0\x96 \xD0\x83",
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x91\xD0\xB6 \xD1\x93"},
      // Armenian
      {"\xD5\x80\xD4\xB1\xD5\x85\xD4\xB1\xD5\x8D\xD5\x8F\xD4\xB1\xD5\x86",
       "\xD5\xB0\xD5\xA1\xD5\xB5\xD5\xA1\xD5\xBD\xD5\xBF\xD5\xA1\xD5\xB6"},
      {"\xF0\x90\x90\x80\xF0\x90\x90\x81x", "\xF0\x90\x90\xA8\xF0\x90\x90\xA9x"},  // Deseret, four bytes each
      {"\xE2\x84\xAA \xE2\x84\xA6 \xC3\x85", "k \xCF\x89 \xC3\xA5"},  // Kelvin sign, Ohm sign, Å
      {"A\xFF\xC3\x8E\x82Z", "a\xFF\xC3\xAE\x82z"},  // invalid bytes pass through
      {"A\xCE\xA3\xE2\x82", "a\xCF\x82\xE2\x82"},  // a cut-short sequence after a sigma ends the word
      {"\xC0\xAF\xCE\xA3", "\xC0\xAF\xCF\x83"},  // an invalid byte before a sigma is not a cased letter
      {"", ""},  // empty
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower(in), want) << in;
}

}  // namespace
// Long texts are cut by characters, never inside one, and only as far as is kept is read.
TEST(Utf8, ShortensByCharacters) {
  const struct {
    std::string text;
    std::size_t max, keep;
    std::string want;
  } cases[] = {
      {"", 3, 2, ""},
      {"abc", 3, 2, "abc"},
      {"abcd", 3, 2, "ab\u2026"},
      {"äöüß", 3, 3, "äöü\u2026"},
      {"日本語です", 4, 4, "日本語で\u2026"},
      {"日本語", 4, 4, "日本語"},
      {"ab", 0, 0, "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::shortened(c.text, c.max, c.keep), c.want) << c.text;
  const std::string huge(std::size_t{64} << 20, 'x');
  EXPECT_EQ(utf8::shortened(huge, 512, 512), std::string(512, 'x') + "\u2026");
}

}  // namespace zorva::utf8
