/*
 * Reports failures and collects the facts that go with them, and holds the helpers for the
 * clipboard, resources and the file manager. install_panic_hook leads uncaught exceptions and
 * fatal signals to crash, which writes a report, shows a dialog on the main thread and ends the
 * process; a failed job goes through record_failure alone. The log path and GPU report are stored
 * under mutexes while the program runs, and diagnostics reads them back. Dialogs run as a separate
 * program through show_dialog. Clipboard texts go to one detached worker, so a caller about to
 * exit has to wait in finish_clipboard.
 */
#include "platform/support.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zorva/analysis/progress.h"
#include "zorva/base/faults.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/log.h"
#include "zorva/base/process.h"
#include "zorva/base/threads.h"
#include "zorva/base/time.h"
#include "zorva/base/version.h"
#include "zorva/core/paths.h"
#include "zorva/core/progress.h"
#include "zorva/gpu/context.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/failure.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::support {

namespace {

constexpr std::string_view kTarget = "zorva_app::support";
std::once_flag g_installed;
std::string g_process_name;  // what unnamed threads inherit as their name
std::mutex g_log_file_mu;
std::optional<std::filesystem::path> g_log_file;
std::mutex g_gpu_report_mu;
std::optional<std::string> g_gpu_report;

std::string thread_name() {
  // On Linux the first thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[64] = {};
  // A thread starts with the name of the one that created it, so a name equal to the process's
  // says nothing about which thread this is. g_process_name is empty until install_panic_hook has
  // run.
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0' || g_process_name == name)
    return "unnamed";
  return name;
}

std::string backtrace_text() {
  // Deeper stacks are cut to the 64 innermost frames.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  // The array and its strings are one allocation, released by the single free below. When it
  // cannot be had the result is null and the bare addresses are printed.
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i)
    out += fmt::format("{:>4}: {}\n", i, symbols ? symbols[i] : fmt::format("{}", frames[i]));
  std::free(symbols);
  return out;
}

// The report, then the log line; the report's path when it was written.
std::optional<std::filesystem::path> record_failure(std::string_view thread, std::string_view message,
                                                    std::string_view location) {
  // The null state leaves the dataset line out of the diagnostics.
  const std::string text =
      crash_report_text(time::utc_text_now(), thread, message, location, diagnostics(nullptr), backtrace_text());
  // Without a path the log line still goes out, with nothing after "report:".
  const auto path = write_crash_report(text);
  log::error(kTarget, "panic on thread '{}': {} at {}; report: {}", thread, message, location,
             path ? path->string() : std::string());
  return path;
}

// On the main thread the dialog follows, then status 101. The dialog is a separate program:
// the crash may have left the window unusable.
[[noreturn]] void crash(std::string_view message, std::string_view location) {
  const std::string thread = thread_name();
  const auto path = record_failure(thread, message, location);
  // A crash on another thread ends the process too, but without a dialog.
  if (thread == "main") {
    const auto pressed = show_dialog({"Zorva quit unexpectedly", crash_text(message, path), MessageDialog::Level::Error,
                                      std::pair<std::string, std::string>{"Show Report", "Quit"}});
    if (pressed == "Show Report" && path) reveal_in_explorer(*path);
  }
  // _Exit runs no destructors and no exit handlers, so nothing more works on state the crash may
  // have broken.
  std::_Exit(kCrashStatus);
}

// A job or worker thread's failure: that thread's work ends as failed, the window goes on.
void worker_failure(std::string_view message) { (void)record_failure(thread_name(), message, "unknown:0"); }

constexpr std::string_view kDriverAdvice =
    "Zorva draws with Vulkan. Update the graphics driver (Mesa, or the driver from NVIDIA, AMD or Intel), then start "
    "Zorva again. On a laptop with two GPUs, start Zorva on the high-performance GPU (for example with "
    "DRI_PRIME=1).";

