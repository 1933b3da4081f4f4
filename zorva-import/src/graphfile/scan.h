#pragma once
// What a scan pass over a graph file learns (counts, attribute sets with their type
// guesses, ID shapes, directions, positions) and the decisions taken from it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "values/convert.h"
#include "values/name_index.h"
#include "graphfile/graphfile.h"
#include "sink/working_memory.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/decl.h"
#include "zorva/import/sources.h"
#include "zorva/import/types.h"

namespace zorva::import::graphfile {

struct AttrDecl {
  std::string name;
  std::optional<std::string> default_text;
  std::optional<PropType> declared_type;
  PropType resolved = PropType::of(PropType::Kind::Utf8);
  convert::TypeTally guess;
  // Created by a declaration whose key is empty or does not begin with "@".
  bool declared = false;
  std::optional<std::size_t> column;
};

// The attributes of one entity, in the order their keys were first met.
class AttrSet {
 public:
  void declare(std::string_view key, std::string_view name, const std::optional<PropType>& type,
               const std::optional<std::string_view>& default_text);
  void observe(std::span<const AttrValue> values);
  // Gives every attribute that has values (or a plain declaration) its column; `excluded`
  // are attribute positions that must not become columns (the position attributes).
  void resolve(std::span<const std::size_t> excluded, std::vector<std::string>& notes,
               std::string_view entity_word);

  std::optional<std::size_t> find(std::string_view key) const;
  const std::vector<AttrDecl>& attributes() const { return attrs_; }
  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<std::optional<PropValue>>& defaults() const { return defaults_; }

 private:
  std::vector<AttrDecl> attrs_;
  NameIndex keys_;  // the key of each attribute
  std::vector<Column> columns_;
  std::vector<std::optional<PropValue>> defaults_;
};

// "name (utf8), age (int64)"; empty for no columns.
std::string describe_columns(std::span<const Column> columns);

// What one scan pass learnt about a file, and the decisions taken from it afterwards.
struct GraphFileScan {
  sources::InputKind kind = sources::InputKind::GraphMl;
  const std::atomic<bool>* cancel = nullptr;
  // Node counts the file declares are admitted against it and held until the build ends.
  budget::SharedBudget budget = budget::MemoryBudget::make_available();
  std::vector<budget::Reservation> admitted;
  std::uint64_t nodes = 0, edges = 0;
  AttrSet node_attrs, edge_attrs;
  // Node IDs and edge endpoints together, so both are typed alike.
  convert::TypeTally node_ids;
  std::uint64_t positioned_nodes = 0;
  std::uint64_t edges_with_id = 0;
  std::unordered_set<std::uint64_t> edge_id_hashes;
  std::string source;  // the file, as refusals name it
  // The import's working memory, which admits what the scan holds as it grows, the
  // hashes included, and what a reader running ahead holds (none: nothing is admitted).
  WorkingMemory* memory = nullptr;
  bool edge_ids_repeat = false;
  std::uint64_t undirected_edges = 0, directed_edges = 0;
  std::optional<std::pair<bool, std::string>> file_direction;
  std::vector<std::string> notes;
  // The reader's notes taken so far: a reader may say one thing at every record.
  NameIndex reader_notes;

  // Decisions, filled after the scan.
  std::optional<std::pair<std::size_t, std::size_t>> position_attrs;
  bool positions_imported = false;
  bool edge_ids_kept = false;
  decl::IdType node_id_type = decl::IdType::Utf8;  // Utf8 or I64
  std::optional<std::string> label_column;
  std::optional<std::string> weight_column;
};

// The sink of the scan pass: counts, types and checks IDs; keeps no node or edge.
class ScanSink final : public GraphFileSink {
 public:
  explicit ScanSink(GraphFileScan& scan) : scan_(scan) {}
  void attribute(Entity entity, std::string_view key, std::string_view name,
                 const std::optional<PropType>& declared,
                 const std::optional<std::string_view>& default_text) override;
  void file_direction(bool directed, std::string_view text) override;
  void note(std::string_view text) override;
  // Admits the nodes' share of the build against the scan's budget.
  DatasetResult<void> expect_nodes(std::uint64_t count, std::string_view where) override;
  DatasetResult<void> node(std::string_view id, std::span<const AttrValue> values,
                           const std::optional<geometry::Position64>& position) override;
  DatasetResult<void> edge(std::string_view source, std::string_view target,
                           const std::optional<std::string_view>& id,
                           std::span<const AttrValue> values, EdgeDirection direction) override;
  DatasetResult<void> ahead(std::uint64_t bytes) override {
    return scan_.memory ? scan_.memory->ahead(bytes) : DatasetResult<void>{};
  }

 private:
  GraphFileScan& scan_;
};

// Runs the kind's reader over the file with a scan sink. Reader errors come back wrapped
// by read_error. Only graph-file kinds may be passed. Declared node counts are admitted
// against `budget`.
DatasetResult<GraphFileScan> scan(const std::filesystem::path& path, sources::InputKind kind,
                                  const std::atomic<bool>* cancel,
                                  const sources::ByteCounter& counter,
                                  budget::SharedBudget budget = budget::MemoryBudget::make_available(),
                                  WorkingMemory* memory = nullptr);

// The file's statement weighed against the scan's per-edge marks.
std::optional<std::pair<bool, std::string>> stated_direction(const GraphFileScan& scan);

}  // namespace zorva::import::graphfile
