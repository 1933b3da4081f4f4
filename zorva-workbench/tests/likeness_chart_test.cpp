// Similar nodes in a stored embedding, two-hop link suggestions and chart binning, on real
// bundles.
#include <gtest/gtest.h>

#include <cmath>

#include "job_fixture.h"
#include "workbench_fixture.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/render/filter/filter.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/charts.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
using K = store::schema::PropType::Kind;

// Runs the search against one bundle in three states: no embedding stored, embedding stored, and
// embedding plus the index handed back by an earlier search. The order matters, since the failing
// case must come before the "fastrp" run that stores the vectors.
TEST(FindSimilar, AnswersFromTheStoredEmbeddingAndHandsBackItsIndex) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::random_multigraph(false, 60, 240, 5));
  ASSERT_TRUE(ds);
  // Each call is a separate job. The lambda copies its captures, so the cached index and the codes
  // stay alive for as long as the job's closure does.
  const auto similar = [&](std::uint32_t node, std::shared_ptr<const void> cached,
                           std::shared_ptr<const std::vector<std::uint32_t>> codes) {
    return run_job("find similar", [=](const JobHandle& h, const JobSender&) {
      return nearest_neighbours(SimilarInput{"id-1", cached, ds, codes, node, 5}, h);
    });
  };
  // No "fastrp" run has happened yet, so there are no vectors to compare and the job ends as
  // Failed instead of returning an empty result.
  const auto missing = similar(3, nullptr, nullptr);
  EXPECT_EQ(missing.phase(), JobPhase::Failed);
  EXPECT_TRUE(missing.error().starts_with("find similar: ")) << missing.error();

  analysis::registry::RunRequest request;
  request.analysis = "fastrp";
  request.params = {{"dim", "16"}};
  // This run writes the embedding into the bundle. The searches below depend on it, so a failure
  // here ends the test.
  ASSERT_TRUE(analysis::registry::prepare_run(ds, request, JobHandle::make("fastrp"),
                                              budget::MemoryBudget::make_default()));
  const auto first = similar(3, nullptr, nullptr);
  const auto* m = first.find<msg::SimilarNodes>();
  ASSERT_TRUE(m) << first.error();
  const SimilarResult& r = *m->result;
  EXPECT_EQ(r.node, 3u);
  EXPECT_EQ(r.dataset_id, "id-1");
  // The last field of the input, 5, is an upper bound on the rows. The queried node itself must
  // not take up one of them, which the loop below checks.
  EXPECT_LE(r.rows.size(), 5u);
  EXPECT_FALSE(r.rows.empty());
  EXPECT_FALSE(r.approximate);  // no nearest-neighbour index beside the embedding
  for (const auto& row : r.rows) {
    EXPECT_NE(row.node, 3u);
    EXPECT_EQ(row.same_community, analysis::similar::SameGroup::Unknown);  // no grouping and no "leiden" result
  }
  ASSERT_TRUE(r.embedding);

  // The handed-back index serves the next search; the scene's codes give the flags.
  auto codes = std::make_shared<const std::vector<std::uint32_t>>(60, 1);
  // Passing the index back and getting the same pointer in the result shows that it was reused,
  // not read again from the bundle. All 60 nodes carry code 1, so whichever rows come back must be
  // flagged as Same.
  const auto second = similar(3, r.embedding, codes);
  ASSERT_TRUE(second.find<msg::SimilarNodes>()) << second.error();
  EXPECT_EQ(second.find<msg::SimilarNodes>()->result->embedding, r.embedding);
  for (const auto& row : second.find<msg::SimilarNodes>()->result->rows)
    EXPECT_EQ(row.same_community, analysis::similar::SameGroup::Same);
  // Node 600 is outside the 60-node graph. The embedding exists by now, so the failure comes from
  // the node number and is reported as a validation error.
  EXPECT_TRUE(similar(600, nullptr, nullptr).error().starts_with("find similar: validation error: ")) ;
}

