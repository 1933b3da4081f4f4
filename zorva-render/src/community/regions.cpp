/*
 * Bins the nodes inside a rectangle into a grid and derives two images and a set of group labels
 * from it. Sampling comes first and fills per-cell arrays for the dominant group, its share, the
 * estimated node count and the blended colour. The image pass reads those arrays and collects
 * which groups dominate cells; the largest groups are then outlined and placed in parallel. The
 * sampling stride is stored with the cells because later steps use it to tell sampled cells from
 * empty ones.
 */
#include "zorva/render/community/regions.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

#include "zorva/render/spatial/query.h"
#include "zorva/render/style/color.h"

namespace zorva::render::community {
namespace {

void put_pixel(std::vector<std::uint8_t>& image, std::size_t at, float r, float g, float b, float a) {
  image[at] = style::unit_byte(r);
  image[at + 1] = style::unit_byte(g);
  image[at + 2] = style::unit_byte(b);
  image[at + 3] = style::unit_byte(a);
}

}  // namespace

DatasetResult<RegionCells> sample_cells(const spatial::SpatialIndex& index, std::span<const Position> positions,
                                        std::span<const std::uint32_t> membership, const RegionParams& params,
                                        const GroupColor& color, const budget::SharedBudget& budget) {
  const std::uint64_t cols = params.cols, rows = params.rows;
  // Cell numbers must fit the upper 32 bits of the sort key. Both sides are tested first, so their
  // product cannot overflow 64 bits.
  if (cols == 0 || rows == 0 || cols >= (1ull << 32) || rows >= (1ull << 32) || cols * rows >= (1ull << 32))
    return tl::unexpected(DatasetError::validation(fmt::format("a region grid of {} x {} cells", cols, rows)));
  const Rect& rect = params.rect;
  const std::uint64_t inside = spatial::count_in_rect(index, rect, positions);
  RegionCells cells;
  cells.rect = rect;
  cells.cols = cols;
  cells.rows = rows;
  // Rounded up so that the number of samples stays within the budget: 1000 nodes with a budget of
  // 300 give stride 4 and 250 samples. A budget of 0 counts as 1.
  cells.stride = std::max<std::uint64_t>(1, (inside + std::max<std::uint64_t>(params.budget, 1) - 1) /
                                                std::max<std::uint64_t>(params.budget, 1));
  const std::uint64_t samples = (inside + cells.stride - 1) / cells.stride;
  const std::uint64_t n_cells = cols * rows;
  // Admission precedes the large allocations, so a grid that does not fit is refused with an
  // error.
  auto reservation = budget::MemoryBudget::admit(budget, n_cells * (4 + 4 + 4 + sizeof(CellMix)) + inside * 4 + samples * 16,
                           "region grid");
  if (!reservation) return tl::unexpected(reservation.error());

  // Cells that receive no sample keep these values: no group and an estimate of 0.
  cells.dominant.assign(n_cells, kNoGroup);
  cells.purity.assign(n_cells, 0.0f);
  cells.estimate.assign(n_cells, 0.0f);
  cells.mix.assign(n_cells, CellMix{});

  std::vector<std::uint32_t> candidates;
  candidates.reserve(static_cast<std::size_t>(inside));
  spatial::nodes_in_rect(index, rect, positions, candidates, UINT64_MAX);
  // Computed from the candidates actually returned, which keeps i * stride below candidates.size()
  // in the loop.
  const std::size_t sampled = (candidates.size() + cells.stride - 1) / cells.stride;
  // The lower bound avoids dividing by zero for a rectangle without width or height.
  const float sx = static_cast<float>(cols) / std::max(rect.max_x - rect.min_x, 1e-12f);
  const float sy = static_cast<float>(rows) / std::max(rect.max_y - rect.min_y, 1e-12f);
  // Cannot equal a real key, since the cell number stays below 2^32 - 1. It also sorts last, so
  // dropped samples can be popped off the end.
  constexpr std::uint64_t kDropped = UINT64_MAX;
  std::vector<std::uint64_t> keys(sampled, kDropped);
  bool unknown_node = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sampled, 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::uint32_t v = candidates[i * cells.stride];
      if (v >= positions.size() || v >= membership.size()) {
        unknown_node = true;
        continue;
      }
      const float fx = (positions[v][0] - rect.min_x) * sx, fy = (positions[v][1] - rect.min_y) * sy;
      // The negated tests also reject NaN. A node exactly on the upper edge is dropped: with 10
      // columns over a width of 5, an offset of 5 gives fx = 10.
      if (!(fx >= 0.0f) || !(fy >= 0.0f) || fx >= static_cast<float>(cols) || fy >= static_cast<float>(rows)) continue;
      const auto col = static_cast<std::uint64_t>(fx), row = static_cast<std::uint64_t>(fy);
      // Cell in the upper half, group in the lower. With 10 columns, column 3 of row 2 is cell 23,
      // so group 7 gives 23 << 32 | 7.
      keys[i] = (col + cols * row) << 32 | membership[v];
    }
  });
  if (unknown_node)
    return tl::unexpected(DatasetError::validation("the region grid's index names a node without position or code"));
  // Sorting brings the samples of a cell together and, within it, those of a group, so one linear
  // pass can count both. It also makes the result independent of how the threads divided the work.
  tbb::parallel_sort(keys.begin(), keys.end());
  while (!keys.empty() && keys.back() == kDropped) keys.pop_back();

  for (std::size_t i = 0; i < keys.size();) {
    const std::uint64_t cell = keys[i] >> 32;
    std::uint64_t total = 0, best = 0;
    std::uint32_t dominant = kNoGroup;
    double L = 0.0, A = 0.0, B = 0.0, weight = 0.0;
    // Consumes one cell, one run of equal keys at a time.
    while (i < keys.size() && keys[i] >> 32 == cell) {
      std::size_t j = i;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      const std::uint64_t k = j - i;
      const auto group = static_cast<std::uint32_t>(keys[i] & 0xFFFFFFFFu);
      total += k;
      // Ungrouped samples count towards the total, which lowers purity, but can neither dominate
      // nor tint the cell.
      if (group != kNoGroup) {
        const Rgba c = color(group);
        const auto lab = style::srgb_to_oklab({c[0], c[1], c[2]});
        // Colours are summed in Oklab, weighted by sample count, and converted back once per cell.
        L += lab[0] * static_cast<double>(k);
        A += lab[1] * static_cast<double>(k);
        B += lab[2] * static_cast<double>(k);
        weight += static_cast<double>(k);
        // Groups arrive in ascending order, so the strict comparison gives a tie to the lowest
        // group number.
        if (k > best) {
          best = k;
          dominant = group;
        }
      }
      i = j;
    }
    cells.dominant[cell] = dominant;
    // With 6 samples of one group, 3 of another and 1 ungrouped, purity is 0.6.
    cells.purity[cell] = static_cast<float>(best) / static_cast<float>(std::max<std::uint64_t>(total, 1));
    // Each sample stands for stride nodes: 5 samples at stride 4 estimate 20.
    cells.estimate[cell] = static_cast<float>(total * cells.stride);
    if (weight > 0.0) {
      const auto rgb = style::oklab_to_srgb({static_cast<float>(L / weight), static_cast<float>(A / weight),
                                             static_cast<float>(B / weight)});
      cells.mix[cell] = CellMix{rgb[0], rgb[1], rgb[2], 1.0f};
    }
  }
  return cells;
}

