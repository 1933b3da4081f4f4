#pragma once
// Paints the interface toolkit's triangles into a frame texture through the GPU layer,
// with the pictures its draw commands name by texture ID.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zorva/control-api/error.h"

struct ImDrawData;
typedef void* ImTextureID;
namespace zorva::gpu {
struct GpuContext;
namespace platform {
class CommandEncoder;
class TextureView;
enum class TextureFormat : std::uint8_t;
}  // namespace platform
}  // namespace zorva::gpu

namespace zorva::app {

// The window's pictures: the toolkit's font atlas and every picture made since, each with
// its own bind group. Shared by the window's painters; main thread only. A freed picture
// stays alive in the GPU layer until the frames already submitted with it have finished.
class UiTextures {
 public:
  struct Impl;
  // Uploads the toolkit's font atlas and gives the atlas its ID.
  static DatasetResult<std::shared_ptr<UiTextures>> create(const gpu::GpuContext& ctx);
  explicit UiTextures(std::unique_ptr<Impl> impl);
  ~UiTextures();

  // A picture of width x height RGBA pixels (rows top to bottom), uploaded at once.
  DatasetResult<ImTextureID> make(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  // New pixels for a picture, of the same or another size; the ID stays.
  DatasetResult<void> update(ImTextureID id, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba);
  // Unknown IDs are ignored; draw commands naming a freed picture draw nothing.
  void free(ImTextureID id);
  // Pictures alive besides the font atlas.
  std::size_t count() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes `textures` the uploader of the interface's pictures (views/textures.h).
void lend_to_views(const std::shared_ptr<UiTextures>& textures);

class UiPainter {
 public:
  struct Impl;
  // Builds the pipeline for `format` targets over the window's pictures.
  static DatasetResult<UiPainter> create(std::shared_ptr<UiTextures> textures, gpu::platform::TextureFormat format);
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
