// The per-column statistics a scene build runs when it maps colour and size: the automatic
// scale, the quantile table, class breaks (Jenks, quantile) and the position of every value,
// on heavy-tailed values like PageRank scores. Prints the median time of each step.
// Usage: bench-style_scale_bench [values] [threads] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "zorva/render/style/palette.h"
#include "zorva/render/style/scale.h"

// Fills one column with seeded random values, then times the style steps on it one after another
// and prints a line for each. The steps feed one another: the scale kind chosen first goes into
// both class-break runs and the position loop, which also reads the quantile table's points.
// Moving a step ahead of its inputs would time it on default-initialised ones.
int main(int argc, char** argv) {
  using namespace zorva::render;
  using Clock = std::chrono::steady_clock;
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  // The cap holds only while this object lives, so it stays in main's scope until the last step is
  // timed.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

  std::vector<double> values(n);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The draw lies in [0, 1), so 1 - u never reaches zero and the division stays finite; u = 0
  // gives the smallest value, 1/n.
  for (double& v : values) v = 1.0 / std::pow(1.0 - u(rng), 1.0 / 1.2) / static_cast<double>(n);  // Pareto tail

  auto median_ms = [&](const std::function<void()>& step) {
    std::vector<double> t;
    for (int r = 0; r < repeats; ++r) {
      auto a = Clock::now();
      step();
      t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    // Sorted so the middle element is the median: 5 repeats take index 2, while 4 also take index
    // 2, the upper of the two middle times.
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };

  style::ScaleKind kind{};
  style::QuantileTable table;
  std::vector<double> br;
  std::vector<float> pos(n);
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const std::array<double, 2> domain{*lo_it, *hi_it};
  std::printf("values %zu, threads %d, repeats %d\n", n, threads, repeats);
  std::printf("auto_scale        %8.2f ms\n", median_ms([&] { kind = style::auto_scale(values); }));
  std::printf("quantile_table    %8.2f ms\n", median_ms([&] { table = style::quantile_table(values); }));
  std::printf("jenks breaks (7)  %8.2f ms\n", median_ms([&] {
                br = style::class_breaks(values, kind, domain, style::Classes{style::ClassMethod::Jenks, 7, {}});
              }));
  std::printf("quantile breaks   %8.2f ms\n", median_ms([&] {
                br = style::class_breaks(values, kind, domain, style::Classes{style::ClassMethod::Quantile, 7, {}});
              }));
  // When the automatic choice is itself Quantile, the same scale is timed twice.
  for (style::ScaleKind k : {kind, style::ScaleKind::Quantile}) {
    double ms = median_ms([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          // Each index writes only its own slot, so the threads need no lock; a value without a
          // position becomes NaN.
          pos[i] = scene::scale_value(values[i], k, domain, table.points).value_or(NAN);
        }
      });
    });
    std::printf("scale_value %-8s %7.2f ms\n", std::string(zorva::json::text_of(k)).c_str(), ms);
  }
  std::printf("palette_table     %8.3f ms\n", median_ms([&] { (void)style::palette_table(style::Palette::Viridis); }));
  // The count is that of the quantile breaks, which replaced the Jenks ones in br.
  std::printf("chosen scale %s, %zu breaks\n", std::string(zorva::json::text_of(kind)).c_str(), br.size());
  return 0;
}
