// The rules of the camera, style and edge commands that every interpreter of scripts applies:
// what each one does to a style or an edge view at its edges, and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "zorva/script/view_rules.h"

namespace zorva::script::view_rules {
namespace {

namespace style = render::style;

// Runs zoom factors, style commands, edge commands and filters through the view rules and compares
// what comes back with fixed tables. Most commands come from script text through the parsing
// helper, which records a failure unless the line yields exactly one command; the rest are built
// as command structs. The style and edge rules answer in two layers: the outer result tells
// whether the command belongs to that family at all, the inner one whether it was applied or
// refused with a message. So the tests assert the outer layer before they look into the inner one,
// then compare whole objects, which also catches a change to a field the command should have left
// alone.
ScriptCommand parsed(std::string_view line) {
  auto commands = parse_script(line);
  EXPECT_TRUE(commands && commands->size() == 1) << line;
  return commands && !commands->empty() ? commands->front() : ScriptCommand{};
}

// Only the product is judged, not the two inputs: -2 x -1 passes because it gives 2, while 2 x -1
// fails.
TEST(ViewRules, ZoomProductsMustBeFiniteAboveZero) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    double zoom, factor;
    bool ok;
  };
  // The extremes meet both ends of a double. 1e300 x 1e300 overflows to infinity and 1e-300 x
  // 1e-300 underflows to exactly 0, so both are refused; 1e-300 x 1e-10 is about 1e-310, a
  // subnormal number but still above 0, so it is accepted.
  const Case cases[] = {
      {2, 3, true}, {1e-300, 1e-10, true}, {2, 0, false}, {2, -1, false}, {-2, -1, true},
      {kMax, 2, false}, {1e300, 1e300, false}, {0, 5, false}, {1e-300, 1e-300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zoom << " x " << c.factor);
    auto z = zoomed(c.zoom, c.factor);
    // This has to be an ASSERT: the branches below read either the value or the error, and only
    // the one that is present may be read.
    ASSERT_EQ(static_cast<bool>(z), c.ok);
    if (c.ok) {
      // Exact equality holds here because both sides are the same single multiplication of
      // doubles.
      EXPECT_EQ(*z, c.zoom * c.factor);
    } else {
      EXPECT_EQ(z.error(), "the zoom would not be a finite number above 0");
    }
  }
}

