#pragma once
// The import dialog's inputs as dropped files and the file pickers set them, and the
// inspection of those files, which runs on a thread of its own so the frame never reads a
// file: the dialog polls for the result each frame.
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "zorva/import/import.h"
#include "zorva/import/preview.h"
#include "zorva/import/table_probe.h"

namespace zorva::app::import_dialog {

using Probe = import::dialect::TableProbe;
using Inspection = import::sources::Preview;

// What one background inspection is for, and its answer.
enum class Target : std::uint8_t { Source, NodeTable, EdgeTable };
struct Pending {
  Target target = Target::Source;
  std::filesystem::path path;
  std::future<std::variant<Inspection, Probe, std::string>> answer;  // string: the error text
};

// One column of a table as the dialog offers it.
struct ColumnRow {
  std::string name;
  std::string type;  // "int64", "utf8", …
  bool included = true;
};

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

struct State {
  std::optional<std::filesystem::path> source_file;
  std::optional<std::filesystem::path> node_table_file, edge_table_file;
  std::optional<Probe> node_probe, edge_probe;
  std::uint8_t delimiter_choice = 0;  // as detected, tab, comma, semicolon, pipe, spaces
  std::uint8_t header_choice = 0;     // as detected, header, no header
  std::optional<std::filesystem::path> destination;
  bool destination_chosen = false;
  bool directed = false;
  std::optional<Inspection> inspection;
  std::optional<std::string> error;
  TableChoices tables;
  std::vector<std::shared_ptr<Pending>> pending;
};

// The single input file: resets the choices, leaves the table mode, proposes the
// destination (unless the user chose one) and inspects it.
void set_source_file(State& s, std::filesystem::path path);
// Starts inspecting the source file with the current choices.
void probe_source(State& s);
// A CSV, TSV or JSON-lines table as the node or edge table; probed in the background.
void add_table(State& s, std::filesystem::path path, bool edge_table);
// Takes the answers that arrived; true when one did.
bool poll(State& s);
// The import source of the dialog's choices: the single file with its reading overrides,
// or the table set assembled from the table mode and read back; or the reader's error.
std::variant<import::pipeline::ImportSource, std::string> build_table_set(const State& s);
// The null tokens of a comma-separated text: trimmed, empty pieces dropped.
std::vector<std::string> split_null_tokens(std::string_view text);

// Whether an inspection is still running.
bool busy(const State& s);

}  // namespace zorva::app::import_dialog
