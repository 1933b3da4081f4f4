/*
 * Reads decimal floating-point literals and, separately, the words inf, infinity and nan. A
 * hand-written scan decides whether the whole text is a literal; parse_literal then lets
 * from_chars compute the value and uses the scan's sign and magnitude for the rest.
 */
#include "zorva/base/number.h"
#include "zorva/base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zorva::number {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

struct Scan {
  bool ok = false;
  bool neg = false;
  std::size_t body = 0;  // offset after the sign
  // For out-of-range results: decimal magnitude of the first non-zero digit.
  std::int64_t magnitude = 0;
};

Scan scan(std::string_view s) {
  Scan r;
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) r.neg = s[i++] == '-';
  r.body = i;
  std::size_t int_start = i;
  while (i < n && digit(s[i])) ++i;
  std::size_t int_digits = i - int_start;
  std::size_t frac_start = i, frac_digits = 0;
  if (i < n && s[i] == '.') {
    ++i;
    frac_start = i;
    while (i < n && digit(s[i])) ++i;
    frac_digits = i - frac_start;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return r;
  std::int64_t exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t es = i;
    while (i < n && digit(s[i])) {
      // Growth stops once the exponent reaches 1'000'000'000, so it stays below ten thousand
      // million and cannot overflow. Further digits are still consumed.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (i == es) return r;
    if (eneg) exp = -exp;
  }
  if (i != n) return r;
  r.ok = true;
  // Position of the first non-zero digit as a power of ten.
  std::int64_t mag = 0;
  bool found = false;
  for (std::size_t k = 0; k < int_digits && !found; ++k)
    if (s[int_start + k] != '0') mag = static_cast<std::int64_t>(int_digits - k - 1), found = true;
  for (std::size_t k = 0; k < frac_digits && !found; ++k)
    if (s[frac_start + k] != '0') mag = -static_cast<std::int64_t>(k + 1), found = true;
  // For "12e400" this is 1 + 400 = 401, and for "0.001e-400" it is -3 - 400 = -403.
  r.magnitude = mag + exp;
  return r;
}

// Only a is lowered, so b must be given in lower case.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (utf8::ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_literal(std::string_view s) { return scan(s).ok; }

std::optional<double> parse_literal(std::string_view s) {
  Scan sc = scan(s);
  if (!sc.ok) return std::nullopt;
  // from_chars accepts no leading plus, so it gets the text after the sign. The sign is applied at
  // the end, which also keeps "-0" negative.
  std::string_view body = s.substr(sc.body);
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error and leaves v alone. The
    // magnitude tells them apart: 1e400 gives infinity, 1e-400 gives zero.
    v = sc.magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return sc.neg ? -v : v;
}

std::optional<double> parse_word(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  if (ieq(s, "inf") || ieq(s, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // A sign before nan is accepted and has no effect.
  if (ieq(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace zorva::number
