#pragma once
// The `hyperball` analysis: ball sizes per node (harmonic centrality, h-hop and total
// reach) and the distance distribution of the view, exact (a breadth-first search from every
// node) or estimated with HyperLogLog counters grown one hop per round (HyperBall).
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "centrality/search.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::hyperball {

// What both methods hand to the result; per-node values are 0 outside the view.
struct BallColumns {
  std::vector<double> reach, reach_h, harmonic;
  std::vector<double> nf;  // N(0) … N(T): ordered pairs within t hops, each node with itself
  std::uint64_t levels = 0;  // exact: the largest distance found; HyperBall: rounds run
};

// One profile per source, in source order, and the pairs at each distance summed over the
// sources as the searches go (counts[d - 1] = pairs at distance d).
struct ExactBalls {
  std::vector<centrality::BallProfile> profiles;
  std::vector<std::uint64_t> counts;
};
// The cancel flag is read before each batch.
DatasetResult<ExactBalls> exact_balls(const ViewCsr& adj, std::span<const std::uint32_t> sources, std::uint64_t hops,
                                      const progress::JobHandle& job);

// The cardinality estimate of one counter of m registers (m = counter.size()).
double estimate(std::span<const std::uint8_t> counter);

// Receives (round, counters grown in it) after every round.
using RoundProgress = std::function<void(std::uint64_t, std::uint64_t)>;
// The callback that shows "round {}: {} counters grew" as the job's stage.
RoundProgress round_progress(const progress::JobHandle& job);

// HyperBall over the view: m registers per counter (a power of two from 16 to 256, checked
// by the caller), the same outputs for every thread count.
DatasetResult<BallColumns> grow_balls(const view::GraphView& view, view::NeighbourDirection direction, std::uint64_t m,
                                      std::uint64_t hops, std::uint64_t seed, std::uint64_t max_rounds,
                                      const std::atomic<bool>* cancel, const RoundProgress& progress);

// Rows [t, N(t), max(N(t) − N(t−1), 0)] with N(−1) = 0, counts rounded half away from zero
// (null when not finite).
std::vector<std::vector<json::Value>> distance_rows(std::span<const double> nf);

struct NfStats {
  double connected_pairs = 0.0, mean_distance = 0.0, effective_diameter = 0.0;
};
NfStats nf_stats(std::span<const double> nf);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::hyperball
