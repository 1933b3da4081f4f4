#pragma once
// The region grid: the nodes in a view sampled into a grid of cells, each with the group
// that dominates it, its purity and its OKLab mix of group colours; fill and mix images
// with one pixel per cell; outlines and label spots for the groups that dominate enough
// cells.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/outlines.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/style/view.h"

namespace zorva::render::community {

using style::Rgba;
// Colour of a group code, gamma-encoded sRGB in 0..1; only red, green and blue are read.
using GroupColor = std::function<Rgba(std::uint32_t)>;

using geometry::Rect;

struct CellMix {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  float present = 0.0f;  // 1 when the cell had a grouped sample
};

struct RegionCells {
  std::vector<std::uint32_t> dominant;  // kNoGroup for a cell without grouped samples
  std::vector<float> purity;
  std::vector<float> estimate;  // samples x stride
  std::vector<CellMix> mix;
  Rect rect;
  std::uint64_t cols = 0, rows = 0;
  std::uint64_t stride = 1;
};

struct RegionLabel {
  std::vector<Segment> outline;  // layout coordinates
  std::uint64_t cells = 0;
  Position position{0.0f, 0.0f};
  std::uint32_t group = kNoGroup;
};

struct RegionGrid {
  RegionCells cells;
  std::vector<std::uint8_t> fill_image;  // rows x cols RGBA8, first image row = top grid row
  std::vector<std::uint8_t> mix_image;
  std::vector<RegionLabel> labels;  // cells descending, then group ascending
};

struct RegionParams {
  Rect rect;
  std::uint64_t cols = 0, rows = 0;  // cols x rows must stay below 2^32
  std::uint64_t budget = 2'000'000;  // largest number of nodes sampled (0 counts as 1)
  std::uint64_t max_labels = 24;
  std::uint64_t min_label_cells = 12;
};

// Samples the nodes inside params.rect into cells. The grid and the samples are admitted
// against `budget` when one is given; the grid size is checked.
DatasetResult<RegionCells> sample_cells(const spatial::SpatialIndex& index, std::span<const Position> positions,
                                        std::span<const std::uint32_t> membership, const RegionParams& params,
                                        const GroupColor& color, const budget::SharedBudget& budget = nullptr);

// The outline and label spot of `group`, which dominates `cells` occupied cells.
RegionLabel label_region(const RegionCells& cells, std::uint32_t group, std::uint64_t dominated);

// Everything the regions layer draws for one view.
DatasetResult<RegionGrid> region_grid(const spatial::SpatialIndex& index, std::span<const Position> positions,
                                      std::span<const std::uint32_t> membership, const RegionParams& params,
                                      const GroupColor& color, const budget::SharedBudget& budget = nullptr);

}  // namespace zorva::render::community
