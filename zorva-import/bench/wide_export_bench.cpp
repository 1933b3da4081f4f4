// GEXF export of 200 nodes with 1,000 and 10,000 integer properties each (the shape of a
// wide node-link document), to a sink that only counts bytes. Time and memory should grow
// with the cells, not with the square of the fields: the counters give the peak resident
// memory the export added and the time per thousand cells.
//   ninja -C build bench-wide_export_bench
//   build/bench/bench-wide_export_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zorva/import/export.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

namespace fs = std::filesystem;
namespace ex = zorva::import::export_;
namespace xw = zorva::import::xml_writer;
namespace b = zorva::store::builder;
namespace tk = zorva::testkit;
using zorva::store::props::PropValue;
using zorva::store::schema::FieldDef;
using zorva::store::schema::PropType;

constexpr std::uint32_t kNodes = 200;

struct CountingSink final : xw::ByteSink {
  std::uint64_t bytes = 0;
  xw::WriteResult write(std::string_view s) override {
    bytes += s.size();
    return {};
  }
  xw::WriteResult flush() override { return {}; }
};

// The bundle of `fields` integer properties per node and a ring of edges, built once.
zorva::store::dataset::Dataset& bundle(std::uint32_t fields) {
  static std::map<std::uint32_t, std::unique_ptr<zorva::store::dataset::Dataset>> built;
  auto& slot = built[fields];
  if (slot) return *slot;
  const fs::path dest = tk::scratch_dir("wide-export") / fmt::format("wide{}.zorva", fields);
  fs::remove_all(dest);
  b::EntityDecl nd;
  for (std::uint32_t f = 0; f < fields; ++f)
    nd.fields.push_back(FieldDef{fmt::format("p{}", f), PropType::of(PropType::Kind::I64), true});
  auto builder = b::create(dest, "wide", false, nd, {}, true);
  if (!builder) std::abort();
  std::uint64_t x = 1;
  std::vector<PropValue> cells(fields);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    for (auto& c : cells) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      c = PropValue::i64(static_cast<std::int64_t>((x >> 33) % 2000001) - 1000000);
    }
    if (!b::push_node(*builder, zorva::store::ids::IdRef::str(fmt::format("n{}", i)), cells)) std::abort();
  }
  std::vector<std::uint32_t> src, dst;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    src.push_back(i);
    dst.push_back((i * 7 + 1) % kNodes);
    if (!b::push_edge(*builder, std::nullopt, {})) std::abort();
  }
  if (!b::finish(std::move(*builder), src, dst, {})) std::abort();
  auto ds = zorva::store::dataset::open(dest);
  if (!ds) std::abort();
  slot = std::make_unique<zorva::store::dataset::Dataset>(std::move(*ds));
  return *slot;
}

void BM_WideExport(benchmark::State& state) {
  const auto fields = static_cast<std::uint32_t>(state.range(0));
  const auto& ds = bundle(fields);
  std::vector<std::uint32_t> nodes(kNodes), edges(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) nodes[i] = edges[i] = i;
  tk::reset_peak_rss();
  const std::uint64_t before = tk::rss_bytes();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    ex::GraphExportRequest req{ds, {}, "", nodes, edges, std::nullopt, {}, {}};
    CountingSink sink;
    auto r = ex::write_xml(req, ex::GraphExportFormat::Gexf, sink);
    if (!r) state.SkipWithError(r.error().text().c_str());
    bytes = sink.bytes;
  }
  const std::uint64_t peak = tk::peak_rss_bytes();
  state.counters["added_peak_MiB"] = static_cast<double>(peak - std::min(peak, before)) / (1 << 20);
  state.counters["doc_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["per_kcell"] = benchmark::Counter(static_cast<double>(kNodes) * fields / 1000.0,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["load"] = tk::load_average();
}

BENCHMARK(BM_WideExport)->ArgName("fields")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
