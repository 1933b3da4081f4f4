/*
 * Checks the epoch-based layout solver against a plain reference loop, across thread counts, and
 * by the shape of the layouts it produces. Most epoch tests take one path: build a small graph,
 * get shuffled entries from build_entries, make start positions, hand both to run_epochs_cpu, then
 * inspect the moved positions and the report. An entry packs its source node into the high 32 bits
 * and its target into the low 32. Sequential mode is held to bit-identical results, parallel mode
 * to finite positions, an intact set of entries and a plausible shape. Positions change in place
 * and entries may be reordered, so tests that compare runs rebuild or copy them first.
 */
#include "zorva/layout/solvers/snap.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zorva/base/json/writer.h"
#include "zorva/base/rng.h"

namespace zorva::layout {
namespace {

// Two cliques of `k` nodes joined by one edge, unweighted.
LayoutGraph two_cliques(std::uint32_t k) {
  std::vector<graph::Row> rows(2 * k);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t a = 0; a < k; ++a) {
      for (std::uint32_t b = 0; b < k; ++b) {
        // Node b of clique c has index c * k + b. The loops meet both (a, b) and (b, a), so each
        // edge is stored in both directions, and a != b keeps self-loops out.
        if (a != b) rows[c * k + a].emplace_back(c * k + b, 1.0f);
      }
    }
  }
  // The bridge joins the first node of each clique and, like the other edges, needs an entry in
  // both rows.
  rows[0].emplace_back(k, 1.0f);
  rows[k].emplace_back(0, 1.0f);
  LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(2 * k, 1.0f));
  // Rows have to carry a weight per edge; clearing the array afterwards is what makes the graph
  // unweighted.
  g.weights.clear();
  return g;
}

// Spreads n nodes over a disc of radius 10 and widens the coordinates to double. The result
// depends only on n and the seed, so runs given the same seed start from the same layout.
std::vector<Position64> start_positions(std::size_t n, std::uint64_t seed) {
  const auto disc = graph::random_disc(seed, 10.0f, 0, n);
  std::vector<Position64> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = {disc[i][0], disc[i][1]};
  return p;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and equal NaN patterns count as
// equal. That is stricter than a numeric comparison for any finite result.
bool same_bits(const std::vector<Position64>& a, const std::vector<Position64>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Position64)) == 0;
}

// The sequential epochs written out plainly: one generator per epoch, entries in
// shuffled order, negatives drawn as they are used.
std::vector<Position64> reference_epochs(std::vector<Position64> p, std::vector<std::uint64_t> entries,
                                         const SnapParams& params, std::uint64_t seed) {
  const std::size_t n = p.size();
  const auto steps = snap::step_schedule(params);
  const auto exag = snap::exaggeration_schedule(params);
  const auto w = snap::ne_weights(n, entries);
  // Caps a move in two ways. A factor of 0.5 brings both ends of an attracted pair to their
  // midpoint, so a larger one would make them cross; and the distance moved, len * f, may not
  // exceed 4 * s. With s = 1, len = 20 and f = 0.5 the move would be 10, so the factor becomes 4 /
  // 20 = 0.2. Testing the product first means that len = 0 never reaches the division.
  const auto clip = [](double f, double len, double s) {
    f = std::min(f, 0.5);
    return 4.0 * s < len * f ? 4.0 * s / len : f;
  };
  for (std::uint32_t k = 0; k < params.epochs; ++k) {
    // The epoch's seed depends only on the run's seed and k, so its draws do not depend on how
    // many numbers earlier epochs used.
    rng::Xoshiro256 stream(rng::mix_seed(seed, std::uint64_t(k) << 20));
    // Shuffles the order left by the previous epoch, not the original one, so the permutations
    // build on each other. The same stream then supplies the negatives, which makes the number and
    // order of draws here part of the expected result.
    for (std::size_t a = entries.size(); a-- > 1;) std::swap(entries[a], entries[stream.below(a + 1)]);
    const double s = steps[k];
    for (const std::uint64_t e : entries) {
      const std::uint64_t i = e >> 32, j = e & 0xFFFFFFFFu;
      // Both ends move by this one difference, taken before either is written; the updates below
      // must not recompute it from a moved p[j].
      const double dx = p[j][0] - p[i][0], dy = p[j][1] - p[i][1];
      const double d2 = dx * dx + dy * dy, q = 1.0 + d2;
      // graph-NE: the inverse degrees are added in single precision.
      const double wij = 0.5 * double(w.p[i] + w.p[j]) * w.norm;
      double a = params.ne ? clip(params.alpha * s * exag[k] * wij / q, std::sqrt(d2), s)
                           : params.alpha * s * (1.0 + params.beta / q);
      p[j] = {p[j][0] - dx * a, p[j][1] - dy * a};
      // The source's new position is kept in u while the negatives push on it, and p[i] stays
      // stale until the loop ends. Nothing reads the stale value because r is never i. r may be j,
      // and then the position just written for j is used.
      Position64 u{p[i][0] + dx * a, p[i][1] + dy * a};
      for (std::uint32_t t = 0; t < params.negatives; ++t) {
        // Draws uniformly from the other n - 1 nodes by stepping over i. With n = 5 and i = 2 the
        // draws 0, 1, 2, 3 become 0, 1, 3, 4. This needs n to be at least 2.
        std::uint64_t r = stream.below(n - 1);
        if (r >= i) ++r;
        const double ex = p[r][0] - u[0], ey = p[r][1] - u[1];
        const double e2 = ex * ex + ey * ey, q2 = 1.0 + e2;
        const double x = params.ne ? clip(s * (w.norm * double(w.p[i])) / (q2 * q2), std::sqrt(e2), s)
                                   : s / (q2 * q2);
        // The sampled node and the source are pushed apart by equal amounts. Later negatives of
        // the same entry see the updated u, so their order affects the bits.
        p[r] = {p[r][0] + ex * x, p[r][1] + ey * x};
        u = {u[0] - ex * x, u[1] - ey * x};
      }
      p[i] = u;
    }
  }
  return p;
}

