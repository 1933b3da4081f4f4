// The exports on real bundles: the edges of a scope, the subgraph table set (its fields,
// manifest and provenance, read back by the import), the graph file, the positions CSV,
// and what a cancelled or failed export leaves behind: the earlier files, no partial set.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "job_fixture.h"
#include "zorva/base/json.h"
#include "zorva/import/import.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/import/csv_rows.h"
#include "zorva/workbench/jobs/kinds.h"
#include "jobs/exports.h"


namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
using K = store::schema::PropType::Kind;
namespace fs = std::filesystem;

// The output the window checks before it starts an export, as its jobs receive it.
CheckedOutput checked(const fs::path& path, store::output::Writes writes = store::output::Writes::File) {
  // The request carries just the path and what the export writes, so a folder that already holds a
  // foreign nodes.csv passes here, unlike with the request kExportSubgraph builds below. A refusal
  // is recorded as a test failure and gives null, since moving from an empty result would be
  // undefined.
  auto out = store::output::check({path, writes});
  EXPECT_TRUE(out) << out.error().text("export");
  return out ? std::make_shared<const store::output::Output>(std::move(*out)) : nullptr;
}

// Names one level deep, folders included, sorted by the set because a directory iterator promises
// no order. Comparing the whole set also catches leftover files that a test would not think to
// name.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(InducedEdges, EachEdgeOnceUnderItsSourceFilteredByTheEdgeSelection) {
  at::TempDir dir;
  // A = 0, B = 1, C = 2: A->B, B->A, A->A, A->C.
  auto ds = at::build_graph(dir / "g.zorva", at::plain(3, true, {{0, 1}, {1, 0}, {0, 0}, {0, 2}}));
  ASSERT_TRUE(ds);
  const std::vector<std::uint32_t> ab{0, 1};
  // Edge numbers are the rows of the list above. Node 0 gives its edges 0 and 2, then node 1 gives
  // edge 1; edge 3 ends at node 2, outside the scope. The result is grouped by source and not
  // sorted by number.
  EXPECT_EQ(induced_edges(*ds, ab, nullptr), (std::vector<std::uint32_t>{0, 2, 1}));
  render::filter::WindowSelection filter;
  auto edges = std::make_shared<analysis::view::BitSet>(analysis::view::BitSet::full(4));
  // With bit 0 cleared, A->B drops out and the other edges keep their order.
  edges->reset(0);
  filter.edges = edges;
  EXPECT_EQ(induced_edges(*ds, ab, &filter), (std::vector<std::uint32_t>{2, 1}));
  const std::vector<std::uint32_t> twice{1, 1};
  // Node 1's one outgoing edge ends at node 0, which is not in the scope, so naming node 1 twice
  // still gives nothing.
  EXPECT_EQ(induced_edges(*ds, twice, nullptr), std::vector<std::uint32_t>{});
  const std::vector<std::uint32_t> a_twice{0, 0};
  // The scope is walked entry by entry: a node listed twice gives its self-loop twice. A caller
  // that wants each edge once must hand in distinct nodes.
  EXPECT_EQ(induced_edges(*ds, a_twice, nullptr), (std::vector<std::uint32_t>{2, 2}));
}

