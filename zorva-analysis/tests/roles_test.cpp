// Participation roles and mixing over a stored partition: hand-worked graphs, the role
// boundaries, the matrix slots, and assortativity against networkx and igraph.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>

#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "community/roles.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
// The largest 32-bit code stands for a node without a group, so `store_partition` leaves it out
// when it counts the groups.
constexpr std::uint32_t kNone = 4294967295u;

// Stores `codes` as the partition column "community" of a result named `name`.
void store_partition(const store::dataset::Dataset& ds, std::string name, std::vector<std::uint32_t> codes) {
  // The group count is the largest code plus one, not the number of distinct codes: {0, 0, 1, 1}
  // gives 2, and {0, 2} would give 3. It has to be worked out before `codes` is moved into the
  // column below.
  std::uint64_t groups = 0;
  for (std::uint32_t c : codes)
    if (c != kNone) groups = std::max<std::uint64_t>(groups, c + 1);
  auto r = result::AnalysisResult::make(name, "test", "any");
  r.meta.dataset_id = ds.manifest.dataset_id;
  r.add_column("community", result::EntityKind::Node, result::Partition{groups, 0}, "", std::move(codes));
  // A failed write ends only this helper, because a fatal gtest assertion returns from the
  // function it stands in; the failure is recorded, but the calling test goes on.
  ASSERT_TRUE(result::write(ds, r));
}

// Calls an analysis entry point directly with a fresh job handle. The parameters go through
// exactly as given and nothing here fills in defaults, so each test spells out the ones it relies
// on. A test that wants an admission refusal passes its own small budget as `mem`.
template <class Run>
DatasetResult<result::AnalysisResult> run_with(Run run, const view::GraphView& v, registry::ParamMap p,
                                               budget::SharedBudget mem = registry::default_budget()) {
  const auto job = progress::JobHandle::make("t");
  return run(registry::RunContext{v, p, job, mem});
}

// Finds a column by name through `meta.columns` and reads the entry of `data` at the same index,
// so the two lists must run in parallel. The returned reference points into `r`, which must
// outlive it; a column of another type makes `std::get` throw.
const std::vector<double>& f64(const result::AnalysisResult& r, std::string_view name) {
  for (std::size_t i = 0; i < r.meta.columns.size(); ++i)
    if (r.meta.columns[i].name == name) return std::get<std::vector<double>>(r.data[i]);
  ADD_FAILURE() << "no column " << name;
  // Static, so that the reference handed back after a missing column does not dangle.
  static const std::vector<double> none;
  return none;
}

// Compares node by node to within 1e-12. An expected NaN needs its own branch, since NaN is never
// near anything, itself included; it demands a NaN in the result too.
void expect_values(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  // Fatal on purpose: the loop indexes `got` by the length of `want`.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " node " << i << " = " << got[i];
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-12) << what << " node " << i;
    }
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Group 0 = {0,1,2,3}, group 1 = {4,5,6,7 (isolated)}, node 8 has no group.
class Grouped : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links inside the group per node are 3, 2, 2, 1 for group 0 and 2, 2, 2, 0 for group 1. Link
    // 0-4 is the only one between the groups, and 8-0 leads to the node without a group. The
    // expected numbers in the tests below come from these counts, so a changed edge changes nearly
    // all of them.
    ds_ = build_graph(dir_ / "g", plain(9, false, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {0, 4}, {4, 5}, {5, 6}, {4, 6}, {8, 0}}));
    ASSERT_TRUE(ds_);
    store_partition(*ds_, "leiden", {0, 0, 0, 0, 1, 1, 1, 1, kNone});
  }
  // Declared before `ds_`, so the dataset handle is destroyed first and the directory after it.
  TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Grouped, RolesFromZAndParticipation) {
  auto r = run_with(&roles::run, view::whole(ds_), {{"partition", json::Value("leiden")}, {"attribute", json::Value("")}});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> names;
  for (const auto& c : r->meta.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"role", "z", "participation"}));
  EXPECT_EQ(r->meta.direction, "undirected");
  // Population standard deviations of the within-group degrees. Group 0 has mean 2 and variance (1
  // + 0 + 0 + 1) / 4 = 0.5; group 1 has mean 1.5 and variance (3 · 0.25 + 2.25) / 4 = 0.75.
  const double s0 = std::sqrt(0.5), s1 = std::sqrt(0.75);
  // Node 0 has (3 − 2) / s0, and isolated node 7 still gets a z of (0 − 1.5) / s1 because it
  // belongs to a group. Node 8 has no group to be measured against, hence NaN.
  expect_values(f64(*r, "z"), {1 / s0, 0, 0, -1 / s0, 0.5 / s1, 0.5 / s1, 0.5 / s1, -1.5 / s1, kNaN}, "z");
  // Node 0 has three links into group 0 and one into group 1, so 1 − (9 + 1) / 16 = 0.375; its
  // link to node 8 does not count. Node 4 gets 1 − (1 + 4) / 9. Node 7 has no links and so NaN,
  // while node 8 has all its links in one group and gets 0.
  expect_values(f64(*r, "participation"), {0.375, 0, 0, 0, 4.0 / 9, 0, 0, kNaN, 0}, "participation");
  // 255 marks a node without a role. One NaN is enough for that: node 7 lacks a participation and
  // node 8 lacks a z.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r->data[0]),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 255, 255}));
  // The statistics count from R1 while the stored codes count from 0, so R1 covers the five nodes
  // with code 0. A role that no node holds is still listed, with 0.
  EXPECT_EQ(r->meta.stats.at("R1").value, 5.0);
  EXPECT_EQ(r->meta.stats.at("R2").value, 2.0);
  EXPECT_EQ(r->meta.stats.at("R7").value, 0.0);
}

