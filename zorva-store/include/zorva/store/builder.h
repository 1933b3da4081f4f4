#pragma once
// The dataset builder: node rows and edge rows in, one committed bundle out. Every
// file goes into a staging folder beside the destination while rows arrive; finish
// sorts the node IDs, writes the topology from the caller's resolved endpoints, the
// role arrays, the identity and the manifest, and swaps the folder in by rename.
// A builder dropped before that (or after a failed finish) leaves no trace.
//
// Calling order: create; declare_edge_roles (optional, before the first edge row, the
// last successful call counts); push_node / push_edge in any interleaving; finish once.
// After any error the builder is abandoned, not finished.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/bundle.h"
#include "zorva/store/ids.h"
#include "zorva/store/manifest.h"
#include "zorva/store/props.h"
#include "zorva/store/roles.h"
#include "zorva/store/schema.h"

namespace zorva::store::builder {

using ids::IdRef;
using manifest::Provenance;
using props::PropValue;
using roles::EdgeRoles;
using schema::FieldDef;
using schema::IdType;

// What the caller declares of one entity kind: property columns in column order, the
// label property (nodes only) and the ID type.
struct EntityDecl {
  std::vector<FieldDef> fields;
  std::optional<std::string> label_field;
  IdType id_type = IdType::Utf8;
};

// The relative names of the role arrays, one element per edge.
inline constexpr std::string_view kEtypeFile = "topology/etype.u16";
inline constexpr std::string_view kWeightFile = "topology/weight.f32";
inline constexpr std::string_view kT0File = "topology/t0.i64";
inline constexpr std::string_view kT1File = "topology/t1.i64";

// Missing values in the role arrays.
inline constexpr std::uint16_t kNoType = 0xFFFF;
inline constexpr std::int64_t kNoTime = INT64_MIN;

// A bundle can hold this many nodes and edges at most: indices stay below the all-ones
// value, which means "no node" / "no edge".
inline constexpr std::uint64_t kMaxNodes = 4294967295ull;
inline constexpr std::uint64_t kMaxEdges = 4294967295ull;

namespace detail {
struct State;
}

// A bundle under construction. Owned by one thread at a time; move-only.
class DatasetBuilder {
 public:
  DatasetBuilder(DatasetBuilder&&) noexcept;
  DatasetBuilder& operator=(DatasetBuilder&&) noexcept;
  ~DatasetBuilder();

  std::uint64_t node_count() const;
  std::uint64_t edge_count() const;
  // The staging folder, for callers that add files of their own (e.g. diagnostics)
  // before finish; files recorded there are listed in the manifest.
  bundle::StagedDir& staged();
  const std::filesystem::path& destination() const;

 private:
  explicit DatasetBuilder(std::unique_ptr<detail::State> s);
  std::unique_ptr<detail::State> s_;

  friend DatasetResult<DatasetBuilder> create(const std::filesystem::path&, std::string, bool, EntityDecl,
                                              EntityDecl, bool);
  friend detail::State& state(DatasetBuilder&);
};

// Begins the staging folder for `dest` and creates the ID and property writers.
// With `edge_ids_generated` the bundle keeps no edge ID column.
DatasetResult<DatasetBuilder> create(const std::filesystem::path& dest, std::string name, bool directed,
                                     EntityDecl nodes, EntityDecl edges, bool edge_ids_generated);

// Declares which edge properties hold the type, weight and time. Fails after the first
// edge row; a failed declaration leaves the previous one in force.
DatasetResult<void> declare_edge_roles(DatasetBuilder& b, const EdgeRoles& roles);

// `check` runs as finish's last step before the bundle is committed (its run was not
// cancelled: dataset::ready_to_commit); its error commits nothing.
void commit_after(DatasetBuilder& b, std::function<DatasetResult<void>()> check);

// Appends a node row (one cell per node field); gives its index.
DatasetResult<std::uint32_t> push_node(DatasetBuilder& b, const IdRef& id, std::span<const PropValue> cells);

// Appends an edge row (one cell per edge field); gives its index. The ID is required
// when the bundle keeps edge IDs and ignored otherwise.
DatasetResult<std::uint32_t> push_edge(DatasetBuilder& b, const std::optional<IdRef>& id,
                                       std::span<const PropValue> cells);

// Appends node rows at once, one ID per row: the same as push_node on each in turn,
// with the same refusal for the first row push_node refuses. The property columns are
// filled in parallel. Gives the first new node's index.
DatasetResult<std::uint32_t> push_nodes(DatasetBuilder& b, std::span<const IdRef> ids, const props::RowCells& rows);

// Appends edge rows at once: the same as push_edge on each in turn (row k's ID is
// ids[k]; none past the end of `ids`), with the same refusal for the first row push_edge
// refuses. Columns and role arrays are filled in parallel, type codes assigned in row
// order. Gives the first new edge's index.
DatasetResult<std::uint32_t> push_edges(DatasetBuilder& b, std::span<const IdRef> ids, const props::RowCells& rows);

// Appends node rows at once to a bundle whose nodes have no fields: the same as
// push_node with no cells for each ID in turn. Gives the first new node's index.
DatasetResult<std::uint32_t> push_empty_nodes(DatasetBuilder& b, std::span<const IdRef> ids);

// Appends `count` edge rows at once to a bundle whose edges have no fields and no IDs:
// the same as `count` calls of push_edge with no cells.
DatasetResult<void> push_empty_edges(DatasetBuilder& b, std::uint64_t count);

// Writes a run of endpoint pairs (the next edge rows' sources and targets) to the
// topology's src and dst files now, so that they are on their way to the disk before
// finish. Once called, every edge row's pair goes through it in edge order, and finish
// is given the same pairs; it then writes only the other files.
DatasetResult<void> append_endpoints(DatasetBuilder& b, std::span<const std::uint32_t> src,
                                     std::span<const std::uint32_t> dst);

// Writes the ID index, the last shards, the topology from the endpoints (one pair per
// edge row), the role arrays, the identity and the manifest, then commits. Gives the
// committed bundle's path. The builder is consumed whatever the outcome.
DatasetResult<std::filesystem::path> finish(DatasetBuilder&& b, std::span<const std::uint32_t> src,
                                            std::span<const std::uint32_t> dst, Provenance provenance);

// The most memory finish takes beyond what is held when it starts, for a bundle of
// `nodes` nodes and `edges` edges: the sorted ID indexes, and the out, in and symmetric
// topology arrays with what sorts them, each kept until it is on disk.
std::uint64_t finish_memory(std::uint64_t nodes, std::uint64_t edges, bool edge_ids);

// The dataset identity: XXH3-128 over the counts, direction, compact edge semantics and
// every recorded file's path and checksum, as 32 lower-case hex digits.
std::string dataset_id(std::uint64_t node_count, std::uint64_t edge_count, bool directed,
                       const semantics::EdgeSemantics& semantics, const bundle::FileMap& files);

}  // namespace zorva::store::builder
