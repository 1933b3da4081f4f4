/*
 * Converts between window points and world units through the shared camera, and moves or zooms
 * that camera in place. World y points up and screen y down, so vertical terms take the opposite
 * sign.
 */
#include "ui/camera.h"

#include <algorithm>
#include <cmath>

namespace zorva::app::ui {

// The shared camera maps the canvas's own pixels, which are physical and start at the
// canvas's corner; the toolkit's points start at the window's.
std::array<float, 2> world_to_screen(const CanvasFrame& f, const CameraView& c, std::array<double, 2> w) {
  const auto p = render::camera::world_to_screen(c, {f.size[0], f.size[1]}, w);
  return {static_cast<float>(f.origin[0] + p[0] / f.ppp), static_cast<float>(f.origin[1] + p[1] / f.ppp)};
}

std::array<double, 2> screen_to_world(const CanvasFrame& f, const CameraView& c, std::array<float, 2> p) {
  return render::camera::screen_to_world(c, {f.size[0], f.size[1]},
                                         {(static_cast<double>(p[0]) - f.origin[0]) * f.ppp,
                                          (static_cast<double>(p[1]) - f.origin[1]) * f.ppp});
}

double max_zoom(const std::optional<geometry::Rect>& bounds) {
  double m = 1.0;
  if (bounds)
    for (float v : bounds->corners()) {
      if (!std::isfinite(v)) return kMinZoom;
      m = std::max(m, static_cast<double>(std::fabs(v)));
    }
  // Float steps near m are at most m · 2^-23, so at this limit one spans no more than four pixels;
  // m = 1000 gives about 33554.
  return std::max(kMinZoom, 4.0 / (m * std::ldexp(1.0, -23)));
}

void zoom_about(CameraView& c, double factor, std::array<double, 2> d, double max) {
  const double z = c.zoom;
  double next = std::min(max, std::max(kMinZoom, z * factor));
  // An unusable limit keeps the old zoom, and the centre terms below then cancel.
  if (!std::isfinite(next) || next <= 0.0) next = z;
  // With d[0] = 100, going from zoom 1 to 2 shifts the centre by 100 - 50 = 50.
  c.center[0] += d[0] / z - d[0] / next;
  c.center[1] += -d[1] / z + d[1] / next;
  c.zoom = next;
}

void fit(CameraView& c, const geometry::Rect& b, std::array<float, 2> size) {
  c = render::camera::fit(b, {size[0], size[1]});
}

void pan(CameraView& c, std::array<float, 2> delta, float ppp) {
  // Ten points at ppp 2 and zoom 4 move the centre five units.
  c.center[0] -= static_cast<double>(delta[0]) * ppp / c.zoom;
  c.center[1] += static_cast<double>(delta[1]) * ppp / c.zoom;
}

}  // namespace zorva::app::ui
