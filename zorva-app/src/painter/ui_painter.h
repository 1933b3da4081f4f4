#pragma once
// Paints the interface toolkit's triangles into a frame texture through the GPU layer,
// with the pictures its draw commands name by texture ID.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/theme.h"
#include "zorva/core/error.h"

struct ImDrawData;
struct ImDrawList;
typedef void* ImTextureID;
namespace zorva::gpu {
struct GpuContext;
namespace platform {
class CommandEncoder;
class Texture;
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
  // Shows a texture drawn on the GPU (one with texture-binding usage) as a picture, read
  // bilinearly when `smooth`; under `id` when given (a picture shown this way), else a new ID.
  DatasetResult<ImTextureID> show(const gpu::platform::Texture& texture, bool smooth, ImTextureID id = nullptr);
  // Uploads the toolkit's font atlas again after it was built anew (it grew); its ID stays.
  DatasetResult<void> refresh_atlas();
  // Unknown IDs are ignored; draw commands naming a freed picture draw nothing.
  void free(ImTextureID id);
  // Pictures alive besides the font atlas.
  std::size_t count() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes `textures` the uploader of the interface's pictures (painter/textures.h). A picture
// that cannot be made or updated goes to `failed` when given, else to the log.
void lend_to_views(const std::shared_ptr<UiTextures>& textures, std::function<void(std::string)> failed = {});

// Converts `height` rows of `bytes_per_row` (of `format`, 4 bytes a texel) into an
// opaque RGBA picture `width` wide.
std::vector<std::uint8_t> rgba_rows(std::span<const std::byte> rows, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t bytes_per_row, gpu::platform::TextureFormat format);

class UiPainter {
 public:
  struct Impl;
  // Builds the pipeline for `format` targets over the window's pictures.
  static DatasetResult<UiPainter> create(std::shared_ptr<UiTextures> textures, gpu::platform::TextureFormat format);
  UiPainter(UiPainter&&) noexcept;
  UiPainter& operator=(UiPainter&&) noexcept;
  ~UiPainter();

  // Records one render pass that keeps the target's contents and draws `data` over it.
  // Fills in the glass tint are frosted with the `glass` picture (glass::texture_id), or
  // drawn opaque without one.
  DatasetResult<void> paint(gpu::platform::CommandEncoder& encoder, const gpu::platform::TextureView& target,
                            std::uint32_t width, std::uint32_t height, const ImDrawData& data,
                            ImTextureID glass = nullptr);

 private:
  explicit UiPainter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The frosted backdrop of the floating panels: each frame the drawn canvas is copied, halved
// three times and blurred (a Gaussian of 1 to 7 texels at an eighth of the frame, with a
// saturation lift); the painter shows that picture under every fill in the glass tint.
namespace glass {

struct Glass;
struct Release {
  void operator()(Glass* g) const;
};
using GlassPtr = std::unique_ptr<Glass, Release>;

// The sizes of the six targets for a frame: the full-size copy, the three halvings and the
// two blur targets; no side below 1.
std::array<std::array<std::uint32_t, 2>, 6> target_sizes(std::uint32_t width, std::uint32_t height);

// The blur's deviation in texels for a display's pixels per point: 3.5 per point, in [1, 7].
float sigma(float pixels_per_point);

// Made once per window whose frames can be copied from (copy-source usage), for frames of
// `format`; the result is shown through `textures`.
DatasetResult<GlassPtr> create(std::shared_ptr<UiTextures> textures, gpu::platform::TextureFormat format,
                               std::uint32_t width, std::uint32_t height);
// The size-dependent targets for a new frame size; the picture keeps its ID.
DatasetResult<void> resize(Glass& glass, std::uint32_t width, std::uint32_t height);
std::array<std::uint32_t, 2> size(const Glass& glass);
ImTextureID texture_id(const Glass& glass);
// Records the copy of the drawn `frame` and the five passes, after the canvas and before the
// interface is painted; a frame of another size rebuilds the targets first.
DatasetResult<void> record(Glass& glass, gpu::platform::CommandEncoder& encoder, const gpu::platform::Texture& frame,
                           float pixels_per_point);

}  // namespace glass

}  // namespace zorva::app
