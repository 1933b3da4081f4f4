// The Communities window: the community-by-community matrix, the attribute flows and the
// member matrix of one community.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "kit/options.h"
#include "painter/textures.h"
#include "ui/area_memory.h"
#include "ui/format.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/communities.h"
#include "zorva/workbench/views/flows.h"
#include "zorva/workbench/views/texts.h"
#include "zorva/workbench/views/label_pass.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/communities.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wc = workbench::communities;

// The choice is written straight into the caller's panel state, so communities_window already
// switches to the new tab in the frame of the click.
void tabs(workbench::window::CommunitiesTab& tab) {
  using enum workbench::window::CommunitiesTab;
  constexpr std::pair<workbench::window::CommunitiesTab, const char*> kTabs[] = {
      {Matrix, "Matrix"}, {Sankey, "Sankey"}, {InsideOne, "Inside one"}};
  for (const auto& [value, name] : kTabs) {
    // The first entry starts the row, so it must not be joined to whatever was drawn before it.
    if (value != Matrix) ImGui::SameLine();
    if (kit::stock_selectable(name, tab == value, 0, text_size(ImGui::GetFontSize(), name))) tab = value;
  }
}

// Draws the matrix from the contracted community graph and turns clicks on it into node-set
// changes or a request for a member matrix. Three indices are in play: a drawn position (k, l), an
// index into g.nodes (r, c), and the community code held in a node's group.
void matrix_tab(ws::WindowState& s, const workbench::window::ViewArea& v, workbench::window::PanelsArea& p, ui::CommunitiesMemory& memory,
                const std::string& source, const wc::CategoryLookup& coloring) {
  const auto& mg = workbench::window::view_communities(*v.view).meta_graph;
  if (!mg.data) {
    kit::plain("contracting communities…");
    return;
  }
  const wc::MetaGraph& g = *mg.data;
  // The slider edits a signed copy; the stored unsigned value changes only when the slider reports
  // an edit.
  int shown = static_cast<int>(p.panels.matrix_shown);
  kit::plain("communities");
  ImGui::SameLine();
  if (kit::stock_slider(kit::unlabelled("shown"), shown, 4, 80)) p.panels.matrix_shown = static_cast<std::uint32_t>(shown);
  // The stored setting may exceed the number of communities, so it is capped here and left
  // unchanged for a graph with more of them. Zero must stop here, because the cell size below
  // divides by n.
  const std::size_t n = std::min<std::size_t>(g.nodes.size(), p.panels.matrix_shown);
  if (n == 0) return;
  const bool directed = workbench::window::view_dataset(*v.view).dataset->directed();
  // counts is a flat n by n table, row by row, addressed by g.nodes index and not by drawn
  // position. With n = 3, the count for r = 2 and c = 1 is entry 2 * 3 + 1 = 7.
  const auto counts = wc::count_matrix(g, n, directed);
  // order maps each drawn position to a g.nodes index. Rows and columns share it, so a community's
  // links to itself stay on the diagonal whatever the ordering.
  const auto order = wc::ordering(p.panels.matrix_order, source, n, mg.key.value_or(""), counts);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float side = static_cast<float>(wc::grid_side(avail.x, avail.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // One item covers the 110 pixel label strip and the square, so hovering a row label counts as
  // hovering the matrix. Everything after it is painted over this area by the draw list.
  ImGui::InvisibleButton("matrix", {110.0f + side, 4.0f + side});
  note_item("community matrix");
  const bool hovered = ImGui::IsItemHovered();
  const float grid_left = at.x + 110.0f, cell = side / static_cast<float>(n);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // "none" cells are nearly clear; the canvas under the glass must not show through them.
  dl->AddRectFilled({grid_left, at.y}, {grid_left + side, at.y + side}, pm(14, 14, 17, 255));
  for (std::size_t k = 0; k < n; ++k) {
    const auto code = g.nodes[order[k]].group;
    const std::string label = workbench::text::take_chars(wc::display_name(coloring, code), 18);
    // The label follows the cell height within readable limits: a 10 pixel cell gives size 8, a 5
    // pixel cell is held at 7 and a 20 pixel cell at 11.
    const float size = std::clamp(0.8f * cell, 7.0f, 11.0f);
    const ImVec2 ts = text_size(size, label);
    // Right-aligned, ending 4 pixels before the grid, and centred on the row's height.
    text_at(dl, {grid_left - 4.0f - ts.x, at.y + (static_cast<float>(k) + 0.5f) * cell - ts.y / 2}, size,
            pm(wc::display_color(coloring, code)), label);
    for (std::size_t l = 0; l < n; ++l) {
      const std::size_t r = order[k], c = order[l];
      const double count = counts[r * n + c];
      const ImVec2 p0{grid_left + static_cast<float>(l) * cell, at.y + static_cast<float>(k) * cell};
      // Half a pixel is left free at the right and bottom of each cell so the dark backing shows
      // as a grid line. The colour compares the count with the expected one for the same pair.
      dl->AddRectFilled(p0, {p0.x + cell - 0.5f, p0.y + cell - 0.5f}, pm(wc::cell_color(count, wc::expected(g, r, c, directed))));
    }
  }
  if (hovered) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (const auto h = wc::hit(m.x, m.y, grid_left, at.y, cell, n)) {
      // Both fields are used as indices before the label flag is looked at, so a hit on a label
      // must also carry a row and column below n.
      const std::size_t r = order[h->row], c = order[h->column];
      if (!h->label)
        kit::tooltip(wc::cell_tooltip(wc::display_name(coloring, g.nodes[r].group),
                                      wc::display_name(coloring, g.nodes[c].group), counts[r * n + c],
                                      wc::expected(g, r, c, directed), directed));
      // The double click has to be tested first, since ImGui also reports a plain click in that
      // frame and the press would otherwise only change the node set. The first click of the pair
      // has already done so.
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && r == c) {
        // Remembered so that inside_tab can tell when the matrix it holds is not the one last
        // asked for.
        memory.asked = g.nodes[r].group;
        ws::start_member_matrix(s, g.nodes[r].group);
      } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        std::vector<std::uint32_t> codes{g.nodes[r].group};
        // A diagonal cell names one community, which must not be applied twice.
        if (r != c) codes.push_back(g.nodes[c].group);
        // Ctrl adds the communities to the node set; otherwise the first replaces it.
        const bool add = ImGui::GetIO().KeyCtrl;
        const store::dataset::Dataset& ds = *workbench::window::view_dataset(*v.view).dataset;
        for (std::size_t i = 0; i < codes.size(); ++i) {
          // Only the first community may replace the set. A plain click on the cell of A and B
          // runs Replace A, then Add B; with Ctrl both are Add. A failure ends the loop, so B is
          // never added to a set that A failed to replace.
          const auto op = i == 0 && !add ? script::SetOp::Replace : script::SetOp::Add;
          if (!ws::apply_or_notify(s, script::cmd::Set{op, ws::category_term(ds, source, codes[i])})) break;
        }
      }
    }
  }
  caption(wc::caption(n, g.nodes.size(), directed), true);
}

