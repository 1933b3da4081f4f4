#pragma once
// The text side of edge-list import: converting lines into row batches, cutting the
// decompressed stream into blocks and pieces, and parsing them in parallel in file
// order. The graph sink is reached only through the caller's push step.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/convert.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/import/dialect.h"
#include "zorva/import/sources.h"
#include "zorva/import/types.h"
#include "zorva/store/roles.h"

namespace zorva::import::pipeline {
struct ImportOptions;
struct ImportReport;
}  // namespace zorva::import::pipeline

namespace zorva::import::edgelist {

// The converted rows of one piece or chunk. IDs are stored back to back in key form.
struct RowBatch {
  std::string keys;
  std::vector<std::uint32_t> key_ends;  // two per row: source end, target end
  std::vector<PropValue> cells;         // one per extra column per row
  std::uint64_t lines = 0;              // line feeds covered (streaming path)
  // Node-index hashes of the keys, two per row like key_ends (a missing target's is 0);
  // filled by hash_keys() on the converting thread.
  std::vector<std::uint64_t> hashes;
  // The first integer of each float64 column that a double rounds, by column.
  convert::RoundedIntegers rounded;

  std::size_t rows() const { return key_ends.size() / 2; }
  std::string_view source(std::size_t row) const;
  // Empty when the row names only a source (an isolated node).
  std::string_view target(std::size_t row) const;
  std::span<const PropValue> row_cells(std::size_t row, std::size_t columns) const;
};

// Computes the batch's key hashes (see RowBatch::hashes).
void hash_keys(RowBatch& batch);

struct RowError {
  enum class Kind : std::uint8_t { IdConflict, ValueConflict, Quoted, Message };
  Kind kind = Kind::Message;
  std::string text;          // the ID or value text, or the message
  std::uint32_t column = 0;  // value conflicts: position among the extra columns
};

// Why an attempt must start again with wider types.
struct IdConflict {
  std::uint64_t line = 0;
  std::string text;
};
struct ValueConflict {
  std::uint64_t line = 0;
  std::uint32_t column = 0;
  std::string text;
};
// A quote past the lines the dialect was judged on: the fields must be read as quoted (a
// doubled quote inside stands for one, a quoted field may hold the delimiter or a line feed).
struct QuoteConflict {
  std::uint64_t line = 0;
};
using ParseFailure = std::variant<IdConflict, ValueConflict, QuoteConflict, DatasetError>;

// Converts the fields of one line and appends the row; on failure the batch is left as
// it was before the line.
std::optional<RowError> convert_row(std::span<const std::string_view> fields,
                                    const dialect::Dialect& dialect, RowBatch& batch);
// The same, for a line that had `total` fields of which only the first ones are given
// (readers keep at most width + 1 fields of an over-long line).
std::optional<RowError> convert_row(std::span<const std::string_view> fields, std::size_t total,
                                    const dialect::Dialect& dialect, RowBatch& batch);

// Piece boundaries (end offsets) of a block: each piece runs 256 KiB, then on to just
// after the next line feed.
std::vector<std::size_t> split_pieces(std::string_view block);
inline constexpr std::size_t kPieceBytes = 262'144;
inline constexpr std::size_t kBlockBytes = 8'388'608;
// A block also ends before its lines hold more fields than this (when it has more than
// one line), so that wide lines cannot pile up in memory.
inline constexpr std::size_t kBlockFields = 1'048'576;
inline constexpr std::size_t kMaxLineBytes = 67'108'864;

// What a converted row holds besides its keys: two key ends, two hashes and its cells.
constexpr std::uint64_t converted_row_bytes(std::size_t columns) {
  return 2 * sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t) + columns * sizeof(PropValue);
}

// Receives each converted batch, in file order; the graph sink's push step.
using PushStep = std::function<DatasetResult<void>(const RowBatch&)>;
// Receives the converted batches of one block (or record batch) at once, in file order.
using BlockStep = std::function<DatasetResult<void>(std::span<const RowBatch* const>)>;
// Before a block (or record batch) is converted: what the reader holds in flight for
// blocks like it, and the rows of this one. A failure ends the reading with it.
using AheadStep = std::function<DatasetResult<void>(std::uint64_t bytes, std::uint64_t rows)>;

// Reads the whole input on a reader thread and converts it on the data-parallel pool.
// Returns the number of lines read (a last line without a line feed not counted).
struct ChunkOptions {
  std::size_t block_bytes = kBlockBytes;  // smaller in tests
  std::size_t max_line_bytes = kMaxLineBytes;
  std::size_t block_fields = kBlockFields;
};
Result<std::uint64_t, ParseFailure> parse_chunks(sources::InputReader& input,
                                                 std::string_view source_name,
                                                 const dialect::Dialect& dialect,
                                                 const std::atomic<bool>* cancel,
                                                 const PushStep& push,
                                                 const ChunkOptions& options = {});