// Nodes with awkward IDs and a property named "id", which the table set must keep apart
// from the ID column.
class SubgraphExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exports below take nodes 0 to 2, so edge 3, from node 0 to node 3, is the one that falls
    // outside the scope.
    at::TestGraph g = at::plain(4, true, {{0, 1}, {1, 2}, {0, 0}, {0, 3}});
    g.text_ids = {"a,b", "q\"x", "\\N", "plain"};
    // Node 0 has no note, while node 1's note is the text \N, the same characters the tables use
    // for null. The two must stay distinguishable in the file.
    g.node_props.push_back(text_prop("note", K::Utf8, {std::nullopt, "\\N", "x,y", "line\nbreak"}));
    g.node_props.push_back(text_prop("id", K::Utf8, {"i0", "i1", "i2", "i3"}));
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    ASSERT_TRUE(ds_);
  }
  // Without an edge list the job works out the edges among the nodes itself; a list, even an empty
  // one, is written in its place. The folder and the list are captured by copy, the fixture's
  // members through this.
  JobRun export_to(const fs::path& folder, std::optional<std::vector<std::uint32_t>> edges = std::nullopt,
                   bool cancel = false) {
    return run_job("export subgraph", [&, folder, edges](const JobHandle& h, const JobSender&) {
      // The flag after the edges marks the scope as truncated, which shows up both in the closing
      // message and in the provenance record. The two texts become the name in the manifest and
      // the scope in the provenance.
      return export_subgraph(ExportSubgraphInput{checked(folder, store::output::Writes::Folder), {0, 1, 2}, edges, true,
                                                 ds_, nullptr, "test", "node set (3 nodes)", budget_},
                             h);
    }, cancel);
  }
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
  budget::SharedBudget budget_;
};

TEST_F(SubgraphExport, WritesTheTablesManifestAndProvenance) {
  // Neither "new" nor "sub" exists yet, so the export has to create both levels.
  const fs::path out = dir_ / "new" / "sub";
  const auto run = export_to(out);
  ASSERT_TRUE(run.find<msg::Info>()) << run.error();
  EXPECT_EQ(run.find<msg::Info>()->text, "exported 3 nodes and 3 edges to " + out.string() + " (truncated)");
  EXPECT_EQ(entries(out), (std::set<std::string>{"nodes.csv", "edges.csv", "manifest.json", "provenance.json"}));
  // The property "id" keeps its name and the ID column steps aside to "_id". A null is a bare \N,
  // while a text \N is quoted, be it a note or an ID; the quotes alone tell them apart.
  EXPECT_EQ(read_text(out / "nodes.csv"),
            "_id,note,id\n"
            "\"a,b\",\\N,i0\n"
            "\"q\"\"x\",\"\\N\",i1\n"
            "\"\\N\",\"x,y\",i2\n");
  // Rows follow the source nodes, so e2, node 0's self-loop, comes before e1. The edge IDs keep
  // the row numbers of the source dataset and are not renumbered.
  EXPECT_EQ(read_text(out / "edges.csv"),
            "id,source,target\n"
            "e0,\"a,b\",\"q\"\"x\"\n"
            "e2,\"a,b\",\"a,b\"\n"
            "e1,\"q\"\"x\",\"\\N\"\n");
  auto manifest = json::parse(read_text(out / "manifest.json"));
  ASSERT_TRUE(manifest);
  const json::Value& nodes = *manifest->find("nodes");
  // A reader learns the name of the ID column from here, so it must be the renamed "_id" and not
  // "id", which names a property.
  EXPECT_EQ(nodes.find("id")->find("field")->as_string(), "_id");
  EXPECT_TRUE(nodes.find("label")->is_null());
  const auto& props = nodes.find("properties")->as_object();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].first, "id");  // byte order of the names, not declaration order
  EXPECT_EQ(manifest->find("name")->as_string(), "test \u2014 subgraph");
  EXPECT_EQ(manifest->find("edges")->find("source")->as_string(), "source");
  const std::string text = read_text(out / "manifest.json");
  // The keys are in byte order with an indent of two spaces, and the text ends without a line
  // feed.
  EXPECT_TRUE(text.starts_with("{\n  \"directed\": true,\n  \"duplicate_id_policy\": \"reject\",")) << text;
  EXPECT_NE(text.back(), '\n');
  auto provenance = json::parse(read_text(out / "provenance.json"));
  ASSERT_TRUE(provenance);
  // The counts are those of the exported set: the dataset itself has four nodes and four edges.
  EXPECT_EQ(provenance->find("edges")->as_u64(), 3u);
  EXPECT_EQ(provenance->find("nodes")->as_u64(), 3u);
  EXPECT_EQ(provenance->find("null_token")->as_string(), "\\N");
  EXPECT_EQ(provenance->find("scope")->as_string(), "node set (3 nodes)");
  EXPECT_EQ(provenance->find("source_dataset")->as_string(), ds_->manifest.dataset_id);
  EXPECT_TRUE(provenance->find("truncated")->as_bool());
}

