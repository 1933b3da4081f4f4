/*
 * Draws the lens over the canvas and the panel that controls it; the two meet only in the window
 * state. lens_panel sends mode and category changes as a script command, while the radius goes
 * through a setter and the magnification slider edits the state in place. draw_on_canvas reads
 * those values back, finds the lens' circle on screen and in the world, samples the nodes and
 * edges around it, and lets the mode decide how they are drawn. The ring and the caption come
 * last, whatever the mode.
 */
#include "lens/lens.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "kit/options.h"
#include "kit/theme.h"
#include "lens/geometry.h"
#include "ui/camera.h"
#include "ui/pickers.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/script/command.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::lens {

namespace ws = workbench::state;

namespace {

std::array<std::uint8_t, 3> rgb_of(const render::scene::Scene& scene, std::uint32_t node) {
  const auto c = render::scene::node_color(scene, node);
  // Only the three colour channels are taken; callers supply the alpha themselves through
  // premultiplied().
  const kit::Rgba b = kit::from_unit(c[0], c[1], c[2]);
  return {b.r, b.g, b.b};
}

// An edge's colour: its source's, or of an undirected edge the mean of its two ends', which
// no order of its file moves.
std::array<std::uint8_t, 3> edge_rgb(const render::scene::Scene& scene, bool directed, std::uint32_t a, std::uint32_t b) {
  const auto x = rgb_of(scene, a);
  if (directed) return x;
  const auto y = rgb_of(scene, b);
  // The sum is formed as int, so two bytes cannot overflow it, and the + 1 rounds halves up: 10
  // and 13 give 12. Swapping the ends gives the same mean.
  const auto mean = [](std::uint8_t p, std::uint8_t q) { return static_cast<std::uint8_t>((p + q + 1) / 2); };
  return {mean(x[0], y[0]), mean(x[1], y[1]), mean(x[2], y[2])};
}

// The lens's colours are premultiplied; the painter blends straight alpha.
ImU32 im(std::array<std::uint8_t, 4> c) { return kit::straight({c[0], c[1], c[2], c[3]}); }

}  // namespace

