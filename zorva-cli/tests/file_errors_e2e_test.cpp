// Outputs that cannot be written, through the built zorva-graph: a folder on the way that is
// missing, one that may not be written, and a file where a folder belongs. Every writer is
// refused before any work, in the same words: the path the user gave (never a temporary
// sibling), the folder at fault when that is why, and the system's error with its code;
// where a command makes the missing folders (a folder output), it does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FileErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-file-errors", zorva::testkit::kForOtherUsers);
    std::string csv = "source,target\n";
    for (int i = 0; i < 40; ++i) csv += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % 40, i, (i * 7 + 3) % 40);
    std::ofstream(at("g.csv")) << csv;
    // The writer lock is made beside the bundle, also by the runs as another user.
    fs::create_directories(at("shared"));
    fs::permissions(at("shared"), fs::perms::all | fs::perms::sticky_bit);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", at("g.csv").string(), "--out", bundle()},
                                                 std::vector<std::string>{"layout", bundle()}}) {
      const auto r = zorva::testkit::run_process(command(args), env());
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  static std::string bundle() { return at("shared/g.zorva").string(); }
  static std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return args;
  }
  static std::vector<std::string> env() {
    // The GPU driver's own allocations outlive the program.
    return {"ZORVA_LOCK_DIR=" + at("locks").string(), "XDG_CACHE_HOME=" + at("cache").string(),
            "HOME=" + tmp_->path().string(), "ASAN_OPTIONS=detect_leaks=0"};
  }

  static zorva::testkit::TempDir* tmp_;
};
zorva::testkit::TempDir* FileErrors::tmp_ = nullptr;

