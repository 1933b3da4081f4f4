#include "ui_painter.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "ui_shaders.h"
#include "zorva/gpu/context.h"

namespace zorva::app {

namespace p = gpu::platform;

namespace {

struct Vertex {
  float x, y, u, v;
  std::uint32_t color;
};

DatasetResult<p::ShaderModule> program(const p::Device& dev) {
  std::vector<std::vector<std::uint32_t>> words;
  for (const auto& e : ui_shaders::all()) words.push_back(p::rename_entry_point(e.words, "main", e.entry));
  std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
  auto module = dev.create_shader_module("ui", parts);
  if (!module) return fail(gpu::context::gpu_error(module.error()));
  return *module;
}

}  // namespace

struct UiPainter::Impl {
  gpu::GpuContext ctx;
  p::RenderPipeline pipeline;
  p::BindGroupLayout layout;
  p::Buffer screen;
  p::Texture atlas;
  p::BindGroup group;
  p::Buffer vertices;
  std::vector<Vertex> staging;
};

UiPainter::UiPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UiPainter::UiPainter(UiPainter&&) noexcept = default;
UiPainter& UiPainter::operator=(UiPainter&&) noexcept = default;
UiPainter::~UiPainter() = default;

DatasetResult<UiPainter> UiPainter::create(const gpu::GpuContext& ctx, p::TextureFormat format) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  const p::Device& dev = ctx.device;
  auto module = program(dev);
  if (!module) return fail(module.error());
  const std::array<p::BindGroupLayoutEntry, 2> entries{{
      {0, p::stage::Vertex, p::BindingKind::UniformBuffer},
      {1, p::stage::Fragment, p::BindingKind::FloatTexture},
  }};
  auto layout = dev.create_bind_group_layout("ui", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  impl->layout = *layout;
  auto pl = dev.create_pipeline_layout("ui", std::span(&impl->layout, 1));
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
  const p::BlendComponent color{p::BlendOperation::Add, p::BlendFactor::SrcAlpha, p::BlendFactor::OneMinusSrcAlpha};
  const p::BlendComponent alpha{p::BlendOperation::Add, p::BlendFactor::One, p::BlendFactor::OneMinusSrcAlpha};
  desc.targets = {{format, p::BlendState{color, alpha}, 0xF}};
  auto pipeline = dev.create_render_pipeline(desc);
  if (!pipeline) return fail(gpu::context::gpu_error(pipeline.error()));
  impl->pipeline = *pipeline;

  auto screen = dev.create_buffer("ui-screen", 16, p::usage::Uniform | p::usage::CopyDst);
  if (!screen) return fail(gpu::context::gpu_error(screen.error()));
  impl->screen = *screen;

  // The font atlas, uploaded once.
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  p::TextureDesc td;
  td.label = "ui-atlas";
  td.width = static_cast<std::uint32_t>(w);
  td.height = static_cast<std::uint32_t>(h);
  td.format = p::TextureFormat::Rgba8Unorm;
  td.usage = p::texture_usage::TextureBinding | p::texture_usage::CopyDst;
  auto atlas = dev.create_texture(td);
  if (!atlas) return fail(gpu::context::gpu_error(atlas.error()));
  impl->atlas = *atlas;
  const std::uint32_t pitch = (td.width * 4 + 255) / 256 * 256;
  std::vector<std::byte> rows(static_cast<std::size_t>(pitch) * td.height);
  for (std::uint32_t y = 0; y < td.height; ++y)
    std::copy_n(reinterpret_cast<const std::byte*>(pixels) + static_cast<std::size_t>(y) * td.width * 4, td.width * 4,
                rows.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
  auto staging = dev.create_buffer_init("ui-atlas-upload", p::usage::CopySrc, rows);
  if (!staging) return fail(gpu::context::gpu_error(staging.error()));
  p::CommandEncoder enc = dev.create_command_encoder("ui-atlas");
  enc.copy_buffer_to_texture({*staging, 0, pitch, td.height}, impl->atlas, 0, 0, td.width, td.height);
  auto cb = enc.finish();
  if (!cb) return fail(gpu::context::gpu_error(cb.error()));
  if (auto s = gpu::context::submit(ctx, std::move(*cb)); !s) return fail(s.error());

  const std::array<p::BindingResource, 2> res{p::BindingResource(impl->screen),
                                              p::BindingResource(impl->atlas.create_view())};
  auto group = dev.create_bind_group("ui", impl->layout, res);
  if (!group) return fail(gpu::context::gpu_error(group.error()));
  impl->group = *group;
  return UiPainter(std::move(impl));
}

DatasetResult<void> UiPainter::paint(p::CommandEncoder& encoder, const p::TextureView& target, std::uint32_t width,
                                     std::uint32_t height, const ImDrawData& data) {
  Impl& s = *impl_;
  // Unindexed triangles: the layer draws vertex lists only.
  s.staging.clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        s.staging.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col});
      }
    }
  }
  const p::Device& dev = s.ctx.device;
  const std::uint64_t bytes = std::max<std::uint64_t>(s.staging.size() * sizeof(Vertex), sizeof(Vertex));
  if (!s.vertices || s.vertices.size() < bytes) {
    auto b = dev.create_buffer("ui-vertices", std::max<std::uint64_t>(bytes * 2, 64 * 1024),
                               p::usage::Vertex | p::usage::CopyDst);
    if (!b) return fail(gpu::context::gpu_error(b.error()));
    s.vertices = *b;
  }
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
  rp.color_attachments = {{target, p::LoadOp::Load, p::StoreOp::Store, {}}};
  p::RenderPass pass = encoder.begin_render_pass(rp);
  pass.set_pipeline(s.pipeline);
  pass.set_bind_group(0, s.group);
  pass.set_vertex_buffer(0, s.vertices);
  const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
  std::uint32_t first = 0;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      const float x0 = std::clamp((cmd.ClipRect.x - data.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
      const float y0 = std::clamp((cmd.ClipRect.y - data.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
      const float x1 = std::clamp((cmd.ClipRect.z - data.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
      const float y1 = std::clamp((cmd.ClipRect.w - data.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
      if (x1 > x0 && y1 > y0 && cmd.ElemCount > 0) {
        const auto ix0 = static_cast<std::uint32_t>(x0), iy0 = static_cast<std::uint32_t>(y0);
        const auto ix1 = std::min(width, static_cast<std::uint32_t>(std::ceil(x1)));
        const auto iy1 = std::min(height, static_cast<std::uint32_t>(std::ceil(y1)));
        pass.set_scissor_rect(ix0, iy0, ix1 - ix0, iy1 - iy0);
        pass.draw(cmd.ElemCount, 1, first, 0);
      }
      first += cmd.ElemCount;
    }
  }
  pass.end();
  return {};
}

}  // namespace zorva::app
