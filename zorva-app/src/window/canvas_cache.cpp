#include "window/canvas_cache.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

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

bool CanvasCache::holds(const CanvasKey& key) const { return kept_ && same_picture(key_, key); }

DatasetResult<void> CanvasCache::copy_into(const p::Device& device, p::CommandEncoder& encoder, const p::Texture& target,
                                           const PixelRect& rect) {
  if (!kept_ || !image_ || image_.width() != target.width() || image_.height() != target.height())
    return fail(DatasetError::other("no kept canvas picture of this size"));
  const std::uint32_t w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  if (rect.x1 > target.width() || rect.y1 > target.height() || rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return {};
  const std::uint32_t pitch = (w * 4 + 255) / 256 * 256;
  const std::uint64_t bytes = std::uint64_t{pitch} * h;
  if (!rows_ || rows_.size() < bytes) {
    auto b = device.create_buffer("canvas-rows", std::max<std::uint64_t>(bytes, std::uint64_t{1} << 20),
                                  p::usage::CopySrc | p::usage::CopyDst);
    if (!b) return fail(DatasetError::other("canvas rows: " + b.error().message));
    rows_ = *b;
  }
  encoder.copy_texture_to_buffer(image_, rect.x0, rect.y0, {rows_, 0, pitch, h}, w, h);
  encoder.copy_buffer_to_texture({rows_, 0, pitch, h}, target, rect.x0, rect.y0, w, h);
  return {};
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

namespace {

// The pixels a list's triangles can reach, a pixel wider each way; empty without any.
PixelRect box_of(const ImDrawList& list, std::uint32_t width, std::uint32_t height) {
  if (list.VtxBuffer.empty()) return {};
  float x0 = list.VtxBuffer[0].pos.x, y0 = list.VtxBuffer[0].pos.y, x1 = x0, y1 = y0;
  for (const ImDrawVert& v : list.VtxBuffer) {
    x0 = std::min(x0, v.pos.x);
    y0 = std::min(y0, v.pos.y);
    x1 = std::max(x1, v.pos.x);
    y1 = std::max(y1, v.pos.y);
  }
  const auto at = [](float v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  PixelRect r{at(std::floor(x0) - 1.0f, width), at(std::floor(y0) - 1.0f, height), at(std::ceil(x1) + 1.0f, width),
              at(std::ceil(y1) + 1.0f, height)};
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return {};
  return r;
}

void add(std::optional<PixelRect>& to, const PixelRect& r) {
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  if (!to) {
    to = r;
    return;
  }
  to = PixelRect{std::min(to->x0, r.x0), std::min(to->y0, r.y0), std::max(to->x1, r.x1), std::max(to->y1, r.y1)};
}

}  // namespace

std::optional<PixelRect> Damage::update(const ImDrawData& data, std::uint32_t width, std::uint32_t height, bool whole) {
  std::vector<List> now;
  now.reserve(static_cast<std::size_t>(data.CmdListsCount));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& l = *data.CmdLists[i];
    now.push_back({&l, draw_list_hash(l), box_of(l, width, height)});
  }
  std::swap(now, last_);
  const std::vector<List>& before = now;
  if (whole) return PixelRect{0, 0, width, height};
  std::optional<PixelRect> out;
  // The lists of both frames, in the order of both: another order repaints everything.
  std::vector<const ImDrawList*> kept_then, kept_now;
  for (const List& b : before) {
    const auto it = std::find_if(last_.begin(), last_.end(), [&](const List& n) { return n.list == b.list; });
    if (it == last_.end()) {
      add(out, b.box);
      continue;
    }
    kept_then.push_back(b.list);
    if (it->hash != b.hash) {
      add(out, b.box);
      add(out, it->box);
    }
  }
  for (const List& n : last_) {
    const auto it = std::find_if(before.begin(), before.end(), [&](const List& b) { return b.list == n.list; });
    if (it == before.end()) add(out, n.box);
    else kept_now.push_back(n.list);
  }
  if (kept_then != kept_now) return PixelRect{0, 0, width, height};
  return out;
}

void clip_to(ImDrawList& list, const PixelRect& rect) {
  const float x0 = static_cast<float>(rect.x0), y0 = static_cast<float>(rect.y0);
  const float x1 = static_cast<float>(rect.x1), y1 = static_cast<float>(rect.y1);
  for (ImDrawCmd& c : list.CmdBuffer) {
    c.ClipRect.x = std::max(c.ClipRect.x, x0);
    c.ClipRect.y = std::max(c.ClipRect.y, y0);
    c.ClipRect.z = std::min(c.ClipRect.z, x1);
    c.ClipRect.w = std::min(c.ClipRect.w, y1);
  }
}

}  // namespace zorva::app::ui
