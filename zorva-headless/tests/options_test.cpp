// Render options as script commands applied to a view, and the background option.
#include <gtest/gtest.h>

#include <cmath>

#include "headless_fixture.h"
#include "zorva/headless/options.h"

namespace zorva::headless {
namespace {

using namespace testing;
namespace style = render::style;

// The showcase is built once for the suite and shared by its tests, so they must only read it.
// What commands change lives in the HeadlessView that each test makes for itself.
class RenderOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    show_ = new Showcase;
    make_showcase(*show_, false);
    // Copied in node order into contiguous storage, since the resolver takes a span indexed by
    // node. The camera test relies on the same order when it expects `n2` at positions[2].
    for (const auto& p : show_->positions) points_.push_back(p);
  }
  static void TearDownTestSuite() {
    delete show_;
    show_ = nullptr;
  }
  // Applies every line of `script` in order; the first failure's text, or "" when all apply.
  static std::string apply(HeadlessView& v, const std::string& script, bool with_layout = true) {
    // The whole script is parsed before anything is applied, so a syntax error leaves the view
    // untouched. A command that fails to resolve stops the loop, but the commands before it have
    // already taken effect.
    auto commands = script::parse_script(script);
    // The prefix tells a refusal by the script reader from one by the resolver, so a test that
    // expects a resolver message cannot pass on a reader error.
    if (!commands) return "script: " + commands.error().text();
    for (const auto& c : *commands) {
      auto r = resolve_render_options(v, *show_->ds, with_layout ? std::span(points_) : std::span<const geometry::Position>{}, c);
      if (!r) return r.error().text();
    }
    return "";
  }
  static inline Showcase* show_ = nullptr;
  static inline std::vector<geometry::Position> points_;
};

TEST_F(RenderOptions, CameraCommands) {
  HeadlessView v;
  EXPECT_EQ(apply(v, "zoom 2"), "");
  const auto* rel = std::get_if<CameraRelative>(&v.camera);
  ASSERT_TRUE(rel);
  // A zoom given without a centre leaves the centre as NaN. It has to be tested with isnan,
  // because NaN is unequal to itself and comparing whole cameras would fail.
  EXPECT_TRUE(std::isnan(rel->center[0]));
  EXPECT_EQ(rel->zoom, 2.0);

  v.camera = CameraAbsolute{{1, 2}, 2};
  // On an absolute camera the zoom multiplies the one in place, 2 × 3 = 6, and the camera stays
  // absolute with its centre kept.
  EXPECT_EQ(apply(v, "zoom 3"), "");
  EXPECT_EQ(v.camera, CameraChoice(CameraAbsolute{{1, 2}, 6}));

  // center keeps a relative zoom, starts at 1 otherwise; look wins over it.
  v.camera = CameraFit{};
  EXPECT_EQ(apply(v, "center n2\nzoom 3"), "");
  const auto p2 = show_->positions[2];
  EXPECT_EQ(v.camera, CameraChoice(CameraRelative{{p2[0], p2[1]}, 3}));
  EXPECT_EQ(apply(v, "center n4"), "");
  EXPECT_EQ(std::get<CameraRelative>(v.camera).zoom, 3.0);
  EXPECT_EQ(apply(v, "look 0 0 3"), "");
  EXPECT_EQ(v.camera, CameraChoice(CameraRelative{{0, 0}, 3}));
  EXPECT_EQ(apply(v, "fit"), "");
  EXPECT_EQ(v.camera, CameraChoice(CameraFit{}));

  EXPECT_EQ(apply(v, "center nobody"), "no node `nobody`");
  // `n1` is a known node; it is the empty position span that makes the command fail.
  EXPECT_EQ(apply(v, "center n1", false), "no layout");
  v.camera = CameraAbsolute{{0, 0}, 1e300};
  // Each factor is finite, but their product overflows to infinity, so the check has to be on the
  // result and not just on the number in the command.
  EXPECT_EQ(apply(v, "zoom 1e300"), "zoom 1e300: the zoom would not be a finite number above 0");
}

