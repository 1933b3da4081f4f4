// Outputs that cannot be written, through the built zorva-graph: a folder on the way that is
// missing, one that may not be written, and a file where a folder belongs. Every error names
// the path the user gave (never a temporary sibling), the folder at fault when that is why,
// and the system's error with its code; where a command makes the missing folders, it does.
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
  const auto missing = [&](const std::string& folder) { return fmt::format(" (the folder {}/{} does not exist)", t, folder); };
  const std::string not_folder = fmt::format(" ({}/file is not a folder)", t);
  enum Place { Missing, Unwritable, FileOnTheWay };
  struct Case {
    Place place;
    std::vector<std::string> args;
    std::string error;  // the report's first line; empty: the command makes its folders and succeeds
    bool slow = false;  // runs its whole work before it writes
    std::string made = {};
  };
  const int kOsError[] = {2, 13, 20};
  const std::vector<Case> cases = {
      {Missing, {"render", b, "--out", t + "/m-render/r.png"}, t + "/m-render/r.png" + missing("m-render")},
      {Unwritable, {"render", b, "--out", t + "/ro/r.png"}, t + "/ro/r.png"},
      {FileOnTheWay, {"render", b, "--out", t + "/file/r.png"}, t + "/file/r.png" + not_folder},
      {Missing, {"snapshot", b, "--out", t + "/m-snap/s.png"}, t + "/m-snap/s.png" + missing("m-snap")},
      {Unwritable, {"snapshot", b, "--out", t + "/ro/s.png"}, t + "/ro/s.png"},
      {FileOnTheWay, {"snapshot", b, "--out", t + "/file/s.png"}, t + "/file/s.png" + not_folder},
      {Missing, {"share", b, "--out", t + "/m-share/deeper/share"}, "", false, t + "/m-share/deeper/share/index.html"},
      {Unwritable, {"share", b, "--out", t + "/ro/share"}, t + "/ro/share"},
      {FileOnTheWay, {"share", b, "--out", t + "/file/share"}, t + "/file/share" + not_folder},
      {Missing, {"compose", b, "c1", "--out", t + "/m-compose/c.png"},
       t + "/m-compose/c.png" + missing("m-compose") + ": No such file or directory (os error 2)"},
      {Unwritable, {"compose", b, "c2", "--out", t + "/ro/c.png"}, t + "/ro/c.png: Permission denied (os error 13)"},
      {FileOnTheWay, {"compose", b, "c3", "--out", t + "/file/c.png"},
       t + "/file/c.png" + not_folder + ": Not a directory (os error 20)"},
      {Missing, {"compose", b, "f1", "--format", "frames", "--duration", "0.1", "--fps", "10", "--out", t + "/m-film/film"},
       "", false, t + "/m-film/film/frame-000000.png"},
      {Unwritable, {"compose", b, "f2", "--format", "frames", "--duration", "0.1", "--fps", "10", "--out", t + "/ro/film"},
       t + "/ro/film: Permission denied (os error 13)"},
      {FileOnTheWay,
       {"compose", b, "f3", "--format", "frames", "--duration", "0.1", "--fps", "10", "--out", t + "/file/film"},
       t + "/file/film" + not_folder + ": Not a directory (os error 20)"},
      {Missing, {"bench-view", b, "--out", t + "/m-bv/v.json"},
       "I/O error at " + t + "/m-bv/v.json" + missing("m-bv") + ": No such file or directory", true},
      {Unwritable, {"bench-view", b, "--out", t + "/ro/v.json"}, "I/O error at " + t + "/ro/v.json: Permission denied",
       true},
      {FileOnTheWay, {"bench-view", b, "--out", t + "/file/v.json"},
       "I/O error at " + t + "/file/v.json" + not_folder + ": Not a directory", true},
      {Missing, {"export", b, "--out", t + "/m-export/e.graphml"},
       t + "/m-export/e.graphml" + missing("m-export") + ": No such file or directory (os error 2)"},
      {Unwritable, {"export", b, "--out", t + "/ro/e.graphml"}, t + "/ro/e.graphml: Permission denied (os error 13)"},
      {FileOnTheWay, {"export", b, "--out", t + "/file/e.graphml"},
       t + "/file/e.graphml" + not_folder + ": Not a directory (os error 20)"},
      // The work folder is made with its parents; the report's folder is not.
      {Missing,
       {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/m-work/w", "--out", t + "/m-bench/r.json"},
       "I/O error at " + t + "/m-bench/r.json" + missing("m-bench") + ": No such file or directory", true},
      {Unwritable, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/ro/w"},
       "I/O error at " + t + "/ro/w: Permission denied"},
      {FileOnTheWay, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/file/w"},
       "I/O error at " + t + "/file/w" + not_folder + ": Not a directory"},
  };

  const auto start = [&](const Case& c) {
    std::vector<std::string> args = command(c.args);
    if (c.place == Unwritable && root) {
      args.front() = as_nobody;
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    return zorva::testkit::start_process(args, env());
  };
  // The runs that do all their work first go side by side with the others.
  std::vector<zorva::testkit::StartedProcess> slow;
  for (const Case& c : cases)
    if (c.slow) slow.push_back(start(c));
  std::vector<zorva::testkit::ProcessRun> runs;
  std::size_t next_slow = 0;
  for (const Case& c : cases) {
    if (c.slow) continue;
    auto p = start(c);
    runs.push_back(zorva::testkit::finish_process(p));
  }
  std::vector<zorva::testkit::ProcessRun> slow_runs;
  for (auto& p : slow) slow_runs.push_back(zorva::testkit::finish_process(p));

  std::size_t quick = 0;
  for (const Case& c : cases) {
    const zorva::testkit::ProcessRun& r = c.slow ? slow_runs[next_slow++] : runs[quick++];
    const std::string what = fmt::format("{} {}", c.args[0], c.args[c.args.size() - 1]);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_TRUE(fs::exists(c.made)) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    const auto at_error = r.err.find("Error: ");
    ASSERT_NE(at_error, std::string::npos) << what << "\n" << r.err;
    const std::string report = r.err.substr(at_error);
    EXPECT_EQ(report.substr(0, report.find('\n')), "Error: " + c.error) << what;
    EXPECT_NE(report.find(fmt::format(" (os error {})", kOsError[c.place])), std::string::npos) << what << "\n" << report;
    // Nothing made of a temporary name, and no folder made where the command makes none.
    EXPECT_EQ(report.find(".tmp"), std::string::npos) << report;
  }
  for (const char* folder : {"m-render", "m-snap", "m-compose", "m-bv", "m-export", "m-bench"})
    EXPECT_FALSE(fs::exists(at(folder))) << folder;
  EXPECT_TRUE(fs::is_directory(at("m-work/w")));
  EXPECT_TRUE(fs::is_empty(at("ro")));
}

}  // namespace
