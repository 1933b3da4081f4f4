// The compute primitives against CPU references on random inputs of several sizes.
#include "zorva/gpu/compute.h"
#include "zorva/gpu/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "cpu_reference.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::gpu {
namespace {

using testkit::GpuTest;
using testkit::shared_kernels;
using B = platform::BufferBinding;
constexpr std::uint32_t k_storage = platform::usage::Storage | platform::usage::CopySrc | platform::usage::CopyDst;

// Fills up to min_elems with value-initialised elements, so that an empty vector still gives a
// real buffer. The label "test-data" is part of the error text that the read-back test expects.
template <class T>
platform::Buffer upload(const GpuContext& ctx, const std::vector<T>& v, std::size_t min_elems = 4) {
  std::vector<T> data = v;
  if (data.size() < min_elems) data.resize(min_elems);
  auto b = ctx.device.create_buffer_init("test-data", k_storage, std::as_bytes(std::span<const T>(data)));
  EXPECT_TRUE(b.has_value());
  return *b;
}

// Waits for this very submission, so a readback that follows sees its results. A failed ASSERT
// leaves only this helper; the calling test carries on.
void submit_and_wait(const GpuContext& ctx, platform::CommandEncoder& enc) {
  auto cb = enc.finish();
  ASSERT_TRUE(cb.has_value()) << cb.error().message;
  auto idx = context::submit(ctx, std::move(*cb));
  ASSERT_TRUE(idx.has_value()) << idx.error().text();
  ASSERT_TRUE(ctx.queue.wait(*idx).has_value());
}

TEST(WorkgroupGrid, StaysWithinThePerDimensionLimit) {
  struct Case {
    std::uint64_t blocks;
    std::uint32_t limit;
    compute::Grid want;
  };
  // The expected grids use the fewest rows that keep gx within the limit, then the narrowest row
  // that covers the blocks. For 200001 blocks and limit 65535 that is 4 rows, and 200001 / 4
  // rounded up is 50001. Zero blocks still give a 1 by 1 grid.
  const Case cases[] = {
      {0, 65535, {1, 1}},           {1, 65535, {1, 1}},
      {65535, 65535, {65535, 1}},   {65536, 65535, {32768, 2}},
      {70000, 65535, {35000, 2}},   {200001, 65535, {50001, 4}},
      {7, 3, {3, 3}},
  };
  for (const Case& c : cases) {
    compute::Grid g = compute::workgroup_grid(c.blocks, c.limit);
    EXPECT_EQ(g, c.want) << c.blocks << " blocks, limit " << c.limit;
    // The grid may cover more blocks than asked, as 3 by 3 does for 7, but never fewer. One factor
    // is widened so that the product is taken in 64 bits.
    EXPECT_GE(std::uint64_t{g.gx} * g.gy, std::max<std::uint64_t>(c.blocks, 1));
  }
}

class ComputeTest : public GpuTest {};

TEST_F(ComputeTest, KernelSetHoldsEveryEntryPointInOrderAndIsFreshEachTime) {
  // The order matters as much as the names: pipelines are compared with this list index by index,
  // so a new kernel needs its place here too.
  const char* names[] = {"scan_local", "scan_add",  "rs_count",  "rs_scatter", "bbox_partial", "bbox_final",   "morton",
                         "gather",     "lvl_init",  "lvl_flag",  "lvl_assign", "lvl_count",    "lvl_children", "aggregate",
                         "repulse",    "attract",   "segments",  "hub_reduce", "integrate",    "step_update"};
  auto a = compute::build_kernels(ctx_, 20000);
  auto b = compute::build_kernels(ctx_, 20000);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->pipelines.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(a->pipelines[i].label, names[i]);
    EXPECT_EQ(a->pipelines[i].pipeline.label(), names[i]);
    // The record says 256 for every kernel, even those whose shader declares 128, as the checks at
    // the end show. The two numbers are not interchangeable.
    EXPECT_EQ(a->pipelines[i].workgroup, 256u);
    // Two builds must not share pipeline objects, even with equal arguments.
    EXPECT_NE(a->pipelines[i].pipeline.impl_, b->pipelines[i].pipeline.impl_);
  }
  EXPECT_EQ(a->min_nodes, 20000u);
  EXPECT_FALSE(a->navigating->load());
  // Shader workgroup sizes as the kernels declare them.
  EXPECT_EQ((*a)[Kernel::RsCount].pipeline.workgroup_size_x(), 128u);
  EXPECT_EQ((*a)[Kernel::RsScatter].pipeline.workgroup_size_x(), 128u);
  EXPECT_EQ((*a)[Kernel::Aggregate].pipeline.workgroup_size_x(), 256u);
  EXPECT_EQ((*a)[Kernel::Repulse].pipeline.workgroup_size_x(), 128u);
}

