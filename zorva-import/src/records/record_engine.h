#pragma once
// The record import engine behind table sets and node-link documents. The readers hand
// raw records to the record sink (records/record_sink.h), which writes rows into the dataset
// builder; after the last record the engine resolves the endpoints that had to wait
// (in memory, or by the external sort/merge join of records/external_join.h), writes the import
// diagnostics and finishes the bundle.
//
// Written rows are never removed. When a policy can only be applied after rows were
// written, the engine stops with the record ordinals to drop and the driver runs it
// again from a fresh state with those records excluded (records/record_import.h).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "records/external_sort.h"
#include "records/nodelink_reader.h"
#include "sink/node_index.h"
#include "sink/working_memory.h"
#include "values/convert.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/import/decl.h"
#include "zorva/import/diagnostics.h"
#include "zorva/import/sources.h"
#include "zorva/store/builder.h"
#include "zorva/store/schema.h"

namespace zorva::import::pipeline {

// One input table, or the node or link records of a node-link document.
struct TableSource {
  std::vector<store::schema::FieldDef> columns;  // declared properties, column order
  std::vector<std::string> declared_fields;      // ID columns first, then each property's source
  std::size_t id_fields = 0;                     // how many of them are ID columns
  std::vector<std::string> null_tokens;
  std::filesystem::path path;
  std::optional<std::string> label;  // nodes only
  decl::UndeclaredPolicy undeclared = decl::UndeclaredPolicy::Ignore;
  decl::SourceFormat format = decl::SourceFormat::Csv;
  char delimiter = ',';
};

// How the node-link record reader passes values on. Text properties are kept per
// entity, so a node property never changes how a link property of the same name reads.
struct NodeLinkReadSettings {
  std::set<std::string, std::less<>> node_text_properties;
  std::set<std::string, std::less<>> link_text_properties;
  bool nodes_by_index = false;
  bool ids_as_text = false;
};

enum class RecordsShape : std::uint8_t { TableSet, NodeLink };

struct RecordsPlan {
  RecordsShape shape = RecordsShape::TableSet;
  std::filesystem::path document;  // node-link only
  std::string name;
  TableSource nodes;  // empty and never read without a nodes table
  TableSource edges;
  bool no_nodes_table = false;
  decl::IdType node_id_type = decl::IdType::Utf8;
  std::optional<decl::IdType> edge_id_type;
  decl::RecordPolicy invalid_record_policy = decl::RecordPolicy::Reject;
  decl::EndpointPolicy missing_endpoint_policy = decl::EndpointPolicy::Reject;
  decl::DuplicatePolicy duplicate_id_policy = decl::DuplicatePolicy::Reject;
  decl::EdgeRoles roles;
  std::vector<std::filesystem::path> input_files;
  // The inputs as the caller names them, in the order of input_files, where they are read
  // through a folder it holds; empty when each is named as read.
  std::vector<std::filesystem::path> input_names;
  std::vector<std::string> notes;
  bool directed = false;
  // Node-link only: the links array came first, so link batches do not complete the nodes.
  bool links_before_nodes = false;
  std::optional<nodelink::NodeLinkScan> scan;
  NodeLinkReadSettings read_settings;
  // How messages name a record; none: by table file and line.
  std::shared_ptr<const table::RecordPlaces> places;
};

using OrdinalSet = std::unordered_set<std::uint64_t>;

// The lines of records by ordinal, as (first ordinal, line minus ordinal) steps: one step
// while the gap stays, so records of one line each cost nothing. Ordinals come in
// increasing order.
class LineSteps {
 public:
  void note(std::uint64_t ordinal, std::uint64_t line) {
    const std::uint64_t gap = line - ordinal;
    if (steps_.empty() || steps_.back().second != gap) steps_.emplace_back(ordinal, gap);
  }
  std::uint64_t line_of(std::uint64_t ordinal) const;

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps_;
};

// The state of one run of the engine; consumed by import_records.
struct RecordImport {
  explicit RecordImport(store::builder::DatasetBuilder b) : builder(std::move(b)) {}

  store::builder::DatasetBuilder builder;
  std::filesystem::path scratch;
  resolve::NodeIndex index = resolve::NodeIndex::with_capacity(16);
  std::vector<std::uint32_t> sources;
  std::vector<std::uint32_t> targets;
  std::vector<std::uint64_t> node_restart;
  std::vector<std::uint64_t> edge_restart;
  ImportDiagnostics diagnostics;
  std::optional<resolve::ExternalSorter> node_sorter;
  std::optional<resolve::ExternalSorter> endpoint_sorter;
  // The lines of the table records whose refusal can come after the pass: nodes in
  // external mode, deferred edges. A node-link document's records are found again in it.
  LineSteps node_lines, edge_lines;
  std::shared_ptr<const RecordsPlan> plan;
  std::shared_ptr<const OrdinalSet> node_drops = std::make_shared<OrdinalSet>();
  std::shared_ptr<const OrdinalSet> edge_drops = std::make_shared<OrdinalSet>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t sort_memory = 268'435'456ull;
  std::uint64_t spilled = 0;
  bool external = false;
  bool nodes_complete = false;
  bool edge_ids = false;  // edge records carry an edge-ID cell to convert
  sources::ByteCounter counter = sources::make_counter();
  progress::SharedProgress progress;
  // Merge read buffers are reserved here when set.
  budget::SharedBudget budget;
  // The import's working memory, grown as rows arrive (none: not accounted), and the
  // bytes of the text node IDs taken so far.
  WorkingMemory* memory = nullptr;
  std::uint64_t key_bytes = 0;
  // The first integer of each float64 property that the import rounds.
  convert::RoundedIntegers node_rounded, edge_rounded;
};

// The marker of an endpoint slot not resolved yet.
inline constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;

struct RecordsFinished {
  std::filesystem::path bundle;
  std::vector<ImportDiagnostic> samples;
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t spilled = 0;
  std::vector<std::string> notes;  // one a float64 property that rounds integers
};
// Exactly one list is non-empty; edge ordinals ascend without repeats.
struct RecordsRestart {
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> edges;
};
using RecordsOutcome = std::variant<RecordsFinished, RecordsRestart>;

// One run of the engine: parse, resolve, write diagnostics, finish the bundle.
DatasetResult<RecordsOutcome> import_records(RecordImport state);

// The policy names the provenance records: "Reject", "Drop", "NullValue", ...
std::string_view policy_name(decl::RecordPolicy p);
std::string_view policy_name(decl::EndpointPolicy p);
std::string_view policy_name(decl::DuplicatePolicy p);

// The six policies of a record import's provenance.
std::map<std::string, std::string> record_policies(const RecordsPlan& plan, bool external);

}  // namespace zorva::import::pipeline
