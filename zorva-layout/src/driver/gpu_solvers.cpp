/*
 * Wraps one GPU backend in the two callables the layout code runs: a force solver for a single
 * level and a runner for SNAP epochs. Each translates layout parameters into the GPU structs, runs
 * the kernels and converts the report back. Both pass on three outcomes: an error, an empty
 * optional when the GPU call returns no result, or filled statistics. They hold the same shared
 * backend, which stays alive as long as either callable does.
 */
#include "zorva/layout/driver/gpu_solvers.h"

#include <fmt/core.h>

#include <vector>

#include "zorva/base/rng.h"
#include "zorva/gpu/layout.h"
#include "zorva/gpu/snap.h"
#include "zorva/layout/solvers/snap.h"
#include "zorva/layout/solvers/solver.h"

namespace zorva::layout {

namespace {

layout::multilevel::LevelSolver gpu_level_solver(std::shared_ptr<gpu::GpuLayoutBackend> backend) {
  return [backend](const layout::LayoutGraph& g, std::span<layout::Position> positions,
                   const layout::ForceParams& force, std::uint32_t budget, float initial_step,
                   const std::atomic<bool>* cancel,
                   const budget::SharedBudget& memory) -> DatasetResult<std::optional<layout::SolveStats>> {
    const gpu::GpuGraphView view{g.offsets, g.targets, g.weights, g.mass};
    // Filled by position, so the order here must follow the member order of GpuForceParams;
    // swapping two floats would still compile.
    const gpu::GpuForceParams fp{force.ka,      force.kr,  force.kg, force.theta,
                                 force.eps,     force.cooling, force.tol,
                                 static_cast<std::uint8_t>(force.repulsion)};
    // The solver writes the positions only when it succeeds.
    auto r = gpu::layout::solve(backend->kernels, view, positions, fp, budget, initial_step,
                                layout::solver::natural_length(g, force), cancel, memory);
    if (!r) return fail(std::move(r.error()));
    if (!*r) return std::optional<layout::SolveStats>();
    const gpu::GpuSolveStats& st = **r;
    return std::optional<layout::SolveStats>(
        layout::SolveStats{st.iterations, st.final_step, st.mean_displacement, st.stop, st.seconds, st.backend});
  };
}

}  // namespace

layout::EpochRunner gpu_epoch_runner(std::shared_ptr<gpu::GpuLayoutBackend> backend) {
  return [backend](std::size_t n, std::span<const std::uint64_t> entries, std::span<layout::Position64> positions,
                   const layout::SnapParams& params, std::uint64_t seed, const std::atomic<bool>* cancel,
                   const std::function<void(std::uint64_t)>& progress, const budget::SharedBudget& memory)
             -> DatasetResult<std::optional<layout::GpuEpochReport>> {
    // run.n holds 32 bits, and the cast below would turn 4294967296 into 0 without this check.
    if (n > 0xFFFFFFFFull) {
      return fail(DatasetError::unsupported(fmt::format("{} positions exceed the GPU binding limit", n)));
    }
    gpu::GpuSnapRun run;
    run.n = static_cast<std::uint32_t>(n);
    run.entries = entries;
    run.positions = positions;
    run.steps = layout::snap::step_schedule(params);
    run.rho = layout::snap::exaggeration_schedule(params);
    run.alpha = params.alpha;
    run.negatives = params.negatives;
    run.ne = params.ne;
    // In this mode params.beta is ignored: the norm computed from the entries takes its place, and
    // the weights are moved into the run.
    if (params.ne) {
      layout::snap::NeWeights w = layout::snap::ne_weights(n, entries);
      run.beta = w.norm;  // the kernel's graph-NE weight norm: the mean degree
      run.inv_degrees = std::move(w.p);
    } else {
      run.beta = params.beta;
    }
    // Each (epoch, part) visits its entries in its own order, drawn from the run's seed.
    run.part_constants = [seed](std::uint32_t epoch, std::uint32_t part) {
      rng::Xoshiro256 r(rng::mix_seed(seed, (std::uint64_t{epoch} << 16) | part));
      std::uint32_t mul = 0;
      // Even draws are thrown away because only an odd multiplier is invertible modulo 2^32; an
      // even one would send different indices to the same value.
      do mul = static_cast<std::uint32_t>(r.next()); while ((mul & 1u) == 0);
      const auto add = static_cast<std::uint32_t>(r.next());
      return std::array<std::uint32_t, 3>{mul, add, static_cast<std::uint32_t>(r.next())};
    };
    auto r = gpu::snap::run(backend->snap, run, cancel, [&](std::uint32_t done) {
      // The caller may pass an empty progress function, and calling one throws
      // std::bad_function_call.
      if (progress) progress(done);
    }, memory);
    if (!r) return fail(std::move(r.error()));
    if (!*r) return std::optional<layout::GpuEpochReport>();
    return std::optional<layout::GpuEpochReport>(
        layout::GpuEpochReport{std::move((*r)->backend), (*r)->seconds, (*r)->final_step});
  };
}

LayoutGpu gpu_solvers(std::shared_ptr<gpu::GpuLayoutBackend> backend) {
  return LayoutGpu{gpu_level_solver(backend), gpu_epoch_runner(backend)};
}

}  // namespace zorva::layout
