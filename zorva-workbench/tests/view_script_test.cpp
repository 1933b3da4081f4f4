// View changes as script commands: every row of the translation, the catch-up of node-set
// recipes, focus kinds, and the field and operator words.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/session/view_script.h"

namespace zorva::workbench::session {
namespace {

namespace cmd = script::cmd;
namespace src = script::cmd::source;
using window::Snapshot;

// Checks that the difference between two view snapshots becomes the right script commands. The
// main table builds a starting snapshot, copies it, changes the copy and passes both to
// view_to_script with a shared dataset and a fit zoom. Actual commands are turned into text, while
// the expected text is parsed and formatted again, so the two sides are compared in one spelling.
// Separate tests cover the camera's zoom arithmetic, including unusable fit zooms and NaN, and the
// words for filter fields and operators. The dataset is built once for the suite and must exist
// before a fixture test dereferences it.
std::vector<std::string> lines(const std::vector<script::ScriptCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(script::format_command(c));
  return out;
}

// The expected script, written by hand, in the canonical form.
std::vector<std::string> canonical(const std::string& text) {
  // Parsing first lets a row's text differ in spelling from the formatter's output and still
  // match, as long as both mean the same commands.
  auto parsed = script::parse_script(text);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().text());
  // A text that fails to parse yields an empty list. The failure is already recorded above, so a
  // row expecting no commands cannot pass by accident.
  return parsed ? lines(*parsed) : std::vector<std::string>{};
}

// Builds one step of a node-set recipe with the operator fixed to "=": where(Add, "b", "2") is the
// step that the script writes as "set add where b = 2".
window::SetOp where(script::SetOp op, std::string field, std::string value) {
  return window::SetOp{op, src::Where{std::move(field), "=", std::move(value)}};
}

// Holds one dataset for the whole suite, so the tests must not depend on changing it.
class ViewScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir("zorva-view-script");
    ds_ = testkit::build_graph(*dir_ / "g.zorva", testkit::plain(10, true, {{0, 1}, {1, 2}}));
  }
  static void TearDownTestSuite() {
    // The handle is released before the directory that contains its file is deleted; keep this
    // order.
    ds_.reset();
    delete dir_;
  }
  // Owned by the suite: allocated in set-up and deleted in tear-down, so no directory is created
  // during static initialisation.
  static inline testkit::TempDir* dir_ = nullptr;
  static inline store::dataset::DatasetHandle ds_;
};

// One case of the table. The number in the name groups the rows that exercise the same part of the
// view, such as setting a value and then removing it.
struct Row {
  const char* name;
  std::function<void(Snapshot&)> before;
  // Runs on a copy of what before produced, so it only has to state the change.
  std::function<void(Snapshot&)> after;
  // Commands separated by newlines, in the order they must be emitted; empty means that the change
  // gives no command.
  std::string script;
};

