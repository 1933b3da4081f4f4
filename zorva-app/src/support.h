#pragma once
// The workbench's last-resort path: a failure nothing caught (an exception that reaches
// the end of a thread, or a fatal signal) writes a crash report into the per-user log
// folder, logs one line and ends the process with status 101.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::app::support {

inline constexpr int kCrashStatus = 101;

// Installs the hook for the life of the process; call once on the main thread.
void install_panic_hook();

// "Zorva crash report, ..." with the time, thread, message, location and stack trace.
std::string crash_report_text(std::string_view utc_time, std::string_view thread, std::string_view message,
                              std::string_view location, std::string_view backtrace);
// "crash-{seconds}-{pid}.txt" in the log folder; none when it cannot be written.
std::optional<std::filesystem::path> write_crash_report(const std::string& text);

}  // namespace zorva::app::support
