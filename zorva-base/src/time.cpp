#include "zorva/base/time.h"

#include <fmt/format.h>

namespace zorva::time {

using namespace std::chrono;

std::uint64_t unix_seconds(system_clock::time_point t) {
  const auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_seconds() { return unix_seconds(system_clock::now()); }

std::string utc_text(system_clock::time_point t) {
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

std::string utc_text_now() { return utc_text(system_clock::now()); }

void append_rfc3339(std::string& out, std::uint64_t unix_seconds) {
  const sys_seconds t{seconds(static_cast<std::int64_t>(unix_seconds))};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                 hms.minutes().count(), hms.seconds().count());
}

}  // namespace zorva::time
