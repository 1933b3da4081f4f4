/*
 * Turns a prepared render into an SVG file. svg_document adds elements in painting order, later
 * ones covering earlier ones: background, edges, aggregated lines, group circles, nodes, legend,
 * caption. Each large list is first sorted, then its elements are built in parallel into slots
 * reserved in the root. render_svg reserves the estimate from document_bytes before building
 * anything, and checks the dataset's reads before it writes. The legend code at the end lays out
 * its rows from top to bottom over the drawing.
 */
#include "zorva/headless/svg_render.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/store/csr.h"

namespace zorva::headless {

namespace {

namespace style = render::style;
using svg::num;

constexpr std::string_view kFontFamily = "Geist, Helvetica, Arial, sans-serif";

// A float key under which NaN sorts after every number and equals NaN.
bool less_nan_last(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

std::string rgb_hex(const style::Rgba& c) { return style::color_hex(style::Rgb{c[0], c[1], c[2]}); }

// Appends `n` children made by make(i) on the data-parallel pool, in order.
template <class Make>
void add_all(svg::Element& root, std::size_t n, std::string_view name, Make&& make) {
  // The slots exist before the loop starts, so the index alone fixes the order and threads never
  // touch the same child. make runs on several threads at once and must only read what it shares.
  const std::span<svg::Element> out = root.grow(n, name);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = make(i);
  });
}

// Maps layout coordinates to pixels, with y turned over because SVG counts downward. The centre is
// subtracted in double before scaling, so little precision is lost far from the origin. With
// centre 100, zoom 2 and half_w 400, an x of 150 lands at 500.
struct Canvas {
  std::array<double, 2> center;
  double zoom;
  double half_w, half_h;
  float x(float px) const { return static_cast<float>((static_cast<double>(px) - center[0]) * zoom + half_w); }
  float y(float py) const { return static_cast<float>(half_h - (static_cast<double>(py) - center[1]) * zoom); }
};

}  // namespace

