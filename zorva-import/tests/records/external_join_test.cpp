/*
 * Runs whole table-set imports through the external sort-merge join and checks the finished
 * bundle, the counters in the report or the error text. The tests write tables and a manifest into
 * a temporary folder and go through import_manifest, with external_options setting how much memory
 * the sort gets. A small amount forces the spilling and merging that the hash join does not need,
 * so the same input must still give the same bundle. After success and failure alike, the folder
 * must hold no scratch folders.
 */
#include "records/external_join.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <random>

#include "tableimport_fixture.h"

namespace zorva::import::pipeline {
namespace {

using ::testing::ElementsAre;
using testing::BundleView;
using testing::TempDir;

// The record readers come from the test fixture, so the callers differ just in manifest,
// destination and options.
DatasetResult<ImportReport> import_manifest(const std::filesystem::path& manifest, const std::filesystem::path& dest,
                                            const ImportOptions& options) {
  return run(TableSetManifestSource{manifest}, dest, options, testing::record_readers());
}

ImportOptions external_options(std::uint64_t sort_memory) {
  ImportOptions o;
  o.join = JoinMode::External;
  o.sort_memory = sort_memory;
  return o;
}

// A shuffled graph: 300 nodes with a text and a number, 900 edges with a weight.
void write_graph(const TempDir& dir, bool jsonl, bool int_ids) {
  // The fixed seed makes repeated calls with the same flags write the same tables, so a failing
  // comparison can be run again.
  std::mt19937 rng(7);
  std::vector<int> ids(300);
  // 7919 and 100003 share no factor, so the 300 integer IDs are distinct. They also lie on both
  // sides of zero: i = 0 gives -50000, i = 12 gives 95028 - 50000 = 45028, and i = 13 wraps to
  // 2944 - 50000 = -47056.
  for (int i = 0; i < 300; ++i) ids[i] = int_ids ? (i * 7919) % 100003 - 50000 : i;
  std::shuffle(ids.begin(), ids.end(), rng);
  // JSON needs quotes around a text ID and the CSV cell does not, hence two formatters over the
  // same IDs. Both take a position in ids, not an ID.
  auto id = [&](int i) { return int_ids ? std::to_string(ids[i]) : fmt::format("\"node-{}\"", ids[i]); };
  auto csv_id = [&](int i) { return int_ids ? std::to_string(ids[i]) : fmt::format("node-{}", ids[i]); };
  std::string nodes = jsonl ? "" : "id,label,size\n";
  std::string edges = jsonl ? "" : "s,t,w\n";
  for (int i = 0; i < 300; ++i) {
    nodes += jsonl ? fmt::format("{{\"id\":{},\"label\":\"L{}\",\"size\":{}}}\n", id(i), i % 17, i)
                   : fmt::format("{},L{},{}\n", csv_id(i), i % 17, i);
  }
  // Endpoints are drawn as positions from 0 to 299 and turned into IDs by the formatters, so no
  // edge refers to a missing node. Self-loops and parallel edges can occur, and the import must
  // keep them to reach 900.
  std::uniform_int_distribution<int> pick(0, 299);
  for (int e = 0; e < 900; ++e) {
    int a = pick(rng), b = pick(rng);
    edges += jsonl ? fmt::format("{{\"s\":{},\"t\":{},\"w\":{}.5}}\n", id(a), id(b), e % 9)
                   : fmt::format("{},{},{}.5\n", csv_id(a), csv_id(b), e % 9);
  }
  std::string ext = jsonl ? "jsonl" : "csv";
  dir.write("n." + ext, nodes);
  dir.write("e." + ext, edges);
  // Doubled braces are fmt's escape for a literal brace. {0} is the file extension, which doubles
  // as the format name, and {1} is the declared ID type.
  dir.write("graph.json", fmt::format(R"({{"format": "property-graph-table-set", "format_version": 1, "directed": true,
    "nodes": {{"path": "n.{0}", "format": "{0}", "id": {{"field": "id", "type": "{1}"}}, "label": "label",
              "properties": {{"label": {{"type": "utf8"}}, "size": {{"type": "int64"}}}}}},
    "edges": {{"path": "e.{0}", "format": "{0}", "source": "s", "target": "t",
              "properties": {{"w": {{"type": "float64"}}}}, "roles": {{"weight": {{"field": "w", "kind": "count"}}}}}}}})",
                                      ext, int_ids ? "int64" : "utf8"));
}

