/*
 * Builds one compute pipeline per shader entry point and uses them to record GPU work: a prefix
 * sum, a radix sort built on that sum, and a blocking read-back. build_kernels comes first,
 * because its GpuKernels carries the pipelines, device and limits that dispatch and the algorithms
 * need. dispatch, exclusive_scan and radix_sort only append passes to the caller's encoder, so
 * their results exist once the caller has submitted it and the GPU has finished. readback_bytes
 * instead submits an encoder of its own and waits for it.
 */
#include "zorva/gpu/compute.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "shaders.h"

namespace zorva::gpu::compute {
namespace {

// The position of a name here becomes the index of its pipeline in GpuKernels, so reordering the
// list moves pipelines.
constexpr const char* k_entries[k_kernel_count] = {
    "scan_local", "scan_add",  "rs_count",  "rs_scatter", "bbox_partial", "bbox_final",   "morton",
    "gather",     "lvl_init",  "lvl_flag",  "lvl_assign", "lvl_count",    "lvl_children", "aggregate",
    "repulse",    "attract",   "segments",  "hub_reduce", "integrate",    "step_update",
};

// Rounds up: 257 items in blocks of 256 give 2, and 0 items give 0. b must not be zero, and a + b
// - 1 must fit in 64 bits.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// Stops at the first kernel that fails, so a caller gets either the whole set of pipelines or an
// error.
DatasetResult<GpuKernels> build_kernels(const GpuContext& ctx, std::uint64_t min_nodes) {
  GpuKernels k;
  k.ctx = ctx;
  k.min_nodes = min_nodes;
  platform::Device device = ctx.device;
  for (const char* entry : k_entries) {
    const shaders::Embedded* e = shaders::find(entry);
    if (!e) return fail(DatasetError::other(fmt::format("GPU kernel {} is missing from the build", entry)));
    // The embedded shader's entry point is called main; it takes the kernel's name here because
    // the pipeline below asks for it by that name.
    std::vector<std::uint32_t> words = platform::rename_entry_point(e->words, "main", entry);
    auto module = device.create_shader_module(e->module, words);
    if (!module) return fail(context::gpu_error(module.error()));
    auto pipeline = device.create_compute_pipeline(entry, *module, entry);
    if (!pipeline) return fail(context::gpu_error(pipeline.error()));
    PipelineRecord r;
    r.pipeline = *pipeline;
    r.layout = pipeline->bind_group_layout(0);
    r.label = entry;
    r.workgroup = 256;
    k.pipelines.push_back(std::move(r));
  }
  return k;
}

DatasetResult<platform::BindGroup> bind_group(const GpuKernels& kernels, const PipelineRecord& record,
                                              std::span<const platform::BufferBinding> ranges) {
  platform::Device device = kernels.ctx.device;
  auto g = device.create_bind_group(record.label, record.layout, ranges);
  if (!g) return fail(context::gpu_error(g.error()));
  return *g;
}

DatasetResult<platform::BindGroup> bind_whole_buffers(const PipelineRecord& record, const GpuContext& ctx,
                                                      std::span<const platform::Buffer> buffers) {
  std::vector<platform::BufferBinding> ranges;
  for (const platform::Buffer& b : buffers) ranges.push_back({b, 0, std::nullopt});
  platform::Device device = ctx.device;
  auto g = device.create_bind_group(record.label, record.layout, ranges);
  if (!g) return fail(context::gpu_error(g.error()));
  return *g;
}

DatasetResult<platform::Buffer> uniform(const GpuContext& ctx, std::string_view label,
                                        std::span<const std::uint32_t> fields) {
  platform::Device device = ctx.device;
  auto b = device.create_buffer_init(label, platform::usage::Uniform | platform::usage::CopyDst,
                                     std::as_bytes(fields));
  if (!b) return fail(context::gpu_error(b.error()));
  return *b;
}

// Spreads blocks over two dimensions when one would pass the limit. With 10 blocks and a limit of
// 4, gy is 3 and gx is 4: 12 workgroups, two more than needed. The product is never below blocks
// but can exceed it, and zero blocks still give a 1 by 1 grid.
Grid workgroup_grid(std::uint64_t blocks, std::uint32_t limit) {
  blocks = std::max<std::uint64_t>(blocks, 1);
  if (blocks <= limit) return {static_cast<std::uint32_t>(blocks), 1};
  std::uint64_t gy = ceil_div(blocks, limit);
  std::uint64_t gx = ceil_div(blocks, gy);
  return {static_cast<std::uint32_t>(gx), static_cast<std::uint32_t>(gy)};
}

Grid workgroup_grid(const GpuKernels& kernels, std::uint64_t blocks) {
  return workgroup_grid(blocks, kernels.ctx.report->granted_limits.max_compute_workgroups_per_dimension);
}

DatasetResult<void> dispatch(const GpuKernels& kernels, platform::CommandEncoder& enc, Kernel kernel,
                             std::span<const platform::BufferBinding> bindings, Grid grid) {
  const PipelineRecord& rec = kernels[kernel];
  auto group = bind_group(kernels, rec, bindings);
  if (!group) return fail(group.error());
  platform::ComputePass pass = enc.begin_compute_pass(rec.label);
  pass.set_pipeline(rec.pipeline);
  pass.set_bind_group(0, *group);
  pass.dispatch_workgroups(grid.gx, grid.gy, 1);
  pass.end();
  return {};
}

// Scans n 32-bit values in place, in blocks of 256, and calls itself on the block sums until one
// block is left. For n = 100000 the levels have 391, 2 and 1 blocks. With n = 0 one workgroup is
// still dispatched and there is no recursion.
DatasetResult<void> exclusive_scan(const GpuKernels& kernels, platform::CommandEncoder& enc,
                                   const platform::Buffer& data, std::uint32_t n) {
  const std::uint64_t real_blocks = ceil_div(n, 256);
  const std::uint64_t blocks = std::max<std::uint64_t>(1, real_blocks);
  const Grid grid = workgroup_grid(kernels, blocks);
  platform::Device device = kernels.ctx.device;
  // Each level of the recursion makes its own sums buffer, 4 bytes per block and at least 16
  // bytes.
  auto sums = device.create_buffer("scan-sums", std::max<std::uint64_t>(16, 4 * blocks),
                                   platform::usage::Storage | platform::usage::CopySrc | platform::usage::CopyDst);
  if (!sums) return fail(context::gpu_error(sums.error()));
  const std::uint32_t fields[4] = {n, grid.gx, 0, 0};
  auto p = uniform(kernels.ctx, "scan-p", fields);
  if (!p) return fail(p.error());
  const platform::BufferBinding b[3] = {{*p}, {data}, {*sums}};
  if (auto r = dispatch(kernels, enc, Kernel::ScanLocal, b, grid); !r) return r;
  // The sums must themselves be scanned between the two dispatches, since ScanAdd brings each
  // block's starting offset back into data. A single block starts at zero and needs neither step.
  if (real_blocks > 1) {
    if (auto r = exclusive_scan(kernels, enc, *sums, static_cast<std::uint32_t>(blocks)); !r) return r;
    if (auto r = dispatch(kernels, enc, Kernel::ScanAdd, b, grid); !r) return r;
  }
  return {};
}

// Sorts 32-bit keys with their values, 4 bits per pass from the lowest up. Input and output swap
// on every pass, so after eight passes the result is back in keys[0] and vals[0], and the second
// pair is scratch. hist needs room for 16 counters per block of 128 keys: n = 1000 gives 8 blocks,
// 128 counters, 512 bytes.
DatasetResult<void> radix_sort(const GpuKernels& kernels, platform::CommandEncoder& enc,
                               const platform::Buffer (&keys)[2], const platform::Buffer (&vals)[2],
                               const platform::Buffer& hist, std::uint32_t n) {
  const std::uint64_t blocks = std::max<std::uint64_t>(1, ceil_div(n, 128));
  const Grid grid = workgroup_grid(kernels, blocks);
  for (std::uint32_t pass = 0; pass < 8; ++pass) {
    // The third field is the bit shift, 0 to 28. Every pass gets a uniform of its own because all
    // eight are recorded before any of them runs.
    const std::uint32_t fields[4] = {n, grid.gx, 4 * pass, static_cast<std::uint32_t>(blocks)};
    auto p = uniform(kernels.ctx, "rs-p", fields);
    if (!p) return fail(p.error());
    const platform::Buffer& kin = keys[pass % 2];
    const platform::Buffer& vin = vals[pass % 2];
    const platform::Buffer& kout = keys[(pass + 1) % 2];
    const platform::Buffer& vout = vals[(pass + 1) % 2];
    const platform::BufferBinding count[3] = {{*p}, {kin}, {hist}};
    if (auto r = dispatch(kernels, enc, Kernel::RsCount, count, grid); !r) return r;
    // Turns the digit counts into the output positions that the scatter reads, so it has to sit
    // between count and scatter. The count stays within 32 bits: even the largest n gives at most
    // 2^29 counters.
    if (auto r = exclusive_scan(kernels, enc, hist, static_cast<std::uint32_t>(16 * blocks)); !r) return r;
    const platform::BufferBinding scatter[6] = {{*p}, {kin}, {vin}, {hist}, {kout}, {vout}};
    if (auto r = dispatch(kernels, enc, Kernel::RsScatter, scatter, grid); !r) return r;
  }
  return {};
}

// Copies the first bytes of the buffer into a mappable staging buffer and blocks until the GPU is
// done. Work that fills the buffer must be submitted before this call, or the copy sees the old
// contents.
DatasetResult<std::vector<std::byte>> readback_bytes(const GpuContext& ctx, const platform::Buffer& buffer,
                                                     std::uint64_t bytes) {
  std::vector<std::byte> out;
  if (bytes == 0) return out;
  if (bytes > buffer.size())
    return fail(DatasetError::other(fmt::format("GPU read-back of {} bytes from \"{}\" runs past its {} bytes", bytes,
                                                buffer.label(), buffer.size())));
  platform::Device device = ctx.device;
  auto staging = device.create_buffer("readback", bytes, platform::usage::MapRead | platform::usage::CopyDst);
  if (!staging) return fail(context::gpu_error(staging.error()));
  platform::CommandEncoder enc = device.create_command_encoder("readback");
  enc.copy_buffer_to_buffer(buffer, 0, *staging, 0, bytes);
  auto cb = enc.finish();
  if (!cb) return fail(context::gpu_error(cb.error()));
  auto index = context::submit(ctx, std::move(*cb));
  if (!index) return fail(index.error());
  // Mapping has to wait for this submission; before that the staging buffer may not hold the
  // copied data.
  if (auto w = ctx.queue.wait(*index); !w) return fail(context::gpu_error(w.error()));
  auto view = staging->map_read();
  if (!view) return fail(context::gpu_error(view.error()));
  // The mapped view may be longer than the request, and only the requested bytes are returned.
  if (view->size() < bytes)
    return fail(DatasetError::other(fmt::format("GPU read-back gave {} bytes, {} expected", view->size(), bytes)));
  out.assign(view->begin(), view->begin() + static_cast<std::ptrdiff_t>(bytes));
  return out;
}

}  // namespace zorva::gpu::compute
