/*
 * Checks how the edge semantics records are read from and written to JSON, and how they are
 * gathered from columns row by row. A table of inputs goes through run(), which reads each text as
 * the named type and gives back one line to compare. The round-trip tests start from a record
 * built by full() and compare exact text, so key order and number forms count. The collector tests
 * feed rows through add() and then read the totals with info() or finish().
 */
#include "zorva/store/semantics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "schema_json_case.h"

namespace zorva::store::semantics {
namespace {

using testing::read_case;

// Maps a row's type name to the matching read_case instance. The last return matches no expected
// text in the table, so a misspelt type name fails its row instead of passing unnoticed.
std::string run(std::string_view type, std::string_view input) {
  if (type == "EdgeSemantics") return read_case<EdgeSemantics>(input);
  if (type == "EdgeTypeInfo") return read_case<EdgeTypeInfo>(input);
  if (type == "WeightInfo") return read_case<WeightInfo>(input);
  if (type == "TimeInfo") return read_case<TimeInfo>(input);
  return "no such type";
}

// One table row. The expected text starts with OK and the record written out again, or with ERR
// and the full message with its position.
struct Case {
  const char* type;
  const char* input;
  const char* expected;
};

// Columns count from 1 and point at where reading stopped: in [null,null,null,null] the fourth
// null starts at column 17, and a missing field is reported at the closing brace. Unknown keys
// such as note are skipped. Array input is positional: EdgeSemantics takes a short array, while
// WeightInfo refuses five elements even though max may be left out of an object. A kind may also
// be an object with one null member, so in the ratio row the error comes from distance, not from
// kind.
const Case kCases[] = {
    // EdgeSemantics: every member optional, absent roles left out when written.
    {"EdgeSemantics", "{}", "OK {}"},
    {"EdgeSemantics", R"({"type":null,"weight":null,"time":null})", "OK {}"},
    {"EdgeSemantics", "[null,null,null]", "OK {}"},
    {"EdgeSemantics", "[]", "OK {}"},
    {"EdgeSemantics", R"({"note":[1,2],"type":{"field":"k","names":[],"counts":[],"nulls":4}})",
     R"(OK {"type":{"field":"k","names":[],"counts":[],"nulls":4}})"},
    {"EdgeSemantics", "[null,null,null,null]", "ERR trailing characters at line 1 column 17"},
    {"EdgeSemantics", R"({"weight":null,"weight":null})", "ERR duplicate field `weight` at line 1 column 23"},
    {"EdgeSemantics", "true", "ERR invalid type: boolean `true`, expected struct EdgeSemantics at line 1 column 4"},

    // EdgeTypeInfo: all four required.
    {"EdgeTypeInfo", R"({"field":"k","names":["b","a"],"counts":[2,1],"nulls":1})",
     R"(OK {"field":"k","names":["b","a"],"counts":[2,1],"nulls":1})"},
    {"EdgeTypeInfo", R"({"field":"k","names":[],"counts":[]})", "ERR missing field `nulls` at line 1 column 36"},
    {"EdgeTypeInfo", R"({"field":"k","names":[],"counts":[-1],"nulls":0})",
     "ERR invalid value: integer `-1`, expected u64 at line 1 column 36"},
    {"EdgeTypeInfo", R"(["k",[],[]])", "ERR invalid length 3, expected struct EdgeTypeInfo with 4 elements at line 1 column 11"},
    {"EdgeTypeInfo", R"("k")", "ERR invalid type: string \"k\", expected struct EdgeTypeInfo at line 1 column 3"},

    // WeightInfo: min and max optional; any number for them.
    {"WeightInfo", R"({"field":"w","kind":"count","distance":"inverse","nulls":0,"min":3,"max":0.1})",
     R"(OK {"field":"w","kind":"count","distance":"inverse","nulls":0,"min":3.0,"max":0.1})"},
    {"WeightInfo", R"({"field":"w","kind":"cost","distance":"identity","nulls":2})",
     R"(OK {"field":"w","kind":"cost","distance":"identity","nulls":2,"min":null,"max":null})"},
    {"WeightInfo", R"({"field":"w","kind":"strength","distance":"neg-log-share","nulls":0,"min":-1e300,"max":2e16})",
     R"(OK {"field":"w","kind":"strength","distance":"neg-log-share","nulls":0,"min":-1e+300,"max":2e+16})"},
    {"WeightInfo", R"({"field":"w","kind":"Count","distance":"inverse","nulls":0})",
     "ERR unknown variant `Count`, expected one of `count`, `similarity`, `strength`, `distance`, `cost` at line 1 "
     "column 27"},
    {"WeightInfo", R"({"field":"w","kind":{"distance":null},"distance":"ratio","nulls":0})",
     "ERR unknown variant `ratio`, expected one of `inverse`, `neg-log-share`, `identity` at line 1 column 56"},
    {"WeightInfo", R"({"field":"w","kind":"count","distance":"inverse","min":1.0})",
     "ERR missing field `nulls` at line 1 column 59"},
    {"WeightInfo", R"(["w","count","inverse",0,null])",
     "ERR invalid length 5, expected struct WeightInfo with 6 elements at line 1 column 30"},
    {"WeightInfo", R"(["w","count","inverse",0,null,1.5])",
     R"(OK {"field":"w","kind":"count","distance":"inverse","nulls":0,"min":null,"max":1.5})"},

    // TimeInfo: end, min_us and max_us optional; the bounds are signed integers.
    {"TimeInfo", R"({"start":"t0","semantics":"event","nulls":0,"min_us":-5,"max_us":9223372036854775807})",
     R"(OK {"start":"t0","end":null,"semantics":"event","nulls":0,"min_us":-5,"max_us":9223372036854775807})"},
    {"TimeInfo", R"({"start":"t0","end":"t1","semantics":"observed-interval","nulls":1,"min_us":null})",
     R"(OK {"start":"t0","end":"t1","semantics":"observed-interval","nulls":1,"min_us":null,"max_us":null})"},
    {"TimeInfo", R"({"start":"t0","semantics":"event","nulls":0,"min_us":1.5})",
     "ERR invalid type: floating point `1.5`, expected i64 at line 1 column 56"},
    {"TimeInfo", R"({"start":"t0","semantics":"event","nulls":0,"max_us":9223372036854775808})",
     "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 72"},
    {"TimeInfo", R"({"start":"t0","semantics":"later","nulls":0})",
     "ERR unknown variant `later`, expected one of `event`, `valid-interval`, `observed-first`, "
     "`observed-interval`, `unknown` at line 1 column 33"},
    {"TimeInfo", R"({"semantics":"event","nulls":0})", "ERR missing field `start` at line 1 column 31"},
    {"TimeInfo", R"(["t0",null,"event",0,null])",
     "ERR invalid length 5, expected struct TimeInfo with 6 elements at line 1 column 26"},
};

TEST(SemanticsJson, ReadsAndRefusesAsTheBundleRulesSay) {
  for (const Case& c : kCases) {
    // The rows have no names, so the failure message carries type and input to identify one.
    // EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(run(c.type, c.input), c.expected) << c.type << " " << c.input;
  }
}

// A record with all three roles set, shared by the compact and pretty checks. Changing a value
// here means changing both expected texts.
EdgeSemantics full() {
  EdgeSemantics s;
  // Names and counts pair up by position: "b" was seen twice, "a" once, and one row had no type.
  s.type = EdgeTypeInfo{"kind", {"b", "a"}, {2, 1}, 1};
  s.weight = WeightInfo{"w", WeightKind::Distance, DistanceRule::Identity, 0, 0.1, 1e16};
  // The end is left empty on purpose: inside a role that is present, an absent member is written
  // as null, not dropped.
  s.time = TimeInfo{"t0", std::nullopt, TimeSemantics::ValidInterval, 3, -1, 1500000};
  return s;
}

TEST(SemanticsJson, CompactAndPrettyHoldTheSameKeysInOrder) {
  EdgeSemantics s = full();
  // The comparison is on text, not on parsed values, so a reordered key or a changed number form
  // fails here.
  EXPECT_EQ(to_compact_json(s),
            R"({"type":{"field":"kind","names":["b","a"],"counts":[2,1],"nulls":1},)"
            R"("weight":{"field":"w","kind":"distance","distance":"identity","nulls":0,"min":0.1,"max":1e+16},)"
            R"("time":{"start":"t0","end":null,"semantics":"valid-interval","nulls":3,"min_us":-1,"max_us":1500000}})");
  std::string pretty = json::to_pretty(s);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"type\": {\n"
            "    \"field\": \"kind\",\n"
            "    \"names\": [\n"
            "      \"b\",\n"
            "      \"a\"\n"
            "    ],\n"
            "    \"counts\": [\n"
            "      2,\n"
            "      1\n"
            "    ],\n"
            "    \"nulls\": 1\n"
            "  },\n"
            "  \"weight\": {\n"
            "    \"field\": \"w\",\n"
            "    \"kind\": \"distance\",\n"
            "    \"distance\": \"identity\",\n"
            "    \"nulls\": 0,\n"
            "    \"min\": 0.1,\n"
            "    \"max\": 1e+16\n"
            "  },\n"
            "  \"time\": {\n"
            "    \"start\": \"t0\",\n"
            "    \"end\": null,\n"
            "    \"semantics\": \"valid-interval\",\n"
            "    \"nulls\": 3,\n"
            "    \"min_us\": -1,\n"
            "    \"max_us\": 1500000\n"
            "  }\n"
            "}");
  // Both layouts must read back to the same record. The ASSERT comes before *back because a failed
  // read holds an error and no value.
  for (const std::string& text : {pretty, to_compact_json(s)}) {
    auto back = json::from_text<EdgeSemantics>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
  // Absent roles leave no key behind, so an empty record is {} in both layouts, with no line break
  // inside the braces in the pretty one.
  EXPECT_EQ(to_compact_json(EdgeSemantics{}), "{}");
  EXPECT_EQ(json::to_pretty(EdgeSemantics{}), "{}");
}

TEST(SemanticsJson, FloatBoundsUseTheBundleFormAndInfinityWritesNull) {
  struct F {
    double v;
    const char* text;
  };
  // The values sit on both sides of the switch to exponent form: 9999999999999998.0 is written out
  // while 1e16 becomes 1e+16, and 1e-5 is written out while 1.5e-7 keeps its exponent. Whole
  // numbers keep .0, and negative zero keeps its sign.
  const F forms[] = {{4.0, "4.0"},       {0.0, "0.0"},       {-0.0, "-0.0"},   {1e16, "1e+16"},
                     {1.5e-7, "1.5e-7"}, {1e-5, "0.00001"},  {123456.5, "123456.5"},
                     {9999999999999998.0, "9999999999999998.0"}};
  for (const F& f : forms) {
    // The same value goes into min and max, so both members are held to the same form.
    WeightInfo w{"w", WeightKind::Count, DistanceRule::Inverse, 0, f.v, f.v};
    EXPECT_EQ(json::to_compact(w), std::string(R"({"field":"w","kind":"count","distance":"inverse","nulls":0,"min":)") +
                                       f.text + ",\"max\":" + f.text + "}");
  }
  // JSON has no number for infinity, so the bound is written as null. Reading that back gives an
  // absent max: an infinite bound does not survive the round trip, while the finite min does.
  WeightInfo inf{"w", WeightKind::Count, DistanceRule::Inverse, 0, 1.0, std::numeric_limits<double>::infinity()};
  std::string text = json::to_compact(inf);
  EXPECT_EQ(text, R"({"field":"w","kind":"count","distance":"inverse","nulls":0,"min":1.0,"max":null})");
  auto back = json::from_text<WeightInfo>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->min, 1.0);
  EXPECT_FALSE(back->max);
}

TEST(SemanticsRules, TieStrengthKindsDeriveInverseDistance) {
  // Larger values mean closer ties for the first three kinds, so their distance is the inverse;
  // the last two are distances already and are used as they are. None of the five kinds gives the
  // neg-log-share rule, which the JSON table still accepts.
  EXPECT_EQ(distance_rule_for(WeightKind::Count), DistanceRule::Inverse);
  EXPECT_EQ(distance_rule_for(WeightKind::Similarity), DistanceRule::Inverse);
  EXPECT_EQ(distance_rule_for(WeightKind::Strength), DistanceRule::Inverse);
  EXPECT_EQ(distance_rule_for(WeightKind::Distance), DistanceRule::Identity);
  EXPECT_EQ(distance_rule_for(WeightKind::Cost), DistanceRule::Identity);
  EXPECT_TRUE(is_tie_strength(WeightKind::Strength));
  EXPECT_FALSE(is_tie_strength(WeightKind::Cost));
}

TEST(SemanticsCollect, TypeNamesNumberByFirstAppearance) {
  EdgeTypeCollector c("kind");
  std::vector<std::uint16_t> codes;
  for (std::optional<std::string_view> v :
       {std::optional<std::string_view>("b"), std::optional<std::string_view>("a"),
        std::optional<std::string_view>("b"), std::optional<std::string_view>()}) {
    // codes.size() is the number of the row being added, since one code is pushed per row. The
    // collector puts that row number in its error messages.
    auto code = c.add(codes.size(), v);
    ASSERT_TRUE(code);
    codes.push_back(*code);
  }
  // A repeated name gets its first code again, and the missing value gets 65535, a code no name
  // may take.
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0, 1, 0, 65535}));
  EXPECT_EQ(c.info(), (EdgeTypeInfo{"kind", {"b", "a"}, {2, 1}, 1}));
  EXPECT_EQ(EdgeTypeCollector::name_of(true), "true");
  EXPECT_EQ(EdgeTypeCollector::name_of(std::int64_t{-42}), "-42");
  // The largest unsigned 64-bit value does not fit a signed one, so this fails if unsigned values
  // are passed through a signed type.
  EXPECT_EQ(EdgeTypeCollector::name_of(std::uint64_t{18446744073709551615ull}), "18446744073709551615");

  EdgeTypeCollector all_null("kind");
  // A column of nulls alone still succeeds: no names and no counts, just the null total.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(all_null.add(i, std::nullopt));
  EXPECT_EQ(json::to_compact(all_null.info()), R"({"field":"kind","names":[],"counts":[],"nulls":3})");
}

