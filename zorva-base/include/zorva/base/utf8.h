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

// The character of the well-formed sequence at s[i] and the sequence's length; when none
// starts there, len is 0 and cp is U+FFFD.
struct CodePoint {
  char32_t cp = 0xFFFD;
  std::size_t len = 0;
};
CodePoint decode_at(std::string_view s, std::size_t i);

bool valid(std::string_view s);
// Length of the longest well-formed prefix of s.
std::size_t valid_prefix(std::string_view s);

void append_lossy(std::string& out, std::string_view s);
// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append(std::string& out, char32_t cp);
std::string lossy(std::string_view s);

// s when it holds at most `max_chars` characters, else its first `keep_chars` and "…";
// reads no further than it keeps, however long s is.
std::string shortened(std::string_view s, std::size_t max_chars, std::size_t keep_chars);

// s without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view s);
// Length of the White_Space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i);

// s with A-Z lower-cased; every other byte, UTF-8 sequences included, unchanged.
std::string ascii_lower(std::string_view s);
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Whether a and b are the same once A-Z are lower-cased in both.
bool ascii_equal_folded(std::string_view a, std::string_view b);
// s with the Unicode full lower-case mapping (a capital sigma ending a word becomes the
// final small sigma); bytes that are not well-formed UTF-8 are kept as they are.
std::string lower(std::string_view s);


}  // namespace zorva::utf8
