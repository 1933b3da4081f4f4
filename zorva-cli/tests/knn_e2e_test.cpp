// `knn` end to end: a vector table written by the apache-arrow npm peer (required: the
// setup script installs it) becomes an imported, laid-out bundle with its tables folder
// beside it; failures leave nothing at --out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "zorva/store/dataset.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace {

// The processes below `pid` (the children of each of its threads, and theirs).
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      found.push_back(child);
      for (pid_t below : descendants(child)) found.push_back(below);
    }
  }
  return found;
}

// Whether the process is gone or a zombie (ended, not yet reaped by whoever took it over).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

namespace fs = std::filesystem;

const fs::path kPeer = fs::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "arrow-peer";

class KnnCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPeer / "node_modules" / "apache-arrow" / "package.json")) {
      FAIL() << "the apache-arrow peer is not installed (scripts/setup.sh --test-peers)";
    }
    // Two clusters of 20 rows in 4 dimensions, with a text column.
    std::string vecs, names;
    for (int i = 0; i < 40; ++i) {
      const double a = i < 20 ? 1.0 : 0.0, jitter = 0.01 * (i % 7);
      vecs += (i ? "," : "") + std::string("[") + std::to_string(a + jitter) + "," + std::to_string(1 - a) + "," +
              std::to_string(jitter) + ",0.5]";
      names += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\"";
    }
    std::ofstream(dir_ / "spec.json") << R"({"batches":[40],"columns":[{"name":"v","type":"fsl32:4","values":[)"
                                      << vecs << R"(]},{"name":"name","type":"utf8","values":[)" << names << "]}]}";
    auto w = zorva::testkit::run_process(
        {"node", (kPeer / "write_table.mjs").string(), (dir_ / "emb.arrow").string(), (dir_ / "spec.json").string()});
    ASSERT_EQ(w.status, 0) << w.err;
  }

  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args);
  }
  zorva::testkit::StartedProcess start(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::start_process(args);
  }
  // A table of `rows` rows of 4 dimensions in three loose clusters, column `v`.
  void write_table(const std::string& name, int rows) const {
    std::string vecs;
    for (int i = 0; i < rows; ++i) {
      const int c = i % 3;
      vecs += fmt::format("{}[{},{},{},{}]", i ? "," : "", c == 0 ? 1.0 : 0.1, c == 1 ? 1.0 : 0.1,
                          c == 2 ? 1.0 : 0.1, 0.001 * (i % 97));
    }
    std::ofstream(dir_ / "table.json") << R"({"batches":[)" << rows << R"(],"columns":[{"name":"v","type":"fsl32:4","values":[)"
                                       << vecs << "]}]}";
    auto w = zorva::testkit::run_process(
        {"node", (kPeer / "write_table.mjs").string(), (dir_ / name).string(), (dir_ / "table.json").string()});
    ASSERT_EQ(w.status, 0) << w.err;
    fs::remove(dir_ / "table.json");
  }
  // Entries of the working folder, hidden ones included.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  long nodes_of(const std::string& bundle) const {
    auto ds = zorva::store::dataset::open(dir_ / bundle);
    return ds ? static_cast<long>(ds->node_count()) : -1;
  }

  zorva::testkit::TempDir tmp_{"zorva-knn"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(KnnCommand, ImportsAndLaysOut) {
  const std::string out = (dir_ / "g.zorva").string();
  auto r = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--k", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("40 rows × 4 dims → "), std::string::npos) << r.err;
  // The tables stay beside the bundle, where the line says, and the bundle's sources are
  // the files there.
  const fs::path tables = dir_ / "g.knn-tables";
  EXPECT_NE(r.err.find("; tables in " + tables.string() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("imported " + out + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"emb.arrow", "spec.json", "g.zorva", "g.knn-tables"}));
  EXPECT_EQ(zorva::testkit::tree_under(tables), (std::set<std::string>{"edges.csv", "manifest.json", "nodes.csv"}));
  auto ds = zorva::store::dataset::open(out);
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_FALSE(ds->manifest.provenance.sources.empty());
  for (const auto& source : ds->manifest.provenance.sources) {
    EXPECT_EQ(fs::path(source.path).parent_path(), tables) << source.path;
    EXPECT_TRUE(fs::is_regular_file(source.path)) << source.path;
  }
  // The same again needs --force; with it, no layout is asked for here.
  auto again = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--no-layout"});
  EXPECT_EQ(again.status, 1);
  auto forced = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--no-layout", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST_F(KnnCommand, FailuresLeaveNothingAtOut) {
  std::ofstream(dir_ / "bad.arrow") << "ARROW1 not really";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"knn", (dir_ / "bad.arrow").string(), "--vector", "v"},
       "Error: format error: " + (dir_ / "bad.arrow").string() +
           ": arrow: not an Arrow IPC file (no ARROW1 magic at its start and end)\n"},
      {{"knn", (dir_ / "emb.arrow").string(), "--vector", "name"}, "Error: validation error: `name` is not a list of floats\n"},
      {{"knn", (dir_ / "emb.arrow").string(), "--vector", "v", "--id", "nope"}, "Error: validation error: no column `nope`\n"},
  };
  for (const Case& k : cases) {
    auto args = k.args;
    args.insert(args.end(), {"--out", (dir_ / "x.zorva").string()});
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.error);
    EXPECT_FALSE(fs::exists(dir_ / "x.zorva"));
    EXPECT_EQ(entries(), (std::set<std::string>{"emb.arrow", "spec.json", "bad.arrow"}));  // no tables folder either
  }
}

