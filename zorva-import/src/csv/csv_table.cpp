#include "csv/csv_table.h"

#include <algorithm>
#include <cstring>

namespace zorva::import::table {

CsvSplitter::CsvSplitter(sources::InputReader& input, char delimiter, std::size_t max_record_bytes)
    : input_(input), delim_(delimiter), max_(max_record_bytes), buf_(new char[kReadBuffer]) {
  stops_['\n'] = 2;
  stops_['\r'] = 2;
  // The delimiter is tested before the line ends.
  stops_[static_cast<unsigned char>(delimiter)] = 1;
  quick_ok_ = delimiter != '"' && delimiter != '\n' && delimiter != '\r';
  if (quick_ok_) stops_['"'] = 3;
}

bool CsvSplitter::quick(CsvBatch& b, const CsvBatch::Record& rec, std::span<const std::uint8_t> wanted, bool rest) {
  const char* const p = buf_.get() + pos_;
  const char* const e = buf_.get() + len_;
  const std::size_t bytes0 = b.bytes.size(), ends0 = b.ends.size();
  const char* field = p;
  std::size_t col = 0;
  for (const char* q = p; q < e; ++q) {
    const std::uint8_t k = stops_[static_cast<unsigned char>(*q)];
    if (k == 0) continue;
    if (k == 3) break;
    if (col < wanted.size() ? wanted[col] != 0 : rest) b.bytes.append(field, static_cast<std::size_t>(q - field));
    b.ends.push_back(b.bytes.size());
    ++col;
    field = q + 1;
    if (k == 1) continue;
    // A line end: the record is complete; the line end stays for the next call.
    CsvBatch::Record done = rec;
    done.fields = col;
    if (static_cast<std::size_t>(q - p) - (col - 1) > max_) {
      b.bytes.resize(bytes0);
      b.ends.resize(ends0);
      done.too_long = true;
      done.fields = 0;
    }
    b.records.push_back(done);
    pos_ += static_cast<std::size_t>(q - p);
    return true;
  }
  b.bytes.resize(bytes0);
  b.ends.resize(ends0);
  return false;
}

bool CsvSplitter::fill() {
  if (eof_ || failed_) return false;
  auto r = input_.read(std::span(buf_.get(), kReadBuffer));
  if (!r) {
    err_ = r.error();
    failed_ = true;
    return false;
  }
  if (*r == 0) {
    eof_ = true;
    return false;
  }
  base_ += len_;
  pos_ = 0, len_ = *r;
  return true;
}

Result<bool, IoError> CsvSplitter::next(CsvBatch& b, std::span<const std::uint8_t> wanted, bool rest) {
  // Pass over line ends between records.
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (failed_) return zorva::fail(err_);
      return false;
    }
    const char c = buf_[pos_];
    if (c == '\n') {
      ++line_;
    } else if (c != '\r') {
      break;
    }
    ++pos_;
  }
  const std::size_t bytes0 = b.bytes.size(), ends0 = b.ends.size();
  CsvBatch::Record rec;
  rec.line = line_;
  rec.offset = base_ + pos_;
  rec.first = ends0;
  if (quick_ok_ && quick(b, rec, wanted, rest)) return true;
  std::size_t stored = 0;  // field bytes of the record in every column
  std::size_t col = 0;
  auto wants = [&](std::size_t i) { return i < wanted.size() ? wanted[i] != 0 : rest; };
  bool keep = wants(0);
  auto put = [&](const char* p, std::size_t n) {
    if (rec.too_long) return;
    stored += n;
    if (stored > max_) {
      rec.too_long = true;
      b.bytes.resize(bytes0);
      b.ends.resize(ends0);
      return;
    }
    if (keep) b.bytes.append(p, n);
  };
  auto end_field = [&] {
    if (!rec.too_long) b.ends.push_back(b.bytes.size());
    ++col;
    keep = wants(col);
  };
  auto done = [&] {
    rec.fields = rec.too_long ? 0 : b.ends.size() - ends0;
    b.records.push_back(rec);
    return true;
  };
  enum class St { FieldStart, Unquoted, Quoted, QuoteInQuoted };
  St st = St::FieldStart;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (failed_) return zorva::fail(err_);
      end_field();
      return done();
    }
    const char* p = buf_.get() + pos_;
    const char* e = buf_.get() + len_;
    switch (st) {
      case St::FieldStart:
        if (*p == '"') {
          ++pos_;
          st = St::Quoted;
          continue;
        }
        st = St::Unquoted;
        [[fallthrough]];
      case St::Unquoted: {
        const char* q = p;
        // A quote inside an unquoted field is a plain byte.
        while (q < e && (stops_[static_cast<unsigned char>(*q)] == 0 || stops_[static_cast<unsigned char>(*q)] == 3)) ++q;
        put(p, static_cast<std::size_t>(q - p));
        pos_ += static_cast<std::size_t>(q - p);
        if (q == e) continue;
        end_field();
        if (stops_[static_cast<unsigned char>(*q)] == 2) return done();  // the line end stays for the next call
        ++pos_;
        st = St::FieldStart;
        continue;
      }
      case St::Quoted: {
        const void* hit = std::memchr(p, '"', static_cast<std::size_t>(e - p));
        const char* q = hit ? static_cast<const char*>(hit) : e;
        line_ += static_cast<std::uint64_t>(std::count(p, q, '\n'));
        put(p, static_cast<std::size_t>(q - p));
        pos_ += static_cast<std::size_t>(q - p);
        if (q == e) continue;
        ++pos_;
        st = St::QuoteInQuoted;
        continue;
      }
      case St::QuoteInQuoted:
        if (*p == '"') {
          put(p, 1);
          ++pos_;
          st = St::Quoted;
        } else if (*p == delim_) {
          ++pos_;
          end_field();
          st = St::FieldStart;
        } else if (*p == '\n' || *p == '\r') {
          end_field();
          return done();
        } else {
          st = St::Unquoted;
        }
        continue;
    }
  }
}

}  // namespace zorva::import::table
