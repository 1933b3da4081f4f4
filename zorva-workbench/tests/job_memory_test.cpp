// What the window's jobs that read the dataset hold, against what they admitted: on a graph
// large enough for its columns to stand out from the job's own small change.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <functional>
#include <string>

#include "job_fixture.h"
#include "zorva/analysis/result.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/style/view.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/store/output.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/import_job.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using K = store::schema::PropType::Kind;
namespace r = analysis::result;

constexpr std::uint32_t kNodes = 40'000;
constexpr std::uint32_t kTeams = 40;

TEST(WindowJobMemory, WhatEachHoldsIsWithinItsAdmission) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is not watched in this build";
  at::TempDir dir;
  // Teams of 1,000 nodes; the edges of a ring, among the first 2,000 nodes a denser mesh, and
  // a hub joined to the upper half of the ring.
  at::TestGraph g = at::plain(kNodes, false, {});
  for (std::uint32_t i = 0; i < kNodes; ++i) g.edges.push_back({i, (i + 1) % kNodes});
  for (std::uint32_t i = 0; i < 2000; ++i) g.edges.push_back({i, (i * 7 + 3) % 2000});
  for (std::uint32_t i = kNodes / 2; i + 2 < kNodes; ++i) g.edges.push_back({kNodes - 1, i});
  std::vector<std::optional<std::string>> team(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) team[i] = "team " + std::to_string(i * kTeams / kNodes);
  g.node_props.push_back(text_prop("team", K::Categorical, team));
  at::TestNodeProp score{"score", store::schema::PropType::of(K::F64), {}, {}};
  for (std::uint32_t i = 0; i < kNodes; ++i) score.cells.push_back(store::props::PropValue::f64(i % 977));
  g.node_props.push_back(score);
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  // The same graph as an earlier version, as a file to import, and a stored layout.
  ASSERT_TRUE(at::build_graph(dir / "earlier.zorva", g));
  std::string csv = "source,target\n";
  for (const auto& e : g.edges) csv += std::to_string(e.s) + "," + std::to_string(e.t) + "\n";
  at::write_text(dir / "edges.csv", csv);
  std::vector<layout::slot::Position> points(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) points[i] = {static_cast<float>(i % 200), static_cast<float>(i / 200)};
  auto slot = layout::slot::from_positions(*ds, std::move(points), "pos", "test");
  ASSERT_TRUE(slot);
  ASSERT_TRUE(layout::slot::save(*ds, *slot));
  render::style::Mark mark;
  mark.name = "m";
  mark.nodes = render::style::NodeList({"3", "4", "39999"});
  // A partition with a stability column, and three time slices.
  std::vector<std::uint32_t> part(kNodes);
  std::vector<double> stability(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    part[i] = i / 2000;
    stability[i] = (i % 10) / 10.0;
  }
  r::AnalysisResult leiden = r::AnalysisResult::make("leiden", "test", "none");
  leiden.meta.dataset_id = ds->manifest.dataset_id;
  leiden.add_column("community", r::EntityKind::Node, r::Partition{kNodes / 2000, 0}, "", part);
  leiden.add_column("stability", r::EntityKind::Node, r::Numeric{}, "", stability);
  ASSERT_TRUE(r::write(*ds, leiden));
  r::AnalysisResult temporal = r::AnalysisResult::make("temporal", "test", "none");
  temporal.meta.dataset_id = ds->manifest.dataset_id;
  for (std::uint32_t s = 0; s < 3; ++s) {
    std::vector<std::uint32_t> slice(kNodes);
    for (std::uint32_t i = 0; i < kNodes; ++i) slice[i] = (i + s * 500) / 3000;
    temporal.add_column("slice" + std::to_string(s), r::EntityKind::Node, r::Partition{}, "", slice);
  }
  temporal.set_stat("slices", 3.0);
  ASSERT_TRUE(r::write(*ds, temporal));
  // The scene's grouping as the window holds it: the stored partition.
  auto grouping = std::make_shared<render::scene::CategoryLookup>();
  grouping->codes = part;
  for (std::uint32_t c = 0; c < kNodes / 2000; ++c) {
    grouping->labels.push_back("#" + std::to_string(c));
    grouping->counts[c] = 2000;
  }

  // The layout's positions and the scene's codes as the window holds them, and a node set
  // of every node.
  std::vector<geometry::Position> placed(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) placed[i] = {static_cast<float>(i % 200), static_cast<float>(i / 200)};
  const auto positions = std::make_shared<const std::vector<geometry::Position>>(std::move(placed));
  const auto codes = std::make_shared<const std::vector<std::uint32_t>>(part);
  std::vector<std::uint32_t> every_node(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) every_node[i] = i;

  using Body =
      std::function<DatasetResult<JobMessage>(const budget::SharedBudget&, const JobHandle&, const JobSender&)>;
  struct Row {
    const char* label;
    Body body;
    std::uint64_t fixed = 0;  // admitted whatever the input holds
  };
  const Row cases[] = {
      {"community profile",
       [&](const auto& b, const auto& h, const auto&) { return community_profile(ProfileInput{"team", 3u, ds, nullptr, b}, h); }},
      {"community profile",
       [&](const auto& b, const auto& h, const auto&) {
         return community_profile(ProfileInput{"analysis:leiden", 0u, ds, nullptr, b}, h);
       }},
      {"communities over time",
       [&](const auto& b, const auto& h, const auto&) { return track_communities(TracksInput{ds, 1, b}, h); }},
      {"chart",
       [&](const auto& b, const auto& h, const auto&) {
         return bin_columns(ChartInput{ds, {{"score", false}}, nullptr, nullptr, "h", ChartKind::Histogram, b}, h);
       }},
      {"chart",
       [&](const auto& b, const auto& h, const auto&) {
         return bin_columns(ChartInput{ds, {{"score", false}, {"analysis:leiden/stability", false}}, nullptr, nullptr,
                                       "s", ChartKind::Scatterplot, b},
                            h);
       }},
      {"sankey",
       [&](const auto& b, const auto& h, const auto&) { return attribute_flows(FlowsInput{"team", "k", ds, grouping, b}, h); }},
      {"community matrix",
       [&](const auto& b, const auto& h, const auto&) { return group_matrix(MatrixInput{ds, grouping, 0, b}, h); }},
      {"community meta-graph",
       [&](const auto& b, const auto& h, const auto&) {
         auto index = std::make_shared<render::scene::SceneIndex>();
         index->positions = positions;
         return contract_communities(MetaGraphInput{"m", ds, index, codes, b}, h);
       }},
      {"arrangement",
       [&](const auto& b, const auto& h, const auto&) {
         return collect_subgraph(ArrangementInput{"a", ds, every_node, nullptr, nullptr, nullptr, b}, h);
       }},
      {"shortest path",
       [&](const auto& b, const auto& h, const auto&) { return shortest_path(PathInput{ds, 100, 10000, b}, h); }},
      {"suggest links",
       [&](const auto& b, const auto& h, const auto&) {
         return two_hop_candidates(SuggestInput{ds, kNodes / 2, 20, b}, h);
       }},
      {"save marks",
       [&](const auto& b, const auto& h, const auto& s) {
         return mark_members(SaveMarksInput{{mark}, ds, "picked", b}, h, s);
       }},
      {"load layout",
       [&](const auto& b, const auto& h, const auto&) {
         return load_layout(LoadLayoutInput{"pos", ds, 1, 1, nullptr, b}, h);
       },
       // The index's build admits, before it counts its cells, its grids' buckets and every
       // edge's segments in a grid, which a layout of no dense cell never makes.
       render::spatial::build_bytes(kNodes, g.edges.size())},
      {"export positions",
       [&](const auto& b, const auto& h, const auto&) -> DatasetResult<JobMessage> {
         auto out = store::output::check({dir / "p.csv", store::output::Writes::File});
         if (!out) return fail(DatasetError::other(out.error().text("export")));
         return write_csv(ExportPositionsInput{std::make_shared<const store::output::Output>(std::move(*out)), ds, b}, h);
       }},
      {"compare versions",
       [&](const auto& b, const auto& h, const auto&) {
         return compare_versions(CompareInput{ds, (dir / "earlier.zorva").string(), b}, h);
       }},
      {"import",
       [&](const auto& b, const auto& h, const auto&) {
         return import(ImportInput{dir / "i.zorva", import::pipeline::FileSource(dir / "edges.csv"), false, true, b}, h);
       }},
  };
  for (const auto& c : cases) {
    const char* const label = c.label;
    const Body& body = c.body;
    SCOPED_TRACE(label);
    const auto budget = reserving_only(std::uint64_t{1} << 40);
    std::uint64_t held = 0;
    // One thread: what per-thread scratch is alive at once then follows the code, not the load.
    const auto job = run_job(label, [&](const JobHandle& h, const JobSender& s) {
      tbb::task_arena arena(1);
      return arena.execute([&] {
        const testkit::HeapPeak peak;
        auto made = body(budget, h, s);
        held = peak.bytes();
        return made;
      });
    });
    ASSERT_EQ(job.phase(), progress::JobPhase::Done) << job.error();
    EXPECT_EQ(budget->reserved(), 0u);
    // Beyond what a job admits: a few maps of counts, its result's records and the stored
    // result's metadata as it is opened.
    constexpr std::uint64_t kSmall = 64 << 10;
    EXPECT_LE(held, budget->peak() + kSmall) << "admitted " << budget->peak();
    EXPECT_LE(budget->peak(), 2 * held + kSmall + c.fixed) << "held " << held;
  }
}

}  // namespace
}  // namespace zorva::workbench::jobs
