// A bundle's files cut under an open window where no lease keeps them: the window runs on,
// drawing, and what is then asked of the bundle ends in a notice naming a changed file.
// Each case arranges one way of being without a lease, as a person meets it: another user's
// bundle, a FUSE mount written behind its back, a copy that memory refuses, a low limit on
// descriptors, a writer that had the files open first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/testkit/another_user.h"
#include "zorva/testkit/process.h"

namespace bundle_cut_window_test {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::app_test;

// How many of the window's mapped bundle files the system leased to it when it had opened.
enum class Leases { None, Some, All };

// What a case arranged: the program the driver starts (the window, or a script that starts
// it as the case needs), the bundle it opens, the shell lines that cut the bundle's files
// (run by their owner while the window shows them), and why the case cannot run here.
struct Arranged {
  std::string skip;
  fs::path program;
  fs::path bundle;
  std::string cut;
  // Ends what the case started (a mount, a holder of the files), whatever the run did.
  std::shared_ptr<void> undo;
};

// Every array of the bundle at `files` emptied, as `: > f` does (the shell waits on a lease).
std::string empty_arrays(const fs::path& files) {
  return "for f in '" + files.string() + "'/topology/* '" + files.string() + "'/ids/*; do : > \"$f\" || fail; done\n";
}

// A script that runs `lines` and then starts the window on its arguments.
fs::path wrapper(const fs::path& dir, const std::string& name, const std::string& lines) {
  const fs::path script = dir / name;
  std::ofstream(script) << "#!/bin/bash\n" << lines << "exec '" << ZORVA_PROGRAM << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return script;
}

// Another user's bundle: the window runs as a user of the test's own, the bundle's owner
// replaces an array with a shorter one and empties the ID files. The window can lease no
// file it does not own. The run's folder is one that user may reach (kForOtherUsers).
Arranged another_user(const fs::path& dir) {
  Arranged a;
  auto viewer = testkit::AnotherUser::make("zorva-app-viewer", a.skip);
  if (!viewer) return a;
  a.bundle = ring_bundle(dir);
  // The viewer may read the bundle and write only the run's own files; it runs a copy of the
  // window, wherever the build lies.
  const unsigned uid = viewer->id();
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != a.bundle) (void)::chown(e.path().c_str(), uid, uid);
  (void)::chown(dir.c_str(), uid, uid);
  const fs::path script = dir / "as-viewer";
  std::string start = "HOME='" + dir.string() + "' exec";
  for (const std::string& word : viewer->command({viewer->copy_of(ZORVA_PROGRAM).string()})) start += " '" + word + "'";
  std::ofstream(script) << "#!/bin/sh\nchmod a+r \"$XAUTHORITY\"\n" << start << " \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  a.program = script;
  a.undo = std::make_shared<testkit::AnotherUser>(std::move(*viewer));
  // A shorter array over the first, as a rebuild's copy writes it.
  const fs::path shorter = dir / "short.u32";
  fs::copy_file(a.bundle / "topology/src.u32", shorter);
  fs::resize_file(shorter, 64 + 8);
  a.cut = "cp '" + shorter.string() + "' '" + (a.bundle / "topology/src.u32").string() +
          "' || fail\nfor f in '" + a.bundle.string() + "'/ids/*; do : > \"$f\" || fail; done\n";
  return a;
}

