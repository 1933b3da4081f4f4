#include "reports/import.h"

#include "zorva/base/utf8.h"

namespace zorva::cli::report {

using import::pipeline::ImportReport;

Result<void, json::Error> write_import_summary(const ImportReport& report, json::Writer& w) {
  if (!utf8::valid(report.dataset.native())) return fail(invalid_path_error());
  json::write(w, report);
  return {};
}

json::Value diagnostic_json(const import::ImportDiagnostic& d) { return to_value(d); }

std::string notes_lines(const ImportReport& report) {
  std::string out;
  for (const auto& n : report.notes) {
    out += n;
    out += '\n';
  }
  return out;
}

Result<json::Value, json::Error> import_summary_json(const ImportReport& report) {
  auto dataset = path_value(report.dataset);
  if (!dataset) return fail(std::move(dataset.error()));
  json::Value v = json::Value::object();
  v.insert("dataset", std::move(*dataset));
  v.insert("nodes", report.nodes);
  v.insert("edges", report.edges);
  v.insert("join", json::text_of(report.join));
  v.insert("counts", count_map(report.counts));
  json::Value::Array samples;
  for (const auto& d : report.samples) samples.push_back(diagnostic_json(d));
  v.insert("samples", json::Value(std::move(samples)));
  v.insert("restarts", report.restarts);
  v.insert("scratch_bytes", report.scratch_bytes);
  v.insert("seconds", f64(report.seconds));
  v.insert("format", report.format);
  v.insert("directed", report.directed);
  v.insert("self_loops", report.self_loops);
  v.insert("duplicate_edges", report.duplicate_edges);
  v.insert("layout", opt_text(report.layout));
  v.insert("notes", texts(report.notes));
  return v;
}

}  // namespace zorva::cli::report