// Draws values on the left, communities in the middle and values on the right. Ribbons go first so
// bars and labels lie on top, and labels are placed only after the heights of their whole column
// are known.
void sankey_diagram(const workbench::jobs::FlowsResult& f, const wc::CategoryLookup& coloring, const std::string& attr) {
  namespace wf = workbench::flows;
  namespace wl = workbench::labels;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Keeps 52 pixels below for the caption, but never shrinks under 300 by 240, so a tiny window
  // overflows instead of collapsing the layout.
  const ImVec2 size{std::max(avail.x, 300.0f), std::max(avail.y - 52.0f, 240.0f)};
  ImGui::Dummy(size);
  const float left = at.x, right = at.x + size.x, middle = (left + right) / 2.0f;
  const wf::Sankey d = wf::sankey(f, left, right, at.y, at.y + size.y);
  // One row more than the named communities, for the grouped rest. With 12 communities nc is 13,
  // and index 12 gets the grey colour and the name "other".
  const std::size_t nc = f.communities.size() + 1;
  const auto community_color = [&](std::size_t c) {
    return c + 1 < nc ? wc::display_color(coloring, f.communities[c]) : 0xFF6E6E6Eu;
  };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (const auto& band : d.bands) paint_ribbon(dl, band, pm(wf::ribbon_color(community_color(band.color_row), 0.45, 115)));
  const ImU32 bar = pm(200, 200, 200, 255), white = pm(255, 255, 255, 255), leader = pm(150, 150, 150, 255);
  const float top = at.y, bottom = at.y + size.y;
  // A column's labels are spread apart so that small bars' labels do not pile up: each stays
  // centred on its bar where it can, the rest move (with a line back to their bar) or, when
  // the column cannot hold them all, the smallest bars' give way.
  const auto column = [&](const std::vector<wf::Span>& bars, const std::vector<float>& heights) {
    std::vector<float> centres;
    std::vector<double> weights;
    for (const auto& b : bars) {
      centres.push_back((b.y0 + b.y1) / 2);
      // A bar's height serves as its weight, which decides whose label gives way when space runs
      // out.
      weights.push_back(b.y1 - b.y0);
    }
    return wl::spread_column(centres, heights, weights, top, bottom, 1.0f);
  };
  std::vector<float> value_heights;
  // Measured once for both sides, because left and right bars follow the same order of value
  // names.
  for (const auto& name : f.value_names) value_heights.push_back(text_size(11.0f, name).y);
  for (std::size_t v = 0; v < d.left.size(); ++v) {
    dl->AddRectFilled({left + 110.0f, d.left[v].y0}, {left + 124.0f, d.left[v].y1}, bar, 2.0f);
    dl->AddRectFilled({right - 124.0f, d.right[v].y0}, {right - 110.0f, d.right[v].y1}, bar, 2.0f);
  }
  for (const bool on_left : {true, false}) {
    const auto& bars = on_left ? d.left : d.right;
    const auto placed = column(bars, value_heights);
    for (std::size_t v = 0; v < bars.size() && v < placed.size(); ++v) {
      // An empty place means the column had no room for this label; its bar is still drawn.
      if (!placed[v]) continue;
      const std::string& name = f.value_names[v];
      const ImVec2 ts = text_size(11.0f, name);
      const float y = *placed[v], bar_y = (bars[v].y0 + bars[v].y1) / 2;
      // Labels use the outer 110 pixels beside the bars: on the left they end 4 pixels before the
      // bar, on the right they start 4 pixels after it.
      const float x = on_left ? left + 106.0f - ts.x : right - 106.0f;
      // A shift of up to one pixel is not visible as a move, so no leader line is drawn for it.
      if (std::fabs(y - bar_y) > 1.0f) {
        const float edge = on_left ? left + 110.0f : right - 110.0f, near = on_left ? left + 107.0f : right - 107.0f;
        dl->AddLine({edge, bar_y}, {near, y}, leader, 1.0f);
      }
      text_at(dl, {x, y - ts.y / 2}, 11.0f, white, name);
    }
  }
  std::vector<wf::Span> labelled_bars;
  std::vector<float> community_heights;
  std::vector<std::string> community_names;
  for (std::size_t c = 0; c < d.middle.size(); ++c) {
    const auto& m = d.middle[c];
    dl->AddRectFilled({middle - 7.0f, m.y0}, {middle + 7.0f, m.y1}, pm(community_color(c)), 2.0f);
    // Bars of 10 pixels or less get no label and take no part in the spreading. The three label
    // lists are filled together after this test, so they share the index k, which can differ from
    // the community index c.
    if (m.y1 - m.y0 <= 10.0f) continue;
    const std::string name = c + 1 < nc ? wc::display_name(coloring, f.communities[c]) : "other";
    community_names.emplace_back(wf::community_label(name));
    // The extra 3 pixels cover the dark plate, which reaches 1.5 pixels past the text above and
    // below; without them neighbouring plates could overlap.
    community_heights.push_back(text_size(10.0f, community_names.back()).y + 3.0f);
    labelled_bars.push_back(m);
  }
  const auto community_places = column(labelled_bars, community_heights);
  for (std::size_t k = 0; k < labelled_bars.size() && k < community_places.size(); ++k) {
    if (!community_places[k]) continue;
    const std::string& label = community_names[k];
    const ImVec2 ts = text_size(10.0f, label);
    const ImVec2 p{middle + 10.0f, *community_places[k] - ts.y / 2};
    // These labels lie over the ribbons, so they need a dark plate to stay readable.
    dl->AddRectFilled({p.x - 1.5f, p.y - 1.5f}, {p.x + ts.x + 1.5f, p.y + ts.y + 1.5f}, pm(0, 0, 0, 190), 2.0f);
    text_at(dl, p, 10.0f, white, label);
  }
  if (f.directed)
    caption(fmt::format("{} edges. Left: edges from nodes with each {} value into each community; right: from each "
                        "community to nodes with each value. The 12 largest communities and 8 most common values; the "
                        "rest grouped.",
                        display::count(d.edges), attr),
            true);
  else
    caption(fmt::format("{} edges. Both sides: edges between nodes with each {} value and each community, counted from "
                        "both ends. The 12 largest communities and 8 most common values; the rest grouped.",
                        display::count(d.edges), attr),
            true);
}

