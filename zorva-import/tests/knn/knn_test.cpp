// k-nearest-neighbour table sets from vector tables written by the apache-arrow npm
// package (zorva-store/tests/arrow-peer, installed by scripts/setup.sh --test-peers;
// these tests skip without it): clustered vectors give one component per cluster, the
// tables hold the right texts, and bad tables fail with their reason.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <sys/stat.h>

#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "zorva/base/json.h"
#include "zorva/core/budget.h"
#include "zorva/import/csv_rows.h"
#include "zorva/import/knn.h"
#include "test_files.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::import::knn {
namespace {

// The peer's folder. SetUp looks for the installed package below it, and tables runs its
// write_table.mjs.
const std::filesystem::path kPeer =
    std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "arrow-peer";

// One column to write. The type is a word passed on unread to the peer's script, such as fsl32:12,
// list32, utf8 or dict, and a JSON null among the values is a null cell.
struct Column {
  std::string name, type;
  json::Value values;  // an array, one entry per row
};

// Shared by the tests that write their own tables. gtest builds a new fixture object for each
// test, so dir_ starts empty and no test sees the files of another.
class Knn : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so a machine without the package
  // gets this one message and not a string of errors from a node run that cannot work.
  void SetUp() override {
    if (!std::filesystem::exists(kPeer / "node_modules" / "apache-arrow" / "package.json")) {
      FAIL() << "the apache-arrow peer is not installed (scripts/setup.sh --test-peers)";
    }
  }

  // An Arrow IPC file holding `columns`, split into batches of these sizes.
  std::filesystem::path table(const std::string& name, const std::vector<Column>& columns,
                              std::vector<int> batches = {}) {
    // Goes through tables with a list of one, so at(0) is the path of the only file asked for.
    return tables({{name, columns, std::move(batches)}}).at(0);
  }

  // One file for the peer to write. With no batches given, all rows go into a single batch.
  struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<int> batches = {};
  };
  // Several files from one run of the peer.
  std::vector<std::filesystem::path> tables(const std::vector<Table>& wanted) {
    // The command line is node, the script, then a pair for each table: the path to write and the
    // path of the JSON spec to write it from. One process start therefore covers any number of
    // tables, which is why tests with many cases collect them first.
    std::vector<std::string> args = {"node", (kPeer / "write_table.mjs").string()};
    std::vector<std::filesystem::path> out;
    for (const Table& t : wanted) {
      json::Value::Array cols;
      for (const Column& c : t.columns) {
        json::Value v = json::Value::object();
        v.insert("name", c.name);
        v.insert("type", c.type);
        v.insert("values", c.values);
        cols.push_back(std::move(v));
      }
      std::vector<int> batches = t.batches;
      // The row count comes from the first column: four values give one batch of 4. A table needs
      // at least one column, since at(0) throws on none.
      if (batches.empty()) batches = {int(t.columns.at(0).values.as_array().size())};
      json::Value::Array sizes;
      for (int n : batches) sizes.emplace_back(n);
      json::Value doc = json::Value::object();
      doc.insert("batches", json::Value::array(std::move(sizes)));
      doc.insert("columns", json::Value::array(std::move(cols)));
      const auto spec = dir_ / (t.name + ".json");
      // The stream is a temporary, destroyed at the end of this statement, so the spec is flushed
      // and closed before the peer is started to read it.
      std::ofstream(spec) << json::to_text(doc);
      out.push_back(dir_ / t.name);
      args.push_back(out.back().string());
      args.push_back(spec.string());
    }
    auto run = testkit::run_process(args);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. The paths come back even after a failed run, and the caller then meets
    // files that may not exist.
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
  }

  // The text of a file without its line ends. A newline at the end of the file adds no empty
  // entry, so a table of n rows gives n + 1 lines with its header. A file that cannot be opened
  // gives an empty list, not an error.
  static std::vector<std::string> lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Specs, input tables and built table sets all live here, so two files of one test need
  // different names unless the later one is meant to replace the earlier.
  testkit::TempDir dir_;
};

// JSON for a vector column. An empty row stands for a null cell, not for a list of length 0; a
// test that wants an empty list has to build the JSON itself, as one case of
// BadTablesFailWithTheirReason does.
json::Value vectors(const std::vector<std::vector<double>>& rows) {
  json::Value::Array out;
  for (const auto& r : rows) {
    if (r.empty()) {
      out.emplace_back(nullptr);
      continue;
    }
    json::Value::Array v;
    for (double x : r) v.emplace_back(x);
    out.push_back(json::Value::array(std::move(v)));
  }
  return json::Value::array(std::move(out));
}

