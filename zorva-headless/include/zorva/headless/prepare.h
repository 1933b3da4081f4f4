#pragma once
// A view prepared for one image size: the bundle opened, the layout loaded and indexed,
// the options applied, the camera framed, the style resolved and the level-of-detail packet
// built. The PNG and SVG writers (and later the share bundle) draw from it.
//
//   auto p = headless::render_view(bundle, std::move(view), script_text, 1600, 1200, {}, false);
//   if (p) headless::render_svg(*p, 1600, 1200, "out.svg", {0, 0, 0}, true);
//
// A layout point (x, y) lands at pixel ((x - center.x) * zoom + width / 2,
// height / 2 - (y - center.y) * zoom): layout y grows upwards, image y downwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "zorva/core/budget.h"
#include "zorva/headless/legend.h"
#include "zorva/headless/view.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/script/command.h"

namespace zorva::headless {

// Level-of-detail budgets of the packet.
struct RenderBudgets {
  std::uint64_t node_budget = 1000000;  // node marks: single nodes and groups
  std::uint64_t edge_budget = 1000000;  // individual edges
  std::uint64_t agg_budget = 1000000;   // aggregated connections
  float group_width = 1.0f;             // widest cell, in node diameters, drawn as one group
  double edge_fill = 60.0;              // edge fill-rate bound, in canvas areas
  friend bool operator==(const RenderBudgets&, const RenderBudgets&) = default;
};

struct PreparedRender {
  render::scene::Scene scene;  // darkened when the background is light
  HeadlessView view;           // after every option and script command
  render::scene::Packet packet;
  store::dataset::DatasetHandle dataset;
  std::shared_ptr<const render::scene::SceneIndex> spatial;  // positions, bounds, index
  std::string layout;                                        // the slot drawn
  RenderBudgets budgets;
  std::array<double, 2> center{0.0, 0.0};  // layout units at the image centre
  double zoom = 1.0;                       // image pixels per layout unit
  std::optional<render::filter::WindowSelection> selection;  // none: every node and edge
  // What the positions, index, scene, selection and packet hold, admitted before they were
  // made (empty without a budget); what draws the view admits its own in the same budget.
  budget::Reservation memory;
  // What the index's cache keeps of the group edges the packet draws, when it computed them.
  budget::Reservation group_edges;
};

// The packet request of a prepared view for an image size (also used to rebuild a packet
// with the same inputs).
render::scene::PacketRequest packet_request(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height);

// Opens the bundle, parses `script` (a script file's text) whole, takes its `layout`
// commands first, loads the slot (the view's, else the bundle's active or first one),
// applies every command in order, frames the camera and builds the packet (left empty
// without `with_packet`: the share bundle reads the nodes itself, and the packet of a
// large graph costs its aggregated edges).
HeadlessResult<PreparedRender> render_view(const std::filesystem::path& bundle, HeadlessView view,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet = true);
// The same with the bundle already open (`bundle` only names it).
HeadlessResult<PreparedRender> render_view(store::dataset::DatasetHandle opened, HeadlessView view,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet = true);
// The same with `options` (a program's own options, given as commands, and the commands of
// a script file with their lines) taken before the script's commands, as if they were its
// first lines: they are never printed to be parsed back, and the script's failures count
// their offsets in its own text. A command of a file fails at its line, and so does what
// it set that fails only once the view is drawn (its layout, colour or size source, camera
// or filter: headless::at_script_line). With `memory`, what the view holds is admitted in it
// before it is made, and kept in the prepared view's `memory`; a refusal is the Admission
// error naming the view.
HeadlessResult<PreparedRender> render_view(const std::filesystem::path& bundle, HeadlessView view,
                                           std::span<const script::PlacedCommand> options,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet = true, const budget::SharedBudget& memory = {});
HeadlessResult<PreparedRender> render_view(store::dataset::DatasetHandle opened, HeadlessView view,
                                           std::span<const script::PlacedCommand> options,
                                           const std::optional<std::string>& script, std::uint32_t width,
                                           std::uint32_t height, const RenderBudgets& budgets, bool light,
                                           bool with_packet = true, const budget::SharedBudget& memory = {});

// Before a picture or a share drawn from `ds` is placed: the bundle it read is still the one
// opened and its files as they were (store::dataset::check_unchanged), since a file cut or
// rewritten under the map reads zeros or other values. The error names the file.
HeadlessResult<> check_read(const store::dataset::Dataset& ds);

// The legend rows of a prepared view drawn at this image size: the scene's legend, its
// palette as the ramp and the image-size cap on categories.
std::vector<legend::LegendRow> image_legend_rows(const PreparedRender& prepared, std::uint32_t width,
                                                 std::uint32_t height);

}  // namespace zorva::headless
