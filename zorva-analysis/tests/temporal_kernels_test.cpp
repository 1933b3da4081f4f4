// Kernels of the temporal analysis: slice widths, UTC texts, the slicing of edge times
// (extreme timestamps included), the Gini coefficient, in-degree rises, PELT against an
// exhaustive search on rate series with known breaks, MIDAS-R against a direct
// implementation of its formulas, the ordered two-path count and the time shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "temporal/change.h"
#include "temporal/midas.h"
#include "temporal/temporal.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::temporal {
namespace {

using namespace testkit;  // NOLINT

constexpr std::int64_t kSec = 1'000'000;
constexpr std::int64_t kDay = 86400 * kSec;

TEST(TemporalDuration, ParsesNumberAndOneUnitLetter) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"7d", 7 * kDay},          {"1.5h", 5400 * kSec}, {" 30m ", 1800 * kSec}, {"\u00a02w\u3000", 14 * kDay},
      {".5s", kSec / 2},         {"5.s", 5 * kSec},     {"0d", 0},              {"0.0000001s", 0},
      {"15250000w", 15250000 * 7 * kDay},
  };
  for (const auto& [text, micros] : good) {
    ASSERT_TRUE(parse_duration(text).has_value()) << text;
    EXPECT_EQ(*parse_duration(text), micros) << text;
  }
  // 15251000 weeks pass the 64-bit range: refused rather than cut down.
  for (const char* text : {"7", "7 d", "7D", "7dd", "d", "-5d", "1e3s", "", ".", ".s", "1.2.3s", "15251000w", "5ms"})
    EXPECT_FALSE(parse_duration(text).has_value()) << text;
}

TEST(TemporalDuration, UtcTextFloorsToTheSecond) {
  EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_text(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utc_text(1'709'285'400'500'000), "2024-03-01T09:30:00Z");
  EXPECT_EQ(utc_text(INT64_MAX), "294247-01-10T04:00:54Z");
  EXPECT_EQ(utc_text(INT64_MIN + 1), "-290308-12-21T19:59:05Z");
}

TestGraph timed(std::uint32_t n, std::vector<TestEdge> edges, bool ends = false) {
  TestGraph g;
  g.n = n;
  g.edges = std::move(edges);
  g.times = true;
  g.end_times = ends;
  return g;
}

TEST(TemporalSlices, EdgesJoinEverySliceTheyReach) {
  TempDir dir;
  const std::int64_t w = kDay;
  // Edge 0 at 0; edge 1 exactly at w (slice 1 only); edge 2 spans slices 0 to 2; edge 3 ends
  // before it starts (its start only); edge 4 has no end; edge 5 no time; edge 6 a loop.
  auto ds = build_graph(dir / "g", timed(4,
                                         {{0, 1, {}, {}, 0, 0},
                                          {1, 2, {}, {}, w, w},
                                          {2, 3, {}, {}, 10, 2 * w + 5},
                                          {0, 2, {}, {}, w + 1, 3},
                                          {1, 3, {}, {}, 2 * w, {}},
                                          {3, 0, {}, {}, {}, {}},
                                          {2, 2, {}, {}, w, w}},
                                         true));
  ASSERT_TRUE(ds);
  const auto times = edge_times(*ds);
  EXPECT_EQ(times[3], (EdgeInterval{w + 1, w + 1}));
  EXPECT_EQ(times[4], (EdgeInterval{2 * w, 2 * w}));
  EXPECT_FALSE(times[5].timed());
  auto s = assign_slices(view::whole(ds), times, w);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->origin, 0);
  EXPECT_EQ(s->last, 2 * w + 5);
  EXPECT_EQ(s->edges, (std::vector<std::vector<std::uint32_t>>{{0, 2}, {1, 2, 3, 6}, {2, 4}}));
  EXPECT_FALSE(s->approximate);
  EXPECT_EQ(s->slice_start(2), 2 * w);

  // Edges outside the view still set the origin and the count.
  view::BitSet mask = view::BitSet::full(ds->edge_count());
  mask.reset(0);
  mask.reset(4);
  auto scoped = assign_slices(view::with_edge_mask(view::whole(ds), mask), times, w);
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->edges, (std::vector<std::vector<std::uint32_t>>{{2}, {1, 2, 3, 6}, {2}}));
}

