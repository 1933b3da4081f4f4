/*
 * Turns CSV and JSON Lines files into batches of RecordEntry for a RecordReceiver, and picks
 * declared fields out of records that are already parsed. Both readers hand over cells in the
 * order of the declared fields, number records from zero in file order, and flush a batch when it
 * reaches a record or byte limit. A fault inside one record usually travels in that entry's error,
 * while faults of the file, the header or the field policy end the read. The helpers in sources
 * apply the same cell rules to single records, including those of node-link graphs.
 */
#include "zorva/import/records.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "records_csv.h"
#include "text.h"

namespace zorva::import::table {

std::string_view entity_name(Entity e) { return e == Entity::Nodes ? "nodes" : "edges"; }

// Arrays and objects have no scalar form, so their compact JSON is written to scratch and the
// value is made from that. Keep scratch alive and unchanged while the result is in use, and don't
// share one scratch between two values held at once.
convert::FieldValue field_value(const Cell& cell, std::string& scratch) {
  using F = convert::FieldValue;
  switch (cell.kind) {
    case Cell::Kind::Missing: return F::missing();
    case Cell::Kind::Text: return F::of_text(cell.text);
    case Cell::Kind::Json: break;
  }
  const json::Value& v = cell.value;
  switch (v.kind()) {
    case json::Value::Kind::Null: return F::json_null();
    case json::Value::Kind::Bool: return F::json_bool(v.as_bool());
    case json::Value::Kind::U64: return F::json_u64(v.as_u64());
    case json::Value::Kind::I64: return F::json_i64(v.as_i64());
    case json::Value::Kind::F64: return F::json_f64(v.as_f64());
    case json::Value::Kind::String: return F::json_string(v.as_string());
    case json::Value::Kind::Array:
      scratch = json::to_compact(v);
      return F::json_array(scratch);
    case json::Value::Kind::Object:
      scratch = json::to_compact(v);
      return F::json_object(scratch);
  }
  return F::missing();
}

namespace {

bool cancelled(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

DatasetError not_utf8(const std::filesystem::path& path) {
  return sources::read_error(path, IoError::other("stream did not contain valid UTF-8", EILSEQ));
}

std::string too_long_text(std::size_t limit) { return fmt::format("record exceeds {} bytes", limit); }

}  // namespace

// Reads one line straight into cells, without building the whole object first. A declared field
// that is absent stays missing, which differs from one present as null. If a key occurs twice in
// the object, the later value overwrites the earlier. On a parse error the cells are emptied and
// undeclared stays empty, so such a line never triggers the undeclared-field policy.
JsonLine parse_json_line(std::span<const std::string> fields, std::string_view line) {
  JsonLine out;
  out.cells.assign(fields.size(), Cell::missing());
  // A set, so a name repeated within one line is reported once, and in sorted order.
  std::set<std::string> undeclared;
  json::TextReader r(line);
  bool ok = r.read_map("a map", [&](auto& map) {
    std::string_view key;
    for (;;) {
      json::Next n = map.next_key(key);
      if (n == json::Next::End) return true;
      if (n == json::Next::Fail) return false;
      std::size_t first = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == key) {
          first = i;
          break;
        }
      }
      if (first == fields.size()) {
        undeclared.emplace(key);
        // The value has to be consumed even when unwanted, or the reader would not stand at the
        // next key.
        if (!map.skip_value()) return false;
        continue;
      }
      // key is a view handed out by the reader, so the name is copied before reading the value
      // moves the reader on.
      std::string name(key);
      json::Value v;
      if (!map.next_value([&](auto& de) { return de.read_value(v); })) return false;
      // A field may be declared more than once, and each occurrence gets the value. With fields
      // id, w, id, the key "id" starts at index 0 and fills cells 0 and 2.
      for (std::size_t i = first; i < fields.size(); ++i) {
        if (fields[i] == name) out.cells[i] = Cell::of_json(v);
      }
    }
  });
  // Checks that nothing follows the object, so a line holding two objects is an error.
  if (ok) ok = r.end();
  if (!ok) {
    out.cells.clear();
    out.error = "JSON parse error: " + r.error().text();
    return out;
  }
  out.undeclared.assign(undeclared.begin(), undeclared.end());
  return out;
}

