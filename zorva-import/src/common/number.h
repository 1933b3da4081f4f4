#pragma once
// The decimal literal grammar shared by every number test of the import:
//   [+-]? ( digits [ "." digits? ] | "." digits ) ( [eE] [+-]? digits )?
#include <optional>
#include <string_view>

namespace zorva::import::number {

// The literal's value, correctly rounded; overflow gives a signed infinity and
// underflow a signed zero. None when `s` is not exactly one literal.
std::optional<double> parse_literal(std::string_view s);
bool is_literal(std::string_view s);

// [+-]? (inf | infinity | nan), any letter case.
std::optional<double> parse_word(std::string_view s);

}  // namespace zorva::import::number
