#pragma once
// Small canvases for the renderer's tests: one set of node columns, a packet and an
// overlay, handed both to the GPU renderer and to the CPU reference; drawing helpers that
// read the GPU's picture back; and the pixel comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "canvas_reference.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/gpu/platform.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"

namespace zorva::render::canvas_testing {

namespace platform = gpu::platform;
using renderer::Camera;
using renderer::DrawParams;
using renderer::Renderer;
using renderer::Viewport;

struct TestCanvas {
  std::vector<Vec2> pos;
  std::vector<float> color, size;
  std::vector<std::uint8_t> marks;  // per node, or empty
  std::vector<scene::DrawnMark> mark_list;
  std::vector<style::Rgba> palette = style::palette_table(style::Palette::Viridis);
  float glow = 1.0f;
  std::vector<std::uint32_t> src, dst;  // the dataset's edges
  bool directed = true;                 // else a node's degree counts both ends of its edges
  scene::Packet packet;
  std::vector<std::uint32_t> marked, ov_nodes, selected;
  std::vector<Pair> ov_edges;

  scene::Scene scene() const {
    scene::Scene s;
    s.palette = palette;
    s.marks = mark_list;
    s.color_values = std::make_shared<const std::vector<float>>(color);
    s.size_values = std::make_shared<const std::vector<float>>(size);
    if (!marks.empty()) s.mark_bytes = std::make_shared<const std::vector<std::uint8_t>>(marks);
    s.glow = glow;
    s.style_generation = 7;
    return s;
  }

  Inputs inputs() const {
    Inputs in;
    in.pos = pos;
    in.color_t = color;
    in.size_t = size;
    in.inv_out.assign(pos.size(), 1.0f);
    std::vector<std::uint32_t> out_degree(pos.size(), 0);
    for (std::uint32_t s : src) ++out_degree[s];
    if (!directed)
      for (std::uint32_t t : dst) ++out_degree[t];
    for (std::size_t v = 0; v < pos.size(); ++v)
      if (out_degree[v] > 0) in.inv_out[v] = 1.0f / static_cast<float>(out_degree[v]);
    in.marks = marks;
    in.palette.resize(256, Vec4{0.36f, 0.37f, 0.41f, 0.6f});
    for (std::size_t i = 0; i < 256 && i < palette.size(); ++i) in.palette[i] = palette[i];
    in.mark_color.assign(64, Vec4{0, 0, 0, 0});
    in.mark_size.assign(64, 1.0f);
    for (std::size_t s = 0; s < mark_list.size(); ++s) {
      if (mark_list[s].has_color) in.mark_color[s] = mark_list[s].color;
      in.mark_size[s] = mark_list[s].size;
    }
    in.glow = glow;
    in.nodes = packet.node_ids;
    for (std::uint32_t e : packet.edges) in.edges.push_back({src[e], dst[e]});
    in.groups = packet.groups;
    in.aggs = packet.aggs;
    in.marked = marked;
    in.ov_nodes = ov_nodes;
    in.ov_edges = ov_edges;
    in.selected = selected;
    return in;
  }

  // Uploads everything into the renderer.
  void upload(Renderer& r) const {
    ASSERT_TRUE(renderer::set_positions(r, pos, {1, 0}));
    std::vector<float> inv = inputs().inv_out;
    ASSERT_TRUE(renderer::set_inverse_out_degrees(r, inv));
    auto c = renderer::set_node_columns(r, scene());
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE(renderer::set_marked_nodes(r, marked));
    auto p = renderer::set_packet(r, packet, src, dst, false);
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_TRUE(renderer::set_overlay(r, ov_nodes, ov_edges, selected));
  }
};

// n nodes in a box of `half` world units around the origin, colour positions across and
// beyond 0..1 with some missing, sizes with some missing, and m random edges with a
// self-loop.
inline TestCanvas random_canvas(unsigned seed, std::uint32_t n, std::uint32_t m, float half) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-half, half), t(-0.1f, 1.1f), unit(0.0f, 1.0f);
  TestCanvas c;
  for (std::uint32_t i = 0; i < n; ++i) {
    c.pos.push_back({u(rng), u(rng)});
    c.color.push_back(i % 9 == 4 ? std::nanf("") : t(rng));
    c.size.push_back(i % 7 == 3 ? std::nanf("") : unit(rng));
    c.packet.node_ids.push_back(i);
  }
  for (std::uint32_t e = 0; e < m; ++e) {
    c.src.push_back(static_cast<std::uint32_t>(rng() % n));
    c.dst.push_back(e == 0 ? c.src.back() : static_cast<std::uint32_t>(rng() % n));
    c.packet.edges.push_back(e);
  }
  c.packet.edge_kind = m > 0 ? scene::EdgeKind::Original : scene::EdgeKind::None;
  return c;
}

