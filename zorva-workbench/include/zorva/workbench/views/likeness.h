#pragma once
// Texts and shading of the similar-nodes and suggested-links panel and its overlay.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "zorva/render/style/view.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::likeness {

// The note shown when more than half the rows tie with the best (within 0.001).
std::optional<std::string> tie_note(std::uint64_t ties, std::size_t rows);
// "AA {:.2} · RA {:.4} · {} common".
std::string link_caption(const jobs::LinkRow& row);
// The opacity of a suggested link: the best is opaque, weaker ones fade towards 80.
std::uint8_t link_alpha(double adamic_adar, double best);
// A world point on the canvas, in points: the canvas's top-left corner in points, its size
// in pixels, the camera and the pixels per point.
struct CanvasMapping {
  double left = 0, top = 0;
  double width_px = 0, height_px = 0;
  render::style::Camera camera;
  double ppp = 1;
};
std::array<float, 2> to_screen(const CanvasMapping& m, float x, float y);

}  // namespace zorva::workbench::likeness
