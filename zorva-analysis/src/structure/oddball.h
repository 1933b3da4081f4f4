#pragma once
// The `oddball` analysis: egonet size and edge count of every node on the symmetric
// projection, the power law E ≈ C·N^β fitted to them, and each node's departure from it.
#include <cstdint>
#include <span>
#include <vector>

#include "structure/densest.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::oddball {

// Neighbours in the view of a node in the view (the routine clustering uses).
using densest::view_degree;

struct Fit {
  double beta = 1.0;
  double log_c = 0.0;
  std::uint64_t points = 0;
};
// Least squares of ln E on ln N over the nodes with at least two neighbours, in node order.
Fit fit_power_law(std::span<const std::uint64_t> degree, std::span<const double> ego_nodes,
                  std::span<const double> ego_edges);

// (max(E, Ê) / min(E, Ê)) · ln(|E − Ê| + 1), Ê the fitted count; NaN below two neighbours.
double score(const Fit& fit, std::uint64_t degree, double ego_nodes, double ego_edges);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::oddball
