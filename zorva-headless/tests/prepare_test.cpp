// A view prepared for an image: slot choice, camera framing, selection and packet.
#include <gtest/gtest.h>

#include "headless_fixture.h"
#include "zorva/headless/prepare.h"

namespace zorva::headless {
namespace {

using namespace testing;

HeadlessResult<PreparedRender> prepare(const fs::path& bundle, const std::string& script, HeadlessView view = {},
                                       bool light = false, std::uint32_t w = 1600, std::uint32_t h = 1200) {
  return render_view(bundle, std::move(view), script, w, h, RenderBudgets{}, light);
}

TEST(PrepareView, FramesTheBoundsAndDrawsEveryNode) {
  Showcase s;
  make_showcase(s);
  auto p = prepare(s.bundle, "");
  ASSERT_TRUE(p) << p.error().text();
  // Bounds: x -14..14, y -4..16: the tighter side is y (1200 / 20 < 1600 / 28).
  const auto& b = p->spatial->bounds;
  const double want = std::min(1600.0 / b.width(), 1200.0 / b.height()) * 0.92;
  EXPECT_DOUBLE_EQ(p->zoom, want);
  EXPECT_DOUBLE_EQ(p->center[0], (static_cast<double>(b.min_x) + b.max_x) * 0.5);
  EXPECT_DOUBLE_EQ(p->center[1], (static_cast<double>(b.min_y) + b.max_y) * 0.5);
  EXPECT_EQ(p->packet.node_ids.size(), 24u);
  EXPECT_EQ(p->packet.edges.size(), 30u);
  EXPECT_FALSE(p->selection);
  EXPECT_EQ(p->layout, "default");
}

TEST(PrepareView, CameraKinds) {
  Showcase s;
  make_showcase(s);
  const double fit = prepare(s.bundle, "")->zoom;
  HeadlessView absolute;
  absolute.camera = CameraAbsolute{{3, 4}, 2};
  auto a = prepare(s.bundle, "", absolute, false, 300, 200);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->zoom, 2.0);
  EXPECT_EQ(a->center, (std::array<double, 2>{3, 4}));
  EXPECT_EQ(prepare(s.bundle, "zoom 3", absolute)->zoom, 6.0);
  auto rel = prepare(s.bundle, "zoom 2");
  EXPECT_DOUBLE_EQ(rel->zoom, 2 * fit);
  EXPECT_EQ(rel->center, prepare(s.bundle, "")->center);
  auto look = prepare(s.bundle, "look 1 2 0.5");
  EXPECT_DOUBLE_EQ(look->zoom, 0.5 * fit);
  EXPECT_EQ(look->center, (std::array<double, 2>{1, 2}));
}

// The showcase with a second layout, "pivot", every node at (100, 100); "default" stays active.
void make_showcase_with_pivot(Showcase& s) {
  make_showcase(s);
  save_layout(*s.ds, std::vector<geometry::Position>(24, {100.0f, 100.0f}), "pivot");
  layout::slot::set_active(*s.ds, "default");
}

TEST(PrepareView, SlotChoiceLastLayoutWins) {
  Showcase s;
  make_showcase_with_pivot(s);
  auto p = prepare(s.bundle, "layout pivot\ncolor kind\nlayout default");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->layout, "default");
  HeadlessView v;
  v.layout = "default";
  auto q = prepare(s.bundle, "layout pivot", v);
  EXPECT_EQ(q->layout, "pivot");
  auto missing = prepare(s.bundle, "layout nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<DatasetError>(missing.error().wrapped()));
}

TEST(PrepareView, OptionCommandsComeBeforeTheScript) {
  Showcase s;
  make_showcase_with_pivot(s);
  const double fit = prepare(s.bundle, "")->zoom;
  namespace sc = script::cmd;
  const std::vector<script::PlacedCommand> options{{sc::Layout{"pivot"}, {}}, {sc::Zoom{2}, {}}};
  auto with = [&](std::optional<std::string> text) {
    return render_view(s.bundle, {}, options, text, 1600, 1200, RenderBudgets{}, false);
  };
  auto alone = with(std::nullopt);
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_EQ(alone->layout, "pivot");
  // The script's layout and camera follow the options' and so win.
  auto after = with("layout default\nlook 1 2 3");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->layout, "default");
  EXPECT_DOUBLE_EQ(after->zoom, 3 * fit);
  // The script's own zoom multiplies the options'.
  EXPECT_DOUBLE_EQ(with("layout default\nzoom 1.5")->zoom, 3 * fit);
  auto bad = with("color kind\nbogus");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "script: at 11: unknown command `bogus`");
}

