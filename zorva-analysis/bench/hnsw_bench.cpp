// The HNSW index alone at knn scale: rows × 64 float32 values in 1,000 Gaussian blobs
// (the knn benchmark's table), built with M and ef_construction given, then every row
// searched for its 10 nearest others (breadth 64, as knn asks), and recall@10 against an
// exact scan on 1,000 sampled rows. Wall and CPU seconds per stage.
// With a bundle as the sixth argument, the rows are instead its stored "fastrp" embedding's
// first non-zero rows (the hard case: many nearly equal vectors).
// Usage: bench-hnsw_bench [rows=1000000] [threads=8] [m=24] [ef_construction=200] [cosine|euclidean] [bundle]
//   uptime; /usr/bin/time -v build/bench/bench-hnsw_bench 100000 8
//   uptime; /usr/bin/time -v build/bench/bench-hnsw_bench 1000000 8
// The FastRP case (the embedding stored by a first run of bench-embedding_bench on the bundle):
//   zorva-graph generate --topology hubs --nodes 1000000 --edges 8000000 --seed 1 --no-properties --out /tmp/hubs.zorva
//   bench-embedding_bench /tmp/hubs.zorva 100 8 100000
//   bench-hnsw_bench 100000 8 16 200 cosine /tmp/hubs.zorva
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/testkit/bench.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace hnsw = zorva::analysis::hnsw;

using zorva::testkit::since;

using zorva::testkit::process_cpu_seconds;

constexpr std::size_t kDim = 64, kClusters = 1000, kK = 10, kSamples = 1000;

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const auto m = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 24);
  const std::uint64_t ef = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 200;
  const hnsw::Metric metric = argc > 5 && std::string(argv[5]) == "euclidean" ? hnsw::Metric::Euclidean : hnsw::Metric::Cosine;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zorva::determinism::ThreadPool pool(threads);

  std::vector<float> values(rows * kDim);
  if (argc > 6) {
    auto ds = zorva::testkit::open_bundle(argv[6]);
    if (!ds) return 1;
    auto ix = zorva::analysis::embedding::read_index(*ds, "fastrp");
    if (!ix || ix->dim() != kDim) {
      std::fprintf(stderr, "no fastrp embedding of dimension %zu\n", kDim);
      return 1;
    }
    std::size_t at = 0;
    for (std::uint32_t v = 0; v < ix->nodes() && at < rows; ++v) {
      const auto r = zorva::analysis::embedding::row(*ix, v);
      if (std::all_of(r.begin(), r.end(), [](float x) { return x == 0.0f; })) continue;
      std::copy(r.begin(), r.end(), values.begin() + static_cast<std::ptrdiff_t>(at++ * kDim));
    }
    rows = at;
    values.resize(rows * kDim);
  } else {
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    std::vector<float> centres(kClusters * kDim);
    for (float& c : centres) c = g(rng);
    pool.run([&] {
      tbb::parallel_for(std::size_t(0), rows, [&](std::size_t r) {
        std::mt19937 local(static_cast<unsigned>(r * 2654435761u + 1));
        std::normal_distribution<float> n(0.0f, 0.35f);
        const float* c = centres.data() + (r % kClusters) * kDim;
        for (std::size_t d = 0; d < kDim; ++d) values[r * kDim + d] = c[d] + n(local);
      });
    });
  }
  std::vector<std::uint64_t> ids(rows);
  for (std::size_t r = 0; r < rows; ++r) ids[r] = r;

  auto t0 = Clock::now();
  double c0 = process_cpu_seconds();
  const hnsw::Index index = pool.run([&] { return hnsw::Index::build(values, ids, kDim, m, ef, 1, metric); });
  std::printf("build   %zu rows, m %u, ef %llu, %d threads: %.2f s, %.1f CPU s\n", rows, m,
              static_cast<unsigned long long>(ef), threads, since(t0), process_cpu_seconds() - c0);

  std::vector<std::uint64_t> found(rows * kK);
  t0 = Clock::now();
  c0 = process_cpu_seconds();
  pool.run([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 256), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t p = r.begin(); p != r.end(); ++p) {
        const auto hits = index.search(index.vector_at(p), kK + 1, std::max<std::size_t>(64, 4 * (kK + 1)));
        std::size_t n = 0;
        for (const hnsw::Hit& h : hits)
          if (h.id != p && n < kK) found[p * kK + n++] = h.id;
        for (; n < kK; ++n) found[p * kK + n] = rows;
      }
    });
  });
  std::printf("search  k %zu of every row: %.2f s, %.1f CPU s\n", kK, since(t0), process_cpu_seconds() - c0);

  // Exact neighbours of sampled rows; a hit as near as the exact tenth also counts "with ties".
  std::mt19937_64 rng(11);
  const std::size_t samples = std::min(kSamples, rows);
  std::vector<std::size_t> sample(samples);
  for (auto& s : sample) s = rng() % rows;
  std::vector<double> by_id(samples), with_ties(samples), d1(samples), d10(samples), d1000(samples);
  auto distance = [&](std::size_t a, std::size_t b) {
    const std::span<const float> x(values.data() + a * kDim, kDim), y(values.data() + b * kDim, kDim);
    return metric == hnsw::Metric::Cosine ? hnsw::cosine_distance(x, y) : hnsw::euclidean_distance(x, y);
  };
  pool.run([&] {
    tbb::parallel_for(std::size_t(0), samples, [&](std::size_t i) {
      const std::size_t q = sample[i];
      std::vector<std::pair<float, std::size_t>> all;
      all.reserve(rows);
      for (std::size_t r = 0; r < rows; ++r)
        if (r != q) all.push_back({distance(q, r), r});
      const std::size_t deep = std::min<std::size_t>(1000, all.size());
      std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(deep), all.end());
      d1[i] = all[0].first;
      d10[i] = all[kK - 1].first;
      d1000[i] = all[deep - 1].first;
      std::size_t same = 0, close = 0;
      for (std::size_t j = 0; j < kK; ++j) {
        const std::uint64_t h = found[q * kK + j];
        if (h >= rows) continue;
        for (std::size_t e = 0; e < kK; ++e) same += all[e].second == h;
        close += distance(q, h) <= all[kK - 1].first;
      }
      by_id[i] = static_cast<double>(same) / kK;
      with_ties[i] = static_cast<double>(close) / kK;
    });
  });
  double a = 0, b = 0, n1 = 0, n10 = 0, n1000 = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    a += by_id[i];
    b += with_ties[i];
    n1 += d1[i];
    n10 += d10[i];
    n1000 += d1000[i];
  }
  // How crowded the neighbourhoods are: the nearer the thousandth to the tenth, the harder.
  std::printf("mean distance of the 1st, 10th and 1000th nearest: %.3g, %.3g, %.3g\n", n1 / samples, n10 / samples,
              n1000 / samples);
  std::printf("recall@10 on %zu sampled rows: %.4f by row, %.4f counting ties\n", samples, a / samples, b / samples);
  return 0;
}