TEST_F(ViewScript, EachPartOfTheViewGivesItsCommands) {
  using namespace render::style;
  const auto none = [](Snapshot&) {};
  // Lists differ in how they are caught up. A grown node set or doi focus sends only its new tail,
  // but changing earlier steps or the hop count starts again: doi with {3} at 2 hops becoming {3,
  // 4} at 1 hop gives the doi command, then both expands. A new meta-node borrows the node set to
  // replay its recipe, then clears it.
  const std::vector<Row> rows = {
      {"1 layout", none, [](Snapshot& s) { s.layout = "default"; }, "layout default"},
      {"1 layout gone", [](Snapshot& s) { s.layout = "default"; }, [](Snapshot& s) { s.layout.reset(); }, ""},
      {"2 colour source", none, [](Snapshot& s) { s.style.color.source = Source::analysis("leiden"); },
       "color analysis:leiden"},
      {"3 scale", none, [](Snapshot& s) { s.style.color.scale = ScaleKind::Log; }, "scale log"},
      {"4 palette", none, [](Snapshot& s) { s.style.color.palette = Palette::Viridis; }, "palette viridis"},
      {"5 group rule", none, [](Snapshot& s) { s.style.color.group_rule = GroupRule::Max; }, "groups max"},
      {"6 top-k", none, [](Snapshot& s) { s.style.color.top_k = 5; }, "top-k 5"},
      {"6 top-k off", [](Snapshot& s) { s.style.color.top_k = 5; }, [](Snapshot& s) { s.style.color.top_k.reset(); }, "top-k off"},
      {"7 colour vision", none, [](Snapshot& s) { s.style.color.cvd_sim = Cvd::Protan; }, "cvd-sim protan"},
      {"7 colour vision off", [](Snapshot& s) { s.style.color.cvd_sim = Cvd::Tritan; }, [](Snapshot& s) { s.style.color.cvd_sim.reset(); }, "cvd-sim none"},
      {"8 classes", none, [](Snapshot& s) { s.style.color.classes = Classes{ClassMethod::Quantile, 4, {}}; },
       "classes quantile 4"},
      {"8 custom classes", none,
       [](Snapshot& s) { s.style.color.classes = Classes{ClassMethod::Custom, 3, {1.5, 2}}; }, "classes custom 1.5 2"},
      {"8 classes off", [](Snapshot& s) { s.style.color.classes = Classes{}; }, [](Snapshot& s) { s.style.color.classes.reset(); }, "classes off"},
      {"9 domain", none, [](Snapshot& s) { s.style.color.domain = std::array<double, 2>{0, 10}; }, "domain 0 10"},
      {"9 domain auto", [](Snapshot& s) { s.style.color.domain = std::array<double, 2>{0, 10}; }, [](Snapshot& s) { s.style.color.domain.reset(); }, "domain auto"},
      {"10 size source", none, [](Snapshot& s) { s.style.size.source = Source::out_degree(); }, "size out-degree"},
      {"11 size scale", none, [](Snapshot& s) { s.style.size.scale = ScaleKind::Linear; }, "size-scale linear"},
      {"12 size range", none, [](Snapshot& s) { s.style.size.max_px = 20; }, "size-range 3 20"},
      {"13 node size", none, [](Snapshot& s) { s.style.base_node_px = 6; }, "node-px 6"},
      {"14 edge width", none, [](Snapshot& s) { s.style.edge_px = 2; }, "edge-width 2"},
      {"15 edge opacity", none, [](Snapshot& s) { s.style.edge_alpha = 0.5f; }, "edge-alpha 0.5"},
      {"16 switches", none,
       [](Snapshot& s) {
         // Two switches change in one step, which pins their relative order and shows that
         // untouched switches stay silent.
         s.style.show_edges = false;
         s.style.bundle = true;
       },
       "hide edges\nshow bundling"},
      {"17 edge norm", none, [](Snapshot& s) { s.style.edge_norm = EdgeNorm::Length; }, "edge-norm length"},
      {"18 label field", none, [](Snapshot& s) { s.style.label_field = "label"; }, "label-field label"},
      {"18 label field none", [](Snapshot& s) { s.style.label_field = "label"; }, [](Snapshot& s) { s.style.label_field.reset(); }, "label-field none"},
      {"19 node colour", none, [](Snapshot& s) { s.style.node_color = {1, 0, 0}; }, "node-color #ff0000"},
      {"20 filters", [](Snapshot& s) { s.filters = {window::Predicate{PropName{"age"}, Op::Ge, "3"}}; },
       [](Snapshot& s) {
         // The first filter is unchanged, yet the script clears and resends all three: filters are
         // replaced as a whole, unlike a node set that grew.
         s.filters = {window::Predicate{PropName{"age"}, Op::Ge, "3"}, window::Predicate{InDegree{}, Op::Lt, "2"},
                      window::Predicate{AnalysisRef{"pr"}, Op::IsNull, ""}};
       },
       "clear filters\nfilter age >= 3\nfilter indeg < 2\nfilter analysis:pr is-null \"\""},
      {"20 filters removed", [](Snapshot& s) { s.filters = {window::Predicate{OutDegree{}, Op::Eq, "1"}}; },
       [](Snapshot& s) { s.filters.clear(); }, "clear filters"},
      {"21 window", none, [](Snapshot& s) { s.edges.window = TimeWindow{-1000000, 2000000}; },
       "window -1000000 2000000"},
      {"21 window off", [](Snapshot& s) { s.edges.window = TimeWindow{0, 1}; }, [](Snapshot& s) { s.edges.window.reset(); }, "window off"},
      {"22 baseline", none, [](Snapshot& s) { s.edges.baseline = TimeWindow{0, 1000000}; }, "baseline 0 1000000"},
      {"23 edge types", none, [](Snapshot& s) { s.edges.types = std::vector<std::string>{"a", "b"}; },
       "edge-types a b"},
      {"23 all edge types", [](Snapshot& s) { s.edges.types = std::vector<std::string>{"a"}; },
       [](Snapshot& s) { s.edges.types.reset(); }, "edge-types all"},
      {"24 new meta-node", none,
       [](Snapshot& s) { s.groups = {{"g", {where(script::SetOp::Replace, "city", "x")}}}; },
       "set replace where city = x\nmeta-node g\nset clear"},
      {"24 renamed meta-node", [](Snapshot& s) { s.groups = {{"old", {}}}; },
       [](Snapshot& s) { s.groups = {{"new", {}}}; }, "meta-node new\nmeta-node-remove old"},
      {"25 set grew", [](Snapshot& s) { s.set_ops = {where(script::SetOp::Replace, "a", "1")}; },
       [](Snapshot& s) { s.set_ops = {where(script::SetOp::Replace, "a", "1"), where(script::SetOp::Add, "b", "2")}; },
       "set add where b = 2"},
      {"25 set restarted with add", [](Snapshot& s) { s.set_ops = {where(script::SetOp::Replace, "a", "1")}; },
       [](Snapshot& s) { s.set_ops = {where(script::SetOp::Add, "b", "2")}; }, "set clear\nset add where b = 2"},
      {"25 set emptied", [](Snapshot& s) { s.set_ops = {where(script::SetOp::Replace, "a", "1")}; },
       [](Snapshot& s) { s.set_ops.clear(); }, "set clear"},
      {"26 search", none, [](Snapshot& s) { s.search = "x"; }, "search x"},
      {"26 search cleared", [](Snapshot& s) { s.search = "x"; }, [](Snapshot& s) { s.search.clear(); }, "clear search"},
      {"27 select node", none, [](Snapshot& s) { s.selection = window::selection::Node{3}; }, "select 3"},
      {"27 node to edge", [](Snapshot& s) { s.selection = window::selection::Node{3}; },
       [](Snapshot& s) { s.selection = window::selection::Edge{1}; }, "select-edge 1"},
      {"27 group", none, [](Snapshot& s) { s.selection = window::selection::Group{5}; }, "select-group 5"},
      {"27 cleared", [](Snapshot& s) { s.selection = window::selection::Node{3}; }, [](Snapshot& s) { s.selection.reset(); }, "clear selection"},
      {"28 neighbourhood", none,
       [](Snapshot& s) { s.focus = window::focus::Neighborhood{4, script::Direction::Out, 2}; }, "focus out 2 4"},
      {"28 path", none, [](Snapshot& s) { s.focus = window::focus::Path{1, 2}; }, "path 1 2"},
      {"28 doi grew", [](Snapshot& s) { s.focus = window::focus::Doi{1, script::Direction::Both, 2, 50, {3}}; },
       [](Snapshot& s) { s.focus = window::focus::Doi{1, script::Direction::Both, 2, 50, {3, 4, 5}}; },
       "expand 4\nexpand 5"},
      {"28 doi hops changed", [](Snapshot& s) { s.focus = window::focus::Doi{1, script::Direction::Both, 2, 50, {3}}; },
       [](Snapshot& s) { s.focus = window::focus::Doi{1, script::Direction::Both, 1, 50, {3, 4}}; },
       "doi both 1 50 1\nexpand 3\nexpand 4"},
      {"28 reach outward", none, [](Snapshot& s) { s.focus = window::focus::Reach{6, true}; }, "reach out 6"},
      {"28 cleared", [](Snapshot& s) { s.focus = window::focus::Path{1, 2}; }, [](Snapshot& s) { s.focus.reset(); }, "clear focus"},
      {"29 camera", none, [](Snapshot& s) { s.camera = window::Camera{{1.5, -2}, 8}; }, "look 1.5 -2 4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh snapshots for each row, so no change leaks into the next.
    Snapshot a, b;
    row.before(a);
    // Must come after before and ahead of after; otherwise the starting state itself would show up
    // as a difference.
    b = a;
    row.after(b);
    // The fit zoom of 2 matters only to the camera row, where a zoom of 8 is written as 8 / 2 = 4.
    EXPECT_EQ(lines(view_to_script(a, b, *ds_, 2.0)), canonical(row.script));
  }
  EXPECT_TRUE(view_to_script(Snapshot{}, Snapshot{}, *ds_, 1.0).empty());
}

TEST_F(ViewScript, CameraZoomIsRelativeToTheFitZoom) {
  Snapshot a, b;
  b.camera.zoom = 3;
  // 3 / 1.5 = 2. The centre is written too, although only the zoom changed.
  EXPECT_EQ(lines(view_to_script(a, b, *ds_, 1.5)), canonical("look 0 0 2"));
  // Zero and NaN cannot serve as divisors, so the smallest normal double takes their place.
  for (const double fit : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    const auto c = view_to_script(a, b, *ds_, fit);
    // Stops here on a wrong count, since the next line reads the first element.
    ASSERT_EQ(c.size(), 1u);
    // Compared as a number, not as text. The quotient is about 1.35e308 and still finite; a zoom
    // of 4 would already overflow to infinity.
    EXPECT_EQ(std::get<cmd::Look>(c[0]).zoom, 3.0 / std::numeric_limits<double>::min());
  }
  // A NaN on either side counts as a change.
  Snapshot n = a;
  n.camera.zoom = std::numeric_limits<double>::quiet_NaN();
  // The same snapshot is passed on both sides, so the single command can come only from NaN being
  // unequal to itself.
  EXPECT_EQ(view_to_script(n, n, *ds_, 1.0).size(), 1u);
}

TEST(FilterWords, FieldsAndOperators) {
  using namespace render::style;
  EXPECT_EQ(field_to_script(PropName{"age"}), "age");
  EXPECT_EQ(field_to_script(AnalysisRef{"pr/score"}), "analysis:pr/score");
  EXPECT_EQ(field_to_script(InDegree{}), "indeg");
  EXPECT_EQ(field_to_script(OutDegree{}), "outdeg");
  // The prefix alone decides the kind of field, even with no name after it.
  EXPECT_EQ(parse_field("analysis:"), FilterField(AnalysisRef{""}));
  // Matching is case-sensitive, and an unrecognised word falls back to a property name instead of
  // failing.
  EXPECT_EQ(parse_field("Indeg"), FilterField(PropName{"Indeg"}));
  // Accepted on input as a second spelling, though field_to_script writes "indeg".
  EXPECT_EQ(parse_field("in-degree"), FilterField(InDegree{}));
  EXPECT_EQ(parse_op("≤"), Op::Le);
  EXPECT_EQ(parse_op("is null"), Op::IsNull);
  // The spelling must match exactly: one space is accepted above, two are not.
  EXPECT_EQ(parse_op("is  null"), std::nullopt);
  // Unlike fields, an unknown operator has no fallback and gives no value.
  EXPECT_EQ(parse_op("=>"), std::nullopt);
  EXPECT_EQ(op_word(Op::NotNull), "not-null");
}

}  // namespace
}  // namespace zorva::workbench::session
