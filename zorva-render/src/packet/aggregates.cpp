// The scene index's cache of aggregated group edges, per (depth, selection key).
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "zorva/render/packet/packet.h"

namespace zorva::render::scene {

namespace {

using spatial::AggregatedEdges;
using Handle = std::shared_ptr<const AggregatedEdges>;

Handle lookup(const SceneIndex& index, const AggregateKey& key) {
  std::lock_guard lock(index.cache->aggregates_lock);
  const auto it = index.cache->aggregates.find(key);
  return it == index.cache->aggregates.end() ? nullptr : it->second;
}

void store(const SceneIndex& index, const AggregateKey& key, Handle value) {
  std::lock_guard lock(index.cache->aggregates_lock);
  index.cache->aggregates[key] = std::move(value);
}

bool bit(const std::vector<std::uint64_t>& words, std::uint32_t i) {
  const std::size_t w = i >> 6;
  return w < words.size() && ((words[w] >> (i & 63)) & 1u);
}

AggregatedEdges compute(const SceneIndex& index, std::uint8_t depth, const std::optional<filter::WindowSelection>& sel) {
  const spatial::SpatialIndex& six = *index.spatial;
  const auto src = index.sources(), dst = index.targets();
  const spatial::PairOrder order = !index.dataset || index.dataset->directed() ? spatial::PairOrder::Directed
                                                                               : spatial::PairOrder::Undirected;
  if (!sel) return spatial::aggregate_edges(six, depth, src, dst, {}, order);
  // A selection without a node set keeps every node.
  const std::vector<std::uint64_t>* nodes = sel->nodes.get();
  auto ends_in = [nodes, src, dst](std::uint32_t e) { return !nodes || (bit(*nodes, src[e]) && bit(*nodes, dst[e])); };
  const analysis::view::BitSet* edges = sel->edges.get();
  auto current = [ends_in, edges](std::uint32_t e) {
    return ends_in(e) && (!edges || (e < edges->len && edges->test(e)));
  };
  if (!sel->baseline) return spatial::aggregate_edges(six, depth, src, dst, current, order);
  const analysis::view::BitSet* base = sel->baseline.get();
  auto baseline = [ends_in, base](std::uint32_t e) { return ends_in(e) && e < base->len && base->test(e); };
  return spatial::aggregate_edges_split(six, depth, src, dst, baseline, current, order);
}

}  // namespace

Handle cached_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                               const std::optional<filter::WindowSelection>& selection) {
  return lookup(index, {depth, selection_key(selection)});
}

bool request_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                              const std::optional<filter::WindowSelection>& selection) {
  const AggregateKey key{depth, selection_key(selection)};
  if (lookup(index, key)) return false;
  std::lock_guard lock(index.cache->pending_lock);
  return index.cache->pending.insert(key).second;
}

Handle nearest_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                                const std::optional<filter::WindowSelection>& selection) {
  const std::uint64_t key = selection_key(selection);
  std::lock_guard lock(index.cache->aggregates_lock);
  Handle best;
  int best_distance = 0;
  // Ascending depth within a key, so the first of equal distance is the shallower.
  for (auto it = index.cache->aggregates.lower_bound({0, key}); it != index.cache->aggregates.end(); ++it) {
    if (it->first.second != key) continue;
    const int distance = std::abs(int{it->first.first} - int{depth});
    if (!best || distance < best_distance) {
      best = it->second;
      best_distance = distance;
    }
  }
  return best;
}