RegionLabel label_region(const RegionCells& cells, std::uint32_t group, std::uint64_t dominated) {
  const std::uint64_t cols = cells.cols, rows = cells.rows;
  // One sample contributes exactly one stride, so this threshold means the cell was sampled at
  // least once.
  const auto threshold = static_cast<float>(cells.stride);
  std::vector<float> mask(cols * rows, 0.0f);
  float mc = 0.0f, mr = 0.0f;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < cols * rows; ++i)
    if (cells.estimate[i] >= threshold && cells.dominant[i] == group) {
      mask[i] = 1.0f;
      mc += static_cast<float>(i % cols);
      mr += static_cast<float>(i / cols);
      ++count;
    }
  RegionLabel label;
  label.cells = dominated;
  label.group = group;
  const Rect& rect = cells.rect;
  const float cw = (rect.max_x - rect.min_x) / static_cast<float>(cols), ch = (rect.max_y - rect.min_y) / static_cast<float>(rows);
  // After smoothing, a lone cell reaches at most 1/4, below the 0.5 level. Such a group still gets
  // a label position but no outline.
  label.outline = marching_squares(smooth_mask(mask, cols, rows), cols, rows, 0.5f);
  // Converts grid units to the coordinates of the rectangle.
  for (Segment& s : label.outline) {
    s[0] = rect.min_x + s[0] * cw;
    s[1] = rect.min_y + s[1] * ch;
    s[2] = rect.min_x + s[2] * cw;
    s[3] = rect.min_y + s[3] * ch;
  }
  if (count == 0) return label;
  mc /= static_cast<float>(count);
  mr /= static_cast<float>(count);
  std::uint64_t best = 0;
  float best_d = INFINITY;
  // The centroid of a ring or crescent can lie outside it, so the label goes to the centre of the
  // group's cell nearest the centroid. Ties keep the lowest cell index.
  for (std::uint64_t i = 0; i < cols * rows; ++i) {
    if (mask[i] == 0.0f) continue;
    const float dc = static_cast<float>(i % cols) - mc, dr = static_cast<float>(i / cols) - mr;
    const float d = dc * dc + dr * dr;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  label.position = {rect.min_x + (static_cast<float>(best % cols) + 0.5f) * cw,
                    rect.min_y + (static_cast<float>(best / cols) + 0.5f) * ch};
  return label;
}