// The header is settled in full before any record is read: its names are checked, bound to the
// declared fields and tested against the undeclared policy. After that a row with a wrong field
// count, an excess length or bad text becomes an entry with an error, while a failure of the CSV
// reader itself ends the read.
DatasetResult<void> read_delimited(const TableRead& t, char delimiter, RecordReceiver& receiver) {
  auto input = sources::open_reader(t.path, t.counter);
  if (!input) return zorva::fail(std::move(input.error()));
  CsvReader csv(*input, delimiter, kMaxCsvRecordBytes);
  const std::string path = t.path.string();
  CsvRecord rec;

  auto head = csv.next(rec);
  if (!head) return zorva::fail(DatasetError::validation(path + ": " + head.error().text()));
  std::vector<std::string> header;
  // An empty file has no header, which leaves every declared field unbound.
  if (*head) {
    if (rec.too_long) return zorva::fail(DatasetError::validation(path + ": " + too_long_text(kMaxCsvRecordBytes)));
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (!text::is_utf8(rec.field(i))) {
        return zorva::fail(
            DatasetError::validation(fmt::format("{}: header field {} is not valid UTF-8", path, i + 1)));
      }
      header.emplace_back(rec.field(i));
    }
  }

  // The last column of a repeated name is the one read.
  std::map<std::string_view, std::size_t> position;
  // The map's keys are views into header, so header must not change from here on. For the header
  // "id,w,id", id is bound to column 2.
  for (std::size_t i = 0; i < header.size(); ++i) position[header[i]] = i;
  std::vector<std::optional<std::size_t>> bindings;
  for (const auto& f : t.fields) {
    auto it = position.find(f);
    // A declared field without a column gets an empty binding, which csv_fields turns into a
    // missing cell.
    bindings.push_back(it == position.end() ? std::nullopt : std::optional(it->second));
  }
  for (const auto& name : header) {
    if (std::find(t.fields.begin(), t.fields.end(), name) != t.fields.end()) continue;
    if (t.undeclared == spec::UndeclaredPolicy::Review) {
      return zorva::fail(DatasetError::validation(
          fmt::format("{}: column `{}` is not declared; declare it or set undeclared_fields to `ignore`", path, name)));
    }
    // Counted once per column here, whereas read_jsonl counts the lines that carry the name.
    receiver.note_undeclared_field(entity_name(t.entity), name, 1);
  }

  std::vector<RecordEntry> batch;
  batch.reserve(std::min<std::size_t>(kBatchRecords, 1024));
  std::size_t batch_bytes = 0;
  std::uint64_t ordinal = 0;
  std::vector<std::string_view> fields;
  for (;;) {
    auto more = csv.next(rec);
    if (!more) return zorva::fail(DatasetError::validation(path + ": " + more.error().text()));
    if (!*more) break;
    RecordEntry e;
    // Records with errors take an ordinal too, so ordinals keep matching positions in the file.
    e.ordinal = ordinal++;
    e.line = rec.line;
    if (rec.too_long) {
      e.error = "CSV parse error: " + too_long_text(kMaxCsvRecordBytes);
    } else if (rec.size() != header.size()) {
      // This check also protects csv_fields, which indexes the record with column numbers taken
      // from the header.
      e.error = fmt::format("record has {} fields, header has {}", rec.size(), header.size());
    } else {
      fields.clear();
      // These views point into rec and hold only until the next call of csv.next. csv_fields
      // copies the text it keeps.
      for (std::size_t i = 0; i < rec.size(); ++i) fields.push_back(rec.field(i));
      auto cells = sources::csv_fields(fields, header, bindings);
      if (cells) {
        for (const auto& c : *cells) batch_bytes += c.text.size();
        e.cells = std::move(*cells);
      } else {
        e.error = std::move(cells.error());
      }
    }
    batch.push_back(std::move(e));
    if (batch.size() >= kBatchRecords || batch_bytes >= kBatchBytes) {
      // Cancellation is looked at only when a full batch is ready, not for each record.
      if (cancelled(t.cancel)) return zorva::fail(DatasetError::cancelled());
      if (auto r = receiver.accept(t.entity, batch); !r) return r;
      batch.clear();
      batch_bytes = 0;
    }
  }
  // The remainder is handed over even when it is empty, so a receiver must accept an empty batch.
  return receiver.accept(t.entity, batch);
}

