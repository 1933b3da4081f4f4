/*
 * Checks the CSR form of a graph's edges: the writers put out, in and symmetric rows into a staged
 * folder, and the loaders read them back from the committed bundle. Results are compared with
 * values counted by hand and with a plain recomputation on a large random graph. Other tests give
 * the writers bad input, overwrite single files before loading, or call the parallel scan
 * directly. An edge is known throughout by its position in the source and destination arrays, and
 * that position ties the rows, the neighbours and the weights together.
 */
#include "zorva/store/csr.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "csr/parallel_scan.h"
#include "store_test_dir.h"

namespace zorva::store::csr {
namespace {

namespace fsys = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::tree_contents;

// Edge e runs from src[e] to dst[e] with weight w[e]. The weights may stay empty when the graph is
// built without a weight rule.
struct Graph {
  // Given separately from the edges, so that nodes without an edge exist too.
  std::uint64_t n = 0;
  std::vector<std::uint32_t> src, dst;
  std::vector<float> w;
};

// Keeps the counts the writers returned next to the folder they wrote, so tests can compare both
// with the same graph.
struct Built {
  EdgeCounts counts;
  SymCounts sym;
  fsys::path dir;
};

// Writes the whole topology into a staged folder and commits it.
Built build(const fsys::path& dest, const Graph& g, std::optional<WeightRule> rule) {
  // GoogleTest's ASSERT macros return void and cannot be used in a function with a result, so each
  // step is checked with EXPECT.
  auto staged = bundle::StagedDir::begin(dest);
  EXPECT_TRUE(staged);
  auto counts = write_topology(*staged, g.n, g.src, g.dst);
  EXPECT_TRUE(counts) << counts.error().text();
  std::optional<EdgeWeights> w;
  // Without a rule the projection is written without weights, and no sym.w.f32 file appears in the
  // bundle.
  if (rule) w = EdgeWeights{g.w, *rule};
  auto sym = write_symmetric(*staged, g.n, g.src, g.dst, w);
  EXPECT_TRUE(sym) << sym.error().text();
  auto done = staged->commit();
  EXPECT_TRUE(done);
  return {*counts, *sym, dest};
}

// Copies a span into a vector, which GoogleTest can compare by value and print on a mismatch.
template <class T>
std::vector<T> vec(std::span<const T> s) {
  return {s.begin(), s.end()};
}
using U32s = std::vector<std::uint32_t>;

TEST(Csr, SmallGraphRowsAndCounts) {
  // a=0, b=1, c=2 (a self-loop only), d=3 (isolated); edges 0: a->b, 1: b->a, 2: a->b, 3: c->c
  TempDir dir;
  // Edges 0, 1 and 2 all join nodes 0 and 1, in both directions, and one of them has no number as
  // its weight. The self-loop's 7.0 must not turn up in any symmetric row.
  Graph g{4, {0, 1, 0, 2}, {1, 0, 1, 2}, {1.0f, 2.5f, NAN, 7.0f}};
  auto b = build(dir / "g", g, WeightRule::Sum);
  EXPECT_EQ(b.counts.self_loops, 1u);
  EXPECT_EQ(b.counts.max_out_degree, 2u);
  EXPECT_EQ(b.counts.max_in_degree, 2u);
  // Only node 3 counts as isolated: the self-loop gives node 2 one outgoing and one incoming edge.
  EXPECT_EQ(b.counts.isolated_nodes, 1u);
  // The three edges between 0 and 1 fold into one neighbour pair, stored once in each direction,
  // which makes 2 arcs. The self-loop adds none, so node 2 has a symmetric degree of 0.
  EXPECT_EQ(b.sym.sym_arcs, 2u);
  EXPECT_EQ(b.sym.max_sym_degree, 1u);

  auto out = load_csr(b.dir, "topology/out", 4, 4);
  auto in = load_csr(b.dir, "topology/in", 4, 4);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(in);
  // Directed rows keep parallel edges apart: neighbour 1 appears twice, for edges 0 and 2, in
  // rising order of edge index.
  EXPECT_EQ(vec(out->row_neighbours(0)), (U32s{1, 1}));
  EXPECT_EQ(vec(out->row_edges(0)), (U32s{0, 2}));
  EXPECT_EQ(vec(in->row_neighbours(0)), (U32s{1}));
  EXPECT_EQ(vec(in->row_edges(0)), (U32s{1}));
  EXPECT_EQ(vec(out->row_edges(2)), (U32s{3}));
  EXPECT_EQ(vec(in->row_edges(2)), (U32s{3}));
  // A self-loop counts at both of its ends, so one edge gives node 2 a total degree of 2.
  EXPECT_EQ(total_degree(*out, *in, 2), 2u);
  EXPECT_EQ(total_degree(*out, *in, 3), 0u);
  // The offsets of each side, node by node: the last node and an isolated one too.
  using Row = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;  // node, out, in
  for (const auto& [v, o, i] : {Row{0, 2, 1}, Row{1, 1, 2}, Row{2, 1, 1}, Row{3, 0, 0}}) {
    EXPECT_EQ(csr_degree(out->offsets, v), o) << v;
    EXPECT_EQ(csr_degree(in->offsets, v), i) << v;
  }
  // There is one offset more than there are nodes, and row v spans offsets v to v+1. The repeated
  // 4 at the end is the empty row of node 3.
  EXPECT_EQ(vec(out->offsets.values()), (std::vector<std::uint64_t>{0, 2, 3, 4, 4}));

  auto sym = load_symmetric(b.dir, 4, 2, true);
  ASSERT_TRUE(sym) << sym.error().text();
  EXPECT_EQ(vec(sym->row_neighbours(0)), (U32s{1}));
  EXPECT_EQ(vec(sym->row_neighbours(1)), (U32s{0}));
  // Multiplicity counts the edges folded into the pair whatever their direction: 0, 1 and 2 make
  // 3, seen alike from both nodes.
  EXPECT_EQ(vec(sym->row_multiplicity(0)), (U32s{3}));
  EXPECT_EQ(vec(sym->row_multiplicity(1)), (U32s{3}));
  EXPECT_EQ(sym->degree(2), 0u);
  // 1.0 + 2.5 = 3.5; the NaN weight is skipped, although its edge still counts in the
  // multiplicity.
  EXPECT_EQ(sym->row_weights(0)[0], 3.5f);
  EXPECT_EQ(sym->row_weights(1)[0], 3.5f);

  auto src = array::open_u32(b.dir / "topology/src.u32");
  ASSERT_TRUE(src);
  EXPECT_EQ(vec(src->values()), g.src);
}

TEST(Csr, ParallelEdgeWeightRules) {
  // NaN means no weight and is passed over; the result is NaN only if all the weights are. A NaN
  // in first place shows that the minimum does not get stuck on it, and -1 + 0 + 4 = 3 shows that
  // zero and negative weights count as values.
  const std::tuple<std::vector<float>, WeightRule, float> cases[] = {
      {{1.0f, 2.5f, NAN}, WeightRule::Sum, 3.5f}, {{1.0f, 2.5f, NAN}, WeightRule::Min, 1.0f},
      {{NAN, 2.5f, 1.0f}, WeightRule::Min, 1.0f}, {{NAN, NAN, NAN}, WeightRule::Sum, NAN},
      {{NAN, NAN, NAN}, WeightRule::Min, NAN},    {{-1.0f, 0.0f, 4.0f}, WeightRule::Sum, 3.0f},
  };
  for (const auto& [w, rule, want] : cases) {
    TempDir dir;
    // All three edges join the same two nodes, so each symmetric row holds exactly one weight to
    // look at.
    Graph g{2, {0, 1, 0}, {1, 0, 1}, w};
    auto b = build(dir / "g", g, rule);
    auto sym = load_symmetric(b.dir, 2, 2, true);
    ASSERT_TRUE(sym);
    for (std::uint32_t v : {0u, 1u}) {
      float got = sym->row_weights(v)[0];
      // NaN is not equal to itself, so an equality check could not confirm it.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(Csr, EmptyAndEdgelessGraphs) {
  {
    TempDir dir;
    auto b = build(dir / "g", Graph{0, {}, {}, {}}, WeightRule::Sum);
    EXPECT_EQ(b.counts.isolated_nodes, 0u);
    EXPECT_EQ(b.counts.max_out_degree, 0u);
    EXPECT_EQ(b.sym.sym_arcs, 0u);
    // Even with no nodes an offsets file holds n + 1 = 1 entry, a single 0, so loaders need no
    // special case for an empty graph.
    for (const char* f : {"topology/out.off.u64", "topology/in.off.u64", "topology/sym.off.u64"}) {
      auto off = array::open_u64(b.dir / f);
      ASSERT_TRUE(off);
      EXPECT_EQ(vec(off->values()), std::vector<std::uint64_t>{0});
    }
    // A weight rule was given, so the weights file exists although it has no elements.
    auto w = array::open_f32(b.dir / "topology/sym.w.f32");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->count(), 0u);
    EXPECT_TRUE(load_csr(b.dir, "topology/out", 0, 0));
    EXPECT_TRUE(load_symmetric(b.dir, 0, 0, true));
  }
  {
    TempDir dir;
    auto b = build(dir / "g", Graph{5, {}, {}, {}}, std::nullopt);
    EXPECT_EQ(b.counts.isolated_nodes, 5u);
    EXPECT_FALSE(fsys::exists(b.dir / "topology/sym.w.f32"));
    auto sym = load_symmetric(b.dir, 5, 0, false);
    ASSERT_TRUE(sym);
    EXPECT_FALSE(sym->weights.present());
    // Asking for a row's weights when none were stored gives an empty span, not an error.
    EXPECT_TRUE(sym->row_weights(0).empty());
    EXPECT_EQ(vec(sym->offsets.values()), std::vector<std::uint64_t>(6, 0));
  }
}

TEST(Csr, RefusesBadEndpointsBeforeWritingAnything) {
  struct Case {
    Graph g;
    std::string want;
  };
  // Endpoints must be below the node count, so 3 is already out of range for 3 nodes, and with 0
  // nodes no endpoint is valid. Sources and destinations are both covered. The last case needs no
  // edges, because the node count of 2^32 is refused by itself.
  const Case cases[] = {
      {{3, {0, 3}, {1, 1}, {}}, "validation error: endpoint 3 out of range for 3 nodes"},
      {{3, {0, 1}, {1, 7}, {}}, "validation error: endpoint 7 out of range for 3 nodes"},
      {{0, {0}, {0}, {}}, "validation error: endpoint 0 out of range for 0 nodes"},
      {{3, {0, 1}, {1}, {}}, "validation error: endpoint arrays differ in length"},
      {{4294967296ull, {}, {}, {}}, "limit exceeded: 4294967296 nodes exceed the limit of 4294967295 nodes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto staged = bundle::StagedDir::begin(dir / "g");
    ASSERT_TRUE(staged);
    auto r = write_topology(*staged, c.g.n, c.g.src, c.g.dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    // Neither a file on disk nor an entry in the staged folder's record may exist, which shows
    // that validation comes before the first write.
    EXPECT_TRUE(tree_contents(staged->staging()).empty());
    EXPECT_TRUE(staged->files().empty());
  }
}

TEST(Csr, EdgeCountStopsBelowTheNoEdgeValue) {
  TempDir dir;
  auto staged = bundle::StagedDir::begin(dir / "g");
  ASSERT_TRUE(staged);
  // The span built on this claims 2^32 elements while only one exists, so a writer that scanned
  // the endpoints before checking the length would read past it.
  std::uint32_t one = 0;
  // Only the length is looked at before the refusal.
  std::span<const std::uint32_t> huge(&one, std::size_t{4294967296ull});
  const std::string want = "limit exceeded: 4294967296 edges exceed the limit of 4294967295 edges";
  auto t = write_topology(*staged, 1, huge, huge);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), want);
  // Each of the three writers can be called alone, so each has to enforce the edge limit itself,
  // with the same text.
  auto c = write_csr(*staged, "topology/out", 1, huge, huge);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), want);
  auto s = write_symmetric(*staged, 1, huge, huge, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), want);
}

