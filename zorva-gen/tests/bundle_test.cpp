#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gen_test_dir.h"
#include "zorva/testkit/process.h"
#include "zorva/gen/bundle.h"
#include "zorva/import/import.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "declarations.h"
#include "edges.h"

namespace zorva::gen {
namespace {

namespace stdfs = std::filesystem;
using testing::GenDir;

// What a bundle holds, as texts; property cells by name, whatever the column order.
struct View {
  std::string dataset_id;
  std::string name;
  std::uint64_t nodes = 0, edges = 0;
  std::vector<std::string> node_ids, edge_ids, endpoints, node_rows, edge_rows;
  std::vector<float> weights;
  std::vector<std::int64_t> times;
  std::vector<std::uint16_t> types;
  std::optional<std::string> label_field;
  std::string roles;
};

std::string row_text(const store::props::PropTable& t, std::uint64_t row) {
  auto cells = store::props::row_values(t, row);
  if (!cells) return "error: " + cells.error().text();
  std::sort(cells->begin(), cells->end());
  std::string s;
  for (const auto& [name, v] : *cells) s += name + "=" + v.value_or("-") + ",";
  return s;
}

View view(const stdfs::path& p) {
  View v;
  auto ds = store::dataset::open(p);
  EXPECT_TRUE(ds.has_value()) << (ds ? "" : ds.error().text());
  if (!ds) return v;
  v.dataset_id = ds->manifest.dataset_id;
  v.name = ds->manifest.name;
  v.nodes = ds->node_count();
  v.edges = ds->edge_count();
  v.label_field = ds->manifest.nodes.label_field;
  v.roles = json::to_text(json::to_value(ds->manifest.edge_semantics));
  for (std::uint32_t i = 0; i < v.nodes; ++i) {
    v.node_ids.push_back(store::ids::node_id_text(*ds, i));
    if (!ds->node_props.fields.empty()) v.node_rows.push_back(row_text(ds->node_props, i));
  }
  for (std::uint32_t e = 0; e < v.edges; ++e) {
    v.endpoints.push_back(std::to_string(ds->src.values()[e]) + ">" + std::to_string(ds->dst.values()[e]));
    if (ds->edge_id_column) v.edge_ids.push_back(store::ids::edge_id_text(*ds, e));
    if (!ds->edge_props.fields.empty()) v.edge_rows.push_back(row_text(ds->edge_props, e));
  }
  if (ds->weight) v.weights.assign(ds->weight->values().begin(), ds->weight->values().end());
  if (ds->t0) v.times.assign(ds->t0->values().begin(), ds->t0->values().end());
  if (ds->etype) v.types.assign(ds->etype->values().begin(), ds->etype->values().end());
  return v;
}

class Bundle : public GenDir {
 protected:
  stdfs::path build(const GeneratorParams& p, const std::string& name) {
    auto r = build_bundle(p, dir_ / name);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return dir_ / name;
  }
  stdfs::path import(const import::pipeline::ImportSource& source, const std::string& name) {
    import::pipeline::Readers readers;
    readers.records = import::pipeline::import_record_source;
    auto r = import::pipeline::run(source, dir_ / name, import::pipeline::ImportOptions::defaults(), readers);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return dir_ / name;
  }
};

GeneratorParams small(Topology t, std::uint64_t n, std::uint64_t m) {
  GeneratorParams p;
  p.topology = t;
  p.nodes = n;
  p.edges = m;
  p.community_size = 10;
  p.seed = 3;
  return p;
}

TEST_F(Bundle, EachFileFormatReimportsIntoTheDirectBundle) {
  GeneratorParams p = small(Topology::Mixed, 400, 3000);
  p.explicit_edge_ids = true;  // the tables carry edge IDs
  const View direct = view(build(p, "direct.zorva"));
  ASSERT_EQ(direct.nodes, 400u);
  ASSERT_EQ(direct.edges, 3000u);
  EXPECT_EQ(direct.name, "mixed-400-3000");
  EXPECT_EQ(direct.label_field, "label");
  EXPECT_EQ(direct.node_ids[7], "n0000000000000000000007");
  EXPECT_EQ(direct.edge_ids[2999], "e0000000000000000002999");
  EXPECT_EQ(direct.weights.size(), 3000u);
  EXPECT_EQ(direct.times.size(), 3000u);

  struct Case {
    GenFileFormat format;
    const char* folder;
    bool node_link;
  };
  std::vector<std::string> dataset_ids;
  for (const Case c : {Case{GenFileFormat::Csv, "csv", false}, Case{GenFileFormat::Jsonl, "jsonl", false},
                       Case{GenFileFormat::NodeLink, "nl", true}}) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(generate(p, dir_ / c.folder, c.format).has_value());
    const stdfs::path bundle =
        c.node_link ? import(import::pipeline::NodeLinkSource{dir_ / c.folder / "graph.nodelink.json"},
                             std::string(c.folder) + ".zorva")
                    : import(import::pipeline::TableSetManifestSource{dir_ / c.folder / "graph.json"},
                             std::string(c.folder) + ".zorva");
    const View back = view(bundle);
    EXPECT_EQ(back.nodes, direct.nodes);
    EXPECT_EQ(back.edges, direct.edges);
    EXPECT_EQ(back.node_ids, direct.node_ids);
    EXPECT_EQ(back.edge_ids, direct.edge_ids);
    EXPECT_EQ(back.endpoints, direct.endpoints);
    EXPECT_EQ(back.node_rows, direct.node_rows);
    EXPECT_EQ(back.edge_rows, direct.edge_rows);
    for (std::size_t i = 0; i < back.weights.size() && i < direct.weights.size(); ++i) {
      if (std::isnan(direct.weights[i])) {
        EXPECT_TRUE(std::isnan(back.weights[i])) << i;
      } else {
        EXPECT_EQ(back.weights[i], direct.weights[i]) << i;
      }
    }
    EXPECT_EQ(back.weights.size(), direct.weights.size());
    EXPECT_EQ(back.times, direct.times);
    EXPECT_EQ(back.types, direct.types);
    EXPECT_EQ(back.roles, direct.roles);
    EXPECT_EQ(back.label_field, direct.label_field);
    // The tables declare their properties in key order, the direct build in its own, so
    // the two bundles hold the same values in differently ordered columns; the two table
    // formats give the same bundle.
    dataset_ids.push_back(back.dataset_id);
  }
}

TEST_F(Bundle, WithoutPropertiesOrEdgeIdsTheBundleHoldsTopologyOnly) {
  GeneratorParams p = small(Topology::BowTie, 100, 250);
  p.properties = false;
  const stdfs::path path = build(p, "bare.zorva");
  const View v = view(path);
  EXPECT_EQ(v.name, "bowtie-100-250");
  EXPECT_EQ(v.node_ids[7], "n0000000000000000000007");
  EXPECT_TRUE(v.node_rows.empty());
  EXPECT_TRUE(v.edge_rows.empty());
  EXPECT_TRUE(v.edge_ids.empty());
  EXPECT_TRUE(v.weights.empty());
  EXPECT_FALSE(v.label_field.has_value());
  auto ds = store::dataset::open(path);
  ASSERT_TRUE(ds.has_value());
  EXPECT_TRUE(ds->manifest.nodes.fields.empty());
  EXPECT_FALSE(ds->edge_id_column.has_value());
  EXPECT_EQ(ds->manifest.provenance.tool, "zorva-gen 1.4.0");
  EXPECT_EQ(ds->manifest.provenance.generator, params_json(p));
  EXPECT_TRUE(ds->manifest.provenance.sources.empty());
  EXPECT_GT(ds->manifest.provenance.created_unix, 0u);
}

TEST_F(Bundle, RefusalsLeaveThePathAsItWas) {
  // Sizes and the budget are refused before anything exists at the path.
  auto r = build_bundle(small(Topology::Mixed, 0, 5), dir_ / "none.zorva");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "validation error: cannot generate edges without nodes");
  // The generator makes 2^32 - 1 of each; a bundle keeps the all-ones index for "none".
  const std::pair<GeneratorParams, const char*> too_many[] = {
      {small(Topology::Mixed, 4294967295ull, 0), "nodes = 4294967295 exceeds what a bundle holds (at most 4294967294)"},
      {small(Topology::Mixed, 10, 4294967295ull),
       "edges = 4294967295 exceeds what a bundle holds (at most 4294967294)"},
  };
  for (const auto& [p, text] : too_many) {
    r = build_bundle(p, dir_ / "none.zorva");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Limit);
    EXPECT_EQ(r.error().text(), std::string("limit exceeded: ") + text);
  }
  GenOptions tight;
  tight.budget = budget::MemoryBudget::make(100);
  r = build_bundle(small(Topology::Mixed, 10, 100), dir_ / "none.zorva", tight);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
  EXPECT_FALSE(stdfs::exists(dir_ / "none.zorva"));

  // A bundle another writer holds is refused and stays as it was.
  const stdfs::path held = build(small(Topology::Chain, 20, 30), "held.zorva");
  const View before = view(held);
  // Without leave to replace it, an existing bundle is refused as well.
  r = build_bundle(small(Topology::Chain, 20, 40), held);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  GenOptions replacing;
  replacing.replace = true;
  auto lock = store::dataset::acquire_writer_lock(held, "another writer");
  ASSERT_TRUE(lock.has_value());
  r = build_bundle(small(Topology::Chain, 20, 40), held, replacing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::WriterBusy);
  EXPECT_EQ(view(held).edges, before.edges);
  // Once released, the same build replaces it.
  lock = fail(DatasetError::other("released"));
  ASSERT_TRUE(build_bundle(small(Topology::Chain, 20, 40), held, replacing).has_value());
  EXPECT_EQ(view(held).edges, 40u);

  // A folder of something else is never replaced.
  stdfs::create_directories(dir_ / "mine");
  std::ofstream(dir_ / "mine" / "notes.txt") << "keep";
  r = build_bundle(small(Topology::Chain, 20, 40), dir_ / "mine");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(slurp(dir_ / "mine" / "notes.txt"), "keep");
}