// Splits the input into lines itself, collects them, and parses each collected batch in parallel.
// Bytes that are not UTF-8 and lines over the limit end the whole read, while a line that is
// merely bad JSON becomes an entry with an error.
DatasetResult<void> read_jsonl(const TableRead& t, RecordReceiver& receiver) {
  auto input = sources::open_reader(t.path, t.counter);
  if (!input) return zorva::fail(std::move(input.error()));
  const std::string path = t.path.string();

  struct Line {
    std::uint64_t number;
    std::string text;
  };
  std::vector<Line> lines;
  std::size_t lines_bytes = 0;
  std::uint64_t ordinal = 0;
  std::map<std::string, std::uint64_t> ignored;

  auto flush = [&]() -> DatasetResult<void> {
    if (cancelled(t.cancel)) return zorva::fail(DatasetError::cancelled());
    std::vector<JsonLine> parsed(lines.size());
    // Each task writes only its own slot of parsed, so no lock is needed. Ordinals, policy checks
    // and counts wait for the sequential loop below, which keeps them in file order.
    tbb::parallel_for(std::size_t{0}, lines.size(),
                      [&](std::size_t i) { parsed[i] = parse_json_line(t.fields, lines[i].text); });
    std::vector<RecordEntry> batch;
    batch.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (auto& name : parsed[i].undeclared) {
        if (t.undeclared == spec::UndeclaredPolicy::Review) {
          return zorva::fail(DatasetError::validation(fmt::format(
              "{}:{}: field `{}` is not declared; declare it or set undeclared_fields to `ignore`", path,
              lines[i].number, name)));
        }
        ++ignored[name];
      }
      RecordEntry e;
      e.ordinal = ordinal++;
      e.line = lines[i].number;
      e.cells = std::move(parsed[i].cells);
      e.error = std::move(parsed[i].error);
      batch.push_back(std::move(e));
    }
    lines.clear();
    lines_bytes = 0;
    return receiver.accept(t.entity, batch);
  };

  std::string chunk(65536, '\0');
  std::string current;
  std::uint64_t line_no = 1;
  bool at_end = false;
  auto finish_line = [&](bool with_lf) -> DatasetResult<void> {
    // The newline counts towards the limit. A line of exactly kMaxJsonLineBytes passes as an
    // unterminated last line but fails when a newline follows.
    if (current.size() + (with_lf ? 1 : 0) > kMaxJsonLineBytes) {
      return zorva::fail(DatasetError::limit(fmt::format("{}:{}: {}", path, line_no, too_long_text(kMaxJsonLineBytes))));
    }
    // Tested on the joined line, because a multi-byte character may be split between two chunks.
    if (!text::is_utf8(current)) return zorva::fail(not_utf8(t.path));
    // Blank lines use up a line number but no ordinal, so messages still point at the right line.
    std::uint64_t number = line_no++;
    if (text::is_blank_ascii(current)) {
      current.clear();
      return {};
    }
    lines_bytes += current.size();
    lines.push_back(Line{number, std::move(current)});
    // The string was moved from, so clear brings it back to a known empty state for the next line.
    current.clear();
    if (lines.size() >= kBatchRecords || lines_bytes >= kBatchBytes) return flush();
    return {};
  };
  while (!at_end) {
    auto n = input->read(std::span(chunk.data(), chunk.size()));
    if (!n) return zorva::fail(sources::read_error(t.path, n.error()));
    if (*n == 0) {
      at_end = true;
      // Only an unterminated last line is left over here; a file that ends in a newline adds no
      // extra line.
      if (!current.empty()) {
        if (auto r = finish_line(false); !r) return r;
      }
      break;
    }
    std::string_view data(chunk.data(), *n);
    while (!data.empty()) {
      std::size_t lf = data.find('\n');
      std::string_view part = data.substr(0, lf);
      // Checked before the append, so a huge line without a newline cannot grow current past the
      // limit.
      if (current.size() + part.size() > kMaxJsonLineBytes) {
        return zorva::fail(
            DatasetError::limit(fmt::format("{}:{}: {}", path, line_no, too_long_text(kMaxJsonLineBytes))));
      }
      current.append(part);
      // No newline in what is left of the chunk: the part stays in current and the next read
      // continues it.
      if (lf == std::string_view::npos) break;
      data.remove_prefix(lf + 1);
      if (auto r = finish_line(true); !r) return r;
    }
  }
  if (auto r = flush(); !r) return r;
  // Reported after the last batch is accepted, with totals for the whole file.
  for (const auto& [name, count] : ignored) receiver.note_undeclared_field(entity_name(t.entity), name, count);
  return {};
}

}  // namespace zorva::import::table