// Two cliques of `k` nodes joined by one edge, with `pendants` leaves hung on node 0:
// the leaves' repulsion factor (mean degree over degree 1) is large enough for the
// graph-NE length clip to act.
LayoutGraph cliques_with_leaves(std::uint32_t k, std::uint32_t pendants) {
  const LayoutGraph c = two_cliques(k);
  std::vector<graph::Row> rows(2 * k + pendants);
  for (std::uint32_t v = 0; v < 2 * k; ++v) {
    for (std::uint64_t e = c.row_begin(v); e < c.row_end(v); ++e) rows[v].emplace_back(c.targets[e], 1.0f);
  }
  // Leaves are numbered from 2 * k upwards, which leaves the clique indices as they were.
  for (std::uint32_t l = 0; l < pendants; ++l) {
    rows[0].emplace_back(2 * k + l, 1.0f);
    rows[2 * k + l].emplace_back(0, 1.0f);
  }
  LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(2 * k + pendants, 1.0f));
  g.weights.clear();
  return g;
}

TEST(SnapEpochs, SequentialModeFollowsTheRuleExactly) {
  struct Case {
    const char* what;
    bool ne;
    std::uint32_t negatives;
    double alpha;
    std::uint32_t epochs;
    std::uint32_t pendants;
    float radius;
  };
  const Case cases[] = {
      {"snap-tfdp", false, 3, 0.1, 12, 0, 10.0f},
      {"graph-ne, small pull", true, 5, 0.1, 12, 0, 10.0f},
      // Graph-NE defaults with leaves and a tight start: both length clips act.
      {"graph-ne, clipped", true, 5, 1.0, 40, 8, 0.5f},
      {"graph-ne, wide start", true, 5, 1.0, 40, 8, 50.0f},
  };
  for (const Case& c : cases) {
    // With 20-node cliques and 8 leaves the rows hold 2 * 380 + 2 + 16 = 778 entries over 48
    // nodes. The mean degree is about 16.2, and that is the repulsion factor of a leaf of degree
    // 1.
    const LayoutGraph g = cliques_with_leaves(c.ne && c.pendants > 0 ? 20 : 12, c.pendants);
    SnapParams params;
    params.epochs = c.epochs;
    params.ne = c.ne;
    params.negatives = c.negatives;
    params.alpha = c.alpha;
    params.exaggeration_share = 0.5;
    auto entries = snap::build_entries(g, 21);
    const auto disc = graph::random_disc(8, c.radius, 0, g.node_count());
    // start_positions is fixed to radius 10, so the disc is widened by hand here to let each case
    // choose its radius.
    std::vector<Position64> start(disc.size());
    for (std::size_t i = 0; i < disc.size(); ++i) start[i] = {disc[i][0], disc[i][1]};
    // The reference takes positions and entries by value. The solver below therefore still gets
    // the same start and the same entry order, which bit equality requires.
    const auto expected = reference_epochs(start, entries, params, 21);
    auto pos = start;
    ASSERT_TRUE(snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 21, false, nullptr)
                    .has_value());
    EXPECT_TRUE(same_bits(pos, expected)) << c.what;
  }
}

