#pragma once
// Vector tables to k-nearest-neighbour graphs: a table with one list-of-floats column
// (Arrow IPC or Parquet) becomes a table set (nodes.csv, edges.csv, manifest.json) that
// the import pipeline turns into a bundle. Every row is a node; each row is linked to its
// k nearest rows found with the HNSW index, both directions merged into one undirected
// edge carrying the similarity; the other columns become node properties.
//
// A row whose vector is null has nothing to compare, and under the cosine an all-zero
// vector has no direction: such rows become isolated nodes, counted and named by row in
// `KnnTables` (under the Euclidean distance an all-zero vector is the origin, linked as any
// other). A component that is not finite is refused, naming the row, and so is a row
// without an ID or with the ID of an earlier row.
// Cosine similarity does not depend on the vectors' magnitudes, however large or small.
// What the build holds is admitted against the memory budget before it is held: the table
// as each batch is read, then the vectors, the index and the neighbour lists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/base/fs.h"
#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::import::knn {

enum class KnnMetric : std::uint8_t { Cosine = 0, Euclidean = 1 };

// A table read batch by batch, whatever the file format: the one interface the builder
// reads through, so that each format is one implementation of it.
class VectorTable {
 public:
  virtual ~VectorTable() = default;
  // Every column, as the reader types them (see column_supported).
  virtual const store::arrow::Schema& schema() const = 0;
  // False for a column the reader cannot decode; its type in schema() is a placeholder.
  virtual bool column_supported(int column) const = 0;
  virtual std::size_t num_batches() const = 0;
  // Batch `index` with the projected columns, in projection order. What decoding it takes
  // is admitted against `memory` as it is decoded, where the format decodes into memory
  // (Parquet; an Arrow IPC file is mapped); none: nothing is accounted.
  virtual DatasetResult<store::arrow::RecordBatch> read_batch(std::size_t index, const std::vector<int>& columns,
                                                              const budget::SharedBudget& memory) const = 0;
  // How the file was changed in place since it was opened, if it was: batches read from it
  // then give other values ("rewritten in place", mapping::change_since). None for a table
  // that nothing outside changes.
  virtual std::optional<std::string> change() const { return std::nullopt; }
};

// Opens `path` by its extension: "parquet" or "pq" (ASCII case ignored) as Parquet,
// anything else as an Arrow IPC file. Failing to open is an I/O error at the path, and
// anything but a regular file (a folder, a named pipe, a device) is refused at once as
// every import input is (sources::open_input); a reader's refusal is a format error
// "{path}: {reason}".
DatasetResult<std::unique_ptr<VectorTable>> open_vector_table(const std::filesystem::path& path);

// Rows left out of the index for one reason: how many, and the first of them by row.
struct RowSample {
  static constexpr std::size_t kNamed = 5;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> first;  // at most kNamed, ascending
  void add(std::uint64_t row) {
    ++count;
    if (first.size() < kNamed) first.push_back(row);
  }
};

struct KnnTables {
  std::filesystem::path manifest_path;
  // The tables folder, held as it was written: read back through it
  // (pipeline::TableSetManifestSource::folder), whatever its path leads to by then.
  zorva::fs::Dir folder;
  std::uint64_t rows = 0;
  std::uint64_t dims = 0;
  std::uint64_t edges = 0;
  RowSample null_vectors;  // never linked
  RowSample zero_vectors;  // never linked under the cosine
  std::uint64_t isolated() const { return null_vectors.count + zero_vectors.count; }
};

// One line per reason rows were left unlinked, naming them ("row 1 is not linked: its `vec`
// is null"); none when every row was linked.
std::vector<std::string> describe_unlinked(const KnnTables& tables, std::string_view vector_column);

// Seconds spent in each stage ("open", "read", "index", "search", "write"), for benchmarks.
using StageTimer = std::function<void(std::string_view stage, double seconds)>;

// Whether `folder` is a table set an earlier knn wrote: its manifest.json is, whole, the one
// knn writes (for some input, k, metric and node properties).
bool knn_wrote(const zorva::fs::Dir& folder);
// The first entry at a name the table set takes in `tables_dir` (manifest.json, nodes.csv,
// edges.csv) that no earlier knn wrote: what stands in a folder knn_wrote does not know.
// None when the folder is missing or all it holds there is knn's.
std::optional<std::filesystem::path> foreign_table_file(const zorva::fs::Place& tables_dir);

// Reads `input`, links each row to its k nearest, and writes the table set into the folder
// `tables_dir` (made in the folder that holds its name, which is held or, named by path,
// made with its parents; files there are overwritten). Without a budget nothing is
// accounted.
DatasetResult<KnnTables> build_knn_bundle(const std::filesystem::path& input, const std::string& vector_column,
                                          const std::optional<std::string>& id_column, std::uint64_t k,
                                          KnnMetric metric, const zorva::fs::Place& tables_dir,
                                          const StageTimer& on_stage = {}, const budget::SharedBudget& budget = {});
// The same from a table already open; `input` is the path the manifest names.
DatasetResult<KnnTables> build_knn_tables(const VectorTable& table, const std::filesystem::path& input,
                                          const std::string& vector_column,
                                          const std::optional<std::string>& id_column, std::uint64_t k,
                                          KnnMetric metric, const zorva::fs::Place& tables_dir,
                                          const StageTimer& on_stage = {}, const budget::SharedBudget& budget = {});

}  // namespace zorva::import::knn