void draw_on_canvas(const ws::WindowState& s, const geometry::Rect& rect, ImDrawList& dl, ImDrawList& over) {
  const workbench::window::PanelsArea& pa = ws::panels_area(s);
  const workbench::window::ViewArea& va = ws::view_area(s);
  // Past this line the view exists, which the dereferences of va.view below rely on.
  if (pa.lens.mode == workbench::window::LensMode::Off || !va.view) return;
  const workbench::window::PositionsHandle& positions = workbench::window::view_layout(*va.view).positions;
  const workbench::window::SceneHandle& styled = workbench::window::view_style(*va.view).style_result;
  // Without a layout there are no positions and without a style no colours, so a null in either
  // handle draws nothing.
  if (!positions || !styled) return;
  const render::scene::Scene& scene = *styled;
  const bool directed = workbench::window::view_dataset(*va.view).dataset->directed();
  const auto& index = *positions;
  const auto& pos = *index.positions;
  const float R = pa.lens.radius;

  Vec2 centre;
  if (pa.lens.position) {
    // A pinned position is a fraction of the canvas rectangle, so the lens keeps its relative
    // place when the canvas is resized: 0.25 across a canvas from x = 100 to 900 is x = 300. The
    // pointer is not consulted in this case.
    centre = {rect.min_x + rect.width() * (*pa.lens.position)[0], rect.min_y + rect.height() * (*pa.lens.position)[1]};
  } else {
    if (!ImGui::IsMousePosValid()) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // The border still counts as inside; beyond it an unpinned lens disappears.
    if (m.x < rect.min_x || m.x > rect.max_x || m.y < rect.min_y || m.y > rect.max_y) return;
    centre = {m.x, m.y};
  }
  const ui::CanvasFrame frame{{rect.min_x, rect.min_y}, va.canvas_size, va.pixels_per_point};
  const ui::CameraView& cam = workbench::window::view_camera(*va.view).camera;
  const auto c = ui::screen_to_world(frame, cam, centre);
  // The circle's radius in world units: points become pixels, and the zoom divides pixels into
  // world units. With 2 pixels per point, R = 140 and a zoom of 4, rho is 70.
  const double rho = static_cast<double>(va.pixels_per_point) * R / cam.zoom;
  const workbench::window::SelectionHandle& shown = workbench::window::view_filter(*va.view).filter_result;
  // The spatial index is asked for rectangles, so this is the square around the world circle. Its
  // corners reach outside the circle, which is why the nodes are narrowed by radius and the edges
  // are clipped or cut off later.
  const geometry::Rect wr{static_cast<float>(c[0] - rho), static_cast<float>(c[1] - rho),
                                 static_cast<float>(c[0] + rho), static_cast<float>(c[1] + rho)};

  // Nodes: the exact count sets the stride; kept when shown and inside the circle.
  const std::uint64_t kn = node_stride(render::spatial::count_in_rect(*index.spatial, wr, pos));
  std::vector<std::uint32_t> nodes;
  // The stride was chosen from the whole square, before the filter and the radius remove nodes.
  // The list may therefore end up far shorter than the sampling limit, and its size counts the
  // dots drawn, not the nodes that lie under the lens.
  render::spatial::sample_nodes_in_rect(*index.spatial, wr, pos, kn, nodes);
  std::erase_if(nodes, [&](std::uint32_t n) { return !ws::shown_by_filter(shown, n); });
  ::zorva::workbench::lens::keep_within_radius(nodes, nullptr, pos, c, rho);

  const auto category = pa.lens.category;
  const auto* cats = scene.categories.get();
  const bool category_mode = pa.lens.mode == workbench::window::LensMode::Category;
  // The Category branch dereferences both category and cats, and may do so only when this is true.
  const bool category_ready = category_mode && category && cats;
  std::vector<std::uint32_t> edges;
  // The stride follows the estimated number of nodes in the square, not the number of edges: an
  // estimate of 60,000 gives 2, and 60,001 gives 3.
  const std::uint64_t ke = edge_stride(render::spatial::estimate_in_rect(*index.spatial, wr));
  // A Category lens with nothing to select by draws dots alone, so it skips the edge query.
  if (!category_mode || category_ready) {
    render::spatial::sample_edges_in_rect(*index.spatial, wr, pos, index.sources(), index.targets(), ke, edges);
    // An edge needs both ends to pass the filter. The test does not look at the sampled nodes, so
    // an edge can be drawn although one of its ends has no dot.
    std::erase_if(edges, [&](std::uint32_t e) {
      return !ws::shown_by_filter(shown, index.sources()[e]) ||
             !ws::shown_by_filter(shown, index.targets()[e]);
    });
  }

  const ImVec2 mid(centre[0], centre[1]);
  // An opaque disc hides the picture already in the list; it has to be added before the lens' own
  // contents, since later shapes cover earlier ones.
  dl.AddCircleFilled(mid, R, IM_COL32(0, 0, 0, 255), 64);
  // The undistorted screen position, for Raw and Category; the fisheye computes its own.
  const auto screen = [&](std::uint32_t n) { return ui::world_to_screen(frame, cam, {pos[n][0], pos[n][1]}); };
  std::string caption;
  const ImU32 faint = IM_COL32(12, 12, 12, 12);
  switch (pa.lens.mode) {
    case workbench::window::LensMode::Raw: {
      // Edges go in before nodes so that the dots stay on top. Ends may lie far outside the lens,
      // hence the clipping; alpha 114 of 255, about 45 %, lets crossing edges show through one
      // another.
      for (std::uint32_t e : edges) {
        const std::uint32_t a = index.sources()[e], b = index.targets()[e];
        if (const auto seg = clip_to_circle(screen(a), screen(b), centre, R))
          dl.AddLine(ImVec2(seg->first[0], seg->first[1]), ImVec2(seg->second[0], seg->second[1]),
                     im(premultiplied(edge_rgb(scene, directed, a, b), 114)), 1.0f);
      }
      for (std::uint32_t n : nodes) {
        const auto p = screen(n);
        dl.AddCircleFilled(ImVec2(p[0], p[1]), 2.5f, im(premultiplied(rgb_of(scene, n), 255)));
      }
      caption = raw_caption(nodes.size(), edges.size(), kn, ke);
      break;
    }
    case workbench::window::LensMode::Category: {
      if (!category_ready) {
        for (std::uint32_t n : nodes) {
          const auto p = screen(n);
          dl.AddCircleFilled(ImVec2(p[0], p[1]), 1.2f, faint);
        }
        caption = std::string(kChooseCategory);
        break;
      }
      // A node beyond the end of the codes counts as belonging to no category, which also keeps
      // the lookup in bounds.
      const auto in_g = [&](std::uint32_t n) { return n < cats->codes.size() && cats->codes[n] == *category; };
      for (std::uint32_t e : edges) {
        const std::uint32_t a = index.sources()[e], b = index.targets()[e];
        // Only edges within the category remain: one end outside it is enough to drop an edge.
        if (!in_g(a) || !in_g(b)) continue;
        if (const auto seg = clip_to_circle(screen(a), screen(b), centre, R))
          dl.AddLine(ImVec2(seg->first[0], seg->first[1]), ImVec2(seg->second[0], seg->second[1]),
                     im(premultiplied(edge_rgb(scene, directed, a, b), 127)), 1.0f);
      }
      // Counted over the kept nodes, as is the total beside it, so the caption gives a share of
      // the dots in the lens and not of the dataset.
      std::uint64_t members = 0;
      for (std::uint32_t n : nodes) {
        const auto p = screen(n);
        if (in_g(n)) {
          ++members;
          dl.AddCircleFilled(ImVec2(p[0], p[1]), 3.0f, im(premultiplied(rgb_of(scene, n), 255)));
        } else {
          dl.AddCircleFilled(ImVec2(p[0], p[1]), 1.2f, faint);
        }
      }
      caption = category_caption(render::scene::node_label(cats->labels, *category), members, nodes.size());
      break;
    }
    case workbench::window::LensMode::Fisheye: {
      // The world circle and the screen circle share a centre and matching radii, so a node at
      // distance rho lands on the ring and everything nearer the middle is spread outward.
      Fisheye f;
      f.world_centre = c;
      f.world_radius = rho;
      f.screen_centre = centre;
      f.radius = R;
      f.magnify = pa.lens.magnification;
      for (std::uint32_t e : edges) {
        const std::uint32_t a = index.sources()[e], b = index.targets()[e];
        const auto pts = f.edge({pos[a][0], pos[a][1]}, {pos[b][0], pos[b][1]});
        // Sampling starts at the source and stops at the first point outside, so an edge whose
        // source is outside gives no points, while one that leaves the lens is drawn up to its
        // last sample inside.
        if (pts.size() < 2) continue;
        std::vector<ImVec2> line;
        for (const auto& p : pts) line.emplace_back(p[0], p[1]);
        // The flags of 0 leave the line open, so its last point is not joined back to the first.
        dl.AddPolyline(line.data(), static_cast<int>(line.size()), im(premultiplied(edge_rgb(scene, directed, a, b), 102)), 0, 1.0f);
      }
      for (std::uint32_t n : nodes) {
        const auto l = f.local({pos[n][0], pos[n][1]});
        const auto p = f.screen(l);
        dl.AddCircleFilled(ImVec2(p[0], p[1]), f.node_radius(l), im(premultiplied(rgb_of(scene, n), 255)));
      }
      caption = fisheye_caption(f.magnify, nodes.size(), kn);
      break;
    }
    // Off has returned at the top; the case is here so that the switch names the mode.
    case workbench::window::LensMode::Off: break;
  }
  // Drawn after the contents so that the rim covers the ends of clipped lines.
  dl.AddCircle(mid, R, IM_COL32(237, 237, 237, 255), 64, 1.5f);
  // A category's name may be of any length: the caption keeps within the canvas.
  const std::string line = kit::fit_line(kit::Family::Proportional, 11, caption, rect.width() - 24.0f).text;
  const ImVec2 ts = kit::text_size(kit::Family::Proportional, 11, line);
  // Centred under the lens, 4 points below the rim, using the width of the line after fitting.
  const ImVec2 at(centre[0] - ts.x / 2.0f, centre[1] + R + 4.0f);
  const kit::Rect backdrop{at.x - 6.0f, at.y - 3.0f, at.x + ts.x + 6.0f, at.y + ts.y + 3.0f};
  // The backdrop must enter the list before the text, or it would cover it.
  glass::fill(over, backdrop, 4.0f);
  kit::current().note("lens caption", backdrop);
  kit::paint_text(over, kit::Family::Proportional, 11, at, {220, 220, 220, 255}, line);
}

}  // namespace zorva::app::lens

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// These words are the mode argument of the script command, so changing one changes what is sent.
// The return after the switch serves a value outside the enumeration.
std::string_view lens_word(workbench::window::LensMode mode) {
  switch (mode) {
    case workbench::window::LensMode::Off: return "off";
    case workbench::window::LensMode::Raw: return "raw";
    case workbench::window::LensMode::Category: return "category";
    case workbench::window::LensMode::Fisheye: return "fisheye";
  }
  return "off";
}

