#pragma once
// The `cands` analysis (Correct & Smooth labels) and its kernels: a nearest-centroid base
// predictor on the stored FastRP embedding, residual correction and smoothing over the
// view's symmetric adjacency, with a seeded hold-out tenth measuring both accuracies.
// Score matrices are n x K single-precision values, row-major. Every element has one
// writer and every sum runs within one row in a fixed order, so nothing depends on the
// number of threads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::cands {

inline constexpr std::uint32_t kNoClass = 4294967295u;

// The names of the first k classes of the (code, count) records the caller sorted: the
// dictionary name of the code, or "#{code}" beyond the dictionary.
std::vector<std::string> class_names(std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k,
                                     std::span<const std::string> dictionary);

// (code, count) of every code but kNoClass, by count (highest first), equal counts by code.
std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted_codes(std::span<const std::uint32_t> codes);
// Code to class for the first k sorted codes.
std::unordered_map<std::uint32_t, std::uint32_t> class_index(
    std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k);
std::vector<std::uint32_t> class_of_nodes(std::span<const std::uint32_t> codes,
                                          const std::unordered_map<std::uint32_t, std::uint32_t>& index);

// The hold-out hash of node v under seed.
std::uint64_t held_out_hash(std::uint64_t v, std::uint64_t seed);
std::vector<std::uint8_t> known_flags(std::span<const std::uint8_t> in_view, std::span<const std::uint32_t> classes,
                                      std::uint32_t k);
std::vector<std::uint8_t> held_out_flags(std::span<const std::uint8_t> known, std::uint64_t seed);
std::vector<std::uint8_t> train_flags(std::span<const std::uint8_t> known, std::span<const std::uint8_t> held_out);

// s * Σ_j centroid_k[j] * row[j] for every class, j below both lengths.
std::vector<float> class_logits(std::span<const float> row, std::span<const float> centroids, std::size_t dim,
                                std::uint32_t k, float scale);
std::vector<float> residuals(std::span<const float> z, std::span<const std::uint8_t> train,
                             std::span<const std::uint32_t> classes, std::uint32_t k);
std::vector<float> autoscale(std::span<const float> e_hat, std::span<const float> z, float sigma, std::uint32_t k);
std::vector<float> smoothing_start(std::span<const float> corrected, std::span<const std::uint8_t> train,
                                   std::span<const std::uint32_t> classes, std::uint32_t k);
// α * sum[c] / max(count, 1) + (1 - α) * x0[c] into out.
void blend(std::span<const float> x0, std::span<const float> sum, std::uint32_t count, float alpha, std::span<float> out);
// The first greatest value's index (NaN never wins; 0 when nothing exceeds -inf).
std::uint32_t arg_max(std::span<const float> row);
// (label, confidence) of node v from its smoothed row.
std::pair<std::uint32_t, float> label_and_confidence(std::uint32_t v, std::span<const std::uint8_t> known,
                                                     std::span<const std::uint8_t> in_view,
                                                     std::span<const std::uint32_t> classes,
                                                     std::span<const float> row);

// `iterations` rounds of blending; rows of training nodes and of nodes outside the view stay
// at their start.
std::vector<float> propagate(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view,
                             std::span<const std::uint8_t> train, std::span<const float> m0, std::uint32_t k,
                             float alpha, std::uint64_t iterations);

struct Outcome {
  std::vector<std::uint32_t> labels;
  std::vector<float> confidence;
  double base_accuracy = 0.0;
  double accuracy = 0.0;
  std::uint64_t held_out = 0;
};

// The whole method over the stored half rows `embedding` (n rows of dim values).
Outcome correct_and_smooth(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view,
                           std::span<const std::uint32_t> classes, std::uint32_t k, std::span<const std::uint16_t> embedding,
                           std::size_t dim, float alpha, std::uint64_t iterations, std::uint64_t seed);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::cands
