#include "zorva/base/utf8.h"

namespace zorva::utf8 {

namespace {

struct Lead {
  std::size_t len = 0;  // 0: not a lead byte
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;  // range of the second byte
};

// The second-byte ranges rule out overlong forms, surrogates and values past U+10FFFF.
Lead lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// How many bytes at s[i] agree with a well-formed sequence, and the sequence's length.
std::size_t matched(std::string_view s, std::size_t i, std::size_t& len) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (b[i] < 0x80) {
    len = 1;
    return 1;
  }
  const Lead l = lead(b[i]);
  len = l.len;
  if (l.len == 0) return 1;
  std::size_t good = 1;
  if (i + 1 < n && b[i + 1] >= l.lo && b[i + 1] <= l.hi) {
    good = 2;
    while (good < l.len && i + good < n && b[i + good] >= 0x80 && b[i + good] <= 0xBF) ++good;
  }
  return good;
}

}  // namespace

std::size_t sequence_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len = 0;
  const std::size_t good = matched(s, i, len);
  return len != 0 && good == len ? len : 0;
}

std::size_t invalid_at(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  return matched(s, i, len);
}

std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t k = sequence_at(s, i);
    if (k == 0) break;
    i += k;
  }
  return i;
}

bool valid(std::string_view s) { return valid_prefix(s) == s.size(); }

void append_lossy(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t k = sequence_at(s, i);
    if (k != 0) {
      out.append(s.data() + i, k);
      i += k;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_at(s, i);
    }
  }
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lossy(out, s);
  return out;
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

namespace {
// The code point of the well-formed sequence of length len at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
  }
}
}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t len = sequence_at(s, b);
    if (len == 0 || !is_space(decode(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    const std::size_t len = sequence_at(s, start);
    if (len != e - start || !is_space(decode(s, start, len))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace zorva::utf8
