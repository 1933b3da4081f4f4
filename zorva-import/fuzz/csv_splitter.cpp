// The batch splitter of delimited tables against the byte-wise statement of its rule:
// the same records, start lines, offsets, too-long marks and kept fields. The first byte
// picks the delimiter, the record limit, which columns are kept and the dialect. Gzip
// content and a leading byte-order mark are left out: the rule reads the bytes as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_table.h"

#include "memfd_input.h"
#include "zorva/testkit/csv_model.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (size >= 3 && data[1] == 0x1F && data[2] == 0x8B) return 0;
  // The input reader drops a leading byte-order mark, which the rule does not know of.
  if (size >= 4 && data[1] == 0xEF && data[2] == 0xBB && data[3] == 0xBF) return 0;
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
  // The edge-list dialect: '#' comments and trimming.
  const table::CsvOptions opt = (sel >> 7) & 1 ? table::CsvOptions{'#', true} : table::CsvOptions{};

  auto b = sources::open_reader(path, sources::make_counter());
  if (!b) return 0;
  const auto model = zorva::testkit::csv_model_records(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), delim, max, opt.comment, opt.trim);
  table::CsvSplitter splitter(*b, delim, max, opt);
  table::CsvBatch batch;
  for (std::size_t n = 0;; ++n) {
    auto y = splitter.next(batch, wanted, rest);
    if (!y) __builtin_trap();  // a memory file does not fail
    if (*y != (n < model.size())) __builtin_trap();
    if (!*y) break;
    const auto& rec = model[n];
    const auto& got = batch.records.back();
    if (got.line != rec.line || got.offset != rec.offset || got.too_long != rec.too_long ||
        got.fields != rec.fields.size())
      __builtin_trap();
    for (std::size_t i = 0; i < got.fields; ++i) {
      const bool kept = i < wanted.size() ? wanted[i] != 0 : rest;
      if (batch.field(got, i) != (kept ? std::string_view(rec.fields[i]) : std::string_view())) __builtin_trap();
    }
    // Forgetting fields must leave earlier records intact.
    if (got.fields > 2) batch.drop_last_fields();
  }
  return 0;
}