// Makes a repeatable graph from the seed. n must be at least 4, because the hubs are nodes 0 to 3
// whatever n is.
Graph random_graph(std::uint64_t n, std::size_t m, unsigned seed) {
  std::mt19937_64 rng(seed);
  Graph g;
  g.n = n;
  std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(n - 1));
  // A few hubs give long rows (general sort), the rest short rows (insertion sort).
  std::uniform_int_distribution<std::uint32_t> hub(0, 3);
  for (std::size_t e = 0; e < m; ++e) {
    std::uint32_t u = (e % 7 == 0) ? hub(rng) : node(rng);
    // Every eleventh edge is a self-loop, unless the next line replaces it.
    std::uint32_t v = (e % 11 == 0) ? u : node(rng);
    // Every thirteenth edge reverses the one before it, so pairs joined in both directions are
    // sure to occur even in a sparse graph: edge 13 runs from dst[12] to src[12]. Edge 0 has no
    // predecessor and is left out.
    if (e % 13 == 0 && e > 0) std::tie(u, v) = std::pair(g.dst[e - 1], g.src[e - 1]);
    g.src.push_back(u);
    g.dst.push_back(v);
    // Every fifth weight is NaN. The others are multiples of 0.25 up to 24, which a float holds
    // exactly, so equality checks on them are sound.
    g.w.push_back(e % 5 == 0 ? NAN : static_cast<float>(e % 97) * 0.25f);
  }
  return g;
}

