// Frame drawing on the GPU against the CPU reference, pixel by pixel, for small scenes
// covering every pipeline; and the renderer's upload and frame rules (crossfade, layer
// exchange, target sets, nothing drawn before the node columns exist).
#include <chrono>
#include <functional>

#include "canvas/renderer_impl.h"
#include "canvas_fixture.h"

namespace zorva::render::canvas_testing {
namespace {

using std::chrono::milliseconds;

constexpr std::array<double, 4> kDark{0.05, 0.05, 0.07, 1.0};
constexpr std::array<double, 4> kLight{0.97, 0.97, 0.96, 1.0};

DrawParams dark_params() {
  DrawParams p;
  p.node_px = 6, p.size_min = 3, p.size_max = 14, p.edge_px = 1.2f, p.edge_alpha = 0.4f;
  return p;
}

std::vector<scene::GroupIn> random_groups(unsigned seed, int n, float half) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-half, half), spread(0.0f, 6.0f), count(1.0f, 400.0f);
  std::vector<scene::GroupIn> g;
  for (int i = 0; i < n; ++i)
    g.push_back({u(rng), u(rng), i == 0 ? 0.0f : spread(rng), count(rng),
                 style::pack_rgba({static_cast<float>(rng() % 256) / 255.0f, static_cast<float>(rng() % 256) / 255.0f,
                                   static_cast<float>(rng() % 256) / 255.0f, i % 5 == 2 ? 0.6f : 1.0f})});
  return g;
}

std::vector<scene::AggIn> random_aggs(unsigned seed, int n, float half) {
  std::mt19937 rng(seed);  // 32-bit draws
  std::uniform_real_distribution<float> u(-half, half);
  const float counts[] = {1, 3, 40, 700, 12000};
  std::vector<scene::AggIn> a;
  for (int i = 0; i < n; ++i)
    a.push_back({u(rng), u(rng), u(rng), u(rng), counts[i % 5], 0xFF0000FFu | (static_cast<std::uint32_t>(rng()) & 0x00FFFF00u),
                 0xFF00FF00u | (static_cast<std::uint32_t>(rng()) & 0x00FF00FFu)});
  a.push_back({1, 1, 1.2f, 1.1f, 5, 0xFFFFFFFFu, 0xFFFFFFFFu});  // shorter than half a pixel
  return a;
}

void add_marks(TestCanvas& c) {
  c.marks.assign(c.pos.size(), 0);
  c.mark_list.resize(3);
  c.mark_list[0].has_color = true, c.mark_list[0].color = {0.95f, 0.2f, 0.3f, 1}, c.mark_list[0].size = 1.8f;
  c.mark_list[1].has_color = false, c.mark_list[1].size = 0.6f;
  c.mark_list[2].has_color = true, c.mark_list[2].color = {0.2f, 0.9f, 0.4f, 1}, c.mark_list[2].size = 1.0f;
  for (std::uint32_t v = 0; v < c.pos.size(); ++v)
    if (v % 5 == 1) c.marks[v] = static_cast<std::uint8_t>(1 + v % 3);
  c.marked = scene::collect_marked(c.marks);
}

struct Golden {
  std::string name;
  std::function<TestCanvas()> canvas;
  std::function<void(Frame&)> frame;
};

std::vector<Golden> goldens() {
  std::vector<Golden> g;
  g.push_back({"dark-nodes-edges", [] { return random_canvas(1, 30, 40, 40); },
               [](Frame& f) {
                 f.clear = kDark;
                 f.main = dark_params();
               }});
  g.push_back({"light-arrows-taper-length",
               [] { return random_canvas(2, 24, 36, 30); },
               [](Frame& f) {
                 f.clear = kLight;
                 f.camera = {7.3, -4.1, 1.5};
                 f.main = dark_params();
                 f.main.light = true, f.main.arrows = true, f.main.taper = true, f.main.edge_norm = style::EdgeNorm::Length;
                 f.main.edge_alpha = 0.6f, f.main.edge_px = 2.0f;
                 f.overlay = f.main;
               }});
  g.push_back({"groups-glow",
               [] {
                 TestCanvas c = random_canvas(3, 10, 0, 40);
                 c.packet.groups = random_groups(3, 12, 40);
                 return c;
               },
               [](Frame& f) {
                 f.clear = kDark;
                 f.main = dark_params();
                 f.main.dim = 0.9f;
               }});
  g.push_back({"groups-light-no-glow-unmarked",
               [] {
                 TestCanvas c = random_canvas(4, 12, 0, 40);
                 c.glow = 0.0f;
                 c.packet.groups = random_groups(4, 9, 40);
                 add_marks(c);
                 return c;
               },
               [](Frame& f) {
                 f.clear = kLight;
                 f.main = dark_params();
                 f.main.light = true, f.main.unmarked_dim = 0.5f;
               }});
  g.push_back({"aggregates-marks",
               [] {
                 TestCanvas c = random_canvas(5, 20, 0, 40);
                 c.packet.aggs = random_aggs(5, 14, 45);
                 c.packet.edge_kind = scene::EdgeKind::Aggregated;
                 c.packet.agg_depth = 3;
                 add_marks(c);
                 return c;
               },
               [](Frame& f) {
                 f.clear = kDark;
                 f.main = dark_params();
                 f.main.unmarked_dim = 0.5f, f.main.arrows = true, f.main.edge_norm = style::EdgeNorm::Length;
               }});
  g.push_back({"focus-overlay-halos",
               [] {
                 TestCanvas c = random_canvas(6, 26, 44, 40);
                 for (std::uint32_t v : {2u, 5u, 9u}) c.ov_nodes.push_back(v);
                 c.ov_edges = {{2, 5}, {5, 9}, {9, 2}, {5, 5}};
                 c.selected = {5, 11, 17};
                 return c;
               },
               [](Frame& f) {
                 f.clear = kDark;
                 f.main = dark_params();
                 f.main.cross_dim = 0.7f, f.main.edge_norm = style::EdgeNorm::OutDegree, f.main.edge_dim = 0.8f;
                 f.overlay = dark_params();
                 f.overlay.edge_solid = std::array<float, 3>{1.0f, 0.6f, 0.1f};
                 f.overlay.edge_alpha = 0.9f, f.overlay.edge_px = 2.5f, f.overlay.arrows = true;
               }});
  g.push_back({"undirected-degree-length",
               [] {
                 TestCanvas c = random_canvas(8, 24, 60, 35);
                 c.directed = false;
                 return c;
               },
               [](Frame& f) {
                 f.clear = kDark;
                 f.main = dark_params();
                 f.main.directed = false, f.main.edge_alpha = 0.7f, f.main.edge_px = 2.0f;
                 f.main.edge_norm = style::EdgeNorm::OutDegree;
               }});
  g.push_back({"solid-edges-far-centre",
               [] {
                 TestCanvas c = random_canvas(7, 20, 30, 30);
                 for (Vec2& p : c.pos) p = {p[0] + 100000.3f, p[1] - 200000.7f};
                 return c;
               },
               [](Frame& f) {
                 f.clear = kDark;
                 f.camera = {100000.3, -200000.7, 1.25};
                 f.main = dark_params();
                 f.main.edge_solid = std::array<float, 3>{0.4f, 0.7f, 1.0f};
               }});
  return g;
}

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, const std::array<double, 4>& c) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::lround(c[i % 4] * 255.0));
  return out;
}

