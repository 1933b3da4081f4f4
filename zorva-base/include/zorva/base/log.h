#pragma once
// The logging facade: records with a level and a target naming the module
// ("zorva_store::bundle"), filtered per target and written one line each:
//   2026-03-01 08:05:09.042Z INFO  zorva_store::bundle: message
// Nothing is written until init() installs the sinks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::log {

enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

// Environment variable whose value replaces the default filter.
inline constexpr const char* kFilterVariable = "ZORVA_LOG";
// The workbench's default: every target from info, the Vulkan driver and validation
// messages (target "vulkan") from warn.
inline constexpr std::string_view kDefaultFilter = "info,vulkan=warn";
// Logs larger than this are moved aside at start.
inline constexpr std::uintmax_t kRotateBytes = 8ull << 20;

// Comma-separated directives: a bare level ("info") sets the default, "target=level"
// sets it for targets beginning with that text (the longest match wins), a bare
// target means trace. Levels are off, error, warn, info, debug, trace in any case.
// Directives that do not parse are skipped.
class Filter {
 public:
  Filter() = default;
  static Filter parse(std::string_view text);
  // The filter from kFilterVariable when it is set and not empty, else `fallback`.
  static Filter from_env(std::string_view fallback);

  Level level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const {
    return level != Level::Off && level <= level_for(target);
  }

 private:
  void set(std::string_view target, Level level);

  Level default_ = Level::Error;
  std::vector<std::pair<std::string, Level>> targets_;
};

struct Config {
  Filter filter;
  bool to_stderr = true;
  // Appended to when set; the folder must exist.
  std::optional<std::filesystem::path> file;
};

// Installs (or replaces) the sinks. Fails when the log file cannot be opened; the
// error-stream sink is installed anyway.
Result<void, IoError> init(Config config);
// Closes the file sink and stops all logging.
void shutdown();

// Moves `log_file` to "<stem>.1<ext>" beside it (zorva.log -> zorva.1.log) when it is
// larger than kRotateBytes, replacing an older copy.
Result<void, IoError> rotate(const std::filesystem::path& log_file);

// One record as written, without the line feed.
std::string format_line(std::string_view time_text, Level level, std::string_view target,
                        std::string_view message);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void record(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  record(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  record(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  record(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  record(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  record(Level::Trace, target, f, std::forward<A>(args)...);
}

}  // namespace zorva::log
