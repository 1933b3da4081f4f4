/*
 * Decides how many labels to show, how long their texts may be and where each one goes. The free
 * functions are plain calculations; LabelPlacer keeps the rectangles placed so far, plus a grid of
 * 64-unit cells that lists which rectangles lie where. Placement is greedy and nothing is moved
 * later, so labels placed first have priority.
 */
#include "window/label_place.h"

#include <algorithm>
#include <cmath>
#include <limits>


namespace zorva::app::ui {

std::uint32_t label_budget(double area, std::uint64_t packet_nodes) {
  // Above one node per 600 units of area, each label gets more room. With an area of 1400000 the
  // limit is about 2333 nodes: 2000 nodes allow 100 labels, 3000 only 35.
  const double d = static_cast<double>(packet_nodes) > area / 600.0 ? 40'000.0 : 14'000.0;
  return static_cast<std::uint32_t>(std::clamp(std::floor(area / d), 8.0, 1000.0));
}

std::string label_text(std::string_view text) {
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Byte offset where the 32nd character starts, so the cut never splits a UTF-8 sequence. A
    // text of 32 characters stays whole; one of 33 keeps 31 plus the ellipsis.
    if (chars == 31) cut = i;
    ++chars;
  }
  if (chars < 33) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

float sparse_factor(bool overview, float base, float ppp, double area, double k, std::uint64_t n) {
  // Also keeps the division below from having a zero or negative divisor.
  if (overview || base * ppp <= 0.0f) return 1.0f;
  const double spacing = std::sqrt(area * k * k / static_cast<double>(std::max<std::uint64_t>(n, 1)));
  // With base * ppp at 5, a mean spacing of 60 gives 60 / 30 = 2; spacings up to 30 leave the
  // factor at 1.
  return static_cast<float>(std::clamp(spacing / (6.0 * base * ppp), 1.0, 3.5));
}

std::int32_t LabelPlacer::cell_coord(float v) {
  if (std::isnan(v)) return 0;
  // Floor keeps negative positions apart from cell 0: -10 falls in cell -1. The clamp comes before
  // the cast because converting an out-of-range double is undefined.
  const double c = std::floor(static_cast<double>(v) / 64.0);
  return static_cast<std::int32_t>(std::clamp(c, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

template <class F>
void LabelPlacer::for_cells(const LabelRect& r, F&& f) {
  // 64-bit counters let the loops end even when the last cell is the largest 32-bit value. The key
  // holds x in its upper half and y in its lower; y passes through uint32 so that a negative one
  // cannot spill into x.
  const std::int64_t x0 = cell_coord(r.x0), x1 = cell_coord(r.x1), y0 = cell_coord(r.y0), y1 = cell_coord(r.y1);
  for (std::int64_t y = y0; y <= y1; ++y)
    for (std::int64_t x = x0; x <= x1; ++x)
      f((static_cast<Cell>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y));
}

bool LabelPlacer::free(const LabelRect& r) const {
  bool ok = true;
  for_cells(r, [&](Cell c) {
    // for_cells cannot be stopped early, so the remaining cells are skipped here.
    if (!ok) return;
    const auto it = grid_.find(c);
    if (it == grid_.end()) return;
    for (std::uint32_t i : it->second) {
      const LabelRect& p = rects_[i];
      // Touching counts as overlapping.
      if (r.x0 <= p.x1 && p.x0 <= r.x1 && r.y0 <= p.y1 && p.y0 <= r.y1) {
        ok = false;
        return;
      }
    }
  });
  return ok;
}

std::optional<std::array<float, 2>> LabelPlacer::place(std::array<float, 2> p, float o, float w, float h) {
  // Tried in this order: right, left, above and below the point, with y growing downward.
  const std::array<std::array<float, 2>, 4> spots{{{p[0] + o, p[1] - h / 2},
                                                   {p[0] - o - w, p[1] - h / 2},
                                                   {p[0] - w / 2, p[1] - o - h},
                                                   {p[0] - w / 2, p[1] + o}}};
  for (const auto& s : spots) {
    const LabelRect r{s[0], s[1], s[0] + w, s[1] + h};
    if (r.x0 < canvas_.x0 || r.y0 < canvas_.y0 || r.x1 > canvas_.x1 || r.y1 > canvas_.y1) continue;
    if (!free(r)) continue;
    const auto index = static_cast<std::uint32_t>(rects_.size());
    rects_.push_back({r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1});
    for_cells(r, [&](Cell c) { grid_[c].push_back(index); });
    return s;
  }
  // A label that fits nowhere leaves the grid and the rectangles unchanged.
  return std::nullopt;
}

}  // namespace zorva::app::ui
