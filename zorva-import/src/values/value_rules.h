#pragma once
// The two value rules every reader of the import shares, so that a text is an integer
// ID, an integer cell or a number alike in an edge list, a table, a graph file and a
// node-link document. Both are pure and allocate nothing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorva::import::dialect {

// An optional '-', 1 to 19 digits, no leading zero, not "-0", within the i64 range.
std::optional<std::int64_t> parse_canonical_int(std::string_view text);
// UTF-8 and either one of NaN, nan, inf, -inf, Infinity, -Infinity or a decimal literal.
bool is_number_text(std::string_view text);

}  // namespace zorva::import::dialect
