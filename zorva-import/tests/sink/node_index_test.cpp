/*
 * Pins down how two indexes number keys: each distinct key gets the next number when it first
 * appears. NodeIndex takes one key at a time, while ShardedIndex resolves whole blocks of key
 * runs, on several threads if it has them, and must give the same numbers. The sharded test feeds
 * both the same keys and uses NodeIndex as the reference. They differ on the empty string, an
 * ordinary key to NodeIndex but a gap in a run.
 */
#include "sink/node_index.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "values/convert.h"

namespace zorva::import::resolve {
namespace {

// The result is the smallest power of two that is at least twice the count, and no less than 32.
// So 16 gives 32, 17 needs 34 and gives 64, and one key past 2^27 moves the result from 2^28 to
// 2^29.
TEST(ImportPlan, IndexSlotsArePowersOfTwoWithRoom) {
  EXPECT_EQ(index_slots(0), 32u);
  EXPECT_EQ(index_slots(16), 32u);
  EXPECT_EQ(index_slots(17), 64u);
  EXPECT_EQ(index_slots(134'217'728), 268'435'456u);
  EXPECT_EQ(index_slots(134'217'729), 536'870'912u);
}

TEST(NodeIndex, SlotsGrowBeforeTheTableIsMoreThanHalfFull) {
  auto idx = NodeIndex::with_capacity(1);
  EXPECT_EQ(idx.slot_count(), 32u);
  EXPECT_EQ(NodeIndex::with_capacity(17).slot_count(), 64u);
  EXPECT_EQ(NodeIndex::with_capacity(0).slot_count(), 32u);
  // Sixteen keys fill 32 slots exactly half, which is still allowed, so the table has not grown
  // yet.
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
  // Some keys are prefixes of others and one has a zero byte inside, so its length is passed
  // explicitly. A comparison that stopped at the zero byte would take "a" and "a\0b" for the same
  // key.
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

// An integer key is 8 bytes long. The test looks up the first 7 bytes of one and stores the text
// "12345678", also 8 bytes, so neither a partial match nor the length may decide.
TEST(NodeIndex, IntegerKeysThenATextKey) {
  auto idx = NodeIndex::with_capacity(2);
  std::string k0, k1;
  convert::append_i64_key(k0, 5);
  convert::append_i64_key(k1, -5);
  EXPECT_EQ(idx.insert(k0).second, 0u);
  EXPECT_EQ(idx.insert(k1).second, 1u);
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
    // i * 7919u wraps modulo 2^32 for large i, but the factor is odd, so different i still give
    // different keys.
    auto [existing, n] = idx.insert(std::to_string(i * 7919u));
    ASSERT_FALSE(existing);
    ASSERT_EQ(n, i);
  }
  for (std::uint32_t i = 0; i < 1'000'000; i += 997) ASSERT_EQ(idx.get(std::to_string(i * 7919u)), i);
  EXPECT_LE(2 * idx.size(), idx.slot_count());
}

// Keys in runs as the edge-list reader hands them over: back to back with their ends
// and hashes; "" stands for no key.
struct TestRun {
  std::string bytes;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> nodes;
  // An empty key adds no bytes and repeats the previous end: "ab" then "" gives the ends 2 and 2,
  // and key(1) reads back as empty.
  void add(const std::string& key) {
    bytes += key;
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    hashes.push_back(key.empty() ? 0 : NodeIndex::hash(key));
  }
  std::string key(std::size_t k) const {
    std::uint32_t b = k == 0 ? 0 : ends[k - 1];
    return bytes.substr(b, ends[k] - b);
  }
};

// Short and long keys, repeats within a run, across runs and across blocks, gaps.
std::vector<std::vector<TestRun>> make_blocks() {
  std::vector<std::vector<TestRun>> blocks;
  std::uint64_t x = 7;
  const std::size_t run_sizes[] = {0, 1, 17, 4096, 30'000, 2, 0, 9000};
  for (std::size_t b = 0; b < 5; ++b) {
    std::vector<TestRun> block;
    for (std::size_t i = 0; i < 8; ++i) {
      TestRun r;
      // Each block has the eight sizes once, rotated by b: block 0 starts with an empty run, block
      // 3 with one of 4,096 keys.
      for (std::size_t k = 0; k < run_sizes[(b + i) % 8]; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The range grows from 5,000 to 21,000 IDs, so later blocks mix known keys with new ones.
        // The form depends on id % 4, so a repeated ID gives the same key, save for the gaps in
        // the last form.
        const std::uint64_t id = (x >> 33) % (5000 + 4000 * b);
        std::string key;
        switch (id % 4) {
          case 0: convert::append_i64_key(key, static_cast<std::int64_t>(id)); break;
          case 1: key = "n" + std::to_string(id); break;
          case 2: key = "a much longer node name " + std::to_string(id); break;
          default: key = (x >> 20) % 9 == 0 ? "" : std::to_string(id);
        }
        r.add(key);
      }
      r.nodes.assign(r.ends.size(), 12345);
      block.push_back(std::move(r));
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

TEST(ShardedIndex, NumbersNodesInFirstAppearanceOrderAtAnyThreadCount) {
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    auto blocks = make_blocks();
    // The reference: one index, key by key.
    auto ref = NodeIndex::with_capacity(16);
    // The single-threaded pass starts small and has to grow; the others start with room for 40,000
    // keys, more than 21,000 IDs can make.
    auto idx = ShardedIndex::with_capacity(threads == 1 ? 16 : 40'000);
    tbb::task_arena arena(threads);
    for (auto& block : blocks) {
      std::vector<ShardedIndex::Run> runs;
      std::vector<std::span<std::uint32_t>> out;
      for (auto& r : block) {
        runs.push_back({r.bytes, r.ends, r.hashes});
        out.push_back(r.nodes);
      }
      // Starts with a stale entry, which resolve() must clear rather than append to.
      std::vector<ShardedIndex::Fresh> fresh{{9, 9}};
      arena.execute([&] { idx.resolve(runs, out, fresh); });
      std::vector<ShardedIndex::Fresh> want_fresh;
      for (std::uint32_t i = 0; i < block.size(); ++i) {
        for (std::uint32_t k = 0; k < block[i].ends.size(); ++k) {
          const std::string key = block[i].key(k);
          if (key.empty()) {
            // Gaps stay out of the reference, where "" would take a number and shift the later
            // ones.
            ASSERT_EQ(block[i].nodes[k], ShardedIndex::kNoNode);
            continue;
          }
          auto [existing, n] = ref.insert(key);
          if (!existing) want_fresh.push_back({i, k});
          ASSERT_EQ(block[i].nodes[k], n) << "run " << i << " key " << k;
        }
      }
      ASSERT_EQ(fresh.size(), want_fresh.size());
      for (std::size_t f = 0; f < fresh.size(); ++f) {
        EXPECT_EQ(fresh[f].run, want_fresh[f].run);
        EXPECT_EQ(fresh[f].key, want_fresh[f].key);
      }
      ASSERT_EQ(idx.size(), ref.size());
    }
    for (std::uint32_t n = 0; n < ref.size(); n += 101) EXPECT_EQ(idx.get(ref.key(n)), n);
    EXPECT_EQ(idx.get("never seen"), std::nullopt);
  }
}

TEST(ShardedIndex, EmptyBlocksChangeNothing) {
  auto idx = ShardedIndex::with_capacity(0);
  std::vector<ShardedIndex::Fresh> fresh{{1, 1}};
  idx.resolve({}, {}, fresh);
  EXPECT_TRUE(fresh.empty());
  TestRun gaps;
  gaps.add("");
  gaps.add("");
  // 0 is a valid node number, so resolve() must write kNoNode over it even when a block holds
  // nothing but gaps.
  gaps.nodes.assign(2, 0);
  TestRun none;
  const ShardedIndex::Run runs[] = {{gaps.bytes, gaps.ends, gaps.hashes}, {none.bytes, none.ends, none.hashes}};
  const std::span<std::uint32_t> out[] = {gaps.nodes, none.nodes};
  idx.resolve(runs, out, fresh);
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(idx.size(), 0u);
  EXPECT_EQ(gaps.nodes, (std::vector<std::uint32_t>{ShardedIndex::kNoNode, ShardedIndex::kNoNode}));
}

}  // namespace
}  // namespace zorva::import::resolve
