/*
 * Checks that orderings and parallel helpers give results that do not depend on thread count or
 * scheduling. The ordering tests pin down where signed zeros and NaNs go and how ties break. The
 * parallel tests run the same work inside pools of different sizes and compare it with a serial
 * definition or a value computed from the index.
 */
#include "zorva/base/determinism.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <atomic>
#include <thread>

#include <tbb/parallel_for.h>

#include "zorva/base/rng.h"

namespace zorva::determinism {
namespace {

TEST(Orderings, TotalOrderPlacesSignedZerosAndNaNs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {nan, 1.0, -0.0, 0.0, -inf, inf, -1.0, -nan};
  std::sort(v.begin(), v.end(), total_less);
  // The sign bit has to be tested as well, since NaN equals nothing and -0.0 == 0.0 holds.
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -inf);
  EXPECT_EQ(v[2], -1.0);
  EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
  EXPECT_EQ(v[5], 1.0);
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
  EXPECT_EQ(total_compare(-0.0, 0.0), -1);
  EXPECT_EQ(total_compare(2.0, 2.0), 0);
}

TEST(Orderings, FloatKeysAndSelectionFollowTheSameOrder) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  // 1e-40f is subnormal, so its key must still fall strictly between zero and the normal values.
  const float ascending[] = {-fnan, -finf, -1.0f, -0.0f, 0.0f, 1e-40f, 2.0f, finf, fnan};
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i])) << i;
  std::vector<double> v = {3.0, -0.0, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), 1.0};
  // In total order the values are -2, -0, 0, 1, 3, NaN, so rank 1 is the negative zero and rank 4
  // is 3.
  EXPECT_EQ(select_total_order(v, 0), -2.0);
  EXPECT_TRUE(std::signbit(select_total_order(v, 1)));
  EXPECT_EQ(select_total_order(v, 4), 3.0);
}

TEST(Orderings, RankingsTieBySmallerNode) {
  struct Row {
    double score;
    std::uint32_t node;
  };
  // Higher scores come first, then smaller nodes. Node 1 precedes node 0 because 0.0 ranks above
  // -0.0, so that pair is not a tie.
  std::vector<Row> rows = {{1.0, 5}, {2.0, 9}, {1.0, 2}, {2.0, 3}, {-0.0, 0}, {0.0, 1}};
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return ranks_before(a.score, a.node, b.score, b.node); });
  std::vector<std::uint32_t> order;
  for (const Row& r : rows) order.push_back(r.node);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 9, 2, 5, 1, 0}));
}

// Values whose sum depends on the order of additions.
std::vector<double> awkward(std::size_t n) {
  std::vector<double> v(n);
  // The fixed seed gives the same values on each call, and the widely spread magnitudes make
  // rounding depend on grouping.
  rng::Xoshiro256 g(3);
  for (auto& x : v) x = (g.uniform() - 0.5) * std::pow(10.0, static_cast<double>(g.below(30)) - 15.0);
  return v;
}

TEST(FixedChunks, SumIsTheSameOnAnyNumberOfThreads) {
  // The count is prime, so any block size between 1 and the count leaves a shorter last block.
  const std::vector<double> v = awkward(1'000'003);
  auto sum_at = [&](int threads) {
    ThreadPool pool(threads);
    return pool.run([&] { return fixed_chunk_sum(v.size(), [&](std::size_t i) { return v[i]; }); });
  };
  // The definition: blocks summed in index order, block sums added in block order.
  double expect = 0.0;
  for (std::size_t b = 0; b < v.size(); b += kReduceChunk) {
    double s = 0.0;
    for (std::size_t i = b; i < std::min(v.size(), b + kReduceChunk); ++i) s += v[i];
    expect += s;
  }
  // Compares bit patterns, so a difference in the last bit fails the test.
  for (int t : {1, 2, 8}) EXPECT_EQ(std::bit_cast<std::uint64_t>(sum_at(t)), std::bit_cast<std::uint64_t>(expect)) << t;
  EXPECT_EQ(fixed_chunk_sum(0, [](std::size_t) { return 1.0; }), 0.0);
}

TEST(FixedChunks, OrderedCollectKeepsChunkOrder) {
  for (int t : {1, 8}) {
    ThreadPool pool(t);
    auto out = pool.run([] {
      return ordered_collect<std::uint32_t>(
          100'000,
          [](std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& o) {
            for (std::size_t i = lo; i < hi; ++i)
              if (i % 3 == 0) o.push_back(static_cast<std::uint32_t>(i));
          },
          1000);
    });
    // The multiples of 3 below 100,000 run from 0 to 99,999, which makes 33,334.
    ASSERT_EQ(out.size(), 33'334u);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], 3 * k);
  }
}

TEST(ParallelLoops, EveryIndexOnceAndValuesFromTheirIndex) {
  for (int t : {1, 4}) {
    ThreadPool pool(t);
    const auto squares = pool.run([] { return parallel_map<std::uint64_t>(50'001, [](std::size_t i) { return i * i; }); });
    ASSERT_EQ(squares.size(), 50'001u);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    std::vector<std::atomic<int>> seen(10'007);
    pool.run([&] { for_each_index(seen.size(), [&](std::size_t i) { ++seen[i]; }, 100); });
    // Exactly 1 catches both a skipped index and one visited twice.
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
  }
  EXPECT_TRUE(parallel_map<int>(0, [](std::size_t) { return 1; }).empty());
}

TEST(ThreadPools, RunOnAtMostTheirThreadsAtOnce) {
  for (int t : {1, 2, 4}) {
    ThreadPool pool(t);
    EXPECT_EQ(pool.threads(), t);
    std::atomic<int> active{0}, most{0};
    pool.run([&] {
      tbb::parallel_for(0, 2000, [&](int) {
        const int now = ++active;
        int seen = most.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once the recorded maximum is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yielding while still counted as active gives other workers a chance to overlap.
        std::this_thread::yield();
        --active;
      });
    });
    EXPECT_LE(most.load(), t);
    // Only one active body is required, because the scheduler need not use every thread of the
    // pool.
    EXPECT_GE(most.load(), 1);
  }
}

}  // namespace
}  // namespace zorva::determinism