TEST(TemporalSlices, CountLimitAndMissingTimes) {
  TempDir dir;
  const std::int64_t w = 1000;
  auto at_limit = build_graph(dir / "a", timed(2, {{0, 1, {}, {}, 5, {}}, {1, 0, {}, {}, 5 + 64 * w - 1, {}}}));
  auto past = build_graph(dir / "b", timed(2, {{0, 1, {}, {}, 5, {}}, {1, 0, {}, {}, 5 + 64 * w, {}}}));
  auto none = build_graph(dir / "c", timed(2, {{0, 1}}));
  ASSERT_TRUE(at_limit && past && none);
  auto ok = assign_slices(view::whole(at_limit), edge_times(*at_limit), w);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->count(), 64u);
  EXPECT_EQ(ok->edges.back(), std::vector<std::uint32_t>{1});
  auto too_many = assign_slices(view::whole(past), edge_times(*past), w);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text(), "validation error: 65 slices; use a wider `slice` (at most 64)");
  auto untimed = assign_slices(view::whole(none), edge_times(*none), w);
  ASSERT_FALSE(untimed);
  EXPECT_EQ(untimed.error().text(), "validation error: no edge has a time");
}

TEST(TemporalSlices, ExtremeTimestampsGiveExactCountsOrAClearError) {
  TempDir dir;
  // The span between the two is 2^64 - 2 microseconds: past every signed difference.
  auto ds = build_graph(dir / "g", timed(2, {{0, 1, {}, {}, INT64_MIN + 1, {}}, {1, 0, {}, {}, INT64_MAX, {}}}));
  ASSERT_TRUE(ds);
  const auto times = edge_times(*ds);
  auto wide = assign_slices(view::whole(ds), times, INT64_MAX);
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_EQ(wide->count(), 3u);  // (2^64 - 2) / (2^63 - 1) = 2
  EXPECT_EQ(wide->edges, (std::vector<std::vector<std::uint32_t>>{{0}, {}, {1}}));
  EXPECT_EQ(wide->slice_start(1), 0);
  auto narrow = assign_slices(view::whole(ds), times, 1);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().text(), "validation error: 18446744073709551615 slices; use a wider `slice` (at most 64)");
  const RateSeries r = rate_series(times, INT64_MIN + 1, INT64_MAX);
  EXPECT_EQ(r.bucket_width, 92233720368547758u);
  EXPECT_EQ(r.counts[0], 1.0);
  EXPECT_EQ(r.counts[199], 1.0);
}

TEST(TemporalSlices, ObservationTimesAreApproximate) {
  TempDir dir;
  using store::semantics::TimeSemantics;
  for (auto [sem, approx] : {std::pair{TimeSemantics::Event, false}, std::pair{TimeSemantics::ObservedFirst, true},
                             std::pair{TimeSemantics::ValidInterval, true}, std::pair{TimeSemantics::Unknown, true}}) {
    TestGraph g = timed(2, {{0, 1, {}, {}, 7, {}}});
    g.semantics = sem;
    auto ds = build_graph(dir / std::to_string(static_cast<int>(sem)), g);
    ASSERT_TRUE(ds);
    auto s = assign_slices(view::whole(ds), edge_times(*ds), kDay);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->approximate, approx) << static_cast<int>(sem);
    EXPECT_EQ(s->count(), 1u);
  }
}

TEST(TemporalMetrics, GiniAndInCounts) {
  EXPECT_EQ(gini({}), 0.0);
  EXPECT_EQ(gini({0, 0, 0}), 0.0);
  EXPECT_EQ(gini({3, 3, 3, 3}), 0.0);
  EXPECT_DOUBLE_EQ(gini({4, 0, 0, 0}), 0.75);
  EXPECT_DOUBLE_EQ(gini({1, 2, 3}), 2.0 * (1 + 4 + 9) / (3 * 6.0) - 4.0 / 3);
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 1}, {2, 1}, {1, 1}, {0, 1}, {1, 2}};
  EXPECT_EQ(in_counts(4, pairs, true), (std::vector<std::uint32_t>{0, 4, 1, 0}));
  EXPECT_EQ(in_counts(4, pairs, false), (std::vector<std::uint32_t>{2, 6, 2, 0}));
}

