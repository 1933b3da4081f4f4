/*
 * Samples the first records of a CSV or JSON lines file and derives from them a proposed type for
 * each column, the columns that may serve as ID, source, target or label, and an estimated record
 * count. probe_table stats the file, has one of the two samplers fill a Sample, then walks that
 * column by column. Both samplers leave columns of equal length, with an absent cell where a
 * record has no value, and the later steps index by row on that basis. A candidate type is tested
 * by running value_to_declared over the sampled cells.
 */
#include "zorva/import/table_probe.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "zorva/base/utf8.h"
#include "values/convert.h"
#include "values/text.h"
#include "csv/csv_table.h"
#include "records/table_readers.h"
#include "sink/graph_sink.h"
#include "zorva/import/sources.h"

namespace zorva::import::dialect {

namespace {

// A column's cells as sampled: present text or absent.
using Cells = std::vector<std::optional<std::string>>;

// The vectors run in parallel: index k is the same column in names, columns and values. For CSV,
// values stays empty, so it may be indexed only for JSON lines.
struct Sample {
  std::vector<std::string> names;
  std::vector<Cells> columns;
  // JSON lines: each column's members as parsed, beside their texts.
  std::vector<std::vector<json::Value>> values;
  // While this is 0, probe_table computes no record estimate, since it divides by it.
  std::uint64_t sampled_bytes = 0;
};

// Full Unicode lower-casing maps only one non-ASCII character onto an ASCII letter of
// the role words: the Kelvin sign (U+212A) onto k. Any other non-ASCII byte cannot match.
std::string role_key(std::string_view name) {
  std::string out = utf8::ascii_lower(name);
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  // Each pass removes one three-byte sequence, and the k put in its place shares no byte with it,
  // so the loop ends.
  for (std::size_t p; (p = out.find(kKelvin)) != std::string::npos;) out.replace(p, kKelvin.size(), "k");
  return out;
}

// Reads the header and then up to limit records through a single reused batch. The header fixes
// the number of columns; an error in the header or in a sampled record fails the whole sample.
DatasetResult<Sample> sample_csv(const std::filesystem::path& path, char delimiter, std::size_t limit) {
  auto input = sources::open_reader(path, sources::make_counter());
  if (!input) return zorva::fail(std::move(input.error()));
  table::CsvSplitter csv(*input, delimiter, table::kMaxCsvRecordBytes);
  const std::string p = path.string();
  table::CsvBatch batch;
  auto unreadable = [&](const table::CsvBatch::Record& rec) -> std::optional<DatasetError> {
    if (rec.too_long) {
      return DatasetError::validation(
          fmt::format("{}: line {}: record exceeds {} bytes", p, rec.line, table::kMaxCsvRecordBytes));
    }
    // Checked before a field is copied into the sample, so names and cells hold valid UTF-8 only.
    // Fields are numbered from 1 in the message.
    for (std::size_t i = 0; i < rec.fields; ++i) {
      if (!utf8::valid(batch.field(rec, i))) {
        return DatasetError::validation(fmt::format("{}: line {}: field {} is not valid UTF-8", p, rec.line, i + 1));
      }
    }
    return std::nullopt;
  };
  // One record at a time, every column kept.
  auto next = [&]() {
    // Emptying the batch first keeps it to one record, so records.back() is the record just read.
    // Views and references into the previous record must not be used after this.
    batch.bytes.clear();
    batch.ends.clear();
    batch.records.clear();
    return csv.next(batch, {}, true);
  };
  Sample s;
  auto head = next();
  if (!head) return zorva::fail(DatasetError::validation(p + ": " + head.error().text()));
  // Input without even a header is no error: it gives a sample without columns.
  if (!*head) return s;
  if (auto e = unreadable(batch.records.back())) return zorva::fail(std::move(*e));
  // Names are copied into strings because the next read overwrites the batch they point into.
  for (std::size_t i = 0; i < batch.records.back().fields; ++i) s.names.emplace_back(batch.field(batch.records.back(), i));
  s.columns.resize(s.names.size());
  for (std::size_t n = 0; n < limit; ++n) {
    auto more = next();
    if (!more) return zorva::fail(DatasetError::validation(p + ": " + more.error().text()));
    if (!*more) break;
    const auto& rec = batch.records.back();
    if (auto e = unreadable(rec)) return zorva::fail(std::move(*e));
    // Under a header of three columns, the record "a,b" gets an absent third cell, and the fourth
    // field of "a,b,c,d" is ignored. An absent cell is not the same as a present empty one.
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      if (k < rec.fields) {
        s.columns[k].emplace_back(std::string(batch.field(rec, k)));
      } else {
        s.columns[k].emplace_back();
      }
    }
    s.sampled_bytes = rec.offset;
  }
  return s;
}

// Splits the input into lines by hand, parses each as one object, and adds a column whenever a new
// key turns up. The limit counts lines, blank ones included, so fewer than limit records may come
// back.
DatasetResult<Sample> sample_jsonl(const std::filesystem::path& path, std::size_t limit) {
  auto input = sources::open_reader(path, sources::make_counter());
  if (!input) return zorva::fail(std::move(input.error()));
  Sample s;
  // Maps a key to its column position. Columns stand in order of first appearance; keys new in the
  // same record follow the sorted order of the parsed map.
  std::map<std::string, std::size_t, std::less<>> index;
  std::uint64_t records = 0;
  std::string chunk(65536, '\0');
  std::string line;
  std::size_t pos = 0, len = 0;
  bool eof = false;
  for (std::size_t n = 0; n < limit; ++n) {
    // One line, its line feed (and a carriage return before it) removed.
    line.clear();
    // Tells an empty line, which still consumed a line feed, from the end of the input. A last
    // line without a line feed also sets it and is processed.
    bool got_any = false;
    for (;;) {
      if (pos == len) {
        if (eof) break;
        auto r = input->read(std::span(chunk.data(), chunk.size()));
        if (!r) return zorva::fail(DatasetError::io(path, r.error()));
        if (*r == 0) {
          eof = true;
          break;
        }
        pos = 0, len = *r;
      }
      got_any = true;
      std::string_view data(chunk.data() + pos, len - pos);
      std::size_t lf = data.find('\n');
      std::string_view part = data.substr(0, lf);
      // Tested before the append, so a line running over many chunks never grows past the limit in
      // memory.
      if (line.size() + part.size() > table::kMaxJsonLineBytes) {
        return zorva::fail(DatasetError::limit(
            fmt::format("{}:{}: record exceeds {} bytes", path.string(), n + 1, table::kMaxJsonLineBytes)));
      }
      line.append(part);
      // The line goes on in the next chunk: what was read stays in line, and pos == len forces
      // another read.
      if (lf == std::string_view::npos) {
        pos = len;
        continue;
      }
      pos += lf + 1;
      break;
    }
    if (!got_any) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::valid(line)) {
      return zorva::fail(DatasetError::io(path, IoError::other("stream did not contain valid UTF-8", EILSEQ)));
    }
    // Blank lines are counted too, since they take up room in the file that the estimate has to
    // cover. The 1 is the line feed.
    s.sampled_bytes += line.size() + 1;
    if (utf8::trim_white_space(line).empty()) continue;
    auto obj = json::from_text<std::map<std::string, json::Value>>(line);
    if (!obj) return zorva::fail(DatasetError::validation("JSON: " + table::json_fault_text(obj.error(), n + 1, 0)));
    for (auto& [key, value] : *obj) {
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, s.names.size()).first;
        s.names.push_back(key);
        // A key first seen after three records starts with three absent cells, so that its own
        // value lands in row 3, counted from 0.
        s.columns.emplace_back(records, std::nullopt);
        s.values.emplace_back(records);
      }
      Cells& col = s.columns[it->second];
      col.resize(records);
      s.values[it->second].resize(records);
      if (value.is_null()) {
        col.emplace_back();
      } else if (value.is_string()) {
        col.emplace_back(value.as_string());
      } else {
        col.emplace_back(sources::compact_json(value));
      }
      // The move comes last because the cell's text is made from the value above.
      s.values[it->second].push_back(std::move(value));
    }
    ++records;
    // Pads the columns whose key this record lacks. Without it the columns would differ in length
    // and rows would no longer line up.
    for (auto& col : s.columns) col.resize(records);
    for (auto& col : s.values) col.resize(records);
  }
  return s;
}

}  // namespace