TEST_F(ComputeTest, LayoutBackendSharesTheWindowsNavigationFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto b = layout::build_backend(ctx_, 20000, flag);
  ASSERT_TRUE(b) << b.error().text();
  // These compare shared pointers, not flag values: both kernel sets must watch the very same
  // atomic, so that setting it once pauses the layout passes and the SNAP epochs alike.
  EXPECT_EQ(b->kernels.navigating, flag);
  EXPECT_EQ(b->snap.navigating, flag);
  EXPECT_EQ(b->snap.pipeline.label, "snap_epoch");
  // With these two values a full slice is 4194304 / 64 = 65536 invocations, or 256 workgroups of
  // 256, which fits in a single row of the dispatch grid.
  EXPECT_EQ(b->snap.per_invocation, 64u);
  EXPECT_EQ(b->snap.per_dispatch, 4194304u);
  EXPECT_EQ(b->kernels.split, 256u);
  EXPECT_EQ(b->kernels.repulse_chunk, 262144u);
}

TEST_F(ComputeTest, ExclusiveScanMatchesTheCpu) {
  const auto& k = shared_kernels();
  std::mt19937 rng(7);
  // The sizes sit on both sides of 256 and of 256 * 256 = 65536, where a scan in blocks of 256
  // gains another level, with the empty and the single-element scan as well.
  for (std::uint32_t n : {0u, 1u, 255u, 256u, 257u, 1000u, 65536u, 65537u, 300001u}) {
    std::vector<std::uint32_t> v(n + 3);  // three sentinels past n stay untouched
    for (auto& x : v) x = rng();  // wrapping sums: the GPU wraps the same way
    platform::Buffer buf = upload(ctx_, v);
    platform::CommandEncoder enc = ctx_.device.create_command_encoder("test");
    ASSERT_TRUE(compute::exclusive_scan(k, enc, buf, n).has_value());
    submit_and_wait(ctx_, enc);
    auto got = compute::readback<std::uint32_t>(ctx_, buf, v.size());
    ASSERT_TRUE(got.has_value());
    std::vector<std::uint32_t> want = v;
    std::uint32_t run = 0;
    // exchange stores the sum of everything before i and then adds v[i], so 3, 1, 4 becomes 0, 3,
    // 4. Elements from n on keep their input values in want, which is how the sentinels are
    // checked.
    for (std::uint32_t i = 0; i < n; ++i) want[i] = std::exchange(run, run + v[i]);
    EXPECT_EQ(*got, want) << "n = " << n;
  }
}