TEST(FindSimilar, ACachedIndexIsDroppedOnceTheEmbeddingChanges) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::random_multigraph(false, 60, 240, 5));
  ASSERT_TRUE(ds);
  // ASSERT_TRUE is possible here because the lambda returns nothing. On failure it leaves only the
  // lambda, not the whole test. The seed is the one parameter that differs between the two runs.
  const auto embed = [&](const char* seed) {
    analysis::registry::RunRequest request;
    request.analysis = "fastrp";
    request.params = {{"dim", "16"}, {"seed", seed}};
    ASSERT_TRUE(analysis::registry::prepare_run(ds, request, JobHandle::make("fastrp"),
                                                budget::MemoryBudget::make_default()));
  };
  // Calls the job body directly, without the job runner, and unpacks its message. The check is an
  // EXPECT because an ASSERT cannot be used in a lambda that returns a value.
  const auto similar = [&](std::shared_ptr<const void> cached) {
    auto r = nearest_neighbours(SimilarInput{"id-1", std::move(cached), ds, nullptr, 3, 5}, JobHandle::make("find similar"));
    EXPECT_TRUE(r) << r.error().text();
    return std::get<msg::SimilarNodes>(*r).result;
  };
  embed("1");
  auto embedding = analysis::embedding::read_index(*ds, "fastrp");
  ASSERT_TRUE(embedding);
  // With this index stored beside the vectors the next search reports an approximate answer. That
  // flag is how the test later tells whether the old index is still in use.
  ASSERT_TRUE(analysis::similar::build_hnsw_index(*ds, *embedding, std::nullopt, 16, 64));
  const auto indexed = similar(nullptr);
  ASSERT_TRUE(indexed->approximate);

  // A new run stores other vectors without an index: the window's cached index no longer
  // describes them, so the search scans the new vectors exactly.
  embed("7");
  // Hands in the index cached from the seed "1" vectors after seed "7" has replaced them. A stale
  // hit would show up as approximate being true or as the same embedding pointer.
  const auto again = similar(indexed->embedding);
  EXPECT_FALSE(again->approximate);
  EXPECT_NE(again->embedding, indexed->embedding);
  const auto fresh = similar(nullptr);
  // The search with the stale cache must match one started with no cache, row by row. The sizes
  // are compared first because the loop indexes both lists.
  ASSERT_EQ(again->rows.size(), fresh->rows.size());
  for (std::size_t i = 0; i < fresh->rows.size(); ++i) EXPECT_EQ(again->rows[i].node, fresh->rows[i].node) << i;
  // The same embedding keeps its cache.
  EXPECT_EQ(similar(again->embedding)->embedding, again->embedding);
}

// From node 0, nodes 1 and 3 are direct neighbours and so no candidates, node 4 is three hops
// away, and only node 2 is exactly two hops away.
TEST(SuggestLinks, TwoHopCandidatesByAdamicAdar) {
  at::TempDir dir;
  // 0 - 1 - 2, 0 - 3 - 2, 2 - 4; node 5 alone.
  auto ds = at::build_graph(dir / "g.zorva", at::plain(6, false, {{0, 1}, {1, 2}, {0, 3}, {3, 2}, {2, 4}}));
  ASSERT_TRUE(ds);
  const auto suggest = [&](std::uint32_t node) {
    auto r = two_hop_candidates(SuggestInput{ds, node, 20}, JobHandle::make("suggest links"));
    EXPECT_TRUE(r);
    return std::get<msg::SuggestedLinks>(*r);
  };
  const auto zero = suggest(0);
  EXPECT_EQ(zero.node, 0u);
  ASSERT_EQ(zero.candidates->rows.size(), 1u);
  EXPECT_EQ(zero.candidates->rows[0].node, 2u);
  EXPECT_EQ(zero.candidates->rows[0].common, 2u);
  // Adamic-Adar adds 1/ln(degree) over the common neighbours. Nodes 1 and 3 both have degree 2, so
  // the score is 1/ln 2 + 1/ln 2, about 2.885.
  EXPECT_NEAR(zero.candidates->rows[0].adamic_adar, 2.0 / std::log(2.0), 1e-12);
  const auto alone = suggest(5);
  // A node without edges has no two-hop neighbours. That is a normal empty answer, not an error,
  // and nothing was cut off.
  EXPECT_TRUE(alone.candidates->rows.empty());
  EXPECT_FALSE(alone.candidates->truncated);
}

