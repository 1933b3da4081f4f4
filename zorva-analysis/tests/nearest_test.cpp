// Nearest-node search: the HNSW index against the exact scan, the dump read back and
// damaged, hnsw.json's staleness rules, and the rows' details.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "zorva/testkit/graph_fixture.h"
#include "embedding/half.h"
#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/base/hash.h"

namespace zorva::analysis {
namespace {

using namespace testkit;
namespace fs = std::filesystem;

std::vector<float> random_vectors(std::size_t n, std::size_t dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  std::vector<float> out(n * dim);
  for (float& x : out) x = g(rng);
  return out;
}

hnsw::Index small_index(std::size_t n, std::size_t dim, std::uint32_t m, unsigned seed) {
  std::vector<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = 1000 + 3 * i;
  return hnsw::Index::build(random_vectors(n, dim, seed), ids, dim, m, 100);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Hnsw, AgreesWithTheExactScanOnSmallInputs) {
  struct Case {
    hnsw::Metric metric;
    float (*distance)(std::span<const float>, std::span<const float>);
  };
  for (const Case& k : {Case{hnsw::Metric::Cosine, hnsw::cosine_distance}, Case{hnsw::Metric::Euclidean, hnsw::euclidean_distance}}) {
    SCOPED_TRACE(static_cast<int>(k.metric));
    const std::size_t n = 200, dim = 8;
    const auto vectors = random_vectors(n, dim, 2);
    std::vector<std::uint64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    const auto ix = hnsw::Index::build(vectors, ids, dim, 16, 200, 1, k.metric);
    std::mt19937 rng(4);
    std::size_t found = 0;
    for (int q = 0; q < 50; ++q) {
      const std::size_t at = rng() % n;
      const std::span<const float> query(vectors.data() + at * dim, dim);
      std::vector<hnsw::Hit> exact;
      for (std::size_t i = 0; i < n; ++i)
        exact.push_back({i, k.distance(query, std::span<const float>(vectors.data() + i * dim, dim))});
      std::sort(exact.begin(), exact.end(),
                [](const hnsw::Hit& a, const hnsw::Hit& b) { return a.distance != b.distance ? a.distance < b.distance : a.id < b.id; });
      exact.resize(10);
      // With the breadth of the whole index every reachable point is seen.
      EXPECT_EQ(ix.search(query, 10, n), exact) << "query " << at;
      const auto fast = ix.search(query, 10, 64);
      for (const hnsw::Hit& h : fast)
        found += std::find(exact.begin(), exact.end(), h) != exact.end();
    }
    EXPECT_GE(found, 490u);
    EXPECT_TRUE(ix.search(std::vector<float>(dim + 1, 1.0f), 10, 64).empty());
  }
  EXPECT_TRUE(hnsw::Index::build({}, {}, 4, 16, 200).search(std::vector<float>(4, 1.0f), 3, 64).empty());
  EXPECT_EQ(hnsw::cosine_distance(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 1.0f);
  EXPECT_EQ(hnsw::euclidean_distance(std::vector<float>{0, 0}, std::vector<float>{3, 4}), 5.0f);
  const auto euclidean = hnsw::Index::build(random_vectors(4, 2, 1), {0, 1, 2, 3}, 2, 16, 200, 1, hnsw::Metric::Euclidean);
  TempDir dir;
  EXPECT_FALSE(euclidean.write_dump(dir.path(), "e").has_value());
}

// The cosine over single-precision products summed in double. Integer components keep every
// double sum exact whatever its order, while a single-precision sum of the same products
// rounds (its partial sums pass 2^24): a distance summed in floats differs from these.
TEST(Hnsw, CosineDistanceSumsProductsInDouble) {
  const auto reference = [](const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ab += static_cast<double>(a[i] * b[i]);
      aa += static_cast<double>(a[i] * a[i]);
      bb += static_cast<double>(b[i] * b[i]);
    }
    return static_cast<float>(std::max(0.0, 1.0 - ab / std::sqrt(aa * bb)));
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> component(-3000, 3000);
  for (std::size_t dim : {3u, 40u, 64u, 100u}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<float> a(dim), b(dim);
      for (float& x : a) x = static_cast<float>(component(rng));
      // Half the pairs nearly parallel, where the rounding of a float sum shows most.
      for (std::size_t i = 0; i < dim; ++i) b[i] = trial % 2 ? a[i] + static_cast<float>(component(rng) / 100) : static_cast<float>(component(rng));
      ASSERT_EQ(hnsw::cosine_distance(a, b), reference(a, b)) << dim << " " << trial;
    }
  }
  struct Case {
    std::vector<float> a, b;
    float distance;
  };
  for (const Case& c : {Case{{1, 2, 3}, {2, 4, 6}, 0.0f}, Case{{1, 0}, {0, 5}, 1.0f}, Case{{1, -2}, {-1, 2}, 2.0f},
                        Case{{0.1f, 0.7f, 0.3f}, {0.1f, 0.7f, 0.3f}, 0.0f}, Case{{0, 0}, {1, 0}, 1.0f}})
    EXPECT_EQ(hnsw::cosine_distance(c.a, c.b), c.distance) << c.a[0] << "," << c.b[0];
}

// Isotropic random vectors in 64 dimensions: the tenth nearest is barely nearer than the
// hundredth, the case where a graph with lost or too alike links misses neighbours at the
// search breadth nearest-node queries use. Built on several threads, so links lost between
// concurrent insertions show here (runs give 0.99 to 1).
TEST(Hnsw, FindsNeighboursWhereDistancesCrowd) {
  const std::size_t n = 3000, dim = 64, queries = 100;
  const auto vectors = random_vectors(n, dim, 5);
  std::vector<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  const auto ix = hnsw::Index::build(vectors, ids, dim, 16, 200);
  std::size_t found = 0;
  for (std::size_t q = 0; q < queries; ++q) {
    const std::span<const float> query(vectors.data() + q * dim, dim);
    std::vector<std::pair<float, std::uint64_t>> exact;
    for (std::size_t i = 0; i < n; ++i)
      exact.push_back({hnsw::cosine_distance(query, std::span<const float>(vectors.data() + i * dim, dim)), i});
    std::partial_sort(exact.begin(), exact.begin() + 11, exact.end());
    for (const hnsw::Hit& h : ix.search(query, 11, 64))
      for (std::size_t i = 1; i < 11; ++i) found += h.id != q && exact[i].second == h.id;
  }
  EXPECT_GE(static_cast<double>(found) / (10.0 * queries), 0.97);
}

TEST(Hnsw, DumpReadsBackIdentically) {
  TempDir tmp;
  for (std::uint32_t m : {2u, 16u, 255u}) {
    const auto ix = small_index(300, 8, m, m);
    ASSERT_TRUE(ix.write_dump(tmp.path(), "hnsw"));
    auto back = hnsw::Index::read_dump(tmp.path(), "hnsw");
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->same_as(ix)) << m;
    EXPECT_EQ(back->graph_bytes(), slurp(tmp / "hnsw.hnsw.graph"));
    EXPECT_EQ(back->data_bytes(), slurp(tmp / "hnsw.hnsw.data"));
    const std::vector<float> q = random_vectors(1, 8, 99);
    EXPECT_EQ(back->search(q, 5, 64), ix.search(q, 5, 64));
  }
  // No stray temporary files beside the dump.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"hnsw.hnsw.data", "hnsw.hnsw.graph"}));
  const auto empty = hnsw::Index::build({}, {}, 4, 16, 200);
  auto none = hnsw::Index::from_bytes(bytes_of(empty.graph_bytes()), bytes_of(empty.data_bytes()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->points(), 0u);
}

TEST(Hnsw, ContainsItsOwnIdentifiersOnly) {
  for (const std::vector<std::uint64_t>& ids :
       {std::vector<std::uint64_t>{2, 5, 9}, std::vector<std::uint64_t>{9, 2, 5}, std::vector<std::uint64_t>{}}) {
    const auto ix = hnsw::Index::build(random_vectors(ids.size(), 4, 1), ids, 4, 4, 50);
    for (std::uint64_t id = 0; id < 11; ++id)
      EXPECT_EQ(ix.contains(id), std::find(ids.begin(), ids.end(), id) != ids.end()) << id;
  }
}

TEST(Hnsw, NearOrderListsEveryPointOnce) {
  for (std::size_t n : {0u, 1u, 2u, 500u}) {
    const auto ix = small_index(n, 8, 4, 3);
    auto order = ix.near_order();
    ASSERT_EQ(order.size(), n);
    if (n > 0) {
      EXPECT_EQ(order[0], ix.near_order()[0]);
    }
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i) << n;
  }
}

TEST(Hnsw, DamagedDumpsAreRefusedOrSafe) {
  const auto ix = small_index(40, 4, 4, 7);
  const std::string graph = ix.graph_bytes(), data = ix.data_bytes();
  const std::vector<float> q = {1, 2, 3, 4};
  for (std::size_t cut = 0; cut < graph.size(); ++cut)
    ASSERT_FALSE(hnsw::Index::from_bytes(bytes_of(graph.substr(0, cut)), bytes_of(data))) << cut;
  for (std::size_t cut = 0; cut < data.size(); ++cut)
    ASSERT_FALSE(hnsw::Index::from_bytes(bytes_of(graph), bytes_of(data.substr(0, cut)))) << cut;
  ASSERT_FALSE(hnsw::Index::from_bytes(bytes_of(graph + "x"), bytes_of(data)));
  // Every single flipped byte: either refused, or an index that searches without harm.
  std::size_t refused = 0;
  for (std::size_t at = 0; at < graph.size(); ++at)
    for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
      std::string g = graph;
      g[at] = static_cast<char>(g[at] ^ flip);
      auto r = hnsw::Index::from_bytes(bytes_of(g), bytes_of(data));
      if (!r) {
        ++refused;
        continue;
      }
      (void)r->search(q, 5, 16);
    }
  EXPECT_GT(refused, graph.size());
  auto bad = hnsw::Index::from_bytes(bytes_of(std::string(graph.size(), '\0')), bytes_of(data));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "graph: bad magic at byte 0");
}

