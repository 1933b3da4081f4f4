/*
 * Paints ImGui's draw data onto a GPU target and keeps the pictures it refers to. UiTextures owns
 * one texture and bind group per picture id, the font atlas included, and must be created first,
 * since UiPainter takes its GPU context and picture layout from it. Views reach the same store
 * through the functions lend_to_views installs. Each paint flattens the indexed lists into one
 * vertex buffer, then walks the commands again in the same order to draw them.
 */
#include "ui_painter.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ui_shaders.h"
#include "views/textures.h"
#include "zorva/base/log.h"
#include "zorva/gpu/context.h"

namespace zorva::app {

namespace p = gpu::platform;

namespace {

// The layout must match the attributes declared in UiPainter::create: position at byte 0, texture
// coordinates at 8, packed colour at 16, 20 bytes in all.
struct Vertex {
  float x, y, u, v;
  std::uint32_t color;
};

DatasetResult<p::ShaderModule> program(const p::Device& dev) {
  std::vector<std::vector<std::uint32_t>> words;
  // Renames each shader's "main" to an entry name of its own, so that all of them can go into one
  // module and be picked by name.
  for (const auto& e : ui_shaders::all()) words.push_back(p::rename_entry_point(e.words, "main", e.entry));
  // These spans borrow the renamed words, which must therefore live until the module has been
  // created.
  std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
  auto module = dev.create_shader_module("ui", parts);
  if (!module) return fail(gpu::context::gpu_error(module.error()));
  return *module;
}

// Rows padded to the 256-byte copy pitch.
DatasetResult<p::Buffer> staged(const p::Device& dev, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba, std::uint32_t pitch) {
  // The source rows are tightly packed, while the copy needs each to start at a multiple of the
  // pitch. At a width of 100, 400 bytes of pixels sit in a row of 512 and the rest stays zero.
  std::vector<std::byte> rows(static_cast<std::size_t>(pitch) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    std::copy_n(reinterpret_cast<const std::byte*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4, width * 4,
                rows.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
  auto b = dev.create_buffer_init("ui-picture-upload", p::usage::CopySrc, rows);
  if (!b) return fail(gpu::context::gpu_error(b.error()));
  return *b;
}

}  // namespace

struct UiTextures::Impl {
  struct Picture {
    p::Texture texture;
    p::BindGroup group;
  };
  gpu::GpuContext ctx;
  p::BindGroupLayout layout;
  // Counting starts at 1 because 0 would be the null id, which find treats as the atlas.
  std::uintptr_t next = 1;
  // Null until UiTextures::create has uploaded the font atlas.
  ImTextureID atlas = nullptr;
  std::unordered_map<ImTextureID, Picture> pictures;

  // Null is the atlas too: lists made before the atlas had its ID name it so.
  const Picture* find(ImTextureID id) const {
    auto it = pictures.find(id ? id : atlas);
    return it == pictures.end() ? nullptr : &it->second;
  }

  // Checks the input, makes a new texture if the size differs, then copies the pixels through a
  // staging buffer. A failure while creating the texture or its bind group leaves the old pair in
  // place.
  DatasetResult<void> upload(Picture& pic, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba) {
    const p::Device& dev = ctx.device;
    // The byte count must match exactly: 2 x 3 pixels need 24 bytes. This also guards the row
    // copies in staged, which read without further checks.
    if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
      return fail(DatasetError::validation(
          fmt::format("a picture of {} x {} needs {} bytes, not {}", width, height,
                      static_cast<std::size_t>(width) * height * 4, rgba.size())));
    const std::uint32_t limit = dev.limits().max_texture_dimension_2d;
    if (width > limit || height > limit)
      return fail(DatasetError::limit(
          fmt::format("a picture of {} x {} is larger than the GPU's {} pixels a side", width, height, limit)));
    // An unchanged size keeps the texture and with it the bind group, so only the pixels are
    // replaced.
    if (!pic.texture || pic.texture.width() != width || pic.texture.height() != height) {
      p::TextureDesc td;
      td.label = "ui-picture";
      td.width = width;
      td.height = height;
      td.format = p::TextureFormat::Rgba8Unorm;
      td.usage = p::texture_usage::TextureBinding | p::texture_usage::CopyDst;
      auto t = dev.create_texture(td);
      if (!t) return fail(gpu::context::gpu_error(t.error()));
      // The bind group refers to a view of this one texture, so a new texture needs a new group.
      const std::array<p::BindingResource, 1> res{p::BindingResource(t->create_view())};
      auto g = dev.create_bind_group("ui-picture", layout, res);
      if (!g) return fail(gpu::context::gpu_error(g.error()));
      // Assigned together and only after both exist, so a picture never pairs a texture with
      // another one's group.
      pic.texture = *t;
      pic.group = *g;
    }
    // Submitted on its own: the copy is ordered after every frame already submitted, so a
    // frame still drawing the old pixels finishes first.
    const std::uint32_t pitch = (width * 4 + 255) / 256 * 256;
    auto buffer = staged(dev, width, height, rgba, pitch);
    if (!buffer) return fail(buffer.error());
    p::CommandEncoder enc = dev.create_command_encoder("ui-picture");
    enc.copy_buffer_to_texture({*buffer, 0, pitch, height}, pic.texture, 0, 0, width, height);
    auto cb = enc.finish();
    if (!cb) return fail(gpu::context::gpu_error(cb.error()));
    if (auto s = gpu::context::submit(ctx, std::move(*cb)); !s) return fail(s.error());
    return {};
  }
};

UiTextures::UiTextures(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UiTextures::~UiTextures() = default;

// Needs a current ImGui context with its fonts already added, because the atlas is read and
// uploaded here.
DatasetResult<std::shared_ptr<UiTextures>> UiTextures::create(const gpu::GpuContext& ctx) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  // The painter's pipeline uses this same layout as its group 1, which is why a picture's group
  // can be bound there directly.
  const std::array<p::BindGroupLayoutEntry, 1> entries{{{0, p::stage::Fragment, p::BindingKind::FloatTexture}}};
  auto layout = ctx.device.create_bind_group_layout("ui-picture", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  impl->layout = *layout;
  auto out = std::make_shared<UiTextures>(std::move(impl));

  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Builds the atlas if that has not happened yet. The pixels stay owned by ImGui and are only
  // borrowed for the upload.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  auto atlas = out->make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                         std::span(reinterpret_cast<const std::uint8_t*>(pixels), bytes));
  if (!atlas) return fail(atlas.error());
  // From here on update and free refuse this id, and a null id resolves to it.
  out->impl_->atlas = *atlas;
  // Text commands recorded from now on carry this id.
  io.Fonts->SetTexID(*atlas);
  return out;
}

// An id is taken only after the upload succeeded. The counter never goes back, so the id of a
// freed picture is not given to a later one.
DatasetResult<ImTextureID> UiTextures::make(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba) {
  Impl::Picture pic;
  if (auto u = impl_->upload(pic, width, height, rgba); !u) return fail(u.error());
  auto id = reinterpret_cast<ImTextureID>(impl_->next++);
  impl_->pictures.emplace(id, std::move(pic));
  return id;
}

// Replaces the pixels under the same id, even with another size, so the holder of the id need not
// change anything. Null, unknown ids and the atlas are refused.
DatasetResult<void> UiTextures::update(ImTextureID id, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba) {
  auto it = impl_->pictures.find(id);
  if (!id || it == impl_->pictures.end() || id == impl_->atlas)
    return fail(DatasetError::validation("no such picture"));
  return impl_->upload(it->second, width, height, rgba);
}

// Null and the atlas are ignored, and an unknown id erases nothing.
void UiTextures::free(ImTextureID id) {
  if (id && id != impl_->atlas) impl_->pictures.erase(id);
}

// The atlas is left out: with it and three other pictures stored, the count is 3.
std::size_t UiTextures::count() const { return impl_->pictures.size() - (impl_->atlas ? 1 : 0); }

namespace {
constexpr std::string_view kTarget = "zorva_app::painter";
}  // namespace

// Each of the three functions holds its own share of the textures, so the store lives at least as
// long as they do. Errors end here: they are logged and become a null id or false.
void lend_to_views(const std::shared_ptr<UiTextures>& textures) {
  views::set_texture_uploader(
      [t = textures](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) -> ImTextureID {
        auto id = t->make(w, h, rgba);
        if (!id) log::warn(kTarget, "picture: {}", id.error().text());
        return id ? *id : nullptr;
      },
      [t = textures](ImTextureID id, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
        auto r = t->update(id, w, h, rgba);
        if (!r) log::warn(kTarget, "picture: {}", r.error().text());
        return r.has_value();
      },
      [t = textures](ImTextureID id) { t->free(id); });
}

struct UiPainter::Impl {
  gpu::GpuContext ctx;
  std::shared_ptr<UiTextures> textures;
  p::RenderPipeline pipeline;
  p::BindGroupLayout layout;
  p::Buffer screen;
  p::BindGroup group;
  p::Buffer vertices;
  std::vector<Vertex> staging;
};

UiPainter::UiPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UiPainter::UiPainter(UiPainter&&) noexcept = default;
UiPainter& UiPainter::operator=(UiPainter&&) noexcept = default;
UiPainter::~UiPainter() = default;

DatasetResult<UiPainter> UiPainter::create(std::shared_ptr<UiTextures> textures, p::TextureFormat format) {
  auto impl = std::make_unique<Impl>();
  // Must come before the move on the next line, which leaves the parameter empty.
  impl->ctx = textures->impl().ctx;
  impl->textures = std::move(textures);
  const p::Device& dev = impl->ctx.device;
  auto module = program(dev);
  if (!module) return fail(module.error());
  const std::array<p::BindGroupLayoutEntry, 1> entries{{{0, p::stage::Vertex, p::BindingKind::UniformBuffer}}};
  auto layout = dev.create_bind_group_layout("ui", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  impl->layout = *layout;
  // The order gives the group numbers used in paint: 0 for the screen transform, 1 for the
  // picture.
  const std::array<p::BindGroupLayout, 2> groups{impl->layout, impl->textures->impl().layout};
  auto pl = dev.create_pipeline_layout("ui", groups);
  if (!pl) return fail(gpu::context::gpu_error(pl.error()));

  p::RenderPipelineDesc desc;
  desc.label = "ui";
  desc.layout = *pl;
  desc.vertex_module = *module;
  desc.vertex_entry = "ui_vs";
  desc.fragment_module = *module;
  desc.fragment_entry = "ui_fs";
  desc.buffers = {{sizeof(Vertex),
                   p::VertexStepMode::Vertex,
                   {{p::VertexFormat::Float32x2, 0, 0},
                    {p::VertexFormat::Float32x2, 8, 1},
                    {p::VertexFormat::Uint32, 16, 2}}}};
  // Colours are weighted by their own alpha here, while the alpha channel adds up coverage: 0.5
  // drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  const p::BlendComponent color{p::BlendOperation::Add, p::BlendFactor::SrcAlpha, p::BlendFactor::OneMinusSrcAlpha};
  const p::BlendComponent alpha{p::BlendOperation::Add, p::BlendFactor::One, p::BlendFactor::OneMinusSrcAlpha};
  desc.targets = {{format, p::BlendState{color, alpha}, 0xF}};
  auto pipeline = dev.create_render_pipeline(desc);
  if (!pipeline) return fail(gpu::context::gpu_error(pipeline.error()));
  impl->pipeline = *pipeline;

  // Room for the four floats paint writes: scale x, scale y, offset x, offset y.
  auto screen = dev.create_buffer("ui-screen", 16, p::usage::Uniform | p::usage::CopyDst);
  if (!screen) return fail(gpu::context::gpu_error(screen.error()));
  impl->screen = *screen;
  const std::array<p::BindingResource, 1> res{p::BindingResource(impl->screen)};
  auto group = dev.create_bind_group("ui", impl->layout, res);
  if (!group) return fail(gpu::context::gpu_error(group.error()));
  impl->group = *group;
  return UiPainter(std::move(impl));
}

// Records one render pass into the caller's encoder and does not submit it. The vertices and the
// transform are written through the queue before the pass is begun.
DatasetResult<void> UiPainter::paint(p::CommandEncoder& encoder, const p::TextureView& target, std::uint32_t width,
                                     std::uint32_t height, const ImDrawData& data) {
  Impl& s = *impl_;
  // Unindexed triangles: the layer draws vertex lists only.
  s.staging.clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // The drawing loop below must skip the same commands, or its running vertex offset would
      // point at the wrong triangles.
      if (cmd.UserCallback) continue;
      for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
        // An index counts from the command's own vertex offset: with VtxOffset 100, index 3 reads
        // vertex 103.
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        s.staging.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col});
      }
    }
  }
  const p::Device& dev = s.ctx.device;
  // At least one vertex in size, so there is a buffer to bind even when nothing is drawn.
  const std::uint64_t bytes = std::max<std::uint64_t>(s.staging.size() * sizeof(Vertex), sizeof(Vertex));
  if (!s.vertices || s.vertices.size() < bytes) {
    // Allocates twice the need and at least 64 KiB, so a slowly growing interface does not
    // reallocate every frame. 10000 vertices take 200000 bytes and get 400000.
    auto b = dev.create_buffer("ui-vertices", std::max<std::uint64_t>(bytes * 2, 64 * 1024),
                               p::usage::Vertex | p::usage::CopyDst);
    if (!b) return fail(gpu::context::gpu_error(b.error()));
    s.vertices = *b;
  }
  // An empty display would divide by zero below. At 800 x 600 with its origin at 0 the scales are
  // 2/800 and -2/600 and the offsets -1 and 1, which puts (400, 300) at the centre (0, 0).
  const float fw = data.DisplaySize.x > 0 ? data.DisplaySize.x : 1.0f;
  const float fh = data.DisplaySize.y > 0 ? data.DisplaySize.y : 1.0f;
  // Pixels (y down) to clip space (y up), the display's origin at the top-left corner.
  const std::array<float, 4> screen{2.0f / fw, -2.0f / fh, -1.0f - data.DisplayPos.x * 2.0f / fw,
                                    1.0f + data.DisplayPos.y * 2.0f / fh};
  if (auto w = s.ctx.queue.write_buffer(s.screen, 0, std::as_bytes(std::span(screen))); !w)
    return fail(gpu::context::gpu_error(w.error()));
  if (!s.staging.empty())
    if (auto w = s.ctx.queue.write_buffer(s.vertices, 0, std::as_bytes(std::span(s.staging))); !w)
      return fail(gpu::context::gpu_error(w.error()));