// The tables replace what an earlier knn wrote in its folder; a file a person keeps there is
// refused, named, and left as it was, unless --force.
TEST_F(KnnCommand, TablesReplaceOnlyWhatAnEarlierKnnWrote) {
  const fs::path tables = dir_ / "mine.knn-tables";
  const std::string out = (dir_ / "mine.zorva").string();
  const auto knn = [&](bool force) {
    std::vector<std::string> args{"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--no-layout"};
    if (force) args.push_back("--force");
    return run(args);
  };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const char* name : {"edges.csv", "nodes.csv", "manifest.json"}) {
    SCOPED_TRACE(name);
    fs::remove_all(tables);
    fs::remove_all(out);
    fs::create_directory(tables);
    std::ofstream(tables / name) << "precious\n";
    const auto refused = knn(false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: " + (tables / name).string() +
                               " exists and no earlier knn wrote it; move it away or choose another output (--force replaces it)\n");
    EXPECT_EQ(read(tables / name), "precious\n");
    EXPECT_FALSE(fs::exists(out));

    const auto forced = knn(true);
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(read(tables / name), "precious\n");
    // Now an earlier knn wrote the folder: the next run replaces its tables as they are.
    const auto again = knn(true);
    EXPECT_EQ(again.status, 0) << again.err;
    fs::remove_all(out);
    const auto over_own = knn(false);
    EXPECT_EQ(over_own.status, 0) << over_own.err;
  }
}

// An earlier knn's folder is known by its whole manifest, as knn writes it for some input, k
// and metric: one made by hand that only reads like knn's, or knn's edited, is a person's,
// and the files beside it are refused and kept.
TEST_F(KnnCommand, AnEarlierKnnIsKnownByItsWholeManifest) {
  const fs::path tables = dir_ / "mine.knn-tables";
  const std::string out = (dir_ / "mine.zorva").string();
  const auto knn = [&](const std::string& k) {
    fs::remove_all(out);
    return run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--k", k, "--no-layout"});
  };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(knn("5").status, 0);
  const std::string written = read(tables / "manifest.json");
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = written;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string manifest;
    bool earlier;
  };
  const Case cases[] = {
      {"knn's own", written, true},
      {"by hand, its method like knn's",
       R"({"format": "property-graph-table-set", "provenance": {"method": "HNSW 5-nearest neighbours, cosine distance, symmetric union"}})",
       false},
      {"knn's renamed", edited("emb kNN (k = 5)", "my graph"), false},
      {"knn's with a table of its own", edited("\"path\": \"nodes.csv\"", "\"path\": \"people.csv\""), false},
      {"knn's with another k in its name", edited("kNN (k = 5)", "kNN (k = 6)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(tables / "manifest.json", std::ios::trunc) << c.manifest;
    std::ofstream(tables / "nodes.csv", std::ios::trunc) << "USER DATA, not written by Zorva\n";
    const auto r = knn("3");
    if (c.earlier) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(read(tables / "nodes.csv"), "USER DATA, not written by Zorva\n");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + (tables / "manifest.json").string() +
                         " exists and no earlier knn wrote it; move it away or choose another output (--force replaces it)\n");
    EXPECT_EQ(read(tables / "nodes.csv"), "USER DATA, not written by Zorva\n");
    EXPECT_EQ(read(tables / "manifest.json"), c.manifest);
  }
}