void expect_close(const std::string& name, const std::vector<std::uint8_t>& gpu, const Picture& ref,
                  const std::vector<std::uint8_t>& base) {
  dump(name + ".gpu", ref.w, ref.h, gpu);
  dump(name + ".ref", ref.w, ref.h, ref.rgba);
  ASSERT_EQ(gpu.size(), ref.rgba.size());
  const Comparison c = compare(gpu, ref, base);
  EXPECT_EQ(c.off_by_more, 0u) << name << ": " << c.off_by_more << " pixels differ by more than one step (max "
                               << c.max_diff << "); first " << c.first;
  // Enough is drawn to mean something, and little is left out as ambiguous.
  EXPECT_GT(c.drawn, ref.w * ref.h / 20) << name;
  EXPECT_LT(c.ambiguous, ref.w * ref.h / 50) << name;
}

class CanvasGolden : public CanvasTest {};

TEST_F(CanvasGolden, ScenesMatchTheReference) {
  const std::uint32_t w = 96, h = 80;
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host})
    for (const Golden& gcase : goldens()) {
      const std::string name = gcase.name + (mode == Accumulation::Host ? "-host" : "");
      SCOPED_TRACE(name);
      const TestCanvas c = gcase.canvas();
      Frame f;
      f.target_w = w, f.target_h = h;
      f.viewport = {0, 0, w, h};
      gcase.frame(f);
      Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
      c.upload(r);
      const std::vector<std::uint8_t> gpu = gpu_picture(ctx_, r, w, h, {f});
      expect_close(name, gpu, draw(c.inputs(), f), filled(w, h, *f.clear));
    }
}

TEST_F(CanvasGolden, ViewportRectangleWithoutClearKeepsTheRest) {
  const std::uint32_t w = 96, h = 80;
  TestCanvas c = random_canvas(8, 24, 30, 40);
  c.packet.groups = random_groups(8, 5, 30);
  Frame first;
  first.target_w = w, first.target_h = h;
  first.viewport = {0, 0, w, h};
  first.clear = kDark;
  first.main = dark_params();
  Frame second = first;
  second.viewport = {21, 13, 60, 50};
  second.clear.reset();
  second.camera = {5.5, 3.25, 2.0};
  second.main.light = true;
  const Picture before = draw(c.inputs(), first);
  Picture after = draw(c.inputs(), second, &before.rgba);
  for (std::size_t i = 0; i < after.ambiguous.size(); ++i) after.ambiguous[i] |= before.ambiguous[i];
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host}) {
    Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
    c.upload(r);
    const std::vector<std::uint8_t> gpu = gpu_picture(ctx_, r, w, h, {first, second});
    expect_close(mode == Accumulation::Host ? "viewport-no-clear-host" : "viewport-no-clear", gpu, after, before.rgba);
  }
}

TEST_F(CanvasGolden, BgraTargetsDrawTheSamePicture) {
  const std::uint32_t w = 64, h = 48;
  const TestCanvas c = random_canvas(9, 16, 20, 30);
  Frame f;
  f.target_w = w, f.target_h = h;
  f.viewport = {0, 0, w, h};
  f.clear = kDark;
  f.main = dark_params();
  Renderer rgba = make_renderer();
  Renderer bgra = make_renderer(platform::TextureFormat::Bgra8Unorm);
  c.upload(rgba);
  c.upload(bgra);
  const auto a = gpu_picture(ctx_, rgba, w, h, {f});
  auto b = gpu_picture(ctx_, bgra, w, h, {f}, platform::TextureFormat::Bgra8Unorm);
  for (std::size_t i = 0; i < b.size(); i += 4) std::swap(b[i], b[i + 2]);
  EXPECT_EQ(a, b);
}

TEST_F(CanvasGolden, HostAndGpuAccumulationAgreeMidCrossfade) {
  // Two edge layers at once (original edges fading out, aggregates fading in) with
  // groups: the accumulation on the host against the GPU passes.
  const std::uint32_t w = 96, h = 80;
  TestCanvas c = random_canvas(14, 30, 50, 40);
  c.packet.groups = random_groups(14, 8, 40);
  scene::Packet agg = c.packet;
  agg.edges.clear();
  agg.aggs = random_aggs(14, 12, 40);
  agg.edge_kind = scene::EdgeKind::Aggregated;
  agg.agg_depth = 2;
  Frame f;
  f.target_w = w, f.target_h = h;
  f.viewport = {0, 0, w, h};
  f.clear = kDark;
  f.main = dark_params();
  f.main.taper = true, f.main.arrows = true;
  std::vector<std::vector<std::uint8_t>> pictures;
  using clock = std::chrono::steady_clock;
  const clock::time_point t0{std::chrono::seconds(500)};
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host}) {
    Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
    r.impl().clock = [&t0] { return t0 + milliseconds(120); };
    c.upload(r);
    r.impl().clock = [&t0] { return t0; };
    ASSERT_TRUE(renderer::set_packet(r, agg, c.src, c.dst, true));
    r.impl().clock = [&t0] { return t0 + milliseconds(120); };
    const platform::Texture t = target(ctx_, w, h);
    EXPECT_TRUE(draw_frame(ctx_, r, t, f));
    pictures.push_back(read_back(ctx_, t));
    dump(mode == Accumulation::Host ? "crossfade-host" : "crossfade", w, h, pictures.back());
  }
  // The host sums in single precision and rounds once; the GPU rounds every blend to half
  // precision. One step apart at most.
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  int worst = 0;
  for (std::size_t i = 0; i < pictures[0].size(); ++i)
    worst = std::max(worst, std::abs(int{pictures[0][i]} - int{pictures[1][i]}));
  EXPECT_LE(worst, 1);
}

