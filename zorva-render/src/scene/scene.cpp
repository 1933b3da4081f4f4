// Scene building: column resolution, the marks step and per-node helpers.
#include "zorva/render/scene/scene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/result.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"

namespace zorva::render::scene {

namespace {

// Marks are coloured after compute_visuals has already run its colour vision simulation over the
// scene, so their colours have to be simulated here.
Rgba mark_color(const style::Rgb& c, const std::optional<style::Cvd>& cvd) {
  const Rgba rgba{c[0], c[1], c[2], 1.0f};
  return cvd ? style::simulate_cvd(rgba, *cvd) : rgba;
}

// Not table_index: for 127 positions just below a half step this pick is one entry lower.
std::size_t palette_index(float t, std::size_t size) {
  // The size must not be zero, or size - 1 wraps round; node_color checks for an empty palette
  // first.
  return std::min<std::size_t>(style::exact_unit_byte(t), size - 1);
}

}  // namespace

// IDs that are not found are dropped, so the result can be shorter than the input. Order and
// repeats are kept: each task writes only the slots of its own range, and the serial pass below
// compacts them.
std::vector<std::uint32_t> resolve_mark_nodes(std::span<const std::string> ids, const store::dataset::Dataset& ds) {
  std::vector<std::optional<std::uint32_t>> found(ids.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 256), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      found[i] = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), ids[i]);
  });
  // Sized first: a list grown by doubling can hold three times its entries while it moves.
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& f) { return f.has_value(); })));
  for (const auto& f : found)
    if (f) out.push_back(*f);
  return out;
}

// Ascending node indices of the nonzero bytes. An empty array gives an empty list, which
// apply_marks reads as nothing marked.
std::vector<std::uint32_t> collect_marked(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(bytes.size() - std::count(bytes.begin(), bytes.end(), std::uint8_t{0})));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// Has to follow compute_visuals, because it overwrites palette and cell colours and adds to the
// legend built there. Without a dataset no ID resolves, so each mark reports all its IDs as
// missing and none drawn.
void apply_marks(Scene& scene, const SceneIndex& index, const style::Style& style) {
  const store::dataset::Dataset* ds = index.dataset.get();
  const std::uint64_t n = ds ? ds->node_count() : 0;
  const auto& cvd = style.color.cvd_sim;
  // With no colour source the grey that compute_visuals laid down is replaced in both places that
  // hold it, the palette for nodes and the packed colours for cells; changing one alone would make
  // groups differ from their members.
  if (std::holds_alternative<style::NoSource>(style.color.source)) {
    const Rgba c = mark_color(style.node_color, cvd);
    scene.palette.assign(256, c);
    std::fill(scene.cell_colors.begin(), scene.cell_colors.end(), style::pack_rgba(c));
  }
  std::vector<std::uint8_t> bytes;
  std::vector<DrawnMark> drawn_marks;
  std::vector<style::LegendMark> legend_marks;
  std::size_t visible = 0;
  for (const style::Mark& mark : style.marks) {
    const auto& ids = mark.nodes.items();
    const std::vector<std::uint32_t> nodes = ds ? resolve_mark_nodes(ids, *ds) : std::vector<std::uint32_t>{};
    style::LegendMark lm;
    lm.name = mark.name;
    if (mark.color) lm.color = mark_color(*mark.color, cvd);
    lm.visible = mark.visible;
    // Present counts resolved IDs, repeats included, while drawn counts only the nodes this mark
    // was the first to claim, so drawn can be smaller.
    lm.present = nodes.size();
    lm.missing = ids.size() - nodes.size();
    if (mark.visible) ++visible;
    if (mark.visible && drawn_marks.size() < kMaxMarks) {
      // Slots are 1-based because byte 0 means unmarked; slot s refers to marks[s - 1]. Hidden
      // marks take no slot: visible, hidden, visible gives slots 1 and 2.
      const auto slot = static_cast<std::uint8_t>(drawn_marks.size() + 1);
      // Allocated only once a drawn mark has a resolved node, so a style without such marks pays
      // nothing per node.
      if (!nodes.empty() && bytes.empty()) bytes.assign(n, 0);
      for (const std::uint32_t v : nodes)
        if (v < bytes.size() && bytes[v] == 0) {
          // The first mark in style order keeps a node that several marks list.
          bytes[v] = slot;
          ++lm.drawn;
        }
      DrawnMark d;
      d.name = mark.name;
      d.has_color = mark.color.has_value();
      if (mark.color) d.color = mark_color(*mark.color, cvd);
      // NaN has to be caught first, as clamp would pass it through. The value is a factor on the
      // node's size, so 1 leaves the size unchanged.
      d.size = std::isnan(mark.size) ? 1.0f : std::clamp(mark.size, 0.1f, 10.0f);
      d.labels = mark.labels;
      drawn_marks.push_back(std::move(d));
    }
    legend_marks.push_back(std::move(lm));
  }
  if (visible > kMaxMarks) scene.legend.notes.push_back("only the first 64 visible marks are drawn");
  std::vector<std::uint32_t> marked = collect_marked(bytes);
  // With nothing marked the dimming is switched off; otherwise every node would count as unmarked
  // and the whole graph would turn grey.
  scene.unmarked_dim = marked.empty() ? 0.0f : std::clamp(style.dim_unmarked, 0.0f, 1.0f);
  if (std::isnan(scene.unmarked_dim)) scene.unmarked_dim = 0.0f;
  // Readers check the node against the array's size, so an empty array reads as byte 0 for every
  // node.
  if (marked.empty()) bytes.clear();
  scene.mark_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  scene.marked_nodes = std::make_shared<const std::vector<std::uint32_t>>(std::move(marked));
  scene.marks = std::move(drawn_marks);
  scene.legend.marks = std::move(legend_marks);
}

