#pragma once
// The Scene: the style-dependent half of what a view draws. A style's colour and size
// sources resolve to columns; the visual mapping turns them into per-node colour and size
// positions, a 256-entry palette, per-cell group colours and a legend; the marks step
// assigns mark slots. Immutable once built; shared by reference counting.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/render/scene/columns.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/legend.h"
#include "zorva/render/style/palette.h"
#include "zorva/render/style/style.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::render::scene {

using style::Rgba;

// Categories of a categorically coloured view, for inspection.
struct CategoryLookup {
  std::vector<std::uint32_t> codes;          // per node; columns::kNoCode for none
  std::vector<std::string> labels;           // by code
  std::map<std::uint32_t, std::uint32_t> colors;  // code -> packed colour
  std::map<std::uint32_t, std::uint64_t> counts;  // code -> counted nodes
};

struct DrawnMark {
  std::string name;
  bool has_color = false;
  Rgba color{0, 0, 0, 1};  // after colour-vision simulation
  float size = 1.0f;       // within 0.1..10
  bool labels = false;
};

inline constexpr std::size_t kMaxMarks = 64;

struct Scene {
  style::Legend legend;
  std::vector<Rgba> palette;              // 256 entries
  std::vector<std::uint32_t> cell_colors;  // packed, one per spatial cell
  std::vector<float> cell_shares;          // dominant category share, else 1
  std::vector<DrawnMark> marks;            // slot = position, at most kMaxMarks
  std::shared_ptr<const std::vector<float>> color_values;  // per node, NaN: nothing to show
  std::shared_ptr<const std::vector<float>> size_values;   // per node in [0, 1], NaN: none
  std::shared_ptr<const std::vector<std::uint8_t>> mark_bytes;     // empty, or slot + 1 per node
  std::shared_ptr<const std::vector<std::uint32_t>> marked_nodes;  // ascending
  std::uint64_t style_generation = 0;
  std::uint64_t layout_key = 0;
  std::shared_ptr<const CategoryLookup> categories;  // categorical colouring only
  float glow = 1.0f;
  float unmarked_dim = 0.0f;
  bool categorical = false;
  // The label of a size source that gave categories: sizes take numbers, so it sizes nothing.
  std::optional<std::string> size_categories;
};

// Colour and size values, palette, cell colours and the legend (without marks). `color`
// and `size` may be null (nothing mapped); the colour column's label titles the legend.
// Reads the index's positions (top-k in view), its spatial cells and its layout key.
Scene compute_visuals(std::uint64_t node_count, const columns::ResolvedColumn* color, const style::ColorMap& color_map,
                      const columns::ResolvedColumn* size, const style::SizeMap& size_map, const SceneIndex& index,
                      std::uint64_t style_generation);

// Completes a scene with the style's marks (and its node colour when nothing is mapped).
void apply_marks(Scene& scene, const SceneIndex& index, const style::Style& style);

// Resolves the style's colour and size sources against the index's dataset and builds
// the scene; the first source that does not resolve is the error. A property's copies
// are admitted in `memory`, the caller's admission (columns::resolve).
DatasetResult<Scene> resolve_style_columns(const SceneIndex& index, std::uint64_t style_generation,
                                           const style::Style& style,
                                           const store::arrow::ipc::CopyBudget& memory = {});

// The most resolve_style_columns holds at once over `index` for `style`: both sources'
// per-node values (numbers, or codes with their category lookup: a text property's names
// are copied into both), a stored result's column as it is read (columns::extent), the
// mapped colour and size positions, the marks as their IDs are found, and each spatial
// cell's colour and share.
std::uint64_t resolve_bytes(const SceneIndex& index, const style::Style& style);
// What mapping a colour column of codes below `codes` holds over `nodes` nodes and
// `cells` spatial cells besides the per-node columns: the counts of each code, the lookup's
// tables and the cells' histograms.
std::uint64_t categorical_bytes(std::uint64_t codes, std::uint64_t nodes, std::uint64_t cells);

// Darkens every colour of the scene for a light canvas, keeping each hue (OKLab a and b):
// greys have their lightness mirrored and held within 0.3..0.92, other colours lose 0.24
// of lightness but are not taken below 0.25 (a colour already darker keeps its own).
// Palette, group cells, categories, marks and the legend change together; opacity stays.
void darken_for_light_background(Scene& scene);
style::Rgba darken_for_light_background(const style::Rgba& color);

// ---- pieces of the mapping, shared with their tests and callers -------------------------

// Smallest and largest finite value (only values above 0 under Log); +inf, -inf for none.
std::pair<double, double> value_domain(std::span<const double> values, style::ScaleKind scale);
// Number of breaks at or below `v`: a value on a break falls into the upper class.
std::uint32_t class_of(std::span<const double> breaks, double v);

// Node indices named by the ID texts, in text order; texts that name no node are skipped.
std::vector<std::uint32_t> resolve_mark_nodes(std::span<const std::string> ids, const store::dataset::Dataset& dataset);
// Indices whose byte is not 0, ascending.
std::vector<std::uint32_t> collect_marked(std::span<const std::uint8_t> bytes);

// ---- per-node helpers that agree with the canvas -----------------------------------------

// The colour of a node with no colour value, or when no palette exists.
inline constexpr Rgba kNullNodeColor = style::kMissingNodeColor;

Rgba node_color(const Scene& scene, std::uint32_t node);
// Null size for a NaN position, else the size whose square grows linearly from min to max;
// times the node's mark size factor.
float node_size(const Scene& scene, std::uint32_t node, float null_size, float min_size, float max_size);
// labels[node], or "#{node}" past the list.
std::string node_label(std::span<const std::string> labels, std::uint32_t node);

}  // namespace zorva::render::scene

namespace zorva::render::style {

// The stored results a style's colour and size sources and a filter list read, by result
// name: ascending, without repeats.
std::vector<std::string> referenced_results(const Style& style, std::span<const Predicate> predicates);

}  // namespace zorva::render::style
