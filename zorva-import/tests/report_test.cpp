/*
 * Checks the figures an import reports at its end: the summary line, the duplicate-edge counts and
 * the JSON form. The directed count works on adjacency rows, given as offsets plus neighbours, and
 * must not depend on the number of threads; the undirected one works from totals alone.
 */
#include "zorva/import/report.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace zorva::import::pipeline {
namespace {

TEST(ImportReport, SummaryLineSuffix) {
  struct Case {
    std::uint64_t nodes, edges, loops, dups;
    const char* line;
  };
  // The suffix depends on which counts are non-zero: none when both are zero, "kept" for one,
  // "both kept" for two.
  const Case cases[] = {
      {0, 0, 0, 0, "0 nodes, 0 edges (0 self-loops, 0 duplicate edges)"},
      {5, 9, 3, 0, "5 nodes, 9 edges (3 self-loops, 0 duplicate edges; kept)"},
      {5, 9, 0, 2, "5 nodes, 9 edges (0 self-loops, 2 duplicate edges; kept)"},
      {5, 9, 1, 2, "5 nodes, 9 edges (1 self-loops, 2 duplicate edges; both kept)"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_line(c.nodes, c.edges, {c.loops, c.dups}), c.line);
}

TEST(ImportReport, DuplicateEdges) {
  // a->b three times, b->a once, b->b twice: the reverse edge is no duplicate.
  const std::uint64_t offsets[] = {0, 3, 6};
  // Node 0 owns entries 0 to 2 (1, 1, 1) and node 1 owns 3 to 5 (0, 1, 1). Repeats within a row
  // give 2 + 1 = 3.
  const std::uint32_t neighbours[] = {1, 1, 1, 0, 1, 1};
  EXPECT_EQ(directed_duplicates(offsets, neighbours), 3u);
  const std::uint64_t none[] = {0, 0, 0};
  EXPECT_EQ(directed_duplicates(none, {}), 0u);
  EXPECT_EQ(directed_duplicates({}, {}), 0u);

  // Rows spread over many blocks, each with repeats, counted against a set of pairs at
  // one and at eight threads.
  std::mt19937 rng(7);
  const std::uint32_t n = 30000;
  std::vector<std::uint64_t> off{0};
  std::vector<std::uint32_t> nbr;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  std::uint64_t repeats = 0;
  for (std::uint32_t u = 0; u < n; ++u) {
    const std::uint32_t row = rng() % 6;
    for (std::uint32_t k = 0; k < row; ++k) {
      const std::uint32_t v = rng() % 40 == 0 ? u : rng() % 50;  // few targets, so pairs repeat
      nbr.push_back(v);
      // insert reports false for a pair already seen, so every copy after the first counts once.
      repeats += seen.insert({u, v}).second ? 0 : 1;
    }
    off.push_back(nbr.size());
  }
  // Guards the test itself: with few repeats, a wrong count could go unnoticed.
  ASSERT_GT(repeats, 1000u);
  for (int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    std::uint64_t got = 0;
    arena.execute([&] { got = directed_duplicates(off, nbr); });
    EXPECT_EQ(got, repeats) << threads << " threads";
  }

  // The figures fit 10 - 1 - 14/2 = 2. With 20 the same sum would be -1, and zero is expected, so
  // the unsigned result must not wrap.
  EXPECT_EQ(undirected_duplicates(10, 1, 14), 2u);
  EXPECT_EQ(undirected_duplicates(10, 1, 20), 0u);
  EXPECT_EQ(undirected_duplicates(0, 0, 0), 0u);
}

TEST(ImportReport, JsonFormKeepsFieldOrderAndWritesNoLayoutAsNull) {
  ImportReport r;
  r.dataset = "/data/g.zorva";
  r.nodes = 3;
  r.edges = 2;
  r.join = JoinMode::External;
  r.counts = {{"edges.invalid_dropped", 1}};
  r.samples = {{"edges", "invalid_dropped", 4, "bad"}};
  r.seconds = 0.5;
  r.format = "edge list";
  r.directed = true;
  r.notes = {"n"};
  EXPECT_EQ(json::to_compact(r),
            R"({"dataset":"/data/g.zorva","nodes":3,"edges":2,"join":"external",)"
            R"("counts":{"edges.invalid_dropped":1},)"
            R"("samples":[{"entity":"edges","kind":"invalid_dropped","location":4,"message":"bad"}],)"
            R"("restarts":0,"scratch_bytes":0,"seconds":0.5,"format":"edge list","directed":true,)"
            R"("self_loops":0,"duplicate_edges":0,"layout":null,"notes":["n"]})");
  // Members never set are still written, as 0 or null, and must read back equal.
  auto back = json::from_text<ImportReport>(json::to_compact(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
}

}  // namespace
}  // namespace zorva::import::pipeline
