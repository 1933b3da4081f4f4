/*
 * Exercises the JSON form of LayoutMeta and of the smaller Active record, from writing through
 * reading to the exact error texts. Writing is tested on sample(), where every field is set, and
 * reading mostly on kMinimal, where only keys without a default are present. with() turns a valid
 * text into a faulty or unusual one by replacing a piece of it. Several expected errors name a
 * line and column, so the line breaks and spacing of kMinimal are part of what the tests rely on.
 */
#include "zorva/layout/slots/meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zorva::layout::meta {
namespace {

// No defaulted field keeps its default here, so a key lost in writing or reading shows up as a
// difference. Objects list their keys out of byte order, such as seed before alpha, and the floats
// include whole, fractional and very large values.
LayoutMeta sample() {
  LayoutMeta m;
  m.name = "graph-ne";
  m.algorithm = "graph neighbour embedding";
  m.algorithm_id = AlgorithmId::GraphNe;
  m.slot = "graph-ne";
  m.stochastic = true;
  m.version = 2;
  m.dataset_id = "00ff";
  m.projection = json::Value::object({{"weights", "unit"}, {"connectivity", "weak/symmetric"}});
  m.params = json::Value::object({{"seed", json::Value(std::uint64_t{7})}, {"alpha", 0.5}});
  m.components = 3;
  // 2^64 - 1, the largest u64. Going through a double would round it to 2^64, so the exact digits
  // show that it stays an integer.
  m.largest_component = 18446744073709551615ull;
  m.giant = json::Value(json::Value::Array{json::Value(1.0), json::Value(), json::Value::object()});
  m.bounds = {-1.5f, 0.1f, 2.0f, 1e20f};
  m.coordinate_system = "layout units, +y up";
  m.wall_seconds = 12.0;
  m.status = "completed 50 epochs, k = 3 (stochastic)";
  m.backend = "cpu";
  m.fringe = json::Value::object({{"leaves", json::Value(std::uint64_t{4})}});
  return m;
}

// The eighteen keys, in written order, with a minimal valid value each.
const char* const kMinimal = R"({
  "name": "a",
  "algorithm": "x",
  "version": 2,
  "dataset_id": "id",
  "projection": null,
  "params": {},
  "components": 0,
  "largest_component": 0,
  "giant": null,
  "bounds": [0, 0, 1, 1],
  "coordinate_system": "c",
  "wall_seconds": 0,
  "status": "s",
  "backend": "b"
})";

// Replaces the first occurrence only. key_line must occur in base: EXPECT_NE records a failure but
// does not return, and replace() at npos then throws std::out_of_range.
std::string with(std::string_view base, std::string_view key_line, std::string_view replacement) {
  std::string s(base);
  auto at = s.find(key_line);
  EXPECT_NE(at, std::string::npos) << key_line;
  s.replace(at, key_line.size(), replacement);
  return s;
}

TEST(LayoutMeta, RoundTripsEveryField) {
  LayoutMeta m = sample();
  std::string text = m.to_json();
  auto back = LayoutMeta::from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  // Writing the decoded record again must give the same text, which also covers key order and
  // number format, not just equal values.
  EXPECT_EQ(back->to_json(), text);
}

