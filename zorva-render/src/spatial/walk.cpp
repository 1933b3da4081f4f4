/*
 * Chooses what one view draws: nodes singly, or cells as groups. visible_walk first tries
 * exact_walk, which applies only the size rules and gives up once its item count passes the
 * budget. After a failure the partial output is cut off and a best-first pass refines the largest
 * cells while items remain. Both passes test cells, not nodes, against the region, so a cell
 * crossing its edge can emit nodes outside it.
 */
#include "spatial/walk.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <queue>
#include <tuple>

namespace zorva::render::spatial {

namespace {

constexpr std::uint32_t kParallelNodes = 32768;

void emit_nodes(const SpatialIndex& index, const SpatialCell& c, const NodeFilter& filter,
                std::vector<std::uint32_t>& nodes) {
  for (std::uint32_t i = c.node_start; i < c.node_end; ++i) {
    const std::uint32_t node = index.order[i];
    if (filter.passes(node)) nodes.push_back(node);
  }
}

// With node_px 4 and crowd_ratio 1, 50 members in a 20 px cell give 800 > 400, which makes a group
// if crowd_px is at least 20.
bool size_merges(const WalkParams& p, float s, std::uint32_t m) {
  return s <= p.merge_px ||
         (s <= p.crowd_px && static_cast<float>(m) * p.node_px * p.node_px > p.crowd_ratio * s * s);
}

}  // namespace

std::pair<bool, std::uint64_t> exact_walk(const SpatialIndex& index, std::uint32_t cell, const WalkParams& params,
                                          std::uint64_t budget, std::atomic<std::uint64_t>& shared,
                                          const NodeFilter& filter, std::vector<std::uint32_t>& nodes,
                                          std::vector<std::uint32_t>& groups) {
  const SpatialCell& c = index.cells[cell];
  const std::uint32_t m = c.node_count();
  const float s = c.side * params.px_per_unit;
  // Tested before the size rules, so one or two nodes are drawn singly however small the cell is.
  if (m <= 2) {
    emit_nodes(index, c, filter, nodes);
    return {true, m};
  }
  if (size_merges(params, s, m)) {
    groups.push_back(cell);
    return {true, 1};
  }
  if (c.is_leaf()) {
    emit_nodes(index, c, filter, nodes);
    return {true, m};
  }
  std::uint32_t kids[4];
  std::size_t k = 0;
  for (std::uint32_t child : c.children)
    if (child != kNoCell && meets(params.region, index.cells[child])) kids[k++] = child;

  if (m >= kParallelNodes) {
    if (shared.load() > budget) return {false, 0};
    // Each child writes to its own lists, which need no locking and are joined in child order, so
    // the output order doesn't depend on scheduling.
    std::vector<std::uint32_t> sub_nodes[4], sub_groups[4];
    std::atomic<bool> failed{false};
    tbb::parallel_for(std::size_t{0}, k, [&](std::size_t i) {
      const auto [ok, items] =
          exact_walk(index, kids[i], params, budget, shared, filter, sub_nodes[i], sub_groups[i]);
      // fetch_add returns the old value, so adding items gives the new total: 90 held plus 15
      // passes a budget of 100.
      if (!ok || shared.fetch_add(items) + items > budget) failed.store(true);
    });
    if (failed.load()) return {false, 0};
    for (std::size_t i = 0; i < k; ++i) {
      nodes.insert(nodes.end(), sub_nodes[i].begin(), sub_nodes[i].end());
      groups.insert(groups.end(), sub_groups[i].begin(), sub_groups[i].end());
    }
    // The children's items are already in shared; returning them too would count them twice.
    return {true, 0};
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const auto [ok, items] = exact_walk(index, kids[i], params, budget, shared, filter, nodes, groups);
    sum += items;
    if (!ok || sum > budget) return {false, sum};
  }
  return {true, sum};
}

std::uint64_t visible_walk(const SpatialIndex& index, const WalkParams& params, const Rect& focus,
                           std::uint64_t budget, const NodeFilter& filter, std::vector<std::uint32_t>& nodes,
                           std::vector<std::uint32_t>& groups) {
  if (index.cells.empty() || !meets(params.region, index.cells[0])) return 0;
  const std::size_t nodes_mark = nodes.size(), groups_mark = groups.size();
  std::atomic<std::uint64_t> shared{0};
  const auto [ok, items] = exact_walk(index, 0, params, budget, shared, filter, nodes, groups);
  // A serial root returns its count in items and a parallel one leaves it in shared, so the sum
  // covers both.
  if (ok && items + shared.load() <= budget) return 0;
  // The lists may have held entries before the call; only what the failed walk appended is
  // removed.
  nodes.resize(nodes_mark);
  groups.resize(groups_mark);

  // Best-first refinement: (priority bits, node count, cell), largest first.
  using Entry = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry> queue;
  auto push = [&](std::uint32_t cell) {
    const SpatialCell& c = index.cells[cell];
    const float f = meets(focus, c) ? 1.0f : 0.5f;
    // Non-negative floats sort the same way as their bits. Cells outside the focus count half: 40
    // px there ranks with 20 px inside. Node count, then cell number, break ties.
    queue.emplace(std::bit_cast<std::uint32_t>(c.side * params.px_per_unit * f), c.node_count(), cell);
  };
  // J counts every queued cell as one item; signed so an empty root can take it to 0.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(budget, INT64_MAX / 2));
  std::int64_t j = 1;
  std::uint64_t budget_groups = 0;
  push(0);
  while (!queue.empty()) {
    const std::uint32_t cell = std::get<2>(queue.top());
    queue.pop();
    const SpatialCell& c = index.cells[cell];
    const std::int64_t m = c.node_count();
    const float s = c.side * params.px_per_unit;
    // The queued cell already holds one item, so drawing m nodes adds m - 1. With a limit of 10, a
    // pair fits at j = 9; at j = 10 it goes on to the tests below.
    if (m < 3 && j + m - 1 <= limit) {
      emit_nodes(index, c, filter, nodes);
      j += m - 1;
    } else if (size_merges(params, s, static_cast<std::uint32_t>(m))) {
      groups.push_back(cell);
    } else if (c.is_leaf()) {
      if (j + m - 1 <= limit) {
        emit_nodes(index, c, filter, nodes);
        j += m - 1;
      } else {
        groups.push_back(cell);
        ++budget_groups;
      }
    } else {
      std::int64_t k = 0;
      for (std::uint32_t child : c.children)
        if (child != kNoCell && meets(params.region, index.cells[child])) ++k;
      // The cell's own item is given back and k children take its place; when they don't fit, the
      // cell becomes a group and is counted.
      if (j - 1 + k <= limit) {
        for (std::uint32_t child : c.children)
          if (child != kNoCell && meets(params.region, index.cells[child])) push(child);
        j += k - 1;
      } else {
        groups.push_back(cell);
        ++budget_groups;
      }
    }
  }
  return budget_groups;
}

}  // namespace zorva::render::spatial
