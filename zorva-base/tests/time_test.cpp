/*
 * Checks conversions between counts since the Unix epoch (seconds, microseconds, days) and
 * calendar fields or text. The tests are mostly tables of an input and its expected form, with
 * rows placed on both sides of a boundary: the epoch, a leap day, the turn of years 0 and 9999,
 * and the two ends of the 64-bit range. Text is checked through the functions that return it and
 * those that append it, and the day conversions in both directions. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "zorva/base/time.h"

namespace zorva::time {
namespace {

using namespace std::chrono;

TEST(Time, UtcTextAndUnixSeconds) {
  struct Case {
    // The rows build this from milliseconds, microseconds or seconds, which compiles only because
    // the system clock's tick is at least as fine as a microsecond.
    system_clock::time_point t;
    const char* text;
    // Unsigned, so a time before the epoch has no count of its own; the row at -1 ms expects 0,
    // not a wrapped huge number.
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
  // Sums place a row on the last second of a period: 31536000 is 365 days of 86400 seconds, so one
  // second less ends 2025, and 951782400 + 86399 ends the leap day.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1735689600, "2025-01-01T00:00:00Z"},
      {1735689600 + 31536000 - 1, "2025-12-31T23:59:59Z"},
      {951782400 + 86399, "2000-02-29T23:59:59Z"},
  };
  for (const auto& [secs, text] : cases) {
    // Text already in the string must survive, since the function appends; a version that assigned
    // would lose the "x,".
    std::string out = "x,";
    append_seconds_text(out, static_cast<std::int64_t>(secs), TextStyle::rfc3339());
    EXPECT_EQ(out, std::string("x,") + text);
  }
}

// Each style over the edges that set the styles apart: before the epoch, sub-second parts,
// leap days, years before 1970 and before year 0, and years past 9999 and past the range that
// the bundle summary writes.
TEST(TimeText, EachStyleOverTheEdgesOfTheCalendar) {
  struct Case {
    std::int64_t micros;
    // Cut to milliseconds by rounding down, also before the epoch: -1 reads 23:59:59.999 of the
    // day before, where cutting toward zero would give midnight of 1970-01-01.
    const char* log;
    const char* rfc3339;
    // The fraction is as long as it needs to be: none on a whole second, .500 for 1'500'000, and
    // six digits, .000250, for 250. Outside years 0 to 9999 the bare count is expected instead.
    const char* script;
    // Years past 9999 carry a plus sign. Further out the text gives way to the bare count:
    // -262144-01-01 is still written as a date, but one microsecond earlier is not.
    const char* info;
    // The time is left out when it reads midnight to the second, so 0 and 250 both give the date
    // alone. Outside years 0 to 9999 the count is followed by the zone.
    const char* display;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00:00.000Z", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01"},
      {-1, "1969-12-31 23:59:59.999Z", "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59Z",
       "1969-12-31 23:59:59 UTC"},
      {1'500'000, "1970-01-01 00:00:01.500Z", "1970-01-01T00:00:01Z", "1970-01-01T00:00:01.500Z",
       "1970-01-01T00:00:01Z", "1970-01-01 00:00:01 UTC"},
      // A few microseconds after midnight: the window shows the date alone.
      {250, "1970-01-01 00:00:00.000Z", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000250Z",
       "1970-01-01T00:00:00Z", "1970-01-01"},
      {1'000'001'500, "1970-01-01 00:16:40.001Z", "1970-01-01T00:16:40Z", "1970-01-01T00:16:40.001500Z",
       "1970-01-01T00:16:40Z", "1970-01-01 00:16:40 UTC"},
      {951'825'600'000'000, "2000-02-29 12:00:00.000Z", "2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z",
       "2000-02-29T12:00:00Z", "2000-02-29 12:00:00 UTC"},
      {951'868'799'999'999, "2000-02-29 23:59:59.999Z", "2000-02-29T23:59:59Z", "2000-02-29T23:59:59.999999Z",
       "2000-02-29T23:59:59Z", "2000-02-29 23:59:59 UTC"},
      {-2'208'988'800'000'000, "1900-01-01 00:00:00.000Z", "1900-01-01T00:00:00Z", "1900-01-01T00:00:00Z",
       "1900-01-01T00:00:00Z", "1900-01-01"},
      {-62'167'219'200'000'000, "0000-01-01 00:00:00.000Z", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z",
       "0000-01-01T00:00:00Z", "0000-01-01"},
      {-62'167'219'200'000'001, "-0001-12-31 23:59:59.999Z", "-0001-12-31T23:59:59Z", "-62167219200000001",
       "-0001-12-31T23:59:59Z", "-62167219200000001 UTC"},
      {253'402'300'799'999'999, "9999-12-31 23:59:59.999Z", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999Z",
       "9999-12-31T23:59:59Z", "9999-12-31 23:59:59 UTC"},
      {253'402'300'800'000'000, "10000-01-01 00:00:00.000Z", "10000-01-01T00:00:00Z", "253402300800000000",
       "+10000-01-01T00:00:00Z", "253402300800000000 UTC"},
      {8'210'266'876'799'999'999, "262142-12-31 23:59:59.999Z", "262142-12-31T23:59:59Z", "8210266876799999999",
       "+262142-12-31T23:59:59Z", "8210266876799999999 UTC"},
      {8'210'298'412'800'000'000, "262144-01-01 00:00:00.000Z", "262144-01-01T00:00:00Z", "8210298412800000000",
       "8210298412800000000", "8210298412800000000 UTC"},
      {-8'334'632'851'200'000'000, "-262144-01-01 00:00:00.000Z", "-262144-01-01T00:00:00Z", "-8334632851200000000",
       "-262144-01-01T00:00:00Z", "-8334632851200000000 UTC"},
      {-8'334'632'851'200'000'001, "-262145-12-31 23:59:59.999Z", "-262145-12-31T23:59:59Z", "-8334632851200000001",
       "-8334632851200000001", "-8334632851200000001 UTC"},
      {INT64_MAX, "294247-01-10 04:00:54.775Z", "294247-01-10T04:00:54Z", "9223372036854775807",
       "9223372036854775807", "9223372036854775807 UTC"},
      {INT64_MIN, "-290308-12-21 19:59:05.224Z", "-290308-12-21T19:59:05Z", "-9223372036854775808",
       "-9223372036854775808", "-9223372036854775808 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(micros_text(c.micros, TextStyle::log()), c.log) << c.micros;
    EXPECT_EQ(micros_text(c.micros, TextStyle::rfc3339()), c.rfc3339) << c.micros;
    EXPECT_EQ(micros_text(c.micros, TextStyle::script()), c.script) << c.micros;
    EXPECT_EQ(micros_text(c.micros, TextStyle::info()), c.info) << c.micros;
    EXPECT_EQ(micros_text(c.micros, TextStyle::display()), c.display) << c.micros;
  }
  // In another zone the window always shows the time, and the zone after a number too.
  EXPECT_EQ(micros_text(0, TextStyle::display_in(" +02:00")), "1970-01-01 00:00:00 +02:00");
  // The zone text is only written after the time and shifts nothing: -1 still reads 23:59:59, not
  // eight hours earlier.
  EXPECT_EQ(micros_text(-1, TextStyle::display_in(" -08:00")), "1969-12-31 23:59:59 -08:00");
  EXPECT_EQ(micros_text(INT64_MAX, TextStyle::display_in(" +02:00")), "9223372036854775807 +02:00");
}

TEST(TimeText, SecondsInTheAgentsAndTheRecordsStyles) {
  struct Case {
    std::int64_t seconds;
    // Writes the offset as +00:00 and falls back to the bare count outside years 0 to 9999, so
    // 253'402'300'799 is a date and the next second is a number.
    const char* agent;
    const char* rfc3339;
  };
  // The INT64 rows rule out going through microseconds: multiplying such a count by 1'000'000
  // would overflow 64 bits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59+00:00", "1969-12-31T23:59:59Z"},
      {951'868'799, "2000-02-29T23:59:59+00:00", "2000-02-29T23:59:59Z"},
      {-62'167'219'200, "0000-01-01T00:00:00+00:00", "0000-01-01T00:00:00Z"},
      {-62'167'219'201, "-62167219201", "-0001-12-31T23:59:59Z"},
      {253'402'300'799, "9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z"},
      {253'402'300'800, "253402300800", "10000-01-01T00:00:00Z"},
      {INT64_MAX, "9223372036854775807", "292277026596-12-04T15:30:07Z"},
      {INT64_MIN, "-9223372036854775808", "-292277022657-01-27T08:29:52Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_text(c.seconds, TextStyle::agent()), c.agent) << c.seconds;
    EXPECT_EQ(seconds_text(c.seconds, TextStyle::rfc3339()), c.rfc3339) << c.seconds;
    std::string out = "x,";
    append_seconds_text(out, c.seconds, TextStyle::agent());
    EXPECT_EQ(out, std::string("x,") + c.agent);
  }
}

TEST(Time, CalendarDays) {
  // Year 0 exists, directly after year -1: their neighbouring days are -719528 and -719529. The
  // 1900 row counts a 28-day February, the 2000 rows a 29-day one.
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
  // This is 146101 days, a little more than the 146097 of a full 400-year Gregorian cycle, so it
  // crosses 1800, 1900 and 2100, which have no leap day, and 2000, which has one.
  for (std::int64_t d = -73050; d <= 73050; ++d) {
    const CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c), d);
    const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    // The round trip alone would pass if both functions shared the same mistake; requiring each
    // date to follow the one before catches skipped or repeated dates.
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
  // Whole negative seconds must not be floored twice: -1 and -1'000'000 both give 23:59:59, and
  // only -1'000'001 drops to 23:59:58. INT64_MIN has a fraction too, so it also rounds down, to
  // second 5.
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
