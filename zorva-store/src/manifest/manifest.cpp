#include "zorva/store/manifest.h"

#include <cmath>

#include <fmt/core.h>

#include "zorva/base/format.h"

namespace zorva::store::manifest {

namespace {

void write_value(json::Writer& w, const json::Value& v) {
  using K = json::Value::Kind;
  switch (v.kind()) {
    case K::F64: {
      double f = v.as_f64();
      if (!std::isfinite(f)) {
        w.null();
      } else {
        w.raw(format::float_text(f, format::FloatStyle::json()));
      }
      return;
    }
    case K::Array:
      w.begin_array();
      for (const auto& item : v.as_array()) write_value(w, item);
      w.end_array();
      return;
    case K::Object:
      // Members are kept in key order.
      w.begin_object();
      for (const auto& [key, member] : v.as_object()) {
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      return;
    default:
      w.value(v);
      return;
  }
}

}  // namespace

void GeneratorCodec::write(json::Writer& w, const std::optional<json::Value>& v) {
  if (!v) {
    w.null();
    return;
  }
  write_value(w, *v);
}

Result<Manifest, json::Error> Manifest::parse(std::string_view bytes) { return json::from_text<Manifest>(bytes); }

std::string Manifest::to_pretty_json() const { return json::to_pretty(*this); }

bool is_bundle_relative(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = key.find('/', start);
    std::string_view part = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

DatasetResult<void> check_file_keys(const Manifest& m) {
  for (const auto& [key, entry] : m.files) {
    if (!is_bundle_relative(key)) {
      return fail(DatasetError::format(fmt::format("file `{}` of the manifest is not a path inside the bundle", key)));
    }
  }
  return {};
}

}  // namespace zorva::store::manifest
