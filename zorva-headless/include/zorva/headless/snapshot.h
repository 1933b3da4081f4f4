#pragma once
// The CPU snapshot: a stored layout drawn into a square PNG without a GPU, a style or a view.
// Every node adds warm light (0.35, 0.2, 0.05) to its pixel and, on request, every edge cool
// light (0.02, 0.03, 0.05) to each of its samples, on black; each channel is then toned to
// (1 − e^(−2a)) × 255, truncated.
//
// The layout's longer side spans size − 20 pixels starting 10 pixels from the left and top
// edges (larger y higher up); the shorter side is not centred.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/base/geometry.h"
#include "zorva/core/budget.h"
#include "zorva/headless/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::headless::snapshot {

// One (x, y) per node, in node order.
using Position = geometry::Position;

// The RGB bytes of a picture, size × size pixels, top row first, and the admission of what
// drawing it held (its accumulation image and the bytes), which covers what writing it holds.
struct Picture {
  std::vector<std::uint8_t> rgb;
  budget::Reservation held;
};

// The picture of `positions`; `bounds` are the slot's (min x, min y, max x, max y). A size
// of 0, and one whose accumulation image `memory` cannot hold, are refused. Without a
// budget, one of the memory available now.
HeadlessResult<Picture> raster(const store::dataset::Dataset& dataset, std::span<const Position> positions,
                               const geometry::Rect& bounds, std::uint32_t size, bool edges,
                               const budget::SharedBudget& memory = {});

// raster() written as a PNG at `out`, its admission held until the file is written.
HeadlessResult<> rasterize(const store::dataset::Dataset& dataset, std::span<const Position> positions,
                           const geometry::Rect& bounds, const zorva::fs::Place& out, std::uint32_t size,
                           bool edges, const budget::SharedBudget& memory = {});

}  // namespace zorva::headless::snapshot
