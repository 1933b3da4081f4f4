#pragma once
// Byte-level text helpers shared by the readers: ASCII white-space trimming and lower-casing
// (UTF-8 checks and Unicode white space are base's utf8::). Inputs are untrusted bytes; nothing here allocates unless it
// returns a string.
#include <cstddef>
#include <string>
#include <string_view>

#include "zorva/base/utf8.h"

namespace zorva::import::text {

// Tab, line feed, form feed, carriage return, space (not vertical tab).
inline bool is_ascii_ws(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
std::string_view trim_ascii_ws(std::string_view s);
bool is_blank_ascii(std::string_view s);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace zorva::import::text
