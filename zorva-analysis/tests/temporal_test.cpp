// The `temporal` analysis: the slice graph, the community events between two memberships,
// the edge subsampling of the bootstrap, and whole runs on a graph with planted events (a
// community that splits, two that merge, a hub whose in-degree jumps, a burst between two
// nodes), with their exact rows, repeatability, thread-count independence, cancellation and
// the run's refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "temporal/change.h"
#include "temporal/tracking.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::temporal {
namespace {

using namespace testkit;  // NOLINT

constexpr std::uint32_t X = leiden::kUnassigned;
constexpr std::int64_t kHour = 3600'000'000;
constexpr std::int64_t kDay = 24 * kHour;

TEST(TemporalSliceGraph, ParallelAndOppositeEdgesAddUpLoopsDoNot) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 2}, {2, 0}, {0, 2}, {1, 1}, {3, 0}};
  const leiden::LeidenGraph g = slice_graph(5, pairs);
  EXPECT_EQ(g.offsets, (std::vector<std::uint64_t>{0, 2, 2, 3, 4, 4}));
  EXPECT_EQ(g.neighbours, (std::vector<std::uint32_t>{2, 3, 0, 0}));
  EXPECT_EQ(g.arc_weights, (std::vector<float>{3, 1, 3, 1}));
  EXPECT_EQ(g.self_loops, std::vector<double>(5, 0.0));
  EXPECT_EQ(g.node_sizes, std::vector<double>(5, 1.0));
  EXPECT_EQ(active_mask(g), (std::vector<std::uint8_t>{1, 0, 1, 1, 0}));
  const std::pair<std::uint32_t, std::uint32_t> loops[] = {{1, 1}, {2, 2}};
  const leiden::LeidenGraph only_loops = slice_graph(3, loops);
  EXPECT_TRUE(only_loops.neighbours.empty());
  EXPECT_EQ(active_mask(only_loops), (std::vector<std::uint8_t>{0, 0, 0}));
}

// A membership from community sizes laid out on consecutive nodes, then `tail` nodes unassigned.
Membership blocks(std::vector<std::pair<std::uint32_t, std::uint32_t>> id_and_size, std::uint32_t tail = 0) {
  Membership m;
  for (auto [id, size] : id_and_size) m.insert(m.end(), size, id);
  m.insert(m.end(), tail, X);
  return m;
}

std::string rows(const std::vector<CommunityEvent>& events) { return json::to_compact(event_rows(events)); }

TEST(TemporalTracking, EventsBetweenTwoMemberships) {
  // Identical memberships: continuations only, which the table leaves out.
  const Membership same = blocks({{0, 12}, {1, 12}, {2, 3}});
  auto cont = slice_events(same, same, 4, 10);
  ASSERT_EQ(cont.size(), 2u);
  EXPECT_EQ(cont[0], (CommunityEvent{EventKind::Continuation, 4, {0}, {0}, 1.0}));
  EXPECT_EQ(rows(cont), "[]");

  // One-to-one growth and shrinkage against 1.2 and 0.8 times the earlier size.
  struct Case {
    std::uint32_t later;
    EventKind kind;
  };
  for (const Case& c : {Case{12, EventKind::Continuation}, Case{13, EventKind::Expansion},
                        Case{8, EventKind::Continuation}, Case{7, EventKind::Contraction}}) {
    const Membership before = blocks({{0, 10}}, 5);
    Membership after = blocks({{0, std::min(c.later, 10u)}}, 15 - std::min(c.later, 10u));
    for (std::uint32_t i = 10; i < c.later; ++i) after[i] = 0;
    const auto ev = slice_events(before, after, 1, 1);
    ASSERT_EQ(ev.size(), 1u) << c.later;
    EXPECT_EQ(ev[0].kind, c.kind) << c.later;
  }

  // A community of 20 splitting into two of 10; two of 10 merging into one of 20; a death
  // and a birth; communities below the tracked size take no part.
  const Membership before = blocks({{0, 20}, {1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 5}}, 10);
  const Membership after = blocks({{2, 10}, {3, 10}, {0, 20}, {4, 10}, {X, 10}, {5, 5}, {1, 10}});
  EXPECT_EQ(rows(slice_events(before, after, 3, 10)),
            R"([[3,"split","0","2 3",1.0],[3,"death","4","",1.0],[3,"merge","1 2","0",1.0],[3,"birth","","1",1.0]])");
  // Above every size: nothing tracked, no events.
  EXPECT_TRUE(slice_events(before, after, 3, 21).empty());
}