// The bundle through a FUSE mount of its folder: the window's leases are granted there but
// guard only writers through the mount; the files are cut in the folder behind it.
Arranged fuse_mount(const fs::path& dir) {
  Arranged a;
  if (!on_path("bindfs")) {
    a.skip = "!bindfs is not installed (package bindfs)";
    return a;
  }
  const fs::path src = dir / "src", mnt = dir / "mnt";
  fs::create_directories(mnt);
  fs::create_directories(src);
  const fs::path behind = ring_bundle(src);
  const auto mounted = testkit::run_process({"bindfs", src.string(), mnt.string()});
  if (mounted.status != 0) {
    a.skip = "FUSE does not work here: bindfs: " + mounted.out + mounted.err;
    return a;
  }
  a.undo = std::shared_ptr<void>(nullptr, [mnt](void*) {
    (void)testkit::run_process({"fusermount", "-u", "-z", mnt.string()});
  });
  a.program = ZORVA_PROGRAM;
  a.bundle = mnt / behind.filename();
  // Cut behind the mount; a listing through it then shows the new sizes, and the mount's
  // cached pages of the files go.
  a.cut = empty_arrays(behind) + "ls -l '" + a.bundle.string() + "'/topology '" + a.bundle.string() + "'/ids > /dev/null\n";
  return a;
}

// The window's copy of a leased file cannot be made: once it has opened, its address space
// is limited to what it maps then and a few MB more, less than each of its files of a value
// per node (a ring of 600,000), so their writers are let through without a copy.
Arranged copy_refused(const fs::path& dir) {
  Arranged a;
  a.program = ZORVA_PROGRAM;
  testkit::TestGraph g;
  g.n = 600'000;
  for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 1) % g.n});
  a.bundle = ring_bundle(dir, g);
  a.cut = "vm=$(awk '/^VmSize:/ { print $2 }' /proc/$pid/status)\n"
          "prlimit --pid $pid --as=$(((vm + 4096) * 1024)) || fail\n" +
          empty_arrays(a.bundle);
  return a;
}

// Under a low limit on descriptors the window leases only some of its files.
Arranged few_descriptors(const fs::path& dir) {
  Arranged a;
  a.program = wrapper(dir, "few-descriptors", "ulimit -n 40 || exit 1\n");
  a.bundle = ring_bundle(dir);
  a.cut = empty_arrays(a.bundle);
  return a;
}

// Another process has every file of the bundle open for writing before the window opens it.
Arranged writer_first(const fs::path& dir) {
  Arranged a;
  a.bundle = ring_bundle(dir);
  const fs::path held = dir / "holding", holder = dir / "holder.pid";
  a.program = wrapper(dir, "writer-first",
                      "( n=10; for f in $(find '" + a.bundle.string() +
                          "' -type f); do eval \"exec $n>>\\\"\\$f\\\"\"; n=$((n+1)); done; touch '" + held.string() +
                          "'; exec sleep 100000 ) &\necho $! > '" + holder.string() + "'\nwhile [ ! -e '" +
                          held.string() + "' ]; do sleep 0.05; done\n");
  a.undo = std::shared_ptr<void>(nullptr, [holder](void*) {
    std::ifstream in(holder);
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
  });
  a.cut = empty_arrays(a.bundle);
  return a;
}