// The index must hold a dataset, which is dereferenced unchecked. The colour column is resolved
// first, so its error is the one returned when both columns would fail.
DatasetResult<Scene> resolve_style_columns(const SceneIndex& index, std::uint64_t style_generation,
                                           const style::Style& style, const store::arrow::ipc::CopyBudget& memory) {
  const store::dataset::Dataset& ds = *index.dataset;
  auto color = columns::resolve(ds, style.color.source, memory);
  if (!color) return fail(std::move(color.error()));
  auto size = columns::resolve(ds, style.size.source, memory);
  if (!size) return fail(std::move(size.error()));
  style::ColorMap map = style.color;
  // The resolved column decides: one that holds categories is mapped as categorical whatever the
  // style said.
  if (*color && (*color)->categories()) map.categorical = true;
  Scene scene = compute_visuals(ds.node_count(), *color ? &**color : nullptr, map, *size ? &**size : nullptr,
                                style.size, index, style_generation);
  apply_marks(scene, index, style);
  return scene;
}

// Estimates the memory that resolving and mapping this style takes, before any of it is allocated.
// The fixed part is 37 bytes a node and 24 a cell, so 1,000,000 nodes and 1,000 cells start at
// 37,024,000 bytes. It has to follow the allocations in compute_visuals and apply_marks when those
// change.
std::uint64_t resolve_bytes(const SceneIndex& index, const style::Style& style) {
  const std::uint64_t n = index.positions ? index.positions->size() : 0;
  const std::uint64_t cells = index.spatial ? index.spatial->cells.size() : 1;
  // Two resolved columns of doubles, the categories' codes twice (the column's and the
  // lookup's), colour and size positions, mark bytes and the marked nodes.
  const std::uint64_t per_node = 2 * sizeof(double) + 2 * 4 + 4 + 4 + 1 + 4;
  std::uint64_t bytes = n * per_node + cells * (2 * 4 + 2 * sizeof(double));
  const store::dataset::Dataset* ds = index.dataset.get();
  // Each source's own copies (names, a stored result read whole); a categorical colour
  // column's names once more in the lookup, with the tables of its codes.
  const columns::Extent color = ds ? columns::extent(*ds, style.color.source) : columns::Extent{};
  const columns::Extent size = ds ? columns::extent(*ds, style.size.source) : columns::Extent{};
  bytes += color.copied_bytes + size.copied_bytes;
  if (color.categorical) bytes += color.names_bytes + categorical_bytes(color.codes, n, cells);
  // The largest mark's IDs, each found or not, then its nodes.
  std::uint64_t mark_ids = 0;
  // The maximum and not the sum, because apply_marks resolves one mark at a time and frees its
  // lists before the next.
  for (const style::Mark& mark : style.marks) mark_ids = std::max<std::uint64_t>(mark_ids, mark.nodes.items().size());
  return bytes + mark_ids * (sizeof(std::optional<std::uint32_t>) + 4);
}

