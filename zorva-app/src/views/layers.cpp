/*
 * Turns the current view's region grid, meta-graph and node groups into one frame's draw commands,
 * with labels kept apart through a shared LabelPass. The order of calls decides who gets a spot:
 * meta-node labels are claimed first, paint then fits region or community labels around them, and
 * the meta-nodes are drawn over the result. By style and zoom, paint shows either the meta-graph
 * or the regions, not both. Textures, label spots and the clustering for bundled connections stay
 * in CanvasLayerMemory between frames, tied to the key of the data they came from.
 */
#include "views/layers.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "kit/kit.h"
#include "kit/look.h"
#include "kit/shapes.h"
#include "painter/textures.h"
#include "ui/format.h"
#include "ui/area_memory.h"
#include "views/paint.h"
#include "views/views.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/style/palette.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/fitting.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/communities.h"
#include "zorva/workbench/views/label_pass.h"
#include "zorva/workbench/views/likeness.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wc = workbench::communities;
namespace rc = render::community;
namespace wl = workbench::labels;

constexpr std::size_t kMaxConnections = 1500;
constexpr std::size_t kMaxDiscLabels = 60;
constexpr std::size_t kMaxRegionLabels = 16;
// Counts groups, not edges: pairs are drawn among the first 64 groups, so at most 64 * 63 / 2 =
// 2016 of them.
constexpr std::size_t kMaxMetaNodeEdges = 64;
constexpr std::uint64_t kBundleRounds = 20;

// Holds one frame's camera, canvas and pixel scale. It is a snapshot, built anew in each call,
// because the camera may move between frames.
struct Screen {
  workbench::likeness::CanvasMapping m;
  ImVec2 at(float x, float y) const {
    const auto p = workbench::likeness::to_screen(m, x, y);
    return {p[0], p[1]};
  }
  ImVec2 at(const geometry::Position& p) const { return at(p[0], p[1]); }
};

Screen screen_of(const workbench::window::ViewArea& s, const geometry::Rect& rect, float ppp) {
  // The area must have a view: it is dereferenced unchecked, and the callers return early when
  // there is none.
  const workbench::window::OpenView& v = *s.view;
  return {{rect.min_x, rect.min_y, s.canvas_size[0], s.canvas_size[1], v.camera, ppp}};
}

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
ImVec2 operator*(ImVec2 a, float k) { return {a.x * k, a.y * k}; }

// The unit vector from a to b; the plain difference when they coincide.
ImVec2 unit(ImVec2 a, ImVec2 b) {
  const ImVec2 d = b - a;
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  // The guard avoids dividing by zero. For coinciding points the result is (0, 0), and an arrow
  // head built on it shrinks to a point instead of getting NaN corners.
  return len > 0.0f ? d * (1.0f / len) : d;
}

void arrow_head(ImDrawList& dl, const geometry::Rect& clip, ImVec2 tip, ImVec2 d, float length, float half_width,
                ImU32 color) {
  // `d` has to be a unit vector along the direction of travel. With tip (100, 50), d (1, 0),
  // length 10 and half width 5 the corners are (100, 50), (90, 55) and (90, 45).
  const ImVec2 base = tip - d * length;
  const ImVec2 side{-d.y * half_width, d.x * half_width};
  kit::shapes::triangle(dl, clip, tip, base + side, base - side, color);
}

// The rounded backing of a text of size `t` centred on `centre`.
geometry::Rect boxed_extent(ImVec2 centre, ImVec2 t) {
  // Three points of padding on each side: a text of 40 by 12 centred on (100, 100) gets the box
  // (77, 91) to (123, 109). Claiming a label and drawing its backing both use this, so the
  // reserved box matches the painted one.
  return {centre.x - t.x / 2 - 3, centre.y - t.y / 2 - 3, centre.x + t.x / 2 + 3, centre.y + t.y / 2 + 3};
}

// Text with a rounded backing centred on `centre`, where it shows inside `clip`; its box.
std::optional<geometry::Rect> boxed_label(ImDrawList& dl, const geometry::Rect& clip, ImVec2 centre, float size,
                                          const std::string& text, ImU32 ink, ImU32 backing) {
  const ImVec2 t = text_size(size, text);
  const geometry::Rect b = boxed_extent(centre, t);
  if (!kit::shapes::shows(clip, b)) return std::nullopt;
  dl.AddRectFilled(kit::top_left(b), kit::bottom_right(b), backing, 4.0f);
  text_at(&dl, {centre.x - t.x / 2, centre.y - t.y / 2}, size, ink, text);
  return b;
}

