#pragma once
// The open view's render packet: the one installed, the world it covers, what it was built
// from, and what of it must still reach the GPU.
#include <cstdint>
#include <memory>
#include <optional>

#include "zorva/base/geometry.h"
#include "zorva/workbench/jobs/handles.h"

namespace zorva::workbench::window {

struct ViewPacket {
  std::shared_ptr<const render::scene::Packet> packet;
  geometry::Rect packet_region;
  double packet_zoom = 0.0;
  bool force_packet = true;
  // What the last requested packet was built from besides the camera: a change of any of
  // these asks for a new packet wherever the camera is.
  struct PacketInputs {
    bool show_edges = false;
    std::uint32_t label_count = 0;
    float node_px = 0.0f, hide_px = 0.0f;
    std::uint64_t style_generation = 0, selection_generation = 0;
    const void* label_key = nullptr;
    bool operator==(const PacketInputs&) const = default;
  };
  std::optional<PacketInputs> packet_inputs;
  bool positions_dirty = false;
  bool colors_dirty = false;
  bool draw_list_dirty = false;
  bool packet_dirty = false;
  bool overlay_dirty = true;
};

}  // namespace zorva::workbench::window