// Runs whose outputs differ only in extension share one tables folder: while one writes
// and imports it the other is refused at once, naming it, and never imports the other's
// tables. Each bundle holds the rows of its own input; the folder holds one run's tables.
TEST_F(KnnCommand, RunsAtOnceNeverShareTables) {
  write_table("small.arrow", 12);
  const fs::path tables = dir_ / "emb.knn-tables";
  const std::regex busy("Error: WRITER_BUSY: zorva-graph knn \\(pid [0-9]+\\) is writing to " + tables.string() +
                        "; close it there or wait for it to finish\n");
  for (int round = 0; round < 3; ++round) {
    for (const char* v : {"v1", "v2"}) {
      fs::remove_all(dir_ / (std::string("emb.") + v));
    }
    auto a = start({"knn", (dir_ / "emb.arrow").string(), "--out", (dir_ / "emb.v1").string(), "--vector", "v",
                    "--no-layout"});
    auto b = start({"knn", (dir_ / "small.arrow").string(), "--out", (dir_ / "emb.v2").string(), "--vector", "v",
                    "--no-layout"});
    const auto ra = zorva::testkit::finish_process(a);
    const auto rb = zorva::testkit::finish_process(b);
    std::set<std::string> expected{"emb.arrow", "small.arrow", "spec.json", "emb.knn-tables"};
    std::set<long> rows;
    for (const auto& [run, out, count] :
         {std::tuple{&ra, "emb.v1", 40L}, std::tuple{&rb, "emb.v2", 12L}}) {
      if (run->status == 0) {
        EXPECT_EQ(nodes_of(out), count);
        expected.insert(out);
        rows.insert(count);
      } else {
        EXPECT_EQ(run->status, 1);
        EXPECT_TRUE(std::regex_match(run->err, busy)) << run->err;
      }
    }
    ASSERT_FALSE(rows.empty()) << ra.err << rb.err;
    EXPECT_EQ(entries(), expected);
    std::ifstream nodes(tables / "nodes.csv");
    long lines = 0;
    for (std::string line; std::getline(nodes, line);) ++lines;
    EXPECT_TRUE(rows.contains(lines - 1)) << lines;
  }
}

