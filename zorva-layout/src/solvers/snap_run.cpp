/*
 * Lays out one set of nodes with the SNAP epochs from a random, PivotMDS or anchored start. The
 * members are projected to a graph with local indices, a start is chosen, the graph is turned into
 * entries and dropped, and the epochs move the positions on the GPU or, when that yields no
 * result, on the CPU. Positions stay in double precision until they are scaled and cast at the
 * end. The main flag turns on the memory reservation, the stage names, the GPU and the notes.
 */
#include "zorva/layout/solvers/snap_run.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "solvers/pmds.h"
#include "solvers/report_number.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

namespace zorva::layout {

// Adds the parts up with no credit for memory released on the way, such as the projected graph
// that run_snap drops before the epochs.
std::uint64_t snap_bytes(std::uint64_t n, std::uint64_t incident) {
  // While the graph is projected: each node's list (its header, its malloc block and its
  // ends, grown by doubling), and the projection's offsets, ends and masses.
  const std::uint64_t projecting = n * (sizeof(std::vector<std::uint32_t>) + 16) + incident * 2 * 4;
  const std::uint64_t projection = (n + 1) * 8 + incident * 4 + n * 4;
  // The shuffled entries; the positions, with a start of their own and the anchored flags
  // when anchored; the epochs' node weights and counts, the output scale's radii, the
  // sampled lengths and the output.
  const std::uint64_t entries = incident * 8;
  const std::uint64_t nodes = n * (2 * sizeof(Position64) + 1 + 4 + 4 + 8 + sizeof(Position)) + 200001 * 8;
  return projecting + projection + entries + nodes;
}

// gpu_used is set to true when the GPU delivers and is otherwise left alone, so the caller must
// start it at false.
DatasetResult<SnapOutput> run_snap(const graph::Topology& topo, std::span<const std::uint32_t> members,
                                   std::span<const std::uint32_t> member_map, const SnapParams& params,
                                   std::uint64_t seed, bool main, const LayoutRunContext& ctx,
                                   const EpochRunner* gpu, bool& gpu_used, const std::optional<SnapAnchor>& anchor,
                                   std::string_view epochs_stage) {
  const std::size_t n = members.size();
  // Two nodes go one unit apart whatever the seed or anchor, with null notes and no reservation
  // made.
  if (n == 2) return SnapOutput{{Position{-0.5f, 0.0f}, Position{0.5f, 0.0f}}, json::Value()};
  // The largest component's graph, entries and positions, before they are made.
  std::optional<budget::Reservation> reservation;
  // The reservation is declared outside this block so that it is held until the function returns,
  // through the epochs and the output copy.
  if (main) {
    auto r = budget::MemoryBudget::admit(ctx.budget, snap_bytes(n, graph::incident_ends(topo, members)),
                                         "the layout's graph and positions");
    if (!r) return fail(std::move(r.error()));
    reservation = std::move(*r);
  }
  if (main) progress::set_stage(ctx.progress, "project graph (unweighted)");
  LayoutGraph proj = graph::project_unweighted(topo, members, member_map);

  const double sigma = std::sqrt(static_cast<double>(n));
  json::Value init = json::Value::object({{"kind", "random"}, {"sigma", sigma}});
  std::vector<Position64> pos;
  bool have_start = false;
  // Below 1000 nodes the start is random even when PivotMDS was asked for.
  if (params.init.is_pmds() && n >= 1000) {
    const std::uint64_t pivots = params.init.pivots().value_or(n <= 1000000 ? 128 : 50);
    if (main) progress::set_stage(ctx.progress, fmt::format("PivotMDS initialisation ({} pivots)", pivots));
    auto pm = pmds::distance_rows(proj, pivots, seed, ctx.cancel, ctx.budget);
    if (!pm) return fail(std::move(pm.error()));
    // An empty result is not an error: it means a degenerate PivotMDS, and the random start below
    // takes over with a note in the report.
    if (*pm) {
      pos = std::move((*pm)->positions);
      init = json::Value::object({{"kind", "pmds"}, {"report", pmds::report_json((*pm)->report)}});
      have_start = true;
    } else {
      init.insert("note", "PivotMDS degenerate; random initialisation used");
    }
  }
  if (!have_start) {
    pos.resize(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        // Seeding a generator from the node index makes the start independent of how the range is
        // split between threads.
        rng::Xoshiro256 s(rng::mix_seed(seed, i));
        // Box-Muller needs the logarithm of u1, so zero is lifted to 2^-1022. That also bounds the
        // radius at about 37.6 sigma, since sqrt(2 * 1022 * ln 2) is 37.6.
        const double u1 = std::max(s.uniform(), 0x1p-1022);
        const double u2 = s.uniform();
        const double rad = std::sqrt(-2.0 * std::log(u1)) * sigma;
        pos[i] = Position64{rad * std::cos(2.0 * M_PI * u2), rad * std::sin(2.0 * M_PI * u2)};
      }
    });
  }

  SnapParams run_params = params;
  if (anchor) {
    std::vector<std::uint8_t> anchored(n, 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Position& a = anchor->positions[members[i]];
      if (std::isfinite(a[0]) && std::isfinite(a[1])) {
        anchored[i] = 1;
        ++count;
      }
    }
    // The anchor is used when at least half the members have a finite stored position: with 5
    // nodes, 3 are enough (6 >= 5) and 2 are not (4 < 5).
    if (2 * count >= n) {
      std::vector<Position64> start = pos;
      for (std::size_t i = 0; i < n; ++i) {
        if (anchored[i]) {
          const Position& a = anchor->positions[members[i]];
          start[i] = Position64{a[0], a[1]};
          continue;
        }
        double sx = 0.0, sy = 0.0;
        std::size_t k = 0;
        // An unanchored node starts at the mean of its anchored neighbours, or keeps its earlier
        // start if it has none. Reading the anchor and not start makes the result independent of
        // node order. Targets are local indices, so members maps them back.
        for (std::uint64_t e = proj.row_begin(i); e < proj.row_end(i); ++e) {
          const std::uint32_t t = proj.targets[e];
          if (!anchored[t]) continue;
          const Position& a = anchor->positions[members[t]];
          sx += a[0];
          sy += a[1];
          ++k;
        }
        if (k > 0) start[i] = Position64{sx / static_cast<double>(k), sy / static_cast<double>(k)};
      }
      pos = std::move(start);
      // A heavier anchor means a smaller first step, which keeps the drawing nearer its start:
      // weight 0 gives 1.0, 0.8 gives 0.28 and 1 gives 0.1.
      run_params.initial_step = 1.0 - 0.9 * std::clamp(anchor->weight, 0.0, 1.0);
      init = json::Value::object({{"kind", "anchored"}, {"weight", number_or_null(anchor->weight)}});
    }
  }

  std::vector<std::uint64_t> entries = snap::build_entries(proj, seed);
  // Frees the graph before the epochs; the anchoring and build_entries above are its last readers.
  proj = LayoutGraph();
  if (main) progress::set_stage(ctx.progress, std::string(epochs_stage), run_params.epochs, "epochs");
  json::Value run_report;
  if (main && gpu != nullptr && *gpu && n >= run_params.gpu_min_nodes && !run_params.deterministic) {
    const std::function<void(std::uint64_t)> done = [&](std::uint64_t epochs) {
      if (ctx.progress != nullptr) ctx.progress->set_done(epochs);
    };
    auto g = (*gpu)(n, entries, pos, run_params, seed, ctx.cancel, done, ctx.budget);
    if (!g) return fail(std::move(g.error()));
    if (*g) {
      gpu_used = true;
      run_report = json::Value::object({{"backend", (*g)->backend},
                                        {"seconds", number_or_null((*g)->seconds)},
                                        {"final_step", number_or_null((*g)->final_step)},
                                        {"entries", static_cast<std::uint64_t>(entries.size())}});
    }
  }
  // Still null when the GPU was not tried or returned no result, so the CPU runs in both cases.
  if (run_report.is_null()) {
    const bool parallel = main && !run_params.deterministic && entries.size() >= 65536;
    auto rep = snap::run_epochs_cpu(pos, n, entries, n, run_params, seed, parallel, ctx.cancel, main, ctx.progress);
    if (!rep) return fail(std::move(rep.error()));
    run_report = snap::report_json(*rep);
  }

  // Scale and median are both taken from the unscaled positions, which is why the report
  // multiplies the median by the scale.
  const double scale = snap::output_scale(pos);
  const double median = snap::median_entry_length(entries, pos);
  SnapOutput out;
  out.positions.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.positions[i] = Position{static_cast<float>(pos[i][0] * scale), static_cast<float>(pos[i][1] * scale)};
  }
  // Checked after the cast, so a double too large for a float is caught as well.
  if (!all_finite(out.positions)) return fail(DatasetError::other("SNAP-tFDP produced non-finite positions"));
  if (main) {
    out.notes = json::Value::object({{"nodes", static_cast<std::uint64_t>(n)},
                                     {"init", std::move(init)},
                                     {"run", std::move(run_report)},
                                     {"scale", number_or_null(scale)},
                                     {"median_edge_length", number_or_null(scale * median)}});
  }
  return out;
}

}  // namespace zorva::layout
