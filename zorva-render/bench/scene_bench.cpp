// Scene build on a laid-out bundle: colour by a stored partition, size by a stored
// numeric column, timed whole (column resolution, visual mapping, marks).
// Usage: bench-scene_bench <bundle> [colour source] [size source] [repeats]
//   zorva-graph generate ... --out /tmp/scene-1m.zorva
//   zorva-graph layout /tmp/scene-1m.zorva
//   zorva-graph analyze /tmp/scene-1m.zorva leiden; zorva-graph analyze /tmp/scene-1m.zorva pagerank
//   bench-scene_bench /tmp/scene-1m.zorva analysis:leiden analysis:pagerank 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"

// Opens a bundle, loads its active layout, builds the spatial index once and then times repeated
// resolutions of one style against it. Each run is printed as it finishes, followed by the median
// and the best. Wrong usage returns 2; a bundle that cannot be opened, a missing or unreadable
// layout and a style that does not resolve return 1.
int main(int argc, char** argv) {
  using namespace zorva;
  using Clock = std::chrono::steady_clock;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [colour source] [size source] [repeats]\n", argv[0]);
    return 2;
  }
  const std::string color = argc > 2 ? argv[2] : "analysis:leiden";
  const std::string size = argc > 3 ? argv[3] : "analysis:pagerank";
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;
  auto opened = store::dataset::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  const store::dataset::Dataset& ds = *opened;
  const auto slot = layout::slot::active_name(ds);
  if (!slot) {
    std::fprintf(stderr, "the bundle has no active layout\n");
    return 1;
  }
  auto loaded = layout::slot::load_positions(ds, *slot);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return 1;
  }
  // The points are held by a shared_ptr because the index build takes them in that form.
  auto points = std::make_shared<std::vector<geometry::Position>>();
  points->reserve(loaded->positions.size());
  for (const auto& [x, y] : loaded->positions) points->push_back({x, y});
  auto t = Clock::now();
  // Built with the aliasing constructor from an empty owner: the handle points at ds but owns
  // nothing and will never delete it. The dataset must therefore outlive the handle and whatever
  // copies it; here it does, as opened is declared before both handle and index and so destroyed
  // after them.
  const store::dataset::DatasetHandle handle(std::shared_ptr<void>(), &ds);
  const render::scene::SceneIndex index = render::scene::build_spatial_index(1, handle, points);
  std::printf("scene index: %zu cells in %.3f s (not part of the scene build)\n", index.spatial->cells.size(),
              std::chrono::duration<double>(Clock::now() - t).count());

  render::style::Style style;
  style.color.source = render::style::Source::parse(color);
  style.size.source = render::style::Source::parse(size);
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    t = Clock::now();
    auto scene = render::scene::resolve_style_columns(index, 1, style);
    // Read before the result is checked or printed, so neither adds to the time.
    const double s = std::chrono::duration<double>(Clock::now() - t).count();
    if (!scene) {
      std::fprintf(stderr, "%s\n", scene.error().text().c_str());
      // One failed run ends the benchmark without a summary.
      return 1;
    }
    times.push_back(s);
    std::printf("scene build %d: %.3f s (%zu legend entries, %llu nulls)\n", r, s, scene->legend.categories.size(),
                static_cast<unsigned long long>(scene->legend.nulls));
  }
  // The summary needs ascending order: the best is the first entry and the median the one at half
  // the size, which is index 2 for five runs and also for four, where it is the upper of the two
  // middle values.
  std::sort(times.begin(), times.end());
  std::printf("nodes %llu, edges %llu: scene build median %.3f s, best %.3f s (goal 0.5 s)\n",
              static_cast<unsigned long long>(ds.node_count()), static_cast<unsigned long long>(ds.edge_count()),
              times[times.size() / 2], times.front());
  return 0;
}
