#include "window/canvas_cache.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "painter/ui_painter.h"
#include "zorva/base/hash.h"

namespace zorva::app::ui {

namespace p = gpu::platform;

namespace {
constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
}  // namespace

CanvasKey settled(CanvasKey key) {
  const auto steady = [](auto& part) {
    if (!(part == part)) part = {};
  };
  steady(key.camera);
  steady(key.main);
  steady(key.overlay);
  return key;
}

namespace {
constexpr std::uint32_t kPictureUse =
    p::texture_usage::RenderAttachment | p::texture_usage::CopySrc | p::texture_usage::CopyDst;

bool same_size(const p::Texture& t, const p::Texture& like) {
  return t && t.width() == like.width() && t.height() == like.height() && t.format() == like.format();
}
std::uint32_t pitch_of(std::uint32_t width) { return (width * 4 + 255) / 256 * 256; }
}  // namespace

DatasetResult<bool> CanvasCache::draw(const p::Device& device, p::CommandEncoder& encoder, const p::Texture& target,
                                      const CanvasKey& key, const CanvasDraw& draw) {
  const std::uint32_t w = target.width(), h = target.height();
  reused_ = moved_ = false;
  if (!(target.usage() & p::texture_usage::CopyDst)) {
    kept_ = false;
    return draw(encoder, target.create_view(), key.viewport, key.camera, std::nullopt);
  }
  if (!image_ || image_.width() != w || image_.height() != h || image_.format() != target.format()) {
    kept_ = false;
    image_ = {};
    auto made = device.create_texture({"canvas-picture", w, h, target.format(), kPictureUse});
    if (!made) return draw(encoder, target.create_view(), key.viewport, key.camera, std::nullopt);
    image_ = *made;
  }
  bool changing = false;
  reused_ = kept_ && key_ == key;
  if (!reused_) {
    auto m = move(device, encoder, key, draw);
    kept_ = false;
    if (!m) return fail(m.error());
    if (*m) {
      moved_ = true;
      changing = **m;
    } else {
      auto d = draw(encoder, image_.create_view(), key.viewport, key.camera, std::nullopt);
      if (!d) return d;
      changing = *d;
    }
    kept_ = !changing;
    key_ = key;
  }
  encoder.copy_texture_to_texture(image_, target, w, h);
  return changing;
}

DatasetResult<void> CanvasCache::rows_for(const p::Device& device, std::uint64_t bytes) {
  if (rows_ && rows_.size() >= bytes) return {};
  auto b = device.create_buffer("canvas-rows", std::max<std::uint64_t>(bytes, std::uint64_t{1} << 20),
                                p::usage::CopySrc | p::usage::CopyDst);
  if (!b) return fail(DatasetError::other("canvas rows: " + b.error().message));
  rows_ = *b;
  return {};
}

DatasetResult<std::optional<bool>> CanvasCache::move(const p::Device& device, p::CommandEncoder& encoder,
                                                     const CanvasKey& key, const CanvasDraw& draw) {
  const std::uint32_t w = key.width, h = key.height;
  const double zoom = key.camera.zoom;
  const render::renderer::Viewport whole{0, 0, w, h};
  if (!kept_ || key.uploads != key_.uploads || key.main != key_.main || key.overlay != key_.overlay ||
      key.width != key_.width || key.height != key_.height || key.viewport != whole || key_.viewport != whole ||
      zoom != key_.camera.zoom || !(zoom > 0.0) || !std::isfinite(zoom) || w != image_.width() || h != image_.height())
    return std::optional<bool>();
  // The picture moves against the camera (y grows downwards on screen); a move of less
  // than a pixel, of a part of one or of half the picture or more draws it whole.
  const double fx = (key_.camera.x - key.camera.x) * zoom, fy = (key.camera.y - key_.camera.y) * zoom;
  const double rx = std::round(fx), ry = std::round(fy);
  if (!(std::abs(fx - rx) < 1e-3 && std::abs(fy - ry) < 1e-3) || (rx == 0.0 && ry == 0.0) ||
      !(std::abs(rx) < w / 2) || !(std::abs(ry) < h / 2))
    return std::optional<bool>();
  const int sx = static_cast<int>(rx), sy = static_cast<int>(ry);
  const std::uint32_t ax = static_cast<std::uint32_t>(std::abs(sx)), ay = static_cast<std::uint32_t>(std::abs(sy));
  for (p::Texture* t : {&next_, &band_})
    if (!same_size(*t, image_)) {
      auto made = device.create_texture({t == &next_ ? "canvas-picture" : "canvas-band", w, h, image_.format(), kPictureUse});
      if (!made) return std::optional<bool>();
      *t = *made;
    }
  // The uncovered bands: a column band beside the moved picture, and a row band above or
  // below it over the rest of the width.
  std::vector<PixelRect> bands;
  if (ax > 0) bands.push_back(sx > 0 ? PixelRect{0, 0, ax, h} : PixelRect{w - ax, 0, w, h});
  if (ay > 0) {
    const std::uint32_t x0 = sx > 0 ? ax : 0, x1 = sx > 0 ? w : w - ax;
    bands.push_back(sy > 0 ? PixelRect{x0, 0, x1, ay} : PixelRect{x0, h - ay, x1, h});
  }
  const PixelRect kept_part{0, 0, w - ax, h - ay};
  std::uint64_t bytes = std::uint64_t{pitch_of(kept_part.x1)} * kept_part.y1;
  for (const PixelRect& b : bands) bytes += std::uint64_t{pitch_of(b.x1 - b.x0)} * (b.y1 - b.y0);
  if (auto r = rows_for(device, bytes); !r) return fail(r.error());
  std::uint64_t at = 0;
  const auto copy = [&](p::CommandEncoder& enc, const p::Texture& from, std::uint32_t fx0, std::uint32_t fy0,
                        std::uint32_t tx0, std::uint32_t ty0, std::uint32_t cw, std::uint32_t ch) {
    enc.copy_texture_to_buffer(from, fx0, fy0, {rows_, at, pitch_of(cw), ch}, cw, ch);
    enc.copy_buffer_to_texture({rows_, at, pitch_of(cw), ch}, next_, tx0, ty0, cw, ch);
    at += std::uint64_t{pitch_of(cw)} * ch;
  };
  copy(encoder, image_, sx < 0 ? ax : 0, sy < 0 ? ay : 0, sx > 0 ? ax : 0, sy > 0 ? ay : 0, kept_part.x1,
       kept_part.y1);
  // A band is drawn with the whole picture's viewport and camera, cut to the band: each of
  // its pixels comes out as in the whole picture, what reaches into it from beside it (a
  // node's disc, a halo) too.
  bool changing = false;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const PixelRect& b = bands[i];
    // Every band but the last is recorded and submitted on its own: the renderer fills a
    // band's densities on the host in memory that the next band's drawing reuses once the
    // work before it has finished.
    const bool last = i + 1 == bands.size();
    std::optional<p::CommandEncoder> own;
    if (!last) own = device.create_command_encoder("canvas-band");
    p::CommandEncoder& enc = last ? encoder : *own;
    auto d = draw(enc, band_.create_view(), whole, key.camera,
                  render::renderer::Viewport{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    if (!d) return fail(d.error());
    changing = changing || *d;
    copy(enc, band_, b.x0, b.y0, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    if (own) {
      auto cb = own->finish();
      if (!cb) return fail(DatasetError::other("canvas band: " + cb.error().message));
      if (auto sub = device.queue().submit(std::move(*cb)); !sub)
        return fail(DatasetError::other("canvas band: " + sub.error().message));
    }
  }
  std::swap(image_, next_);
  return std::optional<bool>(changing);
}

bool CanvasCache::holds(const CanvasKey& key) const { return kept_ && key_ == key; }

DatasetResult<void> CanvasCache::copy_into(const p::Device& device, p::CommandEncoder& encoder, const p::Texture& target,
                                           std::span<const PixelRect> rects) {
  if (!kept_ || !image_ || image_.width() != target.width() || image_.height() != target.height())
    return fail(DatasetError::other("no kept canvas picture of this size"));
  const auto inside = [&](const PixelRect& r) {
    return r.x1 <= target.width() && r.y1 <= target.height() && r.x0 < r.x1 && r.y0 < r.y1;
  };
  const auto pitch = [](const PixelRect& r) { return ((r.x1 - r.x0) * 4 + 255) / 256 * 256; };
  std::uint64_t bytes = 0;
  for (const PixelRect& r : rects)
    if (inside(r)) bytes += std::uint64_t{pitch(r)} * (r.y1 - r.y0);
  if (bytes == 0) return {};
  if (!rows_ || rows_.size() < bytes) {
    auto b = device.create_buffer("canvas-rows", std::max<std::uint64_t>(bytes, std::uint64_t{1} << 20),
                                  p::usage::CopySrc | p::usage::CopyDst);
    if (!b) return fail(DatasetError::other("canvas rows: " + b.error().message));
    rows_ = *b;
  }
  // Each part has rows of its own in the buffer: the copies of one frame overlap nowhere.
  std::uint64_t at = 0;
  for (const PixelRect& r : rects) {
    if (!inside(r)) continue;
    const std::uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    encoder.copy_texture_to_buffer(image_, r.x0, r.y0, {rows_, at, pitch(r), h}, w, h);
    encoder.copy_buffer_to_texture({rows_, at, pitch(r), h}, target, r.x0, r.y0, w, h);
    at += std::uint64_t{pitch(r)} * h;
  }
  return {};
}

std::uint64_t draw_list_hash(const ImDrawList& list) {
  std::uint64_t h = hash::xxh3_64(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
  h ^= hash::xxh3_64(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes())) * kMix;
  for (const ImDrawCmd& c : list.CmdBuffer) {
    const std::array<std::uint64_t, 8> cmd{std::bit_cast<std::uint32_t>(c.ClipRect.x),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.y),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.z),
                                           std::bit_cast<std::uint32_t>(c.ClipRect.w),
                                           reinterpret_cast<std::uintptr_t>(c.TextureId),
                                           c.VtxOffset,
                                           c.IdxOffset,
                                           (std::uint64_t{c.ElemCount} << 1) | (c.UserCallback != nullptr)};
    h = hash::xxh3_64(cmd.data(), sizeof cmd) ^ (h * kMix);
  }
  return h;
}

namespace {

std::uint64_t area(const PixelRect& r) { return std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0); }
bool empty(const PixelRect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }
// Boxes less than `gap` apart: the glyphs of a word are one box, not one each.
bool meet(const PixelRect& a, const PixelRect& b, std::uint32_t gap = 0) {
  return a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
}
PixelRect join(const PixelRect& a, const PixelRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
PixelRect common(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A pixel coordinate of a target side; NaN counts as 0 (such a triangle covers nothing).
std::uint32_t pixel(float v, std::uint32_t limit) {
  return v > 0.0f ? static_cast<std::uint32_t>(std::min(v, static_cast<float>(limit))) : 0u;
}

// The boxes a frame repaints: those that meet or nearly do become one, and past
// `Damage::kBoxes` the two whose joined box adds the least area join.
class Boxes {
 public:
  void add(PixelRect r) {
    if (empty(r)) return;
    for (auto it = boxes_.begin(); it != boxes_.end();) {
      if (meet(*it, r, 6)) {
        r = join(*it, r);
        boxes_.erase(it);
        it = boxes_.begin();  // the larger box may meet one passed before
      } else {
        ++it;
      }
    }
    boxes_.push_back(r);
    if (boxes_.size() <= Damage::kBoxes) return;
    std::size_t bi = 0, bj = 1;
    std::uint64_t best = ~std::uint64_t{0};
    for (std::size_t i = 0; i < boxes_.size(); ++i)
      for (std::size_t j = i + 1; j < boxes_.size(); ++j) {
        const std::uint64_t cost = area(join(boxes_[i], boxes_[j])) - area(boxes_[i]) - area(boxes_[j]);
        if (cost < best) best = cost, bi = i, bj = j;
      }
    const PixelRect joined = join(boxes_[bi], boxes_[bj]);
    boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(bj));
    boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(bi));
    add(joined);
  }
  std::vector<PixelRect> take() { return std::move(boxes_); }

 private:
  std::vector<PixelRect> boxes_;
};

// The pieces a list paints, in its order. A triangle's box is the pixels it can reach, a
// pixel wider each way, inside its command's clip; one that reaches none paints nothing and
// is left out. Consecutive triangles with a corner in the glass tint are one piece: the
// painter frosts a run of glass triangles as one, its strength and top highlight from all.
using Piece = Damage::Piece;

std::vector<Piece> pieces_of(const ImDrawList& list, std::uint32_t width, std::uint32_t height) {
  std::vector<Piece> out;
  out.reserve(static_cast<std::size_t>(list.IdxBuffer.Size / 3));
  for (const ImDrawCmd& c : list.CmdBuffer) {
    if (c.UserCallback) continue;  // the painter runs none
    const std::array<std::uint64_t, 5> state{std::bit_cast<std::uint32_t>(c.ClipRect.x),
                                             std::bit_cast<std::uint32_t>(c.ClipRect.y),
                                             std::bit_cast<std::uint32_t>(c.ClipRect.z),
                                             std::bit_cast<std::uint32_t>(c.ClipRect.w),
                                             reinterpret_cast<std::uintptr_t>(c.TextureId)};
    const std::uint64_t seed = hash::xxh3_64(state.data(), sizeof state);
    const PixelRect clip{pixel(std::floor(c.ClipRect.x), width), pixel(std::floor(c.ClipRect.y), height),
                         pixel(std::ceil(c.ClipRect.z), width), pixel(std::ceil(c.ClipRect.w), height)};
    std::optional<Piece> run;
    const auto close_run = [&] {
      if (run && !empty(run->box)) out.push_back(*run);
      run.reset();
    };
    for (unsigned int i = 0; i + 2 < c.ElemCount; i += 3) {
      std::array<ImDrawVert, 3> tri;
      bool glass_corner = false;
      for (unsigned int k = 0; k < 3; ++k) {
        tri[k] = list.VtxBuffer[static_cast<int>(c.VtxOffset + list.IdxBuffer[static_cast<int>(c.IdxOffset + i + k)])];
        glass_corner = glass_corner || glass::strength(tri[k].col).has_value();
      }
      const float x0 = std::min({tri[0].pos.x, tri[1].pos.x, tri[2].pos.x});
      const float y0 = std::min({tri[0].pos.y, tri[1].pos.y, tri[2].pos.y});
      const float x1 = std::max({tri[0].pos.x, tri[1].pos.x, tri[2].pos.x});
      const float y1 = std::max({tri[0].pos.y, tri[1].pos.y, tri[2].pos.y});
      const PixelRect box = common(clip, {pixel(std::floor(x0) - 1.0f, width), pixel(std::floor(y0) - 1.0f, height),
                                          pixel(std::ceil(x1) + 1.0f, width), pixel(std::ceil(y1) + 1.0f, height)});
      const std::uint64_t h = hash::xxh3_64(tri.data(), sizeof tri);
      if (!glass_corner) {
        close_run();
        if (!empty(box)) out.push_back({h ^ (seed * kMix), box});
        continue;
      }
      // A clipped-out glass triangle still counts towards its run's hash.
      if (!run) run = Piece{seed, {}};
      run->hash = std::rotl(run->hash * kMix, 29) ^ h;
      if (!empty(box)) run->box = empty(run->box) ? box : join(run->box, box);
    }
    close_run();
  }
  return out;
}

// The boxes of what differs between a list's pieces then and now: past the pieces both
// begin and end with, pairs at the same place when as many lie between, else all between.
void differ(const std::vector<Piece>& then, const std::vector<Piece>& now, Boxes& out) {
  const std::size_t n0 = then.size(), n1 = now.size();
  std::size_t head = 0, tail = 0;
  while (head < n0 && head < n1 && then[head].hash == now[head].hash) ++head;
  while (tail < n0 - head && tail < n1 - head && then[n0 - 1 - tail].hash == now[n1 - 1 - tail].hash) ++tail;
  if (n0 == n1) {
    for (std::size_t i = head; i < n0 - tail; ++i)
      if (then[i].hash != now[i].hash) {
        out.add(then[i].box);
        out.add(now[i].box);
      }
    return;
  }
  for (std::size_t i = head; i < n0 - tail; ++i) out.add(then[i].box);
  for (std::size_t i = head; i < n1 - tail; ++i) out.add(now[i].box);
}

}  // namespace

