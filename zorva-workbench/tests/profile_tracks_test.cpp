// The community profile and communities over time on real bundles with stored results.
#include <gtest/gtest.h>

#include "job_fixture.h"
#include "zorva/analysis/result.h"
#include "zorva/core/progress.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/profile.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
using K = store::schema::PropType::Kind;
namespace r = analysis::result;

// Runs the profile as a job and returns the finished run. The target is either a group code or a
// node, which stands for the group it belongs to. Without positions the result has no extent.
JobRun profile_of(const store::dataset::DatasetHandle& ds, std::string source,
                  std::variant<std::uint32_t, ProfileNode> target, PositionsHandle positions = nullptr) {
  // The captures are copies, so the job body doesn't depend on the parameters of this function.
  // The job's name also becomes the prefix of its error text, which the refusal test compares in
  // full.
  return run_job("community profile", [=](const JobHandle& h, const JobSender&) {
    return community_profile(ProfileInput{source, target, ds, positions}, h);
  });
}

// Group A (nodes 0, 1) sends 40 edges to nodes without a team and receives 5 from B
// (node 50); node 60, alone in C, has a self-loop. Every edge has a time.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    at::TestGraph g;
    g.n = 61;
    g.times = true;
    // The sources alternate, so nodes 0 and 1 send 20 edges each, to nodes 10 to 49.
    for (std::uint32_t i = 0; i < 40; ++i) g.edges.push_back({i % 2, 10 + i});
    for (std::uint32_t i = 0; i < 5; ++i) g.edges.push_back({50, i % 2});
    g.edges.push_back({60, 60});
    // Edge e starts at 1000 * (e + 1): the 45 edges that touch A run from 1000 to 45000, and the
    // self-loop of node 60, the last edge, is at 46000.
    for (std::size_t e = 0; e < g.edges.size(); ++e) g.edges[e].start = static_cast<std::int64_t>(1000 * (e + 1));
    // Nodes left without a text have no team at all. They are what the profile reports as
    // "(none)", and node 5 is the one used for the refusal.
    std::vector<std::optional<std::string>> team(61);
    team[0] = team[1] = "A";
    team[50] = "B";
    team[60] = "C";
    g.node_props.push_back(text_prop("team", K::Categorical, team));
    // A plain number column, there to be refused as a source of groups.
    at::TestNodeProp score{"score", store::schema::PropType::of(K::F64), {}, {}};
    for (std::uint32_t i = 0; i < 61; ++i) score.cells.push_back(store::props::PropValue::f64(i));
    g.node_props.push_back(score);
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use ds_ without
    // checking it again.
    ASSERT_TRUE(ds_);
  }
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Profile, DescribesAGroupAndSumsItUp) {
  std::vector<geometry::Position> points(61, {0, 0});
  points[0] = {-1, 2};
  // The extent takes each axis by itself: the NaN x is passed over while y = 5 still counts,
  // giving x from -1 to -1 and y from 2 to 5. The (0, 0) of the non-members must not widen it.
  points[1] = {std::numeric_limits<float>::quiet_NaN(), 5};
  auto positions = std::make_shared<const render::scene::SceneIndex>(render::scene::build_spatial_index(
      1, ds_, std::make_shared<const std::vector<geometry::Position>>(points)));
  const auto run = profile_of(ds_, "team", ProfileNode{1}, positions);
  const auto* m = run.find<msg::CommunityProfile>();
  ASSERT_TRUE(m) << run.error();
  const CommunityProfileResult& p = *m->profile;
  EXPECT_EQ(p.name, "A");
  EXPECT_EQ(p.members, 2u);
  EXPECT_EQ(p.nodes, 61u);
  EXPECT_EQ(p.internal_edges, 0u);
  EXPECT_EQ(p.edges_out, 40u);
  EXPECT_EQ(p.edges_in, 5u);
  // No edge stays inside A, so all 45 edge ends of the group belong to crossing edges: 45 / 45 =
  // 1.
  EXPECT_DOUBLE_EQ(p.conductance, 1.0);
  ASSERT_EQ(p.out_to.size(), 1u);
  EXPECT_EQ(p.out_to[0].name, "(none)");
  EXPECT_EQ(p.out_to[0].edges, 40u);
  ASSERT_EQ(p.in_from.size(), 1u);
  EXPECT_EQ(p.in_from[0].name, "B");
  ASSERT_TRUE(p.time_span);
  EXPECT_EQ(p.time_span->earliest, 1000);
  // The self-loop at 46000 belongs to C, so it must not stretch the span of A.
  EXPECT_EQ(p.time_span->latest, 45000);
  ASSERT_TRUE(p.extent);
  EXPECT_EQ(p.extent->min, (std::array<float, 2>{-1, 2}));
  EXPECT_EQ(p.extent->max, (std::array<float, 2>{-1, 5}));
  EXPECT_EQ(p.top_members, (std::vector<std::uint32_t>{0, 1}));
  // No stability result is stored in this bundle, so the value stays empty and the sentences below
  // don't mention it.
  EXPECT_FALSE(p.stability);
  // The whole list is compared, so an additional sentence fails the test too. The share is 2 / 61
  // = 3.28%.
  EXPECT_EQ(p.sentences, (std::vector<std::string>{
                             "2 nodes, 3.28% of the graph.",
                             "Weakly separated: 100% of its edge volume crosses its boundary.",
                             "Mostly a source: 40 edges leave, 5 arrive.",
                             "100% of outgoing edges go to (none).",
                         }));
  EXPECT_EQ(run.handle.state->snapshot().stage, "profile team");

  // A single member: internal density is its internal edge count.
  const auto single = profile_of(ds_, "team", std::uint32_t{2});
  ASSERT_TRUE(single.find<msg::CommunityProfile>()) << single.error();
  EXPECT_EQ(single.find<msg::CommunityProfile>()->profile->name, "C");
  EXPECT_DOUBLE_EQ(single.find<msg::CommunityProfile>()->profile->internal_density, 1.0);
  EXPECT_FALSE(single.find<msg::CommunityProfile>()->profile->extent);
}