TEST(TemporalRising, ZScoresAndTheOrderOfRises) {
  const std::uint32_t flat[] = {2, 2, 2};
  EXPECT_EQ(in_degree_z(3, flat), (std::vector<double>{0, 0, 0}));
  const std::uint32_t c[] = {0, 0, 3, 1};  // mean 1, sd sqrt(1.5)
  const auto z = in_degree_z(4, c);
  EXPECT_DOUBLE_EQ(z[2], 2 / std::sqrt(1.5));
  EXPECT_DOUBLE_EQ(z[0], -1 / std::sqrt(1.5));

  // Every rise 0: nodes in their places' order, 11 ... 2 here; fewer than ten nodes give
  // them all.
  const std::vector<double> zeros(12, 0.0);
  std::vector<std::uint32_t> reversed(12);
  for (std::uint32_t i = 0; i < 12; ++i) reversed[i] = 11 - i;
  const auto all_equal = top_rises(zeros, zeros, reversed);
  ASSERT_EQ(all_equal.size(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(all_equal[i].first, 11 - i);
  EXPECT_EQ(top_rises(std::vector<double>(3, 0.0), std::vector<double>(3, 1.0), reversed).size(), 3u);
  // Larger first, +0.0 before -0.0, equal rises by place.
  const std::vector<double> before = {0.0, 1.0, 0.0, 0.0, 2.0};
  const std::vector<double> after = {-0.0, 1.0, 5.0, 5.0, 0.0};
  const std::vector<std::uint32_t> place = {0, 1, 2, 3, 4};
  const auto r = top_rises(before, after, place, 4);
  const std::vector<std::uint32_t> nodes = {r[0].first, r[1].first, r[2].first, r[3].first};
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{2, 3, 1, 0}));
  EXPECT_TRUE(std::signbit(r[3].second));
  EXPECT_EQ(top_rises(before, after, std::vector<std::uint32_t>{0, 1, 3, 2, 4}, 1).front().first, 3u);
}

// Optimal partitioning by exhaustive dynamic programming over every segment start.
std::vector<std::uint32_t> exhaustive(const std::vector<double>& x, double beta, std::size_t m) {
  const std::size_t L = x.size();
  if (L < 2 * m) return {};
  auto cost = [&](std::size_t a, std::size_t b) {
    double s = 0, q = 0;
    for (std::size_t i = a; i < b; ++i) s += x[i], q += x[i] * x[i];
    const double l = static_cast<double>(b - a), mean = s / l, var = q / l - mean * mean;
    return l * (1 + std::log(2 * M_PI * std::max({var, mean, 1.0})));
  };
  std::vector<double> f(L + 1, INFINITY);
  std::vector<std::size_t> last(L + 1, 0);
  f[0] = -beta;
  for (std::size_t t = m; t <= L; ++t)
    for (std::size_t tau = 0; tau + m <= t; ++tau) {
      if (tau != 0 && tau < m) continue;
      const double v = f[tau] + cost(tau, t) + beta;
      if (v < f[t]) f[t] = v, last[t] = tau;
    }
  std::vector<std::uint32_t> out;
  for (std::size_t tau = last[L]; tau != 0; tau = last[tau]) out.insert(out.begin(), static_cast<std::uint32_t>(tau));
  return out;
}

