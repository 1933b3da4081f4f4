#pragma once
// A prepared view written as a PNG: drawn by the canvas renderer into an offscreen image
// (tiles of at most 4096 × 4096), the raster legend painted top left, and the file written
// row by row. The image size is checked before anything is allocated.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/headless/options.h"
#include "zorva/headless/prepare.h"

namespace zorva::headless {

// Paints the legend (when wanted) into the drawn RGBA pixels and writes the PNG at `out`
// through a temporary file renamed over it.
HeadlessResult<> finish_png(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const PreparedRender& prepared, const zorva::fs::Place& out,
                            const Background& background, bool with_legend);

struct GpuDevice;

// A device for render_png made on a thread of its own, so that the view can be prepared
// meanwhile (creating a software device and compiling its programs takes a good part of a
// small render). Empty (default): render_png makes its device itself.
class PendingDevice {
 public:
  static PendingDevice start();
  PendingDevice();
  PendingDevice(PendingDevice&&) noexcept;
  PendingDevice& operator=(PendingDevice&&) noexcept;
  ~PendingDevice();  // waits for a device still being made
  // The device, made now when none was started.
  HeadlessResult<GpuDevice> take();

  struct State;

 private:
  explicit PendingDevice(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// Draws the prepared view on the GPU (a device of its own, or `device`; released while the
// file is written), paints the legend when wanted and writes the PNG; the size is refused first.
HeadlessResult<> render_png(const PreparedRender& prepared, std::uint32_t width, std::uint32_t height,
                            const zorva::fs::Place& out, const Background& background, bool with_legend,
                            PendingDevice device = {});

// Draws the prepared view `count` times into an offscreen target of width × height on a
// device of its own, waiting for the device after each draw; the milliseconds of each.
HeadlessResult<std::vector<double>> draw_times(const PreparedRender& prepared, std::uint32_t width,
                                               std::uint32_t height, std::size_t count);

}  // namespace zorva::headless
