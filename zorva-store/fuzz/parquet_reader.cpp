// Parquet files are outside input (vector tables for the k-nearest-neighbour import):
// whatever the bytes, the reader returns batches or an error, and every value of a batch
// it returns can be read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorva/store/parquet/reader.h"

using namespace zorva::store;
using arrow::Array;
using arrow::TypeId;

namespace {

std::uint64_t touch(const Array& a) {
  std::uint64_t sink = 0;
  for (std::int64_t i = 0; i < a.length(); ++i) {
    if (a.is_null(i)) continue;
    switch (a.type().id) {
      case TypeId::Boolean: sink += a.bool_value(i); break;
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
        for (char ch : a.text(i)) sink += static_cast<unsigned char>(ch);
        break;
      case TypeId::List:
      case TypeId::FixedSizeList: {
        auto [b, e] = a.list_range(i);
        sink += static_cast<std::uint64_t>(e - b);
        break;
      }
      case TypeId::Dictionary: sink += static_cast<std::uint64_t>(a.dictionary_index(i)); break;
      default: sink += static_cast<std::uint64_t>(a.integer(i)); break;
    }
  }
  if (a.child() != nullptr) sink += touch(*a.child());
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  parquet::ReadOptions options;
  options.max_batch_bytes = std::uint64_t(64) << 20;  // stay far below the fuzzer's memory limit
  auto reader = parquet::FileReader::from_bytes(std::vector<std::uint8_t>(data, data + size), "fuzz", options);
  if (!reader) return 0;
  volatile std::uint64_t sink = 0;
  for (std::size_t k = 0; k < reader->num_batches() && k < 16; ++k) {
    auto batch = reader->read_batch(k);
    if (!batch) continue;
    for (const Array& a : batch->columns) sink = sink + touch(a);
  }
  return 0;
}
