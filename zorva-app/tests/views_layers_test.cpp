// The layers over the canvas drawn without a display: the region and meta-graph layers on
// a bundle coloured by its Leiden result, the meta-graph's connections and arrows from a
// small hand-made meta-graph, and the meta-node overlay with and without its count table.
// Lines and fills are drawn without anti-aliasing, so each line is 4 vertices and each
// arrowhead 3, and colours identify what was drawn.
#include <cmath>

#include "painter/textures.h"
#include "ui/area_memory.h"
#include "views/layers.h"
#include "views_fixture.h"
#include "zorva/render/community/regions.h"
#include "zorva/workbench/views/communities.h"

namespace zorva::app::views::testing::views_layers_test {
namespace {

namespace rc = render::community;

class CanvasLayers : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    set_texture_uploader([](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
      return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++uploads_));
    });
  }
  void TearDown() override {
    set_texture_uploader(nullptr);
    ViewsTest::TearDown();
  }
  static constexpr geometry::Rect kRect{0.0f, 0.0f, 800.0f, 600.0f};
  ui::CanvasLayerMemory layers_;
  // Paints the layers into the current window, noting the textures drawn in order.
  void draw() {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const int first = dl.CmdBuffer.Size;
    paint_canvas_layers(*state_, layers_, dl, kRect, 1.0f);
    for (int i = std::max(first - 1, 0); i < dl.CmdBuffer.Size; ++i) {
      const ImTextureID id = dl.CmdBuffer[i].TextureId;
      if (id != ImGui::GetIO().Fonts->TexID && dl.CmdBuffer[i].ElemCount > 0) images_.push_back(id);
    }
  }
  // One frame painting the layers; the textures drawn, in order.
  std::vector<ImTextureID> paint() {
    images_.clear();
    frame([&] { draw(); });
    return images_;
  }
  int count(ImU32 color) const { return vertices_of(ImGui::GetDrawData(), color); }
  double fit() const { return ws::fit_zoom(state_->view->positions->bounds, state_->canvas_size); }
  void layers(bool contours, bool meta, bool composite, bool bundle) {
    auto& st = state_->view->style;
    st.contours = contours;
    st.meta_graph = meta;
    st.composite = composite;
    st.bundle = bundle;
  }
  static ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }
  std::vector<ImTextureID> images_;
  static inline std::intptr_t uploads_ = 0;
};

TEST(LayerRules, NetArrow) {
  struct Net {
    std::uint64_t forward, backward;
    bool arrow;
  };
  for (const Net& c : {Net{3, 3, false}, Net{5, 3, false}, Net{3, 5, false}, Net{6, 2, true}, Net{2, 6, true},
                       Net{0, 4, true}, Net{0, 0, false}})
    EXPECT_EQ(layer::net_arrow(c.forward, c.backward), c.arrow) << c.forward << " " << c.backward;

}

TEST_F(CanvasLayers, LevelOfDetailChoosesTheMetaGraphOrTheRegions) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  layers(false, false, false, true);
  EXPECT_TRUE(paint().empty());
  EXPECT_EQ(count(IM_COL32(0, 0, 0, 150)), 0) << "bundled connections alone draw nothing";

  layers(true, true, true, false);
  frames_until([&] { draw(); }, [&] { return v.meta_graph.data && v.regions.data; });
  ASSERT_EQ(v.meta_graph.data->nodes.size(), 3u);

  v.camera.zoom = 1.5 * fit();
  EXPECT_TRUE(paint().empty()) << "no regions under the meta-graph";
  EXPECT_EQ(count(IM_COL32(0, 0, 0, 150)), 4) << "the veil";

  // Just above the threshold the members show, with the mix under the fill.
  v.camera.zoom = 1.5 * fit() * 1.0001;
  const auto images = paint();
  EXPECT_EQ(count(IM_COL32(0, 0, 0, 150)), 0);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(images[0], images[1]);
  const std::intptr_t made = uploads_;
  EXPECT_EQ(paint(), images) << "the textures are made once per region result";
  EXPECT_EQ(uploads_, made);

  // Without a computed meta-graph the view stays with the members at any zoom.
  v.camera.zoom = fit();
  v.meta_graph.data.reset();
  EXPECT_EQ(paint().size(), 2u);
  EXPECT_EQ(count(IM_COL32(0, 0, 0, 150)), 0);
}

