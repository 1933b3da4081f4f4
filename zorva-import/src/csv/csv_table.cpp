/*
 * Cuts delimited text into records appended to a CsvBatch. next drops the blank records that
 * next_any reports; next_any passes over line ends and comments, tries quick on what is buffered,
 * and otherwise runs a state machine that carries on across buffer refills. fill replaces the
 * buffer, so it is called only when pos_ has reached len_. A record's line end is left unread for
 * the following call to skip and count. Both paths must agree on fields, trimming, the length
 * limit and `blank`, since the place in the buffer can decide which one runs.
 */
#include "csv/csv_table.h"

#include <algorithm>
#include <cstring>

#include "values/text.h"

namespace zorva::import::table {

CsvSplitter::CsvSplitter(sources::InputReader& input, char delimiter, std::size_t max_record_bytes,
                         CsvOptions options)
    : input_(input), delim_(delimiter), max_(max_record_bytes), opt_(options), buf_(new char[kReadBuffer]) {
  stops_['\n'] = Stop::LineEnd;
  stops_['\r'] = Stop::LineEnd;
  // The delimiter is tested before the line ends.
  stops_[static_cast<unsigned char>(delimiter)] = Stop::Delimiter;
  // With a quote or line end as delimiter one byte would have two meanings in the table, so quick
  // is switched off and the quote gets no stop of its own.
  quick_ok_ = delimiter != '"' && delimiter != '\n' && delimiter != '\r';
  if (quick_ok_) stops_['"'] = Stop::Quote;
}

void CsvSplitter::trim_tail(std::string& bytes, std::size_t from) {
  const std::string_view field = text::trim_ascii_ws(std::string_view(bytes).substr(from));
  // Both numbers are taken before the erase, which moves the bytes the view points at.
  const std::size_t lead = static_cast<std::size_t>(field.data() - (bytes.data() + from));
  const std::size_t n = field.size();
  if (lead > 0) bytes.erase(from, lead);
  bytes.resize(from + n);
}

// Appends fields while it scans. If a quote or the buffer's end comes before a line end, both
// arrays are cut back to their old sizes and pos_ is left alone, so next_any can start the record
// afresh.
bool CsvSplitter::quick(CsvBatch& b, const CsvBatch::Record& rec, std::span<const std::uint8_t> wanted, bool rest,
                        bool& blank) {
  const char* const p = buf_.get() + pos_;
  const char* const e = buf_.get() + len_;
  const std::size_t bytes0 = b.bytes.size(), ends0 = b.ends.size();
  const char* field = p;
  std::size_t col = 0;
  bool content = false;
  for (const char* q = p; q < e; ++q) {
    const Stop k = stops_[static_cast<unsigned char>(*q)];
    if (k == Stop::None) continue;
    if (k == Stop::Quote) break;
    std::string_view f(field, static_cast<std::size_t>(q - field));
    if (opt_.trim) {
      f = text::trim_ascii_ws(f);
      content = content || !f.empty();
    }
    // An unwanted field adds no bytes but still gets an end, so column indexes hold.
    if (col < wanted.size() ? wanted[col] != 0 : rest) b.bytes.append(f);
    b.ends.push_back(b.bytes.size());
    ++col;
    field = q + 1;
    if (k == Stop::Delimiter) continue;
    // A line end: the record is complete; the line end stays for the next call.
    CsvBatch::Record done = rec;
    done.fields = col;
    // Delimiters do not count against the limit, as in next_any: `ab,c` is 4 bytes in 2 columns,
    // so 3 count.
    if (static_cast<std::size_t>(q - p) - (col - 1) > max_) {
      b.bytes.resize(bytes0);
      b.ends.resize(ends0);
      done.too_long = true;
      done.fields = 0;
    }
    blank = opt_.trim && !done.too_long && col == 1 && !content;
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
  // len_ is still the size of the used-up buffer here, so this must come before it is set anew.
  base_ += len_;
  pos_ = 0, len_ = *r;
  return true;
}

Result<bool, IoError> CsvSplitter::next(CsvBatch& b, std::span<const std::uint8_t> wanted, bool rest) {
  for (;;) {
    bool blank = false;
    auto more = next_any(b, wanted, rest, blank);
    if (!more || !*more || !blank) return more;
    // The fields go first: drop_last_fields reads the record that pop_back removes.
    b.drop_last_fields();
    b.records.pop_back();
  }
}

Result<bool, IoError> CsvSplitter::next_any(CsvBatch& b, std::span<const std::uint8_t> wanted, bool rest,
                                            bool& blank) {
  // Pass over line ends and comment lines between records.
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (failed_) return zorva::fail(err_);
      return false;
    }
    const char c = buf_[pos_];
    // Only line feeds raise the line number, so a carriage return with a line feed counts once.
    if (c == '\n') {
      ++line_;
    } else if (opt_.comment != 0 && c == opt_.comment) {
      // Up to the line feed, which the next round counts.
      for (;;) {
        const void* hit = std::memchr(buf_.get() + pos_, '\n', len_ - pos_);
        if (hit) {
          pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.get());
          break;
        }
        pos_ = len_;
        // The outer loop meets the same end or read error again and returns it.
        if (!fill()) break;
      }
      continue;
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
  if (quick_ok_ && quick(b, rec, wanted, rest, blank)) return true;
  std::size_t stored = 0;  // field bytes of the record in every column
  std::size_t col = 0;
  auto wants = [&](std::size_t i) { return i < wanted.size() ? wanted[i] != 0 : rest; };
  bool keep = wants(0);
  std::size_t field_start = bytes0;
  bool quoted = false, any_quoted = false, content = false;
  // What the record holds is weighed each time it has grown by a step; a refusal ends it.
  std::size_t weigh_at = weigh_step_;
  bool refused = false;
  auto weigh = [&] {
    const std::size_t held = b.bytes.size() - bytes0 + (b.ends.size() - ends0) * sizeof(std::size_t);
    if (held < weigh_at) return;
    // With a step of 1000 and 1200 held, the next weighing comes at 2200.
    weigh_at = held + weigh_step_;
    if (!weigh_(held)) {
      refused = rec.too_long = true;
      b.bytes.resize(bytes0);
      b.ends.resize(ends0);
    }
  };
  // Counts the bytes against the limit; `append` false for bytes that trimming drops anyway.
  auto put = [&](const char* p, std::size_t n, bool append = true) {
    if (rec.too_long) return;
    // Counted in unwanted columns too, so the limit does not depend on which columns are kept.
    stored += n;
    if (stored > max_) {
      rec.too_long = true;
      b.bytes.resize(bytes0);
      b.ends.resize(ends0);
      return;
    }
    if (keep && append) b.bytes.append(p, n);
    weigh();
  };
  auto end_field = [&] {
    if (!rec.too_long) {
      if (opt_.trim && !quoted && keep) trim_tail(b.bytes, field_start);
      b.ends.push_back(b.bytes.size());
      weigh();
    }
    ++col;
    keep = wants(col);
    field_start = b.bytes.size();
    quoted = false;
  };
  auto done = [&] {
    rec.fields = rec.too_long ? 0 : b.ends.size() - ends0;
    blank = opt_.trim && !rec.too_long && rec.fields == 1 && !any_quoted && !content;
    b.records.push_back(rec);
    return true;
  };
  enum class St { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterQuote };
  St st = St::FieldStart;
  for (;;) {
    if (refused) return done();
    if (pos_ == len_ && !fill()) {
      if (failed_) return zorva::fail(err_);
      // The end of the input closes the last field, even inside an open quote; a final `a,`
      // without a line end gives two fields.
      end_field();
      return done();
    }
    const char* p = buf_.get() + pos_;
    const char* e = buf_.get() + len_;
    switch (st) {
      case St::FieldStart:
        if (opt_.trim && *p != delim_ && (*p == ' ' || *p == '\t')) {
          // Skipped blanks count against the limit, as they do in quick, but are not stored.
          put(p, 1, false);
          ++pos_;
          continue;
        }
        if (*p == '"') {
          ++pos_;
          st = St::Quoted;
          quoted = any_quoted = true;
          continue;
        }
        st = St::Unquoted;
        [[fallthrough]];
      case St::Unquoted: {
        const char* q = p;
        // A quote inside an unquoted field is a plain byte.
        while (q < e && (stops_[static_cast<unsigned char>(*q)] == Stop::None ||
                         stops_[static_cast<unsigned char>(*q)] == Stop::Quote))
          ++q;
        if (opt_.trim && !content)
          content = std::any_of(p, q, [](char c) { return !text::is_ascii_ws(static_cast<unsigned char>(c)); });
        put(p, static_cast<std::size_t>(q - p));
        pos_ += static_cast<std::size_t>(q - p);
        // The buffer ran out inside the field: the state stays, and the next round refills and
        // goes on.
        if (q == e) continue;
        end_field();
        if (stops_[static_cast<unsigned char>(*q)] == Stop::LineEnd) return done();  // the line end stays for the next call
        ++pos_;
        st = St::FieldStart;
        continue;
      }
      case St::Quoted: {
        const void* hit = std::memchr(p, '"', static_cast<std::size_t>(e - p));
        const char* q = hit ? static_cast<const char*>(hit) : e;
        // A quoted field may span lines; rec.line was taken at the record's start and is not
        // moved.
        line_ += static_cast<std::uint64_t>(std::count(p, q, '\n'));
        put(p, static_cast<std::size_t>(q - p));
        pos_ += static_cast<std::size_t>(q - p);
        if (q == e) continue;
        ++pos_;
        // Whether this quote closes the field or begins a doubled one shows only in the next byte,
        // which may lie in the next buffer.
        st = St::QuoteInQuoted;
        continue;
      }
      case St::QuoteInQuoted:
        if (*p == '"') {
          put(p, 1);
          ++pos_;
          st = St::Quoted;
          continue;
        }
        if (!opt_.trim && *p != delim_ && *p != '\n' && *p != '\r') {
          // Without trimming the rest of the field is read as plain bytes, so `"a" b` gives `a b`;
          // with trimming AfterQuote makes it `ab`.
          st = St::Unquoted;
          continue;
        }
        st = St::AfterQuote;
        [[fallthrough]];
      case St::AfterQuote:
        // A delimiter or line end closes the field; other bytes after the closing quote join
        // it, without white space (only trimming reaches here with such bytes).
        if (*p == delim_) {
          ++pos_;
          end_field();
          st = St::FieldStart;
        } else if (*p == '\n' || *p == '\r') {
          end_field();
          return done();
        } else {
          if (!text::is_ascii_ws(static_cast<unsigned char>(*p))) {
            put(p, 1);
            content = true;
          }
          ++pos_;
        }
        continue;
    }
  }
}

}  // namespace zorva::import::table
