// The host edge fill that frames use (row spans a few texels at a time) against the plain
// fill (one triangle row, one texel at a time) on small scenes, texel by texel; and the
// fill's bytes at one thread and at many.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "canvas/host_accum.h"
#include "canvas/program.h"
#include "zorva/base/half.h"

namespace zorva::render::canvas_testing {
namespace {

namespace host = renderer::host;

constexpr std::uint32_t kW = 97, kH = 75;  // three bands of rows, the last one short
constexpr std::size_t kRowHalves = 4 * kW + 12;  // a pitch past the row, as uploads have

// A node at each position, coloured along the palette, with sizes for arrows and loops.
host::Columns columns_at(const std::vector<std::array<float, 2>>& pos) {
  host::Columns c;
  c.pos = pos;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    c.color_t.push_back(static_cast<float>(i % 7) / 6.0f);
    c.size_t.push_back(i % 3 == 0 ? std::nanf("") : static_cast<float>(i % 5) / 4.0f);
    c.inv_out.push_back(1.0f / static_cast<float>(1 + i % 4));
  }
  c.palette = renderer::initial_palette();
  return c;
}

std::vector<std::uint16_t> fill(const host::Columns& c, const renderer::G& g,
                                std::span<const std::array<std::uint32_t, 2>> edges,
                                std::span<const scene::AggIn> aggs, host::Walk walk) {
  std::vector<std::uint16_t> halves(kRowHalves * kH, 0xFFFF);  // NaN where nothing is written
  const host::Layer layer{&g, edges, aggs};
  host::Scratch scratch;
  host::edge_density(c, std::span(&layer, 1), {kW, kH, kRowHalves, halves, std::nullopt}, scratch, walk);
  return halves;
}

// Texel by texel within a rounding of the halves (and the last bits of single precision
// before them), and `absolute` more; a texel one fill leaves empty and the other does not
// fails outright, unless the other lies within `absolute`.
void expect_close(const std::vector<std::uint16_t>& got, const std::vector<std::uint16_t>& want,
                  const std::string& name, float absolute = 0.0f) {
  int bad = 0, shown = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < 4 * kW; ++x) {
      const std::size_t i = y * kRowHalves + x;
      const float a = half::f16_value(got[i]), b = half::f16_value(want[i]);
      const float tolerance = 2e-3f * std::max(std::abs(a), std::abs(b)) + 1.2e-7f + absolute;
      const bool both = (a == 0.0f) == (b == 0.0f) || std::max(std::abs(a), std::abs(b)) <= absolute;
      const bool close = both && std::abs(a - b) <= tolerance;
      if (close) continue;
      ++bad;
      if (shown++ < 5)
        ADD_FAILURE() << name << ": texel " << x / 4 << "," << y << " channel " << x % 4 << ": " << a << " vs " << b;
    }
  EXPECT_EQ(bad, 0) << name;
}

double alpha_sum(const std::vector<std::uint16_t>& h) {
  double s = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) s += half::f16_value(h[y * kRowHalves + 4 * x + 3]);
  return s;
}

renderer::DrawParams params(float edge_px) {
  renderer::DrawParams p;
  p.node_px = 6, p.size_min = 3, p.size_max = 14, p.edge_px = edge_px;
  return p;
}

renderer::G globals_of(const renderer::DrawParams& p, double zoom = 1.0) {
  return renderer::globals(p, {0.0, 0.0, zoom}, {0, 0, kW, kH}, 1.0f, 1.0f, 1.0f);
}

scene::AggIn agg(float x0, float y0, float x1, float y1, float count) {
  return {x0, y0, x1, y1, count, 0xFF3080E0u, 0xFFE08030u};
}

