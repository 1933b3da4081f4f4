/*
 * Validates, decodes, encodes, trims, shortens and lowercases UTF-8 held in plain byte strings.
 * Well-formedness is decided in one place: lead() gives the expected length and second-byte range,
 * matched() counts the bytes that agree, and sequence_at, invalid_at and decode_at turn that count
 * into answers for the loops above them. Those loops step by the returned length, so they depend
 * on it being nonzero wherever they continue. Malformed input is replaced by append_lossy but
 * copied through unchanged by lower. Trimming and shortening look at byte patterns only and do not
 * validate.
 */
#include "zorva/base/utf8.h"
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zorva::utf8 {

namespace {

// The defaults are the full continuation range, so only E0, ED, F0 and F4 need a narrower second
// byte.
struct Lead {
  std::size_t len = 0;  // 0: not a lead byte
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;  // range of the second byte
};

// The second-byte ranges rule out overlong forms, surrogates and values past U+10FFFF.
Lead lead(unsigned char c) {
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to length 0.
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3};
  // The cap at 9F keeps out surrogates: ED A0 80 would decode to U+D800.
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// How many bytes at s[i] agree with a well-formed sequence, and the sequence's length.
std::size_t matched(std::string_view s, std::size_t i, std::size_t& len) {
  // i must be below s.size(), since b[i] is read without a check.
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (b[i] < 0x80) {
    len = 1;
    return 1;
  }
  const Lead l = lead(b[i]);
  len = l.len;
  // A byte that cannot lead counts as one bad byte, with len 0 telling the caller that no sequence
  // starts here.
  if (l.len == 0) return 1;
  std::size_t good = 1;
  // For E2 82 followed by 'A', good stops at 2 while len is 3, so both bytes form one malformed
  // unit. For E0 80 the second byte is out of range and good stays 1.
  if (i + 1 < n && b[i + 1] >= l.lo && b[i + 1] <= l.hi) {
    good = 2;
    while (good < l.len && i + good < n && b[i + good] >= 0x80 && b[i + good] <= 0xBF) ++good;
  }
  return good;
}

}  // namespace

// Gives 0 both at the end of s and at a malformed or cut-off sequence, so callers that must tell
// these apart check i first.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len = 0;
  const std::size_t good = matched(s, i, len);
  return len != 0 && good == len ? len : 0;
}

// Meant for a position where sequence_at gave 0, with i inside s. The result is at least 1, which
// is what keeps the skipping loops moving.
std::size_t invalid_at(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  return matched(s, i, len);
}

CodePoint decode_at(std::string_view s, std::size_t i) {
  const std::size_t len = sequence_at(s, i);
  if (len == 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  if (len == 1) return {p[0], 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. E2 82 AC goes 0x2, 0x82, 0x20AC.
  char32_t cp = p[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {cp, len};
}

// Stops before the first malformed or truncated sequence, so the result falls on a character
// boundary and equals s.size() only for well-formed text.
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
      // These three bytes are U+FFFD, written once per malformed unit rather than once per byte.
      out += "\xEF\xBF\xBD";
      i += invalid_at(s, i);
    }
  }
}

// The value is not checked, so cp has to be a Unicode scalar value for the output to be well
// formed. 0x3C3 becomes CF 83.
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
  // Exact for well-formed input; a single bad byte grows to three, so the string may still
  // reallocate.
  out.reserve(s.size());
  append_lossy(out, s);
  return out;
}

