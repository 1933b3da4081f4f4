/*
 * Keeps one log for the process: a filter, a stderr switch and a file descriptor in a single
 * object guarded by its mutex. Before init, and again after shutdown, enabled answers false and
 * write drops its lines. Filter text is a comma-separated list that Filter::parse turns into a
 * default level and a sorted list of target prefixes. rotate renames by path and leaves an open
 * descriptor alone, so it must run before init if new lines are to go to a new file.
 */
#include "zorva/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "zorva/base/time.h"
#include "zorva/base/utf8.h"

namespace zorva::log {

namespace {

// Ignores ASCII case. An empty result is how Filter::parse tells a target name from a level.
std::optional<Level> parse_level(std::string_view s) {
  const std::string lower = utf8::ascii_lower(s);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Sinks {
  std::mutex mutex;
  bool installed = false;
  Filter filter;
  bool to_stderr = false;
  int fd = -1;
};

Sinks& sinks() {
  // Built on the first call, so code that logs during static initialisation finds it ready.
  static Sinks s;
  return s;
}

void write_fd(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing sink must not take the program down
    }
    // write may take only part of the line; the loop goes on with what is left.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "OFF";
}

Filter Filter::parse(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Without a comma, substr takes all that remains. As an example, "warn,net=debug,db" sets the
    // default to Warn, net to Debug and db to Trace.
    std::string_view d = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (d.empty()) continue;
    const auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(d)) {
        f.default_ = *level;
      } else {
        f.set(d, Level::Trace);
      }
      continue;
    }
    const std::string_view target = trim(d.substr(0, eq));
    const auto level = parse_level(trim(d.substr(eq + 1)));
    // A directive with no target or an unknown level is dropped without an error, and the others
    // still count.
    if (target.empty() || !level) continue;
    f.set(target, *level);
  }
  // Longest first, so the first prefix that matches is the most specific.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

void Filter::set(std::string_view target, Level level) {
  for (auto& t : targets_) {
    if (t.first == target) {
      t.second = level;  // the later directive wins
      return;
    }
  }
  targets_.emplace_back(std::string(target), level);
}

Filter Filter::from_env(std::string_view fallback) {
  // A variable that is set but empty counts as unset.
  const char* v = std::getenv(kFilterVariable);
  if (v != nullptr && *v != '\0') return parse(v);
  return parse(fallback);
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& [prefix, level] : targets_) {
    // A plain text prefix, not a whole name: "net" also matches "network". This relies on the
    // order set by parse.
    if (target.substr(0, prefix.size()) == prefix) return level;
  }
  return default_;
}

Result<void, IoError> init(Config config) {
  Sinks& s = sinks();
  int fd = -1;
  Result<void, IoError> result;
  if (config.file) {
    do {
      // Opened before the lock is taken, so a slow file system does not hold up other threads'
      // logging. O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a
      // symbolic link as the last part of the path, and O_CLOEXEC keeps the descriptor out of
      // programs started later.
      fd = ::open(config.file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                  0644);
    } while (fd < 0 && errno == EINTR);
    // The error is returned, but the rest is still installed, so logging to stderr works without
    // the file.
    if (fd < 0) result = fail(IoError::last());
  }
  std::lock_guard lock(s.mutex);
  // A repeated init replaces the earlier file. Under the lock, no write can be using the
  // descriptor being closed.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.filter = std::move(config.filter);
  s.to_stderr = config.to_stderr;
  s.installed = true;
  return result;
}

void shutdown() {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  // Resetting to -1 keeps a second shutdown or a later init from closing a number that may by then
  // belong to another file.
  s.fd = -1;
  s.installed = false;
}

Result<void, IoError> rotate(const std::filesystem::path& log_file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_file, ec);
  if (ec) {
    // No file yet means there is nothing to rotate.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(IoError(ec));
  }
  if (size <= kRotateBytes) return {};
  // Puts the 1 before the extension: app.log becomes app.1.log. rename replaces an existing file
  // of that name, so one old log is kept.
  auto old = log_file;
  old.replace_extension();
  old += ".1";
  old += log_file.extension();
  if (::rename(log_file.c_str(), old.c_str()) != 0) return fail(IoError::last());
  return {};
}

std::string format_line(std::string_view time_text, Level level, std::string_view target,
                        std::string_view message) {
  return fmt::format("{} {:<5} {}: {}", time_text, level_name(level), target, message);
}

bool enabled(Level level, std::string_view target) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  return s.installed && s.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  // Formatted before locking to keep the locked part short. The line break joins the same string
  // so that a line normally goes out in one write.
  std::string line = format_line(time::utc_text_now(), level, target, message);
  line += '\n';
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  // Checked here even if the caller asked enabled first, as init or shutdown may have run in
  // between.
  if (!s.installed || !s.filter.enabled(level, target)) return;
  if (s.to_stderr) write_fd(STDERR_FILENO, line);
  if (s.fd >= 0) write_fd(s.fd, line);
}

}  // namespace zorva::log