TEST(CanvasHostFill, SpansMatchThePlainFill) {
  // World units are pixels about the target's centre (y up); the target spans ±48.5 by ±37.5
  // and its bands end at y = 5.5 and y = -26.5.
  const std::vector<std::array<float, 2>> pos = {
      {0, 0},      {30, 0},   {0, 30},    {-30, -30}, {40, 11},  {-41, 3},    {3.5f, -36},  {2.5f, 36},
      {-70, -50},  {80, 60},  {12, -5},   {12, -5},   {13.2f, -5}, {-20, 20}, {20.5f, -20.5f}, {-48, -37},
      {-40, 3},    {40, 3.00001f}, {-1e4f, -20}, {1e4f, -19.99999f}, {5, 0}, {10, 0}, {0, -5}};
  const host::Columns cols = columns_at(pos);
  struct Case {
    std::string name;
    renderer::DrawParams p;
    std::vector<std::array<std::uint32_t, 2>> edges;
    std::vector<scene::AggIn> aggs;
  };
  renderer::DrawParams tapered = params(2.0f), arrows = params(1.0f), normed = params(1.5f), solid = params(1.0f);
  tapered.taper = true, tapered.arrows = true;
  renderer::DrawParams tapered_only = params(2.0f);
  tapered_only.taper = true;
  arrows.arrows = true;
  normed.edge_norm = style::EdgeNorm::OutDegree, normed.unmarked_dim = 0.4f;
  renderer::DrawParams both_ends = normed;
  both_ends.directed = false;
  solid.edge_solid = std::array<float, 3>{0.9f, 0.2f, 0.1f};
  const std::vector<std::array<std::uint32_t, 2>> star = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {4, 5}, {5, 0}, {1, 2}};
  const std::vector<Case> cases = {
      {"thin edges at many angles", params(1.0f), star, {}},
      {"wide edges", params(7.0f), star, {}},
      {"tapered with arrows", tapered, star, {}},
      {"arrows cut the ends", arrows, {{0, 1}, {4, 5}, {3, 0}, {13, 14}}, {}},
      {"normalised by out-degree, dimmed", normed, star, {}},
      {"normalised by the degrees of both ends, dimmed", both_ends, star, {}},
      {"one colour", solid, star, {}},
      {"self-loops", params(1.5f), {{0, 0}, {4, 4}, {15, 15}, {13, 13}}, {}},
      {"across the bands", params(2.0f), {{6, 7}, {3, 13}, {13, 0}}, {}},
      {"beyond the target's sides", params(3.0f), {{8, 9}, {8, 0}, {0, 9}, {15, 5}}, {}},
      {"along rows and columns through pixel centres", params(1.0f), {{6, 7}, {5, 4}, {0, 1}, {0, 2}}, {}},
      // Short rows are filled several rows at a time and wide ones on their own: at this
      // width rows on either side of the switch share a group.
      {"rows about as wide as the switch to wide rows", params(4.5f), star, {}},
      // Sides with a tiny column gradient put the bounds of a row far past the target's.
      {"nearly along a row: bounds far past the sides", params(2.0f), {{16, 17}, {18, 19}, {17, 16}}, {}},
      {"degenerate: a point, a piece shorter than its width", params(1.0f), {{10, 11}, {10, 12}, {11, 10}}, {}},
      // A quad's two triangles meet at its diagonal, and tapered their varyings differ
      // off it; here the corners lie on pixel centres and the diagonals pass through
      // centres, each of which belongs to one triangle.
      {"tapered, diagonals through pixel centres", tapered_only, {{0, 20}, {0, 21}, {20, 0}, {22, 0}, {0, 22}}, {}},
      // Nearly along a column and tapered: one side of a row may be bounded by three of
      // the quad's sides, a quad's end by none.
      {"tapered aggregates nearly along a column", params(2.0f), {},
       {agg(5, -30, 5.3f, 30, 900), agg(-5, 30, -5.2f, -30, 50), agg(20, 30, 20, -30, 9000), agg(-30, 2, -29.7f, 1, 300)}},
      {"aggregates", params(1.0f), {},
       {agg(-40, -30, 40, 30, 1), agg(-45, 20, 45, -10, 50), agg(10, -36, 12, 36, 9000), agg(0, 0, 0.2f, 0.1f, 3),
        agg(-60, 0, 60, 1, 200)}},
      {"aggregates then edges", params(1.2f), star, {agg(-40, -30, 40, 30, 4), agg(-10, 30, 30, -30, 700)}},
  };
  for (const Case& c : cases) {
    const renderer::G g = globals_of(c.p);
    const auto plain = fill(cols, g, c.edges, c.aggs, host::Walk::rows);
    const auto spans = fill(cols, g, c.edges, c.aggs, host::Walk::spans);
    if (c.name.starts_with("degenerate")) {
      EXPECT_GT(alpha_sum(plain), 0.0) << c.name << ": the short piece draws";
    } else {
      EXPECT_GT(alpha_sum(plain), 1e-3) << c.name << ": the case draws";
    }
    expect_close(spans, plain, c.name);
  }
}