// Edge times of a steady stream give no change point, however their counts happen to fall
// (three equal counts in a row have no variance of their own); a planted change of rate does.
TEST(TemporalChangePoints, SteadyStreamsHaveNoneAndPlantedChangesAreFound) {
  constexpr std::int64_t kOrigin = 1'709'251'200'000'000;
  struct Case {
    const char* name;
    std::vector<EdgeInterval> times;
    std::vector<std::uint32_t> near;  // the change points expected, each within one bucket
  };
  auto uniform = [&](std::uint32_t seed, std::size_t n, std::int64_t from, std::int64_t to) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<std::int64_t> at(from, to);
    std::vector<EdgeInterval> t;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t s = at(gen);
      t.push_back({s, s});
    }
    return t;
  };
  std::vector<Case> cases;
  for (std::uint32_t seed = 1; seed <= 8; ++seed)
    cases.push_back({"Poisson stream of 1000 over 70 days", uniform(seed, 1000, kOrigin, kOrigin + 70 * kDay), {}});
  cases.push_back({"Poisson stream of 150 over 70 days", uniform(9, 150, kOrigin, kOrigin + 70 * kDay), {}});
  {
    std::vector<EdgeInterval> t;
    for (std::int64_t i = 0; i < 300 * 70; ++i) t.push_back({kOrigin + i * (kDay / 300), kOrigin + i * (kDay / 300)});
    cases.push_back({"300 a day, evenly", std::move(t), {}});
  }
  {
    auto t = uniform(10, 1000, kOrigin, kOrigin + 35 * kDay);
    const auto more = uniform(11, 3000, kOrigin + 35 * kDay, kOrigin + 70 * kDay);
    t.insert(t.end(), more.begin(), more.end());
    cases.push_back({"rate tripled half way", std::move(t), {100}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    for (const EdgeInterval& iv : c.times) first = std::min(first, iv.start), last = std::max(last, iv.start);
    const RateSeries r = rate_series(c.times, first, last);
    const auto points = pelt(r.counts, kPeltPenalty, kPeltMinSegment);
    ASSERT_EQ(points.size(), c.near.size()) << json::to_compact(points);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_LE(std::max(points[i], c.near[i]) - std::min(points[i], c.near[i]), 1u);
  }
}

TEST(TemporalChangePoints, RateSeriesWithKnownBreaks) {
  EXPECT_TRUE(pelt(std::vector<double>(200, 7.0), kPeltPenalty, kPeltMinSegment).empty());
  EXPECT_TRUE(pelt(std::vector<double>(5, 1.0), kPeltPenalty, kPeltMinSegment).empty());
  std::vector<double> step(200, 5.0);
  for (std::size_t i = 100; i < 200; ++i) step[i] = 40.0;
  EXPECT_EQ(pelt(step, kPeltPenalty, kPeltMinSegment), std::vector<std::uint32_t>{100});

  // Levels that change at 50, 130 and 170.
  std::vector<double> levels;
  for (std::size_t i = 0; i < 200; ++i) levels.push_back(i < 50 ? 20 : i < 130 ? 80 : i < 170 ? 35 : 20);
  EXPECT_EQ(pelt(levels, kPeltPenalty, kPeltMinSegment), (std::vector<std::uint32_t>{50, 130, 170}));
  // The same rates as Poisson counts: every break is found.
  std::mt19937 gen(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<double> x;
    for (double rate : levels) x.push_back(std::poisson_distribution<int>(rate)(gen));
    const auto points = pelt(x, kPeltPenalty, kPeltMinSegment);
    EXPECT_EQ(points, exhaustive(x, kPeltPenalty, kPeltMinSegment)) << round;
    for (std::uint32_t brk : {50u, 130u, 170u})
      EXPECT_TRUE(std::any_of(points.begin(), points.end(), [brk](std::uint32_t p) { return p + 1 >= brk && p <= brk + 1; }))
          << round << ": " << brk << " in " << json::to_compact(points);
  }
  // Random series: the pruned search finds the exhaustive optimum, never within 3 of an end
  // or of another point.
  for (int round = 0; round < 20; ++round) {
    std::vector<double> x;
    for (std::size_t i = 0; i < 60; ++i) x.push_back(std::uniform_int_distribution<int>(0, 4)(gen) + (i / 20) * 3.0);
    const auto points = pelt(x, 5.0, 3);
    EXPECT_EQ(points, exhaustive(x, 5.0, 3)) << round;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_GE(points[i], 3u);
      EXPECT_LE(points[i], 57u);
      if (i > 0) {
        EXPECT_GE(points[i] - points[i - 1], 3u);
      }
    }
  }
  const std::uint32_t pts[] = {3, 100};
  EXPECT_EQ(json::to_compact(change_point_rows(pts, 1'709'251'200'000'000, 3600 * kSec)),
            R"([[3,"2024-03-01T03:00:00Z"],[100,"2024-03-05T04:00:00Z"]])");
}

TEST(TemporalChangePoints, ShortSpansUseOneMicrosecondBuckets) {
  std::vector<EdgeInterval> t = {{10, 10}, {11, 11}, {300, 300}, {EdgeInterval{}}, {209, 209}};
  const RateSeries r = rate_series(t, 10, 300);
  EXPECT_EQ(r.bucket_width, 1u);
  EXPECT_EQ(r.counts[0], 1.0);
  EXPECT_EQ(r.counts[1], 1.0);
  EXPECT_EQ(r.counts[199], 2.0);  // 209 and everything later
  double sum = 0;
  for (double c : r.counts) sum += c;
  EXPECT_EQ(sum, 4.0);
}

// MIDAS-R straight from its formulas: cells in maps, the current counts halved once per
// tick passed (at most 64 times), every sketch scored on its own.
std::vector<double> midas_direct(const std::vector<TimedRecord>& recs, std::uint64_t tick, std::uint64_t seed) {
  auto cell = [](std::uint64_t key, std::uint64_t s) {
    std::uint64_t z = (key ^ s) + 0x9e3779b97f4a7c15ull;
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z & 0xffff;
  };
  std::map<std::uint64_t, double> cur[3][2], tot[3][2];
  std::vector<double> out;
  std::int64_t g = 0;
  for (const TimedRecord& r : recs) {
    const std::int64_t h = (r.start - recs.front().start) / static_cast<std::int64_t>(tick) + 1;
    for (std::int64_t step = 0; step < std::min<std::int64_t>(h - g, 64); ++step)
      for (auto& sk : cur)
        for (auto& row : sk)
          for (auto& [k, v] : row) v *= 0.5;
    g = h;
    const std::uint64_t K = 0xd6e8feb86659fd93ull;
    const std::uint64_t keys[3] = {((std::uint64_t{r.source} << 32) + r.target) * K, std::uint64_t{r.source} * K,
                                   std::uint64_t{r.target} * K};
    double best = 0;
    for (int s = 0; s < 3; ++s) {
      double a = INFINITY, t = INFINITY;
      for (int row = 0; row < 2; ++row) {
        const std::uint64_t c = cell(keys[s], seed + row);
        a = std::min(a, cur[s][row][c] += 1);
        t = std::min(t, tot[s][row][c] += 1);
      }
      const double H = static_cast<double>(h);
      const double score = h < 2 ? 0.0 : std::pow(a - t / H, 2) * H * H / ((H - 1) * t);
      best = std::max(best, std::max(score, 0.0));
    }
    out.push_back(best);
  }
  return out;
}

TEST(TemporalMidas, ScoresMatchTheFormulas) {
  // All in the first tick: 0. Seen once in tick 1, again in tick 2: (1.5 - 2/2)^2 * 4 / 2.
  const std::vector<TimedRecord> two = {{1, 2, 0, 0}, {1, 2, 100, 1}};
  EXPECT_EQ(midas_r(two, 1000, kMidasDecay, 1, true), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(midas_r(two, 100, kMidasDecay, 1, true), (std::vector<double>{0.0, 0.5}));
  // A gap of 100 ticks decays by 0.5^64, not 0.5^100: the edge count is 1 + 2^-64.
  const std::vector<TimedRecord> gap = {{1, 2, 0, 0}, {1, 2, 100, 1}};
  const double a = 1 + std::ldexp(1.0, -64), H = 101;
  const double expected = (a - 2 / H) * (a - 2 / H) * H * H / ((H - 1) * 2);
  EXPECT_DOUBLE_EQ(midas_r(gap, 1, kMidasDecay, 3, true)[1], expected);
  EXPECT_EQ(midas_tick(7 * kDay), static_cast<std::uint64_t>(7 * 3600 * kSec));
  EXPECT_EQ(midas_tick(23), 1u);
  EXPECT_TRUE(midas_r({}, 1, kMidasDecay, 1, true).empty());

  // A random stream with bursts, repeated times and gaps.
  std::mt19937 gen(11);
  for (std::uint64_t seed : {1ull, 42ull, ~0ull}) {
    std::vector<TimedRecord> recs;
    std::int64_t t = -5000;
    for (std::uint32_t i = 0; i < 400; ++i) {
      t += std::uniform_int_distribution<int>(0, 3)(gen) == 0 ? std::uniform_int_distribution<int>(0, 900)(gen) : 0;
      const std::uint32_t s = std::uniform_int_distribution<std::uint32_t>(0, 9)(gen);
      const std::uint32_t d = i % 7 == 0 ? 3 : std::uniform_int_distribution<std::uint32_t>(0, 30)(gen);
      recs.push_back({s, d, t, i});
    }
    const auto got = midas_r(recs, 37, kMidasDecay, seed, true);
    const auto want = midas_direct(recs, 37, seed);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, want[i])) << i;
  }
}

TEST(TemporalMidas, RecordsAreTimeOrderedWithTiesByEdge) {
  TempDir dir;
  auto ds = build_graph(dir / "g", timed(3, {{0, 1, {}, {}, 50, {}},
                                             {1, 2, {}, {}, -7, {}},
                                             {2, 0, {}, {}, 50, {}},
                                             {0, 2, {}, {}, {}, {}},
                                             {2, 1, {}, {}, 50, {}},
                                             {1, 0, {}, {}, 3, {}}}));
  ASSERT_TRUE(ds);
  view::BitSet mask = view::BitSet::full(ds->edge_count());
  mask.reset(5);
  const auto recs = timed_records(view::with_edge_mask(view::whole(ds), mask), edge_times(*ds));
  std::vector<std::uint32_t> order;
  for (const auto& r : recs) order.push_back(r.edge);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 0, 2, 4}));
  EXPECT_EQ(recs[0].source, 1u);
  EXPECT_EQ(recs[0].target, 2u);
}