TEST(ExternalJoin, TinySortMemoryGivesTheSameBundleAsTheHashJoin) {
  // Text and integer IDs are both needed because they order differently: 9 is below 10 as a number
  // and above it as text.
  for (bool jsonl : {false, true}) {
    for (bool int_ids : {false, true}) {
      SCOPED_TRACE(fmt::format("jsonl {} int ids {}", jsonl, int_ids));
      TempDir dir;
      write_graph(dir, jsonl, int_ids);
      ImportOptions hash_options;
      hash_options.join = JoinMode::Hash;
      auto hash = import_manifest(dir.path() / "graph.json", dir.path() / "hash.zorva", hash_options);
      ASSERT_TRUE(hash) << hash.error().text();
      // A few entries per run: hundreds of runs, merged through intermediate passes.
      auto ext = import_manifest(dir.path() / "graph.json", dir.path() / "ext.zorva", external_options(200));
      ASSERT_TRUE(ext) << ext.error().text();

      EXPECT_EQ(ext->join, JoinMode::External);
      EXPECT_EQ(ext->nodes, 300u);
      EXPECT_EQ(ext->edges, 900u);
      // The hash join uses no scratch space. A positive count from the other import proves that it
      // went through files on disk.
      EXPECT_EQ(hash->scratch_bytes, 0u);
      EXPECT_GT(ext->scratch_bytes, 0u);
      EXPECT_EQ(testing::bundle_files(hash->dataset), testing::bundle_files(ext->dataset));
      auto a = store::dataset::open(hash->dataset);
      auto b = store::dataset::open(ext->dataset);
      ASSERT_TRUE(a && b);
      // The dataset ID has to match although the recorded join policy differs, so the choice of
      // join must not feed into the ID.
      EXPECT_EQ(a->manifest.dataset_id, b->manifest.dataset_id);
      EXPECT_EQ(a->manifest.provenance.policies.at("join"), "hash");
      EXPECT_EQ(b->manifest.provenance.policies.at("join"), "external-sort-merge");
      EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
    }
  }
}

// One small import and its outcome. An empty error means the import must succeed and the later
// expectations are compared; otherwise they are not looked at. Rows are filled by position, so
// format stands last and the CSV rows can leave it out.
struct ExternalCase {
  std::string name;
  std::string policies;
  std::string nodes;  // id,x (x utf8, nullable)
  std::string edges;  // s,t
  std::string error;
  std::uint32_t restarts = 0;
  std::vector<std::string> node_ids;
  std::vector<std::string> edges_out;
  std::string diagnostics;
  std::string format = "csv";
};