// Lets the user pick a categorical node property, keeps the flow job in step with the choice and
// draws the result that is held.
void sankey_tab(ws::WindowState& s, const workbench::window::ViewArea& v, workbench::window::Panels& p, const std::string& source) {
  std::vector<std::string> attributes;
  using K = store::schema::PropType::Kind;
  for (const auto& f : workbench::window::view_dataset(*v.view).dataset->node_props.fields)
    if (f.type.kind() == K::Categorical) attributes.push_back(f.name);
  if (attributes.empty()) {
    kit::plain("This dataset has no categorical node property.");
    return;
  }
  auto& attr = p.flows_attribute;
  // The remembered attribute may be empty or absent from the current dataset; the first
  // categorical property then takes its place.
  if (std::find(attributes.begin(), attributes.end(), attr) == attributes.end()) attr = attributes.front();
  ImGui::AlignTextToFramePadding();
  kit::field_label("attribute");
  ImGui::SameLine();
  kit::drop_down("attribute", attr, 200.0f, [&] { kit::text_options(attributes, attr); });
  // One job at a time: a new attribute is asked for once the running job has answered.
  const render::scene::Scene& scene = *workbench::window::view_style(*v.view).style_result;
  // The key names what the flows depend on: the attribute, the colouring source and the style
  // generation. A change in one of them makes the held result stale.
  const std::string key = fmt::format("{}|{}|{}", attr, source, scene.style_generation);
  if (p.flows.key != key && !p.flows.in_flight) ws::start_sankey_job(s, attr, key);
  if (!p.flows.data) {
    kit::plain("counting flows…");
    return;
  }
  const auto held = p.flows.data;
  sankey_diagram(*held, *scene.categories, attr);
}

