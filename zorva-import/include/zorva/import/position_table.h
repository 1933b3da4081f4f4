#pragma once
// The table `import-positions` reads: comma-delimited, a header row naming the columns, the
// double quote as quote character (doubled for one), no comments, no trimming; a record ends
// at a line feed, a carriage return or both, a line end inside quotes belongs to the field,
// and empty lines are passed over. Read through the import's CSV reader.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/error.h"

namespace zorva::import::position_table {

// The wanted columns of every data record, in file order.
struct Table {
  std::size_t columns = 0;
  std::string bytes;
  std::vector<std::size_t> ends;  // end of each wanted field in `bytes`, record by record

  std::size_t rows() const { return columns == 0 ? 0 : ends.size() / columns; }
  std::string_view field(std::size_t row, std::size_t column) const {
    const std::size_t k = row * columns + column;
    const std::size_t start = k == 0 ? 0 : ends[k - 1];
    return std::string_view(bytes).substr(start, ends[k] - start);
  }
};

// Either the file could not be read (`io`), or `message` says what is wrong with it:
//   "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous
//    record has {} fields" (the header is record 0, lines count from 1, bytes from 0),
//   "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8
//    in field {} near byte index {}" for a header field that is not UTF-8,
//   "{path} has no `{column}` column".
struct Failure {
  std::optional<DatasetError> io;
  std::string message;
  // The CSV reader's own message, which says where in the file but not which file.
  bool names_no_file = false;
};

// The named columns of the file at `path`.
Result<Table, Failure> read(const std::filesystem::path& path, std::span<const std::string_view> columns);

}  // namespace zorva::import::position_table
