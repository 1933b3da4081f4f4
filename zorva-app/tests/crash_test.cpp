// The crash hook: a failure nothing caught, on a worker thread or the main thread, leaves
// a report in the log folder and ends the process with status 101.
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "zorva/analysis/progress.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorva;

namespace {

std::string only_report(const fs::path& dir) {
  std::string text;
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("crash-", 0) != 0) continue;
    ++n;
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  EXPECT_EQ(n, 1);
  return text;
}

}  // namespace

TEST(CrashHook, ReportTextFollowsItsTemplate) {
  EXPECT_EQ(app::support::crash_report_text("2025-03-01 14:07:09.512Z", "job-layout", "boom", "a.cpp:7", "   0: f\n"),
            "Zorva crash report, 2025-03-01 14:07:09.512Z\n\nPanic on thread 'job-layout': boom\nAt: a.cpp:7\n\n\n"
            "Backtrace:\n   0: f\n\n");
}

TEST(CrashHook, UncaughtFailuresWriteAReportAndEndWith101) {
  struct Case {
    const char* what;
    bool worker;
    const char* thread;
    const char* message;
  };
  for (const Case c : {Case{"worker exception", true, "job-layout", "layout exploded"},
                       Case{"main exception", false, "main", "layout exploded"},
                       Case{"worker non-text", true, "job-layout", "unknown panic"}}) {
    testkit::TempDir home{"zorva-app-crash"};
    testkit::EnvGuard env;
    env.set("XDG_STATE_HOME", home.path().string());
    const bool text = std::string(c.message) != "unknown panic";
    const auto fail = [text] {
      if (text) throw std::runtime_error("layout exploded");
      throw 42;
    };
    EXPECT_EXIT(
        {
          app::support::install_panic_hook();
          if (c.worker) {
            std::thread t([&] {
              ::pthread_setname_np(::pthread_self(), "job-layout");
              fail();
            });
            t.join();
          } else {
            // Through a function that may not throw, as a failure in the event loop's
            // handlers would end.
            [&]() noexcept { fail(); }();
          }
        },
        testing::ExitedWithCode(app::support::kCrashStatus), "")
        << c.what;
    const std::string report = only_report(home.path() / "zorva");
    EXPECT_NE(report.find(std::string("Panic on thread '") + c.thread + "': " + c.message), std::string::npos)
        << c.what << "\n" << report;
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos) << c.what;
  }
}

TEST(FatalDialog, NamesTheLogOrTheLogsFolder) {
  EXPECT_EQ(app::support::fatal_text("no display", fs::path("/s/zorva/zorva.log")),
            "no display\n\nIf this keeps happening, please send the log from /s/zorva/zorva.log to Tovrimen.");
  EXPECT_EQ(app::support::fatal_text("no display", std::nullopt),
            "no display\n\nIf this keeps happening, please send the log from the logs folder to Tovrimen.");
}

TEST(QuitConfirmation, NamesTheActiveJobsInListOrder) {
  using zorva::analysis::progress::JobHandle;
  std::vector<JobHandle> jobs{JobHandle::make("layout"), JobHandle::make("style"), JobHandle::make("open dataset")};
  jobs[1].state->finish({});
  EXPECT_EQ(app::support::active_job_labels(jobs), (std::vector<std::string>{"layout", "open dataset"}));
  EXPECT_EQ(app::support::quit_text({"layout", "open dataset"}),
            "Still running: layout, open dataset. Quitting stops it, and its result is not saved.");
  EXPECT_TRUE(app::support::active_job_labels({}).empty());
}
