/*
 * Prepares strings for a toolkit that reads C strings: bounds their length, replaces NULs, breaks
 * up runs of "#" and upper-cases a first character. Building a label goes through the bounding
 * step, which in turn goes through the NUL replacement. A bounded result may be a view into the
 * caller's buffer, so that buffer has to outlive it.
 */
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

// Must stay sorted by `from`, which capitalize_first searches by halves; a zero in `to` is skipped
// there as an unused slot.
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
  if (text.size() <= kShownChars) {  // bytes bound the characters
    if (text.find('\0') == std::string_view::npos) return text;
    room = readable(text);
    return room;
  }
  // Cut first: a NUL past the cut is never read.
  room = readable(utf8::shortened(text, kShownChars, kShownChars));
  return room == text ? text : std::string_view(room);
}

std::string toolkit_label(std::string_view text, std::string_view key) {
  static constexpr std::string_view kJoiner = "\u2060";
  std::string room;
  const std::string_view whole = shown(text, room);
  std::string out;
  out.reserve(whole.size() + key.size() + 2);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    out.push_back(whole[i]);
    if (whole[i] != '#') continue;
    const bool last = i + 1 == whole.size();
    // With key "k", "a#" becomes "a#", the joiner, "##k"; without the joiner the toolkit would
    // meet "###" and take its identity from there.
    if ((!last && whole[i + 1] == '#') || (last && !key.empty())) out += kJoiner;
  }
  if (!key.empty()) out.append("##").append(key);
  return out;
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