TEST(SnapEntries, ShuffledPermutationOfEntryPairs) {
  const LayoutGraph g = two_cliques(6);
  auto pairs = graph::entry_pairs(g);
  const auto a = snap::build_entries(g, 5);
  const auto b = snap::build_entries(g, 5);
  const auto c = snap::build_entries(g, 6);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Has to come before the sorts below: here pairs is still in graph order, and the check shows
  // that build_entries did change that order.
  EXPECT_NE(a, pairs);
  auto sorted = a;
  std::sort(sorted.begin(), sorted.end());
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(sorted, pairs);
}

TEST(SnapEntries, ShuffleFollowsTheSeededGenerator) {
  // Lengths around the shuffle's look-ahead; the stream must continue where a plain
  // Fisher-Yates pass leaves it (the negative samples are drawn from it next).
  for (std::size_t len : {0, 1, 2, 4, 31, 32, 33, 64, 1000}) {
    std::vector<std::uint64_t> v(len);
    for (std::size_t i = 0; i < len; ++i) v[i] = 10 + i;
    std::vector<std::uint64_t> w = v;
    rng::Xoshiro256 stream(rng::splitmix_step(1 ^ 0x8DA171726C36F337ull));
    // Copied before the shuffle, so both passes start from the same generator state.
    rng::Xoshiro256 check = stream;
    snap::shuffle(v, stream);
    for (std::size_t i = len; i-- > 1;) std::swap(w[i], w[check.below(i + 1)]);
    EXPECT_EQ(v, w) << len;
    // Equal next outputs show that both passes left the generator in the same state. For lengths 0
    // and 1 the plain pass draws nothing, so the solver's shuffle must not advance the stream
    // either.
    EXPECT_EQ(stream.next(), check.next()) << len;
  }
  const LayoutGraph g = graph::from_rows({{{1, 1.0f}, {2, 1.0f}}, {{0, 1.0f}, {3, 1.0f}}, {}, {}},
                                         std::vector<float>(4, 1.0f));
  // Ties build_entries to one recipe: take the graph's entry pairs and shuffle them with a
  // generator seeded from the caller's seed, here 1, mixed with the constant.
  auto expected = graph::entry_pairs(g);
  rng::Xoshiro256 r2(rng::splitmix_step(1 ^ 0x8DA171726C36F337ull));
  snap::shuffle(expected, r2);
  EXPECT_EQ(snap::build_entries(g, 1), expected);
}

