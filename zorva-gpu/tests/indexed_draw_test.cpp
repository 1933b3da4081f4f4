// Indexed draws: shapes drawn from their shared corners by index give the very pixels of
// the six-vertex lists they replace, and draws the layer cannot bound are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "test_shaders.h"
#include "zorva/gpu/indices.h"
#include "zorva/gpu/platform.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::gpu {
namespace {

namespace pf = platform;
constexpr std::uint32_t kSide = 64;
constexpr std::uint32_t kPitch = kSide * 4;

class IndexedDrawTest : public testkit::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    const pf::Device& d = ctx_.device;
    std::vector<std::vector<std::uint32_t>> words;
    for (const auto& e : test_shaders::all()) words.push_back(pf::rename_entry_point(e.words, "main", e.entry));
    std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
    auto m = d.create_shader_module("shapes", parts);
    ASSERT_TRUE(m) << m.error().message;
    module_ = *m;
    auto l = d.create_pipeline_layout("shapes", {});
    ASSERT_TRUE(l) << l.error().message;
    layout_ = *l;
    auto t = d.create_texture({"shapes", kSide, kSide, pf::TextureFormat::Rgba8Unorm,
                               pf::texture_usage::RenderAttachment | pf::texture_usage::CopySrc});
    ASSERT_TRUE(t) << t.error().message;
    target_ = *t;
  }

  pf::RenderPipeline pipeline(const char* vertex_entry, std::vector<pf::VertexBufferLayout> buffers = {}) {
    const pf::BlendComponent add{pf::BlendOperation::Add, pf::BlendFactor::One, pf::BlendFactor::One};
    pf::RenderPipelineDesc d;
    d.label = vertex_entry;
    d.layout = layout_;
    d.vertex_module = module_;
    d.vertex_entry = vertex_entry;
    d.buffers = std::move(buffers);
    d.fragment_module = module_;
    d.fragment_entry = "shapes_fs";
    d.targets = {{pf::TextureFormat::Rgba8Unorm, pf::BlendState{add, add}, 0xF}};
    auto p = ctx_.device.create_render_pipeline(d);
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : pf::RenderPipeline{};
  }

  pf::Buffer index_buffer(std::span<const std::uint16_t> indices, std::uint32_t usage = pf::usage::Index) {
    auto b = ctx_.device.create_buffer_init("indices", usage | pf::usage::CopyDst, std::as_bytes(indices));
    EXPECT_TRUE(b) << b.error().message;
    return b ? *b : pf::Buffer{};
  }

  // Clears the target, records `draw` into one pass and reads the pixels back.
  template <class Draw>
  std::vector<std::uint8_t> render(Draw&& draw) {
    pf::CommandEncoder enc = ctx_.device.create_command_encoder("shapes");
    pf::RenderPass pass = enc.begin_render_pass({"shapes", {{target_.create_view(), pf::LoadOp::Clear, pf::StoreOp::Store, {}}}});
    draw(pass);
    pass.end();
    auto back = ctx_.device.create_buffer("back", std::uint64_t{kPitch} * kSide, pf::usage::MapRead | pf::usage::CopyDst);
    EXPECT_TRUE(back);
    enc.copy_texture_to_buffer(target_, 0, 0, {*back, 0, kPitch, kSide}, kSide, kSide);
    auto cb = enc.finish();
    EXPECT_TRUE(cb) << cb.error().message;
    if (!cb) return {};
    EXPECT_TRUE(ctx_.queue.submit(std::move(*cb)));
    EXPECT_TRUE(ctx_.queue.wait());
    auto mapped = back->map_read();
    EXPECT_TRUE(mapped);
    const auto* p = reinterpret_cast<const std::uint8_t*>(mapped->data());
    return {p, p + mapped->size()};
  }

  pf::ShaderModule module_;
  pf::PipelineLayout layout_;
  pf::Texture target_;
};

