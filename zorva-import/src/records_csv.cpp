/*
 * Splits a byte stream into CSV records, one for each successful call of next. get refills a
 * buffer and hands out one byte, or -1 at the end of input and -2 on a read error; next runs a
 * small state machine over those values. Enclosing quotes and delimiters are not stored, and field
 * bounds are kept as end positions.
 */
#include "records_csv.h"

namespace zorva::import::table {

int CsvReader::get() {
  if (pos_ == len_) {
    if (eof_) return -1;
    auto r = input_.read(std::span(buf_.data(), buf_.size()));
    if (!r) {
      err_ = r.error();
      return -2;
    }
    if (*r == 0) {
      eof_ = true;
      return -1;
    }
    pos_ = 0, len_ = *r;
  }
  ++offset_;
  // The cast keeps byte 0xFF at 255, apart from the -1 that marks the end.
  return static_cast<unsigned char>(buf_[pos_++]);
}

Result<bool, IoError> CsvReader::next(CsvRecord& rec) {
  rec.bytes.clear();
  rec.ends.clear();
  rec.too_long = false;
  // Pass over line ends between records.
  int c;
  for (;;) {
    c = get();
    if (c == -2) return zorva::fail(err_);
    if (c == -1) return false;
    if (c == '\n') {
      ++line_;
      continue;
    }
    if (c == '\r') continue;
    break;
  }
  rec.line = line_;
  rec.offset = offset_ - 1;
  std::size_t stored = 0;
  auto put = [&](int ch) {
    if (rec.too_long) return;
    // Past the limit the record is emptied, yet parsing goes on to its end so that the next call
    // starts on a fresh record.
    if (++stored > max_) {
      rec.too_long = true;
      rec.bytes.clear();
      rec.ends.clear();
      return;
    }
    rec.bytes.push_back(static_cast<char>(ch));
  };
  auto end_field = [&] {
    // `a,bc` is stored as `abc` with ends 1 and 3.
    if (!rec.too_long) rec.ends.push_back(rec.bytes.size());
  };
  enum class St { FieldStart, Unquoted, Quoted, QuoteInQuoted };
  St st = St::FieldStart;
  for (;; c = get()) {
    if (c == -2) return zorva::fail(err_);
    if (c == -1) {
      end_field();
      return true;
    }
    switch (st) {
      case St::FieldStart:
        if (c == '"') {
          st = St::Quoted;
          continue;
        }
        [[fallthrough]];
      case St::Unquoted:
        if (c == delim_) {
          end_field();
          st = St::FieldStart;
        } else if (c == '\n' || c == '\r') {
          end_field();
          // Given back so that the next call's skip loop counts the line.
          unget();
          return true;
        } else {
          put(c);
          st = St::Unquoted;
        }
        continue;
      case St::Quoted:
        if (c == '"') {
          st = St::QuoteInQuoted;
        } else {
          if (c == '\n') ++line_;
          put(c);
        }
        continue;
      case St::QuoteInQuoted:
        if (c == '"') {
          put('"');
          st = St::Quoted;
        } else if (c == delim_) {
          end_field();
          st = St::FieldStart;
        } else if (c == '\n' || c == '\r') {
          end_field();
          unget();
          return true;
        } else {
          put(c);
          st = St::Unquoted;
        }
        continue;
    }
  }
}

}  // namespace zorva::import::table