// The same, handing over a block's batches at once, each weighed by `ahead` first.
Result<std::uint64_t, ParseFailure> parse_blocks(sources::InputReader& input, std::string_view source_name,
                                                 const dialect::Dialect& dialect, const std::atomic<bool>* cancel,
                                                 const BlockStep& push, const ChunkOptions& options = {},
                                                 const AheadStep& ahead = {});

// One record of the quoted path: its fields (trimmed and unquoted) and 1-based line.
struct Record {
  std::uint64_t line = 0;
  std::vector<std::string> fields;  // at most width + 1 are kept
  std::size_t total = 0;            // fields the record had
};
inline constexpr std::size_t kRecordChunk = 4096;
inline constexpr std::size_t kRecordBatch = 65'536;
// A record batch also ends once its records hold this many bytes or kBlockFields fields.
inline constexpr std::size_t kRecordBatchBytes = 16'777'216;

Result<void, ParseFailure> parse_records(std::span<const Record> records,
                                         std::string_view source_name,
                                         const dialect::Dialect& dialect, const PushStep& push);

// Reads quoted records (the dialect's delimiter, double-quote quoting with doubled
// quotes, the first comment byte in the first column) and hands them to parse_records in
// batches of 65,536 (or fewer, by kRecordBatchBytes and kBlockFields), checking `cancel`
// before each.
Result<std::uint64_t, ParseFailure> parse_quoted(sources::InputReader& input,
                                                 std::string_view source_name,
                                                 const dialect::Dialect& dialect,
                                                 const std::atomic<bool>* cancel,
                                                 const PushStep& push);
// The same, handing over the batches of each record batch at once, each weighed by
// `ahead` first.
Result<std::uint64_t, ParseFailure> parse_quoted_blocks(sources::InputReader& input, std::string_view source_name,
                                                        const dialect::Dialect& dialect,
                                                        const std::atomic<bool>* cancel, const BlockStep& push,
                                                        const AheadStep& ahead = {});

// The decisions the edge-list reader takes once, before its first attempt, and the ones
// it takes between attempts.
struct Direction {
  bool directed = true;
  std::string reason;
};
// `requested`: none for automatic.
Direction decide_direction(std::optional<bool> requested, const dialect::Dialect& dialect);

struct SizeHints {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
};
// Capacity hints from the file's length (0 when unknown), its gzip magic and the head.
SizeHints estimate_size(std::uint64_t file_bytes, bool gzip, std::string_view head);
// What the reading of a file of this length takes in blocks before it first weighs one:
// the blocks read ahead, at most twice the length of a plain file.
std::uint64_t blocks_ahead(std::uint64_t file_bytes, bool gzip);

// The columns a requested time role names are timestamps in this unit: ISO-8601 texts
// and integer seconds read as table sets read them, whatever type detection guessed.
inline constexpr std::string_view kTimeUnit = "s";
void read_times_as_timestamps(const store::roles::EdgeRoles& roles, dialect::Dialect& dialect);

// The weight column of an attempt without requested roles: the dialect's weight hint
// while that column is still numeric.
std::optional<std::string> weight_column(const dialect::Dialect& dialect);

// Widens the dialect for a conflict and returns the restart note.
std::string apply_restart(dialect::Dialect& dialect, const ParseFailure& conflict);
// True when `restarts` (already incremented) is past what `extra_columns` can need.
// (The IDs widen once, each column at most twice, and the quoting changes once.)
inline bool restart_limit_exceeded(std::uint32_t restarts, std::size_t extra_columns) {
  return restarts > 2 * extra_columns + 2;
}
inline constexpr std::string_view kUnsettled = "edge list import did not settle on column types";

// The summary notes of a completed edge-list import, in order.
std::vector<std::string> summary_notes(const dialect::Dialect& dialect, bool gzip,
                                       const std::optional<std::string>& weight,
                                       const Direction& direction,
                                       const std::vector<std::string>& restart_notes);

