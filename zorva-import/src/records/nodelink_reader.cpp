#include "records/nodelink_reader.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_set>

#include "values/name_index.h"
#include "zorva/base/utf8.h"
#include "zorva/base/channel.h"
#include "zorva/base/threads.h"

namespace zorva::import::nodelink {

using table::Entity;

std::optional<std::pair<convert::ValueKind, std::string>> classify_value(const json::Value& v) {
  using K = convert::ValueKind;
  switch (v.kind()) {
    case json::Value::Kind::Null: return std::nullopt;
    case json::Value::Kind::Bool: return std::pair{K::Boolean, std::string(v.as_bool() ? "true" : "false")};
    case json::Value::Kind::U64: return std::pair{K::Integer, std::to_string(v.as_u64())};
    case json::Value::Kind::I64: return std::pair{K::Integer, std::to_string(v.as_i64())};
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
  if (!c) return;
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(std::string(name), convert::TypeTally{}).first;
  convert::convert_cell(it->second, c->first, c->second);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Position {
  std::uint64_t line = 1, col = 0;
};

// The position `upto` bytes into `text`, which starts at `from`.
Position position_in(std::string_view text, std::size_t upto, Position from) {
  const char* p = text.data();
  const char* end = p + upto;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++from.line;
    from.col = 0;
    p = static_cast<const char*>(nl) + 1;
  }
  from.col += static_cast<std::uint64_t>(end - p);
  return from;
}

// Bytes that end a scalar, that matter inside a container, and inside a string.
enum : std::uint8_t { kScalarEnd = 1, kNested = 2, kInString = 4 };
constexpr auto kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view(",]} \t\n\r")) t[c] |= kScalarEnd;
  for (unsigned char c : std::string_view("\"[]{}")) t[c] |= kNested;
  for (unsigned char c : std::string_view("\"\\")) t[c] |= kInString;
  return t;
}();
bool is(char c, std::uint8_t cls) { return kByteClass[static_cast<unsigned char>(c)] & cls; }

// A pull reader over the document's bytes that finds the extent of one value at a time.
// Line and column are counted lazily, only for the places that need them.
class JsonStream {
 public:
  explicit JsonStream(sources::InputReader& in) : in_(in), buf_(1'048'576) {}

  int peek() {
    if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
    return refill() ? static_cast<unsigned char>(buf_[pos_]) : -1;
  }
  void advance() { ++pos_; }
  int skip_ws() {
    for (;;) {
      while (pos_ < len_) {
        char c = buf_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
      }
      if (!refill()) return -1;
    }
  }

  // Records a syntax fault at the current byte, worded as the JSON reader words it.
  bool fail(json::ErrorCode code) {
    if (io_ || error_) return false;
    const bool more = peek() >= 0;
    sync(pos_);
    error_ = fmt::format("{} at line {} column {}", json::syntax_message(code), line_, col_ + (more ? 1 : 0));
    return false;
  }
  bool fail_limit() {
    too_big_ = true;
    return false;
  }

  // The extent of one value. With `keep` its bytes stay in the buffer, [begin, pos) after
  // the call (until the next read), and it may not exceed kMaxRecordBytes. `array_items`
  // tells whether the value was an array with at least one element.
  bool scan_value(bool keep, std::size_t* begin = nullptr, bool* array_items = nullptr) {
    int c = skip_ws();
    if (c < 0) return fail(json::ErrorCode::EofWhileParsingValue);
    sync(pos_);
    start_line_ = line_, start_col_ = col_;
    if (c == ',' || c == ']' || c == '}' || c == ':') return fail(json::ErrorCode::ExpectedSomeValue);
    if (keep) keep_ = pos_;
    limit_from_ = keep ? base_ + pos_ : kNone;
    bool ok = scan_extent(c, array_items);
    if (ok && over_limit()) ok = fail_limit();
    if (begin) *begin = keep_;
    if (!ok || !keep) keep_ = kNone;
    limit_from_ = kNone;
    return ok;
  }

  // The document offset of the next byte.
  std::uint64_t offset() const { return base_ + pos_; }
  // Copies the bytes read from here on into `to` (until untap), and gives where they start.
  Position tap(std::string* to) {
    tap_ = to;
    tap_from_ = pos_;
    sync(pos_);
    tap_at_ = {line_, col_};
    return tap_at_;
  }
  void untap() {
    flush_tap();
    tap_ = nullptr;
  }
  // A record while tapped: its extent in the tapped bytes, at most kMaxRecordBytes long.
  bool scan_record(std::size_t& begin, std::size_t& end) {
    int c = skip_ws();
    if (c < 0) return fail(json::ErrorCode::EofWhileParsingValue);
    if (c == ',' || c == ']' || c == '}' || c == ':') return fail(json::ErrorCode::ExpectedSomeValue);
    begin = tapped();
    limit_from_ = base_ + pos_;
    bool ok = scan_extent(c, nullptr);
    if (ok && over_limit()) ok = fail_limit();
    limit_from_ = kNone;
    if (!ok && too_big_) {
      flush_tap();
      Position p = position_in(*tap_, begin, tap_at_);
      start_line_ = p.line, start_col_ = p.col;
    }
    end = tapped();
    return ok;
  }
  std::string_view kept(std::size_t begin) const { return {buf_.data() + begin, pos_ - begin}; }
  void release() { keep_ = kNone; }

  // One value parsed; a fault is placed in the document.
  bool read_value(json::Value& out) {
    std::size_t begin = 0;
    if (!scan_value(true, &begin)) return false;
    auto v = json::parse(kept(begin), document_json());
    release();
    if (!v) {
      error_ = table::json_fault_text(v.error(), start_line_, start_col_);
      return false;
    }
    out = std::move(*v);
    return true;
  }

