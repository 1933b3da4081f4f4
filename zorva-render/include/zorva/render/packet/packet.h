#pragma once
// The render packet: for one camera view, what the canvas draws within fixed budgets:
// nodes drawn singly, spatial cells drawn as groups, original edges or aggregated
// cell-to-cell connections, and labels. Built whole from a SceneIndex, a Scene and a
// request; never changed afterwards.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/legend.h"

namespace zorva::render::scene {

// One spatial cell drawn as a group.
struct GroupIn {
  float cx = 0.0f, cy = 0.0f;
  float spread = 0.0f;
  float count = 0.0f;
  std::uint32_t color = 0;  // packed
  friend bool operator==(const GroupIn&, const GroupIn&) = default;
};

// One aggregated connection, or one coloured original edge of a baseline comparison.
struct AggIn {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  float count = 0.0f;
  std::uint32_t color = 0, color_b = 0;  // packed, source end and target end
  friend bool operator==(const AggIn&, const AggIn&) = default;
};

// What a packet draws of the edges: none, the original edges, or aggregate connections
// between cells.
enum class EdgeKind : std::uint8_t { None, Original, Aggregated };

struct PacketRequest {
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;  // screen pixels per world unit
  std::array<float, 2> viewport{0.0f, 0.0f};
  std::uint64_t node_budget = 1000000;
  std::uint64_t edge_budget = 1000000;
  std::uint64_t agg_budget = 1000000;
  double px_length_factor = 60.0;
  float crowd_scale = 1.0f;
  std::optional<filter::WindowSelection> selection;
  std::shared_ptr<const std::vector<float>> label_key;  // per node; greatest first
  std::uint64_t label_count = 0;
  float node_px = 1.0f;
  float hide_px = 0.0f;  // 0 disables hiding small groups
  EdgeKind prev_edge_kind = EdgeKind::None;
  std::uint8_t prev_agg_depth = 0;
  bool show_edges = true;
};

// The drawn groups in the orders picking looks them up by: their cells ascending, and their
// positions in `groups` by the depth of their cell, then by centre x (those without a finite
// centre left out), with where each depth starts and its largest cell side.
struct GroupLookup {
  std::vector<std::uint32_t> cells;
  std::vector<std::uint32_t> by_depth;
  std::array<std::uint32_t, spatial::kMaxDepth + 2> depth_start{};
  std::array<float, spatial::kMaxDepth + 1> depth_side{};
};

struct Packet {
  std::vector<std::uint32_t> node_ids;
  std::vector<std::uint32_t> edges;
  std::vector<GroupIn> groups;
  std::vector<std::uint32_t> group_cells;
  GroupLookup group_lookup;  // of groups and group_cells
  std::vector<AggIn> aggs;
  std::vector<std::uint32_t> labels;
  std::vector<std::uint32_t> hidden_groups;
  style::PacketStats stats;
  std::uint64_t layout_key = 0;
  std::uint64_t style_generation = 0;
  std::uint64_t selection_generation = 0;
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 0.0;
  geometry::Rect region;
  EdgeKind edge_kind = EdgeKind::None;
  std::uint8_t agg_depth = 0;
  bool has_groups = false;
};

// The packet of one view. A zero, negative or non-finite zoom (or centre) gives an empty
// packet around the centre rather than infinite rectangles.
Packet build(const SceneIndex& index, const Scene& scene, const PacketRequest& request);

// The most a build of the packet of `request` over `index` holds at once, with the one
// depth of aggregated edges a single picture computes: what the budgets let it draw and
// the working lists of its edge and node passes.
std::uint64_t build_bytes(const SceneIndex& index, const PacketRequest& request);

// The lookup of a packet's groups (every build makes its packet's; a packet put together
// by hand has none).
GroupLookup lookup_groups(const spatial::SpatialIndex& index, const Packet& packet);

// The named rectangles of one build: the view, the region (the view grown by half its
// size on every side) and the view grown by a tenth.
struct PacketRects {
  geometry::Rect view, region, view10;
};
PacketRects packet_rects(const std::array<double, 2>& center, double zoom, const std::array<float, 2>& viewport);

// The aggregated-edge depth wanted for a root cell `root_px` wide on screen: cells aimed
// at about 12 pixels, the previous depth kept while its cells stay within a factor 1.7.
std::uint8_t wanted_agg_depth(float root_px, EdgeKind prev_edge_kind, std::uint8_t prev_agg_depth);

// Selection key of the aggregated-edge cache: the generation, 0 without selection.
inline std::uint64_t selection_key(const std::optional<filter::WindowSelection>& s) { return s ? s->generation : 0; }

// Aggregated edges of one depth for a selection: cached, or computed with every shallower
// depth not cached yet (only that depth when `shallower` is false: a single picture needs
// no others). Never fails.
std::shared_ptr<const spatial::AggregatedEdges> aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                                                                 const std::optional<filter::WindowSelection>& selection,
                                                                 bool shallower = true);
// What a call of aggregated_edges with these arguments adds to the index's cache: each
// depth it makes that is not cached yet, with its pairs (no more than the edges, nor than
// the ordered pairs of the cut's cells, with the room their list grew to) and its cells'
// counts (`kept`); and the most the
// coarsening of a shallower depth holds besides while it runs (`working`). The computed
// depth's own working lists are those build_bytes counts.
struct AggregateBytes {
  std::uint64_t kept = 0, working = 0;
};
AggregateBytes aggregated_bytes(const SceneIndex& index, std::uint8_t depth,
                                const std::optional<filter::WindowSelection>& selection, bool shallower = true);
// aggregated_edges with what it adds admitted in `memory` first, as "the group edges at
// depth {d}"; the reservation returned holds what the cache keeps of it.
DatasetResult<budget::Reservation> admit_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                                                          const std::optional<filter::WindowSelection>& selection,
                                                          const budget::SharedBudget& memory, bool shallower = true);
// The packet of a still picture: built, and when the level of group edges it wants is not
// cached, built again once admit_aggregated_edges has made that level alone (a picture
// zooms through no shallower ones). `group_edges` holds what the cache keeps of it.
struct StillPacket {
  Packet packet;
  budget::Reservation group_edges;
};
DatasetResult<StillPacket> build_still(const SceneIndex& index, const Scene& scene, const PacketRequest& request,
                                       const budget::SharedBudget& memory);
// The cache entry or none; never computes.
std::shared_ptr<const spatial::AggregatedEdges> cached_aggregated_edges(
    const SceneIndex& index, std::uint8_t depth, const std::optional<filter::WindowSelection>& selection);
// False when cached; otherwise marks it pending and returns true only the first time.
bool request_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                              const std::optional<filter::WindowSelection>& selection);
// Among the cached entries of the selection's key, the depth nearest `depth` (ties to the
// shallower); none when the key has none.
std::shared_ptr<const spatial::AggregatedEdges> nearest_aggregated_edges(
    const SceneIndex& index, std::uint8_t depth, const std::optional<filter::WindowSelection>& selection);

}  // namespace zorva::render::scene
