#pragma once
// Reciprocity of a directed view over its distinct links (loops and parallel edges ignored):
// the share r of links returned, the density-corrected ρ, and per node the share of its
// out-links that are returned.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::reciprocity {

struct NodeLinks {
  std::vector<std::uint32_t> links;   // distinct out-neighbours other than the node
  std::vector<std::uint32_t> mutual;  // of those, the ones that link back
};

// Per node of the view; 0 and 0 outside it.
NodeLinks node_links(const view::GraphView& view);

// The sum of per-node counts (returned links, or links) as f64, by fixed-chunk partial sums.
double sum_mutual(std::span<const std::uint32_t> counts);

struct Global {
  double links = 0, r = 0, density = 0, rho = 0;
};
// r, density and ρ from the link count L, the returned-link count M and the node count N.
Global global(double links, double mutual, double nodes);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::reciprocity