TEST(ExternalJoin, PoliciesAfterTheWholeInputIsSeen) {
  const std::vector<ExternalCase> cases = {
      // Found only once every node is sorted, the later record is still named by its line.
      {"duplicate reject names the file and line", "", "id,x\na,1\n\"b\nc\",2\na,3\n", "s,t\na,a\n",
       "validation error: node record at {dir}/n.csv:5: duplicate node ID a", 0, {}, {}, ""},
      {"duplicate keep-first restarts once", R"("duplicate_id_policy": "keep-first")", "id,x\na,1\nb,2\na,3\nb,4\n",
       "s,t\na,b\n", "", 1, {"a", "b"}, {"a>b"},
       R"j({"entity":"nodes","kind":"duplicate_dropped","location":4,"message":"later record with an existing node ID dropped (keep-first)"})j" "\n"
       R"j({"entity":"nodes","kind":"duplicate_dropped","location":5,"message":"later record with an existing node ID dropped (keep-first)"})j" "\n"},
      // The second edge record spans two lines: the refusal names the third record's own line.
      {"missing reject names the file and line", "", "id,x\na,1\n\"a\nb\",2\n", "s,t\na,a\n\"a\nb\",a\na,z\n",
       "validation error: edge record at {dir}/e.csv:5: references missing node ID z", 0, {}, {}, ""},
      {"both ends missing listed once", R"("missing_endpoint_policy": "drop-edge")", "id,x\na,1\n", "s,t\ny,z\na,a\n",
       "", 1, {"a"}, {"a>a"},
       R"j({"entity":"edges","kind":"missing_endpoint_dropped","location":2,"message":"edge with a missing endpoint dropped"})j" "\n"},
      {"one placeholder per missing ID", R"("missing_endpoint_policy": "placeholder")", "id,x\nb,1\n",
       "s,t\nb,z\nz,b\nz,z\na,b\n", "", 0, {"b", "a", "z"}, {"b>z", "z>b", "z>z", "a>b"},
       R"j({"entity":"edges","kind":"placeholder_node_created","location":0,"message":"placeholder for missing endpoint a"})j" "\n"
       R"j({"entity":"edges","kind":"placeholder_node_created","location":0,"message":"placeholder for missing endpoint z"})j" "\n"},
      {"duplicates, then missing endpoints", R"("duplicate_id_policy": "keep-first", "missing_endpoint_policy": "drop-edge")",
       "id,x\na,1\na,2\n", "s,t\na,q\na,a\n", "", 2, {"a"}, {"a>a"},
       R"j({"entity":"nodes","kind":"duplicate_dropped","location":3,"message":"later record with an existing node ID dropped (keep-first)"})j" "\n"
       R"j({"entity":"edges","kind":"missing_endpoint_dropped","location":2,"message":"edge with a missing endpoint dropped"})j" "\n"},
      // JSON-lines tables count their blank lines.
      {"jsonl duplicate reject names the line", "", "{\"id\":\"a\"}\n\n{\"id\":\"b\"}\n{\"id\":\"a\"}\n",
       "{\"s\":\"a\",\"t\":\"b\"}\n", "validation error: node record at {dir}/n.jsonl:4: duplicate node ID a", 0, {}, {},
       "", "jsonl"},
      {"jsonl missing reject names the line", "", "{\"id\":\"a\"}\n",
       "{\"s\":\"a\",\"t\":\"a\"}\n\n\n{\"s\":\"a\",\"t\":\"z\"}\n",
       "validation error: edge record at {dir}/e.jsonl:4: references missing node ID z", 0, {}, {}, "", "jsonl"},
  };
  for (const auto& c : cases) {
    // With one byte the sort can hold next to nothing, with 1 MiB it holds these inputs whole.
    // Results and messages must not depend on which it was.
    for (std::uint64_t sort_memory : {std::uint64_t{1}, std::uint64_t{1} << 20}) {
      SCOPED_TRACE(c.name + " sort memory " + std::to_string(sort_memory));
      TempDir dir;
      dir.write("n." + c.format, c.nodes);
      dir.write("e." + c.format, c.edges);
      // The policies of a row are bare manifest members, so a comma is appended when there are
      // some and nothing is inserted when there are none.
      auto manifest = dir.write("graph.json", fmt::format(R"({{"format": "property-graph-table-set",
        "format_version": 1, "directed": true, {0}
        "nodes": {{"path": "n.{1}", "format": "{1}", "id": {{"field": "id", "type": "utf8"}},
                  "properties": {{"x": {{"type": "utf8"}}}}}},
        "edges": {{"path": "e.{1}", "format": "{1}", "source": "s", "target": "t"}}}})",
                                                           c.policies.empty() ? "" : c.policies + ",", c.format));
      auto report = import_manifest(manifest, dir.path() / "out", external_options(sort_memory));
      // Checked ahead of the branch so that it covers refused imports as well as finished ones.
      EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
      if (!c.error.empty()) {
        ASSERT_FALSE(report);
        std::string want = c.error;
        if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path().string());
        EXPECT_EQ(report.error().text(), want);
        // Just the three inputs remain: a refusal must not leave the destination behind.
        EXPECT_THAT(testing::folder_names(dir.path()), ElementsAre("e." + c.format, "graph.json", "n." + c.format));
        continue;
      }
      ASSERT_TRUE(report) << report.error().text();
      // Each kind of drop costs one restart, however many records it drops: two duplicates give 1,
      // duplicates plus a missing endpoint give 2, and placeholders give 0.
      EXPECT_EQ(report->restarts, c.restarts);
      BundleView v = testing::view_bundle(report->dataset);
      // The order is part of the expectation. Nodes from the table keep their input order and
      // placeholders follow in ID order, which gives b, a, z.
      EXPECT_EQ(v.nodes, c.node_ids);
      EXPECT_EQ(v.edges, c.edges_out);
      EXPECT_EQ(v.diagnostics, c.diagnostics);
    }
  }
}

TEST(ExternalJoin, CancelledImportLeavesNothing) {
  TempDir dir;
  write_graph(dir, false, false);
  ImportOptions o = external_options(1024);
  // The flag is raised before the import starts, so the outcome does not depend on timing.
  o.cancel->store(true);
  auto report = import_manifest(dir.path() / "graph.json", dir.path() / "out", o);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_THAT(testing::folder_names(dir.path()), ElementsAre("e.csv", "graph.json", "n.csv"));
  EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
}

TEST(ExternalJoin, MemoryBudgetRefusalNamesTheImport) {
  TempDir dir;
  write_graph(dir, false, false);
  ImportOptions o = external_options(1 << 20);
  // The budget is no larger than the sort memory, which leaves no room for anything else the
  // import has to reserve.
  o.budget = budget::MemoryBudget::make(1 << 20);
  auto report = import_manifest(dir.path() / "graph.json", dir.path() / "out", o);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), DatasetError::Kind::Admission);
  // Just the start of the message is compared, so the number of bytes asked for may change without
  // breaking the test.
  EXPECT_THAT(report.error().text(),
              ::testing::StartsWith("admission refused: the import of " + (dir.path() / "graph.json").string() +
                                    " needs "));
  // A refused import has to give back whatever it had reserved.
  EXPECT_EQ(o.budget->reserved(), 0u);
  EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
}

// A missing path counts as zero bytes and is passed over on removal, so a cleanup list may name
// files that do not exist.
TEST(ExternalJoin, FilesHelpersIgnoreWhatIsMissing) {
  TempDir dir;
  auto a = dir.write("a.run", "12345");
  std::vector<std::filesystem::path> files{a, dir.path() / "missing.run"};
  EXPECT_EQ(files_bytes(files), 5u);
  remove_files(files);
  EXPECT_FALSE(std::filesystem::exists(a));
}

}  // namespace
}  // namespace zorva::import::pipeline
