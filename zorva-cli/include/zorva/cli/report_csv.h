#pragma once
// The CSV dialect of zorva-graph's tables: comma-delimited, double-quote quoting with a
// doubled quote for one, no other escape, no comments, records ending at a line feed.
#include <cstdint>
#include <string_view>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::cli::report::csv {

// One record with its line feed; a field is quoted when it holds a comma, a quote, CR or
// LF (quotes doubled), and a record of one empty field is written "".
void append_record(std::string& out, std::span<const std::string> fields);
std::string record_text(std::span<const std::string> fields);

// Reads records of the same dialect from text held in memory (a CR before the line feed
// is dropped).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // The next record into `fields`; false at the end of the input; an error for a quote
  // left open at the end.
  Result<bool, std::string> next(std::vector<std::string>& fields);
  // The same record as views: into the text when the record holds no quote, else into
  // `spare`, which the call fills. Valid while the text and `spare` are unchanged.
  Result<bool, std::string> next(std::vector<std::string_view>& fields, std::vector<std::string>& spare);
  // Records read so far.
  std::uint64_t records() const { return records_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace zorva::cli::report::csv
