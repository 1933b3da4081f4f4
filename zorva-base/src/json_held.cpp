/*
 * Estimates from raw JSON text, without parsing it, how much its values will hold once built. One
 * pass adds a cost per string, key, container and scalar, plus the bytes of each string.
 */
#include "zorva/base/json/held.h"

#include <algorithm>

namespace zorva::json {

std::uint64_t held_bound(std::string_view text, const ValueCosts& costs) {
  std::uint64_t held = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // Escapes count at their written length, which is never less than the decoded one. The min
      // covers an unclosed string, where a final backslash moves j to n + 1.
      const std::size_t bytes = std::min(j, n) - i - 1;
      i = j + 1;
      std::size_t next = i;
      while (next < n && (text[next] == ' ' || text[next] == '\n' || text[next] == '\t' || text[next] == '\r')) ++next;
      // A colon after optional whitespace marks a key: {"a":1} costs container + key + 1 + scalar.
      held += (next < n && text[next] == ':' ? costs.key : costs.string) + bytes;
    } else if (c == '[' || c == '{') {
      held += costs.container;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      // One scalar, to the next byte that cannot be part of it.
      held += costs.scalar;
      while (i < n && text[i] != ',' && text[i] != ']' && text[i] != '}' && text[i] != ' ' && text[i] != '\n' &&
             text[i] != '\t' && text[i] != '\r' && text[i] != '"' && text[i] != ':')
        ++i;
    } else {
      ++i;
    }
  }
  return held;
}

}  // namespace zorva::json
