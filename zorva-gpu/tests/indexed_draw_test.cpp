// Indexed draws: shapes drawn many to a draw from their shared corners give the very pixels
// of the six-vertex lists they replace, one instance each; draws the layer cannot bound are
// refused. And point lists beside the default triangle lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// Bytes in one row of the pixels read back: 64 * 4 = 256. The alpha of pixel (x, y) is at y *
// kPitch + x * 4 + 3.
constexpr std::uint32_t kPitch = kSide * 4;

// Holds one shader module, one empty pipeline layout and one 64 by 64 target for the tests. Each
// render clears the target first, so images drawn one after another can be compared.
class IndexedDrawTest : public testkit::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    const pf::Device& d = ctx_.device;
    std::vector<std::vector<std::uint32_t>> words;
    // Each shader's entry point is called main, so it gets a name of its own before all are joined
    // in one module. The spans in parts point into words, which must therefore be complete before
    // they are taken and outlive the module's creation.
    for (const auto& e : test_shaders::all()) words.push_back(pf::rename_entry_point(e.words, "main", e.entry));
    std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
    auto m = d.create_shader_module("shapes", parts);
    ASSERT_TRUE(m) << m.error().message;
    module_ = *m;
    auto l = d.create_pipeline_layout("shapes", {});
    ASSERT_TRUE(l) << l.error().message;
    layout_ = *l;
    // CopySrc is needed besides RenderAttachment because the tests read the pixels back.
    auto t = d.create_texture({"shapes", kSide, kSide, pf::TextureFormat::Rgba8Unorm,
                               pf::texture_usage::RenderAttachment | pf::texture_usage::CopySrc});
    ASSERT_TRUE(t) << t.error().message;
    target_ = *t;
  }

  pf::RenderPipeline pipeline(const char* vertex_entry, std::vector<pf::VertexBufferLayout> buffers = {},
                              std::optional<pf::PrimitiveTopology> topology = std::nullopt) {
    // Additive blending makes overlap visible: a fragment of alpha 64 leaves 64, and a second one
    // on the same pixel would leave 128. lit_once relies on it.
    const pf::BlendComponent add{pf::BlendOperation::Add, pf::BlendFactor::One, pf::BlendFactor::One};
    pf::RenderPipelineDesc d;
    // Without a topology the descriptor keeps its own default, which the point test depends on to
    // check that default in a real draw.
    if (topology) d.topology = *topology;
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

  // The usage is a parameter so that a test can make a buffer with the same contents but no index
  // usage.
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
    auto cb = enc.finish();
    EXPECT_TRUE(cb) << cb.error().message;
    // A failed recording yields an empty image, in which lit_once counts zero pixels.
    if (!cb) return {};
    EXPECT_TRUE(ctx_.queue.submit(std::move(*cb)));
    return testkit::read_back(ctx_, target_);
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

TEST(Indices, ItemListsRepeatOneItemAtItsStrideWithinSixteenBits) {
  const indices::ItemList q = indices::quads();
  EXPECT_EQ(q.per_item, 6u);
  EXPECT_EQ(q.stride, 4u);
  // Four vertices per quad fill the 16-bit range exactly: 65536 / 4 = 16384 quads, the last one
  // ending at index 65535.
  EXPECT_EQ(q.items, 16384u);
  ASSERT_EQ(q.indices.size(), std::size_t{16384} * 6);
  EXPECT_TRUE(std::equal(indices::kQuad.begin(), indices::kQuad.end(), q.indices.begin()));
  EXPECT_EQ(std::vector<std::uint16_t>(q.indices.begin() + 6, q.indices.begin() + 12),
            (std::vector<std::uint16_t>{4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(q.indices.back(), 65535);

  const indices::ItemList r = indices::ribbons(3, 10);
  EXPECT_EQ(r.per_item, 18u);
  // Three pieces use vertices 0 to 7 of each ribbon, so the last ribbon must start at 65528 or
  // lower. With starts at multiples of 10 that gives 6552 + 1 = 6553 ribbons.
  EXPECT_EQ(r.items, (65535u - 7u) / 10u + 1u);
  // Each piece is two triangles on four corners, and the next piece starts two vertices on,
  // sharing an edge. The second ribbon begins at 10, so vertices 8 and 9 go unused.
  EXPECT_EQ(std::vector<std::uint16_t>(r.indices.begin(), r.indices.begin() + 24),
            (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7, 10, 11, 12, 12, 11, 13}));
  EXPECT_LE(r.indices.back(), 65535);

  // A ribbon needs 2 pieces + 2 vertices of stride and one ribbon within 16 bits.
  struct Case {
    std::uint32_t pieces, stride, items;
  };
  // In order: no pieces at all; 8 vertices that do not fit a stride of 7; 65528 / 8 + 1 = 8192
  // ribbons; one ribbon whose last index is exactly 65535; and one whose last index would be
  // 65537.
  const Case cases[] = {{0, 4, 0}, {3, 7, 0}, {3, 8, 8192}, {32767, 65536, 1}, {32768, 65538, 0}};
  for (const Case& c : cases) {
    const indices::ItemList l = indices::ribbons(c.pieces, c.stride);
    EXPECT_EQ(l.items, c.items) << c.pieces << " pieces, stride " << c.stride;
    EXPECT_EQ(l.indices.size(), std::size_t{c.items} * 6 * c.pieces) << c.pieces << " pieces, stride " << c.stride;
  }
}

TEST_F(IndexedDrawTest, ShapesDrawnManyToADrawEqualTheirSixVertexListsToTheBit) {
  struct Case {
    const char* name;
    const char* list_vs;
    const char* indexed_vs;
    indices::ItemList items;
  };
  indices::ItemList two_quads = indices::quads();
  two_quads.items = 2;  // three quads then take two draws
  // Two quads of six indices. The list must shrink with the item count, as the index buffer is
  // made from it.
  two_quads.indices.resize(12);
  // A ribbon of 7 pieces has 2 * 7 + 2 = 16 vertices, so a stride of 16 packs ribbons without
  // gaps.
  const Case cases[] = {
      {"ribbons", "ribbon_list_vs", "ribbon_indexed_vs", indices::ribbons(7, 16)},
      {"quads", "quad_list_vs", "quad_indexed_vs", indices::quads()},
      {"quads in two draws", "quad_list_vs", "quad_indexed_vs", two_quads},
  };
  for (const Case& c : cases) {
    const pf::RenderPipeline list = pipeline(c.list_vs), indexed = pipeline(c.indexed_vs);
    const pf::Buffer ib = index_buffer(c.items.indices);
    const std::vector<std::uint8_t> by_list = render([&](pf::RenderPass& pass) {
      pass.set_pipeline(list);
      // The list shader draws one shape per instance, so three instances stand against the three
      // items of the indexed draw.
      pass.draw(c.items.per_item, 3);
    });
    const std::vector<std::uint8_t> by_index = render([&](pf::RenderPass& pass) {
      pass.set_pipeline(indexed);
      pass.set_index_buffer(ib, pf::IndexFormat::Uint16);
      EXPECT_TRUE(indices::draw_items(pass, c.items, 0, 0, 3)) << c.name;
    });
    // Guards against a hollow pass: two blank images would also be equal.
    EXPECT_GT(lit_once(by_list, c.name), 300u) << c.name;
    EXPECT_EQ(lit_once(by_index, c.name), lit_once(by_list, c.name)) << c.name;
    EXPECT_TRUE(by_index == by_list) << c.name;
  }

  // From an item on: the first row left empty.
  const indices::ItemList q = indices::quads();
  const pf::RenderPipeline indexed = pipeline("quad_indexed_vs");
  const pf::Buffer ib = index_buffer(q.indices);
  const std::vector<std::uint8_t> later = render([&](pf::RenderPass& pass) {
    pass.set_pipeline(indexed);
    pass.set_index_buffer(ib, pf::IndexFormat::Uint16);
    // Starts at item 1 and draws two, so of the three shapes above only the first is missing.
    EXPECT_TRUE(indices::draw_items(pass, q, 0, 1, 2));
  });
  EXPECT_EQ(later[31 * kPitch + 12 * 4 + 3], 0) << "item 0 not drawn";
  EXPECT_EQ(later[31 * kPitch + 32 * 4 + 3], 64) << "item 1 drawn";
  // Vertex indices past 2^31 - 1 are refused before anything is recorded.
  pf::CommandEncoder enc = ctx_.device.create_command_encoder("huge");
  pf::RenderPass pass = enc.begin_render_pass({"huge", {{target_.create_view(), pf::LoadOp::Clear, pf::StoreOp::Store, {}}}});
  pass.set_pipeline(indexed);
  pass.set_index_buffer(ib, pf::IndexFormat::Uint16);
  // Four vertices per item put the first vertex at 0x20000000 * 4 = 2^31, one past the limit.
  EXPECT_FALSE(indices::draw_items(pass, q, 0, 0x20000000u, 1));
  pass.end();
  // The pass still finishes without error, which shows that the refused call left no invalid
  // command in it.
  EXPECT_TRUE(enc.finish());
}

TEST_F(IndexedDrawTest, DrawsTheLayerCannotBoundAreRefused) {
  const std::uint16_t six[6] = {0, 1, 2, 0, 2, 3};
  const pf::Buffer ib = index_buffer(six);
  const pf::Buffer not_index = index_buffer(six, pf::usage::Vertex);
  const pf::RenderPipeline quad = pipeline("quad_indexed_vs");
  const pf::VertexBufferLayout offsets{8, pf::VertexStepMode::Instance, {{pf::VertexFormat::Float32x2, 0, 0}}};
  pf::VertexBufferLayout per_vertex = offsets;
  // Same stride and attribute as offsets, so the two pipelines differ in nothing but how the
  // buffer advances.
  per_vertex.step = pf::VertexStepMode::Vertex;
  const pf::RenderPipeline moved_by_instance = pipeline("quad_moved_vs", {offsets});
  const pf::RenderPipeline moved_by_vertex = pipeline("quad_moved_vs", {per_vertex});
  // Two records of 8 bytes, one for each of two instances.
  const float shift[4] = {0, 0, 0, 20};  // instance 1 moves 20 rows down
  auto vb = ctx_.device.create_buffer_init("offsets", pf::usage::Vertex | pf::usage::CopyDst, std::as_bytes(std::span(shift)));
  ASSERT_TRUE(vb);

  struct Case {
    const char* name;
    std::function<void(pf::RenderPass&)> record;
  };
  // Each case breaks a bound on the 12-byte index buffer or on the vertex data. Byte offset 3 is
  // not a multiple of 2, nor 2 a multiple of 4; offset 4 plus 12 bytes ends at 16; and six indices
  // starting from index 1 need seven.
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
         // Three instances would read 3 * 8 = 24 bytes, and the buffer holds 16.
         p.draw_indexed(6, 3);
       }},
      {"a per-vertex buffer",
       [&](pf::RenderPass& p) {
         p.set_pipeline(moved_by_vertex), p.set_vertex_buffer(0, *vb), p.set_index_buffer(ib, pf::IndexFormat::Uint16);
         // Stepping by vertex, the index values choose the records, which the index count does not
         // reveal. Index 3 would read bytes 24 to 31 of a 16-byte buffer.
         p.draw_indexed(6);
       }},
  };
  for (const Case& c : cases) {
    // Errors surface when the encoder finishes, not at the draw, so each case needs its own
    // encoder to be told apart.
    pf::CommandEncoder enc = ctx_.device.create_command_encoder("bad");
    pf::RenderPass pass = enc.begin_render_pass({"bad", {{target_.create_view(), pf::LoadOp::Clear, pf::StoreOp::Store, {}}}});
    c.record(pass);
    pass.end();
    auto cb = enc.finish();
    // Stops the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(cb) << c.name;
    EXPECT_EQ(cb.error().kind, pf::Error::Kind::Validation) << c.name;
  }

  // Within the instance count, each instance reads its own record.
  const std::vector<std::uint8_t> moved = render([&](pf::RenderPass& p) {
    // The counterpart of the refused three-instance draw: with the same pipeline and buffers, two
    // instances are accepted, so the count alone made the difference.
    p.set_pipeline(moved_by_instance), p.set_vertex_buffer(0, *vb), p.set_index_buffer(ib, pf::IndexFormat::Uint16);
    p.draw_indexed(6, 2);
  });
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return moved[std::size_t{y} * kPitch + x * 4 + 3]; };
  EXPECT_EQ(alpha(12, 31), 64) << "instance 0 in its place";
  EXPECT_EQ(alpha(32, 31), 0) << "instance 1 not in its own place";
  // Row 31 plus the shift of 20 gives row 51.
  EXPECT_EQ(alpha(32, 51), 64) << "instance 1 moved down";
}

