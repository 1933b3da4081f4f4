// `zorva-graph generate` end to end through the built program: a bundle, the destination
// check, each file format imported back, and what the streams carry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/core.h>

#include "zorva/store/dataset.h"
#include "zorva/testkit/process.h"

namespace {

namespace fs = std::filesystem;

class GenerateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorva-generate-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + (dir_ / "locks").string()});
  }
  static std::uint64_t edges_of(const fs::path& bundle) {
    auto ds = zorva::store::dataset::open(bundle);
    EXPECT_TRUE(ds.has_value());
    return ds ? ds->edge_count() : 0;
  }

  fs::path dir_;
};

TEST_F(GenerateCommand, BundleAndDestinationCheck) {
  const fs::path bundle = dir_ / "g.zorva";
  const auto made = run({"generate", "--topology", "bow-tie", "--nodes", "100", "--edges", "250", "--seed", "3",
                         "--out", bundle.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_TRUE(std::regex_search(made.err, std::regex(R"(^\[ +\d+\.\ds\] )"))) << made.err;
  EXPECT_TRUE(std::regex_search(
      made.err, std::regex("\nwrote " + bundle.string() + R"(\nelapsed \d+\.\d\ds, peak RSS \d+\.\d\d GiB\n$)")))
      << made.err;
  auto ds = zorva::store::dataset::open(bundle);
  ASSERT_TRUE(ds.has_value());
  EXPECT_EQ(ds->manifest.name, "bowtie-100-250");
  EXPECT_EQ(ds->node_count(), 100u);
  EXPECT_EQ(ds->manifest.provenance.tool, "zorva-gen 1.4.0");

  // Taken without --force: refused and left as it was; with it, replaced.
  const auto again = run({"generate", "--nodes", "10", "--edges", "7", "--out", bundle.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Error: validation error: " + bundle.string() + " already exists."), std::string::npos)
      << again.err;
  EXPECT_EQ(edges_of(bundle), 250u);
  ASSERT_EQ(run({"generate", "--nodes", "10", "--edges", "7", "--out", bundle.string(), "--force"}).status, 0);
  EXPECT_EQ(edges_of(bundle), 7u);

  // An empty folder is no obstacle.
  fs::create_directories(dir_ / "empty.zorva");
  EXPECT_EQ(run({"generate", "--nodes", "5", "--edges", "5", "--out", (dir_ / "empty.zorva").string()}).status, 0);
}

// A profile replaces the size options, and says so before any work: here the destination
// refusal that follows keeps the run small.
TEST_F(GenerateCommand, AProfileSaysWhatItReplaces) {
  const fs::path taken = dir_ / "taken.zorva";
  fs::create_directories(taken);
  std::ofstream(taken / "kept.txt") << "kept";
  const auto note = [](std::string_view profile, std::string_view nodes, std::string_view edges,
                       std::string_view community) {
    return fmt::format("note: --profile {} generates {} nodes and {} edges (community size {}, topology mixed); "
                       "--nodes, --edges, --community-size, --topology and --explicit-edge-ids are not used\n",
                       profile, nodes, edges, community);
  };
  struct Case {
    std::vector<std::string> args;
    std::string note;  // empty: no note
  };
  const std::vector<Case> cases = {
      {{"--profile", "edge-scale", "--nodes", "500000", "--edges", "5000000"},
       note("edge-scale", "1000000", "100000000", "5000")},
      {{"--profile", "node-scale", "--topology", "grid"}, note("node-scale", "10000000", "30000000", "1000")},
      {{"--profile", "edge-scale"}, note("edge-scale", "1000000", "100000000", "5000")},
      {{"--nodes", "5"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"generate", "--out", taken.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    if (c.note.empty()) EXPECT_EQ(r.err.find("note: "), std::string::npos);
    else EXPECT_TRUE(r.err.starts_with(c.note));
    // A folder of the user's there is no bundle --force would replace: said at once.
    EXPECT_NE(r.err.find("is not a Zorva dataset bundle, so --force does not replace it"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(taken / "kept.txt"));
}

// Counts the generator cannot make, or a bundle cannot hold, are refused by the run before
// anything is written; no nodes and no edges make an empty graph.
TEST_F(GenerateCommand, CountsAreTheGeneratorsToRefuse) {
  struct Case {
    std::vector<std::string> counts;
    const char* format;
    std::string error;  // empty: written
  };
  const Case cases[] = {
      {{"--nodes", "0", "--edges", "1"}, "bundle", "validation error: cannot generate edges without nodes"},
      {{"--nodes", "0"}, "csv", "validation error: cannot generate edges without nodes"},
      {{"--nodes", "4294967295", "--edges", "0"}, "bundle",
       "limit exceeded: nodes = 4294967295 exceeds what a bundle holds (at most 4294967294)"},
      {{"--nodes", "10", "--edges", "4294967295"}, "bundle",
       "limit exceeded: edges = 4294967295 exceeds what a bundle holds (at most 4294967294)"},
      {{"--nodes", "4294967296", "--edges", "0"}, "csv", "limit exceeded: nodes = 4294967296 exceeds u32 range"},
      {{"--nodes", "0", "--edges", "0"}, "csv", ""},
      {{"--nodes", "0", "--edges", "0"}, "bundle", ""},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / "counted";
    std::vector<std::string> args{"generate", "--format", c.format, "--out", out.string()};
    args.insert(args.end(), c.counts.begin(), c.counts.end());
    SCOPED_TRACE(c.counts[1] + " " + c.format);
    const auto r = run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_directory(out));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with("Error: " + c.error + "\n")) << r.err;
      // The files' folder is made before the counts are looked at.
      EXPECT_TRUE(std::string_view(c.format) == "csv" ? fs::is_empty(out) : !fs::exists(out));
    }
    fs::remove_all(out);
  }
}

// A graph that cannot fit on the disk is refused before anything is written, whatever
// the format; nothing appears at --out, not even the folder files would be written into.
TEST_F(GenerateCommand, GraphsLargerThanTheFreeDiskAreRefusedFirst) {
  const std::string most = "4294967294";
  for (const char* format : {"bundle", "csv"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir_ / (std::string("big.") + format);
    const auto r = run({"generate", "--nodes", most, "--edges", most, "--format", format, "--out", out.string()});
    if (r.status == 0) GTEST_SKIP() << "more free disk than the largest graph needs";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\nError: limit exceeded: insufficient disk for this graph at " + out.string() +
                          ": need ≈[0-9.]+ GB, [0-9.]+ GB free \\(free space, generate fewer nodes or edges, or "
                          "write it to another volume\\)\n$")))
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// On a small volume (a 1 MiB tmpfs of a mount namespace of its own) the refusal tells the
// sizes in units that show the shortfall, and leaves nothing on the volume.
TEST_F(GenerateCommand, ASmallVolumeIsToldInItsOwnUnitsAndKeptClean) {
  if (zorva::testkit::run_process({"unshare", "-rm", "true"}).status != 0)
    GTEST_SKIP() << "no mount namespace to hold a small volume";
  fs::create_directories(dir_ / "small");
  struct Case {
    const char* format;
    const char* need;
  };
  for (const Case& c : {Case{"bundle", "53.5 MB"}, Case{"csv", "77.5 MB"}}) {
    SCOPED_TRACE(c.format);
    const std::string out = (dir_ / "small" / "g" / "h").string();
    const auto r = zorva::testkit::run_process(
        {"unshare", "-rm", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; \"$2\" generate --nodes 60000 --format \"$3\" --out "
         "\"$4\"; echo \"status $?\"; ls -A \"$1\"",
         "sh", (dir_ / "small").string(), ZORVA_PROGRAM, c.format, out},
        {"ZORVA_LOCK_DIR=" + (dir_ / "locks").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 1\n");  // and the volume holds nothing
    EXPECT_TRUE(r.err.ends_with("Error: limit exceeded: insufficient disk for this graph at " + out + ": need \u2248" +
                                c.need + ", 1.0 MB free (free space, generate fewer nodes or edges, or write it to "
                                         "another volume)\n"))
        << r.err;
  }
}

TEST_F(GenerateCommand, FilesImportBackAndAreNotOverwrittenUnasked) {
  struct Case {
    const char* format;
    std::vector<std::string> files;
    std::string input;
  };
  const Case cases[] = {
      {"csv", {"nodes.csv", "edges.csv", "graph.json"}, "graph.json"},
      {"jsonl", {"nodes.jsonl", "edges.jsonl", "graph.json"}, "graph.json"},
      {"node-link", {"graph.nodelink.json"}, "graph.nodelink.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path folder = dir_ / c.format;
    const std::vector<std::string> args = {"generate", "--topology", "sbm",        "--nodes", "200", "--edges",
                                           "900",      "--format",   c.format, "--out",   folder.string()};
    const auto made = run(args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    std::string wrote;
    for (const auto& f : c.files) wrote += "wrote " + (folder / f).string() + "\n";
    EXPECT_NE(made.err.find(wrote + "elapsed "), std::string::npos) << made.err;

    const auto refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    EXPECT_EQ(run(forced).status, 0);

    const fs::path bundle = dir_ / (std::string(c.format) + ".zorva");
    const auto imported = run({"import", (folder / c.input).string(), "--out", bundle.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    auto ds = zorva::store::dataset::open(bundle);
    ASSERT_TRUE(ds.has_value());
    EXPECT_EQ(ds->node_count(), 200u);
    EXPECT_EQ(ds->edge_count(), 900u);
    EXPECT_TRUE(ds->weight.has_value());
    EXPECT_TRUE(ds->t0.has_value());
  }
}

}  // namespace