DatasetResult<void> check_property_count(std::string_view source, std::string_view entity, std::size_t count) {
  return graphsink::check_property_count(source, entity, count);
}

// Text and categorical columns are left out because they can hold an empty text as a value.
bool takes_empty_as_null(const ColumnPreview& column) {
  return column.empties > 0 && column.proposed != "utf8" && column.proposed != "categorical";
}

// The whole name has to match a word, in any ASCII letter case: "From" gives source, while
// "order_id" gives nothing. The words in the table must be lower-case, as role_key lowers only the
// column name.
std::optional<std::string_view> suggested_role(std::string_view column) {
  struct Words {
    std::string_view role;
    std::initializer_list<std::string_view> words;
  };
  static const Words kRoles[] = {
      {"id", {"id", "key", "_id", "node_id"}},
      {"source", {"src", "from", "_from", "source", "source_id"}},
      {"target", {"to", "dst", "_to", "target", "target_id"}},
      {"label", {"name", "label", "title"}},
  };
  std::string key = role_key(column);
  for (const auto& r : kRoles) {
    for (auto w : r.words) {
      if (key == w) return r.role;
    }
  }
  return std::nullopt;
}

DatasetResult<TableProbe> probe_table(const std::filesystem::path& path, decl::SourceFormat format, std::size_t limit,
                                      std::span<const std::string> null_tokens) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zorva::fail(DatasetError::io(path, IoError::last()));
  TableProbe probe;
  probe.path = path.string();
  probe.format = format;
  probe.file_bytes = static_cast<std::uint64_t>(st.st_size);
  probe.gzip = sources::is_gzip(path);

  DatasetResult<Sample> sample = Sample{};
  if (format == decl::SourceFormat::Csv) {
    auto head = sources::read_head(path, kProbeHeadBytes);
    if (!head) return zorva::fail(std::move(head.error()));
    char delim = convert::guess_delimiter(*head);
    probe.delimiter = std::string(1, delim);
    sample = sample_csv(path, delim, limit);
  } else {
    sample = sample_jsonl(path, limit);
  }
  if (!sample) return zorva::fail(std::move(sample.error()));

  const bool jsonl = format == decl::SourceFormat::Jsonl;
  for (std::size_t k = 0; k < sample->names.size(); ++k) {
    // A text that is a null token is a null, as the import reads it (JSON values never are).
    std::vector<std::optional<std::string_view>> cells;
    cells.reserve(sample->columns[k].size());
    for (const auto& c : sample->columns[k]) {
      const bool null = !c || (!jsonl && convert::is_null_token(*c, null_tokens));
      cells.push_back(null ? std::nullopt : std::optional<std::string_view>(*c));
    }
    // The import's own conversion of every sampled cell decides what it reads.
    std::vector<table::Cell> raw;
    raw.reserve(cells.size());
    for (std::size_t r = 0; r < cells.size(); ++r) {
      if (jsonl) {
        // Only the parsed value is moved out; the cell's text in columns stays, so the views in
        // cells remain valid.
        raw.push_back(table::Cell::of_json(std::move(sample->values[k][r])));
      } else {
        const auto& c = sample->columns[k][r];
        raw.push_back(c ? table::Cell::of_text(*c) : table::Cell::missing());
      }
    }
    // The proposal is made from the present, non-empty cells: an empty field of a delimited
    // table proposed as a number or a boolean is read as null once the empty text is among
    // the null tokens, which the dialog then lists (a JSON string never is null).
    const ReadsAs reads_as = [&](const PropType& type) {
      std::string scratch;
      const bool text = type.kind() == PropType::Kind::Utf8 || type.kind() == PropType::Kind::Categorical;
      return std::all_of(raw.begin(), raw.end(), [&](const table::Cell& cell) {
        // With cells "1", "" and "3", int64 passes even if the empty text is not a null token yet.
        // For text types the empty cell takes the normal conversion.
        if (!jsonl && !text && cell.kind == table::Cell::Kind::Text && cell.text.empty()) return true;
        return convert::value_to_declared(table::field_value(cell, scratch), type, true, null_tokens).has_value();
      });
    };
    probe.columns.push_back(infer_column_type(sample->names[k], cells, reads_as));
    if (auto role = suggested_role(sample->names[k])) probe.roles.emplace(std::string(*role), sample->names[k]);
  }
  // Any column would do, as all have one cell per sampled record.
  probe.sampled_records = sample->columns.empty() ? 0 : sample->columns[0].size();
  if (sample->sampled_bytes > 0) {
    // The product of file size and record count can exceed 64 bits, and multiplying before
    // dividing keeps the precision. For 1000 records in 50,000 sampled bytes, a file of 10,000,000
    // bytes is estimated at 200,000 records.
    unsigned __int128 total = probe.file_bytes;
    // The size on disk is the compressed one, so a gzip file is taken to expand fourfold; the
    // example above would give 800,000.
    if (probe.gzip) total *= 4;
    total = total * probe.sampled_records / sample->sampled_bytes;
    probe.estimated_records = total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
  }
  return probe;
}

}  // namespace zorva::import::dialect
