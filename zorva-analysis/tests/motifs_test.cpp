// Triad census (exact, sampled, with null replicas), degree-preserving randomisation and the
// null-model statistics: small graphs with known answers, networkx and igraph as oracles,
// invariants of the swaps, and thread independence.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "centrality/clustering.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/null.h"
#include "structure/triads.h"
#include "zorva/base/rng.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using registry::RunContext;

// Looks up with `at`, so a statistic the run did not write throws and fails the test instead of
// reading as 0.
double stat(const result::AnalysisResult& r, const std::string& name) { return r.meta.stats.at(name).value; }

// The default limit is far above the size of the graphs here, so a test that passes no arguments
// gets the exact census without replicas. Limit 0 forces sampling.
registry::ParamMap triad_params(std::uint64_t limit = 2000000, std::uint64_t samples = 4000000, std::uint64_t null = 0,
                                std::uint64_t seed = 1) {
  return {{"exact-limit", json::Value(limit)},
          {"samples", json::Value(samples)},
          {"null", json::Value(null)},
          {"seed", json::Value(seed)}};
}

// Makes a new job for each call, so no test can cancel or watch another's run through it. A test
// that needs the job itself has to build the RunContext by hand.
DatasetResult<result::AnalysisResult> run_with(registry::RunFn fn, const view::GraphView& v,
                                               const registry::ParamMap& params,
                                               const budget::SharedBudget& budget = registry::default_budget()) {
  auto job = progress::JobHandle::make("t");
  return fn(RunContext{v, params, job, budget});
}

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the
// caller gets an empty result, and the next `stat` on it throws. The error text is only read when
// the check fails.
result::AnalysisResult ok(DatasetResult<result::AnalysisResult> r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

// Puts the counts in the order of `CLASS_NAMES`, so index c means the same class here, in the
// peer's answer and in the rows of the result table.
std::array<double, 16> census_of(const result::AnalysisResult& r) {
  std::array<double, 16> out{};
  for (std::size_t c = 0; c < 16; ++c) out[c] = stat(r, "t" + std::string(triads::CLASS_NAMES[c]));
  return out;
}

// Three nodes form exactly one triple, so the right census is a single 1 in the expected class and
// 0 in the other fifteen.
TEST(Triads, ThreeNodeClasses) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
    const char* cls;
  };
  // The arcs for 102 repeat 0->1 and add a loop on node 2: neither may change the class. Direction
  // matters elsewhere: a mutual pair with an arc coming in is 111D, with one going out 111U.
  const Case cases[] = {
      {{{0, 1}}, "012"},
      {{{0, 1}, {1, 0}, {0, 1}, {2, 2}}, "102"},
      {{{0, 1}, {0, 2}}, "021D"},
      {{{1, 0}, {2, 0}}, "021U"},
      {{{0, 1}, {1, 2}}, "021C"},
      {{{0, 1}, {1, 0}, {2, 0}}, "111D"},
      {{{0, 1}, {1, 0}, {0, 2}}, "111U"},
      {{{0, 1}, {1, 2}, {0, 2}}, "030T"},
      {{{0, 1}, {1, 2}, {2, 0}}, "030C"},
      {{{0, 1}, {1, 0}, {0, 2}, {2, 0}}, "201"},
      {{{0, 1}, {1, 0}, {2, 0}, {2, 1}}, "120D"},
      {{{0, 1}, {1, 0}, {0, 2}, {1, 2}}, "120U"},
      {{{0, 1}, {1, 0}, {0, 2}, {2, 1}}, "120C"},
      {{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}}, "210"},
      {{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}, "300"},
      {{}, "003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    TempDir dir;
    auto ds = build_graph(dir / "g", plain(3, true, c.arcs));
    ASSERT_TRUE(ds);
    const auto census = census_of(ok(run_with(&triads::run, view::whole(ds), triad_params())));
    // Checks all sixteen classes, so a triple counted twice under different names fails as well as
    // one that is missed.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(census[k], triads::CLASS_NAMES[k] == c.cls ? 1 : 0) << k;
  }
  // Two nodes hold no triple, so even the class of unlinked triples must be 0, not 1 or a wrapped
  // negative.
  TempDir dir;
  auto two = build_graph(dir / "two", plain(2, true, {{0, 1}}));
  ASSERT_TRUE(two);
  for (double x : census_of(ok(run_with(&triads::run, view::whole(two), triad_params())))) EXPECT_EQ(x, 0);
}

