#pragma once
// How zorva-graph's JSON reports become text. Two routes:
//  - direct: a described record written field by field into a pretty json::Writer, members
//    in declared order (layout meta, GPU report, import summary);
//  - value: the record converted to a json::Value first, whose objects keep their keys in
//    byte order, then printed with to_pretty_json (every other report).
// Both print two-space indentation, ": " after keys, [] and {} when empty, no final line
// feed; NaN and infinities print null. Doubles print shortest-round-trip, positional for
// 1e-5 <= |x| < 1e16 (else 1e+16, 1.5e-7); 32-bit floats written directly print at 32-bit
// precision, positional for 1e-6 <= |x| < 1e13; in the value route they are widened first,
// so 0.1f prints 0.10000000149011612.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/io_error.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/error.h"
#include "zorva/base/json/value.h"
#include "zorva/base/json/writer.h"
#include "zorva/base/result.h"

namespace zorva::cli::report {

// ---- printing -----------------------------------------------------------------------

// The writer settings of every report: whatever a report quotes from outside (a path, an
// ID, a label) drives no terminal it is printed on (json::WriteOptions::shown).
json::WriteOptions report_options(bool pretty);
// The pretty form of a finished value.
std::string to_pretty_json(const json::Value& v);
// No white space at all, for a value embedded in other text.
std::string to_compact_json(const json::Value& v);

// Text on standard output as given; a failed write is kept for the exit.
void write_stdout(std::string_view text);
// A report on standard output: the text and exactly one line feed.
void print_stdout(std::string_view text);
// A line (or lines) on the error stream saying what a subcommand did ("wrote …", "stored
// …", notes, warnings): whatever it quotes from outside (a path, an ID, a label) shows as
// text (format::shown_over_progress).
void say(std::string_view text);
// One cell of a text table on standard output: the text as it is shown (format::shown), so
// that an ID or a label drives no terminal and breaks no column (a tab shows as \t), padded
// to `width` characters, on the right for `right`.
std::string cell(std::string_view text, std::size_t width = 0, bool right = false);
// The system error of the first report that could not be written to standard output.
std::optional<IoError> stdout_failure();
// A report in a file: the text whole, no final line feed, through a temporary sibling
// renamed over the file (zorva::fs::write_atomic). A failure names the path as given.
CommandResult<> write_file(const zorva::fs::Place& path, std::string_view text);

// A fresh writer of the direct route: two-space indentation, depth zero.
inline json::Writer direct_writer(std::string& out) { return json::Writer(out, report_options(true)); }

// A described record in the direct route, as the text a subcommand prints.
template <class T>
std::string direct_text(const T& record) {
  std::string out;
  json::Writer w = direct_writer(out);
  json::write(w, record);
  return out;
}

// ---- value encodings ----------------------------------------------------------------

// 64-bit float: null when NaN or infinite.
json::Value f64(double v);
// 32-bit float widened to 64 bits; null when not finite.
json::Value f32(float v);
// The analysis statistics' floats: NaN null, +inf "inf", -inf "-inf".
json::Value f64_keep_infinity(double v);
json::Value opt_text(const std::optional<std::string>& v);
json::Value texts(const std::vector<std::string>& v);
json::Value count_map(const std::map<std::string, std::uint64_t>& m);
json::Value text_map(const std::map<std::string, std::string>& m);

// "path contains invalid UTF-8 characters"
json::Error invalid_path_error();
// A file path as a string, or the error above.
Result<json::Value, json::Error> path_value(const std::filesystem::path& p);

// A described record turned into a value (objects in key order). 32-bit float members
// must be put again with f32() afterwards: their written text is 32-bit shortest.
template <class T>
json::Value to_value(const T& record) {
  return json::to_value(record);
}

// ---- codecs for described report records ---------------------------------------------

// A path as its text; the record's writer checks it is UTF-8 before writing.
struct PathCodec {
  template <class De>
  static bool read(De& de, std::filesystem::path& out) {
    std::string s;
    if (!de.read_string(s, "a string")) return false;
    out = std::filesystem::path(std::move(s));
    return true;
  }
  static void write(json::Writer& w, const std::filesystem::path& p) { w.string(p.native()); }
};

}  // namespace zorva::cli::report
