#include "zorva/cli/report_csv.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "zorva/base/format.h"
#include "zorva/cli/report.h"
#include "zorva/base/utf8.h"

namespace zorva::cli::report::csv {

void append_record(std::string& out, std::span<const std::string> fields) {
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    format::append_csv_field(out, fields[i]);
  }
  out.push_back('\n');
}

std::string record_text(std::span<const std::string> fields) {
  std::string s;
  append_record(s, fields);
  return s;
}

Result<bool, std::string> Reader::next(std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;
  bool any = false;
  int ch;
  while ((ch = in_.get()) != std::char_traits<char>::eof()) {
    any = true;
    const char c = static_cast<char>(ch);
    if (quoted) {
      if (c == '"') {
        if (in_.peek() == '"') {
          in_.get();
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      if (!field.empty() && field.back() == '\r') field.pop_back();
      fields.push_back(std::move(field));
      ++records_;
      return true;
    } else {
      field += c;
    }
  }
  if (quoted) return fail(std::string("CSV error: unterminated quoted field"));
  if (!any) return false;
  if (!field.empty() && field.back() == '\r') field.pop_back();
  fields.push_back(std::move(field));
  ++records_;
  return true;
}

}  // namespace zorva::cli::report::csv