// An undirected edge goes out with its ends in ID order, and the edges in row order, whichever
// end its file wrote first.
TEST_F(SubgraphExport, AnUndirectedEdgesEndsGoOutInIdOrder) {
  // Both passes build the same graph, the second with the ends of its edges exchanged, and the two
  // edge tables must come out identical.
  std::vector<std::string> tables;
  for (const bool swapped : {false, true}) {
    at::TestGraph g = at::plain(3, false, {{0, 1}, {2, 1}, {0, 0}});
    // The IDs run against the node numbers on purpose: node 2 is "a" and node 1 is "c", so
    // ordering ends by number would give a different table from ordering them by ID.
    g.text_ids = {"b", "c", "a"};
    if (swapped)
      for (auto& e : g.edges) std::swap(e.s, e.t);
    ds_ = at::build_graph(dir_ / (swapped ? "s.zorva" : "w.zorva"), g);
    ASSERT_TRUE(ds_);
    const fs::path out = dir_ / (swapped ? "s" : "w");
    ASSERT_TRUE(export_to(out).find<msg::Info>());
    tables.push_back(read_text(out / "edges.csv"));
  }
  // Edge 1 joins nodes 2 and 1 and goes out as a,c: by number it would be c,a. The rows run e0,
  // e1, e2, where the directed table above puts node 0's self-loop ahead of e1.
  EXPECT_EQ(tables[0], "id,source,target\ne0,b,c\ne1,a,c\ne2,b,b\n");
  EXPECT_EQ(tables[1], tables[0]);
}

TEST_F(SubgraphExport, ReadsBackAsANewDatasetWithItsIdsPropertiesAndNulls) {
  const fs::path out = dir_ / "sub";
  ASSERT_TRUE(export_to(out).find<msg::Info>());
  auto options = import::pipeline::ImportOptions::defaults();
  // The import starts from the manifest, which names the tables, so this also proves that the
  // manifest and the CSV files agree on columns and null token.
  auto report = import::pipeline::run(import::pipeline::TableSetManifestSource{out / "manifest.json"},
                                      dir_ / "again.zorva", options);
  ASSERT_TRUE(report) << report.error().text();
  auto again = store::dataset::open(dir_ / "again.zorva");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->node_count(), 3u);
  EXPECT_EQ(again->edge_count(), 3u);
  EXPECT_EQ(again->manifest.name, "test \u2014 subgraph");
  // The manifest lists the properties by name, so they come back in that order.
  std::vector<std::string> names;
  for (const auto& f : again->node_props.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "note"}));
  // Nodes are looked up by ID because the new dataset may number them differently. An unknown ID
  // records a failure and goes on with node 0, so the later checks still run.
  const auto node = [&](const std::string& id) {
    auto v = store::ids::find_node(again->node_id_column, again->node_sorted.values(), id);
    EXPECT_TRUE(v) << id;
    return v.value_or(0);
  };
  // The positions 0 and 1 rest on the field order checked just above. A failed read also returns
  // nullopt, which looks like a null cell, hence the separate expectation on the read.
  const auto cell = [&](const std::string& column, std::uint32_t v) -> std::optional<std::string> {
    const std::size_t at = column == "id" ? 0 : 1;
    const std::uint64_t rows[] = {v};
    auto values = store::props::read_values(again->node_props, at, rows);
    EXPECT_TRUE(values);
    return values && !values->empty() ? values->front().second : std::nullopt;
  };
  // The bare \N comes back as a null. The quoted \N in the ID column comes back as an ordinary ID,
  // which is what lets the next two lookups succeed.
  EXPECT_EQ(cell("note", node("a,b")), std::nullopt);
  EXPECT_EQ(cell("note", node("\\N")), "x,y");
  EXPECT_EQ(cell("id", node("\\N")), "i2");
}

