#pragma once
// Random point sets and edge lists for the spatial tests, the same on every run.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "zorva/render/spatial/index.h"

namespace zorva::render::spatial::testing {

struct Cloud {
  std::vector<Position> pos;
  std::vector<std::uint32_t> src, dst;
};

enum class Shape { Uniform, Clustered, Grid };

// n points of the given shape in [0, 100)^2 and m random edges (plus a self-loop when m > 0).
// Clustered piles points around a few centres, with exact duplicates; Grid puts them on
// integer coordinates, so many lie on cell and rectangle borders.
inline Cloud make_cloud(Shape shape, std::uint32_t n, std::uint32_t m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 100.0f);
  std::normal_distribution<float> g(0.0f, 1.5f);
  Cloud c;
  std::vector<Position> centres;
  for (int i = 0; i < 5; ++i) centres.push_back({u(rng), u(rng)});
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (shape) {
      case Shape::Uniform:
        c.pos.push_back({u(rng), u(rng)});
        break;
      case Shape::Clustered: {
        const Position& ctr = centres[rng() % centres.size()];
        if (i > 0 && rng() % 8 == 0)
          c.pos.push_back(c.pos[rng() % i]);
        else
          c.pos.push_back({ctr[0] + g(rng), ctr[1] + g(rng)});
        break;
      }
      case Shape::Grid:
        c.pos.push_back({static_cast<float>(rng() % 21) * 5.0f, static_cast<float>(rng() % 21) * 5.0f});
        break;
    }
  }
  for (std::uint32_t e = 0; n > 0 && e < m; ++e) {
    const std::uint32_t a = rng() % n;
    // Mostly short edges, as a layout gives, and some long ones.
    const std::uint32_t b = rng() % 4 == 0 ? rng() % n : std::min<std::uint32_t>(n - 1, a + rng() % 8);
    c.src.push_back(a);
    c.dst.push_back(b);
  }
  if (m > 0 && n > 0) {
    c.src.push_back(0);
    c.dst.push_back(0);
  }
  return c;
}

inline SpatialIndex index_of(const Cloud& c) { return build(c.pos, c.src, c.dst); }

}  // namespace zorva::render::spatial::testing
