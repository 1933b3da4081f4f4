#include <cmath>
#include <limits>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"

namespace zorva::analysis::result {

json::Value serialize_f64(double v) {
  if (std::isnan(v)) return json::Value();
  if (std::isinf(v)) return json::Value(v > 0 ? "inf" : "-inf");
  return json::Value(v);
}

Result<double, json::Error> deserialize_f64(const json::Value& v) {
  if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (v.is_number()) return v.number_as_f64();
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  return fail(json::Error::custom("data did not match any variant of untagged enum V"));
}

json::Value number_cell(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

void ColumnMetaCodec::write(json::Writer& w, const ColumnMeta& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("entity");
  json::write(w, v.entity);
  // The kind's tag and own keys, inline.
  static constexpr auto kinds = describe(json::Tag<ColumnKind>{});
  w.key("kind");
  w.string(kinds.cases[v.kind.index()].text);
  if (const auto* c = std::get_if<Categorical>(&v.kind)) json::Codec<Categorical>::desc.write_fields(w, *c);
  if (const auto* p = std::get_if<Partition>(&v.kind)) json::Codec<Partition>::desc.write_fields(w, *p);
  w.key("dtype");
  w.string(v.dtype);
  w.key("len");
  w.number(v.len);
  w.key("description");
  w.string(v.description);
  w.end_object();
}

AnalysisResult AnalysisResult::make(std::string_view analysis, std::string_view algorithm, std::string_view direction) {
  AnalysisResult r;
  r.meta.name = std::string(analysis);
  r.meta.analysis = std::string(analysis);
  r.meta.algorithm = std::string(algorithm);
  r.meta.direction = std::string(direction);
  return r;
}

void AnalysisResult::add_column(std::string name, EntityKind entity, ColumnKind kind, std::string description,
                                ColumnData values) {
  meta.columns.push_back(ColumnMeta{std::move(name), entity, std::move(kind), std::string(column::dtype_text(values)),
                                    column::length(values), std::move(description)});
  data.push_back(std::move(values));
}

void AnalysisResult::add_table(Table table) {
  meta.tables.push_back(table.name);
  tables.push_back(std::move(table));
}

AnalysisResult AnalysisResult::with_column(std::string name, EntityKind entity, ColumnKind kind,
                                             std::string description, ColumnData values) && {
  add_column(std::move(name), entity, std::move(kind), std::move(description), std::move(values));
  return std::move(*this);
}

AnalysisResult AnalysisResult::with_table(Table table) && {
  add_table(std::move(table));
  return std::move(*this);
}

void AnalysisResult::set_stat(std::string name, double value) {
  meta.stats.insert_or_assign(std::move(name), Stat{value, std::nullopt});
}

void AnalysisResult::set_null_stat(std::string name, double value, std::optional<NullSummary> null) {
  meta.stats.insert_or_assign(std::move(name), Stat{value, std::move(null)});
}

AnalysisResult AnalysisResult::with_stat(std::string name, double value) && {
  set_stat(std::move(name), value);
  return std::move(*this);
}

std::string format_number(double x) { return format::rounded(x, format::RoundedStyle::result()); }

}  // namespace zorva::analysis::result
