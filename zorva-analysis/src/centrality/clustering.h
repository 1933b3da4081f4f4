#pragma once
// The `clustering` analysis (local, average and weighted clustering, transitivity, triangles
// per node on the undirected simple projection) and its per-node kernels. The triangles
// come from the degree-ordered orientation that the truss module builds and the egonet
// outliers share.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "structure/densest.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::centrality {

// Neighbours in the view of a node in the view (0 outside it).
using densest::view_degree;

// NaN outside the view, 0 below two neighbours, else 2T / (k(k - 1)).
inline double local_clustering(bool in_view, std::uint64_t k, std::uint64_t t) {
  if (!in_view) return std::nan("");
  if (k < 2) return 0.0;
  return 2.0 * static_cast<double>(t) / static_cast<double>(k * (k - 1));
}

// The tie strength of entry i of the adjacency: its weight unless absent or NaN, else its
// multiplicity.
inline double tie_strength(const view::SymmetricAdjacency& adj, std::uint64_t i) {
  if (adj.weights) {
    const float w = (*adj.weights)[i];
    if (!std::isnan(w)) return static_cast<double>(w);
  }
  return static_cast<double>(adj.multiplicities[i]);
}

// max(c, the largest tie strength of v's entries towards the view, at least 0).
double max_tie_strength(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v,
                        double c);

// Onnela weighted clustering of v (w_max the view's largest tie strength).
double onnela_clustering(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v,
                         std::uint64_t k, double w_max);

// Triangles through every dataset node in the view's simple projection.
std::vector<std::uint64_t> node_triangles(const view::GraphView& view);

std::vector<registry::ParamSpec> clustering_params();
DatasetResult<result::AnalysisResult> clustering(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kClustering;

}  // namespace zorva::analysis::centrality
