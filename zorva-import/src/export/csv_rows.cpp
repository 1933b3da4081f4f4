/*
 * Appends CSV rows to a string, quoting fields only where needed, and computes a field's written
 * size without writing it.
 */
#include "zorva/import/csv_rows.h"

#include <algorithm>

namespace zorva::import::csv_rows {

namespace {

// A present text equal to kNull is quoted, which tells it from a missing cell's bare kNull.
bool quoted(std::string_view text) { return text == kNull || text.find_first_of(",\"\r\n") != std::string_view::npos; }

}  // namespace

std::size_t field_size(std::string_view text) {
  if (!quoted(text)) return text.size();
  // Must match append_field: a"b takes 3 + 2 + 1 = 6 bytes.
  return text.size() + 2 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
}

void append_field(std::string& out, std::string_view text) {
  if (!quoted(text)) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_row(std::string& out, std::span<const std::optional<std::string_view>> cells) {
  if (cells.empty()) return;
  for (const auto& cell : cells) {
    if (cell) {
      append_field(out, *cell);
    } else {
      out += kNull;
    }
    out += ',';
  }
  // Replaces the last cell's comma; with no cells it would hit earlier output.
  out.back() = '\n';
}

}  // namespace zorva::import::csv_rows
