// The writer: pretty and compact layouts, field order, map order, string escapes and the
// float styles, each text written out in full.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_test_types.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/writer.h"

namespace zorva::json_test {
namespace {

// The three members cover three ways of writing an empty value: end is left out, min_us becomes
// null, and notes is left out through a predicate.
struct Opt {
  std::optional<std::string> end;
  std::optional<std::int64_t> min_us;
  std::vector<std::uint32_t> notes;
};
constexpr bool is_empty(const std::vector<std::uint32_t>& v) { return v.empty(); }
constexpr auto describe(json::Tag<Opt>) {
  // notes needs with_default as well as skip_if: an empty list is not written, so a reader must
  // accept a record without that key.
  return json::record<Opt>("Opt", json::field("end", &Opt::end).skip_if_none(), json::field("min_us", &Opt::min_us),
                           json::field("notes", &Opt::notes).with_default().skip_if(is_empty));
}

TEST(JsonWriter, PrettyLayoutMatchesTheReferenceWriter) {
  // The keys come in as b, a, e and must go out as a, b, e, since a parsed object is written in
  // key order. Empty arrays and objects stay on one line even in the pretty layout.
  auto v = json::parse(R"({"b":[1,[],{},[2,{"x":null}]],"a":{"c":"d\n"},"e":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_pretty(*v),
            "{\n  \"a\": {\n    \"c\": \"d\\n\"\n  },\n  \"b\": [\n    1,\n    [],\n    {},\n    [\n      2,\n"
            "      {\n        \"x\": null\n      }\n    ]\n  ],\n  \"e\": []\n}");
  EXPECT_EQ(json::to_pretty(json::Value::array()), "[]");
  EXPECT_EQ(json::to_pretty(json::Value::object()), "{}");
  EXPECT_EQ(json::to_pretty(*json::parse("[[]]")), "[\n  []\n]");
  EXPECT_EQ(json::to_compact(*v), R"({"a":{"c":"d\n"},"b":[1,[],{},[2,{"x":null}]],"e":[]})");
}

TEST(JsonWriter, RecordsInDeclaredOrderTaggedVariantsTagFirst) {
  FieldDef f{"a", Timestamp{"s", std::nullopt}, true};
  EXPECT_EQ(json::to_pretty(f),
            "{\n  \"name\": \"a\",\n  \"type\": {\n    \"kind\": \"timestamp\",\n    \"unit\": \"s\",\n"
            "    \"tz\": null\n  },\n  \"nullable\": true\n}");
  // extra is filled with z before a, yet std::map sorts its keys and a is written first. The
  // radius 1 is a double and therefore appears as 1.0.
  Holder h{Circle{1}, {IdType::Utf8, IdType::I64}, {{"z", 1}, {"a", 2}}};
  EXPECT_EQ(json::to_pretty(h),
            "{\n  \"shape\": {\n    \"circle\": {\n      \"r\": 1.0\n    }\n  },\n  \"ids\": [\n    \"utf8\",\n"
            "    \"i64\"\n  ],\n  \"extra\": {\n    \"a\": 2,\n    \"z\": 1\n  }\n}");
  LockOwner o{4321, "Zorva (desktop app)", "C:\\graphs\\city.zorva", 1700000000};
  // The raw string needs the x delimiter because the program label contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(json::to_compact(o),
            R"x({"pid":4321,"program":"Zorva (desktop app)","bundle":"C:\\graphs\\city.zorva","since_unix":1700000000})x");
  EXPECT_EQ(json::to_compact(PropType(PBool{})), R"({"kind":"bool"})");
  EXPECT_EQ(json::to_compact(Shape(ShapeNone{})), R"("none")");
  EXPECT_EQ(json::to_compact(Shape(std::string("x"))), R"({"label":"x"})");
}

TEST(JsonWriter, EnumerationWordsComeFromTheDescription) {
  EXPECT_EQ(json::text_of(IdType::I64), "i64");
  EXPECT_EQ(json::debug_name_of(IdType::I64), "I64");
  EXPECT_EQ(json::value_of<IdType>("u64"), IdType::U64);
  for (std::string_view refused : {"U64", "u64 ", "", "U"}) EXPECT_FALSE(json::value_of<IdType>(refused)) << refused;
  // A value outside the description has no words.
  EXPECT_EQ(json::text_of(static_cast<IdType>(9)), "");
  EXPECT_EQ(json::debug_name_of(static_cast<IdType>(9)), "");
  EXPECT_EQ(json::to_compact(IdType::U64), "\"" + std::string(json::text_of(IdType::U64)) + "\"");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  // The control-byte case passes a length of 4, because the string would otherwise end at its
  // leading zero byte. Each invalid byte gets its own U+FFFD, so the three-byte surrogate yields
  // three of them.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},  // invalid UTF-8 becomes U+FFFD
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate is invalid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(c.in), c.out) << c.in;
    // The predicted size counts the quotes too: plain has 5 characters and gives 7.
    EXPECT_EQ(json::json_string_size(c.in), c.out.size()) << c.in;
  }
}