class Charts : public ::testing::Test {
 protected:
  // Twelve nodes without edges, since binning reads only the columns. The expected numbers in the
  // tests below are worked out from these cells, so changing a formula here changes them too.
  void SetUp() override {
    at::TestGraph g = at::plain(12, true, {});
    at::TestNodeProp count{"count", store::schema::PropType::of(K::I64), {}, {}};
    at::TestNodeProp size{"size", store::schema::PropType::of(K::F64), {}, {}};
    for (std::uint32_t i = 0; i < 12; ++i) {
      // Nodes 0 to 9 hold 3, 4, 5, 6, 7 twice over, and nodes 10 and 11 hold null.
      count.cells.push_back(i < 10 ? store::props::PropValue::i64(i % 5 + 3) : store::props::PropValue::null());
      // Node 0 gets -1, which has no logarithm. The other eleven cycle through 10, 100, 1000 and
      // 1.
      size.cells.push_back(store::props::PropValue::f64(i == 0 ? -1.0 : std::pow(10.0, i % 4)));
    }
    at::TestNodeProp label{"label", store::schema::PropType::of(K::Categorical), {}, {}};
    for (std::uint32_t i = 0; i < 12; ++i) label.cells.push_back(store::props::PropValue::str(i % 2 ? "a" : "b"));
    g.node_props.push_back(count);
    g.node_props.push_back(size);
    g.node_props.push_back(label);
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    ASSERT_TRUE(ds_);
  }
  // Declared before the dataset handle because members are destroyed in reverse order: the handle
  // is released before the directory object goes.
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Charts, AnIntegerColumnGetsOneBinPerWholeNumber) {
  const ChartColumn count[] = {{"count", false}};
  auto set = BitSet(12);
  set.set(0);
  set.set(5);
  auto chart = charts::compute_bins(*ds_, count, nullptr, &set, "count|0|0");
  ASSERT_TRUE(chart) << chart.error().text();
  EXPECT_EQ(chart->key, "count|0|0");
  EXPECT_TRUE(chart->axes[0].integer);
  // The values run from 3 to 7, and half a unit is added at both ends. That gives five bins of
  // width 1, each centred on a whole number.
  EXPECT_EQ(chart->axes[0].lo, 2.5);
  EXPECT_EQ(chart->axes[0].hi, 7.5);
  EXPECT_EQ(chart->axes[0].label, "count");
  EXPECT_EQ(chart->edges, (std::vector<double>{2.5, 3.5, 4.5, 5.5, 6.5, 7.5}));
  EXPECT_EQ(chart->counts, (std::vector<std::uint64_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(chart->set_counts, (std::vector<std::uint64_t>{2, 0, 0, 0, 0}));  // nodes 0 and 5 hold 3
  EXPECT_EQ(chart->without_value, 2u);
  EXPECT_EQ(chart->node_count, 12u);
  EXPECT_EQ(chart->in_set, 2u);

  // Only the nodes the display filter keeps.
  render::filter::WindowSelection filter;
  // Bits 0 and 1 keep nodes 0 and 1, whose counts are 3 and 4. The axis is fitted to the kept
  // nodes alone, so it ends at 4.5 instead of 7.5.
  filter.nodes = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0b11});
  auto kept = charts::compute_bins(*ds_, count, &filter, nullptr, "k");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->edges, (std::vector<double>{2.5, 3.5, 4.5}));
  EXPECT_EQ(kept->counts, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(kept->node_count, 2u);
  EXPECT_EQ(kept->set_counts, (std::vector<std::uint64_t>{0, 0}));  // no node set: all 0
}

TEST_F(Charts, LogAxesScatterplotsAndErrors) {
  const ChartColumn size_log[] = {{"size", true}};
  auto chart = charts::compute_bins(*ds_, size_log, nullptr, nullptr, "k");
  ASSERT_TRUE(chart);
  // Whole values 1..1000: half a unit beyond both ends, in value space; -1 has no place
  // on a log axis.
  EXPECT_TRUE(chart->axes[0].integer);
  // The half unit is taken before the logarithm: 1 - 0.5 = 0.5, then log10. Doing it in log space
  // would give a different edge.
  EXPECT_EQ(chart->axes[0].lo, std::log10(0.5));
  EXPECT_EQ(chart->axes[0].hi, std::log10(1000.5));
  EXPECT_EQ(chart->without_value, 1u);
  EXPECT_EQ(chart->edges.front(), std::log10(0.5));
  // One bin per whole number would need 1000 bins here, so the number of bins is capped.
  EXPECT_LE(chart->counts.size(), 64u);
  std::uint64_t total = 0;
  for (auto c : chart->counts) total += c;
  // Twelve nodes less the one at -1. The sum shows that the smallest and largest values still land
  // inside the outer bins.
  EXPECT_EQ(total, 11u);

  const ChartColumn both[] = {{"count", false}, {"size", true}};
  auto scatter = charts::compute_bins(*ds_, both, nullptr, nullptr, "k");
  ASSERT_TRUE(scatter);
  EXPECT_EQ(scatter->grid, 128u);
  EXPECT_EQ(scatter->counts.size(), 128u * 128u);
  // Nodes 10 and 11 lack a count and node 0 lacks a usable size. A node needs both values to be
  // placed, and these sets do not overlap, so 2 + 1 = 3.
  EXPECT_EQ(scatter->without_value, 3u);  // two without a count, one without a positive size
  EXPECT_EQ(scatter->axes.size(), 2u);
  EXPECT_TRUE(scatter->edges.empty());

  const ChartColumn missing[] = {{"nothing", false}};
  EXPECT_FALSE(charts::compute_bins(*ds_, missing, nullptr, nullptr, "k"));
  const ChartColumn text[] = {{"label", false}};
  // The column exists but holds categories, so the refusal must name the column and the reason.
  // The unknown name above is only checked to fail.
  const auto categorical = charts::compute_bins(*ds_, text, nullptr, nullptr, "k");
  ASSERT_FALSE(categorical);
  EXPECT_NE(categorical.error().text().find("`label` is not a numeric node column"), std::string::npos)
      << categorical.error().text();

  const auto run = run_job("chart", [&](const JobHandle& h, const JobSender&) {
    return bin_columns(ChartInput{ds_, {{"count", false}, {"size", false}}, nullptr, nullptr, "key-2", ChartKind::Scatterplot}, h);
  });
  // The job body passes the caller's key through unchanged and sets the scatter flag from the
  // requested chart kind.
  ASSERT_TRUE(run.find<msg::Chart>()) << run.error();
  EXPECT_TRUE(run.find<msg::Chart>()->scatter);
  EXPECT_EQ(run.find<msg::Chart>()->chart->key, "key-2");
}

