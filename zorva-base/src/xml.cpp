/*
 * Escapes text and attribute values for XML, and computes the escaped size without building the
 * string. Both jobs alternate between find_special, which skips bytes that can be copied as they
 * are, and a table lookup for the byte it stopped on. The kAttr template flag picks the table and
 * the matching vector comparisons together, so the two must agree on which bytes are special.
 */
#include "zorva/base/xml.h"

#include <emmintrin.h>

#include <array>

namespace zorva::xml {

namespace {

// The entity of each byte that needs one; attribute values also escape tab, line feed
// and carriage return, text only carriage return.
struct Entities {
  // An empty view means the byte is copied unchanged.
  std::array<std::string_view, 256> attr{};
  std::array<std::string_view, 256> text{};
  constexpr Entities() {
    for (auto* t : {&attr, &text}) {
      (*t)['&'] = "&amp;";
      (*t)['<'] = "&lt;";
      (*t)['>'] = "&gt;";
      (*t)['"'] = "&quot;";
      (*t)['\''] = "&apos;";
      (*t)['\r'] = "&#13;";
    }
    attr['\t'] = "&#9;";
    attr['\n'] = "&#10;";
  }
};
constexpr Entities kEntities;

// The first byte at or after p that has an entity in `table`, or end. Sixteen bytes at a
// time: most values have nothing to escape.
template <bool kAttr>
const char* find_special(const char* p, const char* end, const std::array<std::string_view, 256>& table) {
  // A byte given an entity in the table needs a comparison here too; otherwise it is noticed only
  // in the scalar tail of fewer than sixteen bytes.
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\''), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, apos), _mm_cmpeq_epi8(v, cr)));
    if constexpr (kAttr) m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)));
    // Bit k of the mask stands for byte p[k], so the lowest set bit is the first special byte.
    if (const int bits = _mm_movemask_epi8(m); bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
  while (p < end && table[static_cast<unsigned char>(*p)].empty()) ++p;
  return p;
}

template <bool kAttr>
void append_escaped(std::string& out, std::string_view s) {
  const auto& table = kAttr ? kEntities.attr : kEntities.text;
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* q = find_special<kAttr>(p, end, table);
    out.append(p, static_cast<std::size_t>(q - p));
    // Reaching end means no special byte is left, and *q must not be read.
    if (q == end) break;
    out += table[static_cast<unsigned char>(*q)];
    p = q + 1;
  }
}

// Walks the same path as append_escaped, so the result equals the number of bytes that would be
// appended.
template <bool kAttr>
std::size_t escaped_size(std::string_view s) {
  const auto& table = kAttr ? kEntities.attr : kEntities.text;
  std::size_t size = s.size();
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* q = find_special<kAttr>(p, end, table);
    if (q == end) break;
    // The byte itself is already counted in s.size(), hence the minus one: "a<b" gives 3 + 4 - 1 =
    // 6.
    size += table[static_cast<unsigned char>(*q)].size() - 1;
    p = q + 1;
  }
  return size;
}

}  // namespace

void append_escaped_attr(std::string& out, std::string_view value) { append_escaped<true>(out, value); }

void append_escaped_text(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

std::size_t escaped_attr_size(std::string_view value) { return escaped_size<true>(value); }

std::size_t escaped_text_size(std::string_view text) { return escaped_size<false>(text); }

}  // namespace zorva::xml
