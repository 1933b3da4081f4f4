// The Leiden pass loop: local moving, refinement and aggregation on ever coarser graphs,
// then the per-pass partitions mapped back to the input nodes, split into connected
// pieces and numbered by size.
#include <fmt/core.h>

#include <algorithm>

#include "zorva/base/huge_pages.h"
#include "community/leiden_engine.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

namespace zorva::analysis::leiden {

std::vector<std::uint32_t> fill_singletons(std::span<const std::uint32_t> warm, std::uint32_t n,
                                           std::uint32_t first_free) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t w = i < warm.size() ? warm[i] : kUnassigned;
    if (w != kUnassigned) {
      out[i] = w;
      continue;
    }
    // Saturates instead of wrapping round onto the codes of the warm start.
    const std::uint64_t code = std::uint64_t{i} + first_free;
    out[i] = code < kUnassigned ? static_cast<std::uint32_t>(code) : kUnassigned - 1;
  }
  return out;
}

namespace {

// The warm start's codes compacted first, so that the singletons' codes i + first_free stay
// far below 2^32 whatever codes an earlier version carried.
std::vector<std::uint32_t> starting_membership(std::span<const std::uint32_t> warm, std::uint32_t n) {
  std::vector<std::uint32_t> assigned;
  assigned.reserve(n);
  for (std::uint32_t i = 0; i < n && i < warm.size(); ++i)
    if (warm[i] != kUnassigned) assigned.push_back(warm[i]);
  const auto [codes, count] = compact(assigned);
  std::vector<std::uint32_t> dense(n, kUnassigned);
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < n && i < warm.size(); ++i)
    if (warm[i] != kUnassigned) dense[i] = codes[next++];
  const std::uint32_t first_free = count;  // 1 + the largest compacted code
  return compact(fill_singletons(dense, n, first_free)).first;
}

}  // namespace

DatasetResult<LeidenOutcome> run_passes(const LeidenGraph& graph, const LeidenParams& params,
                                        std::optional<std::span<const std::uint32_t>> warm_start, const KeepFn& keep,
                                        const std::atomic<bool>* cancel, const ProgressFn& progress) {
  const std::uint32_t n = graph.node_count();
  std::vector<double> strengths = node_strengths(graph);
  double two_m = 0.0;
  for (double k : strengths) two_m += k;
  const MoveContext ctx = move_context(params.resolution, two_m, params.objective);
  std::vector<std::uint32_t> level_map(n);
  for (std::uint32_t i = 0; i < n; ++i) level_map[i] = i;
  std::vector<std::uint32_t> membership;
  if (warm_start) {
    membership = starting_membership(*warm_start, n);
  } else {
    membership = level_map;
  }
  std::vector<std::vector<std::uint32_t>> levels;
  const LeidenGraph* current = &graph;
  LeidenGraph coarser, spent;
  std::uint32_t passes = params.max_passes;
  for (std::uint32_t p = 0; p < params.max_passes; ++p) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    const std::uint32_t nodes = current->node_count();
    // Local moving and refinement read the arcs of nodes in random order.
    huge_pages::collapse_to_huge_pages(current->offsets);
    huge_pages::collapse_to_huge_pages(current->neighbours);
    huge_pages::collapse_to_huge_pages(current->arc_weights);
    std::vector<std::uint32_t> moving = membership;
    auto moved = local_moving(*current, strengths, moving, ctx, params, rng::mix_seed(params.seed, p), cancel);
    if (!moved) return fail(moved.error());
    auto [cl, communities] = compact(moving);
    // The level split into its connected pieces of the input graph, found on the current
    // graph: each of its nodes stands for a connected set of input nodes (a refined
    // community grows only by a node with an arc into it), and an arc joins two of them
    // exactly when an input arc joins their sets. The pieces are numbered by their first
    // input node when the passes are over, as splitting on the input graph numbers them;
    // until then each is named by its root.
    levels.push_back(relabel(level_map, piece_roots(*current, cl)));
    if (progress) progress(fmt::format("pass {}: {} nodes, {} moved, {} communities", p + 1, nodes, *moved, communities));
    if (p > 0 && *moved == 0 && communities == nodes) {
      passes = p + 1;
      break;
    }
    const std::vector<std::uint32_t> refined = refine(*current, strengths, moving, ctx, rng::mix_seed(params.seed ^ 0xA5A5u, p));
    auto [rc, k] = compact(refined);
    if (k == nodes) {
      passes = p + 1;
      break;
    }
    std::vector<std::uint32_t> next(k);
    for (std::uint32_t i = 0; i < nodes; ++i) next[rc[i]] = cl[i];
    LeidenGraph agg = aggregate(*current, rc, k, std::move(spent));
    strengths = node_strengths(agg);
    level_map = relabel(level_map, rc);
    membership = compact(next).first;
    spent = std::move(coarser);  // the graph of this pass, read no more
    coarser = std::move(agg);
    current = &coarser;
  }
  std::vector<std::vector<std::uint32_t>> split;
  split.reserve(levels.size());
  for (const auto& level : levels) split.push_back(compact(level).first);
  LeidenOutcome out;
  out.passes = passes;
  if (split.empty()) return out;
  std::vector<std::uint32_t> final_level = std::move(split.back());
  split.pop_back();
  auto hide = [&](std::vector<std::uint32_t>& m) {
    if (!keep) return;
    for (std::uint32_t i = 0; i < n; ++i)
      if (!keep(i)) m[i] = kUnassigned;
  };
  const std::vector<std::uint32_t>* last_kept = nullptr;
  std::vector<std::vector<std::uint32_t>> kept;
  kept.reserve(split.size());
  for (auto& level : split) {
    if (level == final_level || (last_kept && level == *last_kept)) continue;
    kept.push_back(std::move(level));
    last_kept = &kept.back();
  }
  for (auto& level : kept) {
    hide(level);
    out.levels.push_back(renumber_by_size(level).first);
  }
  hide(final_level);
  auto [membership_out, sizes] = renumber_by_size(final_level);
  out.membership = std::move(membership_out);
  out.sizes = std::move(sizes);
  return out;
}

