// A 1,000,000-node, 8,000,000-edge bundle built row by row through the dataset builder
// (text node IDs, a numeric node property, a weight and a categorical type per edge),
// then opened and validated.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/global_control.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"

namespace zorva::store::bench {
namespace {

// Builds a bundle on disk row by row from a generated graph, and times both the build and the
// opening of the result. The order of a build is fixed: create, declare the edge roles, push the
// nodes, push the edges, then finish, which takes the builder over. Edge rows carry only
// properties; the endpoints are handed over as whole arrays at the end. Any failed step ends the
// process, so no timing comes from a partial bundle.
constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::size_t kEdges = 8'000'000;

const Graph& graph() {
  // Generated once and kept, so that all builds share it. The build benchmark asks for it before
  // its loop to keep the generation out of the timing.
  static const Graph g = make_graph(kNodes, kEdges);
  return g;
}

// Takes any result that converts to bool and has an error with a text, which covers the builder
// and dataset calls alike.
template <class R>
void check(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
}

void build(const std::filesystem::path& dest) {
  using schema::PropType;
  using K = PropType::Kind;
  const Graph& g = graph();
  auto b = builder::create(dest, "bench", true,
                           builder::EntityDecl{{{"x", PropType::of(K::I64), true}}, std::nullopt, schema::IdType::Utf8},
                           builder::EntityDecl{{{"w", PropType::of(K::F64), true},
                                                {"kind", PropType::of(K::Categorical), true}},
                                               std::nullopt,
                                               schema::IdType::Utf8},
                           true);
  check(b, "create");
  roles::EdgeRoles r;
  // Roles name properties by the names declared above: `kind` for the type and `w` for the weight.
  r.type = "kind";
  r.weight = roles::WeightDecl{"w", semantics::WeightKind::Strength};
  check(builder::declare_edge_roles(*b, r), "declare_edge_roles");
  std::string id;
  for (std::uint64_t v = 0; v < kNodes; ++v) {
    // Clearing keeps the capacity, so the loop does not allocate a new string for each node.
    id.clear();
    // 7919 shares no factor with 1,000,000, so every number from 0 to 999,999 comes up exactly
    // once, but out of order: v = 126 gives 997794 and v = 127 wraps to 5713.
    fmt::format_to(std::back_inserter(id), "node-{}", (v * 7919) % kNodes);
    props::PropValue x = props::PropValue::i64(static_cast<std::int64_t>(v % 1000));
    check(builder::push_node(*b, ids::IdRef::str(id), std::span(&x, 1)), "push_node");
  }
  static const std::array<std::string, 5> kinds = {"follows", "likes", "mentions", "replies", "quotes"};
  for (std::size_t e = 0; e < kEdges; ++e) {
    // The cells follow the declared order, weight before kind. The five kinds take turns, which
    // gives each 1,600,000 edges.
    std::array<props::PropValue, 2> cells = {props::PropValue::f64(g.weight[e]),
                                             props::PropValue::str(kinds[e % kinds.size()])};
    check(builder::push_edge(*b, std::nullopt, cells), "push_edge");
  }
  // Entry e of both endpoint arrays belongs to the e-th edge row pushed, so the rows must go in by
  // rising e.
  check(builder::finish(std::move(*b), g.src, g.dst, {}), "finish");
}

void BM_BuildFromRows(benchmark::State& state) {
  // The limit on TBB threads lasts as long as this object, so it must stay alive until the loop is
  // done.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  auto dir = scratch_dir("builder");
  (void)graph();
  std::uint64_t peak = 0;
  for (auto _ : state) {
    // Resetting the mark keeps earlier peaks, such as that of a previous iteration, out of this
    // reading; the largest of the iterations is reported.
    reset_peak_rss();
    build(dir / "g.zorva");
    peak = std::max(peak, peak_rss_bytes());
  }
  // The counter is given per iteration, and this kind of rate multiplies it by the iterations
  // before dividing by the time: 9,000,000 rows for each build.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kNodes + kEdges),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildFromRows)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Open(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  auto dir = scratch_dir("open");
  // The bundle to open is built once, outside the timing.
  build(dir / "g.zorva");
  std::uint64_t peak = 0;
  for (auto _ : state) {
    reset_peak_rss();
    auto ds = dataset::open(dir / "g.zorva");
    check(ds, "open");
    benchmark::DoNotOptimize(ds->node_sorted.count());
    peak = std::max(peak, peak_rss_bytes());
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Open)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace zorva::store::bench

BENCHMARK_MAIN();