TEST_F(FileErrors, EveryCommandNamesThePathItWasGiven) {
  // Root writes into any folder its mode forbids, so the unwritable cases run as nobody, a copy
  // of the program that nobody may reach wherever the checkout lives.
  const bool root = ::geteuid() == 0;
  std::string as_nobody;
  if (root) {
    as_nobody = tmp_->copy_in(ZORVA_PROGRAM).string();
    ASSERT_EQ(zorva::testkit::run_process({"setpriv", "--version"}).status, 0) << "setpriv (util-linux) is needed";
    // Nobody reads the bundle, and compose saves its composition there under the lock.
    fs::create_directories(fs::path(bundle()) / "renders");
    for (const fs::path& p : fs::recursive_directory_iterator(bundle()))
      fs::permissions(p, fs::perms::all, fs::perm_options::add);
    fs::permissions(bundle(), fs::perms::all, fs::perm_options::add);
  }
  for (const char* dir : {"locks", "cache"}) {
    fs::create_directories(at(dir));
    fs::permissions(at(dir), fs::perms::all);
  }
  std::ofstream(at("file")) << "a file, not a folder\n";
  fs::create_directories(at("ro"));
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  const std::string t = tmp_->path().string();
  const std::string b = bundle();
  enum Place { Missing, Unwritable, FileOnTheWay };
  // Every writer is refused by the one output check, before any work, in the same words:
  // the path, the folder at fault, the system's reason.
  const auto refused = [&](Place place, const std::string& path, const std::string& folder = {}) {
    switch (place) {
      case Missing:
        return fmt::format("I/O error at {} (the folder {}/{} does not exist): No such file or directory", path, t,
                           folder);
      case Unwritable: return fmt::format("I/O error at {}: Permission denied", path);
      case FileOnTheWay: return fmt::format("I/O error at {} ({}/file is not a folder): Not a directory", path, t);
    }
    return std::string();
  };
  struct Case {
    Place place;
    std::vector<std::string> args;
    std::string error;  // the report's first line; empty: the command makes its folders and succeeds
    std::string made = {};
  };
  const int kOsError[] = {2, 13, 20};
  const std::string film[] = {"--format", "frames", "--duration", "0.1", "--fps", "10"};
  const auto compose_film = [&](const char* name, const std::string& out) {
    std::vector<std::string> args{"compose", b, name};
    args.insert(args.end(), std::begin(film), std::end(film));
    args.insert(args.end(), {"--out", out});
    return args;
  };
  const std::vector<Case> cases = {
      {Missing, {"render", b, "--out", t + "/m-render/r.png"}, refused(Missing, t + "/m-render/r.png", "m-render")},
      {Unwritable, {"render", b, "--out", t + "/ro/r.png"}, refused(Unwritable, t + "/ro/r.png")},
      {FileOnTheWay, {"render", b, "--out", t + "/file/r.png"}, refused(FileOnTheWay, t + "/file/r.png")},
      {Missing, {"snapshot", b, "--out", t + "/m-snap/s.png"}, refused(Missing, t + "/m-snap/s.png", "m-snap")},
      {Unwritable, {"snapshot", b, "--out", t + "/ro/s.png"}, refused(Unwritable, t + "/ro/s.png")},
      {FileOnTheWay, {"snapshot", b, "--out", t + "/file/s.png"}, refused(FileOnTheWay, t + "/file/s.png")},
      {Missing, {"share", b, "--out", t + "/m-share/deeper/share"}, "", t + "/m-share/deeper/share/index.html"},
      {Unwritable, {"share", b, "--out", t + "/ro/share"}, refused(Unwritable, t + "/ro/share")},
      {FileOnTheWay, {"share", b, "--out", t + "/file/share"}, refused(FileOnTheWay, t + "/file/share")},
      {Missing, {"compose", b, "c1", "--out", t + "/m-compose/c.png"},
       refused(Missing, t + "/m-compose/c.png", "m-compose")},
      {Unwritable, {"compose", b, "c2", "--out", t + "/ro/c.png"}, refused(Unwritable, t + "/ro/c.png")},
      {FileOnTheWay, {"compose", b, "c3", "--out", t + "/file/c.png"}, refused(FileOnTheWay, t + "/file/c.png")},
      {Missing, compose_film("f1", t + "/m-film/film"), "", t + "/m-film/film/frame-000000.png"},
      {Unwritable, compose_film("f2", t + "/ro/film"), refused(Unwritable, t + "/ro/film")},
      {FileOnTheWay, compose_film("f3", t + "/file/film"), refused(FileOnTheWay, t + "/file/film")},
      {Missing, {"bench-view", b, "--out", t + "/m-bv/v.json"}, refused(Missing, t + "/m-bv/v.json", "m-bv")},
      {Unwritable, {"bench-view", b, "--out", t + "/ro/v.json"}, refused(Unwritable, t + "/ro/v.json")},
      {FileOnTheWay, {"bench-view", b, "--out", t + "/file/v.json"}, refused(FileOnTheWay, t + "/file/v.json")},
      {Missing, {"export", b, "--out", t + "/m-export/e.graphml"},
       refused(Missing, t + "/m-export/e.graphml", "m-export")},
      {Unwritable, {"export", b, "--out", t + "/ro/e.graphml"}, refused(Unwritable, t + "/ro/e.graphml")},
      {FileOnTheWay, {"export", b, "--out", t + "/file/e.graphml"}, refused(FileOnTheWay, t + "/file/e.graphml")},
      {Missing, {"export-positions", b, "--out", t + "/m-pos/p.csv"}, refused(Missing, t + "/m-pos/p.csv", "m-pos")},
      {Missing, {"layout-quality", b, "--metrics", "np", "--out", t + "/m-lq/q.json"},
       refused(Missing, t + "/m-lq/q.json", "m-lq")},
      {Missing, {"diff", b, b, "--json", t + "/m-diff/d.json"}, refused(Missing, t + "/m-diff/d.json", "m-diff")},
      // The work folder would be made with its parents, the report's folder is not: refused
      // before the benchmark runs, and the work folder made for the check goes again.
      {Missing,
       {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/m-work/w", "--out", t + "/m-bench/r.json"},
       refused(Missing, t + "/m-bench/r.json", "m-bench")},
      {Unwritable, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/ro/w"}, refused(Unwritable, t + "/ro/w")},
      {FileOnTheWay, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/file/w"},
       refused(FileOnTheWay, t + "/file/w")},
  };

  const auto start = [&](const Case& c) {
    std::vector<std::string> args = command(c.args);
    if (c.place == Unwritable && root) {
      args.front() = as_nobody;
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    return zorva::testkit::start_process(args, env());
  };
  for (const Case& c : cases) {
    auto started = start(c);
    const zorva::testkit::ProcessRun r = zorva::testkit::finish_process(started);
    const std::string what = fmt::format("{} {}", c.args[0], c.args[c.args.size() - 1]);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_TRUE(fs::exists(c.made)) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    // Refused before any work: the error is all the command says, on either stream.
    EXPECT_EQ(r.err.find("Error: "), 0u) << what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << what;
    const std::string& report = r.err;
    EXPECT_EQ(report.substr(0, report.find('\n')), "Error: " + c.error) << what;
    EXPECT_NE(report.find(fmt::format(" (os error {})", kOsError[c.place])), std::string::npos) << what << "\n" << report;
    // Nothing made of a temporary name, and no folder made where the command makes none.
    EXPECT_EQ(report.find(".tmp"), std::string::npos) << report;
  }
  for (const char* folder : {"m-render", "m-snap", "m-compose", "m-bv", "m-export", "m-pos", "m-lq", "m-diff", "m-bench",
                             "m-work"})
    EXPECT_FALSE(fs::exists(at(folder))) << folder;
  EXPECT_TRUE(fs::is_empty(at("ro")));
}

}  // namespace
