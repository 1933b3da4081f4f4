#pragma once
// Edge flows between the values of a categorical attribute and the communities of a
// grouping, in both directions, for the Sankey view.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::render::community {

// A node classification: code per node, code -> bucket; unmapped codes go to the last
// bucket, buckets - 1.
struct Classification {
  std::span<const std::uint32_t> codes;
  std::unordered_map<std::uint32_t, std::uint64_t> bucket_of;
  std::uint64_t buckets = 0;
};

struct Flows {
  std::uint64_t attribute_buckets = 0;  // nA
  std::uint64_t community_buckets = 0;  // nB
  std::vector<std::uint64_t> source_attribute;  // nA x nB: source attribute -> target community
  std::vector<std::uint64_t> source_community;  // nB x nA: source community -> target attribute
};

// Counts every edge of [start, end) into both matrices. Checks what the counting relies
// on (range within the edge arrays, codes for every node, buckets in range, nonzero
// bucket counts) and admits the per-piece matrices against `budget` when one is given.
// Edges count by their stored source and target: of an undirected dataset only the sum of
// a cell and the other matrix's transposed cell is free of that order.
DatasetResult<Flows> count_flows(const store::dataset::Dataset& dataset, const Classification& attribute,
                                 const Classification& community, std::uint64_t start, std::uint64_t end,
                                 std::uint64_t min_piece, const budget::SharedBudget& budget = nullptr);

// The same over plain edge arrays.
DatasetResult<Flows> count_flows(std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                 const Classification& attribute, const Classification& community,
                                 std::uint64_t start, std::uint64_t end, std::uint64_t min_piece,
                                 const budget::SharedBudget& budget = nullptr);

}  // namespace zorva::render::community