TEST_F(ComputeTest, RadixSortIsAStableSortByKey) {
  const auto& k = shared_kernels();
  std::mt19937 rng(11);
  struct Case {
    std::uint32_t n;
    std::uint32_t key_mask;  // narrow masks give many equal keys
  };
  // Sizes 127, 128 and 129 surround the block size used for the histogram below. Mask 0 makes all
  // keys equal, so the values must come back in input order, which only a stable sort ensures.
  for (Case c : {Case{0, ~0u}, Case{1, ~0u}, Case{127, ~0u}, Case{128, 0xFu}, Case{129, ~0u}, Case{1000, 0u},
                 Case{4097, 0xF0F0u}, Case{100003, ~0u}}) {
    std::vector<std::uint32_t> keys(c.n), vals(c.n);
    for (std::uint32_t i = 0; i < c.n; ++i) keys[i] = rng() & c.key_mask, vals[i] = rng();
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (c.n + 127) / 128);
    platform::Buffer kb[2] = {upload(ctx_, keys), upload(ctx_, std::vector<std::uint32_t>(c.n))};
    platform::Buffer vb[2] = {upload(ctx_, vals), upload(ctx_, std::vector<std::uint32_t>(c.n))};
    // The histogram has 16 counters for each block of 128 keys. For n = 129 that is 2 blocks and
    // 32 words; n = 0 still gets one block.
    platform::Buffer hist = upload(ctx_, std::vector<std::uint32_t>(16 * blocks));
    platform::CommandEncoder enc = ctx_.device.create_command_encoder("test");
    ASSERT_TRUE(compute::radix_sort(k, enc, kb, vb, hist, c.n).has_value());
    submit_and_wait(ctx_, enc);
    // The sort works between the two buffers of each pair, and callers find the result in the
    // first one, where the input was.
    auto gk = compute::readback<std::uint32_t>(ctx_, kb[0], c.n);
    auto gv = compute::readback<std::uint32_t>(ctx_, vb[0], c.n);
    ASSERT_TRUE(gk && gv);

    std::vector<std::uint32_t> idx(c.n);
    std::iota(idx.begin(), idx.end(), 0u);
    // Sorting indexes instead of keys gives one permutation for both keys and values. Keys 5, 2, 5
    // give the order 1, 0, 2, with the equal keys still in input order.
    std::stable_sort(idx.begin(), idx.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> wk(c.n), wv(c.n);
    for (std::uint32_t i = 0; i < c.n; ++i) wk[i] = keys[idx[i]], wv[i] = vals[idx[i]];
    EXPECT_EQ(*gk, wk) << "n = " << c.n;
    EXPECT_EQ(*gv, wv) << "n = " << c.n;
  }
}

TEST_F(ComputeTest, BoundingBoxAndMortonKeysMatchTheCpu) {
  const auto& k = shared_kernels();
  std::mt19937 rng(3);
  for (std::uint32_t n : {1u, 2u, 255u, 256u, 257u, 5000u, 70001u}) {
    std::vector<geometry::Position> pos = testing::random_points(rng, n);
    // One partial box of 4 floats for each 256 points, rounded up: 257 points make 2 parts.
    const std::uint32_t bp = std::max<std::uint32_t>(1, (n + 255) / 256);
    const compute::Grid g = compute::workgroup_grid(k, bp);
    platform::Buffer pb = upload(ctx_, pos);
    platform::Buffer parts = upload(ctx_, std::vector<float>(4 * bp));
    platform::Buffer bb = upload(ctx_, std::vector<float>(4));
    platform::Buffer keys = upload(ctx_, std::vector<std::uint32_t>(n));
    platform::Buffer vals = upload(ctx_, std::vector<std::uint32_t>(n));
    // The two uniforms differ in their second word: the Morton pass gets the number of invocations
    // in a grid row, gx * 256, where the box passes get 0.
    const std::uint32_t np[4] = {n, 0, g.gx, bp}, ip[4] = {n, g.gx * 256, g.gx, bp};
    auto npu = compute::uniform(ctx_, "np", np);
    auto ipu = compute::uniform(ctx_, "ip", ip);
    ASSERT_TRUE(npu && ipu);
    platform::CommandEncoder enc = ctx_.device.create_command_encoder("test");
    const B b1[] = {{*npu}, {pb}, {parts}};
    const B b2[] = {{*npu}, {parts}, {bb}};
    const B b3[] = {{*ipu}, {pb}, {bb}, {keys}, {vals}};
    // The order is a data dependency: the partial boxes go into parts, the final pass reduces them
    // into bb, and the Morton pass reads bb to place the points.
    ASSERT_TRUE(compute::dispatch(k, enc, Kernel::BboxPartial, b1, g));
    ASSERT_TRUE(compute::dispatch(k, enc, Kernel::BboxFinal, b2, {1, 1}));
    ASSERT_TRUE(compute::dispatch(k, enc, Kernel::Morton, b3, g));
    submit_and_wait(ctx_, enc);

    const testing::Box want_box = testing::bounding_square(pos);
    auto got_box = compute::readback<float>(ctx_, bb, 4);
    ASSERT_TRUE(got_box);
    // Exact float equality is intended, so the CPU reference has to round just as the shader does.
    EXPECT_EQ((*got_box)[0], want_box.min_x) << n;
    EXPECT_EQ((*got_box)[1], want_box.min_y) << n;
    EXPECT_EQ((*got_box)[2], want_box.size) << n;
    auto got_keys = compute::readback<std::uint32_t>(ctx_, keys, n);
    auto got_vals = compute::readback<std::uint32_t>(ctx_, vals, n);
    ASSERT_TRUE(got_keys && got_vals);
    // The Morton pass also writes each point's own index as its value, so a later sort by key can
    // carry the point order along.
    std::vector<std::uint32_t> want_vals(n);
    std::iota(want_vals.begin(), want_vals.end(), 0u);
    EXPECT_EQ(*got_keys, testing::morton_keys(pos, want_box)) << n;
    EXPECT_EQ(*got_vals, want_vals) << n;
  }
}