// The window's chart requests belong to the dataset they were made on.
class WindowCharts : public workbench::testing::WindowTest {
 protected:
  // A ring of n nodes with the number property "score" and a stored layout.
  std::filesystem::path scored(const std::string& name, std::uint32_t n) {
    at::TestGraph g = at::plain(n, true, {});
    for (std::uint32_t i = 0; i < n; ++i) g.edges.push_back({i, (i + 1) % n});
    at::TestNodeProp score{"score", store::schema::PropType::of(K::F64), {}, {}};
    for (std::uint32_t i = 0; i < n; ++i) score.cells.push_back(store::props::PropValue::f64(i));
    g.node_props.push_back(score);
    // The bundle is written and its layout slot saved through a local handle, which is gone once
    // the path is returned. The checks are EXPECTs because the function returns a value.
    const auto dest = dir_ / name;
    auto ds = at::build_graph(dest, g);
    EXPECT_TRUE(ds);
    if (ds) workbench::testing::save_slot(*ds, "ring", workbench::testing::circle_positions(n));
    return dest;
  }
};

// Holds back the first dataset's finished chart and delivers it after the second dataset has asked
// for the same columns. The two bundles differ in size, 40 and 10 nodes, so the node count tells
// whose chart is shown.
TEST_F(WindowCharts, AChartOfTheDatasetOpenedBeforeDoesNotAnswerTheNextOnesRequest) {
  auto& charts = state_->panels.charts;
  const std::vector<ChartColumn> score{{"score", false}};
  open(scored("a.zorva", 40));
  state::start_chart_job(*state_, ChartKind::Histogram, score);
  ASSERT_EQ(charts.in_flight.size(), 1u);
  // A copy, because the list of requests in flight changes when the next dataset is opened and
  // charted.
  const std::string key_a = charts.in_flight[0];
  // The first dataset's chart is computed but not taken before the next dataset asks.
  for (int i = 0; i < 120000 && any_running(state_->jobs); ++i) std::this_thread::sleep_for(1ms);
  std::vector<JobMessage> late;
  while (auto m = state_->job_rx.try_receive()) late.push_back(std::move(*m));
  // Makes sure that the held-back messages really include a chart; without one the rest would pass
  // without testing anything.
  ASSERT_TRUE(std::any_of(late.begin(), late.end(), [](const auto& m) { return std::holds_alternative<msg::Chart>(m); }));

  open(scored("b.zorva", 10));
  state::start_chart_job(*state_, ChartKind::Histogram, score);
  ASSERT_EQ(charts.in_flight.size(), 1u);
  EXPECT_NE(charts.in_flight[0], key_a) << "the same columns on another dataset are another request";
  // Sent only after the second request is registered, so the old chart arrives while a request for
  // the same columns is waiting. The key is what keeps it from being taken as the answer.
  for (auto& m : late) state_->job_tx.send(std::move(m));
  settle();
  ASSERT_TRUE(charts.histogram);
  EXPECT_EQ(charts.histogram->node_count, 10u);
  // The second dataset's own chart has cleared its request, and the late one has left no entry
  // behind.
  EXPECT_TRUE(charts.in_flight.empty());
}

}  // namespace
}  // namespace zorva::workbench::jobs