svg::Element svg_document(const PreparedRender& p, std::uint32_t width, std::uint32_t height,
                          const Background& background, bool with_legend) {
  const style::Style& st = p.view.style;
  const render::scene::Scene& sc = p.scene;
  const render::scene::Packet& pk = p.packet;
  const bool light = is_light_background(background);
  const float alpha = std::clamp(st.edge_alpha, 0.02f, 1.0f);
  const Canvas cv{p.center, p.zoom, width * 0.5, height * 0.5};
  const auto& pos = *p.spatial->positions;
  const auto src = p.spatial->sources(), dst = p.spatial->targets();

  svg::Element root("svg");
  root.set("xmlns", "http://www.w3.org/2000/svg");
  root.set("viewBox", fmt::format("0 0 {} {}", width, height));
  root.set("width", std::to_string(width));
  root.set("height", std::to_string(height));
  // The extra 64 leaves room for the background, defs, legend and caption. document_bytes counts
  // elements with the same sum, so change both together.
  root.reserve_children(pk.edges.size() + pk.aggs.size() + pk.groups.size() + pk.node_ids.size() + 64);
  root.add(svg::Element("rect")
               .set("width", "100%")
               .set("height", "100%")
               .set("fill", style::color_hex(background)));

  // Groups by slot (stable), and one gradient per colour, first come first.
  std::vector<std::pair<std::uint32_t, const render::scene::GroupIn*>> groups;
  const std::size_t ng = std::min(pk.groups.size(), pk.group_cells.size());
  groups.reserve(ng);
  for (std::size_t i = 0; i < ng; ++i) groups.emplace_back(pk.group_cells[i], &pk.groups[i]);
  // Stability keeps groups of one slot in packet order, which also settles which colour gets its
  // gradient first.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  svg::Element defs("defs");
  std::map<std::uint32_t, std::string> gradient_of;
  for (const auto& [slot, g] : groups) {
    if (gradient_of.count(g->color)) continue;
    // The leading letter keeps the id a valid XML name even when the hex starts with a digit:
    // 0x00ff8040 becomes g00ff8040. The circles below refer to this id.
    std::string id = fmt::format("g{:08x}", g->color);
    const std::string hex = render::style::packed_hex(g->color);
    defs.add(svg::Element("radialGradient")
                 .set("id", id)
                 .add(svg::Element("stop").set("offset", "0%").set("stop-color", hex).set("stop-opacity", "0.9"))
                 .add(svg::Element("stop").set("offset", "100%").set("stop-color", hex).set("stop-opacity", "0")));
    gradient_of.emplace(g->color, std::move(id));
  }
  root.add(std::move(defs));

  // Lines and circles go in their nodes' ID order, and an undirected edge runs from its end
  // of the smaller ID in the colour both ends give it: no order of the file moves either.
  const bool directed = p.dataset->directed();
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(*p.dataset);
  // The node indices taken below look up both pos and rank, so the shorter of the two sets the
  // limit.
  const std::size_t bound = std::min(pos.size(), rank.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines(pk.edges.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lines.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      std::uint32_t s = store::csr::index_below(src[pk.edges[i]], bound);
      std::uint32_t t = store::csr::index_below(dst[pk.edges[i]], bound);
      // An undirected edge stored as nodes 7 to 3, with ranks 5 and 2, becomes 3 to 7, so either
      // way of storing it draws the same line.
      if (!directed && rank[t] < rank[s]) std::swap(s, t);
      lines[i] = {s, t};
    }
  });
  // parallel_sort is not stable, so the second end must break ties; by the first alone, edges
  // sharing a node could change places between runs.
  tbb::parallel_sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) {
    return rank[a.first] != rank[b.first] ? rank[a.first] < rank[b.first] : rank[a.second] < rank[b.second];
  });
  const std::string edge_width = num(st.edge_px), edge_alpha = num(alpha);
  add_all(root, lines.size(), "line", [&](std::size_t i) {
    const auto [s, t] = lines[i];
    style::Rgba stroke = render::scene::node_color(sc, s);
    // A directed edge takes its source's colour. An undirected one takes the mean of both ends:
    // red 1.0 and 0.5 give 0.75.
    if (!directed) {
      const style::Rgba other = render::scene::node_color(sc, t);
      for (int c = 0; c < 3; ++c) stroke[c] = (stroke[c] + other[c]) * 0.5f;
    }
    return svg::Element("line", 7)
        .set("x1", num(cv.x(pos[s][0])))
        .set("y1", num(cv.y(pos[s][1])))
        .set("x2", num(cv.x(pos[t][0])))
        .set("y2", num(cv.y(pos[t][1])))
        .set("stroke", rgb_hex(stroke))
        .set("stroke-opacity", edge_alpha)
        .set("stroke-width", edge_width);
  });

  std::vector<const render::scene::AggIn*> aggs;
  aggs.reserve(pk.aggs.size());
  for (const auto& a : pk.aggs) aggs.push_back(&a);
  std::stable_sort(aggs.begin(), aggs.end(), [](const auto* a, const auto* b) {
    // The key is the line's geometry alone, so lines with equal ends stay in packet order.
    const float ka[4] = {a->x0, a->y0, a->x1, a->y1}, kb[4] = {b->x0, b->y0, b->x1, b->y1};
    return std::lexicographical_compare(ka, ka + 4, kb, kb + 4, less_nan_last);
  });
  add_all(root, aggs.size(), "line", [&](std::size_t i) {
    const render::scene::AggIn* a = aggs[i];
    const float w = a->count;
    // Grows with the logarithm, so heavy bundles do not swamp the picture: a count of 100 gives 1
    // + 0.35 × 4.61, about 2.61 times the edge width, and the factor stops at 4. Raising w to 1
    // avoids the logarithm of zero.
    const float width_px = std::clamp(1.0f + 0.35f * std::log(std::max(w, 1.0f)), 1.0f, 4.0f) * st.edge_px;
    // A count of 0 keeps the plain edge alpha. A count of 100 with alpha 0.1 gives 5.62 × 0.1,
    // about 0.56; the cap of 0.9 keeps lines beneath from vanishing.
    const float opacity = std::min((std::log(1.0f + w) + 1.0f) * alpha, 0.9f);
    return svg::Element("line", 7)
        .set("x1", num(cv.x(a->x0)))
        .set("y1", num(cv.y(a->y0)))
        .set("x2", num(cv.x(a->x1)))
        .set("y2", num(cv.y(a->y1)))
        .set("stroke", render::style::packed_hex(a->color))
        .set("stroke-opacity", num(opacity))
        .set("stroke-width", num(width_px));
  });

  const float zoom32 = static_cast<float>(p.zoom);
  // The gradient map is complete by now and only read, so threads can share it, and at finds every
  // colour because the same groups filled it. A spread of 10 at zoom 2 with base_node_px 4 gives a
  // radius of 28.28 + 2 = 30.28.
  add_all(root, groups.size(), "circle", [&](std::size_t i) {
    const render::scene::GroupIn* g = groups[i].second;
    return svg::Element("circle", 4)
        .set("cx", num(cv.x(g->cx)))
        .set("cy", num(cv.y(g->cy)))
        .set("r", num(g->spread * 1.4142135f * zoom32 + st.base_node_px * 0.5f))
        .set("fill", fmt::format("url(#{})", gradient_of.at(g->color)));
  });

  std::vector<std::uint32_t> nodes;
  nodes.reserve(pk.node_ids.size());
  for (const std::uint32_t n : pk.node_ids) nodes.push_back(store::csr::index_below(n, bound));
  // Where circles overlap the later one covers the earlier, so this order also decides which node
  // stays visible.
  tbb::parallel_sort(nodes.begin(), nodes.end(), [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
  add_all(root, nodes.size(), "circle", [&](std::size_t i) {
    const std::uint32_t n = nodes[i];
    const float d = render::scene::node_size(sc, n, st.base_node_px, st.size.min_px, st.size.max_px);
    return svg::Element("circle", 4)
        .set("cx", num(cv.x(pos[n][0])))
        .set("cy", num(cv.y(pos[n][1])))
        .set("r", num(d * 0.5f))
        .set("fill", rgb_hex(render::scene::node_color(sc, n)));
  });

  if (with_legend) {
    root = legend::write_svg_legend(std::move(root), image_legend_rows(p, width, height), light);
  }

  svg::Element caption("text");
  caption.set("x", num(16.0f))
      .set("y", num(static_cast<float>(height) - 12.0f))
      .set("font-size", "10")
      .set("font-family", std::string(kFontFamily))
      .set("fill", light ? "#5c5c66" : "#a8a8b3");
  // The counts come from the packet, so they tell what this picture draws and not how large the
  // dataset is.
  caption.add_text(fmt::format("{} \u00b7 {} nodes, {} groups, {} edges, {} connections", p.dataset->manifest.name,
                               pk.node_ids.size(), pk.groups.size(), pk.edges.size(), pk.aggs.size()));
  root.add(std::move(caption));
  return root;
}

// Estimates the memory for the tree, its text and the sorted lists, charging every element as a
// line with seven attributes. An attribute added to svg_document's lines must be counted here too.
std::uint64_t document_bytes(const PreparedRender& p, std::uint32_t width, std::uint32_t height) {
  const render::scene::Packet& pk = p.packet;
  // The longest number written: a coordinate at the farthest corner of the layout (NaN and
  // infinities are short), else the longest float.
  const Canvas cv{p.center, p.zoom, width * 0.5, height * 0.5};
  const geometry::Rect& b = p.spatial->bounds;
  std::size_t digits = 0;
  // The mapping is linear on each axis, so no point within the bounds gives a coordinate beyond
  // those of the corners. For a corner that is not finite, the largest float stands in, with one
  // more character for a minus sign.
  for (const float v : {cv.x(b.min_x), cv.x(b.max_x), cv.y(b.min_y), cv.y(b.max_y)})
    digits = std::max(digits, std::isfinite(v) ? num(v).size() : num(std::numeric_limits<float>::max()).size() + 1);
  // A line has seven attributes (four coordinates, a colour, an opacity and a width), a
  // circle four; a value past the short-string room has a block of its own.
  const std::uint64_t elements = pk.edges.size() + pk.aggs.size() + pk.groups.size() + pk.node_ids.size() + 64;
  // Values of up to 15 characters are taken to fit inside the string object. At 20 characters,
  // seven values add 7 × (20 + 1 + 16) = 259 bytes.
  const std::uint64_t values = digits > 15 ? 7 * (digits + 1 + 16) : 0;
  const std::uint64_t tree = sizeof(svg::Element) + 7 * sizeof(std::pair<std::string_view, std::string>) + values;
  // Its text: the names, quotes and marks of a line (about 90 characters) and its values;
  // the blocks grow to twice their text before the whole is joined.
  const std::uint64_t text = 96 + 7 * std::max<std::uint64_t>(digits, 7);
  const std::uint64_t lists = pk.edges.size() * 4 + pk.node_ids.size() * 4 + pk.aggs.size() * 8 + pk.groups.size() * 16;
  return elements * (tree + 3 * text) + lists;
}

HeadlessResult<> render_svg(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height,
                            const fs::Place& out, const Background& background, bool with_legend) {
  // held lives to the end of the function, so the reservation covers building, serializing and
  // writing.
  auto held = budget::MemoryBudget::admit(prepared.memory.budget(), document_bytes(prepared, width, height),
                                          "the SVG document");
  if (!held) return fail(Error::dataset(std::move(held.error())));
  // The tree is a temporary and is freed at the end of this statement, leaving only the text in
  // memory for the write.
  const std::string text = svg::serialize(svg_document(prepared, width, height, background, with_legend));
  if (auto ok = check_read(*prepared.dataset); !ok) return ok;
  if (auto w = fs::write_atomic(out, text); !w) return fail(Error::io(std::move(w.error()), out.path()));
  return {};
}

}  // namespace zorva::headless

