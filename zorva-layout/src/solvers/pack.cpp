/*
 * Sorts components into large and small by radius and assigns each a centre in one common drawing.
 * pack_components first winds the large ones in rings around the origin, measures how far they
 * reach, then sets the small ones in rows beyond that reach. It makes its own split, in which
 * component 0 has no special place, unlike in the two list functions.
 */
#include "solvers/pack.h"

#include <algorithm>
#include <cmath>

namespace zorva::layout::pack {

std::vector<std::uint32_t> large_components(std::span<const float> radii, float threshold) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < radii.size(); ++c) {
    if (c == 0 || radii[c] > threshold) out.push_back(c);
  }
  return out;
}

std::vector<std::uint32_t> small_components(std::span<const float> radii, float threshold) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 1; c < radii.size(); ++c) {
    if (radii[c] <= threshold) out.push_back(c);
  }
  return out;
}

std::vector<float> gather_radii(std::span<const std::uint32_t> components,
                                std::span<const float> radii) {
  std::vector<float> out;
  out.reserve(components.size());
  // Indices are not checked, so each must be below radii.size().
  for (const std::uint32_t c : components) out.push_back(radii[c]);
  return out;
}

}  // namespace zorva::layout::pack

namespace zorva::layout::pack {

std::vector<std::array<float, 2>> pack_components(std::span<const float> radii, float gap, float small_radius) {
  std::vector<std::array<float, 2>> centre(radii.size(), {0.0f, 0.0f});
  std::vector<std::uint32_t> large, small;
  for (std::uint32_t c = 0; c < radii.size(); ++c) {
    if (radii[c] > small_radius) large.push_back(c);
    else if (radii[c] <= small_radius) small.push_back(c);
  }
  float extent = 0.0f;
  if (!large.empty()) {
    float covered = radii[large[0]];
    std::size_t i = 1;
    while (i < large.size()) {
      const float first_r = radii[large[i]];
      // covered is the radius already filled. The ring's width comes from its first component, so
      // rings stay apart only if radii do not grow along the list.
      const float c = covered + gap + first_r;
      const float circumference = c * 6.2831855f;
      float used = 0.0f;
      for (; i < large.size(); ++i) {
        const float f = 2.0f * radii[large[i]] + gap;
        // With radii 10, 3, 3, ... and gap 1, c is 14 and the circumference about 88, so twelve
        // slots of 7 fit and the next opens a new ring. The first slot is always taken, so i
        // advances on every ring.
        if (used > 0.0f && used + f > circumference) break;
        const float phi = (used + 0.5f * f) / c;
        centre[large[i]] = {std::cos(phi) * c, std::sin(phi) * c};
        used += f;
      }
      covered = c + first_r;
    }
    for (const std::uint32_t l : large) {
      const float r = radii[l];
      const float ex = std::fabs(centre[l][0]) + r;
      const float ey = std::fabs(centre[l][1]) + r;
      if (!std::isnan(ex)) extent = std::max(extent, ex);
      if (!std::isnan(ey)) extent = std::max(extent, ey);
    }
  }
  if (small.empty()) return centre;
  double area = 0.0;
  for (const std::uint32_t s : small) {
    const double d = 2.0 * static_cast<double>(radii[s]) + static_cast<double>(gap);
    area += d * d;
  }
  const float first_d = 2.0f * radii[small[0]] + gap;
  // Nine circles of radius 1 with gap 1 have slots of 3 and area 81: width 9, three rows of three.
  const float width = std::max(first_d, static_cast<float>(std::sqrt(area)));
  const float x0 = extent + 4.0f * gap;
  float x = 0.0f;
  float y0 = 0.0f;
  float h = first_d;
  for (const std::uint32_t s : small) {
    const float d = 2.0f * radii[s] + gap;
    if (x > 0.0f && x + d > width) {
      y0 += h;
      x = 0.0f;
      h = d;
    }
    // A row's height is its first slot's, so later circles in it should be no larger. Rows run
    // downwards from y = 0.
    centre[s] = {x0 + x + 0.5f * d, -(y0 + 0.5f * h)};
    x += d;
  }
  // y0 + h is the full height, so this centres the block on the x axis; in the example above, rows
  // land at 3, 0 and -3.
  const float shift = 0.5f * (y0 + h);
  for (const std::uint32_t s : small) centre[s][1] += shift;
  return centre;
}

}  // namespace zorva::layout::pack