struct Case {
  const char* name;
  Arranged (*arrange)(const fs::path& dir);
  Leases leases;
  const char* log_says;  // what the window's log shows of the case, when anything
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The pointer rests on the node table's rows and clicks a row and a node after the cut,
// then picks another row: the window draws on, writes no crash report, and what the clicks
// ask of the bundle ends in a notice naming a cut file.
void cut_under_the_window(const Case& c) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window(std::string("cut-") + c.name, testkit::kForOtherUsers);
  const Arranged a = c.arrange(window.dir());
  if (a.skip.rfind('!', 0) == 0) FAIL() << a.skip.substr(1);
  if (!a.skip.empty()) GTEST_SKIP() << a.skip;
  // Its files as the window mapped them (by inode), and how many of those it holds a lease
  // on, read until two readings agree: a job's own short-lived map of a file takes and lets
  // go of a lease of its own beside the view's.
  const std::string steps = "opened \"^widget row 3: \" \"^node 0 at: \"\n"
                            "leases() {\n"
                            "  awk '$6 ~ /" + a.bundle.filename().string() +
                            "\\// { print $5 }' /proc/$pid/maps | sort -u > \"$D/mapped-files\"\n"
                            "  awk -v p=$pid '$4 == \"READ\" && $5 == p { split($6, f, \":\"); print f[3] }' /proc/locks"
                            " | sort -u > \"$D/leased-files\"\n"
                            "  echo $(wc -l < \"$D/mapped-files\") $(comm -12 \"$D/mapped-files\" \"$D/leased-files\" | wc -l)\n"
                            "}\n"
                            "seen=$(leases)\n"
                            "for try in $(seq 20); do sleep 0.2; before=$seen; seen=$(leases); [ \"$seen\" = \"$before\" ] && break; done\n"
                            "echo ${seen% *} > \"$D/mapped\"; echo ${seen#* } > \"$D/leased\"\n"
                            "shoot before; keep before\n" +
                            a.cut +
                            "click \"row 2\" hover; click \"row 3\" hover; click \"row 3\"\n"
                            "click_at \"node 0 at\"\n"
                            "wait_for \"^error notice: .*changed on disk since the bundle was opened\" || fail\n"
                            "click \"row 2\"; click \"row 4\" hover\n"
                            "xdotool mousemove --sync 5 5; settle; shoot after; keep after\n"
                            "touch \"$D/when\"; kill $pid; wait $pid\n"
                            "exit 0\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(a.program.c_str(), a.bundle, steps, Capture::Each));
  EXPECT_EQ(window.log.find("panic"), std::string::npos) << window.log;
  for (const auto& e : fs::directory_iterator(window.dir() / "state" / "zorva"))
    EXPECT_FALSE(e.path().filename().string().starts_with("crash-")) << e.path();
  if (c.log_says) {
    EXPECT_NE(window.log.find(c.log_says), std::string::npos) << window.log;
  }

  const int mapped = std::stoi(read_text(window.dir() / "mapped")), leased = std::stoi(read_text(window.dir() / "leased"));
  EXPECT_GT(mapped, 10);
  switch (c.leases) {
    case Leases::None: EXPECT_EQ(leased, 0); break;
    case Leases::Some: EXPECT_TRUE(leased > 0 && leased < mapped) << leased << " of " << mapped; break;
    case Leases::All: EXPECT_EQ(leased, mapped); break;
  }

  const std::string notice = dump_value(window.step("after"), "error notice");
  EXPECT_TRUE(notice.find((a.bundle / "topology/").string()) != std::string::npos ||
              notice.find((a.bundle / "ids/").string()) != std::string::npos)
      << notice;
  // The ring is still drawn.
  const auto box = dump_numbers(window.step("before"), "canvas");
  ASSERT_EQ(box.size(), 4u);
  const Image before = window.shot("before"), after = window.shot("after");
  const auto lit = [&](const Image& img) {
    int n = 0;
    for (int y = box[1]; y < box[3]; ++y)
      for (int x = box[0]; x < box[2]; ++x)
        n += img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 150;
    return n;
  };
  EXPECT_GT(lit(before), 200) << "the ring is not drawn";
  EXPECT_GT(lit(after), lit(before) / 2) << "the ring is gone after its files were cut";
}

const Case kCases[] = {
    {"AnotherUsersBundle", another_user, Leases::None, nullptr},
    {"FuseMount", fuse_mount, Leases::All, nullptr},
    {"FewDescriptors", few_descriptors, Leases::Some, nullptr},
    {"WriterFirst", writer_first, Leases::None, nullptr},
};

class BundleCutUnderTheWindow : public testing::TestWithParam<Case> {};

TEST_P(BundleCutUnderTheWindow, RunsOnDrawingAndNamesTheCutFile) { cut_under_the_window(GetParam()); }

INSTANTIATE_TEST_SUITE_P(NoLease, BundleCutUnderTheWindow, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Sanitizers reserve terabytes of address space and cannot run under such a limit: this
// case runs in the Release lane.
TEST(BundleCutUnderALimitedWindow, ACopyMemoryRefusesLeavesItDrawing) {
  cut_under_the_window({"CopyRefused", copy_refused, Leases::All, "in memory: Cannot allocate memory"});
}

}  // namespace bundle_cut_window_test
