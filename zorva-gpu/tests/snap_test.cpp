// GPU SNAP-tFDP / graph-NE epochs. With at most 64 entries one invocation handles the
// whole part in order, so the run is sequential and a CPU copy of the rule must agree.
#include "zorva/gpu/snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host_memory_cases.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::gpu {
namespace {

using testkit::GpuTest;
using Pos = std::array<double, 2>;

// Runs the SNAP kernel on small random inputs and compares the moved positions with cpu_epochs, a
// host copy of the update rule; constants gives both sides the same visiting order and random
// seed. make builds an input whose run struct views the fixture's own positions, so the result of
// a run appears in pos. Order matters to the match, since random draws form one chain and each
// update reads positions changed by earlier ones. Other tests cover declined, refused, cancelled
// and non-finite runs, splitting into parts and the memory budget.
std::uint32_t pcg(std::uint32_t v) {
  std::uint32_t s = v * 747796405u + 2891336453u;
  std::uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  return (w >> 22u) ^ w;
}

std::array<std::uint32_t, 3> constants(std::uint32_t e, std::uint32_t p) {
  std::mt19937 rng(e * 131 + p);
  // An odd multiplier makes the map from i to mul * i + add a permutation modulo a power of two.
  // With an even one, some entries would come up twice and others not at all.
  const auto a = static_cast<std::uint32_t>(rng() | 1u);
  const auto b = static_cast<std::uint32_t>(rng());
  return {a, b, static_cast<std::uint32_t>(rng())};
}

// The kernel's rule, run by one invocation over the whole part, in f32.
void cpu_epochs(const GpuSnapRun& r, std::vector<float>& xy) {
  const std::uint32_t x = static_cast<std::uint32_t>(r.entries.size());
  const std::uint32_t mask = snap::permutation_mask(x);
  auto clip = [](float c, float len, float step) {
    // A factor of 0.5 brings the two nodes of an entry together at their midpoint; more would
    // carry them past each other. The second cap holds a node's move to 4 * step: at step 1, len
    // 10 and c 0.5, the move of 5 is cut to 4 by c = 0.4. With len 0 the test is false, so nothing
    // is divided by zero.
    c = std::min(c, 0.5f);
    if (c * len > 4.0f * step) c = 4.0f * step / len;
    return c;
  };
  for (std::uint32_t e = 0; e < r.steps.size(); ++e) {
    auto [mul, add, seed] = constants(e, 0);
    const float step = static_cast<float>(r.steps[e]), alpha = static_cast<float>(r.alpha),
                beta = static_cast<float>(r.beta), rho = static_cast<float>(r.rho[e]);
    // One random chain serves the whole epoch, so an extra or missing draw would change all the
    // later ones.
    std::uint32_t rs = pcg(seed ^ pcg(0));
    for (std::uint32_t i = 0; i < x; ++i) {
      // Visits each entry once per epoch in shuffled order. Values from x up to mask are not
      // entries, so the map is applied again until it lands below x, which keeps the result a
      // permutation. With x 5, mask 7, mul 3 and add 1, i = 2 gives 7, then 6, then 3; the whole
      // order is 1, 4, 3, 2, 0.
      std::uint32_t j = (mul * i + add) & mask;
      while (j >= x) j = (mul * j + add) & mask;
      const std::uint32_t u = static_cast<std::uint32_t>(r.entries[j] >> 32), v = static_cast<std::uint32_t>(r.entries[j]);
      float pux = xy[2 * u], puy = xy[2 * u + 1];
      const float pvx = xy[2 * v], pvy = xy[2 * v + 1];
      const float dx = pvx - pux, dy = pvy - puy, d2 = dx * dx + dy * dy;
      float l;
      if (!r.ne) {
        l = step * alpha * (1.0f + beta / (1.0f + d2));
      } else {
        const float q = 1.0f / (1.0f + d2);
        const float w = 0.5f * (r.inv_degrees[u] + r.inv_degrees[v]) * beta;
        l = clip(step * alpha * rho * w * q, std::sqrt(d2), step);
      }
      pux += l * dx, puy += l * dy;
      // v is stored before the negatives are drawn, because one of them may be v and must see its
      // new place. u stays in pux and puy until the end; no negative can be u, so its stale array
      // value isn't read.
      xy[2 * v] = pvx - l * dx, xy[2 * v + 1] = pvy - l * dy;
      for (std::uint32_t k = 0; k < r.negatives; ++k) {
        rs = pcg(rs);
        // Draws a node other than u without a retry: with n = 20 and u = 5, draws 0 to 4 stay as
        // they are and 5 to 18 become 6 to 19.
        std::uint32_t s = rs % (r.n - 1);
        if (s >= u) s += 1;
        const float psx = xy[2 * s], psy = xy[2 * s + 1];
        const float ex = psx - pux, ey = psy - puy, q = 1.0f + ex * ex + ey * ey;
        const float rep = r.ne ? beta * r.inv_degrees[u] : 1.0f;
        float c = step * rep / (q * q);
        if (r.ne) c = clip(c, std::sqrt(ex * ex + ey * ey), step);
        pux -= c * ex, puy -= c * ey;
        xy[2 * s] = psx + c * ex, xy[2 * s + 1] = psy + c * ey;
      }
      xy[2 * u] = pux, xy[2 * u + 1] = puy;
    }
  }
}

// run views pos, and a move keeps that valid because a vector's storage moves along with it. The
// view in a copied Fixture would still point at the source's positions.
struct Fixture {
  std::vector<std::uint64_t> entries;
  std::vector<Pos> pos;
  GpuSnapRun run;
};

Fixture make(std::uint32_t n, std::uint32_t m, bool ne, std::uint32_t epochs, std::uint32_t seed) {
  Fixture f;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-5.0, 5.0);
  for (std::uint32_t i = 0; i < n; ++i) f.pos.push_back({d(rng), d(rng)});
  for (std::uint32_t i = 0; i < m; ++i) {
    // The offset from u is 1 to n - 1 before wrapping, so v is never u: with n = 10 and u = 9, v
    // is 0 to 8. n must be at least 2.
    std::uint64_t u = rng() % n, v = (u + 1 + rng() % (n - 1)) % n;
    f.entries.push_back((u << 32) | v);
  }
  f.run.n = n;
  f.run.entries = f.entries;
  f.run.positions = f.pos;
  for (std::uint32_t e = 0; e < epochs; ++e) f.run.steps.push_back(1.0 - 0.1 * e), f.run.rho.push_back(e < 2 ? 4.0 : 1.0);
  f.run.alpha = 1.0;
  f.run.beta = ne ? static_cast<double>(m) / n : 2.0;
  f.run.negatives = 2;
  f.run.ne = ne;
  if (ne) {
    std::vector<std::uint32_t> deg(n, 0);
    for (std::uint64_t e : f.entries) deg[e >> 32] += 1;
    // Degrees count only the u end of the entries. A node that starts no entry gets 0 instead of a
    // division by zero.
    for (std::uint32_t c : deg) f.run.inv_degrees.push_back(c ? 1.0f / c : 0.0f);
  }
  f.run.part_constants = constants;
  return f;
}

class SnapTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    auto k = snap::build_kernel(ctx_);
    ASSERT_TRUE(k) << k.error().text();
    kernel_ = *k;
  }
  GpuSnapKernel kernel_;
};

TEST(SnapMask, SmallestCoveringPowerOfTwoMinusOne) {
  // The mask has to cover indices, which end at count - 1: 8 entries use 0 to 7, so 7 is enough,
  // while 9 need 15.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {5, 7}, {8, 7}, {9, 15},
                                                           {134217728, 134217727}};
  for (auto [count, mask] : cases) EXPECT_EQ(snap::permutation_mask(count), mask) << count;
}

TEST_F(SnapTest, OneInvocationMatchesTheRuleOnTheCpu) {
  for (bool ne : {false, true}) {
    Fixture f = make(20, 60, ne, 4, ne ? 3 : 4);
    std::vector<float> want(2 * f.pos.size());
    for (std::size_t i = 0; i < f.pos.size(); ++i)
      want[2 * i] = static_cast<float>(f.pos[i][0]), want[2 * i + 1] = static_cast<float>(f.pos[i][1]);
    cpu_epochs(f.run, want);
    std::vector<std::uint32_t> seen;
    auto r = snap::run(kernel_, f.run, nullptr, [&](std::uint32_t e) { seen.push_back(e); }, nullptr);
    ASSERT_TRUE(r && r->has_value()) << (r ? "declined" : r.error().text());
    EXPECT_EQ((*r)->backend, "gpu (lock-free, 1 part)");
    EXPECT_DOUBLE_EQ((*r)->final_step, f.run.steps.back());
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    for (std::size_t i = 0; i < f.pos.size(); ++i) {
      EXPECT_NEAR(f.pos[i][0], want[2 * i], 1e-4 * (1 + std::abs(want[2 * i]))) << (ne ? "ne " : "snap ") << i;
      EXPECT_NEAR(f.pos[i][1], want[2 * i + 1], 1e-4 * (1 + std::abs(want[2 * i + 1]))) << (ne ? "ne " : "snap ") << i;
    }
  }
}

