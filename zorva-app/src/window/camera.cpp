/*
 * Converts between world units (y up) and screen points (y down) and computes zooms, fits and pans
 * on a camera the caller owns. Frame sizes and zoom are in pixels, and ppp turns pixels into
 * points.
 */
#include "window/camera.h"

#include <algorithm>
#include <cmath>

namespace zorva::app::ui {

std::array<float, 2> world_to_screen(const CanvasFrame& f, const CameraView& c, std::array<double, 2> w) {
  return {static_cast<float>(f.origin[0] + (f.size[0] / 2.0 + (w[0] - c.centre[0]) * c.zoom) / f.ppp),
          static_cast<float>(f.origin[1] + (f.size[1] / 2.0 - (w[1] - c.centre[1]) * c.zoom) / f.ppp)};
}

std::array<double, 2> screen_to_world(const CanvasFrame& f, const CameraView& c, std::array<float, 2> p) {
  return {c.centre[0] + ((static_cast<double>(p[0]) - f.origin[0]) * f.ppp - f.size[0] / 2.0) / c.zoom,
          c.centre[1] - ((static_cast<double>(p[1]) - f.origin[1]) * f.ppp - f.size[1] / 2.0) / c.zoom};
}

double max_zoom(const std::optional<std::array<float, 4>>& bounds) {
  double m = 1.0;
  if (bounds)
    for (float v : *bounds) {
      if (!std::isfinite(v)) return kMinZoom;
      m = std::max(m, static_cast<double>(std::fabs(v)));
    }
  // At this limit the float spacing at the largest coordinate spans about 4 pixels: bounds
  // reaching 1024 give 4 / (1024 · 2^-23) = 32768.
  return std::max(kMinZoom, 4.0 / (m * std::ldexp(1.0, -23)));
}

void zoom_about(CameraView& c, double factor, std::array<double, 2> d, double max) {
  const double z = c.zoom;
  double next = std::min(max, std::max(kMinZoom, z * factor));
  if (!std::isfinite(next) || next <= 0.0) next = z;
  // Keeps the world point at pixel offset d from the centre in place: going from zoom 2 to 4 with
  // d = (100, 0) shifts the centre by 50 - 25 = 25.
  c.centre[0] += d[0] / z - d[0] / next;
  c.centre[1] += -d[1] / z + d[1] / next;
  c.zoom = next;
}

void fit(CameraView& c, const std::array<float, 4>& b, std::array<float, 2> size) {
  const double bw = static_cast<double>(b[2]) - b[0], bh = static_cast<double>(b[3]) - b[1];
  c.centre = {(static_cast<double>(b[0]) + b[2]) / 2.0, (static_cast<double>(b[1]) + b[3]) / 2.0};
  // The 0.001 floors keep a single point or a flat line from dividing by zero.
  const double z = std::min(size[0] / std::max(bw, 0.001), size[1] / std::max(bh, 0.001)) * 0.92;
  if (std::isfinite(z) && z > 0.0) c.zoom = z;
}

void pan(CameraView& c, std::array<float, 2> delta, float ppp) {
  c.centre[0] -= static_cast<double>(delta[0]) * ppp / c.zoom;
  c.centre[1] += static_cast<double>(delta[1]) * ppp / c.zoom;
}

}  // namespace zorva::app::ui