// Codes are optional: without them the script gets two arguments and the census tests need no
// partition. The files go into the caller's temporary directory and vanish with it.
json::Value peer(const fs::path& dir, const TestGraph& g, const std::vector<std::uint32_t>& codes = {}) {
  std::vector<std::string> args{write_peer_edges(dir / "edges.txt", g).string(), g.directed ? "1" : "0"};
  if (!codes.empty()) args.push_back(write_peer_values(dir / "codes.txt", codes).string());
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/triangles_peer.py", args);
}

TEST(TriadsPeer, ExactCensusMatchesNetworkxAndSamplesStayWithinTheirErrors) {
  for (bool directed : {true, false}) {
    SCOPED_TRACE(directed);
    TempDir dir;
    TestGraph g = random_multigraph(directed, 150, 900, directed ? 5 : 6);
    auto ds = build_graph(dir / "g", g);
    ASSERT_TRUE(ds);
    const json::Value want = peer(dir.path(), g);
    ASSERT_TRUE(want.is_object());
    const auto exact = census_of(ok(run_with(&triads::run, view::whole(ds), triad_params())));
    // Equality without a tolerance is fair: 150 nodes have 551,300 triples, and a double holds
    // integers of that size exactly.
    for (std::size_t c = 0; c < 16; ++c)
      EXPECT_EQ(exact[c], want.find("census")->find(triads::CLASS_NAMES[c])->number_as_f64()) << triads::CLASS_NAMES[c];
    // Sampled: exact-limit 0 forces sampling; every estimate within four of its errors.
    const auto r = ok(run_with(&triads::run, view::whole(ds), triad_params(0, 200000)));
    EXPECT_EQ(stat(r, "exact"), 0);
    const auto& rows = r.tables.at(0).rows;
    const auto sampled = census_of(r);
    for (std::size_t c = 0; c < 16; ++c) {
      // Column 2 of each row is the standard error of that class. The extra 1e-6 leaves room for
      // rounding where the error is 0.
      const double se = rows[c][2].number_as_f64();
      EXPECT_LE(std::abs(sampled[c] - exact[c]), 4 * se + 1e-6) << triads::CLASS_NAMES[c];
      // These two classes must equal the exact census even in a sampled run, so no estimate with
      // an error of its own will do for them.
      if (c == 1 || c == 2) {
        EXPECT_EQ(sampled[c], exact[c]);
      }
    }
  }
}

TEST(Triads, LimitBoundaryNullReplicasAndRefusals) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, 40, 120, 3));
  ASSERT_TRUE(ds);
  const auto view = view::whole(ds);
  // The limit is compared with the number of entries in this CSR, so the boundary is read from it
  // and not from the 120 passed to the generator.
  const auto m = static_cast<std::uint64_t>(cores::view_csr(view, true).neighbours.size());
  // The limit is inclusive: a view of exactly m entries is still counted exactly, and one less
  // switches to sampling.
  EXPECT_EQ(stat(ok(run_with(&triads::run, view, triad_params(m))), "exact"), 1);
  EXPECT_EQ(stat(ok(run_with(&triads::run, view, triad_params(m - 1))), "exact"), 0);
  // Replicas are asked for in a run that has to sample. It is refused with an error, not answered
  // without its z-scores.
  auto sampled_null = run_with(&triads::run, view, triad_params(m - 1, 1000, 2));
  ASSERT_FALSE(sampled_null);
  EXPECT_EQ(sampled_null.error().text(),
            "validation error: null z-scores need the exact census: scope the view below `exact-limit` edges");
  // No replicas are asked for here, so the zero sample count is the only reason left for the
  // refusal.
  auto no_samples = run_with(&triads::run, view, triad_params(m - 1, 0));
  ASSERT_FALSE(no_samples);
  EXPECT_EQ(no_samples.error().text(), "validation error: `samples` must be at least 1 for the sampled census");
  // Without replicas no null summaries; with them every class has one and the same seed
  // repeats on one and eight threads.
  const auto plain_r = ok(run_with(&triads::run, view, triad_params()));
  for (const auto& [name, s] : plain_r.meta.stats) EXPECT_FALSE(s.null) << name;
  for (const auto& row : plain_r.tables.at(0).rows) EXPECT_TRUE(row[3].is_null());
  // Runs the analysis inside its own pool, so the thread count is the only thing that differs
  // between two calls with equal parameters.
  auto at = [&](int threads, const registry::ParamMap& params) {
    determinism::ThreadPool pool(threads);
    return pool.run([&] { return ok(run_with(&triads::run, view, params)); });
  };
  // The exact census applies here, so the work spread over threads is that of the five replicas.
  const auto one = at(1, triad_params(2000000, 1, 5, 9)), eight = at(8, triad_params(2000000, 1, 5, 9));
  EXPECT_EQ(one.meta.stats, eight.meta.stats);
  EXPECT_EQ(one.tables, eight.tables);
  // The same comparison for sampling: limit 0 rules out the exact census, so the 50,000 draws must
  // not depend on how threads share them.
  const auto sampled_one = at(1, triad_params(0, 50000, 0, 9)), sampled_eight = at(8, triad_params(0, 50000, 0, 9));
  EXPECT_EQ(sampled_one.meta.stats, sampled_eight.meta.stats);
  EXPECT_EQ(one.meta.stats.at("t300").null->replicas, 5u);
  // One replica: sd 0, z by the difference rule.
  const auto single = ok(run_with(&triads::run, view, triad_params(2000000, 1, 1)));
  for (const auto& [name, s] : single.meta.stats) {
    // Statistics that have no null summary are passed over.
    if (!s.null) continue;
    EXPECT_EQ(s.null->sd, 0);
    const double d = s.value - s.null->mean;
    // With sd 0 a division would give NaN or infinity by accident, so the rule is fixed: a
    // difference below 1e-12 gives 0, otherwise the sign decides. A count of 7 against a mean of 5
    // gives +infinity.
    EXPECT_EQ(s.null->z, std::abs(d) < 1e-12 ? 0.0 : (d > 0 ? INFINITY : -INFINITY)) << name;
  }
}

