#pragma once
// The import dialog's inputs as dropped files and the file pickers set them, and the
// inspection of those files, which runs as a job so the frame never reads a file: the
// dialog polls for the result each frame.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "zorva/base/json.h"
#include "zorva/import/import.h"
#include "zorva/store/semantics.h"
#include "zorva/import/preview.h"
#include "zorva/import/table_probe.h"
#include "zorva/workbench/drawing.h"

namespace zorva::workbench::jobs {
class JobList;
}

namespace zorva::app::import_dialog {

using Probe = import::dialect::TableProbe;
using Inspection = import::sources::Preview;

// What one inspection is for, the work until it starts as a job, and its answer. A table's inspection keeps what
// that side held before, which comes back when the probe fails.
enum class Target : std::uint8_t { Source, NodeTable, EdgeTable };
struct Pending {
  Target target = Target::Source;
  std::filesystem::path path;
  std::function<std::variant<Inspection, Probe, std::string>()> work;  // until it starts
  std::future<std::variant<Inspection, Probe, std::string>> answer;     // string: the error text
  std::optional<std::filesystem::path> previous_table, previous_source;
  std::optional<Probe> previous_probe;
  std::optional<Inspection> previous_inspection;
};

// One column of a table as the dialog offers it.
using ColumnRow = workbench::import_dialog::ColumnRow;

// The table mode's choices; rows and roles are filled from each table's probe.
struct TableChoices {
  std::vector<ColumnRow> node_columns, edge_columns;
  std::string node_id, label, source, target, edge_id, edge_type, weight, start, end;
  std::uint8_t weight_kind = 0;     // count, similarity, strength, distance, cost
  std::uint8_t time_semantics = 0;  // unknown, event, valid-interval, observed-first, observed-interval
  std::uint8_t invalid_record = 0;  // reject, drop, null-value
  std::uint8_t missing_endpoint = 0;  // reject, drop-edge, placeholder
  std::uint8_t duplicate_id = 0;    // reject, keep-first
  std::string null_tokens;          // comma-separated
  bool directed = false;
};

// The option lists of the table choices in the dialog's order (the index is the choice);
// their words are the values' JSON texts.
namespace sem = store::semantics;
inline constexpr sem::WeightKind kWeightKinds[] = {sem::WeightKind::Count, sem::WeightKind::Similarity,
                                                   sem::WeightKind::Strength, sem::WeightKind::Distance,
                                                   sem::WeightKind::Cost};
inline constexpr sem::TimeSemantics kTimeKinds[] = {sem::TimeSemantics::Unknown, sem::TimeSemantics::Event,
                                                    sem::TimeSemantics::ValidInterval, sem::TimeSemantics::ObservedFirst,
                                                    sem::TimeSemantics::ObservedInterval};
inline constexpr import::decl::RecordPolicy kInvalidRecords[] = {
    import::decl::RecordPolicy::Reject, import::decl::RecordPolicy::Drop, import::decl::RecordPolicy::NullValue};
inline constexpr import::decl::EndpointPolicy kMissingEndpoints[] = {import::decl::EndpointPolicy::Reject,
                                                                     import::decl::EndpointPolicy::DropEdge,
                                                                     import::decl::EndpointPolicy::Placeholder};
inline constexpr import::decl::DuplicatePolicy kDuplicateIds[] = {import::decl::DuplicatePolicy::Reject,
                                                                  import::decl::DuplicatePolicy::KeepFirst};
template <class E, std::size_t N>
std::array<std::string_view, N> words(const E (&values)[N]) {
  std::array<std::string_view, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = json::text_of(values[i]);
  return out;
}
// The word of choice `index` (the first for an index past the list).
template <class E, std::size_t N>
std::string word(const E (&values)[N], std::uint8_t index) {
  return std::string(json::text_of(values[index < N ? index : 0]));
}
// The property types a column can take, in the order offered.
using TypeKind = store::schema::PropType::Kind;
inline constexpr TypeKind kTypeKinds[] = {TypeKind::Utf8, TypeKind::Categorical, TypeKind::I64, TypeKind::U64,
                                          TypeKind::F64,  TypeKind::Bool,        TypeKind::Timestamp};

// The native pickers the dialog's buttons open; none picked (or no picker) is a cancel.
enum class Pick : std::uint8_t { GraphFile, Table, SaveBundle };
using Picker = std::function<std::optional<std::filesystem::path>(Pick)>;

struct State {
  std::optional<std::filesystem::path> source_file;
  std::optional<std::filesystem::path> node_table_file, edge_table_file;
  std::optional<Probe> node_probe, edge_probe;
  std::uint8_t delimiter_choice = 0;  // as detected, tab, comma, semicolon, pipe, spaces
  std::uint8_t header_choice = 0;     // as detected, header, no header
  std::optional<std::filesystem::path> destination;
  bool destination_chosen = false;
  bool directed = false;         // the single file's "directed graph"
  bool directed_chosen = false;  // the user set it since the file was chosen: previews keep it
  std::optional<Inspection> inspection;
  std::optional<std::string> error;
  TableChoices tables;
  std::vector<std::shared_ptr<Pending>> pending;
  // A picked output whose extension was rewritten to a bundle that exists: waits for the
  // user's answer before it replaces the output.
  std::optional<std::filesystem::path> replace_question;
  Picker picker;
  float footer_height = 120.0f;  // the dialog's part below its scrolling inputs, last frame
};

// The single input file: resets the choices, leaves the table mode, proposes the
// destination (unless the user chose one) and inspects it.
void set_source_file(State& s, std::filesystem::path path);
// Starts inspecting the source file with the current choices.
void probe_source(State& s);
// A CSV, TSV or JSON-lines table as the node or edge table; probed in the background. An
// unknown extension only sets the message.
void add_table(State& s, std::filesystem::path path, bool edge_table);
// Takes the answers that arrived; true when one did.
bool poll(State& s);
// The import source of the dialog's choices: the single file with its reading overrides,
// or the table set assembled from the table mode and read back; or the reader's error.
std::variant<import::pipeline::ImportSource, std::string> build_table_set(const State& s);
// The null tokens of a comma-separated text: trimmed, empty pieces dropped.
using workbench::import_dialog::split_null_tokens;

// An output bundle set and a previewed file, or both tables probed with their ID, source
// and target columns named.
bool import_enabled(const State& s);

// Starts the queued inspections, each as a "preview" job of the window's list, so no file
// is read on the window's thread.
void start_waiting(State& s, workbench::jobs::JobList& jobs);
// Whether an inspection is queued or still running.
bool busy(const State& s);

}  // namespace zorva::app::import_dialog
