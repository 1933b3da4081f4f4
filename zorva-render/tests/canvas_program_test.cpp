// The canvas program's contract, checked from both sides: the CPU's uniform record and
// instance layouts against the table, and the compiled SPIR-V's block offsets, bindings
// and vertex inputs against the same table; and the pure rules of the uniform update,
// palette content and buffer growth.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "canvas/program.h"
#include "canvas_shaders.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/palette.h"

namespace zorva::render::renderer {
namespace {

// Reads the four bytes at a byte offset, not a field index. memcpy makes the read legal whatever
// the record's own member types are; the caller keeps offset + 4 within sizeof(T), since nothing
// here checks it.
template <class T>
float float_at(const T& record, std::size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const std::byte*>(&record) + offset, 4);
  return v;
}

// Gives nearly each setting a value of its own, so that two swapped fields show up as a wrong
// number at a known offset. The names in the record play no part: only byte positions are
// compared.
TEST(CanvasUniform, FieldsLandAtTheirTableOffsets) {
  DrawParams p;
  p.edge_solid = std::array<float, 3>{0.25f, 0.5f, 0.75f};
  p.node_px = 5, p.size_min = 2.5f, p.size_max = 17, p.edge_px = 1.5f, p.edge_alpha = 0.35f, p.dim = 0.9f;
  p.edge_dim = 0.8f, p.cross_dim = 0.6f, p.unmarked_dim = 0.4f, p.arrows = true, p.taper = true, p.light = true;
  // Out-degree counts 4 and taper 1, which is the 5 expected at offset 100.
  p.edge_norm = style::EdgeNorm::OutDegree;
  // A centre past 32-bit resolution: the low part carries the rest.
  const Camera cam{16777216.25, -3.1, 2.5};
  // The viewport's height of 0 arrives as 1 at offset 20, while its width of 640 passes unchanged
  // at offset 16.
  const G g = globals(p, cam, {7, 9, 640, 0}, 0.3f, 12.5f, 0.25f);
  // 16777216 is 2^24, where a float can no longer hold a quarter: the x centre rounds to 16777216
  // and the 0.25 left over is expected at offset 104. -3.1 has no exact float either, so its
  // remainder, taken in double, belongs at offset 108.
  const float cx = 16777216.0f, cy = static_cast<float>(-3.1);
  struct Field {
    std::size_t offset;
    float value;
  };
  // The 36 rows cover each 4-byte slot from 0 to 140, so a field added, moved or resized in the
  // record needs its row changed here and its offset changed in the shader block's list below.
  const Field table[] = {
      {0, cx},      {4, cy},     {8, 2.5f},   {12, 0.9f},  {16, 640},   {20, 1},     {24, 5},    {28, 2.5f},
      {32, 17},     {36, 1.5f},  {40, 0.35f}, {44, 1},     {48, 0.1f},  {52, 0.1f},  {56, 0.12f}, {60, 1},
      {64, 0.3f},   {68, 0.3f},  {72, 0.32f}, {76, 1},     {80, 7},     {84, 9},     {88, 0.25f}, {92, 0.3f},
      {96, 12.5f},  {100, 5},    {104, 0.25f},
      {108, static_cast<float>(-3.1 - static_cast<double>(cy))},
      {112, 0.6f},  {116, 0.8f}, {120, 0.4f}, {124, 0},    {128, 0.25f}, {132, 0.5f}, {136, 0.75f}, {140, 1},
  };
  for (const Field& f : table) EXPECT_EQ(float_at(g, f.offset), f.value) << "offset " << f.offset;
}

// The counterpart of the test above, with light and the solid colour left at their defaults. The
// solid colour's fourth component tells whether one was given: 0 here, 1 at offset 140 above.
TEST(CanvasUniform, DarkBackgroundEdgeFlagsAndNoSolidColor) {
  struct Case {
    bool taper;
    style::EdgeNorm norm;
    float mode;
    // Rows that give only three values are directed.
    bool directed = true;
  };
  using enum style::EdgeNorm;
  // Undirected data sets bit 8 only where the degree weight reads an edge's ends.
  for (const Case c : {Case{false, None, 0}, Case{true, None, 1}, Case{false, Length, 2}, Case{true, Length, 3},
                       Case{false, OutDegree, 4}, Case{true, OutDegree, 5}, Case{false, None, 0, false},
                       Case{false, Length, 2, false}, Case{false, OutDegree, 12, false}, Case{true, OutDegree, 13, false}}) {
    // The mode is a sum of flags: taper 1, length 2, out-degree 4, undirected 8. Undirected
    // out-degree with taper gives 8 + 4 + 1 = 13, while undirected with length stays at 2.
    DrawParams p;
    p.taper = c.taper;
    p.edge_norm = c.norm;
    p.directed = c.directed;
    const G g = globals(p, {}, {0, 0, 0, 0}, 1, 1, 1);
    EXPECT_EQ(g.edge_mode, c.mode);
    EXPECT_EQ(g.halo, (std::array<float, 4>{0.93f, 0.93f, 0.93f, 1}));
    EXPECT_EQ(g.edge_color, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1}));
    EXPECT_EQ(g.edge_solid, (std::array<float, 4>{0, 0, 0, 0}));
    // A viewport with neither width nor height still reaches the shader as 1 by 1.
    EXPECT_EQ(g.viewport, (std::array<float, 2>{1, 1}));
    EXPECT_EQ(g.arrows, 0.0f);
  }
}

