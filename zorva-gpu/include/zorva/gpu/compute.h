#pragma once
// The compute kernel set of the GPU layouts and its building blocks: bind-group helpers,
// read-back, the workgroup grid, the exclusive scan and the radix sort.
#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "zorva/gpu/context.h"

namespace zorva::gpu {

// The kernels, in the fixed order of the kernel set.
enum class Kernel : std::uint8_t {
  ScanLocal,
  ScanAdd,
  RsCount,
  RsScatter,
  BboxPartial,
  BboxFinal,
  Morton,
  Gather,
  LvlInit,
  LvlFlag,
  LvlAssign,
  LvlCount,
  LvlChildren,
  Aggregate,
  Repulse,
  Attract,
  Segments,
  HubReduce,
  Integrate,
  StepUpdate,
};
inline constexpr std::size_t k_kernel_count = 20;

struct PipelineRecord {
  platform::ComputePipeline pipeline;
  platform::BindGroupLayout layout;  // group 0
  std::string label;                 // the entry-point name
  std::uint32_t workgroup = 256;
};

struct GpuKernels {
  GpuContext ctx;
  std::vector<PipelineRecord> pipelines;
  std::shared_ptr<std::atomic<bool>> navigating = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t min_nodes = 0;
  std::uint32_t split = 256;
  std::uint32_t repulse_chunk = 262144;

  const PipelineRecord& operator[](Kernel k) const { return pipelines[static_cast<std::size_t>(k)]; }
};

namespace compute {

// Compiles every kernel into a pipeline (a fresh set per call).
DatasetResult<GpuKernels> build_kernels(const GpuContext& ctx, std::uint64_t min_nodes);

DatasetResult<platform::BindGroup> bind_group(const GpuKernels& kernels, const PipelineRecord& record,
                                              std::span<const platform::BufferBinding> ranges);
DatasetResult<platform::BindGroup> bind_whole_buffers(const PipelineRecord& record, const GpuContext& ctx,
                                                      std::span<const platform::Buffer> buffers);

// A uniform record built from host values (usable as uniform and copy destination).
DatasetResult<platform::Buffer> uniform(const GpuContext& ctx, std::string_view label,
                                        std::span<const std::uint32_t> fields);

struct Grid {
  std::uint32_t gx = 1, gy = 1;
  bool operator==(const Grid&) const = default;
};
// Lays `blocks` (at least 1) workgroups out so that no dimension exceeds `limit`.
Grid workgroup_grid(std::uint64_t blocks, std::uint32_t limit);
Grid workgroup_grid(const GpuKernels& kernels, std::uint64_t blocks);

// One compute pass of its own, labelled with the kernel's entry point.
DatasetResult<void> dispatch(const GpuKernels& kernels, platform::CommandEncoder& enc, Kernel kernel,
                             std::span<const platform::BufferBinding> bindings, Grid grid);

// Records the passes that turn the first n u32 values of `data` into their exclusive
// prefix sums. Submits nothing.
DatasetResult<void> exclusive_scan(const GpuKernels& kernels, platform::CommandEncoder& enc,
                                   const platform::Buffer& data, std::uint32_t n);

// Records the 8 passes of the stable radix sort of n (key, value) pairs; the result is
// back in keys[0] and vals[0]. `hist` holds 16 u32 per 128-pair block.
DatasetResult<void> radix_sort(const GpuKernels& kernels, platform::CommandEncoder& enc,
                               const platform::Buffer (&keys)[2], const platform::Buffer (&vals)[2],
                               const platform::Buffer& hist, std::uint32_t n);

// Copies the first bytes of a buffer to the host, waiting for all GPU work so far.
DatasetResult<std::vector<std::byte>> readback_bytes(const GpuContext& ctx, const platform::Buffer& buffer,
                                                     std::uint64_t bytes);

// The first `count` elements of a buffer (position pairs, 4-byte values, 32-byte records).
template <class T>
DatasetResult<std::vector<T>> readback(const GpuContext& ctx, const platform::Buffer& buffer, std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 32));
  std::vector<T> out;
  if (count == 0) return out;
  auto bytes = readback_bytes(ctx, buffer, std::uint64_t{count} * sizeof(T));
  if (!bytes) return fail(bytes.error());
  out.resize(count);
  std::memcpy(out.data(), bytes->data(), count * sizeof(T));
  return out;
}

}  // namespace compute
}  // namespace zorva::gpu