using ui::MatrixZoom;

// Zooms by wheel steps keeping the cell under (fx, fy), fractions of the square, in place.
void zoom_at(MatrixZoom& z, std::uint32_t n, float wheel, float fx, float fy) {
  // Each wheel step scales the span by 0.8. With n = 100 and span 100, one step at the centre
  // gives span 80: the cell under the pointer is 50, so the origin becomes 50 - 40 = 10.
  const double wanted = static_cast<double>(z.span) * std::pow(0.8, static_cast<double>(wheel));
  // The span stays between 8 cells and the whole matrix. For fewer than 8 members the lower bound
  // drops to n, since a clamp needs its lower bound no higher than its upper one.
  const auto span = static_cast<std::uint32_t>(std::clamp(std::round(wanted), std::min(8.0, static_cast<double>(n)),
                                                          static_cast<double>(n)));
  const auto place = [&](std::uint32_t origin, float f) {
    const double under = origin + std::clamp(static_cast<double>(f), 0.0, 1.0) * z.span;
    const double start = std::round(under - std::clamp(static_cast<double>(f), 0.0, 1.0) * span);
    // Keeps origin + span within n, which later indexing into the members relies on. The
    // subtraction cannot wrap, as span is at most n.
    return static_cast<std::uint32_t>(std::clamp(start, 0.0, static_cast<double>(n - span)));
  };
  z.row0 = place(z.row0, fy);
  z.col0 = place(z.col0, fx);
  // Must come last: place still reads the old span to find the cell under the pointer.
  z.span = span;
}

