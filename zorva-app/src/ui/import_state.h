#pragma once
// The import dialog's inputs as the window keeps them between frames: the files dropped or
// picked, the choices made, and the inspections of those files waiting or running as jobs.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <variant>

#include "zorva/import/decl.h"
#include "zorva/import/dialect.h"
#include "zorva/import/preview.h"
#include "zorva/import/table_probe.h"
#include "zorva/store/semantics.h"
#include "zorva/workbench/drawing.h"

namespace zorva::app::import_dialog {

using Probe = import::dialect::TableProbe;
using Inspection = import::sources::Preview;

// One column of a table as the dialog offers it.
using ColumnRow = workbench::import_dialog::ColumnRow;

// A table's probe with the rows the dialog offers for it, made beside the probe off the
// window's thread: a table may have any number of columns.
struct ProbedTable {
  Probe probe;
  std::vector<ColumnRow> rows;
};

// What one inspection is for, the work until it starts as a job, and its answer. A table's inspection keeps what
// that side held before, which comes back when the probe fails.
enum class Target : std::uint8_t { Source, NodeTable, EdgeTable };
struct Pending {
  Target target = Target::Source;
  std::filesystem::path path;
  std::function<std::variant<Inspection, ProbedTable, std::string>()> work;  // until it starts
  std::future<std::variant<Inspection, ProbedTable, std::string>> answer;     // string: the error text
  std::shared_ptr<const std::atomic<bool>> cancel;  // its job's cancel flag: once set, the answer is dropped
  std::optional<std::filesystem::path> previous_table, previous_source;
  std::optional<Probe> previous_probe;
  std::optional<Inspection> previous_inspection;
  bool refresh = false;  // a table probed again (new null tokens): its choices stay
};

// The table mode's choices; rows and roles are filled from each table's probe.
struct TableChoices {
  std::vector<ColumnRow> node_columns, edge_columns;
  std::string node_id, label, source, target, edge_id, edge_type, weight, start, end;
  store::semantics::WeightKind weight_kind = store::semantics::WeightKind::Count;
  store::semantics::TimeSemantics time_semantics = store::semantics::TimeSemantics::Unknown;
  import::decl::RecordPolicy invalid_record = import::decl::RecordPolicy::Reject;
  import::decl::EndpointPolicy missing_endpoint = import::decl::EndpointPolicy::Reject;
  import::decl::DuplicatePolicy duplicate_id = import::decl::DuplicatePolicy::Reject;
  std::string null_tokens;          // comma-separated
  bool directed = false;
};

// The native pickers the dialog's buttons open; none picked (or no picker) is a cancel.
enum class Pick : std::uint8_t { GraphFile, Table, SaveBundle };
using Picker = std::function<std::optional<std::filesystem::path>(Pick)>;

struct State {
  std::optional<std::filesystem::path> source_file;
  std::optional<std::filesystem::path> node_table_file, edge_table_file;
  std::optional<Probe> node_probe, edge_probe;
  std::optional<import::dialect::Delimiter> delimiter_choice;  // none: as detected
  import::dialect::HeaderChoice header_choice = import::dialect::HeaderChoice::Detect;
  std::optional<std::filesystem::path> destination;
  bool destination_chosen = false;
  bool directed = false;         // the single file's "directed graph"
  bool directed_chosen = false;  // the user set it since the file was chosen: previews keep it
  std::optional<Inspection> inspection;
  std::optional<std::string> error;
  // The input whose inspection gave the error (none: the buttons, the Import click, a
  // rejection). An input read well afterwards takes down what is no longer so: its own
  // error, and any but the other table's, whose failed drop still stands.
  std::optional<Target> error_from;
  TableChoices tables;
  std::vector<std::shared_ptr<Pending>> pending;
  // A picked output whose extension was rewritten to a bundle that exists: waits for the
  // user's answer before it replaces the output.
  std::optional<std::filesystem::path> replace_question;
  Picker picker;
  float footer_height = 120.0f;  // the dialog's part below its scrolling inputs, last frame
};

}  // namespace zorva::app::import_dialog
