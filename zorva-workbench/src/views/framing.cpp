#include "zorva/workbench/views/framing.h"

#include <algorithm>

#include "zorva/render/scene/camera.h"

namespace zorva::workbench {

namespace profile {

Framing frame_box(const geometry::Rect& box, std::array<double, 2> canvas, double current_zoom) {
  const double w = static_cast<double>(box.max_x) - box.min_x, h = static_cast<double>(box.max_y) - box.min_y;
  Framing f;
  f.centre = {(static_cast<double>(box.min_x) + box.max_x) / 2.0, (static_cast<double>(box.min_y) + box.max_y) / 2.0};
  // Not the canvas's fit: the box gets 5 % of padding, and a line of nodes fits along its length.
  const double pad = std::max({w, h, 1e-6}) * 0.05;
  const double pw = std::max(w + 2 * pad, 0.001), ph = std::max(h + 2 * pad, 0.001);
  if (!(w > 0.0) && !(h > 0.0)) {
    f.zoom = current_zoom;  // a single point: centre it, keep the zoom
  } else if (!(w > 0.0)) {
    f.zoom = render::camera::kFitMargin * canvas[1] / ph;
  } else if (!(h > 0.0)) {
    f.zoom = render::camera::kFitMargin * canvas[0] / pw;
  } else {
    f.zoom = render::camera::kFitMargin * std::min(canvas[0] / pw, canvas[1] / ph);
  }
  return f;
}

}  // namespace profile

}  // namespace zorva::workbench
