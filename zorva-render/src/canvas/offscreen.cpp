// Offscreen export: tiles of at most 4096 × 4096 pixels, each drawn, copied, waited for
// and read back before the next; sizes and offsets in 64 bits.
#include "zorva/render/canvas/offscreen.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "zorva/gpu/context.h"
#include "zorva/gpu/platform.h"

namespace zorva::render::offscreen {
namespace {

namespace platform = gpu::platform;

// Rows of a texture-to-buffer copy start at multiples of 256 bytes, so the read-back buffer is
// sized and read with this step and not with the tile's own row length.
constexpr std::uint64_t kRowAlignment = 256;

bool bgra(platform::TextureFormat f) {
  return f == platform::TextureFormat::Bgra8Unorm || f == platform::TextureFormat::Bgra8UnormSrgb;
}

}  // namespace

// Lists the tiles row by row from the top left; tiles at the right and bottom edges are cut to
// what is left. The counters are 64 bits wide because a 32-bit one would wrap when a tile step
// passes 2^32. An image of 5000 x 3000 gives (0, 0, 4096, 3000) and (4096, 0, 904, 3000); a zero
// width or height gives no tile.
std::vector<Tile> tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<Tile> out;
  for (std::uint64_t ty = 0; ty < height; ty += kTileSize)
    for (std::uint64_t tx = 0; tx < width; tx += kTileSize)
      out.push_back({static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(width - tx, kTileSize)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(height - ty, kTileSize))});
  return out;
}

