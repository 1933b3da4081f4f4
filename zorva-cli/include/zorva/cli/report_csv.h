#pragma once
// The CSV dialect of zorva-graph's tables: comma-delimited, double-quote quoting with a
// doubled quote for one, no other escape, no comments, records ending at LF, CR or CR LF
// (a line end inside quotes belongs to the field), blank lines skipped, fields never
// trimmed. The reader takes the first record as the header and refuses any record whose
// field count differs from it; it reads through an 8 KiB buffer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::cli::report::csv {

// A failed read: the reader's own text ("CSV error: record 2 (line: 3, byte: 20): ...").
struct CsvError {
  std::string message;
};

class Reader {
 public:
  // Fills the span with up to its size in bytes; 0 at the end; an error's text on failure.
  using Source = std::function<Result<std::size_t, std::string>(std::span<char>)>;

  explicit Reader(Source source);
  static Reader from_text(std::string text);
  // The file is closed when the reader goes.
  static Result<Reader, IoError> open(const std::filesystem::path& path);

  // The header row (read on first use); fails on a header that is not valid UTF-8.
  Result<const std::vector<std::string>*, CsvError> headers();
  // The next data record into `fields`; false at the end.
  Result<bool, CsvError> next(std::vector<std::string>& fields);

 private:
  struct Start {
    std::uint64_t record = 0;
    std::uint64_t line = 1;
    std::uint64_t byte = 0;
  };
  // One raw record; false at the end of the input.
  Result<bool, CsvError> read_record(std::vector<std::string>& fields, Start& start);
  Result<bool, CsvError> fill();
  int peek();
  void advance();

  Source source_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  std::uint64_t byte_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  bool have_headers_ = false;
  std::vector<std::string> headers_;
};

// One record with its line feed; a field is quoted when it holds a comma, a quote, CR or
// LF (quotes doubled), and a record of one empty field is written "".
void append_record(std::string& out, std::span<const std::string> fields);
std::string record_text(std::span<const std::string> fields);

}  // namespace zorva::cli::report::csv
