// The texts of counts, measured values, stored values and times, and the chart tick lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/chart_ticks.h"
#include "ui/format.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json.h"
#include "zorva/store/schema.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"

namespace display_format_test {

using namespace zorva;
using namespace zorva::app;

namespace {
// A std::string rather than a literal, so that the expected texts can be joined with +, as in "1"
// + T + "000"; adding two bare literals does not compile.
const std::string T = "\u2009";  // the group separator
}

// The rows stand on both sides of the first separator, 999 and 1000, and end at the largest 64-bit
// count, whose 20 digits leave a leading group of two.
TEST(DisplayFormat, CountsGroupDigitsByThreeFromTheRight) {
  const struct {
    std::uint64_t n;
    std::string text;
  } cases[] = {
      {0, "0"},
      {100, "100"},
      {999, "999"},
      {1000, "1" + T + "000"},
      {100000, "100" + T + "000"},
      {1234567, "1" + T + "234" + T + "567"},
      {std::numeric_limits<std::uint64_t>::max(),
       "18" + T + "446" + T + "744" + T + "073" + T + "709" + T + "551" + T + "615"},
  };
  for (const auto& c : cases) EXPECT_EQ(display::count(c.n), c.text) << c.n;
}

// The size of the unrounded value picks the format, so a value may round up to a limit without
// taking the format beyond it: 99.999 keeps two decimals as "100.00", 0.99999 keeps four as
// "1.0000", and 999999.7 stays plain as "1000000", while exactly 1000000 turns to "1.00e6". Whole
// values such as 3 drop their decimals, and the sign plays no part in the choice. 100.5 gives
// "100" but 101.5 gives "102": exact halves go to the even neighbour.
TEST(DisplayFormat, NumbersChooseTheirBranchBeforeRounding) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},           {-0.0, "0"},          {0.001, "0.0010"},      {0.000999, "9.99e-4"},
      {1'000'000.0, "1.00e6"}, {1234567.0, "1.23e6"}, {0.000123, "1.23e-4"}, {3.0, "3"},
      {-3.0, "-3"},         {2.5, "2.50"},        {150.75, "151"},        {0.5, "0.5000"},
      {100.5, "100"},       {101.5, "102"},       {99.999, "100.00"},     {0.99999, "1.0000"},
      {999'999.7, "1000000"}, {-1234567.0, "-1.23e6"}, {-0.25, "-0.2500"},
      {std::nan(""), "NaN"}, {INFINITY, "inf"},   {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(display::number(c.v), c.text) << c.v;
}

// A list shows at most six items and then its full length, so six and seven items are the two
// sides of the cut. Numbers inside and outside lists take different paths by type: an unsigned
// 1234567 is grouped as a count, whereas the signed -1234567 is shown as a measured value,
// "-1.23e6".
TEST(DisplayFormat, ValueListsByKind) {
  json::Value::Array six, seven, large;
  for (int i = 1; i <= 6; ++i) six.emplace_back(i);
  seven = six;
  seven.emplace_back(7);
  // Long enough to show that the length in the suffix is written without a group separator: "(1500
  // values)".
  for (int i = 0; i < 1500; ++i) large.emplace_back(std::string("x"));
  // An inner array adds no brackets of its own: its items join the outer text, giving "1, 2.50,
  // a".
  json::Value::Array nested{json::Value(json::Value::Array{json::Value(1), json::Value(2.5)}), json::Value("a")};
  auto object = json::parse(R"({"b": 1, "a": [true, null]})");
  // Stops here if the parse failed, since the table below dereferences the result.
  ASSERT_TRUE(object);
  const struct {
    json::Value v;
    std::string text;
  } cases[] = {
      {json::Value(std::uint64_t{1234567}), "1" + T + "234" + T + "567"},
      {json::Value(std::int64_t{-1234567}), "-1.23e6"},
      {json::Value(std::int64_t{-5}), "-5"},
      {json::Value(2.0), "2"},
      {json::Value(std::string("say \"hi\", then")), "say \"hi\", then"},
      {json::Value(nullptr), "null"},
      {json::Value(true), "true"},
      {json::Value(json::Value::Array{}), ""},
      {json::Value(six), "1, 2, 3, 4, 5, 6"},
      {json::Value(seven), "1, 2, 3, 4, 5, 6 \u2026 (7 values)"},
      {json::Value(large), "x, x, x, x, x, x \u2026 (1500 values)"},
      {json::Value(nested), "1, 2.50, a"},
      {*object, json::to_compact(*object)},
  };
  for (const auto& c : cases) EXPECT_EQ(display::value_list(c.v), c.text) << json::to_compact(c.v);
  // The object row takes its expected text from to_compact itself, so this checks separately that
  // the compact form has no spaces, although the parsed source had some.
  EXPECT_EQ(json::to_compact(*object).find(' '), std::string::npos);
}

// Microseconds are floored to whole seconds before the midnight test. So 7 still shows the bare
// date, and -1 belongs to second -1, which is 23:59:59 of the day before; truncating toward zero
// would have put it at 1970-01-01.
TEST(DisplayFormat, TimestampsShowTheDateAloneAtMidnight) {
  const struct {
    std::int64_t micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01"},
      {1'000'000, "1970-01-01 00:00:01 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
      {7, "1970-01-01"},
      {86'400'000'000LL + 3'723'500'000LL, "1970-01-02 01:02:03 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::format_timestamp(c.micros), c.text) << c.micros;
  // Outside the calendar: the plain microseconds.
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 1'000'000 * 1'000'000;
  // The number is the largest multiple of 1000000 that fits in 64 bits, 9223372036854000000, so
  // flooring leaves it as it is.
  EXPECT_EQ(ui::format_timestamp(far), std::to_string(far) + " UTC");
  // Rounded down first, also outside it; the microseconds before the first whole second
  // that 64 bits hold have no second to round down to.
  EXPECT_EQ(ui::format_timestamp(far + 5), std::to_string(far) + " UTC");
  // Flooring this value, -9223372036854775808, would need -9223372036855000000, which does not
  // fit, so it is printed unrounded. One second later the floor does fit and gives
  // -9223372036854000000.
  const std::int64_t least = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(ui::format_timestamp(least), std::to_string(least) + " UTC");
  EXPECT_EQ(ui::format_timestamp(least + 1'000'000), "-9223372036854000000 UTC");
  // In a zone: the shifted number, then the offset, and no time of day that it does not have.
  const std::int64_t year_10000 = 253'402'300'800'000'000;
  // 120 minutes are 7200000000 microseconds, so the shift lands exactly on the first instant of
  // year 10000, which has no calendar form here. One microsecond less, on the next line, floors to
  // the last second of 9999. The calendar limit therefore applies to the shifted time, not to the
  // UTC one.
  EXPECT_EQ(ui::format_timestamp(year_10000 - 7'200'000'000, 120), "253402300800000000 +02:00");
  EXPECT_EQ(ui::format_timestamp(year_10000 - 7'200'000'001, 120), "9999-12-31 23:59:59 +02:00");
  // Taking an hour off the smallest value would overflow, so the offset is dropped along with the
  // shift and the text says UTC.
  EXPECT_EQ(ui::format_timestamp(least, -60), std::to_string(least) + " UTC");  // cannot be shifted
}

// The first argument counts steps, it is not a value: -2 with step 0.5 starts at -1. The last tick
// may pass the maximum by a rounding error, otherwise 0.30000000000000004 would be lost against
// 0.3. The limit of 64 keeps a small step over a wide range from filling the chart, and a NaN step
// or maximum gives no ticks.
TEST(ChartTicks, LinearValuesKeepTheMaximumUpToRoundingAndStopAt64) {
  using V = std::vector<double>;
  EXPECT_EQ(charts::linear_tick_values(-2, 0.5, 1), (V{-1, -0.5, 0, 0.5, 1}));
  EXPECT_EQ(charts::linear_tick_values(1, 0.1, 0.3), (V{0.1, 0.2, 0.30000000000000004}));
  const V many = charts::linear_tick_values(0, 1, 1000);
  ASSERT_EQ(many.size(), 64u);
  EXPECT_EQ(many.back(), 63.0);
  EXPECT_TRUE(charts::linear_tick_values(0, std::nan(""), 1).empty());
  EXPECT_TRUE(charts::linear_tick_values(0, 1, std::nan("")).empty());
  // A value a rounding error away from zero is exactly zero.
  const V around = charts::linear_tick_values(-3, 0.1, 0.1);
  ASSERT_EQ(around.size(), 5u);
  EXPECT_EQ(around[3], 0.0);
}

// Of the five values only 0.5 and 1 have a usable logarithm; zero, the negative and NaN are left
// out without shifting the others. The position is the share of the way from lo to hi in log
// space: 0.5 between 0.4 and 1 lies at about 0.24, and 1 at the end.
TEST(ChartTicks, LogTicksSkipNonPositiveValuesAndNeverDivideByZero) {
  const auto label = [](double v) { return std::string("t").append(std::to_string(static_cast<int>(v * 10))); };
  const double lo = std::log10(0.4);
  const std::vector<double> values{0, 0.5, 1, -2, std::nan("")};
  // The unary plus turns the captureless lambda into a plain function pointer.
  const auto ticks = charts::log_ticks_within_decade(values, lo, 0, +label);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].label, "t5");
  EXPECT_FLOAT_EQ(ticks[0].position, static_cast<float>((std::log10(0.5) - lo) / -lo));
  EXPECT_TRUE(ticks[0].major);
  EXPECT_FLOAT_EQ(ticks[1].position, 1.0f);
  const std::vector<double> one{2.0};
  // Both bounds are equal, so the span is zero; the tick must still be there, at a finite
  // position.
  const auto same = charts::log_ticks_within_decade(one, std::log10(2.0), std::log10(2.0), +label);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_TRUE(std::isfinite(same[0].position));
}

// A stored cell by its column's type: timestamps in the column's unit and zone, floats
// trimmed to the display form, whole numbers plain; what does not read as its type stays.
TEST(DisplayFormat, StoredValuesInTheirUnits) {
  namespace sc = store::schema;
  using K = sc::PropType::Kind;
  // Builds a timestamp column type from its unit and an optional zone text, kept as written.
  const auto stamp = [](std::string unit, std::optional<std::string> tz) {
    return sc::PropType(sc::prop_types::Timestamp{std::move(unit), std::move(tz)});
  };
  // The offset moves the date as well as the hour: 1760313600 is midnight UTC on 13 October, so
  // "-0530" shows 18:30 on the 12th. The bare date is used for midnight in UTC, while midnight at
  // an offset keeps its time.
  const struct {
    sc::PropType type;
    std::string stored, shown;
  } cases[] = {
      {stamp("s", std::nullopt), "1778464990", "2026-05-11 02:03:10 UTC"},
      {stamp("s", "UTC"), "1760356912", "2025-10-13 12:01:52 UTC"},
      {stamp("us", std::nullopt), "1760313600000000", "2025-10-13"},  // midnight: the date alone
      {stamp("ms", "+02:00"), "1760356912345", "2025-10-13 14:01:52 +02:00"},
      {stamp("s", "-0530"), "1760313600", "2025-10-12 18:30:00 -05:30"},
      {stamp("ns", "+01"), "1760310000000000000", "2025-10-13 00:00:00 +01:00"},  // midnight there keeps its time
      {stamp("s", "Europe/Berlin"), "1778464990", "2026-05-11 02:03:10 UTC"},    // a named zone: UTC
      {stamp("s", std::nullopt), "soon", "soon"},
      {sc::PropType::of(K::F64), "0.85882354", "0.8588"},
      {sc::PropType::of(K::F32), "3.0", "3"},
      {sc::PropType::of(K::F64), "1234567.891", "1.23e6"},
      // Whole numbers are values, not counts: never grouped.
      {sc::PropType::of(K::U64), "4294967295", "4294967295"},
      {sc::PropType::of(K::I64), "96822", "96822"},
      {sc::PropType::of(K::I64), "2015", "2015"},
      {sc::PropType::of(K::I64), "-1", "-1"},
      {sc::PropType::of(K::Utf8), "1,000 \"x\"", "1,000 \"x\""},
      {sc::PropType::of(K::Categorical), "Reddit", "Reddit"},
      {sc::PropType::of(K::Bool), "true", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(display::stored_value(c.type, c.stored), c.shown) << c.stored;

  // Offsets are minutes east of UTC, so "+0530" is 5 * 60 + 30 = 330. Hours need two digits and
  // must stay below 24; a region name gives no offset, which is why such a column is shown in UTC
  // above.
  const std::pair<const char*, std::optional<std::int32_t>> zones[] = {
      {"UTC", 0}, {"Z", 0}, {"+02:00", 120}, {"-08", -480}, {"+0530", 330},
      {"+24:00", std::nullopt}, {"+2", std::nullopt}, {"+02:5x", std::nullopt}, {"America/New_York", std::nullopt}};
  for (const auto& [tz, minutes] : zones) EXPECT_EQ(ui::zone_offset(tz), minutes) << tz;
}

// Result cells as the inspector lists them: "none" sentinels empty, floats trimmed, counts
// grouped, categories and masks by their words.
TEST(DisplayFormat, ResultValuesHideTheirSentinels) {
  namespace ar = analysis::result;
  // The columns are written and loaded again before display, so the sentinels are checked as they
  // come back from the store. The graph has four nodes because each node column holds four values.
  testkit::TempDir dir;
  auto ds = testkit::build_graph(dir.path() / "g", testkit::plain(4, true, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_TRUE(ds);
  ar::AnalysisResult r = ar::AnalysisResult::make("test", "alg", "directed");
  r.meta.name = "cells";
  r.meta.dataset_id = ds->manifest.dataset_id;
  // Each column type marks a missing value in its own way: NaN for floats, -1 for signed integers,
  // and 4294967295, the largest 32-bit value, for partitions and categories. The mask has no such
  // mark, so its zeros read "no".
  r.add_column("score", ar::EntityKind::Node, ar::Numeric{}, "", std::vector<double>{0.1234567890123456, NAN, 96822.0, -2.5});
  r.add_column("hub", ar::EntityKind::Node, ar::Numeric{}, "", std::vector<std::int64_t>{3, -1, 1234567, 0});
  r.add_column("group", ar::EntityKind::Node, ar::Partition{2, 0}, "", std::vector<std::uint32_t>{1, 4294967295u, 0, 1});
  r.add_column("role", ar::EntityKind::Node, ar::Categorical{{"source", "sink"}}, "", std::vector<std::uint32_t>{0, 1, 4294967295u, 1});
  r.add_column("flag", ar::EntityKind::Node, ar::Mask{}, "", std::vector<std::uint8_t>{1, 0, 1, 0});
  ASSERT_TRUE(ar::write(*ds, r));
  auto loaded = ar::load(*ds, "cells");
  ASSERT_TRUE(loaded) << loaded.error().text();
  const std::vector<std::vector<std::string>> want = {
      {"0.1235", "", "96822", "-2.50"},  // measured values are never grouped
      {"3", "", "1" + T + "234" + T + "567", "0"},
      {"1", "", "0", "1"},
      {"source", "sink", "", "sink"},
      {"yes", "no", "yes", "no"},
  };
  // Must hold before the loops, which index the loaded columns by the rows of the table; each row
  // there is one column and each entry one node.
  ASSERT_EQ(loaded->columns.size(), want.size());
  for (std::size_t c = 0; c < want.size(); ++c)
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(display::result_value(loaded->columns[c].data, i, loaded->columns[c].meta.kind), want[c][i])
          << loaded->columns[c].meta.name << " " << i;
}

// Counts come in ascending order, each a 1, 2 or 5 times a power of ten and none above the largest
// value. The last may lie below it, as 25 gives 20. Small maxima leave room for fewer: 10 gives
// two counts and 1 only one.
TEST(ChartTicks, SquareRootReferenceCountsRoundDownToOneTwoFive) {
  using V = std::vector<double>;
  const struct {
    double largest;
    V counts;
  } cases[] = {
      {1000, {50, 200, 1000}}, {100, {5, 20, 100}}, {25, {2, 5, 20}},
      {10, {2, 10}},           {3, {1, 2}},         {1, {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(charts::sqrt_reference_counts(c.largest), c.counts) << c.largest;
  EXPECT_TRUE(charts::sqrt_reference_counts(std::nan("")).empty());
}

}  // namespace display_format_test
