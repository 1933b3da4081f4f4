/*
 * Places labels so that they stay on the canvas and clear of space already claimed. Claimed boxes
 * lie in rects_, and grid_ maps 64-unit cells to their indexes, so a new box is compared with its
 * neighbours alone. Earlier claims win, which makes the order of calls the priority. spread_column
 * is separate: it shares no state with the pass and fits labels into one vertical column.
 */
#include "zorva/workbench/views/label_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace zorva::workbench::labels {

namespace {

// Floor, not truncation, keeps cells even across zero: 130 is in cell 2 and -1 in cell -1.
// Clamping comes before the cast because converting an out-of-range double is undefined.
std::int32_t cell_coord(float v) {
  if (std::isnan(v)) return 0;
  const double c = std::floor(static_cast<double>(v) / 64.0);
  return static_cast<std::int32_t>(std::clamp(c, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Calls f for the cells r touches, both ends included. The 64-bit counters can step past the
// largest cell without overflowing, and going through uint32 keeps a negative y from spilling its
// sign into the x half of the key.
template <class F>
void LabelPass::for_cells(const geometry::Rect& r, F&& f) {
  const std::int64_t x0 = cell_coord(r.min_x), x1 = cell_coord(r.max_x), y0 = cell_coord(r.min_y), y1 = cell_coord(r.max_y);
  for (std::int64_t y = y0; y <= y1; ++y)
    for (std::int64_t x = x0; x <= x1; ++x)
      f((static_cast<Cell>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y));
}

bool LabelPass::inside(const geometry::Rect& b) const {
  return b.min_x >= canvas_.min_x && b.min_y >= canvas_.min_y && b.max_x <= canvas_.max_x && b.max_y <= canvas_.max_y;
}

// Sharing a cell is just a hint; the rectangles decide. for_cells cannot be stopped, so after the
// first clash the remaining calls return at once.
bool LabelPass::free(const geometry::Rect& b) const {
  bool ok = true;
  for_cells(b, [&](Cell c) {
    if (!ok) return;
    const auto it = grid_.find(c);
    if (it == grid_.end()) return;
    for (const std::uint32_t i : it->second)
      if (b.meets(rects_[i])) {
        ok = false;
        return;
      }
  });
  return ok;
}

// The margin is added to the stored box, while free tests the bare one, so the spacing between two
// labels is the margin of the earlier. Nothing is checked here, so a caller may reserve space that
// overlaps or leaves the canvas.
void LabelPass::claim(const geometry::Rect& b, float margin) {
  const geometry::Rect grown{b.min_x - margin, b.min_y - margin, b.max_x + margin, b.max_y + margin};
  const auto index = static_cast<std::uint32_t>(rects_.size());
  rects_.push_back(grown);
  for_cells(grown, [&](Cell c) { grid_[c].push_back(index); });
}

bool LabelPass::place(const geometry::Rect& b, float margin) {
  if (!inside(b) || !free(b)) return false;
  claim(b, margin);
  return true;
}

// Spots are top-left corners in order of preference; those that fail claim nothing.
std::optional<std::array<float, 2>> LabelPass::place_first(std::span<const std::array<float, 2>> spots, float w,
                                                           float h, float margin) {
  for (const auto& s : spots)
    if (place({s[0], s[1], s[0] + w, s[1] + h}, margin)) return s;
  return std::nullopt;
}

// Right, left, above, below: for p = (100, 100), o = 8 and a 40 × 10 label the corners are (108,
// 95), (52, 95), (80, 82) and (80, 108).
std::array<std::array<float, 2>, 4> beside(std::array<float, 2> p, float o, float w, float h) {
  return {{{p[0] + o, p[1] - h / 2}, {p[0] - o - w, p[1] - h / 2}, {p[0] - w / 2, p[1] - o - h}, {p[0] - w / 2, p[1] + o}}};
}

// Returns new centres by input index, empty for labels that were dropped. Input order is kept as
// the order down the column, so centres should come sorted from the top.
std::vector<std::optional<float>> spread_column(std::span<const float> centres, std::span<const float> heights,
                                                std::span<const double> weights, float top, float bottom,
                                                float gap) {
  const std::size_t n = std::min({centres.size(), heights.size(), weights.size()});
  std::vector<std::optional<float>> out(n);
  // Drop the lightest (the later of equals) until the rest fit.
  std::vector<bool> kept(n, true);
  double need = 0.0;
  for (std::size_t i = 0; i < n; ++i) need += heights[i];
  std::size_t count = n;
  std::vector<std::size_t> lightest(n);
  std::iota(lightest.begin(), lightest.end(), std::size_t{0});
  std::stable_sort(lightest.begin(), lightest.end(), [&](std::size_t a, std::size_t b) {
    return weights[a] < weights[b] || (weights[a] == weights[b] && a > b);
  });
  for (const std::size_t i : lightest) {
    // Testing count first keeps count - 1 from wrapping. Three labels of 20 with gap 5 need 70; in
    // a room of 50 one goes, and the other two need 45.
    if (count == 0 || need + gap * static_cast<double>(count - 1) <= bottom - top) break;
    kept[i] = false;
    need -= heights[i];
    --count;
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i)
    if (kept[i]) order.push_back(i);
  if (order.empty()) return out;
  // Down from the top, each below the one before; then up from the bottom where the last
  // ran past it.
  std::vector<float> y(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    float want = std::max(centres[i] - heights[i] / 2, top);
    if (k > 0) want = std::max(want, y[k - 1] + heights[order[k - 1]] + gap);
    y[k] = want;
  }
  float limit = bottom;
  // In a column from 0 to 50 with gap 5, labels of 20 centred at 30 and 45 start at 20 and 45
  // after the first pass. This one moves them to 5 and 30, so the centres become 15 and 40.
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::size_t i = order[k];
    y[k] = std::min(y[k], limit - heights[i]);
    limit = y[k] - gap;
  }
  for (std::size_t k = 0; k < order.size(); ++k) out[order[k]] = y[k] + heights[order[k]] / 2;
  return out;
}

}  // namespace zorva::workbench::labels
