/*
 * Builds analysis results and gives their numbers, column descriptions and tables a JSON form.
 * Columns and tables are added as data and metadata together, so the two stay in step, and the
 * with_ methods chain the same additions on a temporary. A separate set of functions estimates
 * what tables hold in memory and how much text they take when written, without writing whole
 * tables.
 */
#include <cmath>
#include <limits>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/base/json/held.h"
#include "zorva/base/json/writer.h"

namespace zorva::analysis::result {

// JSON has no number for NaN or the infinities, so NaN becomes null and the infinities become
// strings that deserialize_f64 reads back.
json::Value serialize_f64(double v) {
  if (std::isnan(v)) return json::Value();
  if (std::isinf(v)) return json::Value(v > 0 ? "inf" : "-inf");
  return json::Value(v);
}

Result<double, json::Error> deserialize_f64(const json::Value& v) {
  if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (v.is_number()) return v.number_as_f64();
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    // Any other string reads as NaN instead of failing; only booleans, arrays and objects reach
    // the error below.
    return std::numeric_limits<double>::quiet_NaN();
  }
  return fail(json::Error::custom("data did not match any variant of untagged enum V"));
}

// Unlike serialize_f64, this drops the infinities too: they become null and cannot be told from
// NaN afterwards.
json::Value number_cell(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

void ColumnMetaCodec::write(json::Writer& w, const ColumnMeta& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("entity");
  json::write(w, v.entity);
  // The kind's tag and own keys, inline.
  static constexpr auto kinds = describe(json::Tag<ColumnKind>{});
  w.key("kind");
  // The tag is picked by the variant's index, so the described cases must stand in the same order
  // as the alternatives of ColumnKind.
  w.string(kinds.cases[v.kind.index()].text);
  if (const auto* c = std::get_if<Categorical>(&v.kind)) json::Codec<Categorical>::desc.write_fields(w, *c);
  if (const auto* p = std::get_if<Partition>(&v.kind)) json::Codec<Partition>::desc.write_fields(w, *p);
  w.key("dtype");
  w.string(v.dtype);
  w.key("len");
  w.number(v.len);
  w.key("description");
  w.string(v.description);
  w.end_object();
}

AnalysisResult AnalysisResult::make(std::string_view analysis, std::string_view algorithm, std::string_view direction) {
  AnalysisResult r;
  r.meta.name = std::string(analysis);
  r.meta.analysis = std::string(analysis);
  r.meta.algorithm = std::string(algorithm);
  r.meta.direction = std::string(direction);
  return r;
}

// The type text and length are read from `values` before it is moved into `data`. Both lists grow
// by one, so a column's metadata and its values share an index.
void AnalysisResult::add_column(std::string name, EntityKind entity, ColumnKind kind, std::string description,
                                ColumnData values) {
  meta.columns.push_back(ColumnMeta{std::move(name), entity, std::move(kind), std::string(column::dtype_text(values)),
                                    column::length(values), std::move(description)});
  data.push_back(std::move(values));
}

namespace {

// Within tables.json a cell sits four levels deep: a line feed, eight spaces and a comma.
constexpr std::uint64_t kCellLine = 1 + 8 + 1;
// The longest number the writer prints (a double's shortest form, a 64-bit integer).
constexpr std::uint64_t kNumberText = 24;

// A string no larger than an empty one's capacity sits inside the object and costs nothing more.
// Beyond that the capacity counts, not the length, with one byte for the terminator and the
// allowance for the allocation.
std::uint64_t string_heap(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + json::kStringHeap : 0;
}

// What a cell holds beyond its own slot.
std::uint64_t cell_heap(const json::Value& v) {
  if (v.is_string()) return string_heap(v.as_string());
  std::uint64_t b = 0;
  if (v.is_array()) {
    b += v.as_array().capacity() * sizeof(json::Value);
    for (const json::Value& e : v.as_array()) b += cell_heap(e);
  } else if (v.is_object()) {
    b += v.as_object().capacity() * sizeof(json::Value::Member);
    for (const auto& [key, e] : v.as_object()) b += string_heap(key) + cell_heap(e);
  }
  return b;
}

}  // namespace

// A number cell is bounded by 10 + 24 = 34 bytes; null and booleans are shorter than the longest
// number and share that bound.
std::uint64_t cell_text_bound(const json::Value& cell) {
  if (cell.is_string()) return kCellLine + json::json_string_size(cell.as_string());
  if (cell.is_number() || cell.is_null() || cell.is_bool()) return kCellLine + kNumberText;
  // Nested values are not what tables hold; each of their lines is indented eight more.
  return kCellLine + 5 * json::to_text(cell, json::WriteOptions::pretty_print()).size();
}

// `held` follows capacities, since spare slots take memory too, while `text` follows the contents
// that would be written.
TablesBytes tables_bytes(const std::vector<Table>& tables) {
  TablesBytes b;
  for (const Table& t : tables) {
    b.held += sizeof(Table) + string_heap(t.name) + t.columns.capacity() * sizeof(std::string) +
              t.rows.capacity() * sizeof(std::vector<json::Value>);
    // The object's lines: its name, headings and the brackets around its rows.
    b.text += 64 + json::json_string_size(t.name);
    for (const std::string& c : t.columns) {
      b.held += string_heap(c);
      b.text += 8 + json::json_string_size(c);
    }
    for (const auto& row : t.rows) {
      b.held += row.capacity() * sizeof(json::Value);
      // A row of two number cells adds 2 * 10 for its brackets and 2 * 34 for its cells, 88 bytes
      // in all.
      b.text += 2 * kCellLine;  // the row's brackets
      for (const json::Value& cell : row) {
        b.held += cell_heap(cell);
        b.text += cell_text_bound(cell);
      }
    }
  }
  return b;
}

// The name is copied into the metadata first, because the table is moved away on the next step.
void AnalysisResult::add_table(Table table) {
  meta.tables.push_back(table.name);
  tables.push_back(std::move(table));
}

AnalysisResult AnalysisResult::with_column(std::string name, EntityKind entity, ColumnKind kind,
                                             std::string description, ColumnData values) && {
  add_column(std::move(name), entity, std::move(kind), std::move(description), std::move(values));
  // Inside the method *this is an lvalue even when called on a temporary; without the move the
  // whole result, columns included, would be copied.
  return std::move(*this);
}

AnalysisResult AnalysisResult::with_table(Table table) && {
  add_table(std::move(table));
  return std::move(*this);
}

// Setting a name again replaces its value and also clears any null summary stored by
// set_null_stat.
void AnalysisResult::set_stat(std::string name, double value) {
  meta.stats.insert_or_assign(std::move(name), Stat{value, std::nullopt});
}

void AnalysisResult::set_null_stat(std::string name, double value, std::optional<NullSummary> null) {
  meta.stats.insert_or_assign(std::move(name), Stat{value, std::move(null)});
}

AnalysisResult AnalysisResult::with_stat(std::string name, double value) && {
  set_stat(std::move(name), value);
  return std::move(*this);
}

std::string format_number(double x) { return format::rounded(x, format::RoundedStyle::result()); }

}  // namespace zorva::analysis::result