TEST_F(SubgraphExport, ACancelledOrFailedExportLeavesTheEarlierFilesAndNoPartialSet) {
  const fs::path out = dir_ / "sub";
  fs::create_directories(out);
  // One file has a name the export would replace, the other a name it has no use for; both must
  // survive.
  at::write_text(out / "nodes.csv", "old nodes");
  at::write_text(out / "keep.txt", "mine");
  const auto cancelled = export_to(out, std::nullopt, true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  // The single message is the one that ends the job: no Info claims an export that did not happen.
  EXPECT_EQ(cancelled.messages.size(), 1u);
  EXPECT_EQ(entries(out), (std::set<std::string>{"nodes.csv", "keep.txt"}));
  EXPECT_EQ(read_text(out / "nodes.csv"), "old nodes");

  // A new folder of a cancelled export does not stay behind.
  EXPECT_EQ(export_to(dir_ / "fresh" / "sub", std::nullopt, true).phase(), JobPhase::Cancelled);
  // The parent is checked and not just "sub": every level the export created has to go again.
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));

  // A property shard that no longer reads fails the export while writing the nodes.
  at::write_text(ds_->node_props.folder.full(ds_->node_props.shards.at(0).path), "not a shard");
  // This case comes last because the overwritten shard leaves the dataset unreadable for any
  // further export.
  const auto failed = export_to(out);
  EXPECT_EQ(failed.phase(), JobPhase::Failed);
  EXPECT_TRUE(failed.error().starts_with("export subgraph: ")) << failed.error();
  EXPECT_EQ(entries(out), (std::set<std::string>{"nodes.csv", "keep.txt"}));
  EXPECT_EQ(read_text(out / "nodes.csv"), "old nodes");
}

// A folder an earlier subgraph export wrote is known by its manifest and provenance record,
// each whole as the export writes them: the next export into it replaces its tables. The
// same records edited, or either missing, are a person's, and a folder of theirs is refused.
TEST_F(SubgraphExport, AnEarlierExportsFolderIsKnownByWhatItWrote) {
  // This first export supplies genuine records, and its nodes.csv and edges.csv stay in the folder
  // through all the cases; just the two JSON files change.
  const fs::path out = dir_ / "sub";
  ASSERT_TRUE(export_to(out).find<msg::Info>());
  const std::string manifest = read_text(out / "manifest.json"), provenance = read_text(out / "provenance.json");
  // Replaces the first match in a copy of the text. If the text is not found, replace throws for
  // npos, so a case cannot run with an unedited record by mistake.
  const auto edited = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::optional<std::string> manifest, provenance;  // none: the file is missing
    bool earlier;
  };
  // The reformatted manifest still counts, so the records are compared by their parsed content and
  // not byte for byte. A renamed graph, another table name or one extra key is enough to make the
  // folder a person's.
  const Case cases[] = {
      {"as written", manifest, provenance, true},
      {"reformatted", json::to_compact(*json::parse(manifest)), provenance, true},
      {"no provenance", manifest, std::nullopt, false},
      {"no manifest", std::nullopt, provenance, false},
      {"renamed", edited(manifest, "test \u2014 subgraph", "my graph"), provenance, false},
      {"another table", edited(manifest, "\"nodes.csv\"", "\"people.csv\""), provenance, false},
      {"a key of the user's", edited(manifest, "\"directed\"", "\"mine\": 1, \"directed\""), provenance, false},
      {"another edge rule", manifest, edited(provenance, "node-induced", "mine"), false},
      {"a table set of the user's", R"({"format": "property-graph-table-set", "name": "test \u2014 subgraph"})",
       provenance, false},
  };
  // This request comes from the export's own route and so brings the test for earlier files with
  // it, which the bare request of the helper above does not.
  const auto request = state::routes::kExportSubgraph.request(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are removed first, so that a case without one does not find the file left by
    // the case before it.
    fs::remove(out / "manifest.json");
    fs::remove(out / "provenance.json");
    if (c.manifest) at::write_text(out / "manifest.json", *c.manifest);
    if (c.provenance) at::write_text(out / "provenance.json", *c.provenance);
    // Spelled from zorva because plain fs means std::filesystem in this file.
    auto folder = zorva::fs::Dir::open(out);
    ASSERT_TRUE(folder);
    EXPECT_EQ(subgraph_written(*folder), c.earlier);
    // The recogniser was asked directly above; here the same answer must come through the check a
    // user meets. The local variable hides the helper function of the same name.
    auto checked = store::output::check(request);
    EXPECT_EQ(bool(checked), c.earlier);
    if (!checked) {
      // The refusal names nodes.csv, the table that is in the way, and not the folder.
      EXPECT_EQ(checked.error().text("subgraph"), (out / "nodes.csv").string() +
                                                       " exists and no earlier subgraph export wrote it; move it away "
                                                       "or choose another output");
    }
  }
}

