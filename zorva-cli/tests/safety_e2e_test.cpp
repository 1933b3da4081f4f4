// The built zorva-graph never loses or corrupts a bundle or a file: writers exclude each
// other, destinations are judged before any work and again at the swap, exports never
// write through links or into the bundle they read, interrupted and killed runs leave
// no debris once the next run is done, and output that cannot be written fails the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "zorva/store/dataset.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ProgramRun = zorva::testkit::ProcessRun;
using zorva::testkit::StartedProcess;
using Clock = std::chrono::steady_clock;

using zorva::testkit::slurp;

// A graph of n nodes on a ring with chords, as an edge list.
std::string ring(int n) {
  std::string out = "source,target\n";
  for (int i = 0; i < n; ++i) out += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % n, i, (i * 7 + 3) % n);
  return out;
}

// Kills and reaps a started program that a failed assertion left running.
struct Reaper {
  StartedProcess& p;
  ~Reaper() {
    if (p.pid > 0) {
      ::kill(p.pid, SIGKILL);
      (void)zorva::testkit::finish_process(p);
    }
  }
};

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorva-safety-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "w";
    fs::create_directories(dir_);
    env_ = {"ZORVA_LOCK_DIR=" + (root_ / "locks").string()};
    write("small.csv", ring(4));
    write("big.csv", ring(2000));
    write("nodelink.json", R"({"directed": false, "nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
                              "links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}]})");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path at(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }

  std::vector<std::string> program(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return args;
  }
  ProgramRun run(std::vector<std::string> args) const { return zorva::testkit::run_process(program(args), env_); }
  StartedProcess start(std::vector<std::string> args) const {
    return zorva::testkit::start_process(program(args), env_);
  }
  // Runs the program from a shell line, for redirections and limits; "G" stands for it.
  ProgramRun shell(const std::string& line) const {
    return zorva::testkit::run_process({"/bin/sh", "-c", "cd " + dir_.string() + " && G=" + ZORVA_PROGRAM + "; " + line},
                                       env_);
  }
  ProgramRun import(const std::string& input, const std::string& out, bool force = false) const {
    std::vector<std::string> args{"import", at(input).string(), "--out", at(out).string()};
    if (force) args.push_back("--force");
    return run(args);
  }

  // Entries of the working folder other than the inputs.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name != "small.csv" && name != "big.csv" && name != "nodelink.json") out.insert(name);
    }
    return out;
  }

  // The node count of a bundle that opens whole; -1 otherwise.
  long nodes_of(const std::string& bundle) const {
    auto ds = zorva::store::dataset::open(at(bundle));
    return ds ? static_cast<long>(ds->node_count()) : -1;
  }
  bool verifies(const std::string& bundle) const { return run({"verify", at(bundle).string()}).status == 0; }

  // Whether process `pid` holds the writer lock of a bundle in the working folder (its
  // file lies beside the bundle).
  bool lock_held_by(pid_t pid) const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      if (e.path().filename().string().ends_with(".writer-lock") &&
          slurp(e.path()).starts_with(fmt::format(R"({{"pid":{},)", pid)))
        return true;
    }
    return false;
  }

  fs::path root_, dir_;
  std::vector<std::string> env_;
};

TEST_F(Safety, ExportNeverWritesThroughALinkOrIntoItsBundle) {
  ASSERT_EQ(import("small.csv", "b.zorva").status, 0);
  write("victim.txt", "precious");
  const std::string manifest = slurp(at("b.zorva/manifest.json"));
  fs::create_symlink("nowhere", at("dangling.gexf"));
  fs::create_symlink(at("victim.txt"), at("victim.gexf"));
  fs::create_directory_symlink(at("b.zorva"), at("inside"));
  const std::string b = at("b.zorva").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: written
  };
  const Case cases[] = {
      {{"--out", at("dangling.gexf").string()}, at("dangling.gexf").string() + " already exists; pass --force to replace it"},
      {{"--out", at("dangling.gexf").string(), "--force"}, ""},
      {{"--out", at("victim.gexf").string(), "--force"}, ""},
      {{"--out", b + "/manifest.json", "--format", "gexf", "--force"},
       b + "/manifest.json lies inside the bundle " + b + "; write the export outside it"},
      {{"--out", at("inside/x.gexf").string(), "--force"},
       at("inside/x.gexf").string() + " lies inside the bundle " + b + "; write the export outside it"},
      {{"--out", b, "--format", "graphml", "--force"}, b + " lies inside the bundle " + b + "; write the export outside it"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"export", b};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const ProgramRun r = run(args);
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(fs::is_symlink(c.args[1]));
      EXPECT_NE(slurp(c.args[1]).find("<gexf"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    }
  }
  EXPECT_EQ(slurp(at("victim.txt")), "precious");
  EXPECT_EQ(slurp(at("b.zorva/manifest.json")), manifest);
  EXPECT_EQ(entries(), (std::set<std::string>{"b.zorva", "dangling.gexf", "inside", "victim.gexf", "victim.txt"}));
}