std::string category_text(const render::scene::CategoryLookup& c, std::uint32_t code, std::uint64_t count) {
  return fmt::format("{} · {}", wc::display_name(c, code), display::count(count));
}

std::uint64_t category_count(const render::scene::CategoryLookup& c, std::uint32_t code) {
  const auto it = c.counts.find(code);
  // A code without an entry counts as 0.
  return it == c.counts.end() ? 0 : it->second;
}

void paint_regions(ui::CanvasLayerMemory& c, const workbench::window::OpenView& v, const render::scene::CategoryLookup& coloring,
                   const Screen& sc, const geometry::Rect& rect, ImDrawList& dl, wl::LabelPass& labels) {
  // Regions need both data and key; paint checks them before calling.
  const rc::RegionGrid& g = *v.regions.data;
  const std::string& key = *v.regions.key;
  const auto w = static_cast<std::uint32_t>(g.cells.cols), h = static_cast<std::uint32_t>(g.cells.rows);
  // Four bytes per cell, widened to size_t before multiplying so that a large grid does not wrap
  // in 32 bits.
  const std::size_t bytes = std::size_t{w} * h * 4;
  ImTextureID fill = nullptr, mix = nullptr;
  // Both images must match the grid, for example 80000 bytes each for 200 by 100 cells. Otherwise
  // both textures stay null and the images are left out, while outlines and labels are still
  // drawn.
  if (g.fill_image.size() == bytes && g.mix_image.size() == bytes && bytes > 0) {
    fill = c.fill.get(key, w, h, g.fill_image);
    mix = c.mix.get(key, w, h, g.mix_image);
  }
  // Opposite corners of the grid are mapped and then sorted, so that p0 is the upper left on
  // screen whichever way the layout's y axis runs.
  const ImVec2 a = sc.at(g.cells.rect.min_x, g.cells.rect.max_y), b = sc.at(g.cells.rect.max_x, g.cells.rect.min_y);
  const ImVec2 p0{std::min(a.x, b.x), std::min(a.y, b.y)}, p1{std::max(a.x, b.x), std::max(a.y, b.y)};
  if (v.style.composite && mix) kit::shapes::image(dl, rect, mix, p0, p1);
  // With composite alone the mixed image is all there is; fill, outlines and labels belong to
  // contours.
  if (!v.style.contours) return;
  if (fill) kit::shapes::image(dl, rect, fill, p0, p1);
  for (const auto& region : g.labels) {
    const ImU32 ink = render::style::with_alpha(wc::display_color(coloring, region.group), 230);
    for (const auto& s : region.outline) kit::shapes::line(dl, rect, sc.at(s[0], s[1]), sc.at(s[2], s[3]), ink, 1.5f);
  }
  // Larger regions first: a label whose spot is taken moves to the nearest free place on
  // its own region, and is left out where it finds none, rather than piled on another.
  const std::size_t labelled = std::min(g.labels.size(), kMaxRegionLabels);
  // The spots are layout positions, independent of the camera, so they survive panning and zooming
  // and are found again only for another key. The size test keeps c.spots[i] in range below.
  if (c.spots_key != key || c.spots.size() != labelled) {
    c.spots.clear();
    for (std::size_t i = 0; i < labelled; ++i)
      c.spots.push_back(wc::region_label_spots(g.cells, g.labels[i].group, g.labels[i].position, 64, 4));
    c.spots_key = key;
  }
  for (std::size_t i = 0; i < labelled; ++i) {
    const auto code = g.labels[i].group;
    const std::string text = category_text(coloring, code, category_count(coloring, code));
    const ImVec2 ts = text_size(12.0f, text);
    // Tests and claims in one step: a place it returns is already taken for the labels that
    // follow.
    const auto free_at = [&](const geometry::Position& p) -> std::optional<ImVec2> {
      const ImVec2 at = sc.at(p);
      const geometry::Rect box = boxed_extent(at, ts);
      if (!labels.free(box)) return std::nullopt;
      labels.claim(box);
      return at;
    };
    // The region's own position is tried first, without the inside test that the fallback spots
    // have to pass. The loop then takes the first spot that works.
    std::optional<ImVec2> at = free_at(g.labels[i].position);
    for (std::size_t k = 0; !at && k < c.spots[i].size(); ++k) {
      const ImVec2 p = sc.at(c.spots[i][k]);
      // A moved label stays whole on the canvas.
      if (labels.inside(boxed_extent(p, ts))) at = free_at(c.spots[i][k]);
    }
    // Already claimed by free_at. The text and the size 12 must be those measured there, or the
    // drawn box would differ from the claimed one.
    if (at) boxed_label(dl, rect, *at, 12.0f, text, IM_COL32_WHITE, IM_COL32(0, 0, 0, 170));
  }
}

