/*
 * Reads a node-link JSON graph as a stream, so that no more than one record's text and one input
 * buffer are held rather than the whole document. `run` opens the input, and `visit_graph` walks
 * the top-level object, passing node and link records and other members to a Visitor. One visitor
 * tallies attribute types and counts, the other turns records into cells and hands them on in
 * batches. Visitor and stream share one read position, so a member callback has to consume its
 * value before returning true. A false return stops the pass, and `run` then picks the error to
 * report.
 */
#include "zorva/import/nodelink.h"

#include <fmt/format.h>

namespace zorva::import::nodelink {

using table::Entity;

// Pairs a value with the text that type tallying reads. Null has no kind and gives nullopt, while
// arrays and objects become strings of compact JSON, so `[1, 2]` counts as text.
std::optional<std::pair<graphfile::ValueKind, std::string>> classify_value(const json::Value& v) {
  using K = graphfile::ValueKind;
  switch (v.kind()) {
    case json::Value::Kind::Null: return std::nullopt;
    case json::Value::Kind::Bool: return std::pair{K::Boolean, std::string(v.as_bool() ? "true" : "false")};
    case json::Value::Kind::U64: return std::pair{K::Integer, std::to_string(v.as_u64())};
    case json::Value::Kind::I64: return std::pair{K::Integer, std::to_string(v.as_i64())};
    // Printed as JSON because the fixed six decimals of std::to_string would turn 1e-9 into
    // 0.000000.
    case json::Value::Kind::F64: return std::pair{K::Float, sources::compact_json(v)};
    case json::Value::Kind::String: return std::pair{K::String, v.as_string()};
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: return std::pair{K::String, sources::compact_json(v)};
  }
  return std::nullopt;
}

void observe_attribute(std::map<std::string, convert::TypeTally, std::less<>>& map, std::string_view name,
                       const json::Value& v) {
  auto c = classify_value(v);
  // Null leaves before the map is touched, so an attribute that is null in all records gets no
  // entry at all.
  if (!c) return;
  // The transparent `std::less<>` lets the lookup use the string_view; a std::string is built just
  // for a name's first sighting.
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(std::string(name), convert::TypeTally{}).first;
  convert::convert_cell(it->second, c->first, c->second);
}

namespace {

// A pull reader over the document's bytes that finds the extent of one value at a time;
// each record is then parsed on its own by the strict JSON reader.
class JsonStream {
 public:
  explicit JsonStream(sources::InputReader& in) : in_(in), buf_(1'048'576, '\0') {}

  // Returns the current byte without consuming it, refilling the buffer when it is used up. End of
  // input and a read error both give -1 and both stick; `io_` tells them apart.
  int peek() {
    if (pos_ == len_) {
      if (eof_ || io_) return -1;
      auto r = in_.read(std::span(buf_.data(), buf_.size()));
      if (!r) {
        io_ = r.error();
        return -1;
      }
      if (*r == 0) {
        eof_ = true;
        return -1;
      }
      pos_ = 0, len_ = *r;
    }
    // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end of
    // input.
    return static_cast<unsigned char>(buf_[pos_]);
  }
  // Valid only after a `peek` that returned a byte, since the buffer is not checked here. Columns
  // count bytes, so a two-byte UTF-8 character moves `col_` by two.
  void advance() {
    if (buf_[pos_++] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
  }
  int skip_ws() {
    for (int c = peek();; c = peek()) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      advance();
    }
  }

  // Records a syntax fault at the current byte.
  bool fail(std::string_view message) {
    // The first fault wins, so callers further up may call `fail` again while unwinding without
    // hiding the cause.
    if (io_ || error_) return false;
    // `col_` counts the bytes already consumed on the line, so a bad byte after four others is at
    // column 5. At the end of input there is no current byte, and the column stays on the last one
    // read.
    error_ = fmt::format("{} at line {} column {}", message, line_, col_ + (peek() >= 0 ? 1 : 0));
    return false;
  }
  bool fail_eof(std::string_view what) { return fail(fmt::format("EOF while parsing {}", what)); }
  bool fail_limit() {
    if (!too_big_) too_big_ = line_;
    return false;
  }

