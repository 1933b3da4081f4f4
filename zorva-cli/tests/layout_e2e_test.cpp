// End to end through the built zorva-graph: import -> layout (each algorithm) -> layouts ->
// export-positions -> import-positions into a fresh copy -> the same positions; export
// writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zorva::testkit::slurp;

class LayoutEndToEnd : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_ / name; }
  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {});
  }
  // The bundle imported from a small edge list with a comma and a quote in two IDs.
  std::string import(const std::string& name) const {
    std::ofstream(at(name + ".csv")) << "source,target\n"
                                        "a,b\nb,c\nc,a\nc,d\nd,e\ne,f\nf,d\n\"x,1\",\"say \"\"hi\"\"\"\nq,r\n";
    const std::string bundle = at(name + ".zorva").string();
    const auto r = run({"import", at(name + ".csv").string(), "--out", bundle});
    EXPECT_EQ(r.status, 0) << r.err;
    return bundle;
  }
  zorva::testkit::TempDir tmp_{"zorva-layout-e2e"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(LayoutEndToEnd, LayoutListExportImportRoundTrip) {
  const std::string bundle = import("g");
  const auto none = run({"layouts", bundle});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "no layouts computed\n");

  for (const std::string algorithm : {"multilevel", "snap-tfdp", "graph-ne"}) {
    const auto r = run({"layout", bundle, "--algorithm", algorithm, "--seed", "3"});
    ASSERT_EQ(r.status, 0) << algorithm << ": " << r.err;
    EXPECT_EQ(r.out.rfind("{\n  \"name\": \"" + algorithm + "\",\n", 0), 0u) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(elapsed \d+\.\d\ds, peak RSS \d+\.\d\d GiB\n$)"))) << r.err;
  }
  // Community-first needs a partition: none stored yet, then Leiden's.
  const auto no_partition = run({"layout", bundle, "--algorithm", "community-first"});
  EXPECT_EQ(no_partition.status, 1);
  EXPECT_NE(no_partition.err.find("leiden"), std::string::npos) << no_partition.err;
  const auto leiden = run({"analyze", bundle, "--only", "leiden"});
  ASSERT_EQ(leiden.status, 0) << leiden.err;
  const auto community = run({"layout", bundle, "--algorithm", "community-first", "--communities", "leiden",
                              "--hyperbolic", "--radial", "out-share", "--seed", "4"});
  ASSERT_EQ(community.status, 0) << community.err;
  EXPECT_EQ(community.out.rfind("{\n  \"name\": \"community-first\",\n", 0), 0u) << community.out;
  EXPECT_NE(community.out.find("\"radial\": \"out-share\""), std::string::npos) << community.out;
  const auto depth = run({"layout", bundle, "--algorithm", "community-first", "--radial", "depth", "--slot", "d"});
  EXPECT_EQ(depth.status, 1);
  EXPECT_NE(depth.err.find("the depth role needs the `condensation` analysis; run it first"), std::string::npos)
      << depth.err;
  const auto activate_community = run({"layouts", bundle, "--activate", "community-first"});
  ASSERT_EQ(activate_community.status, 0) << activate_community.err;
  EXPECT_TRUE(std::regex_search(activate_community.out,
                                std::regex("\n?\\* community-first Community-first +\\d+\\.\\ds  completed  \\[cpu\\]\n")))
      << activate_community.out;
  const auto community_csv = run({"export-positions", bundle, "--out", at("c.csv").string()});
  ASSERT_EQ(community_csv.status, 0) << community_csv.err;
  const std::string community_rows = slurp(at("c.csv"));
  EXPECT_EQ(std::count(community_rows.begin(), community_rows.end(), '\n'), 11) << community_rows;
  EXPECT_EQ(community_rows.find("inherited"), std::string::npos) << community_rows;
  EXPECT_NE(slurp(at("c.meta.json")).find("community-first"), std::string::npos);
  ASSERT_EQ(run({"layouts", bundle, "--activate", "graph-ne"}).status, 0);

  const auto listed = run({"layouts", bundle});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_match(listed.out,
                               std::regex("  community-first Community-first +\\d+\\.\\ds  completed  \\[cpu\\]\n"
                                          "\\* graph-ne    Graph neighbour embedding +\\d+\\.\\ds  completed 1000 epochs, "
                                          "k = 5, exaggeration 12 for 25% \\(stochastic\\)  \\[cpu \\(sequential\\)\\]\n"
                                          "  multilevel  Multilevel force-directed +\\d+\\.\\ds  refined at every level  "
                                          "\\[cpu\\]\n"
                                          "  snap-tfdp   SNAP-tFDP +\\d+\\.\\ds  completed 50 epochs, k = 3 "
                                          "\\(stochastic\\)  \\[cpu \\(sequential\\)\\]\n")))
      << listed.out;
  const auto activate = run({"layouts", bundle, "--activate", "multilevel"});
  ASSERT_EQ(activate.status, 0) << activate.err;
  EXPECT_NE(activate.out.find("\n* multilevel  "), std::string::npos) << activate.out;
  const auto missing = run({"layouts", bundle, "--activate", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no `nope` layout in this dataset"), std::string::npos) << missing.err;

  const auto exported = run({"export-positions", bundle, "--out", at("p.csv").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "wrote " + at("p.csv").string() + " and " + at("p.meta.json").string() + "\n");
  const std::string csv = slurp(at("p.csv"));
  EXPECT_EQ(csv.rfind("id,x,y,refinement_status\n", 0), 0u);
  EXPECT_NE(csv.find("\n\"x,1\","), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n\"say \"\"hi\"\"\","), std::string::npos) << csv;
  EXPECT_NE(slurp(at("p.meta.json")).find("\"id_type\": \"utf8\""), std::string::npos);

  // A fresh copy of the same data takes the positions back unchanged.
  const std::string fresh = import("h");
  std::ofstream(at("extra.csv")) << csv << "ghost,1,2,fine\n";
  const auto imported = run({"import-positions", fresh, at("extra.csv").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "stored 10 positions as layout `imported` (1 rows for unknown ids skipped)\n");
  const auto again = run({"export-positions", fresh, "--out", at("q.csv").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  std::string expected = csv;
  expected = std::regex_replace(expected, std::regex(",(fine|packed|inherited-level-\\d+)\n"), ",fine\n");
  EXPECT_EQ(slurp(at("q.csv")), expected);

  // The graph export carries the active layout's positions.
  const auto gexf = run({"export", fresh, "--out", at("h.gexf").string()});
  ASSERT_EQ(gexf.status, 0) << gexf.err;
  EXPECT_NE(slurp(at("h.gexf")).find("viz:position"), std::string::npos);
}

// Positions are written a piece of nodes at a time, a piece ending at a count of nodes or a
// size of text, and a batch of pieces at a count or a size: across many short IDs and more
// than a batch of IDs of a mebibyte that need quoting, every node is written once, as it was
// stored.
TEST_F(LayoutEndToEnd, PositionsOfManyAndLongIdsAreEachWrittenOnce) {
  const auto field = [](const std::string& id) {
    if (id.find_first_of(",\"") == std::string::npos) return id;
    std::string quoted = "\"";
    for (char ch : id) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 40'000; ++i) ids.push_back("s" + std::to_string(i));
  for (int i = 0; i < 72; ++i) ids.push_back("L" + std::to_string(i) + "," + std::string(std::size_t{1} << 20, 'x'));
  {
    std::ofstream edges(at("e.csv"));
    edges << "source,target\n";
    // A chain of the short IDs, each long one named once, beside a short one.
    for (std::size_t i = 0; i + 1 < 40'000; ++i) edges << ids[i] << "," << ids[i + 1] << "\n";
    for (std::size_t i = 40'000; i < ids.size(); ++i) edges << ids[i - 40'000] << "," << field(ids[i]) << "\n";
  }
  const std::string bundle = at("e.zorva").string();
  ASSERT_EQ(run({"import", at("e.csv").string(), "--out", bundle}).status, 0);
  std::vector<std::string> rows;
  {
    std::ofstream table(at("in.csv"));
    table << "id,x,y\n";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string x = std::to_string(i) + ".5", y = "-" + std::to_string(i % 977) + ".25";
      table << field(ids[i]) << "," << x << "," << y << "\n";
      rows.push_back(field(ids[i]) + "," + x + "," + y + ",fine");
    }
  }
  const auto imported = run({"import-positions", bundle, at("in.csv").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const auto exported = run({"export-positions", bundle, "--out", at("out.csv").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::istringstream csv(slurp(at("out.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "id,x,y,refinement_status");
  std::vector<std::string> written;
  while (std::getline(csv, line)) written.push_back(line);
  std::sort(rows.begin(), rows.end());
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), rows.size());
  // Rows of a mebibyte are named by their start.
  const auto [got, want] = std::mismatch(written.begin(), written.end(), rows.begin());
  if (got != written.end()) ADD_FAILURE() << got->substr(0, 40) << " written where " << want->substr(0, 40) << " was stored";
}

TEST_F(LayoutEndToEnd, RefusalsStoreNothing) {
  const std::string bundle = import("g");
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int status = 1;
  };
  const std::vector<Case> cases{
      {{"layout", bundle, "--algorithm", "graph-ne", "--weight", "w"},
       "Graph neighbour embedding does not support edge weights"},
      {{"layout", bundle, "--algorithm", "graph-ne", "--epochs", "2000000"}, "2000000 is not in 0..=1000000", 2},
      {{"layout", bundle, "--pivots", "100000"}, "--pivots must be at most 1024"},
      {{"layout", bundle, "--category-strength", "2", "--category-regions", "x"}, "--category-strength must be between 0 and 1"},
      {{"layout", bundle, "--anchor-from", ".", "--anchor-weight", "0.5"}, "no layout to anchor to"},
      {{"layout", bundle, "--anchor-from", at("gone.zorva").string()},
       "Error: no dataset bundle at " + at("gone.zorva").string() + ": the path does not exist\n"},
      {{"export-positions", bundle, "--out", at("p.csv").string()},
       "dataset has no layout; run `zorva-graph layout` first"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"layouts", bundle}).out, "no layouts computed\n");

  std::ofstream(at("noy.csv")) << "id,x\na,1\n";
  const auto noy = run({"import-positions", bundle, at("noy.csv").string()});
  EXPECT_NE(noy.err.find(at("noy.csv").string() + " has no `y` column"), std::string::npos) << noy.err;
  std::ofstream(at("short.csv")) << "id,x,y\na,1,2\nb,1,2\nc,1,2\nd,1,2\ne,1,2\nf,1,2\n\"x,1\",1,2\nq,1,2\n"
                                    "\"say \"\"hi\"\"\",1,2\n";
  const auto one_short = run({"import-positions", bundle, at("short.csv").string()});
  EXPECT_NE(one_short.err.find("1 nodes have no position in " + at("short.csv").string()), std::string::npos)
      << one_short.err;
  // Rows are checked in file order: the first bad number wins, and a row for an unknown ID
  // is skipped before its numbers are read.
  const std::vector<std::pair<std::string, std::string>> bad_rows{
      {"id,x,y\nb,1,\na,zz,2\n", "cannot parse float from empty string"},
      {"id,x,y\na,zz,2\nb,1,\n", "invalid float literal"},
      {"id,x,y\nghost,zz,\nf,1,2\ne,1,2\n", "8 nodes have no position in"},
      // The numbers are read by the option parser's grammar, not by whatever the C library
      // takes: these are refused too.
      {"id,x,y\na,nan(1),2\n", "invalid float literal"},
      {"id,x,y\na,1,+-1\n", "invalid float literal"},
      {"id,x,y\na,\"1,5\",2\n", "invalid float literal"},
      {"id,x,y\na, ,2\n", "cannot parse float from empty string"},
      // The table is read by the import's CSV reader, with its messages.
      {"id,x,y\na,1,2,3\n",
       "CSV error: record 1 (line: 2, byte: 7): found record with 4 fields, but the previous record has 3 fields"},
      {"id,x,y\xff\na,1,2\n",
       "CSV parse error: record 0 (line 1, field: 2, byte: 0): invalid utf-8: invalid UTF-8 in field 2 near "
       "byte index 1"},
  };
  for (const auto& [text, error] : bad_rows) {
    std::ofstream(at("bad.csv")) << text;
    const auto r = run({"import-positions", bundle, at("bad.csv").string()});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    // Every failure names the file.
    EXPECT_NE(r.err.find(at("bad.csv").string()), std::string::npos) << r.err;
  }
}

// The anchor's and the category regions' options, given without the option they work
// with, have no effect: the layout runs, and a note before any of its output names the
// missing option, one line per option in the order of the help. Typed with their partner
// (or not at all) they are not noted, whatever the value.
TEST_F(LayoutEndToEnd, AnOptionGivenWithoutItsPartnerIsNamed) {
  const std::string bundle = import("g");
  const std::string weight = "note: --anchor-weight is not used without --anchor-from\n";
  const std::string slot = "note: --anchor-slot is not used without --anchor-from\n";
  const std::string strength = "note: --category-strength is not used without --category-regions\n";
  struct Case {
    std::vector<std::string> args;
    std::string notes;  // empty: none
    int status = 0;
  };
  const std::vector<Case> cases{
      {{"--anchor-weight", "3"}, weight},
      {{"--anchor-weight=0.8"}, weight},  // the default's value, typed
      {{"--anchor-slot", "graph-ne"}, slot},
      {{"--category-strength", "3"}, strength},
      {{"--category-strength", "0.2", "--anchor-weight", "1", "--anchor-slot", "x"}, slot + weight + strength},
      {{"--anchor-weight", "0.5", "--anchor-from", "."}, ""},
      {{"--category-strength", "0.5", "--category-regions", "nothing"}, "", 1},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"layout", bundle, "--algorithm", "multilevel"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, c.status);
    if (c.notes.empty()) {
      EXPECT_EQ(r.err.find("note: "), std::string::npos);
    } else {
      EXPECT_TRUE(r.err.starts_with(c.notes));
    }
    if (c.status == 0) {
      EXPECT_TRUE(r.out.starts_with("{\n  \"name\": \"multilevel\",\n")) << r.out;
    }
  }
}

TEST_F(LayoutEndToEnd, GpuFlagRunsTheEpochsOnTheGpu) {
  // Leak checking of the child is off: Mesa's software driver leaves a small allocation
  // behind after it is unloaded (see the gpu-report test).
  const std::string bundle = import("gpu");
  ASSERT_EQ(run({"analyze", bundle, "--only", "leiden"}).status, 0);
  struct Case {
    std::string algorithm;
    std::string backend;  // of the stored layout
  };
  const std::vector<Case> cases = {
      {"snap-tfdp", "gpu (lock-free) for the largest component, cpu for the rest"},
      {"graph-ne", "gpu (lock-free) for the largest component, cpu for the rest"},
      {"community-first", "cpu stress + gpu for large communities"},
  };
  for (const Case& c : cases) {
    const auto r = zorva::testkit::run_process(
        {ZORVA_PROGRAM, "layout", bundle, "--algorithm", c.algorithm, "--gpu", "--gpu-min-nodes", "3", "--epochs", "20"},
        {"ASAN_OPTIONS=detect_leaks=0"});
    if (r.status == 1 && r.err.find("no GPU adapter") != std::string::npos) {
      EXPECT_EQ(run({"layouts", bundle}).out, "no layouts computed\n");  // failed, stored nothing
      return;
    }
    ASSERT_EQ(r.status, 0) << c.algorithm << ": " << r.err;
    EXPECT_NE(r.out.find("\n  \"backend\": \"" + c.backend + "\",\n"), std::string::npos) << c.algorithm << r.out;
  }
}

}  // namespace

namespace {

// Positions of more nodes than one formatting piece, read back in a shuffled row order:
// the export keeps node order across pieces and the import finds rows away from their
// node's index.
TEST_F(LayoutEndToEnd, ManyPositionsRoundTripInNodeOrder) {
  constexpr int kNodes = 40000;
  {
    std::ofstream edges(at("big.csv"));
    edges << "source,target\n";
    for (int i = 0; i + 1 < kNodes; ++i) edges << "v" << i << ",v" << i + 1 << "\n";
  }
  const std::string bundle = at("big.zorva").string();
  ASSERT_EQ(run({"import", at("big.csv").string(), "--out", bundle}).status, 0);
  std::vector<std::string> rows;
  for (int i = 0; i < kNodes; ++i) {
    std::ostringstream row;
    row << "v" << i << "," << i << ".5,-" << i;
    rows.push_back(row.str());
  }
  std::vector<std::string> shuffled = rows;
  std::reverse(shuffled.begin() + kNodes / 3, shuffled.end());
  {
    std::ofstream pos(at("pos.csv"));
    pos << "id,x,y\n";
    for (const auto& r : shuffled) pos << r << "\n";
  }
  const auto imported = run({"import-positions", bundle, at("pos.csv").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(run({"export-positions", bundle, "--out", at("out.csv").string()}).status, 0);
  // The import numbered the nodes in first-seen order: v0, v1, ...; v0's y of -0 is zero,
  // written 0.
  std::string expected = "id,x,y,refinement_status\n";
  for (const auto& r : rows) expected += (r == "v0,0.5,-0" ? "v0,0.5,0" : r) + ",fine\n";
  EXPECT_EQ(slurp(at("out.csv")), expected);
}

}  // namespace