// Rows, projection and counts against a direct computation, and identical files
// whatever the thread count.
TEST(Csr, MatchesDirectComputationWithAnyThreadCount) {
  const Graph g = random_graph(3000, 120000, 7);
  TempDir dir;
  std::vector<std::vector<std::pair<std::string, std::string>>> trees;
  std::vector<Built> builds;
  for (int threads : {1, 3, 8}) {
    // The arena caps how many threads the parallel algorithms started inside it may use, so the
    // same build runs with 1, 3 and 8.
    tbb::task_arena arena(threads);
    arena.execute([&] { builds.push_back(build(dir / fmt::format("t{}", threads), g, WeightRule::Min)); });
    trees.push_back(tree_contents(builds.back().dir));
  }
  // The trees hold file contents, so this demands the same bytes and not just equal rows. With
  // that shown, the checks below read only the first build.
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(trees[0], trees[2]);
  EXPECT_EQ(builds[0].counts.self_loops, builds[2].counts.self_loops);

  const std::size_t m = g.src.size();
  std::vector<std::vector<std::uint32_t>> out_rows(g.n), in_rows(g.n);
  // The map is ordered by neighbour, which is the order the symmetric rows are expected to have.
  // Each cell holds the multiplicity and the smallest weight so far.
  std::vector<std::map<std::uint32_t, std::pair<std::uint32_t, float>>> sym(g.n);
  std::uint64_t loops = 0;
  std::vector<bool> touched(g.n);
  for (std::uint32_t e = 0; e < m; ++e) {
    std::uint32_t u = g.src[e], v = g.dst[e];
    out_rows[u].push_back(e);
    in_rows[v].push_back(e);
    // Set before self-loops are skipped, so a node with nothing but a self-loop is not counted as
    // isolated.
    touched[u] = touched[v] = true;
    if (u == v) {
      ++loops;
      continue;
    }
    for (auto [a, b] : {std::pair(u, v), std::pair(v, u)}) {
      // A new cell starts with multiplicity 0 and weight NaN, meaning no weight seen yet; an
      // existing cell is left as it is.
      auto& cell = sym[a].try_emplace(b, 0u, NAN).first->second;
      ++cell.first;
      // Comparing with NaN is false, so the first real weight needs its own test to get in.
      // Weights NaN, 2.5, 1.0 leave the cell at NaN, then 2.5, then 1.0.
      if (!std::isnan(g.w[e]) && (std::isnan(cell.second) || g.w[e] < cell.second)) cell.second = g.w[e];
    }
  }
  auto out = load_csr(builds[0].dir, "topology/out", g.n, m);
  auto in = load_csr(builds[0].dir, "topology/in", g.n, m);
  std::uint64_t k = 0, max_sym = 0, max_out = 0;
  for (auto& row : sym) {
    // Summed over all rows this is the number of arcs, each pair counted from both nodes.
    // load_symmetric needs it to check the file sizes.
    k += row.size();
    max_sym = std::max<std::uint64_t>(max_sym, row.size());
  }
  auto s = load_symmetric(builds[0].dir, g.n, k, true);
  ASSERT_TRUE(out && in && s);
  for (std::uint32_t v = 0; v < g.n; ++v) {
    ASSERT_EQ(vec(out->row_edges(v)), out_rows[v]) << v;
    ASSERT_EQ(vec(in->row_edges(v)), in_rows[v]) << v;
    ASSERT_EQ(csr_degree(out->offsets, v), out_rows[v].size()) << v;
    ASSERT_EQ(csr_degree(in->offsets, v), in_rows[v].size()) << v;
    // Position j in a row means the same edge in both arrays, so the neighbour must be the far end
    // of the edge listed there.
    for (std::size_t j = 0; j < out_rows[v].size(); ++j) ASSERT_EQ(out->row_neighbours(v)[j], g.dst[out_rows[v][j]]);
    for (std::size_t j = 0; j < in_rows[v].size(); ++j) ASSERT_EQ(in->row_neighbours(v)[j], g.src[in_rows[v][j]]);
    max_out = std::max<std::uint64_t>(max_out, out_rows[v].size());
    std::size_t j = 0;
    // Comparing the degrees first keeps j inside the stored row while it advances in step with the
    // map.
    ASSERT_EQ(s->degree(v), sym[v].size());
    for (auto& [u, cell] : sym[v]) {
      ASSERT_EQ(s->row_neighbours(v)[j], u);
      ASSERT_EQ(s->row_multiplicity(v)[j], cell.first);
      float got = s->row_weights(v)[j];
      ASSERT_TRUE((std::isnan(got) && std::isnan(cell.second)) || got == cell.second);
      ++j;
    }
  }
  EXPECT_EQ(builds[0].counts.self_loops, loops);
  EXPECT_EQ(builds[0].counts.max_out_degree, max_out);
  EXPECT_EQ(builds[0].counts.isolated_nodes,
            static_cast<std::uint64_t>(std::count(touched.begin(), touched.end(), false)));
  EXPECT_EQ(builds[0].sym.sym_arcs, k);
  EXPECT_EQ(builds[0].sym.max_sym_degree, max_sym);
}

