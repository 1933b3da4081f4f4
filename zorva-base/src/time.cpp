/*
 * Converts between counts since 1970 and Gregorian dates, and writes them as text in a given
 * style. A count is split into days and seconds of the day by floor division, the days become a
 * date, and append_text writes the fields. No time zone is applied: the style's zone is just text
 * put at the end.
 */
#include "zorva/base/time.h"

#include "zorva/base/format.h"

namespace zorva::time {

using namespace std::chrono;

std::uint64_t unix_seconds(system_clock::time_point t) {
  const auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  // Times before 1970 become 0, as the result is unsigned.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_seconds() { return unix_seconds(system_clock::now()); }

namespace {

// Floor division, so that instants before 1970 fall in the second and day before.
struct Split {
  std::int64_t whole;
  std::int64_t rem;
};
Split split(std::int64_t v, std::int64_t unit) {
  Split s{v / unit, v % unit};
  // C++ division rounds toward zero, so a negative remainder is moved up by one unit: split(-1,
  // 86400) goes from 0 and -1 to -1 and 86399, the last second of 1969-12-31. The unit must be
  // positive.
  if (s.rem < 0) {
    s.rem += unit;
    --s.whole;
  }
  return s;
}

CivilTime civil_from_seconds(std::int64_t secs) {
  const Split d = split(secs, 86400);
  const auto r = static_cast<unsigned>(d.rem);
  return CivilTime{civil_from_days(d.whole), r / 3600, r % 3600 / 60, r % 60};
}

void append_digits(std::string& out, std::uint64_t v, int width) {
  // Twenty digits hold the largest 64-bit value. They are collected last digit first and written
  // in reverse; width only pads and never cuts.
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void append_year(std::string& out, std::int64_t year, TextStyle::Years years) {
  if (year < 0) {
    out.push_back('-');
    // The sign is not counted in the width: year -5 is written -0005.
    append_digits(out, static_cast<std::uint64_t>(-year), 4);
    return;
  }
  if (year > 9999 && years == TextStyle::Years::signed_wide) out.push_back('+');
  append_digits(out, static_cast<std::uint64_t>(year), 4);
}

// The digits after the point that `fraction` writes of `micros`; 0 for none.
int fraction_digits(std::uint32_t micros, TextStyle::Fraction fraction) {
  switch (fraction) {
    case TextStyle::Fraction::none: return 0;
    case TextStyle::Fraction::millis: return 3;
    // A count of 0 micros writes no fraction, 250000 writes 250 and 250001 writes 250001.
    case TextStyle::Fraction::shortest: return micros == 0 ? 0 : micros % 1000 == 0 ? 3 : 6;
  }
  return 0;
}

// `number` is what the caller gave, written when the date lies outside the style's years.
void append_text(std::string& out, const CivilTime& t, std::uint32_t micros, std::int64_t number,
                 const TextStyle& style) {
  // Outside the style's years the plain count is written, in whichever unit the caller used.
  if (t.date.year < style.min_year || t.date.year > style.max_year) {
    format::append_int(out, number);
    if (style.zone_after_number) out += style.zone;
    return;
  }
  append_year(out, t.date.year, style.years);
  out.push_back('-');
  append_digits(out, t.date.month, 2);
  out.push_back('-');
  append_digits(out, t.date.day, 2);
  // Needed before the midnight test: with three digits, 400 micros would show as .000 and so still
  // counts as midnight.
  const int fraction = fraction_digits(micros, style.fraction);
  // Midnight is a time whose text would be all zeros.
  const bool midnight =
      t.hour == 0 && t.minute == 0 && t.second == 0 && (fraction == 0 || (fraction == 3 && micros < 1000));
  if (style.date_alone_at_midnight && midnight) return;
  out.push_back(style.separator);
  append_digits(out, t.hour, 2);
  out.push_back(':');
  append_digits(out, t.minute, 2);
  out.push_back(':');
  append_digits(out, t.second, 2);
  if (fraction > 0) {
    out.push_back('.');
    // Cuts rather than rounds, so 999999 micros give 999 and never carry into the seconds. The
    // width keeps leading zeros: 5000 micros give 005.
    append_digits(out, fraction == 3 ? micros / 1000 : micros, fraction);
  }
  out += style.zone;
}

}  // namespace

std::string micros_text(std::int64_t micros, const TextStyle& style) {
  std::string out;
  append_text(out, civil_from_micros(micros), static_cast<std::uint32_t>(split(micros, 1'000'000).rem), micros, style);
  return out;
}

std::string seconds_text(std::int64_t secs, const TextStyle& style) {
  std::string out;
  append_seconds_text(out, secs, style);
  return out;
}

void append_seconds_text(std::string& out, std::int64_t secs, const TextStyle& style) {
  append_text(out, civil_from_seconds(secs), 0, secs, style);
}

std::string utc_text(system_clock::time_point t) {
  // floor, unlike duration_cast, also moves times before 1970 to the earlier microsecond.
  return micros_text(floor<microseconds>(t).time_since_epoch().count(), TextStyle::log());
}

std::string utc_text_now() { return utc_text(system_clock::now()); }

// Both directions count 400-year eras of 146097 days from 0000-03-01, so that the leap
// day ends each year of the era.
std::int64_t days_from_civil(const CivilDate& date) {
  const unsigned m = date.month;
  // January and February count as the end of the previous year, because the counted year starts in
  // March.
  const std::int64_t y = date.year - (m <= 2);
  // Subtracting 399 first makes the division round down for negative years, so yoe stays within 0
  // to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March as 0, and the 153 formula gives the days before each: 0 for
  // March, 31 for April, 306 for January.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01, which makes the latter day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on day 146096, the
  // era's final leap day, which would otherwise fall in year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: day 306 gives mp 10, which is January, and day of month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March start: January and February belong to the next calendar year.
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2);
  return out;
}

CivilTime civil_from_micros(std::int64_t micros) { return civil_from_seconds(split(micros, 1'000'000).whole); }

}  // namespace zorva::time
