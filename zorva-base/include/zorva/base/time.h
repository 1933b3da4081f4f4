#pragma once
// Wall-clock texts, Unix seconds and the proleptic Gregorian calendar. Log lines, lock
// records, reports and timestamp columns use these.
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::time {

// Whole seconds since 1970-01-01 UTC; 0 for instants before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
std::uint64_t unix_seconds();

// How an instant is written: the UTC date (year, month and day joined by "-"), a separator,
// the time of day to the second (":"), an optional fraction and a zone text. A style that
// holds only some years writes an instant in any other year as the number it was given, in
// decimal. Instants before 1970 count back from the second before (-1 µs is 23:59:59.999999).
//
//   style                 0                          1.5 s                          year 10000
//   TextStyle::log()      1970-01-01 00:00:00.000Z   1970-01-01 00:00:01.500Z       10000-01-01 00:00:00.000Z
//   TextStyle::rfc3339()  1970-01-01T00:00:00Z       1970-01-01T00:00:01Z           10000-01-01T00:00:00Z
//   TextStyle::script()   1970-01-01T00:00:00Z       1970-01-01T00:00:01.500Z       253402300800000000
//   TextStyle::info()     1970-01-01T00:00:00Z       1970-01-01T00:00:01Z           +10000-01-01T00:00:00Z
//   TextStyle::agent()    1970-01-01T00:00:00+00:00  1970-01-01T00:00:01+00:00      253402300800 (seconds)
//   TextStyle::display()  1970-01-01                 1970-01-01 00:00:01 UTC        253402300800000000 UTC
//
//  - log():      log lines and crash reports: milliseconds, cut rather than rounded.
//  - rfc3339():  records and files (temporal results, generated edge times): every year, in
//                at least four digits, with "-" before years before year 0 ("-0001-12-31...").
//  - script():   script words and the times the window and agents are shown: a fraction only
//                when there is one (3 digits for whole milliseconds, else 6); years 0 to 9999.
//  - info():     the bundle summary: "+" before years past 9999; years -262144 to 262143 (those
//                a 32-bit date with 13 bits of day-of-year holds).
//  - agent():    agent records: whole seconds and "+00:00"; years 0 to 9999.
//  - display():  the window: the date alone at midnight, " UTC" after a time, and after a
//                number too; years 0 to 9999. display_in(zone) writes a time in another zone:
//                the caller shifts the instant and gives the zone's text (" +02:00"), and the
//                time shows at midnight too.
// A TextStyle is a plain aggregate: other texts are one initialiser away.
struct TextStyle {
  enum class Fraction : std::uint8_t {
    none,      // whole seconds, rounded down
    millis,    // always ".mmm", cut to the millisecond
    shortest,  // none for a whole second, ".mmm" for a whole millisecond, else ".uuuuuu"
  };
  enum class Years : std::uint8_t {
    padded,       // at least four digits
    signed_wide,  // the same, with "+" before years past 9999
  };
  char separator = 'T';  // between the date and the time of day
  Fraction fraction = Fraction::none;
  Years years = Years::padded;
  std::string_view zone = "Z";
  bool date_alone_at_midnight = false;  // the date without time or zone when the time shows 00:00:00
  bool zone_after_number = false;       // the zone also follows an instant written as a number
  // Instants in other years are written as the number given, in decimal.
  std::int64_t min_year = INT64_MIN;
  std::int64_t max_year = INT64_MAX;

  static constexpr TextStyle log() { return {.separator = ' ', .fraction = Fraction::millis}; }
  static constexpr TextStyle rfc3339() { return {}; }
  static constexpr TextStyle script() { return {.fraction = Fraction::shortest, .min_year = 0, .max_year = 9999}; }
  static constexpr TextStyle info() { return {.years = Years::signed_wide, .min_year = -262144, .max_year = 262143}; }
  static constexpr TextStyle agent() { return {.zone = "+00:00", .min_year = 0, .max_year = 9999}; }
  static constexpr TextStyle display_in(std::string_view zone) {
    return {.separator = ' ', .zone = zone, .zone_after_number = true, .min_year = 0, .max_year = 9999};
  }
  static constexpr TextStyle display() {
    TextStyle s = display_in(" UTC");
    s.date_alone_at_midnight = true;
    return s;
  }
};

// An instant given as microseconds, or as whole seconds, since 1970-01-01 UTC; the fraction
// is split off towards minus infinity (-1 µs is 23:59:59.999999 of the day before).
std::string micros_text(std::int64_t micros, const TextStyle& style);
std::string seconds_text(std::int64_t seconds, const TextStyle& style);
void append_seconds_text(std::string& out, std::int64_t seconds, const TextStyle& style);

// A clock reading, and now, in TextStyle::log().
std::string utc_text(std::chrono::system_clock::time_point t);
std::string utc_text_now();

// A date of the proleptic Gregorian calendar (year 0 is 1 BC); month 1..12, day 1..31.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// Days since 1970-01-01 of a date, and back; exact over the whole 64-bit day range that
// the year arithmetic does not overflow.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

// A UTC instant as its date and time of day, from microseconds since the epoch; the
// fraction of a second is dropped towards minus infinity (-1 µs is 23:59:59 of the day
// before). Exact over the whole 64-bit range.
struct CivilTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};
CivilTime civil_from_micros(std::int64_t micros);

}  // namespace zorva::time
