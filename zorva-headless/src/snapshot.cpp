/*
 * Draws a laid-out graph into a square RGB image by adding light. raster reserves memory from the
 * shared budget, adds faint samples along the edges and a brighter dot per position into one float
 * image, then turns the sums into bytes. Only that last pass is parallel, because edges and nodes
 * meet in the same pixels and add takes no lock. rasterize runs raster, checks the dataset's
 * reads, and only then writes the PNG.
 */
#include "zorva/headless/snapshot.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "zorva/base/huge_pages.h"
#include "zorva/headless/png.h"
#include "zorva/headless/prepare.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"

namespace zorva::headless::snapshot {

namespace {

// Truncation toward zero of a pixel coordinate; negative and NaN give 0, and values past
// the largest index stay past it.
std::uint64_t pixel_index(float v) {
  if (!(v > 0.0f)) return 0;
  // The float literal rounds to 2^64. Casting a value that large is undefined, so it is caught
  // first; add then drops the result as outside the image.
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Keeps a 10 pixel margin and turns y over, since rows count downward. With size 1020 and a span
// of 100, m is 10, so min_x lands on column 10 and min_x + 100 on column 1010.
struct Mapping {
  float min_x, max_y, m;
  float col(float x) const { return (x - min_x) * m + 10.0f; }
  float row(float y) const { return (max_y - y) * m + 10.0f; }
};

// On huge pages: the image is written at random places and read whole.
struct Accumulator {
  huge_pages::HugeVector<float> rgb;
  std::uint64_t size;
  void add(float c, float r, float red, float green, float blue) {
    const std::uint64_t x = pixel_index(c), y = pixel_index(r);
    if (x >= size || y >= size) return;
    float* p = rgb.data() + (y * size + x) * 3;
    p[0] += red;
    p[1] += green;
    p[2] += blue;
  }
};

// Sums have no upper limit, so the curve bends them below 1: a single node's red of 0.35 gives 1 -
// exp(-0.7), about 0.50.
std::uint8_t tone(float a) {
  if (a == 0.0f) return 0;
  return render::style::truncated_unit_byte(1.0f - std::exp(-2.0f * a));
}

}  // namespace

HeadlessResult<Picture> raster(const store::dataset::Dataset& ds, std::span<const Position> positions,
                               const geometry::Rect& bounds, std::uint32_t size, bool edges,
                               const budget::SharedBudget& memory) {
  auto admitted = admit_image(size, size, 3 * sizeof(float) + 3, "the snapshot", memory);
  if (!admitted) return fail(std::move(admitted.error()));
  const float span = std::fmax(bounds.width(), bounds.height());
  // The floor on the span avoids a division by zero when all positions coincide.
  const Mapping map{bounds.min_x, bounds.max_y, (static_cast<float>(size) - 20.0f) / std::fmax(span, 0.000001f)};
  const std::uint64_t values = std::uint64_t{size} * size * 3;
  Accumulator acc{{}, size};
  try {
    acc.rgb.resize(values);
  } catch (const std::bad_alloc&) {
    return fail(Error::message("the snapshot's image could not be allocated"));
  }

  if (edges) {
    const auto src = ds.src.values(), dst = ds.dst.values();
    // Positions may lie far outside the bounds, so this cap keeps one long edge from costing
    // unlimited samples.
    const std::uint64_t max_steps = std::uint64_t{4} * size;
    const std::size_t m = std::min(src.size(), dst.size());
    for (std::size_t e = 0; e < m; ++e) {
      if (src[e] >= positions.size() || dst[e] >= positions.size()) continue;
      const Position a = positions[src[e]], b = positions[dst[e]];
      const float ax = map.col(a[0]), ay = map.row(a[1]);
      const float dx = map.col(b[0]) - ax, dy = map.row(b[1]) - ay;
      const float longest = std::fmax(std::fabs(dx), std::fabs(dy));
      // A delta of (3.7, 1.2) gives 3 steps, so four samples about 1.23 columns apart. At least
      // one step keeps the division for t defined when both ends share a point.
      const std::uint64_t steps = std::clamp<std::uint64_t>(pixel_index(longest), 1, max_steps);
      for (std::uint64_t k = 0; k <= steps; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(steps);
        acc.add(ax + dx * t, ay + dy * t, 0.02f, 0.03f, 0.05f);
      }
    }
  }
  for (const Position& p : positions) acc.add(map.col(p[0]), map.row(p[1]), 0.35f, 0.2f, 0.05f);

  std::vector<std::uint8_t> out(values);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values, 1 << 16), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = tone(acc.rgb[i]);
  });
  // Kept whole: writing the bytes holds them and their deflated bands, less than the
  // accumulation image held.
  return Picture{std::move(out), std::move(*admitted)};
}

HeadlessResult<> rasterize(const store::dataset::Dataset& ds, std::span<const Position> positions,
                           const geometry::Rect& bounds, const fs::Place& out, std::uint32_t size,
                           bool edges, const budget::SharedBudget& memory) {
  auto picture = raster(ds, positions, bounds, size, edges, memory);
  if (!picture) return fail(std::move(picture.error()));
  if (auto ok = check_read(ds); !ok) return ok;
  // Mostly black pictures: the fastest deflate and one filter lose little size here.
  return png::write(out, size, size, png::Channels::Rgb, picture->rgb, png::Options{1, false});
}

}  // namespace zorva::headless::snapshot
