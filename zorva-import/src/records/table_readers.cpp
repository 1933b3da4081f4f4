/*
 * Reads delimited and JSON-lines tables into batches of records, hands them to a receiver in input
 * order, and turns already parsed records into cells for other callers. The delimited path binds
 * declared fields to header columns, then runs a pipeline whose reading and taking steps are
 * serial and whose converting step is parallel. The JSON-lines path gathers lines, parses a batch
 * in parallel and hands it on before reading further. A malformed record usually travels on with
 * an error text in place of its cells, while a read failure, a refusal by the receiver or a
 * cancellation ends the whole read. Both paths announce a batch's size through `ahead` before the
 * receiver gets it, so the receiver can refuse early.
 */
#include "records/table_readers.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "values/text.h"
#include "csv/csv_table.h"

namespace zorva::import::table {

std::string_view entity_name(Entity e) { return e == Entity::Nodes ? "nodes" : "edges"; }

// The path is converted lossily, so a file name that is not valid UTF-8 still gives a printable
// place. For a delimited or JSON-lines record the location is its line, as in `nodes.csv:12`.
std::string TablePlaces::place(Entity entity, std::uint64_t location) const {
  return fmt::format("{}:{}", utf8::lossy((entity == Entity::Nodes ? nodes_ : edges_).native()), location);
}

// Arrays and objects are rendered as compact JSON into the caller's `scratch`, so a second call
// with the same `scratch` overwrites the text of the first. The other kinds leave `scratch`
// untouched.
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

// A null flag means the read cannot be cancelled. Relaxed order is enough because no other data is
// published through the flag.
bool cancelled(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

DatasetError not_utf8(const std::filesystem::path& path) {
  return sources::read_error(path, IoError::other("stream did not contain valid UTF-8", EILSEQ));
}

std::string too_long_text(std::size_t limit) { return fmt::format("record exceeds {} bytes", limit); }

}  // namespace

std::string json_fault_text(const json::Error& e, std::uint64_t line, std::uint64_t column) {
  if (!e.has_position()) return e.message();
  return fmt::format("{} at line {} column {}", e.message(), line + e.line() - 1,
                     e.line() == 1 ? column + e.column() : e.column());
}

// Builds one chain of positions per distinct name, so that a field declared twice is filled from a
// single lookup. `first_` holds the head of each chain, and `next_` leads to the next position or
// to the number of fields, which ends the chain. For the fields a, b, a, `first_` is {0, 1} and
// `next_` is {2, 3, 3}.
JsonFields::JsonFields(std::span<const std::string> fields) : next_(fields.size(), fields.size()) {
  names_.reserve(fields.size());
  // Tail of each name's chain, indexed like `first_`; it is needed only while the chains are
  // built.
  std::vector<std::size_t> last;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto [at, added] = names_.insert(fields[i]);
    if (added) {
      first_.push_back(i);
      last.push_back(i);
    } else {
      next_[last[at]] = i;
      last[at] = i;
    }
  }
}

// Returns `size()` for an undeclared name, the same value that ends a chain, so a loop over the
// chain simply does not run.
std::size_t JsonFields::first(std::string_view name) const {
  const auto at = names_.find(name);
  return at ? first_[*at] : size();
}

// Parses one line into cells laid out by declared field; fields the object lacks stay missing. It
// touches nothing outside its own result, which lets the JSON-lines reader call it for many lines
// at once.
JsonLine parse_json_line(const JsonFields& fields, std::string_view line, std::uint64_t number) {
  JsonLine out;
  out.cells.assign(fields.size(), Cell::missing());
  // A set, so an undeclared key repeated within one object is reported once for the line, and the
  // names come out sorted.
  std::set<std::string> undeclared;
  json::TextReader r(line);
  bool ok = r.read_map("a map", [&](auto& map) {
    std::string_view key;
    for (;;) {
      json::Next n = map.next_key(key);
      if (n == json::Next::End) return true;
      if (n == json::Next::Fail) return false;
      const std::size_t first = fields.first(key);
      if (first == fields.size()) {
        undeclared.emplace(key);
        if (!map.skip_value()) return false;
        continue;
      }
      json::Value v;
      if (!map.next_value([&](auto& de) { return de.read_value(v); })) return false;
      // The value is parsed once and copied to each position declared under this name. When the
      // object repeats a key, the later value overwrites the earlier one.
      for (std::size_t i = first; i < fields.size(); i = fields.next(i)) out.cells[i] = Cell::of_json(v);
    }
  });
  if (ok) ok = r.end();
  if (!ok) {
    // Cells filled before the error was met are dropped, so a failed line carries no partial
    // record. Its undeclared names are not reported either.
    out.cells.clear();
    out.error = "JSON parse error: " + json_fault_text(r.error(), number, 0);
    return out;
  }
  out.undeclared.assign(undeclared.begin(), undeclared.end());
  return out;
}