TEST_F(RenderOptions, StyleCommandsAndTheirWords) {
  HeadlessView v;
  // Three numbers lie outside their ranges on purpose: edge-alpha 2 is held to 1, top-k 0 is
  // raised to 1 and classes 1 to 2. None of them is an error.
  EXPECT_EQ(apply(v, "color analysis:leiden\nsize in-degree\nscale lin\nsize-scale log\npalette viridis\ngroups max\n"
                     "domain 0 5\nnode-px 6\nsize-range 2 30\nedge-width 0.5\nedge-alpha 2\nedge-norm out-degree\n"
                     "top-k 0\ncvd-sim deutan\nclasses jenks 1\nhide labels\nshow taper\nhide crossing-dim"),
            "");
  // A reference into the view, so the checks after the later apply() calls see the changed style
  // without fetching it again.
  const style::Style& s = v.style;
  EXPECT_EQ(s.color.source, style::Source::analysis("leiden"));
  EXPECT_EQ(s.size.source, style::Source::in_degree());
  EXPECT_EQ(s.color.scale, style::ScaleKind::Linear);
  EXPECT_EQ(s.size.scale, style::ScaleKind::Log);
  EXPECT_EQ(s.color.palette, style::Palette::Viridis);
  EXPECT_EQ(s.color.group_rule, style::GroupRule::Max);
  EXPECT_EQ(s.color.domain, (std::array<double, 2>{0, 5}));
  EXPECT_EQ(s.base_node_px, 6.0f);
  EXPECT_EQ(s.size.min_px, 2.0f);
  EXPECT_EQ(s.size.max_px, 30.0f);
  EXPECT_EQ(s.edge_px, 0.5f);
  EXPECT_EQ(s.edge_alpha, 1.0f);  // an opacity is held to 0..1
  EXPECT_EQ(s.edge_norm, style::EdgeNorm::OutDegree);
  EXPECT_EQ(s.color.top_k, 1u);
  EXPECT_EQ(s.color.cvd_sim, style::Cvd::Deutan);
  EXPECT_EQ(s.color.classes, (style::Classes{style::ClassMethod::Jenks, 2, {}}));
  EXPECT_FALSE(s.show_labels);
  EXPECT_TRUE(s.taper);
  EXPECT_FALSE(s.crossing_dim);
  // Commands run in order and the last one wins: top-k and classes are set and then switched off
  // within one script. Their upper limit of 12 therefore needs the separate scripts below.
  EXPECT_EQ(apply(v, "top-k 40\nclasses jenks 30\ncvd-sim none\nedge-norm none\ndomain auto\ntop-k off\nclasses off"), "");
  EXPECT_EQ(s.color.top_k, std::nullopt);
  EXPECT_EQ(s.color.classes, std::nullopt);
  EXPECT_EQ(s.color.cvd_sim, std::nullopt);
  EXPECT_EQ(s.edge_norm, style::EdgeNorm::None);
  EXPECT_EQ(s.color.domain, std::nullopt);
  EXPECT_EQ(apply(v, "top-k 40"), "");
  EXPECT_EQ(s.color.top_k, 12u);
  EXPECT_EQ(apply(v, "classes jenks 30"), "");
  EXPECT_EQ(s.color.classes->count, 12u);
}

