#pragma once
// Geometry the views and widgets hand off: the node-set line over the distribution
// histogram, the stacked blocks of communities over time, the sampled strokes of the
// widget icons, and the import dialog's column rows and null tokens.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"

namespace zorva::import::dialect {
struct ColumnPreview;
}

namespace zorva::workbench {

using Point2 = std::array<float, 2>;

namespace charts {
// One point per bin: x the middle of the bin, y the set's count scaled by its own largest
// count (square root), over the plot rectangle (min x, min y, max x, max y).
std::vector<Point2> set_outline(const geometry::Rect& plot, std::span<const float> edges,
                                std::span<const std::uint64_t> counts, std::uint64_t largest);
}  // namespace charts

namespace alluvial {
// Per slice, (top, bottom) of each block, stacked from 4 below the plot's top with `gap`
// between blocks, `per_member` high per member.
std::vector<std::vector<std::pair<float, float>>> block_extents(
    std::span<const std::vector<std::pair<std::uint32_t, std::uint64_t>>> slices, float top, float per_member,
    float gap);
}  // namespace alluvial

namespace kit {
// Icons are drawn on a 24-unit grid placed by `scale` and `origin` (rectangle centre minus
// 12 units).
struct IconPlacement {
  float scale = 1.0f;
  Point2 origin{0.0f, 0.0f};
};
// Points of an elliptic arc from angle a0 to a1 (degrees) in `steps` steps, for the
// indices first..last.
std::vector<Point2> icon_arc(float a0, float a1, std::uint32_t steps, std::uint32_t first, std::uint32_t last,
                             Point2 centre, Point2 radii, const IconPlacement& place);
// Points of the cubic Bézier curve P0..P3 at t = i / 12 for the indices first..last.
std::vector<Point2> icon_curve(const std::array<Point2, 4>& control, std::uint32_t first, std::uint32_t last,
                               const IconPlacement& place);
}  // namespace kit

namespace import_dialog {
struct ColumnRow {
  std::string name;
  std::string type;
  bool included = true;
  friend bool operator==(const ColumnRow&, const ColumnRow&) = default;
};
std::vector<ColumnRow> rows_from_probe(std::span<const import::dialect::ColumnPreview> columns);
// The null tokens: split at commas, trimmed of white space, empty pieces dropped; a piece
// of two double quotes ("") is the empty text.
std::vector<std::string> split_null_tokens(std::string_view text);
}  // namespace import_dialog

}  // namespace zorva::workbench
