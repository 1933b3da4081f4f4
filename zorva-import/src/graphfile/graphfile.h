#pragma once
// Graph files (GraphML, GEXF, GML, Pajek): the interface every reader reports into, the
// reader table and the direction rules. The scan record and attribute sets are in
// graphfile/scan.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/value_kind.h"
#include "zorva/base/geometry.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"
#include "zorva/import/types.h"

namespace zorva::import::graphfile {

// How a reader typed an attribute value (values/value_kind.h).
using convert::ValueKind;

enum class Entity : std::uint8_t { Node = 0, Edge = 1 };

// The direction a reader reports for one edge; Unspecified when the file says nothing.
enum class EdgeDirection : std::uint8_t { Undirected = 0, Directed = 1, Unspecified = 2 };

// One attribute value as the file gives it: the file's key, the text, how it is typed.
struct AttrValue {
  std::string key;
  std::string value;
  ValueKind kind = ValueKind::Text;
  bool operator==(const AttrValue&) const = default;
};

// What a graph-file reader reports, in file order. Readers never build a graph; they keep
// at most one unfinished node or edge and stop at the first error of node() or edge().
class GraphFileSink {
 public:
  virtual ~GraphFileSink() = default;
  virtual void attribute(Entity entity, std::string_view key, std::string_view name,
                         const std::optional<PropType>& declared,
                         const std::optional<std::string_view>& default_text) = 0;
  // The file's own statement of its default direction, with where it says so.
  virtual void file_direction(bool directed, std::string_view text) = 0;
  virtual void note(std::string_view text) = 0;
  // A node count the file declares before listing its nodes (`where` names the file and
  // place), so that a count the memory budget cannot hold is refused before the reader
  // sizes anything by it.
  virtual DatasetResult<void> expect_nodes(std::uint64_t count, std::string_view where) = 0;
  virtual DatasetResult<void> node(std::string_view id, std::span<const AttrValue> values,
                                   const std::optional<geometry::Position64>& position) = 0;
  virtual DatasetResult<void> edge(std::string_view source, std::string_view target,
                                   const std::optional<std::string_view>& id,
                                   std::span<const AttrValue> values, EdgeDirection direction) = 0;
  // A reader that runs ahead of the sink on a thread of its own may hold up to `bytes` of
  // calls in flight: refused when the memory for them is not there. Called on that thread.
  virtual DatasetResult<void> ahead(std::uint64_t bytes) {
    (void)bytes;
    return {};
  }
};

// Every graph-file reader has this signature: it opens the file itself (plain or gzip),
// advances the byte counter and reports into the sink.
using Reader = DatasetResult<void> (*)(const std::filesystem::path& path,
                                       const sources::ByteCounter& counter, GraphFileSink& sink);

bool is_graph_file_kind(sources::InputKind kind);
// The reader of a graph-file kind; null for the other kinds.
Reader reader_for(sources::InputKind kind);

// One property column that an attribute becomes.
struct Column {
  std::string name;
  PropType type = text_type();
  bool nullable = true;
  bool operator==(const Column&) const = default;
};

// Format and validation errors of a reader become "{path} (read as {kind}): {message}";
// other errors pass unchanged.
DatasetError read_error(const std::filesystem::path& path, sources::InputKind kind,
                        DatasetError error);

// Where the file's own statement and the per-edge marks point. `declared` is the file's
// statement (directed flag, reason); none when neither says anything decisive.
std::optional<std::pair<bool, std::string>> direction_from_marks(
    const std::optional<std::pair<bool, std::string>>& declared, std::uint64_t directed_marks,
    std::uint64_t undirected_marks, std::uint64_t edges);

}  // namespace zorva::import::graphfile
