/*
 * Decides from the text alone whether it is an integer in its one accepted spelling, giving its
 * value, or a number in the wider sense.
 */
#include "values/value_rules.h"

#include <cstdint>

#include "zorva/base/number.h"

namespace zorva::import::dialect {

std::optional<std::int64_t> parse_canonical_int(std::string_view t) {
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && t[0] == '-') neg = true, i = 1;
  std::size_t nd = t.size() - i;
  if (nd == 0 || nd > 19) return std::nullopt;
  // `0` passes, while `007` and `-0` do not, so no integer has two spellings.
  if (t[i] == '0' && (nd > 1 || neg)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t k = i; k < t.size(); ++k) {
    char c = t[k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits fit in u64
  }
  constexpr std::uint64_t max_pos = 9'223'372'036'854'775'807ULL;
  if (neg) {
    if (v > max_pos + 1) return std::nullopt;
    // 9223372036854775808 fits only when negative, and INT64_MIN is returned directly because
    // int64 has no positive counterpart to negate.
    return v == max_pos + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  }
  if (v > max_pos) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

bool is_number_text(std::string_view t) {
  if (t == "NaN" || t == "nan" || t == "inf" || t == "-inf" || t == "Infinity" || t == "-Infinity")
    return true;
  return number::is_literal(t);  // a literal is ASCII, so it is UTF-8
}

}  // namespace zorva::import::dialect