// For a terminal, what would move or reorder it is escaped too; the values stay the same.
TEST(JsonWriter, StringEscapesShownOnATerminal) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain caf\xc3\xa9", "\"plain caf\xc3\xa9\""},
      {"esc\x1b[31m", R"("esc\u001b[31m")"},
      {"c1\xc2\x85\xc2\x9b del\x7f", R"("c1\u0085\u009b del\u007f")"},
      {"rtl\u202egnp", R"("rtl\u202egnp")"},
      {"iso\u2066x\u2069", R"("iso\u2066x\u2069")"},
      {"line\u2028par\u2029", R"("line\u2028par\u2029")"},
      {"\u200f\u2030", "\"\u200f\u2030\""},  // neighbours of the ranges stay
  };
  json::WriteOptions shown;
  shown.shown = true;
  for (const auto& c : cases) {
    const std::string text = json::to_text(json::Value(c.in), shown);
    EXPECT_EQ(text, c.out) << c.in;
    // The size must be asked for in the same mode: esc, the escape byte and [31m take 3 + 6 + 4
    // characters plus two quotes, 15 in all.
    EXPECT_EQ(json::json_string_size(c.in, true), c.out.size()) << c.in;
    const auto back = json::parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->as_string(), c.in);
  }
}

TEST(JsonWriter, FloatStyles) {
  struct Case {
    double v;
    const char* bundle;
    const char* json;
  };
  // In these cases the styles differ only in the plus sign of a positive exponent. Both write 1e15
  // in plain digits and 1e16 with an exponent, and at the small end 1e-5 stays plain while 1e-6
  // does not.
  const Case cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {4.0, "4.0", "4.0"},
      {0.1, "0.1", "0.1"},
      {1.5, "1.5", "1.5"},
      {1e16, "1e+16", "1e16"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {1e-5, "0.00001", "0.00001"},
      {1e-6, "1e-6", "1e-6"},
      {1.2345e20, "1.2345e+20", "1.2345e20"},
      {-2.5e300, "-2.5e+300", "-2.5e300"},
      {5e-324, "5e-324", "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e308"},
      {123.456, "123.456", "123.456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(c.v), c.bundle) << c.v;
    EXPECT_EQ(json::to_text(c.v, {false, format::FloatStyle::json()}), c.json) << c.v;
  }
  // JSON has no spelling for NaN or infinity, so both become null.
  EXPECT_EQ(json::to_compact(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json::to_compact(-std::numeric_limits<double>::infinity()), "null");
  // A float gets the shortest digits that identify it as a float; widened to double first, 0.1f
  // would print as 0.10000000149011612.
  EXPECT_EQ(json::to_compact(219.0f / 255.0f), "0.85882354");
  EXPECT_EQ(json::to_compact(0.1f), "0.1");
}

TEST(JsonWriter, IntegersExactly) {
  EXPECT_EQ(json::to_compact(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(json::to_compact(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if integers
  // bypass floating point. 5e0 counts as a float because of its exponent and comes back as 5.0.
  auto v = json::parse("[18446744073709551615,-9223372036854775808,9007199254740993,1.0,5e0]");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v), "[18446744073709551615,-9223372036854775808,9007199254740993,1.0,5.0]");
  EXPECT_TRUE(v->as_array()[0].is_u64());
  EXPECT_TRUE(v->as_array()[1].is_i64());
  EXPECT_TRUE(v->as_array()[3].is_f64());
}

TEST(JsonWriter, OptionalsWrittenAsNullOrLeftOut) {
  EXPECT_EQ(json::to_compact(Opt{}), R"({"min_us":null})");
  EXPECT_EQ(json::to_compact(Opt{"t1", -5, {}}), R"({"end":"t1","min_us":-5})");
  EXPECT_EQ(json::to_compact(Opt{std::nullopt, 1, {3}}), R"({"min_us":1,"notes":[3]})");
  // min_us has no with_default, yet its absence is accepted: a missing key reads as an empty
  // optional.
  auto back = json::from_text<Opt>("{}");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->end);
}

TEST(JsonWriter, RoundTripOfRecordsThroughText) {
  DiscoveryRecord d{"w1", 10, 1700000000, "/run/user/1000/zorva/w1.sock", "host", "1.4.0", "1", 2, {"default"}};
  auto back = json::from_text<DiscoveryRecord>(json::to_pretty(d));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);
  // The quote, backslash and newline need escapes, and the largest uint64 would be rounded by a
  // detour through double.
  LockOwner o{1, "p\"q", "b\\c\n", 18446744073709551615u};
  auto back2 = json::from_text<LockOwner>(json::to_compact(o));
  ASSERT_TRUE(back2);
  EXPECT_EQ(*back2, o);
}

TEST(JsonWriter, ShortestFloatsReadBackExactly) {
  // The set includes the smallest subnormal, the largest finite double and 0.30000000000000004,
  // which needs 17 digits. The last literal is itself rounded to 9007199254740992 before the test
  // starts.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 1e-300, 123456789.123456789, 5e-324, 1.7976931348623157e308,
                           0.30000000000000004, 1e21, 9007199254740993.0};
  for (double d : values) {
    for (auto style : {format::FloatStyle::bundle(), format::FloatStyle::json()}) {
      std::string s = json::to_text(d, {false, style});
      auto back = json::from_text<double>(s);
      ASSERT_TRUE(back) << s;
      EXPECT_EQ(*back, d) << s;
    }
  }
}

}  // namespace
}  // namespace zorva::json_test
