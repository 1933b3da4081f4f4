#include <gtest/gtest.h>

#include "zorva/base/time.h"

namespace zorva::time {
namespace {

using namespace std::chrono;

TEST(Time, UtcTextAndUnixSeconds) {
  struct Case {
    system_clock::time_point t;
    const char* text;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01 00:00:00.000Z", 0},
      {system_clock::time_point{milliseconds(1'700'000'000'123)}, "2023-11-14 22:13:20.123Z",
       1'700'000'000},
      // Sub-millisecond digits are cut, not rounded.
      {system_clock::time_point{microseconds(951'782'400'999'999)}, "2000-02-29 00:00:00.999Z",
       951'782'400},
      {system_clock::time_point{seconds(4'102'444'799)}, "2099-12-31 23:59:59.000Z",
       4'102'444'799},
      // Before the epoch: the text still reads right, the seconds clamp to 0.
      {system_clock::time_point{milliseconds(-1)}, "1969-12-31 23:59:59.999Z", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_text(c.t), c.text);
    EXPECT_EQ(unix_seconds(c.t), c.seconds) << c.text;
  }
}

TEST(Rfc3339, WholeSecondsInUtc) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1735689600, "2025-01-01T00:00:00Z"},
      {1735689600 + 31536000 - 1, "2025-12-31T23:59:59Z"},
      {951782400 + 86399, "2000-02-29T23:59:59Z"},
  };
  for (const auto& [secs, text] : cases) {
    std::string out = "x,";
    append_rfc3339(out, secs);
    EXPECT_EQ(out, std::string("x,") + text);
  }
}

TEST(Time, CalendarDays) {
  const std::pair<CivilDate, std::int64_t> cases[] = {
      {{1970, 1, 1}, 0},           {{1969, 12, 31}, -1},      {{2000, 2, 29}, 11016},
      {{2000, 3, 1}, 11017},       {{1900, 3, 1}, -25508},    {{0, 1, 1}, -719528},
      {{-1, 12, 31}, -719529},     {{-262144, 1, 1}, -96465658}, {{262143, 12, 31}, 95026601},
  };
  for (const auto& [date, days] : cases) {
    EXPECT_EQ(days_from_civil(date), days) << date.year << "-" << date.month << "-" << date.day;
    EXPECT_EQ(civil_from_days(days), date) << days;
  }
  // Every day of four centuries around the epoch reads back, and the dates follow each other.
  CivilDate prev = civil_from_days(-73050 - 1);
  for (std::int64_t d = -73050; d <= 73050; ++d) {
    const CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c), d);
    const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    const bool next_month = c.day == 1 && ((c.year == prev.year && c.month == prev.month + 1) ||
                                           (c.year == prev.year + 1 && c.month == 1 && prev.month == 12));
    ASSERT_TRUE(next_day || next_month) << d;
    prev = c;
  }
}

TEST(Time, CivilFromMicrosFloorsToTheSecondOverTheWholeRange) {
  struct Case {
    std::int64_t micros;
    CivilTime at;
  };
  const Case cases[] = {
      {0, {{1970, 1, 1}, 0, 0, 0}},
      {-1, {{1969, 12, 31}, 23, 59, 59}},
      {-1'000'000, {{1969, 12, 31}, 23, 59, 59}},
      {-1'000'001, {{1969, 12, 31}, 23, 59, 58}},
      {951'782'400'999'999, {{2000, 2, 29}, 0, 0, 0}},
      {INT64_MAX, {{294247, 1, 10}, 4, 0, 54}},
      {INT64_MIN, {{-290308, 12, 21}, 19, 59, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(civil_from_micros(c.micros), c.at) << c.micros;
}

}  // namespace
}  // namespace zorva::time