TEST_F(SubgraphExport, ScopeEdgesAreWrittenAsHandedAndAnEmptyListGivesOnlyAHeader) {
  const fs::path out = dir_ / "sub";
  // Edge 3 ends at node 3, outside the exported nodes, and is still written: a list handed in is
  // not filtered by the scope.
  ASSERT_TRUE(export_to(out, std::vector<std::uint32_t>{3}).find<msg::Info>());
  EXPECT_EQ(read_text(out / "edges.csv"), "id,source,target\ne3,\"a,b\",plain\n");
  // An empty list is not the same as none: with nullopt this export would write the three edges
  // among the nodes. It also replaces the tables of the export just before.
  ASSERT_TRUE(export_to(out, std::vector<std::uint32_t>{}).find<msg::Info>());
  EXPECT_EQ(read_text(out / "edges.csv"), "id,source,target\n");
  EXPECT_EQ(json::parse(read_text(out / "provenance.json"))->find("edges")->as_u64(), 0u);
}

// The cancel flag is read before each chunk of rows: a flag raised while the first chunk
// is written ends the table after it.
TEST(TableWriter, StopsAtTheChunkAfterTheCancelRequest) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(5, true, {}));
  ASSERT_TRUE(ds);
  std::atomic<bool> cancel{false};
  import::xml_writer::StringSink out;
  const std::vector<std::uint32_t> rows{0, 1, 2, 3, 4};
  const std::string names[] = {"id"};
  // The last argument sets chunks of two rows, so the five rows fall into {0, 1}, {2, 3} and {4}.
  // No budget is passed, and the names in the header stand for the fields the callback adds ahead
  // of the properties.
  auto r = write_table_csv({out, &cancel, nullptr, "node"}, ds->node_props, rows, names,
                           [&](std::uint32_t row, std::vector<std::string>& f) {
                             f.push_back(std::to_string(row));
                             // Row 1 ends the first chunk. The flag goes up while that row is
                             // being made, yet the row is still written whole; the next look at
                             // the flag, before row 2, ends the table.
                             if (row == 1) cancel = true;
                           },
                           2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  // The header and the finished chunk stay in the sink: the writer does not take back what it
  // wrote, so discarding it is up to the caller.
  EXPECT_EQ(out.data(), "id\n0\n1\n");
}