// JSON for a scalar column, with nullopt as a null cell. The caller has to name T, because a
// braced list that mixes plain values and nullopt gives the compiler nothing to deduce it from.
template <class T>
json::Value values(std::initializer_list<std::optional<T>> xs) {
  json::Value::Array out;
  for (const auto& x : xs) {
    if (x) {
      out.emplace_back(*x);
    } else {
      out.emplace_back(nullptr);
    }
  }
  return json::Value::array(std::move(out));
}

// Blobs of `per` rows around far-apart centres, in `dim` dimensions.
std::vector<std::vector<double>> blobs(int count, int per, int dim, unsigned seed) {
  // The fixed seed makes the rows repeatable from run to run. The engine's numbers are the same
  // everywhere, but the standard leaves the normal distribution's algorithm to the library, so the
  // tests rely on the shape of the blobs and not on exact values.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<std::vector<double>> rows;
  for (int b = 0; b < count; ++b) {
    for (int i = 0; i < per; ++i) {
      std::vector<double> v(static_cast<std::size_t>(dim));
      // Blob b is centred on the vector with 1 at each dimension d where d % count is b. With 3
      // blobs in 12 dimensions, blob 1 has its ones at 1, 4, 7 and 10. Two such centres are at a
      // right angle and sqrt 8, about 2.83, apart, far more than the noise of 0.05, so both
      // metrics separate them. It needs dim >= count, or a blob would be centred on the origin.
      for (int d = 0; d < dim; ++d) v[std::size_t(d)] = (d % count == b ? 1.0 : 0.0) + noise(rng);
      // Rows come out blob after blob, so row i belongs to blob i / per.
      rows.push_back(std::move(v));
    }
  }
  return rows;
}

// Components of the graph in edges.csv over `n` numbered nodes.
std::vector<int> components(const std::vector<std::string>& edge_lines, int n) {
  // A union-find forest: a node that is its own parent is the root of its component, and at the
  // start each node is alone.
  std::vector<int> parent(static_cast<std::size_t>(n));
  std::iota(parent.begin(), parent.end(), 0);
  // Walks to the root and points each visited node at its grandparent on the way, which keeps
  // later walks short. In a chain 3, 2, 1, 0 the call for 3 sets the parent of 3 to 1, steps to 1,
  // then reaches 0.
  auto find = [&](int x) {
    while (parent[std::size_t(x)] != x) x = parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
    return x;
  };
  // Starts at 1 to pass over the header line.
  for (std::size_t i = 1; i < edge_lines.size(); ++i) {
    int a = 0, b = 0;
    // Reads the two endpoints and ignores the similarity. The IDs must be whole numbers from 0 to
    // n - 1, because they index parent directly; a table with text IDs cannot be checked this way.
    EXPECT_EQ(std::sscanf(edge_lines[i].c_str(), "%d,%d,", &a, &b), 2) << edge_lines[i];
    // Joins the two roots, not the two nodes. Setting the parent of a itself would cut it off from
    // the rest of its component.
    parent[std::size_t(find(a))] = find(b);
  }
  std::vector<int> out;
  // Gives each node its root. Two nodes are in one component exactly when these numbers are equal;
  // which node became the root depends on the order of the edges and means nothing.
  for (int i = 0; i < n; ++i) out.push_back(find(i));
  return out;
}

TEST_F(Knn, BlobsBecomeOneComponentEach) {
  const int count = 3, per = 30;
  // The blobs fill rows 0 to 29, 30 to 59 and 60 to 89, while the first batch ends after row 39.
  // The second blob thus lies across two batches, and the test passes only if rows are numbered
  // through the whole table and not anew in each batch.
  const auto input = table("blobs.arrow", {{"v", "fsl32:12", vectors(blobs(count, per, 12, 7))}}, {40, 50});
  for (KnnMetric metric : {KnnMetric::Cosine, KnnMetric::Euclidean}) {
    SCOPED_TRACE(int(metric));
    // Both metrics build into the same folder, so the second pass also shows that an existing
    // table set is replaced.
    auto r = build_knn_bundle(input, "v", std::nullopt, 5, metric, dir_ / "t.knn-tables");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->rows, std::uint64_t(count * per));
    EXPECT_EQ(r->dims, 12u);
    EXPECT_EQ(r->isolated(), 0u);
    const auto edges = lines(dir_ / "t.knn-tables" / "edges.csv");
    // One line for each edge after the header. This has to hold before edges[0] is read, hence the
    // ASSERT.
    ASSERT_EQ(edges.size(), r->edges + 1);
    EXPECT_EQ(edges[0], "source,target,similarity");
    // Every row keeps 5 neighbours, and a pair found from both ends is one edge.
    EXPECT_GE(r->edges, std::uint64_t(count * per * 5 / 2));
    // 90 rows make 450 picks of a neighbour. If every pick is mutual they merge into 225 edges,
    // and if none is there are 450.
    EXPECT_LE(r->edges, std::uint64_t(count * per * 5));
    const auto comp = components(edges, count * per);
    for (int i = 0; i < count * per; ++i) {
      // The integer division gives the first row of the blob: row 47 is compared with 47 / 30 * 30
      // = 30.
      EXPECT_EQ(comp[std::size_t(i)] == comp[std::size_t(i / per * per)], true) << "row " << i;
      // Rows 30 and 60, the first of their blobs, must not be in the component of row 0.
      if (i % per == 0 && i > 0) {
        EXPECT_NE(comp[std::size_t(i)], comp[0]) << "blob " << i / per;
      }
    }
  }
}