namespace {

// The raw records of one batch of a delimited table and, once converted, its rows.
struct DelimitedBatch {
  enum State : std::uint8_t { Unchecked, Valid, Invalid };
  CsvBatch csv;
  std::vector<State> state;         // per record
  std::vector<std::string> errors;  // per record, when invalid
  std::uint64_t first_ordinal = 0;
  bool full = false;                // ended at a limit rather than at the end of the table
  std::optional<DatasetError> failure;  // read error: handed on instead of the batch
  std::unique_ptr<StagedReceiver::Converted> converted;
};

// The columns a delimited table's declared fields are bound to.
struct DelimitedColumns {
  std::vector<std::string> header;
  std::vector<std::optional<std::size_t>> bindings;  // per declared field
  std::vector<std::uint8_t> wanted;                  // per column

  // Sums the bytes of record i's declared fields. A column bound to two declared fields counts
  // twice, as it becomes two values.
  std::size_t bound_bytes(const DelimitedBatch& b, std::size_t i) const {
    std::size_t n = 0;
    for (const auto& c : bindings) {
      if (c) n += b.csv.field(b.csv.records[i], *c).size();
    }
    return n;
  }
  // Checks the bound fields of record i are UTF-8; names the first that is not.
  bool check(DelimitedBatch& b, std::size_t i) const {
    for (const auto& c : bindings) {
      if (c && !utf8::valid(b.csv.field(b.csv.records[i], *c))) {
        b.state[i] = DelimitedBatch::Invalid;
        b.errors[i] = "field `" + header[*c] + "` is not valid UTF-8";
        return false;
      }
    }
    b.state[i] = DelimitedBatch::Valid;
    return true;
  }
};

// Hands the converted batches of a staged read to a plain receiver as record entries.
class EntryBatches : public StagedReceiver {
 public:
  explicit EntryBatches(RecordReceiver& r) : receiver_(r) {}
  struct Entries : Converted {
    std::vector<RecordEntry> records;
  };
  // Copies each text into its own cell, because the reader frees the batch's raw bytes as soon as
  // this returns. A record with an error gets the error text and no cells.
  std::unique_ptr<Converted> convert(Entity, std::span<const RawRecord> records) override {
    auto out = std::make_unique<Entries>();
    out->records.resize(records.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 1024), [&](const auto& range) {
      for (std::size_t i = range.begin(); i < range.end(); ++i) {
        const RawRecord& r = records[i];
        RecordEntry& e = out->records[i];
        e.ordinal = r.ordinal;
        e.location = r.line;
        if (r.error) {
          e.error = *r.error;
          continue;
        }
        e.cells.reserve(r.fields.size());
        for (const auto& f : r.fields) {
          e.cells.push_back(f.kind == convert::FieldValue::Kind::Text ? Cell::of_text(std::string(f.text))
                                                                       : Cell::missing());
        }
      }
    });
    return out;
  }
  // The cast holds because `convert` above creates nothing but `Entries`, and the reader passes
  // back what `convert` returned.
  DatasetResult<void> take(Entity entity, Converted& batch) override {
    return receiver_.accept(entity, static_cast<Entries&>(batch).records);
  }
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) override {
    receiver_.note_undeclared_field(entity, field, count);
  }
  // Adds what the plain form needs beyond the staged one: a second copy of the texts, an entry per
  // record and a cell per field.
  DatasetResult<void> ahead(Entity entity, const BatchSize& size) override {
    BatchSize entries = size;
    entries.reader_bytes += size.bytes + size.records * sizeof(RecordEntry) + size.cells * sizeof(Cell);
    entries.raw_bytes = size.raw_bytes;
    return receiver_.ahead(entity, entries);
  }

 private:
  RecordReceiver& receiver_;
};

}  // namespace

