#pragma once
// How the open view draws: the style being shown and the scene its job resolved for it.
#include <cstdint>
#include <optional>

#include "zorva/render/style/style.h"
#include "zorva/workbench/jobs/handles.h"

namespace zorva::workbench::window {

using jobs::SceneHandle;

struct ViewStyle {
  render::style::Style style;
  SceneHandle style_result;
  std::uint64_t style_generation = 0;
  bool style_pending = false;
  std::optional<render::style::Camera> style_camera;  // the camera a top-k style was resolved for
};

}  // namespace zorva::workbench::window