// A Parquet vector table written by parquet-wasm: 16 well-separated blobs, row r in blob
// r % 16, read through the same vector-table interface.
TEST(KnnParquet, BlobsFromParquetBecomeOneComponentEach) {
  const auto peer = std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "parquet-peer";
  if (!std::filesystem::exists(peer / "node_modules" / "parquet-wasm" / "package.json"))
    FAIL() << "the parquet-wasm peer is not installed (scripts/setup.sh --test-peers)";
  testkit::TempDir dir;
  const auto input = dir.path() / "blobs.parquet";
  // 20 rows for each of the 16 blobs. That is more than the 5 neighbours asked for, so a row can
  // find all of them inside its own blob.
  const int rows = 320;
  auto run = testkit::run_process(
      {"node", (peer / "write_vectors.mjs").string(), input.string(), std::to_string(rows), "16", "zstd", "list", "100"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The table's own `id` column names the nodes.
  auto r = build_knn_bundle(input, "vec", std::string("id"), 5, KnnMetric::Cosine, dir.path() / "t.knn-tables");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->rows, std::uint64_t(rows));
  EXPECT_EQ(r->dims, 16u);
  std::ifstream in(dir.path() / "t.knn-tables" / "edges.csv");
  std::vector<std::string> edges;
  for (std::string l; std::getline(in, l);) edges.push_back(l);
  // This works because the table's IDs are numbers that components can use as row indexes.
  const auto comp = components(edges, rows);
  for (int i = 0; i < rows; ++i) {
    // Blobs alternate row by row here, so the first row of a blob is i % 16: row 37 is compared
    // with row 5.
    EXPECT_EQ(comp[std::size_t(i)], comp[std::size_t(i % 16)]) << "row " << i;
    if (i > 0 && i < 16) {
      EXPECT_NE(comp[std::size_t(i)], comp[0]) << "blob " << i;
    }
  }
}

// Follows one small table through every output: the result's counts, the notes on unlinked rows,
// both CSV files and the manifest. The vector column, the ID column and the date column `born` do
// not turn up as properties.
TEST_F(Knn, TablesHoldIdsPropertiesAndManifest) {
  // Four rows: two identical vectors, a null vector and an all-zero one.
  auto input = table("people.arrow",
                     {{"name", "utf8", values<std::string>({"a,b", "\\N", std::nullopt, "say \"hi\""})},
                      {"v", "list64", vectors({{1, 0}, {1, 0}, {}, {0, 0}})},
                      {"age", "int32", values<int>({30, std::nullopt, 5, -1})},
                      {"kind", "dict", values<std::string>({"x", "y", "x", std::nullopt})},
                      {"born", "date", values<int>({1, 2, 3, 4})},
                      {"key", "utf8", values<std::string>({"k1", "k,2", "\\N", "k4"})}},
                     {3, 1});
  auto r = build_knn_bundle(input, "v", std::string("key"), 3, KnnMetric::Cosine, dir_ / "p.knn-tables");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Unlinked rows are still nodes: all four are counted and written, though only two of them can
  // have an edge.
  EXPECT_EQ(r->rows, 4u);
  EXPECT_EQ(r->dims, 2u);
  EXPECT_EQ(describe_unlinked(*r, "v"),
            (std::vector<std::string>{"row 2 is not linked: its `v` is null",
                                      "row 3 is not linked: its `v` is all zeros, which has no direction for the cosine"}));
  // Rows 0 and 1 are the only ones with a usable vector. Each picks the other, and the two picks
  // become one edge although k is 3.
  EXPECT_EQ(r->edges, 1u);
  EXPECT_EQ(lines(dir_ / "p.knn-tables" / "nodes.csv"),
            // A property that reads \N is written bare and reads back as null; an ID that
            // reads \N is quoted and stays an ID.
            (std::vector<std::string>{"id,name,age,kind", "k1,\"a,b\",30,x", "\"k,2\",\\N,\\N,y",
                                      "\"\\N\",\\N,5,x", "k4,\"say \"\"hi\"\"\",-1,\\N"}));
  EXPECT_EQ(lines(dir_ / "p.knn-tables" / "edges.csv"),
            (std::vector<std::string>{"source,target,similarity", "k1,\"k,2\",1"}));
  // The manifest is compared as a whole text, so key order, indentation and the missing newline at
  // the end count too. It also pins the types: the int32 column is declared int64 and the
  // dictionary column categorical.
  std::ifstream in(r->manifest_path);
  std::stringstream text;
  text << in.rdbuf();
  // The J delimiter is needed because the name line has a closing parenthesis followed by a quote,
  // which would end a plain raw string. The input's path is spliced in as it stands, so it must
  // hold no character that JSON escapes. The graph's name starts with the input's file name
  // without its extension.
  const std::string expected = R"J({
  "directed": false,
  "duplicate_id_policy": "reject",
  "edges": {
    "format": "csv",
    "path": "edges.csv",
    "properties": {
      "similarity": {
        "type": "float64"
      }
    },
    "roles": {
      "weight": {
        "field": "similarity",
        "kind": "similarity"
      }
    },
    "source": "source",
    "target": "target"
  },
  "format": "property-graph-table-set",
  "format_version": 1,
  "id_normalization": "none",
  "invalid_record_policy": "reject",
  "missing_endpoint_policy": "reject",
  "name": "people kNN (k = 3)",
  "nodes": {
    "format": "csv",
    "id": {
      "field": "id",
      "type": "utf8"
    },
    "null_tokens": [
      "\\N"
    ],
    "path": "nodes.csv",
    "properties": {
      "age": {
        "type": "int64"
      },
      "kind": {
        "type": "categorical"
      },
      "name": {
        "type": "utf8"
      }
    }
  },
  "provenance": {
    "derived_from": ")J" + input.string() + R"J(",
    "method": "HNSW 3-nearest neighbours, cosine distance, symmetric union"
  }
})J";
  EXPECT_EQ(text.str(), expected);
}

