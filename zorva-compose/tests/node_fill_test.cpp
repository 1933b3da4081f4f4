#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <tbb/global_control.h>

#include "node_fill.h"
#include "zorva/base/half.h"
#include "zorva/render/style/color.h"

namespace zorva::compose {
namespace {

constexpr std::uint32_t kSize = 96;

// The glow pass's fragment rule in double precision, at pixel centre (x, y): zero outside the
// node's square (3r + 1 from its centre, left and top sides in, right and bottom out) and
// where the pass discards the fragment.
double want_light(const NodeInst& n, double glow, double min_half, int x, int y) {
  const double r = std::max<double>(n.r, min_half * 1.4), ext = 3 * r + 1;
  const double cx = x + 0.5, cy = y + 0.5;
  if (!(cx >= n.p[0] - ext && cx < n.p[0] + ext && cy >= n.p[1] - ext && cy < n.p[1] + ext)) return 0;
  const double share = n.r / r, alpha = (n.color >> 24) / 255.0 * share * share;
  const double d = std::hypot(cx - n.p[0], cy - n.p[1]);
  const double a = std::clamp(r - d + 0.5, 0.0, 1.0) * alpha;
  const double t = std::max(d - r, 0.0) / (0.8 * std::max(r, 1.5));
  const double e = glow * (0.12 * a + 0.45 * std::exp(-0.5 * t * t) * (1 - a));
  return e > 1e-6 ? e : 0;
}

// One node's light lands where its square reaches and nowhere else, each texel as the
// fragment rule gives it: the square's sides on pixel centres, a node narrower than the
// thinnest drawn, one across the target's border, one without glow.
TEST(NodeFill, OneNodeFollowsTheFragmentRule) {
  struct Case {
    const char* name;
    float x, y, r, glow;
  };
  const Case cases[] = {
      {"sides on pixel centres", 40.5f, 30.5f, 2.0f, 1.0f},  // square from 33.5 to 47.5
      {"wide", 47.35f, 50.8f, 9.4f, 0.7f},
      {"thinner than drawn", 20.2f, 70.9f, 0.3f, 2.0f},
      {"across the corner", 3.7f, 90.1f, 4.0f, 1.0f},
      {"without glow", 50.0f, 50.0f, 5.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NodeInst n{{k.x, k.y}, k.r, 0xc080a040u, 7, 0};
    NodeFill fill;
    fill.clear(kSize, kSize);
    const NodeFillParams p{1.0f, k.glow, 0.0f, 0.0f, 0.0f};
    fill.add(std::span(&n, 1), p);
    using zorva::render::style::srgb_decode;
    const float rgb[3] = {srgb_decode(0x40 / 255.0f), srgb_decode(0xa0 / 255.0f), srgb_decode(0x80 / 255.0f)};
    int lit = 0, wrong = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
      for (int x = 0; x < static_cast<int>(kSize); ++x) {
        const double want = want_light(n, k.glow, p.min_half, x, y);
        const float v[4] = {fill.at(x, y, 0), fill.at(x, y, 1), fill.at(x, y, 2), fill.at(x, y, 3)};
        lit += want > 0;
        bool ok = std::abs(v[3] - want) <= 1e-5 * want + 1e-9 && (want > 0) == (v[3] > 0);
        for (int c = 0; c < 3; ++c) ok = ok && std::abs(v[c] - rgb[c] * v[3]) <= 1e-6 * v[3];
        if (!ok && wrong++ < 5) ADD_FAILURE() << "texel " << x << "," << y << ": " << v[3] << ", want " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lit > 0, k.glow > 0);
  }
  // The square's sides on pixel centres: the left and top ones are in, the others out.
  NodeInst n{{40.5f, 30.5f}, 2.0f, 0xffffffffu, 7, 0};
  NodeFill fill;
  fill.clear(kSize, kSize);
  fill.add(std::span(&n, 1), {1.0f, 1.0f, 0.0f, 0.0f, 0.0f});
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return fill.at(x, y, 3); };
  EXPECT_GT(at(33, 30), 0.0f);
  EXPECT_GT(at(40, 23), 0.0f);
  EXPECT_EQ(at(47, 30), 0.0f);
  EXPECT_EQ(at(40, 37), 0.0f);
  EXPECT_GT(at(46, 36), 0.0f);
}

// The disc pass's fragment rule in double precision at pixel centre (x, y), premultiplied:
// a sphere lit from the upper left, its share k of the shade, zero outside the disc.
std::array<double, 4> want_ink(const NodeInst& n, double shading, double min_half, int x, int y) {
  const double r = std::max<double>(n.r, min_half * 1.4);
  const double ux = x + 0.5 - n.p[0], uy = y + 0.5 - n.p[1], d = std::hypot(ux, uy);
  const double share = n.r / r;
  const double a = std::clamp(r - d + 0.5, 0.0, 1.0) * (n.color >> 24) / 255.0 * share * share;
  if (!(a > 0)) return {};
  const double qx = ux / r, qy = uy / r, z = std::sqrt(std::max(0.0, 1 - qx * qx - qy * qy));
  const double len = std::sqrt(0.45 * 0.45 + 0.55 * 0.55 + 0.7 * 0.7);
  const double l[3] = {-0.45 / len, -0.55 / len, 0.7 / len};
  const double ndl = qx * l[0] + qy * l[1] + z * l[2];
  const double shine = std::pow(std::max(0.0, 2 * ndl * z - l[2]), 24);
  const double t = std::clamp((r - 2) / 4, 0.0, 1.0), k = shading * t * t * (3 - 2 * t);
  const double shade = 1 + (0.45 + 0.75 * std::max(0.0, ndl) - 1) * k;
  std::array<double, 4> out{0, 0, 0, a};
  for (int c = 0; c < 3; ++c) {
    out[c] = (zorva::render::style::srgb_decode(((n.color >> (8 * c)) & 0xff) / 255.0f) * shade + shine * 0.35 * k) * a;
  }
  return out;
}

// Discs follow the fragment rule, each laid over the ones before: shaded and flat, a node
// narrower than the thinnest drawn, one across the target's corner, a clear one, and two
// overlapping where the later one's alpha lets the first show through.
TEST(NodeFill, DiscsFollowTheFragmentRuleInOrder) {
  struct Case {
    const char* name;
    std::vector<NodeInst> nodes;
    float shading;
  };
  const std::vector<Case> cases = {
      {"shaded", {{{40.3f, 30.6f}, 12.0f, 0xffc08040u, 1, 0}}, 1.0f},
      {"flat", {{{40.3f, 30.6f}, 12.0f, 0xffc08040u, 1, 0}}, 0.0f},
      {"half shaded, small", {{{20.5f, 60.5f}, 3.0f, 0xc040a0f0u, 1, 0}}, 0.5f},
      {"thinner than drawn", {{{70.2f, 70.9f}, 0.3f, 0xff808080u, 1, 0}}, 1.0f},
      {"across the corner", {{{2.7f, 93.1f}, 8.0f, 0xe0ffffffu, 1, 0}}, 1.0f},
      {"clear", {{{50.0f, 50.0f}, 9.0f, 0x00ffffffu, 1, 0}}, 1.0f},
      {"overlapping", {{{44.0f, 48.0f}, 14.0f, 0xff2040ffu, 1, 0}, {{56.0f, 50.0f}, 10.0f, 0x80ff4020u, 2, 0}}, 0.8f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NodeFill fill;
    fill.clear(kSize, kSize);
    const NodeFillParams p{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, k.shading};
    fill.add(k.nodes, p, kNodeDiscs);
    int inked = 0, wrong = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
      for (int x = 0; x < static_cast<int>(kSize); ++x) {
        std::array<double, 4> want{};
        for (const NodeInst& n : k.nodes) {
          const std::array<double, 4> src = want_ink(n, k.shading, p.min_half, x, y);
          for (int c = 0; c < 4; ++c) want[c] = src[c] + want[c] * (1 - src[3]);
        }
        inked += want[3] > 0;
        bool ok = (want[3] > 0) == (fill.disc_at(x, y, 3) > 0);
        for (int c = 0; c < 4; ++c) ok = ok && std::abs(fill.disc_at(x, y, c) - want[c]) <= 2e-5;
        if (!ok && wrong++ < 5) ADD_FAILURE() << "texel " << x << "," << y << ": alpha " << fill.disc_at(x, y, 3) << ", want " << want[3];
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(inked > 0, (k.nodes[0].color >> 24) != 0);
    EXPECT_EQ(fill.empty(kNodeDiscs), inked == 0);
    EXPECT_TRUE(fill.empty(kNodeGlow));
  }
}

// Twinkle adds to a node's glow by its seed and the time: a node whose flare is at its peak
// glows brighter than its neighbour's flare-less twin; with twinkle and no glow, a node
// between flares draws nothing.
TEST(NodeFill, TwinkleFlaresSomeNodes) {
  NodeFill fill;
  std::vector<NodeInst> nodes;
  for (std::uint32_t s = 0; s < 64; ++s) nodes.push_back({{48.0f, 48.0f}, 3.0f, 0xffffffffu, s, 0});
  std::vector<float> light;
  for (const NodeInst& n : nodes) {
    fill.clear(kSize, kSize);
    fill.add(std::span(&n, 1), {1.0f, 0.0f, 1.0f, 0.5f, 2.0f});
    light.push_back(fill.at(48, 48, 3));
  }
  const auto [lo, hi] = std::ranges::minmax(light);
  EXPECT_EQ(lo, 0.0f);  // between flares
  EXPECT_GT(hi, 0.0f);
  EXPECT_GT(std::ranges::count(light, 0.0f), 32);
}

// Overlapping nodes sum (and their discs lie) in batch order: a batch added in two parts
// gives the same bits as the whole, on one thread as on all; clearing starts again from zero.
TEST(NodeFill, BatchesAddUpInOrderOnAnyThreads) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-10.0f, 700.0f), rad(0.2f, 14.0f);
  std::vector<NodeInst> nodes(3000);
  for (NodeInst& n : nodes) n = {{pos(rng), pos(rng) * 0.2f}, rad(rng), static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()), 0};
  const NodeFillParams p{1.0f, 0.8f, 2.0f, 1.0f, 0.7f, 0.6f};
  const auto draw = [&](std::size_t split, unsigned layers = kNodeGlow) {
    NodeFill f;
    f.clear(700, 140);
    f.add(std::span(nodes).first(split), p, layers);
    f.add(std::span(nodes).subspan(split), p, layers);
    std::vector<float> out(f.texels().begin(), f.texels().end());
    if (layers & kNodeDiscs) out.insert(out.end(), f.disc_texels().begin(), f.disc_texels().end());
    return out;
  };
  const std::vector<float> whole = draw(nodes.size());
  EXPECT_EQ(draw(1234), whole);
  // The discs drawn in the same walk leave the light as it was.
  const unsigned both = kNodeGlow | kNodeDiscs;
  const std::vector<float> with_discs = draw(nodes.size(), both);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), with_discs.begin()));
  EXPECT_EQ(draw(1234, both), with_discs);
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(draw(nodes.size()), whole);
    EXPECT_EQ(draw(nodes.size(), both), with_discs);
  }
  EXPECT_GT(std::ranges::count_if(whole, [](float v) { return v > 0; }), 50000);
  EXPECT_GT(std::ranges::count_if(std::span(with_discs).subspan(whole.size()), [](float v) { return v > 0; }), 20000);
  NodeFill f;
  f.clear(700, 140);
  f.add(nodes, p, both);
  f.clear(700, 140);
  EXPECT_TRUE(std::ranges::all_of(f.texels(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::ranges::all_of(f.disc_texels(), [](float v) { return v == 0; }));
}


// The halves uploaded are the helper's rounding of every texel of either layer, a row's
// last texels past a multiple of four included, from faint glow tails (subnormal halves)
// to bright piles, and the padding after each row is left alone.
TEST(NodeFill, HalvesRoundEveryTexelAsTheHelperDoes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-10.0f, 140.0f), rad(0.2f, 6.0f);
  std::vector<NodeInst> nodes(40);
  for (NodeInst& n : nodes) n = {{pos(rng), pos(rng)}, rad(rng), static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()), 0};
  constexpr std::uint32_t w = 131, h = 97;
  constexpr std::size_t pitch = 4 * w + 12;
  NodeFill f;
  f.clear(w, h);
  f.add(nodes, {1.0f, 0.02f, 0.0f, 0.0f, 0.0f, 0.7f}, kNodeGlow | kNodeDiscs);
  for (const NodeLayers layer : {kNodeGlow, kNodeDiscs}) {
    std::vector<std::uint16_t> out(pitch * h, 0xabcd);
    f.to_halves({w, h, pitch, out, std::nullopt}, layer);
    std::size_t wrong = 0, subnormal = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          const float v = layer == kNodeGlow ? f.at(x, y, c) : f.disc_at(x, y, c);
          const std::uint16_t got = out[y * pitch + 4 * x + c];
          subnormal += got != 0 && got < 0x400;
          if (got != half::f16_bits(v) && wrong++ < 5) ADD_FAILURE() << x << "," << y << "," << c << ": " << v << " as " << got;
        }
      }
      for (std::size_t i = 4 * w; i < pitch; ++i) EXPECT_EQ(out[y * pitch + i], 0xabcd);
    }
    EXPECT_EQ(wrong, 0u);
    if (layer == kNodeGlow) {
      EXPECT_GT(subnormal, 100u);
    }
  }
}

}  // namespace
}  // namespace zorva::compose
