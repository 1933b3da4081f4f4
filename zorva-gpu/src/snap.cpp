/*
 * Runs the SNAP layout on the GPU: build_kernel makes the compute pipeline once, and run then
 * moves the caller's positions through every epoch of the step schedule. run_epochs checks the
 * input, splits the packed entries into parts that each fit one storage binding, and sends each
 * part to the kernel in slices of per_dispatch entries. Parts and slices all update one shared
 * positions buffer, which is read back into r.positions after the last epoch. Between slices the
 * run looks at the cancel flag and pauses while the navigating flag is set.
 */
#include "zorva/gpu/snap.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

#include "shaders.h"

namespace zorva::gpu::snap {
namespace {

constexpr std::uint32_t k_storage = platform::usage::Storage | platform::usage::CopySrc | platform::usage::CopyDst;

// The uniform block is an array of 32-bit words, so floats travel as their bit patterns: 1.0f goes
// in as 0x3F800000, not as the integer 1.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Pads short data with zero bytes to 16, so empty input still yields a buffer that can be bound. A
// single 8-byte entry gets 8 zero bytes after it; the entry count in the uniform does not include
// that padding.
DatasetResult<platform::Buffer> make_init(const GpuContext& ctx, std::string_view label, std::span<const std::byte> data) {
  std::vector<std::byte> bytes(data.begin(), data.end());
  if (bytes.size() < 16) bytes.resize(16);
  auto b = ctx.device.create_buffer_init(label, k_storage, bytes);
  if (!b) return fail(context::gpu_error(b.error()));
  return *b;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

}  // namespace

DatasetResult<GpuSnapKernel> build_kernel(const GpuContext& ctx) {
  const shaders::Embedded* e = shaders::find("snap_epoch");
  if (!e) return fail(DatasetError::other("GPU kernel snap_epoch is missing from the build"));
  // The embedded SPIR-V names its entry point "main", while the pipeline below asks for
  // "snap_epoch". The rename must come before the module is created, and it works on a separate
  // word vector.
  std::vector<std::uint32_t> words = platform::rename_entry_point(e->words, "main", "snap_epoch");
  auto module = ctx.device.create_shader_module(e->module, words);
  if (!module) return fail(context::gpu_error(module.error()));
  auto pipeline = ctx.device.create_compute_pipeline("snap_epoch", *module, "snap_epoch");
  if (!pipeline) return fail(context::gpu_error(pipeline.error()));
  GpuSnapKernel k;
  k.ctx = ctx;
  k.pipeline = {*pipeline, pipeline->bind_group_layout(0), "snap_epoch", 256};
  return k;
}

// Gives the smallest number of the form 2^k - 1 that covers every index below count. For count 5 m
// goes 1, 3, 7 and stops, since 7 >= 4; for count 4 it stops at 3. Counts 0 and 1 return early,
// which also keeps count - 1 from wrapping at zero.
std::uint32_t permutation_mask(std::uint64_t count) {
  if (count < 2) return 0;
  std::uint64_t m = 1;
  while (m < count - 1) m = 2 * m + 1;
  return static_cast<std::uint32_t>(m);
}

// Part p holds the entries from p * window on, and run_epochs relies on this when it works out
// part lengths. Ten entries with a window of 4 give parts of 4, 4 and 2. The window must not be
// zero, or start would never advance.
DatasetResult<std::vector<platform::Buffer>> upload_entries(const GpuSnapKernel& k, std::span<const std::uint64_t> entries,
                                                            std::uint64_t window) {
  std::vector<platform::Buffer> parts;
  for (std::uint64_t start = 0; start < entries.size(); start += window) {
    auto part = entries.subspan(start, std::min<std::uint64_t>(window, entries.size() - start));
    auto b = make_init(k.ctx, "snap entries", std::as_bytes(part));
    if (!b) return fail(b.error());
    parts.push_back(*b);
  }
  return parts;
}

DatasetResult<std::optional<GpuSnapResult>> run(const GpuSnapKernel& k, const GpuSnapRun& r,
                                                const std::atomic<bool>* cancel,
                                                const std::function<void(std::uint32_t)>& progress,
                                                const budget::SharedBudget& memory) {
  // An empty optional means there was nothing to lay out, which callers can tell apart from a
  // failure.
  if (r.n <= 2 || r.entries.empty()) return std::optional<GpuSnapResult>{};
  auto out = run_epochs(k, r, cancel, progress, memory);
  if (!out) return fail(out.error());
  return std::optional<GpuSnapResult>{std::move(*out)};
}

DatasetResult<GpuSnapResult> run_epochs(const GpuSnapKernel& k, const GpuSnapRun& r, const std::atomic<bool>* cancel,
                                        const std::function<void(std::uint32_t)>& progress,
                                        const budget::SharedBudget& memory) {
  const auto start = std::chrono::steady_clock::now();
  const GpuContext& ctx = k.ctx;
  const std::uint64_t binding = ctx.report->granted_limits.max_storage_buffer_binding_size;
  const std::uint64_t n = r.n;
  // A position is two floats, 8 bytes. Positions are bound as one buffer and, unlike the entries,
  // are never split, so all of them must fit a single binding.
  if (8 * n > binding) return fail(DatasetError::unsupported(fmt::format("{} positions exceed the GPU binding limit", n)));
  if (r.positions.size() < n)
    return fail(DatasetError::validation(fmt::format("{} positions for {} nodes", r.positions.size(), n)));
  if (r.rho.size() < r.steps.size()) return fail(DatasetError::validation("the exaggeration schedule is shorter than the step schedule"));
  if (r.ne && !r.inv_degrees.empty() && r.inv_degrees.size() < n)
    return fail(DatasetError::validation(fmt::format("{} node weights for {} nodes", r.inv_degrees.size(), n)));
  // An entry past the node range would make the kernel write outside the positions.
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    // An entry packs two node indexes, the first in the high 32 bits and the second in the low 32.
    // (3 << 32) | 5 joins nodes 3 and 5, and is refused when n is 5.
    const std::uint64_t u = r.entries[i] >> 32, v = r.entries[i] & 0xFFFFFFFFu;
    if (u >= n || v >= n)
      return fail(DatasetError::validation(fmt::format("SNAP entry {} joins nodes {} and {} of {}", i, u, v, n)));
  }
  // Entries are 8 bytes each, so a binding of 1 GiB holds 134217728 of them. The upper cap keeps
  // entry counts and slice bounds within the 32-bit uniform words, and the lower one keeps
  // upload_entries advancing.
  const std::uint64_t window = std::max<std::uint64_t>(1, std::min<std::uint64_t>(binding / 8, 4294967295ull));
  // A software driver's buffers (entries, positions, node weights) are the process's
  // memory; declared first, the reservation outlives them.
  budget::Reservation held;
  if (context::host_memory(ctx)) {
    const std::uint64_t weights = r.ne ? std::max<std::uint64_t>(r.inv_degrees.size(), 4) : 4;
    auto a = budget::MemoryBudget::admit(memory, 8 * r.entries.size() + 8 * n + 4 * weights,
                                         fmt::format("GPU epochs of {} nodes", n));
    if (!a) return fail(std::move(a.error()));
    held = std::move(*a);
  }
  auto parts = upload_entries(k, r.entries, window);
  if (!parts) return fail(parts.error());

