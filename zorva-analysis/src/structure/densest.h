#pragma once
// The `densest` analysis: Greedy++ on the symmetric projection (iterated greedy peeling
// with loads, keeping the densest set met), and on directed graphs the [x,y]-core with the
// largest x·y; with the kernels it is made of.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "structure/cores.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::densest {

// Rows [pass, density or null] for passes 1, 2, ... (the `passes` table).
std::vector<std::vector<json::Value>> pass_rows(std::span<const double> densities);

// For a node in the view, its neighbours in the view; 0 otherwise.
std::uint64_t view_degree(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v);

// The peeling order's starting entries: (load + degree, node) for every node whose alive
// flag is set, nodes ascending. Popped smallest key first, ties to the smaller node.
std::vector<std::pair<std::uint64_t, std::uint32_t>> heap_entries(std::span<const std::uint8_t> alive,
                                                                  std::span<const std::uint64_t> load,
                                                                  std::span<const std::uint64_t> degree);

struct Greedy {
  std::vector<double> pass_densities;
  std::vector<std::uint8_t> best;
  double best_density = 0.0;
  std::uint64_t best_edges = 0;
};
// At least one pass; the cancel flag is read before each, `on_pass` told the passes done after each.
DatasetResult<Greedy> greedy_plus_plus(const view::SymmetricAdjacency& adj, const view::GraphView& view,
                                       std::uint64_t passes, const std::atomic<bool>* cancel,
                                       const std::function<void(std::uint64_t)>& on_pass = {});

struct SidesXY {
  std::vector<std::uint8_t> s, t;
};
// The [x,y]-core inside the start set: members of S point to at least x members of T, and
// members of T receive from at least y members of S.
SidesXY xy_core(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> start, std::uint32_t x,
                std::uint32_t y);

struct XYSearch {
  SidesXY sides;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frontier;  // (x, largest y), x ascending
  std::uint64_t directed_edges = 0;
  double directed_density = 0.0;
  std::uint32_t x = 1, y = 1;
};
// The starting sides of the search: the first n of the view's node flags.
std::vector<std::uint8_t> initial_sources(std::vector<std::uint8_t> flags, std::size_t n);

// x doubling from 1, the largest y for each by binary search; the pair with the largest x·y.
DatasetResult<XYSearch> xy_core_search(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> start,
                                       const std::atomic<bool>* cancel);

// Rows [x, max_y] (the `xy_frontier` table).
std::vector<std::vector<json::Value>> frontier_rows(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::densest