void on_terminate() {
  std::string message = "unknown panic";
  // Kept when terminate was called with no exception in flight, or when the exception is not a
  // std::exception.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  // What the runtime's own handler would say; that handler aborts, so it is not called.
  std::fprintf(stderr, "terminate called after an uncaught failure: %s\n", message.c_str());
  crash(message, "unknown:0");
}

void on_signal(int sig, siginfo_t*, void*) {
  // Once: a second fault while reporting ends the process with the default action.
  ::signal(sig, SIG_DFL);
  const char* name = ::sigdescr_np(sig);
  // The text reads like "signal 11 (Segmentation fault)". The signal gives no source place, hence
  // the fixed location.
  crash(fmt::format("signal {} ({})", sig, name ? name : "unknown"), "unknown:0");
}

}  // namespace

std::string crash_report_text(std::string_view utc_time, std::string_view thread, std::string_view message,
                              std::string_view location, std::string_view diagnostics, std::string_view backtrace) {
  return fmt::format("Zorva crash report, {}\n\nPanic on thread '{}': {}\nAt: {}\n\n{}\nBacktrace:\n{}\n", utc_time,
                     thread, message, location, diagnostics, backtrace);
}

// Without a report the message stands alone, so the dialog never points to a file that was not
// written.
std::string crash_text(std::string_view message, const std::optional<std::filesystem::path>& report) {
  if (!report) return std::string(message);
  return fmt::format("{}\n\nA report was saved to {}. Please send it with a description of what you were doing.",
                     message, report->string());
}

std::vector<std::string> dialog_arguments(const MessageDialog& d) {
  const bool error = d.level == MessageDialog::Level::Error;
  std::vector<std::string> args{"zenity"};
  if (d.buttons) {
    // A question without its own buttons: only the two named ones, the first leftmost.
    args.insert(args.end(), {"--question", "--switch", std::string("--icon-name=") + (error ? "dialog-error" : "dialog-warning"),
                             "--extra-button=" + d.buttons->first, "--extra-button=" + d.buttons->second});
  } else {
    args.emplace_back(error ? "--error" : "--warning");
  }
  // With markup off, a '<' or '&' in an error message or a path is shown as it is.
  args.insert(args.end(), {"--title=" + d.title, "--text=" + d.content, "--no-markup", "--no-wrap"});
  return args;
}

std::optional<std::string> show_dialog(const MessageDialog& d) {
  auto ran = process::run(dialog_arguments(d));
  // Statuses below 5 are taken as an answer from the dialog, which includes a cancel or a closed
  // window.
  if (!ran || ran->status >= 5) {
    // No dialog program (or no display): the text stays on the error stream.
    std::fprintf(stderr, "%s\n%s\n", d.title.c_str(), d.content.c_str());
    std::fflush(stderr);
    return std::nullopt;
  }
  // Without named buttons the status is the answer. An extra button ends zenity with status 1, the
  // same as closing the window, but prints its label, so with named buttons the output is compared
  // instead.
  if (!d.buttons) return ran->status == 0 ? std::optional<std::string>("OK") : std::nullopt;
  std::string pressed = ran->out;
  while (!pressed.empty() && (pressed.back() == '\n' || pressed.back() == '\r')) pressed.pop_back();
  if (pressed == d.buttons->first || pressed == d.buttons->second) return pressed;
  return std::nullopt;
}

std::optional<std::filesystem::path> write_crash_report(const std::string& text) {
  const auto dir = paths::logs_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::nullopt;
  // The second and the process id make the name, as in crash-1700000000-4242.txt, so two instances
  // crashing in the same second write separate files. Mode 0600 keeps the report to its owner.
  const auto path = *dir / fmt::format("crash-{}-{}.txt", time::unix_seconds(), ::getpid());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const ::ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A write that took just part of the text counts as failed, so the user is not sent to a report
  // that is cut short.
  if (n != static_cast<::ssize_t>(text.size())) return std::nullopt;
  return path;
}

void set_log_file(std::filesystem::path path) {
  std::lock_guard lock(g_log_file_mu);
  g_log_file = std::move(path);
}

