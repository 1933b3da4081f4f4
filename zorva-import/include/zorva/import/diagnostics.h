#pragma once
// Repairs an import made to its input: one ImportDiagnostic per repair, collected as
// counts per "{entity}.{kind}", the first 200 as samples, and a JSON-lines text that
// becomes the bundle's "diagnostics/import.jsonl".
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/store/bundle.h"

namespace zorva::import {

struct ImportDiagnostic {
  std::string entity;  // "nodes" or "edges"
  std::string kind;    // value_nulled, invalid_dropped, ...
  std::uint64_t location = 0;
  std::string message;
  friend bool operator==(const ImportDiagnostic&, const ImportDiagnostic&) = default;
};
constexpr auto describe(json::Tag<ImportDiagnostic>) {
  using R = ImportDiagnostic;
  return json::record<R>("ImportDiagnostic", json::field("entity", &R::entity, "\"nodes\" or \"edges\""),
                         json::field("kind", &R::kind, "which repair was made"),
                         json::field("location", &R::location, "where the reader placed the record; 0 for none"),
                         json::field("message", &R::message, "what was repaired and why"));
}

namespace diagnostics {

inline constexpr std::string_view kValueNulled = "value_nulled";
inline constexpr std::string_view kInvalidDropped = "invalid_dropped";
inline constexpr std::string_view kDuplicateDropped = "duplicate_dropped";
inline constexpr std::string_view kMissingEndpointDropped = "missing_endpoint_dropped";
inline constexpr std::string_view kPlaceholderNodeCreated = "placeholder_node_created";

inline constexpr std::string_view kFileName = "diagnostics/import.jsonl";
inline constexpr std::size_t kTextCap = 67'108'864;
inline constexpr std::size_t kMaxSamples = 200;

}  // namespace diagnostics

// The collector of one record-import run. Not synchronised: one thread records.
class ImportDiagnostics {
 public:
  void record_diagnostic(std::string_view entity, std::string_view kind, std::uint64_t location,
                         std::string_view message);
  // "{entity}.undeclared_field_ignored:{field}" += count; no line, no sample.
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count);

  const std::vector<ImportDiagnostic>& samples() const { return samples_; }
  const std::map<std::string, std::uint64_t>& counts() const { return counts_; }
  const std::string& text() const { return text_; }

  std::vector<ImportDiagnostic> take_samples() { return std::move(samples_); }
  std::map<std::string, std::uint64_t> take_counts() { return std::move(counts_); }
  std::string take_text() { return std::move(text_); }

 private:
  std::vector<ImportDiagnostic> samples_;
  std::map<std::string, std::uint64_t> counts_;
  std::string text_;
};

namespace diagnostics {
// Writes `text` as "diagnostics/import.jsonl" into the staged bundle, in one write;
// nothing at all when `text` is empty. The file is not listed in the manifest.
DatasetResult<void> write_file(store::bundle::StagedDir& staged, std::string_view text);
}  // namespace diagnostics

}  // namespace zorva::import
