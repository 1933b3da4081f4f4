/*
 * Prints report text and supplies the JSON encodings the report builders share. Standard output
 * goes through write_stdout, which remembers the first system error in a process-wide atomic;
 * stdout_failure hands it to the exit path, so callers need not check each write. Notes on
 * standard error are not tracked that way. The encoders turn non-finite numbers and absent text
 * into null, and path_value refuses text that is not UTF-8.
 */
#include "reports/report.h"

#include <fmt/core.h>

#include "zorva/analysis/result.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace zorva::cli::report {

json::WriteOptions report_options(bool pretty) {
  json::WriteOptions o = pretty ? json::WriteOptions::pretty_print() : json::WriteOptions::compact();
  o.shown = true;
  return o;
}

std::string to_pretty_json(const json::Value& v) { return json::to_text(v, report_options(true)); }

std::string to_compact_json(const json::Value& v) { return json::to_text(v, report_options(false)); }

namespace {
// The process has one standard output, so one first failure.
std::atomic<int> g_stdout_errno{0};
}  // namespace

void write_stdout(std::string_view text) {
  // Cleared first, so that an old errno from unrelated work is not recorded as the cause of this
  // write's failure.
  errno = 0;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush stands first in the condition so that it runs even after a short write. A failure
  // that leaves errno at zero is not stored here; the exit path also looks at the stream's own
  // error flag.
  if ((std::fflush(stdout) != 0 || !wrote) && errno != 0) {
    int none = 0;
    // Stores only over zero, so the first failure stays: if a full disk is followed by another
    // error, the full disk is reported.
    g_stdout_errno.compare_exchange_strong(none, errno);
  }
}

void print_stdout(std::string_view text) {
  // The line feed joins the text in one buffer, so both go out in a single write.
  std::string line(text);
  line.push_back('\n');
  write_stdout(line);
}

void say(std::string_view text) {
  const std::string line = format::shown_over_progress(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string cell(std::string_view text, std::size_t width, bool right) {
  const std::string shown = format::shown(text);
  // Padding counts the text after format::shown has rewritten it, which keeps columns aligned. The
  // width is a minimum: "ab" at width 5 gains three spaces, while longer text is kept whole and
  // pushes the row out.
  return right ? fmt::format("{:>{}}", shown, width) : fmt::format("{:<{}}", shown, width);
}

std::optional<IoError> stdout_failure() {
  const int err = g_stdout_errno.load();
  if (err == 0) return std::nullopt;
  return IoError::from_errno(err);
}

CommandResult<> write_file(const fs::Place& path, std::string_view text) {
  if (auto ok = fs::write_atomic(path, text); !ok)
    return fail(error::from_io_error_at(path.path(), std::move(ok.error())));
  return {};
}

json::Value f64(double v) {
  if (!std::isfinite(v)) return json::Value();
  return json::Value(v);
}

json::Value f32(float v) {
  if (!std::isfinite(v)) return json::Value();
  return json::Value(static_cast<double>(v));
}

json::Value f64_keep_infinity(double v) { return analysis::result::serialize_f64(v); }

json::Value opt_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

json::Value texts(const std::vector<std::string>& v) {
  json::Value::Array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return json::Value(std::move(a));
}

json::Value count_map(const std::map<std::string, std::uint64_t>& m) {
  json::Value o = json::Value::object();
  for (const auto& [k, n] : m) o.insert(k, json::Value(n));
  return o;
}

json::Value text_map(const std::map<std::string, std::string>& m) {
  json::Value o = json::Value::object();
  for (const auto& [k, s] : m) o.insert(k, json::Value(s));
  return o;
}

json::Error invalid_path_error() { return json::Error::custom("path contains invalid UTF-8 characters"); }

Result<json::Value, json::Error> path_value(const std::filesystem::path& p) {
  // POSIX file names may hold arbitrary bytes, whereas JSON text must be Unicode, so the bytes are
  // checked before they become a string.
  if (!utf8::valid(p.native())) return fail(invalid_path_error());
  return json::Value(p.native());
}

}  // namespace zorva::cli::report