inline platform::Texture target(const gpu::GpuContext& ctx, std::uint32_t w, std::uint32_t h,
                                platform::TextureFormat format = platform::TextureFormat::Rgba8Unorm) {
  auto tex = ctx.device.create_texture(
      {"test-target", w, h, format, platform::texture_usage::RenderAttachment | platform::texture_usage::CopySrc});
  EXPECT_TRUE(tex);
  return tex ? *tex : platform::Texture{};
}

// Records and submits one frame; its result (true while a crossfade runs).
inline bool draw_frame(const gpu::GpuContext& ctx, const Renderer& r, const platform::Texture& t, const Frame& f) {
  platform::CommandEncoder enc = ctx.device.create_command_encoder("test-frame");
  auto d = renderer::draw(r, enc, t.create_view(), f.viewport, f.clear, f.camera, f.main, f.overlay, f.clip);
  EXPECT_TRUE(d) << d.error().text();
  auto cb = enc.finish();
  EXPECT_TRUE(cb) << cb.error().message;
  if (cb) {
    EXPECT_TRUE(ctx.queue.submit(std::move(*cb)));
  }
  return d && *d;
}

using testkit::read_back;

// The GPU's picture of a sequence of frames drawn into one target.
inline std::vector<std::uint8_t> gpu_picture(const gpu::GpuContext& ctx, const Renderer& r, std::uint32_t w,
                                             std::uint32_t h, const std::vector<Frame>& frames,
                                             platform::TextureFormat format = platform::TextureFormat::Rgba8Unorm) {
  const platform::Texture t = target(ctx, w, h, format);
  for (const Frame& f : frames) draw_frame(ctx, r, t, f);
  return read_back(ctx, t);
}

// Raw RGBA beside its size, for looking at a picture (ZORVA_CANVAS_DUMP names a folder).
inline void dump(const std::string& name, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  const char* dir = std::getenv("ZORVA_CANVAS_DUMP");
  if (!dir || !*dir) return;
  std::ofstream f(std::string(dir) + "/" + name + "." + std::to_string(w) + "x" + std::to_string(h) + ".rgba",
                  std::ios::binary);
  f.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
}

struct Comparison {
  std::size_t compared = 0, ambiguous = 0, off_by_more = 0, drawn = 0;
  int max_diff = 0;
  std::string first;
};

// Every channel of every unambiguous pixel within `tolerance` steps of the reference's
// range.
inline Comparison compare(const std::vector<std::uint8_t>& gpu, const Picture& ref, const std::vector<std::uint8_t>& base,
                          int tolerance = 1) {
  Comparison c;
  for (std::size_t i = 0; i < std::size_t{ref.w} * ref.h; ++i) {
    bool differs_from_base = false;
    for (int k = 0; k < 4; ++k)
      if (base.empty() || ref.rgba[i * 4 + k] != base[i * 4 + k]) differs_from_base = true;
    if (differs_from_base) ++c.drawn;
    if (ref.ambiguous[i]) {
      ++c.ambiguous;
      continue;
    }
    ++c.compared;
    int worst = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = gpu[i * 4 + k];
      worst = std::max({worst, int{ref.lo[i * 4 + k]} - v, v - int{ref.hi[i * 4 + k]}});
    }
    c.max_diff = std::max(c.max_diff, worst);
    if (worst > tolerance) {
      if (c.off_by_more == 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "pixel (%zu, %zu): gpu %d %d %d %d, reference %d %d %d %d", i % ref.w, i / ref.w,
                      gpu[i * 4], gpu[i * 4 + 1], gpu[i * 4 + 2], gpu[i * 4 + 3], ref.rgba[i * 4], ref.rgba[i * 4 + 1],
                      ref.rgba[i * 4 + 2], ref.rgba[i * 4 + 3]);
        c.first = buf;
      }
      ++c.off_by_more;
    }
  }
  return c;
}

// Where the accumulation targets are filled: by GPU passes, or on the host as software
// adapters do.
enum class Accumulation { Gpu, Host };

class CanvasTest : public testkit::GpuTest {
 protected:
  Renderer make_renderer(platform::TextureFormat f = platform::TextureFormat::Rgba8Unorm,
                         std::optional<Accumulation> accumulation = std::nullopt);
};

}  // namespace zorva::render::canvas_testing

#include "canvas/renderer_impl.h"

namespace zorva::render::canvas_testing {

inline Renderer CanvasTest::make_renderer(platform::TextureFormat f, std::optional<Accumulation> accumulation) {
  auto r = renderer::create(ctx_, f);
  if (!r) {
    ADD_FAILURE() << r.error().text();
    std::abort();
  }
  if (accumulation) r->impl().host_accumulation = *accumulation == Accumulation::Host;
  return std::move(*r);
}

}  // namespace zorva::render::canvas_testing