// Weighted by degree, an undirected edge takes the mean of its two ends' shares: the
// picture is the same whichever end each edge was stored with, byte for byte on the host.
// The GPU interpolates a reversed quad's corners in another order and rounds each blend to
// half precision, so there a texel may differ by one step. A directed edge takes its
// source's share, so there reversing the edges changes the picture.
TEST_F(CanvasGolden, DegreeWeightedPicturesOfUndirectedEdgesIgnoreTheStoredEnd) {
  const std::uint32_t w = 96, h = 80;
  // A hub with a fan, so that its share and its leaves' differ by a factor of twenty.
  TestCanvas base = random_canvas(9, 30, 40, 38);
  for (std::uint32_t v = 1; v < 20; ++v) {
    base.src.push_back(0);
    base.dst.push_back(v);
    base.packet.edges.push_back(static_cast<std::uint32_t>(base.src.size() - 1));
  }
  const auto written = [&](bool directed, int swap) {  // 0 none, 1 every edge, 2 every other one
    TestCanvas c = base;
    c.directed = directed;
    for (std::size_t e = 0; e < c.src.size(); ++e)
      if (swap == 1 || (swap == 2 && e % 2 == 1)) std::swap(c.src[e], c.dst[e]);
    return c;
  };
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host})
    for (const bool directed : {false, true}) {
      const std::string name = std::string(directed ? "directed" : "undirected") + (mode == Accumulation::Host ? "-host" : "");
      SCOPED_TRACE(name);
      Frame f;
      f.target_w = w, f.target_h = h;
      f.viewport = {0, 0, w, h};
      f.clear = kDark;
      f.main = dark_params();
      f.main.edge_norm = style::EdgeNorm::OutDegree, f.main.directed = directed, f.main.edge_alpha = 0.7f;
      std::vector<std::vector<std::uint8_t>> pictures;
      for (const int swap : {0, 1, 2}) {
        Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
        const TestCanvas c = written(directed, swap);
        c.upload(r);
        pictures.push_back(gpu_picture(ctx_, r, w, h, {f}));
        dump("degree-" + name + "-" + std::to_string(swap), w, h, pictures.back());
      }
      const int step = mode == Accumulation::Host ? 0 : 1;
      for (const int swap : {1, 2}) {
        ASSERT_EQ(pictures[swap].size(), pictures[0].size());
        int worst = 0;
        for (std::size_t i = 0; i < pictures[0].size(); ++i)
          worst = std::max(worst, std::abs(int{pictures[swap][i]} - int{pictures[0][i]}));
        if (directed) {
          EXPECT_GT(worst, 8) << swap;
        } else {
          EXPECT_LE(worst, step) << swap;
        }
      }
    }
}

// Colour positions on and beside every half step between palette entries: the shader
// must pick the entry the CPU's table lookup picks (legend, packed colours), or a node
// and its legend swatch disagree. Entries differ by 37 steps of blue from their
// neighbours, so one entry off shows plainly.
TEST_F(CanvasGolden, PaletteEntriesAgreeWithTheCpuLookupAtHalfSteps) {
  const std::uint32_t w = 240, h = 232, cols = w / 8;
  TestCanvas c;
  c.palette.clear();
  for (int i = 0; i < 256; ++i)
    c.palette.push_back({static_cast<float>(i) / 255.0f, static_cast<float>(255 - i) / 255.0f,
                         static_cast<float>(i * 37 % 256) / 255.0f, 1.0f});
  std::vector<float> positions{0.0f, 1.0f, 0.5f / 255.0f, 254.5f / 255.0f};
  for (int k = 0; k < 255; k += 2) {
    const float half_step = (static_cast<float>(k) + 0.5f) / 255.0f;
    positions.push_back(half_step);
    positions.push_back(std::nextafter(half_step, 0.0f));
    positions.push_back(std::nextafter(half_step, 1.0f));
  }
  ASSERT_LE(positions.size(), std::size_t{cols} * (h / 8));
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    const std::uint32_t col = i % cols, row = i / cols;
    // Centres on pixel centres: world x grows right, y up, camera at the origin.
    c.pos.push_back({static_cast<float>(col * 8) + 4.5f - static_cast<float>(w) / 2,
                     static_cast<float>(h) / 2 - (static_cast<float>(row * 8) + 4.5f)});
    c.color.push_back(positions[i]);
    c.size.push_back(std::nanf(""));
    c.packet.node_ids.push_back(i);
  }
  Renderer r = make_renderer();
  c.upload(r);
  Frame f;
  f.viewport = {0, 0, w, h};
  f.clear = std::array<double, 4>{0, 0, 0, 1};
  f.main.node_px = 6;
  const std::vector<std::uint8_t> img = gpu_picture(ctx_, r, w, h, {f});
  ASSERT_EQ(img.size(), std::size_t{w} * h * 4);
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    const std::size_t px = (std::size_t{i / cols} * 8 + 4) * w + (i % cols) * 8 + 4;
    const std::size_t want = style::table_index(positions[i]);
    EXPECT_EQ(int{img[px * 4 + 2]}, static_cast<int>(want * 37 % 256))
        << "colour position " << positions[i] << " (x 255 = " << positions[i] * 255.0f << ") should pick entry " << want
        << "; red reads " << int{img[px * 4]};
  }
}