// The script reader refuses these words already; a command built another way (by the app or
// an agent) still meets the renderer's own messages.
TEST_F(RenderOptions, WordsOutsideTheTablesAreRefused) {
  namespace cmd = script::cmd;
  struct Case {
    script::ScriptCommand command;
    const char* error;
  };
  // Words match by exact case: `Log` and `Viridis` are refused here, while the lower-case forms
  // are accepted in the test above. The colour vision message is the one that does not repeat the
  // word.
  const Case cases[] = {
      {cmd::Scale{"cubic"}, "unknown scale `cubic`"},
      {cmd::SizeScale{"Log"}, "unknown scale `Log`"},
      {cmd::Palette{"Viridis"}, "unknown palette `Viridis`"},
      {cmd::Groups{"median"}, "unknown rule `median`"},
      {cmd::CvdSim{"mono"}, "unknown colour vision"},
      {cmd::Classes{std::string("natural"), 3, {}}, "unknown class method `natural`"},
      {cmd::Filter{"score", "~", "1"}, "unknown operator `~`"},
  };
  for (const Case& c : cases) {
    HeadlessView v;
    auto r = resolve_render_options(v, *show_->ds, points_, c.command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  HeadlessView v;
  // The edge norm differs from the table above: an unknown word succeeds and the norm is None.
  ASSERT_TRUE(resolve_render_options(v, *show_->ds, points_, cmd::EdgeNorm{"foo"}));
  EXPECT_EQ(v.style.edge_norm, style::EdgeNorm::None);
  EXPECT_TRUE(resolve_render_options(v, *show_->ds, points_, cmd::Filter{"score", "\u2265", "1"}));
  EXPECT_EQ(v.filters.back().op, style::Op::Ge);
}

TEST_F(RenderOptions, FiltersEdgesLayoutAndStyleEdits) {
  HeadlessView v;
  // `window off`, `edge-types all` and `wait` succeed without the roles that a real window or type
  // list needs, and they add no filter.
  EXPECT_EQ(apply(v, "filter score >= 2\nfilter indeg = 1\nlayout pivot\nwindow off\nedge-types all\nwait 1"), "");
  ASSERT_EQ(v.filters.size(), 2u);
  EXPECT_EQ(v.filters[0], (style::Predicate{style::PropName{"score"}, style::Op::Ge, "2"}));
  // `indeg` becomes the in-degree itself and not a property of that name. The value stays text, as
  // typed.
  EXPECT_EQ(v.filters[1], (style::Predicate{style::InDegree{}, style::Op::Eq, "1"}));
  EXPECT_EQ(v.layout, "pivot");
  // The showcase declares neither a time nor a type role: no window and no types to draw.
  EXPECT_EQ(apply(v, "window 10 20"), "this dataset declares no time role");
  EXPECT_EQ(apply(v, "edge-types knows"), "this dataset declares no edge type role");
  // A refused window or type command must leave the edge view at its defaults, not half changed.
  EXPECT_EQ(v.edges, style::EdgeView{});
  // A script's other operator spellings mean what the ASCII ones do.
  EXPECT_EQ(apply(v, "filter score ≥ 2\nfilter kind \"is not null\" x\nfilter indeg ≠ 0"), "");
  // Filters add up across scripts, the two from before and three new ones, until `clear filters`
  // empties the list.
  ASSERT_EQ(v.filters.size(), 5u);
  EXPECT_EQ(v.filters[2], (style::Predicate{style::PropName{"score"}, style::Op::Ge, "2"}));
  // The operator is quoted so that its three words are read as one. The operand is kept even
  // though a null test has no use for it.
  EXPECT_EQ(v.filters[3], (style::Predicate{style::PropName{"kind"}, style::Op::NotNull, "x"}));
  EXPECT_EQ(v.filters[4], (style::Predicate{style::InDegree{}, style::Op::Ne, "0"}));
  EXPECT_EQ(apply(v, "clear filters\nwindow off"), "");
  EXPECT_TRUE(v.filters.empty());
  EXPECT_FALSE(v.edges.window);
  EXPECT_EQ(apply(v, "mark-nodes hubs n1 n2\nmark hubs color=#ff0000 size=2\nnode-color #336699"), "");
  // Both commands name `hubs` and leave a single mark, which carries the size given by the second.
  ASSERT_EQ(v.style.marks.size(), 1u);
  EXPECT_EQ(v.style.marks[0].size, 2.0f);
  EXPECT_EQ(apply(v, "mark-remove nobody"), "mark-remove nobody: no mark `nobody`");
}

// Counted all, and the first eight kept in order: a script of millions keeps no more.
TEST_F(RenderOptions, InteractiveCommandsAreSkippedInOrder) {
  HeadlessView v;
  EXPECT_EQ(apply(v, "hide charts\nshow meta-graph\nselect n1\nclear selection\nsaveview x\nundo"), "");
  // Skipping is not a failure, so apply() returns an empty text and the skipped record is the only
  // trace of these commands.
  EXPECT_EQ(v.skipped.count, 6u);
  EXPECT_EQ(v.skipped.first, (std::vector<std::string>{"hide charts", "show meta-graph", "select n1",
                                                      "clear selection", "saveview x", "undo"}));
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "redo\n";
  EXPECT_EQ(apply(v, many), "");
  // The record belongs to the view and carries on over scripts: 6 + 1000 = 1006. The list had six
  // entries, so just two of the redos fit before it is full at eight.
  EXPECT_EQ(v.skipped.count, 1006u);
  EXPECT_EQ(v.skipped.first, (std::vector<std::string>{"hide charts", "show meta-graph", "select n1",
                                                      "clear selection", "saveview x", "undo", "redo", "redo"}));
}

TEST(Background, WordsAndHexDigits) {
  struct Case {
    const char* text;
    bool ok;
    Background color;
  };
  // Leading # signs are optional and may repeat, and six hex digits of either case must follow, so
  // 88 gives 136/255. The words are case-sensitive, and a trailing space is not trimmed. `#  #fff`
  // has six characters after its first #, which shows that checking the length alone would not do.
  const Case cases[] = {
      {"dark", true, {0, 0, 0}},   {"black", true, {0, 0, 0}},  {"light", true, {1, 1, 1}},
      {"white", true, {1, 1, 1}},  {"##ff8800", true, {1, 136.0f / 255, 0}}, {"FF8800", true, {1, 136.0f / 255, 0}},
      {"#ff880", false, {}},       {"#ff880g", false, {}},     {"Dark", false, {}},
      {"#ff8800 ", false, {}},     {"#ffé800", false, {}},     {"", false, {}},
      {"#fff", false, {}},         {"#  #fff", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_background(c.text);
    // This must stop the test on a mismatch, because the lines below read either the value or the
    // error, and only one of them exists.
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.color);
    } else {
      EXPECT_EQ(r.error(), std::string("expected dark, light or #rrggbb, not `") + c.text + "`");
    }
  }
  EXPECT_TRUE(is_light_background({1, 1, 1}));
  // The limit lies between these two greys, 192/255 ≈ 0.75 and 96/255 ≈ 0.38. With equal channels,
  // the test does not depend on how red, green and blue are weighted.
  EXPECT_TRUE(is_light_background(*parse_background("#c0c0c0")));
  EXPECT_FALSE(is_light_background(*parse_background("#606060")));
  EXPECT_FALSE(is_light_background({0, 0, 0}));
}

}  // namespace
}  // namespace zorva::headless
