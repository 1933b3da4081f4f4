#pragma once
// The second reading of a graph file: after the scan and the decisions, the load sink
// turns every node and edge into typed rows for the graph sink. Declarations, direction
// statements and notes were used by the scan and are ignored here.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphfile/graphfile.h"
#include "graphfile/scan.h"
#include "sink/graph_sink.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"
#include "zorva/import/decl.h"
#include "zorva/import/types.h"

namespace zorva::import::graphfile {

// Writes the key of a node ID into `out` (emptied first): UTF-8 IDs as their bytes,
// int64 IDs as 8 big-endian bytes with the sign bit inverted, so that byte order is
// numeric order. Int64 IDs are read after trimming white space, as the scan judged them.
Result<void, std::string> node_key(std::string_view id, decl::IdType type, std::string& out);

// One typed cell per column of `set`: the column defaults, then the values in order
// (a later value for a column wins). Unknown keys and attributes without a column (the
// position attributes) are skipped. `label` names the node or edge in messages.
DatasetResult<std::vector<PropValue>> attribute_row(const AttrSet& set, std::span<const AttrValue> values,
                                                    std::string_view label);

// Feeds the graph sink from a reader, following the scan's decisions. The scan record
// and the graph sink must outlive it.
class LoadSink final : public GraphFileSink {
 public:
  LoadSink(graphsink::GraphSink& sink, const GraphFileScan& scan, const std::atomic<bool>* cancel);

  void attribute(Entity, std::string_view, std::string_view, const std::optional<PropType>&,
                 const std::optional<std::string_view>&) override {}
  void file_direction(bool, std::string_view) override {}
  void note(std::string_view) override {}
  // The scan pass admitted the count; its reservation lasts as long as the scan record.
  DatasetResult<void> expect_nodes(std::uint64_t, std::string_view) override { return {}; }
  DatasetResult<void> node(std::string_view id, std::span<const AttrValue> values,
                           const std::optional<geometry::Position64>& position) override;
  // The reported direction is not used: every edge takes the decided direction.
  DatasetResult<void> edge(std::string_view source, std::string_view target,
                           const std::optional<std::string_view>& id, std::span<const AttrValue> values,
                           EdgeDirection direction) override;
  DatasetResult<void> ahead(std::uint64_t bytes) override { return sink_.ahead(bytes); }

  // Hands the edges still held back to the graph sink; call once the reader is done,
  // whether it succeeded or not (an edge's error comes before any later one).
  DatasetResult<void> finish();

  std::uint64_t nodes() const { return nodes_; }
  std::uint64_t edges() const { return edges_; }

 private:
  graphsink::GraphSink& sink_;
  const GraphFileScan& scan_;
  const std::atomic<bool>* cancel_;
  std::uint64_t nodes_ = 0, edges_ = 0;
  DatasetResult<void> flush();

  // Reused from record to record.
  std::string node_key_, source_key_, target_key_;
  std::vector<PropValue> row_;
  // Edges converted but not yet pushed: their endpoints are looked up together, with
  // the memory accesses overlapped, before they go to the graph sink in file order. Nodes are pushed at once,
  // after the edges before them.
  struct Held {
    std::size_t source = 0, target = 0;  // where the keys end in keys_
    std::optional<std::size_t> id;                // index into ids_
  };
  std::vector<Held> held_;
  std::string keys_;
  std::vector<std::string> ids_;
  std::vector<PropValue> cells_;  // the rows of the held edges, one after another
  std::vector<std::uint32_t> found_;
  std::vector<std::uint64_t> hashes_;
};

}  // namespace zorva::import::graphfile