// A suite of its own: an adapter without large points skips it, and only it shows so.
class LargePointDraw : public IndexedDrawTest {};

TEST_F(LargePointDraw, PointListsDrawSquaresOfTheirSideWhereTriangleListsStayTheDefault) {
  EXPECT_EQ(pf::RenderPipelineDesc{}.topology, pf::PrimitiveTopology::TriangleList);
  const std::vector<std::uint8_t> triangle = render([&](pf::RenderPass& pass) {
    pass.set_pipeline(pipeline("points_vs"));
    pass.draw(3);
  });
  // The three vertices as one triangle: (10, 30), (30, 20), (50, 10) lie on a line, so
  // nothing, where points give three squares.
  EXPECT_EQ(lit_once(triangle, "triangle"), 0u);
  // Skipping here rather than at the start lets the triangle checks above run on adapters without
  // large points too.
  if (!ctx_.adapter.has_feature(pf::Feature::LargePoints)) GTEST_SKIP() << "the adapter lacks large points";
  const std::vector<std::uint8_t> points = render([&](pf::RenderPass& pass) {
    pass.set_pipeline(pipeline("points_vs", {}, pf::PrimitiveTopology::PointList));
    pass.draw(3);
  });
  // The squares have sides 4, 6 and 8. The sum holds only if they do not overlap, since a shared
  // pixel would be counted once.
  EXPECT_EQ(lit_once(points, "points"), 16u + 36u + 64u);
  // Each square holds the pixel centres within half its side of its vertex.
  auto lit = [&](std::uint32_t x, std::uint32_t y) { return points[std::size_t{y} * kPitch + x * 4 + 3] != 0; };
  const std::uint32_t centre[3][2] = {{10, 30}, {30, 20}, {50, 10}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Half sides are 2, 3 and 4. Point 0 at (10, 30) covers columns 8 to 11 and rows 28 to 31,
    // hence the - 1 on the far side.
    const std::uint32_t half = 2 + i, x = centre[i][0], y = centre[i][1];
    // Two opposite corners must be lit and the pixel just beyond each of the four sides dark,
    // which pins both the size and the position of the square.
    EXPECT_TRUE(lit(x - half, y - half) && lit(x + half - 1, y + half - 1)) << "point " << i;
    EXPECT_FALSE(lit(x - half - 1, y) || lit(x + half, y) || lit(x, y - half - 1) || lit(x, y + half)) << "point " << i;
  }
}

}  // namespace
}  // namespace zorva::gpu
