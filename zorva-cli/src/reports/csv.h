#pragma once
// The CSV records zorva-graph writes: comma-delimited, double-quote quoting with a doubled
// quote for one, no other escape, records ending at a line feed. (Tables it reads go through
// the import's CSV reader.)
#include <span>
#include <string>

namespace zorva::cli::report::csv {

// One record with its line feed; a field is quoted when it holds a comma, a quote, CR or
// LF (quotes doubled), and a record of one empty field is written "".
void append_record(std::string& out, std::span<const std::string> fields);
std::string record_text(std::span<const std::string> fields);

}  // namespace zorva::cli::report::csv