TEST_F(Knn, SimilaritiesFollowTheMetric) {
  // Rows 0 and 1 at a right angle, row 2 opposite row 0; Euclidean distances 1, 2, sqrt 5.
  auto input = table("m.arrow", {{"v", "list32", vectors({{1, 0}, {0, 1}, {-1, 0}})}});
  struct Case {
    KnnMetric metric;
    std::vector<std::string> edges;
  };
  // With k = 2 among three rows each row picks both others, so all three pairs appear. The
  // Euclidean figures are 1 / (1 + distance): rows 0 and 2 are 2 apart and give 1 / 3, and the
  // other pairs are sqrt 2 apart and give 1 / 2.4142, about 0.4142. The last digits are those of
  // 32-bit floats.
  const Case cases[] = {
      {KnnMetric::Cosine, {"source,target,similarity", "0,1,0", "0,2,-1", "1,2,0"}},
      {KnnMetric::Euclidean, {"source,target,similarity", "0,1,0.41421354", "0,2,0.33333334", "1,2,0.41421354"}},
  };
  for (const Case& k : cases) {
    auto r = build_knn_bundle(input, "v", std::nullopt, 2, k.metric, dir_ / "m.knn-tables");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(lines(dir_ / "m.knn-tables" / "edges.csv"), k.edges);
  }
  // Asking for no neighbours is not an error. The edge table is only its header, and the node
  // table still has its header and three rows.
  auto none = build_knn_bundle(input, "v", std::nullopt, 0, KnnMetric::Cosine, dir_ / "z.knn-tables");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(lines(dir_ / "z.knn-tables" / "edges.csv"), std::vector<std::string>{"source,target,similarity"});
  EXPECT_EQ(lines(dir_ / "z.knn-tables" / "nodes.csv").size(), 4u);
}

