// The vector-table readers behind `knn`, chosen by file extension.
#include <fmt/core.h>

#include <type_traits>

#include "zorva/base/utf8.h"
#include "zorva/import/knn.h"
#include "zorva/import/sources.h"
#include "zorva/store/parquet/reader.h"

namespace zorva::import::knn {

namespace {

namespace arrow = store::arrow;

// A file reader of the store (Arrow IPC, and any other with the same interface) as a
// vector table. Both readers' refusals name the file.
template <class Reader>
class ReaderTable final : public VectorTable {
 public:
  explicit ReaderTable(Reader reader) : reader_(std::move(reader)) {}
  const arrow::Schema& schema() const override { return reader_.schema(); }
  bool column_supported(int column) const override { return reader_.column_supported(column); }
  std::size_t num_batches() const override { return reader_.num_batches(); }
  DatasetResult<arrow::RecordBatch> read_batch(std::size_t index, const std::vector<int>& columns,
                                               const budget::SharedBudget& memory) const override {
    if constexpr (std::is_same_v<Reader, store::parquet::FileReader>) {
      return reader_.read_batch(index, columns, memory);
    } else {
      (void)memory;  // an Arrow file is mapped: its batches take no memory of their own
      return reader_.read_batch(index, columns);
    }
  }
  std::optional<std::string> change() const override { return reader_.change(); }

 private:
  Reader reader_;
};

// The file is opened as every input of an import is: a pipe or device is refused, never
// waited on.
template <class Reader>
DatasetResult<std::unique_ptr<VectorTable>> open_with(const std::filesystem::path& path) {
  auto fd = sources::open_input(path);
  if (!fd) return fail(std::move(fd.error()));
  auto reader = Reader::open(*fd, path);
  if (!reader) return fail(std::move(reader.error()));
  return std::unique_ptr<VectorTable>(std::make_unique<ReaderTable<Reader>>(std::move(*reader)));
}

bool is_parquet(const std::filesystem::path& path) {
  const std::string ext = utf8::ascii_lower(path.extension().string());
  return ext == ".parquet" || ext == ".pq";
}

}  // namespace

DatasetResult<std::unique_ptr<VectorTable>> open_vector_table(const std::filesystem::path& path) {
  if (is_parquet(path)) return open_with<store::parquet::FileReader>(path);
  return open_with<arrow::ipc::FileReader>(path);
}

}  // namespace zorva::import::knn