TEST(LayoutMeta, WrittenText) {
  std::string text = sample().to_json();
  // rfind with start 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"name\": \"graph-ne\",\n  \"algorithm\": ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  // Keys in declared order, each once; JSON values with byte-ordered keys; floats keep ".0".
  std::size_t at = 0;
  for (const char* key : {"name", "algorithm", "algorithm_id", "slot", "stochastic", "version", "dataset_id",
                          "projection", "params", "components", "largest_component", "giant", "bounds",
                          "coordinate_system", "wall_seconds", "status", "backend", "fringe"}) {
    // The line break and exactly two spaces tie the match to a top-level key; nested keys are
    // indented by four or more.
    std::string k = std::string("\n  \"") + key + "\": ";
    // Starting from the previous key's position makes the search fail when a key is written too
    // early.
    auto found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_EQ(text.find(k, found + 1), std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(text.find("\"algorithm_id\": \"graph-ne\""), std::string::npos);
  EXPECT_NE(text.find("\"params\": {\n    \"alpha\": 0.5,\n    \"seed\": 7\n  }"), std::string::npos) << text;
  // Floats are written in their shortest form: 0.1f gives 0.1, not the digits of its double value,
  // and 1e20 gets no ".0".
  EXPECT_NE(text.find("\"bounds\": [\n    -1.5,\n    0.1,\n    2.0,\n    1e20\n  ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"wall_seconds\": 12.0"), std::string::npos);
  EXPECT_NE(text.find("\"largest_component\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"giant\": [\n    1.0,\n    null,\n    {}\n  ]"), std::string::npos) << text;
}

// JSON has no infinity or NaN. Writing still succeeds with null in their place, but the reader
// wants a number there, so such a record cannot be read back.
TEST(LayoutMeta, NonFiniteNumbersAreWrittenNullAndRefusedOnReading) {
  LayoutMeta m = sample();
  m.bounds.max_x = std::numeric_limits<float>::infinity();
  m.wall_seconds = std::nan("");
  std::string text = m.to_json();
  EXPECT_NE(text.find("\"wall_seconds\": null"), std::string::npos);
  EXPECT_NE(text.find("    null,\n"), std::string::npos);
  EXPECT_FALSE(LayoutMeta::from_json(text));
}

TEST(LayoutMeta, AbsentDefaultedKeys) {
  // kMinimal leaves out algorithm_id, slot, stochastic and fringe, the keys that may be absent.
  auto m = LayoutMeta::from_json(kMinimal);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->slot, "");
  EXPECT_FALSE(m->stochastic);
  EXPECT_EQ(m->algorithm_id, AlgorithmId::Multilevel);
  EXPECT_TRUE(m->fringe.is_null());
  EXPECT_EQ(m->bounds, (geometry::Rect{0, 0, 1, 1}));
}

TEST(LayoutMeta, ReadingCases) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: decodes
  };
  const std::string min = kMinimal;
  const Case cases[] = {
      {"no wall_seconds", with(min, "  \"wall_seconds\": 0,\n", ""),
       "missing field `wall_seconds` at line 15 column 1"},
      {"neither name nor backend", with(with(min, "  \"name\": \"a\",\n", ""), ",\n  \"backend\": \"b\"", ""),
       "missing field `name` at line 14 column 1"},
      {"repeated key", with(min, "\"name\": \"a\",", "\"name\": \"a\", \"name\": \"b\","),
       "duplicate field `name` at line 2 column 21"},
      {"capitalised identifier", with(min, "\"version\": 2,", "\"version\": 2, \"algorithm_id\": \"Multilevel\","),
       "unknown variant `Multilevel`, expected one of `multilevel`, `snap-tfdp`, `graph-ne`, `community-first`, "
       "`imported` at line 4 column 44"},
      {"three bounds", with(min, "[0, 0, 1, 1]", "[0, 0, 1]"), "invalid length 3, expected an array of length 4"},
      {"five bounds", with(min, "[0, 0, 1, 1]", "[0, 0, 1, 1, 1]"), "trailing characters"},
      {"null bound", with(min, "[0, 0, 1, 1]", "[0, null, 1, 1]"), "invalid type: null, expected f32"},
      {"negative version", with(min, "\"version\": 2", "\"version\": -1"), "invalid value"},
      {"fractional count", with(min, "\"components\": 0", "\"components\": 0.5"), "invalid type"},
      {"trailing text", min + " x", "trailing characters"},
      {"version 3", with(min, "\"version\": 2", "\"version\": 3"), nullptr},
      {"identifier as object", with(min, "\"version\": 2,", "\"version\": 2, \"algorithm_id\": {\"graph-ne\": null},"),
       nullptr},
      {"unknown nested key", with(min, "\"version\": 2,", "\"version\": 2, \"extra\": {\"a\": [1, {\"b\": []}]},"),
       nullptr},
  };
  for (const auto& c : cases) {
    auto m = LayoutMeta::from_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(m) << c.what << ": " << m.error().text();
      continue;
    }
    ASSERT_FALSE(m) << c.what;
    EXPECT_NE(m.error().text().find(c.error), std::string::npos) << c.what << ": " << m.error().text();
  }
  // Index 11 is the "identifier as object" row, so adding or removing a row before it means
  // changing this number. The loop only showed that it decodes; here the value is checked.
  auto graph_ne = LayoutMeta::from_json(cases[11].text);
  ASSERT_TRUE(graph_ne);
  EXPECT_EQ(graph_ne->algorithm_id, AlgorithmId::GraphNe);
}

