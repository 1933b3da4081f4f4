#pragma once
// A bound on what a reader holds once it has made values of a JSON text, found by one scan
// that keeps nothing, so that the memory can be asked for before the text is read.
//
//   const std::uint64_t holds = json::held_bound(text, {.scalar = 24, .string = 120});
#include <cstdint>
#include <string_view>

namespace zorva::json {

// What a reader holds for each value of a kind, as the largest holder of that kind it fills
// takes: an element of a list counts three times its size, the old and the new room while
// the list grows. A string holds its bytes beside its cost; an object's key is a string.
struct ValueCosts {
  std::uint64_t scalar = 0;     // a number, true, false or null
  std::uint64_t string = 0;     // a string or a key, beside its bytes
  std::uint64_t container = 0;  // an array or an object
};

// The bytes that values read from `text` hold at most by `costs`, escapes counted as the
// bytes they are written in (they only shrink once read). A text that is not JSON is
// counted as far as it goes; its reader refuses it.
std::uint64_t held_bound(std::string_view text, const ValueCosts& costs);

}  // namespace zorva::json
