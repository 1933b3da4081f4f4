#pragma once
// Property shards: the typed properties of nodes and edges as Arrow IPC files under a
// bundle's "props" folder. PropWriter streams rows into shards of about 32 MiB plus one
// dictionary file per categorical field; PropTable reads them back by column, by chosen
// rows or by whole row (the last through a small cache of decoded shards).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/arrow/array.h"
#include "zorva/store/arrow/builder.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/store/bundle.h"
#include "zorva/store/folder.h"
#include "zorva/store/schema.h"

namespace zorva::store::props {

using arrow::arrow_error;
using schema::FieldDef;
using schema::PropType;
using schema::ShardEntry;

inline constexpr std::uint32_t kNullCode = 0xFFFFFFFFu;

// One cell handed to the writer; a Str borrows the caller's text for the call.
class PropValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, I64, U64, F64, Str };

  PropValue() = default;
  static PropValue null() { return {}; }
  static PropValue boolean(bool v) { return PropValue(Kind::Bool, v); }
  static PropValue i64(std::int64_t v) { return PropValue(Kind::I64, v); }
  static PropValue u64(std::uint64_t v) { return PropValue(Kind::U64, v); }
  static PropValue f64(double v) { return PropValue(Kind::F64, v); }
  static PropValue str(std::string_view v) { return PropValue(Kind::Str, v); }

  Kind kind() const { return kind_; }
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  std::string_view as_str() const { return std::get<std::string_view>(v_); }

  // Null, Bool(true), I64(-3), U64(7), F64(2.5), F64(1e20), Str("a\"b").
  std::string debug_text() const;

 private:
  template <class T>
  PropValue(Kind k, T v) : kind_(k), v_(v) {}
  Kind kind_ = Kind::Null;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string_view> v_;
};

// The Arrow type a field is stored as: Boolean, Int64, UInt64, Float32, Float64,
// LargeUtf8, UInt32 codes, or Timestamp ("s", "ms", "us"; any other unit is nanoseconds).
arrow::DataType arrow_type(const PropType& type);
// The Arrow schema of an entity: one field per FieldDef, nullable as declared.
arrow::Schema arrow_schema(std::span<const FieldDef> fields);

// The distinct texts of one categorical field in first-seen order; code = position.
class CategoryDict {
 public:
  std::uint32_t code(std::string_view text);
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  static constexpr std::size_t kScanned = 16;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> codes_;
};

// Writes a record batch as an Arrow IPC file, forced to disk.
DatasetResult<void> write_ipc_file(const std::filesystem::path& path, const arrow::RecordBatch& batch);

// "{entity}-{:05}.arrow" and "{entity}.{field}.dict.arrow".
std::string shard_path(std::string_view entity_path, std::uint64_t number);
std::string dictionary_path(std::string_view entity_path, std::string_view field_name);

// Several rows at once, row-major: row k's cells are the `width` cells from
// cells[rows[k] * width] on.
struct RowCells {
  std::span<const PropValue> cells;
  std::size_t width = 0;
  std::span<const std::uint32_t> rows;
  std::span<const PropValue> row(std::size_t k) const { return cells.subspan(rows[k] * width, width); }
};

// Streams one entity's rows into shard files inside a staging folder. Full shards are
// written in the background; finish waits for them. Not usable after an error: the
// build that owns it is abandoned.
class PropWriter {
 public:
  static constexpr std::uint64_t kShardBytes = std::uint64_t{1} << 25;

  // entity_path: "props/nodes" or "props/edges". Touches no file.
  PropWriter(std::string entity_path, std::vector<FieldDef> fields);
  PropWriter(PropWriter&&) noexcept;
  PropWriter& operator=(PropWriter&&) noexcept;
  ~PropWriter();

  // Appends one row, one cell per field in field order; cuts a shard once the buffered
  // rows reach the 32 MiB estimate.
  DatasetResult<void> push_row(bundle::StagedDir& staged, std::span<const PropValue> cells);
  // The same as push_row on each row in turn (same shards, same first refusal), with
  // the columns filled in parallel.
  DatasetResult<void> push_rows(bundle::StagedDir& staged, const RowCells& rows);
  // How many leading rows push_row would take without refusing a cell.
  std::size_t accepted_prefix(const RowCells& rows) const;
  // push_rows for rows accepted_prefix has passed whole, without checking them again.
  DatasetResult<void> push_accepted_rows(bundle::StagedDir& staged, const RowCells& rows) {
    return append_rows(staged, rows, rows.rows.size());
  }
  // Writes the buffered rows as the next shard (an empty first shard when nothing was
  // written yet).
  DatasetResult<void> flush_shard(bundle::StagedDir& staged);
  // Writes the last shard and the dictionaries; gives the shards in row order.
  DatasetResult<std::vector<ShardEntry>> finish(bundle::StagedDir& staged) &&;