TEST(TemporalTracking, OverlapOfHalfTheSmallerCommunityMatches) {
  // p has 10 members, c has 10: 5 shared nodes match (2 * 5 >= 10), 4 do not.
  for (std::uint32_t shared : {5u, 4u}) {
    Membership before(30, X), after(30, X);
    for (std::uint32_t i = 0; i < 10; ++i) before[i] = 0;
    for (std::uint32_t i = 10 - shared; i < 20 - shared; ++i) after[i] = 0;
    const auto ev = slice_events(before, after, 1, 5);
    if (shared == 5) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].kind, EventKind::Continuation);
    } else {
      EXPECT_EQ(rows(ev), R"([[1,"death","0","",1.0],[1,"birth","","0",1.0]])");
    }
  }
}

TEST(TemporalBootstrap, SubsamplingDrawsOncePerEntryInListOrder) {
  const std::vector<std::vector<std::uint32_t>> lists = {{1, 2, 3}, {}, {4, 5, 6, 7}};
  rng::Xoshiro256 gen(99), copy = gen;
  std::vector<double> u;
  for (int i = 0; i < 7; ++i) u.push_back(copy.uniform());
  const auto kept = subsample_slices(lists, gen, 0.5);
  EXPECT_EQ(gen.state(), copy.state());  // exactly seven draws
  std::vector<std::vector<std::uint32_t>> want(3);
  for (int i = 0; i < 7; ++i)
    if (0.5 > u[i]) want[i < 3 ? 0 : 2].push_back(static_cast<std::uint32_t>(i + 1));
  EXPECT_EQ(kept, want);
  rng::Xoshiro256 again(99);
  EXPECT_EQ(subsample_slices(lists, again, 0.5), kept);
  rng::Xoshiro256 none(5);
  const auto before = none.state();
  EXPECT_EQ(subsample_slices(std::vector<std::vector<std::uint32_t>>(2), none, 0.9).size(), 2u);
  EXPECT_EQ(none.state(), before);
  // The replica seed: the SplitMix64 finaliser of ((r * K) ^ seed ^ 0xb007) + gamma.
  const std::uint64_t z = ((3 * 0xd6e8feb86659fd93ull) ^ 17 ^ 0xb007) + 0x9e3779b97f4a7c15ull;
  EXPECT_EQ(replica_seed(17, 3), rng::splitmix_finalise(z));
}

// ---- whole runs ---------------------------------------------------------------------------

// Two days. Day 0: a clique of 20 (nodes 0-19), two cliques of 10 (20-29, 30-39), a hub 40
// fed by 12 leaves (41-52), one edge 60 -> 61. Day 1: the 20 split into two cliques of 10,
// the two 10s merged into one clique of 20, the hub fed by 25 leaves (41-52, 70-82), and a
// burst of 30 edges 60 -> 61 within one minute. Ordinary edges are spread over the day, so
// each falls in its own MIDAS tick; clique edges alternate direction to even out in-degrees.
struct Planted {
  TestGraph graph;
  std::vector<std::uint32_t> burst;  // edge indices of the burst, in time order
};