// The legend card's box as the last frame laid it out (it is drawn after the layers, in the
// canvas's lower-left corner); none while it is not shown.
std::optional<geometry::Rect> legend_card_box() {
  const ImGuiWindow* w = ImGui::FindWindowByName("legend-card");
  // ImGui keeps a window's record after it stops being shown, so finding it by name is not enough.
  if (w == nullptr || !w->WasActive) return std::nullopt;
  return geometry::Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
}

// Where the meta-graph's caption of size `t` goes: 8 points inside the canvas's lower-left
// corner, or, where the legend card covers that corner, beside the card on the same line,
// else above it, so that neither covers the other.
ImVec2 caption_place(const geometry::Rect& rect, ImVec2 t, const std::optional<geometry::Rect>& card) {
  constexpr float kInset = 8.0f;
  const ImVec2 corner{rect.min_x + kInset, rect.max_y - kInset - t.y};
  // Without a card nothing is met, and boxes that merely touch do not count as meeting.
  const auto meets = [&](ImVec2 p) {
    return card && p.x < card->max_x && p.x + t.x > card->min_x && p.y < card->max_y && p.y + t.y > card->min_y;
  };
  if (!meets(corner)) return corner;
  // On an 800 by 600 canvas a caption of 300 by 11 starts at (8, 581). With a card from (10, 500)
  // to (210, 590) in the way it moves to (218, 581) and ends at 518, within the limit of 792.
  const ImVec2 beside{card->max_x + kInset, corner.y};
  if (beside.x + t.x <= rect.max_x - kInset) return beside;
  const ImVec2 above{corner.x, card->min_y - kInset - t.y};
  if (above.y >= rect.min_y + kInset) return above;
  // On a canvas with room for neither place, the caption keeps to the corner rather than being
  // dropped.
  return corner;
}

