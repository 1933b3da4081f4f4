#pragma once
// The Arrow IPC file format (the random-access "ARROW1" file: schema, record batches,
// footer; metadata version 5, little-endian), read and written without an Arrow
// library so that any Arrow reader opens the store's property shards.
//
// Writing: one record batch per file, every buffer at a 64-byte boundary and padded
// with zeros, validity bitmaps only for columns that hold nulls, no compression, no
// dictionaries, no custom metadata. The same batch always gives the same bytes.
//
// Reading: any file with zero or more record batches whose projected columns are of
// the types in array.h (lists and dictionaries of them too; view strings are read into
// 64-bit offsets); other columns are skipped, and projecting one names its type in the
// error. Dictionary batches and their deltas are read when the file is opened; bodies
// compressed with LZ4 frames or Zstandard are decompressed buffer by buffer. Every
// offset, length, size and dictionary index in the file is checked before it is used,
// so a damaged or hostile file gives an "arrow: ..." format error, never a crash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/store/arrow/array.h"

namespace zorva::store::arrow::ipc {

namespace detail {
class Source;
}

// Column indices to read, in the order wanted; absent means every column.
using Projection = std::optional<std::vector<int>>;

// Where a read admits what it holds beyond the file's mapped pages: buffers decompressed,
// moved to an aligned place or rewritten from view strings, dictionaries joined from their
// deltas, and a file read whole where it cannot be mapped. Each is admitted in `budget` under `label` before it is made and stays
// reserved while the arrays that use it live. Without a budget nothing is accounted.
struct CopyBudget {
  budget::SharedBudget budget;
  std::string label;
};

// The file's bytes for `batch`: magic, schema, the batch, footer.
DatasetResult<std::vector<std::uint8_t>> encode_file(const RecordBatch& batch);

// Writes `batch` as an IPC file at `path` (created or truncated) and forces it to disk
// before returning. File-system failures are I/O errors at `path`.
DatasetResult<void> write_file(const std::filesystem::path& path, const RecordBatch& batch);

// An opened IPC file. Cheap to copy; the arrays it returns keep the file's bytes alive.
class FileReader {
 public:
  // Maps the file read-only (reads it where mapping is refused). Failing to open or
  // read it is an I/O error at `path`; a file it cannot read as Arrow, or a batch of it, is
  // a format error "{path}: arrow: {reason}".
  static DatasetResult<FileReader> open(const std::filesystem::path& path);
  // The same for a descriptor the caller opened, taken over; `path` names it in errors.
  // The copies its reads make are admitted in `memory`.
  static DatasetResult<FileReader> open(int fd, const std::filesystem::path& path, const CopyBudget& memory = {});
  // Reads a file held in memory.
  static DatasetResult<FileReader> from_bytes(std::vector<std::uint8_t> bytes);

  // The file's schema: every column, with the types of unsupported ones as Int64
  // placeholders; use column_supported() to tell them apart. A view-string column shows
  // as LargeUtf8, the type it is read as.
  const Schema& schema() const;
  int num_columns() const;
  // False for a column whose type the reader cannot decode.
  bool column_supported(int column) const;
  // The Arrow name of a column's type as stored ("Int32", "List", "Dictionary", ...).
  const std::string& column_type_name(int column) const;
  std::size_t num_batches() const;

  // Decodes batch `index` with the projected columns, in projection order.
  DatasetResult<RecordBatch> read_batch(std::size_t index, const Projection& projection = {}) const;
  // How the mapped file was changed in place since it was opened, if it was: the batches
  // read from it, which read its bytes where they lie, then give other values.
  std::optional<std::string> change() const;

 private:
  FileReader() = default;
  struct State;
  // `path` names the file in errors; empty for bytes in memory.
  static DatasetResult<FileReader> from_source(std::shared_ptr<const detail::Source> source,
                                               const std::filesystem::path& path, const CopyBudget& memory = {});
  static DatasetResult<FileReader> read_footer(std::shared_ptr<State> state);
  DatasetResult<RecordBatch> decode_batch(std::size_t index, const Projection& projection) const;
  std::shared_ptr<const State> state_;
};

// Every record batch of the file at `path`, in file order, with the projected columns.
DatasetResult<std::vector<RecordBatch>> read_file(const std::filesystem::path& path,
                                                  const Projection& projection = {});
DatasetResult<std::vector<RecordBatch>> read_bytes(std::vector<std::uint8_t> bytes,
                                                   const Projection& projection = {});
// The same for a file the caller opened: the descriptor is taken over (and closed), the
// file mapped, and only the projected columns' bytes are touched; `path` names it in
// errors; what the read copies is admitted in `memory`.
DatasetResult<std::vector<RecordBatch>> read_fd(int fd, const std::filesystem::path& path,
                                                const Projection& projection = {}, const CopyBudget& memory = {});

}  // namespace zorva::store::arrow::ipc