DatasetResult<void> read_delimited(const TableRead& t, char delimiter, RecordReceiver& receiver) {
  EntryBatches staged(receiver);
  return read_delimited_staged(t, delimiter, staged);
}

DatasetResult<void> read_delimited_staged(const TableRead& t, char delimiter, StagedReceiver& receiver) {
  auto input = sources::open_reader(t.path, t.counter);
  if (!input) return zorva::fail(std::move(input.error()));
  CsvSplitter csv(*input, delimiter, kMaxCsvRecordBytes);
  const std::string path = t.path.string();
  DelimitedColumns cols;

  {
    CsvBatch head;
    // An empty input gives no header record and leaves `header` empty. The check of the ID columns
    // below then refuses the table, provided it declares any.
    auto more = csv.next(head, {}, true);
    if (!more) return zorva::fail(DatasetError::validation(path + ": " + more.error().text()));
    if (*more) {
      const auto& rec = head.records[0];
      if (rec.too_long) return zorva::fail(DatasetError::validation(path + ": " + too_long_text(kMaxCsvRecordBytes)));
      for (std::size_t i = 0; i < rec.fields; ++i) {
        if (!utf8::valid(head.field(rec, i))) {
          return zorva::fail(
              DatasetError::validation(fmt::format("{}: header field {} is not valid UTF-8", path, i + 1)));
        }
        cols.header.emplace_back(head.field(rec, i));
      }
    }
  }
  const auto& header = cols.header;

  // The last column of a repeated name is the one read.
  std::map<std::string_view, std::size_t> position;
  // The keys are views into the strings of `header`, which therefore must be complete before this
  // loop and unchanged while the map is used. For the header id, x, id, the name id maps to column
  // 2.
  for (std::size_t i = 0; i < header.size(); ++i) position[header[i]] = i;
  cols.wanted.assign(header.size(), 0);
  for (const auto& f : t.fields) {
    auto it = position.find(f);
    cols.bindings.push_back(it == position.end() ? std::nullopt : std::optional(it->second));
    if (it != position.end()) cols.wanted[it->second] = 1;
  }
  // Without its ID columns every record would be dropped, and the table would import
  // as empty.
  for (std::size_t i = 0; i < std::min(t.id_fields, t.fields.size()); ++i) {
    if (cols.bindings[i]) continue;
    return zorva::fail(DatasetError::validation(
        fmt::format("{}: the declared column `{}` is not in the header", path, t.fields[i])));
  }
  const std::unordered_set<std::string_view> declared(t.fields.begin(), t.fields.end());
  // Undeclared columns are settled from the header alone, before a record is read. Each is noted
  // with a count of 1, whereas the JSON-lines reader counts the lines that hold the field.
  for (const auto& name : header) {
    if (declared.contains(name)) continue;
    if (t.undeclared == decl::UndeclaredPolicy::Review) {
      return zorva::fail(DatasetError::validation(
          fmt::format("{}: column `{}` is not declared; declare it or set undeclared_fields to `ignore`", path, name)));
    }
    receiver.note_undeclared_field(entity_name(t.entity), name, 1);
  }

  using BatchPtr = std::shared_ptr<DelimitedBatch>;
  // Set once by the taking step and never cleared. The other steps read it to skip work whose
  // result would be discarded.
  std::atomic<bool> stop{false};
  DatasetResult<void> result;
  const std::size_t nfields = cols.bindings.size();
  // One batch for each step: read, converted, taken. Each batch is converted by all
  // threads, so more would not be faster; they would only hold rows waiting for the
  // ordered step, as many as the machine's pace let pile up, which a run under a memory
  // limit cannot foresee from one before it.
  constexpr std::size_t kTokens = 3;
  // Batches read and not converted yet: until the next one is read, these may still
  // grow into rows, and that one be read.
  std::atomic<std::size_t> unconverted{0};
  // What a batch holds as read and as the converting step lays out its fields.
  auto size_of = [&](const DelimitedBatch& b) {
    const std::uint64_t n = b.csv.records.size();
    BatchSize z;
    z.records = n;
    z.cells = n * nfields;
    z.bytes = b.csv.bytes.size();
    z.reader_bytes = n * sizeof(RawRecord) + z.cells * sizeof(convert::FieldValue);
    z.in_flight = unconverted.load() + 1;
    z.raw_bytes = b.csv.bytes.capacity() + b.csv.ends.capacity() * sizeof(std::size_t) +
                  b.csv.records.capacity() * sizeof(CsvBatch::Record) +
                  n * (sizeof(DelimitedBatch::State) + sizeof(std::string));
    return z;
  };
  // One layout for each batch the converting step may hold at once.
  using Layout = std::pair<std::vector<convert::FieldValue>, std::vector<RawRecord>>;
  // Spare layouts shared by converting threads. The lock covers only the move in or out, not the
  // conversion, and an empty store hands out a new layout instead of waiting.
  struct Layouts {
    std::mutex mutex;
    std::vector<Layout> kept;
    Layout take() {
      std::lock_guard lock(mutex);
      if (kept.empty()) return {};
      Layout l = std::move(kept.back());
      kept.pop_back();
      return l;
    }
    void give(Layout l) {
      std::lock_guard lock(mutex);
      kept.push_back(std::move(l));
    }
  } layouts;
  std::uint64_t ordinal = 0;
  bool at_end = false;
  // A batch is handed on at 32,768 records, once its valid records' declared fields hold
  // 16 MiB, or once its records have 131,072 fields. Until the fields' plain sum reaches
  // the bytes, no UTF-8 check can matter for the bound, so the checks wait for the
  // converting step.
  auto read_batch = [&]() {
    auto b = std::make_shared<DelimitedBatch>();
    b->first_ordinal = ordinal;
    b->csv.records.reserve(kBatchRecords);
    std::size_t bytes = 0, weighed = 0;
    bool exact = false;
    auto invalid = [&](std::size_t i, std::string text) {
      b->state[i] = DelimitedBatch::Invalid;
      b->errors[i] = std::move(text);
    };
    for (;;) {
      auto more = csv.next(b->csv, cols.wanted);
      if (!more) {
        // The failure travels in the batch rather than being returned at once, so earlier batches
        // are still taken first. The records already read into this batch are not handed on.
        b->failure = DatasetError::validation(path + ": " + more.error().text());
        at_end = true;
        return b;
      }
      if (!*more) {
        at_end = true;
        return b;
      }
      // Invalid records use up an ordinal too, so record i of the batch is always `first_ordinal +
      // i`. If the first batch has 32,768 records, the second starts at ordinal 32,768.
      ++ordinal;
      const std::size_t i = b->csv.records.size() - 1;
      b->state.push_back(DelimitedBatch::Unchecked);
      b->errors.emplace_back();
      const auto& rec = b->csv.records[i];
      if (rec.too_long) {
        invalid(i, "CSV parse error: " + too_long_text(kMaxCsvRecordBytes));
      } else if (rec.fields != header.size()) {
        // A record with the wrong number of fields stays in the batch as an error, but its fields
        // are dropped so that they take no room.
        invalid(i, fmt::format("record has {} fields, header has {}", rec.fields, header.size()));
        b->csv.drop_last_fields();
      } else if (exact) {
        if (cols.check(*b, i)) {
          bytes += cols.bound_bytes(*b, i);
        } else {
          b->csv.drop_last_fields();
        }
      } else {
        bytes += cols.bound_bytes(*b, i);
        // The plain sum also counts records whose text may not be UTF-8. On reaching the limit,
        // the batch is checked and summed again from valid records alone, and from then on each
        // record is checked as it is read. If 1 MiB of a 16 MiB sum belongs to invalid records,
        // the sum falls back to 15 MiB and reading goes on.
        if (bytes >= kBatchBytes) {
          exact = true;
          bytes = 0;
          for (std::size_t k = 0; k <= i; ++k) {
            if (b->state[k] == DelimitedBatch::Unchecked && cols.check(*b, k)) bytes += cols.bound_bytes(*b, k);
          }
        }
      }
      // These limits are tested after a record is added, so a batch can exceed the byte and field
      // bounds by part of its last record.
      if (b->csv.records.size() >= kBatchRecords || bytes >= kBatchBytes || b->csv.ends.size() >= kBatchFields) {
        b->full = true;
        return b;
      }
      // A batch of long records is weighed as it grows, before it is all read.
      if (b->csv.bytes.size() >= weighed + kGrowthBytes) {
        weighed = b->csv.bytes.size();
        if (auto r = receiver.ahead(t.entity, size_of(*b)); !r) {
          b->failure = std::move(r.error());
          at_end = true;
          return b;
        }
      }
    }
  };

  tbb::parallel_pipeline(
      kTokens,
      tbb::make_filter<void, BatchPtr>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> BatchPtr {
                                         // Reading ends once the input is used up or the taking
                                         // step has failed; batches already in the pipeline still
                                         // run through the remaining steps.
                                         if (at_end || stop.load()) {
                                           fc.stop();
                                           return nullptr;
                                         }
                                         BatchPtr b = read_batch();
                                         // Counted even when the batch carries a failure, because
                                         // the converting step takes one off for every batch it
                                         // receives.
                                         ++unconverted;
                                         if (!b->failure) {
                                           // Called from the reading step, so it can run while the
                                           // receiver is converting or taking earlier batches. A
                                           // refusal replaces the batch and ends the reading.
                                           if (auto r = receiver.ahead(t.entity, size_of(*b)); !r) {
                                             b->failure = std::move(r.error());
                                             at_end = true;
                                           }
                                         }
                                         return b;
                                       }) &
          tbb::make_filter<BatchPtr, BatchPtr>(
              tbb::filter_mode::parallel,
              [&](BatchPtr b) {
                // Lowers the count in its destructor, so the early return for a failed or stopped
                // batch is covered as well as the normal one.
                struct Converted {
                  std::atomic<std::size_t>& count;
                  ~Converted() { --count; }
                } converted{unconverted};
                if (b->failure || stop.load()) return b;
                const std::size_t n = b->csv.records.size();
                // The laid-out fields of a batch are passing, and as large every time:
                // kept for the next batch, their pages are not taken from the system anew.
                Layout layout = layouts.take();
                std::vector<convert::FieldValue>& values = layout.first;
                std::vector<RawRecord>& raws = layout.second;
                // Sized in full before spans into it are taken, as growing it later would move the
                // values under them. It also clears what the previous batch left in a reused
                // layout.
                values.assign(n * nfields, convert::FieldValue{});
                raws.assign(n, RawRecord{});
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const auto& range) {
                  for (std::size_t i = range.begin(); i < range.end(); ++i) {
                    RawRecord& r = raws[i];
                    const auto& rec = b->csv.records[i];
                    r.ordinal = b->first_ordinal + i;
                    r.line = rec.line;
                    // Records already checked while the batch was being read are not checked
                    // again.
                    if (b->state[i] == DelimitedBatch::Unchecked) cols.check(*b, i);
                    if (b->state[i] == DelimitedBatch::Invalid) {
                      r.error = &b->errors[i];
                      continue;
                    }
                    // Each record owns `nfields` consecutive values: with 3 fields, record 2 uses
                    // values 6 to 8. The threads therefore write to separate parts of the vector
                    // without a lock. Unbound fields keep the default value.
                    convert::FieldValue* v = values.data() + i * nfields;
                    for (std::size_t j = 0; j < nfields; ++j) {
                      if (cols.bindings[j]) v[j] = convert::FieldValue::of_text(b->csv.field(rec, *cols.bindings[j]));
                    }
                    r.fields = std::span<const convert::FieldValue>(v, nfields);
                  }
                });
                b->converted = receiver.convert(t.entity, raws);
                // Given back only after `convert` has returned, since the raw records point into
                // the values. For the same reason the bytes and error texts they refer to are
                // released below and not earlier.
                layouts.give(std::move(layout));
                // The rows own what they keep; the raw records go now.
                b->csv = CsvBatch();
                b->state = {};
                b->errors = {};
                return b;
              }) &
          tbb::make_filter<BatchPtr, BatchPtr>(tbb::filter_mode::serial_in_order,
                                               [&](BatchPtr b) {
                                                 // After the first failure later batches are
                                                 // discarded, so `result` keeps that failure. This
                                                 // also guards the use of `converted`: a batch whose
                                                 // conversion was skipped either carries a failure or
                                                 // was skipped because `stop` was set, and `stop`
                                                 // stays set.
                                                 if (stop.load()) return b;
                                                 DatasetResult<void> r;
                                                 if (b->failure) {
                                                   r = zorva::fail(std::move(*b->failure));
                                                 } else if (b->full && cancelled(t.cancel)) {
                                                   r = zorva::fail(DatasetError::cancelled());
                                                 } else {
                                                   r = receiver.take(t.entity, *b->converted);
                                                 }
                                                 if (!r) {
                                                   result = std::move(r);
                                                   stop.store(true);
                                                 }
                                                 return b;
                                               }) &
          // Rows are freed off the ordered path.
          tbb::make_filter<BatchPtr, void>(tbb::filter_mode::parallel, [](BatchPtr b) { b.reset(); }));
  return result;
}

