/*
 * Turns counts, measured numbers, stored property values and times into short display texts.
 * value_list chooses by the JSON kind, builds on count and number, and calls itself for array
 * elements; format_timestamp stands apart and reshapes the script module's time text.
 */
#include "window/format.h"

#include <cmath>
#include <string_view>

#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/script/words.h"
#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::app::display {

std::string count(std::uint64_t n) { return workbench::jobs::count_text(n); }

std::string number(double v) {
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  // NaN and infinity fail this test and so take the exponent form.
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
      // The sign check makes the unsigned cast exact. Negatives follow the rules of number: -5 is
      // written whole, while -2000000 takes the exponent form.
      return v.as_i64() >= 0 ? count(static_cast<std::uint64_t>(v.as_i64())) : number(static_cast<double>(v.as_i64()));
    case K::F64: return number(v.as_f64());
    case K::String: return v.as_string();
    case K::Array: {
      const auto& items = v.as_array();
      std::string out;
      // An array of 8 shows six elements and then the total of 8; an empty one gives an empty
      // text. Nested arrays get the same cap of their own.
      for (std::size_t i = 0; i < items.size() && i < 6; ++i) {
        if (i > 0) out += ", ";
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

}  // namespace zorva::app::display

namespace zorva::app::ui {

std::string format_timestamp(std::int64_t micros) {
  constexpr std::int64_t kSecond = 1'000'000;
  // Integer division truncates toward zero, so times before 1970 need the step below: -1500000
  // gives -1000000, which is later than the input, and becomes -2000000.
  std::int64_t whole = micros / kSecond * kSecond;
  if (whole > micros) whole -= kSecond;  // toward negative infinity
  std::string text = script::format_time(whole);
  constexpr std::string_view kMidnight = "T00:00:00Z";
  // Tested after rounding down, so a time 0.4 seconds past midnight also shows as the bare date.
  if (text.size() >= kMidnight.size() && text.ends_with(kMidnight)) {
    text.resize(text.size() - kMidnight.size());
    return text;
  }
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  while (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

}  // namespace zorva::app::ui