std::vector<PixelRect> Damage::update(const ImDrawData& data, std::uint32_t width, std::uint32_t height, bool whole) {
  std::vector<List> now;
  now.reserve(static_cast<std::size_t>(data.CmdListsCount));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& l = *data.CmdLists[i];
    now.push_back({&l, pieces_of(l, width, height)});
  }
  std::swap(now, last_);
  const std::vector<List>& before = now;
  const std::vector<PixelRect> all{PixelRect{0, 0, width, height}};
  if (whole) return all;
  Boxes out;
  const auto add_all = [&](const List& l) {
    for (const Piece& piece : l.pieces) out.add(piece.box);
  };
  // The lists of both frames, in the order of both: another order repaints everything.
  std::vector<const ImDrawList*> kept_then, kept_now;
  for (const List& b : before) {
    const auto it = std::find_if(last_.begin(), last_.end(), [&](const List& n) { return n.list == b.list; });
    if (it == last_.end()) {
      add_all(b);
      continue;
    }
    kept_then.push_back(b.list);
    differ(b.pieces, it->pieces, out);
  }
  for (const List& n : last_) {
    const auto it = std::find_if(before.begin(), before.end(), [&](const List& b) { return b.list == n.list; });
    if (it == before.end()) add_all(n);
    else kept_now.push_back(n.list);
  }
  if (kept_then != kept_now) return all;
  return out.take();
}

void clip_to(ImDrawList& list, std::span<const PixelRect> rects) {
  ImVector<ImDrawCmd> out;
  out.reserve(list.CmdBuffer.Size * static_cast<int>(std::max<std::size_t>(rects.size(), 1)));
  for (const ImDrawCmd& c : list.CmdBuffer) {
    if (c.UserCallback) {
      out.push_back(c);
      continue;
    }
    for (const PixelRect& r : rects) {
      ImDrawCmd n = c;
      n.ClipRect.x = std::max(c.ClipRect.x, static_cast<float>(r.x0));
      n.ClipRect.y = std::max(c.ClipRect.y, static_cast<float>(r.y0));
      n.ClipRect.z = std::min(c.ClipRect.z, static_cast<float>(r.x1));
      n.ClipRect.w = std::min(c.ClipRect.w, static_cast<float>(r.y1));
      if (n.ClipRect.x < n.ClipRect.z && n.ClipRect.y < n.ClipRect.w) out.push_back(n);
    }
  }
  list.CmdBuffer.swap(out);
}

}  // namespace zorva::app::ui
