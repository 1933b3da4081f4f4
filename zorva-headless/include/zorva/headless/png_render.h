#pragma once
// A prepared view written as a PNG: drawn by the canvas renderer into an offscreen image
// (tiles of at most 4096 × 4096), the raster legend painted top left, and the file written
// row by row. The image size is checked before anything is allocated.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "zorva/headless/options.h"
#include "zorva/headless/prepare.h"

namespace zorva::headless {

// Paints the legend (when wanted) into the drawn RGBA pixels and writes the PNG at `out`
// through a temporary file renamed over it.
HeadlessResult<> finish_png(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const PreparedRender& prepared, const std::filesystem::path& out,
                            const Background& background, bool with_legend);

// Draws the prepared view on the GPU (a device of its own, released before the file is
// written), paints the legend when wanted and writes the PNG; the size is refused first.
HeadlessResult<> render_png(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height,
                            const std::filesystem::path& out, const Background& background, bool with_legend);

// Draws the prepared view `count` times into an offscreen target of width × height on a
// device of its own, waiting for the device after each draw; the milliseconds of each.
HeadlessResult<std::vector<double>> draw_times(const PreparedRender& prepared, std::uint32_t width,
                                               std::uint32_t height, std::size_t count);

}  // namespace zorva::headless