// The exact census costs a linked pair its ends' degrees, so a hub's pairs cost its degree
// each: a star under the edge limit is sampled once that work passes 64 per edge of the limit.
TEST(Triads, HubsAreSampledByTheWorkTheyBring) {
  TempDir dir;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star, path;
  // Both graphs have 101 nodes and 100 arcs, so the edge limit alone cannot tell them apart; only
  // the degrees differ.
  for (std::uint32_t i = 1; i <= 100; ++i) star.emplace_back(0, i);
  for (std::uint32_t i = 1; i <= 100; ++i) path.emplace_back(i - 1, i);
  auto hub = build_graph(dir / "star", plain(101, true, star));
  auto line = build_graph(dir / "path", plain(101, true, path));
  ASSERT_TRUE(hub && line);
  // The star merges 100 * (100 + 1) = 10,100 entries, the path 4 per inner pair.
  struct Case {
    bool star;
    std::uint64_t limit;
    double exact;
  };
  // For the star, 157 * 64 = 10,048 is below 10,100 and 158 * 64 = 10,112 is not. At limit 100 its
  // edges fit but 6,400 does not cover the work. The path needs 98 * 4 + 2 * 3 = 398, so for it
  // only the edge count decides, between 99 and 100.
  const Case cases[] = {{true, 157, 0}, {true, 158, 1}, {true, 100, 0}, {false, 100, 1}, {false, 99, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.star) + " " + std::to_string(c.limit));
    const auto r = ok(run_with(&triads::run, view::whole(c.star ? hub : line), triad_params(c.limit, 100000)));
    EXPECT_EQ(stat(r, "exact"), c.exact);
    // Each pair of the hub's 100 arcs is one such triad: 100 * 99 / 2 = 4,950. The sampled runs
    // must hit it exactly too, since every linked triple of the star is of this class. The path
    // only has chains, hence 0.
    EXPECT_EQ(stat(r, "t021D"), c.star ? 4950 : 0);
  }
  // One below the boundary, the message must name the hubs, the work and the smallest limit that
  // would do, 158. The next call shows that this limit really is enough.
  auto refused = run_with(&triads::run, view::whole(hub), triad_params(157, 1000, 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "validation error: null z-scores need the exact census: the view's hubs make it merge 10100 neighbour "
            "entries, more than 64 per edge of `exact-limit`; scope the view to leave them out or set `exact-limit` "
            "to at least 158");
  EXPECT_TRUE(run_with(&triads::run, view::whole(hub), triad_params(158, 1000, 2)));
}

// ---- randomisation ------------------------------------------------------------------------

