// An analysis result's details: statistics with their null model, the degree-distribution
// series and their plots' marks, and the table cache that reads a result once per run.
#include <gtest/gtest.h>

#include <cmath>

#include "panels_fixture.h"
#include "ui/result_details.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::app::testing::result_details_test {
namespace {

namespace ar = analysis::result;
using json::Value;

TEST(ResultDetails, StatisticTexts) {
  EXPECT_EQ(ui::stat_text({0.25, std::nullopt}), "0.2500");
  EXPECT_EQ(ui::stat_text({0.25, ar::NullSummary{"er", 200, 0.1, 0.02, 10.66}}),
            "0.2500 (null 0.1000 ± 0.0200, z 10.7, 200 replicas)");
  EXPECT_EQ(ui::stat_label("in_degree_alpha"), "In degree alpha");
  EXPECT_EQ(ui::stat_label("élan_x"), "Élan x");
}

ar::Table table(std::string name, std::vector<std::string> columns, std::vector<std::vector<Value>> rows) {
  return {std::move(name), std::move(columns), std::move(rows)};
}

TEST(ResultDetails, SeriesComeFromTheFitsAndTheirDistributions) {
  const std::vector<ar::Table> tables{
      // Columns found by name in any order; a short row is skipped.
      table("fits", {"verdict", "alpha", "series", "xmin"},
            {{"power law", 2.5, "in_degree", 2},
             {"one point", Value(), "single", 1},
             {"no table", 2.0, "missing", 1},
             {"short"},
             {Value(), "x", "out_degree", "y"}}),
      table("ccdf_in_degree", {"x", "p"}, {{1, 1.0}, {2, 0.5}, {0, 0.5}, {"3", 0.2}, {4, -1}, {4}, {8, 0.125}}),
      table("ccdf_single", {"x", "p"}, {{3, 1.0}, {4, 0.0}}),
      table("ccdf_out_degree", {"x", "p"}, {{1, 1.0}, {10, 0.01}}),
  };
  const auto got = ui::distribution_series(tables);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "In degree");
  EXPECT_EQ(got[0].points, (std::vector<std::array<double, 2>>{{1, 1}, {2, 0.5}, {8, 0.125}}));
  EXPECT_EQ(got[0].xmin, 2.0);
  EXPECT_EQ(got[0].alpha, 2.5);
  EXPECT_EQ(got[0].verdict, "power law");
  // Non-numeric xmin and alpha fall back to 1 and 2; a verdict that is no text is empty.
  EXPECT_EQ(got[1].xmin, 1.0);
  EXPECT_EQ(got[1].alpha, 2.0);
  EXPECT_EQ(got[1].verdict, "");
  EXPECT_TRUE(ui::distribution_series({tables[1]}).empty()) << "no fits table";
  EXPECT_TRUE(ui::distribution_series({table("fits", {"series", "xmin", "alpha"}, {}), tables[1]}).empty());
}

TEST(ResultDetails, PlotMarks) {
  // x from 1 to 100 over 200 points, y down to 1e-2 over 100 points.
  ui::DistributionSeries s{"", {{1, 1}, {10, 0.1}, {100, 0.01}}, 10, 2, ""};
  auto m = ui::plot_marks(s, 200, 100);
  ASSERT_EQ(m.dots.size(), 3u);
  EXPECT_NEAR(m.dots[0][0], 0, 1e-4);
  EXPECT_NEAR(m.dots[0][1], 0, 1e-4);
  EXPECT_NEAR(m.dots[1][0], 100, 1e-3);
  EXPECT_NEAR(m.dots[1][1], 50, 1e-3);
  EXPECT_NEAR(m.dots[2][1], 100, 1e-3);
  // From (xmin, y of the first point at or past it) with slope 1 − alpha on the log axes.
  ASSERT_TRUE(m.fit);
  EXPECT_NEAR((*m.fit)[0], 100, 1e-3);
  EXPECT_NEAR((*m.fit)[1], 50, 1e-3);
  EXPECT_NEAR((*m.fit)[2], 200, 1e-3);
  EXPECT_NEAR((*m.fit)[3], 100, 1e-3);
  EXPECT_EQ(m.caption, "x 1 … 100 · P(X ≥ x) to 1e-2 · log–log");

  // A fit line never falls below the plot; xmin past every x draws no line.
  s.alpha = 5;
  EXPECT_NEAR((*ui::plot_marks(s, 200, 100).fit)[3], 100, 1e-3);
  s.xmin = 1000;
  EXPECT_FALSE(ui::plot_marks(s, 200, 100).fit);

  // One x: the range is widened, every point on the left edge; all y at 1: the top line.
  const ui::DistributionSeries flat{"", {{5, 1}, {5, 1}}, 1, 2, ""};
  const auto f = ui::plot_marks(flat, 200, 100);
  for (const auto& d : f.dots) {
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], 0.0f);
  }
  EXPECT_NE(f.caption.find("to 1e-0 · log–log"), std::string::npos) << f.caption;

  // The ends of the range read as the values they are, whole numbers without decimals, in
  // one form whatever their logarithms round to.
  for (const auto& [top, text] : {std::pair{10.0, "10"}, std::pair{25.0, "25"}, std::pair{39.0, "39"},
                                   std::pair{1000.0, "1000"}, std::pair{2.5, "2.50"}}) {
    const ui::DistributionSeries d{"", {{1, 1}, {top, 0.01}}, 1, 2, ""};
    EXPECT_EQ(ui::plot_marks(d, 200, 100).caption, std::string("x 1 … ") + text + " · P(X ≥ x) to 1e-2 · log–log");
  }
}

// The tables of a real degree-distribution run are read once; a new run time reads again.
class ResultDetailsCache : public PanelTest {};

TEST_F(ResultDetailsCache, ReadsOncePerRunTime) {
  open_graph(true, true);
  workbench::state::start_analysis_job(*state_, analysis::registry::RunRequest::make("dist"));
  settle();
  const auto& list = state_->view->result_list;
  const auto it = std::find_if(list.begin(), list.end(), [](const ar::Meta& m) { return m.analysis == "dist"; });
  ASSERT_NE(it, list.end());
  ar::Meta meta = *it;
  ui::ResultTableCache cache;
  const auto first = ui::result_tables(cache, *state_->view->dataset, meta);
  // Six nodes are too few to fit, but the tables are there.
  ASSERT_FALSE(first->empty());
  EXPECT_EQ(first->back().name, "fits");

  // The result's files are gone: the cached tables are still shown, until the run time changes.
  const auto folder = state_->view->dataset->path / "derived" / "analysis" / meta.name;
  ASSERT_TRUE(std::filesystem::exists(folder));
  std::filesystem::rename(folder, dir_.path() / "moved");
  EXPECT_EQ(ui::result_tables(cache, *state_->view->dataset, meta), first);
  meta.wall_seconds += 1.0;
  EXPECT_TRUE(ui::result_tables(cache, *state_->view->dataset, meta)->empty());

  // Drawn whole: statistics, plots, summary values and provenance.
  std::filesystem::rename(dir_.path() / "moved", folder);
  meta.wall_seconds += 1.0;
  std::optional<std::string> color;
  ui_.frame([&] { ui::result_details(*state_->view->dataset, cache, meta, color); });
  EXPECT_TRUE(ui_.has("Degree") || ui_.has("In degree")) << "the summary's verdict rows";
}

}  // namespace
}  // namespace zorva::app::testing::result_details_test
