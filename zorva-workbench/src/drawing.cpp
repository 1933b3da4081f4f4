/*
 * Computes plain geometry and lists for drawing code and the import dialog, and draws nothing
 * itself. The chart, block and icon functions take sizes and placements as arguments and return
 * new points or extents, so they share no state and can be called in any order. The icon functions
 * send their points through one placement step that scales first and then shifts. The import
 * functions turn probed columns into editable rows and a comma-separated text into null tokens.
 */
#include "zorva/workbench/drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorva/base/utf8.h"
#include "zorva/import/dialect.h"

namespace zorva::workbench {

namespace charts {
// Gives one point per bin, at the middle of its two edges, which are fractions of the plot width.
// Bins without a right edge are left out.
std::vector<Point2> set_outline(const geometry::Rect& plot, std::span<const float> edges,
                                std::span<const std::uint64_t> counts, std::uint64_t largest) {
  std::vector<Point2> out;
  const double width = plot.width(), height = plot.height();
  // At least 1, so that a chart whose counts are all zero divides by one and lies flat on the
  // bottom line.
  const double top = static_cast<double>(std::max<std::uint64_t>(largest, 1));
  for (std::size_t j = 0; j < counts.size() && j + 1 < edges.size(); ++j) {
    const double x = plot.min_x + width * (static_cast<double>(edges[j]) + edges[j + 1]) / 2.0;
    // The square root keeps small bins visible: a count of 25 with a largest of 100 reaches half
    // the height, not a quarter. Y grows downwards, hence the subtraction from max_y.
    const double y = plot.max_y - std::sqrt(static_cast<double>(counts[j]) / top) * height;
    out.push_back({static_cast<float>(x), static_cast<float>(y)});
  }
  return out;
}
}  // namespace charts

namespace alluvial {
// Stacks each slice from the same start, 4 below top. With top 0, per_member 2 and gap 3, counts 5
// and 1 give 4 to 14 and 17 to 19. An empty community still takes a gap.
std::vector<std::vector<std::pair<float, float>>> block_extents(
    std::span<const std::vector<std::pair<std::uint32_t, std::uint64_t>>> slices, float top, float per_member,
    float gap) {
  std::vector<std::vector<std::pair<float, float>>> out;
  for (const auto& slice : slices) {
    std::vector<std::pair<float, float>> blocks;
    float y = top + 4.0f;
    for (const auto& [community, count] : slice) {
      const float bottom = y + static_cast<float>(count) * per_member;
      blocks.emplace_back(y, bottom);
      y = bottom + gap;
    }
    out.push_back(std::move(blocks));
  }
  return out;
}
}  // namespace alluvial

namespace kit {
namespace {
Point2 place_point(double x, double y, const IconPlacement& p) {
  return {static_cast<float>(x * p.scale + p.origin[0]), static_cast<float>(y * p.scale + p.origin[1])};
}
}  // namespace

// Angles are in degrees, and both first and last are included, so pieces of one arc join when one
// starts at the step where the other ended. From 0 to 90 in 6 steps, step 2 lies at 30 degrees.
// The steps must not be zero.
std::vector<Point2> icon_arc(float a0, float a1, std::uint32_t steps, std::uint32_t first, std::uint32_t last,
                             Point2 centre, Point2 radii, const IconPlacement& place) {
  std::vector<Point2> out;
  for (std::uint32_t i = first; i <= last; ++i) {
    const float a = (a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(steps)) * std::numbers::pi_v<float> / 180.0f;
    out.push_back(place_point(centre[0] + radii[0] * std::cos(a), centre[1] + radii[1] * std::sin(a), place));
  }
  return out;
}

// A cubic Bézier curve cut into 12 fixed steps: first 0 and last 12 give all of it, ends included.
// At step 6 the four control points weigh 1/8, 3/8, 3/8 and 1/8.
std::vector<Point2> icon_curve(const std::array<Point2, 4>& c, std::uint32_t first, std::uint32_t last,
                               const IconPlacement& place) {
  std::vector<Point2> out;
  for (std::uint32_t i = first; i <= last; ++i) {
    const float t = static_cast<float>(i) / 12.0f, u = 1.0f - t;
    const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    out.push_back(place_point(b0 * c[0][0] + b1 * c[1][0] + b2 * c[2][0] + b3 * c[3][0],
                              b0 * c[0][1] + b1 * c[1][1] + b2 * c[2][1] + b3 * c[3][1], place));
  }
  return out;
}
}  // namespace kit

namespace import_dialog {
std::vector<ColumnRow> rows_from_probe(std::span<const import::dialect::ColumnPreview> columns) {
  std::vector<ColumnRow> out;
  for (const auto& c : columns) out.push_back({c.name, c.proposed, true});
  return out;
}

// Splits at every comma, quoted or not, and trims each piece before testing it: NA, ,"" gives NA
// and the empty text.
std::vector<std::string> split_null_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        utf8::trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Two double quotes stand for the empty text, which an empty piece cannot.
    if (piece == "\"\"") {
      out.emplace_back();
    } else if (!piece.empty()) {
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}
}  // namespace import_dialog

}  // namespace zorva::workbench