TEST(Csr, RecordsEveryFileInTheStagedFolder) {
  TempDir dir;
  Graph g{3, {0, 1}, {1, 2}, {1.0f, 2.0f}};
  // The folder stays uncommitted here, so its record can be compared with the files still in
  // staging.
  auto staged = bundle::StagedDir::begin(dir / "g");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_topology(*staged, g.n, g.src, g.dst));
  ASSERT_TRUE(write_symmetric(*staged, g.n, g.src, g.dst, EdgeWeights{g.w, WeightRule::Sum}));
  std::vector<std::string> keys;
  for (auto& [k, entry] : staged->files()) {
    keys.push_back(k);
    // The recorded checksum must be the one in the file's own header, while the recorded size is
    // that of the whole file on disk, header included.
    auto h = array::read_header(staged->staging() / k);
    ASSERT_TRUE(h);
    EXPECT_EQ(entry.checksum, h->checksum) << k;
    EXPECT_EQ(entry.bytes, fsys::file_size(staged->staging() / k)) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"topology/dst.u32", "topology/in.eid.u32", "topology/in.nbr.u32",
                                            "topology/in.off.u64", "topology/out.eid.u32", "topology/out.nbr.u32",
                                            "topology/out.off.u64", "topology/src.u32", "topology/sym.mult.u32",
                                            "topology/sym.nbr.u32", "topology/sym.off.u64", "topology/sym.w.f32"}));
}