// At a deep zoom an edge's ends lie millions of pixels or more past the target, or past
// what a float holds: it draws the line it draws at zoom 1 with ends just past the sides
// (one colour, so that what shows is the same part), in both walks; once its length
// squared passes a float's range (zoom 1e30, and 1e200 beyond the range itself) nothing is
// drawn, as on the GPU. The far edge is walked from corners 2^16 pixels out,
// whose varyings, stepped in single precision, are then within 2^16 · 2^-24 = 2^-8 of a
// pixel across the line: that much of a fully covered texel may differ.
TEST(CanvasHostFill, EdgesFarPastTheTargetDrawTheirPartOverIt) {
  struct Case {
    std::string name;
    double zoom;
    std::array<float, 2> a, b;            // world ends at the zoom
    std::array<float, 2> near_a, near_b;  // the same line's ends at zoom 1, just past the sides
  };
  const std::vector<Case> cases = {
      {"through the centre", 1e9, {-3, -2}, {3, 2}, {-60, -40}, {60, 40}},
      {"along a row", 1e9, {-5, 3e-10f}, {4, 3e-10f}, {-60, 0.3f}, {60, 0.3f}},
      {"one end on the target", 1e9, {1e-8f, 1e-8f}, {0, 3}, {10, 10}, {10, 80}},
      {"ends past a 32-bit integer", 1e12, {-3, -2}, {3, 2}, {-60, -40}, {60, 40}},
      {"ends past the 64 bits of snapped coordinates", 1e18, {-3, -2}, {3, 2}, {-60, -40}, {60, 40}},
  };
  renderer::DrawParams p = params(2.0f);
  p.edge_solid = std::array<float, 3>{0.9f, 0.2f, 0.1f};
  const std::vector<std::array<std::uint32_t, 2>> edge = {{0, 1}};
  for (const Case& c : cases)
    for (const host::Walk walk : {host::Walk::rows, host::Walk::spans}) {
      const std::string name = c.name + (walk == host::Walk::rows ? ", rows" : ", spans");
      const auto want = fill(columns_at({c.near_a, c.near_b}), globals_of(p), edge, {}, walk);
      const auto got = fill(columns_at({c.a, c.b}), globals_of(p, c.zoom), edge, {}, walk);
      EXPECT_GT(alpha_sum(want), 1e-3) << name;
      float full = 0.0f;
      for (const std::uint16_t h : want) full = std::max(full, std::isnan(half::f16_value(h)) ? 0.0f : half::f16_value(h));
      expect_close(got, want, name, std::ldexp(full, -8));
    }
  for (const double zoom : {1e30, 1e200})
    EXPECT_EQ(alpha_sum(fill(columns_at({{-3, -2}, {3, 2}}), globals_of(p, zoom), edge, {}, host::Walk::spans)), 0.0)
        << zoom;
}

// Many edges of random ends, widths and kinds, over and beside the target, zoomed so that
// some are long and some shorter than a pixel.
struct Random {
  host::Columns cols;
  std::vector<std::array<std::uint32_t, 2>> edges;
  std::vector<scene::AggIn> aggs;
};
Random random_scene(unsigned seed, int nodes, int edges) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-70.0f, 70.0f);
  std::vector<std::array<float, 2>> pos;
  for (int i = 0; i < nodes; ++i) pos.push_back({u(rng), u(rng)});
  Random r{columns_at(pos), {}, {}};
  for (int i = 0; i < edges; ++i) {
    const std::uint32_t s = rng() % nodes;
    r.edges.push_back({s, i % 50 == 0 ? s : static_cast<std::uint32_t>(rng() % nodes)});
  }
  for (int i = 0; i < edges / 4; ++i)
    r.aggs.push_back(agg(u(rng), u(rng), u(rng), u(rng), static_cast<float>(1 + rng() % 900)));
  return r;
}

TEST(CanvasHostFill, SpansMatchThePlainFillOnRandomScenes) {
  const Random r = random_scene(7, 300, 1500);
  for (const float zoom : {0.7f, 1.0f, 3.0f})
    for (const bool taper : {false, true}) {
      renderer::DrawParams p = params(taper ? 2.5f : 1.3f);
      p.taper = taper, p.arrows = taper, p.edge_norm = taper ? style::EdgeNorm::Length : style::EdgeNorm::None;
      const renderer::G g = globals_of(p, zoom);
      const std::string name = "zoom " + std::to_string(zoom) + (taper ? ", tapered" : "");
      expect_close(fill(r.cols, g, r.edges, r.aggs, host::Walk::spans),
                   fill(r.cols, g, r.edges, r.aggs, host::Walk::rows), name);
    }
}