// These structs are copied to the GPU as raw bytes, so padding or a reordered member would shift
// what the shader reads. Four floats and one 32-bit colour make 20 bytes; five floats and two
// colours make 28.
TEST(CanvasInstances, RecordsHaveTheTableStrides) {
  scene::GroupIn gi{1, 2, 3, 4, 0xAABBCCDD};
  scene::AggIn ai{1, 2, 3, 4, 5, 0x11223344, 0x55667788};
  // Fatal checks, because the byte reads below depend on these sizes.
  ASSERT_EQ(sizeof gi, 20u);
  ASSERT_EQ(sizeof ai, 28u);
  const float g_expect[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(float_at(gi, i * 4), g_expect[i]);
  std::uint32_t u;
  std::memcpy(&u, reinterpret_cast<const std::byte*>(&gi) + 16, 4);
  EXPECT_EQ(u, 0xAABBCCDDu);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(float_at(ai, i * 4), static_cast<float>(i + 1));
  std::memcpy(&u, reinterpret_cast<const std::byte*>(&ai) + 20, 4);
  EXPECT_EQ(u, 0x11223344u);
  std::memcpy(&u, reinterpret_cast<const std::byte*>(&ai) + 24, 4);
  EXPECT_EQ(u, 0x55667788u);
}

// ---- the compiled program, read back from its SPIR-V ----

struct Spirv {
  std::map<std::uint32_t, std::string> type;  // id -> description
  std::map<std::uint32_t, std::uint32_t> pointee, storage;
  // Both are indexed by member number under the struct's id; the first holds type ids, the second
  // byte offsets.
  std::map<std::uint32_t, std::vector<std::uint32_t>> members, offsets;
  std::map<std::uint32_t, std::uint32_t> set, binding, location;
  std::set<std::uint32_t> blocks;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // id, pointer type

  // Decodes the module in one pass. Five header words come first; then each instruction starts
  // with a word holding its length in the upper half and its opcode in the lower. One pass is
  // enough because SPIR-V declares a scalar type before a vector or array that uses it, so the
  // inner description is already there to be copied.
  explicit Spirv(const std::vector<std::uint32_t>& w) {
    for (std::size_t i = 5; i < w.size();) {
      const std::uint32_t n = w[i] >> 16, op = w[i] & 0xFFFF;
      // Operands start after the instruction word, so a[0] is the first of them.
      const std::uint32_t* a = &w[i + 1];
      switch (op) {
        case 21: type[a[0]] = (a[2] ? "i" : "u") + std::to_string(a[1]); break;
        case 22: type[a[0]] = "f" + std::to_string(a[1]); break;
        case 23: type[a[0]] = "vec" + std::to_string(a[2]) + "<" + type[a[1]] + ">"; break;
        case 25: type[a[0]] = "texture2d<" + type[a[1]] + ">"; break;
        case 29: type[a[0]] = "array<" + type[a[1]] + ">"; break;
        // n counts the instruction word as well: a struct of two members has n = 4, and the range
        // takes a[1] and a[2], leaving out the struct's own id in a[0].
        case 30: members[a[0]].assign(a + 1, a + n - 1); break;
        case 32: pointee[a[0]] = a[2], storage[a[0]] = a[1]; break;
        // The instruction gives the pointer type before the variable's id; the pair stores them
        // the other way round.
        case 59: variables.emplace_back(a[1], a[0]); break;
        case 71:
          // The value word is read only once the decoration matches, since a block mark carries
          // none.
          if (a[1] == 2) blocks.insert(a[0]);
          if (a[1] == 33) binding[a[0]] = a[2];
          if (a[1] == 34) set[a[0]] = a[2];
          if (a[1] == 30) location[a[0]] = a[2];
          break;
        case 72:
          if (a[2] == 35) {
            auto& o = offsets[a[0]];
            // Grows on demand, so the result does not depend on the order in which members are
            // decorated.
            if (o.size() <= a[1]) o.resize(a[1] + 1);
            o[a[1]] = a[3];
          }
          break;
        default: break;
      }
      i += n;
    }
  }
  // A buffer variable's element (its block's only member) or the type itself.
  std::string element(std::uint32_t var_type) const {
    const std::uint32_t t = pointee.at(var_type);
    // Storage arrays are wrapped in a block with a single member, which is looked through here. A
    // struct with several members is reported as "G" whatever it holds; its layout is the offset
    // test's concern. A type the decoder did not describe becomes "?", which matches no table row.
    if (members.count(t) && members.at(t).size() == 1) return type.count(members.at(t)[0]) ? type.at(members.at(t)[0]) : "?";
    if (members.count(t)) return "G";
    return type.count(t) ? type.at(t) : "?";
  }
};

// The entry must be one of the embedded ones. The check is EXPECT because gtest's ASSERT macros
// only work in functions that return void.
const canvas::shaders::Embedded& embedded(std::string_view entry) {
  const auto* e = canvas::shaders::find(entry);
  EXPECT_NE(e, nullptr) << entry;
  return *e;
}

TEST(CanvasProgram, EighteenEntryPointsInOneModule) {
  std::set<std::string> names;
  for (const auto& e : canvas::shaders::all()) {
    EXPECT_EQ(e.module, "render");
    names.insert(std::string(e.entry));
  }
  const std::set<std::string> want{"node_vs",      "node_fs",      "node_point_vs", "node_point_fs",
                                   "halo_vs",      "halo_fs",      "edge_vs",       "edge_fs",
                                   "edge_acc_fs",  "mask_fs",      "agg_vs",        "composite_vs",
                                   "composite_fs", "arrow_vs",     "arrow_fs",      "group_vs",
                                   "group_acc_fs", "group_composite_fs"};
  EXPECT_EQ(names, want);
  // Pipelines refer to shaders by name, so a renamed entry point would otherwise surface only when
  // its pipeline is created.
  for (std::size_t i = 0; i < kPipeCount; ++i) {
    EXPECT_TRUE(names.count(pipe_spec(static_cast<Pipe>(i)).vertex));
    EXPECT_TRUE(names.count(pipe_spec(static_cast<Pipe>(i)).fragment));
  }
}

TEST(CanvasProgram, UniformBlockOffsetsMatchTheRecord) {
  // Offsets of members, not of floats: a two-component member takes one entry, so 0 is followed by
  // 8, and the centre's low parts share 104.
  const std::vector<std::uint32_t> want{0,  8,  12, 16,  24,  28,  32,  36,  40,  44,  48, 64,
                                        80, 88, 92, 96, 100, 104, 112, 116, 120, 124, 128};
  for (const char* entry : {"node_vs", "edge_vs", "composite_fs", "group_composite_fs"}) {
    const Spirv s(embedded(entry).words);
    bool found = false;
    for (const auto& [var, ptr] : s.variables) {
      const std::uint32_t t = s.pointee.at(ptr);
      // Storage buffers are blocks too, so the storage class is what singles out the uniform
      // record.
      if (!s.blocks.count(t) || s.storage.at(ptr) != 2) continue;  // Uniform storage
      EXPECT_EQ(s.set.at(var), 0u);
      EXPECT_EQ(s.binding.at(var), 0u);
      EXPECT_EQ(s.offsets.at(t), want) << entry;
      found = true;
    }
    // Without this, a shader whose uniform block was not recognised would pass with nothing
    // compared.
    EXPECT_TRUE(found) << entry << " reads no uniform record";
  }
}

TEST(CanvasProgram, BindingsHoldTheTableElements) {
  const std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> table{
      {{0, 0}, "G"},
      {{0, 1}, "array<vec2<f32>>"},
      {{0, 2}, "array<f32>"},
      {{0, 3}, "array<f32>"},
      {{0, 4}, "array<vec4<f32>>"},
      {{0, 5}, "array<f32>"},
      {{0, 6}, "array<u32>"},
      {{1, 0}, "array<u32>"},
      {{1, 1}, "array<vec2<u32>>"},
      {{2, 0}, "texture2d<f32>"},
      {{2, 1}, "texture2d<f32>"},
  };
  std::set<std::pair<std::uint32_t, std::uint32_t>> used;
  for (const auto& e : canvas::shaders::all()) {
    const Spirv s(e.words);
    for (const auto& [var, ptr] : s.variables) {
      // Stage inputs and outputs have no descriptor set.
      if (!s.set.count(var)) continue;
      const std::pair<std::uint32_t, std::uint32_t> at{s.set.at(var), s.binding.at(var)};
      // Fatal, because the lookup on the next line would throw for a binding outside the table.
      ASSERT_TRUE(table.count(at)) << e.entry << " binds group " << at.first << " binding " << at.second;
      EXPECT_EQ(s.element(ptr), table.at(at)) << e.entry << " group " << at.first << " binding " << at.second;
      used.insert(at);
    }
  }
  // All used bindings are known to be in the table, so equal sizes mean that no row is left
  // without a shader that reads it.
  EXPECT_EQ(used.size(), table.size());
}

TEST(CanvasProgram, InstanceInputsMatchTheRecords) {
  struct Case {
    const char* entry;
    std::vector<std::string> locations;
  };
  const Case cases[] = {{"group_vs", {"vec2<f32>", "f32", "f32", "u32"}},
                        {"agg_vs", {"vec2<f32>", "vec2<f32>", "f32", "u32", "u32"}}};
  for (const Case& c : cases) {
    const Spirv s(embedded(c.entry).words);
    std::map<std::uint32_t, std::string> inputs;
    // Built-in inputs such as the vertex index carry no location and are left out.
    for (const auto& [var, ptr] : s.variables)
      if (s.storage.at(ptr) == 1 && s.location.count(var)) inputs[s.location.at(var)] = s.type.at(s.pointee.at(ptr));
    ASSERT_EQ(inputs.size(), c.locations.size()) << c.entry;
    // With the counts equal, a gap in the locations shows up here as an empty string.
    for (std::size_t i = 0; i < c.locations.size(); ++i) EXPECT_EQ(inputs[static_cast<std::uint32_t>(i)], c.locations[i]);
  }
}

// ---- uniform update rules ----

TEST(CanvasFrame, CrossfadeFactor) {
  using namespace std::chrono;
  // A fixed time point keeps the test independent of the clock.
  const steady_clock::time_point t0{seconds(100)};
  EXPECT_EQ(crossfade_factor(std::nullopt, t0), 1.0f);
  EXPECT_EQ(crossfade_factor(t0, t0 - milliseconds(5)), 0.0f);
  EXPECT_EQ(crossfade_factor(t0, t0), 0.0f);
  // The fade lasts 350 ms, so 175 ms is halfway. No start time counts as a finished fade, and a
  // time before the start is held at 0.
  EXPECT_NEAR(crossfade_factor(t0, t0 + milliseconds(175)), 0.5f, 1e-6);
  EXPECT_EQ(crossfade_factor(t0, t0 + milliseconds(350)), 1.0f);
  EXPECT_EQ(crossfade_factor(t0, t0 + seconds(3)), 1.0f);
}

TEST(CanvasFrame, GroupSampleStep) {
  struct Case {
    std::size_t groups, sampled;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4095, 4095}, Case{8192, 4096}, Case{10000, 5000}}) {
    std::vector<scene::GroupIn> g(c.groups);
    // Each count equals its index, so the sampled counts reveal which groups were taken.
    for (std::size_t i = 0; i < g.size(); ++i) g[i].count = static_cast<float>(i);
    const auto s = group_sample(g);
    EXPECT_EQ(s.size(), c.sampled) << c.groups;
    if (c.groups >= 10000) {
      // The second sample is group 2: 10000 groups are read with a step of 2, giving 5000. The
      // step is a whole number, so a sample may hold more than 4096.
      EXPECT_EQ(s[1].first, 2.0f);
    }
  }
}