TEST_F(Grouped, MixingMatrixAssortativityAndLocalValues) {
  auto r = run_with(&mixing::run, view::whole(ds_), {{"groups", json::Value("leiden")}, {"top", json::Value(50)}});
  ASSERT_TRUE(r) << r.error().text();
  // e(0,0) = 8, e(1,1) = 6, e(0,1) = e(1,0) = 1; the edge to node 8 is left out.
  const double m = 16, a0 = 9, a1 = 7;
  // `x` is the observed share of links inside groups, 0.875, and `y` the share expected from the
  // row sums, 130 / 256. The coefficient comes to 94 / 126, about 0.746.
  const double x = 14 / m, y = (a0 * a0 + a1 * a1) / (m * m);
  EXPECT_NEAR(r->meta.stats.at("assortativity").value, (x - y) / (1 - y), 1e-12);
  EXPECT_EQ(r->meta.stats.at("groups").value, 2.0);
  // Each row holds source group, target group, links found, links expected and their ratio. The
  // expected count is the product of the row sums over the total, such as 9 · 7 / 16 for the mixed
  // pairs.
  EXPECT_EQ(json::to_compact(r->tables.at(0).rows),
            json::to_compact(std::vector<std::vector<json::Value>>{
                {json::Value("community #0"), json::Value("community #0"), json::Value(8.0), json::Value(81.0 / 16), json::Value(8.0 / (81.0 / 16))},
                {json::Value("community #0"), json::Value("community #1"), json::Value(1.0), json::Value(63.0 / 16), json::Value(1.0 / (63.0 / 16))},
                {json::Value("community #1"), json::Value("community #0"), json::Value(1.0), json::Value(63.0 / 16), json::Value(1.0 / (63.0 / 16))},
                {json::Value("community #1"), json::Value("community #1"), json::Value(6.0), json::Value(49.0 / 16), json::Value(6.0 / (49.0 / 16))}}));
  const double s0 = 18.0 / 32, s1 = 14.0 / 32;
  // A node with `k` of its `d` counted links inside its own group, whose share of all link ends is
  // `s`, scores 1 when all stay inside and 0 when they match that share. Node 0 has 3 of 4 with s
  // = 9 / 16, which gives 3 / 7.
  auto loc = [](double k, double d, double s) { return (k / d - s) / (1 - s); };
  const std::vector<double> local{loc(3, 4, s0), 1, 1, 1, loc(2, 3, s1), 1, 1, kNaN, kNaN};
  expect_values(f64(*r, "local"), local, "local");
  // The smoothed value is the mean over the node itself and its neighbours. Node 0 averages five
  // values, its own and those of 1, 2, 3 and 4; node 8 is skipped because its local value is NaN.
  expect_values(f64(*r, "local_smoothed"),
                {(local[0] + 3 + local[4]) / 5, (2 + local[0]) / 3, (2 + local[0]) / 3, (1 + local[0]) / 2,
                 (local[4] + local[0] + 2) / 4, (2 + local[4]) / 3, (2 + local[4]) / 3, kNaN, kNaN},
                "local_smoothed");

  // top = 0 puts everything into "other"; top = 1 keeps the larger group.
  auto all_other = run_with(&mixing::run, view::whole(ds_), {{"groups", json::Value("leiden")}, {"top", json::Value(0)}});
  ASSERT_TRUE(all_other);
  ASSERT_EQ(all_other->tables.at(0).rows.size(), 1u);
  // With a single merged group the expected count is 16 · 16 / 16, so the ratio is exactly 1.
  EXPECT_EQ(json::to_compact(all_other->tables.at(0).rows[0]), R"(["other","other",16.0,16.0,1.0])");
  auto one = run_with(&mixing::run, view::whole(ds_), {{"groups", json::Value("leiden")}, {"top", json::Value(1)}});
  ASSERT_TRUE(one);
  EXPECT_EQ(json::to_compact(one->tables.at(0).rows[1][1]), R"("other")");
}

