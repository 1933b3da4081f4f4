// zorva-app: the desktop workbench.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "args.h"
#include "platform/support.h"
#include "platform/window.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"
#include "zorva/base/version.h"
#include "zorva/core/paths.h"
#include "zorva/store/output.h"
#include "zorva/workbench/jobs/job_list.h"

namespace {

void start_logging() {
  zorva::log::Config config{zorva::log::Filter::from_env(zorva::log::kDefaultFilter), true, std::nullopt};
  if (auto dir = zorva::paths::logs_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (!ec) {
      const auto file = *dir / "zorva.log";
      (void)zorva::log::rotate(file);
      config.file = file;
    }
  }
  // Without the file, logging goes on to the error stream.
  if (!zorva::log::init(config)) {
    config.file.reset();
    (void)zorva::log::init(config);
  } else if (config.file) {
    zorva::app::support::set_log_file(*config.file);
  }
}

// The automation's outputs pass the window's one output check before the window starts (the
// path of the command line is what it reads); a refusal is said on the error stream and in
// the log, and the window does not start: nothing is written.
bool check_automation_output(const char* variable, std::string_view what, const zorva::app::CommandLine& cl,
                             std::shared_ptr<const zorva::store::output::Output>& out) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return true;
  std::vector<std::filesystem::path> reads;
  if (cl.open_path) reads.push_back(*cl.open_path);
  auto checked = zorva::store::output::check({path, zorva::store::output::Writes::File}, reads);
  if (!checked) {
    const std::string text = checked.error().text(what);
    std::fprintf(stderr, "zorva-app: %s: %s\n", variable, text.c_str());
    zorva::log::error("zorva_app", "{}: {}", variable, text);
    return false;
  }
  out = std::make_shared<const zorva::store::output::Output>(std::move(*checked));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const zorva::app::CommandLine cl = zorva::app::parse_command_line(args);
  if (cl.version) {
    std::printf("Zorva %.*s (build %d)\n", static_cast<int>(zorva::version::number().size()),
                zorva::version::number().data(), zorva::version::build());
    return 0;
  }
  start_logging();
  // The system as the diagnostics name it.
  if (zorva::log::enabled(zorva::log::Level::Info, "zorva_app::support"))
    zorva::log::info("zorva_app::support", "Zorva {} (build {}) on {}", zorva::version::number(),
                     zorva::version::build(),
                     zorva::app::support::system_facts().system.value_or("linux (x86_64)"));
  zorva::app::support::install_panic_hook();
  zorva::app::platform::install_termination_signals();
  // Under a limit on memory or processes the pool's workers start now, before the work.
  const auto pool = zorva::threads::start_pool();
  if (!pool) {
    zorva::log::error("zorva_app", "{}", pool.error().text());
    zorva::log::shutdown();
    return 1;
  }
  if (pool->limited)
    zorva::log::warn("zorva_app", "the data-parallel pool runs on {} of {} threads: {}", pool->threads, pool->wanted,
                     *pool->limited);

  int status = 0;
  {
    zorva::app::App app;
    app.open_path = cl.open_path;
    if (!check_automation_output("ZORVA_SCREENSHOT", "screenshot", cl, app.screenshot_out) ||
        !check_automation_output("ZORVA_STATE_OUT", "state", cl, app.state_out)) {
      zorva::log::shutdown();
      return 2;
    }
    if (const char* shot = std::getenv("ZORVA_SCREENSHOT"); shot && *shot) {
      app.screenshot_path = std::filesystem::path(shot);
      app.screenshot_at = zorva::app::Clock::now() + std::chrono::duration_cast<zorva::app::Clock::duration>(
                                                         std::chrono::duration<double>(zorva::app::screenshot_delay(
                                                             std::getenv("ZORVA_SCREENSHOT_AFTER"))));
      if (const char* when = std::getenv("ZORVA_SCREENSHOT_WHEN"); when && *when)
        app.screenshot_when = std::filesystem::path(when);
    }
    status = zorva::app::run(app);
  }
  zorva::log::shutdown();
  // Job threads that did not stop when the window closed end with the process, before the
  // static destructors could run under them.
  if (zorva::workbench::jobs::threads_running() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
