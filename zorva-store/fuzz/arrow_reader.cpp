// Arrow IPC files are outside input (bundles are shared, imports read foreign files):
// whatever the bytes, the reader returns batches or an error, and every value of a batch
// it returns can be read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorva/store/arrow/ipc.h"

using namespace zorva::store::arrow;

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
      for (std::int64_t i = 0; i < a.length(); ++i) {
        if (a.is_null(i)) continue;
        switch (a.type().id) {
          case TypeId::Boolean:
            sink = sink + a.bool_value(i);
            break;
          case TypeId::Utf8:
          case TypeId::LargeUtf8: {
            auto t = a.text(i);
            for (char ch : t) sink = sink + static_cast<unsigned char>(ch);
            break;
          }
          case TypeId::UInt32:
          case TypeId::Float32:
            sink = sink + a.values<std::uint32_t>()[i];
            break;
          default:
            sink = sink + a.values<std::uint64_t>()[i];
            break;
        }
      }
    }
    // Writing back what was read must work too.
    auto again = ipc::encode_file(*batch);
    (void)again;
  }
  return 0;
}