// A file-size limit stands in for a full disk: the error names what the user named,
// and nothing half-written is left.
TEST_F(Safety, AFullDiskIsAnIoErrorAtTheDestinationAndLeavesNoTrace) {
  ASSERT_EQ(import("big.csv", "b.zorva").status, 0);
  write("old.gexf", "old");
  const ProgramRun ex = shell("trap '' XFSZ; ulimit -f 8; exec $G export b.zorva --out old.gexf --force");
  EXPECT_EQ(ex.status, 1);
  EXPECT_EQ(ex.err, "Error: I/O error at old.gexf: File too large\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(slurp(at("old.gexf")), "old");

  const ProgramRun imp = shell("trap '' XFSZ; ulimit -f 8; exec $G import big.csv --out new/g.zorva");
  EXPECT_EQ(imp.status, 1);
  EXPECT_TRUE(std::regex_search(imp.err, std::regex(R"(\nError: I/O error at new/g\.zorva/[a-z_/.0-9-]+: File too large)")))
      << imp.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"b.zorva", "old.gexf"}));
}

TEST_F(Safety, ImportJudgesTheDestinationFirstAndLeavesNothingWhenItFails) {
  ASSERT_EQ(import("small.csv", "b.zorva").status, 0);
  ASSERT_EQ(import("small.csv", "c.zorva").status, 0);
  write("c.zorva/notes.txt", "mine");
  fs::create_directory_symlink(at("b.zorva"), at("link.zorva"));
  write("dup.gml", "graph [ node [ id 1 ] node [ id 1 ] ]");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // The input does not exist: what stands at the destination is reported first.
      {{"missing.csv", "--out", "link.zorva", "--force"},
       "validation error: link.zorva is a symbolic link, so --force does not replace it; it was left untouched "
       "(give the bundle's own folder or choose another destination)"},
      {{"missing.csv", "--out", "c.zorva", "--force"},
       "validation error: c.zorva holds c.zorva/notes.txt, which is not part of the bundle, so --force does not "
       "replace it; it was left untouched (move that entry away or choose another destination)"},
      {{"dup.gml", "--out", "new/deep/g.zorva"}, "validation error: dup.gml (read as GML): node ID `1` is declared twice"},
      {{"", "--out", "new/g.zorva"}, "validation error: no input file given (the input path is empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    std::string line = "exec $G import";
    for (const auto& a : c.args) line += " '" + a + "'";
    const ProgramRun r = shell(line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: " + c.error + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(at("c.zorva/notes.txt")), "mine");
  EXPECT_EQ(entries(), (std::set<std::string>{"b.zorva", "c.zorva", "dup.gml", "link.zorva"}));
}

TEST_F(Safety, OutputThatCannotBeWrittenFailsTheCommand) {
  const std::string cause = "Error: cannot write the output stream\n\nCaused by:\n    No space left on device (os error 28)\n";
  const ProgramRun imp = shell("exec $G import small.csv --out b.zorva > /dev/full");
  EXPECT_EQ(imp.status, 1);
  EXPECT_TRUE(imp.err.ends_with(cause)) << imp.err;
  for (const char* line :
       {"exec $G info b.zorva > /dev/full", "exec $G verify b.zorva > /dev/full", "exec $G --help > /dev/full"}) {
    const ProgramRun r = shell(line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_TRUE(r.err.ends_with(cause)) << line << r.err;
  }
  EXPECT_EQ(shell("exec $G info b.zorva > /dev/null").status, 0);
}

// A first import is stopped (SIGSTOP) while it holds the destination; what happens
// beside it is then certain.
TEST_F(Safety, ImportsToOneDestinationExcludeEachOther) {
  write("in.csv", ring(30000));  // long enough an import to be seen holding the lock and stopped
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "first import with --force" : "first import without --force");
    fs::remove_all(at("x.zorva"));
    std::vector<std::string> args{"import", at("in.csv").string(), "--out", at("x.zorva").string()};
    if (force) args.push_back("--force");
    StartedProcess first = start(args);
    Reaper reaper{first};
    for (int i = 0; i < 120000 && !lock_held_by(first.pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(lock_held_by(first.pid));
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);

    const std::string busy = fmt::format(
        "Error: WRITER_BUSY: zorva-graph import (pid {}) is writing to {}; close it there or wait for it to finish\n",
        first.pid, at("x.zorva").string());
    for (bool second_force : {false, true}) {
      const ProgramRun second = import("small.csv", "x.zorva", second_force);
      EXPECT_EQ(second.status, 1);
      EXPECT_TRUE(second.err.ends_with(busy)) << second.err;
    }
    // A bundle appears at the destination behind the lock's back.
    ASSERT_EQ(import("small.csv", "y.zorva").status, 0);
    fs::rename(at("y.zorva"), at("x.zorva"));

    ASSERT_EQ(::kill(first.pid, SIGCONT), 0);
    const ProgramRun done = zorva::testkit::finish_process(first);
    if (force) {
      EXPECT_EQ(done.status, 0) << done.err;
      EXPECT_EQ(nodes_of("x.zorva"), 30000);
    } else {
      EXPECT_EQ(done.status, 1);
      EXPECT_TRUE(done.err.ends_with("Error: validation error: " + at("x.zorva").string() +
                                     " already exists. Choose another destination, or allow replacing it (--force); "
                                     "replacing discards its analyses and layouts\n"))
          << done.err;
      EXPECT_EQ(nodes_of("x.zorva"), 4);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"in.csv", "x.zorva"}));
  }
}