TEST_F(Grouped, RefusalsAndTheDirectedAndAttributeColumns) {
  auto bad = run_with(&roles::run, view::whole(ds_), {{"partition", json::Value("prop:none")}, {"attribute", json::Value("")}});
  ASSERT_FALSE(bad);
  // The `prop:` prefix picks a node property, and the message names the property without it.
  EXPECT_EQ(bad.error().text(), "validation error: no node property `none`");
  auto bad_attr = run_with(&roles::run, view::whole(ds_), {{"partition", json::Value("leiden")}, {"attribute", json::Value("prop:x")}});
  ASSERT_FALSE(bad_attr);
  EXPECT_EQ(bad_attr.error().text(), "validation error: no node property `x`");
  auto big_top = run_with(&mixing::run, view::whole(ds_), {{"groups", json::Value("leiden")}, {"top", json::Value(10001)}});
  ASSERT_FALSE(big_top);
  EXPECT_EQ(big_top.error().text(), "validation error: `top` must be at most 10000; got 10001");
  auto no_room = run_with(&mixing::run, view::whole(ds_), {{"groups", json::Value("leiden")}, {"top", json::Value(50)}},
                          budget::MemoryBudget::make(8));
  ASSERT_FALSE(no_room);
  // Running out of budget has its own error kind, apart from the validation errors above.
  EXPECT_EQ(no_room.error().kind(), DatasetError::Kind::Admission);

  auto dd = build_graph(dir_ / "d", plain(4, true, {{0, 1}, {1, 0}, {2, 0}, {0, 3}}));
  ASSERT_TRUE(dd);
  store_partition(*dd, "leiden", {0, 0, 1, 1});
  store_partition(*dd, "other", {0, 1, 0, 1});
  auto r = run_with(&roles::run, view::whole(dd), {{"partition", json::Value("leiden")}, {"attribute", json::Value("other")}});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> names;
  for (const auto& c : r->meta.columns) names.push_back(c.name);
  // A directed graph adds a z and participation pair for each direction, and the attribute adds
  // its column last. The description checks below index into this order.
  EXPECT_EQ(names, (std::vector<std::string>{"role", "z", "participation", "z_in", "participation_in", "z_out",
                                             "participation_out", "attribute_participation"}));
  EXPECT_EQ(r->meta.columns[3].description, "within-group degree z over incoming links: draws from many groups");
  EXPECT_EQ(r->meta.columns[7].description, "participation over the `other` values of neighbours");
  // Node 0: out to 1 (g0) and 3 (g1); in from 1 (g0) and 2 (g1); both ways four links.
  EXPECT_DOUBLE_EQ(f64(*r, "participation")[0], 0.5);
  EXPECT_DOUBLE_EQ(f64(*r, "participation_in")[0], 0.5);
  EXPECT_DOUBLE_EQ(f64(*r, "participation_out")[0], 0.5);
  // Node 1 has one incoming link, from node 0 in its own group, so its participation is 0; node 3
  // has no outgoing link at all and gets NaN instead.
  EXPECT_DOUBLE_EQ(f64(*r, "participation_in")[1], 0.0);
  EXPECT_TRUE(std::isnan(f64(*r, "participation_out")[3]));
  // Attribute groups {0, 2} and {1, 3}: node 0 meets 1, 1, 2, 3 -> shares 3/4 and 1/4.
  EXPECT_DOUBLE_EQ(f64(*r, "attribute_participation")[0], 1 - (9.0 + 1.0) / 16);
}

TEST(Roles, BoundariesFallToTheLowerRole) {
  struct Case {
    double z, p;
    std::uint8_t role;
  };
  // Each participation limit belongs to the lower role, so 0.05 gives 0 and 0.30 gives 4. The z
  // limit goes the other way: 2.5 itself already counts as a hub, with roles 4 to 6. A NaN in
  // either value gives 255.
  const Case cases[] = {{0, 0.05, 0}, {0, 0.0500001, 1}, {0, 0.62, 1}, {0, 0.80, 2}, {0, 0.81, 3}, {2.4999, 0, 0},
                        {2.5, 0.30, 4}, {2.5, 0.31, 5}, {9, 0.75, 5}, {9, 0.76, 6}, {kNaN, 0, 255}, {0, kNaN, 255}};
  for (const Case& c : cases) EXPECT_EQ(roles::role_of(c.z, c.p), c.role) << c.z << " " << c.p;
  EXPECT_EQ(roles::role_names().size(), 7u);
}

