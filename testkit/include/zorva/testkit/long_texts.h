#pragma once
// Texts a reader bounded to a number of bytes must cut, and the check that it gave one as
// it should: whole when it fits, else cut back to a character boundary and ended with "…".
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/utf8.h"

namespace zorva::testkit {

// A short text, an empty one, one of exactly `bound` bytes and 1 MiB texts of 1-, 3- and
// 4-byte characters; a bound of a multiple of four bytes falls inside a character of the
// last two.
inline std::vector<std::string> long_texts(std::size_t bound) {
  const auto repeated = [](std::string out, std::string_view unit) {
    while (out.size() < (std::size_t{1} << 20)) out += unit;
    return out;
  };
  return {"Row 0", "", std::string(bound, 'x'), repeated("", "x"), repeated("", "\u20ac"),
          repeated("a", "\U0001D11E")};
}

// `got` is `full` as read with at most `bound` bytes of text.
inline void expect_cut(std::string_view full, const std::optional<std::string>& got, std::size_t bound,
                       const std::string& what) {
  ASSERT_TRUE(got) << what;
  if (full.size() <= bound) {
    EXPECT_EQ(*got, full) << what;
    return;
  }
  constexpr std::string_view kEllipsis = "\u2026";
  ASSERT_TRUE(got->ends_with(kEllipsis)) << what;
  const std::string_view kept = std::string_view(*got).substr(0, got->size() - kEllipsis.size());
  EXPECT_LE(kept.size(), bound) << what;
  EXPECT_GT(kept.size() + 4, bound) << what << ": a character is at most four bytes";
  EXPECT_TRUE(full.starts_with(kept)) << what;
  EXPECT_TRUE(utf8::valid(kept)) << what;
}

}  // namespace zorva::testkit