std::uint64_t graph_bytes(std::uint64_t nodes, std::uint64_t arcs) { return nodes * 24 + arcs * 8; }

std::uint64_t aggregate_bytes(std::uint64_t nodes, std::uint64_t arcs) {
  const std::uint64_t workers = registry::run_threads();
  // The members grouped with their starts, fill positions and work, the new arcs and
  // degrees in parts (the arcs grown by appending, up to twice), and per worker a slot per
  // community and, for the chunk it holds (about 1/512 of the arcs, at least 8192, at most
  // all), the far ends and the sort's six buffers.
  const std::uint64_t chunk = std::min(arcs, std::max<std::uint64_t>(arcs / 512, 8192));
  return nodes * (4 + 8 + 8 + 8 + 8) + arcs * 2 * 8 + workers * (nodes * 4 + chunk * (4 + 24));
}

std::uint64_t run_bytes(std::uint64_t nodes, std::uint64_t arcs, std::uint32_t passes) {
  // The passes keep two coarser graphs beside the input (aggregation builds into the spent
  // one), neither larger.
  const std::uint64_t graphs = 3 * graph_bytes(nodes, arcs);
  const std::uint64_t aggregation = aggregate_bytes(nodes, arcs);
  // The pass's codes (level map, membership, moved, compacted, refined, next and the
  // compaction's map) and the strengths.
  const std::uint64_t codes = nodes * (7 * 4 + 8);
  // Local moving: shares, codes, totals, flags, the sweep's keyed order (its parts grown
  // by doubling) and queue, and the chunk records and neighbours of both task sets; the
  // refinement holds less.
  const std::uint64_t moving = nodes * (8 + 4 + 8 + 1 + 2 * 16 + 16 + 4 + 4) + arcs * 2 * 8;
  // One level a pass.
  const std::uint64_t levels = nodes * 4 * passes;
  return graphs + aggregation + codes + moving + levels;
}

std::uint64_t view_run_bytes(const view::GraphView& view) {
  return run_bytes(view.node_count(), view::symmetric_entries(view), LeidenParams{}.max_passes);
}

DatasetResult<LeidenOutcome> run(const LeidenGraph& graph, const LeidenParams& params,
                                 std::optional<std::span<const std::uint32_t>> warm_start, const KeepFn& keep,
                                 const std::atomic<bool>* cancel, const ProgressFn& progress) {
  if (!params.deterministic) return run_passes(graph, params, warm_start, keep, cancel, progress);
  determinism::ThreadPool pool(1);
  return pool.run([&] { return run_passes(graph, params, warm_start, keep, cancel, progress); });
}

}  // namespace zorva::analysis::leiden
