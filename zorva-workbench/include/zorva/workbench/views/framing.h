#pragma once
// The camera that frames a world box, for the windows that show a part of the graph.
#include <array>

#include "zorva/base/geometry.h"

namespace zorva::workbench {

namespace profile {
// The camera that frames a world box (min x, min y, max x, max y) on a canvas: padded by
// 5% of its larger side. A box with a zero side is framed by its other side; a point
// keeps the current zoom and is only centred, never zoomed in without bound.
struct Framing {
  std::array<double, 2> centre{0.0, 0.0};
  double zoom = 1.0;
};
Framing frame_box(const geometry::Rect& box, std::array<double, 2> canvas, double current_zoom);
}  // namespace profile

}  // namespace zorva::workbench