  // "invalid type: {found}, expected {what}" for the value at the current byte.
  bool fail_type(std::string_view what) {
    int c = skip_ws();
    if (c < 0) return fail(json::ErrorCode::EofWhileParsingValue);
    sync(pos_);
    std::uint64_t line = line_, col = col_ + 1;
    json::Value v;
    json::Unexpected found;
    if (c == '[') {
      found = json::Unexpected::seq();
    } else if (c == '{') {
      found = json::Unexpected::map();
    } else {
      if (!read_value(v)) return false;
      found = json::unexpected_of(v);
    }
    error_ = fmt::format("{} at line {} column {}", json::Error::invalid_type(found, json::Expected(what)).message(),
                         line, col);
    return false;
  }

  // A record's own fault, found after the records before it were read, takes the place
  // of whatever stopped the reading later on.
  void record_fault(std::string message) { record_error_ = std::move(message); }
  bool io_failed() const { return io_.has_value(); }

  // The error to report: a record's fault, the input's read error, a record over the
  // limit, or the fault.
  DatasetError error(const std::filesystem::path& path) const {
    if (record_error_) return DatasetError::validation(path.string() + ": " + *record_error_);
    if (io_) return sources::read_error(path, *io_);
    if (too_big_) {
      return DatasetError::limit(
          fmt::format("{}: a value starting at line {} column {} exceeds {} bytes", path.string(), start_line_,
                      start_col_ + 1, kMaxRecordBytes));
    }
    return DatasetError::validation(path.string() + ": " + error_.value_or("aborted"));
  }
  bool ok() const { return !io_ && !error_ && !too_big_; }

 private:
  std::size_t tapped() const { return tap_->size() + (pos_ - tap_from_); }
  void flush_tap() {
    if (!tap_) return;
    tap_->append(buf_.data() + tap_from_, pos_ - tap_from_);
    tap_from_ = pos_;
  }

  // More bytes after len_; bytes before the kept ones (or all, when none are kept) go.
  bool refill() {
    if (eof_ || io_) return false;
    if (tap_) {
      tap_->append(buf_.data() + tap_from_, len_ - tap_from_);
      tap_from_ = len_;
    }
    const std::size_t from = keep_ == kNone ? len_ : keep_;
    if (mark_ < from) sync(from);
    if (from > 0) {
      std::memmove(buf_.data(), buf_.data() + from, len_ - from);
      len_ -= from, pos_ -= from, mark_ -= from, tap_from_ -= std::min(tap_from_, from);
      base_ += from;
      if (keep_ != kNone) keep_ -= from;
    }
    if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
    auto r = in_.read(std::span(buf_.data() + len_, buf_.size() - len_));
    if (!r) {
      io_ = r.error();
      return false;
    }
    if (*r == 0) {
      eof_ = true;
      return false;
    }
    len_ += *r;
    return true;
  }

  // Line and column of buf_[i], counting from the last place counted.
  void sync(std::size_t i) {
    const char* p = buf_.data() + mark_;
    const char* end = buf_.data() + i;
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (!nl) break;
      ++line_;
      col_ = 0;
      p = static_cast<const char*>(nl) + 1;
    }
    col_ += static_cast<std::uint64_t>(end - p);
    mark_ = i;
  }

  bool over_limit() const { return limit_from_ != kNone && base_ + pos_ - limit_from_ > kMaxRecordBytes; }

  bool scan_extent(int c, bool* array_items) {
    if (c == '"') {
      ++pos_;
      return scan_string_rest();
    }
    if (c == '[' || c == '{') {
      ++pos_;
      if (array_items && c == '[') {
        int d = skip_ws();
        *array_items = d >= 0 && d != ']';
      }
      std::size_t depth = 1;
      for (;;) {
        if (pos_ == len_) {
          if (over_limit()) return fail_limit();
          if (!refill()) return fail(c == '[' ? json::ErrorCode::EofWhileParsingList : json::ErrorCode::EofWhileParsingObject);
        }
        const char* b = buf_.data();
        std::size_t i = pos_;
        const std::size_t n = len_;
        while (i < n && !is(b[i], kNested)) ++i;
        pos_ = i;
        if (i == n) continue;
        char d = b[i];
        ++pos_;
        if (d == '"') {
          if (!scan_string_rest()) return false;
        } else if (d == '[' || d == '{') {
          ++depth;
        } else if (--depth == 0) {
          return true;
        }
        if (over_limit()) return fail_limit();
      }
    }
    for (;;) {
      while (pos_ < len_) {
        if (is(buf_[pos_], kScalarEnd)) return true;
        ++pos_;
      }
      if (over_limit()) return fail_limit();
      if (!refill()) return true;
    }
  }

  // After the opening quote.
  bool scan_string_rest() {
    for (;;) {
      const char* b = buf_.data();
      std::size_t i = pos_;
      while (i < len_ && !is(b[i], kInString)) ++i;
      pos_ = i;
      if (i < len_) {
        ++pos_;
        if (b[i] == '"') return true;
        if (pos_ == len_) {
          if (over_limit()) return fail_limit();
          if (!refill()) return fail(json::ErrorCode::EofWhileParsingString);
        }
        ++pos_;
        continue;
      }
      if (over_limit()) return fail_limit();
      if (!refill()) return fail(json::ErrorCode::EofWhileParsingString);
    }
  }

  sources::InputReader& in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::size_t keep_ = kNone;
  std::uint64_t base_ = 0;  // offset in the document of buf_[0]
  std::uint64_t limit_from_ = kNone;  // where the value held to the size limit starts
  std::string* tap_ = nullptr;
  std::size_t tap_from_ = 0;  // buf_ bytes from here on are not yet in *tap_
  Position tap_at_;
  std::size_t mark_ = 0;  // line_ and col_ are those of buf_[mark_]
  bool eof_ = false;
  bool too_big_ = false;
  std::optional<IoError> io_;
  std::optional<std::string> error_;
  std::optional<std::string> record_error_;
  std::uint64_t line_ = 1, col_ = 0;
  std::uint64_t start_line_ = 1, start_col_ = 0;
};

// Records gathered for one batch: their texts back to back, and where each starts.
struct Batch {
  Entity entity = Entity::Nodes;
  std::size_t max_records = table::kBatchRecords;
  std::uint64_t first = 0;  // ordinal of the first record
  std::string bytes;  // the document's bytes from the first record on
  Position at;  // where they start
  std::uint64_t offset = 0;  // and their offset in the document
  std::vector<std::pair<std::size_t, std::size_t>> records;  // extents in bytes
  std::size_t record_bytes = 0;
  // A read error met while the record of this index was read: it stands before that
  // record's own fault (the reader reached it while finding the record's end).
  std::size_t io_at = kNone;