  // The bytes of one value (out non-null) or just its extent; `array_items` tells
  // whether the value was an array with at least one element.
  bool scan_value(std::string* out, bool* array_items = nullptr) {
    int c = skip_ws();
    if (c < 0) return fail_eof("a value");
    // Taken after the whitespace, so that `read_value` and `error` can place the value where it
    // really begins.
    start_line_ = line_, start_col_ = col_;
    std::size_t size = 0;
    // Consumes a byte and, if the value is kept, stores it. The size limit applies to kept bytes
    // alone; a skipped value may be of any length.
    auto take = [&](int ch) {
      advance();
      if (!out) return true;
      if (++size > kMaxRecordBytes) return fail_limit();
      out->push_back(static_cast<char>(ch));
      return true;
    };
    if (c == ',' || c == ']' || c == '}' || c == ':') return fail("expected value");
    if (c == '"') return take(c) && scan_string_rest(take);
    if (c == '[' || c == '{') {
      if (!take(c)) return false;
      if (array_items && c == '[') {
        // Looks past whitespace for the first element. The whitespace consumed here is not passed
        // to `take`, which is harmless for a caller that keeps no bytes.
        int d = skip_ws();
        *array_items = d >= 0 && d != ']';
      }
      // Nesting is a counter, not recursion, so deep input costs no stack. Both bracket kinds
      // share the counter; for `[{"a":"]"}]` it goes 1, 2, 1, 0, as the bracket inside the string
      // is consumed by `scan_string_rest`.
      std::size_t depth = 1;
      while (depth > 0) {
        int d = peek();
        if (d < 0) return fail_eof(c == '[' ? "a list" : "an object");
        if (d == '"') {
          if (!take(d) || !scan_string_rest(take)) return false;
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if (d == ']' || d == '}') --depth;
        if (!take(d)) return false;
      }
      return true;
    }
    // A number or literal has no closing mark, so it runs up to a delimiter, which stays unread:
    // `12,` gives `12` and leaves the comma for the caller. Whether the text is valid JSON is for
    // `json::parse` to decide.
    for (int d = c; d >= 0 && d != ',' && d != ']' && d != '}' && d != ' ' && d != '\t' && d != '\n' && d != '\r';
         d = peek()) {
      if (!take(d)) return false;
    }
    return true;
  }

  // One value parsed; a fault is placed in the document.
  bool read_value(json::Value& out) {
    scratch_.clear();
    if (!scan_value(&scratch_)) return false;
    auto v = json::parse(scratch_);
    if (!v) {
      const json::Error& e = v.error();
      std::uint64_t line = start_line_ + (e.line() > 0 ? e.line() - 1 : 0);
      std::uint64_t col = e.line() <= 1 ? start_col_ + e.column() : e.column();
      error_ = fmt::format("{} at line {} column {}", e.message(), line, col);
      return false;
    }
    out = std::move(*v);
    return true;
  }
  // Bytes of the value read last.
  std::size_t last_size() const { return scratch_.size(); }

  // "invalid type: {found}, expected {what}" for the value at the current byte.
  bool fail_type(std::string_view what) {
    int c = skip_ws();
    if (c < 0) return fail_eof("a value");
    std::string found;
    // Saved first, because reading a scalar below moves the position past it. Arrays and objects
    // are named by their opening byte and never read.
    std::uint64_t line = line_, col = col_ + 1;
    if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      json::Value v;
      if (!read_value(v)) return false;
      found = json::unexpected_of(v).text();
    }
    error_ = fmt::format("invalid type: {}, expected {} at line {} column {}", found, what, line, col);
    return false;
  }

