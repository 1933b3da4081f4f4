// Arrow IPC files are outside input (bundles are shared, imports read foreign files):
// whatever the bytes, the reader returns batches or an error, and every value of a batch
// it returns can be read, through list elements and dictionaries too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorva/store/arrow/ipc.h"

using namespace zorva::store::arrow;

namespace {

// Touches every byte a reader of element i may read, children and dictionaries included.
std::uint64_t touch(const Array& a, std::int64_t i) {
  if (a.is_null(i)) return 1;
  switch (a.type().id) {
    case TypeId::Boolean: return a.bool_value(i);
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      std::uint64_t sum = 0;
      for (char ch : a.text(i)) sum += static_cast<unsigned char>(ch);
      return sum;
    }
    case TypeId::Float16: return static_cast<std::uint64_t>(half_to_float(a.values<std::uint16_t>()[i]) != 0.0f);
    case TypeId::Float32: return a.values<std::uint32_t>()[i];
    case TypeId::Float64: return a.values<std::uint64_t>()[i];
    case TypeId::Dictionary: return touch(*a.child(), a.dictionary_index(i));
    case TypeId::List:
    case TypeId::FixedSizeList: {
      std::uint64_t sum = 0;
      const auto [first, end] = a.list_range(i);
      for (std::int64_t k = first; k < end; ++k) sum += touch(*a.child(), k);
      return sum;
    }
    default: return static_cast<std::uint64_t>(a.integer(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = ipc::FileReader::from_bytes(std::vector<std::uint8_t>(data, data + size));
  if (!reader) return 0;
  std::vector<int> supported;
  for (int c = 0; c < reader->num_columns(); ++c) {
    if (reader->column_supported(c)) supported.push_back(c);
  }
  volatile std::uint64_t sink = 0;
  for (std::size_t k = 0; k < reader->num_batches() && k < 64; ++k) {
    auto batch = reader->read_batch(k, supported);
    if (!batch) continue;
    for (const Array& a : batch->columns) {
      for (std::int64_t i = 0; i < a.length(); ++i) sink = sink + touch(a, i);
    }
    // Writing back what was read must work too (or be refused for foreign types).
    auto again = ipc::encode_file(*batch);
    (void)again;
  }
  return 0;
}