// Nodes as points against nodes as quads and the reference: marks of three sizes, a
// light and a dark background, discs across the viewport's sides (a point's centre may lie
// outside it), a viewport rectangle inside the target, and the focus overlay's nodes.
TEST_F(CanvasGolden, PointNodesDrawTheQuadsPicture) {
  const std::uint32_t w = 96, h = 80;
  struct Case {
    std::string name;
    std::function<TestCanvas()> canvas;
    std::function<void(Frame&)> frame;
  };
  const std::vector<Case> cases{
      {"points-dark-marks",
       [] {
         TestCanvas c = random_canvas(31, 70, 0, 45);
         add_marks(c);
         return c;
       },
       [](Frame& f) { f.clear = kDark; }},
      {"points-light-unmarked-dim",
       [] {
         TestCanvas c = random_canvas(32, 70, 0, 45);
         add_marks(c);
         return c;
       },
       [](Frame& f) {
         f.clear = kLight;
         f.main.light = true, f.main.unmarked_dim = 0.5f, f.main.dim = 0.8f;
       }},
      {"points-across-the-sides",
       [] {
         // Centres up to 5 px outside each side, every disc reaching in.
         TestCanvas c = random_canvas(33, 0, 0, 1);
         for (int i = 0; i < 36; ++i) {
           const float t = static_cast<float>(i) / 36.0f, out = static_cast<float>(i % 6) - 0.5f;
           const float x = -48.0f + 96.0f * t, y = -40.0f + 80.0f * t;
           const Vec2 at[4] = {{x, 40.0f + out}, {x, -40.0f - out}, {-48.0f - out, y}, {48.0f + out, y}};
           for (const Vec2& p : at) {
             c.pos.push_back(p);
             c.color.push_back(t);
             c.size.push_back(1.0f);
             c.packet.node_ids.push_back(static_cast<std::uint32_t>(c.pos.size() - 1));
           }
         }
         return c;
       },
       [](Frame& f) { f.clear = kDark; }},
      {"points-viewport-overlay",
       [] {
         TestCanvas c = random_canvas(34, 50, 0, 30);
         c.ov_nodes = {3, 8, 13, 21};
         c.selected = {8, 30};
         return c;
       },
       [](Frame& f) {
         f.clear = kLight;
         f.viewport = {17, 9, 64, 56};
         f.camera = {2.5, -1.25, 1.3};
         f.main.light = true;
         f.overlay = f.main;
         f.overlay.node_px = 9;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TestCanvas c = k.canvas();
    Frame f;
    f.target_w = w, f.target_h = h;
    f.viewport = {0, 0, w, h};
    f.main = f.overlay = dark_params();
    k.frame(f);
    Renderer points = make_renderer();
    Renderer quads = make_renderer();
    quads.impl().max_point_size = 0;
    c.upload(points);
    c.upload(quads);
    ASSERT_TRUE(renderer::nodes_as_points(points.impl(), f.main, f.overlay));
    ASSERT_FALSE(renderer::nodes_as_points(quads.impl(), f.main, f.overlay));
    const std::vector<std::uint8_t> by_points = gpu_picture(ctx_, points, w, h, {f});
    const std::vector<std::uint8_t> by_quads = gpu_picture(ctx_, quads, w, h, {f});
    ASSERT_EQ(by_points.size(), by_quads.size());
    int worst = 0;
    for (std::size_t i = 0; i < by_points.size(); ++i)
      worst = std::max(worst, std::abs(int{by_points[i]} - int{by_quads[i]}));
    EXPECT_LE(worst, 1);
    const Comparison cmp = compare(by_points, draw(c.inputs(), f), {});
    dump(k.name, w, h, by_points);
    EXPECT_EQ(cmp.off_by_more, 0u) << cmp.first;
  }
}

// A node wider than the adapter's largest point, its centre left of the viewport and its
// rim inside: as a point it would shrink to that largest side and miss the viewport, so
// the frame's nodes are drawn as quads.
// A suite of its own: an adapter without wide points skips it, and only it shows so.
class WidePointCanvas : public CanvasGolden {};

TEST_F(WidePointCanvas, NodesWiderThanAPointAreDrawnAsQuads) {
  const std::uint32_t w = 96, h = 80;
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    Renderer r = make_renderer();
    const float widest = r.impl().max_point_size;
    if (widest <= 0.0f) GTEST_SKIP() << "the adapter draws no wide points";
    TestCanvas c = random_canvas(35, 40, 0, 40);
    for (float& s : c.size) s = std::nanf("");  // the default diameter
    // Its rim 20 px inside the viewport's left side.
    const float diam = widest + 40.0f;
    c.pos.push_back({-48.0f - (0.5f * diam - 20.0f), 3.0f});
    c.color.push_back(0.3f);
    c.size.push_back(1.0f);
    c.packet.node_ids.insert(c.packet.node_ids.begin(), static_cast<std::uint32_t>(c.pos.size() - 1));
    Frame f;
    f.target_w = w, f.target_h = h;
    f.viewport = {0, 0, w, h};
    f.clear = light ? kLight : kDark;
    f.main = f.overlay = dark_params();
    f.main.light = f.overlay.light = light;
    f.main.size_max = diam;
    c.upload(r);
    EXPECT_FALSE(renderer::nodes_as_points(r.impl(), f.main, f.overlay));
    const std::vector<std::uint8_t> gpu = gpu_picture(ctx_, r, w, h, {f});
    expect_close(light ? "wide-node-light" : "wide-node-dark", gpu, draw(c.inputs(), f), filled(w, h, *f.clear));
  }
}

// ---- upload and frame rules ----

class CanvasRules : public CanvasTest {};

TEST_F(CanvasRules, NothingIsRecordedBeforeTheNodeColumns) {
  const std::uint32_t w = 32, h = 32;
  const TestCanvas c = random_canvas(10, 8, 6, 10);
  Renderer full = make_renderer();
  c.upload(full);
  Renderer fresh = make_renderer();
  Frame f;
  f.viewport = {0, 0, w, h};
  f.clear = kLight;
  f.main = dark_params();
  Frame other = f;
  other.clear = kDark;
  const platform::Texture t = target(ctx_, w, h);
  draw_frame(ctx_, full, t, f);
  const std::vector<std::uint8_t> drawn = read_back(ctx_, t);
  EXPECT_NE(drawn, filled(w, h, kLight));
  // Not even the clear runs.
  EXPECT_FALSE(draw_frame(ctx_, fresh, t, other));
  EXPECT_EQ(read_back(ctx_, t), drawn);
}

TEST_F(CanvasRules, PacketLayersExchangeOnlyWhenTheRepresentationChanges) {
  Renderer r = make_renderer();
  TestCanvas c = random_canvas(11, 10, 12, 10);
  c.upload(r);
  auto& impl = r.impl();
  using clock = std::chrono::steady_clock;
  const clock::time_point t0{std::chrono::seconds(1000)};
  clock::time_point now = t0;
  impl.clock = [&now] { return now; };
  const platform::Buffer originals = impl.current.edge_ends.buffer;

  // Same kind: replaced in place, no crossfade.
  ASSERT_TRUE(renderer::set_packet(r, c.packet, c.src, c.dst, true));
  EXPECT_EQ(impl.current.edge_ends.buffer, originals);
  EXPECT_FALSE(impl.crossfade_start.has_value());

  // To aggregates with animate: the originals fade out over 0.35 s.
  scene::Packet agg = c.packet;
  agg.edges.clear();
  agg.aggs = random_aggs(11, 4, 10);
  agg.edge_kind = scene::EdgeKind::Aggregated;
  agg.agg_depth = 2;
  ASSERT_TRUE(renderer::set_packet(r, agg, c.src, c.dst, true));
  EXPECT_EQ(impl.previous.edge_ends.buffer, originals);
  EXPECT_EQ(impl.previous.edge_count, 12u);
  EXPECT_EQ(impl.current.agg_count, agg.aggs.size());
  ASSERT_TRUE(impl.crossfade_start.has_value());
  now = t0 + milliseconds(100);
  EXPECT_EQ(renderer::edge_draw_list(impl, renderer::crossfade_factor(impl.crossfade_start, now)).size(), 2u);
  Frame f;
  f.viewport = {0, 0, 16, 16};
  f.clear = kDark;
  const platform::Texture t = target(ctx_, 16, 16);
  EXPECT_TRUE(draw_frame(ctx_, r, t, f));  // mid-crossfade: ask for another frame
  now = t0 + milliseconds(351);
  EXPECT_FALSE(draw_frame(ctx_, r, t, f));
  EXPECT_EQ(renderer::edge_draw_list(impl, 1.0f).size(), 1u);

  // A change of depth alone exchanges too; without animate the old layer draws nothing.
  agg.agg_depth = 3;
  ASSERT_TRUE(renderer::set_packet(r, agg, c.src, c.dst, false));
  EXPECT_FALSE(impl.crossfade_start.has_value());
  EXPECT_EQ(impl.previous.agg_count, 0u);
  EXPECT_EQ(impl.previous.depth, 2u);
  EXPECT_EQ(impl.current.depth, 3u);

  // To no edges from a layer that held none: no crossfade.
  scene::Packet none = c.packet;
  none.edges.clear();
  none.edge_kind = scene::EdgeKind::None;
  ASSERT_TRUE(renderer::set_packet(r, none, c.src, c.dst, false));  // current: kind 0, empty
  ASSERT_TRUE(renderer::set_packet(r, agg, c.src, c.dst, false));   // current: aggregates
  scene::Packet empty_aggs = agg;
  empty_aggs.aggs.clear();
  ASSERT_TRUE(renderer::set_packet(r, empty_aggs, c.src, c.dst, false));  // same kind, now empty
  ASSERT_TRUE(renderer::set_packet(r, none, c.src, c.dst, true));
  EXPECT_FALSE(impl.crossfade_start.has_value());
  EXPECT_TRUE(renderer::edge_draw_list(impl, 1.0f).empty());
}

TEST_F(CanvasRules, TargetSetsFollowTheViewportSize) {
  Renderer r = make_renderer();
  TestCanvas c = random_canvas(12, 12, 10, 20);
  c.packet.groups = random_groups(12, 3, 20);
  c.upload(r);
  const auto& impl = r.impl();
  const platform::Texture t = target(ctx_, 64, 64);
  auto frame = [&](Viewport v) {
    Frame f;
    f.viewport = v;
    f.clear = kDark;
    f.main = f.overlay = dark_params();
    draw_frame(ctx_, r, t, f);
  };
  frame({0, 0, 40, 30});
  const platform::Texture edge_tex = impl.edge_targets.density, group_tex = impl.group_targets.density;
  EXPECT_EQ(impl.edge_targets.width, 40u);
  EXPECT_EQ(impl.group_targets.height, 30u);
  frame({10, 10, 40, 30});  // same size elsewhere: reused
  EXPECT_EQ(impl.edge_targets.density, edge_tex);
  EXPECT_EQ(impl.group_targets.density, group_tex);
  frame({0, 0, 0, 50});  // zero width counts as 1
  EXPECT_EQ(impl.edge_targets.width, 1u);
  EXPECT_EQ(impl.group_targets.height, 50u);
  EXPECT_FALSE(impl.edge_targets.density == edge_tex);
}

// A redraw whose host fills would read what the last frame's read copies them again
// instead. Every change of what a fill reads must still draw what a renderer that saw
// only the changed state draws; a redraw of the changed view must too.
TEST_F(CanvasRules, HostFillsAreReusedOnlyWhileNothingTheyReadChanges) {
  const std::uint32_t w = 80, h = 64;
  TestCanvas start = random_canvas(21, 30, 60, 40);
  start.packet.groups = random_groups(21, 6, 40);
  Frame f0;
  f0.viewport = {0, 0, w, h};
  f0.clear = kDark;
  f0.main = f0.overlay = dark_params();
  f0.main.edge_norm = style::EdgeNorm::OutDegree;
  scene::Packet agg = start.packet;
  agg.edges.clear();
  agg.aggs = random_aggs(21, 12, 40);
  agg.edge_kind = scene::EdgeKind::Aggregated;
  agg.agg_depth = 2;
  // Each case changes the frame it draws next, or hands the renderer something new.
  struct Change {
    const char* name;
    std::function<void(Frame&)> frame;
    std::function<void(Renderer&, const TestCanvas&)> hand;
  };
  const auto keep = [](Frame&) {};
  const auto nothing = [](Renderer&, const TestCanvas&) {};
  TestCanvas moved = start;
  for (std::size_t v = 0; v < moved.pos.size(); v += 3) moved.pos[v][0] += 4.0f;
  TestCanvas recolored = start;
  for (float& t : recolored.color) t = 1.0f - t;
  TestCanvas fewer = start;
  fewer.packet.edges.resize(fewer.packet.edges.size() / 2);
  fewer.packet.groups.pop_back();
  const std::vector<Change> changes = {
      {"nothing", keep, nothing},
      {"camera moved", [](Frame& f) { f.camera = {3.5, -2.0, 1.0}; }, nothing},
      {"zoomed", [](Frame& f) { f.camera.zoom = 2.5; }, nothing},
      {"edge weight", [](Frame& f) { f.main.edge_alpha = 0.8f; }, nothing},
      {"positions", keep,
       [&](Renderer& r, const TestCanvas&) { ASSERT_TRUE(renderer::set_positions(r, moved.pos, {2, 0})); }},
      {"colours", keep,
       [&](Renderer& r, const TestCanvas&) { ASSERT_TRUE(renderer::set_node_columns(r, recolored.scene())); }},
      {"out-degrees", keep,
       [](Renderer& r, const TestCanvas& c) {
         ASSERT_TRUE(renderer::set_inverse_out_degrees(r, std::vector<float>(c.pos.size(), 0.25f)));
       }},
      {"edges and groups", keep,
       [&](Renderer& r, const TestCanvas& c) {
         ASSERT_TRUE(renderer::set_packet(r, fewer.packet, c.src, c.dst, false));
       }},
      {"crossfade to aggregates", keep,
       [&](Renderer& r, const TestCanvas& c) { ASSERT_TRUE(renderer::set_packet(r, agg, c.src, c.dst, true)); }},
  };
  using clock = std::chrono::steady_clock;
  const clock::time_point t0{std::chrono::seconds(2000)};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    Frame f1 = f0;
    change.frame(f1);
    clock::time_point now = t0;
    auto make = [&] {
      Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, Accumulation::Host);
      r.impl().clock = [&now] { return now; };
      start.upload(r);
      return r;
    };
    // One renderer draws the start, takes the change, and draws twice: mid-crossfade
    // where there is one, then at the end of the frame's time.
    Renderer seen = make();
    const platform::Texture t = target(ctx_, w, h);
    draw_frame(ctx_, seen, t, f0);
    change.hand(seen, start);
    now = t0 + milliseconds(60);
    draw_frame(ctx_, seen, t, f1);
    now = t0 + milliseconds(120);
    draw_frame(ctx_, seen, t, f1);
    const std::vector<std::uint8_t> again = read_back(ctx_, t);
    // The other sees only the changed state.
    now = t0;
    Renderer fresh = make();
    change.hand(fresh, start);
    now = t0 + milliseconds(120);
    const std::vector<std::uint8_t> expected = gpu_picture(ctx_, fresh, w, h, {f1});
    EXPECT_EQ(again, expected);
  }
}

