/*
 * Runs a force-directed graph layout on the GPU. For each step, solve rebuilds a quadtree over the
 * current positions, encodes the forces and integrates them into a second position buffer, after
 * which the two buffers swap roles. Step size and convergence live in a state buffer on the device
 * that is read back now and then. encode_forces reads the tree and the sorted order that
 * build_quadtree leaves in the shared buffer set, so the tree must be built first and from the
 * same positions. An empty result from solve or automatic_backend means the work stays on the CPU;
 * it is not an error.
 */
#include "zorva/gpu/layout.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "gpu_log.h"

namespace zorva::gpu::layout {
namespace {

constexpr std::uint32_t k_leaf = 8;
// Levels 0 to 15 may be split, so a tree has at most 17 levels.
constexpr std::uint32_t k_max_level = 16;
// The copy flags are needed because build_quadtree copies counts out of flags into small, and
// solve writes the state buffer from the CPU and reads it back.
constexpr std::uint32_t k_storage =
    platform::usage::Storage | platform::usage::CopySrc | platform::usage::CopyDst;

// Rounds up: 257 nodes in groups of 256 give 2. Zero gives 0, which is why callers that size a
// dispatch wrap this in max(1, ...).
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

DatasetResult<platform::Buffer> make(const GpuKernels& k, std::string_view label, std::uint64_t bytes) {
  platform::Device device = k.ctx.device;
  auto b = device.create_buffer(label, bytes, k_storage);
  if (!b) return fail(context::gpu_error(b.error()));
  return *b;
}

DatasetResult<platform::Buffer> make_init(const GpuKernels& k, std::string_view label,
                                          std::span<const std::byte> bytes, std::uint64_t min_bytes) {
  platform::Device device = k.ctx.device;
  std::vector<std::byte> data(bytes.begin(), bytes.end());
  // resize fills the tail with zeros, so one position of 8 bytes becomes a 16-byte buffer and
  // empty input still gives a buffer of min_bytes.
  if (data.size() < min_bytes) data.resize(min_bytes);
  auto b = device.create_buffer_init(label, k_storage, data);
  if (!b) return fail(context::gpu_error(b.error()));
  return *b;
}

// Creates the cell arrays at 16 + 16 + 8 = 40 bytes a cell, the figure build_quadtree uses when it
// grows them. The members of s change only once all three buffers exist, so a failure leaves the
// old arrays and capacity in place.
DatasetResult<void> make_cells(const GpuKernels& k, GpuLayoutBuffers& s, std::uint64_t cells) {
  auto a = make(k, "cell_a", std::max<std::uint64_t>(16, 16 * cells));
  if (!a) return fail(a.error());
  auto b = make(k, "cell_b", std::max<std::uint64_t>(16, 16 * cells));
  if (!b) return fail(b.error());
  auto o = make(k, "cell_o", std::max<std::uint64_t>(16, 8 * cells));
  if (!o) return fail(o.error());
  s.cell_a = *a, s.cell_b = *b, s.cell_o = *o;
  s.cell_capacity = static_cast<std::uint32_t>(cells);
  return {};
}

// The level record {n, stride, level, base, nbase, ncells, leaf, gx}.
DatasetResult<platform::Buffer> level_uniform(const GpuKernels& k, std::uint32_t n, std::uint32_t level,
                                              std::uint32_t base, std::uint32_t ncells, compute::Grid grid) {
  const std::uint32_t f[8] = {n, grid.gx * 256, level, base, base + ncells, ncells, k_leaf, grid.gx};
  return compute::uniform(k.ctx, "lvl-patt-p", f);
}

// What a solve's buffers are admitted as on a host-memory device.
std::string host_label(std::uint64_t n) { return fmt::format("a GPU layout level of {} nodes", n); }

compute::Grid cell_grid(const GpuKernels& k, std::uint32_t ncells) {
  return compute::workgroup_grid(k, std::max<std::uint64_t>(1, ceil_div(ncells, 256)));
}

}  // namespace

DatasetResult<GpuLayoutBackend> build_backend(const GpuContext& ctx, std::uint64_t min_nodes,
                                              std::shared_ptr<std::atomic<bool>> navigating) {
  auto kernels = compute::build_kernels(ctx, min_nodes);
  if (!kernels) return fail(kernels.error());
  auto snap_kernel = snap::build_kernel(ctx);
  if (!snap_kernel) return fail(snap_kernel.error());
  // Both kernel sets share the caller's flag, so one store pauses either. Without a flag from the
  // caller they keep what their own builders set.
  if (navigating) kernels->navigating = snap_kernel->navigating = std::move(navigating);
  return GpuLayoutBackend{std::move(*kernels), std::move(*snap_kernel)};
}

// A context without a report counts as CPU too: upload_graph and solve dereference the report to
// learn the limits. The test order also keeps host_memory from being asked about such a context.
bool prefers_cpu(const GpuContext& ctx) { return !ctx.report || context::host_memory(ctx); }

DatasetResult<std::optional<GpuLayoutBackend>> automatic_backend(
    const GpuContext& ctx, std::uint64_t min_nodes, std::shared_ptr<std::atomic<bool>> navigating) {
  // An empty optional is the normal answer for a device that gains nothing; a kernel build that
  // fails on a suitable device is reported as an error instead.
  if (prefers_cpu(ctx)) return std::optional<GpuLayoutBackend>();
  auto b = build_backend(ctx, min_nodes, std::move(navigating));
  if (!b) return fail(b.error());
  return std::optional<GpuLayoutBackend>(std::move(*b));
}

DatasetResult<GpuLayoutBuffers> alloc_buffers(const GpuKernels& k, std::uint32_t n, std::span<const geometry::Position> positions,
                                              std::optional<std::span<const std::uint8_t>> pins) {
  if (positions.size() != n)
    return fail(DatasetError::validation(fmt::format("{} positions for {} nodes", positions.size(), n)));
  if (pins && pins->size() != n)
    return fail(DatasetError::validation(fmt::format("{} pins for {} nodes", pins->size(), n)));
  // An empty graph is sized as one node so that no buffer has zero bytes.
  const std::uint64_t m = std::max<std::uint32_t>(n, 1);
  GpuLayoutBuffers s;
  s.n = n;
  auto at_least = [](std::uint64_t bytes) { return std::max<std::uint64_t>(bytes, 16); };

  // The kernels read the positions' own bytes as a vec2 array: 8 bytes a node, x first.
  static_assert(sizeof(geometry::Position) == 8);
  auto pos0 = make_init(k, "pos0", std::as_bytes(positions), 16);
  if (!pos0) return fail(pos0.error());
  s.pos[0] = *pos0;
  struct Plain {
    platform::Buffer* slot;
    const char* label;
    std::uint64_t bytes;
  };
  // Sizes follow the groups that fill the buffers. For 1000 nodes, pos1 takes 8000 bytes, hist 64
  // * 8 = 512 for blocks of 128 nodes, and bb-parts 16 * 4 = 64 for groups of 256.
  const Plain plain[] = {
      {&s.pos[1], "pos1", at_least(8 * m)},
      {&s.force, "force", at_least(8 * m)},
      {&s.keys[0], "keys0", at_least(4 * m)},
      {&s.keys[1], "keys1", at_least(4 * m)},
      {&s.vals[0], "vals0", at_least(4 * m)},
      {&s.vals[1], "vals1", at_least(4 * m)},
      {&s.hist, "hist", 64 * std::max<std::uint64_t>(1, ceil_div(n, 128))},
      {&s.spos, "spos", at_least(8 * m)},
      {&s.smass, "smass", at_least(4 * m)},
      {&s.cell_of[0], "cell_of0", at_least(4 * m)},
      {&s.cell_of[1], "cell_of1", at_least(4 * m)},
      {&s.flags, "flags", at_least(4 * m)},
      {&s.bb_parts, "bb-parts", 16 * ceil_div(m, 256)},
      {&s.bb, "bb", 16},
      {&s.eparts, "eparts", at_least(4 * ceil_div(m, 256))},
      {&s.state, "state", 32},
      {&s.small, "small", 16},
  };
  for (const Plain& p : plain) {
    auto b = make(k, p.label, p.bytes);
    if (!b) return fail(b.error());
    *p.slot = *b;
  }
  // Pins arrive as bytes but are uploaded as one u32 per node, with any nonzero byte becoming 1.
  // Without pins the buffer is a single zero word.
  std::vector<std::uint32_t> wide(pins ? n : 1, 0);
  if (pins)
    for (std::uint32_t i = 0; i < n; ++i) wide[i] = (*pins)[i] ? 1 : 0;
  auto pinned = make_init(k, "pinned", std::as_bytes(std::span<const std::uint32_t>(wide)), 4);
  if (!pinned) return fail(pinned.error());
  s.pinned = *pinned;
  // A first guess at the cell count: 10000 nodes get room for 9096 cells. build_quadtree replaces
  // the arrays when a tree needs more.
  if (auto r = make_cells(k, s, std::uint64_t{n} / 2 + 4096); !r) return fail(r.error());
  return s;
}

// Builds the tree top down and returns {first cell, cell count} for each level, root first. Nodes
// are sorted by key once, then each level flags and assigns its children, and finally a bottom-up
// pass aggregates the cells. Cells of all levels lie one after another in the same arrays. The
// call replaces the cell arrays in s when they are too small, so bindings to them must be made
// after it returns.
DatasetResult<QuadtreeLevels> build_quadtree(const GpuKernels& k, GpuLayoutBuffers& s, const platform::Buffer& mass,
                                             int current) {
  const GpuContext& ctx = k.ctx;
  platform::Device device = ctx.device;
  const std::uint32_t n = s.n;
  const platform::Buffer& pos = s.pos[current == 1 ? 1 : 0];
  // At least one group runs even for an empty graph.
  const std::uint32_t bp = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, ceil_div(n, 256)));
  const compute::Grid g = compute::workgroup_grid(k, bp);
  using B = platform::BufferBinding;

  for (;;) {  // restarts after growing the cell arrays
    platform::CommandEncoder enc = device.create_command_encoder("quadtree");
    const std::uint32_t np[4] = {n, 0, g.gx, bp};
    auto np_u = compute::uniform(ctx, "np", np);
    if (!np_u) return fail(np_u.error());
    {
      const B b1[3] = {{*np_u}, {pos}, {s.bb_parts}};
      if (auto r = compute::dispatch(k, enc, Kernel::BboxPartial, b1, g); !r) return fail(r.error());
      const B b2[3] = {{*np_u}, {s.bb_parts}, {s.bb}};
      if (auto r = compute::dispatch(k, enc, Kernel::BboxFinal, b2, {1, 1}); !r) return fail(r.error());
    }
    const std::uint32_t ip[4] = {n, g.gx * 256, g.gx, bp};
    auto ip_u = compute::uniform(ctx, "ip", ip);
    if (!ip_u) return fail(ip_u.error());
    {
      const B b[5] = {{*ip_u}, {pos}, {s.bb}, {s.keys[0]}, {s.vals[0]}};
      if (auto r = compute::dispatch(k, enc, Kernel::Morton, b, g); !r) return fail(r.error());
    }
    // The passes below, and Repulse in encode_forces, read the sorted order from slot 0 of keys
    // and vals; slot 1 is not bound by them.
    if (auto r = compute::radix_sort(k, enc, s.keys, s.vals, s.hist, n); !r) return fail(r.error());
    {
      const B b[6] = {{*ip_u}, {pos}, {mass}, {s.vals[0]}, {s.spos}, {s.smass}};
      if (auto r = compute::dispatch(k, enc, Kernel::Gather, b, g); !r) return fail(r.error());
    }
    {
      auto u = level_uniform(k, n, 0, 0, 1, g);
      if (!u) return fail(u.error());
      const B b[5] = {{*u}, {s.cell_of[0]}, {s.cell_b}, {s.cell_o}, {s.bb}};
      if (auto r = compute::dispatch(k, enc, Kernel::LvlInit, b, g); !r) return fail(r.error());
    }
    // Declared inside the restart loop, so a rebuild after growing begins again from the root
    // alone.
    QuadtreeLevels levels{{0, 1}};
    int cur = 0;
    bool grow = false;

    // The n > 0 test also protects n - 1 below, which would wrap around for an empty graph.
    for (std::uint32_t level = 0; level < k_max_level && n > 0; ++level) {
      const auto [base, ncells] = levels[level];
      auto u = level_uniform(k, n, level, base, ncells, g);
      if (!u) return fail(u.error());
      {
        const B b[5] = {{*u}, {s.keys[0]}, {s.cell_of[cur]}, {s.cell_b}, {s.flags}};
        if (auto r = compute::dispatch(k, enc, Kernel::LvlFlag, b, g); !r) return fail(r.error());
      }
      // The child count is the last flag plus the last entry of the exclusive scan. Flags 1, 0, 1,
      // 1 scan to 0, 1, 1, 2, so the count is 1 + 2 = 3. The scan overwrites flags in place, so
      // the last flag has to be copied out before it runs.
      const std::uint64_t last = 4 * std::uint64_t{n - 1};
      enc.copy_buffer_to_buffer(s.flags, last, s.small, 0, 4);
      if (auto r = compute::exclusive_scan(k, enc, s.flags, n); !r) return fail(r.error());
      enc.copy_buffer_to_buffer(s.flags, last, s.small, 4, 4);
      auto cb = enc.finish();
      if (!cb) return fail(context::gpu_error(cb.error()));
      // The CPU must wait for the count here, since it decides whether the level has children,
      // whether they fit and where the following level ends. That costs one submit and readback
      // per level.
      if (auto r = context::submit(ctx, std::move(*cb)); !r) return fail(r.error());
      auto small = compute::readback<std::uint32_t>(ctx, s.small, 2);
      if (!small) return fail(small.error());
      const std::uint64_t children = std::uint64_t{(*small)[0]} + (*small)[1];
      // finish ended the previous encoder, so the rest of this level and the start of the next are
      // recorded into a new one.
      enc = device.create_command_encoder("quadtree");
      if (children == 0) break;
      // The children would be appended behind this level, so the sum of everything so far must
      // fit. The test comes before LvlAssign, which is given the cell arrays to fill.
      if (base + std::uint64_t{ncells} + children > s.cell_capacity) {
        grow = true;
        break;
      }
      const int next = 1 - cur;
      {
        const B b[8] = {{*u}, {s.keys[0]}, {s.cell_of[cur]}, {s.cell_b}, {s.flags}, {s.cell_of[next]}, {s.cell_o}, {s.bb}};
        if (auto r = compute::dispatch(k, enc, Kernel::LvlAssign, b, g); !r) return fail(r.error());
      }
      // cell_of alternates between two buffers, since LvlAssign takes the old assignment and the
      // new one at once. cur moves only after that dispatch, so after an early break it still
      // names the last complete assignment.
      cur = next;
      {
        const B b[3] = {{*u}, {s.cell_of[cur]}, {s.cell_b}};
        if (auto r = compute::dispatch(k, enc, Kernel::LvlCount, b, g); !r) return fail(r.error());
      }
      {
        const compute::Grid gc = cell_grid(k, ncells);
        auto uc = level_uniform(k, n, level, base, ncells, gc);
        if (!uc) return fail(uc.error());
        const B b[3] = {{*uc}, {s.cell_b}, {s.cell_of[cur]}};
        if (auto r = compute::dispatch(k, enc, Kernel::LvlChildren, b, gc); !r) return fail(r.error());
      }
      // This base equals the base + ncells passed in the level record, so the CPU's and the GPU's
      // idea of where children start agree.
      levels.emplace_back(base + ncells, static_cast<std::uint32_t>(children));
    }

    if (grow) {
      // Drop the open encoder; the cells written so far are rebuilt from scratch.
      const std::uint64_t cells = 2 * std::uint64_t{s.cell_capacity};
      GpuFootprint f{40 * cells, 16 * cells, 16 * cells};
      // The capacity is kept as u32, so a larger count is turned into a request of the greatest
      // possible size for check_buffer to judge.
      if (cells > UINT32_MAX) f.largest_buffer_bytes = UINT64_MAX;
      auto check = context::check_buffer(ctx, f, "The GPU quadtree");
      if (!check) return fail(check.error());
      // On a host-memory device the extra cells are also charged to the solve's reservation,
      // before they are created. Going from 9096 to 18192 cells adds 40 * 9096 = 363840 bytes.
      if (s.host_reservation != nullptr)
        if (auto held = s.host_reservation->grow_to(s.host_reservation->bytes() + 40 * (cells - s.cell_capacity),
                                                    host_label(n));
            !held)
          return fail(held.error());
      if (auto r = make_cells(k, s, cells); !r) return fail(r.error());
      continue;
    }

    // The loop runs LvlChildren only for levels that received children, so the deepest level still
    // needs its pass before the aggregation.
    const std::uint32_t lz = static_cast<std::uint32_t>(levels.size() - 1);
    {
      const auto [base, ncells] = levels[lz];
      const compute::Grid gc = cell_grid(k, ncells);
      auto u = level_uniform(k, n, lz, base, ncells, gc);
      if (!u) return fail(u.error());
      const B b[3] = {{*u}, {s.cell_b}, {s.cell_of[cur]}};
      if (auto r = compute::dispatch(k, enc, Kernel::LvlChildren, b, gc); !r) return fail(r.error());
    }
    // Children must be aggregated before their parents, so this runs from the deepest level to the
    // root. The decrement inside the test lets the unsigned counter reach 0 without wrapping: for
    // lz = 2 it visits 2, 1, 0.
    for (std::uint32_t level = lz + 1; level-- > 0;) {
      const auto [base, ncells] = levels[level];
      const compute::Grid gc = cell_grid(k, ncells);
      auto u = level_uniform(k, n, level, base, ncells, gc);
      if (!u) return fail(u.error());
      const B b[7] = {{*u}, {s.cell_b}, {s.cell_a}, {s.spos}, {s.smass}, {s.bb}, {s.cell_o}};
      if (auto r = compute::dispatch(k, enc, Kernel::Aggregate, b, gc); !r) return fail(r.error());
    }
    auto cb = enc.finish();
    if (!cb) return fail(context::gpu_error(cb.error()));
    if (auto r = context::submit(ctx, std::move(*cb)); !r) return fail(r.error());
    return levels;
  }
}

