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
  if (at_ >= text_.size()) return false;
  std::string field;
  bool quoted = false;
  const auto end_field = [&] {
    fields.push_back(std::move(field));
    field.clear();
  };
  while (at_ < text_.size()) {
    if (quoted) {
      const std::size_t q = text_.find('"', at_);
      if (q == std::string_view::npos) return fail(std::string("CSV error: unterminated quoted field"));
      field.append(text_.substr(at_, q - at_));
      at_ = q + 1;
      if (at_ < text_.size() && text_[at_] == '"') {
        field += '"';
        ++at_;
      } else {
        quoted = false;
      }
      continue;
    }
    const std::size_t stop = text_.find_first_of(",\"\n", at_);
    const std::size_t to = stop == std::string_view::npos ? text_.size() : stop;
    field.append(text_.substr(at_, to - at_));
    at_ = to;
    if (at_ == text_.size()) break;
    const char c = text_[at_++];
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      end_field();
    } else {
      if (!field.empty() && field.back() == '\r') field.pop_back();
      end_field();
      ++records_;
      return true;
    }
  }
  if (!field.empty() && field.back() == '\r') field.pop_back();
  end_field();
  ++records_;
  return true;
}

Result<bool, std::string> Reader::next(std::vector<std::string_view>& fields, std::vector<std::string>& spare) {
  fields.clear();
  if (at_ >= text_.size()) return false;
  const std::size_t nl = text_.find('\n', at_);
  const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
  std::string_view line = text_.substr(at_, end - at_);
  if (line.find('"') != std::string_view::npos) {
    auto more = next(spare);
    if (!more) return more;
    fields.assign(spare.begin(), spare.end());
    return more;
  }
  at_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  ++records_;
  return true;
}

}  // namespace zorva::cli::report::csv

