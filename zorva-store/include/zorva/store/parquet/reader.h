#pragma once
// Parquet files ("PAR1") read into the store's Arrow arrays, one record batch per row
// group. Only the projected columns' chunks are read and decoded.
//
// Columns: each top-level field is one column. Booleans, integers of every width,
// half/single/double floats, UTF-8 texts, timestamps, and lists of these (the 3-level
// LIST form, the legacy 2-level one and bare repeated fields) are read; the
// "ARROW:schema" metadata of files written from Arrow restores what Parquet has no type
// for (dictionaries, fixed-size lists, large texts, time zones). Other columns (binary,
// decimal, date, structs, maps, nested lists, ...) are listed as unsupported and never
// decoded.
//
// Pages: data pages v1 and v2 and dictionary pages; PLAIN, RLE_DICTIONARY /
// PLAIN_DICTIONARY, RLE (booleans), DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY,
// DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT; uncompressed, SNAPPY, GZIP, ZSTD and LZ4_RAW.
//
// Every offset, length, count and dictionary index in the file is checked before use,
// and the decoded size of a batch is bounded, so a damaged or hostile file gives a
// format error "parquet: <file>: ...", never a crash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/store/arrow/array.h"

namespace zorva::store::arrow::ipc::detail {
class Source;
}

namespace zorva::store::parquet {

// Column indices to read, in the order wanted; absent means every supported column.
using Projection = std::optional<std::vector<int>>;

struct ReadOptions {
  // Decoded bytes one batch (row group) may take; more is a format error.
  std::uint64_t max_batch_bytes = std::uint64_t(16) << 30;
};

// An opened Parquet file. Cheap to copy; batches own their memory. read_batch() may run
// on several threads at once (one row group each, say).
class FileReader {
 public:
  // Maps the file read-only. Failing to open it is an I/O error at `path`; a file that
  // is not Parquet, or whose footer is damaged, is a format error naming it.
  static DatasetResult<FileReader> open(const std::filesystem::path& path, ReadOptions options = {});
  // The same for a descriptor the caller opened, taken over; `path` names it in errors.
  static DatasetResult<FileReader> open(int fd, const std::filesystem::path& path, ReadOptions options = {});
  // Reads a file held in memory; `name` stands for the file in messages.
  static DatasetResult<FileReader> from_bytes(std::vector<std::uint8_t> bytes, std::string name,
                                              ReadOptions options = {});

  // Every top-level column; unsupported ones carry an Int64 placeholder type.
  const arrow::Schema& schema() const;
  int num_columns() const;
  bool column_supported(int column) const;
  // The column's type as stored, for messages: "List(Float32)", "BYTE_ARRAY", "struct", ...
  const std::string& column_type_name(int column) const;
  // The index of the column called `name`, if any.
  std::optional<int> find_column(std::string_view name) const;

  std::int64_t num_rows() const;
  // One batch per row group.
  std::size_t num_batches() const;
  // Decodes row group `index` with the projected columns, in projection order. Projecting
  // an unsupported column is a format error naming its type. With `memory`, what the
  // decoding takes is admitted against it before it is taken (each page before it is
  // decompressed, each array before it is made) and held until the batch is read: a
  // refusal is the budget's Admission error, "reading row group {} of {name} needs ...".
  DatasetResult<arrow::RecordBatch> read_batch(std::size_t index, const Projection& projection = {},
                                               const budget::SharedBudget& memory = {}) const;
  // How the mapped file was changed in place since it was opened, if it was.
  std::optional<std::string> change() const;

 private:
  FileReader() = default;
  static DatasetResult<FileReader> from_source(std::shared_ptr<const arrow::ipc::detail::Source> source,
                                               std::string name, ReadOptions options);
  struct State;
  std::shared_ptr<const State> state_;
};

// Every batch of the file at `path`, in file order, with the projected columns.
DatasetResult<std::vector<arrow::RecordBatch>> read_file(const std::filesystem::path& path,
                                                         const Projection& projection = {});

}  // namespace zorva::store::parquet