// Software adapters hand the driver only the packet's nodes whose quads may reach the
// viewport. A quad that reaches it by its size or by a part of itself stays; one wholly
// beside it goes; what cannot be placed stays; the order is kept.
TEST(CanvasShownNodes, KeepsEveryQuadThatMayReachTheViewport) {
  DrawParams p;
  p.node_px = 10, p.size_min = 3, p.size_max = 30;
  const renderer::G g = renderer::globals(p, {0, 0, 1}, {0, 0, 100, 80}, 1.0f, 1.0f, 1.0f);
  struct Case {
    const char* name;
    std::array<float, 2> pos;
    float size;  // NaN: the default diameter (radius 6 with the quad's pixel)
    bool kept;
  };
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"centre", {0, 0}, nan, true},
      {"over the right side", {55, 0}, nan, true},
      {"just within the margin", {57.9f, 0}, nan, true},
      {"beside the right side", {58.5f, 0}, nan, false},
      {"over the bottom side", {0, -47}, nan, true},
      {"above the top side", {0, 49}, nan, false},
      {"far left", {-200, 0}, nan, false},
      {"reaching in by its size", {65, 0}, 1.0f, true},
      {"unplaced", {nan, 0}, nan, true},
  };
  renderer::host::Columns columns;
  std::vector<std::uint32_t> ids, expected;
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    columns.pos.push_back(cases[i].pos);
    columns.size_t.push_back(cases[i].size);
    columns.color_t.push_back(0.5f);
    columns.inv_out.push_back(1.0f);
    ids.push_back(static_cast<std::uint32_t>(cases.size()) - 1 - i);  // reversed: the order is the packet's
  }
  columns.palette.assign(384, {1, 1, 1, 1});
  ids.push_back(static_cast<std::uint32_t>(cases.size()) + 5);  // past the columns: kept
  for (std::uint32_t id : ids)
    if (id >= cases.size() || cases[id].kept) expected.push_back(id);
  EXPECT_EQ(renderer::host::shown_nodes(columns, g, ids), expected);
}