  p::RenderPassDesc rp;
  rp.label = "ui";
  // Load keeps what the target already shows, and the interface is blended over it.
  rp.color_attachments = {{target, p::LoadOp::Load, p::StoreOp::Store, {}}};
  p::RenderPass pass = encoder.begin_render_pass(rp);
  pass.set_pipeline(s.pipeline);
  pass.set_bind_group(0, s.group);
  pass.set_vertex_buffer(0, s.vertices);
  const UiTextures::Impl& pictures = s.textures->impl();
  const UiTextures::Impl::Picture* bound = nullptr;
  const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
  std::uint32_t first = 0;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      // Clip rectangles are in display units; they are moved to the display's origin, scaled to
      // framebuffer pixels and held inside the target, as a scissor must be.
      const float x0 = std::clamp((cmd.ClipRect.x - data.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
      const float y0 = std::clamp((cmd.ClipRect.y - data.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
      const float x1 = std::clamp((cmd.ClipRect.z - data.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
      const float y1 = std::clamp((cmd.ClipRect.w - data.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
      // Null for an id that is no longer stored, for instance a freed picture; that command is
      // then not drawn.
      const UiTextures::Impl::Picture* pic = pictures.find(cmd.TextureId);
      if (pic && x1 > x0 && y1 > y0 && cmd.ElemCount > 0) {
        // Consecutive commands with the same picture need no new binding.
        if (pic != bound) pass.set_bind_group(1, pic->group);
        bound = pic;
        // Rounds the near edges down and the far ones up, so pixels touched in part stay visible:
        // 21.5 to 40.4 becomes 21 to 41.
        const auto ix0 = static_cast<std::uint32_t>(x0), iy0 = static_cast<std::uint32_t>(y0);
        const auto ix1 = std::min(width, static_cast<std::uint32_t>(std::ceil(x1)));
        const auto iy1 = std::min(height, static_cast<std::uint32_t>(std::ceil(y1)));
        pass.set_scissor_rect(ix0, iy0, ix1 - ix0, iy1 - iy0);
        pass.draw(cmd.ElemCount, 1, first, 0);
      }
      // Advances for commands that were not drawn too, since their vertices are in the buffer all
      // the same. Commands of 6, 12 and 3 vertices start at 0, 6 and 18.
      first += cmd.ElemCount;
    }
  }
  pass.end();
  return {};
}

}  // namespace zorva::app