// A bundle with a ring of 8 nodes plus node 8 joined to 0, 2 and 4, and a stored embedding
// whose rows the test sets.
class Nearest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t i = 0; i < 8; ++i) edges.push_back({i, (i + 1) % 8});
    for (std::uint32_t u : {0u, 2u, 4u}) edges.push_back({8, u});
    ds_ = build_graph(tmp_ / "g.zorva", plain(10, false, edges));
  }
  embedding::EmbeddingIndex store(const std::vector<std::vector<float>>& rows) {
    std::vector<std::uint16_t> bits;
    for (const auto& r : rows)
      for (float x : r) bits.push_back(half::f16_bits(x));
    const embedding::EmbeddingMeta meta{"fastrp", ds_->manifest.dataset_id, rows[0].size(), rows.size(), "FastRP",
                                        json::Value::object()};
    EXPECT_TRUE(embedding::write_index(*ds_, meta, bits));
    auto ix = embedding::read_index(*ds_, "fastrp");
    EXPECT_TRUE(ix) << ix.error().text();
    return std::move(*ix);
  }
  fs::path dir() const { return embedding::index_dir(*ds_, "fastrp"); }
  TempDir tmp_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Nearest, ExactScanRowsAndDetails) {
  ASSERT_TRUE(ds_);
  // Nodes 1, 3 and 5 tie with the query 7; node 9 has no vector; node 6 points away.
  const auto ix = store({{1, 0}, {1, 1}, {0.6f, 0.8f}, {1, 1}, {0.8f, 0.6f}, {1, 1}, {-1, -1}, {1, 1}, {0, 1}, {0, 0}});
  auto r = similar::nearest(*ds_, ix, nullptr, 7, 4, std::nullopt);
  EXPECT_FALSE(r.approximate);
  ASSERT_EQ(r.rows.size(), 4u);
  std::vector<std::uint32_t> order;
  for (const auto& row : r.rows) order.push_back(row.node);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3, 5, 2}));  // equal similarity: smaller node first
  EXPECT_EQ(r.top_ties, 3u);
  for (const auto& row : r.rows) EXPECT_EQ(row.same_community, similar::SameGroup::Unknown);
  EXPECT_TRUE(similar::nearest(*ds_, ix, nullptr, 9, 5, std::nullopt).rows.empty());
  EXPECT_TRUE(similar::nearest(*ds_, ix, nullptr, 7, 0, std::nullopt).rows.empty());
  const auto all = similar::exact_nearest(ix, 0, 20);
  EXPECT_EQ(all.size(), 6u);  // neither itself, nor 6 (negative), 8 (orthogonal) or 9 (zero)

  // Node 8 and node 6 share 3 neighbours? 8 ~ {0, 2, 4}; 1 ~ {0, 2}; 3 ~ {2, 4}.
  const std::vector<std::uint32_t> groups = {0, 0, 1, 0, 1, 1, 1, 0, 1, 1};
  const std::vector<std::pair<std::uint32_t, float>> hits = {{1, 0.5f}, {3, 0.4f}, {8, 0.3f}, {9, 0.1f}};
  const auto rows = similar::hit_details(hits, 1, *ds_, std::span<const std::uint32_t>(groups));
  EXPECT_EQ(rows[0].shared_neighbours, 2u);  // 1 with itself: 0 and 2
  EXPECT_EQ(rows[1].shared_neighbours, 1u);  // {0,2} and {2,4}
  EXPECT_EQ(rows[2].shared_neighbours, 2u);  // {0,2} and {0,2,4}
  EXPECT_EQ(rows[3].shared_neighbours, 0u);
  EXPECT_EQ(rows[1].same_community, similar::SameGroup::Same);
  EXPECT_EQ(rows[2].same_community, similar::SameGroup::Different);
  EXPECT_STREQ(similar::same_group_text(rows[1].same_community), "yes");
  EXPECT_STREQ(similar::same_group_text(rows[2].same_community), "no");
  EXPECT_STREQ(similar::same_group_text(similar::SameGroup::Unknown), "-");
  // A node with exactly three neighbours in common, not adjacent to the query: 8 and a node
  // whose neighbours are 0, 2, 4 too would be needed; node 8's own list against itself.
  const auto self = similar::hit_details(std::vector<std::pair<std::uint32_t, float>>{{8, 1.0f}}, 8, *ds_, std::nullopt);
  EXPECT_EQ(self[0].shared_neighbours, 3u);
}