// Likewise only the edges whose arrowheads may reach the viewport. The head sits at the
// target's rim and is at most 4 + 3 x 1 = 7 px long here (a quarter of the edge below 28 px);
// the viewport is 100 x 80 px around the origin, the source of every case at (-20, 0).
TEST(CanvasShownArrows, KeepsEveryHeadThatMayReachTheViewport) {
  DrawParams p;
  p.node_px = 4, p.size_min = 4, p.size_max = 40, p.edge_px = 1;
  const renderer::G g = renderer::globals(p, {0, 0, 1}, {0, 0, 100, 80}, 1.0f, 1.0f, 1.0f);
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::array<float, 2> target;
    float size;  // of the target; NaN: the default diameter
    bool kept;
  };
  const std::vector<Case> cases = {
      {"long, inside", {20, 0}, nan, true},
      {"shorter than a head needs", {-8, 0}, nan, false},
      {"just long enough", {-1.9f, 0}, nan, true},
      {"target over the right side", {53, 0}, nan, true},
      {"target beside the right side", {70, 0}, nan, false},
      {"target below, the source inside", {-20, -80}, nan, false},
      {"reaching in by the target's size", {68, 0}, 1.0f, true},
      {"unplaced target", {nan, 0}, nan, true},
  };
  renderer::host::Columns columns;
  columns.palette.assign(384, {1, 1, 1, 1});
  const auto node = [&](std::array<float, 2> at, float size) {
    columns.pos.push_back(at);
    columns.size_t.push_back(size);
    columns.color_t.push_back(0.5f);
    columns.inv_out.push_back(1.0f);
    return static_cast<std::uint32_t>(columns.pos.size() - 1);
  };
  const std::uint32_t source = node({-20, 0}, nan);
  std::vector<std::array<std::uint32_t, 2>> edges, expected;
  for (const Case& k : cases) {
    edges.push_back({source, node(k.target, k.size)});
    if (k.kept) expected.push_back(edges.back());
  }
  std::reverse(edges.begin(), edges.end());  // the order is the packet's
  std::reverse(expected.begin(), expected.end());
  edges.push_back({source, source});  // a self-loop has no head
  edges.push_back({source, 99});       // past the columns: kept
  expected.push_back(edges.back());
  EXPECT_EQ(renderer::host::shown_arrows(columns, g, edges), expected);
}

// The composites draw only inside the rectangle around a host fill's inked texels: every
// texel whose alpha is not ±0 (a NaN too) lies in it, and the row padding is not read.
TEST(CanvasDrawnExtent, HoldsEveryTexelWithAlphaAndNoMore) {
  constexpr std::uint32_t w = 7, h = 5;
  constexpr std::size_t row = 4 * w + 4;
  struct Texel {
    std::uint32_t x, y;
    std::uint16_t alpha, color;
  };
  struct Case {
    const char* name;
    std::vector<Texel> texels;
    std::array<std::uint32_t, 4> want;
  };
  const std::vector<Case> cases{
      {"nothing", {}, {0, 0, 0, 0}},
      {"one texel", {{3, 2, 0x3C00, 0}}, {3, 2, 4, 3}},
      {"opposite corners", {{0, 0, 0x3C00, 0}, {6, 4, 0x0400, 0}}, {0, 0, 7, 5}},
      {"a negative zero", {{1, 1, 0x8000, 0x3C00}}, {0, 0, 0, 0}},
      {"colour without alpha", {{4, 3, 0, 0x3C00}}, {0, 0, 0, 0}},
      {"a NaN and a texel", {{5, 0, 0x7E00, 0}, {2, 3, 0x3C00, 0}}, {2, 0, 6, 4}},
      {"the smallest subnormal", {{6, 1, 0x0001, 0}}, {6, 1, 7, 2}},
  };
  for (const Case& k : cases) {
    std::vector<std::uint16_t> halves(row * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::size_t i = 4 * w; i < row; ++i) halves[y * row + i] = 0x3C00;  // padding
    for (const Texel& t : k.texels) {
      halves[t.y * row + 4 * t.x] = t.color;
      halves[t.y * row + 4 * t.x + 3] = t.alpha;
    }
    EXPECT_EQ(renderer::drawn_extent({w, h, row, halves, std::nullopt}), k.want) << k.name;
  }
}

