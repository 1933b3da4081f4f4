#pragma once
// Paints the interface toolkit's triangles into a frame texture through the GPU layer.
#include <cstdint>
#include <memory>

#include "zorva/control-api/error.h"

struct ImDrawData;
namespace zorva::gpu {
struct GpuContext;
namespace platform {
class CommandEncoder;
class TextureView;
enum class TextureFormat : std::uint8_t;
}  // namespace platform
}  // namespace zorva::gpu

namespace zorva::app {

class UiPainter {
 public:
  struct Impl;
  // Builds the pipeline for `format` targets and uploads the toolkit's font atlas.
  static DatasetResult<UiPainter> create(const gpu::GpuContext& ctx, gpu::platform::TextureFormat format);
  UiPainter(UiPainter&&) noexcept;
  UiPainter& operator=(UiPainter&&) noexcept;
  ~UiPainter();

  // Records one render pass that keeps the target's contents and draws `data` over it.
  DatasetResult<void> paint(gpu::platform::CommandEncoder& encoder, const gpu::platform::TextureView& target,
                            std::uint32_t width, std::uint32_t height, const ImDrawData& data);

 private:
  explicit UiPainter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva::app
