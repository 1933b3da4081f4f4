#pragma once
// The `decompose` analysis (core / fringe): every node's role by link direction, the
// transit core, the 2-core of the symmetric projection, leaves and the hubs they hang on,
// and connector groups (nodes with the same set of two or more neighbours); with the
// classification operations the layout's fringe stripping calls as well.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::decompose {

// 0 isolated, 1 source, 2 sink, 3 transit.
enum NodeRole : std::uint8_t { Isolated = 0, Source = 1, Sink = 2, Transit = 3 };

// Role of u: outside the view or without links but loops, isolated; on an undirected
// dataset every linked node is transit.
std::uint8_t node_role(const view::GraphView& view, std::uint32_t u);
// 1 for the members of the k-core of the adjacency.
std::vector<std::uint8_t> core_flags(const view::SymmetricAdjacency& adj, std::uint32_t k);
// The only neighbour of a node with exactly one.
std::optional<std::uint32_t> leaf_hub(const view::SymmetricAdjacency& adj, std::uint32_t v);

struct ConnectorGroups {
  std::vector<std::int32_t> group;  // per node, -1 when in no group
  std::vector<std::uint64_t> sizes; // per group, largest first
};
// Nodes with 2 to `limit` neighbours grouped by identical neighbour lists; groups by
// decreasing size, equal sizes by their first member in `place` (each node's place in ID
// order), so no order of the file moves a group's number.
ConnectorGroups classify(const view::SymmetricAdjacency& adj, std::uint64_t limit, std::span<const std::uint32_t> place);

// Hubs (nodes with leaves) by leaf count, largest first, equal counts by `place`; at most
// `keep`.
std::vector<std::uint32_t> hub_order(std::span<const std::uint32_t> leaves, std::size_t keep,
                                     std::span<const std::uint32_t> place);
// Rows [node, id text, leaves] (the `leaf_hubs` table).
std::vector<std::vector<json::Value>> hub_rows(const store::dataset::Dataset& ds, std::span<const std::uint32_t> hubs,
                                               std::span<const std::uint32_t> leaves);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::decompose