namespace zorva::import::sources {

// Each binding must be empty or a valid index into both record and header. Only bound columns are
// checked for UTF-8, so bad bytes in an ignored column do no harm to the record.
Result<std::vector<Cell>, std::string> csv_fields(std::span<const std::string_view> record,
                                                  std::span<const std::string> header,
                                                  std::span<const std::optional<std::size_t>> bindings) {
  std::vector<Cell> out;
  out.reserve(bindings.size());
  for (const auto& b : bindings) {
    if (!b) {
      out.push_back(Cell::missing());
      continue;
    }
    std::string_view f = record[*b];
    if (!text::is_utf8(f)) return zorva::fail("field `" + header[*b] + "` is not valid UTF-8");
    out.push_back(Cell::of_text(std::string(f)));
  }
  return out;
}

std::vector<Cell> jsonl_fields(const json::Value& object, std::span<const std::string> fields) {
  std::vector<Cell> out;
  out.reserve(fields.size());
  for (const auto& name : fields) {
    const json::Value* v = object.find(name);
    out.push_back(v ? Cell::of_json(*v) : Cell::missing());
  }
  return out;
}

std::string compact_json(const json::Value& v) { return json::to_compact(v); }

// The number 7 becomes the string "7", but null stays null rather than turning into the text
// "null".
json::Value stringify(const json::Value& v) {
  if (v.is_null() || v.is_string()) return v;
  return json::Value(compact_json(v));
}

// The order of the branches matters. An edge's id is always made text, a node's id may be replaced
// by its position, and only then do the plain id, source and target rules apply. Those names are
// read from the record itself and never from properties.
std::vector<Cell> node_link_fields(const json::Value& record, const json::Value* properties, std::uint64_t position,
                                   std::span<const std::string> fields, const NodeLinkRecordOptions& options) {
  std::vector<Cell> out;
  out.reserve(fields.size());
  const bool nodes = options.entity == table::Entity::Nodes;
  for (const auto& name : fields) {
    if (name == "id" && !nodes) {
      const json::Value* v = record.find("id");
      out.push_back(v ? Cell::of_json(stringify(*v)) : Cell::missing());
    } else if (name == "id" && options.nodes_by_index) {
      out.push_back(Cell::of_json(json::Value(position)));
    } else if (name == "id" || name == "source" || name == "target") {
      const json::Value* v = record.find(name);
      if (!v) {
        out.push_back(Cell::missing());
      } else {
        out.push_back(Cell::of_json(options.ids_as_text ? stringify(*v) : *v));
      }
    } else {
      // Properties win over the record when both have the name; the record is the fallback, also
      // when properties is not an object.
      const json::Value* v = properties && properties->is_object() ? properties->find(name) : nullptr;
      if (!v) v = record.find(name);
      if (!v) {
        out.push_back(Cell::missing());
      } else {
        out.push_back(Cell::of_json(options.text_properties.contains(name) ? stringify(*v) : *v));
      }
    }
  }
  return out;
}

// Absent and null both give an empty optional. The string "5" and the number 5 give the same text,
// so the JSON type is lost here.
std::vector<std::vector<std::optional<std::string>>> probe_texts(std::span<const json::Value> objects,
                                                                  std::span<const std::string> fields) {
  std::vector<std::vector<std::optional<std::string>>> out;
  out.reserve(objects.size());
  for (const auto& obj : objects) {
    auto& row = out.emplace_back();
    row.reserve(fields.size());
    for (const auto& name : fields) {
      const json::Value* v = obj.find(name);
      if (!v || v->is_null()) {
        row.emplace_back();
      } else if (v->is_string()) {
        row.emplace_back(v->as_string());
      } else {
        row.emplace_back(compact_json(*v));
      }
    }
  }
  return out;
}

std::vector<store::schema::FieldDef> nullable_field_defs(std::span<const std::pair<std::string, PropType>> columns) {
  using SP = store::schema::PropType;
  std::vector<store::schema::FieldDef> out;
  out.reserve(columns.size());
  for (const auto& [name, type] : columns) {
    // Timestamps carry a unit and a time zone, so they are built separately. The other kinds are
    // cast by number, which requires both Kind enums to keep the same numbering.
    SP t = type.kind == PropType::Kind::Timestamp ? SP::timestamp(type.unit, type.tz)
                                                  : SP::of(static_cast<SP::Kind>(type.kind));
    out.push_back(store::schema::FieldDef{name, std::move(t), true});
  }
  return out;
}

}  // namespace zorva::import::sources
