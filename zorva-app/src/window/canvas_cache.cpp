#include "window/canvas_cache.h"

#include <imgui.h>

#include <array>
#include <bit>

#include "zorva/base/hash.h"

namespace zorva::app::ui {

namespace p = gpu::platform;
namespace rr = render::renderer;

namespace {

bool same_params(const rr::DrawParams& a, const rr::DrawParams& b) {
  return a.edge_solid == b.edge_solid && a.node_px == b.node_px && a.size_min == b.size_min &&
         a.size_max == b.size_max && a.edge_px == b.edge_px && a.edge_alpha == b.edge_alpha && a.dim == b.dim &&
         a.edge_dim == b.edge_dim && a.cross_dim == b.cross_dim && a.unmarked_dim == b.unmarked_dim &&
         a.arrows == b.arrows && a.taper == b.taper && a.light == b.light && a.edge_norm == b.edge_norm;
}

}  // namespace

bool same_picture(const CanvasKey& a, const CanvasKey& b) {
  return a.uploads == b.uploads && a.camera.x == b.camera.x && a.camera.y == b.camera.y &&
         a.camera.zoom == b.camera.zoom && same_params(a.main, b.main) && same_params(a.overlay, b.overlay) &&
         a.viewport.x == b.viewport.x && a.viewport.y == b.viewport.y && a.viewport.width == b.viewport.width &&
         a.viewport.height == b.viewport.height && a.width == b.width && a.height == b.height;
}

DatasetResult<bool> CanvasCache::draw(const p::Device& device, p::CommandEncoder& encoder, const p::Texture& target,
                                      const CanvasKey& key, const std::function<DatasetResult<bool>(const p::TextureView&)>& draw) {
  constexpr std::uint32_t kUse = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc;
  const std::uint32_t w = target.width(), h = target.height();
  reused_ = false;
  if (!(target.usage() & p::texture_usage::CopyDst)) {
    kept_ = false;
    return draw(target.create_view());
  }
  if (!image_ || image_.width() != w || image_.height() != h || image_.format() != target.format()) {
    kept_ = false;
    image_ = {};
    auto made = device.create_texture({"canvas-picture", w, h, target.format(), kUse});
    if (!made) return draw(target.create_view());
    image_ = *made;
  }
  bool changing = false;
  reused_ = kept_ && same_picture(key_, key);
  if (!reused_) {
    kept_ = false;
    auto d = draw(image_.create_view());
    if (!d) return d;
    changing = *d;
    kept_ = !changing;
    key_ = key;
  }
  encoder.copy_texture_to_texture(image_, target, w, h);
  return changing;
}

std::uint64_t draw_list_hash(const ImDrawList& list) {
  std::uint64_t h = hash::xxh3_64(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
  h ^= hash::xxh3_64(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes())) * 0x9E3779B97F4A7C15ull;
  for (const ImDrawCmd& c : list.CmdBuffer) {
    const std::array<std::uint64_t, 8> cmd{std::bit_cast<std::uint32_t>(c.ClipRect.x),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.y),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.z),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.w),
                                           reinterpret_cast<std::uintptr_t>(c.TextureId),
                                           c.VtxOffset,
                                           c.IdxOffset,
                                           (std::uint64_t{c.ElemCount} << 1) | (c.UserCallback != nullptr)};
    h = hash::xxh3_64(cmd.data(), sizeof cmd) ^ (h * 0x9E3779B97F4A7C15ull);
  }
  return h;
}

}  // namespace zorva::app::ui