DatasetResult<void> read_jsonl(const TableRead& t, RecordReceiver& receiver) {
  auto input = sources::open_reader(t.path, t.counter);
  if (!input) return zorva::fail(std::move(input.error()));
  const std::string path = t.path.string();

  struct Line {
    std::uint64_t number;
    std::string text;
  };
  // Nonblank lines waiting for the next flush, with their numbers in the file.
  std::vector<Line> lines;
  std::size_t lines_bytes = 0;
  std::uint64_t ordinal = 0;
  std::map<std::string, std::uint64_t> ignored;
  const JsonFields fields(t.fields);

  // The lines, their parsed members (a copy of their texts) and the entries made of them.
  std::size_t weighed = 0;
  // Remembers the size it announced, so that the next call from `finish_line` comes only after
  // another `kGrowthBytes` of text.
  auto weigh = [&]() -> DatasetResult<void> {
    weighed = lines_bytes;
    BatchSize size;
    size.records = lines.size();
    size.cells = lines.size() * t.fields.size();
    size.bytes = lines_bytes;
    size.reader_bytes = lines_bytes + lines.size() * (sizeof(JsonLine) + sizeof(RecordEntry)) + size.cells * sizeof(Cell);
    size.raw_bytes = lines_bytes + lines.capacity() * sizeof(Line);
    return receiver.ahead(t.entity, size);
  };
  // Only the parsing is parallel; entries are then built in line order, which keeps ordinals and
  // the choice of the first reported undeclared field independent of thread timing. An undeclared
  // field under the review policy ends the read before any record of this batch is handed on.
  auto flush = [&]() -> DatasetResult<void> {
    if (cancelled(t.cancel)) return zorva::fail(DatasetError::cancelled());
    if (auto r = weigh(); !r) return r;
    std::vector<JsonLine> parsed(lines.size());
    tbb::parallel_for(std::size_t{0}, lines.size(),
                      [&](std::size_t i) { parsed[i] = parse_json_line(fields, lines[i].text, lines[i].number); });
    std::vector<RecordEntry> batch;
    batch.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (auto& name : parsed[i].undeclared) {
        if (t.undeclared == decl::UndeclaredPolicy::Review) {
          return zorva::fail(DatasetError::validation(fmt::format(
              "{}:{}: field `{}` is not declared; declare it or set undeclared_fields to `ignore`", path,
              lines[i].number, name)));
        }
        ++ignored[name];
      }
      RecordEntry e;
      e.ordinal = ordinal++;
      e.location = lines[i].number;
      e.cells = std::move(parsed[i].cells);
      e.error = std::move(parsed[i].error);
      batch.push_back(std::move(e));
    }
    lines.clear();
    lines_bytes = 0;
    weighed = 0;
    return receiver.accept(t.entity, batch);
  };

  std::string chunk(65536, '\0');
  std::string current;
  std::uint64_t line_no = 1;
  bool at_end = false;
  // Ends the gathered line. Unlike a JSON parse error, which stays with its record, a line that is
  // too long or not UTF-8 fails the whole read.
  auto finish_line = [&](bool with_lf) -> DatasetResult<void> {
    // The line feed counts toward the limit: a line of exactly `kMaxJsonLineBytes` passes as the
    // unterminated end of the file but fails when a line feed follows.
    if (current.size() + (with_lf ? 1 : 0) > kMaxJsonLineBytes) {
      return zorva::fail(DatasetError::limit(fmt::format("{}:{}: {}", path, line_no, too_long_text(kMaxJsonLineBytes))));
    }
    // Checked on the complete line, because a multi-byte character may be split between two
    // chunks.
    if (!utf8::valid(current)) return zorva::fail(not_utf8(t.path));
    // Advanced before the blank test, so blank lines are skipped but still numbered.
    std::uint64_t number = line_no++;
    if (text::is_blank_ascii(current)) {
      current.clear();
      return {};
    }
    lines_bytes += current.size();
    lines.push_back(Line{number, std::move(current)});
    // Brings the moved-from string back to a known empty state before the next line is gathered.
    current.clear();
    if (lines.size() >= kBatchRecords || lines_bytes >= kBatchBytes || lines.size() * t.fields.size() >= kBatchFields)
      return flush();
    // Long lines are weighed as they gather, before the batch is full.
    if (lines_bytes >= weighed + kGrowthBytes) return weigh();
    return {};
  };
  while (!at_end) {
    auto n = input->read(std::span(chunk.data(), chunk.size()));
    if (!n) return zorva::fail(sources::read_error(t.path, n.error()));
    if (*n == 0) {
      at_end = true;
      // Handles a last line without a line feed. A file that ends in one leaves `current` empty
      // and gains no extra line.
      if (!current.empty()) {
        if (auto r = finish_line(false); !r) return r;
      }
      break;
    }
    std::string_view data(chunk.data(), *n);
    while (!data.empty()) {
      std::size_t lf = data.find('\n');
      std::string_view part = data.substr(0, lf);
      // Tested before appending, so input without line feeds cannot grow `current` past the limit.
      if (current.size() + part.size() > kMaxJsonLineBytes) {
        return zorva::fail(
            DatasetError::limit(fmt::format("{}:{}: {}", path, line_no, too_long_text(kMaxJsonLineBytes))));
      }
      current.append(part);
      if (lf == std::string_view::npos) break;
      data.remove_prefix(lf + 1);
      if (auto r = finish_line(true); !r) return r;
    }
  }
  // Runs even when no lines are left, so the receiver may get an empty batch, and a cancellation
  // is noticed here too.
  if (auto r = flush(); !r) return r;
  // Reported only after the whole table has been accepted, in order of name. The count is of lines
  // holding the field, not of its occurrences.
  for (const auto& [name, count] : ignored) receiver.note_undeclared_field(entity_name(t.entity), name, count);
  return {};
}

}  // namespace zorva::import::table

