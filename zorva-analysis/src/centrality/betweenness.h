#pragma once
// The `betweenness` analysis (KADABRA: adaptive sampling of random shortest paths with a
// per-node deviation bound), its path sampler and its kernels.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::betweenness {

// Rows of the top table from (node, score) pairs the caller sorted: [node ID text, score or
// null], for the first `limit` pairs.
std::vector<std::vector<json::Value>> top_rows(std::span<const std::pair<std::uint32_t, double>> sorted,
                                               std::size_t limit, const store::dataset::Dataset& ds);

// (node, score) for every score above 0, ascending by node; `first` is the node of scores[0].
std::vector<std::pair<std::uint32_t, double>> positive_scores(std::span<const double> scores, std::uint32_t first = 0);

// Removes every entry equal to s or t; the others keep their order.
void drop_endpoints(std::vector<std::uint32_t>& path, std::uint32_t s, std::uint32_t t);

// The neighbours of a node through the view's edges, in stored order: a directed dataset's
// out-neighbours (forward) or in-neighbours (backward); an undirected dataset's
// out-neighbours then in-neighbours either way.
std::vector<std::uint32_t> neighbours(const view::GraphView& view, std::uint32_t node, bool forward);

// The view's neighbour lists of both search directions, read by every sample.
struct PathGraph {
  std::vector<std::uint64_t> fwd_offsets{0}, bwd_offsets{0};
  std::vector<std::uint32_t> fwd, bwd;
  bool directed = false;

  std::span<const std::uint32_t> row(std::uint32_t v, bool forward) const;
};
PathGraph path_graph(const view::GraphView& view);

// Both search sides' look-ups: per node, which side reached it, its distance from that
// side's end and its number of shortest paths from there (one entry, so one cache line per
// look-up). Per-thread state, reset after each sample; the lists are reused.
struct PathScratch {
  enum class Side : std::uint8_t { None, Forward, Backward };
  struct Entry {
    double paths = 0.0;
    std::uint32_t distance = 0;
    Side side = Side::None;
  };
  explicit PathScratch(std::size_t n) : entry(n) {}
  std::vector<Entry> entry;
  std::vector<std::uint32_t> touched, frontier[2], next;
};
struct SideMap {
  const PathScratch* scratch;
  PathScratch::Side side;
  bool contains(std::uint32_t v) const { return scratch->entry[v].side == side; }
  std::uint32_t distance(std::uint32_t v) const { return scratch->entry[v].distance; }
  double paths(std::uint32_t v) const { return scratch->entry[v].paths; }
};

// (v, paths of v) for every neighbour v in the map with distance[v] + 1 = distance[w], in
// neighbour order.
std::vector<std::pair<std::uint32_t, double>> predecessors(std::uint32_t w, std::span<const std::uint32_t> nbrs,
                                                           const SideMap& map);

// The nodes from `start` back towards the side's end, the end itself excluded.
std::vector<std::uint32_t> walk_back(const PathGraph& graph, const SideMap& map, std::uint32_t start, bool forward,
                                     rng::Xoshiro256& gen);

// The inner nodes of one shortest s–t path drawn uniformly among all of them, or none when t
// cannot be reached from s (s ≠ t, both in the view).
std::optional<std::vector<std::uint32_t>> sample_path(const PathGraph& graph, std::uint32_t s, std::uint32_t t,
                                                      rng::Xoshiro256& gen, PathScratch& scratch);

// The deviation bound of one node counted c times in τ samples.
double error_bound(std::uint64_t c, std::uint64_t tau, double omega, double delta_v);

struct KadabraOutput {
  std::vector<double> scores;
  std::uint64_t samples = 0;
  double omega = 0.0;
  std::uint32_t vertex_diameter = 0;
  bool bound_met = false;
};

// Receives (samples taken, worst bound) after every batch.
using BatchProgress = std::function<void(std::uint64_t, double)>;

// Adds the inner nodes of sample i's path to the counters.
void sample(const PathGraph& graph, std::span<const std::uint32_t> nodes, std::uint64_t seed, std::uint64_t i,
            std::span<std::uint64_t> counters, PathScratch& scratch);

// An upper bound on the number of nodes of any shortest path of the view, and the node
// count k of the view (two or more).
std::uint32_t vertex_diameter_bound(const view::GraphView& view, std::span<const std::uint32_t> nodes);

DatasetResult<KadabraOutput> kadabra(const view::GraphView& view, double epsilon, double delta, std::uint64_t seed,
                                     std::uint64_t max_samples, const std::atomic<bool>* cancel,
                                     const BatchProgress& progress);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::betweenness
