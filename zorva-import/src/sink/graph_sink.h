#pragma once
// The graph sink: where the edge-list and graph-file readers hand their nodes and edges.
// It owns the dataset builder of the new bundle, the node index (ID key -> node number),
// the endpoint arrays, the endpoints still waiting for their node, and optionally the
// node positions. finish() resolves the waiting endpoints (creating placeholder nodes
// for IDs that never got one) and commits the bundle. Dropping a sink unfinished leaves
// nothing behind.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sink/node_index.h"
#include "sink/working_memory.h"
#include "values/convert.h"
#include "zorva/base/geometry.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/decl.h"
#include "zorva/import/types.h"
#include "zorva/store/builder.h"
#include "zorva/store/manifest.h"
#include "zorva/store/roles.h"

namespace zorva::import::graphsink {

struct SinkField {
  std::string name;
  PropType type = text_type();
  bool nullable = true;
  std::string source_name;  // the name in the input, for messages
};

// The most properties an import gives the nodes, and the edges, of one bundle.
inline constexpr std::size_t kMaxProperties = 65'536;
// Refuses more than kMaxProperties `entity` ("node" or "edge") properties read from `source`.
DatasetResult<void> check_property_count(std::string_view source, std::string_view entity, std::size_t count);

struct SinkSetup {
  std::string source;  // the input, as messages name it
  std::string name;
  std::vector<SinkField> node_props;
  std::vector<SinkField> edge_props;
  std::optional<std::string> node_label;
  store::roles::EdgeRoles roles;
  std::uint64_t expected_nodes = 0;
  std::uint64_t expected_edges = 0;
  bool directed = true;
  bool edge_ids = false;
  // Edge-list mode: an edge to an unseen ID creates its node at once. Graph files leave
  // such endpoints pending until finish.
  bool placeholders_at_once = false;
  bool keep_positions = false;
  decl::IdType id_type = decl::IdType::Utf8;  // of nodes; edge IDs are text
  // The import's budget, on which the sink admits its working memory as it grows (none:
  // nothing is accounted).
  budget::SharedBudget budget;
  // What the bundle's commit looks at first (pipeline::ImportOptions::commit_check).
  std::function<DatasetResult<void>()> commit_check;
  // The input's bytes read so far and its length (0: unknown), by which a refusal of
  // working memory says what the whole input needs.
  sources::ByteCounter input_read;
  std::uint64_t input_bytes = 0;
  // The import's working memory where it was made before the sink (to admit a scan, or
  // for every attempt of an edge list); none: the sink makes its own on `budget`.
  std::shared_ptr<WorkingMemory> memory;
};

struct SinkFinish {
  std::filesystem::path bundle;  // the committed bundle
  std::optional<std::vector<geometry::Position>> positions;
  std::uint64_t placeholders = 0;
  // One a float64 property whose texts held integers that it rounds.
  std::vector<std::string> notes;
};

inline constexpr std::uint32_t kPending = 0xFFFFFFFFu;

// One piece of edge-list rows for GraphSink::push_rows: two keys per row back to back
// (source, then target; an empty target means the row only declares its source), their
// node-index hashes, and `columns` cells per row.
struct KeyedRows {
  std::string_view keys;
  std::span<const std::uint32_t> key_ends;  // two per row
  std::span<const std::uint64_t> hashes;    // one per key
  std::span<const PropValue> cells;
};

class GraphSink {
 public:
  static DatasetResult<GraphSink> create(const std::filesystem::path& bundle_dir, SinkSetup setup);

  GraphSink(GraphSink&&) noexcept = default;
  GraphSink& operator=(GraphSink&&) noexcept = default;

  // Pushes a node whose key the caller has just entered into index(); no cells means
  // all-null. Gives the node's number.
  DatasetResult<std::uint32_t> push_node(std::string_view key, std::optional<std::span<const PropValue>> cells,
                                         std::optional<geometry::Position> position = std::nullopt);
  DatasetResult<void> push_edge(std::uint32_t source, std::uint32_t target, std::span<const PropValue> cells);
  DatasetResult<void> push_edge_by_id(std::string_view source_key, std::string_view target_key,
                                      std::optional<std::string_view> edge_id, std::span<const PropValue> cells);

  // Edge-list rows in bulk, for a sink that creates placeholders at once: the same nodes
  // and edges as pushing each row's new source, new target and edge in turn, with the
  // keys resolved in parallel. Such keys are kept in an index of their own, not in
  // index(), so a sink takes its rows either this way or key by key.
  DatasetResult<void> push_rows(std::span<const KeyedRows> pieces, std::size_t columns);

