#pragma once
// Test support: the delimited-text dialect of tables read one byte at a time, as the
// plain statement of the rule that the fast readers are checked against. One delimiter
// byte, the double quote as quote character (a doubled quote inside stands for one), no
// comment character, no trimming, records of any field count. A quote only opens a
// quoted field at the field's start; after the closing quote further bytes join the
// field. Line feed, carriage return or both end a record; empty lines are passed over.
// A carriage return not followed by a line feed is a line feed (the input reader reads
// it so), so it also counts a line and may be the delimiter.
// A record longer than the limit is read to its end but keeps no fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::testkit {

struct CsvModelRecord {
  std::vector<std::string> fields;
  std::uint64_t line = 0;    // 1-based line where the record starts
  std::uint64_t offset = 0;  // offset of its first byte in the text
  bool too_long = false;     // more field bytes than the limit; no fields then
};

inline std::vector<CsvModelRecord> csv_model_records(std::string_view raw, char delimiter,
                                                     std::size_t max_record_bytes) {
  std::string lone_cr_as_lf(raw);
  for (std::size_t i = 0; i < lone_cr_as_lf.size(); ++i) {
    if (lone_cr_as_lf[i] == '\r' && (i + 1 == lone_cr_as_lf.size() || lone_cr_as_lf[i + 1] != '\n')) lone_cr_as_lf[i] = '\n';
  }
  const std::string_view text = lone_cr_as_lf;
  std::vector<CsvModelRecord> out;
  const int delim = static_cast<unsigned char>(delimiter);
  std::size_t pos = 0;
  std::uint64_t line = 1;
  auto get = [&]() -> int { return pos < text.size() ? static_cast<unsigned char>(text[pos++]) : -1; };
  for (;;) {
    int c;
    for (;;) {
      c = get();
      if (c == -1) return out;
      if (c == '\n') {
        ++line;
        continue;
      }
      if (c != '\r') break;
    }
    CsvModelRecord rec;
    rec.line = line;
    rec.offset = pos - 1;
    std::string field;
    std::size_t stored = 0;
    auto put = [&](int ch) {
      if (rec.too_long) return;
      if (++stored > max_record_bytes) {
        rec.too_long = true;
        rec.fields.clear();
        return;
      }
      field.push_back(static_cast<char>(ch));
    };
    auto end_field = [&] {
      if (!rec.too_long) rec.fields.push_back(field);
      field.clear();
    };
    enum class St { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    St st = St::FieldStart;
    bool record_done = false;
    for (bool first = true; !record_done; first = false) {
      if (!first) c = get();  // the first byte was read while passing over line ends
      if (c == -1) {
        end_field();
        out.push_back(std::move(rec));
        return out;
      }
      switch (st) {
        case St::FieldStart:
          if (c == '"') {
            st = St::Quoted;
            break;
          }
          [[fallthrough]];
        case St::Unquoted:
          if (c == delim) {
            end_field();
            st = St::FieldStart;
          } else if (c == '\n' || c == '\r') {
            --pos;  // the line end is passed over before the next record
            record_done = true;
          } else {
            put(c);
            st = St::Unquoted;
          }
          break;
        case St::Quoted:
          if (c == '"') {
            st = St::QuoteInQuoted;
          } else {
            if (c == '\n') ++line;
            put(c);
          }
          break;
        case St::QuoteInQuoted:
          if (c == '"') {
            put('"');
            st = St::Quoted;
          } else if (c == delim) {
            end_field();
            st = St::FieldStart;
          } else if (c == '\n' || c == '\r') {
            --pos;
            record_done = true;
          } else {
            put(c);
            st = St::Unquoted;
          }
          break;
      }
    }
    end_field();
    out.push_back(std::move(rec));
  }
}

}  // namespace zorva::testkit
