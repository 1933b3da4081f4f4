#pragma once
// Titles from names stored in lower case ("viridis" → "Viridis").
#include <string>
#include <string_view>

namespace zorva::app::text {

// The text with its first character replaced by its full Unicode upper-case mapping (ß
// gives SS); the rest is kept as it is. Text that is not UTF-8 at its start is returned as is.
std::string capitalize_first(std::string_view text);

}  // namespace zorva::app::text