TEST_F(SnapTest, EdgeCasesOfARun) {
  {
    // Three nodes and one entry are admitted; no epochs rounds the positions to f32.
    Fixture f = make(3, 1, false, 0, 1);
    f.pos[0] = {0.1, 1.0 / 3.0};
    auto r = snap::run(kernel_, f.run, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->final_step, 1.0);
    EXPECT_EQ(f.pos[0][0], static_cast<double>(0.1f));
    EXPECT_EQ(f.pos[0][1], static_cast<double>(1.0f / 3.0f));
  }
  {
    // Two nodes or no entries: declined.
    Fixture two = make(2, 3, false, 2, 1);
    Fixture none = make(5, 1, false, 2, 1);
    none.run.entries = {};
    for (Fixture* f : {&two, &none}) {
      auto r = snap::run(kernel_, f->run, nullptr, nullptr, nullptr);
      // Declining is a successful result that holds no value, which keeps it apart from an error.
      ASSERT_TRUE(r);
      EXPECT_FALSE(r->has_value());
    }
  }
  {
    // A narrow binding limit cuts the entries into parts.
    Fixture f = make(10, 40, false, 2, 5);
    GpuSnapKernel k = kernel_;
    auto report = std::make_shared<GpuReport>(*k.ctx.report);
    // 128 bytes hold 16 entries of 8 bytes, so 40 entries need 3 parts. Positions are not split:
    // 10 nodes take 80 bytes and fit, 17 take 136 and are refused.
    report->granted_limits.max_storage_buffer_binding_size = 8 * 16;
    k.ctx.report = report;
    auto r = snap::run(k, f.run, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().text());
    EXPECT_EQ((*r)->backend, "gpu (lock-free, 3 parts)");
    Fixture big = make(17, 40, false, 2, 5);
    auto too_many = snap::run(k, big.run, nullptr, nullptr, nullptr);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().text(), "unsupported: 17 positions exceed the GPU binding limit");
  }
}

TEST_F(SnapTest, RefusesBadInputAndStopsOnCancelOrNonFiniteResults) {
  Fixture f = make(10, 30, false, 3, 7);
  const std::vector<Pos> before = f.pos;

  std::vector<std::uint64_t> bad = f.entries;
  bad[5] = (std::uint64_t{3} << 32) | 10;
  GpuSnapRun r = f.run;
  r.entries = bad;
  auto out = snap::run(kernel_, r, nullptr, nullptr, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "validation error: SNAP entry 5 joins nodes 3 and 10 of 10");

  std::atomic<bool> cancel{true};
  out = snap::run(kernel_, f.run, &cancel, nullptr, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), DatasetError::Kind::Cancelled);
  // Covers both runs above: neither the refused entry nor the cancelled run may touch the
  // positions.
  EXPECT_EQ(f.pos, before);

  f.pos[2][0] = std::numeric_limits<double>::infinity();
  out = snap::run(kernel_, f.run, nullptr, nullptr, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "GPU SNAP-tFDP produced non-finite positions");
}

// A software driver's buffers are the process's memory: admitted in the process budget
// before any is made and refused like any other admission; a discrete GPU's are not.
TEST_F(SnapTest, HostMemoryDeviceAdmitsItsBuffersInTheProcessBudget) {
  for (bool ne : {false, true}) {
    Fixture f = make(20, 60, ne, 2, 3);
    const std::vector<Pos> before = f.pos;
    // 8 bytes per entry and per position, plus 4 per inverse degree: 480 + 160 + 80 = 720 with ne
    // set. Without degrees 16 bytes take their place, which gives 656.
    const std::uint64_t footprint = 8 * f.entries.size() + 8 * 20 + 4 * (ne ? 20 : 4);
    for (const testing::HostMemoryCase& c : testing::host_memory_cases(footprint)) {
      f.pos = before;
      GpuSnapKernel k = kernel_;
      k.ctx = testing::as_device(k.ctx, c.device_type);
      const budget::SharedBudget memory = budget::MemoryBudget::make(c.limit, [] { return std::uint64_t{0}; });
      auto r = snap::run(k, f.run, nullptr, nullptr, memory);
      if (c.refused) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text().rfind("admission refused: GPU epochs of 20 nodes needs 0.00 GiB; 0.00 of ", 0), 0u)
            << c.name << ": " << r.error().text();
        EXPECT_EQ(f.pos, before) << c.name;
      } else {
        ASSERT_TRUE(r && r->has_value()) << c.name << ": " << (r ? "declined" : r.error().text());
      }
      EXPECT_EQ(memory->peak(), c.peak) << c.name << (ne ? " (ne)" : "");
      // Nothing may stay reserved after a run, whether it was refused or finished.
      EXPECT_EQ(memory->reserved(), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorva::gpu
