#pragma once
// The offline renderer: compositions drawn on the GPU tile by tile, supersampled, with a
// margin around every tile so that glow and bloom cross tile seams unchanged; each
// finished tile is read back and handed to a sink.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zorva/compose/composition.h"
#include "zorva/core/budget.h"
#include "zorva/compose/error.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::compose {

struct PreparedScene;
class OfflineRenderer;

inline constexpr std::uint64_t kBatchCapacity = 1'048'576;

struct RenderSettings {
  std::optional<std::uint64_t> edge_budget;  // edges drawn before sampling
  std::uint32_t width = 1920, height = 1080;
  std::uint32_t supersample = 2;  // per output pixel side; 0 counts as 1
  std::uint32_t curve_segments = 32;
  std::uint32_t tile_limit = 4096;  // aimed largest side of a supersampled tile
  std::uint64_t batch_capacity = kBatchCapacity;
  // Of the edge accumulation, 16 or 32; half precision where the device cannot blend
  // single-precision targets.
  std::uint32_t accumulation_bits = 32;
  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};
// Draft: one sample, 16 segments, at most 1,500,000 edges and a half-precision
// accumulation; standard to ultra: 2 to 4 samples per side, 32 segments, every edge, single
// precision.
RenderSettings settings_for(Quality quality, std::uint32_t width, std::uint32_t height);

// What one frame shows: the timeline evaluated at its time.
struct FrameState {
  Look look;
  double time = 0.0;
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;       // output pixels of a 1080-line image per world unit
  double base_zoom = 1.0;  // reference of the look's zoom scaling
  std::uint64_t seed = 0;
};

struct RenderHooks {
  std::function<bool()> cancel;           // true: stop
  std::function<void(float)> progress;    // share of the frame done
  // Asked once, just before a still is put in place: false (the run was cancelled by then)
  // puts nothing there. None: the still is put in place.
  std::function<bool()> commit;
  // Where a still's render is admitted; none: the memory available when it starts.
  budget::SharedBudget memory;
};

// One finished tile, valid during the sink's call: rows top to bottom, RGBA8, sRGB.
struct TileImage {
  std::span<const std::uint8_t> pixels;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t index = 0, tiles_across = 0;
};
using TileSink = std::function<ComposeResult<void>(const TileImage&)>;

struct RenderStats {
  std::optional<std::uint32_t> sampled;  // edges drawn 1 in n
  // The scene's edges and nodes the frame drew, each once however many tiles it crosses.
  std::uint64_t edges_drawn = 0, nodes_drawn = 0;
  double render_ms = 0.0;
  std::uint32_t tiles = 0, batches = 0;
};

// Frames hold fewer pixels than this.
inline constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 30;
// Refuses a frame without pixels or of kMaxFramePixels or more, before anything is made.
ComposeResult<void> check_size(const RenderSettings& settings);

// The tile geometry of a frame (exposed for its tests).
struct TilePlan {
  std::uint32_t margin = 0, pad = 0;
  std::uint32_t tile_w = 0, tile_h = 0;
  std::uint32_t across = 0, down = 0;
  std::array<float, 3> sigmas{};
  std::array<std::uint32_t, 3> factors{};
};
TilePlan plan_tiles(const PreparedScene& scene, const FrameState& frame, const RenderSettings& settings);

// The bytes that drawing one frame holds at once: the tile's render targets (the
// supersampled accumulation, discs and light; base, glow, final and the bloom levels), the
// tile read back, and on a software adapter the host fills and their uploads. The glow's
// reach widens every tile's margin, so a large glow radius grows it with the square.
// Fails as drawing would when a tile is larger than the GPU allows.
ComposeResult<std::uint64_t> frame_memory(const OfflineRenderer& renderer, const PreparedScene& scene,
                                          const FrameState& frame, const RenderSettings& settings);

std::uint64_t mix64(std::uint64_t x);

// Everything on the GPU that does not depend on the frame: programs, pipelines, buffers,
// and the targets of the last tile geometry. One frame at a time.
class OfflineRenderer {
 public:
  static ComposeResult<std::shared_ptr<OfflineRenderer>> create(const gpu::GpuContext& gpu,
                                                                std::uint64_t batch_capacity = kBatchCapacity);
  ~OfflineRenderer();
  OfflineRenderer(const OfflineRenderer&) = delete;
  OfflineRenderer& operator=(const OfflineRenderer&) = delete;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  OfflineRenderer();
  std::unique_ptr<Impl> impl_;
};

// `settings` as they are drawn: a single-precision accumulation asked of a device that
// cannot blend it is drawn in half precision, and `accumulation_bits` says so. What a
// film's frames are known by, so that a resume keeps only frames drawn alike.
RenderSettings as_drawn(const OfflineRenderer& renderer, RenderSettings settings);
// The same before a renderer is made, by the device it would be made on.
RenderSettings as_drawn(const gpu::GpuContext& gpu, RenderSettings settings);

namespace render {

// Draws one frame; the sink gets the tiles row by row from the top, left to right.
ComposeResult<RenderStats> render_tile(OfflineRenderer& renderer, const PreparedScene& scene, const FrameState& frame,
                                       const RenderSettings& settings, const RenderHooks& hooks, const TileSink& sink);
// The whole frame as width x height x 4 bytes.
ComposeResult<std::pair<std::vector<std::uint8_t>, RenderStats>> render_to_rgba(
    OfflineRenderer& renderer, const PreparedScene& scene, const FrameState& frame, const RenderSettings& settings,
    const RenderHooks& hooks);

}  // namespace render
}  // namespace zorva::compose
