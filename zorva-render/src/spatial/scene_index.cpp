/*
 * Combines a dataset, its node positions, the spatial index built over them and their bounds into
 * one SceneIndex. Endpoint lists are read back through the SceneIndex, so the dataset has to be
 * stored in it before the build starts. IndexAdmission reserves memory from an estimate and gives
 * the build a callback that resizes the hold. Group data is a separate, optional step that needs
 * the positions already in place.
 */
#include "zorva/render/spatial/scene_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "zorva/base/geometry.h"
#include "zorva/store/dataset.h"

namespace zorva::render::scene {

namespace {

// Marks a node without a group, both in the incoming codes and in the slots computed from them.
constexpr std::uint32_t kNoGroup = 4294967295u;

geometry::Rect bounds_of(std::span<const Position> pos) {
  // With no points there is no extent to measure, so the result is a unit square and keeps a
  // non-zero size.
  if (pos.empty()) return {0.0f, 0.0f, 1.0f, 1.0f};
  return geometry::bounds(pos);
}

}  // namespace

std::span<const std::uint32_t> SceneIndex::sources() const {
  if (!dataset) return {};
  return dataset->src.values();
}

std::span<const std::uint32_t> SceneIndex::targets() const {
  if (!dataset) return {};
  return dataset->dst.values();
}

SceneIndex build_spatial_index(std::uint64_t layout_key, store::dataset::DatasetHandle dataset,
                               std::shared_ptr<const std::vector<Position>> positions,
                               const spatial::Progress& progress) {
  return *build_spatial_index(layout_key, std::move(dataset), std::move(positions), {}, progress);
}

DatasetResult<SceneIndex> build_spatial_index(std::uint64_t layout_key, store::dataset::DatasetHandle dataset,
                                              std::shared_ptr<const std::vector<Position>> positions,
                                              const spatial::Admit& admit, const spatial::Progress& progress) {
  SceneIndex index;
  index.dataset = std::move(dataset);
  // A null pointer becomes an empty vector, because the build, bounds_of and attach_group_index
  // all dereference it.
  index.positions = positions ? std::move(positions) : std::make_shared<const std::vector<Position>>();
  index.layout_key = layout_key;
  auto src = index.sources(), dst = index.targets();
  // Both endpoint lists or neither: a lone one files no edges.
  if (src.empty() || dst.size() < src.size()) src = dst = {};
  auto built = spatial::build(*index.positions, src, dst, admit, progress);
  if (!built) return fail(std::move(built.error()));
  index.spatial = std::make_shared<const spatial::SpatialIndex>(std::move(*built));
  index.bounds = bounds_of(*index.positions);
  return index;
}

DatasetResult<IndexAdmission> IndexAdmission::admit(const budget::SharedBudget& memory, std::uint64_t nodes,
                                                    std::uint64_t edges, std::string label) {
  const std::uint64_t bytes = nodes * sizeof(Position) + spatial::build_bytes(nodes, edges);
  auto held = budget::MemoryBudget::admit(memory, bytes, label);
  if (!held) return fail(std::move(held.error()));
  return IndexAdmission(std::move(*held), nodes, bytes, std::move(label));
}

spatial::Admit IndexAdmission::cells() {
  return spatial::Admit{[this](std::uint64_t built) -> DatasetResult<void> {
    // The new total replaces the estimate instead of adding to it, and still includes the
    // positions. The callback captures this object by address, so the object must neither move nor
    // be destroyed while the callback can run.
    bytes_ = nodes_ * sizeof(Position) + built;
    return held_.grow_to(bytes_, label_);
  }};
}

SceneIndex attach_group_index(SceneIndex index, const std::optional<std::vector<std::uint32_t>>& codes) {
  // Cleared first, so absent codes, or codes without a single group, leave no groups from an
  // earlier call.
  index.groups.reset();
  if (codes) {
    if (auto g = build_group_index(*index.positions, *codes)) index.groups = std::make_shared<const GroupIndex>(std::move(*g));
  }
  return index;
}

std::optional<GroupIndex> build_group_index(std::span<const Position> positions, std::span<const std::uint32_t> codes) {
  // Extra codes past the last node would name nodes that do not exist.
  codes = codes.first(std::min(codes.size(), positions.size()));
  std::unordered_map<std::uint32_t, std::uint32_t> members;
  for (std::uint32_t c : codes)
    if (c != kNoGroup) ++members[c];
  if (members.empty()) return std::nullopt;

  GroupIndex g;
  g.codes.reserve(members.size());
  for (const auto& [code, count] : members) g.codes.push_back(code);
  // Map order is unspecified; sorting makes a group's slot depend only on the codes present. Codes
  // 7, 3, kNoGroup, 7 give the sorted codes 3, 7, the slots 1, 0, kNoGroup, 1 and the counts 1, 2.
  std::sort(g.codes.begin(), g.codes.end());
  std::unordered_map<std::uint32_t, std::uint32_t> slot_of;
  slot_of.reserve(g.codes.size());
  for (std::uint32_t s = 0; s < g.codes.size(); ++s) slot_of[g.codes[s]] = s;

  const std::size_t k = g.codes.size();
  // Sized by positions, not codes, so nodes past the end of a short code list read as ungrouped.
  g.slots.assign(positions.size(), kNoGroup);
  std::vector<double> sx(k, 0.0), sy(k, 0.0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == kNoGroup) continue;
    const std::uint32_t s = slot_of[codes[i]];
    g.slots[i] = s;
    sx[s] += positions[i][0];
    sy[s] += positions[i][1];
  }
  g.counts.resize(k);
  g.centroids.resize(k);
  for (std::size_t s = 0; s < k; ++s) {
    g.counts[s] = members[g.codes[s]];
    g.centroids[s] = {static_cast<float>(sx[s] / g.counts[s]), static_cast<float>(sy[s] / g.counts[s])};
  }
  // Radii need the finished centroids, hence a second pass: members at (0, 0) and (4, 0) give the
  // centroid (2, 0) and the radius 2.
  g.radii.assign(k, 0.0f);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint32_t s = g.slots[i];
    if (s == kNoGroup) continue;
    const float dx = positions[i][0] - g.centroids[s][0], dy = positions[i][1] - g.centroids[s][1];
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d > g.radii[s]) g.radii[s] = d;  // a NaN distance never wins
  }
  return g;
}

std::uint64_t progress_units(float fraction) {
  const double units = std::floor(static_cast<double>(fraction) * 1000.0);
  // Written as a negation so that NaN gives 0 along with zero and negative values.
  if (!(units > 0.0)) return 0;
  // As a double the literal rounds to 2^64, and casting that or more to 64 bits is undefined, so
  // the result saturates.
  if (units >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(units);
}

}  // namespace zorva::render::scene
