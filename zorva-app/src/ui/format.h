#pragma once
// The short texts the workbench shows for counts, measured values, stored property values
// and times. Pure functions: no locale, the same text everywhere; safe on any thread.
// (The namespace is not `fmt`: inside zorva::app that would hide the {fmt} library.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/analysis/column.h"

namespace zorva::json {
class Value;
}
namespace zorva::store::schema {
struct PropType;
}
namespace zorva::analysis::result {
struct ColumnKind;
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
// A stored property cell by its column's type: a timestamp (in the column's unit) as
// `format_timestamp`, shifted into the column's zone when that is a fixed offset ("+02:00",
// then written with it instead of "UTC"); floats as `number`; anything else (whole numbers
// in plain decimal), or a text that is not the number its type says, as it is.
std::string stored_value(const store::schema::PropType& type, std::string_view text);
// Element i of a result column: floats as `number` (not-a-number empty), categories by
// name, masks as yes / no, whole numbers as `count`; the "none" sentinels (the largest
// unsigned 32- or 64-bit value, -1 in a signed column) are empty.
std::string result_value(const analysis::column::MappedColumn& data, std::size_t i, const analysis::result::ColumnKind& kind);

}  // namespace zorva::app::display

namespace zorva::app::ui {

// The UTC date ("2024-03-01") at midnight, else "2024-03-01 12:30:00 UTC"; rounded down
// to the second.
std::string format_timestamp(std::int64_t micros);
// The same in a zone `offset_minutes` east of UTC, written with the offset and the time even
// at midnight ("2024-03-01 00:00:00 +02:00"); outside the calendar the number and the offset.
std::string format_timestamp(std::int64_t micros, std::int32_t offset_minutes);
// Minutes east of UTC of a zone written as an offset ("+05:30", "-08", "UTC", "Z"); none for
// a named zone.
std::optional<std::int32_t> zone_offset(std::string_view tz);

}  // namespace zorva::app::ui