std::optional<std::filesystem::path> log_file_path() {
  std::lock_guard lock(g_log_file_mu);
  return g_log_file;
}

void set_gpu_report(const gpu::GpuReport& report) {
  // The text is made before the lock is taken, so a reader waits for no more than the move.
  std::string text = json::to_pretty(report);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard lock(g_gpu_report_mu);
  g_gpu_report = std::move(text);
}

std::optional<std::string> gpu_report_text() {
  std::lock_guard lock(g_gpu_report_mu);
  return g_gpu_report;
}

SystemFacts system_facts() {
  SystemFacts facts;
  utsname u{};
  if (::uname(&u) == 0) facts.system = fmt::format("{} {} ({})", u.sysname, u.release, u.machine);
  struct sysinfo info {};
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes give 16.0 GiB.
  if (::sysinfo(&info) == 0)
    facts.memory_gib = static_cast<double>(info.totalram) * static_cast<double>(info.mem_unit) / 1073741824.0;
  return facts;
}

// Builds the text from its arguments, apart from the version; diagnostics supplies the current
// facts. The dataset line needs both a state and an open view.
std::string diagnostics_text(const SystemFacts& facts, const workbench::window::ViewArea* state,
                             const std::optional<std::filesystem::path>& log_file,
                             const std::optional<std::string>& gpu_report) {
  std::string out = fmt::format("Zorva {} (build {})\n", version::number(), version::build());
  out += facts.system ? *facts.system + "\n" : std::string("linux (x86_64)\n");
  out += fmt::format("Memory: {:.1f} GiB\n", facts.memory_gib);
  if (state != nullptr && state->view) {
    const store::dataset::Dataset& ds = *workbench::window::view_dataset(*state->view).dataset;
    const std::optional<std::string>& layout = workbench::window::view_layout(*state->view).layout_name;
    out += fmt::format("Dataset: {} nodes, {} edges, layout {}\n", ds.node_count(), ds.edge_count(),
                       layout ? *layout : std::string("none"));
  }
  if (log_file) out += fmt::format("Log: {}\n", log_file->string());
  out += fmt::format("GPU: {}\n", gpu_report ? *gpu_report : std::string("not initialised"));
  return out;
}

std::string diagnostics(const workbench::window::ViewArea* state) {
  return diagnostics_text(system_facts(), state, log_file_path(), gpu_report_text());
}

namespace {

bool offer_to_clipboard_programs(std::string_view text) {
  const std::vector<std::vector<std::string>> tools = {{"xclip", "-selection", "clipboard"}, {"wl-copy"}};
  process::RunOptions options;
  options.input = text;
  // The order matters: wl-copy is tried when xclip could not be run or ended with a failure, and
  // the first success ends the search.
  for (const auto& tool : tools) {
    auto ran = process::run(tool, options);
    if (ran && ran->status == 0) return true;
  }
  return false;
}

// The one clipboard worker of the process: a slot for the newest text and a thread that
// offers it. Never destroyed, so that a copy made as the process ends does not race the
// statics' destruction.
struct ClipboardWorker {
  // Guards the fields below; the condition variable goes with it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> pending;
  // handed numbers the newest text given, offered the newest one tried. They are equal when
  // nothing is outstanding, which is what finish_clipboard waits for.
  std::uint64_t handed = 0, offered = 0;
  bool last_taken = false;
  bool running = false;

  void serve() {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return pending.has_value(); });
      std::string text = std::move(*pending);
      pending.reset();
      // Read under the same lock as the text, so the number belongs to it. If texts 2 and 3 arrive
      // while 1 is being offered, the slot holds 3, and offered goes from 1 to 3 without 2 being
      // tried.
      const std::uint64_t number = handed;
      // The clipboard program runs without the lock, so copy_to_clipboard can leave a newer text
      // meanwhile.
      lock.unlock();
      const bool taken = offer_to_clipboard_programs(text);
      lock.lock();
      if (!taken) log::debug(kTarget, "no clipboard program (xclip, wl-copy) took the text");
      offered = number;
      last_taken = taken;
      // The worker and finish_clipboard wait on the same variable for different things; waking
      // just one could wake the wrong one.
      cv.notify_all();
    }
  }
};

