#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
      // Rows are walked two at a time: a level side ends a piece on either of the two.
      {"level, an odd number of rows", 10.3f, 20.5f, 90.6f, 20.5f, 4},
      {"level, three rows above a bins' border", 10.3f, 31.5f, 90.6f, 31.5f, 4},
      {"level, one row below a bins' border", 10.3f, 30.6f, 90.6f, 30.6f, 3},
      {"upright, ends within bins", 50.5f, 3.3f, 50.5f, 96.5f, 5},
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

// Wide strips ink their middle fully, so there every pixel centre shows how many fragments it
// got: exactly one, whether the seams between pieces, the split inside a bent piece or the
// bins' borders pass through pixel centres, and never more than one anywhere.
TEST(EdgeFill, SeamsAndBinBordersGiveEachPixelCentreOneFragment) {
  struct Case {
    const char* name;
    float p[4][2];  // p0, c1, c2, p1
    std::uint32_t pieces;
  };
  // Bins are 512 × 32: x = 512 and y = 32, 64, 96 are their borders.
  const Case cases[] = {
      {"upright: sides and level seams on pixel centres", {{512, 8.5f}, {512, 35.1666667f}, {512, 61.8333333f}, {512, 88.5f}}, 10},
      {"level: sides and upright seams on pixel centres", {{470.5f, 32}, {503.8333333f, 32}, {537.1666667f, 32}, {570.5f, 32}}, 10},
      {"diagonal over a bins' corner", {{480.3f, 10.7f}, {506.9f, 37.2f}, {533.5f, 63.7f}, {560.1f, 90.2f}}, 12},
      {"steep, backwards", {{530.6f, 95.2f}, {520.5f, 64.6f}, {510.3f, 34.0f}, {500.2f, 3.4f}}, 7},
      {"an arch: bent pieces split in two", {{440, 95}, {440, 15}, {590, 15}, {590, 95}}, 24},
      {"an arch of few pieces", {{300, 90}, {320, 10}, {400, 10}, {420, 90}}, 5},
      {"over the target's corner", {{-20.5f, 50}, {6.5f, 30}, {33.5f, 10}, {60.5f, -10}}, 5},
      // Where it turns upright a piece's far cross-section lies within its near one's rows:
      // three of its sides bound it from one side.
      {"an upright turn", {{561.9f, 93.6f}, {570.3f, 65.4f}, {570.1f, 37.2f}, {561.6f, 9.1f}}, 12},
  };
  constexpr std::uint32_t kW = 1100, kH = 100;
  constexpr float kHalf = 6.0f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EdgeInst e{};
    std::copy(k.p[0], k.p[0] + 2, e.p0), std::copy(k.p[1], k.p[1] + 2, e.c1);
    std::copy(k.p[2], k.p[2] + 2, e.c2), std::copy(k.p[3], k.p[3] + 2, e.p1);
    e.col0 = e.col1 = 0xffffffffu;
    e.half_w = kHalf;
    e.weight = 1.0f;
    e.flags = (k.pieces << 8) | (k.pieces << 24);
    EdgeFill fill;
    fill.clear(kW, kH);
    fill.add(std::span(&e, 1), {0.5f, 1.0f, 0.0f, 0.0f, 1.0f});
    const std::span<const float> t = fill.texels();
    // The pieces' middles run along the chords between the curve's points at the pieces' ends.
    double cx[33], cy[33];
    for (std::uint32_t i = 0; i <= k.pieces; ++i) {
      const double s = static_cast<double>(i) / k.pieces, u = 1 - s;
      cx[i] = u * u * u * k.p[0][0] + 3 * u * u * s * k.p[1][0] + 3 * u * s * s * k.p[2][0] + s * s * s * k.p[3][0];
      cy[i] = u * u * u * k.p[0][1] + 3 * u * u * s * k.p[1][1] + 3 * u * s * s * k.p[2][1] + s * s * s * k.p[3][1];
    }
    const auto from_chords = [&](double px, double py) {
      double best = 1e30;
      for (std::uint32_t i = 0; i < k.pieces; ++i) {
        const double dx = cx[i + 1] - cx[i], dy = cy[i + 1] - cy[i];
        const double f = std::clamp(((px - cx[i]) * dx + (py - cy[i]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(px - cx[i] - f * dx, py - cy[i] - f * dy));
      }
      return best;
    };
    int ones = 0, wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const float* v = &t[(std::size_t{y} * kW + x) * 4];
        const double px = x + 0.5, py = y + 0.5;
        const bool near_box = px > std::min({k.p[0][0], k.p[1][0], k.p[2][0], k.p[3][0]}) - 10 &&
                              px < std::max({k.p[0][0], k.p[1][0], k.p[2][0], k.p[3][0]}) + 10 &&
                              py > std::min({k.p[0][1], k.p[1][1], k.p[2][1], k.p[3][1]}) - 10 &&
                              py < std::max({k.p[0][1], k.p[1][1], k.p[2][1], k.p[3][1]}) + 10;
        const double d = near_box ? from_chords(px, py) : 1e30;
        // Well inside, away from the flat ends; or well outside.
        const bool middle = d <= kHalf - 1 && std::hypot(px - cx[0], py - cy[0]) >= kHalf + 1 &&
                            std::hypot(px - cx[k.pieces], py - cy[k.pieces]) >= kHalf + 1;
        const bool far = d >= kHalf + 1.5;
        const bool ok = v[0] == v[3] && v[1] == v[3] && v[2] == v[3] && v[3] <= 1.0f && (!middle || v[3] == 1.0f) &&
                        (!far || v[3] == 0.0f);
        ones += middle;
        if (!ok && wrong++ < 5) ADD_FAILURE() << "texel " << x << "," << y << ": " << v[3] << (middle ? ", want 1" : "");
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ones, 200);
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

// Long straight strips across the fill reach far more bins than two a piece: what a batch
// of them holds stays within what add_bytes asks for it, and is drawn as a batch of short
// runs draws it.
TEST(EdgeFill, LongPiecesAcrossTheFillHoldWhatIsAskedForThem) {
  constexpr std::uint32_t kSide = 1024;
  std::vector<EdgeInst> batch;
  for (std::uint32_t i = 0; i < 1500; ++i) {
    EdgeInst e{};
    // From the top border to the bottom one, fanned across: each piece spans every row of bins.
    const float x0 = 3.5f + static_cast<float>(i % 1000) * 1.017f, x1 = static_cast<float>(kSide) - x0;
    e.p0[0] = x0, e.p0[1] = -4.0f, e.p1[0] = x1, e.p1[1] = static_cast<float>(kSide) + 4.0f;
    e.c1[0] = x0 + (x1 - x0) / 3, e.c1[1] = e.p0[1] + (e.p1[1] - e.p0[1]) / 3;
    e.c2[0] = x0 + 2 * (x1 - x0) / 3, e.c2[1] = e.p0[1] + 2 * (e.p1[1] - e.p0[1]) / 3;
    e.col0 = 0xff2040ffu, e.col1 = 0xffff4020u;
    e.half_w = i % 3 == 0 ? 6.0f : 0.8f;
    e.weight = 0.25f;
    // Straight: one piece, or two for some.
    const std::uint32_t pieces = i % 7 == 0 ? 2 : 1;
    e.flags = (pieces << 8) | (pieces << 24);
    batch.push_back(e);
  }
  std::uint64_t pieces = 0;
  for (const EdgeInst& e : batch) pieces += e.flags >> 24;
  const EdgeFillParams p{0.5f, 1.0f / 1024, 1.0f, 0.0f, 1.0f};
  EdgeFill fill;
  fill.clear(kSide, kSide);
  fill.add(batch, p);
  const std::uint64_t ask = fill.add_bytes(batch.size(), pieces, kSide, kSide);
  // Each piece spans all 32 rows of bins, at least 32 entries where two were counted.
  EXPECT_LE(fill.held_bytes(), ask);
  EXPECT_LE(ask, 2 * fill.held_bytes() + (std::uint64_t{1} << 20));

  // Drawn a strip a run, the parts drawn one after the other give the same sums.
  EdgeFill single(1);
  single.clear(kSide, kSide);
  single.add(batch, p);
  EXPECT_TRUE(std::ranges::equal(fill.texels(), single.texels()));
  EXPECT_TRUE(std::ranges::any_of(fill.texels(), [](float v) { return v > 0; }));
}

}  // namespace
}  // namespace zorva::compose
