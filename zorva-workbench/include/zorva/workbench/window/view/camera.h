#pragma once
// Where the open view looks: its camera and whether a fit put it there.
#include <array>
#include <optional>

#include "zorva/render/style/view.h"

namespace zorva::workbench::window {

struct ViewCamera {
  // The world point at the centre of the visible canvas and the zoom in physical pixels per
  // world unit.
  render::style::Camera camera;
  bool camera_framed = false;
  // The canvas size of the last automatic fit, kept while the camera stays where that fit
  // put it: the canvas can still change size (panels appearing) before the user touches it.
  std::optional<std::array<float, 2>> fitted_canvas;
};

}  // namespace zorva::workbench::window