// An undirected edge's score does not depend on which end its file wrote first, on the
// order of its rows or on the order the file first named the nodes: both ends count in one
// node sketch, and records of one time go by their ends' IDs. A late burst at one node and
// bursts of one time make the order matter. A directed graph with some edges reversed
// scores otherwise.
TEST(TemporalMidas, AnUndirectedEdgeScoresTheSameHoweverItsFileWroteIt) {
  TempDir dir;
  TestGraph g = random_multigraph(false, 40, 150, 8);
  g.times = true;
  std::mt19937 gen(4);
  for (auto& e : g.edges) e.start = std::uniform_int_distribution<std::int64_t>(0, 9)(gen) * kDay;
  for (std::uint32_t v = 1; v < 13; ++v) g.edges.push_back({0, v, {}, {}, 12 * kDay + 5, {}});
  // Each record's score under its two ends' IDs and time; parallel edges of one time as a set.
  const auto scores = [&](const std::string& name, const TestGraph& graph) {
    auto ds = build_graph(dir / name, graph);
    EXPECT_TRUE(ds);
    std::map<std::tuple<std::string, std::string, std::int64_t>, std::vector<double>> out;
    if (!ds) return out;
    const auto recs = timed_records(view::whole(ds), edge_times(*ds));
    const auto got = midas_r(recs, midas_tick(kDay), kMidasDecay, 5, ds->directed());
    for (std::size_t i = 0; i < recs.size(); ++i) {
      std::string a = store::ids::node_id_text(*ds, recs[i].source), b = store::ids::node_id_text(*ds, recs[i].target);
      if (b < a) std::swap(a, b);  // reversed directed twins compare by score, not by key
      out[{a, b, recs[i].start}].push_back(got[i]);
    }
    for (auto& [key, list] : out) std::sort(list.begin(), list.end());
    return out;
  };
  for (const bool directed : {false, true}) {
    SCOPED_TRACE(directed ? "directed" : "undirected");
    g.directed = directed;
    const auto written = scores(directed ? "dw" : "uw", rewritten(g, {}).graph);
    const auto swapped = scores(directed ? "ds" : "us", rewritten(g, {Ends::Swapped, false, true}).graph);
    const auto shuffled = scores(directed ? "dh" : "uh", rewritten(g, {Ends::HalfSwapped, true, true}).graph);
    ASSERT_GT(written.size(), 100u);
    if (directed) {
      // Every edge reversed scores alike (the source and target sketches trade places),
      // half of them reversed does not.
      EXPECT_EQ(swapped, written);
      EXPECT_NE(shuffled, written);
      continue;
    }
    EXPECT_EQ(swapped, written);
    EXPECT_EQ(shuffled, written);
  }
}