TEST(LayoutMeta, ArrayForm) {
  // An array gives the fields by position in declared order. Seventeen elements fill all but the
  // last one, fringe, which falls back to null.
  const std::string seventeen =
      R"(["a", "x", "imported", "s", true, 2, "id", null, {}, 0, 0, null, [0, 0, 1, 1], "c", 0.5, "st", "b"])";
  auto m = LayoutMeta::from_json(seventeen);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->algorithm_id, AlgorithmId::Imported);
  EXPECT_TRUE(m->stochastic);
  EXPECT_EQ(m->wall_seconds, 0.5);
  EXPECT_TRUE(m->fringe.is_null());

  auto short_one = LayoutMeta::from_json(R"(["a", "x"])");
  ASSERT_FALSE(short_one);
  // The length named is the index of the first missing field without a default. After "a" and "x",
  // positions 2 to 4 (algorithm_id, slot, stochastic) are filled by defaults, and version at
  // position 5 is the first that cannot be.
  EXPECT_EQ(short_one.error().message(), "invalid length 5, expected struct LayoutMeta with 18 elements");

  // Nineteen elements: the null fills fringe and the final 1 has no field left to go to.
  auto too_long = LayoutMeta::from_json(
      R"(["a", "x", "imported", "s", true, 2, "id", null, {}, 0, 0, null, [0, 0, 1, 1], "c", 0.5, "st", "b", null, 1])");
  EXPECT_FALSE(too_long);
}

TEST(LayoutMeta, NestingLimit) {
  // Puts that many empty arrays inside one another as the value of projection.
  auto nested = [](int levels) {
    std::string v(static_cast<std::size_t>(levels), '[');
    v += std::string(static_cast<std::size_t>(levels), ']');
    return with(kMinimal, "\"projection\": null", "\"projection\": " + v);
  };
  // The record's own object is the first level.
  EXPECT_TRUE(LayoutMeta::from_json(nested(126)));
  // 127 arrays plus the record make 128 levels, one more than the 127 that were just accepted.
  auto deep = LayoutMeta::from_json(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos);
}

// These texts are the stored form, written by to_json and matched with exact case on reading, so
// changing one would make records already written unreadable.
TEST(LayoutMeta, AlgorithmIdTexts) {
  EXPECT_EQ(algorithm_id(AlgorithmId::Multilevel), "multilevel");
  EXPECT_EQ(algorithm_id(AlgorithmId::SnapTfdp), "snap-tfdp");
  EXPECT_EQ(algorithm_id(AlgorithmId::GraphNe), "graph-ne");
  EXPECT_EQ(algorithm_id(AlgorithmId::CommunityFirst), "community-first");
  EXPECT_EQ(algorithm_id(AlgorithmId::Imported), "imported");
}

TEST(Active, Json) {
  EXPECT_EQ(Active{"graph-ne"}.to_json(), "{\n  \"slot\": \"graph-ne\"\n}");
  // Active follows the same reading rules: unknown keys are skipped and a positional array is
  // accepted.
  auto a = Active::from_json(R"({"slot": "graph-ne", "other": [1]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->slot, "graph-ne");
  auto arr = Active::from_json(R"(["x"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->slot, "x");
  auto empty = Active::from_json("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "missing field `slot` at line 1 column 2");
  auto empty_arr = Active::from_json("[]");
  ASSERT_FALSE(empty_arr);
  // slot has no default, so position 0 is already missing in an empty array.
  EXPECT_EQ(empty_arr.error().message(), "invalid length 0, expected struct Active with 1 element");
}

}  // namespace
}  // namespace zorva::layout::meta
