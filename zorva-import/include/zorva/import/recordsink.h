#pragma once
// The record sink: where the table and node-link readers hand their raw records. Each
// batch is converted to rows in parallel, then applied row by row in input order: drop
// sets of earlier runs, the invalid-record, duplicate-ID and missing-endpoint policies,
// builder pushes, and endpoints resolved at once or deferred to the endpoint sorter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/error.h"
#include "zorva/import/engine.h"
#include "zorva/import/records.h"
#include "zorva/import/types.h"

namespace zorva::import::pipeline {

// A node record converted: a failure text, or its key, values and nulled-value notes.
struct NodeRow {
  std::optional<std::string> failure;
  std::string key;
  std::vector<PropValue> values;
  std::vector<std::string> notes;
  std::uint64_t ordinal = 0;
  std::uint64_t location = 0;
};

struct EdgeRow {
  std::optional<std::string> failure;
  std::string source;
  std::string target;
  std::optional<std::string> id;
  std::vector<PropValue> values;
  std::vector<std::string> notes;
  std::uint64_t ordinal = 0;
  std::uint64_t location = 0;
};

// Row preparation; pure, so batches are converted in parallel.
NodeRow prepare_node(const RecordsPlan& plan, const table::RecordEntry& record);
EdgeRow prepare_edge(const RecordsPlan& plan, bool edge_ids, const table::RecordEntry& record);

class RecordSink : public table::RecordReceiver {
 public:
  explicit RecordSink(RecordImport& state) : s_(state) {}

  DatasetResult<void> accept(table::Entity entity, std::vector<table::RecordEntry>& batch) override;
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) override;

  DatasetResult<void> push_nodes(std::vector<table::RecordEntry>& batch);
  DatasetResult<void> push_edges(std::vector<table::RecordEntry>& batch);

 private:
  DatasetResult<std::optional<std::uint32_t>> endpoint(const EdgeRow& row, const std::string& key);
  RecordImport& s_;
};

// Pushes an all-null node for a missing endpoint and records its diagnostic; the caller
// enters the key into the node index where one is kept.
DatasetResult<std::uint32_t> create_placeholder(RecordImport& state, std::string_view key);

// Pushes a node row into the builder.
DatasetResult<std::uint32_t> push_node_row(RecordImport& state, std::string_view key,
                                           const std::vector<PropValue>& values);

}  // namespace zorva::import::pipeline
