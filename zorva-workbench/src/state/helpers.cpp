/*
 * Turns the open view's data into the small values other parts of the window need: visibility and
 * size per node, degrees, edge lists, world coordinates, combined node sets, layout rows, CSV and
 * JSON fragments. Most functions are pure and read what they are given; reload_results is the
 * exception, as it replaces result data held in the view. The dataset helpers work from the
 * out-index and in-index offsets, and two of them scan the edge targets when the in-index has not
 * been built. Index and range arguments are mostly taken as given, so callers pass ids and output
 * spans that fit the dataset.
 */
#include "zorva/workbench/state/helpers.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"

namespace zorva::workbench::state {

bool shown_by_filter(const SelectionHandle& filter, std::uint32_t node) {
  // No filter, or one without a node set, hides nothing.
  if (!filter || !filter->nodes) return true;
  const auto& words = *filter->nodes;
  // One bit per node in 64-bit words: node 70 is bit 6 of word 1. A node past the last word counts
  // as hidden.
  return node / 64 < words.size() && ((words[node / 64] >> (node % 64)) & 1u);
}

// Needs an open view. Without a scene it falls back to the base diameter and a multiplier of 1.
float node_diameter(const WindowState& state, std::uint32_t node, float factor) {
  const auto& style = state.view->style;
  const render::scene::Scene* scene = state.view->style_result.get();
  float d = style.base_node_px, m = 1.0f;
  if (scene) {
    if (scene->mark_bytes && node < scene->mark_bytes->size()) {
      const std::uint8_t k = (*scene->mark_bytes)[node];
      // Mark bytes are one-based, with 0 meaning no mark, so byte 3 reads marks[2]. A byte beyond
      // the mark list leaves the multiplier at 1.
      if (k != 0 && k <= scene->marks.size()) m = scene->marks[k - 1].size;
    }
    // NaN stands for "no size value" here, so such a node keeps the base diameter.
    const float s = scene->size_values && node < scene->size_values->size() ? (*scene->size_values)[node] : NAN;
    if (!std::isnan(s)) {
      // Interpolates between squared diameters, so that area rather than diameter grows evenly
      // with the value. With limits 2 and 10, a value of 0.5 gives sqrt(4 + 96 * 0.5), about 7.2
      // px.
      const float a = style.size.min_px * style.size.min_px, b = style.size.max_px * style.size.max_px;
      d = std::sqrt(a + (b - a) * std::clamp(s, 0.0f, 1.0f));
    }
  }
  return factor * m * d;
}

// Fills out with one value for each node in [begin, end), the first at index 0, so out needs at
// least end - begin elements.
void inverse_out_degrees(const store::dataset::Dataset& ds, std::uint64_t begin, std::uint64_t end, std::span<float> out) {
  const auto off = ds.out_index.offsets.values();
  for (std::uint64_t v = begin; v < end; ++v) {
    const std::uint64_t d = off.size() > v + 1 ? off[v + 1] - off[v] : 0;
    // A node without out-edges gets 1 rather than a division by zero.
    out[v - begin] = 1.0f / static_cast<float>(std::max<std::uint64_t>(d, 1));
  }
}

void total_degrees(const store::dataset::Dataset& ds, std::uint64_t begin, std::uint64_t end, std::span<float> out) {
  const auto out_off = ds.out_index.offsets.values();
  const auto in_off = ds.in_index.offsets.values();
  // A complete offset array has one entry more than there are nodes; any other length is treated
  // as no in-index.
  const bool has_in = in_off.size() == ds.node_count() + 1;
  std::vector<std::uint64_t> in_counts;
  if (!has_in) {
    in_counts.assign(end - begin, 0);
    // One pass over all edge targets replaces the missing index. Its cost follows the edge count
    // of the whole dataset, however short the range.
    for (const std::uint32_t t : ds.dst.values())
      if (t >= begin && t < end) ++in_counts[t - begin];
  }
  for (std::uint64_t v = begin; v < end; ++v) {
    const std::uint64_t o = out_off.size() > v + 1 ? out_off[v + 1] - out_off[v] : 0;
    const std::uint64_t i = has_in ? in_off[v + 1] - in_off[v] : in_counts[v - begin];
    // A self-loop adds to both counts and so contributes 2.
    out[v - begin] = static_cast<float>(o + i);
  }
}

std::vector<float> total_degrees(const store::dataset::Dataset& ds) {
  std::vector<float> out(ds.node_count());
  total_degrees(ds, 0, ds.node_count(), out);
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const store::dataset::Dataset& ds,
                                                                    std::span<const std::uint32_t> edges) {
  const auto src = ds.src.values(), dst = ds.dst.values();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(edges.size());
  // Pairs keep the order of the given edges, duplicates included. Each id must be a valid edge
  // index, as it is used unchecked.
  for (const std::uint32_t e : edges) out.emplace_back(src[e], dst[e]);
  return out;
}

// Out-edges come first, then in-edges, each with its own limit, so a self-loop can be listed
// twice.
std::vector<std::uint32_t> node_edges(const store::dataset::Dataset& ds, std::uint32_t node, std::uint64_t out_limit,
                                      std::uint64_t in_limit) {
  std::vector<std::uint32_t> out;
  const auto out_off = ds.out_index.offsets.values();
  if (out_off.size() > node + 1u) {
    const auto row = ds.out_index.row_edges(node);
    out.insert(out.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(row.size(), out_limit)));
  }
  const auto in_off = ds.in_index.offsets.values();
  std::uint64_t taken = 0;
  if (in_off.size() > node + 1u) {
    for (const std::uint32_t e : ds.in_index.row_edges(node)) {
      if (taken++ >= in_limit) break;
      out.push_back(e);
    }
  } else {
    const auto dst = ds.dst.values();
    // Without an in-index the targets are scanned in edge order, stopping as soon as in_limit
    // matches are found.
    for (std::uint32_t e = 0; e < dst.size() && taken < in_limit; ++e)
      if (dst[e] == node) {
        out.push_back(e);
        ++taken;
      }
  }
  return out;
}

