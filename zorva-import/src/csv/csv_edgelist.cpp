/*
 * Reads quoted edge-list records one byte at a time: next pulls bytes through get, which refills a
 * buffer from the input, and runs a small state machine that cuts them into the caller's Record.
 * Buffer position, line number and the end mark live in the object, so each call goes on where the
 * last one stopped. The Record is cleared and filled again by each call; after false or an error
 * it holds no complete record.
 */
#include "csv/csv_edgelist.h"

#include "common/text.h"

namespace zorva::import::edgelist {

CsvRecords::CsvRecords(sources::InputReader& input, std::string source, char delimiter,
                       char comment, std::size_t keep_fields, std::size_t max_record_bytes)
    : input_(input),
      source_(std::move(source)),
      delim_(delimiter),
      comment_(comment),
      keep_(keep_fields),
      max_bytes_(max_record_bytes),
      buf_(8192, '\0') {}

DatasetResult<int> CsvRecords::get() {
  if (pos_ == len_) {
    if (eof_) return -1;
    auto r = input_.read(std::span(buf_.data(), buf_.size()));
    if (!r) return fail(sources::read_error(input_.path(), r.error()));
    if (*r == 0) {
      // The end is remembered, so later calls answer -1 without reading the input again.
      eof_ = true;
      return -1;
    }
    pos_ = 0, len_ = *r;
  }
  return static_cast<unsigned char>(buf_[pos_++]);
}

DatasetResult<bool> CsvRecords::next(Record& rec) {
  enum class St { FieldStart, Unquoted, Quoted, QuoteSeen, AfterQuote };
  for (;;) {
    rec.fields.clear();
    rec.total = 0;
    rec.line = line_;
    std::string field;
    bool was_quoted = false, any_quoted = false;
    std::size_t bytes = 0;
    auto emit = [&] {
      std::string_view f = field;
      if (!was_quoted) f = text::trim_ascii_ws(f);
      // Fields past keep_ are counted in `total` but not stored.
      if (rec.fields.size() < keep_) rec.fields.emplace_back(f);
      ++rec.total;
      field.clear();
      // Because of this mark a line holding only `""` is a record with one empty field, while an
      // empty line is not.
      any_quoted = any_quoted || was_quoted;
      was_quoted = false;
    };
    auto c = get();
    if (!c) return fail(std::move(c.error()));
    if (*c == -1) return false;
    if (comment_ && *c == static_cast<unsigned char>(comment_)) {
      while (*c != -1 && *c != '\n') {
        c = get();
        if (!c) return fail(std::move(c.error()));
      }
      ++line_;
      continue;
    }
    St st = St::FieldStart;
    for (;;) {
      if (*c == -1) {
        emit();
        break;
      }
      // Raw bytes are counted, quotes and delimiters included, so an unclosed quote gathers at
      // most max_bytes_.
      if (++bytes > max_bytes_)
        return fail(DatasetError::limit(source_ + ": a line longer than " +
                                        std::to_string(max_bytes_ / 1'048'576) + " MB"));
      char ch = static_cast<char>(*c);
      // Counted inside quotes too; rec.line was set before and stays the line where the record
      // starts.
      if (ch == '\n') ++line_;
      bool reprocess = false;
      do {
        reprocess = false;
        switch (st) {
          case St::FieldStart:
            // A tab delimiter is taken here as well, yet it still ends the field, because the test
            // after this loop looks at `ch` itself.
            if (ch == ' ' || ch == '\t') break;
            if (ch == '"') {
              st = St::Quoted, was_quoted = true;
              break;
            }
            if (ch == delim_ || ch == '\n') break;
            st = St::Unquoted;
            field += ch;
            break;
          case St::Unquoted:
            if (ch != delim_ && ch != '\n') field += ch;
            break;
          case St::Quoted:
            if (ch == '"') st = St::QuoteSeen;
            else field += ch;
            break;
          case St::QuoteSeen:
            if (ch == '"') {
              field += '"';
              st = St::Quoted;
            } else {
              st = St::AfterQuote;
              // The byte after the closing quote is judged again as AfterQuote. In `"a""b" ,c` the
              // doubled quote gives `a"b`, then the space is dropped and the comma ends the field.
              reprocess = true;
            }
            break;
          case St::AfterQuote:
            if (ch != delim_ && ch != '\n' && !text::is_ascii_ws(static_cast<unsigned char>(ch)))
              field += ch;
            break;
        }
      } while (reprocess);
      bool in_quotes = st == St::Quoted;
      if (!in_quotes && (ch == delim_ || ch == '\n')) {
        emit();
        st = St::FieldStart;
        if (ch == '\n') break;
      }
      c = get();
      if (!c) return fail(std::move(c.error()));
    }
    last_bytes_ = bytes;
    // A blank line is not a record.
    if (rec.total == 1 && !any_quoted && rec.fields[0].empty()) continue;
    return true;
  }
}

}  // namespace zorva::import::edgelist