AggregateBytes aggregated_bytes(const SceneIndex& index, std::uint8_t depth,
                                const std::optional<filter::WindowSelection>& selection, bool shallower) {
  const std::uint64_t key = selection_key(selection);
  if (lookup(index, {depth, key}) || !index.spatial) return {};
  const std::uint64_t m = index.sources().size(), cells = index.spatial->cells.size();
  // A cut at depth d has at most 4^d cells; a cell's internal count is a node of the map
  // (next, key, count: 32 bytes as allocated) with up to two buckets, of 13 at least.
  const auto cut = [&](int d) { return d >= 16 ? cells : std::min<std::uint64_t>(cells, std::uint64_t{1} << (2 * d)); };
  const auto pairs = [&](int d) { return std::min(m, cut(d) * (cut(d) - (cut(d) > 0 ? 1 : 0))); };
  // A selection with a baseline keeps each pair's two counts beside it.
  const std::uint64_t per_pair = sizeof(spatial::CellPair) + (selection && selection->baseline ? sizeof(spatial::SplitCount) : 0);
  // A list of pairs made one by one keeps the room it grew to: up to twice its pairs.
  const auto kept = [&](int d) { return 2 * pairs(d) * per_pair + cut(d) * (32 + 2 * 8) + 13 * 8; };
  AggregateBytes bytes{kept(depth), 0};
  for (int d = int{depth} - 1; shallower && d >= 0; --d) {
    if (lookup(index, {static_cast<std::uint8_t>(d), key})) continue;
    bytes.kept += kept(d);
    // Coarsening from the depth below: each of its pairs as a record of 32 bytes, the new
    // pairs as they grow (up to twice their room), then ranked and sorted (24 bytes each,
    // twice) with the pairs made again, and each cell's ancestor.
    bytes.working = std::max(bytes.working, pairs(d + 1) * (32 + 2 * 24 + 2 * per_pair) + cells * 4);
  }
  return bytes;
}

Handle aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                        const std::optional<filter::WindowSelection>& selection, bool shallower) {
  const std::uint64_t key = selection_key(selection);
  if (Handle cached = lookup(index, {depth, key})) return cached;
  Handle result = std::make_shared<const AggregatedEdges>(compute(index, depth, selection));
  store(index, {depth, key}, result);
  {
    std::lock_guard lock(index.cache->pending_lock);
    index.cache->pending.erase({depth, key});
  }
  Handle base = result;
  for (int i = int{depth} - 1; shallower && i >= 0; --i) {
    const AggregateKey k{static_cast<std::uint8_t>(i), key};
    if (Handle have = lookup(index, k)) {
      base = have;
      continue;
    }
    Handle coarse = std::make_shared<const AggregatedEdges>(
        spatial::coarsen_aggregate(*base, *index.spatial, static_cast<std::uint8_t>(i)));
    store(index, k, coarse);
    base = coarse;
  }
  return result;
}

DatasetResult<budget::Reservation> admit_aggregated_edges(const SceneIndex& index, std::uint8_t depth,
                                                          const std::optional<filter::WindowSelection>& selection,
                                                          const budget::SharedBudget& memory, bool shallower) {
  // What the counts add to the cache, and the coarsening beside them while it runs.
  const AggregateBytes adds = aggregated_bytes(index, depth, selection, shallower);
  auto held = budget::MemoryBudget::admit(memory, adds.kept + adds.working,
                                          fmt::format("the group edges at depth {}", depth));
  if (!held) return fail(std::move(held.error()));
  (void)aggregated_edges(index, depth, selection, shallower);
  if (auto kept = held->grow_to(adds.kept, fmt::format("the group edges at depth {}", depth)); !kept)
    return fail(std::move(kept.error()));
  return std::move(*held);
}

DatasetResult<StillPacket> build_still(const SceneIndex& index, const Scene& scene, const PacketRequest& request,
                                       const budget::SharedBudget& memory) {
  StillPacket out{build(index, scene, request), {}};
  if (!out.packet.stats.agg_edges_pending) return out;
  auto made = admit_aggregated_edges(index, out.packet.stats.agg_depth_wanted, request.selection, memory, false);
  if (!made) return fail(std::move(made.error()));
  out.group_edges = std::move(*made);
  out.packet = build(index, scene, request);
  return out;
}

}  // namespace zorva::render::scene