// The group fill walks each group's quad a row at a time instead of a triangle row at a
// time: against the triangles' walk, for groups of many sizes over, across and beside the
// target, some a pixel wide and some spanning bands, some centred on pixel centres.
TEST(CanvasHostFill, GroupRowsMatchTheTrianglesRows) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-70.0f, 70.0f), spread(0.0f, 12.0f);
  std::vector<scene::GroupIn> groups = {{0, 0, 0, 40, 0xC04080F0u}, {10, -5, 3, 900, 0xFF20A040u},
                                        {-48, 37, 6, 5, 0x8000FF00u}, {0, 5.5f, 20, 3000, 0xFFFFFFFFu}};
  for (int i = 0; i < 300; ++i)
    groups.push_back({u(rng), u(rng), spread(rng), static_cast<float>(1 + rng() % 2000),
                      0xFF000000u | static_cast<std::uint32_t>(rng() & 0xFFFFFF)});
  for (const double zoom : {0.4, 1.0, 2.5}) {
    const renderer::G g = globals_of(params(1.0f), zoom);
    auto fill_groups = [&](host::Walk walk) {
      std::vector<std::uint16_t> halves(kRowHalves * kH, 0xFFFF);
      host::Scratch scratch;
      host::group_density(g, groups, {kW, kH, kRowHalves, halves, std::nullopt}, scratch, walk);
      return halves;
    };
    const auto rows = fill_groups(host::Walk::rows);
    EXPECT_GT(alpha_sum(rows), 1e-3) << zoom;
    expect_close(fill_groups(host::Walk::spans), rows, "groups at zoom " + std::to_string(zoom));
  }
}

// Frames fill two rows of a group's quad at a time in wide lanes where the machine has
// them: the bytes are those of one row at a time, for an overview's groups a few pixels
// across and overlapping, wide ones past the target's sides, cut bands, groups with no
// cover, and a part of the target.
TEST(CanvasHostFill, GroupRowsTwoAtATimeGiveTheBytesOfOneAtATime) {
  struct Case {
    std::string name;
    float spread_max;
    double zoom;
    std::optional<raster::Part> part;
  };
  const std::vector<Case> cases = {{"overview", 2.0f, 0.17, std::nullopt},
                                   {"overview at zoom 1", 2.0f, 1.0, std::nullopt},
                                   {"wide", 12.0f, 2.5, std::nullopt},
                                   {"part of the target", 6.0f, 1.0, raster::Part{13, 20, 71, 53}}};
  for (const Case& c : cases) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-60.0f / static_cast<float>(c.zoom), 60.0f / static_cast<float>(c.zoom));
    std::uniform_real_distribution<float> spread(0.0f, c.spread_max);
    std::vector<scene::GroupIn> groups = {{0, 0, 1, 0, 0xFF808080u}, {3, 3, 1, 40, 0x00FFFFFFu}};
    for (int i = 0; i < 600; ++i)
      groups.push_back({u(rng), u(rng), spread(rng), static_cast<float>(1 + rng() % 300),
                        (static_cast<std::uint32_t>(rng() % 256) << 24) | static_cast<std::uint32_t>(rng() & 0xFFFFFF)});
    const renderer::G g = globals_of(params(1.0f), c.zoom);
    auto fill_groups = [&](host::Walk walk) {
      std::vector<std::uint16_t> halves(kRowHalves * kH, 0);  // zeros outside the part
      host::Scratch scratch;
      host::group_density(g, groups, {kW, kH, kRowHalves, halves, c.part}, scratch, walk);
      return halves;
    };
    const auto single = fill_groups(host::Walk::single_rows);
    EXPECT_GT(alpha_sum(single), 1e-3) << c.name;
    EXPECT_TRUE(fill_groups(host::Walk::spans) == single) << c.name;
  }
}

