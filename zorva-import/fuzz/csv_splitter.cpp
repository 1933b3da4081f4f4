// The batch splitter of delimited tables against the record reader it stands in for:
// the same records, start lines, too-long marks and kept fields. The first byte picks
// the delimiter, the record limit and which columns are kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_table.h"

#include "memfd_input.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t sel = data[0];
  const MemfdInput input("table", data + 1, size - 1);
  if (!input.ok()) return 0;
  const std::string& path = input.path();
  const char delims[8] = {',', '\t', ';', '|', '"', '\n', '\r', ' '};
  const char delim = delims[sel & 7];
  const std::size_t max = (sel & 8) ? 16 : 4096;
  const std::vector<std::uint8_t> wanted = {static_cast<std::uint8_t>((sel >> 4) & 1),
                                            static_cast<std::uint8_t>((sel >> 5) & 1)};
  const bool rest = (sel >> 6) & 1;

  auto a = sources::open_reader(path, sources::make_counter());
  auto b = sources::open_reader(path, sources::make_counter());
  if (!a || !b) return 0;
  table::CsvReader reader(*a, delim, max);
  table::CsvSplitter splitter(*b, delim, max);
  table::CsvRecord rec;
  table::CsvBatch batch;
  for (;;) {
    auto x = reader.next(rec);
    auto y = splitter.next(batch, wanted, rest);
    if (!x || !y) {
      if (static_cast<bool>(x) != static_cast<bool>(y)) __builtin_trap();
      break;
    }
    if (*x != *y) __builtin_trap();
    if (!*x) break;
    const auto& got = batch.records.back();
    if (got.line != rec.line || got.too_long != rec.too_long || got.fields != rec.size()) __builtin_trap();
    for (std::size_t i = 0; i < got.fields; ++i) {
      const bool kept = i < wanted.size() ? wanted[i] != 0 : rest;
      if (batch.field(got, i) != (kept ? rec.field(i) : std::string_view())) __builtin_trap();
    }
    // Forgetting fields must leave earlier records intact.
    if (got.fields > 2) batch.drop_last_fields();
  }
  return 0;
}
