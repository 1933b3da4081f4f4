#pragma once
// The active layout of a bundle as spatial points, for the render benchmarks.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/index.h"
#include "zorva/store/dataset.h"

namespace zorva::render::bench {

struct ActiveLayout {
  std::string name;
  std::shared_ptr<std::vector<geometry::Position>> positions;
};

// The active slot's positions, or none after printing why there are none.
inline std::optional<ActiveLayout> active_layout(const store::dataset::Dataset& ds) {
  const auto name = layout::slot::active_name(ds);
  if (!name) {
    std::fprintf(stderr, "the bundle has no layout\n");
    return std::nullopt;
  }
  auto loaded = layout::slot::load_positions(ds, *name);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return std::nullopt;
  }
  ActiveLayout out{*name, std::make_shared<std::vector<geometry::Position>>()};
  out.positions->reserve(loaded->positions.size());
  for (const auto& [x, y] : loaded->positions) out.positions->push_back({x, y});
  return out;
}

}  // namespace zorva::render::bench