TEST(SnapSchedules, StepAndExaggeration) {
  SnapParams p;
  p.epochs = 1;
  p.initial_step = 0.7;
  // With a single epoch the schedule is just the initial step.
  EXPECT_EQ(snap::step_schedule(p), (std::vector<double>{0.7}));
  p.epochs = 100;
  const auto steps = snap::step_schedule(p);
  EXPECT_DOUBLE_EQ(steps[0], 0.7);
  // The excess over 0.01 shrinks towards 2 % of its start.
  EXPECT_NEAR((steps[99] - 0.01) / 0.69, std::pow(0.02, 99.0 / 100.0), 1e-12);
  for (std::size_t k = 1; k < steps.size(); ++k) EXPECT_LT(steps[k], steps[k - 1]);

  p.epochs = 1000;
  p.ne = true;
  p.exaggeration = 12.0;
  p.exaggeration_share = 0.25;
  const auto ex = snap::exaggeration_schedule(p);
  // 1000 * 0.25 gives 250 exaggerated epochs, indices 0 to 249, and the factor drops to 1 at index
  // 250.
  EXPECT_EQ(std::count(ex.begin(), ex.end(), 12.0), 250);
  EXPECT_EQ(ex[249], 12.0);
  EXPECT_EQ(ex[250], 1.0);
  p.epochs = 3;
  p.exaggeration_share = 0.5;  // 1.5 rounds away from zero
  EXPECT_EQ(snap::exaggeration_schedule(p), (std::vector<double>{12.0, 12.0, 1.0}));
  // A NaN share must give no exaggerated epochs. It cannot simply be turned into an epoch count,
  // since converting NaN to an integer is undefined in C++.
  p.exaggeration_share = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(snap::exaggeration_schedule(p), (std::vector<double>{1.0, 1.0, 1.0}));
  // Outside graph-NE mode the factor stays 1 even when the share covers the whole run.
  p.ne = false;
  p.exaggeration_share = 1.0;
  EXPECT_EQ(snap::exaggeration_schedule(p), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(SnapNeWeights, InverseSourceCountsAndMeanDegree) {
  const std::vector<std::uint64_t> entries{(0ull << 32) | 1, (0ull << 32) | 2, (1ull << 32) | 0,
                                           (2ull << 32) | 0};
  const auto w = snap::ne_weights(4, entries);
  // Node 0 is the source of two entries, hence 1 / 2; nodes 1 and 2 have one each. Node 3 has none
  // and gets 0 instead of a division by zero. The norm is 4 entries over 4 nodes.
  EXPECT_EQ(w.p, (std::vector<float>{0.5f, 1.0f, 1.0f, 0.0f}));
  EXPECT_DOUBLE_EQ(w.norm, 1.0);
  // Zero nodes must give a norm of 0, not the NaN of 0 / 0.
  EXPECT_DOUBLE_EQ(snap::ne_weights(0, {}).norm, 0.0);

  // Many entries piling onto five of seven nodes, counted on eight threads: no increment
  // is lost and the two nodes without entries weigh 0.
  std::vector<std::uint64_t> many;
  std::vector<std::uint64_t> count(7, 0);
  for (std::uint64_t k = 0; k < 300000; ++k) {
    const std::uint64_t i = k % 5;
    // Sources are 0 to 4 with 60000 entries each. Node 5 occurs as a target of node 4 yet still
    // has to weigh 0, because only sources are counted.
    many.push_back((i << 32) | ((i + 1) % 7));
    ++count[i];
  }
  snap::NeWeights wide;
  tbb::task_arena(8).execute([&] { wide = snap::ne_weights(7, many); });
  for (std::size_t i = 0; i < 7; ++i) {
    // Exact comparison works because 60000 is representable in a float and both sides perform the
    // same single division.
    EXPECT_EQ(wide.p[i], count[i] == 0 ? 0.0f : 1.0f / static_cast<float>(count[i])) << i;
  }
}

TEST(SnapEpochs, SequentialRunsAreBitIdenticalOnAnyThreadCount) {
  const LayoutGraph g = two_cliques(20);
  for (bool ne : {false, true}) {
    SnapParams params;
    params.epochs = 30;
    params.ne = ne;
    if (ne) params.alpha = 1.0, params.negatives = 5;
    std::vector<std::vector<Position64>> results;
    for (int threads : {1, 4, 8}) {
      // Rebuilt for each thread count, because a run may leave its entries in another order and
      // the next run would then differ for that reason alone.
      auto entries = snap::build_entries(g, 3);
      auto pos = start_positions(g.node_count(), 2);
      DatasetResult<SnapReport> r;
      tbb::task_arena(threads).execute([&] {
        r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 3, false,
                                 nullptr);
      });
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->backend, "cpu (sequential)");
      // Sequential mode reports one thread whatever the size of the arena it is called in.
      EXPECT_EQ(r->threads, 1u);
      EXPECT_EQ(r->epochs, 30u);
      EXPECT_EQ(r->entries, entries.size());
      EXPECT_EQ(r->final_step, snap::step_schedule(params).back());
      for (const auto& p : pos) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
      results.push_back(std::move(pos));
    }
    EXPECT_TRUE(same_bits(results[0], results[1])) << ne;
    EXPECT_TRUE(same_bits(results[0], results[2])) << ne;
  }
}

// Mean distance inside the cliques against the mean distance across them.
double separation(const std::vector<Position64>& p, std::uint32_t k) {
  double inside = 0, across = 0;
  for (std::uint32_t a = 0; a < k; ++a) {
    for (std::uint32_t b = 0; b < k; ++b) {
      // Covers the first clique only and includes a == b, which adds zeros. Both sums have k * k
      // terms, so their ratio equals the ratio of the means. For k = 30, two fully mixed cliques
      // give about 30 / 29, slightly above 1.
      inside += std::hypot(p[a][0] - p[b][0], p[a][1] - p[b][1]);
      across += std::hypot(p[a][0] - p[k + b][0], p[a][1] - p[k + b][1]);
    }
  }
  return across / inside;
}