TEST_F(CanvasLayers, RegionOutlinesAndTheFirstSixteenLabels) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  layers(true, false, false, false);
  frames_until([&] { draw(); }, [&] { return v.regions.data != nullptr; });
  const auto& coloring = *v.style_result->categories;
  // Regions of the colouring's three communities, one outline segment each, and one of a
  // code without colour or name; their labels one above the other on the canvas (a label
  // off the canvas is not drawn).
  const auto grid = [&](std::size_t regions) {
    auto g = std::make_shared<rc::RegionGrid>(*v.regions.data);
    g->labels.clear();
    for (std::size_t i = 0; i < regions; ++i) {
      rc::RegionLabel l;
      l.group = i + 1 == regions && regions > 1 ? 999u : static_cast<std::uint32_t>(i % 3);
      l.outline = {{static_cast<float>(i), 0.0f, static_cast<float>(i), 10.0f}};
      l.position = {0.0f, 27.0f - static_cast<float>(3 * i)};
      g->labels.push_back(l);
    }
    v.regions.data = g;
  };
  const auto outline = [&](std::uint32_t code) {
    const std::uint32_t c = workbench::communities::display_color(coloring, code);
    return IM_COL32(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 230);
  };
  const ImU32 backing = IM_COL32(0, 0, 0, 170);
  grid(1);
  paint();
  EXPECT_EQ(count(outline(0)), 4);
  const int one_label = count(backing);
  ASSERT_GT(one_label, 0);

  grid(18);
  paint();
  EXPECT_EQ(count(outline(0)), 6 * 4);
  EXPECT_EQ(count(outline(1)), 6 * 4);
  EXPECT_EQ(count(outline(2)), 5 * 4);
  EXPECT_EQ(count(IM_COL32(92, 94, 105, 230)), 4) << "a code without colour";
  EXPECT_EQ(count(backing), 16 * one_label) << "the 17th and later regions keep their outlines only";

  // Composite colour alone draws the mix, no outlines or labels.
  layers(false, false, true, false);
  EXPECT_EQ(paint().size(), 1u);
  EXPECT_EQ(count(outline(0)) + count(backing), 0);
}

// Two regions whose labels would sit on one spot: the larger keeps it, the other moves to a
// cell of its own region (the right half of the grid) instead of piling on the first.
TEST_F(CanvasLayers, ARegionLabelOnATakenSpotMovesOntoItsOwnRegion) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  layers(true, false, false, false);
  frames_until([&] { draw(); }, [&] { return v.regions.data != nullptr; });
  auto g = std::make_shared<rc::RegionGrid>(*v.regions.data);
  rc::RegionCells& cells = g->cells;
  const std::size_t cols = cells.cols, rows = cells.rows;
  ASSERT_GT(cols * rows, 4u);
  cells.stride = 1;
  cells.estimate.assign(cols * rows, 1.0f);
  cells.dominant.assign(cols * rows, 0u);
  for (std::size_t i = 0; i < cols * rows; ++i)
    if (i % cols >= cols / 2) cells.dominant[i] = 1u;
  const geometry::Position middle{(cells.rect.min_x + cells.rect.max_x) / 2, (cells.rect.min_y + cells.rect.max_y) / 2};
  g->labels.clear();
  for (std::uint32_t group : {0u, 1u}) {
    rc::RegionLabel l;
    l.group = group;
    l.position = middle;
    g->labels.push_back(l);
  }
  *v.regions.key += "|two on one spot";
  v.regions.data = g;
  const ImU32 backing = IM_COL32(0, 0, 0, 170);
  paint();
  const auto both = box_of(ImGui::GetDrawData(), backing);
  g->labels.pop_back();
  *v.regions.key += "|one";
  paint();
  const auto one = box_of(ImGui::GetDrawData(), backing);
  const int one_label = count(backing);
  g->labels.push_back(g->labels.front());
  g->labels.back().group = 1;
  *v.regions.key += "|two again";
  paint();
  EXPECT_EQ(count(backing), 2 * one_label) << "both labels are drawn";
  EXPECT_GT(both.width() + both.height(), one.width() + one.height() + 4.0f)
      << "the second label lies apart from the first";
  const float mid_x = (kRect.min_x + kRect.max_x) / 2;
  EXPECT_LT(one.min_x, mid_x) << "the first keeps the middle";
}