  const std::vector<ShardEntry>& shards() const { return shards_; }
  std::uint64_t buffered_rows() const { return buffered_rows_; }

  struct Column;
  struct Pending;

 private:
  DatasetResult<void> append_rows(bundle::StagedDir& staged, const RowCells& rows, std::size_t count);
  DatasetResult<void> wait_pending(bundle::StagedDir& staged, std::size_t keep);

  std::string entity_path_;
  std::vector<FieldDef> fields_;
  std::shared_ptr<const arrow::Schema> schema_;
  std::vector<std::unique_ptr<Column>> columns_;
  std::vector<std::optional<CategoryDict>> dictionaries_;
  std::vector<ShardEntry> shards_;
  std::vector<std::unique_ptr<Pending>> pending_;  // shards being written, oldest first
  std::uint64_t buffered_rows_ = 0;
  std::uint64_t byte_estimate_ = 0;
  std::uint64_t rows_written_ = 0;
  bool has_text_ = false;
};

// ---- reading -----------------------------------------------------------------------------

using Dictionary = std::shared_ptr<const std::vector<std::string>>;

// The decoded shards most recently read: whole shards (at most kCapacity, for whole rows)
// and single fields of shards (at most a byte bound of their decoded values, for column
// reads), each least recently used first. An entry is found only under the shard entry it
// was read from, so a table whose shards change never gets an old batch.
class ShardCache {
 public:
  static constexpr std::size_t kCapacity = 8;
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  static constexpr std::uint64_t kFieldBytes = std::uint64_t{128} << 20;

  explicit ShardCache(std::uint64_t field_bytes = kFieldBytes) : field_bytes_(field_bytes) {}
  // `field` kWhole: every column of the shard.
  std::optional<arrow::RecordBatch> find(const ShardEntry& entry, std::size_t shard, std::size_t field = kWhole);
  void insert(const ShardEntry& entry, std::size_t shard, arrow::RecordBatch batch, std::size_t field = kWhole);
  // Shard indices of the entries of one field (or whole shards), least recently used first.
  std::vector<std::size_t> order(std::size_t field = kWhole) const;
  // Decoded bytes held for single fields.
  std::uint64_t field_bytes() const;

 private:
  struct Entry {
    std::size_t shard = 0, field = kWhole;
    std::string path;
    std::uint64_t row_start = 0, rows = 0, bytes = 0;
    arrow::RecordBatch batch;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t field_bytes_;
  std::uint64_t held_ = 0;
};

// The property table of one entity of an open dataset.
struct PropTable {
  folder::Folder folder;  // the bundle folder; shard paths are relative to it
  std::vector<FieldDef> fields;
  std::vector<ShardEntry> shards;
  // Each shard's file status when the table was opened; none where it could not be read.
  std::vector<std::optional<struct stat>> opened;
  std::vector<Dictionary> dictionaries;  // one per field; null unless categorical
  std::unique_ptr<ShardCache> cache = std::make_unique<ShardCache>();