// The folder of --out swapped for a link to a folder holding a bundle and tables of the
// same names (from other vectors), after the run's output check: the tables written are the
// ones imported, the bundle is imported and laid out where the check looked, and what the
// path now leads to is left as it was. The run's messages go to a pipe whose buffer is
// already full, so it stops at its first one (after the check and the tables, before the
// import) until the folder has been swapped.
TEST_F(KnnCommand, TheBundleImportedIsTheOneLaidOutWhereverItsPathLeadsMeanwhile) {
  const std::vector<std::string> knn{"knn", (dir_ / "emb.arrow").string(), "--vector", "v", "--k", "3", "--out"};
  fs::create_directories(dir_ / "outdir");
  fs::create_directories(dir_ / "elsewhere");
  write_table("other.arrow", 25);
  ASSERT_EQ(run({"knn", (dir_ / "other.arrow").string(), "--vector", "v", "--k", "3", "--out",
                 (dir_ / "elsewhere" / "g.zorva").string()})
                .status,
            0);
  const zorva::testkit::KeptFile elsewhere(dir_ / "elsewhere" / "g.zorva" / "derived" / "layout" / "active.json");

  const fs::path fifo = dir_ / "messages";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int room = ::fcntl(fd, F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const std::string pad(static_cast<std::size_t>(room), '\n');
  ASSERT_EQ(::write(fd, pad.data(), pad.size()), room);
  std::vector<std::string> args{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", fifo.string(), ZORVA_PROGRAM};
  args.insert(args.end(), knn.begin(), knn.end());
  args.push_back((dir_ / "outdir" / "g.zorva").string());
  zorva::testkit::StartedProcess p = zorva::testkit::start_process(args);
  ASSERT_GT(p.pid, 0) << p.error;
  std::string waits;
  for (int i = 0; i < 6000 && !waits.ends_with("pipe_write"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream wchan("/proc/" + std::to_string(p.pid) + "/wchan");
    waits.clear();
    std::getline(wchan, waits);
  }
  EXPECT_TRUE(waits.ends_with("pipe_write")) << waits;
  fs::rename(dir_ / "outdir", dir_ / "outdir.bak");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "outdir");

  std::atomic<bool> ended{false};
  std::string said;
  std::thread drain([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        said.append(buf, static_cast<std::size_t>(n));
      } else if (ended) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  const zorva::testkit::ProcessRun r = zorva::testkit::finish_process(p);
  ended = true;
  drain.join();
  ::close(fd);
  EXPECT_EQ(r.status, 0) << said;
  EXPECT_NE(said.find("imported "), std::string::npos) << said;
  EXPECT_EQ(nodes_of("outdir.bak/g.zorva"), 40) << "the tables imported are not the ones written";
  EXPECT_TRUE(fs::exists(dir_ / "outdir.bak" / "g.zorva" / "derived" / "layout" / "active.json")) << said;
  EXPECT_FALSE(elsewhere.written_since()) << "the layout went into the bundle the path leads to now";
  // The bundle names its sources by the paths the run was given.
  auto ds = zorva::store::dataset::open(dir_ / "outdir.bak" / "g.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  std::set<std::string> sources;
  for (const auto& source : ds->manifest.provenance.sources) sources.insert(source.path);
  const fs::path tables = dir_ / "outdir" / "g.knn-tables";
  EXPECT_EQ(sources, (std::set<std::string>{(tables / "manifest.json").string(), (tables / "nodes.csv").string(),
                                            (tables / "edges.csv").string()}));
}

// Killed at a random moment, during the tables, the import or its layout child: the child
// never goes on alone (no layout appears later, no lock is left held), and the next run
// finds no debris.
// Twenty runs of the full command: in the Release lane, where each takes a second, not ten.
using KnnCommandKilled = KnnCommand;

TEST_F(KnnCommandKilled, RunsLeaveNoChildAndNoDebris) {
  write_table("big.arrow", 3000);
  const std::vector<std::string> args{"knn", (dir_ / "big.arrow").string(), "--out", (dir_ / "g.zorva").string(),
                                      "--vector", "v", "--force"};
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run(args).status, 0);
  const long took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 rng(20261218);
  const int signals[] = {SIGTERM, SIGINT, SIGKILL};
  for (int round = 0; round < 9; ++round) {
    const int sig = signals[round % 3];
    SCOPED_TRACE(fmt::format("round {}: killed by {}", round, strsignal(sig)));
    auto p = start(args);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, took)(rng)));
    const std::vector<pid_t> helpers = descendants(p.pid);
    ::kill(p.pid, sig);
    const auto killed = zorva::testkit::finish_process(p);
    EXPECT_TRUE(killed.status == 0 || killed.status == 128 + sig) << killed.status << killed.err;
    const auto layouts = zorva::testkit::tree_under(dir_ / "g.zorva" / "derived");
    // The children of a run end with it (a killed parent's are ended by the system).
    EXPECT_TRUE(zorva::testkit::wait_until([&] { return std::all_of(helpers.begin(), helpers.end(), ended); }));
    if (sig != SIGKILL) {
      // Whatever the run had stored stays as it is: nothing went on after the run ended.
      EXPECT_EQ(zorva::testkit::tree_under(dir_ / "g.zorva" / "derived"), layouts);
      EXPECT_EQ(entries(), (std::set<std::string>{"emb.arrow", "spec.json", "big.arrow", "g.zorva", "g.knn-tables"}));
    }
    const auto next = run(args);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(entries(), (std::set<std::string>{"emb.arrow", "spec.json", "big.arrow", "g.zorva", "g.knn-tables"}));
    EXPECT_EQ(run({"verify", (dir_ / "g.zorva").string()}).status, 0);
  }
}

}  // namespace