  std::size_t size() const { return records.size(); }
  std::string_view text(std::size_t i) const {
    return {bytes.data() + records[i].first, records[i].second - records[i].first};
  }
  Position start(std::size_t i) const { return position_in(bytes, records[i].first, at); }
  std::uint64_t offset_of(std::size_t i) const { return offset + records[i].first; }
  void add(std::size_t begin, std::size_t end) {
    records.emplace_back(begin, end);
    record_bytes += end - begin;
  }
  bool full() const { return records.size() >= max_records || record_bytes >= table::kBatchBytes; }
  // Takes the records of `from`, leaving it this batch's old storage.
  void take(Batch& from) {
    entity = from.entity;
    first = from.first;
    at = from.at;
    offset = from.offset;
    record_bytes = from.record_bytes;
    io_at = from.io_at;
    bytes.swap(from.bytes);
    records.swap(from.records);
  }
  void clear(std::uint64_t next) {
    first = next;
    bytes.clear();
    records.clear();
    record_bytes = 0;
    io_at = kNone;
  }
};

// What a pass does with the parts of the document.
struct Visitor {
  virtual ~Visitor() = default;
  virtual void on_array(Entity, std::string_view) {}
  // Reads the records of a batch (and may take them); the first one that does not parse
  // gives its fault. `complete` is false when the document failed after these records.
  virtual bool on_batch(Batch& batch, bool complete, std::optional<std::string>& fault) = 0;
  // Finishes the work still in flight.
  virtual bool settle(std::optional<std::string>&) { return true; }
  virtual bool on_array_end(Entity) { return true; }
  // The value of another top-level member; the visitor reads or skips it.
  virtual bool on_member(std::string_view name, JsonStream& s) = 0;
  // The most records of a batch of this entity.
  virtual std::size_t batch_records_of(Entity) const { return batch_records; }
  // A batch still being cut has grown by table::kGrowthBytes since it was last weighed;
  // false stops the reading with `kept`.
  virtual bool on_growth(const Batch&) { return true; }
  std::size_t batch_records = table::kBatchRecords;
  std::optional<DatasetError> kept;  // a visitor's own failure, reported as is
};

// The fault of the first record of `batch` that is not valid JSON.
std::string record_fault(const Batch& batch, std::size_t i) {
  auto v = json::parse(batch.text(i), document_json());
  if (v) return "aborted";
  Position p = batch.start(i);
  return table::json_fault_text(v.error(), p.line, p.col);
}

// The fault of record `failed` of the batch, if any. A record's fault wins over a later
// read error unless the read error came while that very record was read.
std::optional<std::string> fault_in(const Batch& b, std::size_t failed) {
  if (failed == kNone || (b.io_at != kNone && failed >= b.io_at)) return std::nullopt;
  return record_fault(b, failed);
}

bool deliver(JsonStream& s, Visitor& v, Batch& b, bool complete) {
  std::optional<std::string> fault;
  if (v.on_batch(b, complete, fault)) return true;
  if (fault) s.record_fault(std::move(*fault));
  return false;
}

bool stream_records(JsonStream& s, Entity entity, std::string_view name, Visitor& v, Batch& b) {
  int c = s.skip_ws();
  if (c != '[') return s.fail_type("an array of records");
  s.advance();
  v.on_array(entity, name);
  b.entity = entity;
  b.max_records = v.batch_records_of(entity);
  b.clear(0);
  c = s.skip_ws();
  if (c == ']') {
    s.advance();
    if (!deliver(s, v, b, true)) return false;
    return v.on_array_end(entity);
  }
  // A read error stands before the fault of the record it was met in, or of any later one.
  auto note_io = [&] {
    if (s.io_failed() && b.io_at == kNone) b.io_at = b.size();
  };
  b.offset = s.offset();
  b.at = s.tap(&b.bytes);
  std::size_t weighed = 0;
  for (;;) {
    std::size_t begin = 0, end = 0;
    if (!s.scan_record(begin, end)) {
      note_io();
      s.untap();
      deliver(s, v, b, false);
      return false;
    }
    note_io();
    b.add(begin, end);
    if (b.record_bytes >= weighed + table::kGrowthBytes) {
      weighed = b.record_bytes;
      if (!v.on_growth(b)) return false;
    }
    if (b.full()) {
      s.untap();
      const std::uint64_t next = b.first + b.size();
      if (!deliver(s, v, b, true)) return false;
      b.clear(next);
      b.offset = s.offset();
      b.at = s.tap(&b.bytes);
      weighed = 0;
    }
    c = s.skip_ws();
    if (c == ',') {
      s.advance();
      if (s.skip_ws() != ']') continue;
      s.fail(json::ErrorCode::TrailingComma);
    } else if (c == ']') {
      s.advance();
      s.untap();
      if (!deliver(s, v, b, true)) return false;
      return v.on_array_end(entity);
    } else if (c < 0) {
      s.fail(json::ErrorCode::EofWhileParsingList);
    } else {
      s.fail(json::ErrorCode::ExpectedListCommaOrEnd);
    }
    note_io();
    s.untap();
    deliver(s, v, b, false);
    return false;
  }
}

