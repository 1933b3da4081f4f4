/*
 * Byte-level helpers for ASCII trimming, blank tests, lower-casing and JSON string quoting; the
 * UTF-8 checks are passed on to zorva::utf8.
 */
#include "common/text.h"

#include <cstdint>

#include "zorva/base/utf8.h"

namespace zorva::import::text {

// When all of `s` is blank the result is an empty view that still points into `s`.
std::string_view trim_ascii_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_ws(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_ascii_ws(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool is_blank_ascii(std::string_view s) {
  for (char c : s)
    if (!is_ascii_ws(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_utf8(std::string_view s) { return utf8::valid(s); }

std::string utf8_lossy(std::string_view s) { return utf8::lossy(s); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace zorva::import::text
