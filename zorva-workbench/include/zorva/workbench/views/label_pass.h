#pragma once
// One frame's labels on a canvas, placed in one pass so that none covers another: the
// overlays' labels (focus badges, meta-nodes, regions, communities, disc counts) go first and
// the node labels after them, so a node label that would lie under an overlay's label moves
// to another side of its node or is left out. A 64-point grid of the placed boxes keeps each
// test local.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "zorva/base/geometry.h"

namespace zorva::workbench::labels {

// Boxes and the canvas are in points.
class LabelPass {
 public:
  explicit LabelPass(geometry::Rect canvas) : canvas_(canvas) {}

  // Whether `b` lies wholly inside the canvas (its edges included).
  bool inside(const geometry::Rect& b) const;
  // Whether `b` meets no box placed so far; touching counts as meeting.
  bool free(const geometry::Rect& b) const;
  // Records `b`, grown by `margin` on every side, whatever it meets: for a label that is
  // drawn in any case, so that the labels placed after it keep off it.
  void claim(const geometry::Rect& b, float margin = 0.0f);
  // Records `b` when it lies inside the canvas and is free; true when it was.
  bool place(const geometry::Rect& b, float margin = 0.0f);
  // The first of the top-left corners `spots` where a w × h box can be placed, which is
  // then placed; none when no spot is free.
  std::optional<std::array<float, 2>> place_first(std::span<const std::array<float, 2>> spots, float w, float h,
                                                  float margin = 0.0f);
  std::size_t boxes() const { return rects_.size(); }

 private:
  using Cell = std::uint64_t;
  template <class F>
  static void for_cells(const geometry::Rect& r, F&& f);

  geometry::Rect canvas_;
  std::vector<geometry::Rect> rects_;
  std::unordered_map<Cell, std::vector<std::uint32_t>> grid_;
};

// The four places of a w × h label beside point p at distance o, as top-left corners, in the
// order they are tried: right, left, above, below.
std::array<std::array<float, 2>, 4> beside(std::array<float, 2> p, float o, float w, float h);

// Labels of the given heights, each wanted centred at its y, moved apart along one column
// from `top` to `bottom` so that consecutive ones keep `gap` between them, in their order and
// each as near its wanted place as the others allow. When they do not all fit, the labels
// with the lowest `weight` are left out (none for those) until the rest fit.
std::vector<std::optional<float>> spread_column(std::span<const float> centres, std::span<const float> heights,
                                                std::span<const double> weights, float top, float bottom,
                                                float gap);

}  // namespace zorva::workbench::labels
