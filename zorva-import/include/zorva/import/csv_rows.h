#pragma once
// Lines of the CSV tables a table set holds (nodes.csv, edges.csv), written as the
// table-set reader reads them back.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorva::import::csv_rows {

// What a null cell is written as.
inline constexpr std::string_view kNull = "\\N";

// A field: unchanged unless it holds a comma, a double quote, a CR or LF, or is exactly
// kNull; then quoted with inner quotes doubled.
void append_field(std::string& out, std::string_view text);
// The length of append_field's text for `text`, found by the same test.
std::size_t field_size(std::string_view text);

// One line: the cells joined by commas, a null cell as kNull, then a line feed; nothing
// for no cells.
void append_row(std::string& out, std::span<const std::optional<std::string_view>> cells);

}  // namespace zorva::import::csv_rows