// Shows the member matrix of one community, with zoom, tooltip and selection of a row's node. The
// zoom and both textures live in memory, so they last from frame to frame.
void inside_tab(ws::WindowState& s, const workbench::window::ViewArea& v, const workbench::window::Panels& p, ui::CommunitiesMemory& memory,
                const wc::CategoryLookup& coloring) {
  if (p.matrix_busy) {
    kit::plain("building the matrix…");
    return;
  }
  // Explains why a double click brought no new matrix: the community asked for is not the one held
  // and is over the size limit. An earlier matrix, if there is one, is still drawn below the
  // message.
  if (const auto asked = memory.asked; asked && (!p.matrix || p.matrix->code != *asked)) {
    if (const auto it = coloring.counts.find(*asked); it != coloring.counts.end() && it->second > 3000)
      kit::text_wrapped(fmt::format("{} has {} members; the matrix drill-down takes up to 3 000",
                                    wc::display_name(coloring, *asked), display::count(it->second)));
  }
  if (!p.matrix) {
    kit::text_wrapped("Double-click a diagonal cell of the matrix to look inside a community (up to 3 000 members).");
    return;
  }
  const auto& m = *p.matrix;
  const std::size_t n = m.members.size();
  kit::plain(wc::member_header(wc::display_name(coloring, m.code), n, m.edge_count));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float side = std::max(std::min(avail.x, std::max(avail.y - 36.0f, 0.0f)), 200.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("nodetrix", {side, side});
  note_item("member matrix");
  const bool hovered = ImGui::IsItemHovered(), clicked = ImGui::IsItemClicked();
  const std::string key = wc::texture_key(m.code, p.matrix.get());
  MatrixZoom& z = memory.zoom;
  // A new key resets the zoom to the full matrix. A span or origin kept from a larger community
  // could reach past the members of this one.
  if (z.key != key) z = MatrixZoom{key, static_cast<std::uint32_t>(n), 0, 0};
  if (hovered && ImGui::GetIO().MouseWheel != 0.0f)
    zoom_at(z, static_cast<std::uint32_t>(n), ImGui::GetIO().MouseWheel, (ImGui::GetIO().MousePos.x - at.x) / side,
            (ImGui::GetIO().MousePos.y - at.y) / side);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Empty cells would let the blurred canvas through and read as structure.
  dl->AddRectFilled(at, {at.x + side, at.y + side}, pm(14, 14, 17, 255));
  const ImTextureID whole = member_texture(memory.member, key, static_cast<std::uint32_t>(n), m.pixels);
  // The side is in logical units, while pooling needs real pixels: a side of 400 at a scale of 2
  // gives 800.
  const auto pixels = static_cast<std::uint32_t>(side * ImGui::GetIO().DisplayFramebufferScale.x);
  // More cells than pixels means several cells share one pixel. The view key holds the origin,
  // span and pixel count, so the pooled texture is told apart for every zoom and window size.
  if (z.span > pixels && pixels > 0) {
    // Shrunk: pooled here, since filtering would average a lone filled cell away.
    const std::string view_key = fmt::format("{}|{}|{}|{}|{}", key, z.row0, z.col0, z.span, pixels);
    const ImTextureID tex = member_view_texture(
        memory.member_view, view_key, pixels, pool_max(m.pixels, static_cast<std::uint32_t>(n), z.row0, z.col0, z.span, pixels));
    if (tex) dl->AddImage(tex, at, {at.x + side, at.y + side});
  } else if (whole) {
    const float nf = static_cast<float>(n);
    // The zoom is done by texture coordinates alone. With n = 100, col0 = 10 and span 80, the
    // square shows the range 0.1 to 0.9 across.
    dl->AddImage(whole, at, {at.x + side, at.y + side}, {static_cast<float>(z.col0) / nf, static_cast<float>(z.row0) / nf},
                 {static_cast<float>(z.col0 + z.span) / nf, static_cast<float>(z.row0 + z.span) / nf});
  }
  if (hovered) {
    const ImVec2 ptr = ImGui::GetIO().MousePos;
    if (const auto cell = wc::member_cell(ptr.x, ptr.y, at.x, at.y, side, z.span)) {
      // The hit is relative to the visible square, so the zoom origin is added to reach the member
      // index. A hit on visible row 5 with row0 = 10 is member 15.
      const std::uint32_t row = z.row0 + (*cell)[0], column = z.col0 + (*cell)[1];
      const auto& ds = *workbench::window::view_dataset(*v.view).dataset;
      kit::tooltip(fmt::format("row {} {} column {}\nclick: select the row's node",
                               store::ids::node_id_text(ds, m.members[row]), ds.directed() ? "→" : "–",
                               store::ids::node_id_text(ds, m.members[column])));
      if (clicked) {
        ws::apply_or_notify(s, ws::select_node(s, m.members[row]));
        ws::request_labels(s);
      }
    }
  }
  // An undirected community's picture is symmetric: its rows do not send.
  caption(workbench::window::view_dataset(*v.view).dataset->directed()
              ? "Rows send, columns receive; members in reverse Cuthill–McKee order, so dense blocks and chains sit "
                "near the diagonal."
              : "Members in reverse Cuthill–McKee order, so dense blocks and chains sit near the diagonal.",
          true);
}

}  // namespace