namespace {

// Parameter records are u32 arrays, so a float travels as its bit pattern; 1.0f becomes
// 0x3f800000.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

template <class T>
DatasetResult<platform::Buffer> make_array(const GpuKernels& k, std::string_view label, const std::vector<T>& v) {
  return make_init(k, label, std::as_bytes(std::span<const T>(v)), 16);
}

// A window of the entry arrays: [ebase, max(eend, ebase + 1)).
platform::BufferBinding window(const platform::Buffer& b, std::uint64_t ebase, std::uint64_t eend) {
  // Entries are 4 bytes wide. The tile of a row that was cut has ebase == eend and still binds one
  // entry, so the size is never zero.
  return {b, 4 * ebase, 4 * (std::max(eend, ebase + 1) - ebase)};
}

}  // namespace

// Checks the graph, then divides its entry arrays into windows that fit one storage binding. Tiles
// cover runs of whole rows. Rows longer than the split size are also cut into segments, whose
// partial sums are reduced per row later. Segments are packed into groups, again one window each.
DatasetResult<GpuLayoutGraph> upload_graph(const GpuKernels& k, const GpuGraphView& g) {
  const std::uint64_t n = g.mass.size();
  if (n >= (std::uint64_t{1} << 32)) return fail(DatasetError::limit(fmt::format("{} = {} exceeds u32 range", "layout nodes", n)));
  // The size test keeps offsets[n] from being read out of bounds before the row checks below
  // refuse the graph.
  const std::uint64_t e_count = g.offsets.size() == n + 1 ? g.offsets[n] : 0;
  if (e_count > 4294967294ull) return fail(DatasetError::limit("layout CSR entries exceed u32 offsets"));
  const std::uint64_t binding = k.ctx.report->granted_limits.max_storage_buffer_binding_size;
  if (8 * n > binding)
    return fail(DatasetError::limit(
        fmt::format("{}: {} bytes exceeds the granted storage binding size {}", "positions", 8 * n, binding)));

  // Rows and targets are used as GPU indices: one outside the arrays would read past
  // a buffer, so malformed rows are refused here.
  if (g.offsets.size() != n + 1 || g.offsets[0] != 0 || g.targets.size() != e_count ||
      (!g.weights.empty() && g.weights.size() != e_count))
    return fail(DatasetError::validation(fmt::format("layout graph of {} nodes has inconsistent rows", n)));
  for (std::uint64_t i = 0; i < n; ++i)
    if (g.offsets[i + 1] < g.offsets[i])
      return fail(DatasetError::validation(fmt::format("layout graph row {} ends before it starts", i)));
  for (std::uint64_t e = 0; e < e_count; ++e)
    if (g.targets[e] >= n)
      return fail(DatasetError::validation(fmt::format("layout graph entry {} points to node {} of {}", e, g.targets[e], n)));

  GpuLayoutGraph out;
  out.n = static_cast<std::uint32_t>(n);
  // W is counted in entries and stays 64 below the binding limit, but never under 64.
  const std::uint64_t W = std::max<std::uint64_t>(64, binding / 4 > 64 ? binding / 4 - 64 : 0);
  // A window starts at a multiple of 64 entries, which can lie up to 63 before the first entry it
  // needs. Keeping S at W - 63 or less means any single segment fits a window.
  const std::uint64_t S = std::max<std::uint64_t>(1, std::min<std::uint64_t>(k.split, W - 63));
  out.window = W;
  out.split = static_cast<std::uint32_t>(S);

  std::vector<std::uint32_t> off(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) off[i] = static_cast<std::uint32_t>(g.offsets[i]);
  std::vector<std::uint32_t> segs, hubs;  // four u32 per record
  // Must be called in ascending row order: the grouping below relies on segments being sorted by
  // entry. With S = 50, a row holding entries 40 to 120 gives segments [40, 90) and [90, 120), and
  // its hub record stores the first segment and the count 2.
  auto cut = [&](std::uint64_t r) {
    const std::uint64_t e0 = g.offsets[r], e1 = g.offsets[r + 1];
    const std::uint32_t first = out.segment_count;
    for (std::uint64_t e = e0; e < e1; e += S) {
      segs.insert(segs.end(), {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(e),
                               static_cast<std::uint32_t>(std::min(e + S, e1)), 0u});
      ++out.segment_count;
    }
    hubs.insert(hubs.end(), {static_cast<std::uint32_t>(r), first, out.segment_count - first, 0u});
    ++out.hub_count;
  };
  // 64 entries are 256 bytes, so rounding down keeps the binding offsets multiples of 256.
  auto base = [&](std::uint64_t r) { return g.offsets[r] & ~std::uint64_t{63}; };
  // Take W = 128, S = 50 and offsets 0, 40, 120, 400, 410. Rows 0 and 1 share tile [0, 120), and
  // row 1 is also cut, being 80 long. Row 2 does not fit from base 64, so it is cut and gets an
  // empty tile. Row 3 gets tile [384, 410).
  for (std::uint64_t i = 0; i < n;) {
    const std::uint64_t b = base(i);
    if (g.offsets[i + 1] - b > W) {
      // A row that overflows W from its aligned base is longer than W - 63 and so longer than S.
      // Cut rows are thus exactly those above out.split, the value Attract receives.
      cut(i);
      // The row keeps a tile although its entries go through segments, because kg is passed to the
      // GPU only by the Attract dispatch over tiles.
      out.tiles.push_back({b, b, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
      ++i;
      continue;
    }
    std::uint64_t j = i;
    // The test above guarantees that row i itself fits, so j advances at least once and the outer
    // loop makes progress.
    while (j < n && g.offsets[j + 1] - b <= W) {
      if (g.offsets[j + 1] - g.offsets[j] > S) cut(j);
      ++j;
    }
    out.tiles.push_back({b, g.offsets[j], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
    i = j;
  }
  for (std::uint32_t s = 0; s < out.segment_count; ++s) {
    const std::uint64_t first = segs[4 * s + 1], end = segs[4 * s + 2];
    // A segment joins the open group while its end stays within W of the group's base. Continuing
    // the example, [40, 90) and [90, 120) share base 0, but [120, 170) ends beyond 128 and opens a
    // group at base 64.
    if (!out.groups.empty() && end - out.groups.back().ebase <= W) {
      out.groups.back().eend = end;
      out.groups.back().count += 1;
    } else {
      out.groups.push_back({first & ~std::uint64_t{63}, end, s, 1});
    }
  }

  // A graph without weights gets 1 for every entry, so the shaders need no separate case.
  std::vector<float> w(g.targets.size(), 1.0f);
  if (!g.weights.empty()) w.assign(g.weights.begin(), g.weights.end());
  std::vector<float> mass(g.mass.begin(), g.mass.end());
  std::vector<std::uint32_t> nbr(g.targets.begin(), g.targets.end());
  auto mb = make_array(k, "mass", mass);
  auto ob = make_array(k, "off", off);
  auto nb = make_array(k, "nbr", nbr);
  auto wb = make_array(k, "w", w);
  auto sb = make_array(k, "segs", segs);
  auto hb = make_array(k, "hubs", hubs);
  // One 8-byte partial sum per segment; HubReduce reads them after Segments has run.
  auto pb = make(k, "partial", std::max<std::uint64_t>(16, 8 * std::max<std::uint64_t>(1, out.segment_count)));
  for (auto* r : {&mb, &ob, &nb, &wb, &sb, &hb, &pb})
    if (!*r) return fail(r->error());
  out.mass = *mb, out.off = *ob, out.nbr = *nb, out.w = *wb, out.segs = *sb, out.hubs = *hb, out.partial = *pb;
  return out;
}

// Records the force passes into the caller's encoder without submitting. Segments has to come
// before HubReduce, which combines the partial sums into force. current must be the index the tree
// was built from.
DatasetResult<void> encode_forces(const GpuKernels& k, platform::CommandEncoder& enc, const GpuLayoutBuffers& s,
                                  const GpuLayoutGraph& g, int current, const GpuForceParams& fp) {
  using B = platform::BufferBinding;
  const std::uint32_t n = s.n;
  const platform::Buffer& pos = s.pos[current == 1 ? 1 : 0];
  const std::uint32_t chunk = k.repulse_chunk;
  // Repulsion is split into dispatches of at most repulse_chunk nodes, which must be above zero
  // for the loop to advance. For 10000 nodes and chunks of 4096 the counts are 4096, 4096 and
  // 1808, the last needing 15 groups of 128.
  for (std::uint32_t k0 = 0; k0 < n; k0 += chunk) {
    const std::uint32_t kcount = std::min(n - k0, chunk);
    const compute::Grid grid = compute::workgroup_grid(k, std::max<std::uint64_t>(1, ceil_div(kcount, 128)));
    const std::uint32_t f[8] = {n, 128 * grid.gx, k0, kcount, bits(fp.theta * fp.theta), bits(fp.eps * fp.eps),
                                bits(fp.kr), 0};
    auto u = compute::uniform(k.ctx, "rep-p", f);
    if (!u) return fail(u.error());
    const B b[8] = {{*u}, {s.spos}, {s.smass}, {s.vals[0]}, {s.cell_a}, {s.cell_b}, {s.cell_o}, {s.force}};
    if (auto r = compute::dispatch(k, enc, Kernel::Repulse, b, grid); !r) return r;
  }
  for (const RowTile& t : g.tiles) {
    const compute::Grid grid = compute::workgroup_grid(k, std::max<std::uint64_t>(1, ceil_div(t.r1 - t.r0, 256)));
    const std::uint32_t f[8] = {n, 256 * grid.gx, t.r0, t.r1, static_cast<std::uint32_t>(t.ebase), g.split,
                                bits(fp.ka), bits(fp.kg)};
    auto u = compute::uniform(k.ctx, "att-p", f);
    if (!u) return fail(u.error());
    const B b[7] = {{*u}, {pos}, {g.mass}, {g.off}, window(g.nbr, t.ebase, t.eend), window(g.w, t.ebase, t.eend),
                    {s.force}};
    if (auto r = compute::dispatch(k, enc, Kernel::Attract, b, grid); !r) return r;
  }
  for (const SegmentGroup& gr : g.groups) {
    const compute::Grid grid = compute::workgroup_grid(k, std::max<std::uint64_t>(1, ceil_div(gr.count, 256)));
    // No ka is passed here; for cut rows the attraction strength is given to HubReduce instead.
    const std::uint32_t f[4] = {gr.count, 256 * grid.gx, static_cast<std::uint32_t>(gr.ebase), gr.first};
    auto u = compute::uniform(k.ctx, "seg-p", f);
    if (!u) return fail(u.error());
    const B b[6] = {{*u}, {pos}, {g.segs}, window(g.nbr, gr.ebase, gr.eend), window(g.w, gr.ebase, gr.eend),
                    {g.partial}};
    if (auto r = compute::dispatch(k, enc, Kernel::Segments, b, grid); !r) return r;
  }
  if (g.hub_count > 0) {
    const compute::Grid grid = compute::workgroup_grid(k, std::max<std::uint64_t>(1, ceil_div(g.hub_count, 256)));
    const std::uint32_t f[4] = {g.hub_count, 256 * grid.gx, bits(fp.ka), 0};
    auto u = compute::uniform(k.ctx, "hub-p", f);
    if (!u) return fail(u.error());
    const B b[4] = {{*u}, {g.hubs}, {g.partial}, {s.force}};
    if (auto r = compute::dispatch(k, enc, Kernel::HubReduce, b, grid); !r) return r;
  }
  return {};
}

// Returns empty when the level should stay on the CPU, and an error when the solve was started and
// failed or was cancelled. positions is written only at the very end, so in both cases the
// caller's coordinates are unchanged.
DatasetResult<std::optional<GpuSolveStats>> solve(const GpuKernels& k, const GpuGraphView& graph,
                                                  std::span<geometry::Position> positions, const GpuForceParams& fp,
                                                  std::uint32_t budget, float initial_step, float natural_length,
                                                  const std::atomic<bool>* cancel, const budget::SharedBudget& memory) {
  constexpr const char* target = "zorva_gpu::layout";
  const std::uint64_t n = graph.mass.size();
  const std::uint64_t e_count = graph.offsets.size() == n + 1 ? graph.offsets[n] : 0;
  // Offsets of the wrong length count as zero entries and so also end here, before upload_graph
  // could refuse them.
  if (n < k.min_nodes || e_count == 0 || fp.repulsion != 0) return std::optional<GpuSolveStats>{};
  if (positions.size() != n)
    return fail(DatasetError::validation(fmt::format("{} positions for {} nodes", positions.size(), n)));
  GpuFootprint footprint;
  footprint.total_bytes = 160 * n + 8 * e_count + 33554432;
  // The entry arrays count toward the largest buffer but not the largest binding, because
  // encode_forces binds them window by window.
  footprint.largest_binding_bytes = 32 * std::max<std::uint64_t>(n, 1);
  footprint.largest_buffer_bytes = std::max(4 * e_count, footprint.largest_binding_bytes);
  const BudgetCheck check = context::classify(*k.ctx.report, footprint);
  if (!std::holds_alternative<Fits>(check)) {
    if (log::enabled(log::Level::Info, target))
      log::write(log::Level::Info, target,
                 fmt::format("layout level of {} nodes stays on the CPU: {}", n, context::debug_text(check)));
    return std::optional<GpuSolveStats>{};
  }

  const auto start = std::chrono::steady_clock::now();
  const GpuContext& ctx = k.ctx;
  platform::Device device = ctx.device;
  // A software driver's buffers are the process's memory, which the GPU budget above
  // does not see; declared first, the reservation outlives every buffer below.
  budget::Reservation held;
  if (context::host_memory(ctx)) {
    // Admission comes before the first upload, so a refused solve has created no buffers. Unlike
    // the check above, a refusal here is an error.
    auto r = budget::MemoryBudget::admit(memory, footprint.total_bytes, host_label(n));
    if (!r) return fail(std::move(r.error()));
    held = std::move(*r);
  }
  auto g = upload_graph(k, graph);
  if (!g) return fail(g.error());
  auto set = alloc_buffers(k, static_cast<std::uint32_t>(n), positions);
  if (!set) return fail(set.error());
  // Lets build_quadtree grow the reservation along with the cell arrays. It points to a local, so
  // the buffer set must not leave this call.
  if (context::host_memory(ctx)) set->host_reservation = &held;
  GpuSolveState init;
  init.step = initial_step;
  // Infinity stands for no earlier energy, since any finite value compares below it.
  init.energy0 = std::numeric_limits<float>::infinity();
  init.cooling = fp.cooling;
  init.tol_step = natural_length * fp.tol;
  if (auto w = ctx.queue.write_buffer(set->state, 0, std::as_bytes(std::span<const GpuSolveState>(&init, 1))); !w)
    return fail(context::gpu_error(w.error()));

  const std::uint32_t nparts = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, ceil_div(n, 256)));
  const compute::Grid grid = compute::workgroup_grid(k, nparts);
  const std::uint32_t ip[4] = {static_cast<std::uint32_t>(n), 0, grid.gx, 0};
  const std::uint32_t sp[4] = {static_cast<std::uint32_t>(n), 0, grid.gx, nparts};
  auto int_p = compute::uniform(ctx, "int-p", ip);
  auto step_p = compute::uniform(ctx, "step-p", sp);
  if (!int_p) return fail(int_p.error());
  if (!step_p) return fail(step_p.error());

  using B = platform::BufferBinding;
  int cur = 0;
  GpuSolveStats stats;
  stats.final_step = initial_step;
  stats.stop = k_budget;
  for (std::uint32_t i = 0; i < budget; ++i) {
    if (cancel && cancel->load()) return fail(DatasetError::cancelled());
    // Pauses between steps while the flag is set. Cancellation is tested inside as well, so a
    // cancelled solve does not wait for the pause to end.
    while (k.navigating && k.navigating->load()) {
      if (cancel && cancel->load()) return fail(DatasetError::cancelled());
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    auto levels = build_quadtree(k, *set, g->mass, cur);
    if (!levels) return fail(levels.error());
    platform::CommandEncoder enc = device.create_command_encoder("solve");
    if (auto r = encode_forces(k, enc, *set, *g, cur, fp); !r) return fail(r.error());
    // Integrate gets the current positions and the other buffer as its target, and eparts goes on
    // to StepUpdate, so the two dispatches must keep this order.
    const B ib[7] = {{*int_p}, {set->pos[cur]}, {set->force}, {set->pinned}, {set->state}, {set->pos[1 - cur]},
                     {set->eparts}};
    if (auto r = compute::dispatch(k, enc, Kernel::Integrate, ib, grid); !r) return fail(r.error());
    const B sb[3] = {{*step_p}, {set->eparts}, {set->state}};
    if (auto r = compute::dispatch(k, enc, Kernel::StepUpdate, sb, {1, 1}); !r) return fail(r.error());
    auto cb = enc.finish();
    if (!cb) return fail(context::gpu_error(cb.error()));
    if (auto r = context::submit(ctx, std::move(*cb)); !r) return fail(r.error());
    // Swapped before any exit from the loop, so pos[cur] holds the newest positions after a break
    // as well as after the last step.
    cur = 1 - cur;
    // Reading the state stalls the CPU, so it happens every 8 steps and after the last: a budget
    // of 20 reads after 8, 16 and 20. Convergence can therefore be noticed up to 7 steps late.
    if (i + 1 == budget || (i + 1) % 8 == 0) {
      auto st = compute::readback<GpuSolveState>(ctx, set->state, 1);
      if (!st) return fail(st.error());
      stats.iterations = (*st)[0].iter;
      stats.final_step = (*st)[0].step;
      if ((*st)[0].converged != 0) {
        stats.stop = k_converged;
        break;
      }
    }
  }
  auto out = compute::readback<geometry::Position>(ctx, set->pos[cur], n);
  if (!out) return fail(out.error());
  // All coordinates are checked before the first is copied out, so a diverged solve cannot leave
  // the caller with partly replaced positions.
  for (const geometry::Position& p : *out)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return fail(DatasetError::other("GPU solver produced non-finite coordinates"));
  std::copy(out->begin(), out->end(), positions.begin());
  stats.mean_displacement = stats.final_step;
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::optional<GpuSolveStats>{stats};
}

}  // namespace zorva::gpu::layout
