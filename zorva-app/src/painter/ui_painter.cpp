/*
 * Draws Dear ImGui's draw data through the GPU layer and lays a blurred copy of the frame behind
 * panels filled with the glass tint. UiTextures holds one table of pictures keyed by ImGui texture
 * ID, covering the font atlas, uploaded pixels and textures lent by other code. For glass, record
 * copies the frame, shrinks and blurs it in five passes, and leaves the result in that table under
 * a fixed ID. UiPainter::paint takes that ID, has Stager flatten the lists into vertices and
 * draws, and records them in one pass. The glass passes must run before paint's pass for panels to
 * show the current frame.
 */
#include "painter/ui_painter.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "kit/theme.h"
#include "painter/textures.h"
#include "ui_shaders.h"
#include "zorva/base/log.h"
#include "zorva/gpu/context.h"
#include "zorva/render/style/color.h"

namespace zorva::app {

namespace p = gpu::platform;

namespace {

// One staged corner of 20 bytes. The offsets 0, 8 and 16 are repeated in the vertex layout in
// UiPainter::create, so both must change together. The colour goes to the shader as one packed
// integer.
struct Vertex {
  float x, y, u, v;
  std::uint32_t color;
};

// The embedded entry points of one module label.
DatasetResult<p::ShaderModule> program(const p::Device& dev, std::string_view label) {
  // Owns the renamed code, while the spans below only view it. It must be complete before they are
  // built and must outlive the create_shader_module call. Each entry called main gets its own
  // name, so that one module can serve several pipeline stages.
  std::vector<std::vector<std::uint32_t>> words;
  for (const auto& e : ui_shaders::all())
    if (e.module == label) words.push_back(p::rename_entry_point(e.words, "main", e.entry));
  std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
  auto module = dev.create_shader_module(label, parts);
  if (!module) return fail(gpu::context::gpu_error(module.error()));
  return *module;
}

// Rows padded to the 256-byte copy pitch.
DatasetResult<p::Buffer> staged(const p::Device& dev, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba, std::uint32_t pitch) {
  // The padding at the end of each row stays zero. With a width of 100 and a pitch of 512, row 3
  // is read from byte 1200 and written at byte 1536.
  std::vector<std::byte> rows(static_cast<std::size_t>(pitch) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    std::copy_n(reinterpret_cast<const std::byte*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4, width * 4,
                rows.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
  auto b = dev.create_buffer_init("ui-picture-upload", p::usage::CopySrc, rows);
  if (!b) return fail(gpu::context::gpu_error(b.error()));
  return *b;
}

}  // namespace

// The table behind the public methods, also read by the painter and the glass code through impl().
struct UiTextures::Impl {
  struct Picture {
    // The bind group refers to a view of this texture, so the two are replaced as a pair.
    p::Texture texture;
    p::BindGroup group;
    // Chooses the bilinear pipeline in paint. Uploaded pictures keep false; only show can set it.
    bool smooth = false;
  };
  gpu::GpuContext ctx;
  p::BindGroupLayout layout;
  // IDs are this counter cast to a pointer. It starts at 1 because null stands for the atlas, and
  // it only grows, so the ID of a freed picture finds nothing instead of a newer picture.
  std::uintptr_t next = 1;
  // Null until create has uploaded the font atlas.
  ImTextureID atlas = nullptr;
  std::unordered_map<ImTextureID, Picture> pictures;

  // Null is the atlas too: lists made before the atlas had its ID name it so.
  const Picture* find(ImTextureID id) const {
    // Before the atlas exists a null ID looks up null, which is never a key, so the result is
    // still nullptr.
    auto it = pictures.find(id ? id : atlas);
    return it == pictures.end() ? nullptr : &it->second;
  }

  // The common path of make, update and refresh_atlas. The size checks come first, so bad input
  // reaches neither the texture nor the queue.
  DatasetResult<void> upload(Picture& pic, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba) {
    const p::Device& dev = ctx.device;
    // The product is widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0
    // in 32 bits.
    if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
      return fail(DatasetError::validation(
          fmt::format("a picture of {} x {} needs {} bytes, not {}", width, height,
                      static_cast<std::size_t>(width) * height * 4, rgba.size())));
    const std::uint32_t limit = dev.limits().max_texture_dimension_2d;
    if (width > limit || height > limit)
      return fail(DatasetError::limit(
          fmt::format("a picture of {} x {} is larger than the GPU's {} pixels a side", width, height, limit)));
    // Pixels of the same size go into the existing texture, and the bind group stays valid.
    // Another size needs a new pair, stored only after both were created, so a failure here leaves
    // the old picture usable.
    if (!pic.texture || pic.texture.width() != width || pic.texture.height() != height) {
      p::TextureDesc td;
      td.label = "ui-picture";
      td.width = width;
      td.height = height;
      td.format = p::TextureFormat::Rgba8Unorm;
      td.usage = p::texture_usage::TextureBinding | p::texture_usage::CopyDst;
      auto t = dev.create_texture(td);
      if (!t) return fail(gpu::context::gpu_error(t.error()));
      const std::array<p::BindingResource, 1> res{p::BindingResource(t->create_view())};
      auto g = dev.create_bind_group("ui-picture", layout, res);
      if (!g) return fail(gpu::context::gpu_error(g.error()));
      pic.texture = *t;
      pic.group = *g;
    }
    // Submitted on its own: the copy is ordered after every frame already submitted, so a
    // frame still drawing the old pixels finishes first.
    const std::uint32_t pitch = (width * 4 + 255) / 256 * 256;
    // The pitch rounds a row up to a multiple of 256: a width of 100 gives 400 bytes and a pitch
    // of 512, while a width of 64 gives exactly 256 and no padding.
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

// Needs a current ImGui context whose fonts are already added, since the atlas pixels are read
// here. The atlas goes through make like other pictures and so takes the first ID.
DatasetResult<std::shared_ptr<UiTextures>> UiTextures::create(const gpu::GpuContext& ctx) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  const std::array<p::BindGroupLayoutEntry, 1> entries{{{0, p::stage::Fragment, p::BindingKind::FloatTexture}}};
  auto layout = ctx.device.create_bind_group_layout("ui-picture", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  impl->layout = *layout;
  auto out = std::make_shared<UiTextures>(std::move(impl));

  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  auto atlas = out->make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                         std::span(reinterpret_cast<const std::uint8_t*>(pixels), bytes));
  if (!atlas) return fail(atlas.error());
  // Recorded only after make succeeds. From here on, count leaves the atlas out, and free and
  // update refuse it.
  out->impl_->atlas = *atlas;
  io.Fonts->SetTexID(*atlas);
  return out;
}

// Uploads the atlas again after its fonts have changed. The ID stays the same even if the atlas
// has a new size, so lists already naming it still resolve.
DatasetResult<void> UiTextures::refresh_atlas() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  auto it = impl_->pictures.find(impl_->atlas);
  if (it == impl_->pictures.end()) return fail(DatasetError::validation("the font atlas was never uploaded"));
  auto up = impl_->upload(it->second, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                          std::span(reinterpret_cast<const std::uint8_t*>(pixels), bytes));
  // Set even if the upload failed, so that new lists go on naming the atlas by its known ID.
  io.Fonts->SetTexID(impl_->atlas);
  return up;
}

DatasetResult<ImTextureID> UiTextures::make(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba) {
  Impl::Picture pic;
  // The upload comes before the ID is taken: a failure uses up no ID and leaves no entry behind.
  if (auto u = impl_->upload(pic, width, height, rgba); !u) return fail(u.error());
  auto id = reinterpret_cast<ImTextureID>(impl_->next++);
  impl_->pictures.emplace(id, std::move(pic));
  return id;
}

// Replaces the pixels, and the size if it differs, under an unchanged ID. The atlas is refused
// because it has its own path in refresh_atlas.
DatasetResult<void> UiTextures::update(ImTextureID id, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba) {
  auto it = impl_->pictures.find(id);
  if (!id || it == impl_->pictures.end() || id == impl_->atlas)
    return fail(DatasetError::validation("no such picture"));
  return impl_->upload(it->second, width, height, rgba);
}

// Puts an existing texture in the table without copying pixels, so what is later rendered into it
// appears without another call. A null ID adds an entry; otherwise the entry of that ID is
// replaced and the ID returned.
DatasetResult<ImTextureID> UiTextures::show(const p::Texture& texture, bool smooth, ImTextureID id) {
  if (!texture || !(texture.usage() & p::texture_usage::TextureBinding))
    return fail(DatasetError::validation("a picture needs a texture that shaders can read"));
  auto it = id ? impl_->pictures.find(id) : impl_->pictures.end();
  if (id && (it == impl_->pictures.end() || id == impl_->atlas)) return fail(DatasetError::validation("no such picture"));
  const std::array<p::BindingResource, 1> res{p::BindingResource(texture.create_view())};
  auto g = impl_->ctx.device.create_bind_group("ui-picture", impl_->layout, res);
  if (!g) return fail(gpu::context::gpu_error(g.error()));
  // Built in full before the table is touched, so on failure an existing ID keeps its old picture.
  Impl::Picture pic{texture, *g, smooth};
  if (id) {
    it->second = std::move(pic);
    return id;
  }
  id = reinterpret_cast<ImTextureID>(impl_->next++);
  impl_->pictures.emplace(id, std::move(pic));
  return id;
}

// Null and the atlas are ignored, and an unknown ID erases nothing. It must not run while paint is
// using the table, because the staged draws point at its entries.
void UiTextures::free(ImTextureID id) {
  if (id && id != impl_->atlas) impl_->pictures.erase(id);
}

std::size_t UiTextures::count() const { return impl_->pictures.size() - (impl_->atlas ? 1 : 0); }

namespace {
constexpr std::string_view kTarget = "zorva_app::painter";
}  // namespace

// The three closures share ownership of the textures, so the table lives as long as any of them is
// kept. Errors cannot pass through the views' interface, so they become a null ID or false, with
// the text sent to the callback.
void lend_to_views(const std::shared_ptr<UiTextures>& textures, std::function<void(std::string)> failed) {
  // Shared because two closures report through the same callback. An empty callback is allowed and
  // falls back to the log.
  auto report = std::make_shared<std::function<void(std::string)>>([failed = std::move(failed)](std::string text) {
    if (failed) {
      failed(std::move(text));
    } else {
      log::warn(kTarget, "picture: {}", text);
    }
  });
  views::set_texture_uploader(
      [t = textures, report](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) -> ImTextureID {
        auto id = t->make(w, h, rgba);
        if (!id) (*report)(id.error().text());
        return id ? *id : nullptr;
      },
      [t = textures, report](ImTextureID id, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
        auto r = t->update(id, w, h, rgba);
        if (!r) (*report)(r.error().text());
        return r.has_value();
      },
      [t = textures](ImTextureID id) { t->free(id); });
}

namespace {

// One draw of the pass: a run of staged vertices with its picture and scissor.
struct Draw {
  // Points into the picture table. Adding entries to an unordered_map does not move existing ones,
  // but erasing one ends its pointer, so draws are valid only within the paint call that staged
  // them.
  const UiTextures::Impl::Picture* picture;
  // Both count vertices, not triangles.
  std::uint32_t first, count;
  std::array<std::uint32_t, 4> scissor;  // x, y, width, height
};

using render::style::with_alpha;
constexpr bool transparent(std::uint32_t c) { return render::style::unpack_bytes(c)[3] == 0; }

// The fallback tint (20, 20, 22) and the highlight, straight toolkit colours.
constexpr std::uint32_t kOpaqueTint = render::style::pack_bytes(20, 20, 22, 0);
// Both constants carry alpha 0 as a filler; with_alpha sets the real value for each corner.
constexpr std::uint32_t kWhite = render::style::pack_bytes(255, 255, 255, 0);

// Stages the interface's triangles and turns each run of glass-tinted fill triangles into
// the backdrop, the tint and its top highlight (or the opaque fallback without glass).
class Stager {
 public:
  // Keeps references to all of its arguments, so it has to stay within the paint call. A null
  // glass picture selects the opaque fallback.
  Stager(std::vector<Vertex>& out, std::vector<Draw>& draws, const ImDrawData& data, const UiTextures::Impl& pictures,
         const UiTextures::Impl::Picture* glass)
      : out_(out), draws_(draws), data_(data), pictures_(pictures), glass_(glass),
        white_(ImGui::GetIO().Fonts->TexUvWhitePixel), tint_(kit::straight(theme::kGlassTint)) {}

  // Walks the commands in order, gathering neighbouring glass triangles in run_. A plain triangle
  // or the end of the command closes the run, so what ImGui drew later still lands on top, and no
  // run crosses into another scissor or picture.
  void list(const ImDrawList& list, std::uint32_t width, std::uint32_t height) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Callback commands, ImGui's reset-render-state marker among them, are skipped and not
      // called.
      if (cmd.UserCallback) continue;
      const UiTextures::Impl::Picture* pic = pictures_.find(cmd.TextureId);
      const auto scissor = clip(cmd, width, height);
      // A command naming a freed or unknown picture is dropped, as is one clipped away entirely.
      if (!pic || scissor[2] == 0 || scissor[3] == 0) continue;
      open(pic, scissor);
      for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
        // Indices are resolved here because the pass draws plain vertex lists. The command's
        // offsets count too: with a VtxOffset of 1000, index 5 reads vertex 1005.
        std::array<ImDrawVert, 3> tri;
        for (int k = 0; k < 3; ++k)
          tri[static_cast<std::size_t>(k)] =
              list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i) + k])];
        const std::optional<float> r = glass_triangle(tri);
        if (!r) {
          // Closed first, so that the panel lies beneath the triangle that ended its run.
          close_run(pic, scissor);
          push(tri);
          continue;
        }
        // The fallback never fills run_, so close_run has nothing to do. The strength itself
        // becomes the alpha, and edge corners stay at 0 to keep the smooth outline.
        if (!glass_) {
          for (ImDrawVert& v : tri)
            v.col = with_alpha(kOpaqueTint, transparent(v.col) ? 0 : render::style::unit_byte(*r));
          push(tri);
          continue;
        }
        run_.insert(run_.end(), tri.begin(), tri.end());
        // One strength serves the whole run: triangles at 0.4 and 1.0 together get a backdrop at
        // 1.0.
        strength_ = std::max(strength_, *r);
      }
      close_run(pic, scissor);
    }
  }

 private:
  // Takes ImGui's clip rectangle to whole framebuffer pixels, rounding outwards so partly covered
  // pixels are kept. At a scale of 1.5, x from 10.5 to 20.5 becomes 15.75 to 30.75, so the scissor
  // starts at 15 and is 16 wide. Clamping keeps it inside the target.
  std::array<std::uint32_t, 4> clip(const ImDrawCmd& cmd, std::uint32_t width, std::uint32_t height) const {
    const float sx = data_.FramebufferScale.x, sy = data_.FramebufferScale.y;
    const float x0 = std::clamp((cmd.ClipRect.x - data_.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
    const float y0 = std::clamp((cmd.ClipRect.y - data_.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
    const float x1 = std::clamp((cmd.ClipRect.z - data_.DisplayPos.x) * sx, 0.0f, static_cast<float>(width));
    const float y1 = std::clamp((cmd.ClipRect.w - data_.DisplayPos.y) * sy, 0.0f, static_cast<float>(height));
    // Must precede the unsigned subtractions below, which would wrap if an end lay before its
    // start.
    if (!(x1 > x0 && y1 > y0)) return {0, 0, 0, 0};
    const auto ix0 = static_cast<std::uint32_t>(x0), iy0 = static_cast<std::uint32_t>(y0);
    const auto ix1 = std::min(width, static_cast<std::uint32_t>(std::ceil(x1)));
    const auto iy1 = std::min(height, static_cast<std::uint32_t>(std::ceil(y1)));
    return {ix0, iy0, ix1 - ix0, iy1 - iy0};
  }

  // A fill triangle (the atlas's white texel) whose corners are the glass tint or its
  // transparent edge, with at least one tinted corner: the tint's strength.
  std::optional<float> glass_triangle(const std::array<ImDrawVert, 3>& tri) const {
    std::optional<float> r;
    for (const ImDrawVert& v : tri) {
      // Exact comparison works because ImGui writes this same coordinate into its fill vertices;
      // text and images use others.
      if (v.uv.x != white_.x || v.uv.y != white_.y) return std::nullopt;
      // ImGui's fringe keeps the fill's colour and clears only its alpha, so the whole word is
      // compared with the tint at alpha 0.
      if (transparent(v.col) && v.col == with_alpha(tint_, 0)) continue;  // the anti-aliased edge
      const std::optional<float> s = glass::strength(v.col);
      if (!s) return std::nullopt;
      r = std::max(r.value_or(0.0f), *s);
    }
    // Still empty if all three corners were transparent edge; such a triangle is staged as a plain
    // one.
    return r;
  }

  // Extends the last draw when picture and scissor match, and otherwise starts an empty one at the
  // current end of the vertices. Only neighbours are merged, so the painting order holds.
  void open(const UiTextures::Impl::Picture* pic, const std::array<std::uint32_t, 4>& scissor) {
    if (!draws_.empty() && draws_.back().picture == pic && draws_.back().scissor == scissor) return;
    draws_.push_back({pic, static_cast<std::uint32_t>(out_.size()), 0, scissor});
  }
  // Adds to the last draw, so open must have been called for the right picture first.
  void push(const std::array<ImDrawVert, 3>& tri) {
    for (const ImDrawVert& v : tri) out_.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col});
    draws_.back().count += 3;
  }

  // The backdrop (the glass picture mapped onto the screen, white at the tint's strength),
  // the tinted triangles themselves, then a 1-pixel highlight along the top edge.
  void close_run(const UiTextures::Impl::Picture* pic, const std::array<std::uint32_t, 4>& scissor) {
    // Plain triangles in a row arrive here with nothing gathered; the draw opened by list then
    // stays in place.
    if (run_.empty()) return;
    const float r = strength_;
    const ImVec2 o = data_.DisplayPos;
    // Keeps the divisions below finite when the display has no size.
    const float w = data_.DisplaySize.x > 0 ? data_.DisplaySize.x : 1.0f;
    const float h = data_.DisplaySize.y > 0 ? data_.DisplaySize.y : 1.0f;
    open(glass_, scissor);
    float top = std::numeric_limits<float>::max();
    bool smoothed = false;  // anti-aliased: the tinted corners sit half a pixel inside
    // Each corner's screen position becomes its texture coordinate, so a panel shows what lies
    // directly behind it: x = 200 on a display 800 wide reads u = 0.25. Edge corners get alpha 0,
    // so the backdrop fades along the same outline as the tint.
    for (const ImDrawVert& v : run_) {
      const bool edge = transparent(v.col);
      smoothed = smoothed || edge;
      if (!edge) top = std::min(top, v.pos.y);
      out_.push_back({v.pos.x, v.pos.y, (v.pos.x - o.x) / w, (v.pos.y - o.y) / h,
                      with_alpha(kWhite, edge ? 0 : render::style::unit_byte(r))});
    }
    draws_.back().count += static_cast<std::uint32_t>(run_.size());
    // Returns to the command's own picture, and leaves it as the last draw, so that the caller can
    // push straight after.
    open(pic, scissor);
    for (std::size_t i = 0; i < run_.size(); i += 3) push({run_[i], run_[i + 1], run_[i + 2]});
    // The top row of tinted corners spans the edge between the rounded corners.
    float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
    // The small tolerance absorbs rounding: with top at 20, a corner at 20.005 counts, and one at
    // 20.5 on a rounded corner does not.
    for (const ImDrawVert& v : run_)
      if (!transparent(v.col) && v.pos.y <= top + 0.01f) {
        left = std::min(left, v.pos.x);
        right = std::max(right, v.pos.x);
      }
    // A shape that peaks in a single point has no top edge and gets no highlight.
    if (right > left) {
      // Fades with the panel: at strength 0.5 the alpha is 6.5, rounded to 7.
      const std::uint32_t c = with_alpha(kWhite, static_cast<std::uint8_t>(std::round(13.0f * r)));
      // An anti-aliased panel whose tinted corners sit at 20.5 has its edge at 20, so the line
      // covers 20 to 21.
      const float edge = smoothed ? top - 0.5f : top;
      const ImVec2 a{left, edge}, b{right, edge + 1.0f};
      // Two triangles form the line. They use the white texel, like the tinted fill, and so join
      // its draw.
      push({ImDrawVert{a, white_, c}, ImDrawVert{{b.x, a.y}, white_, c}, ImDrawVert{b, white_, c}});
      push({ImDrawVert{a, white_, c}, ImDrawVert{b, white_, c}, ImDrawVert{{a.x, b.y}, white_, c}});
    }
    // Both are reset, or the next run would repeat these triangles or inherit a higher strength.
    run_.clear();
    strength_ = 0.0f;
  }

  std::vector<Vertex>& out_;
  std::vector<Draw>& draws_;
  const ImDrawData& data_;
  const UiTextures::Impl& pictures_;
  const UiTextures::Impl::Picture* glass_;
  ImVec2 white_;
  std::uint32_t tint_;
  // Holds whole triangles, three corners each, and is empty between commands.
  std::vector<ImDrawVert> run_;
  float strength_ = 0.0f;
};

}  // namespace