TEST(TemporalTwoPaths, OrderedPairsAtEveryNode) {
  TempDir dir;
  // Node 1: in at 1 and 5, out at 3 and 5: 3 of 4 pairs run forward. Node 2: in at 3 and 5,
  // out at 9 (an untimed out-edge takes no part): 2 of 2. The loop at 3 pairs with itself.
  auto ds = build_graph(dir / "g", timed(5, {{0, 1, {}, {}, 1, {}},
                                             {0, 1, {}, {}, 5, {}},
                                             {1, 2, {}, {}, 3, {}},
                                             {1, 2, {}, {}, 5, {}},
                                             {2, 4, {}, {}, 9, {}},
                                             {2, 0, {}, {}, {}, {}},
                                             {3, 3, {}, {}, 4, {}}}));
  ASSERT_TRUE(ds);
  const auto starts = start_times(edge_times(*ds));
  EXPECT_EQ(starts[5], kNoTime);
  // Node 0: no timed in-edge. Node 3: 1 of 1.
  EXPECT_EQ(ordered_two_paths(*ds, starts), (std::pair<double, double>{3 + 2 + 1, 4 + 2 + 1}));
  auto none = build_graph(dir / "none", timed(3, {{0, 1, {}, {}, 4, {}}, {2, 1, {}, {}, 5, {}}}));
  ASSERT_TRUE(none);
  EXPECT_EQ(ordered_two_paths(*none, start_times(edge_times(*none))), (std::pair<double, double>{0, 0}));
}

