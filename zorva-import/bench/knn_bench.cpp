// `knn` at scale: 1,000,000 rows × 64 float32 dimensions in 1,000 Gaussian clusters,
// k = 10, cosine. Times each stage (read, index, search, write, import, graph-NE layout
// by `zorva-graph layout`), then the recall@10 of the graph's edges against an exact
// search on 1,000 sampled rows.
//
// Usage: bench-knn_bench [rows=1000000] [work-dir=/tmp] [zorva-graph=build/bin/zorva-graph]
// The table is built in memory and read through the same vector-table interface as a file.
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/import/import.h"
#include "zorva/import/knn.h"

extern char** environ;

namespace fs = std::filesystem;
namespace arrow = zorva::store::arrow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kDim = 64, kClusters = 1000, kK = 10, kSamples = 1000;

class MemoryTable final : public zorva::knn::VectorTable {
 public:
  MemoryTable(std::shared_ptr<std::vector<float>> values, std::int64_t rows) : values_(std::move(values)), rows_(rows) {
    schema_.fields.push_back({"v", arrow::DataType::fixed_size_list(arrow::DataType::float32(), kDim), true});
  }
  const arrow::Schema& schema() const override { return schema_; }
  bool column_supported(int) const override { return true; }
  std::size_t num_batches() const override { return 1; }
  zorva::DatasetResult<arrow::RecordBatch> read_batch(std::size_t, const std::vector<int>&) const override {
    auto elems = std::make_shared<const arrow::Array>(arrow::Array::from_parts(
        arrow::DataType::float32(), rows_ * std::int64_t(kDim), 0, values_, nullptr,
        reinterpret_cast<const std::uint8_t*>(values_->data()), nullptr, nullptr));
    arrow::Array col = arrow::Array::from_parts(schema_.fields[0].type, rows_, 0, values_, nullptr, nullptr, nullptr,
                                                nullptr, elems);
    return arrow::RecordBatch{std::make_shared<arrow::Schema>(schema_), rows_, {col}};
  }

 private:
  std::shared_ptr<std::vector<float>> values_;
  std::int64_t rows_;
  arrow::Schema schema_;
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp");
  const std::string program = argc > 3 ? argv[3] : "build/bin/zorva-graph";
  const fs::path tables = work / "knn-bench.knn-tables", bundle = work / "knn-bench.zorva";
  fs::remove_all(tables);
  fs::remove_all(bundle);

  auto values = std::make_shared<std::vector<float>>(rows * kDim);
  {
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    std::vector<float> centres(kClusters * kDim);
    for (float& c : centres) c = g(rng);
    tbb::parallel_for(std::size_t(0), rows, [&](std::size_t r) {
      std::mt19937 local(static_cast<unsigned>(r * 2654435761u + 1));
      std::normal_distribution<float> n(0.0f, 0.35f);
      const float* c = centres.data() + (r % kClusters) * kDim;
      for (std::size_t d = 0; d < kDim; ++d) (*values)[r * kDim + d] = c[d] + n(local);
    });
  }
  MemoryTable table(values, std::int64_t(rows));

  double total = 0;
  auto report = [&](std::string_view stage, double s) {
    std::printf("%-8s %8.2f s\n", std::string(stage).c_str(), s);
    std::fflush(stdout);
    total += s;
  };
  auto built = zorva::knn::build_knn_tables(table, work / "vectors.arrow", "v", std::nullopt, kK,
                                            zorva::knn::KnnMetric::Cosine, tables, report);
  if (!built) {
    std::fprintf(stderr, "knn: %s\n", built.error().text().c_str());
    return 1;
  }
  auto t = Clock::now();
  auto options = zorva::import::pipeline::ImportOptions::defaults();
  auto imported = zorva::import::pipeline::run(zorva::import::pipeline::TableSetManifestSource{built->manifest_path},
                                               bundle, options);
  if (!imported) {
    std::fprintf(stderr, "import: %s\n", imported.error().text().c_str());
    return 1;
  }
  report("import", since(t));
  t = Clock::now();
  {
    std::vector<std::string> args = {program, "layout", bundle.string(), "--algorithm", "graph-ne"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    pid_t pid = 0;
    int status = 1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, av.data(), environ) == 0) waitpid(pid, &status, 0);
    if (status != 0) std::fprintf(stderr, "layout: exit status %d\n", status);
  }
  report("layout", since(t));
  std::printf("total    %8.2f s  (%zu rows, %zu dims, %llu edges)\n", total, rows, kDim,
              static_cast<unsigned long long>(built->edges));

  // Recall@10: the exact 10 nearest of each sampled row against its neighbours in edges.csv.
  std::mt19937 rng(11);
  std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> adjacent;
  std::vector<std::uint32_t> sample;
  for (std::size_t i = 0; i < kSamples; ++i) sample.push_back(static_cast<std::uint32_t>(rng() % rows));
  for (auto s : sample) adjacent[s];
  {
    std::ifstream in(tables / "edges.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto a = static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
      const auto b = static_cast<std::uint32_t>(std::strtoul(line.c_str() + line.find(',') + 1, nullptr, 10));
      if (auto it = adjacent.find(a); it != adjacent.end()) it->second.insert(b);
      if (auto it = adjacent.find(b); it != adjacent.end()) it->second.insert(a);
    }
  }
  std::vector<std::size_t> hits(kSamples, 0);
  tbb::parallel_for(std::size_t(0), kSamples, [&](std::size_t i) {
    const std::uint32_t q = sample[i];
    const std::span<const float> qv(values->data() + std::size_t(q) * kDim, kDim);
    std::vector<std::pair<float, std::uint32_t>> all;
    all.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      if (r == q) continue;
      all.push_back({zorva::analysis::hnsw::cosine_distance(qv, {values->data() + r * kDim, kDim}), std::uint32_t(r)});
    }
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    for (std::size_t j = 0; j < kK; ++j) hits[i] += adjacent.at(q).count(all[j].second);
  });
  std::size_t found = 0;
  for (auto h : hits) found += h;
  std::printf("recall@10 %.4f over %zu sampled rows\n", double(found) / double(kSamples * kK), kSamples);
  return 0;
}
