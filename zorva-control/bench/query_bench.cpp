// Agent queries on a 1,000,000-node bundle (goals: a top-k query over the PageRank column
// at most 50 ms; a paged table query at most 20 ms per page). The bundle is made once with
// `zorva-graph generate` and `zorva-graph analyze --only pagerank` under
// $ZORVA_QUERY_BENCH_DIR (default /tmp/zorva-query-bench) and kept for later runs; sizes
// from ZORVA_QUERY_NODES / ZORVA_QUERY_EDGES (default 1,000,000 / 8,000,000).
//
// Peers in the same run: the plain way to the same answers, a full sort of the column.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/control/handles.h"
#include "query/columns.h"
#include "query/query.h"
#include "zorva/control/scope/scope.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::control;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

struct Fixture {
  store::dataset::DatasetHandle ds;
  scope::SharedScope all;
  std::string pagerank_id;
  std::vector<double> pagerank;  // the peer's copy of the column
};

const Fixture& fixture() {
  static const Fixture f = [] {
    const std::string nodes = env_or("ZORVA_QUERY_NODES", "1000000");
    const std::string edges = env_or("ZORVA_QUERY_EDGES", "8000000");
    const fs::path dir = env_or("ZORVA_QUERY_BENCH_DIR", "/tmp/zorva-query-bench");
    const fs::path bundle = dir / ("graph-" + nodes + "-" + edges + ".zorva");
    const std::string graph = testkit::zorva_graph_program();
    if (!fs::exists(bundle / "manifest.json")) {
      fs::create_directories(dir);
      std::fprintf(stderr, "generating %s ...\n", bundle.c_str());
      if (!testkit::run_program({graph, "generate", "--nodes", nodes, "--edges", edges, "--seed", "1", "--out",
                                 bundle.string(), "--force"})
               .ok)
        std::abort();
    }
    if (!fs::exists(bundle / "derived" / "analysis" / "pagerank")) {
      std::fprintf(stderr, "analyzing %s ...\n", bundle.c_str());
      if (!testkit::run_program({graph, "analyze", bundle.string(), "--only", "pagerank"}).ok) std::abort();
    }
    Fixture out;
    auto ds = store::dataset::open(bundle);
    if (!ds) std::abort();
    out.ds = std::make_shared<const store::dataset::Dataset>(std::move(*ds));
    auto s = scope::create_scope(*out.ds, {"scp_bench",
                                           "ses_1",
                                           handles::fingerprint_id(*out.ds),
                                           std::nullopt,
                                           {},
                                           "all",
                                           "the whole dataset",
                                           std::nullopt});
    if (!s) std::abort();
    out.all = *s;
    auto id = handles::result_id(*out.ds, "pagerank");
    if (!id) std::abort();
    out.pagerank_id = *id;
    auto col = analysis::result::open_column(*out.ds, "pagerank", std::nullopt);
    if (!col) std::abort();
    out.pagerank = analysis::column::to_f64_vec(col->data);
    return out;
  }();
  return f;
}

agent::ColumnRef pagerank() { return agent::ColumnRef{agent::ResultColumn{fixture().pagerank_id, std::nullopt}}; }

void report(benchmark::State& state) {
  state.counters["nodes"] = static_cast<double>(fixture().ds->node_count());
  state.counters["load"] = testkit::load_average();
}

void BM_TopK(benchmark::State& state) {
  const Fixture& f = fixture();
  const agent::TopKQuery q{pagerank(), static_cast<std::uint32_t>(state.range(0)), false, {}};
  query::ResultCache results;  // a session's, kept across its queries
  std::size_t rows = 0;
  for (auto _ : state) {
    auto d = query::run_query(*f.ds, *f.all, q, {}, results);
    // 1000 ranked rows pass the 64 KiB budget of row text and are cut.
    if (!d || d->rows.empty()) std::abort();
    rows = d->rows.size();
    benchmark::DoNotOptimize(d->rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  report(state);
}
BENCHMARK(BM_TopK)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: every (value, node) pair sorted in full, then the first k taken.
void BM_TopKFullSortPeer(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<std::pair<double, std::uint32_t>> items;
    items.reserve(f.pagerank.size());
    for (std::uint32_t i = 0; i < f.pagerank.size(); ++i)
      if (!std::isnan(f.pagerank[i])) items.emplace_back(f.pagerank[i], i);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    items.resize(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(items);
  }
  report(state);
}
BENCHMARK(BM_TopKFullSortPeer)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page of 100 rows, in node order or ordered by PageRank, the first page and a page
// reached through its cursor (every page re-orders the whole scope: no state is kept).
void BM_TablePage(benchmark::State& state) {
  const Fixture& f = fixture();
  agent::TableQuery q{{pagerank(), agent::ColumnRef{agent::PropertyColumn{"label"}},
                       agent::ColumnRef{agent::DegreeColumn{agent::DegreeDirection::Total}}},
                      std::nullopt,
                      100,
                      std::nullopt};
  if (state.range(0) == 1) q.order_by = agent::OrderBy{pagerank(), true};
  if (state.range(1) == 1) q.cursor = query::encode_cursor(500000, query::table_fingerprint(*f.all, q));
  query::ResultCache results;
  for (auto _ : state) {
    auto d = query::run_query(*f.ds, *f.all, q, {}, results);
    if (!d || d->rows.size() != 100) std::abort();
    benchmark::DoNotOptimize(d->rows);
  }
  report(state);
}
BENCHMARK(BM_TablePage)
    ->ArgNames({"ordered", "later_page"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer of an ordered page: the column sorted in full by (value, node).
void BM_TableOrderFullSortPeer(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<std::uint32_t> nodes(f.pagerank.size());
    std::iota(nodes.begin(), nodes.end(), 0u);
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return f.pagerank[a] > f.pagerank[b]; });
    benchmark::DoNotOptimize(nodes);
  }
  report(state);
}
BENCHMARK(BM_TableOrderFullSortPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
