#pragma once
// Byte-level text helpers shared by the readers: ASCII white-space trimming (UTF-8 checks,
// Unicode white space and ASCII lower-casing are base's utf8::). Inputs are untrusted bytes.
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

}  // namespace zorva::import::text
