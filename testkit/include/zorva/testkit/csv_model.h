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
// The edge-list dialect adds a comment byte that makes a record start pass over its line,
// and trimming: spaces and tabs before a field are skipped (counted against the limit),
// an unquoted field loses ASCII white space at both ends, white space after a closing
// quote is dropped (other bytes there join the field), and a record of one blank
// unquoted field is no record.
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

inline bool csv_model_white(int c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

inline std::vector<CsvModelRecord> csv_model_records(std::string_view raw, char delimiter,
                                                     std::size_t max_record_bytes, char comment = 0,
                                                     bool trim = false) {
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
      if (comment != 0 && c == static_cast<unsigned char>(comment)) {
        while (pos < text.size() && text[pos] != '\n') ++pos;
        continue;
      }
      if (c != '\r') break;
    }
    CsvModelRecord rec;
    rec.line = line;
    rec.offset = pos - 1;
    std::string field;
    std::size_t stored = 0;
    bool quoted = false, any_quoted = false;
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
      if (trim && !quoted) {
        while (!field.empty() && csv_model_white(static_cast<unsigned char>(field.back()))) field.pop_back();
        std::size_t lead = 0;
        while (lead < field.size() && csv_model_white(static_cast<unsigned char>(field[lead]))) ++lead;
        field.erase(0, lead);
      }
      if (!rec.too_long) rec.fields.push_back(field);
      field.clear();
      quoted = false;
    };
    auto finish = [&] {
      const bool blank = trim && !rec.too_long && rec.fields.size() == 1 && !any_quoted && rec.fields[0].empty();
      if (!blank) out.push_back(std::move(rec));
    };
    enum class St { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterQuote };
    St st = St::FieldStart;
    bool record_done = false;
    for (bool first = true; !record_done; first = false) {
      if (!first) c = get();  // the first byte was read while passing over line ends
      if (c == -1) {
        end_field();
        finish();
        return out;
      }
      switch (st) {
        case St::FieldStart:
          if (trim && c != delim && (c == ' ' || c == '\t')) {
            // Skipped, but counted against the limit.
            if (!rec.too_long && ++stored > max_record_bytes) {
              rec.too_long = true;
              rec.fields.clear();
            }
            break;
          }
          if (c == '"') {
            st = St::Quoted;
            quoted = any_quoted = true;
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
          } else if (trim) {
            --pos;
            st = St::AfterQuote;
          } else {
            put(c);
            st = St::Unquoted;
          }
          break;
        case St::AfterQuote:
          if (c == delim) {
            end_field();
            st = St::FieldStart;
          } else if (c == '\n' || c == '\r') {
            --pos;
            record_done = true;
          } else if (!csv_model_white(c)) {
            put(c);
          }
          break;
      }
    }
    end_field();
    finish();
  }
}

}  // namespace zorva::testkit