TEST(EdgeSet, AgreesWithAnOrderedSetUnderRandomEdits) {
  std::mt19937 rng(4);
  std::vector<null::Pair> start;
  // The second number is i itself, so the 40 pairs are all different and the set starts with 40
  // keys.
  for (std::uint32_t i = 0; i < 40; ++i) start.emplace_back(i % 7, i);
  auto set = null::EdgeSet::build(start);
  EXPECT_EQ(set.capacity(), 128u);
  std::set<std::uint64_t> ref;
  for (const auto& p : start) ref.insert(null::EdgeSet::key(p));
  std::uniform_int_distribution<std::uint32_t> pick(0, 12);
  for (int step = 0; step < 20000; ++step) {
    // The draws can give 13 * 13 = 169 keys, some of them from the start list, such as (2, 9). Few
    // keys over many steps make repeated inserts and removals of absent keys common. Braces fix
    // the order of the two draws.
    const std::uint64_t k = null::EdgeSet::key({pick(rng), pick(rng) * 3});
    // The cap holds the set at 60 keys or fewer, under half of its 128 slots. An insert may repeat
    // a key: a second stored copy would outlive the next removal and fail the `contains` check
    // below.
    if (step % 2 == 0 && ref.size() < 60) {
      set.insert(k);
      ref.insert(k);
    } else {
      // `remove` must also report whether the key was there, just as `erase` on the reference set
      // counts it.
      ASSERT_EQ(set.remove(k), ref.erase(k) == 1);
    }
    ASSERT_EQ(set.contains(k), ref.count(k) == 1);
  }
  // Covers every pair that could have been in the set, from the start list or the draws, so a key
  // lost or brought back by a removal elsewhere is found even if no later step touched it.
  for (std::uint32_t a = 0; a <= 12; ++a)
    for (std::uint32_t b = 0; b <= 40; ++b)
      ASSERT_EQ(set.contains(null::EdgeSet::key({a, b})), ref.count(null::EdgeSet::key({a, b})) == 1);
  EXPECT_EQ(null::EdgeSet::build({}).capacity(), 16u);
}

TEST(Randomise, KeepsDegreesAndSimplicity) {
  for (bool directed : {true, false}) {
    SCOPED_TRACE(directed);
    TempDir dir;
    auto ds = build_graph(dir / "g", random_multigraph(directed, 300, 2000, 8));
    ASSERT_TRUE(ds);
    const null::SimpleEdges observed = null::simple_edges(view::whole(ds));
    null::SimpleEdges e = observed;
    // The returned number counts swaps that were carried out, not attempts: the star further down
    // gets 500 attempts and returns 0.
    const std::uint64_t swaps = null::randomise(e, 20000, 5);
    EXPECT_GT(swaps, 1000u);
    // Compares the lists node by node, so it is not enough that the degrees match as a whole.
    const auto before = null::degree_lists(observed), after = null::degree_lists(e);
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.in, after.in);
    std::set<null::Pair> seen;
    for (const auto& [a, b] : e.pairs) {
      EXPECT_NE(a, b);
      if (!directed) {
        // Undirected pairs are stored with the smaller node first. If a swap broke that, (1, 2)
        // and (2, 1) could both be present and pass for different edges.
        EXPECT_LT(a, b);
      }
      EXPECT_TRUE(seen.emplace(a, b).second);
    }
    EXPECT_NE(e.pairs, observed.pairs);
    // The same start and seed must give the same pairs in the same order, not just the same set of
    // edges.
    null::SimpleEdges again = observed;
    null::randomise(again, 20000, 5);
    EXPECT_EQ(again.pairs, e.pairs);
  }
  // The only directed swap of (0,1), (2,3); stars and short lists never change.
  null::SimpleEdges two{{{0, 1}, {2, 3}}, 4, true};
  EXPECT_GT(null::randomise(two, 200, 0), 0u);
  // Swapping targets leads to (0,3), (2,1), and swapping again leads back. Where 200 attempts end
  // depends on the draws, so both states are accepted, but no mixture of them.
  const bool swapped = two.pairs[0] == null::Pair(0, 3);
  const std::vector<null::Pair> want = swapped ? std::vector<null::Pair>{{0, 3}, {2, 1}} : std::vector<null::Pair>{{0, 1}, {2, 3}};
  EXPECT_EQ(two.pairs, want);
  // Exchanging the targets of (0,1) and (0,2) gives the same two arcs again, and pairing either
  // with (3,0) would make the loop (0,0). So no swap is possible.
  null::SimpleEdges star{{{0, 1}, {0, 2}, {3, 0}}, 4, true};
  const auto star_pairs = star.pairs;
  EXPECT_EQ(null::randomise(star, 500, 1), 0u);
  EXPECT_EQ(star.pairs, star_pairs);
  null::SimpleEdges one{{{0, 1}}, 2, false};
  EXPECT_EQ(null::randomise(one, 500, 1), 0u);
  // Pins how replica seeds are derived: replica 0 of seed 7 gets the first splitmix64 output from
  // state 7. Another formula would change the results for every seed.
  EXPECT_EQ(null::replica_seed(7, 0), rng::splitmix_finalise(7 + rng::kGamma));
}