bool visit_graph(JsonStream& s, Visitor& v) {
  int c = s.skip_ws();
  if (c != '{') return s.fail_type("a node-link graph object");
  s.advance();
  c = s.skip_ws();
  Batch batch;
  if (c == '}') {
    s.advance();
  } else {
    for (;;) {
      if (c != '"') return c < 0 ? s.fail(json::ErrorCode::EofWhileParsingObject) : s.fail(json::ErrorCode::KeyMustBeAString);
      json::Value key;
      if (!s.read_value(key)) return false;
      c = s.skip_ws();
      if (c != ':') return c < 0 ? s.fail(json::ErrorCode::EofWhileParsingObject) : s.fail(json::ErrorCode::ExpectedColon);
      s.advance();
      const std::string& name = key.as_string();
      bool ok;
      if (name == "nodes") {
        ok = stream_records(s, Entity::Nodes, name, v, batch);
      } else if (name == "links" || name == "edges") {
        ok = stream_records(s, Entity::Edges, name, v, batch);
      } else {
        ok = v.on_member(name, s);
      }
      if (!ok) return false;
      c = s.skip_ws();
      if (c == ',') {
        s.advance();
        c = s.skip_ws();
        if (c == '}') return s.fail(json::ErrorCode::TrailingComma);
        continue;
      }
      if (c == '}') {
        s.advance();
        break;
      }
      return c < 0 ? s.fail(json::ErrorCode::EofWhileParsingObject) : s.fail(json::ErrorCode::ExpectedObjectCommaOrEnd);
    }
  }
  if (s.skip_ws() >= 0) return s.fail(json::ErrorCode::TrailingCharacters);
  return s.ok();
}

DatasetResult<void> run(const std::filesystem::path& path, const sources::ByteCounter& counter, Visitor& v) {
  auto input = sources::open_reader(path, counter);
  if (!input) return zorva::fail(std::move(input.error()));
  JsonStream s(*input);
  const bool ok = visit_graph(s, v);
  std::optional<std::string> fault;
  const bool settled = v.settle(fault);
  if (fault) s.record_fault(std::move(*fault));
  if (ok && settled) return {};
  if (v.kept) return zorva::fail(std::move(*v.kept));
  return zorva::fail(s.error(path));
}

// ---- reading one record without building it ---------------------------------------

bool borrowed(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// One value into `out`. A plain unsigned integer is read here, as the strict reader
// would read it; anything else is left to that reader.
bool read_member(json::TextReader& d, json::Value& out) {
  int c = d.parse_whitespace();
  if (c >= '0' && c <= '9') {
    const std::string_view in = d.input();
    const std::size_t i = d.index();
    std::size_t j = i;
    std::uint64_t u = 0;
    while (j < in.size() && j - i < 19 && in[j] >= '0' && in[j] <= '9') u = u * 10 + static_cast<unsigned>(in[j++] - '0');
    const std::size_t digits = j - i;
    const bool ends = j == in.size() || is(in[j], kScalarEnd);
    if (ends && digits <= 18 && (digits == 1 || in[i] != '0')) {
      for (std::size_t k = 0; k < digits; ++k) d.eat();
      out = json::Value(u);
      return true;
    }
  }
  return d.read_value(out);
}

// Walks an object record with the strict reader, reading each top-level member into
// top(key) and each member of an object `properties` into prop(key) (a null destination
// reads and drops the value). It gives false, and the caller parses the record as a
// whole instead, for anything out of the ordinary: not an object, a fault, a repeated
// or escaped key, or `properties` that is neither an object nor null.
template <class Top, class Prop>
bool walk_record(std::string_view text, Top&& top, Prop&& prop) {
  json::TextReader r(text, document_json());
  if (r.parse_whitespace() != '{' || !r.enter_container()) return false;
  r.eat();
  std::string_view keys[16];
  std::size_t key_count = 0;
  auto fresh = [&](std::string_view key, std::string_view* seen, std::size_t& count) {
    if (!borrowed(key, text) || count == 16) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (seen[i] == key) return false;
    }
    seen[count++] = key;
    return true;
  };
  json::Value dropped;
  json::TextReader::Map map(r);
  std::string_view key;
  for (;;) {
    json::Next n = map.next_key(key);
    if (n == json::Next::End) break;
    if (n == json::Next::Fail || !fresh(key, keys, key_count)) return false;
    if (key == "properties") {
      bool ok = map.next_value([&](json::TextReader& d) {
        int c = d.parse_whitespace();
        if (c == 'n') return d.read_value(dropped) && dropped.is_null();
        if (c != '{' || !d.enter_container()) return false;
        d.eat();
        std::string_view inner[16];
        std::size_t inner_count = 0;
        json::TextReader::Map pm(d);
        std::string_view k;
        for (;;) {
          json::Next m = pm.next_key(k);
          if (m == json::Next::End) break;
          if (m == json::Next::Fail || !fresh(k, inner, inner_count)) return false;
          json::Value* to = prop(k);
          if (!pm.next_value([&](json::TextReader& e) { return read_member(e, to ? *to : dropped); })) return false;
        }
        d.leave_container();
        return d.end_map();
      });
      if (!ok) return false;
      continue;
    }
    json::Value* to = top(key);
    if (!map.next_value([&](json::TextReader& d) { return read_member(d, to ? *to : dropped); })) return false;
  }
  r.leave_container();
  return r.end_map() && r.end();
}

// ---- the scan ----------------------------------------------------------------------

using convert::ValueKind;

std::optional<ValueKind> kind_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: return std::nullopt;
    case json::Value::Kind::Bool: return ValueKind::Boolean;
    case json::Value::Kind::U64:
    case json::Value::Kind::I64: return ValueKind::Integer;
    case json::Value::Kind::F64: return ValueKind::Float;
    default: return ValueKind::String;
  }
}

// Beyond this many distinct texts a type tally stops keeping them.
constexpr std::size_t kTracked = convert::TypeTally::kDistinctCap + 1;

struct FirstSeen {
  std::string text;
  ValueKind kind;
  std::uint64_t index;  // among the column's observations
};

// What one run of records shows of one column: enough to give the type tally the very
// state it has after observing every value in order.
struct Seen {
  std::uint64_t count = 0;
  std::uint8_t kinds = 0;
  bool above_i64 = false, negative = false;  // among the integers
  std::vector<FirstSeen> firsts;  // the first kTracked distinct texts, in order
  std::unordered_set<std::string> texts;

  bool add(const json::Value& v) {
    auto k = kind_of(v);
    if (!k) return false;
    kinds |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(*k));
    constexpr auto kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    above_i64 = above_i64 || (v.is_u64() && v.as_u64() > kMaxI64);
    negative = negative || v.is_i64();  // JSON integers are signed only when negative
    if (firsts.size() < kTracked) {
      auto c = classify_value(v);
      if (texts.insert(c->second).second) firsts.push_back({std::move(c->second), *k, count});
      if (firsts.size() == kTracked) texts = {};
    }
    ++count;
    return true;
  }
};

