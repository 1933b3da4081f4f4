/*
 * Checks writing bytes and integers as hex text and reading single digits back. The writers append
 * to the caller's string, and the hash helpers are held to the same zero-padded format.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "zorva/base/hash.h"
#include "zorva/base/hex.h"

namespace zorva {
namespace {

TEST(Hex, BytesAndValuesInLowerCaseZeroPadded) {
  // The leading x shows that appending keeps what the string already holds; the third argument
  // picks upper case.
  std::string out = "x";
  hex::append_byte(out, 0x0a);
  hex::append_byte(out, 0xf0, true);
  EXPECT_EQ(out, "x0aF0");
  const std::array<std::uint8_t, 4> bytes{0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(hex::of_bytes(bytes), "007f80ff");
  EXPECT_EQ(hex::of_bytes({}), "");

  // The digit count is exact, not a minimum: 0xabc at 6 is padded to 000abc, while
  // 0x0123456789abcdef at 4 keeps just the low digits, cdef.
  const struct {
    std::uint64_t v;
    int digits;
    const char* text;
  } cases[] = {
      {0, 16, "0000000000000000"},         {0xff, 16, "00000000000000ff"},
      {~std::uint64_t{0}, 16, "ffffffffffffffff"}, {0x0123456789abcdef, 16, "0123456789abcdef"},
      {0x0123456789abcdef, 4, "cdef"},     {0xabc, 6, "000abc"},
  };
  for (const auto& c : cases) {
    std::string text;
    hex::append_u64(text, c.v, c.digits);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(hash::hex16(0xff), "00000000000000ff");
  EXPECT_EQ(hash::hex32(hash::Hash128{1, 0xabcdef}), "00000000000000010000000000abcdef");
}

TEST(Hex, DigitsOfEitherCaseAndNothingElse) {
  // The neighbours of each range, and bytes past ASCII (negative as char).
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                                        {' ', -1}, {'\0', -1}, {static_cast<char>(0xe6), -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(hex::digit_value(c), value) << static_cast<int>(c);
    // Zero is a valid digit value, so the comparison has to include it.
    EXPECT_EQ(hex::is_digit(c), value >= 0) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace zorva