TEST(SnapEpochs, BothRulesPullCliquesTogetherAndApart) {
  const std::uint32_t k = 30;
  const LayoutGraph g = two_cliques(k);
  for (bool parallel : {false, true}) {
    for (bool ne : {false, true}) {
      SnapParams params;
      params.epochs = 200;
      params.ne = ne;
      if (ne) params.alpha = 1.0, params.negatives = 5;
      auto entries = snap::build_entries(g, 1);
      auto pos = start_positions(g.node_count(), 9);
      const double before = separation(pos, k);
      auto r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 1,
                                    parallel, nullptr);
      ASSERT_TRUE(r.has_value());
      for (const auto& p : pos) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
      // The ratio must beat both a fixed 2 and its own starting value, so a lucky start cannot
      // pass the test by itself.
      EXPECT_GT(separation(pos, k), std::max(2.0, before)) << "ne " << ne << " parallel " << parallel;
    }
  }
}

TEST(SnapEpochs, ParallelModeIsFiniteOnEveryThreadCount) {
  // Enough entries for many chunks; results may differ between runs, never break.
  std::vector<graph::Row> rows(20000);
  for (std::uint32_t i = 0; i < 20000; ++i) {
    for (std::uint32_t d : {1u, 7u, 131u}) {
      // Each node is linked to those 1, 7 and 131 places ahead on a ring and, through the reverse
      // entry, to those behind. That makes 6 entries per node and 120000 in all.
      rows[i].emplace_back((i + d) % 20000, 1.0f);
      rows[(i + d) % 20000].emplace_back(i, 1.0f);
    }
  }
  const LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(20000, 1.0f));
  SnapParams params;
  params.epochs = 5;
  for (int threads : {1, 2, 8}) {
    auto entries = snap::build_entries(g, 4);
    auto pos = start_positions(g.node_count(), 4);
    DatasetResult<SnapReport> r;
    tbb::task_arena(threads).execute([&] {
      r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 4, true,
                               nullptr);
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->backend, "cpu (lock-free parallel)");
    // In parallel mode the reported count has to follow the arena's size, unlike the fixed 1 of
    // sequential mode.
    EXPECT_EQ(r->threads, std::uint32_t(threads));
    for (const auto& p : pos) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    auto sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    auto pairs = graph::entry_pairs(g);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(sorted, pairs);  // chunks only reorder their own entries
  }
}

// A star: node 0 joined to every other node, so every entry holds node 0.
LayoutGraph star(std::uint32_t leaves) {
  std::vector<graph::Row> rows(leaves + 1);
  for (std::uint32_t l = 1; l <= leaves; ++l) {
    rows[0].emplace_back(l, 1.0f);
    rows[l].emplace_back(0, 1.0f);
  }
  LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(leaves + 1, 1.0f));
  g.weights.clear();
  return g;
}

TEST(SnapEpochs, AHubIsDrawnIntoItsNeighboursOnEveryThreadCount) {
  // The hub starts far outside the leaves' disc. Every part of a parallel epoch moves the
  // hub; it must end among its leaves as in a sequential run, neither left behind nor
  // thrown out by the parts' moves added up.
  const LayoutGraph g = star(20000);
  for (bool ne : {false, true}) {
    SnapParams params;
    params.epochs = 20;
    params.ne = ne;
    if (ne) params.alpha = 1.0, params.negatives = 5;
    for (int threads : {0, 1, 8}) {  // 0: sequential
      auto entries = snap::build_entries(g, 5);
      auto pos = start_positions(g.node_count(), 5);
      // Six start radii away from the centre of the leaves' disc.
      pos[0] = {60.0, 0.0};
      DatasetResult<SnapReport> r;
      // The 0 in the thread list selects sequential mode and is not an arena size, so it is raised
      // to 1 here; threads > 0 below passes the mode on.
      tbb::task_arena(std::max(threads, 1)).execute([&] {
        r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 5, threads > 0, nullptr);
      });
      ASSERT_TRUE(r.has_value());
      double cx = 0, cy = 0;
      // The centroid starts at index 1 to leave the hub out, so a stray hub cannot shift the
      // centre it is measured against.
      for (std::size_t i = 1; i < pos.size(); ++i) cx += pos[i][0], cy += pos[i][1];
      cx /= double(pos.size() - 1), cy /= double(pos.size() - 1);
      std::vector<double> radius;
      for (std::size_t i = 1; i < pos.size(); ++i) radius.push_back(std::hypot(pos[i][0] - cx, pos[i][1] - cy));
      // Only the element at size / 2 has to be in its sorted place, so a partial sort is enough.
      // With 20000 leaves this is the upper of the two middle values.
      std::nth_element(radius.begin(), radius.begin() + radius.size() / 2, radius.end());
      const double median = radius[radius.size() / 2];
      const double off = std::hypot(pos[0][0] - cx, pos[0][1] - cy);
      for (const auto& p : pos) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
      // The hub came to its leaves (they stay about their start disc of radius 10), and
      // sits at their centre: 0.02 to 0.12 of their median radius in these runs.
      EXPECT_LT(std::hypot(cx, cy), 5.0) << "ne " << ne << " threads " << threads;
      EXPECT_LT(off, 0.25 * median) << "ne " << ne << " threads " << threads;
    }
  }
}

