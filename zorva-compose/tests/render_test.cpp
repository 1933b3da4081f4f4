#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <utility>

#include <fmt/format.h>

#include <tbb/global_control.h>

#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/color.h"
#include "compose_fixture.h"
#include "offline_renderer.h"
#include "zorva/compose/still.h"

namespace zorva::compose {
namespace {

using testing::ComposeGpuTest;
namespace fs = std::filesystem;

TEST(ComposeTiles, PlanFollowsGlowAndSupersampling) {
  PreparedScene empty;
  struct Case {
    std::uint32_t w, h, ss;
    float glow_radius, bloom, node_glow;
    std::uint32_t margin, pad, tile_w, tile_h, across, down;
    std::array<std::uint32_t, 3> factors;
  };
  const std::vector<Case> cases = {
      {1000, 1000, 1, 24, 0, 0, 0, 16, 1008, 1008, 1, 1, {1, 1, 2}},
      {1920, 1080, 1, 24, 0.5f, 0, 29, 32, 1920, 1088, 1, 1, {1, 1, 2}},
      {3840, 2160, 2, 24, 0.5f, 0, 58, 64, 1920, 1920, 2, 2, {1, 2, 4}},
      {3840, 2160, 4, 400, 1, 0, 960, 976, 128, 128, 30, 17, {16, 16, 16}},
  };
  for (const Case& k : cases) {
    FrameState f;
    f.look.glow_radius = k.glow_radius;
    f.look.bloom = k.bloom;
    f.look.node_glow = k.node_glow;
    RenderSettings s;
    s.width = k.w;
    s.height = k.h;
    s.supersample = k.ss;
    const TilePlan p = plan_tiles(empty, f, s);
    EXPECT_EQ(p.margin, k.margin) << k.w << "x" << k.h;
    EXPECT_EQ(p.pad, k.pad) << k.w << "x" << k.h;
    EXPECT_EQ(p.tile_w, k.tile_w) << k.w << "x" << k.h;
    EXPECT_EQ(p.tile_h, k.tile_h) << k.w << "x" << k.h;
    EXPECT_EQ(p.across, k.across) << k.w << "x" << k.h;
    EXPECT_EQ(p.down, k.down) << k.w << "x" << k.h;
    EXPECT_EQ(p.factors, k.factors) << k.w << "x" << k.h;
  }
  FrameState f;
  RenderSettings s;
  s.height = 1080;
  const TilePlan p = plan_tiles(empty, f, s);
  EXPECT_FLOAT_EQ(p.sigmas[0], 2.0f);
  EXPECT_FLOAT_EQ(p.sigmas[1], 4.8f);
  EXPECT_FLOAT_EQ(p.sigmas[2], 9.6f);
}

TEST_F(ComposeGpuTest, GoldenStills) {
  struct Case {
    const char* name;
    std::function<void(Composition&)> set;
  };
  const std::vector<Case> cases = {
      {"ink", [](Composition& c) { look::apply_preset(LookPreset::Ink, c.look); }},
      {"soft-glow", [](Composition&) {}},
      {"luminous", [](Composition& c) { look::apply_preset(LookPreset::Luminous, c.look); }},
      {"exposure", [](Composition& c) { c.look.exposure = 1.5f; c.look.background = {0.06f, 0.09f, 0.16f}; }},
      {"twinkle-pulses",
       [](Composition& c) {
         c.look.twinkle = 3.0f;
         c.look.twinkle_rate = 2.0f;
         c.look.pulses = 2.0f;
         c.look.pulse_share = 1.0f;
         c.look.pulse_spacing = 60.0f;
         c.time = 1.25;
       }},
  };
  testkit::TempDir out("compose-golden");
  for (const Case& k : cases) {
    Composition c = testing::showcase_composition(*show_);
    k.set(c);
    const PreparedScene scene = prepared(c);
    const fs::path png = out / (std::string(k.name) + ".png");
    auto rep = job::render_image(renderer(), scene, c, c.time, settings_for(Quality::Standard, 320, 240), png, {});
    ASSERT_TRUE(rep) << rep.error().text();
    EXPECT_EQ(rep->nodes_drawn, 24u);
    EXPECT_EQ(rep->edges_drawn, 30u);
    headless::testing::expect_golden_png(std::string("golden/") + k.name + ".png", png);
  }
}

// The showcase made undirected, with parallel edges written both ways, drawn as written,
// with every edge's ends swapped and with half of them swapped, each with the nodes numbered
// as the original and as the rewritten rows first name them: bent, fanned into lanes and
// pulsing, the pictures are the same bytes.
TEST_F(ComposeGpuTest, UndirectedEdgesDrawTheSameWhicheverEndComesFirst) {
  testkit::TestGraph g = headless::testing::showcase_graph();
  g.directed = false;
  for (const auto& [s, t] : {std::pair{1u, 2u}, {2u, 1u}, {2u, 1u}, {9u, 10u}, {10u, 9u}, {20u, 21u}, {20u, 21u}})
    g.edges.push_back({s, t});
  using testkit::Ends;
  const testkit::Rewriting twins[] = {
      {}, {Ends::Swapped, false, false}, {Ends::HalfSwapped, false, false}, {Ends::Swapped, false, true},
      {Ends::HalfSwapped, false, true}};
  for (const float curvature : {0.0f, 0.3f}) {
    SCOPED_TRACE(curvature);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const testkit::Rewriting& how : twins) {
      const testkit::Twin w = testkit::rewritten(g, how);
      const fs::path at = show_->dir / fmt::format("undirected-{}-{}.zorva", pictures.size(), curvature);
      auto ds = testkit::build_graph(at, w.graph);
      ASSERT_TRUE(ds);
      headless::testing::save_layout(*ds, w.moved(show_->positions));
      Composition c;
      c.name = "twins";
      c.dataset_id = ds->manifest.dataset_id;
      c.layout = "default";
      c.seed = 1;
      c.output.width = 320;
      c.output.height = 240;
      c.output.format = VideoFormat::Frames;
      const auto [centre, zoom] = timeline::fit(geometry::bounds(show_->positions), 320, 240);
      c.camera.center = centre;
      c.camera.zoom = zoom;
      c.look.curvature = curvature;
      c.look.pulses = 1.0f;
      c.look.pulse_share = 1.0f;
      c.fingerprints = prepare::load_inputs(*ds, c.layout, prepare::referenced_results(c));
      auto scene = render::prepare_scene(ds, c);
      ASSERT_TRUE(scene) << scene.error().text();
      EXPECT_EQ(scene->lanes.size(), 10u);  // pairs 1-2, 9-10 and 20-21 with the ring edges
      const FrameState f = timeline::evaluate({}, c, scene->bounds, 0.5);
      auto drawn = render::render_to_rgba(renderer(), *scene, f, settings_for(Quality::High, 320, 240), {});
      ASSERT_TRUE(drawn) << drawn.error().text();
      pictures.push_back(std::move(drawn->first));
    }
    for (std::size_t i = 1; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == pictures[0]) << "twin " << i;
  }
}

// A still cut into many tiles equals the same still drawn as one tile: glow and bloom see
// across the seams through the tile margins. Vertices land in targets of another size, so
// the rasteriser's rounding may move one 8-bit step on a few pixels, never more.
TEST_F(ComposeGpuTest, TiledEqualsWhole) {
  Composition c = testing::showcase_composition(*show_, 420, 300);
  look::apply_preset(LookPreset::Luminous, c.look);
  c.look.pulses = 1.0f;
  c.look.pulse_share = 1.0f;
  const PreparedScene scene = prepared(c);
  const FrameState f = timeline::evaluate({}, c, scene.bounds, 0.5);
  RenderSettings whole = settings_for(Quality::High, 420, 300);
  RenderSettings tiled = whole;
  tiled.tile_limit = 3 * 176;  // core 128 after the pad: 4 x 3 tiles
  ASSERT_GT(plan_tiles(scene, f, tiled).across, 1u);
  auto a = render::render_to_rgba(renderer(), scene, f, whole, {});
  auto b = render::render_to_rgba(renderer(), scene, f, tiled, {});
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(a->second.tiles, 1u);
  EXPECT_GT(b->second.tiles, 4u);
  std::size_t differ = 0;
  int worst = 0;
  for (std::size_t i = 0; i < a->first.size(); ++i) {
    const int d = std::abs(int{a->first[i]} - int{b->first[i]});
    differ += d != 0;
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, 1);
  EXPECT_LT(differ, a->first.size() / 1000) << differ << " bytes differ";
}

// A still's report says what the picture holds: a node or edge that crosses tiles is drawn
// in each but counted once, so one tile and many give the same counts, never more than the
// scope holds.
TEST_F(ComposeGpuTest, AStillCountsWhatItDrawsOnceHoweverManyTiles) {
  Composition c = testing::showcase_composition(*show_, 420, 300);
  const PreparedScene scene = prepared(c);
  const FrameState f = timeline::evaluate({}, c, scene.bounds, c.time);
  testkit::TempDir out("compose-tiles");
  std::vector<RenderReport> reports;
  for (const std::uint32_t limit : {0u, 2 * 176u, 3 * 176u}) {
    SCOPED_TRACE(limit);
    RenderSettings s = settings_for(Quality::Standard, 420, 300);
    if (limit) s.tile_limit = limit;
    const fs::path png = out / ("still" + std::to_string(limit) + ".png");
    auto rep = job::render_image(renderer(), scene, c, c.time, s, png, {});
    ASSERT_TRUE(rep) << rep.error().text();
    EXPECT_EQ(rep->tiles, std::uint32_t{plan_tiles(scene, f, s).across * plan_tiles(scene, f, s).down});
    EXPECT_LE(rep->nodes_drawn, rep->nodes_in_scope);
    EXPECT_LE(rep->edges_drawn, rep->edges_in_scope);
    reports.push_back(*rep);
  }
  EXPECT_EQ(reports[0].tiles, 1u);
  EXPECT_GE(reports[1].tiles, 4u);
  for (const RenderReport& r : reports) {
    EXPECT_EQ(r.nodes_drawn, 24u);
    EXPECT_EQ(r.edges_drawn, 30u);
  }
}

// A look for the host-versus-driver tests and the tiles it is drawn in.
struct HostCase {
  const char* name;
  std::function<void(Composition&)> set;
  Quality quality;
  std::uint32_t tile_limit;
};

// Draws each case with the renderer's host path `path` off, then on: the pictures are at
// most one 8-bit step apart on under 0.5 % of the bytes, and one thread gives the host
// path's bytes on all. `adjust` changes the prepared scene before it is drawn.
void expect_host_draws_the_drivers_picture(OfflineRenderer& renderer, const testing::Showcase& show,
                                           bool OfflineRenderer::Impl::*path, const std::vector<HostCase>& cases,
                                           const std::function<void(PreparedScene&)>& adjust = {}) {
  OfflineRenderer::Impl& impl = renderer.impl();
  const bool was = impl.*path;
  for (const HostCase& k : cases) {
    SCOPED_TRACE(k.name);
    Composition c = testing::showcase_composition(show, 420, 300);
    k.set(c);
    auto prepared = render::prepare_scene(show.ds, c);
    if (!prepared) {
      ADD_FAILURE() << prepared.error().text();
      continue;
    }
    PreparedScene& scene = *prepared;
    if (adjust) adjust(scene);
    const FrameState f = timeline::evaluate({}, c, scene.bounds, c.time);
    RenderSettings s = settings_for(k.quality, 420, 300);
    s.tile_limit = k.tile_limit;
    auto draw = [&](bool on_host) {
      impl.*path = on_host;
      impl.targets.reset();
      auto out = render::render_to_rgba(renderer, scene, f, s, {});
      EXPECT_TRUE(out) << out.error().text();
      return out ? out->first : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> driver = draw(false), filled = draw(true);
    std::vector<std::uint8_t> one_thread;
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      one_thread = draw(true);
    }
    if (driver.size() != filled.size()) {
      ADD_FAILURE() << "sizes differ";
      continue;
    }
    std::size_t differ = 0;
    int worst = 0;
    for (std::size_t i = 0; i < driver.size(); ++i) {
      const int d = std::abs(int{driver[i]} - int{filled[i]});
      differ += d != 0;
      worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1);
    EXPECT_LT(differ, driver.size() / 200) << differ << " bytes differ";
    EXPECT_EQ(one_thread, filled);
  }
  impl.*path = was;
  impl.targets.reset();
}

// Edges accumulated on the host (software adapters) give the driver's picture: same strips,
// same triangles, same fragment rule; the sums are rounded to half precision once instead of
// after every fragment, which moves a few pixels one 8-bit step. The fill gives the same
// bytes on one thread as on all, tiled or not.
TEST_F(ComposeGpuTest, HostEdgeFillDrawsTheDriversPicture) {
  const std::vector<HostCase> cases = {
      {"soft-glow", [](Composition&) {}, Quality::Standard, 4096},
      {"ink, tiled", [](Composition& c) { look::apply_preset(LookPreset::Ink, c.look); }, Quality::High, 3 * 176},
      {"lit pulses", [](Composition& c) {
         look::apply_preset(LookPreset::Luminous, c.look);
         c.look.pulses = 2.0f;
         c.look.pulse_share = 0.5f;
         c.time = 1.25;
       }, Quality::Standard, 4096},
      {"wide bent edges", [](Composition& c) {
         c.look.curvature = 0.6f;
         c.look.edge_width = 6.0f;
         c.look.nodes = false;
       }, Quality::Draft, 4096},
  };
  expect_host_draws_the_drivers_picture(renderer(), *show_, &OfflineRenderer::Impl::host_edges, cases);
}

// The nodes' glow summed on the host (software adapters) gives the driver's picture: same
// squares, same fragment rule, the sums rounded to half precision once instead of after every
// fragment. Nodes of several sizes overlap and cross tile borders; twinkle flares some; with
// lit edges the driver keeps the glow, after their light. One thread gives the same bytes as all.
TEST_F(ComposeGpuTest, HostGlowDrawsTheDriversPicture) {
  const std::vector<HostCase> cases = {
      {"soft-glow", [](Composition&) {}, Quality::Standard, 4096},
      {"large overlapping nodes, tiled", [](Composition& c) {
         look::apply_preset(LookPreset::Luminous, c.look);
         c.look.node_scale *= 4.0f;
       }, Quality::High, 3 * 176},
      {"twinkle without glow", [](Composition& c) {
         c.look.node_glow = 0.0f;
         c.look.twinkle = 3.0f;
         c.look.twinkle_rate = 2.0f;
         c.time = 1.25;
       }, Quality::Standard, 4096},
      {"twinkle and glow, tiled", [](Composition& c) {
         c.look.node_glow = 1.5f;
         c.look.twinkle = 2.0f;
         c.time = 0.4;
       }, Quality::Draft, 160},
      {"lit pulses", [](Composition& c) {
         c.look.pulses = 2.0f;
         c.look.pulse_share = 0.5f;
       }, Quality::Standard, 4096},
  };
  expect_host_draws_the_drivers_picture(renderer(), *show_, &OfflineRenderer::Impl::host_glow, cases);
}

// The discs laid on the host (software adapters) give the driver's picture: same squares,
// same lit sphere, each over the ones before in batch order, rounded to half precision once.
// Nodes of several sizes and alphas overlap and cross tile borders, shaded and flat, with
// the glow on the host, on the driver or off. One thread gives the same bytes as all.
TEST_F(ComposeGpuTest, HostDiscsDrawTheDriversPicture) {
  const std::vector<HostCase> cases = {
      {"soft-glow", [](Composition&) {}, Quality::Standard, 4096},
      {"large shaded nodes, tiled", [](Composition& c) {
         c.look.node_scale *= 5.0f;
         c.look.node_shading = 1.0f;
       }, Quality::High, 3 * 176},
      {"flat, no glow, tiled", [](Composition& c) {
         c.look.node_scale *= 3.0f;
         c.look.node_shading = 0.0f;
         c.look.node_glow = 0.0f;
       }, Quality::Draft, 160},
      {"lit pulses: glow on the driver", [](Composition& c) {
         c.look.node_scale *= 3.0f;
         c.look.pulses = 2.0f;
         c.look.pulse_share = 0.5f;
       }, Quality::Standard, 4096},
  };
  expect_host_draws_the_drivers_picture(renderer(), *show_, &OfflineRenderer::Impl::host_discs, cases,
                                        [](PreparedScene& scene) {
                                          // Alphas from opaque to clear, so discs show through each other.
                                          const std::uint32_t alphas[] = {255, 160, 90, 30, 0};
                                          for (std::size_t i = 0; i < scene.node_colors.size(); ++i) {
                                            scene.node_colors[i] =
                                                (scene.node_colors[i] & 0xffffffu) | (alphas[i % std::size(alphas)] << 24);
                                          }
                                        });
}

TEST_F(ComposeGpuTest, CancelStopsBetweenTilesAndTheRendererStaysUsable) {
  Composition c = testing::showcase_composition(*show_, 300, 300);
  const PreparedScene scene = prepared(c);
  const FrameState f = timeline::evaluate({}, c, scene.bounds, 0.0);
  RenderSettings s = settings_for(Quality::Draft, 300, 300);
  s.tile_limit = 160;  // 128-pixel tiles: 3 x 3
  int tiles = 0;
  RenderHooks hooks;
  hooks.cancel = [&] { return tiles >= 2; };
  auto r = render::render_tile(renderer(), scene, f, s, hooks, [&](const TileImage& t) -> ComposeResult<void> {
    EXPECT_EQ(t.index, static_cast<std::uint32_t>(tiles));
    EXPECT_EQ(t.pixels.size(), std::size_t{t.width} * t.height * 4);
    ++tiles;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ComposeError::Kind::Cancelled);
  EXPECT_EQ(tiles, 2);
  auto again = render::render_to_rgba(renderer(), scene, f, s, {});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->second.tiles, 9u);
}

TEST_F(ComposeGpuTest, StillFilesAndRefusals) {
  testkit::TempDir out("compose-still");
  Composition c = testing::showcase_composition(*show_, 64, 48);
  const PreparedScene scene = prepared(c);
  const RenderSettings s = settings_for(Quality::Draft, 64, 48);
  const fs::path png = out / "picture.png";

  auto rep = job::render_image(renderer(), scene, c, 0.0, s, png, {});
  ASSERT_TRUE(rep) << rep.error().text();
  EXPECT_TRUE(fs::exists(png));
  const std::string report = testkit::slurp(out / "picture.render.json");
  EXPECT_EQ(report, json::to_pretty(*rep));
  EXPECT_NE(report.find("\"sampled\": null"), std::string::npos);
  EXPECT_NE(report.find("\"size\": [\n    64,\n    48\n  ]"), std::string::npos);
  EXPECT_NE(report.find("\"accumulation\": \"f16\""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);

  const std::string before = testkit::slurp(png);
  Composition bad = c;
  bad.animation.script = "at 1s zoom 2";
  auto refused = job::render_image(renderer(), scene, bad, 0.0, s, png, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "animation: line 1: `zoom` has no timed meaning in a render; use `look <x> <y> <zoom>` (Capture camera writes it)");
  RenderHooks stop;
  stop.cancel = [] { return true; };
  auto cancelled = job::render_image(renderer(), scene, c, 0.0, s, png, stop);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
  EXPECT_EQ(testkit::slurp(png), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);

  for (auto [w, h] : {std::pair{0u, 48u}, std::pair{40000u, 40000u}}) {
    RenderSettings huge = s;
    huge.width = w;
    huge.height = h;
    auto refused_size = job::render_image(renderer(), scene, c, 0.0, huge, out / "huge.png", {});
    ASSERT_FALSE(refused_size);
    EXPECT_EQ(refused_size.error().kind(), ComposeError::Kind::Format);
    EXPECT_FALSE(fs::exists(out / "huge.png"));
  }

  auto missing = job::render_image(renderer(), scene, c, 0.0, s, out / "no" / "x.png", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ComposeError::Kind::Io);
  EXPECT_EQ(missing.error().text(), (out / "no" / "x.png").string() + " (the folder " + (out / "no").string() +
                                        " does not exist): No such file or directory (os error 2)");
}

// Draft accumulates edges in half precision; the other qualities in single precision where
// the device blends it (the software driver does), else in half precision scaled by 1/1024.
// The report names what was used. Half precision rounds the sums once more, which moves a
// pixel at most one 8-bit step from the single-precision picture.
TEST_F(ComposeGpuTest, AccumulationFollowsTheQualityAndTheDevice) {
  OfflineRenderer::Impl& impl = renderer().impl();
  const bool blends = impl.blends_f32;
  struct Case {
    const char* name;
    Quality quality;
    bool blends;
    const char* want;
  };
  const Case cases[] = {
      {"draft", Quality::Draft, true, "f16"},
      {"standard", Quality::Standard, true, "f32"},
      {"ultra", Quality::Ultra, true, "f32"},
      {"standard without single-precision blending", Quality::Standard, false, "f16"},
  };
  testkit::TempDir out("compose-accumulation");
  Composition c = testing::showcase_composition(*show_, 320, 240);
  look::apply_preset(LookPreset::Luminous, c.look);
  const PreparedScene scene = prepared(c);
  const FrameState f = timeline::evaluate({}, c, scene.bounds, 0.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.blends && !blends) continue;  // the device has no pipeline for it
    impl.blends_f32 = k.blends;
    const RenderSettings s = settings_for(k.quality, 320, 240);
    const fs::path png = out / (std::string(k.name) + ".png");
    auto rep = job::render_image(renderer(), scene, c, 0.0, s, png, {});
    ASSERT_TRUE(rep) << rep.error().text();
    EXPECT_EQ(rep->renderer.accumulation, k.want);
    EXPECT_NE(testkit::slurp(out / (std::string(k.name) + ".render.json")).find(std::string("\"accumulation\": \"") + k.want + "\""),
              std::string::npos);
    RenderSettings half = s;
    half.accumulation_bits = 16;
    auto a = render::render_to_rgba(renderer(), scene, f, s, {});
    auto b = render::render_to_rgba(renderer(), scene, f, half, {});
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_EQ(a->first.size(), b->first.size());
    int worst = 0;
    for (std::size_t i = 0; i < a->first.size(); ++i) worst = std::max(worst, std::abs(int{a->first[i]} - int{b->first[i]}));
    EXPECT_LE(worst, 1);
    if (std::string_view(k.want) == "f16") {
      EXPECT_EQ(a->first, b->first);
    }
  }
  impl.blends_f32 = blends;
  impl.targets.reset();
}

// What a render holds is known before its first tile: a wide glow widens every tile's
// margin and, supersampled, grows the render targets far beyond the picture itself. Over
// the budget the render is refused with what to lower; a tile the GPU cannot hold is
// refused the same way drawing would refuse it.
TEST_F(ComposeGpuTest, RenderMemoryIsAdmittedBeforeAnyTile) {
  const Composition c = testing::showcase_composition(*show_, 160, 120);
  const PreparedScene scene = prepared(c);
  auto memory = [&](float glow, Quality q, std::uint32_t side) {
    Composition g = c;
    g.look.glow_radius = glow;
    g.look.bloom = 1.0f;
    FrameState f;
    f.look = g.look;
    auto bytes = frame_memory(renderer(), scene, f, settings_for(q, side, side));
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes.value_or(0);
  };
  // Growing the glow, the quality or the size never needs less.
  EXPECT_LT(memory(0, Quality::Draft, 160), memory(400, Quality::Draft, 160));
  EXPECT_LT(memory(400, Quality::Draft, 4000), memory(400, Quality::Ultra, 4000));
  EXPECT_LT(memory(0, Quality::Ultra, 4000), memory(400, Quality::Ultra, 4000));
  EXPECT_GT(memory(400, Quality::Ultra, 4000), std::uint64_t{8} << 30) << "the glow of 400 at 4000 px, ultra";

  const auto budget = budget::MemoryBudget::make(std::uint64_t{1} << 30);
  Composition glow = c;
  glow.look.glow_radius = 400;
  glow.look.bloom = 1.0f;
  const RenderSettings ultra = settings_for(Quality::Ultra, 4000, 4000);
  auto refused = job::admit_render(renderer(), scene, glow, ultra, 0.0, budget);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::regex_match(refused.error().text(),
                               std::regex("admission refused: the render needs [0-9]+\\.[0-9]{2} GiB; 0\\.00 of 1\\.00 GiB "
                                          "already reserved; lower the quality, the size or the glow radius")))
      << refused.error().text();
  EXPECT_EQ(budget->reserved(), 0u);
  auto still = job::admit_render(renderer(), scene, c, settings_for(Quality::Draft, 160, 120), 0.0, budget);
  ASSERT_TRUE(still) << still.error().text();
  EXPECT_GT(still->bytes(), std::uint64_t{160} * 120 * 4);
  EXPECT_EQ(budget->reserved(), still->bytes());