TEST_F(Nearest, IndexFilesStalenessAndDamage) {
  ASSERT_TRUE(ds_);
  std::vector<std::vector<float>> rows;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.1f, 1.0f);
  for (int i = 0; i < 10; ++i) {
    std::vector<float> r = {u(rng), u(rng), u(rng), u(rng)};
    const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    for (float& x : r) x /= len;
    rows.push_back(r);
  }
  rows[9] = {0, 0, 0, 0};
  auto ix = store(rows);

  auto none = similar::open_hnsw(*ds_, ix);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto built = similar::build_hnsw_index(*ds_, ix, std::nullopt, 16, 200);
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(*built, 9u);  // the zero row is left out
  const std::string described = slurp(dir() / "hnsw.json");
  const auto sum_of = [&](const char* file) {
    const std::string bytes = slurp(dir() / file);
    return fmt::format("{:016x}", hash::xxh3_64(bytes.data(), bytes.size()));
  };
  EXPECT_EQ(described, R"({"data_xxh3":")" + sum_of("hnsw.hnsw.data") + R"(","dataset_id":")" +
                           ds_->manifest.dataset_id + R"(","ef_construction":200,"embedding_xxh3":")" +
                           fmt::format("{:016x}", ix.fingerprint()) + R"(","graph_xxh3":")" + sum_of("hnsw.hnsw.graph") +
                           R"(","m":16,"points":9})");
  auto opened = similar::open_hnsw(*ds_, ix);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(opened->has_value());
  for (std::uint32_t q = 0; q < 9; ++q) {
    const auto a = similar::nearest(*ds_, ix, &**opened, q, 4, std::nullopt);
    const auto e = similar::nearest(*ds_, ix, nullptr, q, 4, std::nullopt);
    EXPECT_TRUE(a.approximate);
    // The index measures cosines of the decoded rows, the scan dot products of unit rows.
    ASSERT_EQ(a.rows.size(), e.rows.size()) << q;
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
      EXPECT_EQ(a.rows[i].node, e.rows[i].node) << q;
      EXPECT_EQ(a.rows[i].shared_neighbours, e.rows[i].shared_neighbours);
      EXPECT_NEAR(a.rows[i].similarity, e.rows[i].similarity, 2e-3);
    }
  }
  EXPECT_TRUE(similar::nearest(*ds_, ix, &**opened, 9, 4, std::nullopt).rows.empty());

  const std::vector<std::uint8_t> some = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1};
  auto scoped = similar::build_hnsw_index(*ds_, ix, std::span<const std::uint8_t>(some), 16, 200);
  ASSERT_TRUE(scoped);
  EXPECT_EQ(*scoped, 5u);
  auto reopened = similar::open_hnsw(*ds_, ix);
  ASSERT_TRUE(reopened && reopened->has_value());
  for (std::uint64_t id : (*reopened)->ids()) EXPECT_EQ(id % 2, 0u);
  // A node the scoped index holds is answered from it, among the scope's nodes; any other
  // (outside the scope, or the zero row 9) by the exact scan over every node.
  for (std::uint32_t q = 0; q < 10; ++q) {
    const bool indexed = some[q] && q != 9;
    const auto a = similar::nearest(*ds_, ix, &**reopened, q, 4, std::nullopt);
    EXPECT_EQ(a.approximate, indexed) << q;
    if (indexed) {
      for (const auto& row : a.rows) EXPECT_TRUE(some[row.node]) << q << " " << row.node;
    } else {
      EXPECT_EQ(a.rows, similar::nearest(*ds_, ix, nullptr, q, 4, std::nullopt).rows) << q;
    }
  }
  auto m = similar::build_hnsw_index(*ds_, ix, std::nullopt, 256, 200);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "`m` must lie in [2, 255], got 256 (it is stored in one byte)");
  // A breadth of 0 used to be raised to 1 quietly while hnsw.json recorded 0; a selection
  // of nothing used to store an index that answers every query with nothing.
  const std::string kept = slurp(dir() / "hnsw.json");
  EXPECT_EQ(similar::build_hnsw_index(*ds_, ix, std::nullopt, 16, 0).error().message(),
            "`ef` must lie in [1, \u221e), got 0");
  const std::vector<std::uint8_t> only_zero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(similar::build_hnsw_index(*ds_, ix, std::span<const std::uint8_t>(only_zero), 16, 200).error().message(),
            "the scope selects no node with a non-zero embedding: there is nothing to index");
  EXPECT_EQ(slurp(dir() / "hnsw.json"), kept);  // the earlier index stands

  const std::string good = slurp(dir() / "hnsw.json");
  auto with = [&](const std::string& text) {
    write_text(dir() / "hnsw.json", text);
    return similar::open_hnsw(*ds_, ix);
  };
  for (const std::string& stale : {std::string(R"({"dataset_id":"00","embedding_xxh3":"0"})"), std::string("[1]"),
                                  std::string(R"({"dataset_id":7})"), std::string("{}")}) {
    auto r = with(stale);
    ASSERT_TRUE(r) << stale;
    EXPECT_FALSE(r->has_value()) << stale;
  }
  auto broken = with("{not json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), DatasetError::Kind::Format);
  EXPECT_EQ(broken.error().message().rfind((dir() / "hnsw.json").string() + ": ", 0), 0u) << broken.error().message();

  // A damaged dump beside a current description fails naming the file, whether cut short
  // or changed in place; one beside a description of an earlier embedding is never read.
  write_text(dir() / "hnsw.json", good);
  for (const char* file : {"hnsw.hnsw.graph", "hnsw.hnsw.data"}) {
    const std::string whole = slurp(dir() / file);
    std::string flipped = whole;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    for (const std::string& bad : {whole.substr(0, whole.size() / 2), flipped}) {
      write_text(dir() / file, bad);
      auto damaged = similar::open_hnsw(*ds_, ix);
      ASSERT_FALSE(damaged) << file;
      EXPECT_EQ(damaged.error().kind(), DatasetError::Kind::Format);
      EXPECT_EQ(damaged.error().message().rfind((dir() / file).string() + ": checksum mismatch", 0), 0u)
          << damaged.error().message();
    }
    write_text(dir() / file, whole);
  }
  ASSERT_TRUE(similar::open_hnsw(*ds_, ix));
  rows[0] = {1, 0, 0, 0};
  ix = store(rows);  // a new embedding: its folder no longer holds the old index
  EXPECT_FALSE(fs::exists(dir() / "hnsw.json"));
  write_text(dir() / "hnsw.json", good);
  auto recomputed = similar::open_hnsw(*ds_, ix);
  ASSERT_TRUE(recomputed) << recomputed.error().text();
  EXPECT_FALSE(recomputed->has_value());
}

}  // namespace
}  // namespace zorva::analysis