// Damaged or crafted topology files are refused with a format error naming the file.
TEST(Csr, LoadRefusesDamagedTopology) {
  using U64s = std::vector<std::uint64_t>;
  struct Case {
    const char* name;
    const char* file;  // relative file to replace
    bool u64;          // element type of the replacement
    // Kept as 64-bit values for either element type, so one table serves both offsets and indices.
    // In {0, 3, 1, 3} both ends are right for 3 edges, but row 1 would run from 3 back to 1, hence
    // the error at node 1.
    U64s values;
    std::string want;  // "{}" stands for the replaced file's full path
  };
  // Valid graph: n = 3, m = 3: 0->1, 1->2, 2->0.
  const Case cases[] = {
      {"out offsets too short",
       "topology/out.off.u64",
       true,
       {0, 1, 2},
       "format error: {}: CSR dimensions do not match counts"},
      {"in nbr too long",
       "topology/in.nbr.u32",
       false,
       {0, 1, 2, 0},
       "format error: {}: CSR dimensions do not match counts"},
      {"offsets end short",
       "topology/out.off.u64",
       true,
       {0, 1, 2, 2},
       "format error: {}: CSR offsets do not span the edge range"},
      {"offsets start late",
       "topology/out.off.u64",
       true,
       {1, 1, 2, 3},
       "format error: {}: CSR offsets do not span the edge range"},
      {"offsets go back",
       "topology/out.off.u64",
       true,
       {0, 3, 1, 3},
       "format error: {}: row offsets decrease at node 1"},
      {"neighbour out of range",
       "topology/out.nbr.u32",
       false,
       {1, 2, 3},
       "format error: {}: neighbour 3 at position 2 is not below the node count 3"},
      {"edge out of range",
       "topology/in.eid.u32",
       false,
       {2, 4294967295u, 1},
       "format error: {}: edge index 4294967295 at position 1 is not below the edge count 3"},
      {"sym offsets short",
       "topology/sym.off.u64",
       true,
       {0, 2, 4},
       "format error: {}: symmetric projection dimensions do not match counts"},
      {"sym k differs",
       "topology/sym.mult.u32",
       false,
       {1, 1, 1, 1, 1},
       "format error: {}: symmetric projection dimensions do not match counts"},
      {"sym offsets go back",
       "topology/sym.off.u64",
       true,
       {0, 5, 4, 6},
       "format error: {}: row offsets decrease at node 1"},
      {"sym neighbour out of range",
       "topology/sym.nbr.u32",
       false,
       {1, 2, 0, 2, 0, 9},
       "format error: {}: neighbour 9 at position 5 is not below the node count 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto b = build(dir / "g", Graph{3, {0, 1, 2}, {1, 2, 0}, {}}, std::nullopt);
    // The triangle has 3 neighbour pairs, each stored in both directions, so 6 arcs. The replaced
    // symmetric files are measured against this number.
    ASSERT_EQ(b.sym.sym_arcs, 6u);
    auto p = b.dir / c.file;
    // The replacement goes through the array writer and so is a well-formed array file. Only its
    // length or values are wrong, which leaves the refusal to the CSR checks.
    if (c.u64) {
      ASSERT_TRUE(array::write_file<std::uint64_t>(p, c.values));
    } else {
      std::vector<std::uint32_t> v(c.values.begin(), c.values.end());
      ASSERT_TRUE(array::write_file_u32(p, v));
    }
    std::string got;
    // The file name decides which loader has to notice the damage: the symmetric one, or the
    // directed one for the side the file belongs to.
    if (std::string_view(c.file).starts_with("topology/sym")) {
      auto r = load_symmetric(b.dir, 3, 6, false);
      got = r ? "" : r.error().text();
    } else {
      std::string_view prefix = std::string_view(c.file).starts_with("topology/out") ? "topology/out" : "topology/in";
      auto r = load_csr(b.dir, prefix, 3, 3);
      got = r ? "" : r.error().text();
    }
    // The expected text comes from the table, so fmt cannot check it at compile time and needs it
    // marked as a runtime format string.
    EXPECT_EQ(got, fmt::format(fmt::runtime(c.want), p.string()));
  }
}

TEST(Csr, LoadPassesArrayErrorsThrough) {
  TempDir dir;
  // Built without a weight rule, so asking for weights below meets a missing file even though the
  // graph has a weight.
  auto b = build(dir / "g", Graph{2, {0}, {1}, {1.0f}}, std::nullopt);
  // A weight role whose file is missing.
  auto w = load_symmetric(b.dir, 2, 2, true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), DatasetError::Kind::Io);
  // A truncated neighbour file.
  auto p = b.dir / "topology/out.nbr.u32";
  std::string bytes = read_file(p);
  // The single edge means one 4-byte neighbour in a file of 68 bytes. One byte less gives 67
  // against the declared 68, and load_csr must hand on that array error unchanged.
  bytes.pop_back();
  testing::put_file(p, bytes);
  auto r = load_csr(b.dir, "topology/out", 2, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("format error: {}: file is 67 bytes but header declares 68", p.string()));
}