TEST(SemanticsCollect, The65536thTypeNameIsALimitError) {
  EdgeTypeCollector c("kind");
  // Codes 0 to 65534 are all given out here, which fills the range below the null code 65535.
  for (std::uint64_t i = 0; i < 65535; ++i) {
    // The text from to_string dies at the end of this statement, so a name kept for later rows has
    // to be a copy.
    auto code = c.add(i, std::to_string(i));
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, i);
  }
  EXPECT_EQ(*c.add(65535, std::string_view("7")), 7);  // a known name still counts
  // The limit is on distinct names, not rows: row 65535 passed with a known name, and this row
  // fails because its name is new.
  auto r = c.add(65536, std::string_view("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Limit);
  EXPECT_EQ(r.error().message(), "edge row 65536: more than 65535 edge types");
}

TEST(SemanticsCollect, WeightsCountNullsAndKeep64BitBounds) {
  WeightCollector c("w", WeightKind::Similarity);
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // Null and NaN are treated alike: both return NaN and both count in nulls, which makes the total
  // 2 below.
  EXPECT_TRUE(std::isnan(c.add(std::nullopt)));
  EXPECT_TRUE(std::isnan(c.add(nan)));
  // add() returns the value narrowed to float, while the bounds are kept from the double that came
  // in.
  EXPECT_EQ(c.add(0.1), 0.1f);
  EXPECT_EQ(c.add(3.0), 3.0f);
  // Infinity is a value and not a null: it becomes the maximum, and turns into null when the
  // record is written.
  EXPECT_EQ(c.add(inf), std::numeric_limits<float>::infinity());
  WeightInfo w = c.finish();
  EXPECT_EQ(w.nulls, 2u);
  EXPECT_EQ(w.distance, DistanceRule::Inverse);
  ASSERT_TRUE(w.min && w.max);
  EXPECT_EQ(*w.min, 0.1);  // the double nearest 0.1, not the float
  EXPECT_EQ(*w.max, inf);
  EXPECT_EQ(json::to_compact(w),
            R"({"field":"w","kind":"similarity","distance":"inverse","nulls":2,"min":0.1,"max":null})");

  // With no usable value the bounds stay absent instead of showing a start value such as zero or
  // infinity. The distance rule still follows from the kind.
  WeightCollector none("w", WeightKind::Cost);
  none.add(std::nullopt);
  WeightInfo n = none.finish();
  EXPECT_EQ(n.nulls, 1u);
  EXPECT_EQ(n.distance, DistanceRule::Identity);
  EXPECT_FALSE(n.min);
  EXPECT_FALSE(n.max);
}

TEST(SemanticsCollect, TimeUnitsConvertToMicroseconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct T {
    std::int64_t v;
    const char* unit;
    std::int64_t us;
  };
  // Nanoseconds round down, not toward zero: -1 gives -1 and -1001 gives -2, while -1000 is exact.
  // Products too large for 64 bits stop at the type's limits. The unit "days" gives the same
  // result as ns. For kMin, division truncates toward zero, so the expected value subtracts 1 to
  // reach the floor.
  const T cases[] = {{2, "s", 2000000},  {-3, "ms", -3000}, {7, "us", 7},          {-1, "ns", -1},
                     {1999, "ns", 1},    {-1000, "ns", -1}, {-1001, "ns", -2},     {kMax, "s", kMax},
                     {kMin, "ms", kMin}, {1999, "days", 1},   {kMin, "ns", kMin / 1000 - 1}};
  for (const T& t : cases) EXPECT_EQ(to_micros(t.v, t.unit), t.us) << t.v << " " << t.unit;
}

TEST(SemanticsCollect, TimeBoundsSkipMissingStartsAndTakeLaterEnds) {
  TimeCollector c("t0", "t1", TimeSemantics::ValidInterval);
  c.add(100, 500);                    // end moves max
  c.add(50, 10);                      // end before start: only the start counts
  c.add(std::nullopt, 9000);          // no start: a null, bounds unmoved
  c.add(TimeCollector::kNull, 9000);  // the column's null marker is a null too
  c.add(700, std::nullopt);
  TimeInfo t = c.finish();
  EXPECT_EQ(t.nulls, 2u);
  // The minimum comes from the second row's start; its earlier end, 10, does not lower it. The
  // maximum is the last row's start, as the 9000 ends belong to rows without a start.
  EXPECT_EQ(t.min_us, 50);
  EXPECT_EQ(t.max_us, 700);

  TimeCollector no_end("t0", std::nullopt, TimeSemantics::Event);
  no_end.add(100, 900);  // without an end role the end is ignored
  TimeInfo e = no_end.finish();
  EXPECT_EQ(e.max_us, 100);
  // One row with no end role gives equal bounds, 100 and 100, and the unset end column is written
  // as null.
  EXPECT_EQ(json::to_compact(e),
            R"({"start":"t0","end":null,"semantics":"event","nulls":0,"min_us":100,"max_us":100})");

  TimeCollector empty("t0", std::nullopt, TimeSemantics::Unknown);
  // The sole row has no start, so it counts as a null and leaves both bounds absent.
  empty.add(std::nullopt, std::nullopt);
  TimeInfo n = empty.finish();
  EXPECT_FALSE(n.min_us);
  EXPECT_FALSE(n.max_us);
  EXPECT_EQ(n.nulls, 1u);
}

}  // namespace
}  // namespace zorva::store::semantics