TEST_F(Profile, RefusesWhatItCannotProfile) {
  // The jobs run while this array is built, and the loop only inspects them. The cases are a
  // column of the wrong kind, a node without a value and a code past the last group.
  const std::pair<JobRun, std::string> cases[] = {
      {profile_of(ds_, "score", std::uint32_t{0}), "`score` is not a partition or categorical node column"},
      {profile_of(ds_, "team", ProfileNode{5}), "the node has no value in `team`"},
      {profile_of(ds_, "team", std::uint32_t{99}), "`team` has no group 99"},
  };
  for (const auto& [run, message] : cases) {
    EXPECT_EQ(run.phase(), JobPhase::Failed);
    EXPECT_EQ(run.error(), "community profile: validation error: " + message);
  }
}

TEST(ProfileSentences, OverRepresentedValuesAndStability) {
  at::TempDir dir;
  // G: nodes 0..19; H: nodes 20..38 (19 members); red: 4 in G, 4 in H and 12 others.
  const std::uint32_t n = 200;
  std::vector<std::optional<std::string>> team(n, "rest"), color(n, "blue");
  for (std::uint32_t i = 0; i < 20; ++i) team[i] = "G";
  for (std::uint32_t i = 20; i < 39; ++i) team[i] = "H";
  for (std::uint32_t i : {0, 1, 2, 3, 20, 21, 22, 23}) color[i] = "red";
  for (std::uint32_t i = 100; i < 112; ++i) color[i] = "red";
  at::TestGraph g = at::plain(n, true, {{0, 1}});
  g.node_props.push_back(text_prop("team", K::Categorical, team));
  g.node_props.push_back(text_prop("colour", K::Categorical, color));
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  // The mean over all nodes comes to 0.70: (20 * 0.5 + 180 * 130 / 180) / 200 = 140 / 200. G
  // itself averages 0.50, low enough for the sentence on stability.
  std::vector<double> stability(n, 130.0 / 180.0);
  for (std::uint32_t i = 0; i < 20; ++i) stability[i] = 0.5;
  r::AnalysisResult result = r::AnalysisResult::make("leiden-stability", "test", "none");
  result.meta.dataset_id = ds->manifest.dataset_id;
  result.add_column("stability", r::EntityKind::Node, r::Numeric{}, "", stability);
  ASSERT_TRUE(r::write(*ds, result));

  const auto g20 = profile_of(ds, "team", std::uint32_t{0});
  ASSERT_TRUE(g20.find<msg::CommunityProfile>()) << g20.error();
  const auto& p = *g20.find<msg::CommunityProfile>()->profile;
  // Red is 4 of 20 in G against 20 of 200 overall, twice its share, while team = G is at ten times
  // its share and so comes first. Blue is left out, being rarer here (80%) than overall (90%).
  ASSERT_EQ(p.over_represented.size(), 2u);
  EXPECT_EQ(p.over_represented[0].property, "team");
  EXPECT_EQ(p.over_represented[1].property, "colour");
  EXPECT_EQ(p.over_represented[1].value, "red");
  const std::vector<std::string> wanted{"team = G: 100% here vs 10.0% overall.", "colour = red: 20% here vs 10.0% overall.",
                                        "Less stable than average (0.50 vs 0.70): its membership changes between runs."};
  // Only the presence of each sentence is checked, as the profile holds others besides these.
  for (const auto& s : wanted)
    EXPECT_NE(std::find(p.sentences.begin(), p.sentences.end(), s), p.sentences.end()) << s;

  const auto h19 = profile_of(ds, "team", std::uint32_t{1});
  const auto& q = *h19.find<msg::CommunityProfile>()->profile;
  EXPECT_EQ(q.members, 19u);
  // By ratio H would qualify: red is 4 of 19, about 21%, against 10%, and its own team 100%
  // against 9.5%. What differs from G is the size, 19 members instead of 20, so no sentence ending
  // in "overall." may appear.
  for (const auto& s : q.sentences) EXPECT_EQ(s.find("overall."), std::string::npos) << s;
}

