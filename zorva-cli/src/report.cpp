#include "zorva/cli/report.h"

#include "zorva/analysis/result.h"
#include "zorva/base/utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace zorva::cli::report {

std::string to_pretty_json(const json::Value& v) { return json::to_text(v, json::WriteOptions::pretty_print()); }

std::string to_compact_json(const json::Value& v) { return json::to_text(v, json::WriteOptions::compact()); }

void print_stdout(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(IoError::last());
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !wrote) return fail(IoError::from_errno(wrote ? errno : (err ? err : EIO)));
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
  if (!utf8::valid(p.native())) return fail(invalid_path_error());
  return json::Value(p.native());
}

}  // namespace zorva::cli::report