DatasetResult<RegionGrid> region_grid(const spatial::SpatialIndex& index, std::span<const Position> positions,
                                      std::span<const std::uint32_t> membership, const RegionParams& params,
                                      const GroupColor& color, const budget::SharedBudget& budget) {
  auto sampled = sample_cells(index, positions, membership, params, color, budget);
  if (!sampled) return tl::unexpected(sampled.error());
  RegionGrid grid;
  grid.cells = std::move(*sampled);
  const RegionCells& c = grid.cells;
  const std::uint64_t cols = c.cols, rows = c.rows, n = cols * rows;
  const auto threshold = static_cast<float>(c.stride);
  // Starting at 1 keeps log(1 + m) above zero when it divides below.
  float m = 1.0f;
  for (float e : c.estimate) m = std::max(m, e);
  grid.fill_image.assign(n * 4, 0);
  grid.mix_image.assign(n * 4, 0);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;  // group, dominated cells
  std::vector<std::uint32_t> dominated_groups;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (c.estimate[i] < threshold) continue;
    const std::uint64_t col = i % cols, row = i / cols;
    // Image rows run opposite to grid rows: row 0, at min_y, lands in the last image row.
    const std::size_t at = static_cast<std::size_t>(((rows - 1 - row) * cols + col) * 4);
    if (c.dominant[i] != kNoGroup) {
      const Rgba color_of = color(c.dominant[i]);
      // Opacity rises with purity up to 0.32; a purity of 0.5 gives 0.21.
      put_pixel(grid.fill_image, at, color_of[0], color_of[1], color_of[2], c.purity[i] * 0.22f + 0.1f);
      dominated_groups.push_back(c.dominant[i]);
    }
    if (c.mix[i].present > 0.0f)
      put_pixel(grid.mix_image, at, c.mix[i].r, c.mix[i].g, c.mix[i].b,
                std::log(1.0f + c.estimate[i]) / std::log(1.0f + m) * 0.6f + 0.25f);
  }
  std::sort(dominated_groups.begin(), dominated_groups.end());
  for (std::size_t i = 0; i < dominated_groups.size();) {
    std::size_t j = i;
    while (j < dominated_groups.size() && dominated_groups[j] == dominated_groups[i]) ++j;
    if (j - i >= params.min_label_cells) counts.emplace_back(dominated_groups[i], j - i);
    i = j;
  }
  // The list is in ascending group order, and the stable sort keeps that order among groups of
  // equal size. The cut to max_labels is therefore repeatable.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > params.max_labels) counts.resize(static_cast<std::size_t>(params.max_labels));
  // Sized beforehand so that each parallel task writes only its own slot. The tasks do not call
  // the colour function, which runs only in serial code.
  grid.labels.resize(counts.size());
  tbb::parallel_for(std::size_t{0}, counts.size(),
                    [&](std::size_t k) { grid.labels[k] = label_region(c, counts[k].first, counts[k].second); });
  return grid;
}

}  // namespace zorva::render::community
