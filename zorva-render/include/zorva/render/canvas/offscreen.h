#pragma once
// Offscreen export: the canvas of a view drawn into an image of any size, tile by tile
// with the renderer's own frame drawing, and read back as tightly packed RGBA bytes
// (rows top to bottom). The image is whole or not at all: a failing tile ends the export
// with an error naming its step.
#include <array>
#include <cstdint>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/gpu/context.h"
#include "zorva/render/canvas/renderer.h"

namespace zorva::render::offscreen {

inline constexpr std::uint32_t kTileSize = 4096;
// width × height × 4 must stay below this.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 32;

struct Tile {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

// Rows of tiles from the top, left to right within a row; none for an empty image.
std::vector<Tile> tiles(std::uint32_t width, std::uint32_t height);
// Bytes of one read-back row: width × 4 rounded up to a multiple of 256.
std::uint64_t row_pitch(std::uint32_t tile_width);
// The camera that shows exactly the tile's part of the whole image.
renderer::Camera tile_camera(const renderer::Camera& camera, std::uint32_t width, std::uint32_t height, const Tile& tile);

// What render_to_image holds beside the renderer while it draws an image of that size: on
// the GPU one tile's texture and its read-back buffer, in host memory the whole image.
struct ImageNeed {
  gpu::GpuFootprint gpu;
  std::uint64_t host = 0;
};
ImageNeed image_need(std::uint32_t width, std::uint32_t height);

// Draws the renderer's uploaded state with the camera of the whole image into `format`
// tiles (the renderer's canvas format, 8-bit RGBA or BGRA) and returns width × height × 4
// bytes, red first. An image of 0 pixels is empty; one of 4 GiB or more is refused.
DatasetResult<std::vector<std::uint8_t>> render_to_image(const gpu::GpuContext& ctx, const renderer::Renderer& r,
                                                         const renderer::Camera& camera, std::uint32_t width,
                                                         std::uint32_t height, const renderer::DrawParams& main,
                                                         const renderer::DrawParams& overlay,
                                                         const std::array<double, 4>& clear,
                                                         gpu::platform::TextureFormat format);

}  // namespace zorva::render::offscreen