TEST_F(ComputeTest, SinglePositionGivesTheSmallestSquareAndKeyZero) {
  const auto& k = shared_kernels();
  std::vector<geometry::Position> pos(20, geometry::Position{3.5f, -2.0f});
  const std::uint32_t n = 20;
  platform::Buffer pb = upload(ctx_, pos);
  platform::Buffer parts = upload(ctx_, std::vector<float>(4));
  platform::Buffer bb = upload(ctx_, std::vector<float>(4));
  // Filled with 99 so that the expected zeros can only come from the kernel, not from a fresh
  // buffer.
  platform::Buffer keys = upload(ctx_, std::vector<std::uint32_t>(n, 99));
  platform::Buffer vals = upload(ctx_, std::vector<std::uint32_t>(n));
  const std::uint32_t np[4] = {n, 0, 1, 1}, ip[4] = {n, 256, 1, 1};
  auto npu = compute::uniform(ctx_, "np", np);
  auto ipu = compute::uniform(ctx_, "ip", ip);
  platform::CommandEncoder enc = ctx_.device.create_command_encoder("test");
  const B b1[] = {{*npu}, {pb}, {parts}};
  const B b2[] = {{*npu}, {parts}, {bb}};
  const B b3[] = {{*ipu}, {pb}, {bb}, {keys}, {vals}};
  ASSERT_TRUE(compute::dispatch(k, enc, Kernel::BboxPartial, b1, {1, 1}));
  ASSERT_TRUE(compute::dispatch(k, enc, Kernel::BboxFinal, b2, {1, 1}));
  ASSERT_TRUE(compute::dispatch(k, enc, Kernel::Morton, b3, {1, 1}));
  submit_and_wait(ctx_, enc);
  auto box = compute::readback<float>(ctx_, bb, 4);
  ASSERT_TRUE(box);
  // All 20 points coincide, so their extent is zero and the size comes from the lower bound times
  // the margin. Both factors are floats, as the comparison is exact.
  EXPECT_EQ((*box)[2], 0.000001f * 1.0001f);
  EXPECT_EQ(*compute::readback<std::uint32_t>(ctx_, keys, n), std::vector<std::uint32_t>(n, 0));
}

TEST_F(ComputeTest, ReadBackOfNothingTouchesNoBufferAndOverrunIsAnError) {
  // A count of zero has to return before the handle is used, since this buffer has nothing behind
  // it.
  platform::Buffer none;  // no GPU object at all
  auto empty = compute::readback<std::uint32_t>(ctx_, none, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  platform::Buffer small = upload(ctx_, std::vector<std::uint32_t>{1, 2, 3, 4});
  // Five 4-byte words are 20 bytes against the 16 uploaded. Below, two positions of 8 bytes each
  // end exactly at the buffer's end and must pass.
  auto over = compute::readback<std::uint32_t>(ctx_, small, 5);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "GPU read-back of 20 bytes from \"test-data\" runs past its 16 bytes");
  auto pairs = compute::readback<geometry::Position>(ctx_, small, 2);
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(pairs->size(), 2u);
}

}  // namespace
}  // namespace zorva::gpu