  // The error to report: the input's read error, a record over the limit, or the fault.
  DatasetError error(const std::filesystem::path& path) const {
    // A read error goes first: it looks like the end of input to the scanner, so a syntax fault
    // recorded after it may be a mere consequence.
    if (io_) return sources::read_error(path, *io_);
    if (too_big_) {
      return DatasetError::limit(
          fmt::format("{}: a value starting at line {} exceeds {} bytes", path.string(), start_line_, kMaxRecordBytes));
    }
    return DatasetError::validation(path.string() + ": " + error_.value_or("aborted"));
  }
  bool ok() const { return !io_ && !error_ && !too_big_; }

 private:
  template <class Take>
  bool scan_string_rest(Take& take) {
    // Entered with the opening quote already consumed. The byte after a backslash is taken unseen,
    // so in `"a\"b"` the middle quote does not end the string.
    for (;;) {
      int d = peek();
      if (d < 0) return fail_eof("a string");
      if (!take(d)) return false;
      if (d == '"') return true;
      if (d == '\\') {
        int e = peek();
        if (e < 0) return fail_eof("a string");
        if (!take(e)) return false;
      }
    }
  }

  sources::InputReader& in_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::optional<IoError> io_;
  std::optional<std::string> error_;
  std::optional<std::uint64_t> too_big_;
  // The line starts at 1, while the column is the number of bytes consumed on that line.
  std::uint64_t line_ = 1, col_ = 0;
  std::uint64_t start_line_ = 1, start_col_ = 0;
  std::string scratch_;
};

// What a pass does with the parts of the document.
struct Visitor {
  virtual ~Visitor() = default;
  virtual void on_array(Entity, std::string_view) {}
  // Returning false ends the pass; a visitor that stops for its own reasons sets `kept` first, or
  // the report would just say "aborted".
  virtual bool on_record(Entity entity, std::uint64_t index, json::Value record, std::size_t bytes) = 0;
  virtual bool on_array_end(Entity) { return true; }
  // The value of another top-level member; the visitor reads or skips it.
  virtual bool on_member(std::string_view name, JsonStream& s) = 0;
  std::optional<DatasetError> kept;  // a visitor's own failure, reported as is
};

bool stream_records(JsonStream& s, Entity entity, std::string_view name, Visitor& v) {
  int c = s.skip_ws();
  if (c != '[') return s.fail_type("an array of records");
  s.advance();
  v.on_array(entity, name);
  c = s.skip_ws();
  if (c == ']') {
    s.advance();
    return v.on_array_end(entity);
  }
  // The index restarts at 0 for each array, so a document with both `links` and `edges` yields two
  // runs of link indexes.
  for (std::uint64_t index = 0;; ++index) {
    json::Value record;
    if (!s.read_value(record)) return false;
    if (!v.on_record(entity, index, std::move(record), s.last_size())) return false;
    c = s.skip_ws();
    if (c == ',') {
      s.advance();
      // Checked here so that `[1,]` is reported as a trailing comma; `read_value` would reject the
      // bracket with a vaguer message.
      if (s.skip_ws() == ']') return s.fail("trailing comma");
      continue;
    }
    if (c == ']') {
      s.advance();
      return v.on_array_end(entity);
    }
    return c < 0 ? s.fail_eof("a list") : s.fail("expected `,` or `]`");
  }
}

bool visit_graph(JsonStream& s, Visitor& v) {
  int c = s.skip_ws();
  if (c != '{') return s.fail_type("a node-link graph object");
  s.advance();
  c = s.skip_ws();
  if (c == '}') {
    s.advance();
  } else {
    for (;;) {
      if (c != '"') return c < 0 ? s.fail_eof("an object") : s.fail("key must be a string");
      json::Value key;
      if (!s.read_value(key)) return false;
      c = s.skip_ws();
      if (c != ':') return c < 0 ? s.fail_eof("an object") : s.fail("expected `:`");
      s.advance();
      const std::string& name = key.as_string();
      bool ok;
      if (name == "nodes") {
        // Arrays are streamed in document order, and links may come before nodes; the visitor has
        // to cope with either.
        ok = stream_records(s, Entity::Nodes, name, v);
      } else if (name == "links" || name == "edges") {
        ok = stream_records(s, Entity::Edges, name, v);
      } else {
        ok = v.on_member(name, s);
      }
      if (!ok) return false;
      c = s.skip_ws();
      if (c == ',') {
        s.advance();
        c = s.skip_ws();
        if (c == '}') return s.fail("trailing comma");
        continue;
      }
      if (c == '}') {
        s.advance();
        break;
      }
      return c < 0 ? s.fail_eof("an object") : s.fail("expected `,` or `}`");
    }
  }
  if (s.skip_ws() >= 0) return s.fail("trailing characters");
  // `skip_ws` also gives -1 on a read error, so `ok` separates a clean end from input that broke
  // off.
  return s.ok();
}

DatasetResult<void> run(const std::filesystem::path& path, const sources::ByteCounter& counter, Visitor& v) {
  auto input = sources::open_reader(path, counter);
  if (!input) return zorva::fail(std::move(input.error()));
  JsonStream s(*input);
  if (visit_graph(s, v)) return {};
  // A visitor's failure leaves no fault in the stream, so it has to be looked at before `s.error`.
  if (v.kept) return zorva::fail(std::move(*v.kept));
  return zorva::fail(s.error(path));
}

// Gathers counts and type tallies without keeping records. A record that is not an object is still
// counted but adds no types.
struct ScanVisitor : Visitor {
  NodeLinkScan scan;

