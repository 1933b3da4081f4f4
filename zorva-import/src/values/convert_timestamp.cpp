// Timestamp texts: integer counts pass through; ISO-8601 instants are read by a small
// fixed-format parser (RFC 3339 and the space/T forms with or without an offset).
#include <cstdint>
#include <optional>

#include "values/convert.h"
#include "values/text.h"
#include "zorva/base/time.h"

namespace zorva::import::convert {
namespace {

// Walks once through a text it only views. `i` never passes `s.size()`, which keeps the
// subtraction in `digits` from wrapping.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i == s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  // Takes exactly `n` digits or none: on failure `i` stays where it was, because it moves only
  // after the whole group has been read.
  std::optional<int> digits(std::size_t n) {
    if (s.size() - i < n) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The fraction counts forward from the floored second, so half a second before zero is seconds -1,
// nanos 500,000,000.
struct Instant {
  std::int64_t seconds = 0;  // floor
  std::int64_t nanos = 0;    // 0 ..= 999,999,999
};

std::optional<Instant> parse_instant(std::string_view s) {
  Cursor c{s};
  auto y = c.digits(4);
  if (!y || !c.take('-')) return std::nullopt;
  auto mo = c.digits(2);
  if (!mo || !c.take('-')) return std::nullopt;
  auto d = c.digits(2);
  // The month is checked here because it indexes `mdays` next.
  if (!d || *mo < 1 || *mo > 12) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test adds 0 or 1: February has 29 days in 2024 and 28 in 1900.
  int dim = mdays[*mo - 1] + (*mo == 2 && leap(*y));
  if (*d < 1 || *d > dim) return std::nullopt;
  std::int64_t secs = time::days_from_civil({*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)}) * 86400;
  if (c.done()) return Instant{secs, 0};

  char sep = c.s[c.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  ++c.i;
  auto hh = c.digits(2);
  if (!hh || !c.take(':')) return std::nullopt;
  auto mm = c.digits(2);
  if (!mm || !c.take(':')) return std::nullopt;
  auto ss = c.digits(2);
  // Second 60 is let through for leap seconds and simply carries: 23:59:60 adds 86,400, the next
  // day's midnight.
  if (!ss || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
  std::int64_t nanos = 0;
  if (c.take('.')) {
    std::size_t start = c.i;
    std::int64_t scale = 100'000'000;
    // The first digit is worth 100,000,000, so `.5` gives 500,000,000. From the tenth digit on
    // `scale` is 0: further digits are read but cut off, and `nanos` stays below one second.
    while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      nanos += (c.s[c.i] - '0') * scale;
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return std::nullopt;
  }
  secs += *hh * 3600 + *mm * 60 + *ss;
  if (!c.done()) {
    if (c.take('Z') || c.take('z')) {
    } else if (c.peek('+') || c.peek('-')) {
      int sign = c.s[c.i] == '-' ? -1 : 1;
      ++c.i;
      auto oh = c.digits(2);
      if (!oh) return std::nullopt;
      int om = 0;
      if (!c.done()) {
        // The colon is optional: `+02`, `+0230` and `+02:30` are all read.
        c.take(':');
        auto m = c.digits(2);
        if (!m) return std::nullopt;
        om = *m;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      // Local time ahead of UTC is an earlier instant, hence the minus: 02:00:00+02:00 is 7200 -
      // 7200 = 0 seconds into the day. A text without an offset counts as UTC.
      secs -= sign * (*oh * 3600 + om * 60);
    } else {
      return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
  } else if (sep == 't') {
    return std::nullopt;  // the lower-case separator is RFC 3339 only, which needs an offset
  }
  return Instant{secs, nanos};
}

std::string message(std::string_view before, std::string_view text, std::string_view after) {
  std::string m(before);
  m += text;
  m += after;
  return m;
}

}  // namespace

Result<std::int64_t, std::string> parse_timestamp(std::string_view text_in, std::string_view unit) {
  if (auto v = parse_signed_int(text_in)) return *v;
  auto inst = parse_instant(utf8::trim_white_space(text_in));
  if (!inst) return fail(message("`", text_in, "` is not an integer or ISO-8601 timestamp"));
  std::int64_t s = inst->seconds, r = inst->nanos;
  if (unit == "s") return s;
  // Adding the fraction to floored seconds also holds for negative times: -1 s and 500,000,000 ns
  // give -1000 + 500 = -500 ms.
  if (unit == "ms") return s * 1000 + r / 1'000'000;
  if (unit == "us") return s * 1'000'000 + r / 1000;
  if (unit == "ns") {
    std::int64_t out;
    // Four-digit years can exceed int64 in this unit: year 9999 is about 2.5e20 ns, and the limit
    // is about 9.2e18.
    if (__builtin_mul_overflow(s, std::int64_t{1'000'000'000}, &out) ||
        __builtin_add_overflow(out, r, &out))
      return fail(message("`", text_in, "` does not fit an int64 in ") + std::string(unit));
    return out;
  }
  return fail(message("timestamp unit `", unit, "`"));
}

}  // namespace zorva::import::convert
