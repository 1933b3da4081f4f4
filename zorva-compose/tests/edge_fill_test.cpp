#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "edge_fill.h"

namespace zorva::compose {
namespace {

// A straight strip cut into pieces gives every pixel centre one fragment, the seams between
// pieces and the target's borders included: each texel holds the coverage its distance from
// the centre line gives, nothing beyond the ends.
TEST(EdgeFill, StraightStripsCoverEachPixelOnce) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    std::uint32_t pieces;
  };
  const Case cases[] = {
      {"level", 10.3f, 20.7f, 90.6f, 20.7f, 4},
      {"upright", 40.5f, 5.2f, 40.5f, 90.3f, 8},
      {"diagonal", 12.2f, 15.1f, 80.9f, 70.4f, 4},
      {"steep, backwards", 47.9f, 90.3f, 40.4f, 5.2f, 2},
      {"across the borders", -30.5f, 50.2f, 130.7f, 60.9f, 16},
  };
  constexpr float kHalf = 1.6f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EdgeInst e{};
    e.p0[0] = k.x0, e.p0[1] = k.y0, e.p1[0] = k.x1, e.p1[1] = k.y1;
    e.c1[0] = k.x0 + (k.x1 - k.x0) / 3, e.c1[1] = k.y0 + (k.y1 - k.y0) / 3;
    e.c2[0] = k.x0 + 2 * (k.x1 - k.x0) / 3, e.c2[1] = k.y0 + 2 * (k.y1 - k.y0) / 3;
    e.col0 = e.col1 = 0xffffffffu;
    e.half_w = kHalf;
    e.weight = 1.0f;
    e.flags = (k.pieces << 8) | (k.pieces << 24);
    EdgeFill fill;
    fill.clear(100, 100);
    fill.add(std::span(&e, 1), {0.5f, 1.0f, 0.0f, 0.0f, 1.0f});
    const std::span<const float> t = fill.texels();
    const double dx = k.x1 - k.x0, dy = k.y1 - k.y0, len = std::hypot(dx, dy);
    int inked = 0, wrong = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        const double px = x + 0.5 - k.x0, py = y + 0.5 - k.y0;
        const double along = (px * dx + py * dy) / len, dist = std::abs(px * dy - py * dx) / len;
        const float* v = &t[(static_cast<std::size_t>(y) * 100 + x) * 4];
        if (std::abs(along) < 0.01 || std::abs(along - len) < 0.01) continue;  // on a cap: either side
        const bool inside = along > 0 && along < len;
        const double want = inside ? std::clamp(kHalf - dist + 0.5, 0.0, 1.0) : 0.0;
        inked += want > 0;
        // White ink: each colour channel carries the weight too.
        const bool ok = std::abs(v[3] - want) <= 3e-3 && v[0] == v[3] && v[1] == v[3] && v[2] == v[3];
        if (!ok && wrong++ < 5) ADD_FAILURE() << "texel " << x << "," << y << ": " << v[3] << ", want " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inked, 100);
  }
}

// A batch added in two parts, or drawn in runs of pieces, sums as the whole batch does; clearing starts again from zero.
TEST(EdgeFill, BatchesAddUpAndClearForgets) {
  EdgeInst a{}, b{};
  for (EdgeInst* e : {&a, &b}) {
    e->half_w = 1.0f;
    e->weight = 0.5f;
    e->col0 = 0xff2040ffu;
    e->col1 = 0xffff4020u;
    e->flags = (8u << 8) | (8u << 24);
  }
  const float pa[8] = {5, 5, 20, 60, 50, 70, 90, 20}, pb[8] = {90, 10, 60, 30, 40, 40, 8, 95};
  std::copy(pa, pa + 2, a.p0), std::copy(pa + 2, pa + 4, a.c1), std::copy(pa + 4, pa + 6, a.c2), std::copy(pa + 6, pa + 8, a.p1);
  std::copy(pb, pb + 2, b.p0), std::copy(pb + 2, pb + 4, b.c1), std::copy(pb + 4, pb + 6, b.c2), std::copy(pb + 6, pb + 8, b.p1);
  const EdgeInst both[2] = {a, b};
  const EdgeFillParams p{0.5f, 1.0f / 1024, 1.0f, 0.0f, 1.0f};
  EdgeFill whole, parts;
  whole.clear(100, 100);
  whole.add(both, p);
  parts.clear(100, 100);
  parts.add(std::span(&a, 1), p);
  parts.add(std::span(&b, 1), p);
  EXPECT_TRUE(std::ranges::equal(whole.texels(), parts.texels()));
  // Drawn in runs of a few pieces, the batch gives the same sums.
  for (std::size_t run : {1, 7, 8, 9}) {
    EdgeFill runs(run);
    runs.clear(100, 100);
    runs.add(both, p);
    EXPECT_TRUE(std::ranges::equal(whole.texels(), runs.texels())) << "runs of " << run;
  }
  EXPECT_TRUE(std::ranges::any_of(whole.texels(), [](float v) { return v > 0; }));
  parts.clear(100, 100);
  EXPECT_TRUE(std::ranges::all_of(parts.texels(), [](float v) { return v == 0; }));
}

}  // namespace
}  // namespace zorva::compose
