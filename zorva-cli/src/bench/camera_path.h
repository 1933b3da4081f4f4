#pragma once
// The camera-path benchmark: 64 views from the whole layout down onto the node with the
// most incoming edges (48 views, zooming 2000-fold) and then panning right (16 views).
// Each view builds its render packet as the workbench's packet worker does, uploads it,
// draws one offscreen frame with a full read-back and five draws into a render-only
// target, each step timed.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/options.h"
#include "error.h"
#include "zorva/base/json/value.h"
#include "zorva/core/budget.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::cli::bench {

inline constexpr std::size_t kZoomViews = 48;
inline constexpr std::size_t kPanViews = 16;

struct View {
  double x = 0.0, y = 0.0;
  double zoom = 1.0;
  bool operator==(const View&) const = default;
};

// The node the path ends on: the largest in-degree, the highest index among equals; node
// 0 when the offsets hold fewer than three entries.
std::uint32_t target_node(std::span<const std::uint64_t> in_offsets);

// The 64 views over a layout with bounds (min x, min y, max x, max y) ending on `target`.
std::vector<View> camera_views(const geometry::Rect& bounds, std::array<double, 2> target, Canvas canvas);

// The element at index round((n - 1) × q) of the values in ascending total order; 0 for none.
double percentile(std::span<const double> values, double q);

// The packet's edge level: "Hidden", "Detail" or "Aggregate { depth: N }".
std::string edge_mode_text(render::scene::EdgeKind edge_kind, std::uint8_t agg_depth);

// The CameraPathReport of one run. A layout without nodes has no path: the report then
// holds no steps. A GPU failure during the path ends it with that failure. What the path
// holds (the frames, the renderer's uploads and buffers, each packet, the aggregated edges
// it adds to the index) is admitted against `memory` before it is held.
CommandResult<json::Value> camera_path(const gpu::GpuContext& gpu, const store::dataset::DatasetHandle& dataset,
                                       const std::shared_ptr<const render::scene::SceneIndex>& index,
                                       const render::scene::Scene& visuals, Canvas canvas,
                                       const budget::SharedBudget& memory);

}  // namespace zorva::cli::bench