// A column's observations over the whole document, runs merged in order.
struct Tally {
  std::uint64_t count = 0;
  std::uint8_t kinds = 0;
  bool above_i64 = false, negative = false;
  std::vector<FirstSeen> firsts;
  std::unordered_set<std::string> texts;

  void merge(const Seen& s) {
    for (const auto& f : s.firsts) {
      if (firsts.size() == kTracked) break;
      if (texts.insert(f.text).second) firsts.push_back({f.text, f.kind, count + f.index});
    }
    count += s.count;
    kinds |= s.kinds;
    above_i64 = above_i64 || s.above_i64;
    negative = negative || s.negative;
  }

  convert::TypeTally finish() const {
    convert::TypeTally t = replay();
    t.note_integers(above_i64, negative);
    return t;
  }

 private:
  // Replays observations that leave convert_cell's tally as the real ones did: the
  // count, the kinds met, and the distinct texts (or their overflow) depend only on
  // these.
  convert::TypeTally replay() const {
    convert::TypeTally t;
    if (count == 0) return t;
    std::vector<ValueKind> all;
    for (ValueKind k : {ValueKind::String, ValueKind::Integer, ValueKind::Float, ValueKind::Boolean}) {
      if (kinds & (1u << static_cast<unsigned>(k))) all.push_back(k);
    }
    const bool overflow = firsts.size() == kTracked && firsts.back().index + 1 < count;
    if (overflow) {
      for (std::uint64_t i = 0; i < count; ++i) {
        ValueKind k = i < all.size() ? all[i] : all[0];
        convert::convert_cell(t, k, i < kTracked + 1 ? std::to_string(i) : std::string("0"));
      }
      return t;
    }
    std::uint8_t covered = 0;
    const std::size_t head = std::min(firsts.size(), convert::TypeTally::kDistinctCap);
    for (std::size_t i = 0; i < head; ++i) {
      convert::convert_cell(t, firsts[i].kind, firsts[i].text);
      covered |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(firsts[i].kind));
    }
    if (firsts.size() == kTracked) {
      covered |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(firsts.back().kind));
    }
    // Every text was met first in `firsts`, so repeating one of them adds none.
    std::string_view filled;
    for (const auto& f : firsts) {
      if (!f.text.empty()) {
        filled = f.text;
        break;
      }
    }
    std::vector<ValueKind> missing;
    for (ValueKind k : all) {
      if (!(covered & (1u << static_cast<unsigned>(k)))) missing.push_back(k);
    }
    const std::uint64_t repeats = count - firsts.size();
    for (std::uint64_t i = 0; i < repeats; ++i) {
      ValueKind k = i < missing.size() ? missing[i] : firsts[0].kind;
      convert::convert_cell(t, k, k == firsts[0].kind ? std::string_view(firsts[0].text) : filled);
    }
    if (firsts.size() == kTracked) convert::convert_cell(t, firsts.back().kind, firsts.back().text);
    return t;
  }
};

// The observations of a run of records of one entity.
struct RunScan {
  Seen ids;  // node IDs or link endpoints
  std::uint64_t without_id = 0;
  NameIndex attribute_names;
  std::vector<Seen> attributes;  // by the number of their name
  std::size_t failed = kNone;  // index in the batch of a record that does not parse
  std::set<std::string, std::less<>> repeated;  // keys given twice in one of its records

  Seen& attribute(std::string_view name) {
    auto [at, added] = attribute_names.insert(name);
    if (added) attributes.emplace_back();
    return attributes[at];
  }
  void observe(std::string_view name, const json::Value& v) {
    if (v.is_null()) return;
    attribute(name).add(v);
  }
};

// The keys given more than once in the record object `text`, or in its `properties`
// object, added to `out`.
void repeated_keys(std::string_view text, std::set<std::string, std::less<>>& out) {
  json::TextReader r(text, document_json());
  const auto walk = [&](json::TextReader& d, bool top, auto& self) -> bool {
    if (d.parse_whitespace() != '{' || !d.enter_container()) return false;
    d.eat();
    std::set<std::string, std::less<>> seen;
    json::TextReader::Map map(d);
    std::string_view key;
    for (;;) {
      const json::Next n = map.next_key(key);
      if (n != json::Next::Item) break;
      if (!seen.emplace(key).second) out.emplace(key);
      const bool properties = top && key == "properties";
      const bool ok = properties ? map.next_value([&](json::TextReader& e) {
        return e.parse_whitespace() != '{' ? e.skip() : self(e, false, self);
      })
                                 : map.skip_value();
      if (!ok) return false;
    }
    d.leave_container();
    return d.end_map();
  };
  (void)walk(r, true, walk);
}

// One record's observations, in the order the scan makes them.
void scan_record(RunScan& run, bool nodes, std::string_view text, std::size_t index,
                 std::vector<std::pair<std::string_view, json::Value>>& tops,
                 std::vector<std::pair<std::string_view, json::Value>>& props) {
  tops.clear();
  props.clear();
  const json::Value* id = nullptr;
  const json::Value* source = nullptr;
  const json::Value* target = nullptr;
  bool fast = walk_record(
      text, [&](std::string_view k) { return &tops.emplace_back(k, json::Value()).second; },
      [&](std::string_view k) { return &props.emplace_back(k, json::Value()).second; });
  if (fast) {
    for (auto& [k, v] : tops) {
      if (k == "id") id = &v;
      if (!nodes && k == "source") source = &v;
      if (!nodes && k == "target") target = &v;
    }
    if (nodes) {
      if (!id || !run.ids.add(*id)) ++run.without_id;
    } else {
      if (source) run.ids.add(*source);
      if (target) run.ids.add(*target);
    }
    for (auto& [k, v] : tops) {
      if (k == "id" || (!nodes && (k == "source" || k == "target"))) continue;
      run.observe(k, v);
    }
    for (auto& [k, v] : props) run.observe(k, v);
    return;
  }
  auto parsed = json::parse(text, document_json());
  if (!parsed) {
    run.failed = index;
    return;
  }
  const json::Value& record = *parsed;
  if (!record.is_object()) return;
  // A key given twice sends the record here: the parse kept its last value, and says so.
  repeated_keys(text, run.repeated);
  if (nodes) {
    const json::Value* v = record.find("id");
    if (!v || !run.ids.add(*v)) ++run.without_id;
  } else {
    if (const json::Value* v = record.find("source")) run.ids.add(*v);
    if (const json::Value* v = record.find("target")) run.ids.add(*v);
  }
  const json::Value* p = nullptr;
  for (const auto& [name, value] : record.as_object()) {
    if (name == "properties") {
      p = &value;
      continue;
    }
    if (name == "id" || (!nodes && (name == "source" || name == "target"))) continue;
    run.observe(name, value);
  }
  if (p && p->is_object()) {
    for (const auto& [name, value] : p->as_object()) run.observe(name, value);
  }
}

