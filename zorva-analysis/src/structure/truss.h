#pragma once
// The degree-ordered orientation of a symmetric adjacency (every undirected pair once, at
// its earlier-ranked endpoint), the triangle support of every pair, and the `truss`
// analysis: truss numbers by parallel level-synchronous peeling.
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::truss {

// Pairs of a symmetric adjacency, each at its earlier-ranked endpoint; an entry's position
// is the pair's id.
struct OrientedAdjacency {
  std::vector<std::uint64_t> offsets{0};  // n + 1
  std::vector<std::uint32_t> targets;     // later-ranked endpoint, ascending per owner
  std::vector<std::uint32_t> sources;     // owner, non-decreasing

  std::uint64_t node_count() const { return offsets.size() - 1; }
  std::uint64_t size() const { return targets.size(); }
  std::span<const std::uint32_t> row(std::uint32_t u) const {
    return std::span<const std::uint32_t>(targets).subspan(offsets[u], offsets[u + 1] - offsets[u]);
  }
};

// u comes before v: smaller degree, then smaller index (degrees are row lengths of `offsets`).
inline bool ranks_before(std::span<const std::uint64_t> offsets, std::uint32_t u, std::uint32_t v) {
  const std::uint64_t du = offsets[u + 1] - offsets[u], dv = offsets[v + 1] - offsets[v];
  return du < dv || (du == dv && u < v);
}

// Keeps the pairs whose endpoints both have their flag set (flags spans every node).
OrientedAdjacency orient_by_degree(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> flags);
// What orienting holds for a view at most: its row lengths and offsets (8 B a node each) and
// a source and a target (4 B each) for every pair, half the symmetric entries.
std::uint64_t oriented_bytes(const view::GraphView& view);

// The id of the pair {a, b}, if it was kept.
std::pair<bool, std::uint64_t> find_edge(const OrientedAdjacency& oa, std::span<const std::uint64_t> sym_offsets,
                                         std::uint32_t a, std::uint32_t b);

// Triangles through every pair, by pair id.
std::vector<std::uint32_t> edge_supports(const OrientedAdjacency& oa);
// What `edge_supports` holds: 4 B a pair and every worker's 4 B a node of marks.
std::uint64_t supports_bytes(const view::GraphView& view);

// Adds every non-zero per-pair count of [first, last) to both endpoints' counters (atomic
// additions: blocks of pairs may run at once).
void credit_edge_triangles(std::uint64_t first, std::uint64_t last, std::span<const std::uint32_t> count,
                           std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                           std::span<std::uint64_t> counters);

// Truss numbers by pair id (supports are consumed); the cancel flag is read at every level.
DatasetResult<std::vector<std::uint32_t>> peel(const OrientedAdjacency& oa, const view::SymmetricAdjacency& adj,
                                               std::vector<std::uint32_t> support, const std::atomic<bool>* cancel);

// Rows [k, edges_at_k, edges_in_k_truss] for k = 2 .. max.
std::vector<std::vector<json::Value>> truss_rows(std::span<const std::uint32_t> truss, std::uint32_t max_truss);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::truss
