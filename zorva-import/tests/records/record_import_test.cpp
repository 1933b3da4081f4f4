/*
 * Checks the decisions taken around an import: how many records to expect, which join to use, how
 * much memory and disk that needs, and when to stop. Most tests call one planning function with
 * made-up counts, so they need no large input. `run_passes` is driven by a lambda that plays the
 * engine and asks for restarts. The last test runs a real import whose rows exceed the estimate,
 * to tie the plan to the memory budget.
 */
#include "records/record_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_files.h"
#include "zorva/store/builder.h"

namespace zorva::import::pipeline {
namespace {

using testing::TempDir;

// Each line has 10 bytes, so the plain file has 100,000 bytes and 10,000 line feeds. For gzip the
// unpacked size is taken as four times the packed one and the line density of the head is applied
// to it: a packed size of 500 would give 10,000 * 2,000 / 100,000 = 200. A file that can't be read
// counts 0 and is no error.
TEST(ImportPlan, RecordEstimateScalesLineFeedsToTheFile) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 10'000; ++i) lines += "123456789\n";
  EXPECT_EQ(estimate_records(dir.write("plain.csv", lines)), 10'000u);
  auto gz = dir.write("packed.csv.gz", testing::gzip(lines));
  const std::uint64_t size = std::filesystem::file_size(gz);
  EXPECT_EQ(estimate_records(gz), 10'000 * (4 * size) / 100'000);
  EXPECT_EQ(estimate_records(dir.write("one.csv", "a,b")), 1u) << "no line feed still counts one";
  EXPECT_EQ(estimate_records(dir.path() / "missing.csv"), 0u);
}

// The counts come from the scan alone, so no file has to exist. With no input files listed, the
// disk figure contains no input bytes either.
RecordsPlan node_link_plan(std::uint64_t nodes, std::uint64_t links) {
  RecordsPlan p;
  p.shape = RecordsShape::NodeLink;
  p.scan.emplace();
  p.scan->node_count = nodes;
  p.scan->link_count = links;
  return p;
}

// Hashing takes 48 bytes a node, 8 bytes a slot and 8 bytes an edge, where the slots are a power
// of two of at least 32: no nodes and 10 edges need 0 + 256 + 80 = 336 bytes. Sorting takes two
// fixed buffers plus 8 bytes an edge, whatever the node count. `Auto` still hashes at 111,848,107
// nodes and sorts at 111,848,108, while an explicit request is kept on either side of that.
TEST(ImportPlan, JoinAndMemoryFollowTheExpectedCounts) {
  struct Case {
    std::uint64_t nodes, edges;
    JoinMode requested;
    JoinMode join;
    std::uint64_t memory;
  };
  const std::uint64_t sort = 268'435'456;
  // The `ull` suffixes matter: 48 * 111,848,107 does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {0, 10, JoinMode::Auto, JoinMode::Hash, 48 * 0 + 8 * 32 + 80},
      {111'848'107, 0, JoinMode::Auto, JoinMode::Hash, 48ull * 111'848'107 + 8ull * 268'435'456},
      {111'848'108, 5, JoinMode::Auto, JoinMode::External, 2 * sort + 40},
      {10, 5, JoinMode::External, JoinMode::External, 2 * sort + 40},
      {200'000'000, 5, JoinMode::Hash, JoinMode::Hash, 48ull * 200'000'000 + 8ull * 536'870'912 + 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes);
    ImportOptions o;
    o.join = c.requested;
    MemoryPlan m = plan_memory(node_link_plan(c.nodes, c.edges), o);
    EXPECT_EQ(m.nodes, c.nodes);
    EXPECT_EQ(m.edges, c.edges);
    EXPECT_EQ(m.join, c.join);
    EXPECT_EQ(m.memory, c.memory);
    // For 10 nodes and 5 edges this is 200 + 200 = 400 bytes; the external join adds 640 + 640 for
    // its sort files, 1,680 in all.
    std::uint64_t disk = 40 * c.edges + 20 * c.nodes;
    if (c.join == JoinMode::External) disk += 128 * c.edges + 64 * c.nodes;
    EXPECT_EQ(m.disk, disk);
  }
}

// Without a nodes table the request for the external join is overruled. The edge estimate is 9
// although there are 8 rows, because the header's line feed counts as well. The node figure of 2
// is a projection too, as the rows name nine different nodes. The disk figure adds the size of the
// input file, which is why `input_files` is filled.
TEST(ImportPlan, TableSetWithoutNodesTableAlwaysHashes) {
  TempDir dir;
  RecordsPlan p;
  p.no_nodes_table = true;
  p.edges.path = dir.write("e.csv", "s,t\na,b\nb,c\nc,d\nd,e\ne,f\nf,g\ng,h\nh,i\n");
  p.input_files = {p.edges.path};
  ImportOptions o;
  o.join = JoinMode::External;
  MemoryPlan m = plan_memory(p, o);
  EXPECT_EQ(m.join, JoinMode::Hash);
  EXPECT_EQ(m.edges, 9u);
  EXPECT_EQ(m.nodes, 2u);
  EXPECT_EQ(m.disk, std::filesystem::file_size(p.edges.path) + 40 * 9 + 20 * 2);
}

TEST(ImportPlan, DiskCheckKeepsAGibibyteInReserve) {
  EXPECT_TRUE(check_disk(5'000'000'000ull, std::nullopt)) << "unknown free space is not checked";
  EXPECT_TRUE(check_disk(1'000, 1'000 + 1'073'741'824ull));
  auto r = check_disk(2'500'000'000ull, 3'000'000'000ull);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "limit exceeded: insufficient disk space: about 2.5 GB needed (+1 GiB reserve), 3.0 GB free");
  // A small import on a small volume is told in units that show the shortfall.
  r = check_disk(2'000'000ull, 10'000'000ull);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "limit exceeded: insufficient disk space: about 2.0 MB needed (+1 GiB reserve), 10.0 MB free");
}

TEST(ImportPlan, PassesRestartAtMostThreeTimesWithGrowingDropSets) {
  struct Case {
    int restarts_before_finish;
    std::string error;
  };
  for (const Case& c : {Case{0, ""}, Case{3, ""}, Case{4, "import did not converge after restarts"}}) {
    SCOPED_TRACE(c.restarts_before_finish);
    int calls = 0;
    std::vector<std::size_t> seen;
    auto done = run_passes(nullptr, [&](const auto& nodes, const auto& edges) -> DatasetResult<RecordsOutcome> {
      // What a pass is given shows the drops gathered from all passes before it, not just from the
      // last one.
      seen.push_back(nodes->size() + edges->size());
      // `calls` is already raised inside the branch. Call 1 drops nodes 1 and 0, call 2 drops edge
      // 2, and call 3 drops nodes 3 and 0, where 0 is known already. The sizes seen are therefore
      // 0, 2, 3 and 4.
      if (calls++ < c.restarts_before_finish) {
        // Node and edge restarts alternate; repeated ordinals are kept once.
        if (calls % 2) return RecordsOutcome(RecordsRestart{{std::uint64_t(calls), 0}, {}});
        return RecordsOutcome(RecordsRestart{{}, {std::uint64_t(calls)}});
      }
      RecordsFinished f;
      // An arbitrary mark, to show that the outcome of the last pass comes through unchanged.
      f.spilled = 7;
      return RecordsOutcome(std::move(f));
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error);
      // One first pass and three restarts make four calls; the fourth request for a restart is the
      // error, and no fifth pass is started.
      EXPECT_EQ(calls, 4);
      continue;
    }
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->restarts, static_cast<std::uint32_t>(c.restarts_before_finish));
    EXPECT_EQ(done->finished.spilled, 7u);
    if (c.restarts_before_finish == 3) {
      EXPECT_EQ(seen, (std::vector<std::size_t>{0, 2, 3, 4}));
    }
  }
  // The flag is set before the start, so it must be looked at ahead of the first pass too.
  std::atomic<bool> cancel{true};
  auto cancelled = run_passes(&cancel, [](const auto&, const auto&) -> DatasetResult<RecordsOutcome> {
    ADD_FAILURE() << "no pass after a cancel";
    return RecordsOutcome(RecordsFinished{});
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), DatasetError::Kind::Cancelled);
}

// The plan foresees a gzip table from its head and size; when its rows turn out far more
// (a small file of 400,000 copies of one edge), the one reservation grows with them,
// and past the budget the import is refused with its scratch and staging folders gone.
// The budgets count no memory the process spends, so that the rows alone decide.
TEST(ImportPlan, TheReservationGrowsWithTheRowsPastThePlan) {
  TempDir dir;
  std::string rows = "s,t\n";
  for (int i = 0; i < 400'000; ++i) rows += "a,b\n";
  // Repeated rows pack so well that four times the packed size is still far below the real 1.6 MB,
  // which makes the estimate too low.
  dir.write("e.csv.gz", testing::gzip(rows));
  auto manifest = dir.write("graph.json", R"({"format":"property-graph-table-set","format_version":1,)"
                                          R"("directed":true,"edges":{"path":"e.csv.gz","format":"csv",)"
                                          R"("source":"s","target":"t"}})");
  const auto spends_nothing = [] { return std::uint64_t{0}; };
  const auto plan = estimate_records(dir.path() / "e.csv.gz");
  ASSERT_LT(plan, 100'000u) << "the head and size foresee far fewer rows";
  ImportOptions small;
  // 64 MiB is 0.0625 GiB, which the message rounds to 0.06.
  small.budget = budget::MemoryBudget::make(64u << 20, spends_nothing);
  auto refused = run(TableSetManifestSource{manifest}, dir.path() / "out.zorva", small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_THAT(refused.error().text(),
              ::testing::MatchesRegex("admission refused: the import of .*e\\.csv\\.gz needs [0-9.]+ GiB where 0\\.06 GiB "
                                      "is free \\(it holds 0\\.00 GiB after [0-9]+ nodes and [0-9]+ edges\\); .*import a "
                                      "part of the input, with fewer edges, nodes or columns, or run it where more "
                                      "memory is free"));
  // A refused import has to give back all it reserved, or later imports on the same budget would
  // find less room.
  EXPECT_EQ(small.budget->reserved(), 0u);
  // Just the two input files may remain. The second run below also relies on this, since it writes
  // to the same output path.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("e.csv.gz", "graph.json"));

  ImportOptions enough;
  enough.budget = budget::MemoryBudget::make(1u << 30, spends_nothing);
  auto report = run(TableSetManifestSource{manifest}, dir.path() / "out.zorva", enough);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->edges, 400'000u);
  // The table names two nodes, `a` and `b`. The peak must cover at least what finishing 400,000
  // edges takes, which proves that the reservation followed the real rows and not the estimate.
  EXPECT_GE(enough.budget->peak(), store::builder::finish_memory(2, 400'000, false)) << "the edges were admitted";
}

}  // namespace
}  // namespace zorva::import::pipeline
