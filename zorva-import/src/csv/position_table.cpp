#include "zorva/import/position_table.h"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "csv/csv_table.h"
#include "zorva/base/utf8.h"
#include "zorva/import/sources.h"

namespace zorva::import::position_table {

Result<Table, Failure> read(const std::filesystem::path& path, std::span<const std::string_view> columns) {
  auto input = sources::open_reader(path, sources::make_counter());
  if (!input) return fail(Failure{std::move(input.error()), {}, false});
  // No record is too long for this table: the limit is the address space.
  table::CsvSplitter csv(*input, ',', std::numeric_limits<std::size_t>::max());
  auto read_error = [&](const IoError& e) { return Failure{sources::read_error(path, e), {}, false}; };

  table::CsvBatch head;
  auto got = csv.next(head, {}, true);
  if (!got) return fail(read_error(got.error()));
  std::vector<std::size_t> at(columns.size());
  const std::size_t width = *got ? head.records[0].fields : 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::string_view name = head.field(head.records[0], i);
    if (!utf8::valid(name)) {
      const auto& r = head.records[0];
      return fail(Failure{std::nullopt, fmt::format("CSV parse error: record 0 (line {}, field: {}, byte: {}): invalid "
                                                    "utf-8: invalid UTF-8 in field {} near byte index {}",
                                                    r.line, i, r.offset, i, utf8::valid_prefix(name)),
                          true});
    }
  }
  std::vector<std::uint8_t> wanted(width, 0);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::size_t i = 0;
    while (i < width && head.field(head.records[0], i) != columns[k]) ++i;
    if (i == width) {
      return fail(Failure{std::nullopt, fmt::format("{} has no `{}` column", path.string(), columns[k]), false});
    }
    at[k] = i;
    wanted[i] = 1;
  }

  Table t;
  t.columns = columns.size();
  table::CsvBatch batch;
  for (std::uint64_t record = 1;; ++record) {
    batch.bytes.clear();
    batch.ends.clear();
    batch.records.clear();
    got = csv.next(batch, wanted);
    if (!got) return fail(read_error(got.error()));
    if (!*got) break;
    const auto& r = batch.records[0];
    if (r.fields != width) {
      return fail(Failure{std::nullopt, fmt::format("CSV error: record {} (line: {}, byte: {}): found record with {} "
                                                    "fields, but the previous record has {} fields",
                                                    record, r.line, r.offset, r.fields, width),
                          true});
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      t.bytes.append(batch.field(r, at[k]));
      t.ends.push_back(t.bytes.size());
    }
  }
  return t;
}

}  // namespace zorva::import::position_table