TEST(ProfileNames, NoneAnalysisCodesAndUnnamedCodes) {
  // Codes 0 and 1 have names. A code past the table falls back to its number, and so does each
  // code once the source is an analysis, even where the table has an entry.
  profile::Grouping g{"team", {}, {"a", "b"}};
  EXPECT_EQ(g.name_of(profile::kNoGroup), "(none)");
  EXPECT_EQ(g.name_of(1), "b");
  EXPECT_EQ(g.name_of(2), "#2");
  g.source = "analysis:leiden";
  EXPECT_EQ(g.name_of(1), "#1");
  // Nine groups go in and eight come out, by falling count and then by code: 7 with 9, then 1 and
  // 3 with 5 each.
  const auto top = profile::top_groups({{3, 5}, {1, 5}, {7, 9}, {0, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}, g);
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top[0].name, "#7");
  EXPECT_EQ(top[1].name, "#1");
  EXPECT_EQ(top[2].name, "#3");
}

// A stored "temporal" result with the given slices, statistic and "slices" table.
void store_temporal(const store::dataset::Dataset& ds, const std::vector<std::vector<std::uint32_t>>& slices,
                    std::optional<double> count, std::vector<std::vector<json::Value>> rows = {}) {
  r::AnalysisResult result = r::AnalysisResult::make("temporal", "test", "none");
  result.meta.dataset_id = ds.manifest.dataset_id;
  // Slice i becomes the partition column "slice" + i, so each inner vector needs one code per
  // node.
  for (std::size_t i = 0; i < slices.size(); ++i)
    result.add_column("slice" + std::to_string(i), r::EntityKind::Node, r::Partition{}, "", slices[i]);
  // Columns that are not slices, though their names begin with "slice".
  result.add_column("slice_size", r::EntityKind::Node, r::Numeric{}, "", std::vector<double>(ds.node_count(), 7.0));
  result.add_column("slices", r::EntityKind::Node, r::Numeric{}, "", std::vector<double>(ds.node_count(), 1.0));
  // With no count given the statistic is left out altogether, which makes the reader work out the
  // slices from the column names.
  if (count) result.set_stat("slices", *count);
  if (!rows.empty()) result.add_table(r::Table{"slices", {"slice", "start"}, std::move(rows)});
  // The result goes into the bundle of ds, so a job started later on the same handle finds it.
  ASSERT_TRUE(r::write(ds, result));
}