constexpr std::size_t kRun = 2048;  // records per parallel run
// The scan keeps the first distinct texts of each run, so its runs are longer.
constexpr std::size_t kScanRun = 16'384;
constexpr std::size_t kScanBatch = 16 * kScanRun;

struct ScanVisitor : Visitor {
  explicit ScanVisitor(const std::function<DatasetResult<void>(std::uint64_t)>& a) : ahead(a) {
    batch_records = kScanBatch;
  }
  const std::function<DatasetResult<void>(std::uint64_t)>& ahead;
  NodeLinkScan scan;
  std::set<std::string, std::less<>> members_seen;
  Tally node_ids, endpoints;
  std::map<std::string, Tally, std::less<>> node_attributes, link_attributes;

  void on_array(Entity e, std::string_view name) override {
    if (e == Entity::Nodes) {
      scan.nodes_seen = true;
      return;
    }
    if (!scan.link_member) scan.link_member = std::string(name);
    ++scan.link_arrays;
    if (!scan.nodes_seen) scan.links_before_nodes = true;
  }
  // A full batch is read in the background while the next one is gathered.
  Batch pending;
  std::vector<RunScan> runs;
  tbb::task_group work;
  bool busy = false;

  ~ScanVisitor() noexcept override {
    if (busy) work.wait();
  }

  static void read_runs(const Batch& b, std::vector<RunScan>& runs) {
    const bool nodes = b.entity == Entity::Nodes;
    const std::size_t n = b.size();
    runs.clear();
    runs.resize((n + kScanRun - 1) / kScanRun);
    tbb::parallel_for(std::size_t{0}, runs.size(), [&](std::size_t r) {
      std::vector<std::pair<std::string_view, json::Value>> tops, props;
      RunScan& run = runs[r];
      for (std::size_t i = r * kScanRun, end = std::min(n, i + kScanRun); i < end; ++i) {
        scan_record(run, nodes, b.text(i), i, tops, props);
        if (run.failed != kNone) break;
      }
    });
  }
  static std::size_t first_failed(const std::vector<RunScan>& runs) {
    for (const auto& run : runs) {
      if (run.failed != kNone) return run.failed;
    }
    return kNone;
  }
  void merge(const Batch& b) {
    const bool nodes = b.entity == Entity::Nodes;
    (nodes ? scan.node_count : scan.link_count) += b.size();
    auto& attrs = nodes ? node_attributes : link_attributes;
    Tally& ids = nodes ? node_ids : endpoints;
    auto& repeated = nodes ? scan.repeated_node_keys : scan.repeated_link_keys;
    for (const auto& run : runs) {
      ids.merge(run.ids);
      repeated.insert(run.repeated.begin(), run.repeated.end());
      if (nodes) scan.nodes_without_id += run.without_id;
      for (std::size_t a = 0; a < run.attributes.size(); ++a) {
        const std::string& name = run.attribute_names[a];
        auto it = attrs.find(name);
        if (it == attrs.end()) it = attrs.emplace(name, Tally{}).first;
        it->second.merge(run.attributes[a]);
      }
    }
  }

  bool settle(std::optional<std::string>& fault) override {
    if (!busy) return true;
    work.wait();
    busy = false;
    if (std::size_t f = first_failed(runs); f != kNone) {
      fault = fault_in(pending, f);
      return false;
    }
    merge(pending);
    return true;
  }
  // This batch and the next one, cut while this one is read.
  bool weigh(const Batch& b) {
    if (!ahead) return true;
    if (auto r = ahead(2 * (b.bytes.capacity() + b.records.capacity() * sizeof(b.records[0]))); !r) {
      kept = std::move(r.error());
      return false;
    }
    return true;
  }
  bool on_growth(const Batch& b) override { return weigh(b); }
  bool on_batch(Batch& b, bool complete, std::optional<std::string>& fault) override {
    if (!settle(fault)) return false;
    if (!weigh(b)) return false;
    if (!complete) {
      read_runs(b, runs);
      fault = fault_in(b, first_failed(runs));
      return false;
    }
    pending.take(b);
    busy = true;
    work.run([this] { read_runs(pending, runs); });
    return true;
  }
  bool on_member(std::string_view name, JsonStream& s) override {
    if (!members_seen.emplace(name).second) scan.repeated_members.emplace(name);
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
    if (!s.scan_value(false, nullptr, &items)) return false;
    if (items) scan.array_members.emplace_back(name);
    return true;
  }
  NodeLinkScan finish() {
    scan.node_ids = node_ids.finish();
    scan.endpoints = endpoints.finish();
    for (const auto& [name, t] : node_attributes) scan.node_attributes.emplace(name, t.finish());
    for (const auto& [name, t] : link_attributes) scan.link_attributes.emplace(name, t.finish());
    return std::move(scan);
  }
};

// ---- the records pass --------------------------------------------------------------

// Where each declared field of an entity takes its value from.
struct FieldPlan {
  enum class From : std::uint8_t { Top, Position, PropertyThenTop };
  struct Field {
    From from;
    bool text;  // kept as a string value
    std::size_t name;  // index into names
    bool only = false;  // the one field of its name: its value may be moved
  };
  NameIndex names;  // distinct
  std::vector<Field> fields;