  std::vector<float> xy(2 * n);
  for (std::uint64_t i = 0; i < n; ++i)
    xy[2 * i] = static_cast<float>(r.positions[i][0]), xy[2 * i + 1] = static_cast<float>(r.positions[i][1]);
  auto pos = make_init(ctx, "snap positions", std::as_bytes(std::span<const float>(xy)));
  if (!pos) return fail(pos.error());
  // The bind group has four buffers either way, so a run without node weights binds four zero
  // floats in their place.
  std::vector<float> inv = r.ne ? r.inv_degrees : std::vector<float>(4, 0.0f);
  auto invb = make_init(ctx, "snap inverse degrees", std::as_bytes(std::span<const float>(inv)));
  if (!invb) return fail(invb.error());

  const auto epochs = static_cast<std::uint32_t>(r.steps.size());
  for (std::uint32_t e = 0; e < epochs; ++e) {
    for (std::uint32_t p = 0; p < parts->size(); ++p) {
      // Length of this part; only the last can be shorter than the window. p is widened first so
      // that the product cannot wrap at 32 bits.
      const std::uint64_t x = std::min<std::uint64_t>(window, r.entries.size() - std::uint64_t{p} * window);
      const std::uint32_t mask = permutation_mask(x);
      std::array<std::uint32_t, 3> c = r.part_constants(e, p);
      c[0] |= 1u;  // an even multiplier is no permutation and would never leave the cycle walk
      for (std::uint64_t i0 = 0; i0 < x; i0 += k.per_dispatch) {
        if (cancelled(cancel)) return fail(DatasetError::cancelled());
        // Cancellation is also checked inside the pause, so a run held back by navigation can
        // still be stopped.
        while (k.navigating && k.navigating->load()) {
          if (cancelled(cancel)) return fail(DatasetError::cancelled());
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        const std::uint64_t i1 = std::min<std::uint64_t>(i0 + k.per_dispatch, x);
        // Both divisions round up. With 64 entries per invocation, a slice of 1000 needs 16
        // invocations and still dispatches a whole workgroup of 256, so the kernel gets i1 as the
        // end of the slice.
        const std::uint64_t invocations = (i1 - i0 + k.per_invocation - 1) / k.per_invocation;
        const compute::Grid grid = compute::workgroup_grid(
            std::max<std::uint64_t>(1, (invocations + 255) / 256), ctx.report->granted_limits.max_compute_workgroups_per_dimension);
        const std::uint32_t f[16] = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(i0),
                                     static_cast<std::uint32_t>(i1), k.per_invocation, 256 * grid.gx, c[0], c[1], mask,
                                     r.negatives, c[2], static_cast<std::uint32_t>(x), r.ne ? 1u : 0u,
                                     bits(static_cast<float>(r.steps[e])), bits(static_cast<float>(r.alpha)),
                                     bits(static_cast<float>(r.beta)), bits(static_cast<float>(r.rho[e]))};
        // Each dispatch gets its own uniform buffer, because earlier slices may still be running:
        // the queue is waited for only at the end of an epoch.
        auto u = compute::uniform(ctx, "snap uniform", f);
        if (!u) return fail(u.error());
        const platform::Buffer bufs[4] = {*u, (*parts)[p], *pos, *invb};
        auto group = compute::bind_whole_buffers(k.pipeline, ctx, bufs);
        if (!group) return fail(group.error());
        platform::CommandEncoder enc = ctx.device.create_command_encoder("snap");
        platform::ComputePass pass = enc.begin_compute_pass("snap_epoch");
        pass.set_pipeline(k.pipeline.pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups(grid.gx, grid.gy, 1);
        pass.end();
        auto cb = enc.finish();
        if (!cb) return fail(context::gpu_error(cb.error()));
        if (auto s = context::submit(ctx, std::move(*cb)); !s) return fail(s.error());
      }
    }
    // Waiting here makes the progress count mean finished epochs, and keeps at most one epoch of
    // work queued.
    if (auto w = ctx.queue.wait(); !w) return fail(DatasetError::other(fmt::format("GPU poll: {}", w.error().message)));
    if (progress) progress(e + 1);
  }

  auto back = compute::readback<float>(ctx, *pos, 2 * n);
  if (!back) return fail(back.error());
  bool finite = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    r.positions[i] = {(*back)[2 * i], (*back)[2 * i + 1]};
    finite = finite && std::isfinite((*back)[2 * i]) && std::isfinite((*back)[2 * i + 1]);
  }
  if (!finite) return fail(DatasetError::other("GPU SNAP-tFDP produced non-finite positions"));
  GpuSnapResult res;
  res.backend = fmt::format("gpu (lock-free, {} part{})", parts->size(), parts->size() == 1 ? "" : "s");
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With an empty step schedule there is no last step to read, so 1.0 is reported.
  res.final_step = epochs ? r.steps.back() : 1.0;
  return res;
}

}  // namespace zorva::gpu::snap
