#pragma once
// The delimited-table record reader of table sets and the table probe: one delimiter
// byte, the double quote as quote character (a doubled quote inside stands for one), no
// comment character, no trimming, records of any field count. A quote only opens a
// quoted field at the field's start; after the closing quote further bytes join the
// field. Line feed, carriage return or both end a record; empty lines are passed over.
// A record longer than the limit keeps being parsed to its end but is not stored.
// The edge-list dialect adds a comment byte (a record starting with it is passed over to
// the line end) and trimming: blanks before a field's opening quote are skipped, unquoted
// fields lose their ASCII white space at both ends, white space after a closing quote is
// dropped, and a record of one blank unquoted field is passed over.
// (testkit/csv_model.h states the same rules byte by byte for the tests.)
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::table {

// Records gathered for one batch, only the bytes of the wanted columns kept (other fields
// are stored empty).
struct CsvBatch {
  struct Record {
    std::uint64_t line = 0;    // 1-based line where the record starts
    std::uint64_t offset = 0;  // byte offset of its first byte in the content
    std::size_t first = 0;     // its first field's index in `ends`
    std::size_t fields = 0;  // field count; 0 when too long
    bool too_long = false;
  };
  std::string bytes;
  std::vector<std::size_t> ends;  // end offset of each field in `bytes`
  std::vector<Record> records;

  std::string_view field(const Record& r, std::size_t i) const {
    const std::size_t k = r.first + i;
    const std::size_t start = k == 0 ? 0 : ends[k - 1];
    return std::string_view(bytes).substr(start, ends[k] - start);
  }
  // Forgets the fields of the last record, keeping the record itself.
  void drop_last_fields() {
    Record& r = records.back();
    bytes.resize(r.first == 0 ? 0 : ends[r.first - 1]);
    ends.resize(r.first);
  }
};

// The edge-list dialect's additions (see above).
struct CsvOptions {
  char comment = 0;  // 0: none
  bool trim = false;
};

// The reader that appends records to a batch; it scans runs of plain bytes at a time
// rather than byte by byte.
class CsvSplitter {
 public:
  static constexpr std::size_t kReadBuffer = 1'048'576;
  CsvSplitter(sources::InputReader& input, char delimiter, std::size_t max_record_bytes,
              CsvOptions options = {});

  // Appends the next record; false at the end. Bytes of column i are kept when
  // wanted[i] is set; columns past the end of `wanted` are kept when `rest` is.
  Result<bool, IoError> next(CsvBatch& batch, std::span<const std::uint8_t> wanted, bool rest = false);

  // While a record is read, `weigh` is told what it holds in the batch (its kept bytes and
  // field ends) each time that has grown by `step`, so that a record without end (an
  // unclosed quote) is weighed before it is held whole. When it answers false the record
  // ends there, too long, and the reading is not to go on.
  void weigh_records(std::size_t step, std::function<bool(std::size_t)> weigh) {
    weigh_step_ = step;
    weigh_ = std::move(weigh);
  }

 private:
  bool fill();  // false at the end or on a read error (kept in err_)
  // One record, blank or not; `blank` tells a trimmed record of one empty unquoted field.
  Result<bool, IoError> next_any(CsvBatch& batch, std::span<const std::uint8_t> wanted, bool rest, bool& blank);
  // Trims the field that starts at `from` in the batch's bytes.
  static void trim_tail(std::string& bytes, std::size_t from);
  sources::InputReader& input_;
  char delim_;
  std::size_t max_;
  CsvOptions opt_;
  // A record without quotes that ends inside the buffer, in one scan; false leaves the
  // record to the byte-wise path.
  bool quick(CsvBatch& batch, const CsvBatch::Record& rec, std::span<const std::uint8_t> wanted, bool rest,
             bool& blank);
  // What each byte stops a field scan for; a quote only on the quick path.
  enum class Stop : std::uint8_t { None, Delimiter, LineEnd, Quote };
  std::array<Stop, 256> stops_{};
  bool quick_ok_ = false;                  // the delimiter is no quote or line end
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t base_ = 0;  // content offset of buf_[0]
  bool eof_ = false, failed_ = false;
  IoError err_;
  std::uint64_t line_ = 1;
  std::size_t weigh_step_ = std::numeric_limits<std::size_t>::max();
  std::function<bool(std::size_t)> weigh_;
};

}  // namespace zorva::import::table
