#pragma once
// The Leiden engine (quality, local moving, refinement, aggregation and the pass loop) and
// the three Leiden analyses built on it: `leiden`, `leiden_ladder` and `leiden_stability`.
// Every result depends on the graph, the parameters and the seed only, never on the number
// of threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/community/leiden.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/result.h"
#include "zorva/base/determinism.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::leiden {

// Self-loop plus arc weights, per node in arc order.
std::vector<double> node_strengths(const LeidenGraph& graph);

// ---- quality -----------------------------------------------------------------------------

struct PartitionQuality {
  double modularity = 0.0;
  double cpm = 0.0;
  double coverage = 0.0;
  double conductance_mean = 0.0;
  double conductance_median = 0.0;
  double conductance_max = 0.0;
  std::uint64_t singletons = 0;
  double largest_share = 0.0;
  std::uint64_t disconnected = 0;
};

// The figures of a membership (one code per node, kUnassigned for none) at resolution gamma.
PartitionQuality quality(const LeidenGraph& graph, std::span<const std::uint32_t> membership, double gamma);

// (vol - in) / min(vol, total - vol) of every community with members, ascending id; 0 when
// that minimum is not above 0.
std::vector<double> conductances(std::span<const std::uint64_t> sizes, std::span<const double> vol,
                                 std::span<const double> in, double total);

// The seven panel statistics, each named prefix + word.
void quality_panel(result::AnalysisResult& res, const PartitionQuality& q, std::string_view prefix);

// ---- parameters --------------------------------------------------------------------------

enum class LeidenObjective : std::uint8_t { Modularity = 0, Cpm = 1 };

struct LeidenParams {
  double resolution = 1.0;
  std::uint64_t seed = 1;
  double move_tolerance = 0.001;
  std::uint32_t max_passes = 20;
  std::uint32_t max_sweeps = 20;
  LeidenObjective objective = LeidenObjective::Modularity;
  bool deterministic = false;
};

// objective, resolution, seed, weighted, deterministic.
std::vector<registry::ParamSpec> params_spec();
// Removes every entry named `name`.
void drop_param(std::vector<registry::ParamSpec>& list, std::string_view name);
// The run's settings; the weight check of `weighted` first.
DatasetResult<LeidenParams> read_params(const registry::RunContext& ctx);

// ---- local moving and refinement ----------------------------------------------------------

struct MoveContext {
  double gamma = 1.0;
  double total_weight = 0.0;  // 2m, at least the smallest normal double
  LeidenObjective objective = LeidenObjective::Modularity;
};
MoveContext move_context(double gamma, double total_weight, LeidenObjective objective);

struct MoveProposal {
  double own_weight = 0.0;
  double target_weight = 0.0;
  std::uint32_t node = 0;
  std::uint32_t target = 0;
};

// Sweeps of local moving; writes the final membership back and returns the first sweep's
// move count. On cancellation the membership is left as it came.
DatasetResult<std::uint64_t> local_moving(const LeidenGraph& graph, std::span<const double> strengths,
                                          std::span<std::uint32_t> membership, const MoveContext& context,
                                          const LeidenParams& params, std::uint64_t pass_seed,
                                          const std::atomic<bool>* cancel);

// Splits each coarse community by merging singletons; ids are founder node ids.
std::vector<std::uint32_t> refine(const LeidenGraph& graph, std::span<const double> strengths,
                                  std::span<const std::uint32_t> coarse, const MoveContext& context,
                                  std::uint64_t refine_seed);

// ---- aggregation and renumbering ----------------------------------------------------------

// Ids renumbered by first appearance; the number of distinct ids.
std::pair<std::vector<std::uint32_t>, std::uint32_t> compact(std::span<const std::uint32_t> membership);
// The same, built in the arrays of a graph no longer needed (their pages are in use already).
LeidenGraph aggregate(const LeidenGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t k,
                      LeidenGraph spent);
// mapping[level_map[i]] for every i.
std::vector<std::uint32_t> relabel(std::span<const std::uint32_t> level_map, std::span<const std::uint32_t> mapping);
// The smallest node of the connected piece of its community that holds each node.
std::vector<std::uint32_t> piece_roots(const LeidenGraph& base, std::span<const std::uint32_t> level);
// Every community split into its connected pieces, pieces numbered by their smallest node.
std::vector<std::uint32_t> split_disconnected(const LeidenGraph& base, std::span<const std::uint32_t> level);
std::vector<std::vector<std::uint32_t>> map_levels(const LeidenGraph& base,
                                                   const std::vector<std::vector<std::uint32_t>>& levels);
// Communities numbered by decreasing size (ties by the smaller old id); sizes in new order.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint64_t>> renumber_by_size(
    std::span<const std::uint32_t> membership);