// The same picture with the list cut to the viewport as with every node: a scene of nodes
// only (no accumulation, so host and GPU passes draw alike), most of them beside the
// viewport and many across its sides.
TEST_F(CanvasRules, NodesBesideTheViewportAreLeftOutWithoutChangingThePicture) {
  const std::uint32_t w = 64, h = 48;
  TestCanvas c = random_canvas(23, 400, 0, 60);
  add_marks(c);
  Frame f;
  f.viewport = {0, 0, w, h};
  f.clear = kDark;
  f.camera = {4.0, -3.0, 1.5};
  f.main = f.overlay = dark_params();
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host}) {
    Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
    c.upload(r);
    pictures.push_back(gpu_picture(ctx_, r, w, h, {f}));
    if (mode == Accumulation::Host) {
      const renderer::G g = renderer::globals(f.main, f.camera, f.viewport, 1.0f, 1.0f, 1.0f);
      const std::size_t shown = renderer::host::shown_nodes(r.impl().host_columns, g, c.packet.node_ids).size();
      EXPECT_LT(shown, c.packet.node_ids.size() / 2);
      EXPECT_GT(shown, 0u);
    }
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

// The same arrowheads with the list cut to the viewport as with every edge: the accumulated
// edges are left out of the picture (edge_dim 0), which host and GPU passes accumulate apart,
// and the camera sees a part of the graph, so most edges end beside it or are short.
TEST_F(CanvasRules, ArrowsBesideTheViewportAreLeftOutWithoutChangingThePicture) {
  const std::uint32_t w = 64, h = 48;
  TestCanvas c = random_canvas(29, 300, 900, 60);
  add_marks(c);
  Frame f;
  f.viewport = {0, 0, w, h};
  f.clear = kDark;
  f.camera = {6.0, -2.0, 1.5};
  f.main = f.overlay = dark_params();
  f.main.arrows = true;
  f.main.edge_alpha = 0.6f;
  f.main.edge_dim = 0.0f;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host}) {
    Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
    c.upload(r);
    pictures.push_back(gpu_picture(ctx_, r, w, h, {f}));
    if (mode == Accumulation::Host) {
      const renderer::G g = renderer::globals(f.main, f.camera, f.viewport, 1.0f, 1.0f, 1.0f);
      const std::size_t shown = renderer::host::shown_arrows(r.impl().host_columns, g, r.impl().current.host_edges).size();
      EXPECT_LT(shown, c.packet.edges.size() / 2);
      EXPECT_GT(shown, 10u);
    }
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  f.main.arrows = false;  // the heads are in the picture
  Renderer plain = make_renderer(platform::TextureFormat::Rgba8Unorm, Accumulation::Host);
  c.upload(plain);
  EXPECT_NE(gpu_picture(ctx_, plain, w, h, {f}), pictures[1]);
}

// A draw cut to a part of the viewport gives that part the whole draw's pixels, bit for bit
// (edges, groups, arrowheads, marks, the overlay and halos, with their parts reaching in
// from beside it), and every other pixel the clear. A frame of another camera comes first,
// and a fill cut to a part is not taken for the whole view's: the whole frame after it is
// whole again.
TEST_F(CanvasRules, AClippedDrawGivesTheWholeDrawsPixelsInItsPartAndNoneElsewhere) {
  const std::uint32_t w = 64, h = 48;
  TestCanvas c = random_canvas(31, 260, 700, 50);
  c.packet.groups = random_groups(6, 10, 40);
  add_marks(c);
  c.ov_edges = {{2, 5}, {5, 9}, {9, 2}};
  c.ov_nodes = {2, 5, 9};
  c.selected = {5, 11, 17};
  struct Case {
    const char* name;
    renderer::Viewport viewport, clip;
  };
  const std::vector<Case> cases = {
      {"a column at the left", {0, 0, w, h}, {0, 0, 7, h}},
      {"a column at the right", {0, 0, w, h}, {w - 5, 0, 5, h}},
      {"a row at the top", {0, 0, w, h}, {0, 0, w, 3}},
      {"a row at the bottom, beside a column", {0, 0, w, h}, {6, h - 9, w - 6, 9}},
      {"a box inside", {0, 0, w, h}, {13, 9, 30, 21}},
      {"past the viewport's corner", {0, 0, w, h}, {50, 40, 40, 40}},
      {"in a viewport off the target's corner", {5, 3, w - 9, h - 7}, {2, 30, 40, 6}},
  };
  const auto frame = [&](const renderer::Viewport& viewport, renderer::Camera camera) {
    Frame f;
    f.viewport = viewport;
    f.clear = kDark;
    f.camera = camera;
    f.main = f.overlay = dark_params();
    f.main.arrows = f.overlay.arrows = true;
    f.main.edge_alpha = 0.7f;
    return f;
  };
  for (const Accumulation mode : {Accumulation::Gpu, Accumulation::Host}) {
    const char* mode_name = mode == Accumulation::Host ? "host" : "gpu";
    Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, mode);
    c.upload(r);
    for (const Case& k : cases) {
      const Frame before = frame(k.viewport, {-9.0, 5.0, 2.0});
      const Frame whole = frame(k.viewport, {3.0, -2.0, 1.7});
      Frame part = whole;
      part.clip = k.clip;
      const auto want_in = gpu_picture(ctx_, r, w, h, {whole}), want_out = filled(w, h, kDark);
      const auto got = gpu_picture(ctx_, r, w, h, {before, part});
      std::size_t inside = 0, wrong_in = 0, wrong_out = 0;
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const bool in = x >= k.viewport.x + k.clip.x && x < k.viewport.x + k.clip.x + k.clip.width &&
                          y >= k.viewport.y + k.clip.y && y < k.viewport.y + k.clip.y + k.clip.height &&
                          x < k.viewport.x + k.viewport.width && y < k.viewport.y + k.viewport.height;
          const std::size_t i = (std::size_t{y} * w + x) * 4;
          const auto& want = in ? want_in : want_out;
          const bool same = std::equal(got.begin() + i, got.begin() + i + 4, want.begin() + i);
          inside += in;
          (in ? wrong_in : wrong_out) += !same;

        }
      EXPECT_GT(inside, 0u) << mode_name << ", " << k.name;
      EXPECT_EQ(wrong_in, 0u) << mode_name << ", " << k.name;
      EXPECT_EQ(wrong_out, 0u) << mode_name << ", " << k.name;
      EXPECT_EQ(gpu_picture(ctx_, r, w, h, {part, whole}), want_in) << mode_name << ", " << k.name;
    }
  }
  // The lists a software driver is given shrink to what may reach the part.
  const Frame f = frame({0, 0, w, h}, {3.0, -2.0, 1.7});
  Renderer r = make_renderer(platform::TextureFormat::Rgba8Unorm, Accumulation::Host);
  c.upload(r);
  const renderer::G g = renderer::globals(f.main, f.camera, f.viewport, 1.0f, 1.0f, 1.0f);
  const raster::Part column{0, 0, 7, h};
  const auto& columns = r.impl().host_columns;
  const auto& edges = r.impl().current.host_edges;
  EXPECT_LT(renderer::host::shown_nodes(columns, g, c.packet.node_ids, column).size(),
            renderer::host::shown_nodes(columns, g, c.packet.node_ids).size() / 2);
  EXPECT_LT(renderer::host::shown_arrows(columns, g, edges, column).size(),
            renderer::host::shown_arrows(columns, g, edges).size() / 2);
}

