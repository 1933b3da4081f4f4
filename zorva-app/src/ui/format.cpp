/*
 * Turns values into display text in two layers: the cell functions choose a form from the value's
 * kind or the column's type, then hand over to `count`, `number` or the timestamp functions. Text
 * that does not parse as its type comes back unchanged rather than as an error. Timestamps are
 * microseconds throughout, shifted by the zone's minutes first and rounded down to the second
 * afterwards.
 */
#include "ui/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/base/number.h"
#include "zorva/base/time.h"
#include "zorva/store/schema.h"
#include "zorva/store/semantics.h"
#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::app::display {

std::string count(std::uint64_t n) { return workbench::jobs::count_text(n); }

std::string number(double v) {
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  // The ranges are tested before rounding, so 99.996 still gets two decimals and reads "100.00".
  // Not-a-number and the infinities fail this test and go to the exponent form.
  if (a >= 0.001 && a < 1'000'000.0) {
    if (a >= 100.0 || v == std::trunc(v)) return format::fixed(v, 0);
    return format::fixed(v, a >= 1.0 ? 2 : 4);
  }
  return format::exponent(v, 2);
}

std::string value_list(const json::Value& v) {
  using K = json::Value::Kind;
  switch (v.kind()) {
    case K::U64: return count(v.as_u64());
    case K::I64:
      // `count` takes unsigned numbers only, so a negative one goes through `number` and loses the
      // digit grouping.
      return v.as_i64() >= 0 ? count(static_cast<std::uint64_t>(v.as_i64())) : number(static_cast<double>(v.as_i64()));
    case K::F64: return number(v.as_f64());
    case K::String: return v.as_string();
    case K::Array: {
      const auto& items = v.as_array();
      std::string out;
      for (std::size_t i = 0; i < items.size() && i < 6; ++i) {
        if (i > 0) out += ", ";
        // A nested array is cut to six elements by its own call and gets no brackets: [[1, 2], 3]
        // reads "1, 2, 3".
        out += value_list(items[i]);
      }
      if (items.size() > 6) {
        out += " \u2026 (";
        format::append_int(out, static_cast<std::uint64_t>(items.size()));
        out += " values)";
      }
      return out;
    }
    default: return json::to_compact(v);
  }
}

namespace {

template <class T>
std::optional<T> whole(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be the number: "12a" stops early, an empty text has no digits and a too
  // large one is out of range, and each gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string stored_value(const store::schema::PropType& type, std::string_view text) {
  using K = store::schema::PropType::Kind;
  switch (type.kind()) {
    case K::Timestamp: {
      const auto v = whole<std::int64_t>(text);
      if (!v) break;
      const std::int64_t micros = store::semantics::to_micros(*v, type.timestamp()->unit);
      const auto& tz = type.timestamp()->tz;
      // A column without a zone counts as offset 0; a named zone gives none. Both are then written
      // in UTC.
      const std::optional<std::int32_t> offset = tz ? ui::zone_offset(*tz) : std::optional<std::int32_t>(0);
      return offset && *offset != 0 ? ui::format_timestamp(micros, *offset) : ui::format_timestamp(micros);
    }
    case K::F32:
    case K::F64:
      if (const auto v = zorva::number::parse_literal(text)) return number(*v);
      break;
    // Whole numbers are values, not counts: plain decimal, as stored.
    default: break;
  }
  return std::string(text);
}

std::string result_value(const analysis::column::MappedColumn& data, std::size_t i, const analysis::result::ColumnKind& kind) {
  namespace sa = store::array;
  const double v = analysis::column::value_f64(data, i);
  if (std::holds_alternative<sa::TypedArray<float>>(data) || std::holds_alternative<sa::TypedArray<double>>(data))
    return std::isnan(v) ? std::string() : number(v);
  // Tested before the kind, so a sentinel in a category column is empty too instead of being
  // looked up as a name. The largest 64-bit value becomes 2^64 as a double, as does the literal it
  // is compared with.
  const bool none = (std::holds_alternative<sa::TypedArray<std::uint32_t>>(data) && v == 4294967295.0) ||
                    (std::holds_alternative<sa::TypedArray<std::uint64_t>>(data) && v >= 18446744073709551615.0) ||
                    (std::holds_alternative<sa::TypedArray<std::int64_t>>(data) && v == -1.0);
  if (none) return {};
  if (!std::holds_alternative<analysis::result::Numeric>(kind.base())) return analysis::column::format_value(data, i, kind);
  // The upper bound keeps the cast defined, since a double of 2^64 or more does not fit the
  // unsigned type.
  if (v >= 0.0 && v < 18446744073709551615.0) return count(static_cast<std::uint64_t>(v));
  return number(v);
}

}  // namespace zorva::app::display

namespace zorva::app::ui {

namespace {

constexpr std::int64_t kSecond = 1'000'000;

// Rounded down to the whole second, so that a number outside the calendar is too; the
// microseconds before the first whole second that 64 bits hold have none to round to.
std::int64_t whole_second(std::int64_t micros) {
  // The remainder takes the sign of `micros`, so times before 1970 need one more second taken off:
  // -1 has remainder -1 and becomes -1000000, while 1500000 simply drops to 1000000.
  const std::int64_t rem = micros % kSecond;
  if (rem >= 0) return micros - rem;
  return micros < std::numeric_limits<std::int64_t>::min() + kSecond ? micros : micros - rem - kSecond;
}

}  // namespace

std::string format_timestamp(std::int64_t micros) {
  return time::micros_text(whole_second(micros), time::TextStyle::display());
}

std::optional<std::int32_t> zone_offset(std::string_view tz) {
  if (tz == "UTC" || tz == "Z" || tz == "Etc/UTC" || tz == "GMT") return 0;
  if (tz.size() < 3 || (tz[0] != '+' && tz[0] != '-')) return std::nullopt;
  const auto digits = [&](std::size_t at) -> std::optional<int> {
    // The length is checked first, so neither digit is read past the end of the text.
    if (at + 2 > tz.size() || tz[at] < '0' || tz[at] > '9' || tz[at + 1] < '0' || tz[at + 1] > '9') return std::nullopt;
    return (tz[at] - '0') * 10 + (tz[at + 1] - '0');
  };
  const auto hours = digits(1);
  if (!hours || *hours > 23) return std::nullopt;
  int minutes = 0;
  if (tz.size() > 3) {
    // The colon is optional: "+05:30" and "+0530" both give 330.
    const std::size_t at = tz[3] == ':' ? 4 : 3;
    const auto m = digits(at);
    // The minutes must end the text, so anything after them makes the zone unknown.
    if (!m || *m > 59 || at + 2 != tz.size()) return std::nullopt;
    minutes = *m;
  }
  const std::int32_t total = *hours * 60 + minutes;
  // The sign goes on the total, not on the hours, so "-00:30" keeps its sign and gives -30.
  return tz[0] == '-' ? -total : total;
}

std::string format_timestamp(std::int64_t micros, std::int32_t offset_minutes) {
  if (offset_minutes == 0) return format_timestamp(micros);
  constexpr std::int64_t kMinute = 60'000'000;
  std::int64_t local = 0;
  // A shift that leaves the 64-bit range falls back to the unshifted time in UTC.
  if (__builtin_add_overflow(micros, offset_minutes * kMinute, &local)) return format_timestamp(micros);
  // Split without the sign, which is written separately: -330 gives 5 and 30, hence " -05:30".
  const std::int32_t a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  const std::string zone = fmt::format(" {}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', a / 60, a % 60);
  return time::micros_text(whole_second(local), time::TextStyle::display_in(zone));
}

}  // namespace zorva::app::ui