// A group's cover is its Gaussian, peak · alpha · exp(-d² / 2 var2) at each centre of its
// square above the threshold: against the library's exp in double precision, within a
// rounding of the halves, for groups of several spreads, one across a band's end and two
// overlapping. Texels within rounding of the square's side or of the threshold are skipped.
TEST(CanvasHostFill, GroupCoverIsTheGaussian) {
  const std::vector<scene::GroupIn> groups = {{0, 0, 6, 500, 0xFF808080u}, {20.3f, -9.7f, 2.5f, 40, 0xC0FF0000u},
                                              {-25.2f, 16.6f, 0.3f, 3, 0xFF00FF00u}, {-21, 14, 4, 90, 0x80FFFFFFu}};
  const renderer::G g = globals_of(params(1.0f), 1.0);
  std::vector<std::uint16_t> halves(kRowHalves * kH, 0xFFFF);
  host::Scratch scratch;
  host::group_density(g, groups, {kW, kH, kRowHalves, halves, std::nullopt}, scratch);
  int compared = 0, bad = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      double want = 0;
      bool unsure = false;
      for (const scene::GroupIn& gr : groups) {
        const double r0 = g.node_px * 0.5, s = gr.spread * g.zoom, var2 = s * s * 0.5 + r0 * r0 * 0.25;
        const double hs = 3.0 * std::sqrt(var2) + 1.0, peak = gr.count * r0 * r0 / (2.0 * var2);
        const double ox = x + 0.5 - (kW * 0.5 + gr.cx * g.zoom), oy = (kH * 0.5 - gr.cy * g.zoom) - (y + 0.5);
        if (std::abs(std::abs(ox) - hs) < 1e-3 || std::abs(std::abs(oy) - hs) < 1e-3) unsure = true;
        if (std::abs(ox) > hs || std::abs(oy) > hs) continue;
        const double cover = peak * ((gr.color >> 24) / 255.0) * std::exp(-(ox * ox + oy * oy) / (2.0 * var2));
        if (cover > 0.0005 && cover < 0.002) unsure = true;
        if (cover > 0.001) want += cover / renderer::kGroupScale;
      }
      if (unsure) continue;
      ++compared;
      const double got = half::f16_value(halves[y * kRowHalves + 4 * x + 3]);
      if (std::abs(got - want) <= 1e-3 * want + 1e-7) continue;
      if (++bad <= 5) ADD_FAILURE() << "texel " << x << "," << y << ": " << got << ", want " << want;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(compared, static_cast<int>(kW * kH) / 2);
}

// Bands run in parallel but each texel sums its fragments in drawing order within one
// band: the bytes do not depend on how many threads there are.
TEST(CanvasHostFill, SameBytesAtOneThreadAndAtMany) {
  const Random r = random_scene(11, 400, 4000);
  const renderer::G g = globals_of(params(1.5f), 1.3);
  std::vector<std::uint16_t> one, many;
  {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
    one = fill(r.cols, g, r.edges, r.aggs, host::Walk::spans);
  }
  {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
    many = fill(r.cols, g, r.edges, r.aggs, host::Walk::spans);
  }
  EXPECT_GT(alpha_sum(one), 1.0);
  EXPECT_TRUE(one == many);
}

// A frame's quads keep their set-up in working memory the next frame reuses: a fill
// after others (more quads, self-loops where this one has edges, the plain walk) gives
// the bytes of a fill with fresh memory.
TEST(CanvasHostFill, ReusedScratchGivesTheBytesOfAFreshOne) {
  const Random big = random_scene(3, 300, 3000), r = random_scene(13, 300, 800);
  std::vector<std::array<std::uint32_t, 2>> loops;
  for (std::uint32_t i = 0; i < 800; ++i) loops.push_back({i % 300, i % 300});
  const renderer::G g = globals_of(params(1.5f), 1.2);
  auto fill_with = [&](host::Scratch& scratch, std::span<const std::array<std::uint32_t, 2>> edges,
                       std::span<const scene::AggIn> aggs, host::Walk walk) {
    std::vector<std::uint16_t> halves(kRowHalves * kH, 0xFFFF);
    const host::Layer layer{&g, edges, aggs};
    host::edge_density(r.cols, std::span(&layer, 1), {kW, kH, kRowHalves, halves, std::nullopt}, scratch, walk);
    return halves;
  };
  const auto fresh = fill(r.cols, g, r.edges, r.aggs, host::Walk::spans);
  EXPECT_GT(alpha_sum(fresh), 1.0);
  host::Scratch scratch;
  (void)fill_with(scratch, big.edges, big.aggs, host::Walk::spans);
  EXPECT_TRUE(fill_with(scratch, r.edges, r.aggs, host::Walk::spans) == fresh) << "after a larger frame";
  (void)fill_with(scratch, loops, {}, host::Walk::spans);
  EXPECT_TRUE(fill_with(scratch, r.edges, r.aggs, host::Walk::spans) == fresh) << "after self-loops";
  (void)fill_with(scratch, big.edges, {}, host::Walk::rows);
  EXPECT_TRUE(fill_with(scratch, r.edges, r.aggs, host::Walk::spans) == fresh) << "after the plain walk";
}