// Points only where every node's quad (diameter + 2) fits in the adapter's largest point:
// the sizes, the default diameter and the largest mark multiplier bound the diameter.
TEST_F(CanvasRules, NodesArePointsOnlyWhileEveryQuadFitsInOne) {
  Renderer r = make_renderer();
  TestCanvas c = random_canvas(36, 10, 0, 10);
  c.upload(r);
  Renderer marked = make_renderer();
  add_marks(c);  // multipliers 1.8, 0.6 and 1
  c.upload(marked);
  r.impl().max_point_size = marked.impl().max_point_size = 20;
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::function<void(DrawParams& main, DrawParams& overlay)> set;
    bool points, marked_points;
  };
  const std::vector<Case> cases{
      {"the test sizes", [](DrawParams&, DrawParams&) {}, true, false},
      {"a side of exactly the largest point", [](DrawParams& m, DrawParams&) { m.size_max = 18; }, true, false},
      {"a side past it", [](DrawParams& m, DrawParams&) { m.size_max = 18.5f; }, false, false},
      {"the default diameter past it", [](DrawParams& m, DrawParams&) { m.node_px = 19; }, false, false},
      {"a negative size as large", [](DrawParams& m, DrawParams&) { m.size_min = -19; }, false, false},
      {"sizes that fit with the multiplier",
       [](DrawParams& m, DrawParams& o) { m.size_max = o.size_max = 9, m.node_px = 9; }, true, true},
      {"the overlay past it", [](DrawParams&, DrawParams& o) { o.node_px = 30; }, false, false},
      {"no size", [nan](DrawParams& m, DrawParams&) { m.size_max = nan; }, false, false},
      {"a negative default diameter", [](DrawParams& m, DrawParams&) { m.node_px = -1; }, false, false},
  };
  for (const Case& k : cases) {
    DrawParams main = dark_params(), overlay = dark_params();
    k.set(main, overlay);
    EXPECT_EQ(renderer::nodes_as_points(r.impl(), main, overlay), k.points) << k.name;
    EXPECT_EQ(renderer::nodes_as_points(marked.impl(), main, overlay), k.marked_points) << k.name << ", marked";
  }
  // An adapter without wide points keeps quads.
  r.impl().max_point_size = 0;
  EXPECT_FALSE(renderer::nodes_as_points(r.impl(), dark_params(), dark_params()));
}

TEST_F(CanvasRules, NoEdgesNoEdgeTargets) {
  Renderer r = make_renderer();
  TestCanvas c = random_canvas(13, 12, 0, 20);
  c.upload(r);
  Frame f;
  f.viewport = {0, 0, 16, 16};
  f.clear = kDark;
  f.main = f.overlay = dark_params();
  f.main.arrows = true;
  draw_frame(ctx_, r, target(ctx_, 16, 16), f);
  EXPECT_FALSE(r.impl().edge_targets.group.has_value());
  EXPECT_FALSE(r.impl().group_targets.group.has_value());
}

// After a device loss every renderer call ends with an error naming what it was doing;
// none crashes or reports success.
TEST_F(CanvasRules, DeviceLossEndsEachCallWithItsStep) {
  auto own = gpu::context::create(ctx_.instance, ctx_.adapter);
  ASSERT_TRUE(own) << own.error().text();
  auto made = renderer::create(*own, platform::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(made) << made.error().text();
  Renderer& r = *made;
  const TestCanvas c = random_canvas(23, 12, 10, 5);
  c.upload(r);
  auto t = renderer::bench_target(r, 32, 32);
  ASSERT_TRUE(t) << t.error().text();
  own->device.destroy();
  const DrawParams p;
  struct Case {
    std::string name;
    std::function<std::optional<std::string>()> call;  // the error text, if any
    std::string step;
  };
  auto text = [](const auto& res) -> std::optional<std::string> {
    if (res) return std::nullopt;
    return res.error().text();
  };
  const std::vector<Case> cases{
      {"frame", [&] { return text(renderer::draw_timed(r, *t, {0, 0, 2}, p, p)); }, "canvas renderer: globals"},
      {"target", [&] { return text(renderer::bench_target(r, 8, 8)); }, "canvas renderer: bench-target"},
      {"packet", [&] { return text(renderer::set_packet(r, c.packet, c.src, c.dst, false)); }, "node_ids"},
      {"positions", [&] { return text(renderer::set_positions(r, c.pos, {2, 0})); }, "pos"},
  };
  for (const Case& k : cases) {
    const std::optional<std::string> err = k.call();
    ASSERT_TRUE(err.has_value()) << k.name << " reported success on a lost device";
    EXPECT_NE(err->find(k.step), std::string::npos) << k.name << ": " << *err;
    EXPECT_NE(err->find("lost"), std::string::npos) << k.name << ": " << *err;
  }
}

}  // namespace
}  // namespace zorva::render::canvas_testing