TEST(CanvasFrame, ReferenceCoverage) {
  // Zero spread: peak = count x r0^2 / (2 x r0^2 / 4) = 2 x count.
  const std::vector<std::pair<float, float>> one{{3.0f, 0.0f}};
  EXPECT_EQ(cover_ref(one, 4.0f, 1.0), 6.0f);
  const std::vector<std::pair<float, float>> small{{0.1f, 0.0f}};
  EXPECT_EQ(cover_ref(small, 4.0f, 1.0), 1.0f);  // never below 1
  EXPECT_EQ(cover_ref({}, 4.0f, 1.0), 1.0f);
  // Ten groups of peaks 2..20: rank 9 of the ascending order is the largest.
  std::vector<std::pair<float, float>> ten;
  // Filled in descending order, so the result is right only if the function orders the peaks
  // itself.
  for (int i = 10; i >= 1; --i) ten.emplace_back(static_cast<float>(i), 0.0f);
  EXPECT_EQ(cover_ref(ten, 4.0f, 1.0), 20.0f);
  // Twenty: rank 18.
  std::vector<std::pair<float, float>> twenty;
  for (int i = 1; i <= 20; ++i) twenty.emplace_back(static_cast<float>(i), 0.0f);
  // Ranks count from 0: rank 18 is the nineteenth group, whose peak is 2 x 19 = 38, not the
  // largest, 40.
  EXPECT_EQ(cover_ref(twenty, 4.0f, 1.0), 38.0f);
  // Spread widens the kernel and lowers the peak: s = 2 px, var2 = 2 + 1.
  const std::vector<std::pair<float, float>> spread{{30.0f, 1.0f}};
  // Here r0 is 2, half of the size passed in, so r0^2 = 4 and the peak is 30 x 4 / (2 x 3) = 20.
  // With zero spread r0 cancels out, so only this case pins it down.
  EXPECT_FLOAT_EQ(cover_ref(spread, 4.0f, 2.0), 30.0f * 4.0f / 6.0f);
}

