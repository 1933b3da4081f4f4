/*
 * Maps points between world space, where y grows upward, and a viewport, where y grows downward,
 * through a camera made of a centre and a zoom. Fitting derives both from a rectangle. The zoom is
 * screen units per world unit and is also divided by, so it must not be zero.
 */
#include "zorva/render/scene/camera.h"

#include <algorithm>
#include <cmath>

namespace zorva::render::camera {

double fit_zoom(const geometry::Rect& b, std::array<double, 2> size) {
  // The floor keeps a point or a flat line, whose width or height is 0, from dividing by zero.
  const float ex = std::max(b.width(), 0.001f), ey = std::max(b.height(), 0.001f);
  const double z = std::fmin(size[0] / static_cast<double>(ex), size[1] / static_cast<double>(ey)) * kFitMargin;
  // A viewport of zero size gives z = 0, which falls back to 1.
  return std::isfinite(z) && z > 0.0 ? z : 1.0;
}

std::array<double, 2> fit_centre(const geometry::Rect& b) {
  const auto middle = [](float lo, float hi) {
    const double m = (static_cast<double>(lo) + hi) * 0.5;
    return std::isfinite(m) ? m : 0.0;
  };
  return {middle(b.min_x, b.max_x), middle(b.min_y, b.max_y)};
}

Camera fit(const geometry::Rect& bounds, std::array<double, 2> size) {
  return {fit_centre(bounds), fit_zoom(bounds, size)};
}

geometry::Rect world_rect(const Camera& c, std::array<double, 2> size) {
  const double hw = size[0] * 0.5 / c.zoom, hh = size[1] * 0.5 / c.zoom;
  return {static_cast<float>(c.center[0] - hw), static_cast<float>(c.center[1] - hh),
          static_cast<float>(c.center[0] + hw), static_cast<float>(c.center[1] + hh)};
}

std::array<double, 2> world_to_screen(const Camera& c, std::array<double, 2> size, std::array<double, 2> w) {
  return {size[0] * 0.5 + (w[0] - c.center[0]) * c.zoom, size[1] * 0.5 - (w[1] - c.center[1]) * c.zoom};
}

std::array<double, 2> screen_to_world(const Camera& c, std::array<double, 2> size, std::array<double, 2> s) {
  return {c.center[0] + (s[0] - size[0] * 0.5) / c.zoom, c.center[1] - (s[1] - size[1] * 0.5) / c.zoom};
}

}  // namespace zorva::render::camera