struct UiPainter::Impl {
  gpu::GpuContext ctx;
  std::shared_ptr<UiTextures> textures;
  p::RenderPipeline pipeline;
  p::RenderPipeline smooth;  // the same, reading its picture bilinearly
  p::BindGroupLayout layout;
  p::Buffer screen;
  p::BindGroup group;
  // Null until the first paint, then replaced only when a frame needs more room.
  p::Buffer vertices;
  // Kept between frames so that clearing it retains the allocated memory.
  std::vector<Vertex> staging;
  std::vector<Draw> draws;
};

UiPainter::UiPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UiPainter::UiPainter(UiPainter&&) noexcept = default;
UiPainter& UiPainter::operator=(UiPainter&&) noexcept = default;
UiPainter::~UiPainter() = default;

// The format must be that of the views later given to paint, because both pipelines are built for
// it.
DatasetResult<UiPainter> UiPainter::create(std::shared_ptr<UiTextures> textures, p::TextureFormat format) {
  auto impl = std::make_unique<Impl>();
  // Read before the pointer is moved on the next line; swapped, this would dereference null.
  impl->ctx = textures->impl().ctx;
  impl->textures = std::move(textures);
  const p::Device& dev = impl->ctx.device;
  auto module = program(dev, "ui");
  if (!module) return fail(module.error());
  const std::array<p::BindGroupLayoutEntry, 1> entries{{{0, p::stage::Vertex, p::BindingKind::UniformBuffer}}};
  auto layout = dev.create_bind_group_layout("ui", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  impl->layout = *layout;
  // Group 0 is the screen transform and group 1 the picture. Taking the layout from UiTextures is
  // what lets any picture's bind group be used here.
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
  const p::BlendComponent color{p::BlendOperation::Add, p::BlendFactor::SrcAlpha, p::BlendFactor::OneMinusSrcAlpha};
  // Alpha accumulates as coverage: 0.5 over an opaque pixel gives 0.5 + 1 x 0.5 = 1. With the
  // colour factors it would drop to 0.75.
  const p::BlendComponent alpha{p::BlendOperation::Add, p::BlendFactor::One, p::BlendFactor::OneMinusSrcAlpha};
  desc.targets = {{format, p::BlendState{color, alpha}, 0xF}};
  auto pipeline = dev.create_render_pipeline(desc);
  if (!pipeline) return fail(gpu::context::gpu_error(pipeline.error()));
  impl->pipeline = *pipeline;
  desc.fragment_entry = "ui_smooth_fs";
  auto smooth = dev.create_render_pipeline(desc);
  if (!smooth) return fail(gpu::context::gpu_error(smooth.error()));
  impl->smooth = *smooth;

  // Room for the four floats that paint writes, two scales and two offsets.
  auto screen = dev.create_buffer("ui-screen", 16, p::usage::Uniform | p::usage::CopyDst);
  if (!screen) return fail(gpu::context::gpu_error(screen.error()));
  impl->screen = *screen;
  const std::array<p::BindingResource, 1> res{p::BindingResource(impl->screen)};
  auto group = dev.create_bind_group("ui", impl->layout, res);
  if (!group) return fail(gpu::context::gpu_error(group.error()));
  impl->group = *group;
  return UiPainter(std::move(impl));
}

// Records one pass into the caller's encoder and does not submit it. The pass loads the target, so
// the interface goes over what is already there. Width and height are the target's size in pixels
// and bound the scissors. A null or unknown glass ID gives opaque panels.
DatasetResult<void> UiPainter::paint(p::CommandEncoder& encoder, const p::TextureView& target, std::uint32_t width,
                                     std::uint32_t height, const ImDrawData& data, ImTextureID glass) {
  Impl& s = *impl_;
  // Unindexed triangles: the layer draws vertex lists only.
  s.staging.clear();
  s.draws.clear();
  // The table must stay unchanged until the pass is recorded, since the staged draws point into
  // it.
  const UiTextures::Impl& pictures = s.textures->impl();
  {
    Stager stager(s.staging, s.draws, data, pictures, glass ? pictures.find(glass) : nullptr);
    for (int l = 0; l < data.CmdListsCount; ++l) stager.list(*data.CmdLists[l], width, height);
  }
  const p::Device& dev = s.ctx.device;
  // At least one vertex, so that there is a buffer to bind even when nothing was staged.
  const std::uint64_t bytes = std::max<std::uint64_t>(s.staging.size() * sizeof(Vertex), sizeof(Vertex));
  if (!s.vertices || s.vertices.size() < bytes) {
    // Twice the need, and at least 64 KiB, so a slowly growing interface does not reallocate every
    // frame: 100,000 bytes make a buffer of 200,000.
    auto b = dev.create_buffer("ui-vertices", std::max<std::uint64_t>(bytes * 2, 64 * 1024),
                               p::usage::Vertex | p::usage::CopyDst);
    if (!b) return fail(gpu::context::gpu_error(b.error()));
    s.vertices = *b;
  }
  // An empty display counts as 1 x 1 to avoid dividing by zero. For 800 x 600 at the origin, the
  // transform below takes x = 800 to 800 x 2 / 800 - 1 = 1 and y = 600 to -1, the bottom-right
  // corner.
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
  pass.set_bind_group(0, s.group);
  pass.set_vertex_buffer(0, s.vertices);
  const UiTextures::Impl::Picture* bound = nullptr;
  // Empty at first, so the first draw always sets a pipeline. Later draws set only what changes;
  // the picture's group survives a pipeline switch because both pipelines share one layout.
  std::optional<bool> smooth;
  for (const Draw& d : s.draws) {
    // A command that begins with a glass run leaves an empty draw in front of the backdrop.
    if (d.count == 0) continue;
    if (smooth != d.picture->smooth) pass.set_pipeline(d.picture->smooth ? s.smooth : s.pipeline);
    smooth = d.picture->smooth;
    if (d.picture != bound) pass.set_bind_group(1, d.picture->group);
    bound = d.picture;
    pass.set_scissor_rect(d.scissor[0], d.scissor[1], d.scissor[2], d.scissor[3]);
    pass.draw(d.count, 1, d.first, 0);
  }
  pass.end();
  return {};
}

// Unpacks rows of four-byte pixels into tight RGBA, dropping the row padding. The two BGRA formats
// have red and blue swapped, and alpha is forced to opaque: BGRA bytes 10, 20, 30, 0 become 30,
// 20, 10, 255. The input must reach the last pixel of the last row.
std::vector<std::uint8_t> rgba_rows(std::span<const std::byte> rows, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t bytes_per_row, gpu::platform::TextureFormat format) {
  const bool bgra = format == gpu::platform::TextureFormat::Bgra8Unorm || format == gpu::platform::TextureFormat::Bgra8UnormSrgb;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::byte* row = rows.data() + static_cast<std::size_t>(y) * bytes_per_row;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::byte* t = row + static_cast<std::size_t>(x) * 4;
      dst[x * 4 + 0] = static_cast<std::uint8_t>(t[bgra ? 2 : 0]);
      dst[x * 4 + 1] = static_cast<std::uint8_t>(t[1]);
      dst[x * 4 + 2] = static_cast<std::uint8_t>(t[bgra ? 0 : 2]);
      dst[x * 4 + 3] = 255;
    }
  }
  return out;
}