TEST(Csr, FirstBadFindsTheLowestFailingIndexWhateverTheSplit) {
  // Failures at the edges of the scan's runs of 1024 and of the blocks, several in one run,
  // and none; each at one and at eight threads and for grains that split runs.
  struct Case {
    std::size_t count;
    std::vector<std::size_t> bad;
  };
  const Case cases[] = {
      {0, {}},          {1, {0}},          {5000, {}},         {5000, {0}},       {5000, {4999}},
      {5000, {1023}},   {5000, {1024}},    {5000, {1025, 1030}}, {5000, {3000, 17}}, {5000, {2047, 2048, 4096}},
      {70000, {65535}}, {70000, {69999}},  {70000, {40000, 65536}},
  };
  // The range check of endpoints takes the same cases as values at or above a limit past
  // 2^31, where a signed comparison would pass them all.
  constexpr std::uint32_t kLimit = 4'000'000'000u;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> fails(c.count, 0);
    // One below the limit is the largest value that passes, so an off-by-one in the comparison
    // would show up at once.
    std::vector<std::uint32_t> values(c.count, kLimit - 1);
    for (std::size_t i : c.bad) {
      fails[i] = 1;
      // Even positions get the limit itself and odd ones the largest 32-bit value, so both "at"
      // and "above" are tried.
      values[i] = i % 2 == 0 ? kLimit : std::numeric_limits<std::uint32_t>::max();
    }
    std::optional<std::size_t> want;
    // The bad positions are not listed in order: {3000, 17} must give 17, even if a thread meets
    // 3000 first.
    if (!c.bad.empty()) want = *std::min_element(c.bad.begin(), c.bad.end());
    for (int threads : {1, 8}) {
      // Grains of 1 and 100 are smaller than a run of 1024, while 4096 spans several runs; the
      // answer must not depend on this.
      for (std::size_t grain : {std::size_t{1}, std::size_t{100}, std::size_t{4096}}) {
        tbb::task_arena arena(threads);
        std::optional<std::size_t> got, above;
        // The call returns only when the work in the arena is done, so both results can be read
        // right after it.
        arena.execute([&] {
          got = detail::first_bad(c.count, grain, [&](std::size_t i) { return fails[i] != 0; });
          above = detail::first_at_or_above(values, kLimit, grain);
        });
        EXPECT_EQ(got, want) << c.count << " items, first of " << c.bad.size() << ", " << threads << " threads, grain "
                             << grain;
        EXPECT_EQ(above, want) << c.count << " values, first of " << c.bad.size() << ", " << threads
                               << " threads, grain " << grain;
      }
    }
  }
  // A limit past every 32-bit value passes them all; a limit of 0 fails the first.
  const std::vector<std::uint32_t> top(3000, std::numeric_limits<std::uint32_t>::max());
  // The limit of 2^32 does not fit in 32 bits. If it were narrowed it would become 0 and the first
  // value would fail, so it has to be compared at 64 bits.
  EXPECT_EQ(detail::first_at_or_above(top, std::uint64_t{1} << 32, 100), std::nullopt);
  // A value equal to the limit counts as failing, so the first element is reported although
  // nothing can be above this limit.
  EXPECT_EQ(detail::first_at_or_above(top, std::numeric_limits<std::uint32_t>::max(), 100), 0u);
  EXPECT_EQ(detail::first_at_or_above(std::vector<std::uint32_t>{7, 0}, 0, 1), 0u);
}

}  // namespace
}  // namespace zorva::store::csr