std::vector<std::array<double, 2>> lasso_to_world(std::span<const std::array<float, 2>> points,
                                                  std::array<float, 2> origin, float pixels_per_point,
                                                  std::array<float, 2> viewport, const Camera& camera) {
  std::vector<std::array<double, 2>> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    // Points are made relative to the canvas origin and scaled to pixels. With origin (10, 20) and
    // 2 pixels per point, (310, 120) becomes (600, 200).
    const float qx = pixels_per_point * (p[0] - origin[0]);
    const float qy = pixels_per_point * (p[1] - origin[1]);
    const double dx = (static_cast<double>(qx) - 0.5 * static_cast<double>(viewport[0])) / camera.zoom;
    const double dy = (static_cast<double>(qy) - 0.5 * static_cast<double>(viewport[1])) / camera.zoom;
    // Screen y grows downward and world y upward, hence the minus. In an 800 by 600 viewport at
    // zoom 2, pixel (600, 200) lands 100 right of and 50 above the camera centre.
    out.push_back({camera.center[0] + dx, camera.center[1] - dy});
  }
  return out;
}

void reload_results(WindowState& state) {
  if (!state.view) return;
  OpenView& v = *state.view;
  v.result_list = analysis::result::list(v.dataset->path, v.dataset->manifest.dataset_id);
  std::vector<LoadedResult> loaded;
  for (const auto& meta : v.result_list) {
    auto r = analysis::result::load(*v.dataset, meta.name);
    // A result that fails to load is skipped without notice, yet stays in result_list, so the two
    // lists may differ in length.
    if (r) loaded.push_back({meta.name, std::make_shared<const analysis::result::LoadedResult>(std::move(*r))});
  }
  v.results = std::move(loaded);
}

// An empty optional means no set exists yet, which differs from a set without members. Adding then
// yields the operand, while subtracting or intersecting yields an empty set of n bits.
BitSet combine_node_sets(script::SetOp kind, std::optional<BitSet> current, BitSet operand, std::uint64_t n) {
  using analysis::view::BitOp;
  switch (kind) {
    case script::SetOp::Replace: return operand;
    case script::SetOp::Add: return current ? analysis::view::bitset_op(*current, operand, BitOp::Union) : operand;
    case script::SetOp::Sub:
      return current ? analysis::view::bitset_op(*current, operand, BitOp::Difference) : BitSet(n);
    case script::SetOp::Intersect:
      return current ? analysis::view::bitset_op(*current, operand, BitOp::Intersection) : BitSet(n);
  }
  return operand;
}

std::vector<GroupSpec> group_snapshots(std::span<const MetaNode> groups) {
  std::vector<GroupSpec> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back({g.name, g.ops});
  return out;
}

LayoutEntry layout_entry(const layout::meta::LayoutMeta& meta, const std::optional<std::string>& active,
                         const std::optional<std::string>& shown) {
  LayoutEntry e;
  if (meta.params.kind() == json::Value::Kind::Object) {
    // The seed stays at its default unless it is stored as an unsigned integer.
    if (const json::Value* seed = meta.params.find("seed"); seed && seed->kind() == json::Value::Kind::U64)
      e.seed = seed->as_u64();
  }
  e.slot = meta.slot;
  e.algorithm = meta.algorithm;
  e.wall_seconds = meta.wall_seconds;
  e.active = active && *active == meta.slot;
  e.shown = shown && *shown == meta.slot;
  return e;
}

std::vector<LayoutEntry> layout_entries(const WindowState& state) {
  std::vector<LayoutEntry> out;
  if (!state.view) return out;
  const auto active = layout::slot::active_name(*state.view->dataset);
  for (const auto& m : state.view->slots) out.push_back(layout_entry(m, active, state.view->layout_name));
  return out;
}

std::string csv_field(std::string_view text) {
  // Text that is exactly \N is quoted here, which keeps it apart from a bare \N, a common null
  // marker in text exports.
  if (text == "\\N") return "\"\\N\"";
  std::string out;
  format::append_csv_field(out, text);
  return out;
}

std::pair<std::string, json::Value> property_type_json(std::string_view name, const store::schema::PropType& type) {
  using K = store::schema::PropType::Kind;
  std::string_view word;
  switch (type.kind()) {
    case K::Bool: word = "bool"; break;
    case K::I64: word = "int64"; break;
    case K::U64: word = "uint64"; break;
    case K::F32: word = "float32"; break;
    case K::F64: word = "float64"; break;
    case K::Utf8: word = "utf8"; break;
    case K::Categorical: word = "categorical"; break;
    case K::Timestamp: word = "timestamp"; break;
  }
  json::Value::Object members;
  members.emplace_back("type", json::Value(word));
  if (const auto* ts = type.timestamp()) {
    members.emplace_back("unit", json::Value(ts->unit));
    // Timestamps alone carry these two members; a missing time zone is written as JSON null
    // instead of being left out.
    members.emplace_back("tz", ts->tz ? json::Value(*ts->tz) : json::Value());
  }
  return {std::string(name), json::Value::object(std::move(members))};
}

}  // namespace zorva::workbench::state
