#pragma once
// The workbench's last-resort path: a failure nothing caught writes a crash report into the
// per-user log folder and logs one line. On the main thread (an exception that reaches the
// end of it, or a fatal signal anywhere) the crash dialog follows and the process ends with
// status 101; a job or worker thread's exception ends only that thread's work, and the
// window goes on.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::analysis::progress {
struct JobHandle;
}
namespace zorva::gpu {
struct GpuReport;
}
namespace zorva::workbench::window {
struct ViewArea;
}

namespace zorva::app::support {

inline constexpr int kCrashStatus = 101;

// Installs the hook (and the job threads' failure reporter) for the life of the process;
// call once on the main thread.
void install_panic_hook();

// "Zorva crash report, ..." with the time, thread, message, location and stack trace.
std::string crash_report_text(std::string_view utc_time, std::string_view thread, std::string_view message,
                              std::string_view location, std::string_view diagnostics, std::string_view backtrace);
// "crash-{seconds}-{pid}.txt" in the log folder; none when it cannot be written.
std::optional<std::filesystem::path> write_crash_report(const std::string& text);

// The log file opened at start, once recorded.
void set_log_file(std::filesystem::path path);
std::optional<std::filesystem::path> log_file_path();

// The GPU report as indented JSON, recorded once the device exists; none before.
void set_gpu_report(const gpu::GpuReport& report);
std::optional<std::string> gpu_report_text();

// What the machine says of itself for the diagnostics.
struct SystemFacts {
  std::optional<std::string> system;  // "Linux 6.1.0 (x86_64)"; none when unknown
  double memory_gib = 0.0;            // 0 when unknown
};
SystemFacts system_facts();
// One line each: product, system, memory, the open dataset (when `state` has one), the log
// file (when recorded), and the GPU report ("not initialised" before it exists).
std::string diagnostics_text(const SystemFacts& facts, const workbench::window::ViewArea* state,
                             const std::optional<std::filesystem::path>& log_file,
                             const std::optional<std::string>& gpu_report);
// The same from what this process knows.
std::string diagnostics(const workbench::window::ViewArea* state);

// Hands the text to the first clipboard program that takes it (xclip, then wl-copy), on a
// thread of its own: the caller never waits, neither for the program nor for the child it
// leaves serving the selection. Of texts handed over faster than they are taken, the
// newest wins.
void copy_to_clipboard(std::string_view text);
// Waits at most `limit` until the texts handed over so far have been offered to the
// programs (before the process ends); whether one took the last.
bool finish_clipboard(std::chrono::milliseconds limit);
// Opens the file manager on the file's folder (it cannot select the file); failures are
// ignored.
void reveal_in_explorer(const std::filesystem::path& file);
// Opens the folder or file with the desktop's handler; a failure is logged.
void open_in_explorer(const std::filesystem::path& path);
// A file or folder shipped with the program: beside the executable's folder in
// "Resources", then in its "resources" folder, then in "share/zorva" beside it.
std::optional<std::filesystem::path> resource_path(std::string_view name);
// The same, from the executable at `exe`.
std::optional<std::filesystem::path> resource_path_from(const std::filesystem::path& exe, std::string_view name);

// A modal message: the single OK button, or two buttons of its own (the first the default).
struct MessageDialog {
  enum class Level : unsigned char { Warning, Error };
  std::string title;
  std::string content;
  Level level = Level::Error;
  std::optional<std::pair<std::string, std::string>> buttons;
};
// The arguments that show `d` through zenity (an argument vector, never a shell).
std::vector<std::string> dialog_arguments(const MessageDialog& d);
// Shows `d` and waits: the pressed button's text ("OK" for the single button), or none when it
// was dismissed or could not be shown (then its text goes to the error stream).
std::optional<std::string> show_dialog(const MessageDialog& d);

// What the crash dialog says: the message, and where the report went when there is one.
std::string crash_text(std::string_view message, const std::optional<std::filesystem::path>& report);

// What a start-up failure tells the user, after its title (the log's path, or "the logs
// folder" when none was opened).
std::string fatal_text(std::string_view error, const std::optional<std::filesystem::path>& log_file);
// Logs "{title}: {error}", shows the text and ends the process with status 1.
[[noreturn]] void fatal_dialog(std::string_view title, std::string_view error);
// What a GPU start failure tells the user: the error, the driver advice and where the log is.
std::string gpu_failure_text(std::string_view error, const std::optional<std::filesystem::path>& log_file);
// As fatal_dialog, for the GPU and the drawing surface: "Copy Diagnostics" puts the title, the
// error and the diagnostics on the clipboard before the process ends with status 1.
[[noreturn]] void gpu_failure_dialog(std::string_view title, std::string_view error);

// What the device-loss dialog says: the driver's reason and the driver advice.
std::string device_loss_text(std::string_view reason);
// After the GPU device was lost: the dialog with "Restart Zorva" and "Quit"; on "Restart
// Zorva" the program at `exe` starts again, with the open bundle's path as its only
// argument when one is open ("restart: {}" in the log when it cannot start). The caller
// then ends the loop, whatever the answer.
void device_loss_dialog(std::string_view reason, const std::optional<std::filesystem::path>& bundle,
                        const std::filesystem::path& exe);
// The same for the running program.
void device_loss_dialog(std::string_view reason, const std::optional<std::filesystem::path>& bundle);

// The labels of the jobs still active, in list order; a close with none quits at once.
std::vector<std::string> active_job_labels(const std::vector<analysis::progress::JobHandle>& jobs);
// "Still running: {}. Quitting stops it, and its result is not saved."
std::string quit_text(const std::vector<std::string>& labels);

}  // namespace zorva::app::support
