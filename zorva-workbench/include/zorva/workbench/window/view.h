#pragma once
// The view area of a window: the open dataset and everything shown about it (OpenView),
// the request count its jobs are matched by, and the canvas it is drawn on.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/base/geometry.h"
#include "zorva/render/style/style.h"
#include "zorva/workbench/files/fingerprints.h"
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/jobs/layout_order.h"
#include "zorva/workbench/window/keyed_result.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::render::filter {
struct ActiveEdgeHistogram;
}

namespace zorva::workbench::state {

using Clock = std::chrono::steady_clock;
using analysis::view::BitSet;
using jobs::DatasetHandle;
using jobs::PositionsHandle;
using jobs::SceneHandle;
using jobs::SelectionHandle;

// The node set built by the view's set operations.
struct NodeSet {
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::uint64_t serial = 0;  // the view's node-set counter when it was installed
};

// A named group drawn as one node, made from the node set.
struct MetaNode {
  std::string name;
  std::vector<SetOp> ops;
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::array<float, 2> centroid{0.0f, 0.0f};
  float spread = 0.0f;
};

// The nodes singled out around one node, with the definition that rebuilds them.
struct FocusState {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (node, hop distance or band)
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> ranked;  // the degree-of-interest ranking
  std::vector<std::uint64_t> hidden;  // per entry: neighbours left out (degree-of-interest focus)
  std::string description;
  Focus definition;
  std::optional<Direction> direction;  // of a neighbourhood focus
  bool truncated = false;
};

struct PathResult {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::vector<std::uint32_t>> nodes;  // none: no path
  std::vector<std::uint32_t> edges;
  std::optional<std::uint64_t> budget_visited = {};  // the visit budget ended the search after so many nodes
};

// A layout held in memory: its slot record and its indexed positions.
struct CachedLayout {
  layout::meta::LayoutMeta meta;
  PositionsHandle positions;
};

struct LoadedResult {
  std::string name;
  std::shared_ptr<const analysis::result::LoadedResult> result;
};

// Everything about the open dataset; absent while no dataset is open.
struct OpenView {
  DatasetHandle dataset;
  std::uint64_t opened = 0;  // the window's request number at its opening (see WindowState)
  std::vector<analysis::result::Meta> result_list;
  std::vector<LoadedResult> results;

  // The view's inputs (what a Snapshot captures).
  render::style::Style style;
  std::vector<Predicate> filters;          // the display filter as edited
  std::vector<Predicate> applied_filters;  // as the last filter job took it
  EdgeView edges;                          // the display edge view as edited
  EdgeView applied_edges;
  std::string search_text;
  std::string search_query;
  std::vector<std::uint32_t> search_hits;
  std::vector<std::string> search_matches;
  std::optional<Selection> selection;
  std::uint64_t neighbour_page = 0;
  std::optional<FocusState> focus;
  std::optional<NodeSet> node_set;
  std::uint64_t node_set_counter = 0;
  std::vector<SetOp> set_ops;
  std::vector<MetaNode> groups;
  Fingerprints fingerprint_cache;

  // The layout.
  PositionsHandle positions;
  std::optional<std::string> layout_name;
  std::optional<layout::meta::LayoutMeta> layout_record;
  std::optional<std::string> loading_slot;
  std::vector<layout::meta::LayoutMeta> slots;
  std::vector<CachedLayout> recent_layouts;  // newest first, at most two
  std::uint64_t layout_generation = 0;
  std::uint64_t positions_version = 0;
  // The newest layout request, shared with the layout jobs: an overtaken job saves its
  // slot without taking the active pointer from the layout the window shows.
  std::shared_ptr<jobs::LayoutOrder> layout_order = std::make_shared<jobs::LayoutOrder>();
  bool refit_camera = true;
  bool layout_pending = false;
  layout::LayoutParams layout_controls;  // the layout panel's algorithm and parameters

  std::shared_ptr<const std::vector<float>> node_degrees;
  std::shared_ptr<const render::filter::ActiveEdgeHistogram> time_histogram;

  // The style result.
  SceneHandle style_result;
  std::uint64_t style_generation = 0;
  bool style_pending = false;
  std::optional<Camera> style_camera;  // the camera a top-k style was resolved for
  // Why the view falls back (a saved layout or a stored result the style needs could not be
  // read): kept in the status bar while the dataset is open.
  std::optional<std::string> fallback_error;

  // The camera: the world point at the centre of the visible canvas and the zoom in physical
  // pixels per world unit.
  Camera camera;
  bool camera_framed = false;
  // The canvas size of the last automatic fit, kept while the camera stays where that fit
  // put it: the canvas can still change size (panels appearing) before the user touches it.
  std::optional<std::array<float, 2>> fitted_canvas;

  // The render packet and what must reach the GPU.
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

  // Labels.
  std::unordered_map<std::uint32_t, std::optional<std::string>> label_cache;
  std::unordered_set<std::uint32_t> labels_pending;

  // Results of the view's jobs.
  std::uint64_t filter_generation = 0;
  std::uint64_t meta_edges_generation = 0;
  SelectionHandle filter_result;
  std::shared_ptr<const jobs::MetaEdgeCounts> meta_edges;
  KeyedResult<render::community::RegionGrid> regions;
  KeyedResult<render::community::MetaGraph> meta_graph;
  std::shared_ptr<const jobs::ComparisonResult> comparison;
  std::optional<PathResult> last_path;
  // The running counts of node-set members in the positions' own order, and the positions
  // version they were counted for.
  std::shared_ptr<const std::vector<std::uint32_t>> prefix_counts;
  std::uint64_t prefix_counts_version = 0;
  std::uint64_t prefix_counts_serial = 0;
};

struct ViewArea {
  // The open dataset.
  std::optional<OpenView> view;
  // The last request number handed out. The views' request numbers (layout, positions,
  // style, filter, meta-node edges) and the keys built from them come from this one count,
  // so a result computed for a dataset open before never matches a request of this one.
  std::uint64_t requests = 0;

  // Canvas geometry (physical pixels). The graph is drawn over the whole window, under the
  // panels; `canvas_size` and `visible_size` are the part no panel covers, whose centre shows
  // `camera.center` and lies `visible_offset` (y down) from the window's centre.
  std::array<float, 2> canvas_size{1.0f, 1.0f};
  std::array<float, 2> visible_size{1.0f, 1.0f};
  std::array<float, 2> visible_offset{0.0f, 0.0f};
  float pixels_per_point = 1.0f;
  Clock::time_point interaction_until = Clock::now();
};

}  // namespace zorva::workbench::state
