#pragma once
// The record sink: where the table and node-link readers hand their raw records. Each
// batch is converted to rows in parallel (values, key hashes and, once the node index
// can no longer change, the endpoints' nodes), then applied row by row in input order:
// drop sets of earlier runs, the invalid-record, duplicate-ID and missing-endpoint
// policies, and endpoints resolved at once or deferred to the endpoint sorter. The rows
// kept go to the builder a batch at a time, column by column. Delimited tables arrive in stages, so the conversion of later batches
// overlaps the application of earlier ones.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_engine.h"
#include "records/table_readers.h"
#include "values/convert.h"
#include "zorva/core/error.h"
#include "zorva/import/types.h"

namespace zorva::import::pipeline {

// A node record converted: a failure text, or its key, values and nulled-value notes.
struct NodeRow {
  std::optional<std::string> failure;
  std::string key;
  std::uint64_t hash = 0;  // of the key, for the node index
  std::vector<PropValue> values;
  std::vector<std::string> notes;
  convert::RoundedIntegers rounded;  // integers its float64 values round
  std::uint64_t ordinal = 0;
  std::uint64_t location = 0;
};

struct EdgeRow {
  std::optional<std::string> failure;
  std::string source;
  std::string target;
  std::uint64_t source_hash = 0;
  std::uint64_t target_hash = 0;
  // Looked up ahead while the node index is fixed; kUnresolved otherwise or when absent.
  std::uint32_t source_node = kUnresolved;
  std::uint32_t target_node = kUnresolved;
  std::optional<std::string> id;
  std::vector<PropValue> values;
  std::vector<std::string> notes;
  convert::RoundedIntegers rounded;
  std::uint64_t ordinal = 0;
  std::uint64_t location = 0;
};

// Row preparation; pure, so batches are converted in parallel.
// "{} record at {}: {}", the record's place given as the file and its line, so that a
// table set's two tables are told apart, or for a node-link document, whose writers put it
// on one line, as the file and the line and column of the record's first byte.
DatasetError record_error(const RecordsPlan& plan, std::string_view what, std::uint64_t location,
                          std::string_view text);
// The same for a record known by its ordinal alone, refused after the pass.
DatasetError late_record_error(const RecordImport& state, table::Entity entity, std::uint64_t ordinal,
                               std::string_view text);

NodeRow prepare_node(const RecordsPlan& plan, const table::RecordEntry& record);
EdgeRow prepare_edge(const RecordsPlan& plan, bool edge_ids, const table::RecordEntry& record);

// A converted batch (recordsink.cpp).
template <class Row>
struct RowBatch;

class RecordSink : public table::RecordReceiver, public table::StagedReceiver {
 public:
  explicit RecordSink(RecordImport& state) : s_(state) {}

  DatasetResult<void> accept(table::Entity entity, std::vector<table::RecordEntry>& batch) override;
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) override;
  // Admits the reader's batches in flight with the rows each becomes.
  DatasetResult<void> ahead(table::Entity entity, const table::BatchSize& size) override;

  // The staged form: `convert` only reads the import's state, and looks endpoints up
  // only while no row can add a node.
  std::unique_ptr<Converted> convert(table::Entity entity, std::span<const table::RawRecord> records) override;
  DatasetResult<void> take(table::Entity entity, Converted& batch) override;

  DatasetResult<void> push_nodes(std::vector<table::RecordEntry>& batch);
  DatasetResult<void> push_edges(std::vector<table::RecordEntry>& batch);

 private:
  bool index_fixed() const;
  DatasetResult<void> apply_nodes(const RowBatch<NodeRow>& batch);
  DatasetResult<void> apply_edges(const RowBatch<EdgeRow>& batch);
  DatasetResult<std::optional<std::uint32_t>> endpoint(const EdgeRow& row, const std::string& key, std::uint64_t hash);
  RecordImport& s_;
};

// Pushes an all-null node for a missing endpoint and records its diagnostic; the caller
// enters the key into the node index where one is kept.
DatasetResult<std::uint32_t> create_placeholder(RecordImport& state, std::string_view key);

// Pushes a node row into the builder.
DatasetResult<std::uint32_t> push_node_row(RecordImport& state, std::string_view key,
                                           const std::vector<PropValue>& values);

}  // namespace zorva::import::pipeline
