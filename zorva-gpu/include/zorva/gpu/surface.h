#pragma once
// A window's drawing surface: the swapchain behind it, its configuration and the frame
// textures it hands out. The windowing library makes the native surface; everything
// Vulkan-specific stays in src/platform/.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zorva/gpu/platform.h"

namespace zorva::gpu::platform {

struct SurfaceConfig {
  TextureFormat format = TextureFormat::Bgra8Unorm;
  std::uint32_t width = 1, height = 1;
  std::uint32_t usage = texture_usage::RenderAttachment;  // texture_usage bits
};

// What acquiring a frame texture gave.
enum class AcquireStatus : std::uint8_t { Optimal, Suboptimal, Outdated, Lost, Timeout, Other };

struct SurfaceTexture {
  AcquireStatus status = AcquireStatus::Other;
  Texture texture;  // set for Optimal and Suboptimal
  std::uint32_t index = 0;
};

class Surface {
 public:
  // `make` receives the GPU API's instance handle and returns the native surface it made
  // for the window (0 when it could not).
  static PResult<Surface> create(const Instance& instance, const std::function<std::uint64_t(void*)>& make);

  // The formats this adapter can present in, in the surface's own order (formats the
  // layer has no name for are left out).
  std::vector<TextureFormat> formats(const Adapter& adapter) const;
  // The texture_usage bits frame textures can have.
  std::uint32_t usages(const Adapter& adapter) const;
  bool can_present(const Adapter& adapter) const;

  // (Re)creates the swapchain, with vertical sync; waits for the device first.
  PResult<void> configure(const Adapter& adapter, const Device& device, const SurfaceConfig& config);
  const SurfaceConfig& config() const;
  SurfaceTexture acquire() const;
  // Waits for the submitted work and shows the texture.
  PResult<void> present(const Queue& queue, const SurfaceTexture& frame) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorva::gpu::platform