namespace glass {

namespace {

// Params of the glass shaders: blur direction in texels, deviation, saturation.
struct Params {
  float dir[2];
  // Sits at byte 8; record overwrites this field alone.
  float sigma;
  float saturation;
};
static_assert(sizeof(Params) == 16);

// Half floats for every target but the copied frame, so five passes in a row do not add up 8-bit
// rounding steps.
constexpr p::TextureFormat kFloat = p::TextureFormat::Rgba16Float;

struct Target {
  p::Texture texture;
  p::TextureView view;
};

// The source is filled by a copy and the others by render passes, which is the only difference in
// their usage. All can be read by shaders.
DatasetResult<Target> target(const p::Device& dev, p::TextureFormat format, std::array<std::uint32_t, 2> size,
                             bool copy_destination) {
  p::TextureDesc td;
  td.label = "glass";
  td.width = size[0];
  td.height = size[1];
  td.format = format;
  td.usage = copy_destination ? p::texture_usage::TextureBinding | p::texture_usage::CopyDst
                              : p::texture_usage::TextureBinding | p::texture_usage::RenderAttachment;
  auto t = dev.create_texture(td);
  if (!t) return fail(gpu::context::gpu_error(t.error()));
  return Target{*t, t->create_view()};
}

}  // namespace

// Copying it copies handles, not pixels, and resize relies on that.
struct Glass {
  std::shared_ptr<UiTextures> textures;
  ImTextureID texture_id = nullptr;
  p::TextureFormat format{};
  // The size of the frame, not of the smaller blurred picture; record compares it with each new
  // frame.
  std::array<std::uint32_t, 2> size{0, 0};
  Target source;
  std::array<Target, 3> levels;
  Target blur_h, blur_v;
  // Entry i is the input of pass i. The groups refer to the targets' views, so they are rebuilt
  // whenever the targets are.
  std::array<p::BindGroup, 5> bind_groups;
  p::RenderPipeline down_pipeline, blur_pipeline;
  p::BindGroupLayout bind_layout;
  p::Buffer down_params, blur_h_params, blur_v_params;
};

void Release::operator()(Glass* g) const { delete g; }

// The order matches the target list in resize: source, three levels, two blur targets. For 1920 x
// 1080 that is full size, 960 x 540, 480 x 270, then 240 x 135 three times. Sides stop at 1, so 5
// x 3 gives 2 x 1 and then 1 x 1.
std::array<std::array<std::uint32_t, 2>, 6> target_sizes(std::uint32_t width, std::uint32_t height) {
  const auto shifted = [&](unsigned bits) {
    return std::array<std::uint32_t, 2>{std::max(width >> bits, 1u), std::max(height >> bits, 1u)};
  };
  return {shifted(0), shifted(1), shifted(2), shifted(3), shifted(3), shifted(3)};
}

// The factor 0.125 matches the blur targets, which are an eighth of the frame's size. A scale of 1
// gives 3.5 and 2 gives 7; 3 would give 10.5 and is held at 7.
float sigma(float pixels_per_point) { return std::clamp(28.0f * 0.125f * pixels_per_point, 1.0f, 7.0f); }

DatasetResult<GlassPtr> create(std::shared_ptr<UiTextures> textures, p::TextureFormat format, std::uint32_t width,
                               std::uint32_t height) {
  GlassPtr g(new Glass);
  g->textures = std::move(textures);
  g->format = format;
  const p::Device& dev = g->textures->impl().ctx.device;
  auto module = program(dev, "glass");
  if (!module) return fail(module.error());
  const std::array<p::BindGroupLayoutEntry, 2> entries{{{0, p::stage::Fragment, p::BindingKind::FloatTexture},
                                                        {1, p::stage::Fragment, p::BindingKind::UniformBuffer}}};
  auto layout = dev.create_bind_group_layout("glass", entries);
  if (!layout) return fail(gpu::context::gpu_error(layout.error()));
  g->bind_layout = *layout;
  const std::array<p::BindGroupLayout, 1> groups{g->bind_layout};
  auto pl = dev.create_pipeline_layout("glass", groups);
  if (!pl) return fail(gpu::context::gpu_error(pl.error()));
  p::RenderPipelineDesc desc;
  desc.label = "glass";
  desc.layout = *pl;
  desc.vertex_module = desc.fragment_module = *module;
  desc.vertex_entry = "glass_vs";
  // No blending: each pass overwrites its whole target.
  desc.targets = {{kFloat, std::nullopt, 0xF}};
  for (auto [entry, out] : {std::pair{"glass_down", &g->down_pipeline}, std::pair{"glass_blur", &g->blur_pipeline}}) {
    desc.fragment_entry = entry;
    auto pipeline = dev.create_render_pipeline(desc);
    if (!pipeline) return fail(gpu::context::gpu_error(pipeline.error()));
    *out = *pipeline;
  }
  // The deviations are starting values; record replaces those of the two blurs. Saturation differs
  // from 1 only in the vertical blur, the last pass, so it is not applied twice.
  const std::array<std::pair<p::Buffer*, Params>, 3> params{{{&g->down_params, {{0, 0}, 4.0f, 1.0f}},
                                                             {&g->blur_h_params, {{1, 0}, 4.0f, 1.0f}},
                                                             {&g->blur_v_params, {{0, 1}, 4.0f, 1.15f}}}};
  for (const auto& [buffer, initial] : params) {
    auto b = dev.create_buffer_init("glass", p::usage::Uniform | p::usage::CopyDst,
                                    std::as_bytes(std::span(&initial, 1)));
    if (!b) return fail(gpu::context::gpu_error(b.error()));
    *buffer = *b;
  }
  // Comes last because the bind groups it makes need the layout and the parameter buffers.
  if (auto r = resize(*g, width, height); !r) return fail(r.error());
  return g;
}

// Builds the new targets in a copy and assigns it only at the end, so a failure leaves the old
// glass whole. The picture keeps its ID across sizes, and callers may hold on to it.
DatasetResult<void> resize(Glass& g, std::uint32_t width, std::uint32_t height) {
  const p::Device& dev = g.textures->impl().ctx.device;
  const auto sizes = target_sizes(width, height);
  Glass next = g;
  std::array<Target*, 6> targets{&next.source, &next.levels[0], &next.levels[1], &next.levels[2], &next.blur_h,
                                 &next.blur_v};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The source takes the frame's own format because it receives a direct texture copy.
    auto t = target(dev, i == 0 ? g.format : kFloat, sizes[i], i == 0);
    if (!t) return fail(t.error());
    *targets[i] = *t;
  }
  // Each pass reads what the one before it wrote, starting from the copied frame.
  const std::array<std::pair<const Target*, const p::Buffer*>, 5> inputs{{{&next.source, &next.down_params},
                                                                         {&next.levels[0], &next.down_params},
                                                                         {&next.levels[1], &next.down_params},
                                                                         {&next.levels[2], &next.blur_h_params},
                                                                         {&next.blur_h, &next.blur_v_params}}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::array<p::BindingResource, 2> res{p::BindingResource(inputs[i].first->view),
                                                p::BindingResource(*inputs[i].second)};
    auto group = dev.create_bind_group("glass", g.bind_layout, res);
    if (!group) return fail(gpu::context::gpu_error(group.error()));
    next.bind_groups[i] = *group;
  }
  // Smooth, because a picture an eighth of the size is stretched over the screen. The ID is null
  // on the first call, which adds the entry. This is the last step that can fail.
  auto id = g.textures->show(next.blur_v.texture, true, g.texture_id);
  if (!id) return fail(id.error());
  next.texture_id = *id;
  next.size = {width, height};
  g = std::move(next);
  return {};
}