// Eight nodes whose notes are 1 MiB texts of quotes, commas and line feeds (their lines
// half as long again once quoted), one note missing, one the null token's own text.
class LongTextExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::optional<std::string>> notes, tags;
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      // The number in front makes each note distinct, so a row written with another row's text
      // would show.
      std::string note = std::to_string(i) + ":";
      while (note.size() < (std::size_t{1} << 20)) note += "a\"b,c\nd";
      notes.push_back(i == 3 ? std::nullopt : std::optional<std::string>(std::move(note)));
      // Node 5 has the null token as its text and node 6 an empty text, which is not a null; the
      // expected table has to keep both apart from a missing value.
      tags.push_back(i == 5 ? "\\N" : i == 6 ? "" : "t" + std::to_string(i));
    }
    at::TestGraph g = at::plain(kNodes, true, {{0, 1}, {1, 2}, {2, 0}, {3, 3}, {4, 7}});
    g.node_props.push_back(text_prop("note", K::Utf8, notes));
    g.node_props.push_back(text_prop("tag", K::Utf8, tags));
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    ASSERT_TRUE(ds_);
    // The table as the field rule writes it, and its longest line.
    expected_ = "id,note,tag\n";
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      const std::string id = std::to_string(i);
      // The cells are views into id, notes and tags, so those must outlive the call below. A
      // missing note stays an empty optional and is written as a null.
      const std::optional<std::string_view> cells[] = {id, notes[i], tags[i]};
      const std::size_t before = expected_.size();
      import::csv_rows::append_row(expected_, cells);
      // Measured as the growth of the table, so quotes, doubled quotes and the line end count too.
      // The header is already in the table and is not measured.
      longest_ = std::max<std::uint64_t>(longest_, expected_.size() - before);
    }
    for (std::uint32_t i = 0; i < kNodes; ++i) rows_.push_back(i);
  }
  JobRun run(JobKind kind, const fs::path& out, budget::SharedBudget budget) {
    // The job runs under the fixed label of its kind, which is the text its errors start with; the
    // budget test relies on that.
    return run_job(std::string(fixed_label(kind)), [&, kind, out, budget](const JobHandle& h, const JobSender&) {
      if (kind == JobKind::ExportGraph) {
        ExportGraphInput input;
        input.nodes = rows_;
        input.dataset = ds_;
        input.out = checked(out);
        input.budget = budget;
        return export_graph(input, h);
      }
      // No edge list is handed in, so the job must make one itself, and that is the first thing
      // the budget has to admit.
      return export_subgraph(ExportSubgraphInput{checked(out, store::output::Writes::Folder), rows_, std::nullopt,
                                                 false, ds_, nullptr, "long", "whole graph", budget},
                             h);
    });
  }
  static constexpr std::uint32_t kNodes = 8;
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
  std::string expected_;
  std::uint64_t longest_ = 0;
  std::vector<std::uint32_t> rows_;
};

// What the table writer holds while it writes is its longest line and the bytes written at
// a time, admitted before it holds them; never the chunk's texts, copied twice.
TEST_F(LongTextExport, TheTableWriterHoldsTheLineItAdmitted) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
  // Collects the document without growing while the heap is watched.
  class Collecting final : public import::xml_writer::ByteSink {
   public:
    // The room is reserved before the watch on the heap begins. Otherwise the growth of this
    // buffer would be counted as memory the table writer holds.
    explicit Collecting(std::size_t room) { data_.reserve(room); }
    import::xml_writer::WriteResult write(std::string_view bytes) override {
      data_.append(bytes);
      return {};
    }
    import::xml_writer::WriteResult flush() override { return {}; }
    std::string data_;
  };
  const std::string names[] = {"id"};
  const auto ids = [](std::uint32_t row, std::vector<std::string>& f) { f.push_back(std::to_string(row)); };
  Collecting sink(expected_.size());
  // The limit of 1 GiB is far more than the table needs, so nothing is refused and the budget just
  // records its peak.
  const auto budget = reserving_only(std::uint64_t{1} << 30);
  std::uint64_t held = 0;
  {
    // The block ends the watch before the checks, whose own strings would otherwise be counted.
    const testkit::HeapPeak peak;
    ASSERT_TRUE(write_table_csv({sink, nullptr, budget, "node"}, ds_->node_props, rows_, names, ids));
    held = peak.bytes();
  }
  EXPECT_EQ(sink.data_, expected_);
  // The peak must lie between the longest line and that line plus one write's worth of bytes.
  // Below it, the writer would hold text it had not admitted; above it, it would reserve more than
  // it needs.
  EXPECT_GE(budget->peak(), longest_);
  EXPECT_LE(budget->peak(), longest_ + kTableWriteBytes);
  // All that was admitted must be given back, or later work on the same budget would be refused
  // for memory nobody holds.
  EXPECT_EQ(budget->reserved(), 0u);
  // Beyond the admitted text: the open shards' records, the row's fields and numbers.
  EXPECT_LE(held, budget->peak() + (std::uint64_t{256} << 10));
}

