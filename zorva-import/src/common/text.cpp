#include "common/text.h"

#include <cstdint>

#include "zorva/base/utf8.h"

namespace zorva::import::text {
namespace {

// Length of a Unicode white-space character starting at p, or 0.
std::size_t ws_at(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (n >= 3) {
    if (c == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;
    if (c == 0xE2 && p[1] == 0x80 &&
        ((p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF))
      return 3;
    if (c == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;
    if (c == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;
  }
  return 0;
}

// Length of a Unicode white-space character ending at p[n-1], or 0.
std::size_t ws_before(const unsigned char* p, std::size_t n) {
  if (n >= 1 && ws_at(p + n - 1, 1) == 1) return 1;
  if (n >= 2 && ws_at(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && ws_at(p + n - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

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

std::string_view trim_unicode_ws(std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t k = ws_at(p + b, e - b);
    if (k == 0) break;
    b += k;
  }
  while (e > b) {
    std::size_t k = ws_before(p + b, e - b);
    if (k == 0) break;
    e -= k;
  }
  return s.substr(b, e - b);
}

std::size_t unicode_ws_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  return ws_at(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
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