namespace zorva::import::sources {

// Each bound column must exist in both `record` and `header`, as neither index is checked here.
// The first field that is not UTF-8 fails the record, and cells made before it are discarded.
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
    if (!utf8::valid(f)) return zorva::fail("field `" + header[*b] + "` is not valid UTF-8");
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

// Null stays null and a string gains no quotes; other values become their compact JSON text, so
// the number 5 becomes the string `5`.
json::Value stringify(const json::Value& v) {
  if (v.is_null() || v.is_string()) return v;
  return json::Value(compact_json(v));
}

// Picks each field's source by its name. An edge's `id` is always made text. A node's `id` is its
// position when nodes are numbered by index, even if the record has an `id` of its own. `source`
// and `target`, like other IDs, come from the record itself and not from `properties`.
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
      // A member of `properties` wins over one of the same name in the record, even when its value
      // is null; the record is consulted only if the name is absent there.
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

std::vector<std::vector<std::optional<std::string>>> probe_texts(std::span<const json::Value> objects,
                                                                  std::span<const std::string> fields) {
  std::vector<std::vector<std::optional<std::string>>> out;
  out.reserve(objects.size());
  for (const auto& obj : objects) {
    auto& row = out.emplace_back();
    row.reserve(fields.size());
    for (const auto& name : fields) {
      const json::Value* v = obj.find(name);
      // An absent member and a null both become an empty optional, while an empty string stays a
      // present value.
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
  std::vector<store::schema::FieldDef> out;
  out.reserve(columns.size());
  for (const auto& [name, type] : columns) out.push_back(store::schema::FieldDef{name, type, true});
  return out;
}

}  // namespace zorva::import::sources