Planted planted() {
  Planted p;
  TestGraph& g = p.graph;
  g.n = 90;
  g.times = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> day[2];
  auto clique = [&](int d, std::uint32_t lo, std::uint32_t hi) {
    for (std::uint32_t i = lo; i < hi; ++i)
      for (std::uint32_t j = i + 1; j < hi; ++j) day[d].push_back((i + j) % 2 ? std::pair{i, j} : std::pair{j, i});
  };
  clique(0, 0, 20);
  clique(0, 20, 30);
  clique(0, 30, 40);
  clique(1, 0, 10);
  clique(1, 10, 20);
  clique(1, 20, 40);
  for (std::uint32_t leaf = 41; leaf <= 52; ++leaf) {
    day[0].push_back({leaf, 40});
    day[1].push_back({leaf, 40});
  }
  for (std::uint32_t leaf = 70; leaf <= 82; ++leaf) day[1].push_back({leaf, 40});
  day[0].push_back({60, 61});
  for (int d = 0; d < 2; ++d)
    for (std::size_t i = 0; i < day[d].size(); ++i) {
      const std::int64_t t = d * kDay + static_cast<std::int64_t>(i) * (kDay - kHour) / static_cast<std::int64_t>(day[d].size());
      g.edges.push_back({day[d][i].first, day[d][i].second, {}, {}, t, {}});
    }
  for (std::int64_t i = 0; i < 30; ++i) {
    p.burst.push_back(static_cast<std::uint32_t>(g.edges.size()));
    g.edges.push_back({60, 61, {}, {}, kDay + 12 * kHour + i * 1'000'000, {}});
  }
  return p;
}

registry::ParamMap temporal_params(std::vector<std::pair<std::string, json::Value>> given = {}) {
  registry::ParamMap map;
  for (const auto& spec : params()) map[spec.name] = spec.default_value;
  for (auto& [k, v] : given) map[k] = std::move(v);
  return map;
}

DatasetResult<result::AnalysisResult> run_temporal(const view::GraphView& v, const registry::ParamMap& map,
                                                   const progress::JobHandle& job,
                                                   const budget::SharedBudget& budget = registry::default_budget()) {
  return run(registry::RunContext{v, map, job, budget});
}