// The node arrays and the property cells are admitted with the endpoint arrays, at once and
// before anything is made: a run whose whole need the budget cannot hold is refused naming
// it, and leaves nothing (no staging folder, no lock, no bundle).
TEST_F(Bundle, AllTheBuildHoldsIsAdmittedBeforeAnyWork) {
  struct Case {
    std::uint64_t nodes, edges;
    bool properties;
    const char* need;
  };
  const Case cases[] = {
      {3'000'000, 10, false, "a bundle of 3000000 nodes and 10 edges needs 0.12 GiB"},
      // Without their properties the next two would fit.
      {1'000'000, 10, true, "a bundle of 1000000 nodes and 10 edges needs 0.10 GiB"},
      {10, 2'000'000, true, "a bundle of 10 nodes and 2000000 edges needs 0.12 GiB"},
      {10, 15'000'000, false, "a bundle of 10 nodes and 15000000 edges needs 0.11 GiB"},
  };
  GenOptions tight;
  tight.budget = budget::MemoryBudget::make(std::uint64_t{100} << 20);
  for (const Case& k : cases) {
    GeneratorParams p = small(Topology::Mixed, k.nodes, k.edges);
    p.properties = k.properties;
    auto r = build_bundle(p, dir_ / "big.zorva", tight);
    ASSERT_FALSE(r.has_value()) << k.need;
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
    // Without properties already, the hint does not offer to leave them out.
    EXPECT_EQ(r.error().message(),
              std::string(k.need) + "; 0.00 of 0.10 GiB already reserved; generate fewer nodes or edges, " +
                  (k.properties ? "or without properties, " : "") + "or run it where more memory is free");
    std::vector<std::string> left;
    for (const auto& e : stdfs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << k.need;
  }
  EXPECT_EQ(tight.budget->reserved(), 0u);
}

// A run killed while it builds leaves its staging folder beside the name; the next build to
// that name removes it, whether the killed run is gone or only not yet reaped.
TEST_F(Bundle, TheNextBuildClearsWhatAKilledRunLeft) {
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  const std::uint32_t owners[] = {testkit::ended_process_id(), static_cast<std::uint32_t>(zombie)};
  GenOptions replacing;
  replacing.replace = true;
  for (const std::uint32_t owner : owners) {
    SCOPED_TRACE(owner);
    const stdfs::path left = dir_ / fmt::format(".g.zorva.staging-{}-123456789", owner);
    stdfs::create_directories(left / "topology");
    std::ofstream(left / "topology" / "src.u32") << "partial";
    auto r = build_bundle(small(Topology::Chain, 20, 30), dir_ / "g.zorva", replacing);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(stdfs::exists(left));
    EXPECT_EQ(view(dir_ / "g.zorva").edges, 30u);
  }
  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
}

// Past one chunk of edge slots: the Release lane's. Under the sanitizers the chunks are
// covered by the topology tests, and many batches of rows by the workbench's 100,000-node
// bundle.
class BundleAtScale : public Bundle {};

TEST_F(BundleAtScale, SameBundleOnOneThreadAndOnEightAndASeedChangesIt) {
  // Past one batch of node rows and one chunk of edge slots.
  GeneratorParams p = small(Topology::Temporal, 40000, kChunkSlots + 1000);
  p.community_size = 500;
  View one, eight;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = view(build(p, "one.zorva"));
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
    eight = view(build(p, "eight.zorva"));
  }
  EXPECT_EQ(one.dataset_id, eight.dataset_id);
  EXPECT_EQ(one.endpoints, eight.endpoints);
  EXPECT_EQ(one.node_rows, eight.node_rows);
  p.seed = 4;
  const View other = view(build(p, "other.zorva"));
  EXPECT_NE(other.dataset_id, one.dataset_id);
  EXPECT_NE(other.endpoints, one.endpoints);
  EXPECT_NE(other.edge_rows, one.edge_rows);
}

}  // namespace
}  // namespace zorva::gen