  FieldPlan(std::span<const std::string> declared, const sources::NodeLinkRecordOptions& o) {
    const bool nodes = o.entity == Entity::Nodes;
    for (const auto& name : declared) {
      Field f{};
      if (name == "id" && !nodes) {
        f = {From::Top, true, 0};
      } else if (name == "id" && o.nodes_by_index) {
        f = {From::Position, false, 0};
      } else if (name == "id" || name == "source" || name == "target") {
        f = {From::Top, o.ids_as_text, 0};
      } else {
        f = {From::PropertyThenTop, o.text_properties.contains(name), 0};
      }
      f.name = names.insert(name).first;
      fields.push_back(f);
    }
    std::vector<std::size_t> uses(names.size(), 0);
    for (const auto& f : fields) ++uses[f.name];
    for (auto& f : fields) f.only = uses[f.name] == 1;
  }
  std::size_t find(std::string_view key) const { return names.find(key).value_or(kNone); }
};

// Scratch of one worker: the values of the declared names, top-level and in `properties`.
struct Slots {
  std::vector<json::Value> top, prop;
  std::vector<std::uint8_t> has_top, has_prop;
  explicit Slots(std::size_t n) : top(n), prop(n), has_top(n), has_prop(n) {}
};

// The cells of one record read member by member; false when it needs the whole-record path.
bool fast_cells(const FieldPlan& plan, Slots& s, std::string_view text, std::uint64_t position,
                table::RecordEntry& entry) {
  std::fill(s.has_top.begin(), s.has_top.end(), 0);
  std::fill(s.has_prop.begin(), s.has_prop.end(), 0);
  bool ok = walk_record(
      text,
      [&](std::string_view k) -> json::Value* {
        std::size_t i = plan.find(k);
        if (i == kNone) return nullptr;
        s.has_top[i] = 1;
        return &s.top[i];
      },
      [&](std::string_view k) -> json::Value* {
        std::size_t i = plan.find(k);
        if (i == kNone) return nullptr;
        s.has_prop[i] = 1;
        return &s.prop[i];
      });
  if (!ok) return false;
  entry.cells.resize(plan.fields.size());
  for (std::size_t c = 0; c < plan.fields.size(); ++c) {
    const auto& f = plan.fields[c];
    table::Cell& cell = entry.cells[c];
    json::Value* v = nullptr;
    if (f.from == FieldPlan::From::Position) {
      cell.kind = table::Cell::Kind::Json;
      cell.value = json::Value(position);
      continue;
    }
    if (f.from == FieldPlan::From::PropertyThenTop && s.has_prop[f.name]) {
      v = &s.prop[f.name];
    } else if (s.has_top[f.name]) {
      v = &s.top[f.name];
    }
    if (!v) continue;
    cell.kind = table::Cell::Kind::Json;
    if (f.text) {
      cell.value = sources::stringify(*v);
    } else if (f.only) {
      cell.value = std::move(*v);
    } else {
      cell.value = *v;
    }
  }
  return true;
}

// The record parsed whole; false when it is not JSON.
bool whole_cells(std::string_view text, std::uint64_t index, std::span<const std::string> fields,
                 const sources::NodeLinkRecordOptions& options, table::RecordEntry& entry) {
  auto parsed = json::parse(text, document_json());
  if (!parsed) return false;
  json::Value& record = *parsed;
  if (!record.is_object()) {
    entry.error = "record is not an object";
    return true;
  }
  json::Value props;
  bool has_props = false;
  auto& members = record.as_object();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first == "properties") {
      props = std::move(it->second);
      has_props = true;
      members.erase(it);
      break;
    }
  }
  if (has_props && !props.is_null() && !props.is_object()) {
    entry.error = "`properties` must be an object";
  } else {
    entry.cells = sources::node_link_fields(record, has_props && props.is_object() ? &props : nullptr, index, fields,
                                            options);
  }
  return true;
}

// A batch of parsed records on its way to the receiver.
struct Parsed {
  Entity entity = Entity::Nodes;
  bool full = false;
  std::vector<table::RecordEntry> entries;
};

// Parses batches on the reading thread; the receiver takes them on the caller's thread,
// so that reading the next batch overlaps with the receiver's work on this one.
struct RecordsVisitor : Visitor {
  const RecordsRead& read;
  channel::Sender<Parsed>& out;
  table::RecordReceiver& receiver;
  FieldPlan node_plan, link_plan;

  RecordsVisitor(const RecordsRead& r, channel::Sender<Parsed>& o, table::RecordReceiver& to)
      : read(r), out(o), receiver(to), node_plan(r.node_fields, r.node_options), link_plan(r.link_fields, r.link_options) {}

  // Wide records come fewer to a batch.
  std::size_t batch_records_of(Entity e) const override {
    const std::size_t fields = (e == Entity::Nodes ? read.node_fields : read.link_fields).size();
    return std::clamp<std::size_t>(table::kBatchFields / std::max<std::size_t>(fields, 1), 1, batch_records);
  }

  // This batch becomes entries while the one before waits for the receiver, which makes
  // rows of both; the next is cut meanwhile.
  bool weigh(const Batch& b) {
    const std::size_t n = b.size();
    table::BatchSize size;
    size.records = n;
    size.cells = n * (b.entity == Entity::Nodes ? read.node_fields : read.link_fields).size();
    size.bytes = b.record_bytes;
    size.reader_bytes = b.record_bytes + n * sizeof(table::RecordEntry) + size.cells * sizeof(table::Cell);
    size.in_flight = 2;
    size.raw_bytes = b.bytes.capacity() + b.records.capacity() * sizeof(b.records[0]);
    if (auto r = receiver.ahead(b.entity, size); !r) {
      kept = std::move(r.error());
      return false;
    }
    return true;
  }
  bool on_growth(const Batch& b) override { return weigh(b); }