TEST(CanvasBuffers, GrowthToPowersOfTwo) {
  struct Case {
    std::uint64_t capacity, write, after;
  };
  // The second number is the total size needed, not an addition: 64 with a write of 12 stays at
  // 64. Capacity does not shrink, and one byte past it is enough to double it.
  for (const Case c : {Case{16, 0, 16}, Case{16, 8, 16}, Case{16, 20, 32}, Case{32, 36, 64}, Case{64, 12, 64},
                       Case{16, 17, 32}, Case{16, 1000, 1024}, Case{1024, 1025, 2048}}) {
    EXPECT_EQ(grown_capacity(c.capacity, c.write), c.after) << c.capacity << " + " << c.write;
  }
}

TEST(CanvasBuffers, PaletteContent) {
  scene::Scene s;
  s.palette.assign(300, style::Rgba{0.5f, 0.25f, 0.125f, 1});
  s.palette[255] = {1, 0, 0, 1};
  std::vector<style::Rgba> p = palette_data(s);
  // 256 mapped colours, then 64 mark colours, then 64 mark sizes. Index 255 is the last mapped
  // colour, so a palette of 300 must be cut there or it would run into the marks.
  ASSERT_EQ(p.size(), 384u);
  EXPECT_EQ(p[255], (style::Rgba{1, 0, 0, 1}));  // the first 256 of 300
  for (std::size_t i = 256; i < 320; ++i) EXPECT_EQ(p[i], (style::Rgba{0, 0, 0, 0}));
  for (std::size_t i = 320; i < 384; ++i) EXPECT_EQ(p[i], (style::Rgba{1, 0, 0, 0}));

  s.palette.assign(10, style::Rgba{0.1f, 0.2f, 0.3f, 1});
  s.marks.resize(3);
  s.marks[0].has_color = true, s.marks[0].color = {0.9f, 0.1f, 0.2f, 1}, s.marks[0].size = 2.0f;
  // A colour is set but switched off, to show that the flag decides and not the value.
  s.marks[1].has_color = false, s.marks[1].color = {0.5f, 0.5f, 0.5f, 1}, s.marks[1].size = 0.5f;
  s.marks[2].has_color = true, s.marks[2].color = {0.2f, 0.3f, 0.4f, 1}, s.marks[2].size = 1.0f;
  p = palette_data(s);
  EXPECT_EQ(p[9], (style::Rgba{0.1f, 0.2f, 0.3f, 1}));
  for (std::size_t i = 10; i < 256; ++i) EXPECT_EQ(p[i], (style::Rgba{0.36f, 0.37f, 0.41f, 0.6f})) << i;
  EXPECT_EQ(p[256], (style::Rgba{0.9f, 0.1f, 0.2f, 1}));
  EXPECT_EQ(p[257], (style::Rgba{0, 0, 0, 0}));  // no colour: keeps the mapped one
  EXPECT_EQ(p[258], (style::Rgba{0.2f, 0.3f, 0.4f, 1}));
  EXPECT_EQ(p[259], (style::Rgba{0, 0, 0, 0}));
  // Sizes sit in the first component from 320 on and are written even for a mark without a colour,
  // as 0.5 at 321 shows. Slots without a mark keep size 1.
  EXPECT_EQ(p[320], (style::Rgba{2, 0, 0, 0}));
  EXPECT_EQ(p[321], (style::Rgba{0.5f, 0, 0, 0}));
  EXPECT_EQ(p[322], (style::Rgba{1, 0, 0, 0}));
  EXPECT_EQ(p[383], (style::Rgba{1, 0, 0, 0}));

  const std::vector<style::Rgba> init = initial_palette();
  const std::vector<style::Rgba> viridis = style::palette_table(style::Palette::Viridis);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(init[i], (style::Rgba{viridis[i][0], viridis[i][1], viridis[i][2], 1}));
  // The initial table's tail differs from the one built for a scene without marks: white with zero
  // alpha in both the colour and the size slots, so the sizes still read 1.
  for (std::size_t i = 256; i < 384; ++i) EXPECT_EQ(init[i], (style::Rgba{1, 1, 1, 0}));
}

TEST(CanvasBuffers, EdgePairs) {
  // The edge list holds indices into the two parallel arrays. Its order and repeats are kept:
  // index 3 appears twice and gives {8, 4} twice.
  const std::vector<std::uint32_t> src{5, 6, 7, 8}, dst{1, 2, 3, 4}, edges{3, 0, 3};
  const auto p = edge_pairs(edges, src, dst);
  EXPECT_EQ(p, (std::vector<std::array<std::uint32_t, 2>>{{8, 4}, {5, 1}, {8, 4}}));
}

}  // namespace
}  // namespace zorva::render::renderer
