#pragma once
// The community-first layout: every community of a partition a disc whose area follows
// its member count, the discs placed by a stress layout of the community graph without
// overlaps, the members of each community laid out inside their disc. Also its parts:
// the disc placement, the member placement and the radial roles.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/layout/community/params.h"
#include "zorva/layout/solvers/context.h"
#include "zorva/layout/solvers/graph.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::community {

// ---- the community graph and its discs -------------------------------------------------

// One entry per community: member count, disc radius, and the adjacency of the graph of
// communities (no arc weights; a community may list itself).
struct CommunityGraph {
  std::vector<double> size;
  std::vector<float> radius;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> neighbours;

  std::size_t count() const { return size.size(); }
  std::span<const std::uint32_t> row(std::uint32_t c) const {
    return std::span<const std::uint32_t>(neighbours).subspan(offsets[c], offsets[c + 1] - offsets[c]);
  }
};

// max(sqrt(size / pi), 0.5) * spread: about spread^2 units of area per member.
float disc_radius(double size, float spread);

// The connected pieces of the community graph, each in ascending community order, sorted
// by their summed member count (largest first; ties: the smaller first community first).
std::vector<std::vector<std::uint32_t>> pieces(const CommunityGraph& g);

// Centre-to-centre distances from `source` (a local index) to every member of a piece
// (`members`, ascending), arcs being as long as two touching discs; +inf when unreachable.
std::vector<float> piece_distances(const CommunityGraph& g, std::uint32_t source,
                                   std::span<const std::uint32_t> members);

// Positions and radii of a piece's members, in member order.
struct PieceLayout {
  std::vector<Position> positions;
  std::vector<float> radii;
};

// Sparse stress descent over the arcs and the distances from up to 48 pivots, then
// overlap removal. `index` is the piece's position in the sorted piece order (its seed).
PieceLayout stress_piece(const CommunityGraph& g, std::uint32_t sgd_epochs, std::uint64_t seed,
                         std::uint64_t index, std::span<const std::uint32_t> members);

// Pushes overlapping discs apart pair by pair, the larger disc moving less, for at most 60
// rounds; discs still overlapping after them are separated by spreading the whole drawing
// about the origin. A grid of cells visited in ascending cell order keeps the result the
// same on every machine. Returns the number of rounds run.
std::uint32_t remove_overlaps(std::span<Position> positions, std::span<const float> radii);

// The focus-and-context map of a centred piece: centres pulled into a disc by tanh of
// their distance, outer discs shrunk.
void focus_and_context(std::span<Position> positions, std::span<float> radii);

// Centre and final radius of every community, and the number of pieces.
struct DiscPlacement {
  std::vector<Position> centres;
  std::vector<float> radii;
  std::uint64_t pieces = 0;
};
DiscPlacement place_communities(const CommunityGraph& g, std::uint32_t sgd_epochs, bool hyperbolic,
                                std::uint64_t seed, progress::ProgressState* progress);

// ---- members inside their disc ---------------------------------------------------------

// (local index, 1.0) for every neighbour found in the sorted member list, in the
// given order; neighbours outside the community are dropped.
graph::Row local_row(std::span<const std::uint32_t> neighbours,
                     std::span<const std::uint32_t> members);

// Share of outgoing entries (out / (out + in), 0.5 for a node without edges) and the
// total degree, from the out- and in-direction offsets of the topology.
std::pair<float, float> out_share(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint32_t node);

// One role value in [0, 1] per node (1: towards the rim), or none without a radial role.
// `depth` reads the stored `condensation` result's `depth` column; the out-share of an
// undirected dataset's node is 0.5.
DatasetResult<std::optional<std::vector<float>>> role_values(const store::dataset::Dataset& ds,
                                                             std::optional<RadialRole> radial);

// Role from a condensation depth: 1 at depth 0 down to 0 at the largest depth `top`
// (at least 1); 0.5 for a node without a depth (negative or NaN).
float depth_role(double depth, double top);

// The graph of a community's internal edges (symmetric projection, unit weights).
LayoutGraph member_graph(const store::dataset::Dataset& ds, std::span<const std::uint32_t> members);

// Centres the drawing on its mean and scales it so that the 95th-percentile member lies
// at distance `radius`.
void fit_to_disc(std::span<Position> positions, float radius);

// Pulls member k towards the radius sqrt(role) * radius with weight `strength`; members
// on the centre fan out along the golden angle of their node index.
void radial_pull(std::span<Position> positions, std::span<const std::uint32_t> members,
                 std::span<const float> roles, float radius, float strength);

// What every small community's layout reads.
struct SmallShared {
  const store::dataset::Dataset* ds = nullptr;
  std::span<const std::uint64_t> offsets;  // members by community
  std::span<const std::uint32_t> members;
  std::span<const float> radii;  // final disc radii
  const std::vector<float>* roles = nullptr;
  float radial_strength = 0.0f;
  std::uint64_t seed = 0;
  const std::atomic<bool>* cancel = nullptr;
};

// Members of community c relative to its centre: the small-graph layout up to 64 members,
// the quiet multilevel layout above (all on the centre when it fails), fitted into the disc
// and pulled by role.
std::vector<Position> layout_small_community(std::uint32_t c, const SmallShared& s);

// ---- the whole layout --------------------------------------------------------------------

inline constexpr std::uint8_t kStatusAlone = 254;

struct CommunityLayout {
  std::vector<Position> positions;
  std::vector<std::uint8_t> status;
  json::Value report;
};

// `seed` is the request's: every community's seed derives from it.
DatasetResult<CommunityLayout> layout_community_first(const store::dataset::Dataset& ds, std::uint64_t seed,
                                                      const CommunityParams& cp, const LayoutRunContext& ctx);

}  // namespace zorva::layout::community
