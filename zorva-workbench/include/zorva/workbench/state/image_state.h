#pragma once
// The state document written beside every PNG exported from the canvas: what the image
// shows and how it was made (dataset, camera at the image's zoom, style, filters, edge view,
// layout slot, input fingerprints, the drawing mode and statistics of the packet rendered,
// the legend). Built as a value tree, so object members come in ascending key order at
// every level and 32-bit floats are widened; written in the pretty form.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/base/result.h"
#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"
#include "zorva/workbench/files/fingerprints.h"

namespace zorva::workbench::state {

struct ImageState {
  std::string dataset_id;
  std::array<std::uint32_t, 2> size{0, 0};  // the image in pixels
  render::style::Camera camera;            // the canvas camera; its zoom is doubled in the document
  render::style::PacketLevel mode = render::style::PacketLevel::Detail;
  render::style::PacketStats stats;
  render::style::Style style;
  render::style::Legend legend;
  std::vector<render::style::Predicate> filters;
  render::style::EdgeView edges;
  std::optional<std::string> layout;
  files::Fingerprints fingerprints;
  bool directed = true;  // the dataset's: it decides what the note says of aggregate connections
};

// The document's text.
std::string image_state_json(const ImageState& state);
// Writes it beside the image, its extension replaced by "json" (appended when the image has
// none), in the image's folder; the write error's text on failure.
Result<void, std::string> write_image_state(const zorva::fs::Place& png, const ImageState& state);

// The fixed remark of every document of a directed dataset, and of an undirected one, whose
// aggregate connections count each edge once between its two cells.
inline constexpr std::string_view kImageNote =
    "dense areas are drawn as spatial-cell groups over their members' footprint, lightened by log screen density; "
    "edges are summed and shown with log opacity; aggregate connections are exact directed counts between cells, "
    "weakest omitted beyond budget";
inline constexpr std::string_view kUndirectedImageNote =
    "dense areas are drawn as spatial-cell groups over their members' footprint, lightened by log screen density; "
    "edges are summed and shown with log opacity; aggregate connections are exact counts of the edges joining two "
    "cells, weakest omitted beyond budget";

}  // namespace zorva::workbench::state