// ---- statistics -----------------------------------------------------------------------------

TEST(NullStatistics, SmallCases) {
  const std::vector<std::uint32_t> none(4, 0);
  // Derives the degrees from the same edges each time, because `value` takes them as separate
  // arguments and they must belong together.
  auto value = [](const null::Statistic& s, const null::SimpleEdges& e) {
    const auto d = null::degree_lists(e);
    return s.value(e, d.out, d.in);
  };
  const null::SimpleEdges empty{{}, 3, true}, mutual{{{0, 1}, {1, 0}}, 2, true};
  const null::SimpleEdges star{{{0, 1}, {0, 2}, {0, 3}}, 4, false}, cycle{{{0, 1}, {1, 2}, {2, 3}, {0, 3}}, 4, false};
  const null::SimpleEdges triangle{{{0, 1}, {1, 2}, {0, 2}}, 3, false}, cyc3{{{0, 1}, {1, 2}, {2, 0}}, 3, true};
  const null::SimpleEdges k4{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 4, false};
  EXPECT_EQ(value(null::Reciprocity(), empty), 0);
  EXPECT_EQ(value(null::Reciprocity(), mutual), 1);
  // Without edges there is nothing to correlate, so the value is NaN, while reciprocity and
  // transitivity are 0 on the same graph.
  EXPECT_TRUE(std::isnan(value(null::DegreeAssortativity(), empty)));
  // Each edge of the star joins degree 3 to degree 1, a perfect negative correlation.
  EXPECT_DOUBLE_EQ(value(null::DegreeAssortativity(), star), -1);
  // All degrees in the cycle are 2, so the variance is 0. The result is set to 0 here, not left as
  // 0/0.
  EXPECT_EQ(value(null::DegreeAssortativity(), cycle), 0);
  EXPECT_EQ(value(null::Transitivity(), empty), 0);
  EXPECT_EQ(value(null::Transitivity(), star), 0);
  EXPECT_EQ(value(null::Transitivity(), triangle), 1);
  // Transitivity ignores direction: a directed 3-cycle counts as a closed triangle.
  EXPECT_EQ(value(null::Transitivity(), cyc3), 1);
  // All four nodes have degree 3, above 2, and share 6 of 6 possible edges. Above 3 no node is
  // left, so the density is NaN.
  EXPECT_EQ(value(null::RichClub(2), k4), 1);
  EXPECT_TRUE(std::isnan(value(null::RichClub(3), k4)));
  // One group holding everything has all edges inside and expects all of them inside, so the
  // modularity is 0.
  EXPECT_EQ(value(null::PartitionModularity(std::vector<std::uint32_t>(4, 0), "a/b/c"), k4), 0);
  // Slashes in the partition's path become underscores in the statistic's name, which is how the
  // stored result is looked up later.
  EXPECT_EQ(null::PartitionModularity({}, "a/b/c").name(), "modularity_a_b_c");
  EXPECT_EQ(value(null::PartitionModularity(std::vector<std::uint32_t>(4, view::kNone), "p"), k4), 0);
}

