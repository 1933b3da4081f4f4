#pragma once
// A bound on what a reader holds once it has made values of a JSON text, found by one scan
// that keeps nothing, so that the memory can be asked for before the text is read.
//
//   const std::uint64_t holds = json::held_bound(text, json::kTreeCosts);
#include <cstdint>
#include <string_view>

#include "zorva/base/json/value.h"

namespace zorva::json {

// What a reader holds for each value of a kind, as the largest holder of that kind it fills
// takes: an element of a list counts twice its size, as while the list grows it holds the
// old block and the part of the new one it has filled (the rest is not touched until it
// is). A string holds its bytes beside its cost.
struct ValueCosts {
  std::uint64_t scalar = 0;     // a number, true, false or null
  std::uint64_t string = 0;     // a string that is a value
  std::uint64_t key = 0;        // a string that names a member of an object
  std::uint64_t container = 0;  // an array or an object
};

// What a string's bytes take on the heap beyond their count: the allocator's header and
// rounding.
inline constexpr std::uint64_t kStringHeap = 24;
// What a tree of values (json::parse) holds: a member is its key beside its value.
inline constexpr ValueCosts kTreeCosts{.scalar = 2 * sizeof(Value),
                                       .string = 2 * sizeof(Value) + kStringHeap,
                                       .key = 2 * (sizeof(Value::Member) - sizeof(Value)) + kStringHeap,
                                       .container = 2 * sizeof(Value)};

// The bytes that values read from `text` hold at most by `costs`, escapes counted as the
// bytes they are written in (they only shrink once read). A text that is not JSON is
// counted as far as it goes; its reader refuses it.
std::uint64_t held_bound(std::string_view text, const ValueCosts& costs);

}  // namespace zorva::json
