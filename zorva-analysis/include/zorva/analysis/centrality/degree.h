#pragma once
// The `degree` analysis: every node's out- and in-degree within the view (on an undirected
// dataset their sum, a loop counting twice) and, with a weight role, the matching
// strengths; and edge_weight, the weight sum over one node's edges that the degree
// distributions use as well.
#include <cmath>
#include <cstdint>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/control-api/error.h"

namespace zorva::analysis::registry {
struct RunContext;
}

namespace zorva::analysis::view {

// start plus the weight of every edge the sequence yields, in order: the weight role's
// value widened to 64 bits (1.0 per edge without a weight role); a null (NaN) weight is
// skipped. Callers start from -0.0, so a node without weighted edges sums to -0.0.
template <class Edges>
double edge_weight(Edges&& edges, double start, const Dataset& ds) {
  double sum = start;
  if (!ds.weight) {
    while (edges.next()) sum += 1.0;
    return sum;
  }
  const auto& w = *ds.weight;
  while (auto e = edges.next()) {
    const double x = w[e->second];
    if (!std::isnan(x)) sum += x;
  }
  return sum;
}

}  // namespace zorva::analysis::view

namespace zorva::analysis::degree {

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);

}  // namespace zorva::analysis::degree
