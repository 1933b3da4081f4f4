#pragma once
// Wall-clock texts, Unix seconds and the proleptic Gregorian calendar. Log lines, lock
// records, reports and timestamp columns use these.
#include <chrono>
#include <cstdint>
#include <string>

namespace zorva::time {

// Whole seconds since 1970-01-01 UTC; 0 for instants before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
std::uint64_t unix_seconds();

// "%Y-%m-%d %H:%M:%S%.3fZ" in UTC, e.g. "2026-03-01 08:05:09.042Z" (milliseconds truncated).
std::string utc_text(std::chrono::system_clock::time_point t);
std::string utc_text_now();

// RFC 3339 without fractional seconds: "2025-01-01T00:00:00Z" for 1735689600.
void append_rfc3339(std::string& out, std::uint64_t unix_seconds);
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