ClipboardWorker& clipboard_worker() {
  static auto* worker = new ClipboardWorker;
  return *worker;
}

}  // namespace

void copy_to_clipboard(std::string_view text) {
  ClipboardWorker& w = clipboard_worker();
  std::unique_lock lock(w.mu);
  w.pending = std::string(text);
  ++w.handed;
  if (!w.running) {
    // The new thread blocks on the mutex until this call lets it go, and then finds the text
    // already in the slot. running stays false after a failed start, so the next copy tries again.
    if (auto started = threads::start_detached("clipboard", [&w] { w.serve(); }, [](std::string_view) {})) {
      w.running = true;
    } else {
      // No thread to be had: offered here, which waits only for the program itself.
      log::warn(kTarget, "clipboard: {}; copying on this thread", started.error().text());
      std::string now = std::move(*w.pending);
      w.pending.reset();
      const std::uint64_t number = w.handed;
      lock.unlock();
      const bool taken = offer_to_clipboard_programs(now);
      lock.lock();
      // Another copy may have finished while the lock was released. If it set offered to 2,
      // writing this call's 1 would leave finish_clipboard waiting out its limit.
      w.offered = std::max(w.offered, number);
      w.last_taken = taken;
      w.cv.notify_all();
      return;
    }
  }
  w.cv.notify_all();
}

// True when the newest text was taken within the limit. With nothing ever handed over both counts
// are 0, so the wait ends at once and the answer is false.
bool finish_clipboard(std::chrono::milliseconds limit) {
  ClipboardWorker& w = clipboard_worker();
  std::unique_lock lock(w.mu);
  if (!w.cv.wait_for(lock, limit, [&] { return w.offered == w.handed; })) return false;
  return w.handed > 0 && w.last_taken;
}

// Opens the folder that holds the file, or the working folder for a bare name; a failed start is
// ignored.
void reveal_in_explorer(const std::filesystem::path& file) {
  (void)process::start_detached({"xdg-open", file.parent_path().empty() ? "." : file.parent_path().string()});
}

void open_in_explorer(const std::filesystem::path& path) {
  if (auto r = process::start_detached({"xdg-open", path.string()}); !r)
    log::warn(kTarget, "open {}: {}", path.string(), r.error().text());
}

