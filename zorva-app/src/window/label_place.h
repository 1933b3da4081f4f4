#pragma once
// Where node labels go on the canvas: the budget of unforced labels, the shown text and
// the first free spot of four around each node, on a 64-point grid of placed labels.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorva::app::ui {

struct LabelRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// floor(area / d) in [8, 1000], d = 40000 when the packet draws more than area/600 nodes.
std::uint32_t label_budget(double canvas_area, std::uint64_t packet_nodes);
// Texts under 33 characters whole; longer ones as their first 31 and "…".
std::string label_text(std::string_view text);
// The node size factor of a sparse view: clamp(sqrt(a·k²/n) / (6·base·s), 1, 3.5); 1 in
// overview mode or without a base size.
float sparse_factor(bool overview, float base_node_px, float ppp, double region_area, double packet_zoom,
                    std::uint64_t nodes_in_region);

class LabelPlacer {
 public:
  explicit LabelPlacer(LabelRect canvas) : canvas_(canvas) {}
  // The top-left corner of a w × h label beside point p at offset o (right, left, above,
  // below, in that order) that stays inside the canvas and touches no placed label; the
  // label is then placed. None when no spot is free.
  std::optional<std::array<float, 2>> place(std::array<float, 2> p, float o, float w, float h);
  std::size_t placed() const { return rects_.size(); }

 private:
  using Cell = std::uint64_t;
  static std::int32_t cell_coord(float v);
  bool free(const LabelRect& r) const;
  template <class F>
  static void for_cells(const LabelRect& r, F&& f);

  LabelRect canvas_;
  std::vector<LabelRect> rects_;  // grown by 1 point on every side
  std::unordered_map<Cell, std::vector<std::uint32_t>> grid_;
};

}  // namespace zorva::app::ui
