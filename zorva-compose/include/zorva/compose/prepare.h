#pragma once
// Scene preparation: one composition and the open dataset turned into what the offline
// renderer draws (positions, colours and sizes, nodes and edges in scope in drawing order,
// lanes of parallel edges), and the fingerprints of the inputs a composition draws from.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/compose/composition.h"
#include "zorva/compose/error.h"
#include "zorva/core/budget.h"
#include "zorva/render/style/style.h"

namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::render::scene {
struct SceneIndex;
}

namespace zorva::compose {

using DatasetHandle = std::shared_ptr<const store::dataset::Dataset>;
using Fingerprints = std::map<std::string, std::string>;

// Bits 0-15 position in the group of edges on one node pair, 16-31 the group's size,
// 32-47 position among the group's edges of the same orientation, 48-63 their number.
using EdgeLane = std::uint64_t;

struct PreparedScene {
  std::string layout;
  std::vector<std::uint32_t> node_colors;  // packed sRGB, red in the low byte; every node
  std::vector<float> node_sizes;           // drawn size in pixels before the look's scale
  // Each node's place in ID order: an undirected edge is drawn from its end of the smaller ID,
  // and equal nodes stack by ID, so no order of the file moves a bow, a lane or a disc.
  std::vector<std::uint32_t> id_ranks;
  std::vector<std::uint32_t> nodes;        // in scope, drawing order
  std::vector<std::uint32_t> edges;        // in scope, ascending
  std::vector<std::string> notes;
  std::optional<std::uint32_t> edge_color;
  DatasetHandle dataset;
  std::shared_ptr<const std::vector<std::array<float, 2>>> positions;
  std::shared_ptr<const std::vector<std::uint8_t>> marks;  // per node, 0 unmarked; may be empty
  std::unordered_map<std::uint32_t, EdgeLane> lanes;
  geometry::Rect bounds{0.0f, 0.0f, 1.0f, 1.0f};
  Fingerprints fingerprints;
  float unmarked_edge_alpha = 1.0f;
  // What the positions, index, style, scope and lists hold, admitted before they were made
  // (empty without a budget).
  budget::Reservation memory;
};

namespace prepare {

// Current fingerprints: "layout:{slot}" from the slot's positions header, "analysis:{name}"
// folded from the headers of the result's typed arrays; unreadable inputs are left out.
Fingerprints load_inputs(const store::dataset::Dataset& ds, const std::optional<std::string>& slot,
                         const std::vector<std::string>& results);
// The results a composition reads (its style's sources and its filters).
std::vector<std::string> referenced_results(const Composition& c);
// (key, "missing" | "recomputed since" | "not recorded"), saved keys first.
std::vector<std::pair<std::string, std::string>> changed_inputs(const Composition& c,
                                                                const store::dataset::Dataset& ds);
// What a new composition is captured from: a view as a canvas showed it.
struct ViewCapture {
  std::string layout;
  ::zorva::render::style::Style style;
  std::vector<::zorva::render::style::Predicate> filters;
  ::zorva::render::style::EdgeView edges;
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;  // canvas pixels per layout unit
  float canvas_width = 1, canvas_height = 1;
  float node_scale = 1.0f;  // the canvas's factor on node sizes
};
// A new composition of the view: schema 1, seed 1, a still at time 0, the default output
// and animation, a camera that shows what the canvas showed in a 1080-line frame, and the
// default look with node size and edge width carried over.
Composition composition_from_view(const store::dataset::Dataset& ds, std::string name, const ViewCapture& view);

// The fold of the analysis fingerprint over payload checksums in file-name order.
std::uint64_t fold_checksums(const std::vector<std::uint64_t>& checksums);
// Whether positions held in memory are the version of the layout the composition records:
// their checksum is its "layout:{slot}" fingerprint, or it records none.
bool records_positions(const Composition& c, std::span<const std::array<float, 2>> positions);

}  // namespace prepare

namespace render {

using Stage = std::function<void(const std::string&)>;
using LayoutIndex = std::shared_ptr<const ::zorva::render::scene::SceneIndex>;
// Checks the dataset and the inputs, then reads the layout, maps the style, applies the
// scope and assigns lanes, reporting each stage as it starts. A layout index already built
// for the composition's layout (the window's) is used as it is when its positions are the
// version the composition records; otherwise the layout is read again. The scene's layout
// fingerprint is that of the positions it holds. With `memory`, what the scene holds is
// admitted in it before it is made and kept in the scene's `memory`.
ComposeResult<PreparedScene> prepare_scene(const DatasetHandle& dataset, const Composition& c,
                                           const Stage& stage = {}, const LayoutIndex& layout = nullptr,
                                           const budget::SharedBudget& memory = {});

}  // namespace render

}  // namespace zorva::compose
