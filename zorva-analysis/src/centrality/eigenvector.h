#pragma once
// The `eigenvector` analysis: the principal eigenvector of the view's adjacency matrix
// (in-edges on a directed dataset), by restarted Lanczos with full reorthogonalisation on an
// undirected dataset and by power iteration on A + I otherwise or when the memory budget
// refuses the basis; with plain-language caveats. Also the small kernels of the Lanczos
// step: chunked dot products against the basis and the Ritz coefficients.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::centrality {

// For each basis vector j in order: Σ w[o + k] × V_j[o + k] over the chunk's entries k,
// at most as many as V_j holds after o.
std::vector<double> chunk_dots(std::span<const double> w, std::size_t offset, std::size_t length,
                               std::span<const std::vector<double>> basis);
// For each basis index j in [first, last): the sum over the chunks, in chunk order, of the
// chunk's j-th value.
std::vector<double> sum_chunk_dots(std::span<const std::vector<double>> chunks, std::size_t first, std::size_t last);
// Entry `column` of each row, in row order.
std::vector<double> ritz_coefficients(std::span<const std::vector<double>> rows, std::size_t column);

// Negates the vector when its first entry of largest magnitude is negative.
void sign_rule(std::span<double> x);

}  // namespace zorva::analysis::centrality

namespace zorva::analysis::eigenvector {

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::eigenvector