// Every lit pixel was covered once (the alpha of one fragment); returns how many are lit.
std::size_t lit_once(const std::vector<std::uint8_t>& px, const std::string& what) {
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    if (px[i + 3] == 0) continue;
    ++lit;
    EXPECT_EQ(px[i + 3], 64) << what << ": pixel " << i / 4 << " was covered more than once";
  }
  return lit;
}

TEST(Indices, RibbonPiecesShareTheirCrossSections) {
  EXPECT_TRUE(indices::ribbon(0).empty());
  EXPECT_EQ(indices::ribbon(1), (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}));
  const std::vector<std::uint16_t> three = indices::ribbon(3);
  EXPECT_EQ(three, (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7}));
  // The ribbon of n pieces is the start of every longer one.
  const std::vector<std::uint16_t> many = indices::ribbon(40);
  EXPECT_TRUE(std::equal(three.begin(), three.end(), many.begin()));
  EXPECT_EQ(many.back(), 81);
  // Past what 16 bits can index, the ribbon stops at its longest.
  EXPECT_EQ(indices::ribbon(indices::kMaxRibbonPieces + 5).size(), std::size_t{indices::kMaxRibbonPieces} * 6);
  EXPECT_EQ(indices::ribbon(indices::kMaxRibbonPieces).back(), 65535);
}

TEST_F(IndexedDrawTest, ShapesDrawnByIndexEqualTheirSixVertexListsToTheBit) {
  const std::vector<std::uint16_t> ribbon = indices::ribbon(7);
  struct Case {
    const char* name;
    const char* list_vs;
    const char* indexed_vs;
    std::vector<std::uint16_t> indices;
    std::uint32_t instances;
  };
  const Case cases[] = {
      {"ribbon", "ribbon_list_vs", "ribbon_indexed_vs", ribbon, 3},
      {"quads", "quad_list_vs", "quad_indexed_vs", {indices::kQuad.begin(), indices::kQuad.end()}, 3},
  };
  for (const Case& c : cases) {
    const pf::RenderPipeline list = pipeline(c.list_vs), indexed = pipeline(c.indexed_vs);
    const pf::Buffer ib = index_buffer(c.indices);
    const auto count = static_cast<std::uint32_t>(c.indices.size());
    const std::vector<std::uint8_t> by_list = render([&](pf::RenderPass& pass) {
      pass.set_pipeline(list);
      pass.draw(count, c.instances);
    });
    const std::vector<std::uint8_t> by_index = render([&](pf::RenderPass& pass) {
      pass.set_pipeline(indexed);
      pass.set_index_buffer(ib, pf::IndexFormat::Uint16);
      pass.draw_indexed(count, c.instances);
    });
    EXPECT_GT(lit_once(by_list, c.name), 300u) << c.name;
    EXPECT_EQ(lit_once(by_index, c.name), lit_once(by_list, c.name)) << c.name;
    EXPECT_TRUE(by_index == by_list) << c.name;
  }

  // Part of the list from an offset, with a base vertex: the second ribbon piece alone.
  const pf::RenderPipeline indexed = pipeline("ribbon_indexed_vs");
  const pf::Buffer ib = index_buffer(ribbon);
  const std::vector<std::uint8_t> second = render([&](pf::RenderPass& pass) {
    pass.set_pipeline(indexed);
    pass.set_index_buffer(ib, pf::IndexFormat::Uint16, 12);  // from the third index pair on
    pass.draw_indexed(6, 1, 0, -2);
  });
  const std::vector<std::uint8_t> first_two = render([&](pf::RenderPass& pass) {
    pass.set_pipeline(indexed);
    pass.set_index_buffer(ib, pf::IndexFormat::Uint16);
    pass.draw_indexed(6, 1);
  });
  EXPECT_GT(lit_once(second, "offset"), 0u);
  EXPECT_TRUE(second == first_two) << "entries 6..11 less 2 are entries 0..5";
}