result::AnalysisResult run_ok(const view::GraphView& v, const registry::ParamMap& map) {
  auto job = progress::JobHandle::make("t");
  auto r = run_temporal(v, map, job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? std::move(*r) : result::AnalysisResult{};
}

const result::Table& table(const result::AnalysisResult& r, std::string_view name) {
  for (const auto& t : r.tables)
    if (t.name == name) return t;
  static const result::Table none;
  ADD_FAILURE() << "no table " << name;
  return none;
}

TEST(TemporalRun, PlantedEventsAreFoundAtTheirSlice) {
  TempDir dir;
  const Planted p = planted();
  auto ds = build_graph(dir / "g", p.graph);
  ASSERT_TRUE(ds);
  const auto r = run_ok(view::whole(ds), temporal_params({{"slice", json::Value("1d")}, {"min-size", json::Value(10)}}));

  // Day 0 by size: the 20 (0), the hub's star of 13 (1), the two 10s (2, 3), the pair (4).
  // Day 1: the star of 26 (0), the merged 20 (1), the two halves (2, 3), the pair (4).
  EXPECT_EQ(json::to_compact(table(r, "events").rows),
            R"([[1,"split","0","2 3",1.0],[1,"expansion","1","0",1.0],[1,"merge","2 3","1",1.0]])");
  EXPECT_EQ(r.meta.stats.at("events").value, 3);
  EXPECT_EQ(r.meta.stats.at("slices").value, 2);
  EXPECT_EQ(r.meta.stats.at("approximate_times").value, 0);
  EXPECT_EQ(r.meta.direction, "event times");

  ASSERT_EQ(r.meta.columns.size(), 3u);
  EXPECT_EQ(r.meta.columns[1].name, "slice0");
  EXPECT_EQ(r.meta.columns[1].kind, result::ColumnKind(result::Partition{5, 0}));
  const auto& s0 = std::get<std::vector<std::uint32_t>>(r.data[1]);
  const auto& s1 = std::get<std::vector<std::uint32_t>>(r.data[2]);
  EXPECT_EQ((std::vector<std::uint32_t>{s0[0], s0[40], s0[20], s0[30], s0[60], s0[70], s0[89]}),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4, X, X}));
  EXPECT_EQ((std::vector<std::uint32_t>{s1[70], s1[20], s1[0], s1[10], s1[61], s1[89]}),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4, X}));

  // Per-slice rows: edges, active nodes and tracked communities.
  const auto& slices = table(r, "slices").rows;
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(json::to_compact(std::vector<json::Value>(slices[0].begin(), slices[0].begin() + 5)),
            R"([0,"1970-01-01T00:00:00Z",293,55,4])");
  EXPECT_EQ(json::to_compact(std::vector<json::Value>(slices[1].begin(), slices[1].begin() + 5)),
            R"([1,"1970-01-02T00:00:00Z",335,68,4])");
  EXPECT_GT(slices[1][5].as_f64(), 0.5);  // modularity of well-separated cliques

  // Rising: the burst's target first, then the hub, with dz from the in-degrees by hand.
  const auto& rising = table(r, "rising").rows;
  ASSERT_EQ(rising.size(), 10u);
  EXPECT_EQ(rising[0][1], json::Value("61"));
  EXPECT_EQ(rising[1][1], json::Value("40"));
  std::vector<std::uint32_t> in0(90, 0), in1(90, 0);
  for (const auto& e : p.graph.edges) ++(*e.start < kDay ? in0 : in1)[e.t];
  auto z = [](const std::vector<std::uint32_t>& c, std::uint32_t v) {
    double mean = 0, var = 0;
    for (auto x : c) mean += x;
    mean /= c.size();
    for (auto x : c) var += (x - mean) * (x - mean);
    return (c[v] - mean) / std::sqrt(var / c.size());
  };
  EXPECT_NEAR(rising[1][2].as_f64(), z(in1, 40) - z(in0, 40), 1e-12);

  // MIDAS-R: the highest score is the burst's last edge, and the burst's scores climb.
  const auto& midas = std::get<std::vector<double>>(r.data[0]);
  const auto top = std::max_element(midas.begin(), midas.end()) - midas.begin();
  EXPECT_EQ(static_cast<std::uint32_t>(top), p.burst.back());
  for (std::size_t i = 1; i < p.burst.size(); ++i) EXPECT_GT(midas[p.burst[i]], midas[p.burst[i - 1]]);
  EXPECT_EQ(midas[0], 0.0);  // the first tick

  // Each change point starts a segment at least three buckets from the ends.
  for (const auto& row : table(r, "change_points").rows) {
    EXPECT_GE(row[0].as_u64(), 3u);
    EXPECT_LE(row[0].as_u64(), 197u);
  }
  EXPECT_GT(r.meta.stats.at("ordered_two_path_share").value, 0);
}

TEST(TemporalRun, SameSeedSameResultOnAnyThreadCount) {
  TempDir dir;
  TestGraph g = random_multigraph(true, 400, 3000, 9);
  g.times = true;
  for (std::size_t i = 0; i < g.edges.size(); ++i)
    g.edges[i].start = static_cast<std::int64_t>((i * 7919) % 5000) * kHour / 50;  // 100 hours
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const auto map = temporal_params({{"slice", json::Value("1d")}, {"min-size", json::Value(5)},
                                    {"bootstrap", json::Value(3)}, {"warm-start", json::Value(true)}});
  const auto want = run_ok(view::whole(ds), map);
  EXPECT_EQ(want.meta.stats.at("slices").value, 5);
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    const auto got = pool.run([&] { return run_ok(view::whole(ds), map); });
    EXPECT_EQ(got.data, want.data) << threads;
    EXPECT_EQ(got.tables, want.tables) << threads;
    EXPECT_EQ(got.meta.stats, want.meta.stats) << threads;
  }
}

