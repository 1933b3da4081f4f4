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

}  // namespace

std::string readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

std::string_view shown(std::string_view text, std::string& room) {
  const bool nul = text.find('\0') != std::string_view::npos;
  if (text.size() <= kShownChars && !nul) return text;  // bytes bound the characters
  if (text.size() <= kShownChars) {
    room = readable(text);
    return room;
  }
  room = readable(utf8::shortened(text, kShownChars, kShownChars));
  return room.size() < text.size() || nul ? std::string_view(room) : text;
}

std::string capitalize_first(std::string_view text) {
  const auto [cp, len] = utf8::decode_at(text, 0);
  if (len == 0) return std::string(text);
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