  void on_array(Entity e, std::string_view name) override {
    if (e == Entity::Nodes) {
      scan.nodes_seen = true;
      return;
    }
    if (!scan.link_member) scan.link_member = std::string(name);
    ++scan.link_arrays;
    // Set when a link array begins before any node array, and kept even if nodes follow.
    if (!scan.nodes_seen) scan.links_before_nodes = true;
  }
  bool on_record(Entity e, std::uint64_t, json::Value record, std::size_t) override {
    const bool nodes = e == Entity::Nodes;
    ++(nodes ? scan.node_count : scan.link_count);
    if (!record.is_object()) return true;
    auto& attrs = nodes ? scan.node_attributes : scan.link_attributes;
    auto observe_id = [](convert::TypeTally& tally, const json::Value* v) {
      if (!v) return false;
      auto c = classify_value(*v);
      if (!c) return false;
      convert::convert_cell(tally, c->first, c->second);
      return true;
    };
    if (nodes) {
      // A null `id` counts as missing, just like an absent one.
      if (!observe_id(scan.node_ids, record.find("id"))) ++scan.nodes_without_id;
    } else {
      observe_id(scan.endpoints, record.find("source"));
      observe_id(scan.endpoints, record.find("target"));
    }
    const json::Value* props = nullptr;
    for (const auto& [name, value] : record.as_object()) {
      if (name == "properties") {
        props = &value;
        continue;
      }
      // These names are skipped at the top level of a record only; an `id` inside `properties` is
      // tallied as an ordinary attribute.
      if (name == "id" || (!nodes && (name == "source" || name == "target"))) continue;
      observe_attribute(attrs, name, value);
    }
    if (props && props->is_object()) {
      for (const auto& [name, value] : props->as_object()) observe_attribute(attrs, name, value);
    }
    return true;
  }
  bool on_member(std::string_view name, JsonStream& s) override {
    std::optional<json::Value>* slot = nullptr;
    if (name == "schema_version") slot = &scan.schema_version;
    if (name == "property_types") slot = &scan.property_types;
    if (name == "directed") slot = &scan.directed;
    if (name == "multigraph") slot = &scan.multigraph;
    if (slot) {
      json::Value v;
      if (!s.read_value(v)) return false;
      *slot = std::move(v);
      return true;
    }
    bool items = false;
    if (!s.scan_value(nullptr, &items)) return false;
    // Non-empty arrays are noted by name, so `"extra": []` leaves no trace.
    if (items) scan.array_members.emplace_back(name);
    return true;
  }
};

// Builds cells record by record and passes them to the receiver in batches. It holds references to
// the request and the receiver, so both must outlive the pass.
struct RecordsVisitor : Visitor {
  const RecordsRead& read;
  table::RecordReceiver& receiver;
  std::vector<table::RecordEntry> batch;
  std::size_t batch_bytes = 0;

