#include "kit/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "zorva/base/utf8.h"

namespace zorva::app::text {
namespace {

struct Upper {
  char32_t from;
  std::array<char32_t, 3> to;
};

constexpr Upper kUpper[] = {
#include "kit/upper_case.inc"
};

char32_t decode(std::string_view s, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  const std::size_t len = text.empty() ? 0 : utf8::sequence_at(text, 0);
  if (len == 0) return std::string(text);
  const char32_t cp = decode(text, len);
  const auto* it = std::lower_bound(std::begin(kUpper), std::end(kUpper), cp,
                                    [](const Upper& u, char32_t c) { return u.from < c; });
  if (it == std::end(kUpper) || it->from != cp) return std::string(text);
  std::string out;
  out.reserve(text.size() + 4);
  for (char32_t c : it->to) {
    if (c != 0) utf8::append(out, c);
  }
  out.append(text.substr(len));
  return out;
}

}  // namespace zorva::app::text
