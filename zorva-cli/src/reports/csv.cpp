#include "reports/csv.h"

#include "zorva/base/format.h"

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

}  // namespace zorva::cli::report::csv

