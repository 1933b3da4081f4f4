// The analyses list and the results cards on a small bundle.
#include <gtest/gtest.h>

#include "panels/analyses.h"
#include "panels/statistics.h"
#include "panels_fixture.h"
#include "window/controls_host.h"
#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"

namespace panels_analyses_test {

using namespace zorva;
using AnalysesPanel = app::testing::PanelTest;

TEST(AnalysesTexts, StatusWords) {
  analysis::result::Meta m;
  EXPECT_EQ(app::panels::status_text(m), "completed");
  m.status = analysis::result::NotConverged{0.5, 30};
  EXPECT_EQ(app::panels::status_text(m), "notconverged { residual: 0.5, iterations: 30 }");
  m.status = analysis::result::Partial{"Budget \"hit\""};
  EXPECT_EQ(app::panels::status_text(m), "partial { reason: \"budget \\\"hit\\\"\" }");
}

TEST_F(AnalysesPanel, RowsRunWhatAppliesAndShowState) {
  open_graph(false);  // undirected: the directed analyses do not apply
  const auto& ds = *state_->view->dataset;
  std::vector<analysis::result::Meta> results(1);
  results[0].name = "pagerank";
  std::vector<std::string> pending{"degree"};
  std::optional<std::string> run;
  const auto body = [&] { app::panels::analyses_body(ds, results, pending, run); };
  ui_.frame(body);
  EXPECT_TRUE(ui_.has("Rerun"));  // pagerank has its result
  // Buttons of analyses needing a directed graph are disabled: their clicks ask nothing.
  const int rows = ui_.count("Run");
  ASSERT_GT(rows, 20);
  int runs = 0;
  for (int i = 0; i < rows; ++i) {
    run.reset();
    ui_.click(app::kit::middle(ui_.find("Run", i)), body);
    runs += run ? 1 : 0;
  }
  EXPECT_GT(runs, 0);
  EXPECT_LT(runs, rows);

  // Results: the degree distributions open at first, the others show their status.
  results.resize(2);
  results[1].name = "dist";
  results[1].analysis = "dist";
  results[0].status = analysis::result::NotConverged{0.25, 7};
  int cards = 0;
  ui_.frame([&] { app::panels::results_body(results, [&](const analysis::result::Meta& m) { cards += m.name == "dist"; }); });
  EXPECT_EQ(cards, 1);
}

// The tab runs an analysis with its defaults: one whose parameter needs a value keeps Run
// disabled and says how to give it, even where the graph has what it needs.
TEST_F(AnalysesPanel, RunWaitsForAValueTheDefaultsCannotGive) {
  open_graph(false, true);
  const auto& ds = *state_->view->dataset;
  std::optional<std::string> run;
  const auto body = [&] { app::panels::analyses_body(ds, {}, {}, run); };
  const struct {
    const char* title;
    const char* hover;
  } cases[] = {
      {"Correct & Smooth labels",
       "Does not apply: needs a value for `property` (categorical node property to predict): run it from a script"},
      {"Personalised PageRank",
       "Does not apply: needs a value for `seeds` (original node IDs, comma separated): run it from a script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ui_.frame(body);
    const app::kit::Rect row = ui_.find(c.title);
    int nth = -1;
    for (int i = 0; i < ui_.count("Run"); ++i) {
      const float y = app::kit::middle(ui_.find("Run", i)).y;
      if (y > row.min_y && y < row.max_y) nth = i;
    }
    ASSERT_GE(nth, 0);
    const ImVec2 at = app::kit::middle(ui_.find("Run", nth));
    run.reset();
    ui_.click(at, body);
    EXPECT_FALSE(run.has_value());
    ui_.move(at);
    ui_.frame(body);
    const std::string shown = ui_.shown_text(body);
    EXPECT_NE(shown.find(c.hover), std::string::npos) << shown;
  }
}

TEST_F(AnalysesPanel, PendingNamesComeFromRunningJobs) {
  open_graph(false);
  EXPECT_TRUE(app::panels::pending_results(*state_).empty());
}

TEST_F(AnalysesPanel, TabRunsTheRequestedAnalysis) {
  open_graph(true);
  const auto tab = [&] { app::ui::statistics_tab(*state_); };
  ui_.frame(tab);
  ui_.click(app::kit::middle(ui_.find("Run", 0)), tab);  // the first row applies to every graph
  settle();
  ASSERT_FALSE(state_->view->result_list.empty()) << (state_->notices.empty() ? "" : state_->notices.back().text);
  ui_.frame(tab);
  EXPECT_TRUE(ui_.has("Results"));
  EXPECT_TRUE(ui_.has("Rerun"));
}

}  // namespace panels_analyses_test