// An all-zero vector has no direction for the cosine, and is left unlinked; under the
// Euclidean distance it is the origin, as near to others as any vector.
TEST_F(Knn, AZeroVectorIsTheOriginUnderTheEuclideanDistance) {
  auto input = table("o.arrow", {{"v", "list32", vectors({{0, 0}, {1, 0}, {0, 2}})}});
  struct Case {
    KnnMetric metric;
    std::vector<std::string> edges;
    std::uint64_t unlinked;
  };
  // With k = 1 under the Euclidean distance, row 0 is 1 from row 1 and 2 from row 2, while rows 1
  // and 2 are sqrt 5 apart. Both therefore pick row 0, giving 1 / 2 and 1 / 3, and no edge joins 1
  // and 2. Under the cosine row 0 drops out, and the other two are left with each other at a right
  // angle.
  const Case cases[] = {
      {KnnMetric::Cosine, {"source,target,similarity", "1,2,0"}, 1},
      {KnnMetric::Euclidean, {"source,target,similarity", "0,1,0.5", "0,2,0.33333334"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.metric));
    auto r = build_knn_bundle(input, "v", std::nullopt, 1, k.metric, dir_ / "o.knn-tables");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(lines(dir_ / "o.knn-tables" / "edges.csv"), k.edges);
    // Zero vectors are counted only where they cost a row its links, so the same table gives 1 for
    // the cosine and 0 for the Euclidean distance.
    EXPECT_EQ(r->zero_vectors.count, k.unlinked);
  }
}

// Cosine similarity does not depend on the vectors' lengths: products of components near
// 1e30 used to overflow (every similarity 1) and those of subnormal ones to vanish (every
// similarity 0).
TEST_F(Knn, CosineSimilarityHoldsAtEveryMagnitude) {
  const std::vector<std::vector<double>> unit = {{1, 0}, {0, 1}, {-1, 0}, {1, 1}};
  std::vector<Table> files;
  // For 32-bit floats, 3e38 is just below the largest value, about 3.4e38, and 1e-40 and 1e-44 are
  // subnormal. At 1e-44 only about seven steps above zero are left, but the nonzero components of
  // a row are of equal size and round alike, so its direction is kept.
  const std::vector<double> scales = {1.0, 1e30, 3e38, 1e-40, 1e-44};
  for (std::size_t i = 0; i < scales.size(); ++i) {
    std::vector<std::vector<double>> rows = unit;
    for (auto& r : rows)
      for (double& x : r) x *= scales[i];
    files.push_back({fmt::format("scaled{}.arrow", i), {{"v", "list64", vectors(rows)}}});
  }
  const auto inputs = tables(files);
  std::vector<std::vector<std::string>> edges;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto r = build_knn_bundle(inputs[i], "v", std::nullopt, 3, KnnMetric::Cosine, dir_ / "s.knn-tables");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->isolated(), 0u);
    // Read inside the loop, because the next scale builds into the same folder.
    edges.push_back(lines(dir_ / "s.knn-tables" / "edges.csv"));
  }
  // Four rows with k = 3 give all six pairs, so the edge list does not depend on which neighbours
  // are nearest, and the scales can be compared line by line.
  EXPECT_EQ(edges[0], (std::vector<std::string>{"source,target,similarity", "0,1,0", "0,2,-1", "0,3,0.70710677",
                                                "1,2,0", "1,3,0.70710677", "2,3,-0.7071068"}));
  for (std::size_t i = 1; i < edges.size(); ++i) {
    ASSERT_EQ(edges[i].size(), edges[0].size()) << "scale " << scales[i];
    for (std::size_t e = 1; e < edges[0].size(); ++e) {
      // Splits a line after its last comma: 0,3,0.70710677 becomes the endpoints 0,3, and the
      // number. The endpoints must match exactly, while the similarity may differ by rounding.
      const auto cut = edges[0][e].rfind(',');
      ASSERT_EQ(edges[i][e].substr(0, cut + 1), edges[0][e].substr(0, cut + 1)) << "scale " << scales[i];
      EXPECT_NEAR(std::stod(edges[i][e].substr(cut + 1)), std::stod(edges[0][e].substr(cut + 1)), 1e-6)
          << "scale " << scales[i] << ": " << edges[i][e];
    }
  }
}

// The table read and what the build holds (the index, the neighbour lists) are admitted
// against the memory budget before they are held.
TEST_F(Knn, NeighbourListsAreAdmittedUpFront) {
  auto input = table("a.arrow", {{"v", "list32", vectors({{1, 0}, {0, 1}, {1, 1}, {2, 1}})}});
  // A budget of 64 bytes is too small even for four rows of two components.
  auto refused = build_knn_bundle(input, "v", std::nullopt, 3, KnnMetric::Cosine, dir_ / "a.knn-tables", {},
                                  budget::MemoryBudget::make(64));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  // rfind with position 0 can only match at the start, so this tests for a prefix. The amount
  // needed is left out of the comparison.
  EXPECT_EQ(refused.error().message().rfind("the k-nearest-neighbour graph of " + input.string() + " needs ", 0), 0u)
      << refused.error().text();
  // The refusal comes before the output folder is made, so a refused build leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.knn-tables"));
  // The same call with 64 MiB succeeds, which shows that the budget alone caused the refusal.
  EXPECT_TRUE(build_knn_bundle(input, "v", std::nullopt, 3, KnnMetric::Cosine, dir_ / "a.knn-tables", {},
                               budget::MemoryBudget::make(std::uint64_t{64} << 20))
                  .has_value());
}