TEST(TemporalRun, RefusalsAndCancellation) {
  TempDir dir;
  auto ds = build_graph(dir / "g", planted().graph);
  auto plain_ds = build_graph(dir / "p", plain(3, true, {{0, 1}}));
  ASSERT_TRUE(ds && plain_ds);
  auto job = progress::JobHandle::make("t");
  struct Case {
    registry::ParamMap params;
    std::string error;
  };
  for (const Case& c : {
           Case{temporal_params({{"slice", json::Value("7")}}), "validation error: `7` is not a duration"},
           Case{temporal_params({{"slice", json::Value("0d")}}), "validation error: `0d` is not a duration"},
           Case{temporal_params({{"slice", json::Value(5)}}), "validation error: `` is not a duration"},
           Case{temporal_params({{"slice", json::Value("1m")}}),
                "validation error: 2816 slices; use a wider `slice` (at most 64)"},
       }) {
    auto r = run_temporal(view::whole(ds), c.params, job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  auto untimed = run_temporal(view::whole(plain_ds), temporal_params(), job);
  ASSERT_FALSE(untimed);
  EXPECT_EQ(untimed.error().text(), "validation error: this dataset declares no time role");

  // The replicas' memberships are admitted against the budget before any Leiden runs.
  auto small = budget::MemoryBudget::make(2 * 90 * 4 * 5);
  auto refused = run_temporal(view::whole(ds), temporal_params({{"slice", json::Value("1d")}}), job, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("admission refused: temporal memberships needs", 0), 0u) << refused.error().text();
  EXPECT_EQ(small->reserved(), 0u);
  const auto* analysis = registry::find_analysis("temporal");
  ASSERT_NE(analysis, nullptr);
  auto too_many = registry::check_params(*analysis, {{"bootstrap", "1001"}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text(), "validation error: `bootstrap` must lie in [0, 1000], got 1001");

  // Cancelled before the first slice; a cancelled run gives no result.
  job.cancel->store(true);
  auto cancelled = run_temporal(view::whole(ds), temporal_params({{"slice", json::Value("1d")}}), job);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
}

TEST(TemporalRun, SliceAndReplicaRunsStopOnTheCancelFlag) {
  TempDir dir;
  auto ds = build_graph(dir / "g", planted().graph);
  ASSERT_TRUE(ds);
  auto s = assign_slices(view::whole(ds), edge_times(*ds), kDay);
  ASSERT_TRUE(s);
  std::atomic<bool> flag{false};
  auto done = slice_memberships(*ds, s->edges, 1, true, &flag);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 2u);
  flag.store(true);
  auto stopped = slice_memberships(*ds, s->edges, 1, true, &flag);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "cancelled");
  auto replica = bootstrap_replica(*ds, 0, 1, 0.9, s->edges, false, &flag);
  ASSERT_FALSE(replica);
  EXPECT_EQ(replica.error().text(), "cancelled");
}

TEST(TemporalRun, ViewsAndObservationTimes) {
  TempDir dir;
  Planted p = planted();
  p.graph.semantics = store::semantics::TimeSemantics::ObservedFirst;
  auto ds = build_graph(dir / "g", p.graph);
  ASSERT_TRUE(ds);
  // Without day 1's edges the second slice is empty but still counted.
  view::BitSet mask(ds->edge_count());
  for (std::uint32_t e = 0; e < ds->edge_count(); ++e)
    if (*p.graph.edges[e].start < kDay) mask.set(e);
  const auto r = run_ok(view::with_edge_mask(view::whole(ds), mask),
                        temporal_params({{"slice", json::Value("1d")}, {"bootstrap", json::Value(0)}}));
  EXPECT_EQ(r.meta.direction, "edge times are observation times: reachability and orderings are upper bounds");
  EXPECT_EQ(r.meta.stats.at("approximate_times").value, 1);
  const auto& slices = table(r, "slices").rows;
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(json::to_compact(slices[1]), R"([1,"1970-01-02T00:00:00Z",0,0,0,0.0,1.0,0.0])");
  EXPECT_EQ(r.meta.columns[2].kind, result::ColumnKind(result::Partition{0, 0}));
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(r.data[2]), std::vector<std::uint32_t>(90, X));
  // The one community of at least 20 dies; without a bootstrap its significance stays 1.
  EXPECT_EQ(json::to_compact(table(r, "events").rows), R"([[1,"death","0","",1.0]])");
  const auto& midas = std::get<std::vector<double>>(r.data[0]);
  EXPECT_TRUE(std::isnan(midas[p.burst[0]]));
  EXPECT_FALSE(std::isnan(midas[0]));
}

}  // namespace
}  // namespace zorva::analysis::temporal
