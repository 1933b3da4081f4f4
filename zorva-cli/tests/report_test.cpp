// The printed form shared by every JSON report: key order, escapes, numbers, null.
#include "reports/report.h"
#include "zorva/store/schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::cli::report {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReportValue, ObjectsPrintKeysInByteOrderAndReplaceRepeatedKeys) {
  json::Value v = json::Value::object();
  // Byte order puts capitals first, so B precedes a. It also puts edge_attributes before edges,
  // since '_' (0x5f) is below 's' (0x73), and layout before layout_seconds, as a prefix sorts
  // first.
  for (const char* k : {"b", "a", "aa", "B", "edges", "edge_attributes", "layout_seconds", "layout"}) v.insert(k, 1);
  // The second insert replaces the number 1 with a string, so a repeated key may change the type
  // of its value and is still printed once.
  v.insert("a", "last");
  EXPECT_EQ(to_compact_json(v),
            R"({"B":1,"a":"last","aa":1,"b":1,"edge_attributes":1,"edges":1,"layout":1,"layout_seconds":1})");
}

TEST(ReportValue, PrettyFormKeepsEmptyContainersOnTheKeyLine) {
  json::Value inner = json::Value::object();
  // The default-constructed Value in the middle stands for null.
  inner.insert("x", json::Value(json::Value::Array{1, json::Value(), true}));
  json::Value v = json::Value::object();
  v.insert("list", json::Value::array());
  v.insert("map", json::Value::object());
  v.insert("nested", std::move(inner));
  EXPECT_EQ(to_pretty_json(v),
            "{\n  \"list\": [],\n  \"map\": {},\n  \"nested\": {\n    \"x\": [\n      1,\n      null,\n      true\n"
            "    ]\n  }\n}");
  EXPECT_EQ(to_pretty_json(json::Value::object()), "{}");
  // A whole double keeps its ".0", which tells it apart from an integer.
  EXPECT_EQ(to_pretty_json(json::Value(3.0)), "3.0");
}

TEST(ReportValue, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\tb\nc\x01", R"("a\tb\nc\u0001")"},
      {"q\"b\\s\x1f", R"("q\"b\\s\u001f")"},
      {"\b\f\r", R"("\b\f\r")"},
      // What would drive a terminal is escaped too: a report may be printed on one.
      {"\xc3\xa9/\x7f", R"("é/\u007f")"},
      {"rtl\u202e \u2028", R"("rtl\u202e \u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pretty_json(json::Value(c.in)), c.out) << c.out;
}

TEST(ReportValue, NumbersInBothRoutes) {
  struct Case {
    json::Value v;
    const char* out;
  };
  // Doubles switch to an exponent between 1e15 and 1e16 at the top, and between 0.00001 and
  // 0.000001 at the bottom. Negative zero keeps its sign, and integers print every digit.
  const Case cases[] = {
      {f64(2.0), "2.0"},
      {f64(0.0), "0.0"},
      {f64(-0.0), "-0.0"},
      {f64(-3.0), "-3.0"},
      {f64(100.0), "100.0"},
      {f64(1e15), "1000000000000000.0"},
      {f64(1e16), "1e+16"},
      {f64(2.5e20), "2.5e+20"},
      {f64(0.00001), "0.00001"},
      {f64(0.000015), "0.000015"},
      {f64(0.000001), "1e-6"},
      {f64(1.5e-7), "1.5e-7"},
      {f64(12.375), "12.375"},
      {f64(kNaN), "null"},
      {f64(kInf), "null"},
      {f64(-kInf), "null"},
      {f32(0.1f), "0.10000000149011612"},
      {f32(0.25f), "0.25"},
      {f32(std::numeric_limits<float>::quiet_NaN()), "null"},
      {f32(std::numeric_limits<float>::infinity()), "null"},
      {json::Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json::Value(std::int64_t{-42}), "-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pretty_json(c.v), c.out);
}

TEST(ReportValue, StatisticsKeepInfinitiesAsText) {
  EXPECT_EQ(to_compact_json(f64_keep_infinity(kInf)), R"("inf")");
  EXPECT_EQ(to_compact_json(f64_keep_infinity(-kInf)), R"("-inf")");
  // Only the infinities become strings; NaN is still null.
  EXPECT_EQ(to_compact_json(f64_keep_infinity(kNaN)), "null");
  EXPECT_EQ(to_compact_json(f64_keep_infinity(1.5)), "1.5");
}

TEST(ReportDirect, ThirtyTwoBitFloatsPrintAtTheirOwnPrecision) {
  struct Case {
    float v;
    const char* out;
  };
  // The switch points differ from those for doubles: 0.000001f is still written out, and the
  // exponent starts at 1e13f, not 1e16. With no widening, 0.1f stays 0.1.
  const Case cases[] = {
      {0.1f, "0.1"},         {3.0f, "3.0"},       {0.000001f, "0.000001"}, {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {-0.5f, "-0.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // The writer fills this string, so each case needs its own to compare one number alone.
    std::string out;
    json::Writer w = direct_writer(out);
    w.number(c.v);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ReportValue, PathsMustBeUtf8) {
  auto ok = path_value("data/caf\xc3\xa9.zorva");
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_compact_json(*ok), "\"data/caf\xc3\xa9.zorva\"");
  // Four ways to be invalid: a byte UTF-8 never uses, a lead byte with its continuation cut off,
  // an overlong encoding of '/', and an encoded surrogate (U+D800).
  for (const char* bad : {"bad\xff.zorva", "cut\xc3", "over\xc0\xaf", "sur\xed\xa0\x80"}) {
    auto r = path_value(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "path contains invalid UTF-8 characters");
  }
}

TEST(ReportWords, IdTypes) {
  using store::schema::IdType;
  // These words end up in reports, as id_type does in the positions metadata, so changing one
  // changes the output format.
  EXPECT_EQ(json::text_of(IdType::Utf8), "utf8");
  EXPECT_EQ(json::text_of(IdType::I64), "i64");
  EXPECT_EQ(json::text_of(IdType::U64), "u64");
}

}  // namespace
}  // namespace zorva::cli::report
