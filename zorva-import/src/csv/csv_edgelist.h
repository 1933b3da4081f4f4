#pragma once
// The quoted edge-list path's record reader: a delimiter byte, double-quote quoting with
// doubled quotes, one comment byte in the first column, varying field counts. Fields are
// trimmed of ASCII white space outside the quotes, as the unquoted path trims them, so
// "1", "2" and 1, 2 give the same fields. Blank lines are passed over.
#include <cstdint>
#include <string>

#include "edgelist/edgelist.h"
#include "zorva/control-api/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::edgelist {

class CsvRecords {
 public:
  CsvRecords(sources::InputReader& input, std::string source, char delimiter, char comment,
             std::size_t keep_fields, std::size_t max_record_bytes);

  // The next record, false at the end of the input.
  DatasetResult<bool> next(Record& rec);
  // Bytes of the last record (for batch bounds).
  std::size_t last_bytes() const { return last_bytes_; }

 private:
  DatasetResult<int> get();  // next byte, or -1 at the end
  sources::InputReader& input_;
  std::string source_;
  char delim_, comment_;
  std::size_t keep_, max_bytes_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::uint64_t line_ = 1;
  std::size_t last_bytes_ = 0;
};

}  // namespace zorva::import::edgelist
