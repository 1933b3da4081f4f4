#pragma once
// The short texts the workbench shows for counts, measured values, stored property values
// and times. Pure functions: no locale, the same text everywhere; safe on any thread.
// (The namespace is not `fmt`: inside zorva::app that would hide the {fmt} library.)
#include <cstdint>
#include <string>

namespace zorva::json {
class Value;
}

namespace zorva::app::display {

// Exact decimal digits grouped by three from the right with thin spaces: "1 234 567".
std::string count(std::uint64_t n);
// 0.001 <= |v| < 1e6: fixed with 0 (|v| >= 100 or whole), 2 (|v| >= 1) or 4 decimals;
// otherwise three significant digits in exponent form (1.23e6); "0" for ±0.
std::string number(double v);
// A table cell: non-negative integers as counts, other numbers as `number`, strings bare,
// arrays as their first six elements joined with ", " (then " … (n values)"), the rest as
// compact JSON.
std::string value_list(const json::Value& v);

}  // namespace zorva::app::display

namespace zorva::app::ui {

// The UTC date ("2024-03-01") at midnight, else "2024-03-01 12:30:00 UTC"; rounded down
// to the second.
std::string format_timestamp(std::int64_t micros);

}  // namespace zorva::app::ui