// The controls are drawn only while a dataset is open, as the dispatcher needs.
void set_lens(ws::WindowState& s, workbench::window::LensMode mode, std::optional<std::uint32_t> category = std::nullopt) {
  ws::apply_or_notify(s, script::cmd::Lens{std::string(lens_word(mode)), category});
}

}  // namespace

// Builds the section from top to bottom and returns as soon as the current mode has no further
// controls. pa refers to the live state, so the tests after set_lens see the mode that call left
// behind.
void lens_panel(workbench::state::WindowState& s) {
  workbench::window::PanelsArea& pa = ws::panels_area(s);
  const workbench::window::ViewArea& va = ws::view_area(s);
  static constexpr kit::SegmentOption<workbench::window::LensMode> kModes[] = {
      {"Off", workbench::window::LensMode::Off, {}},
      {"Raw edges", workbench::window::LensMode::Raw, "every edge under the lens, unaggregated"},
      {"Category", workbench::window::LensMode::Category, "only one category or community under the lens"},
      {"Fisheye", workbench::window::LensMode::Fisheye, "magnify the middle of the lens"},
  };
  // The control edits a local copy, so the state changes only through the command. No category is
  // passed with a plain change of mode.
  if (workbench::window::LensMode mode = pa.lens.mode; kit::segmented(mode, kModes).changed) set_lens(s, mode);
  if (pa.lens.mode == workbench::window::LensMode::Off) {
    kit::caption("A lens follows the pointer over the canvas and shows a different view inside it.");
    return;
  }
  if (float radius = pa.lens.radius; kit::slider_row("Radius", radius, 40.0f, 400.0f, kit::ValueForm::Points).changed)
    ws::set_lens_radius(s, radius);
  // Unlike the radius, this slider writes straight into the state. A value of 3 enlarges the
  // middle 4 times, since the fisheye uses m + 1 there.
  if (pa.lens.mode == workbench::window::LensMode::Fisheye)
    kit::slider_row("Magnify", pa.lens.magnification, 1.0f, 10.0f, kit::ValueForm::MultiplierAfter);
  if (pa.lens.mode != workbench::window::LensMode::Category || !va.view) return;
  const render::scene::Scene* scene = workbench::window::view_style(*va.view).style_result.get();
  if (!scene || !scene->categories) {
    kit::caption("Colour by a partition or categorical column first.");
    return;
  }
  const auto& cats = *scene->categories;
  // One slot per label, indexed by category code. Codes without a count stay at 0 and are still
  // listed; counts whose code has no label are left out.
  std::vector<std::uint64_t> counts(cats.labels.size(), 0);
  for (const auto& [code, n] : cats.counts)
    if (code < counts.size()) counts[code] = n;
  // A category with an empty or absent label is shown by its number, such as #7.
  const auto name = [&](std::uint32_t id) {
    return id < cats.labels.size() && !cats.labels[id].empty() ? cats.labels[id] : std::string("#").append(std::to_string(id));
  };
  std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
  for (std::uint32_t id : lens::categories_by_size(counts)) entries.emplace_back(id, counts[id]);
  // The callback captures locals of this function by reference, so it has to run before lens_panel
  // returns.
  kit::drop_down("lens-category", pa.lens.category ? name(*pa.lens.category) : std::string("Choose a category\u2026"), -1.0f,
                 [&] {
                   // The list works on a copy, and a pick is sent together with the mode, because
                   // the command carries both.
                   std::optional<std::uint32_t> chosen = pa.lens.category;
                   if (ui::lens_category_list(entries, cats.labels, chosen)) set_lens(s, workbench::window::LensMode::Category, chosen);
                 });
}

}  // namespace zorva::app::ui