TEST_F(Safety, RacingImportsNeverBothReplace) {
  // The owner's record may not be written yet when the other looks: the generic text.
  const std::regex refused(
      R"(Error: (WRITER_BUSY: (zorva-graph import \(pid \d+\)|another process) is writing to .*|validation error: .* already exists\. .*)\n$)");
  for (int round = 0; round < 4; ++round) {
    const bool force = round % 2 == 1;
    SCOPED_TRACE(fmt::format("round {}{}", round, force ? " with --force" : ""));
    fs::remove_all(at("x.zorva"));
    if (force) {
      ASSERT_EQ(import("nodelink.json", "x.zorva").status, 0);
    }
    std::vector<std::string> a{"import", at("big.csv").string(), "--out", at("x.zorva").string()};
    std::vector<std::string> b{"import", at("small.csv").string(), "--out", at("x.zorva").string()};
    if (force) {
      a.push_back("--force");
      b.push_back("--force");
    }
    StartedProcess pa = start(a);
    StartedProcess pb = start(b);
    const ProgramRun ra = zorva::testkit::finish_process(pa);
    const ProgramRun rb = zorva::testkit::finish_process(pb);
    for (const ProgramRun* r : {&ra, &rb}) {
      if (r->status != 0) {
        EXPECT_EQ(r->status, 1);
        EXPECT_TRUE(std::regex_search(r->err, refused)) << r->err;
        if (force) {
          EXPECT_NE(r->err.find("WRITER_BUSY"), std::string::npos) << r->err;
        }
      }
    }
    const long nodes = nodes_of("x.zorva");
    if (!force) {
      EXPECT_EQ((ra.status == 0) + (rb.status == 0), 1);
    }
    // The bundle is whole and is one that an import reported as written.
    EXPECT_TRUE((nodes == 2000 && ra.status == 0) || (nodes == 4 && rb.status == 0)) << nodes;
    EXPECT_EQ(entries(), (std::set<std::string>{"x.zorva"}));
  }
  EXPECT_TRUE(verifies("x.zorva"));
}

// Readers take no lock: beside an import they succeed, or fail with a message, never
// crash; the bundle is whole afterwards.
TEST_F(Safety, ExportAndVerifyBesideAnImport) {
  ASSERT_EQ(import("big.csv", "x.zorva").status, 0);
  for (int round = 0; round < 4; ++round) {
    const bool force = round % 2 == 1;
    SCOPED_TRACE(fmt::format("round {}{}", round, force ? " with --force" : ""));
    std::vector<std::string> args{"import", at(round < 2 ? "small.csv" : "big.csv").string(), "--out",
                                  at("x.zorva").string()};
    if (force) args.push_back("--force");
    StartedProcess imp = start(args);
    StartedProcess ex = start({"export", at("x.zorva").string(), "--out", at("x.gexf").string(), "--force"});
    StartedProcess ver = start({"verify", at("x.zorva").string()});
    const ProgramRun ri = zorva::testkit::finish_process(imp);
    const ProgramRun re = zorva::testkit::finish_process(ex);
    const ProgramRun rv = zorva::testkit::finish_process(ver);
    EXPECT_EQ(ri.status, force ? 0 : 1) << ri.err;
    for (const ProgramRun* r : {&re, &rv}) {
      if (force) {
        EXPECT_TRUE(r->status == 0 || (r->status == 1 && r->err.starts_with("Error: "))) << r->status << r->err;
      } else {
        EXPECT_EQ(r->status, 0) << r->err;
      }
    }
    if (re.status == 0) {
      EXPECT_TRUE(slurp(at("x.gexf")).ends_with("</gexf>"));
    }
    EXPECT_GT(nodes_of("x.zorva"), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"x.gexf", "x.zorva"}));
  }
  EXPECT_TRUE(verifies("x.zorva"));
}