TEST(NullStatisticsPeer, AssortativityRichClubModularityAndTransitivity) {
  for (bool directed : {false, true}) {
    SCOPED_TRACE(directed);
    TempDir dir;
    TestGraph g = random_multigraph(directed, 200, 1500, directed ? 21 : 22);
    auto ds = build_graph(dir / "g", g);
    ASSERT_TRUE(ds);
    std::vector<std::uint32_t> codes(g.n);
    // Every fifth node has no group and the others use codes 0 to 2: node 4 gets none, node 5 gets
    // 2.
    for (std::uint32_t i = 0; i < g.n; ++i) codes[i] = i % 5 == 4 ? view::kNone : i % 3;
    // igraph has no "no group" code: those nodes get a group of their own, 3, on both sides.
    std::vector<std::uint32_t> ig_codes = codes;
    for (auto& c : ig_codes) c = c == view::kNone ? 3 : c;
    const json::Value want = peer(dir.path(), g, ig_codes);
    ASSERT_TRUE(want.is_object());
    const null::SimpleEdges e = null::simple_edges(view::whole(ds));
    const auto d = null::degree_lists(e);
    EXPECT_NEAR(null::DegreeAssortativity().value(e, d.out, d.in), want.find("assortativity")->number_as_f64(), 1e-12);
    EXPECT_NEAR(null::PartitionModularity(ig_codes, "p").value(e, d.out, d.in), want.find("modularity")->number_as_f64(),
                1e-12);
    // Here the reference is this library's own clustering analysis, not the Python peer. It runs
    // unweighted, since the null statistic only sees simple edges.
    const auto t = ok(run_with(&centrality::clustering, view::whole(ds), {{"weighted", json::Value(false)}}));
    EXPECT_NEAR(null::Transitivity().value(e, d.out, d.in), t.meta.stats.at("transitivity").value, 1e-12);
    if (!directed)
      for (std::uint32_t k : {2u, 10u, 20u}) {
        const json::Value* rc = want.find("rich_club")->find(std::to_string(k));
        ASSERT_TRUE(rc);
        EXPECT_NEAR(null::RichClub(k).value(e, d.out, d.in), rc->number_as_f64(), 1e-12) << k;
      }
  }
}

// ---- the analysis ---------------------------------------------------------------------------

registry::ParamMap null_params(std::uint64_t replicas, std::string partition = "", bool transitivity = true,
                               std::uint64_t seed = 3) {
  return {{"replicas", json::Value(replicas)},
          {"sweeps", json::Value(2.0)},
          {"seed", json::Value(seed)},
          {"partition", json::Value(std::move(partition))},
          {"transitivity", json::Value(transitivity)}};
}

TEST(NullModel, ThreadsCancelBudgetAndTexts) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, 1000, 6000, 30));
  ASSERT_TRUE(ds);
  const auto view = view::whole(ds);
  // As many replicas run at once as threads can: eight slots on a machine of fewer cores
  // run on its cores.
  std::uint64_t can_run = 0;
  auto at = [&](int threads) {
    determinism::ThreadPool pool(threads);
    return pool.run([&] {
      // Read inside the pool, where the run itself happens. Each call overwrites it, so the
      // eight-thread check has to follow its own run.
      can_run = registry::run_threads();
      return ok(run_with(&null::run, view, null_params(6)));
    });
  };
  const auto one = at(1);
  EXPECT_EQ(one.meta.summary.find("concurrent_replicas")->number_as_f64(), 1);
  const auto eight = at(8);
  // Six replicas can never fill eight slots: a machine that can run four threads gives 4, one that
  // can run eight gives 6.
  EXPECT_EQ(eight.meta.summary.find("concurrent_replicas")->number_as_f64(),
            static_cast<double>(std::min<std::uint64_t>(6, can_run)));
  // Compared as text, because a NaN in a statistic would not equal itself and two identical runs
  // would seem to differ.
  EXPECT_EQ(json::to_compact(one.meta.stats), json::to_compact(eight.meta.stats));
  EXPECT_EQ(one.tables, eight.tables);
  EXPECT_EQ(one.tables.at(0).columns.front(), "replica");
  EXPECT_EQ(one.tables.at(0).rows.size(), 6u);
  EXPECT_TRUE(one.meta.stats.count("reciprocity"));
  EXPECT_EQ(one.meta.stats.at("transitivity").null->model, "directed degree-preserving double edge swaps");
  EXPECT_EQ(one.meta.direction, "directed (in/out-degrees preserved)");
  // Zero replicas are refused; a cancelled run gives its reservation back.
  auto zero = run_with(&null::run, view, null_params(0));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "validation error: `replicas` must be at least 1: z-scores need randomised graphs");
  // A gibibyte is ample for this graph, so cancellation is what ends the run, not the budget.
  auto budget = budget::MemoryBudget::make(1ull << 30);
  auto job = progress::JobHandle::make("t");
  // Set before the run starts, so the outcome does not depend on timing. `run_with` makes its own
  // job, hence the direct call.
  job.cancel->store(true);
  const auto params = null_params(4);
  auto cancelled = null::run(RunContext{view, params, job, budget});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), DatasetError::cancelled().kind());
  EXPECT_EQ(budget->reserved(), 0u);
  // With 100 bytes the run must fail with an error that names the replicas as what did not fit.
  auto tight = run_with(&null::run, view, null_params(4), budget::MemoryBudget::make(100));
  ASSERT_FALSE(tight);
  EXPECT_NE(tight.error().text().find("null-model replicas"), std::string::npos);
}

