#include "zorva/cli/report_preview.h"

namespace zorva::report {

json::Value column_preview_json(const ColumnPreview& c) {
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

// The file summary's keys into an object that may already hold "kind".
Result<void, json::Error> put_file_summary(const FileSummary& f, json::Value& v) {
  auto path = path_value(f.path);
  if (!path) return fail(std::move(path.error()));
  v.insert("path", std::move(*path));
  v.insert("format", f.format == TableFormat::Csv ? "csv" : "jsonl");
  v.insert("file_bytes", f.file_bytes);
  v.insert("sampled_records", f.sampled_records);
  v.insert("estimated_records", f.estimated_records);
  json::Value::Array columns;
  for (const auto& c : f.columns) columns.push_back(column_preview_json(c));
  v.insert("columns", json::Value(std::move(columns)));
  v.insert("roles", text_map(f.roles));
  v.insert("delimiter", opt_text(f.delimiter));
  v.insert("gzip", f.gzip);
  v.insert("provisional", f.provisional);
  return {};
}

}  // namespace detail

Result<json::Value, json::Error> file_summary_json(const FileSummary& f) {
  json::Value v = json::Value::object();
  if (auto ok = detail::put_file_summary(f, v); !ok) return fail(std::move(ok.error()));
  return v;
}

}  // namespace zorva::report

namespace zorva::headless {

namespace {

using namespace report;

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

Result<json::Value, json::Error> preview_report(const report::Preview& preview) {
  using R = Result<json::Value, json::Error>;
  return std::visit(
      Overloaded{
          [](const EdgeListPreview& p) -> R {
            json::Value v = json::Value::object();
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
            return v;
          },
          [](const GraphPreview& p) -> R {
            json::Value v = json::Value::object();
            v.insert("kind", "graph");
            graph_summary_json(p.summary, v);
            return v;
          },
          [](const GraphUnscannedPreview& p) -> R {
            json::Value v = json::Value::object();
            v.insert("kind", "graph-unscanned");
            v.insert("format", input_kind_word(p.format));
            v.insert("gzip", p.gzip);
            v.insert("file_bytes", p.file_bytes);
            return v;
          },
          [](const TableSetPreview& p) -> R {
            json::Value v = json::Value::object();
            v.insert("kind", "table-set");
            auto path = path_value(p.path);
            if (!path) return fail(std::move(path.error()));
            v.insert("path", std::move(*path));
            return v;
          },
          [](const TablePreview& p) -> R {
            json::Value v = json::Value::object();
            v.insert("kind", "table");
            if (auto ok = report::detail::put_file_summary(p.table, v); !ok) return fail(std::move(ok.error()));
            return v;
          },
      },
      preview);
}

}  // namespace zorva::headless