// A mark's own colour wins outright. A marked node without one keeps its column colour undimmed,
// and only unmarked nodes are blended towards grey. A missing or NaN value gives the null colour,
// which is dimmed in the same way.
Rgba node_color(const Scene& scene, std::uint32_t node) {
  const std::uint8_t byte = scene.mark_bytes && node < scene.mark_bytes->size() ? (*scene.mark_bytes)[node] : 0;
  if (byte != 0 && byte <= scene.marks.size() && scene.marks[byte - 1].has_color) return scene.marks[byte - 1].color;
  Rgba base = kNullNodeColor;
  const float t = scene.color_values && node < scene.color_values->size() ? (*scene.color_values)[node]
                                                                          : std::nanf("");
  if (!std::isnan(t) && !scene.palette.empty()) base = scene.palette[palette_index(t, scene.palette.size())];
  const float a = scene.unmarked_dim;
  if (byte == 0 && a > 0) {
    // The luminance weights sum to 1, so white has a grey of 0.55. With a = 0.5 each white channel
    // becomes 1 + 0.5 * (0.55 - 1) = 0.775 and the alpha 0.65.
    const float grey = 0.55f * (0.2126f * base[0] + 0.7152f * base[1] + 0.0722f * base[2]);
    return {base[0] + a * (grey - base[0]), base[1] + a * (grey - base[1]), base[2] + a * (grey - base[2]),
            base[3] * (1.0f - 0.7f * a)};
  }
  return base;
}

float node_size(const Scene& scene, std::uint32_t node, float null_size, float min_size, float max_size) {
  const float s = scene.size_values && node < scene.size_values->size() ? (*scene.size_values)[node] : std::nanf("");
  float size = null_size;
  if (!std::isnan(s)) {
    const float c = std::clamp(s, 0.0f, 1.0f);
    // Interpolates the square of the size, so that area and not diameter follows the value: 0.5
    // between sizes 2 and 10 gives sqrt(0.5 * 96 + 4) = 7.2, where a linear step would give 6.
    size = std::sqrt(c * (max_size * max_size - min_size * min_size) + min_size * min_size);
  }
  const std::uint8_t byte = scene.mark_bytes && node < scene.mark_bytes->size() ? (*scene.mark_bytes)[node] : 0;
  // The mark's factor comes after the scaling, so it also applies to the null size and can take a
  // node outside the range from min_size to max_size.
  if (byte != 0 && byte <= scene.marks.size()) size *= scene.marks[byte - 1].size;
  return size;
}

std::string node_label(std::span<const std::string> labels, std::uint32_t node) {
  if (node < labels.size()) return labels[node];
  return "#" + std::to_string(node);
}

}  // namespace zorva::render::scene

namespace zorva::render::style {

std::vector<std::string> referenced_results(const Style& style, std::span<const Predicate> predicates) {
  std::vector<std::string> refs;
  for (const Source* s : {&style.color.source, &style.size.source})
    if (const std::string* r = s->analysis_reference()) refs.push_back(*r);
  for (const Predicate& p : predicates)
    if (const auto* a = std::get_if<AnalysisRef>(&p.field)) refs.push_back(a->reference);
  // Cut down to the result part before sorting, so two columns of one result become equal strings;
  // unique only removes neighbours and therefore needs the sort.
  for (std::string& r : refs) r = std::string(analysis::result::split_column_ref(r).first);
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace zorva::render::style