TEST_F(IndexedDrawTest, DrawsTheLayerCannotBoundAreRefused) {
  const std::uint16_t six[6] = {0, 1, 2, 0, 2, 3};
  const pf::Buffer ib = index_buffer(six);
  const pf::Buffer not_index = index_buffer(six, pf::usage::Vertex);
  const pf::RenderPipeline quad = pipeline("quad_indexed_vs");
  const pf::VertexBufferLayout offsets{8, pf::VertexStepMode::Instance, {{pf::VertexFormat::Float32x2, 0, 0}}};
  pf::VertexBufferLayout per_vertex = offsets;
  per_vertex.step = pf::VertexStepMode::Vertex;
  const pf::RenderPipeline moved_by_instance = pipeline("quad_moved_vs", {offsets});
  const pf::RenderPipeline moved_by_vertex = pipeline("quad_moved_vs", {per_vertex});
  const float shift[4] = {0, 0, 0, 20};  // instance 1 moves 20 rows down
  auto vb = ctx_.device.create_buffer_init("offsets", pf::usage::Vertex | pf::usage::CopyDst, std::as_bytes(std::span(shift)));
  ASSERT_TRUE(vb);

  struct Case {
    const char* name;
    std::function<void(pf::RenderPass&)> record;
  };
  const Case cases[] = {
      {"no index buffer", [&](pf::RenderPass& p) { p.set_pipeline(quad), p.draw_indexed(6); }},
      {"a buffer without index usage",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(not_index, pf::IndexFormat::Uint16), p.draw_indexed(6); }},
      {"an offset between two indices",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(ib, pf::IndexFormat::Uint16, 3), p.draw_indexed(3); }},
      {"a 32-bit offset of two bytes",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(ib, pf::IndexFormat::Uint32, 2), p.draw_indexed(1); }},
      {"a range past the buffer",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(ib, pf::IndexFormat::Uint16, 4, 12), p.draw_indexed(3); }},
      {"more indices than bound",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(ib, pf::IndexFormat::Uint16), p.draw_indexed(7); }},
      {"indices from an offset past the bound range",
       [&](pf::RenderPass& p) { p.set_pipeline(quad), p.set_index_buffer(ib, pf::IndexFormat::Uint16), p.draw_indexed(6, 1, 1); }},
      {"more instances than the instance buffer holds",
       [&](pf::RenderPass& p) {
         p.set_pipeline(moved_by_instance), p.set_vertex_buffer(0, *vb), p.set_index_buffer(ib, pf::IndexFormat::Uint16);
         p.draw_indexed(6, 3);
       }},
      {"a per-vertex buffer",
       [&](pf::RenderPass& p) {
         p.set_pipeline(moved_by_vertex), p.set_vertex_buffer(0, *vb), p.set_index_buffer(ib, pf::IndexFormat::Uint16);
         p.draw_indexed(6);
       }},
  };
  for (const Case& c : cases) {
    pf::CommandEncoder enc = ctx_.device.create_command_encoder("bad");
    pf::RenderPass pass = enc.begin_render_pass({"bad", {{target_.create_view(), pf::LoadOp::Clear, pf::StoreOp::Store, {}}}});
    c.record(pass);
    pass.end();
    auto cb = enc.finish();
    ASSERT_FALSE(cb) << c.name;
    EXPECT_EQ(cb.error().kind, pf::Error::Kind::Validation) << c.name;
  }

  // Within the instance count, each instance reads its own record.
  const std::vector<std::uint8_t> moved = render([&](pf::RenderPass& p) {
    p.set_pipeline(moved_by_instance), p.set_vertex_buffer(0, *vb), p.set_index_buffer(ib, pf::IndexFormat::Uint16);
    p.draw_indexed(6, 2);
  });
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return moved[std::size_t{y} * kPitch + x * 4 + 3]; };
  EXPECT_EQ(alpha(12, 31), 64) << "instance 0 in its place";
  EXPECT_EQ(alpha(32, 31), 0) << "instance 1 not in its own place";
  EXPECT_EQ(alpha(32, 51), 64) << "instance 1 moved down";
}

}  // namespace
}  // namespace zorva::gpu