// Every export that writes the graph's rows is admitted before it holds them: its edge list
// before it is made, each chunk of rows before it is read. A budget that cannot hold them
// fails the job with the refusal, and no file of it is left.
TEST_F(LongTextExport, AnExportTheBudgetCannotHoldFailsAndLeavesNothing) {
  struct Case {
    JobKind kind;
    std::uint64_t limit;
    std::string_view refusal;  // none: the export is written
  };
  // The size of the edge list as the export itself reckons it, so the limits below land on either
  // side of that first admission.
  const std::uint64_t edges = induced_edges_bytes(*ds_, rows_);
  // Half the edge size stops a job at its edge list. The edge size plus half the longest line lets
  // the list through and then stops it at the rows, since a line does not fit in half its length.
  const Case cases[] = {
      {JobKind::ExportSubgraph, std::uint64_t{1} << 30, ""},
      {JobKind::ExportSubgraph, edges + longest_ / 2, "the export of nodes 1 to 8 of 8 needs "},
      {JobKind::ExportSubgraph, edges / 2, "the edges among 8 nodes needs "},
      {JobKind::ExportGraph, edges + longest_ / 2, "the export of nodes 1 to "},
      {JobKind::ExportGraph, edges / 2, "the edges among 8 nodes needs "},
  };
  for (const Case& c : cases) {
    const std::string label(fixed_label(c.kind));
    SCOPED_TRACE(label + " under " + std::to_string(c.limit));
    const fs::path folder = dir_ / "case";
    // Each case starts from an empty folder, so whatever is found there afterwards comes from its
    // own job.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path out = folder / (c.kind == JobKind::ExportGraph ? "g.graphml" : "sub");
    const auto budget = reserving_only(c.limit);
    const auto job = run(c.kind, out, budget);
    // Checked before the cases part, because a finished job and a refused one must both return
    // everything they reserved.
    EXPECT_EQ(budget->reserved(), 0u);
    if (c.refusal.empty()) {
      ASSERT_EQ(job.phase(), JobPhase::Done) << job.error();
      EXPECT_EQ(read_text(out / "nodes.csv"), expected_);
      continue;
    }
    EXPECT_EQ(job.phase(), JobPhase::Failed);
    EXPECT_TRUE(job.error().starts_with(label + ": admission refused: " + std::string(c.refusal))) << job.error();
    EXPECT_NE(job.error().find("where more memory is free"), std::string::npos) << job.error();
    // The subgraph's own folder "sub" must be gone as well, not merely its files.
    EXPECT_EQ(entries(folder), std::set<std::string>{});
  }
}

TEST(GraphExport, WritesEitherFormatAndKeepsTheEarlierFileWhenCancelled) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", labelled(3, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_TRUE(ds);
  const auto export_graph_to = [&](fs::path path, bool graphml, bool cancel) {
    return run_job("export graph", [&, path, graphml](const JobHandle& h, const JobSender&) {
      ExportGraphInput input;
      // Of the cycle's three edges, only 0->1 has both ends among these two nodes, hence the one
      // edge in the message.
      input.nodes = {0, 1};
      input.dataset = ds;
      input.provenance = "test (dataset x) · scope: whole graph";
      input.out = checked(path);
      // The format is handed over as a flag of its own, next to the path; the calls below pair it
      // with the matching extension.
      input.graphml = graphml;
      return export_graph(input, h);
    }, cancel);
  };
  const auto gexf = export_graph_to(dir / "g.gexf", false, false);
  ASSERT_TRUE(gexf.find<msg::Info>()) << gexf.error();
  EXPECT_EQ(gexf.find<msg::Info>()->text, "exported 2 nodes and 1 edges to " + (dir / "g.gexf").string());
  EXPECT_NE(read_text(dir / "g.gexf").find("<gexf"), std::string::npos);
  ASSERT_TRUE(export_graph_to(dir / "g.graphml", true, false).find<msg::Info>());
  EXPECT_NE(read_text(dir / "g.graphml").find("<graphml"), std::string::npos);

  at::write_text(dir / "old.gexf", "earlier export");
  const auto cancelled = export_graph_to(dir / "old.gexf", false, true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  EXPECT_EQ(read_text(dir / "old.gexf"), "earlier export");
  // Listing the whole folder shows that the cancelled export left no temporary file beside the old
  // one either.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"g.zorva", "g.gexf", "g.graphml", "old.gexf"}));
}

class PositionsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    at::TestGraph g = at::plain(4, true, {});
    g.text_ids = {"\\N", "a,b", "c", "d"};
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    ASSERT_TRUE(ds_);
  }
  void store_slot() {
    // The slot is made from zeros to get a complete record for the four nodes; the positions and
    // statuses under test are then set on it directly.
    auto slot = layout::slot::from_positions(*ds_, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, "pos", "test");
    ASSERT_TRUE(slot);
    const float inf = std::numeric_limits<float>::infinity();
    // Chosen for the number format: a negative zero, a float with no exact decimal, a small value,
    // and the values that are not finite.
    slot->positions = {{2.0f, -0.0f}, {0.1f, 0.0001f}, {std::numeric_limits<float>::quiet_NaN(), inf}, {-inf, 3.0f}};
    slot->status = {0, 254, 3, 255};
    ASSERT_TRUE(layout::slot::save(*ds_, *slot));
  }
  JobRun export_to(const fs::path& path, bool cancel = false) {
    return run_job("export positions", [&, path](const JobHandle& h, const JobSender&) {
      // The job gets the dataset and no layout, so what it writes must have been saved in the
      // dataset before.
      return write_csv(ExportPositionsInput{checked(path), ds_}, h);
    }, cancel);
  }
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(PositionsExport, WritesTheStoredLayoutAndItsRecord) {
  // Runs before a slot is stored: without a layout the job fails and does not leave even a file
  // with a header.
  const auto none = export_to(dir_ / "pos.csv");
  EXPECT_EQ(none.error(), "export positions: validation error: no layout to export");
  EXPECT_FALSE(fs::exists(dir_ / "pos.csv"));

  store_slot();
  // Cancelled before it puts its files in place, it puts none there.
  const auto cancelled = export_to(dir_ / "cancelled.csv", true);
  EXPECT_FALSE(cancelled.find<msg::Info>());
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  EXPECT_FALSE(fs::exists(dir_ / "cancelled.csv"));
  EXPECT_FALSE(fs::exists(dir_ / "cancelled.meta.json"));
  const auto run = export_to(dir_ / "pos.csv");
  ASSERT_TRUE(run.find<msg::Info>()) << run.error();
  EXPECT_EQ(run.phase(), JobPhase::Done);
  EXPECT_EQ(run.find<msg::Info>()->text, "exported positions to " + (dir_ / "pos.csv").string());
  // Floats get the shortest digits that identify them, so 0.1f is 0.1, and -0 becomes 0. Status 0
  // reads as fine and 254 as packed, while 3 and 255 give their number as a level. The ID \N is
  // bare here, where the subgraph tables quote it.
  EXPECT_EQ(read_text(dir_ / "pos.csv"),
            "id,x,y,refinement_status\n"
            "\\N,2,0,fine\n"
            "\"a,b\",0.1,0.0001,packed\n"
            "c,NaN,inf,inherited-level-3\n"
            "d,-inf,3,inherited-level-255\n");
  // The record takes the table's name with .csv replaced by .meta.json.
  auto record = json::parse(read_text(dir_ / "pos.meta.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->find("dataset_id")->as_string(), ds_->manifest.dataset_id);
  const json::Value& layout = *record->find("layout");
  // An exact count: a field added to or dropped from the layout record has to be changed here too.
  EXPECT_EQ(layout.as_object().size(), 18u);
  EXPECT_EQ(layout.find("slot")->as_string(), "pos");

  // A path without an extension keeps its whole name, and .meta.json is added to it.
  ASSERT_TRUE(export_to(dir_ / "out").find<msg::Info>());
  EXPECT_TRUE(fs::exists(dir_ / "out.meta.json"));
}

}  // namespace
}  // namespace zorva::workbench::jobs