TEST_F(CanvasLayers, MetaGraphConnectionsAndArrows) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  layers(false, true, false, false);
  frames_until([&] { draw(); }, [&] { return v.meta_graph.data != nullptr; });
  // Three communities in a row; totals 8, 8 and 6 (6 → 2, 5 → 3, 3 ⇄ 3).
  auto g = std::make_shared<rc::MetaGraph>();
  const auto codes = v.meta_graph.data->nodes;
  for (std::size_t i = 0; i < 3; ++i) {
    rc::MetaNode n = codes[i];
    n.centroid = {static_cast<float>(30 * i), 0.0f};
    g->nodes.push_back(n);
  }
  g->edges = {{0, 1, 6, 2}, {1, 2, 5, 3}, {0, 2, 3, 3}};
  v.meta_graph.data = g;
  v.camera.zoom = fit();
  paint();
  const int top = static_cast<int>(std::trunc(150.0f + 40.0f));
  const int six = static_cast<int>(std::trunc(150.0f * std::log(7.0f) / std::log(9.0f) + 40.0f));
  EXPECT_EQ(count(white(top)), 4 + 3 + 4) << "two lines of total 8, one with its arrowhead";
  EXPECT_EQ(count(white(six)), 4) << "the balanced pair has no arrowhead";

  // Bundled: each direction is its own curve, coloured by its own count; no straight lines.
  state_->view->style.bundle = true;
  paint();
  const auto alpha = [](float n) { return static_cast<int>(std::trunc(150.0f * std::log(1.0f + n) / std::log(9.0f) + 40.0f)); };
  EXPECT_EQ(count(white(top)), 0);
  for (const float n : {6.0f, 2.0f, 5.0f, 3.0f}) EXPECT_GT(count(white(alpha(n))), 3) << n;

  // No connections: veil, discs and labels only.
  g->edges.clear();
  paint();
  EXPECT_EQ(count(IM_COL32(0, 0, 0, 150)), 4);
  EXPECT_EQ(count(white(top)) + count(white(alpha(6))), 0);
}