// For /opt/zorva/bin/app the places tried are /opt/zorva/Resources, /opt/zorva/bin/resources and
// /opt/zorva/share/zorva, in that order, and the first that has the name wins.
std::optional<std::filesystem::path> resource_path_from(const std::filesystem::path& exe, std::string_view name) {
  const auto dir = exe.parent_path();
  std::vector<std::filesystem::path> candidates;
  // The root is its own parent, so a program directly in / gets just /resources.
  const bool has_parent = dir.has_parent_path() && dir.parent_path() != dir;
  if (has_parent) candidates.push_back(dir.parent_path() / "Resources" / name);
  candidates.push_back(dir / "resources" / name);
  if (has_parent) candidates.push_back(dir.parent_path() / "share" / "zorva" / name);
  for (const auto& c : candidates) {
    std::error_code ec;
    // With an error code, a place that cannot be examined counts as absent and does not throw.
    if (std::filesystem::exists(c, ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resource_path(std::string_view name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return resource_path_from(exe, name);
}

std::string fatal_text(std::string_view error, const std::optional<std::filesystem::path>& log_file) {
  return fmt::format("{}\n\nIf this keeps happening, please send the log from {} to Tovrimen.", error,
                     log_file ? log_file->string() : std::string("the logs folder"));
}

void fatal_dialog(std::string_view title, std::string_view error) {
  // Logged before the dialog, so the log file the text asks for already holds the error.
  log::error(kTarget, "{}: {}", title, error);
  (void)show_dialog({std::string(title), fatal_text(error, log_file_path()), MessageDialog::Level::Error, std::nullopt});
  std::_Exit(1);
}

std::string gpu_failure_text(std::string_view error, const std::optional<std::filesystem::path>& log_file) {
  return fmt::format("{}\n\n{}\n\nIf it keeps happening, copy the diagnostics and send them to Tovrimen with the log from {}.",
                     error, kDriverAdvice, log_file ? log_file->string() : std::string("the logs folder"));
}

void gpu_failure_dialog(std::string_view title, std::string_view error) {
  log::error(kTarget, "{}: {}", title, error);
  const auto pressed = show_dialog({std::string(title), gpu_failure_text(error, log_file_path()),
                                    MessageDialog::Level::Error,
                                    std::pair<std::string, std::string>{"Copy Diagnostics", "Quit"}});
  if (pressed == "Copy Diagnostics") {
    copy_to_clipboard(fmt::format("{}: {}\n\n{}", title, error, diagnostics(nullptr)));
    // The copy may still be under way on the worker thread, and the exit below would cut it off.
    if (!finish_clipboard(std::chrono::seconds(10))) log::warn(kTarget, "could not copy the diagnostics to the clipboard");
  }
  std::_Exit(1);
}

std::string device_loss_text(std::string_view reason) {
  return fmt::format(
      "The graphics driver reset or the GPU stopped responding ({}). Zorva has to start again to keep drawing. Saved "
      "layouts, analyses and views are kept; a job that was running is not.\n\n{}",
      reason, kDriverAdvice);
}

// Returns whatever the answer, so ending this process is left to the caller. A dialog that could
// not be shown gives no answer and starts nothing.
void device_loss_dialog(std::string_view reason, const std::optional<std::filesystem::path>& bundle,
                        const std::filesystem::path& exe) {
  const auto pressed = show_dialog({"The GPU stopped responding", device_loss_text(reason), MessageDialog::Level::Error,
                                    std::pair<std::string, std::string>{"Restart Zorva", "Quit"}});
  if (pressed != "Restart Zorva") return;
  if (exe.empty()) {
    log::error(kTarget, "restart: the program's own path is unknown");
    return;
  }
  std::vector<std::string> args{exe.string()};
  // The new process gets the bundle's path as its one argument, or none when there is no bundle.
  if (bundle) args.push_back(bundle->string());
  if (auto r = process::start_detached(args); !r) log::error(kTarget, "restart: {}", r.error().text());
}

void device_loss_dialog(std::string_view reason, const std::optional<std::filesystem::path>& bundle) {
  std::error_code ec;
  // When the link cannot be read the path comes back empty, which the other overload logs in place
  // of restarting.
  device_loss_dialog(reason, bundle, std::filesystem::read_symlink("/proc/self/exe", ec));
}

std::vector<std::string> active_job_labels(const std::vector<analysis::progress::JobHandle>& jobs) {
  std::vector<std::string> out;
  for (const auto& h : jobs) {
    // Phase and label are taken from one snapshot, so the label belongs to the phase that was
    // tested.
    const auto snap = h.state->snapshot();
    if (progress::is_active(snap.phase)) out.push_back(snap.label);
  }
  return out;
}

std::string quit_text(const std::vector<std::string>& labels) {
  return fmt::format("Still running: {}. Quitting stops it, and its result is not saved.", fmt::join(labels, ", "));
}

void install_panic_hook() {
  // Further calls do nothing. The name read here is the one thread_name later treats as no name,
  // so the first call belongs on the main thread.
  std::call_once(g_installed, [] {
    char name[64] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0) g_process_name = name;
    std::set_terminate(on_terminate);
    // A job's failure is recorded through this and does not reach crash.
    workbench::jobs::set_failure_reporter(worker_failure);
    // Behind whatever mends a fault (a read of a bundle file cut short), whichever was set
    // up first. SIGABRT: a failed assertion.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) faults::set_last_resort(sig, on_signal);
  });
}

}  // namespace zorva::app::support
