#pragma once
// The `fastrp` analysis: one vector per node by sparse random projection followed by a few
// steps of row-normalised neighbour averaging over the view's symmetric adjacency, stored
// as half-precision rows in the embedding index "fastrp". Every value depends only on the
// node, the dimension and the seed, and every sum runs within one row in a fixed order, so
// the stored bytes are the same on any number of threads.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::fastrp {

inline constexpr std::uint32_t kChunk = 16;

// +1, -1 or 0 (density one third) for node v and global dimension j.
float projection_value(std::uint32_t v, std::uint32_t j, std::uint64_t seed);

// The row divided by its Euclidean norm, as half values; all +0 when the norm is not > 0.
std::vector<std::uint16_t> quantise_row(std::span<const float> row);

// 1 for a node in the view with at least one neighbour in the adjacency.
std::vector<std::uint8_t> embedded_flags(const view::GraphView& view, const view::SymmetricAdjacency& adj);

// The n x dim embedding as half values, row-major; cancelled between chunks and hops.
DatasetResult<std::vector<std::uint16_t>> project(const view::SymmetricAdjacency& adj, const view::GraphView& view,
                                                  std::uint32_t dim, std::span<const float> weights,
                                                  std::uint64_t seed, const progress::JobHandle& job);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::fastrp