void paint_meta_graph(ui::CanvasLayerMemory& c, const workbench::window::OpenView& v, const render::scene::CategoryLookup& coloring,
                      const Screen& sc, const geometry::Rect& rect, ImDrawList& dl, wl::LabelPass& labels) {
  const rc::MetaGraph& g = *v.meta_graph.data;
  // The clustering is redone only when bundling is on and the key differs, so switching the style
  // off and on again reuses it.
  if (v.style.bundle && c.bundle_key != *v.meta_graph.key) {
    c.supers = rc::cluster_meta_graph(g, kBundleRounds);
    c.super_centres = rc::cluster_centres(g, c.supers);
    c.bundle_key = *v.meta_graph.key;
  }
  // One cluster per node is required, because c.supers is indexed by node below; failing that,
  // connections are drawn as straight lines.
  const bool bundled = v.style.bundle && c.bundle_key == *v.meta_graph.key && c.supers.size() == g.nodes.size();

  // Dims what is already painted underneath, so that the discs and connections stand out.
  dl.AddRectFilled(kit::top_left(rect), kit::bottom_right(rect), IM_COL32(0, 0, 0, 150));

  const auto total = [](const rc::MetaEdge& e) { return e.forward + e.backward; };
  // The front entries set the scales, which relies on edges and nodes being ordered largest first.
  // That order also means the caps on connections and labels drop the smallest.
  const float largest_total = g.edges.empty() ? 1.0f : static_cast<float>(total(g.edges.front()));
  const float largest_size = g.nodes.empty() ? 1.0f : static_cast<float>(g.nodes.front().members);
  // The floor keeps t_of from dividing by zero when the largest total is 0.
  const float log_top = std::max(std::log(1.0f + largest_total), 0.000001f);
  // Logarithmic, so that a few huge connections do not make the rest vanish. With a largest total
  // of 999, a count of 99 gives ln 100 / ln 1000, about 0.67: an alpha near 140 and a straight
  // line about 3.2 points wide.
  const auto t_of = [&](std::uint64_t n) { return std::log(1.0f + static_cast<float>(n)) / log_top; };
  const auto ink = [&](float t) {
    return IM_COL32(255, 255, 255, static_cast<int>(std::trunc(std::clamp(150.0f * t + 40.0f, 0.0f, 255.0f))));
  };
  const auto radius = [&](std::size_t i) {
    // The square root makes a disc's area, not its radius, follow the member count: the largest
    // gets 28 points, one with a quarter of its members 14. These are screen points and do not
    // change with zoom.
    return std::max(28.0f * std::sqrt(static_cast<float>(g.nodes[i].members) / largest_size), 3.0f);
  };
  const auto centre = [&](std::size_t i) { return sc.at(g.nodes[i].centroid); };

  // An undirected pair's two counts are only the orders its edges were written in: it is
  // one connection without an arrowhead.
  const bool directed = v.dataset->directed();
  const std::size_t shown = std::min(g.edges.size(), kMaxConnections);
  for (std::size_t k = 0; k < shown; ++k) {
    const rc::MetaEdge& e = g.edges[k];
    // Skips an edge that names a node outside the list, which would otherwise be read out of
    // range.
    if (e.a >= g.nodes.size() || e.b >= g.nodes.size()) continue;
    if (bundled) {
      // Counts of 5 and 3 give a directed pair two lanes of 5 and 3, and an undirected pair one
      // lane of 8 and one of 0, which the loop skips.
      const std::array<std::array<std::uint64_t, 3>, 2> lanes{
          directed ? std::array<std::uint64_t, 3>{e.a, e.b, e.forward} : std::array<std::uint64_t, 3>{e.a, e.b, total(e)},
          std::array<std::uint64_t, 3>{e.b, e.a, directed ? e.backward : 0}};
      for (const auto& [from, to, count] : lanes) {
        if (count == 0) continue;
        const ImVec2 p1 = centre(from), p2 = centre(to);
        const ImVec2 s1 = sc.at(c.super_centres[c.supers[from]]), s2 = sc.at(c.super_centres[c.supers[to]]);
        // Control points are pulled towards the cluster centres, so connections between the same
        // two clusters run close together. Within one cluster the pull is halved for a gentler
        // bend.
        const float f = c.supers[from] == c.supers[to] ? 0.4f : 0.8f;
        const ImVec2 c1 = p1 + (s1 - p1) * f, c2 = p2 + (s2 - p2) * f;
        const float t = t_of(count), w = 3.0f * t + 0.5f;
        // The shift is at right angles to the travel direction, which is reversed for the opposite
        // lane, so the two lanes fall on either side of the centre line. Half the width plus one
        // point keeps a gap even between thick ones.
        const ImVec2 d = unit(p1, p2), lane = directed ? ImVec2{-d.y, d.x} * (w / 2 + 1) : ImVec2{0.0f, 0.0f};
        const ImU32 col = ink(t);
        // This call takes no clip rectangle and depends on the one paint has pushed.
        dl.AddBezierCubic(p1 + lane, c1 + lane, c2 + lane, p2 + lane, col, w);
        if (!directed) continue;
        // The curve arrives from its second control point, not straight from p1, so the head is
        // aimed from there. Setting it back by the radius keeps it from being hidden by the disc
        // drawn later.
        const ImVec2 head = unit(c2 + lane, p2);
        const float hl = 3.0f * t + 3.0f;
        arrow_head(dl, rect, p2 + lane - head * radius(to), head, 1.6f * hl, hl, col);
      }
      continue;
    }
    // The heavier direction decides which end may carry the arrowhead; a tie counts as forward.
    const bool forward = e.forward >= e.backward;
    const std::size_t from = forward ? e.a : e.b, to = forward ? e.b : e.a;
    const float t = t_of(total(e));
    const ImU32 col = ink(t);
    const ImVec2 p1 = centre(from), p2 = centre(to);
    kit::shapes::line(dl, rect, p1, p2, col, 4.0f * t + 0.5f);
    if (directed && layer::net_arrow(e.forward, e.backward)) {
      const ImVec2 d = unit(p1, p2);
      const float hl = 4.0f * t + 4.0f;
      arrow_head(dl, rect, p2 - d * radius(to), d, 1.6f * hl, hl, col);
    }
  }

  // Runs from the last node to the first, so the largest disc ends up on top. The test comes
  // before the decrement, so index 0 is included and an empty list runs no round.
  for (std::size_t i = g.nodes.size(); i-- > 0;) {
    const ImVec2 p = centre(i);
    // The margin of 30 exceeds the largest radius of 28 plus its outline, so a disc whose centre
    // is outside but whose edge shows is still drawn.
    if (p.x < rect.min_x - 30 || p.x > rect.max_x + 30 || p.y < rect.min_y - 30 || p.y > rect.max_y + 30) continue;
    const auto color = wc::display_color(coloring, g.nodes[i].group);
    dl.AddCircleFilled(p, radius(i), render::style::with_alpha(color, 235), 0);
    dl.AddCircle(p, radius(i), IM_COL32(0, 0, 0, 200), 0, 1.0f);
  }

  const std::string caption = fmt::format("community meta-graph: {} communities, {} connections{}; zoom in for members",
                                          g.nodes.size(), g.edges.size(), directed ? " (arrows: net direction)" : "");
  const ImVec2 t = text_size(11.0f, caption);
  const ImVec2 caption_at = caption_place(rect, t, legend_card_box());
  // Claimed before the disc labels so that they keep clear of the caption, although its text is
  // drawn last.
  labels.claim({caption_at.x, caption_at.y, caption_at.x + t.x, caption_at.y + t.y});
  kit::current().note("meta-graph caption", kit::rect_of(caption_at, caption_at + t));

  // Largest first; a label is kept where its text lies on the canvas and its backing meets
  // no label placed before.
  for (std::size_t i = 0; i < std::min(g.nodes.size(), kMaxDiscLabels); ++i) {
    const std::string text = category_text(coloring, g.nodes[i].group, g.nodes[i].members);
    const ImVec2 ts = text_size(12.0f, text), p = centre(i);
    // The name hangs centred below the disc, two points under its edge.
    const float x0 = p.x - ts.x / 2, y0 = p.y + radius(i) + 2;
    const geometry::Rect backing{x0 - 2, y0 - 2, x0 + ts.x + 2, y0 + ts.y + 2};
    if (!labels.inside({x0, y0, x0 + ts.x, y0 + ts.y}) || !labels.free(backing)) continue;
    labels.claim(backing);
    dl.AddRectFilled(kit::top_left(backing), kit::bottom_right(backing), IM_COL32(0, 0, 0, 160), 3.0f);
    text_at(&dl, {x0, y0}, 12.0f, IM_COL32_WHITE, text);
  }
  text_at(&dl, caption_at, 11.0f, IM_COL32(200, 200, 200, 255), caption);
}

}  // namespace