// Draws the tab bar, then the chosen tab once a view and a categorical colouring exist. The tab
// functions dereference the view and the style result without checking, so they must only be
// reached past these returns.
void communities_window(ws::WindowState& s, ui::CommunitiesMemory& memory) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& p = ws::panels_area(s);
  // Drawn before the early returns, so the tab can be changed even while there is nothing to show.
  tabs(p.panels.communities_tab);
  ImGui::Separator();
  if (!v.view) return;
  const auto& scene = workbench::window::view_style(*v.view).style_result;
  if (!scene || !scene->categories) {
    kit::plain("Colour by a partition (e.g. analysis:leiden) or a categorical property first.");
    return;
  }
  ws::start_layer_jobs(s);
  // The colouring source as text ties the tabs to the same partition: it goes into the matrix
  // ordering, the node-set terms and the key of the flow job.
  const std::string source = workbench::window::view_style(*v.view).style.color.source.to_text();
  switch (p.panels.communities_tab) {
    case workbench::window::CommunitiesTab::Matrix: matrix_tab(s, v, p, memory, source, *scene->categories); break;
    case workbench::window::CommunitiesTab::Sankey: sankey_tab(s, v, p.panels, source); break;
    case workbench::window::CommunitiesTab::InsideOne: inside_tab(s, v, p.panels, memory, *scene->categories); break;
  }
}

}  // namespace zorva::app::views