TEST_F(Knn, BadTablesFailWithTheirReason) {
  const auto two = vectors({{1, 2}, {3, 4}});
  // The ID column stands last with a default, so the cases without one can leave it out.
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::string vector, message;
    std::optional<std::string> id = std::nullopt;
  };
  // Each message is compared whole. In the overflowing case 1e300 is beyond a 32-bit float and is
  // no longer finite in a list32 column. The empty lists are built by hand because vectors would
  // turn them into nulls. Rows in the messages count from 0.
  const std::vector<Case> cases = {
      {"no such column", {{"v", "list32", two}}, "w", "validation error: no column `w`"},
      {"not a list", {{"v", "float64", values<double>({1, 2})}}, "v", "validation error: `v` is not a list of floats"},
      {"list of integers", {{"v", "listint", two}}, "v", "validation error: `v` is not a list of floats"},
      {"large list", {{"v", "largelist32", two}}, "v", "validation error: `v` is not a list of floats"},
      {"one row", {{"v", "list32", vectors({{1, 2}})}}, "v",
       "validation error: `v` needs at least two rows of equal, nonzero length"},
      {"unequal rows", {{"v", "list32", vectors({{1, 2}, {1, 2, 3}})}}, "v",
       "validation error: `v` needs at least two rows of equal, nonzero length"},
      {"empty first row",
       {{"v", "list32", json::Value::array(json::Value::Array{json::Value::array(json::Value::Array{}), json::Value::array(json::Value::Array{})})}},
       "v", "validation error: `v` needs at least two rows of equal, nonzero length"},
      {"overflowing component", {{"v", "list32", vectors({{1, 2}, {1e300, 1}})}}, "v",
       "validation error: `v` row 1 has a component that is not a finite number"},
      {"no such ID column", {{"v", "list32", two}}, "v", "validation error: no column `key`", "key"},
      {"a property named id",
       {{"v", "list32", two}, {"id", "utf8", values<std::string>({"a", "b"})}},
       "v",
       "validation error: column `id` would collide with the node ID column of the node table; give --id id to "
       "take the IDs from it, or rename it"},
      {"a row without an ID",
       {{"v", "list32", vectors({{1, 2}, {3, 4}, {5, 6}})},
        {"key", "utf8", values<std::string>({"a", std::nullopt, "c"})}},
       "v", "validation error: row 1: the ID column `key` holds no ID", "key"},
      {"an ID twice",
       {{"v", "list32", vectors({{1, 2}, {3, 4}, {5, 6}})}, {"key", "utf8", values<std::string>({"a", "b", "a"})}},
       "v", "validation error: row 2: the ID `a` is already the ID of row 0", "key"},
  };
  // All the bad tables are written by one run of the peer. Input i belongs to case i, so both
  // loops must keep the same order.
  std::vector<Table> files;
  for (std::size_t i = 0; i < cases.size(); ++i) files.push_back({fmt::format("bad{}.arrow", i), cases[i].columns});
  const auto inputs = tables(files);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.what);
    auto r = build_knn_bundle(inputs[i], k.vector, k.id, 3, KnnMetric::Cosine, dir_ / "bad.knn-tables");
    // Has to stop here on a success, since there would be no error to read below.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), k.message);
  }
}

