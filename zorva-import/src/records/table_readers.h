#pragma once
// Raw records of table sets and node-link documents: the field values a record yields
// for the columns the import declared, the readers of delimited and JSON-lines tables,
// and the JSON-lines record parse. Nothing here converts values or checks IDs; batches
// of raw records go to a receiver that applies the table's record policy.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/convert.h"
#include "values/name_index.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/import/decl.h"
#include "zorva/import/sources.h"
#include "zorva/import/types.h"
#include "zorva/store/schema.h"

namespace zorva::import::table {

enum class Entity : std::uint8_t { Nodes, Edges };
// "nodes" or "edges".
std::string_view entity_name(Entity e);

inline constexpr std::size_t kBatchRecords = 32'768;
// A batch is also handed on once its records hold this many bytes or this many fields,
// so that long or wide records cannot pile up in memory.
inline constexpr std::size_t kBatchBytes = 16'777'216;
inline constexpr std::size_t kBatchFields = 131'072;
// A batch is weighed (RecordReceiver::ahead) each time its records' bytes grow by this
// much, before it is handed on.
inline constexpr std::size_t kGrowthBytes = 4'194'304;

// A batch about to be converted, as the receiver weighs what may still be added to what
// is held before the reader weighs the next: its records, their declared fields and the
// bytes of those; what the reader adds to convert it; how many such batches may still be
// converted by then; and what the reader reads meanwhile (the next batch as it was read,
// about as much as this one holds).
struct BatchSize {
  std::uint64_t records = 0;
  std::uint64_t cells = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reader_bytes = 0;
  std::uint64_t in_flight = 1;
  std::uint64_t raw_bytes = 0;
};
inline constexpr std::size_t kMaxJsonLineBytes = 16'777'216;
inline constexpr std::size_t kMaxCsvRecordBytes = 16'777'216;

// One raw field: missing, the text of a delimited field, or a JSON value.
struct Cell {
  enum class Kind : std::uint8_t { Missing, Text, Json };
  Kind kind = Kind::Missing;
  std::string text;
  json::Value value;

  static Cell missing() { return {}; }
  static Cell of_text(std::string t) { return Cell{Kind::Text, std::move(t), {}}; }
  static Cell of_json(json::Value v) { return Cell{Kind::Json, {}, std::move(v)}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The cell as value conversion takes it; the text of an array or object (its compact
// JSON) is written into `scratch`, which must outlive the result.
convert::FieldValue field_value(const Cell& cell, std::string& scratch);

// One record handed to the receiver: its 0-based ordinal in the table, where it starts
// (the line of a table, the byte offset in a node-link document), and its cells (one per
// declared field, in declaration order) or its error.
struct RecordEntry {
  std::uint64_t ordinal = 0;
  std::uint64_t location = 0;
  std::vector<Cell> cells;
  std::optional<std::string> error;
};

class RecordReceiver {
 public:
  virtual ~RecordReceiver() = default;
  // A batch of up to 32,768 records of the nodes or the edges table, in input order.
  virtual DatasetResult<void> accept(Entity entity, std::vector<RecordEntry>& batch) = 0;
  // An undeclared column or field that was ignored, with how often it occurred.
  virtual void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) = 0;
  // Before a batch is converted (on the reader's thread, while the receiver may take an
  // earlier batch on another): refused when the memory for such batches is not there.
  virtual DatasetResult<void> ahead(Entity, const BatchSize&) { return {}; }
};

// Where a source's records stand, as messages name them: each source names its own.
class RecordPlaces {
 public:
  virtual ~RecordPlaces() = default;
  // The place of the record whose entry gave `location`.
  virtual std::string place(Entity entity, std::uint64_t location) const = 0;
  // The place of record `ordinal` (from 0) found again after the pass, for a source that
  // can find it; none where the reader of the records keeps their locations.
  virtual std::optional<std::string> place_of_record(Entity entity, std::uint64_t ordinal) const = 0;
};

// A table set's: the table's file and the record's line, "{file}:{line}", so that its two
// tables are told apart.
class TablePlaces final : public RecordPlaces {
 public:
  TablePlaces(std::filesystem::path nodes, std::filesystem::path edges)
      : nodes_(std::move(nodes)), edges_(std::move(edges)) {}
  std::string place(Entity entity, std::uint64_t location) const override;
  std::optional<std::string> place_of_record(Entity, std::uint64_t) const override { return std::nullopt; }

 private:
  std::filesystem::path nodes_, edges_;
};

struct TableRead {
  std::filesystem::path path;
  sources::ByteCounter counter = sources::make_counter();
  std::vector<std::string> fields;  // declared column or member names, in declaration order
  // The first fields name the records' IDs: a delimited table's header must hold them.
  std::size_t id_fields = 0;
  decl::UndeclaredPolicy undeclared = decl::UndeclaredPolicy::Ignore;
  Entity entity = Entity::Nodes;
  const std::atomic<bool>* cancel = nullptr;
};

// One raw record as the converting step of a staged read sees it: one field value per
// declared field (missing when unbound), or its error. Both borrow from the reader.
struct RawRecord {
  std::uint64_t ordinal = 0;
  std::uint64_t line = 0;
  const std::string* error = nullptr;
  std::span<const convert::FieldValue> fields;
};

// A receiver that takes each batch in two steps, so that reading, converting and taking
// batches overlap: `convert` runs on any thread, for several batches at once; `take`
// gets the converted batches one at a time, in input order.
class StagedReceiver {
 public:
  struct Converted {
    virtual ~Converted() = default;
  };
  virtual ~StagedReceiver() = default;
  virtual std::unique_ptr<Converted> convert(Entity entity, std::span<const RawRecord> records) = 0;
  virtual DatasetResult<void> take(Entity entity, Converted& batch) = 0;
  virtual void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) = 0;
  // As RecordReceiver::ahead, from the reading step.
  virtual DatasetResult<void> ahead(Entity, const BatchSize&) { return {}; }
};

// A delimited table with a header row.
DatasetResult<void> read_delimited(const TableRead& table, char delimiter, RecordReceiver& receiver);
// The same batches, taken in stages.
DatasetResult<void> read_delimited_staged(const TableRead& table, char delimiter, StagedReceiver& receiver);
// A JSON-lines table: one object per line, blank lines skipped but counted.
DatasetResult<void> read_jsonl(const TableRead& table, RecordReceiver& receiver);

// The JSON reader's text of a fault in a record read on its own, placed in the file: the
// record starts at `line`, after `column` bytes of that line. The message alone when the
// fault has no position.
std::string json_fault_text(const json::Error& e, std::uint64_t line, std::uint64_t column);

// One JSON-lines record, line `number` of its table: the cells of the declared fields, or
// the error "JSON parse error: {}" placed at that line, and the names of the members no
// field declares, in name order.
struct JsonLine {
  std::vector<Cell> cells;
  std::optional<std::string> error;
  std::vector<std::string> undeclared;
};
// The declared fields of a JSON-lines table, found by a member's name in one lookup however
// many there are (a record of 64k members would otherwise compare each with every field); a
// name bound to several fields (the ID and a property) fills each. Holds views of `fields`.
class JsonFields {
 public:
  explicit JsonFields(std::span<const std::string> fields);
  std::size_t size() const { return next_.size(); }
  // The first field named `name`, then each next one; size() after the last.
  std::size_t first(std::string_view name) const;
  std::size_t next(std::size_t field) const { return next_[field]; }

