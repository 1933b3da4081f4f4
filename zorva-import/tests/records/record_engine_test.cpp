/*
 * Runs whole imports of small node-link documents and checks how each run ends. `run_engine`
 * writes the document, scans it into a plan, fills a `RecordImport` and gives it to
 * `import_records`. The outcome is either a `RecordsRestart`, which lists the ordinals to leave
 * out of a new run, or a `RecordsFinished` with counts, samples and the bundle. Where a test loops
 * over `external`, the in-memory and the sorted join must give the same outcome.
 */
#include "records/record_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/nodelink_plan.h"
#include "test_files.h"

namespace zorva::import::pipeline {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// One engine run over a node-link document, resolving as the plan and flags say.
DatasetResult<RecordsOutcome> run_engine(const TempDir& dir, const std::string& doc, decl::EndpointPolicy missing,
                                         bool external, std::shared_ptr<OrdinalSet> edge_drops = nullptr) {
  auto path = dir.write("g.json", doc);
  auto scanned = scan_node_link(path, {});
  if (!scanned) return fail(std::move(scanned.error()));
  // The policy has to go in before the scan result moves into the plan, which is const from then
  // on.
  scanned->missing_endpoint_policy = missing;
  auto plan = std::make_shared<const RecordsPlan>(std::move(*scanned));
  auto b = store::builder::create(dir.path() / "out", "g", true, {{}, std::nullopt, store::schema::IdType::I64},
                                  {{}, std::nullopt, store::schema::IdType::Utf8}, true);
  if (!b) return fail(std::move(b.error()));
  RecordImport s(std::move(*b));
  s.plan = plan;
  s.scratch = dir.path();
  s.external = external;
  // Without a set the member keeps the value that `RecordImport` gives it, as in a first run.
  if (edge_drops) s.edge_drops = edge_drops;
  // The external join needs its node sorter in place before the import starts. If the sorter can't
  // be made, the helper returns that error as the result of the run.
  if (external) {
    resolve::SorterOptions o;
    o.folder = dir.path();
    o.label = "nodes";
    o.budget = 64;
    auto sorter = resolve::ExternalSorter::create(std::move(o));
    if (!sorter) return fail(std::move(sorter.error()));
    s.node_sorter.emplace(std::move(*sorter));
  }
  return import_records(std::move(s));
}

// Only nodes 1 and 2 exist. Links 0 and 3 miss one end each, link 1 misses both and link 2 is
// complete, so the restart lists 0, 1 and 3, in order and with 1 only once. A restart is a value
// and not an error, so `out` holds one before the variant is read.
TEST(RecordEngine, MissingEndpointsAfterParsingRestartWithSortedOrdinals) {
  // Links come first, so every endpoint waits for the nodes; link 1 misses both ends.
  const std::string doc = R"({"links":[{"source":1,"target":8},{"source":9,"target":7},{"source":1,"target":1},
                                       {"source":2,"target":9}],
                              "nodes":[{"id":1},{"id":2}]})";
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "external" : "in memory");
    TempDir dir;
    auto out = run_engine(dir, doc, decl::EndpointPolicy::DropEdge, external);
    ASSERT_TRUE(out) << out.error().text();
    auto* restart = std::get_if<RecordsRestart>(&*out);
    ASSERT_TRUE(restart);
    EXPECT_TRUE(restart->nodes.empty());
    EXPECT_THAT(restart->edges, ElementsAre(0u, 1u, 3u));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out")) << "a restarting run commits nothing";
  }
}

// With link 0 in the drop set only the link from 1 to 2 is left to resolve, so the run finishes.
// The listed link does not vanish silently: it is counted and sampled as an edge with a missing
// endpoint.
TEST(RecordEngine, RerunDropsTheListedEdgesAndFinishes) {
  const std::string doc = R"({"links":[{"source":1,"target":8},{"source":1,"target":2}],"nodes":[{"id":1},{"id":2}]})";
  TempDir dir;
  auto out = run_engine(dir, doc, decl::EndpointPolicy::DropEdge, false, std::make_shared<OrdinalSet>(OrdinalSet{0}));
  ASSERT_TRUE(out) << out.error().text();
  auto* done = std::get_if<RecordsFinished>(&*out);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->counts, (std::map<std::string, std::uint64_t>{{"edges.missing_endpoint_dropped", 1}}));
  ASSERT_EQ(done->samples.size(), 1u);
  EXPECT_EQ(done->samples[0].message, "edge with a missing endpoint dropped");
  EXPECT_TRUE(std::filesystem::exists(done->bundle / "diagnostics" / "import.jsonl"));
  // Only the run files of the endpoint sorter were written; each was deleted after use.
  EXPECT_GT(done->spilled, 0u);
  // The iterator does not descend, so this looks at the top level of the scratch folder, where the
  // sorter was told to work.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".run") << e.path();
  }
}

// Id 5 is named three times, once by link 0 and twice by link 1, yet one placeholder is counted.
// Its sample has location 0, the index of the first link that names it.
TEST(RecordEngine, DeferredPlaceholdersAreMadeOncePerId) {
  const std::string doc = R"({"links":[{"source":5,"target":1},{"source":5,"target":5}],"nodes":[{"id":1}]})";
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "external" : "in memory");
    TempDir dir;
    auto out = run_engine(dir, doc, decl::EndpointPolicy::Placeholder, external);
    ASSERT_TRUE(out) << out.error().text();
    auto* done = std::get_if<RecordsFinished>(&*out);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->counts, (std::map<std::string, std::uint64_t>{{"edges.placeholder_node_created", 1}}));
    EXPECT_EQ(done->samples.at(0).location, 0u);
  }
}

// The flag decides the `join` entry: true gives `external-sort-merge`, false gives `hash`. The
// whole map is compared, so a key added to the provenance must be added here too.
TEST(RecordEngine, PolicyNamesForTheProvenance) {
  RecordsPlan p;
  p.invalid_record_policy = decl::RecordPolicy::NullValue;
  p.missing_endpoint_policy = decl::EndpointPolicy::DropEdge;
  p.duplicate_id_policy = decl::DuplicatePolicy::KeepFirst;
  auto m = record_policies(p, true);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"duplicate_id_policy", "KeepFirst"},
                                                   {"edge_roles", "{}"},
                                                   {"id_normalization", "none"},
                                                   {"invalid_record_policy", "NullValue"},
                                                   {"join", "external-sort-merge"},
                                                   {"missing_endpoint_policy", "DropEdge"}}));
  EXPECT_EQ(record_policies(RecordsPlan{}, false).at("join"), "hash");
}

}  // namespace
}  // namespace zorva::import::pipeline