  bool on_batch(Batch& b, bool complete, std::optional<std::string>& fault) override {
    const bool nodes = b.entity == Entity::Nodes;
    const FieldPlan& plan = nodes ? node_plan : link_plan;
    const auto& fields = nodes ? read.node_fields : read.link_fields;
    const auto& options = nodes ? read.node_options : read.link_options;
    const std::size_t n = b.size();
    if (!weigh(b)) return false;
    Parsed p;
    p.entity = b.entity;
    p.full = b.full();
    p.entries.resize(n);
    std::vector<std::size_t> run_failed((n + kRun - 1) / kRun, kNone);
    tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, run_failed.size(), [&](std::size_t r) {
      Slots slots(plan.names.size());
      for (std::size_t i = r * kRun, end = std::min(n, i + kRun); i < end; ++i) {
        table::RecordEntry& entry = p.entries[i];
        const std::uint64_t index = b.first + i;
        entry.ordinal = index;
        entry.location = b.offset_of(i);
        const std::string_view text = b.text(i);
        if (fast_cells(plan, slots, text, index, entry)) continue;
        entry.cells.clear();
        if (!whole_cells(text, index, fields, options, entry)) {
          run_failed[r] = i;
          break;
        }
      }
    });
    });
    for (std::size_t f : run_failed) {
      if (f != kNone) {
        fault = fault_in(b, f);
        return false;
      }
    }
    // A refused send means the receiver has failed; its error is the one reported.
    return complete && out.send(std::move(p));
  }
  bool on_member(std::string_view, JsonStream& s) override { return s.scan_value(false); }
};

// Finds where one record starts, cutting the document as the records pass does.
struct LocateVisitor : Visitor {
  Entity entity;
  std::uint64_t ordinal;
  std::optional<std::uint64_t> found;
  LocateVisitor(Entity e, std::uint64_t o) : entity(e), ordinal(o) {}
  bool on_batch(Batch& b, bool, std::optional<std::string>&) override {
    if (b.entity == entity && ordinal >= b.first && ordinal - b.first < b.size()) {
      found = b.offset_of(static_cast<std::size_t>(ordinal - b.first));
      return false;
    }
    return true;
  }
  bool on_member(std::string_view, JsonStream& s) override { return s.scan_value(false); }
};

}  // namespace

DatasetResult<NodeLinkScan> scan_read(const std::filesystem::path& path, const sources::ByteCounter& counter,
                                      const std::function<DatasetResult<void>(std::uint64_t)>& ahead) {
  ScanVisitor v(ahead);
  if (auto r = run(path, counter, v); !r) return zorva::fail(std::move(r.error()));
  return v.finish();
}

DatasetResult<void> records_read(const RecordsRead& read, table::RecordReceiver& receiver) {
  auto ends = channel::make<Parsed>(1);
  channel::Sender<Parsed>& batches = ends.first;
  channel::Receiver<Parsed>& channel = ends.second;
  RecordsVisitor v(read, batches, receiver);
  DatasetResult<void> produced;
  std::exception_ptr thrown;
  std::optional<DatasetError> failure;
  {
    auto started = threads::start(
        "import-reader",
        [&] {
          try {
            produced = run(read.path, read.counter, v);
          } catch (...) {
            thrown = std::current_exception();
          }
          batches = {};
        },
        [](std::string_view) {});
    if (!started) return zorva::fail(DatasetError::io(read.path, std::move(started.error())));
    std::thread reader = std::move(*started);
    // The reader stops at its next batch once the receiver is done, even by an exception.
    struct Stop {
      channel::Receiver<Parsed>& channel;
      std::thread& reader;
      ~Stop() {
        channel.close();
        reader.join();
      }
    } stop{channel, reader};
    // Isolated, so that waiting for the receiver's own parallel work never picks up the
    // reader's.
    auto accept = [&](Entity e, std::vector<table::RecordEntry>& entries) {
      return tbb::this_task_arena::isolate([&] { return receiver.accept(e, entries); });
    };
    while (auto p = channel.receive()) {
      if (p->full && read.cancel && read.cancel->load(std::memory_order_relaxed)) {
        failure = DatasetError::cancelled();
        break;
      }
      if (auto r = accept(p->entity, p->entries); !r) {
        failure = std::move(r.error());
        break;
      }
    }
  }
  if (failure) return zorva::fail(std::move(*failure));
  if (thrown) std::rethrow_exception(thrown);
  return produced;
}

DatasetResult<std::uint64_t> record_offset(const std::filesystem::path& path, Entity entity, std::uint64_t ordinal) {
  LocateVisitor v(entity, ordinal);
  auto r = run(path, sources::make_counter(), v);
  if (v.found) return *v.found;
  if (!r) return zorva::fail(std::move(r.error()));
  return zorva::fail(DatasetError::other(fmt::format("{}: no {} record {}", path.string(), table::entity_name(entity), ordinal)));
}

DatasetResult<TextPlace> place_of(const std::filesystem::path& path, std::uint64_t offset) {
  auto in = sources::open_reader(path, sources::make_counter());
  if (!in) return zorva::fail(std::move(in.error()));
  std::vector<char> buf(1'048'576);
  TextPlace at;
  std::uint64_t left = offset;
  while (left > 0) {
    auto n = in->read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left))));
    if (!n) return zorva::fail(sources::read_error(path, n.error()));
    if (*n == 0) return zorva::fail(DatasetError::other(fmt::format("{}: ends before byte {}", path.string(), offset)));
    const Position p = position_in(std::string_view(buf.data(), *n), *n, Position{at.line, at.column - 1});
    at = {p.line, p.col + 1};
    left -= *n;
  }
  return at;
}

std::string DocumentPlaces::place(table::Entity, std::uint64_t offset) const {
  std::string name = utf8::lossy(document_.native());
  auto at = place_of(document_, offset);
  if (!at) return name;
  return fmt::format("{} line {} column {}", name, at->line, at->column);
}

std::optional<std::string> DocumentPlaces::place_of_record(table::Entity entity, std::uint64_t ordinal) const {
  auto offset = record_offset(document_, entity, ordinal);
  if (!offset) return utf8::lossy(document_.native());
  return place(entity, *offset);
}

}  // namespace zorva::import::nodelink