TEST(NullModel, PartitionsAreCheckedAndUndirectedHasNoReciprocity) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(false, 50, 200, 31));
  ASSERT_TRUE(ds);
  // Writes a one-column result into the dataset, so the null model can find it by name as an
  // earlier analysis. The ASSERT only leaves the lambda; the test itself goes on.
  auto store = [&](const char* name, result::ColumnKind kind, column::ColumnData data,
                   result::EntityKind entity = result::EntityKind::Node) {
    auto r = result::AnalysisResult::make(name, "test", "test");
    r.meta.dataset_id = ds->manifest.dataset_id;
    r.add_column("c", entity, std::move(kind), "codes", std::move(data));
    auto w = result::write(*ds, r);
    ASSERT_TRUE(w) << w.error().text();
  };
  std::vector<std::uint32_t> codes(50);
  for (std::uint32_t i = 0; i < 50; ++i) codes[i] = i % 4;
  store("grp", result::Partition{4, 0}, codes);
  store("num", result::Numeric{}, std::vector<double>(50, 1.0));
  std::vector<std::uint32_t> high = codes;
  // With 50 nodes the valid codes are 0 to 49, so 50 is the first one refused, even though the
  // column declares 51 groups.
  high[7] = 50;
  store("high", result::Partition{51, 0}, high);
  // The store keeps node columns whole; a column of other values can be shorter.
  store("short", result::Partition{4, 0}, std::vector<std::uint32_t>(49, 0), result::EntityKind::Other);
  const auto view = view::whole(ds);
  // The name before the slash is the stored result, the one after it the column; the refusals
  // below give only the result.
  const auto r = ok(run_with(&null::run, view, null_params(3, "grp/c", false)));
  EXPECT_FALSE(r.meta.stats.count("reciprocity"));
  EXPECT_EQ(r.meta.direction, "undirected (degrees preserved)");
  const null::SimpleEdges e = null::simple_edges(view);
  const auto d = null::degree_lists(e);
  // The reference is computed from the codes in memory, so equality also shows that they came back
  // from the store unchanged.
  EXPECT_EQ(r.meta.stats.at("modularity_grp_c").value, null::PartitionModularity(codes, "").value(e, d.out, d.in));
  struct Refusal {
    const char* partition;
    const char* text;
  };
  for (const Refusal& c : {Refusal{"num", "validation error: `num` is not a partition"},
                           Refusal{"high", "validation error: `high` holds the group code 50, at or above the node count 50"},
                           Refusal{"short", "validation error: `short` holds 49 values; a partition needs one per node (50)"}}) {
    auto bad = run_with(&null::run, view, null_params(2, c.partition));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), c.text);
  }
}

TEST(NullModel, RichClubNotes) {
  TempDir dir;
  // A star of 120 leaves: the 99% quantile degree is 1 with one node above it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star;
  for (std::uint32_t i = 1; i <= 120; ++i) star.emplace_back(0, i);
  auto ds = build_graph(dir / "g", plain(121, false, star));
  ASSERT_TRUE(ds);
  const auto r = ok(run_with(&null::run, view::whole(ds), null_params(2, "", false)));
  // The undefined density stays in the result as NaN with no null summary, and the summary text
  // gives the reason, so a reader can tell it from a statistic that was not computed.
  EXPECT_TRUE(std::isnan(r.meta.stats.at("rich_club_k1").value));
  EXPECT_FALSE(r.meta.stats.at("rich_club_k1").null);
  EXPECT_EQ(r.meta.summary.find("rich_club_k1")->as_string(), "undefined: 1 node(s) above degree 1; a density needs two");
  // A star never swaps: every z is 0.
  EXPECT_EQ(r.meta.stats.at("degree_assortativity").null->z, 0);
}

}  // namespace
}  // namespace zorva::analysis