TEST(PrepareView, FailuresBeforeAnythingIsDrawn) {
  Showcase s;
  s.bundle = s.dir / "bare.zorva";
  s.ds = testkit::build_graph(s.bundle, showcase_graph());
  auto none = prepare(s.bundle, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "dataset has no layout");
  save_layout(*s.ds, showcase_positions());
  auto bad = prepare(s.bundle, "color kind\nzoom \"unterminated");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("script: at ", 0), 0u) << bad.error().text();
  auto op = prepare(s.bundle, "filter kind < 3");
  ASSERT_FALSE(op);
  EXPECT_TRUE(std::holds_alternative<DatasetError>(op.error().wrapped())) << op.error().text();
  auto col = prepare(s.bundle, "color nothing");
  ASSERT_FALSE(col);
  EXPECT_EQ(col.error().text(), "validation error: no node property `nothing`");
}

TEST(PrepareView, SingleNodeFramesAThousandth) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "one.zorva", testkit::plain(1, false, {}));
  save_layout(*ds, {{5.0f, 7.0f}});
  auto p = prepare(dir / "one.zorva", "", {}, false, 300, 200);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_DOUBLE_EQ(p->zoom, 200.0 / static_cast<double>(0.001f) * 0.92);
  EXPECT_EQ(p->center, (std::array<double, 2>{5, 7}));
}

// A picture with more edges than it draws shows a level of group edges, computed in the
// view's budget, which keeps what the cache holds of it for as long as the view lives.
TEST(PrepareView, GroupEdgesAreAdmittedInTheViewsBudget) {
  Showcase s;
  make_showcase(s);
  RenderBudgets few;
  few.edge_budget = 4;
  const auto draw = [&](const budget::SharedBudget& memory) {
    return render_view(s.bundle, {}, {}, std::nullopt, 1600, 1200, few, false, true, memory);
  };
  const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 36, [] { return std::uint64_t{0}; });
  std::uint64_t peak = 0;
  {
    auto p = draw(roomy);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->packet.edge_kind, render::scene::EdgeKind::Aggregated);
    EXPECT_FALSE(p->packet.stats.agg_edges_pending);
    EXPECT_GT(p->group_edges.bytes(), 0u);
    // Beside what the open dataset's category names hold.
    EXPECT_GE(roomy->reserved(), p->memory.bytes() + p->group_edges.bytes());
    peak = roomy->peak();
  }
  EXPECT_EQ(roomy->reserved(), 0u);
  const auto tight = budget::MemoryBudget::make(peak - 1, [] { return std::uint64_t{0}; });
  auto refused = draw(tight);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("the group edges at depth "), std::string::npos) << refused.error().text();
  EXPECT_EQ(tight->reserved(), 0u);
}

TEST(PrepareView, SelectionLightAndTopK) {
  Showcase s;
  make_showcase(s);
  auto f = prepare(s.bundle, "filter score >= 2");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->selection);
  EXPECT_EQ(f->selection->selected, 15u);  // scores 2 .. 5.5; node 23 has none
  EXPECT_EQ(f->packet.node_ids.size(), 15u);

  auto dark = prepare(s.bundle, "color analysis:pagerank");
  auto light = prepare(s.bundle, "color analysis:pagerank", {}, true);
  ASSERT_TRUE(dark && light);
  EXPECT_NE(dark->scene.palette[255], light->scene.palette[255]);
  EXPECT_EQ(light->scene.palette[255], render::scene::darken_for_light_background(dark->scene.palette[255]));

  auto top = prepare(s.bundle, "color kind\ntop-k 2\nzoom 2");
  ASSERT_TRUE(top);
  ASSERT_TRUE(top->view.style.color.view);
  const auto& r = *top->view.style.color.view;
  EXPECT_FLOAT_EQ(r.width(), static_cast<float>(1600 / top->zoom));
}

}  // namespace
}  // namespace zorva::headless