// Four bytes a pixel, rounded up to the alignment. A tile 904 pixels wide has rows of 3616 bytes
// and a pitch of 3840; one of 4096 pixels has 16384 for both.
std::uint64_t row_pitch(std::uint32_t tile_width) {
  const std::uint64_t bytes = std::uint64_t{tile_width} * 4;
  return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

renderer::Camera tile_camera(const renderer::Camera& camera, std::uint32_t width, std::uint32_t height,
                             const Tile& tile) {
  renderer::Camera c = camera;
  // The camera moves by the distance in pixels from the image's centre to the tile's, divided by
  // the zoom. For the tile at x 4096, 904 wide, in an image 5000 wide, that is 4096 + 452 - 2500 =
  // 2048 pixels, or 1024 scene units at zoom 2. The zoom itself stays, so neighbouring tiles meet
  // at one scale.
  c.x = camera.x + (tile.x + tile.width * 0.5 - width * 0.5) / camera.zoom;
  // Subtracted, because image rows count downwards while the scene's y grows upwards.
  c.y = camera.y - (tile.y + tile.height * 0.5 - height * 0.5) / camera.zoom;
  return c;
}

// The first tile is the largest and tiles are made one after another, so its texture and read-back
// buffer stand for the device's need: their sum, and the larger of the two as the biggest single
// allocation. The finished image is counted apart, at its full size.
ImageNeed image_need(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t tw = std::min(width, kTileSize), th = std::min(height, kTileSize);
  const std::uint64_t texture = tw * th * 4, readback = row_pitch(static_cast<std::uint32_t>(tw)) * th;
  return {{texture + readback, std::max(texture, readback), 0}, std::uint64_t{width} * height * 4};
}

DatasetResult<std::vector<std::uint8_t>> render_to_image(const gpu::GpuContext& ctx, const renderer::Renderer& r,
                                                         const renderer::Camera& camera, std::uint32_t width,
                                                         std::uint32_t height, const renderer::DrawParams& main,
                                                         const renderer::DrawParams& overlay,
                                                         const std::array<double, 4>& clear,
                                                         platform::TextureFormat format) {
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes >= kMaxImageBytes)
    return fail(DatasetError::limit(fmt::format(
        "an image of {} x {} pixels needs {} bytes; the export makes images below 4 GiB (width x height x 4 < {})",
        width, height, bytes, kMaxImageBytes)));
  // The renderer's canvas pipelines were built for one colour format, and a tile of another could
  // not be their target.
  if (format != renderer::canvas_format(r))
    return fail(DatasetError::validation("the export's tiles must have the renderer's colour format"));
  if (platform::bytes_per_pixel(format) != 4)
    return fail(DatasetError::validation("the export reads back 8-bit RGBA or BGRA tiles only"));
  std::vector<std::uint8_t> image;
  try {
    // Allocated whole before the first tile, so a lack of memory is reported before any GPU work
    // is done.
    image.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return fail(DatasetError::limit(
        fmt::format("not enough memory for an image of {} x {} pixels ({} bytes)", width, height, bytes)));
  }
  const std::vector<Tile> all = tiles(width, height);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Tile& tile = all[i];
    // Holds i and tile by reference, so it is only good within this turn of the loop. Tiles are
    // counted from 1 in the message.
    auto step_error = [&](std::string_view step, std::string_view cause) {
      return DatasetError::other(fmt::format("offscreen export: tile {} of {} at ({}, {}): {}: {}", i + 1, all.size(),
                                             tile.x, tile.y, step, cause));
    };
    auto gpu_cause = [](const platform::Error& e) { return gpu::context::gpu_error(e).text(); };
    const std::uint64_t pitch = row_pitch(tile.width);

    auto texture = ctx.device.create_texture(
        {"export", tile.width, tile.height, format,
         platform::texture_usage::RenderAttachment | platform::texture_usage::CopySrc});
    if (!texture) return fail(step_error("texture", gpu_cause(texture.error())));
    const platform::TextureView view = texture->create_view();
    platform::CommandEncoder enc = ctx.device.create_command_encoder("export");
    // The tile is drawn as a full canvas with its origin at 0, 0; its place in the image comes
    // from tile_camera alone.
    auto drawn = renderer::draw(r, enc, view, {0, 0, tile.width, tile.height},
                                std::array<double, 4>{clear[0], clear[1], clear[2], clear[3]},
                                tile_camera(camera, width, height, tile), main, overlay);
    if (!drawn) return fail(step_error("draw", drawn.error().text()));
    auto readback = ctx.device.create_buffer("export-read", pitch * tile.height,
                                             platform::usage::MapRead | platform::usage::CopyDst);
    if (!readback) return fail(step_error("buffer", gpu_cause(readback.error())));
    // Recorded in the same encoder after the draw, so the copy reads the finished tile and both go
    // out in one submission.
    enc.copy_texture_to_buffer(*texture, 0, 0, {*readback, 0, static_cast<std::uint32_t>(pitch), tile.height},
                               tile.width, tile.height);
    auto cb = enc.finish();
    if (!cb) return fail(step_error("encode", gpu_cause(cb.error())));
    if (auto s = gpu::context::submit(ctx, std::move(*cb)); !s) return fail(step_error("submit", s.error().text()));
    // The buffer holds the pixels only once the device has finished, so the wait must come before
    // the mapping. It also keeps the work in flight to one tile.
    if (auto w = ctx.queue.wait(); !w) return fail(step_error("poll", gpu_cause(w.error())));
    auto mapped = readback->map_read();
    if (!mapped) return fail(step_error("map", gpu_cause(mapped.error())));
    // The row padding stays behind; BGRA becomes RGBA on the way.
    const std::byte* src = mapped->data();
    const bool swap = bgra(format);
    for (std::uint64_t j = 0; j < tile.height; ++j) {
      // The image's rows are packed without padding, so the offset uses the image's width. Row 1
      // of the tile at x 4096 in an image 5000 wide starts at (5000 + 4096) * 4 = 36384.
      std::uint8_t* dst = image.data() + ((tile.y + j) * std::uint64_t{width} + tile.x) * 4;
      std::memcpy(dst, src + j * pitch, std::uint64_t{tile.width} * 4);
      // Blue and red trade places at bytes 0 and 2 of each pixel; green and alpha stay.
      if (swap)
        for (std::uint64_t p = 0; p < tile.width; ++p) std::swap(dst[p * 4], dst[p * 4 + 2]);
    }
  }
  return image;
}

}  // namespace zorva::render::offscreen