TEST_F(Knn, DamagedFilesAreFormatErrorsNamingTheFile) {
  auto good = table("good.arrow", {{"v", "fsl32:2", vectors({{1, 2}, {3, 4}, {5, 6}})}});
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so this reads the whole file. Binary mode
    // keeps every byte as it is.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // after "format error: {path}: "
  };
  // The format has its magic at both ends. This copy loses the one at the start, and the truncated
  // case, 20 bytes shorter, loses the one at the end.
  std::string wrong_magic = bytes;
  wrong_magic[0] = 'X';
  std::string bad_footer = bytes;
  bad_footer[bytes.size() - 10] = '\x7f';  // footer length far beyond the file
  // An empty message means that only the prefix and the kind of the error are checked.
  const std::vector<Case> cases = {
      {"truncated", bytes.substr(0, bytes.size() - 20), "arrow: not an Arrow IPC file (no ARROW1 magic at its start and end)"},
      {"wrong magic", wrong_magic, "arrow: not an Arrow IPC file (no ARROW1 magic at its start and end)"},
      {"footer length", bad_footer, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto path = dir_ / "damaged.arrow";
    std::ofstream(path, std::ios::binary) << k.bytes;
    auto r = build_knn_bundle(path, "v", std::nullopt, 2, KnnMetric::Cosine, dir_ / "d.knn-tables");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format) << r.error().text();
    // Checked for every case: the error starts with its kind, the file's path and the reader's
    // name.
    EXPECT_EQ(r.error().text().rfind("format error: " + path.string() + ": arrow: ", 0), 0u) << r.error().text();
    if (!k.message.empty()) {
      EXPECT_EQ(r.error().text(), "format error: " + path.string() + ": " + k.message);
    }
  }
  // A file that is not there is an Io error, kept apart from the Format errors of a file that can
  // be read but not understood.
  auto missing = build_knn_bundle(dir_ / "none.arrow", "v", std::nullopt, 2, KnnMetric::Cosine, dir_ / "d.knn-tables");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);
  // Any case of the Parquet endings goes to the Parquet reader, whose messages name the file.
  const auto pq_path = dir_ / "data.PQ";
  // The magic is right at both ends, so the fault lies in between. The four bytes before the
  // closing magic are the footer length; here they are the text "ter ", which reads as 544,367,988
  // in a file of 22 bytes.
  std::ofstream(pq_path, std::ios::binary) << "PAR1 not a footer PAR1";
  auto pq = build_knn_bundle(pq_path, "v", std::nullopt, 2, KnnMetric::Cosine, dir_ / "d.knn-tables");
  ASSERT_FALSE(pq.has_value());
  EXPECT_EQ(pq.error().kind(), DatasetError::Kind::Format) << pq.error().text();
  EXPECT_NE(pq.error().text().find("parquet"), std::string::npos) << pq.error().text();
  EXPECT_NE(pq.error().text().find(pq_path.string()), std::string::npos) << pq.error().text();
}

