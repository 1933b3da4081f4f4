#pragma once
// Node-link JSON documents: one object with a "nodes" array and a "links" (or "edges")
// array of records. Both passes stream the document, never holding it: the scan counts
// records and tallies the types of IDs and attributes, the records pass hands each
// record's declared fields to a receiver in batches. The document is cut into records on
// one thread and the records of a batch are parsed in parallel; a record larger than
// 16 MiB is refused.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/convert.h"
#include "records/table_readers.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::nodelink {

inline constexpr std::size_t kMaxRecordBytes = 16'777'216;

// What the scan learns of a document.
struct NodeLinkScan {
  std::vector<std::string> array_members;    // other top-level members holding a non-empty array
  std::optional<std::string> link_member;    // "links" or "edges", the first one met
  std::uint32_t link_arrays = 0;             // how many "links" and "edges" members occurred
  convert::TypeTally node_ids;
  convert::TypeTally endpoints;
  std::optional<json::Value> schema_version;
  std::optional<json::Value> property_types;
  std::optional<json::Value> directed;    // as written; null counts as not stated
  std::optional<json::Value> multigraph;
  std::uint64_t node_count = 0;
  std::uint64_t link_count = 0;
  std::uint64_t nodes_without_id = 0;
  // Per entity, so a property's type on nodes never depends on links and vice versa.
  std::map<std::string, convert::TypeTally, std::less<>> node_attributes;
  std::map<std::string, convert::TypeTally, std::less<>> link_attributes;
  bool links_before_nodes = false;
  bool nodes_seen = false;
  // Keys given more than once in one object (the last value is the one read): of the
  // document itself, of a node record, of a link record (their `properties` included).
  std::set<std::string, std::less<>> repeated_members, repeated_node_keys, repeated_link_keys;
};

// A JSON value as the type tallies observe it: none for null; booleans, integers and
// floats with their JSON text; strings; arrays and objects as compact JSON strings.
// How values of a node-link document are read: as Python's json module writes them (NaN,
// Infinity and -Infinity are floats), and an integer beyond 64 bits keeps its digits as
// text rather than rounding into a float that could merge two IDs.
inline json::ReadOptions document_json() {
  json::ReadOptions o;
  o.non_finite_tokens = true;
  o.big_integers_as_text = true;
  return o;
}

std::optional<std::pair<convert::ValueKind, std::string>> classify_value(const json::Value& v);
void observe_attribute(std::map<std::string, convert::TypeTally, std::less<>>& map, std::string_view name,
                       const json::Value& v);
// Null and strings unchanged, anything else a string of its compact JSON text.
inline json::Value value_text(const json::Value& v) { return sources::stringify(v); }

// The first pass. Open errors pass unchanged; a JSON fault is the validation error
// "{path}: {message at line L column C}".
// `ahead` weighs the batches the scan holds in flight (none: not weighed).
DatasetResult<NodeLinkScan> scan_read(const std::filesystem::path& path, const sources::ByteCounter& counter,
                                      const std::function<DatasetResult<void>(std::uint64_t)>& ahead = {});

struct RecordsRead {
  std::filesystem::path path;
  sources::ByteCounter counter = sources::make_counter();
  std::vector<std::string> node_fields;
  std::vector<std::string> link_fields;
  sources::NodeLinkRecordOptions node_options;  // entity Nodes
  sources::NodeLinkRecordOptions link_options;  // entity Edges
  const std::atomic<bool>* cancel = nullptr;
};

// The second pass: batches of up to 32,768 records per array (the last one possibly
// empty), each entry with its 0-based ordinal and, as its location, the document offset
// of its first byte (the document as read: decompressed, without a byte-order mark). A
// record that is not an object is the error entry "record is not an object"; one whose
// `properties` is neither absent, null nor an object is "`properties` must be an object".
// The receiver's error and cancellation come back unchanged. The receiver is called on
// the caller's thread while the next batch is read on another.
DatasetResult<void> records_read(const RecordsRead& read, table::RecordReceiver& receiver);

// Where a record stands, for messages that name it after the records pass has moved on.
// Both read the document again from its start.
// The offset of the first byte of record `ordinal` (from 0) of the nodes or the link array.
DatasetResult<std::uint64_t> record_offset(const std::filesystem::path& path, table::Entity entity,
                                           std::uint64_t ordinal);
// The line (from 1) and column (from 1, in bytes) of the byte at `offset`, as JSON read
// errors count them.
struct TextPlace {
  std::uint64_t line = 1, column = 1;
};
DatasetResult<TextPlace> place_of(const std::filesystem::path& path, std::uint64_t offset);

// A document's places: its name, and the line and column of the record's first byte when
// the document can be read again up to there (its writers put it on one line).
class DocumentPlaces final : public table::RecordPlaces {
 public:
  explicit DocumentPlaces(std::filesystem::path document) : document_(std::move(document)) {}
  std::string place(table::Entity entity, std::uint64_t offset) const override;
  std::optional<std::string> place_of_record(table::Entity entity, std::uint64_t ordinal) const override;

 private:
  std::filesystem::path document_;
};

}  // namespace zorva::import::nodelink