TEST_F(CanvasLayers, MetaNodeRingsEdgesAndStaleTables) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  v.camera.zoom = 1.0;
  v.camera.center = {0.0, 0.0};
  // On screen: (400 + x, 300 - y).
  std::vector<workbench::window::MetaNode> all;
  for (int i = 0; i < 33; ++i) {
    workbench::window::MetaNode m;
    m.name = "g" + std::to_string(i);
    m.count = 4;
    m.centroid = {static_cast<float>(-300 + 100 * (i % 3)), static_cast<float>(-200 + 100 * (i / 3 % 3))};
    m.spread = i == 0 ? 0.0f : 20.0f;
    all.push_back(m);
  }
  all[32].centroid = {300.0f, 200.0f};
  v.groups.assign(all.begin(), all.begin() + 3);
  // 0 -> 1: 6 against 2 (arrow), 0 <-> 2: 3 and 3, 1 -> 2: 5 against 3 (no arrow).
  auto table = std::make_shared<workbench::jobs::MetaEdgeCounts>();
  table->k = 3;
  table->counts = {0, 6, 3, 2, 0, 5, 3, 3, 0};
  v.meta_edges = table;
  paint();
  EXPECT_EQ(count(white(170)), 3 * 4 + 3);
  // Meta-node 0 (first colour, 18 % fill): spread 0 gives a disc of 10 points at (100, 500).
  const ImU32 first_fill = IM_COL32(62, 232, 251, 46);
  const auto disc = box_of(ImGui::GetDrawData(), first_fill);
  EXPECT_NEAR((disc.width()) / 2, 10.0f, 0.01f);
  EXPECT_NEAR((disc.min_x + disc.max_x) / 2, 100.0f, 0.01f);
  EXPECT_NEAR((disc.min_y + disc.max_y) / 2, 500.0f, 0.01f);
  EXPECT_GT(count(IM_COL32(62, 232, 251, 255)), 0) << "the opaque ring";

  // A table from a longer list is ignored; the rings stay.
  v.groups.resize(2);
  paint();
  EXPECT_EQ(count(white(170)), 0);
  EXPECT_GT(count(first_fill), 0);

  // All 33 rings; meta-node 32 takes meta-node 0's colour, at (700, 100).
  v.meta_edges.reset();
  v.groups = all;
  paint();
  const auto both = box_of(ImGui::GetDrawData(), first_fill);
  EXPECT_NEAR(both.max_x, 720.0f, 0.01f);
  EXPECT_NEAR(both.min_y, 80.0f, 0.01f);
}

// Meta-nodes at every finite zoom, far past the one the wheel stops at: A is centred on the
// camera, so that from a few thousand pixels on its disc holds the whole canvas; B's ring
// runs through the canvas's centre (its centre a spread to the right). While floats still
// place them (up to 1e6) the canvas is A's fill and B's ring crosses (400, 300); further
// out they are drawn where the painter's coordinates can place them or left out, the
// labels and the connection included, and whatever is drawn lies near the canvas.
TEST_F(CanvasLayers, MetaNodesAtEveryFiniteZoom) {
  open_colored();
  workbench::window::OpenView& v = *state_->view;
  v.camera.center = {0.0, 0.0};
  workbench::window::MetaNode a, b;
  a.name = "A", a.count = 40, a.centroid = {0.0f, 0.0f}, a.spread = 1.0f;
  b.name = "B", b.count = 9, b.centroid = {1.0f, 0.0f}, b.spread = 1.0f;
  v.groups = {a, b};
  auto table = std::make_shared<workbench::jobs::MetaEdgeCounts>();
  table->k = 2;
  table->counts = {0, 6, 2, 0};
  v.meta_edges = table;
  const ImU32 a_fill = IM_COL32(62, 232, 251, 46), b_ring = IM_COL32(232, 202, 25, 255);
  struct Case {
    double zoom;
    bool placed;  // floats still place both at pixel precision
  };
  for (const Case c : {Case{1e4, true}, Case{1e6, true}, Case{1e8, false}, Case{1e11, false}, Case{1e15, false},
                       Case{1e200, false}, Case{1.7e308, false}}) {
    SCOPED_TRACE(c.zoom);
    v.camera.zoom = c.zoom;
    paint();
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const ImDrawVert& p : d->CmdLists[l]->VtxBuffer) {
        ASSERT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y));
        ASSERT_LT(std::hypot(p.pos.x - 400.0f, p.pos.y - 300.0f), 4000.0f) << p.pos.x << ", " << p.pos.y;
      }
    if (!c.placed) continue;
    const auto fill = box_of(d, a_fill);
    EXPECT_LE(fill.min_x, 0.0f);
    EXPECT_GE(fill.max_x, 800.0f);
    EXPECT_LE(fill.min_y, 0.0f);
    EXPECT_GE(fill.max_y, 600.0f);
    bool through_centre = false;
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const ImDrawVert& p : d->CmdLists[l]->VtxBuffer)
        through_centre = through_centre || (p.col == b_ring && std::hypot(p.pos.x - 400.0f, p.pos.y - 300.0f) < 1.5f);
    EXPECT_TRUE(through_centre);
  }
}

}  // namespace
}  // namespace zorva::app::views::testing::views_layers_test