  // A film holds whole frames on their way to the files besides the tile.
  Composition film = c;
  film.mode = Mode::Video;
  film.output.fps = 4.0;
  film.animation.duration = 1.0;
  auto frames = job::admit_render(renderer(), scene, film, settings_for(Quality::Draft, 160, 120), std::nullopt, budget);
  ASSERT_TRUE(frames) << frames.error().text();
  EXPECT_GT(frames->bytes(), still->bytes());

  Composition wide = c;
  wide.look.glow_radius = 4000;
  wide.look.bloom = 1.0f;
  auto too_wide = job::admit_render(renderer(), scene, wide, ultra, 0.0, budget);
  ASSERT_FALSE(too_wide);
  EXPECT_NE(too_wide.error().text().find("exceeds the GPU's"), std::string::npos) << too_wide.error().text();
}

TEST_F(ComposeGpuTest, PreparationChecksItsInputs) {
  Composition c = testing::showcase_composition(*show_);
  ASSERT_EQ(c.fingerprints.size(), 2u);  // the layout and the pagerank result
  EXPECT_TRUE(c.fingerprints.contains("layout:default"));
  EXPECT_TRUE(c.fingerprints.contains("analysis:pagerank"));
  const PreparedScene p = prepared(c);
  EXPECT_EQ(p.nodes.size(), 24u);
  EXPECT_EQ(p.edges.size(), 30u);
  for (std::size_t i = 1; i < p.nodes.size(); ++i) {
    EXPECT_LE(p.node_sizes[p.nodes[i - 1]], p.node_sizes[p.nodes[i]]);  // small nodes first
  }

  struct Case {
    std::function<void(Composition&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](Composition& x) { x.dataset_id = "0"; }, "the composition belongs to another version of this dataset"},
      {[](Composition& x) { x.fingerprints.clear(); },
       "inputs changed since the composition was saved: analysis:pagerank (not recorded), layout:default (not recorded)"},
      {[](Composition& x) { x.fingerprints["layout:default"] = "0000000000000000"; },
       "inputs changed since the composition was saved: layout:default (recomputed since)"},
      {[](Composition& x) { x.fingerprints["analysis:gone"] = "0000000000000001"; },
       "inputs changed since the composition was saved: analysis:gone (missing)"},
  };
  for (const Case& k : cases) {
    Composition bad = c;
    k.spoil(bad);
    auto r = render::prepare_scene(show_->ds, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ComposeError::Kind::Dependency);
    EXPECT_EQ(r.error().text(), k.error);
  }
  std::vector<std::string> stages;
  auto read = render::prepare_scene(show_->ds, c, [&](const std::string& s) { stages.push_back(s); });
  ASSERT_TRUE(read);
  EXPECT_EQ(stages, (std::vector<std::string>{"reading layout", "indexing layout", "mapping style", "applying scope",
                                              "assigning lanes"}));
  // The window's index of the layout is taken as it is: nothing is read, the scene is the same.
  stages.clear();
  auto positions = std::make_shared<const std::vector<std::array<float, 2>>>(*read->positions);
  const render::LayoutIndex index = std::make_shared<const ::zorva::render::scene::SceneIndex>(
      ::zorva::render::scene::build_spatial_index(7, show_->ds, positions));
  auto reused = render::prepare_scene(show_->ds, c, [&](const std::string& s) { stages.push_back(s); }, index);
  ASSERT_TRUE(reused);
  EXPECT_EQ(stages, (std::vector<std::string>{"mapping style", "applying scope", "assigning lanes"}));
  EXPECT_EQ(reused->positions, positions);
  EXPECT_EQ(reused->bounds, read->bounds);
  EXPECT_EQ(reused->nodes, read->nodes);
  EXPECT_EQ(reused->node_colors, read->node_colors);
  EXPECT_EQ(reused->fingerprints, c.fingerprints);
  // An index of other positions than those the composition records (the window still shows
  // the layout of before it was computed again) is not drawn: the file is read again.
  stages.clear();
  auto moved = std::make_shared<std::vector<std::array<float, 2>>>(*read->positions);
  (*moved)[0][0] += 1.0f;
  const render::LayoutIndex stale = std::make_shared<const ::zorva::render::scene::SceneIndex>(
      ::zorva::render::scene::build_spatial_index(7, show_->ds, moved));
  EXPECT_FALSE(prepare::records_positions(c, *moved));
  EXPECT_TRUE(prepare::records_positions(c, *read->positions));
  auto reread = render::prepare_scene(show_->ds, c, [&](const std::string& s) { stages.push_back(s); }, stale);
  ASSERT_TRUE(reread);
  EXPECT_EQ(stages.front(), "reading layout");
  EXPECT_EQ(*reread->positions, *read->positions);
  EXPECT_EQ(reread->fingerprints, c.fingerprints);
}

TEST(ComposeFingerprints, FoldAndMixAgainstHandValues) {
  // The fold of no checksum is its seed; one step by hand: x = (24301 ^ c*K1) + K2, then the
  // three xor-shift-multiply rounds.
  EXPECT_EQ(prepare::fold_checksums({}), 24301u);
  auto step = [](std::uint64_t h, std::uint64_t c) {
    std::uint64_t x = (h ^ (c * 0xd6e8feb86659fd93ull)) + 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  };
  EXPECT_EQ(prepare::fold_checksums({7, 9}), step(step(24301, 7), 9));
  EXPECT_NE(prepare::fold_checksums({7, 9}), prepare::fold_checksums({9, 7}));
  EXPECT_EQ(mix64(0), 0x8654b348c381f86aull);
  EXPECT_EQ(zorva::render::style::pack_rgba({1.0f, 0.5f, 0.0f, 1.0f}), 0xff0080ffu);
}

}  // namespace
}  // namespace zorva::compose
