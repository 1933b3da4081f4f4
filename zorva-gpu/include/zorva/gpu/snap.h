#pragma once
// SNAP-tFDP and graph-NE epochs on the GPU: the entry list in parts, each part visited
// in a pseudo-random order computed on the GPU, lock-free updates of shared positions.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/gpu/compute.h"

namespace zorva::gpu {

struct GpuSnapKernel {
  GpuContext ctx;
  PipelineRecord pipeline;  // snap_epoch
  std::shared_ptr<std::atomic<bool>> navigating = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t per_invocation = 64;
  std::uint32_t per_dispatch = 4194304;
};

// One run, as the CPU helpers of the layout prepare it.
struct GpuSnapRun {
  std::uint32_t n = 0;
  std::span<const std::uint64_t> entries;        // (u << 32) | v, shuffled
  std::span<std::array<double, 2>> positions;    // n pairs; overwritten with the result
  std::vector<double> steps;                     // step of every epoch
  std::vector<double> rho;                       // exaggeration of every epoch
  double alpha = 0;
  double beta = 0;                               // graph-NE: the weight norm
  std::vector<float> inv_degrees;                // graph-NE node weights; may be empty
  std::uint32_t negatives = 0;
  bool ne = false;
  // (mul, add, seed) of epoch e and part p: the first xoshiro256** output with the low
  // bit set, the second and the third, seeded from the node hash of (e << 16) | p.
  std::function<std::array<std::uint32_t, 3>(std::uint32_t epoch, std::uint32_t part)> part_constants;
};

struct GpuSnapResult {
  std::string backend;  // "gpu (lock-free, {} part{})"
  double seconds = 0;
  double final_step = 1.0;
};

namespace snap {

DatasetResult<GpuSnapKernel> build_kernel(const GpuContext& ctx);

// The part buffers "snap entries" of at most `window` entries each.
DatasetResult<std::vector<platform::Buffer>> upload_entries(const GpuSnapKernel& kernel,
                                                            std::span<const std::uint64_t> entries,
                                                            std::uint64_t window);

// The smallest 2^b - 1 that is at least count - 1 (0 below two entries).
std::uint32_t permutation_mask(std::uint64_t count);

// Nothing: declined (n <= 2 or no entries), and the caller runs the CPU epochs. On a
// device whose memory is host memory its buffers are admitted in `memory` before they
// are made and held while they live; a refusal is the Admission error.
DatasetResult<std::optional<GpuSnapResult>> run(const GpuSnapKernel& kernel, const GpuSnapRun& run,
                                                const std::atomic<bool>* cancel,
                                                const std::function<void(std::uint32_t)>& progress,
                                                const budget::SharedBudget& memory);
DatasetResult<GpuSnapResult> run_epochs(const GpuSnapKernel& kernel, const GpuSnapRun& run,
                                        const std::atomic<bool>* cancel,
                                        const std::function<void(std::uint32_t)>& progress,
                                        const budget::SharedBudget& memory);

}  // namespace snap
}  // namespace zorva::gpu