JobRun tracks_of(const store::dataset::DatasetHandle& ds) {
  return run_job("communities over time", [ds](const JobHandle& h, const JobSender&) {
    return track_communities(TracksInput{ds}, h);
  });
}

TEST(CommunitiesOverTime, KeepsTwelveBarsAndAnExtraOne) {
  at::TempDir dir;
  // Slice 0: 13 communities of 20, 19, ..., 8 members; slice 1: 12 of one member each.
  std::vector<std::uint32_t> s0, s1, first;
  for (std::uint32_t c = 0; c < 13; ++c) {
    first.push_back(static_cast<std::uint32_t>(s0.size()));
    // The community number c reaches 12 at most, so 20 - c stays at 8 or more and the unsigned
    // subtraction can't wrap.
    for (std::uint32_t i = 0; i < 20 - c; ++i) s0.push_back(c);
  }
  const auto n = static_cast<std::uint32_t>(s0.size());
  s1.assign(n, profile::kNoGroup);
  // Just one node of each of the first twelve communities has a community in slice 1; the
  // remaining nodes are in none.
  for (std::uint32_t c = 0; c < 12; ++c) s1[first[c]] = c;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(n, true, {}));
  ASSERT_TRUE(ds);
  // The label is cut to ten characters, not bytes: "Zürich-übe" takes 12 bytes in UTF-8, and a cut
  // by bytes could split an ü. A start that is no string gives an empty label.
  store_temporal(*ds, {s0, s1}, 2.0,
                 {{json::Value(0), json::Value("Zürich-über-alles")}, {json::Value(1), json::Value(17)}});
  const auto run = tracks_of(ds);
  const auto* m = run.find<msg::CommunitiesOverTime>();
  ASSERT_TRUE(m) << run.error();
  const TracksResult& t = *m->tracks;
  ASSERT_EQ(t.bars.size(), 2u);
  ASSERT_EQ(t.bars[0].size(), 13u);
  EXPECT_EQ(t.bars[0][0].code, 0u);
  EXPECT_EQ(t.bars[0][0].members, 20u);
  // The twelve largest, of 20 down to 9 members, keep their own bars. The thirteenth, of 8, goes
  // into an extra bar under kNoGroup.
  EXPECT_EQ(t.bars[0][12].code, profile::kNoGroup);
  EXPECT_EQ(t.bars[0][12].members, 8u);
  // Exactly twelve communities need no extra bar, and the nodes without a community don't get one
  // either.
  EXPECT_EQ(t.bars[1].size(), 12u);
  EXPECT_NE(t.bars[1].back().code, profile::kNoGroup);
  ASSERT_EQ(t.flows.size(), 1u);
  // The first member of community c in slice 0 is alone in community c in slice 1; the community of 8 (in the extra bar) sends nobody.
  ASSERT_EQ(t.flows[0].size(), 12u);
  EXPECT_EQ(t.flows[0][11].from, 11u);
  EXPECT_EQ(t.flows[0][11].to, 11u);
  EXPECT_EQ(t.labels, (std::vector<std::string>{"Zürich-übe", ""}));
  // The extra bar never inherits; bars of one member keep the identity of their community.
  EXPECT_EQ(t.tracks[0].back(), 12u);
  EXPECT_EQ(t.tracks[1][3], t.tracks[0][3]);
}

