/*
 * Turns what the importer learned of an input into a JSON object. preview_report visits the
 * preview variant, and one handler per alternative writes "kind" and its own keys into a single
 * shared object. Table probes go through put_file_summary, which file_summary_json also uses, so
 * both give the same keys apart from "kind". A path that is not valid UTF-8 is the one failure
 * raised here, and it discards the object being built.
 */
#include "reports/preview.h"

namespace zorva::cli::report {

json::Value column_preview_json(const import::dialect::ColumnPreview& c) {
  json::Value v = json::Value::object();
  v.insert("name", c.name);
  v.insert("proposed", c.proposed);
  v.insert("nulls", c.nulls);
  v.insert("empties", c.empties);
  v.insert("distinct", c.distinct);
  v.insert("samples", texts(c.samples));
  return v;
}

namespace detail {

// The summary's keys into an object that may already hold "kind".
Result<void, json::Error> put_file_summary(const import::dialect::TableProbe& t, json::Value& v) {
  // Converted before the first insert, so a bad path leaves `v` exactly as the caller passed it.
  auto path = path_value(t.path);
  if (!path) return fail(std::move(path.error()));
  v.insert("path", std::move(*path));
  // A two-way choice: every format other than Csv is written as "jsonl", so a further SourceFormat
  // value would be labelled that way too until it gets its own case.
  v.insert("format", t.format == import::decl::SourceFormat::Csv ? "csv" : "jsonl");
  v.insert("file_bytes", t.file_bytes);
  v.insert("sampled_records", t.sampled_records);
  v.insert("estimated_records", t.estimated_records);
  json::Value::Array columns;
  columns.reserve(t.columns.size());
  for (const auto& c : t.columns) columns.push_back(column_preview_json(c));
  v.insert("columns", json::Value(std::move(columns)));
  v.insert("roles", text_map(t.roles));
  // Null when the probe holds no delimiter; the key itself is always present.
  v.insert("delimiter", opt_text(t.delimiter));
  v.insert("gzip", t.gzip);
  v.insert("provisional", t.provisional);
  return {};
}

}  // namespace detail

Result<json::Value, json::Error> file_summary_json(const import::dialect::TableProbe& t) {
  json::Value v = json::Value::object();
  if (auto ok = detail::put_file_summary(t, v); !ok) return fail(std::move(ok.error()));
  return v;
}

}  // namespace zorva::cli::report

namespace zorva::cli::headless {

namespace {

using namespace report;
namespace src = import::sources;

// Inherits from every lambda handed in and pulls their call operators into one overload set.
// Without the using-declaration, the call std::visit makes would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

json::Value sample_rows(const std::vector<std::vector<std::string>>& rows) {
  json::Value::Array a;
  a.reserve(rows.size());
  for (const auto& r : rows) a.push_back(texts(r));
  return json::Value(std::move(a));
}

}  // namespace

Result<json::Value, json::Error> preview_report(const src::Preview& preview) {
  using R = Result<void, json::Error>;
  json::Value v = json::Value::object();
  // Each handler spells out its return type because `return {}` and `return fail(...)` give
  // nothing to deduce from, and std::visit needs one common type.
  auto put = Overloaded{
      [&](const src::EdgeListPreview& p) -> R {
        v.insert("kind", "edge-list");
        auto path = path_value(p.path);
        if (!path) return fail(std::move(path.error()));
        v.insert("path", std::move(*path));
        v.insert("gzip", p.gzip);
        v.insert("dialect", dialect_json(p.dialect));
        v.insert("directed", p.directed);
        v.insert("directed_from", p.directed_from);
        v.insert("estimated_edges", p.estimated_edges);
        v.insert("sample", sample_rows(p.sample));
        return {};
      },
      [&](const src::GraphSummary& p) -> R {
        v.insert("kind", "graph");
        // Adds its keys beside "kind" in the same object. It returns nothing to check, as this
        // summary includes no path.
        graph_summary_json(p, v);
        return {};
      },
      [&](const src::GraphUnscanned& p) -> R {
        v.insert("kind", "graph-unscanned");
        v.insert("format", json::text_of(p.format));
        v.insert("gzip", p.gzip);
        v.insert("file_bytes", p.file_bytes);
        return {};
      },
      [&](const src::TableSetPreview& p) -> R {
        v.insert("kind", "table-set");
        auto path = path_value(p.path);
        if (!path) return fail(std::move(path.error()));
        v.insert("path", std::move(*path));
        return {};
      },
      [&](const import::dialect::TableProbe& p) -> R {
        v.insert("kind", "table");
        if (auto ok = report::detail::put_file_summary(p, v); !ok) return fail(std::move(ok.error()));
        return {};
      },
  };
  // No handler is generic, so an alternative added to src::Preview that converts to none of these
  // parameter types stops the build here. On an error, `v` may already hold "kind" and is dropped
  // with the function.
  if (auto ok = std::visit(put, preview); !ok) return fail(std::move(ok.error()));
  return v;
}

}  // namespace zorva::cli::headless