namespace {

// Length of a White_Space character starting at p, or 0.
std::size_t ws_at(const unsigned char* p, std::size_t n) {
  // n must be at least 1; longer forms are tried only when enough bytes remain.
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

// Length of a White_Space character ending at p[n-1], or 0.
std::size_t ws_before(const unsigned char* p, std::size_t n) {
  // Each probe must match its whole length. With the bytes 20 41 42 the three-byte probe finds the
  // leading space and returns 1, which is not white space at the end.
  if (n >= 1 && ws_at(p + n - 1, 1) == 1) return 1;
  if (n >= 2 && ws_at(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && ws_at(p + n - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

std::string shortened(std::string_view s, std::size_t max_chars, std::size_t keep_chars) {
  // A character is a lead byte with the continuation bytes after it.
  std::size_t chars = 0, keep_end = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Noted before the max_chars test so that keep_chars equal to max_chars still cuts here. With
    // max 5 and keep 3, "abcdefg" gives "abc" plus the ellipsis, while a text of exactly five
    // characters is returned whole.
    if (chars == keep_chars) keep_end = i;
    if (chars == max_chars) return std::string(s.substr(0, std::min(keep_end, i))) + "\u2026";
    ++chars;
  }
  return std::string(s);
}

// The result is a view into the caller's bytes and lives no longer than they do. The back loop
// sees only what the front loop left, so all-blank input ends empty without the two crossing.
std::string_view trim_white_space(std::string_view s) {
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

std::size_t white_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  return ws_at(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  // The size test must come first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}


namespace {

// Covers count code points, stride apart, that share one delta. First 0x100, count 3 and stride 2
// would cover 0x100, 0x102 and 0x104.
struct LowerRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};
struct LowerSpecial {
  char32_t cp;
  char32_t lower[3];  // 0-padded
};
struct CpRange {
  char32_t first, last;
};

#include "utf8_lower_table.inc"

// The table must be sorted ascending by key. Finds the last entry whose key is at most cp, or null
// when cp precedes them all; the caller still has to check that the entry covers cp.
template <class T, std::size_t N, class Key>
const T* last_not_after(const T (&table)[N], char32_t cp, Key key) {
  const T* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                 [&](char32_t c, const T& e) { return c < key(e); });
  return it == std::begin(table) ? nullptr : it - 1;
}

// Looks at one candidate range only, so the ranges must be sorted and must not overlap; both ends
// are inclusive.
template <std::size_t N>
bool in_ranges(const CpRange (&table)[N], char32_t cp) {
  const CpRange* r = last_not_after(table, cp, [](const CpRange& e) { return e.first; });
  return r != nullptr && cp <= r->last;
}

void append_lower(std::string& out, char32_t cp) {
  const LowerRun* r = last_not_after(kLowerRuns, cp, [](const LowerRun& e) { return e.first; });
  // Being within the run is not enough: with stride 2, a code point at an odd distance from first
  // is not part of it and goes on to the special table.
  if (r != nullptr && cp <= r->first + (r->count - 1u) * r->stride && (cp - r->first) % r->stride == 0) {
    // Widened to a signed type because delta may be negative.
    append(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + r->delta));
    return;
  }
  const LowerSpecial* s = last_not_after(kLowerSpecials, cp, [](const LowerSpecial& e) { return e.cp; });
  if (s != nullptr && s->cp == cp) {
    for (char32_t c : s->lower)
      if (c != 0) append(out, c);
    return;
  }
  append(out, cp);
}

// Whether a capital sigma at s[i] is followed, past any case-ignorable characters, by a
// cased one (then it stays the medial form).
bool cased_follows(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto [cp, k] = decode_at(s, i);
    // Malformed bytes end the word, just as the end of the text does.
    if (k == 0) return false;
    if (!in_ranges(kCaseIgnorableRanges, cp)) return in_ranges(kCasedRanges, cp);
    i += k;
  }
  return false;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  bool after_cased = false;  // a cased character, then only case-ignorable ones, precede i
  for (std::size_t i = 0; i < s.size();) {
    if (b[i] < 0x80) {
      const char c = static_cast<char>(b[i]);
      out.push_back(ascii_lower(c));
      // ASCII case-ignorables: ' . : ^ `
      if (c != '\'' && c != '.' && c != ':' && c != '^' && c != '`')
        after_cased = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      ++i;
      continue;
    }
    const auto [cp, k] = decode_at(s, i);
    if (k == 0) {
      const std::size_t bad = invalid_at(s, i);
      out.append(s.data() + i, bad);
      // Malformed bytes also break the word, so a sigma after them is not taken as final.
      after_cased = false;
      i += bad;
      continue;
    }
    if (cp == 0x3A3) {
      // Final sigma needs a cased character before and none after: the last letter of "ΟΔΟΣ"
      // becomes U+03C2, while a sigma standing alone becomes U+03C3.
      append(out, after_cased && !cased_follows(s, i + k) ? char32_t{0x3C2} : char32_t{0x3C3});
    } else {
      append_lower(out, cp);
    }
    // Tests the original code point, not its lowercase. Case-ignorable characters leave the state
    // as it was, so they do not separate a sigma from its word.
    if (!in_ranges(kCaseIgnorableRanges, cp)) after_cased = in_ranges(kCasedRanges, cp);
    i += k;
  }
  return out;
}

}  // namespace zorva::utf8