  std::uint64_t row_count() const;
  // The index of the shard holding `row`; none at or beyond the row count.
  std::optional<std::size_t> shard_of(std::uint64_t row) const;
};

// How shard number `shard` of `table` was changed in place since the table was opened, if it
// was (mapping::change_since): it holds other rows than the ones the manifest lists, or read
// as zeros where a read found part of it gone.
std::optional<std::string> shard_change(const PropTable& table, std::size_t shard);

// Checks the shards are contiguous from row 0, takes each shard's status and loads every
// categorical dictionary.
DatasetResult<PropTable> open_table(const folder::Folder& folder, std::string_view entity_path,
                                    std::vector<FieldDef> fields, std::vector<ShardEntry> shards);
// Every record batch of a shard or dictionary file, with the projected columns; what the
// read copies (decompressed or misaligned buffers, view strings) is admitted in `memory`.
DatasetResult<std::vector<arrow::RecordBatch>> open_shard(const folder::Folder& dir, std::string_view rel,
                                                          const arrow::ipc::Projection& projection = {},
                                                          const arrow::ipc::CopyBudget& memory = {});
inline DatasetResult<std::vector<arrow::RecordBatch>> open_shard(const std::filesystem::path& path,
                                                                 const arrow::ipc::Projection& projection = {}) {
  return open_shard(folder::Folder(), path.native(), projection);
}
// The record batches of the table's shard number `shard`, whose rows must add up to its
// manifest entry's ("{path}: {rows} rows, manifest says {rows}"), so no value moves to
// another row. A shard changed since the table was opened is refused as changed on disk
// (array::changed_on_disk), whether the change shows before the read or made the read fail.
DatasetResult<std::vector<arrow::RecordBatch>> open_table_shard(const PropTable& table, std::size_t shard,
                                                                const arrow::ipc::Projection& projection = {},
                                                                const arrow::ipc::CopyBudget& memory = {});

// One element as text: none for a null. Codes read through the dictionary when given. A
// text or category name longer than `max_text_bytes` is cut as row_values cuts it.
std::optional<std::string> cell_text(const arrow::Array& array, std::int64_t index,
                                     const std::vector<std::string>* dictionary = nullptr,
                                     std::size_t max_text_bytes = SIZE_MAX);
// Writes each element's number into `out` (the array's length); texts write nothing.
void fill_numeric(const arrow::Array& array, std::span<double> out);

// The readers below admit what reading a shard copies (a compressed or misaligned column,
// view strings) in `memory`, as visit_values does.
// One number per row (NaN for null or non-numeric).
DatasetResult<std::vector<double>> numeric_values(const PropTable& table, std::size_t field,
                                                  const arrow::ipc::CopyBudget& memory = {});
// One code per row (kNullCode for null).
DatasetResult<std::vector<std::uint32_t>> categorical_codes(const PropTable& table, std::size_t field,
                                                            const arrow::ipc::CopyBudget& memory = {});
// (row, text) for the requested rows, by shard, then request order, each text cut as
// row_values cuts it at `max_text_bytes`. The field's decoded batches are kept in the
// table's cache for the next read.
DatasetResult<std::vector<std::pair<std::uint64_t, std::optional<std::string>>>> read_values(
    const PropTable& table, std::size_t field, std::span<const std::uint64_t> rows,
    std::size_t max_text_bytes = SIZE_MAX, const arrow::ipc::CopyBudget& memory = {});
// The same texts without copies where the column holds them: `visit(row, text)` in the
// same order, the text none for a null and valid only during the call. A shard in several
// batches is visited where they lie, not joined; what reading a shard copies (a compressed
// or misaligned column, view strings) is admitted in `memory` before it is made and stays
// reserved while the batch lives, in the cache too.
DatasetResult<void> visit_values(const PropTable& table, std::size_t field, std::span<const std::uint64_t> rows,
                                 const std::function<void(std::uint64_t, std::optional<std::string_view>)>& visit,
                                 const arrow::ipc::CopyBudget& memory = {});
// The same for several fields at once, one list per entry of `fields`: each shard is
// opened (and its schema read) once for all of them, so that reading every field of a
// wide table costs as much as reading its shards once. Nothing is cached.
DatasetResult<std::vector<std::vector<std::pair<std::uint64_t, std::optional<std::string>>>>> read_values(
    const PropTable& table, std::span<const std::size_t> fields, std::span<const std::uint64_t> rows,
    const arrow::ipc::CopyBudget& memory = {});
// (field name, text) for every field of one row, or its first `max_fields`; empty when the
// row has no shard. Only the batch holding the row is kept, never the shard's batches joined. A text longer than `max_text_bytes` is cut back to a character boundary
// at or before that many bytes and ended with "…", so that reading a huge cell costs no
// more than the cut, and a row of a wide table costs no more than the fields it shows.
DatasetResult<std::vector<std::pair<std::string, std::optional<std::string>>>> row_values(
    const PropTable& table, std::uint64_t row, std::size_t max_text_bytes = SIZE_MAX,
    std::size_t max_fields = SIZE_MAX, const arrow::ipc::CopyBudget& memory = {});
// Up to `limit` rows, ascending, whose cell contains `query` ignoring letter case.
DatasetResult<std::vector<std::uint64_t>> search_values(const PropTable& table, std::size_t field,
                                                        std::string_view query, std::size_t limit,
                                                        const std::atomic<bool>* cancel = nullptr,
                                                        const arrow::ipc::CopyBudget& memory = {});
// Up to `limit` rows, ascending, whose text cell satisfies `matches`; a categorical cell
// through its dictionary name, each name judged once. Null cells and other types never
// match.
DatasetResult<std::vector<std::uint64_t>> find_values(const PropTable& table, std::size_t field,
                                                      const std::function<bool(std::string_view)>& matches,
                                                      std::size_t limit, const std::atomic<bool>* cancel = nullptr,
                                                      const arrow::ipc::CopyBudget& memory = {});

}  // namespace zorva::store::props