namespace zorva::headless::legend {

namespace {

using render::style::Rgb;

struct LegendColors {
  const char* panel;
  const char* panel_opacity;
  Rgb primary;
  Rgb secondary;
};
constexpr LegendColors kDark{"#0f1217", "0.78", {0.92f, 0.92f, 0.93f}, {0.66f, 0.66f, 0.70f}};
constexpr LegendColors kLight{"#ffffff", "0.82", {0.10f, 0.10f, 0.12f}, {0.36f, 0.36f, 0.40f}};

std::string rgb_hex(const render::style::Rgba& c) { return render::style::color_hex(Rgb{c[0], c[1], c[2]}); }

// Used both to size the panel and to step from row to row, so the two agree. A row kind drawn at
// another height needs its case here.
float row_height(const LegendRow& row) {
  if (std::holds_alternative<Title>(row)) return 20.7f;
  if (std::holds_alternative<Ramp>(row)) return 36.0f;
  return 18.0f;
}

}  // namespace

// y is the text's baseline, not its top, so callers add the ascent themselves.
svg::Element svg_text(std::string content, float x, float y, float size, const Rgb& color) {
  svg::Element t("text");
  t.set("x", svg::num(x))
      .set("y", svg::num(y))
      .set("font-size", svg::num(size))
      .set("font-family", std::string(kFontFamily))
      .set("fill", render::style::color_hex(color));
  t.add_text(std::move(content));
  return t;
}

svg::Element write_svg_legend(svg::Element doc, std::span<const LegendRow> rows, bool light) {
  if (rows.empty()) return doc;
  const LegendColors& col = light ? kLight : kDark;
  float sum = 0.0f;
  for (const auto& r : rows) sum += row_height(r);
  // The panel must be added before the rows or it would cover them. A title, a swatch and a ramp
  // sum to 74.7, so the panel is 91.5 high: 8.4 above the first row and 8.4 below the last.
  doc.add(svg::Element("rect")
              .set("x", svg::num(16.8f))
              .set("y", svg::num(16.8f))
              .set("width", svg::num(324.0f))
              .set("height", svg::num(sum + 16.8f))
              .set("fill", col.panel)
              .set("fill-opacity", col.panel_opacity));
  float top = 25.2f;
  for (const auto& row : rows) {
    const float baseline = top + 12.96f;
    if (const auto* t = std::get_if<Title>(&row)) {
      doc.add(svg_text(t->text, 28.8f, baseline, 15.0f, col.primary));
    } else if (const auto* s = std::get_if<Swatch>(&row)) {
      doc.add(svg::Element("circle")
                  .set("cx", svg::num(33.8f))
                  .set("cy", svg::num(baseline - 4.5f))
                  .set("r", svg::num(5.0f))
                  .set("fill", rgb_hex(s->color)));
      doc.add(svg_text(s->label, 48.4f, baseline, 12.5f, col.primary));
    } else if (const auto* r = std::get_if<Ramp>(&row)) {
      // Without stops n - 1 would wrap around, so the bar is left out; the labels are still drawn
      // and the row keeps its height.
      if (!r->stops.empty()) {
        const std::size_t n = r->stops.size();
        svg::Element gradient("linearGradient");
        gradient.set("id", "legend-ramp");
        // Nine stops sample the ramp whatever its length, rounding the index down. With 5 colours,
        // j = 4 puts colour 2 at 50%, and j = 1 puts colour 0 at 12%. A single colour fills the
        // whole bar.
        for (std::size_t j = 0; j <= 8; ++j)
          gradient.add(svg::Element("stop")
                           .set("offset", fmt::format("{}%", j * 100 / 8))
                           .set("stop-color", rgb_hex(r->stops[(n - 1) * j / 8])));
        doc.add(svg::Element("defs").add(std::move(gradient)));
        doc.add(svg::Element("rect")
                    .set("x", svg::num(28.8f))
                    .set("y", svg::num(top + 4.5f))
                    .set("width", svg::num(300.0f))
                    .set("height", svg::num(10.8f))
                    .set("fill", "url(#legend-ramp)"));
      }
      doc.add(svg_text(r->low, 28.8f, top + 31.5f, 11.0f, col.secondary));
      // Anchored at its end, so the label finishes flush with the bar's right edge, 28.8 + 300.
      doc.add(svg_text(r->high, 328.8f, top + 31.5f, 11.0f, col.secondary).set("text-anchor", "end"));
    } else if (const auto* n = std::get_if<Note>(&row)) {
      doc.add(svg_text(n->text, 28.8f, baseline, 11.0f, col.secondary));
    }
    top += row_height(row);
  }
  return doc;
}

}  // namespace zorva::headless::legend