// Rows [offset + i, sizes[i]] for the first min(limit, sizes) entries.
std::vector<std::vector<json::Value>> collect_slices(std::span<const std::uint64_t> sizes, std::uint64_t limit,
                                                     std::uint64_t offset);

// ---- driver ---------------------------------------------------------------------------------

struct LeidenOutcome {
  std::vector<std::uint32_t> membership;
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<std::uint32_t>> levels;
  std::uint32_t passes = 0;
};

using KeepFn = std::function<bool(std::uint32_t)>;
using ProgressFn = std::function<void(std::string)>;

// warm[i], or i + first_free where warm[i] is unassigned (or missing); never wraps: codes
// that would pass the 32-bit range are refused by the caller (run compacts them first).
std::vector<std::uint32_t> fill_singletons(std::span<const std::uint32_t> warm, std::uint32_t n,
                                           std::uint32_t first_free);

DatasetResult<LeidenOutcome> run(const LeidenGraph& graph, const LeidenParams& params,
                                 std::optional<std::span<const std::uint32_t>> warm_start, const KeepFn& keep,
                                 const std::atomic<bool>* cancel, const ProgressFn& progress);
// A working graph's arrays: offsets, self-loops and sizes a node, a neighbour and a weight
// an arc.
std::uint64_t graph_bytes(std::uint64_t nodes, std::uint64_t arcs);
// What `aggregate` holds beside its input at most: the new graph's arcs before they are
// joined, the grouping, and every worker's scratch.
std::uint64_t aggregate_bytes(std::uint64_t nodes, std::uint64_t arcs);
// What `run` holds at most on a working graph of `nodes` nodes and `arcs` arcs, the graph
// itself included.
std::uint64_t run_bytes(std::uint64_t nodes, std::uint64_t arcs, std::uint32_t passes);
// The same for the view's working graph at the default passes.
std::uint64_t view_run_bytes(const view::GraphView& view);
// The pass loop on the calling thread's pool.
DatasetResult<LeidenOutcome> run_passes(const LeidenGraph& graph, const LeidenParams& params,
                                        std::optional<std::span<const std::uint32_t>> warm_start, const KeepFn& keep,
                                        const std::atomic<bool>* cancel, const ProgressFn& progress);

// ---- analyses -------------------------------------------------------------------------------

// The code of `node`'s ID in an earlier dataset's partition, or kUnassigned.
std::uint32_t warm_start_by_id(const store::dataset::Dataset& current, const store::dataset::Dataset& earlier,
                               std::span<const std::uint32_t> codes, std::uint32_t node);
// "result[/column]" of this dataset or "<bundle>:result[/column]" of another, by node ID;
// what opening another holds is admitted in `budget`.
DatasetResult<std::vector<std::uint32_t>> read_warm_start(const store::dataset::Dataset& current,
                                                          std::string_view text,
                                                          const budget::SharedBudget& budget = {});

std::vector<registry::ParamSpec> leiden_params();
DatasetResult<result::AnalysisResult> leiden_run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kLeiden;

// Comma-separated floats, each trimmed; "`{}` is not a resolution" names the first piece
// that is not a finite number, and a negative one is out of the range of `resolution`.
DatasetResult<std::vector<double>> parse_resolutions(std::string_view text);
std::vector<registry::ParamSpec> ladder_params();
DatasetResult<result::AnalysisResult> ladder_run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kLadder;

// (i, j) with 0 <= i < j < r, by i then j.
std::vector<std::pair<std::uint64_t, std::uint64_t>> run_pairs(std::uint64_t r);
// "run{}" for every run of [a, b).
std::vector<std::string> run_labels(std::uint64_t a, std::uint64_t b);
// One row per run, non-finite values as null.
std::vector<std::vector<json::Value>> nmi_rows(const std::vector<std::vector<double>>& matrix);
// agreement / r per node, NaN without a consensus community.
std::vector<double> node_stability(std::span<const std::uint32_t> consensus, std::span<const std::uint32_t> agreement,
                                   std::uint64_t r);
// out[p] = NMI of the two runs of pair p.
void pair_nmi(const std::vector<std::vector<std::uint32_t>>& runs,
              std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs, std::span<double> out);
// The most runs `leiden_stability` takes.
inline constexpr std::uint64_t kMaxRuns = 1000;
// What `runs` runs over `nodes` nodes hold beyond the working graph, admitted before the first run.
std::uint64_t stability_bytes(std::uint64_t runs, std::uint64_t nodes);
std::vector<registry::ParamSpec> stability_params();
DatasetResult<result::AnalysisResult> stability_run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kStability;

}  // namespace zorva::analysis::leiden