// An edge's quad reaches its half width (three at a tapered start) past its line, and a
// loop's its circle beside a node: short wide lines and loops on large nodes are taller
// than their lengths. The bins hold no more than edge_bins_bytes asks for them.
TEST(CanvasHostFill, WideEdgesAndLoopsHoldNoMoreBinsThanAsked) {
  struct Case {
    std::string name;
    float edge_px, size_max;
    bool taper, loops;
  };
  const std::vector<Case> cases = {
      {"short wide lines", 80.0f, 14.0f, false, false},
      {"short tapered lines", 32.0f, 14.0f, true, false},
      {"loops on large nodes", 1.0f, 80.0f, false, true},
  };
  constexpr std::uint32_t kTall = 512;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-48.0f, 48.0f), y(-256.0f, 256.0f), dx(-3.0f, 3.0f);
  std::vector<std::array<float, 2>> pos;
  for (int i = 0; i < 1500; ++i) {
    const std::array<float, 2> a{x(rng), y(rng)};
    pos.push_back(a), pos.push_back({a[0] + dx(rng), a[1] + 0.1f * dx(rng)});
  }
  host::Columns cols = columns_at(pos);
  std::fill(cols.size_t.begin(), cols.size_t.end(), 1.0f);  // every node as large as the largest
  for (const Case& c : cases) {
    renderer::DrawParams p = params(c.edge_px);
    p.size_max = c.size_max, p.taper = c.taper;
    const renderer::G g = renderer::globals(p, {0.0, 0.0, 1.0}, {0, 0, kW, kTall}, 1.0f, 1.0f, 1.0f);
    std::vector<std::array<std::uint32_t, 2>> edges;
    double length = 0.0;
    for (std::uint32_t i = 0; i + 1 < pos.size(); i += 2) {
      edges.push_back({i, c.loops ? i : i + 1});
      if (!c.loops) length += std::hypot(pos[i + 1][0] - pos[i][0], pos[i + 1][1] - pos[i][1]);
    }
    std::vector<std::uint16_t> halves(kRowHalves * kTall, 0);
    const host::Layer layer{&g, edges, {}};
    host::Scratch scratch;
    host::edge_density(cols, std::span(&layer, 1), {kW, kTall, kRowHalves, halves, std::nullopt}, scratch);
    const std::uint64_t held = scratch.bins_held_bytes();
    const std::uint64_t asked =
        host::edge_bins_bytes(edges.size(), length, host::edge_reach_px(p, 1.0f), 0, kTall);
    EXPECT_LE(held, asked) << c.name;
    // An edge meeting b >= 1 bands is asked at most 2 + b entries: within three times.
    EXPECT_LE(asked, 3 * held) << c.name;
  }
}

// The four-at-a-time conversion the fills use agrees with the scalar one bit for bit: a sweep over
// every exponent with mantissas near the rounding boundaries and spread between them, of
// both signs, with infinities, NaNs, subnormals and the overflow edge; lengths that leave
// a remainder for the scalar tail.
TEST(CanvasHostFill, HalvesAgreeWithTheScalarConversion) {
  std::vector<float> in;
  const std::uint32_t mants[] = {0, 1, 0xfff, 0x1000, 0x1001, 0x1fff, 0x2000, 0x3000, 0x7fefff, 0x7ff000, 0x7fffff};
  for (std::uint32_t e = 0; e < 256; ++e)
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      for (std::uint32_t m : mants) in.push_back(std::bit_cast<float>(sign | (e << 23) | m));
      for (std::uint32_t m = 0; m < 0x800000u; m += 0x1357b) in.push_back(std::bit_cast<float>(sign | (e << 23) | m));
    }
  for (std::uint32_t u : {0x477fefffu, 0x477ff000u, 0x477ff001u, 0x33000000u, 0x33000001u, 0x387fffffu, 0x38800000u})
    in.push_back(std::bit_cast<float>(u));
  for (const std::size_t n : {in.size(), in.size() - 3, std::size_t{5}}) {
    std::vector<std::uint16_t> got(n, 0xABCD);
    half::f16_bits(std::span(in).first(n), got);
    int bad = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (got[i] != half::f16_bits(in[i]) && bad++ < 5)
        ADD_FAILURE() << std::hex << std::bit_cast<std::uint32_t>(in[i]) << ": " << got[i] << " vs "
                      << half::f16_bits(in[i]);
    EXPECT_EQ(bad, 0) << n;
  }
}

}  // namespace
}  // namespace zorva::render::canvas_testing
