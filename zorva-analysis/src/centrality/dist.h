#pragma once
// The `dist` analysis: the complementary cumulative distributions of degree (and strength)
// over the view's nodes, with maximum-likelihood fits of the upper tail (power law with a
// KS-chosen lower bound, truncated log-normal, power law with exponential cutoff) and
// likelihood-ratio verdicts; with the fitting arithmetic it is made of.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::dist {

// Distinct positive values with their counts, ascending by value.
using Sample = std::vector<std::pair<double, std::uint64_t>>;

struct TailFit {
  std::string verdict;
  std::uint64_t n = 0;       // the whole sample's size
  double xmin = 0.0;         // the chosen lower bound, one of the sample's values
  std::uint64_t tail_n = 0;  // samples at or above xmin
  double alpha = 0.0;        // power-law exponent of the tail
  double ks = 0.0;           // Kolmogorov–Smirnov distance of that power law
  double lognormal_mu = 0.0;
  double lognormal_sigma = 0.0;
  double cutoff_alpha = 0.0;
  double cutoff_lambda = 0.0;
  double pl_vs_lognormal_R = 0.0;  // summed log-likelihood ratio, power law minus log-normal
  double pl_vs_lognormal_p = 0.0;  // its two-sided Vuong p-value
  double cutoff_vs_pl_LR = 0.0;    // cutoff minus power-law log-likelihood, at least 0
  double cutoff_vs_pl_p = 0.0;
};

// Values sorted ascending, grouped into (value, count) pairs.
Sample group_sorted(std::span<const double> sorted);

// The complementary error function by the Chebyshev approximation of fractional error below
// 1.2e-7; the verdicts are pinned to its values (erfc(1) = 0.15729921223999332).
double erfc(double z);

using Point = std::array<double, 2>;
// Nelder–Mead minimisation of f in the plane from three points, at most 600 steps; the best
// point of the last ordering.
Point nelder_mead(const std::function<double(const Point&)>& f, Point a, Point b, Point c);

// The indices of the lower-bound candidates among d distinct values for a budget of a: when
// d > a, floor(i × d / a) for i < a; otherwise every index.
std::vector<std::size_t> xmin_candidates(std::size_t d, std::uint64_t a);

// (ℓ_pl(x) − ℓ_ln(x), c) for every tail pair (x, c): power law of exponent alpha from xmin
// against the log-normal truncated at xmin.
std::vector<std::pair<double, std::uint64_t>> vuong_terms(std::span<const std::pair<double, std::uint64_t>> tail,
                                                          double alpha, double xmin, double mu, double sigma);

// "{first clause}; {second clause} (tail x ≥ {xmin} holds {share:.1}% of the data, α = {alpha:.2})."
// from the fit's p-values, R, xmin, tail share and exponent.
std::string verdict(const TailFit& fit);

// The three fits, the two tests and the verdict; none when the sample has fewer than 3
// distinct values or no candidate leaves a tail of 2 distinct values and 50 samples.
std::optional<TailFit> fit_tail(std::span<const std::pair<double, std::uint64_t>> sample, std::uint64_t budget);

// (x, share of the sample at or above x) per distinct value, thinned on an even grid of ln x
// to at most limit + 1 points when there are more than `limit`.
std::vector<std::pair<double, double>> ccdf_points(std::span<const std::pair<double, std::uint64_t>> sample,
                                                   std::size_t limit);
// One [x, p] row per point.
std::vector<std::vector<json::Value>> ccdf_rows(std::span<const std::pair<double, double>> points);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::dist
