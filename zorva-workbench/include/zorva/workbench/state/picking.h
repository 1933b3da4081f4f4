#pragma once
// What is drawn under the pointer: an aggregated group, a node or an edge, answered from
// what the installed packet draws (hidden and folded nodes never win).
#include <array>
#include <cstdint>
#include <optional>

#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

struct PickHit {
  enum class Kind : std::uint8_t { Node = 0, Edge = 1, Group = 2 };
  Kind kind = Kind::Node;
  std::uint32_t index = 0;  // node index, edge index, or the group's spatial cell
  friend bool operator==(const PickHit&, const PickHit&) = default;
};

// `pointer`: the pointer's offset from the canvas's top-left corner in physical pixels.
std::optional<PickHit> pick_at(const window::ViewArea& state, std::array<float, 2> pointer);

// The world point under a screen point, and the screen point of a world point.
std::array<double, 2> screen_to_world(const window::ViewArea& state, std::array<float, 2> screen);
std::array<double, 2> world_to_screen(const window::ViewArea& state, std::array<double, 2> world);

}  // namespace zorva::workbench::state