  RecordsVisitor(const RecordsRead& r, table::RecordReceiver& rc) : read(r), receiver(rc) {}

  void on_array(Entity, std::string_view) override {
    batch.clear();
    batch_bytes = 0;
  }
  bool hand_on(Entity e) {
    // The batch is cleared after `accept` returns, so its entries stay valid for the length of
    // that call.
    if (auto r = receiver.accept(e, batch); !r) {
      kept = std::move(r.error());
      return false;
    }
    batch.clear();
    batch_bytes = 0;
    return true;
  }
  bool on_record(Entity e, std::uint64_t index, json::Value record, std::size_t bytes) override {
    const bool nodes = e == Entity::Nodes;
    table::RecordEntry entry;
    entry.ordinal = index;
    entry.line = index + 1;
    if (!record.is_object()) {
      // A bad record travels on as an entry with an error instead of stopping the pass, leaving
      // the decision to the receiver.
      entry.error = "record is not an object";
    } else {
      json::Value props;
      bool has_props = false;
      auto& members = record.as_object();
      for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == "properties") {
          // Moved out and erased before the fields are read, so `properties` is not itself seen as
          // a field. The loop must stop here, as erasing invalidates the iterator.
          props = std::move(it->second);
          has_props = true;
          members.erase(it);
          break;
        }
      }
      if (has_props && !props.is_null() && !props.is_object()) {
        entry.error = "`properties` must be an object";
      } else {
        // Null `properties` are treated as absent, and a null pointer is passed.
        entry.cells = sources::node_link_fields(record, has_props && props.is_object() ? &props : nullptr, index,
                                                nodes ? read.node_fields : read.link_fields,
                                                nodes ? read.node_options : read.link_options);
      }
    }
    batch.push_back(std::move(entry));
    batch_bytes += bytes;
    // Whichever limit is reached first closes the batch. The bytes are those of the records' JSON
    // text, not of the cells built from them.
    if (batch.size() >= table::kBatchRecords || batch_bytes >= table::kBatchBytes) {
      // Cancellation is polled when a batch fills up, and that batch is then dropped rather than
      // handed on.
      if (read.cancel && read.cancel->load(std::memory_order_relaxed)) {
        kept = DatasetError::cancelled();
        return false;
      }
      return hand_on(e);
    }
    return true;
  }
  // Hands on whatever is left, even nothing: an empty array, or one whose last record filled a
  // batch, ends with an empty `accept`.
  bool on_array_end(Entity e) override { return hand_on(e); }
  bool on_member(std::string_view, JsonStream& s) override { return s.scan_value(nullptr); }
};

}  // namespace

DatasetResult<NodeLinkScan> scan_read(const std::filesystem::path& path, const sources::ByteCounter& counter) {
  ScanVisitor v;
  if (auto r = run(path, counter, v); !r) return zorva::fail(std::move(r.error()));
  return std::move(v.scan);
}

// Batches accepted before a failure are not taken back, so on an error the receiver may already
// hold part of the document.
DatasetResult<void> records_read(const RecordsRead& read, table::RecordReceiver& receiver) {
  RecordsVisitor v(read, receiver);
  return run(read.path, read.counter, v);
}

}  // namespace zorva::import::nodelink