 private:
  NameViews names_;
  std::vector<std::size_t> first_;  // of each distinct name
  std::vector<std::size_t> next_;   // of each field
};
JsonLine parse_json_line(const JsonFields& fields, std::string_view line, std::uint64_t number);

}  // namespace zorva::import::table

namespace zorva::import::sources {

using table::Cell;

// The cells of a delimited record: a column bound to field i gives that field's text,
// which must be UTF-8 ("field `{}` is not valid UTF-8" with the header's name of field
// i); an unbound column gives missing. The record has at least as many fields as bound.
Result<std::vector<Cell>, std::string> csv_fields(std::span<const std::string_view> record,
                                                  std::span<const std::string> header,
                                                  std::span<const std::optional<std::size_t>> bindings);

// The top-level members of one JSON-lines object, by name; missing when absent.
std::vector<Cell> jsonl_fields(const json::Value& object, std::span<const std::string> fields);

// How a node-link record's fields are taken. The text properties are per entity: a node
// property and a link property of the same name are typed independently.
struct NodeLinkRecordOptions {
  table::Entity entity = table::Entity::Nodes;
  bool nodes_by_index = false;
  bool ids_as_text = false;
  std::set<std::string, std::less<>> text_properties;
};

// A JSON value as a string value: null and strings unchanged, anything else the string
// of its compact JSON text.
json::Value stringify(const json::Value& v);
// The compact JSON text of a value.
std::string compact_json(const json::Value& v);

// The fields of one node or link record (`record` without its `properties` member).
std::vector<Cell> node_link_fields(const json::Value& record, const json::Value* properties, std::uint64_t position,
                                   std::span<const std::string> fields, const NodeLinkRecordOptions& options);

// For the table probe: per object and name, none for absent or null, a string's text,
// or the compact JSON text of any other value.
std::vector<std::vector<std::optional<std::string>>> probe_texts(std::span<const json::Value> objects,
                                                                  std::span<const std::string> fields);

// Store field definitions, all nullable, for columns typed by the import.
std::vector<store::schema::FieldDef> nullable_field_defs(std::span<const std::pair<std::string, PropType>> columns);

}  // namespace zorva::import::sources
