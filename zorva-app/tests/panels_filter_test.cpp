// The display filter section on a small bundle: conditions are added, edited and removed
// in place, and only "Apply" and "Clear" ask for the filter to run.
#include <gtest/gtest.h>

#include "panels/filter.h"
#include "panels_fixture.h"
#include "zorva/script/command.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/history.h"

namespace panels_filter_test {

using namespace zorva;
using FilterPanel = app::testing::PanelTest;

// Four nodes in a ring whose edges are two `cites`, one `refutes` and one without a type.
class TypedFilterPanel : public FilterPanel {
 public:
  void open_typed() {
    testkit::TestGraph g = testkit::plain(4, true, {});
    g.types = true;
    g.edges = {{0, 1, std::string("cites")}, {1, 2, std::string("cites")}, {2, 3, std::string("refutes")}, {3, 0}};
    const auto bundle = dir_.path() / "typed.zorva";
    ASSERT_TRUE(testkit::build_graph(bundle, g));
    open(bundle);
  }
};
namespace rs = render::style;

TEST(FilterTexts, FieldsAndOperators) {
  EXPECT_EQ(app::panels::field_text(rs::FilterField(rs::PropName{"label"})), "label");
  EXPECT_EQ(app::panels::field_text(rs::FilterField(rs::AnalysisRef{"pagerank"})), "analysis: pagerank");
  EXPECT_EQ(app::panels::field_text(rs::FilterField(rs::InDegree{})), "in-degree");
  EXPECT_EQ(app::panels::field_text(rs::FilterField(rs::OutDegree{})), "out-degree");
  EXPECT_STREQ(app::panels::op_text(rs::Op::Ne), "≠");
  EXPECT_STREQ(app::panels::op_text(rs::Op::NotNull), "is not null");
}

TEST_F(FilterPanel, ConditionsAreEditedInPlaceAndAppliedOnRequest) {
  open_graph(false);
  std::vector<rs::Predicate> conditions;
  const auto fields = app::panels::filter_fields(*state_);
  ASSERT_EQ(fields.size(), 2u);  // the one degree of the undirected graph and "label"
  bool changed = false;
  const auto body = [&] { app::panels::display_filter_body(conditions, fields, changed); };
  ui_.frame(body);
  ui_.click(ui_.centre_of("Add condition"), body);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0], (rs::Predicate{rs::FilterField(rs::OutDegree{}), rs::Op::Ge, "1"}));
  EXPECT_FALSE(changed);
  for (int i = 0; i < 2; ++i) {
    ui_.frame(body);  // the button moves down as rows appear
    ui_.click(ui_.centre_of("Add condition"), body);
  }
  ASSERT_EQ(conditions.size(), 3u);
  conditions[0].value = "a";
  conditions[2].value = "c";
  // The middle row's cross removes it; the others keep their order.
  ui_.frame(body);
  const app::kit::Rect second = ui_.find("", 1);  // the value inputs note their empty hint
  ui_.click({second.max_x + 4.0f + 11.0f, second.center()[1]}, body);
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0].value, "a");
  EXPECT_EQ(conditions[1].value, "c");
  EXPECT_FALSE(changed);
  ui_.frame(body);
  EXPECT_LT(ui_.find("Clear").max_x, ui_.find("Apply").min_x) << "from the right end: Apply, then Clear";
  ui_.click(ui_.centre_of("Apply"), body);
  EXPECT_TRUE(changed);
  changed = false;
  ui_.click(ui_.centre_of("Clear"), body);
  EXPECT_TRUE(conditions.empty());
  EXPECT_TRUE(changed);
  // Clearing an empty draft still asks for the filter to run.
  changed = false;
  ui_.frame(body);  // the empty draft's caption moves the buttons
  ui_.click(ui_.centre_of("Clear"), body);
  EXPECT_TRUE(changed);
}

TEST_F(FilterPanel, ApplyStartsTheFilterJob) {
  open_graph(true);
  state_->view->filters.push_back({rs::FilterField(rs::OutDegree{}), rs::Op::Ge, "1"});
  const auto tab = [&] { app::panels::filter_tab(*state_); };
  ui_.frame(tab);
  ui_.click(ui_.centre_of("Apply"), tab);
  settle();
  EXPECT_EQ(state_->view->applied_filters, state_->view->filters);
}

