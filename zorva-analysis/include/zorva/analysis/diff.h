#pragma once
// The revision diff: an earlier and a newer import of the same data compared with nodes
// matched by ID: nodes and endpoint pairs added and removed (ordered when both versions
// are directed, unordered otherwise), which newer edges
// existed before, the largest moves of standardised in-degree, the stored Leiden
// communities of both versions cross-tabulated, and the statistics both versions store.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"

#include "zorva/store/dataset.h"

namespace zorva::analysis::diff {

struct NodeChange {
  double delta_z = 0.0;
  std::uint64_t older_in_degree = 0;
  std::uint64_t newer_in_degree = 0;
  std::uint32_t node = 0;  // index in the newer version
  friend bool operator==(const NodeChange&, const NodeChange&) = default;
};

struct CommunityComparison {
  std::vector<std::uint32_t> older_top;
  std::vector<std::uint32_t> newer_top;
  // (older_top.size() + 1) rows of (newer_top.size() + 1); the last row and column hold
  // every other label.
  std::vector<std::uint64_t> cross_counts;
  double nmi = 0.0;
};

struct StatChange {
  std::string label;  // "result/statistic"
  double older_value = 0.0;
  double newer_value = 0.0;
};

struct RevisionDiff {
  std::uint64_t older_nodes = 0, newer_nodes = 0;
  std::uint64_t nodes_added = 0, nodes_removed = 0;
  std::uint64_t older_pairs = 0, newer_pairs = 0;
  std::uint64_t pairs_added = 0, pairs_removed = 0;
  view::BitSet kept_edges;  // over the newer edges: its endpoint pair existed before
  // Which degree rising and falling compare: the in-degree when both versions are
  // directed, else each version's total degree (an undirected version has no in-edges to
  // set against a directed one's).
  store::dataset::DegreeKind degree = store::dataset::DegreeKind::In;
  // Up to 25 each, by Δz, equal Δz by node ID: nodes whose degree rose with a positive Δz,
  // largest first, and nodes whose degree fell with a negative Δz, most negative first.
  std::vector<NodeChange> rising;
  std::vector<NodeChange> falling;
  std::optional<CommunityComparison> community;
  std::vector<StatChange> stats;
};

// The earlier node with the ID of `current`'s node v (read as text, parsed by the
// earlier version's ID type), or 4294967295.
std::uint32_t match_node_by_id(const store::dataset::Dataset& earlier, const store::dataset::Dataset& current,
                               std::uint32_t v);
// match_node_by_id for every newer node.
std::vector<std::uint32_t> match_nodes(const store::dataset::Dataset& earlier, const store::dataset::Dataset& newer);
// Degree z-scores (population spread, at least 1e-12) of the degree `kind` reads
// (store::dataset::degree).
std::vector<double> in_degree_z(const store::dataset::Dataset& ds,
                                store::dataset::DegreeKind kind = store::dataset::DegreeKind::In);
// Up to ten labels by count (the none label included), equal counts by the smaller label.
std::vector<std::uint32_t> top_labels(std::span<const std::uint32_t> labels);

// What compare_revisions holds at most before the communities: the match, both versions'
// pair keys, the kept-edge mask, the z-scores, the matched nodes' changes, the ID ranks, and
// the ID text each thread makes while matching (the newer ID column's longest).
std::uint64_t comparison_bytes(const store::dataset::Dataset& earlier, const store::dataset::Dataset& newer);
// What reading a version's stored communities holds.
std::uint64_t label_bytes(std::uint64_t nodes);
// What comparing two versions' communities adds: the matched pairs and the counting maps of
// labels and label pairs, bounded by the labels' own range.
std::uint64_t community_bytes(std::span<const std::uint32_t> older, std::span<const std::uint32_t> newer,
                              std::uint64_t matched);

// Reads the cancel flag after the matching and after the kept-edge mask. What it holds is
// admitted in `memory` before it is held (none: nothing accounted); a refusal is an
// Admission error naming both versions.
DatasetResult<RevisionDiff> compare_revisions(const store::dataset::Dataset& earlier,
                                              const store::dataset::Dataset& newer, const std::atomic<bool>* cancel,
                                              const budget::SharedBudget& memory = {});

}  // namespace zorva::analysis::diff