// The graph sink as the edge-list reader feeds it: an ID index that numbers new IDs in
// order of first appearance, node rows and edge rows.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The ID's node index and whether the ID was new.
  virtual DatasetResult<std::pair<std::uint32_t, bool>> intern(std::string_view key) = 0;
  // The same for a key whose node-index hash is known.
  virtual DatasetResult<std::pair<std::uint32_t, bool>> intern(std::string_view key, std::uint64_t hash) {
    (void)hash;
    return intern(key);
  }
  // Hints that keys with these hashes come soon (stage 0: far ahead, 1: near).
  virtual void prefetch(std::uint64_t hash, int stage) {
    (void)hash;
    (void)stage;
  }
  virtual DatasetResult<void> push_node(std::string_view key) = 0;
  virtual DatasetResult<void> push_edge(std::uint32_t source, std::uint32_t target,
                                        std::span<const PropValue> cells) = 0;
  // A block's batches in file order; the same as push_row on each in turn, which is
  // what it does unless a sink can take them at once.
  virtual DatasetResult<void> push_rows(std::span<const RowBatch* const> batches, std::size_t columns);
  // The reader holds `bytes` in flight for blocks of about `rows` rows of `columns` cells
  // (AheadStep): room for them and for what taking such a block holds.
  virtual DatasetResult<void> ahead(std::uint64_t bytes, std::uint64_t rows, std::size_t columns) {
    (void)bytes, (void)rows, (void)columns;
    return {};
  }
};

// Hands a batch to the sink line by line: a new source, then (when the line has one) a
// new target become nodes, then the edge is added. The first sink failure stops it.
DatasetResult<void> push_row(const RowBatch& batch, std::size_t columns, RowSink& sink);

// What one attempt's sink is created from.
struct AttemptSetup {
  const dialect::Dialect& dialect;  // with the attempt's types
  Direction direction;
  SizeHints hints;
  std::optional<std::string> weight;  // the weight column when no roles were requested
  sources::ByteCounter read;          // the file's bytes read so far
  std::uint64_t file_bytes = 0;       // the file's length (0: unknown)
};
using SinkFactory = std::function<DatasetResult<std::unique_ptr<RowSink>>(const AttemptSetup&)>;

struct ReadOptions {
  std::optional<bool> directed;  // none: from the file
  dialect::DialectChoices choices;
  const std::atomic<bool>* cancel = nullptr;
  progress::SharedProgress progress;
  // Requested roles; their weight column (if any) is then the one the summary names.
  std::optional<store::roles::EdgeRoles> roles;
};

struct ReadOutcome {
  std::unique_ptr<RowSink> sink;  // the completed attempt's sink, still to be finished
  dialect::Dialect dialect;       // with its final types
  Direction direction;
  std::optional<std::string> weight;
  bool gzip = false;
  std::uint32_t restarts = 0;
  std::vector<std::string> notes;  // the summary notes, in order
};

// Detects the dialect once, then reads the whole file into a new sink per attempt,
// widening types and starting again from the first byte when a line contradicts them.
// Finishing the sink (provenance, bundle) is the caller's.
DatasetResult<ReadOutcome> read_attempts(const std::filesystem::path& path,
                                         const ReadOptions& options, const SinkFactory& make_sink);

// The provenance policies of an edge-list bundle, by key: "dialect", "directed",
// "edge_roles" (the attempt's roles as compact JSON, given) and "format".
std::map<std::string, std::string> policies(const dialect::Dialect& dialect, const Direction& direction,
                                            std::string edge_roles_json);

// The start of an edge list that detection reads, and its dialect. The head is 4 MiB, or
// longer while it holds fewer than two whole rows (a header and the first data row): a
// longer first row is read whole, up to the longest line the reader takes, beyond which
// it is that line's limit error. A detection failure becomes the validation error naming
// the file as given and the supported formats; the import and the preview share both.
inline constexpr std::size_t kHeadBytes = 4'194'304;
struct DetectedHead {
  std::string head;
  dialect::Dialect dialect;
};
DatasetResult<DetectedHead> detect_head(const std::filesystem::path& path, const dialect::DialectChoices& choices);
// The dialect alone.
DatasetResult<dialect::Dialect> detect_file(const std::filesystem::path& path,
                                            const dialect::DialectChoices& choices);

// The whole import of one edge-list file into a new bundle at `destination`: read
// attempts into a graph sink, provenance, commit and the report. A failure leaves
// nothing at the destination.
DatasetResult<pipeline::ImportReport> read(const std::filesystem::path& path, const std::filesystem::path& destination,
                                           const pipeline::ImportOptions& options,
                                           const dialect::DialectChoices& choices);

}  // namespace zorva::import::edgelist

namespace zorva::import::convert {

// Appends an edge-list ID field (source or target) to the batch, or reports a row error.
// Kept beside the row batch it fills, with the conversion of the other fields.
std::optional<edgelist::RowError> edge_list_id(std::string_view field, bool integer_ids,
                                               edgelist::RowBatch& batch);

}  // namespace zorva::import::convert