// Whatever the extension picks, the table is opened as every import input is: a named
// pipe without a writer is refused at once instead of holding the open for ever, and so
// are a folder and a device. Nothing is written.
TEST_F(Knn, InputsThatAreNoFilesAreRefusedAtOnce) {
  const auto pipe_arrow = dir_ / "pipe.arrow", pipe_parquet = dir_ / "pipe.parquet", folder = dir_ / "dir.arrow";
  // An ASSERT, because without the pipe the case would only test a path that does not exist.
  ASSERT_EQ(::mkfifo(pipe_arrow.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(pipe_parquet.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  // Both extensions are tried with a pipe, so each reader's way of opening is covered. /dev/zero
  // has no extension and never ends, so reading it to its end would not return.
  const std::pair<std::filesystem::path, std::string> cases[] = {{pipe_arrow, "a device, pipe or socket"},
                                                                  {pipe_parquet, "a device, pipe or socket"},
                                                                  {folder, "a folder"},
                                                                  {"/dev/zero", "a device, pipe or socket"}};
  for (const auto& [path, what] : cases) {
    SCOPED_TRACE(path.string());
    // The path is captured as a copy named p because a lambda in C++17 cannot capture a structured
    // binding by name.
    auto r = testing::without_waiting_on(path, [&, p = path] {
      return build_knn_bundle(p, "v", std::nullopt, 2, KnnMetric::Cosine, dir_ / "f.knn-tables");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "validation error: " + path.string() + " is " + what + ", not a file to import");
  }
  // None of the refused inputs got as far as making the output folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f.knn-tables"));
}

// Text that is not UTF-8 is named by its input row, not by the tables it would be written to
// (their import would refuse it). The writer cannot make such bytes: they are patched in.
TEST_F(Knn, TextThatIsNotUtf8IsNamedByItsRow) {
  const auto v = vectors({{1, 2}, {3, 4}, {5, 6}});
  struct Case {
    const char* what;
    json::Value ids, names;
    std::string message;
  };
  // Q# marks the place to patch. It is in the third ID in one case and the second name in the
  // other, hence rows 2 and 1 in the messages.
  const std::vector<Case> cases = {
      {"an ID", values<std::string>({"a", "b", "Q#"}), values<std::string>({"x", "y", "z"}), "validation error: row 2: the ID column `key` holds text that is not UTF-8"},
      {"a property", values<std::string>({"a", "b", "c"}), values<std::string>({"x", "Q#", "z"}), "validation error: row 1: column `name` holds text that is not UTF-8"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.what);
    const auto path = table(fmt::format("text{}.arrow", i),
                            {{"v", "list32", v}, {"key", "utf8", k.ids}, {"name", "utf8", k.names}});
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find("Q#");
    ASSERT_NE(at, std::string::npos);
    // The marker must occur exactly once, or the patch could hit other bytes of the file and the
    // test would fail for another reason.
    ASSERT_EQ(bytes.find("Q#", at + 1), std::string::npos);
    // Two bytes replace two bytes, so the offsets and lengths stored in the file stay right and
    // only the text is bad. Neither 0xFF nor 0xFE can occur in UTF-8.
    bytes.replace(at, 2, "\xff\xfe");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto r = build_knn_bundle(path, "v", std::string("key"), 2, KnnMetric::Cosine, dir_ / "t.knn-tables");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), k.message);
  }
}

// The vector table of the Arrow reader's corpus, as the npm writer made it: row 1's `vec`
// is null, so it is the one row without neighbours; every other row has min(k, 3).
TEST(KnnCorpus, OnlyTheNullRowIsLeftUnlinked) {
  const auto input =
      std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-store" / "fuzz" / "corpus" / "arrow_reader" / "peer-vectors.arrow";
  testkit::TempDir dir;
  for (KnnMetric metric : {KnnMetric::Cosine, KnnMetric::Euclidean}) {
    // Four of the five rows have a vector, so a row can have 3 neighbours at most, and k = 4 asks
    // for more than there are.
    for (std::uint64_t k = 1; k <= 4; ++k) {
      SCOPED_TRACE(fmt::format("metric {} k {}", int(metric), k));
      auto r = build_knn_bundle(input, "vec", std::nullopt, k, metric, dir.path() / "p.knn-tables");
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->rows, 5u);
      EXPECT_EQ(describe_unlinked(*r, "vec"), std::vector<std::string>{"row 1 is not linked: its `vec` is null"});
      std::ifstream in(dir.path() / "p.knn-tables" / "edges.csv");
      // Neighbours by row. Each edge is written once, so it is entered at both of its ends.
      std::vector<std::set<int>> linked(5);
      std::string l;
      // Drops the header line.
      std::getline(in, l);
      for (int a = 0, b = 0; std::getline(in, l);) {
        ASSERT_EQ(std::sscanf(l.c_str(), "%d,%d,", &a, &b), 2) << l;
        linked[std::size_t(a)].insert(b);
        linked[std::size_t(b)].insert(a);
      }
      // At least, not exactly: a row also gains links from rows that picked it without being
      // picked back. For row 1 this bound says nothing, and the check after the loop covers it.
      for (std::size_t row = 0; row < 5; ++row)
        EXPECT_GE(linked[row].size(), row == 1 ? 0u : std::min<std::size_t>(k, 3)) << row;
      EXPECT_TRUE(linked[1].empty());
    }
  }
}

TEST(KnnUnlinked, RowsAreNamedUpToFive) {
  struct Case {
    std::uint64_t count;
    std::string line;
  };
  const Case cases[] = {
      {0, ""},
      {1, "row 3 is not linked: its `v` is null"},
      {2, "2 rows are not linked (rows 3 and 4): their `v` is null"},
      {5, "5 rows are not linked (rows 3, 4, 5, 6 and 7): their `v` is null"},
      {7, "7 rows are not linked (rows 3, 4, 5, 6, 7 and 2 more): their `v` is null"},
  };
  for (const Case& c : cases) {
    // Filled by hand without a build, since describe_unlinked needs only the counted rows. They
    // start at 3, so 7 rows are 3 to 9: five are named and 8 and 9 become "2 more".
    KnnTables t;
    for (std::uint64_t i = 0; i < c.count; ++i) t.null_vectors.add(3 + i);
    const auto lines = describe_unlinked(t, "v");
    // An empty line in the case stands for no message at all, not for one empty message.
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.count;
  }
}

TEST(KnnCsv, FieldsAreQuotedOnlyWhenNeeded) {
  // A comma, a quote, a line feed or a carriage return forces quotes, and a quote inside is
  // doubled. So does a text of exactly \N, which would read back as null if bare; \N2 is no null
  // token and stays bare, as does the empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"}, {"", ""},           {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""}, {"\\N", "\"\\N\""}, {"\\N2", "\\N2"},
  };
  // append_field adds to the end of its string, so each case starts with a new one.
  for (const auto& [in, out] : cases) {
    std::string field;
    csv_rows::append_field(field, in);
    EXPECT_EQ(field, out) << in;
  }
}

}  // namespace
}  // namespace zorva::import::knn
