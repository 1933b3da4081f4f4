/*
 * Pins the rules by which cell texts and JSON values become typed values, column types and ID
 * keys, mainly as tables of input and expected result. For type inference, convert_cell feeds one
 * cell at a time into a TypeTally, merge_tallies joins two of them and decide_type reads the
 * outcome, with or without a declared hint. Loose and strict readers stand side by side, so the
 * same text may pass in one table and fail in another. Error texts are compared word for word, so
 * new wording breaks tests here.
 */
#include "values/convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "values/value_rules.h"

namespace zorva::import::convert {
namespace {

using K = PropType::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();

// 1 and 0 are refused here, although to_declared, further down, does take them as booleans.
TEST(ParseBool, OnlySixWordsUntrimmed) {
  struct Case {
    std::string_view text;
    std::optional<bool> want;
  } cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true},   {"false", false}, {"False", false},
      {"FALSE", false}, {"1", {}},        {"0", {}},        {"yes", {}},      {"tRUE", {}},
      {" TRUE", {}},    {"true ", {}},    {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bool(c.text), c.want) << c.text;
}

TEST(ParseF64, Table) {
  // Surrounding Unicode spaces are dropped. A number too large becomes infinity and is no failure,
  // while the infinity words are matched by exact spelling: +inf is read, +Inf and +Infinity are
  // not.
  struct Case {
    std::string_view text;
    std::optional<double> want;
  } cases[] = {
      {" 3.5 ", 3.5},        {"\xC2\xA0" "2\xE3\x80\x80", 2.0},  // no-break and ideographic space
      {"1e309", kInf},       {"-1e309", -kInf},   {"+.5", 0.5},       {"5.", 5.0},
      {"1e5", 1e5},          {"-2", -2.0},        {"Infinity", kInf}, {"-Infinity", -kInf},
      {"inf", kInf},         {"Inf", kInf},       {"INF", kInf},      {"+inf", kInf},
      {"-inf", -kInf},       {"-Inf", -kInf},     {"-INF", -kInf},    {"+Infinity", {}},
      {"+Inf", {}},          {"infinity", {}},    {"-nan", {}},       {"NaNx", {}},
      {"e5", {}},            {"5e", {}},          {".", {}},          {"-", {}},
      {"", {}},              {"1,5", {}},         {"0x10", {}},       {"1_000", {}},
      {"5kg", {}},           {"1.2.3", {}},       {"nan(1)", {}},     {"1e+", {}},
      {"0.1", 0.1},          {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto got = parse_f64(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  // Underflow keeps the sign; NaN has the quiet bit pattern.
  auto z = parse_f64("-1e-400");
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, 0.0);
  // Needed besides the comparison, since -0.0 equals 0.0.
  EXPECT_TRUE(std::signbit(*z));
  for (auto t : {"NaN", "nan", "NAN"}) {
    std::optional<double> n = parse_f64(t);
    ASSERT_TRUE(n) << t;
    // NaN is unequal to itself, so the bits are compared; this also holds the three spellings to
    // one pattern.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*n), 0x7FF8000000000000ULL) << t;
  }
}

TEST(IntegerTexts, SignedUnsignedAndCanonical) {
  EXPECT_EQ(parse_signed_int("+007"), 7);
  EXPECT_EQ(parse_signed_int("-0"), 0);
  EXPECT_EQ(parse_signed_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // Leading zeros do not count towards overflow: the text is longer than the int64 maximum, but
  // its value is 9.
  EXPECT_EQ(parse_signed_int("00000000000000000000000009"), 9);
  EXPECT_EQ(parse_signed_int("9223372036854775808"), std::nullopt);
  for (auto bad : {"", "+", "-", " 1", "1 ", "1.0", "--1", "1e3"})
    EXPECT_EQ(parse_signed_int(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_unsigned_int("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_unsigned_int("+5"), 5u);
  EXPECT_EQ(parse_unsigned_int("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_unsigned_int("-1"), std::nullopt);

  // Canonical means the spelling an int64 prints as, without plus sign, leading zero, space or
  // negative zero. parse_signed_int above reads 007 and +5, this one does not.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  } canon[] = {
      {"0", 0}, {"-1", -1}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}}, {"-9223372036854775809", {}}, {"007", {}}, {"-01", {}},
      {"-0", {}}, {"+5", {}}, {"1e3", {}}, {" 5", {}}, {"", {}}, {"-", {}},
      {"12345678901234567890", {}}, {"00000000000000000001", {}}, {"9999999999999999999", {}},
  };
  for (const auto& c : canon) EXPECT_EQ(dialect::parse_canonical_int(c.text), c.want) << c.text;
}

TEST(NumberText, Table) {
  // A narrower test than parse_f64, which also reads Inf, NAN, +inf and numbers with spaces around
  // them. 1e400 passes although it is beyond the range of a double.
  for (auto yes : {"1.5", "1e5", ".5", "5.", "-2", "NaN", "-Infinity", "nan", "inf", "-inf",
                   "Infinity", "1e400", "+3"})
    EXPECT_TRUE(dialect::is_number_text(yes)) << yes;
  for (auto no : {"Inf", "NAN", "+inf", "infinity", "1,5", " 1", "0x10", "1_000", "", "e", "-"})
    EXPECT_FALSE(dialect::is_number_text(no)) << no;
}

TypeTally tally_of(std::initializer_list<std::string_view> values, ValueKind kind = ValueKind::Text) {
  TypeTally t;
  for (auto v : values) convert_cell(t, kind, v);
  return t;
}

TEST(TypeTally, DecideWithoutHint) {
  // Categorical needs five times the distinct count to stay below the number of values: with a and
  // b, ten values give 10 against 10 and remain Utf8, and the eleventh tips it. No 64-bit integer
  // type holds both -1 and the uint64 maximum, hence F64.
  struct Case {
    std::vector<std::string_view> values;
    K want;
  } cases[] = {
      {{}, K::Utf8},
      {{"0", "1"}, K::I64},  // digits are not booleans
      {{"true", "FALSE"}, K::Bool},
      {{"1", "007", "3"}, K::F64},  // 007 is not canonical but is a number
      {{"1", "18446744073709551615"}, K::U64},  // a uint64 hash stays exact
      {{"-1", "18446744073709551615"}, K::F64},
      {{"1", "2.5", "3"}, K::F64},
      {{"1", "abc"}, K::Utf8},
      {{"a", "b", "a", "b", "a", "b", "a", "b", "a", "b"}, K::Utf8},        // 5*2 == 10
      {{"a", "b", "a", "b", "a", "b", "a", "b", "a", "b", "a"}, K::Categorical},
      {{" 42 ", "7"}, K::I64},  // integers are tested trimmed
      {{"", "", "5"}, K::I64},  // empty raw text is not observed
  };
  for (const auto& c : cases) {
    TypeTally t;
    for (auto v : c.values) convert_cell(t, ValueKind::Text, v);
    auto d = decide_type(t, std::nullopt);
    EXPECT_EQ(d.type.kind(), c.want) << ::testing::PrintToString(c.values);
    EXPECT_FALSE(d.demoted);
  }
}

TEST(TypeTally, KindsAndEmptyStrings) {
  TypeTally s;
  convert_cell(s, ValueKind::String, "");
  // An empty String cell is a value and counts, unlike an empty Text cell. It is no number either,
  // so the float flag is off and the column becomes Utf8.
  EXPECT_EQ(s.count(), 1u);
  EXPECT_FALSE(s.float_flag());
  EXPECT_EQ(decide_type(s, std::nullopt).type.kind(), K::Utf8);

  EXPECT_EQ(decide_type(tally_of({"1", "2"}, ValueKind::Integer), std::nullopt).type.kind(), K::I64);
  EXPECT_EQ(decide_type(tally_of({"1.5"}, ValueKind::Float), std::nullopt).type.kind(), K::F64);
  EXPECT_EQ(decide_type(tally_of({"true"}, ValueKind::Boolean), std::nullopt).type.kind(), K::Bool);
  // An integer token keeps the integer flags without testing the text.
  auto t = tally_of({"x"}, ValueKind::Integer);
  // A caller may therefore pass Integer just for text already known to be an integer; x is not
  // caught here.
  EXPECT_TRUE(t.canonical_flag());
}

TEST(TypeTally, OverflowAfterCapAndMerge) {
  TypeTally t;
  // The tally holds 1001 distinct texts without overflow. The next cell, even the repeated w0,
  // sets overflow and brings the distinct count to 0.
  for (int i = 0; i < 1001; ++i) convert_cell(t, ValueKind::Text, "w" + std::to_string(i));
  EXPECT_FALSE(t.overflow());
  EXPECT_EQ(t.distinct(), 1001u);
  convert_cell(t, ValueKind::Text, "w0");
  EXPECT_TRUE(t.overflow());
  EXPECT_EQ(t.distinct(), 0u);
  // By ratio alone this column would be categorical, as 5 * 1001 = 5005 is below its 6002 values.
  // Overflow must rule that out, and the distinct count of 0 must not pass for few values.
  for (int i = 0; i < 5000; ++i) convert_cell(t, ValueKind::Text, "w0");
  EXPECT_EQ(decide_type(t, std::nullopt).type.kind(), K::Utf8);

  TypeTally a = tally_of({"1", "2"}), b = tally_of({"x"});
  // The result goes into a: the counts add up to 3, the distinct texts are united, and x costs a
  // its canonical flag.
  merge_tallies(a, b);
  EXPECT_EQ(a.count(), 3u);
  EXPECT_FALSE(a.canonical_flag());
  EXPECT_EQ(a.distinct(), 3u);
  // Neither half overflows with 600 texts, but the union of 1200 does, so merging has to apply the
  // cap again.
  TypeTally big1, big2;
  for (int i = 0; i < 600; ++i) convert_cell(big1, ValueKind::Text, "a" + std::to_string(i));
  for (int i = 0; i < 600; ++i) convert_cell(big2, ValueKind::Text, "b" + std::to_string(i));
  merge_tallies(big1, big2);
  EXPECT_TRUE(big1.overflow());
}

TEST(TypeTally, DecideWithHint) {
  // Moving from I64 to U64 is no demotion, falling back to F64 or Utf8 is. A Utf8 hint may still
  // become Categorical: six times a qualifies, as 5 * 1 < 6, whereas six times 1 stays Utf8.
  // Timestamp and Categorical hints are kept even for a lone x.
  struct Case {
    std::vector<std::string_view> values;
    PropType hint;
    PropType want;
    bool demoted;
  } cases[] = {
      {{"1", "007"}, PropType::of(K::I64), PropType::of(K::I64), false},
      // Integers above the int64 maximum stay exact in a uint64 column, whichever integer
      // type was declared; with a negative one among them only a float holds them all.
      {{"18446744073709551615"}, PropType::of(K::U64), PropType::of(K::U64), false},
      {{"7", "18446744073709551615"}, PropType::of(K::I64), PropType::of(K::U64), false},
      {{"-1", "18446744073709551615"}, PropType::of(K::I64), PropType::of(K::F64), true},
      {{"1", "x"}, PropType::of(K::I64), PropType::of(K::Utf8), true},
      {{"1.5"}, PropType::of(K::F32), PropType::of(K::F32), false},
      {{"yes"}, PropType::of(K::Bool), PropType::of(K::Utf8), true},
      {{"a", "a", "a", "a", "a", "a"}, PropType::of(K::Utf8), PropType::of(K::Categorical), false},
      {{"1", "1", "1", "1", "1", "1"}, PropType::of(K::Utf8), PropType::of(K::Utf8), false},
      {{"x"}, PropType::timestamp("ms", "UTC"), PropType::timestamp("ms", "UTC"), false},
      {{"x"}, PropType::of(K::Categorical), PropType::of(K::Categorical), false},
  };
  for (const auto& c : cases) {
    TypeTally t;
    for (auto v : c.values) convert_cell(t, ValueKind::Text, v);
    auto d = decide_type(t, c.hint);
    EXPECT_EQ(d.type, c.want) << ::testing::PrintToString(c.values);
    EXPECT_EQ(d.demoted, c.demoted) << ::testing::PrintToString(c.values);
  }
}

TEST(SampleType, InferAndEpoch) {
  // Empty texts are left out. The number spellings are those of NumberText above: +2 is a number
  // but no canonical integer, so the column becomes F64, and Inf makes it Utf8.
  auto infer = [](std::vector<std::string_view> v) { return infer_sample_type(v).kind(); };
  EXPECT_EQ(infer({}), K::Utf8);
  EXPECT_EQ(infer({"", ""}), K::Utf8);
  EXPECT_EQ(infer({"True", "false", ""}), K::Bool);
  EXPECT_EQ(infer({"1", "-2"}), K::I64);
  EXPECT_EQ(infer({"1", "+2"}), K::F64);
  EXPECT_EQ(infer({"1", "NaN", "-inf"}), K::F64);
  EXPECT_EQ(infer({"1", "Inf"}), K::Utf8);
  EXPECT_EQ(infer({"a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "b"}), K::Categorical);
  EXPECT_EQ(infer({"a", "b"}), K::Utf8);
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back("v" + std::to_string(i % 1001));
  // The views point into many, which must stay alive and unchanged while they are used.
  std::vector<std::string_view> views(many.begin(), many.end());
  EXPECT_EQ(infer_sample_type(views).kind(), K::Utf8);  // 1001 distinct, although 5*1001 < 10000

  // One text out of range spoils the sample, empty ones are passed over, and no text at all gives
  // false. Texts are not trimmed. 470000000 lies inside the accepted range, 12 and 4200000000
  // outside.
  auto epoch = [](std::vector<std::string_view> v) { return looks_like_epoch_seconds(v); };
  EXPECT_TRUE(epoch({"1700000000", "1600000000", ""}));
  EXPECT_FALSE(epoch({"1700000000", "12"}));
  EXPECT_FALSE(epoch({}));
  EXPECT_FALSE(epoch({" 1700000000"}));
  EXPECT_TRUE(epoch({"470000000"}));
  EXPECT_FALSE(epoch({"4200000000"}));
}

TEST(LayoutTests, GuessDelimiterAndComments) {
  // The more frequent candidate wins, here two semicolons against one comma. On a tie, as in the
  // next line, or with no candidate at all, the answer is the comma.
  EXPECT_EQ(guess_delimiter("a,b;c;d\n"), ';');
  EXPECT_EQ(guess_delimiter("a;b,c\n"), ',');
  EXPECT_EQ(guess_delimiter(""), ',');
  EXPECT_EQ(guess_delimiter("  \r\n\t\na|b|c\n1,2\n"), '|');
  EXPECT_EQ(guess_delimiter("x\ty\n"), '\t');
  EXPECT_EQ(guess_delimiter("abc\n"), ',');

  // The second argument is a set of marks, either of which may open a comment after leading
  // blanks; with an empty set no line is a comment.
  EXPECT_TRUE(is_comment_line("   # x", "#%"));
  EXPECT_TRUE(is_comment_line("%x", "#%"));
  EXPECT_FALSE(is_comment_line("   ", "#%"));
  EXPECT_FALSE(is_comment_line("a # b", "#%"));
  EXPECT_FALSE(is_comment_line("#", ""));
}

// Names the alternative held as well as the value, so that I64 7 and U64 7 differ in the tables
// below.
std::string show(const Result<PropValue, std::string>& r) {
  if (!r) return "error: " + r.error();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // These must be if constexpr: a branch meant for one alternative need not compile for
        // another, such as appending Null to a string.
        if constexpr (std::is_same_v<T, Null>) return "Null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "Bool true" : "Bool false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "I64 " + std::to_string(v);
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "U64 " + std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) {
          // 17 significant digits tell any two different doubles apart, and with sign and exponent
          // they still fit the buffer.
          char b[64];
          std::snprintf(b, sizeof b, "F64 %.17g", v);
          return b;
        } else return "Str " + v;
      },
      *r);
}

TEST(ToDeclared, Table) {
  // Blank text is null for I64 but kept as it stands for Utf8 and Categorical. Numbers and
  // booleans are trimmed before reading, though an error quotes them untrimmed. A timestamp takes
  // an integer here; the ISO date is refused, unlike in value_to_declared.
  struct Case {
    std::string_view text;
    PropType type;
    std::string want;
  } cases[] = {
      {"  ", PropType::of(K::I64), "Null"},
      {"  ", PropType::of(K::Utf8), "Str   "},
      {"", PropType::of(K::Categorical), "Str "},
      {" 1 ", PropType::of(K::Bool), "Bool true"},
      {"0", PropType::of(K::Bool), "Bool false"},
      {"TRUE", PropType::of(K::Bool), "Bool true"},
      {"yes", PropType::of(K::Bool), "error: `yes` is not a boolean"},
      {" +7", PropType::of(K::U64), "U64 7"},
      {"-7", PropType::of(K::U64), "error: `-7` is not an unsigned integer"},
      {"2.5", PropType::of(K::F32), "F64 2.5"},
      {"abc ", PropType::of(K::F64), "error: `abc ` is not a number"},
      {"+007", PropType::of(K::I64), "I64 7"},
      {"2024-01-02", PropType::timestamp("ms"), "error: `2024-01-02` is not an integer"},
      {"1.5", PropType::of(K::I64), "error: `1.5` is not an integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(to_declared(c.text, c.type)), c.want) << c.text;
}

TEST(ValueToDeclared, Table) {
  using F = FieldValue;
  // These tokens apply to delimited text and not to JSON: the cell NA is null, the JSON string NA
  // stays a string.
  std::vector<std::string> nulls = {"NA", ""};
  // Stricter than to_declared: an integer with a space before it fails. JSON values must suit the
  // declared type exactly, so neither 3.0 nor the string "42" is an int64, yet a timestamp accepts
  // a JSON string holding a date. A null, from a token or from JSON, fails when the field is not
  // nullable.
  struct Case {
    FieldValue field;
    PropType type;
    bool nullable;
    std::string want;
  } cases[] = {
      {F::of_text("+007"), PropType::of(K::I64), true, "I64 7"},
      {F::of_text(" 5"), PropType::of(K::I64), true, "error: ` 5` is not an int64"},
      {F::of_text("1"), PropType::of(K::Bool), true, "Bool true"},
      {F::of_text("TRUE"), PropType::of(K::Bool), true, "Bool true"},
      {F::of_text("tRUE"), PropType::of(K::Bool), true, "error: `tRUE` is not a boolean"},
      {F::of_text("yes"), PropType::of(K::Bool), true, "error: `yes` is not a boolean"},
      {F::of_text("-1"), PropType::of(K::U64), true, "error: `-1` is not a uint64"},
      {F::of_text("-Infinity"), PropType::of(K::F64), true, "F64 -inf"},
      {F::of_text("1,5"), PropType::of(K::F64), true, "error: `1,5` is not a number"},
      {F::of_text("NA"), PropType::of(K::Utf8), true, "Null"},
      {F::of_text("NA"), PropType::of(K::Utf8), false, "error: null in non-nullable field"},
      {F::of_text("x"), PropType::of(K::Utf8), false, "Str x"},
      {F::json_string("NA"), PropType::of(K::Utf8), true, "Str NA"},
      {F::json_f64(3.0), PropType::of(K::I64), true, "error: 3.0 is not an exact int64"},
      {F::json_f64(3.5), PropType::of(K::I64), true, "error: 3.5 is not an exact int64"},
      {F::json_i64(-1), PropType::of(K::U64), true, "error: -1 is not an exact uint64"},
      {F::json_u64(18446744073709551615ULL), PropType::of(K::I64), true,
       "error: 18446744073709551615 is not an exact int64"},
      {F::json_u64(5), PropType::of(K::F32), true, "F64 5"},
      {F::json_bool(true), PropType::of(K::Utf8), true,
       "error: JSON boolean does not match declared type Utf8"},
      {F::json_string("42"), PropType::of(K::I64), true,
       "error: JSON string does not match declared type I64"},
      {F::json_bool(true), PropType::timestamp("ms"), true,
       "error: JSON boolean does not match declared type Timestamp { unit: \"ms\", tz: None }"},
      {F::json_bool(true), PropType::timestamp("s", "UTC"), true,
       "error: JSON boolean does not match declared type Timestamp { unit: \"s\", tz: Some(\"UTC\") }"},
      {F::json_u64(12), PropType::timestamp("ms"), true, "I64 12"},
      {F::json_array("[1]"), PropType::of(K::Utf8), true,
       "error: nested values are not supported by the flat adapter"},
      {F::json_null(), PropType::of(K::I64), false, "error: null in non-nullable field"},
      {F::missing(), PropType::of(K::I64), true, "Null"},
      {F::json_string("2024-01-02"), PropType::timestamp("ms"), true, "I64 1704153600000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(value_to_declared(c.field, c.type, c.nullable, nulls)), c.want) << c.field.text;
}

TEST(ParseTimestamp, Table) {
  // An offset is subtracted to reach UTC, and a time without zone is read as UTC: 03:04:05.5+01:00
  // is 02:04:05.5, which gives 1704161045500 in ms. Coarser units round down, so 0.75 s before
  // 1970 is -1 in s. Integers pass through even with the unit h, which a date refuses. The year
  // 2300 lies beyond the reach of int64 nanoseconds.
  struct Case {
    std::string_view text, unit;
    std::string want;
  } cases[] = {
      {"1700000000", "s", "1700000000"},
      {"12", "h", "12"},
      {"2024-01-02", "ms", "1704153600000"},
      {"2024-01-02T03:04:05.5+01:00", "ms", "1704161045500"},
      {"2024-01-02T03:04:05.5+01:00", "s", "1704161045"},
      {"2024-01-02 03:04:05Z", "us", "1704164645000000"},
      {"2024-01-02t03:04:05z", "s", "1704164645"},
      {"2024-01-02T03:04:05", "s", "1704164645"},
      {" 2024-01-02 03:04:05.123456789 ", "ns", "1704164645123456789"},
      {"1969-12-31T23:59:59.25Z", "s", "-1"},
      {"1969-12-31T23:59:59.25Z", "ms", "-750"},
      {"2300-01-01", "ns", "error: `2300-01-01` does not fit an int64 in ns"},
      {"2024-01-02", "h", "error: timestamp unit `h`"},
      {"2024-02-30", "s", "error: `2024-02-30` is not an integer or ISO-8601 timestamp"},
      {"2024-01-02t03:04:05", "s", "error: `2024-01-02t03:04:05` is not an integer or ISO-8601 timestamp"},
      {"yesterday", "s", "error: `yesterday` is not an integer or ISO-8601 timestamp"},
      {"2024-01-02T25:00:00Z", "s", "error: `2024-01-02T25:00:00Z` is not an integer or ISO-8601 timestamp"},
  };
  for (const auto& c : cases) {
    auto r = parse_timestamp(c.text, c.unit);
    EXPECT_EQ(r ? std::to_string(*r) : "error: " + r.error(), c.want) << c.text;
  }
}

TEST(IdKeys, RecordIdsAndRendering) {
  using F = FieldValue;
  using T = decl::IdType;
  std::string key;
  ASSERT_TRUE(id_key(F::of_text("-5"), T::I64, key));
  // Eight bytes, big-endian, with the sign bit flipped: -5 is FF ... FB in two's complement and so
  // starts with 7F here.
  EXPECT_EQ(key, std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFB", 8));
  // The same key string is used again, so id_key must replace its content and not append to it. An
  // empty text is a valid Utf8 ID.
  ASSERT_TRUE(id_key(F::of_text(""), T::Utf8, key));
  EXPECT_EQ(key, "");
  ASSERT_TRUE(id_key(F::json_u64(258), T::U64, key));
  // Without the explicit length the string would end at the first zero byte and be empty. 258 is
  // 0x0102, hence the last two bytes.
  EXPECT_EQ(key, std::string("\0\0\0\0\0\0\x01\x02", 8));

  // IDs are not converted between JSON types: the number 42 is no Utf8 ID and the string "42" no
  // I64 one.
  struct Case {
    FieldValue field;
    T type;
    std::string want;
  } errors[] = {
      {F::missing(), T::Utf8, "missing ID"},
      {F::json_null(), T::I64, "missing ID"},
      {F::of_text("x"), T::I64, "ID `x` is not an int64"},
      {F::of_text("-1"), T::U64, "ID `-1` is not a uint64"},
      {F::json_f64(1.5), T::I64, "ID 1.5 is not an exact int64"},
      {F::json_i64(-3), T::U64, "ID -3 is not an exact uint64"},
      {F::json_string("42"), T::I64, "ID value \"42\" does not match declared ID type I64"},
      {F::json_u64(42), T::Utf8, "ID value 42 does not match declared ID type Utf8"},
      {F::json_bool(false), T::U64, "ID value false does not match declared ID type U64"},
      {F::json_object("{\"a\":1}"), T::Utf8, "ID value {\"a\":1} does not match declared ID type Utf8"},
  };
  for (const auto& c : errors) {
    auto r = id_key(c.field, c.type, key);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }

  // Reverses the encoding: flipping the top bit of 7F gives eight FF bytes, which is -1.
  EXPECT_EQ(render_id_key(std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), T::I64), "-1");
  EXPECT_EQ(render_id_key(std::string("\x80\0\0\0\0\0\0\0", 8), T::I64), "0");
  EXPECT_EQ(render_id_key(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), T::U64), "18446744073709551615");
  // A byte that is not UTF-8 is shown as the replacement character U+FFFD, so the rendered text
  // cannot be turned back into the key.
  EXPECT_EQ(render_id_key("a\xFF" "b", T::Utf8), "a\xEF\xBF\xBD" "b");
  // Keys sort like the numbers they encode.
  std::string a, b;
  append_i64_key(a, -2);
  append_i64_key(b, 1);
  // std::string compares bytes as unsigned: -2 starts with 7F and 1 with 80. Without the flipped
  // sign bit, -2 would start with FF and sort after 1.
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace zorva::import::convert