std::array<std::uint32_t, 2> size(const Glass& g) { return g.size; }
ImTextureID texture_id(const Glass& g) { return g.texture_id; }

// Records the copy and five passes into the caller's encoder. The frame must have the format given
// to create. A changed frame size rebuilds the targets first.
DatasetResult<void> record(Glass& g, p::CommandEncoder& encoder, const p::Texture& frame, float pixels_per_point) {
  if (g.size != std::array<std::uint32_t, 2>{frame.width(), frame.height()})
    if (auto r = resize(g, frame.width(), frame.height()); !r) return fail(r.error());
  const gpu::GpuContext& ctx = g.textures->impl().ctx;
  const float s = sigma(pixels_per_point);
  // Only the deviation is written, so each blur keeps its direction and saturation.
  for (const p::Buffer* b : {&g.blur_h_params, &g.blur_v_params})
    if (auto w = ctx.queue.write_buffer(*b, offsetof(Params, sigma), std::as_bytes(std::span(&s, 1))); !w)
      return fail(gpu::context::gpu_error(w.error()));
  // The passes work on this copy, which leaves the frame free to be the target the interface is
  // painted on.
  encoder.copy_texture_to_texture(frame, g.source.texture, g.size[0], g.size[1]);
  const std::array<const Target*, 5> outputs{&g.levels[0], &g.levels[1], &g.levels[2], &g.blur_h, &g.blur_v};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    p::RenderPassDesc rp;
    rp.label = "glass";
    rp.color_attachments = {{outputs[i]->view, p::LoadOp::Clear, p::StoreOp::Store, {0, 0, 0, 1}}};
    p::RenderPass pass = encoder.begin_render_pass(rp);
    // Three halving passes, then the horizontal and the vertical blur.
    pass.set_pipeline(i < 3 ? g.down_pipeline : g.blur_pipeline);
    pass.set_bind_group(0, g.bind_groups[i]);
    // No vertex buffer is bound; the vertex shader has only the vertex index to place the three
    // corners.
    pass.draw(3);
    pass.end();
  }
  return {};
}

}  // namespace glass

}  // namespace zorva::app