TEST(CommunitiesOverTime, IdentitiesFollowTheLargestInflow) {
  at::TempDir dir;
  // Slice 0: P = 0..9, Q = 10..15, R = 16..20; 21..26 in none.
  // Slice 1: X = 0..4 and 16..20 (5 from P, 5 from R); Y = 10..13 and 21..26 (4 from Q).
  std::vector<std::uint32_t> s0(27, profile::kNoGroup), s1(27, profile::kNoGroup);
  for (std::uint32_t v = 0; v < 10; ++v) s0[v] = 0;
  for (std::uint32_t v = 10; v < 16; ++v) s0[v] = 1;
  for (std::uint32_t v = 16; v < 21; ++v) s0[v] = 2;
  for (std::uint32_t v : {0, 1, 2, 3, 4, 16, 17, 18, 19, 20}) s1[v] = 0;
  for (std::uint32_t v : {10, 11, 12, 13, 21, 22, 23, 24, 25, 26}) s1[v] = 1;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(27, true, {}));
  ASSERT_TRUE(ds);
  // A third slice column that the run did not write (its statistic says 2) is not read.
  store_temporal(*ds, {s0, s1, std::vector<std::uint32_t>(27, 5)}, 2.0);
  // Flows come ordered by source and then target: P to X with 5, Q to Y with 4, R to X with 5. Y
  // can't continue Q, so it takes the next unused identity, 3. Half of a bar's members is enough
  // to inherit, as X shows, and four tenths is not.
  const auto run = tracks_of(ds);
  ASSERT_TRUE(run.find<msg::CommunitiesOverTime>()) << run.error();
  const TracksResult& t = *run.find<msg::CommunitiesOverTime>()->tracks;
  ASSERT_EQ(t.bars.size(), 2u);
  ASSERT_EQ(t.flows[0].size(), 3u);
  EXPECT_EQ(t.flows[0][0].from, 0u);
  EXPECT_EQ(t.flows[0][0].members, 5u);
  EXPECT_EQ(t.flows[0][1].from, 1u);
  EXPECT_EQ(t.flows[0][1].to, 1u);
  EXPECT_EQ(t.flows[0][2].from, 2u);
  EXPECT_EQ(t.tracks[0], (std::vector<std::uint64_t>{0, 1, 2}));
  // X: 5 from P and 5 from R, the later (R) wins; Y: 4 of 10 from Q is too few.
  EXPECT_EQ(t.tracks[1], (std::vector<std::uint64_t>{2, 3}));
  // With no "slices" table the list of labels is empty, not a list of empty texts.
  EXPECT_TRUE(t.labels.empty());

  // Without the statistic the slices are the run of slice0, slice1, ...: three here.
  at::TempDir other;
  // A second bundle keeps this result apart from the one stored with a count above.
  auto ds2 = at::build_graph(other / "g.zorva", at::plain(27, true, {}));
  ASSERT_TRUE(ds2);
  store_temporal(*ds2, {s0, s1, std::vector<std::uint32_t>(27, 5)}, std::nullopt);
  const auto three = tracks_of(ds2);
  ASSERT_TRUE(three.find<msg::CommunitiesOverTime>()) << three.error();
  // The columns "slice_size" and "slices" must not be counted here, or there would be more than
  // three.
  EXPECT_EQ(three.find<msg::CommunitiesOverTime>()->tracks->bars.size(), 3u);
}

TEST(CommunitiesOverTime, FailsWithoutTheTemporalResultAndHandlesNoSlices) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(3, true, {}));
  ASSERT_TRUE(ds);
  // This has to run before the result is stored below, since both jobs read the same bundle.
  const auto missing = tracks_of(ds);
  EXPECT_EQ(missing.phase(), JobPhase::Failed);
  EXPECT_TRUE(missing.error().starts_with("communities over time: ")) << missing.error();
  // A count of zero is a valid result with nothing to draw, unlike a missing one: the job succeeds
  // with empty bars and flows.
  store_temporal(*ds, {}, 0.0);
  const auto none = tracks_of(ds);
  ASSERT_TRUE(none.find<msg::CommunitiesOverTime>()) << none.error();
  EXPECT_TRUE(none.find<msg::CommunitiesOverTime>()->tracks->bars.empty());
  EXPECT_TRUE(none.find<msg::CommunitiesOverTime>()->tracks->flows.empty());
}

}  // namespace
}  // namespace zorva::workbench::jobs
