#pragma once
// The import summary: the import driver's report as `import` prints it (direct route) and
// as the benchmark report embeds it (value route).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/cli/enums.h"
#include "zorva/cli/report.h"

namespace zorva::report {

// One repaired or dropped input record (same keys as a line of diagnostics/import.jsonl).
struct ImportDiagnostic {
  std::string entity;
  std::string kind;
  std::uint64_t location = 0;
  std::string message;
};

struct ImportReport {
  std::filesystem::path dataset;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  JoinMode join = JoinMode::Auto;
  std::map<std::string, std::uint64_t> counts;  // "entity.kind" -> records
  std::vector<ImportDiagnostic> samples;
  std::uint32_t restarts = 0;
  std::uint64_t scratch_bytes = 0;
  double seconds = 0.0;
  std::string format;
  bool directed = false;
  std::uint64_t self_loops = 0;
  std::uint64_t duplicate_edges = 0;
  std::optional<std::string> layout;
  std::vector<std::string> notes;
};

// "auto", "hash", "external".
std::string_view join_word(JoinMode mode);

struct JoinModeCodec {
  template <class De>
  static bool read(De&, JoinMode&) {
    return false;  // reports are written only
  }
  static void write(json::Writer& w, JoinMode mode) { w.string(join_word(mode)); }
};

constexpr auto describe(json::Tag<ImportDiagnostic>) {
  using D = ImportDiagnostic;
  return json::record<D>("ImportDiagnostic", json::field("entity", &D::entity, "the kind of input record"),
                         json::field("kind", &D::kind, "what was done to the record"),
                         json::field("location", &D::location, "where in the input the record was"),
                         json::field("message", &D::message, "the diagnostic's sentence"));
}

constexpr auto describe(json::Tag<ImportReport>) {
  using R = ImportReport;
  return json::record<R>(
      "ImportReport", json::field<PathCodec>("dataset", &R::dataset, "the path of the dataset bundle"),
      json::field("nodes", &R::nodes, "nodes in the written dataset"),
      json::field("edges", &R::edges, "edges in the written dataset"),
      json::field<JoinModeCodec>("join", &R::join, "the endpoint join of the run"),
      json::field("counts", &R::counts, "diagnostic records per entity.kind"),
      json::field("samples", &R::samples, "sample diagnostic records"),
      json::field("restarts", &R::restarts, "how many times the import restarted"),
      json::field("scratch_bytes", &R::scratch_bytes, "scratch space of the run in bytes"),
      json::field("seconds", &R::seconds, "wall-clock seconds of the import"),
      json::field("format", &R::format, "the name of the input format"),
      json::field("directed", &R::directed, "whether the dataset is directed"),
      json::field("self_loops", &R::self_loops, "self-loops in the written dataset"),
      json::field("duplicate_edges", &R::duplicate_edges, "duplicate edges in the written dataset"),
      json::field("layout", &R::layout, "the optional layout text"),
      json::field("notes", &R::notes, "the import's notes"));
}

// Direct route; fails, writing nothing, when the bundle path is not valid UTF-8.
Result<void, json::Error> write_import_summary(const ImportReport& report, json::Writer& w);
// Value route (keys in byte order), with the same path failure.
Result<json::Value, json::Error> import_summary_json(const ImportReport& report);
json::Value diagnostic_json(const ImportDiagnostic& d);
// The notes the import prints on the error stream before its summary, one line each.
std::string notes_lines(const ImportReport& report);

}  // namespace zorva::report