TEST(SnapEpochs, NothingToDoCancelAndProgress) {
  const LayoutGraph g = two_cliques(5);
  SnapParams params;
  params.epochs = 0;
  auto entries = snap::build_entries(g, 1);
  auto pos = start_positions(g.node_count(), 1);
  const auto start = pos;
  auto r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 1, false, nullptr);
  ASSERT_TRUE(r.has_value());
  // No epoch supplies a last step here, yet the report must still hold a defined value.
  EXPECT_EQ(r->final_step, 1.0);
  EXPECT_EQ(r->epochs, 0u);
  EXPECT_TRUE(same_bits(pos, start));

  params.epochs = 4;
  // No entries, or fewer than two nodes to sample from: no epoch runs, zero seconds.
  for (std::uint64_t sample : {std::uint64_t(10), std::uint64_t(1)}) {
    // Each round trips one condition alone: first no entries with 10 nodes to sample from, then
    // all entries with a single node, which leaves no other node to draw as a negative.
    std::span<std::uint64_t> none = sample == 10 ? std::span<std::uint64_t>() : std::span(entries);
    r = snap::run_epochs_cpu(pos, g.node_count(), none, sample, params, 1, false, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->seconds, 0.0);
    EXPECT_TRUE(same_bits(pos, start));
  }

  auto progress = progress::ProgressState::make("layout");
  progress->set_stage("SNAP-tFDP epochs", 4, "epochs");
  // This run and the next one move pos, which is why the cancel check further down starts from the
  // saved start instead.
  r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 1, false, nullptr,
                           false, progress.get());
  EXPECT_EQ(progress->snapshot().done, 0u);  // progress flag off
  r = snap::run_epochs_cpu(pos, g.node_count(), entries, g.node_count(), params, 1, false, nullptr,
                           true, progress.get());
  ASSERT_TRUE(r.has_value());
  // One step of progress per epoch, matching the total of 4 set on the stage.
  EXPECT_EQ(progress->snapshot().done, 4u);

  // The flag is already set when the run begins, so both modes must return the Cancelled error
  // before moving any node.
  std::atomic<bool> cancel{true};
  for (bool parallel : {false, true}) {
    auto p = start;
    r = snap::run_epochs_cpu(p, g.node_count(), entries, g.node_count(), params, 1, parallel, &cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
    EXPECT_TRUE(same_bits(p, start));
  }
}

TEST(SnapEpochs, DegenerateStartsStayFinite) {
  // Two nodes (each one's negative samples are the other), all nodes at one point,
  // and a node without entries.
  const LayoutGraph pair = graph::from_rows({{{1, 1.0f}}, {{0, 1.0f}}}, {1.0f, 1.0f});
  const LayoutGraph cliques = two_cliques(8);
  for (bool ne : {false, true}) {
    SnapParams params;
    params.epochs = 50;
    params.ne = ne;
    auto e2 = snap::build_entries(pair, 2);
    std::vector<Position64> p2{{0.0, 0.0}, {1.0, 0.0}};
    ASSERT_TRUE(snap::run_epochs_cpu(p2, 2, e2, 2, params, 2, false, nullptr).has_value());
    for (const auto& p : p2) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));

    auto ec = snap::build_entries(cliques, 2);
    // Every difference between coincident nodes is 0, so no direction exists to push them along.
    // The hazard is 0 / 0 when a length is clipped, which would spread NaN through the layout.
    std::vector<Position64> same(cliques.node_count() + 1, Position64{4.0, 4.0});
    // One extra node outside every entry: moved only when sampled.
    ASSERT_TRUE(snap::run_epochs_cpu(same, same.size(), ec, same.size(), params, 2, false, nullptr)
                    .has_value());
    for (const auto& p : same) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
}

