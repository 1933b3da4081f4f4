/*
 * Trims and tests text byte by byte against `is_ascii_ws`; trimming copies nothing and returns a
 * view into the caller's bytes.
 */
#include "values/text.h"

#include <cstdint>

#include "zorva/base/utf8.h"

namespace zorva::import::text {

std::string_view trim_ascii_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_ws(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_ascii_ws(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// An empty text counts as blank.
bool is_blank_ascii(std::string_view s) {
  for (char c : s)
    if (!is_ascii_ws(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace zorva::import::text
