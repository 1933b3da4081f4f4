/*
 * Exercises NodeIndex, which gives each distinct byte-string key the next number from zero and
 * finds it again by key or by number. insert returns whether the key was already there, paired
 * with its number; numbers must survive growth of the slot table, because callers hold on to them.
 */
#include "zorva/import/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "zorva/import/convert.h"

namespace zorva::import::resolve {
namespace {

TEST(NodeIndex, SlotsGrowBeforeTheTableIsMoreThanHalfFull) {
  auto idx = NodeIndex::with_capacity(1);
  EXPECT_EQ(idx.slot_count(), 32u);
  EXPECT_EQ(NodeIndex::with_capacity(17).slot_count(), 64u);
  EXPECT_EQ(NodeIndex::with_capacity(0).slot_count(), 32u);
  // Sixteen keys fill exactly half of the 32 slots, which is still allowed. The next insert finds
  // the table at half and doubles it to 64.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idx.insert("k" + std::to_string(i)), std::pair(false, std::uint32_t(i)));
  EXPECT_EQ(idx.slot_count(), 32u);
  // The check runs before the lookup, so even a stored key grows the table here.
  EXPECT_EQ(idx.insert("k3"), std::pair(true, std::uint32_t(3)));
  EXPECT_EQ(idx.slot_count(), 64u);
  EXPECT_EQ(idx.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idx.get("k" + std::to_string(i)), std::uint32_t(i));
}

TEST(NodeIndex, KeysAreStoredOnceAndFoundByBytes) {
  auto idx = NodeIndex::with_capacity(4);
  std::string neg, zero;
  convert::append_i64_key(neg, -1);
  convert::append_i64_key(zero, 0);
  // Keys are compared by length and bytes: the empty key is valid, a zero byte does not end a key,
  // and a prefix of a stored key is not a match.
  const std::vector<std::string> keys = {"", "a", "ab", std::string("a\0b", 3), neg, zero};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(idx.insert(keys[i]), std::pair(false, std::uint32_t(i)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(idx.get(keys[i]), std::uint32_t(i));
    EXPECT_EQ(idx.insert(keys[i]), std::pair(true, std::uint32_t(i)));
    EXPECT_EQ(idx.key(std::uint32_t(i)), keys[i]);
  }
  EXPECT_EQ(idx.size(), keys.size());
  EXPECT_EQ(idx.get("b"), std::nullopt);
  EXPECT_EQ(idx.get(std::string("a\0", 2)), std::nullopt);
}

TEST(NodeIndex, IntegerKeysThenATextKey) {
  auto idx = NodeIndex::with_capacity(2);
  std::string k0, k1;
  convert::append_i64_key(k0, 5);
  convert::append_i64_key(k1, -5);
  EXPECT_EQ(idx.insert(k0).second, 0u);
  EXPECT_EQ(idx.insert(k1).second, 1u);
  // Text is looked up while only integer keys are stored, then added; the integer keys must keep
  // their numbers afterwards.
  EXPECT_EQ(idx.get("abc"), std::nullopt);
  EXPECT_EQ(idx.get(k0.substr(0, 7)), std::nullopt);
  EXPECT_EQ(idx.insert("abc"), std::pair(false, 2u));
  EXPECT_EQ(idx.insert("12345678"), std::pair(false, 3u));
  EXPECT_EQ(idx.get(k0), 0u);
  EXPECT_EQ(idx.get(k1), 1u);
  EXPECT_EQ(idx.get("abc"), 2u);
  EXPECT_EQ(idx.get("12345678"), 3u);
  EXPECT_EQ(idx.key(2), "abc");
}

TEST(NodeIndex, AMillionKeysAreNumberedInInsertionOrder) {
  auto idx = NodeIndex::with_capacity(16);
  for (std::uint32_t i = 0; i < 1'000'000; ++i) {
    // The product wraps past 32 bits for large i, but multiplying by an odd number modulo 2^32
    // never maps two values to one, so the keys stay distinct.
    auto [existing, n] = idx.insert(std::to_string(i * 7919u));
    ASSERT_FALSE(existing);
    ASSERT_EQ(n, i);
  }
  for (std::uint32_t i = 0; i < 1'000'000; i += 997) ASSERT_EQ(idx.get(std::to_string(i * 7919u)), i);
  EXPECT_LE(2 * idx.size(), idx.slot_count());
}

}  // namespace
}  // namespace zorva::import::resolve
