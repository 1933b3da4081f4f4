#pragma once
// The table `import-positions` reads: comma-delimited, a header row naming the columns, the
// double quote as quote character (doubled for one), no comments, no trimming; a record ends
// at a line feed, a carriage return or both, a line end inside quotes belongs to the field,
// and empty lines are passed over. Read through the import's CSV reader, a batch of rows at a
// time, so that what is held does not grow with the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::import::position_table {

// The wanted columns of a batch of data records, in file order.
struct Rows {
  std::uint64_t first = 0;  // the batch's first row among the file's data records, from 0
  std::size_t columns = 0;
  std::string bytes;
  std::vector<std::size_t> ends;  // end of each wanted field in `bytes`, record by record

  std::size_t size() const { return columns == 0 ? 0 : ends.size() / columns; }
  std::string_view field(std::size_t row, std::size_t column) const {
    const std::size_t k = row * columns + column;
    const std::size_t start = k == 0 ? 0 : ends[k - 1];
    return std::string_view(bytes).substr(start, ends[k] - start);
  }
};

// Either the file could not be read or the memory to read it is not there (`error`: the
// admission's refusal names the file, what it needs and what is free), or `message` says what
// is wrong with it:
//   "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous
//    record has {} fields" (the header is record 0, lines count from 1, bytes from 0),
//   "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8
//    in field {} near byte index {}" for a header field that is not UTF-8,
//   "{path} has no `{column}` column".
struct Failure {
  std::optional<DatasetError> error;
  std::string message;
  // The CSV reader's own message, which says where in the file but not which file.
  bool names_no_file = false;
};

// What the caller holds beside the batches, admitted with them: bytes for each row of the
// batch in hand (`per_row`), what it makes once the header is read and keeps to the end
// (`beside`), and what it makes once every row is read (`after`).
struct Holding {
  std::uint64_t per_row = 0;
  std::uint64_t beside = 0;
  std::uint64_t after = 0;
};

// The named columns of a file, a batch at a time. What the process holds is measured as the
// batches are read and admitted against `budget` with what the caller says it holds; the
// admission lasts as long as the reader.
class Reader {
 public:
  // Opens the file at `path`, reads its header and admits what the reading starts with,
  // `beside` included.
  static Result<Reader, Failure> open(const std::filesystem::path& path, std::span<const std::string_view> columns,
                                      const budget::SharedBudget& budget, Holding holding);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Replaces `rows` with the next batch; false at the end, once what comes after is
  // admitted.
  Result<bool, Failure> next(Rows& rows);

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace zorva::import::position_table
