#pragma once
// The `maglap` analysis: the lowest eigenpairs of the magnetic Laplacian of a directed view
// (symmetrised, each linked pair carrying a phase set by its arc imbalance and the charge q),
// by Lanczos with full reorthogonalisation on c·I − L_q and Jacobi on the tridiagonal matrix.
#include <atomic>
#include <complex>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::maglap {

using Complex = std::complex<double>;
using Arc = std::pair<std::uint32_t, std::uint32_t>;

inline constexpr std::uint64_t kMaxNodes = 100000;
inline constexpr std::uint64_t kMaxSteps = 1000;
// A pair whose residual ‖L_q·z − λ·z‖ passes this share of the spectrum's bound c is not converged.
inline constexpr double kResidualTolerance = 1e-6;
// Entries per chunk of every inner product, norm and vector update.
inline constexpr std::size_t kChunk = 16384;

struct MagneticLaplacian {
  struct Entry {
    std::uint32_t column;
    double re, im;
  };
  std::vector<std::vector<Entry>> rows;  // off-diagonal H, sorted by column
  std::vector<double> degrees;           // D
};

struct EigenPairs {
  std::vector<double> values;                 // ascending
  std::vector<std::vector<Complex>> vectors;  // unit length, over the compact positions
  // The largest ‖L_q·z − λ·z‖ of the pairs returned, the Lanczos steps taken and the shift c,
  // which bounds the spectrum: a run is converged when the residual is small against c.
  double residual = 0.0;
  std::uint32_t steps = 0;
  double shift = 1.0;
};

// Per view node in order, its out-edges in the view whose target has a position, as
// (position of the source, position of the target); loops and parallel edges stay.
std::vector<Arc> view_arcs(const view::GraphView& view, std::span<const std::uint32_t> nodes,
                           std::span<const std::uint32_t> position);

MagneticLaplacian laplacian(std::uint64_t n, std::span<const Arc> arcs, double q);

// Entry i of (c·I − L_q)·v.
Complex apply_shifted(const MagneticLaplacian& l, double c, std::span<const Complex> v, std::size_t i);

// Σ conj(x_k)·y_k over the shorter length, in order, without fused multiply-adds.
Complex chunk_inner_product(std::span<const Complex> x, std::span<const Complex> y);
// ⟨x, y⟩ over chunks of kChunk entries, the chunk results added in chunk order.
Complex inner_product(std::span<const Complex> x, std::span<const Complex> y);

// d entries, real and imaginary part each a uniform draw minus 0.5.
std::vector<Complex> start_vector(std::uint64_t seed, std::size_t d);

// The diagonal entries [first, last) of a square matrix stored by rows.
std::vector<double> diagonal(const std::vector<std::vector<double>>& m, std::size_t first, std::size_t last);

// The bytes a run keeps: basis, Ritz vectors and the dense matrices.
std::uint64_t working_bytes(std::uint64_t n, std::uint64_t steps, std::uint64_t k);

// min(k, J) eigenpairs, J the Lanczos steps taken; the cancel flag is read at every step.
DatasetResult<EigenPairs> lanczos(const MagneticLaplacian& l, std::uint64_t k, std::uint64_t steps, std::uint64_t seed,
                                  const std::atomic<bool>* cancel = nullptr);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::maglap