  // Admits at once the working memory of counts known in advance (a graph file's scan).
  DatasetResult<void> expect(std::uint64_t nodes, std::uint64_t edges) { return memory_->expect(nodes, edges); }
  // Admits what the reader holds in flight (WorkingMemory::ahead); any thread.
  DatasetResult<void> ahead(std::uint64_t bytes) { return memory_->ahead(bytes); }
  // What push_rows holds for `rows` rows of `columns` cells besides the rows themselves.
  static std::uint64_t push_rows_bytes(std::uint64_t rows, std::size_t columns);

  resolve::NodeIndex& index() { return index_; }
  // Where a reader that converts its own cells notes the integers a float64 property of
  // the nodes or the edges rounds; finish names them.
  convert::RoundedIntegers& rounded(bool edges) { return edges ? edge_rounded_ : node_rounded_; }
  const SinkSetup& setup() const { return setup_; }
  std::uint64_t node_count() const { return builder_.node_count(); }
  std::uint64_t edge_count() const { return sources_.size(); }
  // For files of the caller's own in the staged bundle (diagnostics, layouts).
  store::builder::DatasetBuilder& builder() { return builder_; }

  // Resolves pending endpoints, then writes and commits the bundle.
  DatasetResult<SinkFinish> finish(store::manifest::Provenance provenance) &&;

 private:
  GraphSink(store::builder::DatasetBuilder b, SinkSetup setup, resolve::NodeIndex idx)
      : builder_(std::move(b)),
        setup_(std::move(setup)),
        index_(std::move(idx)),
        memory_(setup_.memory ? setup_.memory : std::make_shared<WorkingMemory>(setup_.budget, setup_.source)) {}
  // The memory of one more node with the ID `key`, or of one more edge.
  DatasetResult<void> cover_node(std::string_view key);
  DatasetResult<void> cover_edge() { return memory_->cover(builder_.node_count(), sources_.size() + 1, key_bytes_); }
  struct Pending {
    std::uint32_t edge = 0;
    bool target = false;
    std::string key;
  };
  DatasetResult<std::uint32_t> endpoint(std::string_view key, std::uint32_t edge, bool target);
  DatasetResult<void> convert_cells(std::span<const SinkField> fields, std::span<const PropValue> cells,
                                    convert::RoundedIntegers& rounded);
  // The cells of push_rows' edge rows (edge_base: the first edge of each piece, and
  // their end), converted in parallel and handed to the builder at once.
  DatasetResult<void> push_edge_cells(std::span<const KeyedRows> pieces, std::size_t columns,
                                      std::span<const std::uint64_t> edge_base);

  store::builder::DatasetBuilder builder_;
  SinkSetup setup_;
  resolve::NodeIndex index_;
  // Apart, so that the sink moves while a reader's thread may ask it.
  std::shared_ptr<WorkingMemory> memory_;
  std::uint64_t key_bytes_ = 0;  // of text IDs taken so far
  std::vector<std::uint32_t> sources_;
  std::vector<std::uint32_t> targets_;
  std::vector<Pending> pending_;
  std::optional<resolve::ShardedIndex> sharded_;  // push_rows only
  std::vector<resolve::ShardedIndex::Fresh> fresh_;
  std::vector<std::uint32_t> nodes_;
  std::vector<store::ids::IdRef> fresh_ids_;
  std::vector<store::props::PropValue> default_row_;
  std::optional<std::vector<geometry::Position>> positions_;
  std::uint64_t placeholders_ = 0;
  convert::RoundedIntegers node_rounded_, edge_rounded_;
  // Scratch for the cells of one row as the builder takes them.
  std::vector<store::props::PropValue> row_;
  std::vector<std::string> texts_;
  // Scratch of push_edge_cells: a block's converted cells, and the row numbers 0, 1, ...
  std::vector<store::props::PropValue> block_cells_;
  std::vector<std::uint32_t> block_rows_;
};

// The builder's typed ID of a key.
store::ids::IdRef id_ref(std::string_view key, decl::IdType type);

}  // namespace zorva::import::graphsink

namespace zorva::import::convert {
// A node declared by a graph file: enters its key and pushes it; a key already present
// fails with "node ID `{}` is declared twice".
DatasetResult<void> node_id_cell(graphsink::GraphSink& sink, std::string_view key,
                                 std::span<const PropValue> cells,
                                 std::optional<geometry::Position> position = std::nullopt);
}  // namespace zorva::import::convert
