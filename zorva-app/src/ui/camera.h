#pragma once
// The canvas camera: the mapping between world and screen points, zooming about a point
// within the zoom limits, and fitting the scene's bounds.
#include <array>
#include <optional>

#include "zorva/base/geometry.h"
#include "zorva/render/scene/camera.h"

namespace zorva::app::ui {

struct CanvasFrame {
  std::array<float, 2> origin{0, 0};  // the canvas rectangle's top-left corner, points
  std::array<float, 2> size{1, 1};    // W × H, physical pixels
  float ppp = 1.0f;                   // pixels per point
};

// Centre and zoom (physical pixels per world unit).
using CameraView = render::camera::Camera;

std::array<float, 2> world_to_screen(const CanvasFrame& f, const CameraView& c, std::array<double, 2> w);
std::array<double, 2> screen_to_world(const CanvasFrame& f, const CameraView& c, std::array<float, 2> p);

inline constexpr double kMinZoom = 1e-9;
// 4 / (max(1, m) · 2^-23), m the largest absolute coordinate of the bounds; never below the
// smallest zoom, and the smallest when a coordinate is not finite.
double max_zoom(const std::optional<geometry::Rect>& bounds);
// Zooms by `factor` keeping the world point at `offset` (physical pixels from the canvas
// centre, y down) under it.
void zoom_about(CameraView& c, double factor, std::array<double, 2> offset, double max);
// Centres the bounds and fits them with a 0.92 margin; no limits apply.
void fit(CameraView& c, const geometry::Rect& bounds, std::array<float, 2> canvas_size);
// Pans by a pointer movement in points.
void pan(CameraView& c, std::array<float, 2> delta_points, float ppp);

}  // namespace zorva::app::ui
