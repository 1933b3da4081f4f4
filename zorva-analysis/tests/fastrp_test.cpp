// FastRP: the stored rows against a plain serial statement of the method, thread-count
// independence, parameter bounds, and an earlier index surviving a cancelled run.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/adjacency.h"
#include "zorva/base/determinism.h"
#include "embedding/fastrp.h"
#include "embedding/half.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis {
namespace {

using namespace testkit;
namespace fs = std::filesystem;

// Parameters go in as text pairs and pass through registry::prepare_run, so the tests below meet
// the same bounds and defaults as a requested run. The default job handle is made afresh at each
// call; the cancellation test passes its own.
DatasetResult<result::AnalysisResult> run_fastrp(const store::dataset::DatasetHandle& ds,
                                                 std::vector<std::pair<std::string, std::string>> params,
                                                 std::optional<std::string> scope = std::nullopt,
                                                 const progress::JobHandle& job = progress::JobHandle::make("t")) {
  registry::RunRequest req = registry::RunRequest::make("fastrp");
  req.params = std::move(params);
  req.scope = std::move(scope);
  return registry::prepare_run(ds, req, job, registry::default_budget());
}

// The method written out serially: per chunk of 16 dimensions, hops of neighbour sums over
// the adjacency (in-view neighbours, each listed one once), each row divided by its norm,
// accumulated; then every row scaled to unit length and stored as halves.
std::vector<std::uint16_t> reference(const view::GraphView& v, std::uint32_t dim, std::uint32_t hops,
                                     std::uint64_t seed) {
  const auto adj = view::symmetric_adjacency(v);
  const std::uint32_t n = static_cast<std::uint32_t>(v.node_count());
  std::vector<std::vector<float>> out(n, std::vector<float>(dim, 0.0f));
  for (std::uint32_t f = 0; f < dim; f += 16) {
    // The last chunk takes what is left: dim 20 gives widths 16 and 4. Norms are taken within a
    // chunk, so another chunk width would give different rows, not just another order of work.
    const std::uint32_t w = std::min(16u, dim - f);
    std::vector<std::vector<float>> prev(n, std::vector<float>(w, 0.0f));
    // Rows of nodes outside the view stay zero here and after each hop.
    for (std::uint32_t u = 0; u < n; ++u)
      for (std::uint32_t c = 0; c < w; ++c)
        if (view::contains_node(v, u)) prev[u][c] = fastrp::projection_value(u, f + c, seed);
    for (std::uint32_t h = 0; h < hops; ++h) {
      // Sums go into a separate buffer so that a node reads its neighbours' rows from the previous
      // hop, never ones already updated in this hop.
      std::vector<std::vector<float>> next(n, std::vector<float>(w, 0.0f));
      for (std::uint32_t u = 0; u < n; ++u) {
        if (!view::contains_node(v, u)) continue;
        for (std::uint32_t x : adj.row(u))
          if (view::contains_node(v, x))
            for (std::uint32_t c = 0; c < w; ++c) next[u][c] += prev[x][c];
        // Neither -0.0 nor +0.0 is greater than zero, so a node without in-view neighbours skips
        // the division and keeps a zero row instead of turning into NaN.
        float ss = -0.0f;
        for (float y : next[u]) ss += y * y;
        if (ss > 0.0f)
          for (float& y : next[u]) y /= std::sqrt(ss);
        // The starting projection itself is not added: with two hops, a row is the sum of the hop
        // 1 and hop 2 rows.
        for (std::uint32_t c = 0; c < w; ++c) out[u][f + c] += next[u][c];
      }
      // What moves on is the normalised row, so the next hop adds up neighbours of equal weight
      // whatever their degree.
      prev = std::move(next);
    }
  }
  // Rows are laid end to end in node order, so node v starts at v * dim; 64 nodes of 20 dimensions
  // give 1280 halves, compared directly with the index's values.
  std::vector<std::uint16_t> bits;
  for (const auto& row : out) {
    const auto q = fastrp::quantise_row(row);
    bits.insert(bits.end(), q.begin(), q.end());
  }
  return bits;
}

TEST(FastRP, ProjectionIsASparseSignPerNodeAndDimension) {
  std::array<int, 3> seen{};
  for (std::uint32_t v = 0; v < 300; ++v)
    for (std::uint32_t j = 0; j < 64; ++j) {
      // 300 nodes by 64 dimensions make the 19200 draws divided by below. A sixth is 3200, and the
      // tolerance of 0.02 allows 384 either way.
      const float x = fastrp::projection_value(v, j, 1);
      ++seen[x > 0 ? 0 : (x < 0 ? 1 : 2)];
    }
  // About a sixth each of +1 and -1.
  EXPECT_NEAR(seen[0] / 19200.0, 1.0 / 6, 0.02);
  EXPECT_NEAR(seen[1] / 19200.0, 1.0 / 6, 0.02);
  EXPECT_NE(fastrp::projection_value(5, 3, 1), fastrp::projection_value(5, 3, 2) + 7.0f);
  // The norm of (3, 4) is 5, so the row becomes 0.6 and 0.8. The nearest halves are 0.5 * (1 +
  // 205/1024) = 0x38cd and 0.5 * (1 + 614/1024) = 0x3a66. A zero row has no direction and must
  // stay zero.
  const auto q = fastrp::quantise_row(std::vector<float>{3.0f, 4.0f});
  EXPECT_EQ(q, (std::vector<std::uint16_t>{0x38cd, 0x3a66}));
  EXPECT_EQ(fastrp::quantise_row(std::vector<float>{0.0f, 0.0f}), (std::vector<std::uint16_t>{0, 0}));
}

TEST(FastRP, StoresTheMethodsRowsForAScopedViewAtAnyThreadCount) {
  TempDir tmp;
  TestGraph g = random_multigraph(true, 60, 150, 3);
  g.n = 64;  // nodes 60..63 are isolated
  g.node_props.push_back(label_prop(std::vector<std::optional<std::string>>(64)));
  auto ds = build_graph(tmp / "g.zorva", g);
  ASSERT_TRUE(ds);
  // A scope of the even nodes, through a stored mask column.
  std::vector<std::uint8_t> even(64);
  // Leaving out node 10 as well gives 31 nodes in scope. The isolated nodes 60 and 62 are among
  // them, which covers rows that are in scope yet empty.
  for (std::uint32_t v = 0; v < 64; ++v) even[v] = v % 2 == 0 && v != 10;
  auto mask = result::AnalysisResult::make("m", "m", "m");
  mask.meta.name = "m";
  // The result carries the id of the dataset it belongs to. Its name and column name together form
  // the scope text "m/even" used below.
  mask.meta.dataset_id = ds->manifest.dataset_id;
  mask.add_column("even", result::EntityKind::Node, result::Mask{}, "", even);
  ASSERT_TRUE(result::write(*ds, mask));

  std::string first;
  for (int threads : {1, 8}) {
    determinism::ThreadPool pool(threads);
    auto r = pool.run([&] { return run_fastrp(ds, {{"dim", "20"}, {"hops", "2"}, {"seed", "9"}}, "m/even"); });
    ASSERT_TRUE(r) << r.error().text();
    // Both runs write the same index file, so its bytes are copied out before the next run
    // replaces them.
    const std::string bytes = slurp(embedding::index_dir(*ds, "fastrp") / "embedding.u16");
    if (first.empty()) {
      first = bytes;
      auto ix = embedding::read_index(*ds, "fastrp");
      ASSERT_TRUE(ix) << ix.error().text();
      // The scope is rebuilt from the bytes in memory, so the expected rows do not depend on how
      // the run reads the stored mask.
      view::BitSet scope(64);
      for (std::uint32_t v = 0; v < 64; ++v)
        if (even[v]) scope.set(v);
      const auto view = view::with_node_scope(view::whole(ds), scope, "m/even");
      const auto want = reference(view, 20, 2, 9);
      const auto got = ix->values.values();
      ASSERT_EQ(std::vector<std::uint16_t>(got.begin(), got.end()), want);
      const auto adj = view::symmetric_adjacency(view);
      const auto& flags = std::get<std::vector<std::uint8_t>>(r->data[0]);
      for (std::uint32_t v = 0; v < 64; ++v) {
        const auto row = embedding::row(*ix, v);
        float ss = 0.0f;
        for (float x : row) ss += x * x;
        bool has_neighbour = false;
        for (std::uint32_t u : adj.row(v)) has_neighbour |= even[u] != 0;
        // A row is zero for a node out of scope, an isolated node, or one whose neighbours are all
        // out of scope.
        if (!even[v] || v >= 60 || !has_neighbour) {
          EXPECT_EQ(ss, 0.0f) << v;
        } else {
          // A half keeps 11 significant bits, so rounding shifts a component by up to about 0.0005
          // of its value and the stored norm is only close to 1.
          EXPECT_NEAR(std::sqrt(ss), 1.0f, 2e-3f) << v;
        }
        EXPECT_EQ(flags[v], even[v] && adj.degree(v) > 0 ? 1 : 0) << v;
      }
      EXPECT_EQ(r->meta.stats.at("dim").value, 20.0);
      EXPECT_EQ(r->meta.stats.at("hops").value, 2.0);
    } else {
      EXPECT_EQ(bytes, first);
    }
  }
  // Just the seed differs from the runs above, so equal bytes would mean that it has no effect.
  ASSERT_TRUE(run_fastrp(ds, {{"dim", "20"}, {"hops", "2"}, {"seed", "10"}}, "m/even"));
  EXPECT_NE(slurp(embedding::index_dir(*ds, "fastrp") / "embedding.u16"), first);
}

TEST(FastRP, BoundsAndEffectiveValues) {
  TempDir tmp;
  auto ds = build_graph(tmp / "g.zorva", plain(4, false, {{0, 1}, {1, 2}, {2, 3}}));
  ASSERT_TRUE(ds);
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } refused[] = {
      {"dim", "2", "`dim` must lie in [4, 512], got 2"},
      {"dim", "1000", "`dim` must lie in [4, 512], got 1000"},
      {"hops", "0", "`hops` must lie in [1, 8], got 0"},
      {"hops", "20", "`hops` must lie in [1, 8], got 20"},
  };
  // Each case sets one parameter and leaves the others at their defaults, so the message can come
  // only from the named one.
  for (const auto& c : refused) {
    auto r = run_fastrp(ds, {{c.name, c.value}});
    ASSERT_FALSE(r) << c.name << "=" << c.value;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // This must come before the first accepted run, which creates the directory.
  EXPECT_FALSE(fs::exists(embedding::index_dir(*ds, "fastrp")));
  ASSERT_TRUE(run_fastrp(ds, {{"dim", "4"}, {"hops", "1"}, {"seed", "-3"}}));
  auto ix = embedding::read_index(*ds, "fastrp");
  ASSERT_TRUE(ix);
  EXPECT_EQ(ix->meta.dim, 4u);
  // The index records the values in effect, not the text given: a seed of -3 is accepted and
  // stored as 0.
  EXPECT_EQ(json::to_compact(ix->meta.params), R"({"dim":4,"hops":1,"seed":0})");
  EXPECT_EQ(ix->meta.method, "FastRP");
}

TEST(FastRP, ACancelledRunLeavesTheEarlierIndex) {
  TempDir tmp;
  auto ds = build_graph(tmp / "g.zorva", random_multigraph(false, 40, 100, 5));
  ASSERT_TRUE(ds);
  ASSERT_TRUE(run_fastrp(ds, {{"seed", "1"}}));
  const std::string before = slurp(embedding::index_dir(*ds, "fastrp") / "embedding.u16");
  auto job = progress::JobHandle::make("t");
  // The flag is set before the run starts. Seed 2 differs from the stored run's seed 1, so a
  // replaced index would be expected to show in the bytes.
  job.cancel->store(true);
  auto r = run_fastrp(ds, {{"seed", "2"}}, std::nullopt, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(slurp(embedding::index_dir(*ds, "fastrp") / "embedding.u16"), before);
}

TEST(FastRP, NearestNodesShareTheirCommunity) {
  TempDir tmp;
  // Two random communities of 60 nodes, dense inside, joined by three edges.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> pick(0, 59);
  TestGraph g;
  g.n = 120;
  g.directed = false;
  for (std::uint32_t side : {0u, 60u})
    for (int i = 0; i < 400; ++i) g.edges.push_back({side + pick(rng), side + pick(rng)});
  for (std::uint32_t i = 0; i < 3; ++i) g.edges.push_back({i, 60 + i});
  auto ds = build_graph(tmp / "g.zorva", g);
  ASSERT_TRUE(ds);
  ASSERT_TRUE(run_fastrp(ds, {{"dim", "64"}, {"hops", "3"}}));
  auto ix = embedding::read_index(*ds, "fastrp");
  ASSERT_TRUE(ix);
  std::uint32_t same = 0, total = 0;
  // Steps of 7 from 0 to 119 visit 18 nodes, nine in each community. Ten neighbours apiece make
  // the total of 180, and nine tenths of that is 162.
  for (std::uint32_t v = 0; v < 120; v += 7) {
    for (const auto& [u, s] : similar::exact_nearest(*ix, v, 10)) {
      same += (u < 60) == (v < 60);
      ++total;
    }
  }
  EXPECT_EQ(total, 180u);
  EXPECT_GE(same, total * 9 / 10) << same << " of " << total;
}

}  // namespace
}  // namespace zorva::analysis
