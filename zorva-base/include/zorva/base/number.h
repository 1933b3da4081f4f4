#pragma once
// The decimal literal grammar of every number read from text (import values, option values):
//   [+-]? ( digits [ "." digits? ] | "." digits ) ( [eE] [+-]? digits )?
// and the words of the non-finite values.
#include <optional>
#include <string_view>

namespace zorva::number {

// The literal's value, correctly rounded; overflow gives a signed infinity and
// underflow a signed zero. None when `s` is not exactly one literal.
std::optional<double> parse_literal(std::string_view s);
bool is_literal(std::string_view s);

// [+-]? (inf | infinity | nan), any letter case.
std::optional<double> parse_word(std::string_view s);

}  // namespace zorva::number