// A condition refused at Apply is noticed by its command's line, cut to 60 characters with
// nothing appended, and the refusal whole.
TEST_F(FilterPanel, ARefusedConditionIsNoticedByItsLineCutThenTheRefusal) {
  open_graph(true);
  const std::string value = "this-is-not-a-number-and-is-long-enough-to-be-cut";
  state_->view->filters.push_back({rs::FilterField(rs::OutDegree{}), rs::Op::Ge, value});
  const auto tab = [&] { app::panels::filter_tab(*state_); };
  ui_.frame(tab);
  ui_.click(ui_.centre_of("Apply"), tab);
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_EQ(state_->notices.back().text, "filter outdeg >= this-is-not-a-number-and-is-long-enough-to-: validation error: `" + value +
                                             "` is not a valid number for this comparison");
  EXPECT_TRUE(state_->view->applied_filters.empty());
}

TEST_F(FilterPanel, EdgeTypeSwitchesAndTheStoredFilter) {
  open_graph(false);
  const std::vector<std::string> types{"cites", "extends", "refutes"};
  const std::vector<std::uint64_t> counts{1234, 5, 0};
  rs::EdgeView view;
  std::vector<bool> on = app::panels::type_flags(view, types);
  EXPECT_EQ(app::panels::types_subtitle(on), "3 of 3");
  bool changed = false;
  const auto body = [&] { app::panels::edge_types_body("kind", types, counts, 1234, on, changed); };
  ui_.frame(body);
  EXPECT_TRUE(ui_.has("cites  (1\u2009234)"));
  EXPECT_LT(ui_.find("All").max_x, ui_.find("None").min_x) << "the row ends in None";
  ui_.click(ui_.centre_of("extends  (5)"), body);
  EXPECT_TRUE(changed);
  app::panels::store_type_flags(view, types, on);
  EXPECT_EQ(view.types, (std::vector<std::string>{"cites", "refutes"}));
  EXPECT_EQ(app::panels::type_flags(view, types), (std::vector<bool>{true, false, true}));
  ui_.click(ui_.centre_of("None"), body);
  app::panels::store_type_flags(view, types, on);
  EXPECT_EQ(view.types, std::vector<std::string>{});  // every typed edge hidden
  ui_.click(ui_.centre_of("All"), body);
  app::panels::store_type_flags(view, types, on);
  EXPECT_FALSE(view.types);
}

TEST_F(TypedFilterPanel, EdgeTypesComeFromTheDataset) {
  // Without an edge-type role the tab has no "Edge types" section.
  open_graph(false);
  const auto tab = [&] { app::panels::filter_tab(*state_); };
  ui_.frame(tab);
  EXPECT_FALSE(ui_.has("Edge types"));

  ASSERT_NO_FATAL_FAILURE(open_typed());
  ui_.frame(tab);
  ASSERT_TRUE(ui_.has("Edge types"));
  EXPECT_TRUE(ui_.has("cites  (2)"));
  EXPECT_TRUE(ui_.has("refutes  (1)"));
  ui_.click(ui_.centre_of("refutes  (1)"), tab);
  settle();
  EXPECT_EQ(state_->view->edges.types, std::vector<std::string>{"cites"});
  EXPECT_EQ(state_->view->applied_edges.types, std::vector<std::string>{"cites"});
}

// The tab's changes reach the session log as the lines a script of them would write.
TEST_F(TypedFilterPanel, TabChangesAreLoggedAsTheirCommands) {
  ASSERT_NO_FATAL_FAILURE(open_typed());
  workbench::session::tick(*state_);  // the first view
  ASSERT_TRUE(state_->session.current);
  const auto tab = [&] { app::panels::filter_tab(*state_); };
  const std::size_t first = state_->session.steps.size();
  const auto step = [&](const char* label) {
    ui_.frame(tab);
    ui_.click(ui_.centre_of(label), tab);
    ui_.frame(tab);
    settle();
    workbench::state::commit_view(*state_);
  };
  step("refutes  (1)");
  step("None");
  step("All");
  step("Add condition");
  step("Apply");
  step("Clear");
  std::vector<std::string> logged;
  for (std::size_t i = first; i < state_->session.steps.size(); ++i)
    logged.push_back(script::format_command(state_->session.steps[i].command));
  EXPECT_EQ(logged, (std::vector<std::string>{"edge-types cites", "edge-types", "edge-types all", "clear filters",
                                              "filter outdeg >= 1", "clear filters"}));
}

}  // namespace panels_filter_test
