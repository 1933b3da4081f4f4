#pragma once
// The community meta-graph: one meta-node per sizeable group of a node grouping, placed
// at its members' centroid, and one meta-edge per pair of groups joined by edges, with the
// edge count in each direction. Clusters of meta-nodes and their centres bend the
// meta-edges' curves when drawn.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/render/spatial/index.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::render::community {

// Code of a node that belongs to no group.
inline constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

using geometry::Position;

struct MetaNode {
  std::uint64_t members = 0;
  Position centroid{0.0f, 0.0f};
  std::uint64_t internal_edges = 0;
  std::uint64_t out_edges = 0;  // internal edges included
  std::uint64_t in_edges = 0;   // internal edges included
  std::uint32_t group = kNoGroup;
  float spread = 0.0f;  // root-mean-square distance of the members from the centroid
};

struct MetaEdge {
  std::uint64_t a = 0;  // a < b, indices into MetaGraph::nodes
  std::uint64_t b = 0;
  std::uint64_t forward = 0;   // edges a -> b
  std::uint64_t backward = 0;  // edges b -> a
};

struct MetaGraph {
  std::vector<MetaNode> nodes;  // members descending, then group ascending
  std::vector<MetaEdge> edges;  // forward + backward descending, then a, then b
  std::uint64_t total_edges = 0;
  std::uint64_t unshown_members = 0;  // grouped nodes whose group is not a meta-node
};

// Contracts the grouping `membership` (one code per node; kNoGroup for none) of `dataset`
// into its meta-graph. Groups with fewer than max(min_members, 1) members, and those
// beyond the largest `max_nodes`, are left out. Only the first min(positions,
// membership) nodes count towards the groups. Per-group arrays are sized by the groups
// present, not by the largest code; they and the pair maps are admitted against `budget`
// when one is given. Fails when the membership does not cover every node. Of an
// undirected dataset, whose edges have no direction, a meta-edge's `forward` holds all the
// edges joining its two groups and a meta-node's `out_edges` all its members' edge ends
// (internal edges twice); `backward` and `in_edges` are 0.
DatasetResult<MetaGraph> contract(const store::dataset::Dataset& dataset, std::span<const Position> positions,
                                  std::span<const std::uint32_t> membership, std::uint64_t min_members,
                                  std::uint64_t max_nodes, const budget::SharedBudget& budget = nullptr);

// Edge lists only: the same contraction over source and target arrays of equal length, as
// directed edges.
DatasetResult<MetaGraph> contract(std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                  std::span<const Position> positions, std::span<const std::uint32_t> membership,
                                  std::uint64_t min_members, std::uint64_t max_nodes,
                                  const budget::SharedBudget& budget = nullptr);

// Weighted label propagation over the meta-graph, at most `pass_limit` passes; labels
// are renumbered densely in order of first appearance, so meta-node 0 has cluster 0.
std::vector<std::uint64_t> cluster_meta_graph(const MetaGraph& graph, std::uint64_t pass_limit);

// Member-weighted centre of each cluster id 0..max(labels); (0, 0) for one without members.
std::vector<Position> cluster_centres(const MetaGraph& graph, std::span<const std::uint64_t> labels);

}  // namespace zorva::render::community