TEST(Mixing, KernelsAndKnownAnswers) {
  // Without any links the shares come back as zeros instead of the NaN that 0 / 0 would give.
  EXPECT_EQ(mixing::group_shares(0, 2, std::vector<double>{0, 0}, std::vector<double>{0, 0}, 0),
            (std::vector<double>{0, 0}));
  const std::vector<std::string> names{"a", "b", "c"};
  // Labels follow the order of the kept codes, not that of the names, and the flag appends
  // "other".
  EXPECT_EQ(mixing::mixing_labels(names, std::vector<std::uint32_t>{2, 0}, true),
            (std::vector<std::string>{"c", "a", "other"}));
  EXPECT_EQ(mixing::mixing_labels(names, std::vector<std::uint32_t>{0, 1, 2}, false), names);

  TempDir dir;
  // Two groups with links only inside: r = 1 whatever their sizes; one group: r = 0, local NaN.
  auto ds = build_graph(dir / "g", plain(7, false, {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 3}}));
  ASSERT_TRUE(ds);
  store_partition(*ds, "two", {0, 0, 0, 1, 1, 1, 1});
  store_partition(*ds, "one", {0, 0, 0, 0, 0, 0, 0});
  auto two = run_with(&mixing::run, view::whole(ds), {{"groups", json::Value("two")}, {"top", json::Value(50)}});
  ASSERT_TRUE(two);
  EXPECT_DOUBLE_EQ(two->meta.stats.at("assortativity").value, 1.0);
  expect_values(f64(*two, "local"), std::vector<double>(7, 1.0), "local");
  // With one group the expected share is 1, so the coefficient would be 0 / 0. The overall
  // statistic reports 0 for this, while the per-node values stay NaN.
  auto one = run_with(&mixing::run, view::whole(ds), {{"groups", json::Value("one")}, {"top", json::Value(50)}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->meta.stats.at("assortativity").value, 0.0);
  expect_values(f64(*one, "local"), std::vector<double>(7, kNaN), "local");
}

// Newman's coefficient against networkx and igraph on random simple graphs, and the raw
// link counts against networkx's mixing matrix.
TEST(MixingPeer, AssortativityMatchesNetworkxAndIgraph) {
  TempDir dir;
  for (bool directed : {false, true}) {
    // The seeds are fixed, but the standard leaves the algorithm of `uniform_int_distribution`
    // open, so another standard library may draw other graphs. The checks hold for any of them,
    // because the peers get the same edges.
    std::mt19937 rng(directed ? 17 : 19);
    std::uniform_int_distribution<std::uint32_t> pick(0, 59);
    TestGraph g;
    g.n = 60;
    g.directed = directed;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::vector<std::uint32_t> groups(60);
    for (std::uint32_t v = 0; v < 60; ++v) groups[v] = v % 4;
    while (g.edges.size() < 200) {
      const std::uint32_t s = pick(rng), t = pick(rng);
      // Lean towards links inside groups so r is clearly positive.
      if (s == t || (groups[s] != groups[t] && pick(rng) % 2 == 0)) continue;
      // An undirected link is keyed with its smaller end first, so 3-7 and 7-3 count as one; a
      // directed graph keeps both.
      const auto key = directed ? std::pair(s, t) : std::pair(std::min(s, t), std::max(s, t));
      if (seen.insert(key).second) g.edges.push_back({s, t});
    }
    const fs::path sub = dir / (directed ? "d" : "u");
    auto ds = build_graph(sub / "g", g);
    ASSERT_TRUE(ds);
    store_partition(*ds, "leiden", groups);
    auto r = run_with(&mixing::run, view::whole(ds), {{"groups", json::Value("leiden")}, {"top", json::Value(50)}});
    ASSERT_TRUE(r) << r.error().text();
    const json::Value want = testkit::run_python_json(
        std::string(ZORVA_TEST_DATA) + "/mixing_peer.py",
        {write_peer_edges(sub / "edges.txt", g).string(), write_peer_values(sub / "groups.txt", groups).string(),
         directed ? "1" : "0"});
    ASSERT_TRUE(want.is_object());
    const double ours = r->meta.stats.at("assortativity").value;
    EXPECT_GT(ours, 0.1);
    EXPECT_NEAR(ours, want.find("networkx")->number_as_f64(), 1e-12) << directed;
    EXPECT_NEAR(ours, want.find("igraph")->number_as_f64(), 1e-12) << directed;
    for (const auto& row : r->tables.at(0).rows) {
      // Drops the 11 characters of "community #", so the key reads like "2 0". This relies on
      // `top` being above the four groups: an "other" label is shorter than 11 and `substr` would
      // throw.
      const std::string key = row[0].as_string().substr(11) + " " + row[1].as_string().substr(11);
      const json::Value* count = want.find("matrix")->find(key);
      // The peer's matrix may lack a pair without links, which then counts as 0. The counts are
      // whole numbers, so exact equality is right.
      EXPECT_EQ(row[2].as_f64(), count ? count->number_as_f64() : 0.0) << key;
    }
  }
}

}  // namespace
}  // namespace zorva::analysis