void paint_canvas_layers(ws::WindowState& state, ui::CanvasLayerMemory& memory, ImDrawList& dl,
                         const geometry::Rect& rect, float ppp, wl::LabelPass& labels) {
  const workbench::window::ViewArea& area = ws::view_area(state);
  // The meta-nodes are drawn over the layers but their labels are placed first: they are
  // the user's own groups, named in any case.
  layer::claim_meta_node_labels(area, rect, ppp, labels);
  layer::paint(state, memory, dl, rect, ppp, labels);
  layer::paint_meta_nodes(area, dl, rect, ppp);
  paint_suggested_links(state, dl, rect, ppp);
}

void paint_canvas_layers(ws::WindowState& state, ui::CanvasLayerMemory& memory, ImDrawList& dl,
                         const geometry::Rect& rect, float ppp) {
  // A fresh pass knows of no labels placed elsewhere in the frame, so these avoid only one
  // another.
  wl::LabelPass labels(rect);
  paint_canvas_layers(state, memory, dl, rect, ppp, labels);
}

namespace layer {

// Counts of 5 and 3 differ by 2, and 2 * 4 is not above 8, so there is no arrow; 6 and 3 give 3 *
// 4 = 12 above 9, so there is one. The smaller is taken from the larger because an unsigned
// difference would wrap.
bool net_arrow(std::uint64_t forward, std::uint64_t backward) {
  const std::uint64_t total = forward + backward;
  const std::uint64_t diff = forward > backward ? forward - backward : backward - forward;
  // diff / total > 1/4 without rounding.
  return total > 0 && diff * 4 > total;
}

std::string pair_text(std::uint64_t forward, std::uint64_t backward, bool directed) {
  return directed ? fmt::format("{} → · ← {}", forward, backward) : fmt::format("{}", forward);
}

bool meta_graph_shown(const workbench::window::ViewArea& s) {
  if (!s.view || !s.view->style.meta_graph || !s.view->meta_graph.data || !s.view->meta_graph.key) return false;
  const workbench::window::OpenView& v = *s.view;
  const bool placed = v.positions && v.positions->positions;
  // The limit is relative to the zoom at which the whole layout fits: for a fit of 0.2 the
  // meta-graph shows up to 0.3. Without positions the fit is the zoom itself, so any positive zoom
  // passes.
  const double fit = placed ? ws::fit_zoom(v.positions->bounds, s.canvas_size) : v.camera.zoom;
  return v.camera.zoom <= 1.5 * fit;
}

void paint(ws::WindowState& s, ui::CanvasLayerMemory& memory, ImDrawList& dl, const geometry::Rect& rect,
           float ppp, wl::LabelPass& labels) {
  const workbench::window::ViewArea& area = ws::view_area(s);
  // Comes before the early returns, so the jobs get their chance to start on frames that paint
  // nothing too.
  ws::start_layer_jobs(s);
  if (!area.view) return;
  const workbench::window::OpenView& v = *area.view;
  if (!v.style.contours && !v.style.meta_graph && !v.style.composite) return;
  // Names and colours come from the categories, so without a categorical style result neither
  // layer can be drawn.
  if (!v.style_result || !v.style_result->categories) return;
  const auto& coloring = *v.style_result->categories;
  const Screen sc = screen_of(area, rect, ppp);
  // Pushed after the last early return, so that every push meets its pop.
  dl.PushClipRect(kit::top_left(rect), kit::bottom_right(rect), true);
  // The meta-graph goes first; zoomed in beyond its limit, or without its data, the regions take
  // over if they are ready.
  if (meta_graph_shown(area))
    paint_meta_graph(memory, v, coloring, sc, rect, dl, labels);
  else if (v.regions.data && v.regions.key && (v.style.contours || v.style.composite))
    paint_regions(memory, v, coloring, sc, rect, dl, labels);
  dl.PopClipRect();
}

// Has to mirror paint_meta_nodes: the same texts, font sizes and box formulas. That method draws
// without asking the pass, so a change made on one side only would reserve the wrong places.
void claim_meta_node_labels(const workbench::window::ViewArea& s, const geometry::Rect& rect, float ppp,
                            wl::LabelPass& labels) {
  if (!s.view || s.view->groups.empty()) return;
  const workbench::window::OpenView& v = *s.view;
  const Screen sc = screen_of(s, rect, ppp);
  const auto& groups = v.groups;
  const auto centre = [&](std::size_t i) { return sc.at(groups[i].centroid[0], groups[i].centroid[1]); };
  const std::size_t m = std::min(groups.size(), kMaxMetaNodeEdges);
  // The table is read only if its size fits the present groups. Row u, column j holds the count
  // from u to j: with m = 3 the pair (0, 2) reads entries 2 and 6.
  if (v.meta_edges && v.meta_edges->counts.size() == m * m) {
    const auto& counts = v.meta_edges->counts;
    const bool directed = v.dataset->directed();
    for (std::size_t u = 0; u < m; ++u)
      for (std::size_t j = u + 1; j < m; ++j) {
        const std::uint64_t forward = counts[u * m + j], backward = counts[j * m + u];
        if (forward + backward == 0) continue;
        const ImVec2 ts = text_size(11.0f, pair_text(forward, backward, directed));
        const ImVec2 mid = (centre(u) + centre(j)) * 0.5f;
        const geometry::Rect box{mid.x - ts.x / 2, mid.y - ts.y / 2, mid.x + ts.x / 2, mid.y + ts.y / 2};
        if (kit::shapes::shows(rect, box)) labels.claim(box);
      }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string text = fmt::format("{} · {}", groups[i].name, display::count(groups[i].count));
    const geometry::Rect box = boxed_extent(centre(i), text_size(13.0f, text));
    if (kit::shapes::shows(rect, box)) labels.claim(box);
  }
}

void paint_meta_nodes(const workbench::window::ViewArea& s, ImDrawList& dl, const geometry::Rect& rect, float ppp) {
  if (!s.view || s.view->groups.empty()) return;
  const workbench::window::OpenView& v = *s.view;
  const Screen sc = screen_of(s, rect, ppp);
  const auto& groups = v.groups;
  const auto color = [](std::size_t i) {
    std::array<render::style::Rgba, 1> e{};
    // The offset picks a single palette entry; colours repeat once the groups outnumber the
    // palette.
    render::style::palette_entries(render::style::Palette::Categorical, i % render::style::kCategoricalColors, e);
    return kit::from_unit(e[0][0], e[0][1], e[0][2]);
  };
  const auto radius = [&](std::size_t i) {
    // A spread of 50 at zoom 2 and 2 pixels per point gives 50 points; at zoom 0.2 it would be 5
    // and is raised to 10, so the ring stays visible.
    return std::max(groups[i].spread * static_cast<float>(v.camera.zoom) / ppp, 10.0f);
  };
  const auto centre = [&](std::size_t i) { return sc.at(groups[i].centroid[0], groups[i].centroid[1]); };
  dl.PushClipRect(kit::top_left(rect), kit::bottom_right(rect), true);

  const std::size_t m = std::min(groups.size(), kMaxMetaNodeEdges);
  if (v.meta_edges && v.meta_edges->counts.size() == m * m) {
    const auto& counts = v.meta_edges->counts;
    // With at least one group the table has at least one entry, so max_element may be
    // dereferenced. The minimum of 1 keeps log_top above zero when all counts are 0.
    const std::uint64_t top = std::max<std::uint64_t>(*std::max_element(counts.begin(), counts.end()), 1);
    const float log_top = std::log(1.0f + static_cast<float>(top));
    const ImU32 ink = IM_COL32(255, 255, 255, 170);
    const bool directed = v.dataset->directed();
    for (std::size_t u = 0; u < m; ++u)
      for (std::size_t j = u + 1; j < m; ++j) {
        const std::uint64_t forward = counts[u * m + j], backward = counts[j * m + u];
        if (forward + backward == 0) continue;
        const std::size_t from = forward >= backward ? u : j, to = forward >= backward ? j : u;
        // The heavier direction is used instead of the sum, because an undirected pair is held
        // both ways and would count twice. As `top` is the largest single entry, t stays within 1.
        const float t = std::log(1.0f + static_cast<float>(std::max(forward, backward))) / log_top;
        const ImVec2 p1 = centre(from), p2 = centre(to);
        kit::shapes::line(dl, rect, p1, p2, ink, 4.0f * t + 1.0f);
        if (directed && layer::net_arrow(forward, backward)) {
          const ImVec2 d = unit(p1, p2);
          arrow_head(dl, rect, p2 - d * radius(to), d, 10.0f, 5.0f, ink);
        }
        const std::string text = pair_text(forward, backward, directed);
        const ImVec2 ts = text_size(11.0f, text), mid = (p1 + p2) * 0.5f;
        const geometry::Rect box{mid.x - ts.x / 2, mid.y - ts.y / 2, mid.x + ts.x / 2, mid.y + ts.y / 2};
        // Only the label is skipped; the pair's line is already drawn and may still cross the
        // canvas.
        if (!kit::shapes::shows(rect, box)) continue;
        text_at(&dl, {box.min_x, box.min_y}, 11.0f, IM_COL32_WHITE, text);
        kit::current().note("meta-node pair label", box);
      }
  }

  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto c = color(i);
    const ImVec2 p = centre(i);
    // Drawn after the connections, so rings and names lie over the lines. The faint fill lets the
    // members show through.
    kit::shapes::disc(dl, rect, p, radius(i), IM_COL32(c.r, c.g, c.b, 46), IM_COL32(c.r, c.g, c.b, 255), 2.0f);
    const std::string text = fmt::format("{} · {}", groups[i].name, display::count(groups[i].count));
    if (const auto b = boxed_label(dl, rect, p, 13.0f, text, IM_COL32(0, 0, 0, 255), IM_COL32(c.r, c.g, c.b, 255)))
      kit::current().note("meta-node label", *b);
  }
  dl.PopClipRect();
}

}  // namespace layer
}  // namespace zorva::app::views