// Each line on the default style: the style that results, or the refusal (which leaves the
// style as it was).
TEST(ViewRules, StyleCommandsAtTheirEdges) {
  // A null `expect` marks a row as a refusal, and `refusal` is then matched in full. A function
  // with an empty body, as for `domain auto`, means something else: the command is accepted and
  // the style stays equal to the default.
  struct Case {
    ScriptCommand command;
    std::function<void(style::Style&)> expect;  // the default style changed as the command should
    std::string refusal = {};                    // or what it refuses
  };
  namespace sc = script::cmd;
  // Some numbers are pulled into range instead of being refused: edge-alpha 3 becomes 1 and -1
  // becomes 0, top-k 0 becomes 1 and 40 becomes 12, a class count of 1 becomes 2 and 30 becomes
  // 12. Others go in as given, such as node-px -3 or the domain 1 0. Names are matched by case, so
  // `linear` works and `Linear` does not.
  const std::vector<Case> cases = {
      {parsed("color analysis:leiden"), [](style::Style& s) { s.color.source = style::Source::analysis("leiden"); }},
      {parsed("size in-degree"), [](style::Style& s) { s.size.source = style::Source::in_degree(); }},
      {parsed("scale lin"), [](style::Style& s) { s.color.scale = style::ScaleKind::Linear; }},
      {parsed("scale linear"), [](style::Style& s) { s.color.scale = style::ScaleKind::Linear; }},
      {sc::Scale{"Linear"}, nullptr, "unknown scale `Linear`"},
      {parsed("size-scale quantile"), [](style::Style& s) { s.size.scale = style::ScaleKind::Quantile; }},
      {sc::SizeScale{"cubic"}, nullptr, "unknown scale `cubic`"},
      {parsed("palette stellar"), [](style::Style& s) { s.color.palette = style::Palette::Stellar; }},
      {sc::Palette{"Viridis"}, nullptr, "unknown palette `Viridis`"},
      {parsed("groups max"), [](style::Style& s) { s.color.group_rule = style::GroupRule::Max; }},
      {sc::Groups{"median"}, nullptr, "unknown rule `median`"},
      {parsed("domain 1 0"), [](style::Style& s) { s.color.domain = std::array<double, 2>{1, 0}; }},
      {parsed("domain auto"), [](style::Style&) {}},
      {parsed("hide edges"), [](style::Style& s) { s.show_edges = false; }},
      {parsed("show bundling"), [](style::Style& s) { s.bundle = true; }},
      {parsed("show contours"), [](style::Style& s) { s.contours = true; }},
      {parsed("label-field name"), [](style::Style& s) { s.label_field = "name"; }},
      {parsed("node-px -3"), [](style::Style& s) { s.base_node_px = -3; }},
      {parsed("size-range 30 2"), [](style::Style& s) { s.size.min_px = 30;
         // The reversed range is stored as it was typed; 30 and 2 are not swapped.
         s.size.max_px = 2; }},
      {parsed("edge-width 0"), [](style::Style& s) { s.edge_px = 0; }},
      {parsed("edge-alpha 3"), [](style::Style& s) { s.edge_alpha = 1; }},
      {parsed("edge-alpha -1"), [](style::Style& s) { s.edge_alpha = 0; }},
      {parsed("edge-norm out-degree"), [](style::Style& s) { s.edge_norm = style::EdgeNorm::OutDegree; }},
      {sc::EdgeNorm{"foo"}, [](style::Style&) {}},
      {parsed("top-k 0"), [](style::Style& s) { s.color.top_k = 1; }},
      {parsed("top-k 40"), [](style::Style& s) { s.color.top_k = 12; }},
      {parsed("cvd-sim tritan"), [](style::Style& s) { s.color.cvd_sim = style::Cvd::Tritan; }},
      {sc::CvdSim{"mono"}, nullptr, "unknown colour vision"},
      {parsed("classes jenks 1"), [](style::Style& s) { s.color.classes = style::Classes{style::ClassMethod::Jenks, 2, {}}; }},
      {parsed("classes quantile 30"),
       [](style::Style& s) { s.color.classes = style::Classes{style::ClassMethod::Quantile, 12, {}}; }},
      {parsed("classes custom 1 2"),
       [](style::Style& s) { s.color.classes = style::Classes{style::ClassMethod::Custom, 3, {1, 2}}; }},
      {sc::Classes{std::string("natural"), 3, {}}, nullptr, "unknown class method `natural`"},
      // Custom breaks are held to the twelve classes the other methods make.
      {parsed("classes custom 1 2 3 4 5 6 7 8 9 10 11"),
       [](style::Style& s) {
         // The class count follows from the breaks, one more than their number: 2 breaks give 3
         // classes and these 11 give 12.
         s.color.classes = style::Classes{style::ClassMethod::Custom, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
       }},
      {parsed("classes custom 1 2 3 4 5 6 7 8 9 10 11 12"), nullptr,
       "custom breaks make at most 12 classes: give at most 11 breaks, not 12"},
      {sc::Classes{std::string("custom"), 0, std::vector<double>(10000, 1.0)}, nullptr,
       "custom breaks make at most 12 classes: give at most 11 breaks, not 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_command(c.command));
    // Two equal styles: the command changes `got`, the row's function changes `want`, and they
    // must end up the same.
    style::Style got, want;
    got.color.classes = want.color.classes = style::Classes{};  // `classes off` would clear it
    auto r = apply_style(got, c.command);
    // An empty outer result would mean the command was not taken for a style command, and the
    // dereferences below would then have nothing to read.
    ASSERT_TRUE(r);
    if (c.expect) {
      ASSERT_TRUE(*r) << r->error();
      c.expect(want);
      EXPECT_EQ(got, want);
    } else {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error(), c.refusal);
      // Nothing has touched `want` on this path, so equality shows that a refused command wrote no
      // part of the style before it gave up.
      EXPECT_EQ(got, want);
    }
  }
  style::Style s;
  // Classes are set first so that a `classes off` that did nothing would be noticed.
  s.color.classes = style::Classes{};
  ASSERT_TRUE(apply_style(s, parsed("classes off")));
  EXPECT_FALSE(s.color.classes);
  // Not style commands: the view windows' switches, the camera, the style edits.
  for (const char* line : {"show charts", "hide alluvial", "zoom 2", "node-color #ff0000", "window off", "select a"})
    EXPECT_FALSE(apply_style(s, parsed(line))) << line;
}

TEST(ViewRules, EdgeViewsAgainstTheDeclaredRoles) {
  const std::vector<std::string> names = {"cites", "links"};
  // The time role and the type role are independent: `timed` has no type names and `typed` has no
  // time. `typed` holds a pointer to `names`, which must therefore outlive it.
  const EdgeRoles none{}, timed{true, nullptr}, typed{false, &names};
  struct Case {
    const char* line;
    const EdgeRoles* roles;
    std::string refusal;  // empty: applied
  };
  // Setting a window, a baseline or a list of types needs the matching role, but `window off` and
  // `edge-types all` are accepted even with no role declared. One unknown name refuses the whole
  // list: `cites reposts` does not leave `cites` applied.
  const Case cases[] = {
      {"window 10 20", &timed, ""},
      {"window 10 20", &none, "this dataset declares no time role"},
      {"baseline 1 2", &typed, "this dataset declares no time role"},
      {"window off", &none, ""},
      {"edge-types cites links", &typed, ""},
      {"edge-types cites reposts", &typed, "unknown edge type `reposts`"},
      {"edge-types cites", &timed, "this dataset declares no edge type role"},
      {"edge-types all", &none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ScriptCommand command = parsed(c.line);
    style::EdgeView edges;
    // Starting from a type list that no row asks for makes a missed write visible, above all for
    // `edge-types all`.
    edges.types = std::vector<std::string>{"before"};
    const style::EdgeView before = edges;
    auto r = apply_edges(edges, *c.roles, command);
    ASSERT_TRUE(r);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error(), c.refusal);
      EXPECT_EQ(edges, before);
      continue;
    }
    ASSERT_TRUE(*r) << r->error();
    // The kind of command decides which field is compared. In the last branch std::get throws if
    // the command is of yet another kind, so a new row of that kind fails instead of passing
    // unchecked.
    if (const auto* w = std::get_if<cmd::Window>(&command)) {
      EXPECT_EQ(edges.window, w->range);
    } else if (const auto* b = std::get_if<cmd::Baseline>(&command)) {
      EXPECT_EQ(edges.baseline, b->range);
    } else {
      EXPECT_EQ(edges.types, std::get<cmd::EdgeTypes>(command).types);
    }
  }
  style::EdgeView edges;
  // A filter is no edge command, so the outer result is empty rather than a refusal.
  EXPECT_FALSE(apply_edges(edges, none, parsed("filter score > 1")));
}

TEST(ViewRules, FilterConditions) {
  // std::get throws if the line parsed to another command, which fails the test. The value stays
  // text in the predicate: "2", not the number 2.
  auto c = filter_condition(std::get<cmd::Filter>(parsed("filter indeg >= 2")));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (style::Predicate{style::InDegree{}, style::Op::Ge, "2"}));
  // A field the window kept as it was wins over its text.
  auto kept = filter_condition(cmd::Filter{"indeg", "=", "1", style::FilterField{style::PropName{"indeg"}}});
  ASSERT_TRUE(kept);
  // By its text alone `indeg` would mean the in-degree, as above; the field handed over makes it
  // the property of that name.
  EXPECT_EQ(kept->field, style::FilterField{style::PropName{"indeg"}});
  auto bad = filter_condition(cmd::Filter{"score", "~", "1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown operator `~`");
}

}  // namespace
}  // namespace zorva::script::view_rules
