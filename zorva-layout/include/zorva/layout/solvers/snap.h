#pragma once
// SNAP-tFDP and graph-NE epochs on the CPU: stochastic updates over the shuffled
// adjacency entries with a heavy-tailed attraction and negative sampling.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/params.h"
#include "zorva/core/progress.h"

namespace zorva::layout {

// What one run of the CPU epochs did.
struct SnapReport {
  std::string backend;        // "cpu (sequential)" or "cpu (lock-free parallel)"
  std::uint32_t threads = 1;
  std::uint64_t entries = 0;
  double final_step = 1.0;
  double seconds = 0.0;
  std::uint32_t epochs = 0;
};

using SnapRunReport = SnapReport;

// What the GPU epoch runner did.
struct GpuEpochReport {
  std::string backend;  // "gpu (lock-free, {} part{})"
  double seconds = 0.0;
  double final_step = 1.0;
};

// The GPU epoch runner of a main run: runs `params.epochs` epochs over the entries on the
// GPU and writes the final positions back. Nothing (positions untouched) when it declines
// (n <= 2 or no entries); `progress` receives the number of finished epochs.
using EpochRunner = std::function<DatasetResult<std::optional<GpuEpochReport>>(
    std::size_t n, std::span<const std::uint64_t> entries, std::span<Position64> positions,
    const SnapParams& params, std::uint64_t seed, const std::atomic<bool>* cancel,
    const std::function<void(std::uint64_t)>& progress, const budget::SharedBudget& memory)>;

}  // namespace zorva::layout

namespace zorva::layout::snap {

// Fisher-Yates shuffle from the end.
void shuffle(std::span<std::uint64_t> entries, rng::Xoshiro256& stream);

// All entry pairs of the graph, shuffled under `seed`.
std::vector<std::uint64_t> build_entries(const LayoutGraph& g, std::uint64_t seed);

// graph-NE weights: P_i = 1 / (entries whose high half is i), 0 for none; norm is
// entries / max(n, 1).
struct NeWeights {
  std::vector<float> p;
  double norm = 0.0;
};
NeWeights ne_weights(std::size_t n, std::span<const std::uint64_t> entries);

// Step of every epoch: 0.01 + (initial - 0.01) * d^k with d = 0.02^(1 / max(E, 1)).
std::vector<double> step_schedule(const SnapParams& params);
// Exaggeration of every epoch (1.0 throughout unless `ne`).
std::vector<double> exaggeration_schedule(const SnapParams& params);

// Constants of the entry rule for one epoch.
struct EpochRule {
  double step = 1.0;
  double exaggeration = 1.0;
  double alpha = 0.0;
  double beta = 0.0;
  double norm = 0.0;              // graph-NE mean degree
  std::span<const float> p;       // graph-NE weights (empty for SNAP-tFDP)
  std::uint32_t negatives = 0;
  std::uint64_t sample_nodes = 0; // at least 2
  bool ne = false;
};

// One chunk of a parallel epoch: seeds the chunk's generator from the node hash of
// (seed, (epoch << 20) | chunk_index), shuffles the chunk and applies the entry rule
// to each entry with relaxed atomic loads and stores of the shared positions.
void epoch_chunk(std::span<Position64> positions, std::span<std::uint64_t> chunk,
                 const EpochRule& rule, std::uint64_t seed, std::uint64_t epoch,
                 std::uint64_t chunk_index);

// Runs `params.epochs` epochs over `entries` (reshuffled in place chunk by chunk),
// updating the n `positions` in place. Negative samples are drawn from
// [0, sample_nodes). Sequential mode is reproducible; parallel mode is lock-free and
// is not. In parallel mode each chunk moves its own copy of every hub (a node that at
// least one entry in 4096 starts from), and a hub ends the epoch at the mean of the
// copies its chunks moved, so that the threads do not meet on its coordinates. With `report_progress`, sets the done counter of `progress` to the number
// of finished epochs after each epoch. Returns the Cancelled error when `cancel` is
// set at the start of an epoch (parallel mode then leaves `positions` untouched).
DatasetResult<SnapReport> run_epochs_cpu(std::span<Position64> positions, std::size_t n,
                                         std::span<std::uint64_t> entries,
                                         std::uint64_t sample_nodes, const SnapParams& params,
                                         std::uint64_t seed, bool parallel,
                                         const std::atomic<bool>* cancel,
                                         bool report_progress = false,
                                         progress::ProgressState* progress = nullptr);

// Median of sampled entry lengths (every max(E / 200000, 1)-th entry, finite only);
// 0 when none.
double median_entry_length(std::span<const std::uint64_t> entries,
                           std::span<const Position64> positions);

// Factor that brings the median distance from the centroid to sqrt(n / 2 pi).
double output_scale(std::span<const Position64> positions);

// The report as a JSON object value: backend, threads, epochs, entries, final_step,
// seconds (a float that is not finite becomes null).
json::Value report_json(const SnapReport& report);

// Visits the lengths of every step-th entry starting with the first, skipping
// lengths that are not finite.
template <class F>
void sampled_lengths(std::span<const std::uint64_t> entries,
                     std::span<const Position64> positions, std::size_t step, F&& visit);

}  // namespace zorva::layout::snap

#include <cmath>

template <class F>
void zorva::layout::snap::sampled_lengths(std::span<const std::uint64_t> entries,
                                          std::span<const Position64> positions, std::size_t step,
                                          F&& visit) {
  for (std::size_t k = 0; k < entries.size(); k += step) {
    const auto& a = positions[entries[k] >> 32];
    const auto& b = positions[entries[k] & 0xFFFFFFFFull];
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double len = std::sqrt(dx * dx + dy * dy);
    if (std::isfinite(len)) visit(len);
  }
}