TEST(SnapOutputScale, Cases) {
  EXPECT_EQ(snap::output_scale({}), 1.0);
  const std::vector<Position64> one{{5.0, 5.0}};
  EXPECT_EQ(snap::output_scale(one), 1.0);
  const std::vector<Position64> same(10, Position64{3.0, 3.0});
  EXPECT_EQ(snap::output_scale(same), 1.0);
  // Eight points on a circle of radius 2: median distance 2.
  std::vector<Position64> circle;
  for (int i = 0; i < 8; ++i) circle.push_back({1.0 + 2.0 * std::cos(i * M_PI / 4), 2.0 * std::sin(i * M_PI / 4)});
  // The expected scale is sqrt(n / (2 * pi)) over the median distance from the centroid: about
  // 1.128 / 2 = 0.564. The circle is centred on (1, 0), so measuring from the origin would give
  // another result.
  EXPECT_NEAR(snap::output_scale(circle), std::sqrt(8.0 / (2 * M_PI)) / 2.0, 1e-12);
  // Mostly coincident points: the median is 0, so the RMS distance is used.
  std::vector<Position64> spike(12, Position64{0.0, 0.0});
  spike[0] = {10.0, 0.0};
  spike[1] = {-10.0, 0.0};
  // The two outliers cancel in the centroid, which stays at the origin. Ten of twelve distances
  // are 0, and the squares sum to 200, so the RMS is about 4.08.
  const double rms = std::sqrt(200.0 / 12.0);
  EXPECT_NEAR(snap::output_scale(spike), std::sqrt(12.0 / (2 * M_PI)) / rms, 1e-12);
  std::vector<Position64> bad(4, Position64{0.0, 0.0});
  bad[1] = {std::numeric_limits<double>::infinity(), 0.0};
  EXPECT_EQ(snap::output_scale(bad), 1.0);  // centroid not finite
}

TEST(SnapMedianEntryLength, SamplesEveryStepThEntry) {
  const std::vector<Position64> pos{{0, 0}, {3, 4}, {0, 1}, {std::nan(""), 0}};
  const std::vector<std::uint64_t> entries{(0ull << 32) | 1, (0ull << 32) | 2, (0ull << 32) | 3,
                                           (1ull << 32) | 2};
  // Lengths 5, 1, NaN (skipped), sqrt(18): rank 1 of three is sqrt(18).
  EXPECT_EQ(snap::median_entry_length(entries, pos), std::sqrt(18.0));
  EXPECT_EQ(snap::median_entry_length({}, pos), 0.0);
  std::vector<std::uint64_t> many(450000, (0ull << 32) | 1);
  std::size_t count = 0;
  // 450000 / 200000 is 2 in integer division, so every second entry is visited and 225000 lengths
  // come out. Rounding down means the sample can exceed 200000; the lower bound of 1 keeps the
  // step from being 0 for short lists.
  snap::sampled_lengths(many, pos, std::max<std::size_t>(many.size() / 200000, 1), [&](double) { ++count; });
  EXPECT_EQ(count, 225000u);
}

TEST(SnapReportJson, KeysAndNonFiniteValues) {
  SnapReport r;
  r.backend = "cpu (sequential)";
  r.threads = 1;
  r.entries = 12;
  r.final_step = 0.5;
  r.seconds = 0.25;
  r.epochs = 3;
  // Compared as text, so key order counts too. 0.25 and 0.5 are exact in binary and print without
  // rounding digits.
  EXPECT_EQ(json::to_text(snap::report_json(r)),
            R"j({"backend":"cpu (sequential)","entries":12,"epochs":3,"final_step":0.5,"seconds":0.25,"threads":1})j");
  // JSON has no NaN, so the key must stay present with a null value.
  r.final_step = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(snap::report_json(r).find("final_step")->is_null());
}

}  // namespace
}  // namespace zorva::layout