TEST(TemporalTwoPaths, ShuffleIsASeededPermutation) {
  std::vector<std::int64_t> list;
  for (std::int64_t i = 0; i < 50; ++i) list.push_back(i % 5 == 0 ? kNoTime : i);
  const auto a = shuffled(list, 9 ^ kShuffleSalt), b = shuffled(list, 9 ^ kShuffleSalt);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, list);
  EXPECT_NE(a, shuffled(list, 10 ^ kShuffleSalt));
  auto sorted = a;
  std::sort(sorted.begin(), sorted.end());
  auto want = list;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  // The draws: j = high half of (next output * (i + 1)), from the last entry down.
  rng::Xoshiro256 gen(77);
  std::vector<std::int64_t> by_hand = {10, 20, 30, 40};
  for (std::uint64_t i = 3; i >= 1; --i) {
    const auto j = static_cast<std::uint64_t>((static_cast<unsigned __int128>(gen.next()) * (i + 1)) >> 64);
    std::swap(by_hand[i], by_hand[j]);
  }
  EXPECT_EQ(shuffled({10, 20, 30, 40}, 77), by_hand);
  EXPECT_EQ(shuffled({5}, 1), std::vector<std::int64_t>{5});
}

TEST(TemporalKernels, SameResultsOnAnyNumberOfThreads) {
  TempDir dir;
  TestGraph g = random_multigraph(true, 3000, 40000, 5);
  g.times = true;
  std::mt19937 gen(3);
  for (auto& e : g.edges)
    if (gen() % 17 != 0) e.start = std::uniform_int_distribution<std::int64_t>(0, 30 * kDay)(gen) / 1000 * 1000;
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  auto compute = [&] {
    const auto times = edge_times(*ds);
    const auto recs = timed_records(view::whole(ds), times);
    const auto starts = start_times(times);
    return std::tuple{times, midas_r(recs, midas_tick(kDay), kMidasDecay, 5, true), ordered_two_paths(*ds, starts),
                      ordered_two_paths(*ds, shuffled(starts, 5 ^ kShuffleSalt))};
  };
  const auto want = compute();
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    const auto got = pool.run(compute);
    EXPECT_EQ(std::get<0>(got), std::get<0>(want));
    EXPECT_EQ(std::get<1>(got), std::get<1>(want));
    EXPECT_EQ(std::get<2>(got), std::get<2>(want));
    EXPECT_EQ(std::get<3>(got), std::get<3>(want));
  }
  // Times run forward more often than shuffled ones would on this graph only by chance.
  EXPECT_GT(std::get<2>(want).second, 0);
}

}  // namespace
}  // namespace zorva::analysis::temporal