// Imports and exports killed at random moments (SIGKILL, SIGINT, SIGTERM): once the
// next run to the same destination has finished, it holds exactly one complete result
// and nothing else is left beside it.
TEST_F(Safety, KilledRunsLeaveOneCompleteResultAfterTheNextRun) {
  ASSERT_EQ(import("big.csv", "x.zorva").status, 0);
  const std::vector<std::string> imports[] = {
      {"import", at("big.csv").string(), "--out", at("x.zorva").string(), "--force"},
      {"import", at("nodelink.json").string(), "--out", at("x.zorva").string(), "--force"},
  };
  const std::vector<std::string> exporting{"export", at("x.zorva").string(), "--out", at("x.gexf").string(),
                                           "--force"};
  auto timed = [&](const std::vector<std::string>& args) {
    const auto t0 = Clock::now();
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  };
  const long import_us = std::max(timed(imports[0]), timed(imports[1]));
  const long export_us = timed(exporting);

  std::mt19937 rng(20261217);
  const int signals[] = {SIGKILL, SIGINT, SIGTERM};
  for (int round = 0; round < 9; ++round) {
    const bool is_export = round % 3 == 2;
    const auto& args = is_export ? exporting : imports[round % 2];
    const int sig = signals[(round / 3 + round) % 3];
    SCOPED_TRACE(fmt::format("round {}: {} killed by {}", round, args.front(), strsignal(sig)));
    std::uniform_int_distribution<long> delay(0, (is_export ? export_us : import_us) * 11 / 10);
    StartedProcess p = start(args);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(p.pid, sig);
    const ProgramRun killed = zorva::testkit::finish_process(p);
    EXPECT_TRUE(killed.status == 0 || killed.status == 128 + sig) << killed.status << killed.err;
    if (sig != SIGKILL) {
      // An interrupted run cleans up after itself at once.
      EXPECT_EQ(entries(), (std::set<std::string>{"x.gexf", "x.zorva"}));
    }
    EXPECT_GT(nodes_of("x.zorva"), 0);

    const ProgramRun next = run(args);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_GT(nodes_of("x.zorva"), 0);
    EXPECT_TRUE(slurp(at("x.gexf")).ends_with("</gexf>"));
    EXPECT_EQ(entries(), (std::set<std::string>{"x.gexf", "x.zorva"}));
  }
  EXPECT_TRUE(verifies("x.zorva"));
}

// A bundle whose own folders are symbolic links is not written through them: every
// command that adds to it refuses before its work, naming the link, and nothing lands
// where the link leads.
TEST_F(Safety, LinkedFoldersInsideABundleAreNeverWrittenThrough) {
  ASSERT_EQ(import("small.csv", "b.zorva").status, 0);
  ASSERT_EQ(run({"layout", at("b.zorva").string()}).status, 0);
  const std::string b = at("b.zorva").string();
  fs::create_directories(root_ / "outside");
  struct Case {
    std::string rel;  // linked to the outside folder
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"derived", {"analyze", b, "--only", "degree"}},
      {"derived/analysis", {"analyze", b, "--only", "degree"}},
      {"derived/layout", {"layout", b}},
      {"derived/index", {"index", b}},
      {"renders", {"compose", b, "still", "--out", at("still.png").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const fs::path linked = at("b.zorva") / c.rel;
    const fs::path aside = root_ / "aside";
    if (fs::exists(linked)) fs::rename(linked, aside);
    fs::create_directory_symlink(root_ / "outside", linked);
    const ProgramRun r = run(c.args);
    fs::remove(linked);
    if (fs::exists(aside)) fs::rename(aside, linked);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("validation error: " + linked.string() + " is a symbolic link inside the bundle " + b +
                         "; Zorva writes only into the bundle's own folders, never through a link (replace the link "
                         "with a real folder)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  }
  EXPECT_FALSE(fs::exists(at("still.png")));
  EXPECT_TRUE(verifies("b.zorva"));
}

}  // namespace
