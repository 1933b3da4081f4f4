#pragma once
// UTF-8 checks and the lossy text form (each maximal invalid subsequence becomes one
// U+FFFD), used wherever bytes from outside (paths, IDs, files) are shown or written.
#include <cstddef>
#include <string>
#include <string_view>

namespace zorva::utf8 {

// Length of the well-formed sequence starting at s[i], or 0 when it is not one.
std::size_t sequence_at(std::string_view s, std::size_t i);
// Length of the maximal invalid subsequence at s[i], which is not a well-formed sequence.
std::size_t invalid_at(std::string_view s, std::size_t i);

bool valid(std::string_view s);
// Length of the longest well-formed prefix of s.
std::size_t valid_prefix(std::string_view s);

void append_lossy(std::string& out, std::string_view s);
// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append(std::string& out, char32_t cp);
std::string lossy(std::string_view s);

// Unicode white space (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t cp);
// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

}  // namespace zorva::utf8
