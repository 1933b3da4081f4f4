#pragma once
// The positional half of what the canvas draws: dataset, positions, their spatial index
// and bounds, an optional group index, and the cache of aggregated group edges. Built
// whole off the user-interface thread; immutable afterwards except the two caches, each
// behind its own small mutex held for one lookup, insertion or removal.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/spatial/index.h"
#include "zorva/store/dataset.h"

namespace zorva::render::scene {

using geometry::Position;

struct GroupIndex {
  std::vector<std::uint32_t> codes;  // distinct group codes, ascending
  std::vector<Position> centroids;      // per group
  std::vector<float> radii;          // per group: largest member distance from the centroid
  std::vector<std::uint32_t> counts; // per group
  std::vector<std::uint32_t> slots;  // per node: its group's position, or 4294967295
};

// (depth, selection key): the key is the selection's generation, 0 without selection.
using AggregateKey = std::pair<std::uint8_t, std::uint64_t>;

// The aggregated-edge cache and the pending set, each with its own lock; never both held.
struct AggregateCache {
  std::mutex aggregates_lock;
  std::map<AggregateKey, std::shared_ptr<const spatial::AggregatedEdges>> aggregates;
  std::mutex pending_lock;
  std::set<AggregateKey> pending;
};

struct SceneIndex {
  store::dataset::DatasetHandle dataset;
  std::shared_ptr<const std::vector<Position>> positions;
  std::shared_ptr<const spatial::SpatialIndex> spatial;
  std::uint64_t layout_key = 0;
  geometry::Rect bounds{0.0f, 0.0f, 1.0f, 1.0f};
  std::shared_ptr<const GroupIndex> groups;
  std::unique_ptr<AggregateCache> cache = std::make_unique<AggregateCache>();

  // The dataset's edge endpoints; empty when it holds none.
  std::span<const std::uint32_t> sources() const;
  std::span<const std::uint32_t> targets() const;
};

// Builds the index over `positions` and the dataset's edges; `progress` goes to the
// spatial build unchanged.
SceneIndex build_spatial_index(std::uint64_t layout_key, store::dataset::DatasetHandle dataset,
                               std::shared_ptr<const std::vector<Position>> positions,
                               const spatial::Progress& progress = {});

// The same, with `admit` given what the spatial build holds before it holds it.
DatasetResult<SceneIndex> build_spatial_index(std::uint64_t layout_key, store::dataset::DatasetHandle dataset,
                                              std::shared_ptr<const std::vector<Position>> positions,
                                              const spatial::Admit& admit, const spatial::Progress& progress = {});

// A view's positions of `nodes` nodes and the index over them and `edges` edges, admitted
// under `label` before they are read: the most a build holds before it counts its cells,
// then, through cells(), what it holds with them.
class IndexAdmission {
 public:
  static DatasetResult<IndexAdmission> admit(const budget::SharedBudget& memory, std::uint64_t nodes,
                                             std::uint64_t edges, std::string label);
  // For the build; it refers to this admission, which stays where it is meanwhile.
  spatial::Admit cells();
  // What the positions and the index are admitted for.
  std::uint64_t bytes() const { return bytes_; }
  // The reservation, which what the view holds besides is added to.
  budget::Reservation& held() { return held_; }
  const std::string& label() const { return label_; }

 private:
  IndexAdmission(budget::Reservation held, std::uint64_t nodes, std::uint64_t bytes, std::string label)
      : held_(std::move(held)), nodes_(nodes), bytes_(bytes), label_(std::move(label)) {}
  budget::Reservation held_;
  std::uint64_t nodes_ = 0, bytes_ = 0;
  std::string label_;
};

// Attaches a group index built from per-node codes (none: removes it).
SceneIndex attach_group_index(SceneIndex index, const std::optional<std::vector<std::uint32_t>>& codes);

// Groups nodes by code (4294967295: no group); none when no node has a code. `codes` may
// be shorter than `positions`, never longer.
std::optional<GroupIndex> build_group_index(std::span<const Position> positions, std::span<const std::uint32_t> codes);

// Stores ⌊fraction × 1000⌋ progress units (negative and NaN give 0).
std::uint64_t progress_units(float fraction);

}  // namespace zorva::render::scene
