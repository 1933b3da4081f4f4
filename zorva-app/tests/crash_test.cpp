// The crash hook: a failure nothing caught leaves a report in the log folder; on the main
// thread (or on a thread outside the job framework) the process ends with status 101, while
// a failing job ends only that job.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/support.h"
#include "zorva/base/faults.h"
#include "zorva/analysis/progress.h"
#include "zorva/core/progress.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/job_list.h"

namespace crash_test {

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

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Stand-ins for the desktop's programs, first on PATH: each records its arguments (one a line)
// and its input beside itself, then prints `say` and exits with `status`.
class Desktop {
 public:
  Desktop() {
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  void program(const std::string& name, const std::string& say = "", int status = 0) {
    const fs::path p = bin_.path() / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.got\"\nprintf '%s' '" << say
                     << "'\nexit " << status << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string args(const std::string& name) const { return read_file(bin_.path() / (name + ".args")); }
  std::string input(const std::string& name) const { return read_file(bin_.path() / (name + ".got")); }
  bool ran(const std::string& name) const { return fs::exists(bin_.path() / (name + ".args")); }
  fs::path path(const std::string& name) const { return bin_.path() / name; }
  testkit::EnvGuard& env() { return env_; }

 private:
  testkit::TempDir bin_{"zorva-desktop"};
  testkit::EnvGuard env_;
};

}  // namespace

TEST(Dialogs, ArgumentsForEachKindOfDialog) {
  using D = app::support::MessageDialog;
  EXPECT_EQ(app::support::dialog_arguments({"Zorva stopped", "a\n\nb", D::Level::Error, std::nullopt}),
            (std::vector<std::string>{"zenity", "--error", "--title=Zorva stopped", "--text=a\n\nb", "--no-markup",
                                      "--no-wrap"}));
  EXPECT_EQ(app::support::dialog_arguments({"Quit Zorva?", "x", D::Level::Warning,
                                            std::pair<std::string, std::string>{"Quit", "Cancel"}}),
            (std::vector<std::string>{"zenity", "--question", "--switch", "--icon-name=dialog-warning",
                                      "--extra-button=Quit", "--extra-button=Cancel", "--title=Quit Zorva?", "--text=x",
                                      "--no-markup", "--no-wrap"}));
}

TEST(Dialogs, TheAnswerIsTheButtonPressedOrNone) {
  using D = app::support::MessageDialog;
  const D two{"t", "c", D::Level::Error, std::pair<std::string, std::string>{"Show Report", "Quit"}};
  const D ok{"t", "c", D::Level::Error, std::nullopt};
  const struct {
    const char* what;
    const D* dialog;
    const char* say;
    int status;
    std::optional<std::string> answer;
  } cases[] = {
      {"first button", &two, "Show Report\n", 1, "Show Report"},
      {"second button", &two, "Quit\n", 1, "Quit"},
      {"Esc or the close box", &two, "", 1, std::nullopt},
      {"an answer that is no button", &two, "Delete everything\n", 1, std::nullopt},
      {"OK", &ok, "", 0, "OK"},
      {"OK dismissed", &ok, "", 1, std::nullopt},
      {"no display", &ok, "", 255, std::nullopt},
  };
  for (const auto& c : cases) {
    Desktop desktop;
    desktop.program("zenity", c.say, c.status);
    EXPECT_EQ(app::support::show_dialog(*c.dialog), c.answer) << c.what;
    EXPECT_TRUE(desktop.ran("zenity")) << c.what;
  }
  Desktop none;
  none.env().set("PATH", "/nonexistent");
  EXPECT_EQ(app::support::show_dialog(ok), std::nullopt) << "no dialog program";
}

TEST(Dialogs, MainThreadCrashOffersTheReportAndEndsWith101) {
  // Its death test's child reads what this test made: forked, from a process of its own.
  if (!testkit::in_own_process()) return;
  for (const char* answer : {"Show Report", "Quit", ""}) {
    testkit::TempDir home{"zorva-app-crash"};
    Desktop desktop;
    desktop.env().set("XDG_STATE_HOME", home.path().string());
    desktop.program("zenity", std::string(answer) + "\n", 1);
    desktop.program("xdg-open");
    EXPECT_EXIT(
        {
          app::support::install_panic_hook();
          const auto fail = [] { throw std::runtime_error("layout exploded"); };
          [&]() noexcept { fail(); }();
        },
        testing::ExitedWithCode(app::support::kCrashStatus), "")
        << answer;
    const std::string args = desktop.args("zenity");
    EXPECT_NE(args.find("--title=Zorva quit unexpectedly\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--text=layout exploded\n\nA report was saved to " + (home.path() / "zorva").string() + "/crash-"),
              std::string::npos)
        << args;
    // The report folder opens only for "Show Report".
    EXPECT_EQ(desktop.ran("xdg-open"), std::string(answer) == "Show Report") << answer;
    if (desktop.ran("xdg-open")) {
      EXPECT_EQ(desktop.args("xdg-open"), (home.path() / "zorva").string() + "\n");
    }
    EXPECT_NE(only_report(home.path() / "zorva").find("\n\nZorva "), std::string::npos) << "diagnostics in the report";
  }
}

TEST(Dialogs, GpuFailureCopiesTheDiagnosticsOnlyWhenAsked) {
  // Its death test's child reads what this test made: forked, from a process of its own.
  if (!testkit::in_own_process()) return;
  for (const char* answer : {"Copy Diagnostics", "Quit"}) {
    Desktop desktop;
    desktop.program("zenity", std::string(answer) + "\n", 1);
    desktop.program("xclip");
    EXPECT_EXIT(app::support::gpu_failure_dialog("Zorva could not start the GPU", "no adapter"),
                testing::ExitedWithCode(1), "")
        << answer;
    const std::string args = desktop.args("zenity");
    EXPECT_NE(args.find("--title=Zorva could not start the GPU\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--text=no adapter\n\nZorva draws with Vulkan."), std::string::npos) << args;
    EXPECT_NE(args.find("--extra-button=Copy Diagnostics\n--extra-button=Quit\n"), std::string::npos) << args;
    EXPECT_EQ(desktop.ran("xclip"), std::string(answer) == "Copy Diagnostics");
    if (desktop.ran("xclip")) {
      const std::string copied = desktop.input("xclip");
      EXPECT_EQ(copied.rfind("Zorva could not start the GPU: no adapter\n\nZorva ", 0), 0u) << copied;
    }
  }
}

// After a device loss the program starts again only on "Restart Zorva", on the open bundle
// when there is one.
TEST(Dialogs, DeviceLossRestartsOnTheOpenBundleOnlyWhenAsked) {
  const struct {
    const char* answer;
    std::optional<fs::path> bundle;
    std::optional<std::string> restarted;  // the new process's arguments, one a line
  } cases[] = {
      {"Restart Zorva", fs::path("/data/village.zorva"), "/data/village.zorva\n"},
      {"Restart Zorva", std::nullopt, "\n"},  // no argument: the stand-in records one empty line
      {"Quit", fs::path("/data/village.zorva"), std::nullopt},
      {"", fs::path("/data/village.zorva"), std::nullopt},  // Esc or the close box
  };
  for (const auto& c : cases) {
    Desktop desktop;
    desktop.program("zenity", std::string(c.answer) + "\n", 1);
    desktop.program("zorva-app");
    app::support::device_loss_dialog("device reset", c.bundle, desktop.path("zorva-app"));
    const std::string args = desktop.args("zenity");
    EXPECT_NE(args.find("--title=The GPU stopped responding\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--extra-button=Restart Zorva\n--extra-button=Quit\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--text=The graphics driver reset or the GPU stopped responding (device reset). Zorva has to "
                        "start again to keep drawing."),
              std::string::npos)
        << args;
    if (!c.restarted) {
      EXPECT_FALSE(desktop.ran("zorva-app")) << c.answer;
      continue;
    }
    // The new process is not waited for: its record is complete once it read its input.
    const fs::path got = desktop.path("zorva-app.got");
    for (int i = 0; i < 12000 && !fs::exists(got); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(got)) << c.answer;
    EXPECT_EQ(desktop.args("zorva-app"), *c.restarted) << c.answer;
  }
}

TEST(Dialogs, FatalDialogShowsItsTextAndEndsWith1) {
  // Its death test's child reads what this test made: forked, from a process of its own.
  if (!testkit::in_own_process()) return;
  Desktop desktop;
  desktop.program("zenity", "", 0);
  EXPECT_EXIT(app::support::fatal_dialog("Zorva could not open its window", "no display"), testing::ExitedWithCode(1),
              "");
  EXPECT_EQ(desktop.args("zenity"),
            "--error\n--title=Zorva could not open its window\n--text=no display\n\nIf this keeps happening, please "
            "send the log from the logs folder to Tovrimen.\n--no-markup\n--no-wrap\n");
}

TEST(CrashHook, ReportTextFollowsItsTemplate) {
  EXPECT_EQ(app::support::crash_report_text("2025-03-01 14:07:09.512Z", "job-layout", "boom", "a.cpp:7",
                                            "Zorva 1.4.0 (build 7)\n", "   0: f\n"),
            "Zorva crash report, 2025-03-01 14:07:09.512Z\n\nPanic on thread 'job-layout': boom\nAt: a.cpp:7\n\n"
            "Zorva 1.4.0 (build 7)\n\nBacktrace:\n   0: f\n\n");
}

TEST(CrashHook, UncaughtFailuresWriteAReportAndEndWith101) {
  // Its death test's child reads what this test made: forked, from a process of its own.
  if (!testkit::in_own_process()) return;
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

// A fault that something set up to mend it answers (a read of a bundle file cut short) is
// no crash, whether the hook or the mender was set up first; the next fault, which nothing
// mends, still ends in the report and status 101. In a process where neither was set up
// before, each order in a child of its own.
TEST(CrashHook, AMendedFaultIsNoCrashWhicheverWasSetUpFirst) {
  if (!testkit::in_own_process()) return;
  static char* pages = nullptr;
  static std::size_t page = 0;
  static constexpr faults::Mender mend_first = [](int sig, const siginfo_t* info) {
    const char* at = static_cast<const char*>(info->si_addr);
    return sig == SIGSEGV && at >= pages && at < pages + page && ::mprotect(pages, page, PROT_READ) == 0;
  };
  for (const bool hook_first : {true, false}) {
    testkit::TempDir home{"zorva-app-crash"};
    Desktop desktop;
    desktop.env().set("XDG_STATE_HOME", home.path().string());
    desktop.program("zenity", "Quit\n", 1);
    EXPECT_EXIT(
        {
          page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
          pages = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
          if (hook_first) app::support::install_panic_hook();
          faults::add_mender(SIGSEGV, mend_first);
          if (!hook_first) app::support::install_panic_hook();
          if (*static_cast<volatile char*>(pages) == 0) std::fputs("the first fault was mended\n", stderr);
          (void)*static_cast<volatile char*>(pages + page);
          std::_Exit(3);
        },
        testing::ExitedWithCode(app::support::kCrashStatus), "the first fault was mended")
        << (hook_first ? "hook first" : "mender first");
    const std::string report = only_report(home.path() / "zorva");
    EXPECT_NE(report.find("Panic on thread 'main': signal 11 (Segmentation fault)"), std::string::npos) << report;
  }
}

// A job whose body throws fails as a job; an internal failure also writes its report, and
// the program goes on to the next job. A shortage of memory is the job's error alone.
TEST(CrashHook, AFailingJobWritesAReportAndTheProgramGoesOn) {
  namespace jobs = workbench::jobs;
  struct Case {
    const char* what;
    void (*fail)();
    const char* message;  // in the report; none: no report
  };
  const Case cases[] = {
      {"an internal error", [] { throw std::logic_error("layout exploded"); }, "layout exploded"},
      {"a failure that is no exception", [] { throw 42; }, "unknown panic"},
      {"a shortage of memory", [] { throw std::bad_alloc(); }, nullptr},
  };
  for (const Case& c : cases) {
    testkit::TempDir home{"zorva-app-crash"};
    testkit::EnvGuard env;
    env.set("XDG_STATE_HOME", home.path().string());
    app::support::install_panic_hook();
    auto [tx, rx] = jobs::make_channel<jobs::JobMessage>();
    jobs::JobList list(tx);
    const jobs::JobHandle h =
        jobs::spawn(list, "layout", [&c](const jobs::JobHandle&, const jobs::JobSender&) -> DatasetResult<jobs::JobMessage> {
          c.fail();
          return jobs::JobMessage{jobs::msg::JobEnded{}};
        });
    list.shutdown();
    EXPECT_EQ(h.state->snapshot().phase, zorva::progress::JobPhase::Failed) << c.what;
    std::vector<std::string> errors;
    while (auto m = rx.try_receive())
      if (const auto* e = std::get_if<jobs::msg::Error>(&*m)) errors.push_back(e->text);
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].rfind("layout: ", 0), 0u) << errors[0];
    std::error_code ec;
    const fs::path logs = home.path() / "zorva";
    if (!c.message) {
      EXPECT_TRUE(!fs::exists(logs, ec) || fs::is_empty(logs, ec)) << c.what;
      continue;
    }
    const std::string report = only_report(logs);
    EXPECT_NE(report.find(std::string("Panic on thread 'job-layout': ") + c.message + "\n"), std::string::npos)
        << c.what << "\n" << report;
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

}  // namespace crash_test
