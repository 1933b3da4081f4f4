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

}  // namespace
}  // namespace zorva::time
