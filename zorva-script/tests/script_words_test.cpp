/*
 * Checks the lowest layer of the script language: cutting text into statements and words, reading
 * a word as an integer, number, colour, choice or time, and printing values back as words. Tables
 * pair inputs with expected results, and refusals are checked by both offset and wording, so
 * changing a message here means changing a table too. The readers get a hand-made word from one()
 * rather than the splitter's output, which keeps their rules apart from the splitting rules. The
 * printing tests compare the text first and then read it back through the matching reader or the
 * splitter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/script/words.h"

namespace zorva::script {
namespace {

// Statements as "word|word" with offsets "at:word" joined by spaces, for compact tables.
std::string show(const std::vector<Statement>& statements) {
  // Offsets are printed beside the words, so a word with the right text cut at the wrong place
  // still fails the comparison.
  std::string out;
  for (const auto& s : statements) {
    if (!out.empty()) out += " ; ";
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i) out += ' ';
      out += std::to_string(s[i].at) + ":" + s[i].text;
    }
  }
  return out;
}

TEST(ScriptWords, SplitsStatementsAndWords) {
  struct Case {
    std::string_view text, expected;
  };
  // Offsets count UTF-8 bytes, not characters: in "é x" the é takes two bytes and the space one,
  // so x is at 3. A # starts a comment up to the line end, swallowing any semicolon, unless
  // exactly three or six hex digits follow it as a colour. That is why "c #fff" has two words but
  // "c #ffff" has one. Inside quotes a backslash escapes just a quote or another backslash; before
  // q it stays in the text.
  const Case cases[] = {
      {"", ""},
      {" ;; ; \n\n", ""},
      {"# only a comment\n  # another", ""},
      {"zoom 2", "0:zoom 5:2"},
      {"zoom 2;zoom 3", "0:zoom 5:2 ; 7:zoom 12:3"},
      {"zoom 2 # x; zoom 3", "0:zoom 5:2"},
      {"zoom 2 # x\nzoom 3", "0:zoom 5:2 ; 11:zoom 16:3"},
      {"zoom\t2\r\nfit", "0:zoom 5:2 ; 8:fit"},
      {"select \"a b\"", "0:select 7:a b"},
      {"x \"a\\\"b\"", "0:x 2:a\"b"},
      {"x \"a\\\\b\"", "0:x 2:a\\b"},
      {"x \"a\\qb\"", "0:x 2:a\\qb"},
      {"x \"\"", "0:x 2:"},
      {"\"ab\"cd", "0:ab 4:cd"},
      {"x \"a;b#c\nd\"", "0:x 2:a;b#c\nd"},
      {"c #E8553F", "0:c 2:#E8553F"},
      {"c #fff", "0:c 2:#fff"},
      {"c # fff", "0:c"},
      {"c #e8553f1", "0:c"},
      {"c #ggg", "0:c"},
      {"c #ffff", "0:c"},
      {"color=#e8553f", "0:color=#e8553f"},
      {"a#b", "0:a"},
      {"x#fff", "0:x 1:#fff"},
      {"a\\b", "0:a\\b"},
      {"é x", "0:é 3:x"},
      {"a\u00a0b\u3000c", "0:a 3:b 7:c"},
      {"a\u200bb", "0:a\u200bb"},  // zero-width space is no white space
      {"#fff;#abc", "0:#fff ; 5:#abc"},
  };
  for (const auto& c : cases) {
    auto r = split_words(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(show(*r), c.expected) << c.text;
  }
}

// The offset is that of the opening quote, not of the end of the text where the problem is
// noticed. In the second case "zoom 2" and its newline take 7 bytes and "select " another 7,
// giving 14. An escaped quote does not close the word, and neither does a backslash at the very
// end.
TEST(ScriptWords, UnterminatedQuoteFailsAtTheQuote) {
  struct Case {
    std::string_view text;
    std::uint64_t at;
  };
  const Case cases[] = {{"\"", 0}, {"zoom 2\nselect \"a", 14}, {"x \"a\\\"", 2}, {"x \"a\\", 2},
                        {"nope; x \"", 8}};
  for (const auto& c : cases) {
    auto r = split_words(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), "at " + std::to_string(c.at) + ": unterminated quote") << c.text;
  }
}

// The fixed offset 7 is what the "at 7:" in the reader tests' messages comes from; a reader has to
// pass on the word's own offset.
std::vector<ScriptWord> one(std::string text) { return {ScriptWord{7, std::move(text)}}; }

// A 10 MB name must not reach a command (and every history step that copies it): the
// line, or the word, is refused with its line number, at its start.
TEST(ScriptWords, BoundsLinesAndWords) {
  // Exactly the limit is accepted and one byte more is refused, both bare and quoted.
  const std::string word(max_word_bytes, 'n');
  struct Case {
    std::string text;
    std::uint64_t at;     // the refusal's offset; ~0 when the text splits
    std::string message;  // the start of the message
  };
  // Offsets point at the word for a long word and at the line start for a long line. "zoom 2", its
  // newline and "color " make 13 bytes, hence 13. The comment line counts its "# " too: 1048576 +
  // 2 gives 1048578. In the 10,000,006 byte line the word is also too long, but the line's refusal
  // is the one reported. The last case fills a line to exactly the limit, 5 bytes plus the
  // padding, and splits.
  const Case cases[] = {
      {"color " + word, ~0ull, ""},
      {"color \"" + word + "\"", ~0ull, ""},
      {"zoom 2\ncolor " + word + "x", 13, "line 2: a word longer than 4096 bytes"},
      {"zoom 2\ncolor \"" + word + "x\"", 13, "line 2: a word longer than 4096 bytes"},
      // A quoted word runs over line ends: it is bounded as it grows, not per line.
      {"fit\n\ncolor \"" + std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\"", 11,
       "line 3: a word longer than 4096 bytes"},
      {"fit\n# " + std::string(max_line_bytes, 'c') + "\nfit", 4, "line 2 is 1048578 bytes long"},
      {"fit\ncolor " + std::string(10'000'000, 'x'), 4, "line 2 is 10000006 bytes long"},
      {"fit; " + std::string(max_line_bytes - 5, ' '), ~0ull, ""},
  };
  for (const auto& c : cases) {
    auto got = split_words(c.text);
    if (c.at == ~0ull) {
      // The streamed message is evaluated just when the check fails, so error() is not touched on
      // a result that holds a value.
      EXPECT_TRUE(got.has_value()) << got.error().text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().at, c.at) << c.message;
    // Compares the start of the message alone, so the rest of its wording may change without
    // breaking the table.
    EXPECT_EQ(got.error().message.substr(0, c.message.size()), c.message) << got.error().message;
  }
}

// An arity error is placed at the keyword, not at the surplus argument: 3 here, although the extra
// word sits at 10. The noun is singular for 1 and plural for 0 and 3.
TEST(ScriptWords, ArityMessages) {
  const ScriptWord kw{3, "zoom"};
  const auto two = std::vector<ScriptWord>{{8, "1"}, {10, "2"}};
  EXPECT_TRUE(check_arity(kw, two, 2));
  EXPECT_EQ(check_arity(kw, two, 1).error().text(), "at 3: `zoom` takes 1 argument, got 2");
  EXPECT_EQ(check_arity({0, "fit"}, one("x"), 0).error().text(), "at 0: `fit` takes 0 arguments, got 1");
  EXPECT_EQ(check_arity({0, "look"}, {}, 3).error().text(), "at 0: `look` takes 3 arguments, got 0");
}

TEST(ScriptWords, ReadsIntegers) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // The largest 64-bit value passes and the next one is refused instead of wrapping to 0. A minus
  // sign is refused even for zero, and digits outside ASCII do not count as digits.
  const Case cases[] = {
      {"0", 0}, {"+7", 7}, {"007", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", {}}, {"-1", {}}, {"-0", {}}, {"1.0", {}}, {"", {}}, {"+", {}},
      {" 1", {}}, {"1e3", {}}, {"١", {}}, {"++1", {}}};
  for (const auto& c : cases) {
    auto r = read_uint(one(c.text), 0);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), "at 7: `" + c.text + "` is not a non-negative integer");
    }
  }
}

TEST(ScriptWords, Reads32BitIntegersWithoutTruncating) {
  EXPECT_EQ(*read_u32(one("4294967295"), 0), 4294967295u);
  EXPECT_EQ(read_u32(one("4294967296"), 0).error().text(),
            "at 7: `4294967296` is too large (at most 4294967295)");
  EXPECT_EQ(read_u32(one("x"), 0).error().text(), "at 7: `x` is not a non-negative integer");
}

TEST(ScriptWords, ReadsNumbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // A value too large for a double, such as 1e400, gets the same refusal as malformed text, and
  // the spelled-out infinities and NaN are refused too, so a number that was read is finite.
  const Case cases[] = {{".5", 0.5}, {"5.", 5}, {"-2e-3", -0.002}, {"+1E3", 1000}, {"0", 0},
                        {"1e308", 1e308}, {"inf", {}}, {"-Infinity", {}}, {"NaN", {}},
                        {"1e400", {}}, {"0x10", {}}, {"", {}}, {"1_000", {}}, {" 1", {}},
                        {".", {}}, {"e5", {}}};
  for (const auto& c : cases) {
    auto r = read_number(one(c.text), 0);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), "at 7: `" + c.text + "` is not a number");
    }
  }
  // Single precision: what overflows it is refused, what fits is rounded.
  EXPECT_EQ(read_f32(one("1e39"), 0).error().text(), "at 7: `1e39` is out of range");
  EXPECT_EQ(*read_f32(one("0.1"), 0), 0.1f);
}

TEST(ScriptWords, ReadsColors) {
  struct Case {
    std::string_view text;
    std::optional<std::string> value;
  };
  // Accepted colours come out in one form, with a #, six digits and lower case; three digits are
  // doubled one by one, so #FA0 becomes #ffaa00.
  const Case cases[] = {{"fff", "#ffffff"}, {"#FFF", "#ffffff"}, {"#ffffff", "#ffffff"},
                        {"#FA0", "#ffaa00"}, {"E8553F", "#e8553f"}, {"#ffff", {}}, {"#", {}},
                        {"", {}}, {"##fff", {}}, {"#ggg", {}}, {"#fffffff", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_colour(c.text), c.value) << c.text;
  EXPECT_EQ(read_colour(one("red"), 0).error().text(), "at 7: `red` is not a colour like #e8553f");
}

TEST(ScriptWords, ReadsChoices) {
  // Matching is case-sensitive, and the refusal lists the choices in the order given here.
  constexpr std::string_view list[] = {"none", "protan", "deutan", "tritan"};
  EXPECT_EQ(*read_choice(one("deutan"), 0, list), "deutan");
  EXPECT_EQ(read_choice(one("Protan"), 0, list).error().text(),
            "at 7: `Protan` is not one of none, protan, deutan, tritan");
}

TEST(ScriptWords, ReadsTimes) {
  constexpr std::int64_t kDay = 86400LL * 1000000;
  const std::int64_t march1 = 19783 * kDay;  // 2024-03-01
  const std::int64_t noon = march1 + 12LL * 3600 * 1000000;
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // Values are microseconds since 1970 in UTC. Text that is a plain integer is taken as such, so
  // 20240301 is not a date. An offset is subtracted: 12:00 at +02:00 is 10:00 UTC, and at -02:30
  // it is 150 minutes later than noon. Fraction digits past the sixth are cut off, not rounded,
  // and second 60 runs into the next minute.
  const Case cases[] = {
      {"0", 0},
      {"-1", -1},
      {"+5", 5},
      {"20240301", 20240301},
      {"2024-03-01", march1},
      {"2024-03-01T12:00", noon},
      {"2024-03-01 12:00:00", noon},
      {"2024-03-01T12:00:00", noon},
      {"2024-03-01T12:00:00Z", noon},
      {"2024-03-01t12:00:00z", noon},
      {"2024-03-01T12:00:00+02:00", noon - 2LL * 3600 * 1000000},
      {"2024-03-01T12:00:00\u221202:30", noon + 150LL * 60 * 1000000},
      {"2024-03-01T12:00:00.5", noon + 500000},
      {"2024-03-01T12:00:00.123456789Z", noon + 123456},
      {"2024-03-01T12:00:60Z", noon + 60LL * 1000000},  // a leap second
      {"2024-3-1", march1},
      {"2024-02-29", march1 - kDay},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"2024-13-01", {}},
      {"2023-02-29", {}},
      {"2024-03-01T24:00", {}},
      {"2024-03-01T12:00:00+0200", {}},
      {"2024-03-01T12:00:00+24:00", {}},
      {"2024-03-01T12:00:00.", {}},
      {"2024-03-01T12", {}},
      {"-", {}},
      {"", {}},
      {"99999999999999999999", {}},
      {"yesterday", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.value) << c.text;
  EXPECT_EQ(read_time(one("soon"), 0).error().text(),
            "at 7: `soon` is not a time (ISO 8601 date or µs integer)");
}

TEST(ScriptWords, PrintsTimesThatReadBack) {
  struct Case {
    std::int64_t value;
    std::string_view text;
  };
  // The fraction has no digits, three or six, whichever is the shortest that loses nothing: 1500
  // µs is not a whole millisecond, so it prints as .001500. Outside the years 0000 to 9999 the
  // plain integer is printed, starting one microsecond before the first year and at the first
  // instant of year 10000.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {500000, "1970-01-01T00:00:00.500Z"},
      {250, "1970-01-01T00:00:00.000250Z"},
      {1500, "1970-01-01T00:00:00.001500Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {1709294400000000, "2024-03-01T12:00:00Z"},
      {-62167219200000000, "0000-01-01T00:00:00Z"},
      {-62167219200000001, "-62167219200000001"},
      {253402300800000000, "253402300800000000"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(c.value), c.text);
    EXPECT_EQ(parse_time(format_time(c.value)), c.value) << c.text;
  }
}

TEST(ScriptWords, PrintsNumbersThatReadBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Numbers are printed without an exponent, with enough digits to read back equal. A float
  // widened to double shows its rounding error, which is why format_f32 exists beside
  // format_number: 0.1f prints as 0.1 there.
  const Case cases[] = {{0.5, "0.5"}, {2, "2"}, {-3.25, "-3.25"}, {1e21, "1000000000000000000000"},
                        {0.1, "0.1"}, {double(0.1f), "0.10000000149011612"}, {1e-7, "0.0000001"},
                        {-0.0, "-0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text);
    EXPECT_EQ(*read_number(one(format_number(c.value)), 0), c.value);
  }
  EXPECT_EQ(format_f32(2.5f), "2.5");
  EXPECT_EQ(format_f32(0.1f), "0.1");
}

TEST(ScriptWords, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string_view text, quoted;
  };
  const Case cases[] = {{"abc", "abc"}, {"a=b", "a=b"}, {"a b", "\"a b\""}, {"a;b", "\"a;b\""},
                        {"#fff", "\"#fff\""}, {"a\"b", "\"a\\\"b\""}, {"", "\"\""},
                        {"a\\b", "\"a\\\\b\""}, {"a\tb", "\"a\tb\""}, {"a\u3000b", "\"a\u3000b\""},
                        {"é", "é"}};
  for (const auto& c : cases) {
    EXPECT_EQ(quote_word(c.text), c.quoted);
    // The leading x puts the quoted word at index 1 and shows that it stays one word, even when it
    // is empty.
    auto back = split_words("x " + quote_word(c.text));
    ASSERT_TRUE(back);
    ASSERT_EQ((*back)[0].size(), 2u) << c.text;
    EXPECT_EQ((*back)[0][1].text, c.text);
  }
  // Linux paths: backslashes are file-name characters and survive.
  EXPECT_EQ(format_path("C:\\data\\view"), "\"C:\\\\data\\\\view\"");
  EXPECT_EQ(format_path("/tmp/a b.png"), "\"/tmp/a b.png\"");
}

}  // namespace
}  // namespace zorva::script
