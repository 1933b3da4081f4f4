/*
 * Writes JSON text onto the end of a string given to the writer. The value methods go through
 * before_value, which places the comma and the line break, while key places them for an object
 * member and sets after_key_ so that the value behind it adds neither. The stack has a frame for
 * each open object or array, and its depth gives the indentation. One template does the escaping
 * both for the text and for its size, so the two agree.
 */
#include "zorva/base/json/writer.h"

#include <cmath>

#include "zorva/base/hex.h"
#include "zorva/base/utf8.h"

namespace zorva::json {

namespace {

// The escaping of append_json_string into `out`, anything with append(data, size).
template <class Out>
void escape_json_string(Out& out, std::string_view s, bool shown) {
  const auto put = [&](std::string_view piece) { out.append(piece.data(), piece.size()); };
  const auto put_hex = [&](unsigned char byte) {
    const char pair[2] = {hex::kLower[byte >> 4], hex::kLower[byte & 15]};
    out.append(pair, 2);
  };
  put("\"");
  std::size_t i = 0, start = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes that need no change are not copied here: they stay in the run that begins at start,
    // which goes out in one piece at the next escape or at the end.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80 && !(shown && format::drives_terminal(c))) {
      ++i;
      continue;
    }
    // A decoded length of 0 marks bytes that are not valid UTF-8. Valid characters join the
    // pending run as they are, unless shown is set and they would drive a terminal.
    if (c >= 0x80) {
      const utf8::CodePoint cp = utf8::decode_at(s, i);
      if (cp.len && !(shown && format::drives_terminal(cp.cp))) {
        i += cp.len;
        continue;
      }
      if (cp.len) {
        put(s.substr(start, i - start));
        put("\\u");
        put_hex(static_cast<unsigned char>(cp.cp >> 8));
        put_hex(static_cast<unsigned char>(cp.cp & 0xFF));
        i += cp.len;
        start = i;
        continue;
      }
      // Only the one bad byte is replaced by U+FFFD, and decoding starts again at the byte after
      // it, so valid text behind a broken sequence is kept.
      put(s.substr(start, i - start));
      put("\xEF\xBF\xBD");
      ++i;
      start = i;
      continue;
    }
    put(s.substr(start, i - start));
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\b': put("\\b"); break;
      case '\f': put("\\f"); break;
      case '\n': put("\\n"); break;
      case '\r': put("\\r"); break;
      case '\t': put("\\t"); break;
      default:
        put("\\u00");
        put_hex(c);
        break;
    }
    ++i;
    start = i;
  }
  put(s.substr(start, n - start));
  put("\"");
}

// Stands in for the output string and counts the bytes, so the size is found without building the
// text.
struct Length {
  std::size_t bytes = 0;
  void append(const char*, std::size_t n) { bytes += n; }
};

}  // namespace

void append_json_string(std::string& out, std::string_view s, bool shown) { escape_json_string(out, s, shown); }

std::size_t json_string_size(std::string_view s, bool shown) {
  Length length;
  escape_json_string(length, s, shown);
  return length.bytes;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  // The comma and indentation were written before the key. The flag is cleared so that the next
  // value gets its own.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.has_value) out_.push_back(',');
  f.has_value = true;
  if (opts_.pretty) newline_indent();
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::number(std::uint64_t v) {
  before_value();
  format::append_int(out_, v);
}

void Writer::number(std::int64_t v) {
  before_value();
  format::append_int(out_, v);
}

void Writer::number(double v) {
  before_value();
  // JSON has no notation for NaN or infinity, so both become null.
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  format::append_float(out_, v, opts_.floats);
}

void Writer::number(float v) {
  // Returns before before_value, because the double overload calls it too and a second call would
  // add another comma. Widening can show more digits: 0.1f is about 0.10000000149011612 as a
  // double.
  if (opts_.widen_f32) {
    number(static_cast<double>(v));
    return;
  }
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  format::append_float(out_, v, opts_.floats);
}

void Writer::string(std::string_view s) {
  before_value();
  append_json_string(out_, s, opts_.shown);
}

// The text goes in unchecked and without new indentation, so it must be one complete JSON value.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({false, false});
}

void Writer::key(std::string_view k) {
  // Needs an open object, since back() on an empty stack is undefined.
  Frame& f = stack_.back();
  if (f.has_value) out_.push_back(',');
  f.has_value = true;
  if (opts_.pretty) newline_indent();
  append_json_string(out_, k, opts_.shown);
  out_.append(opts_.pretty ? ": " : ":");
  after_key_ = true;
}

void Writer::end_object() {
  bool had = stack_.back().has_value;
  // The frame goes first so that the closing brace is indented like the line that opened the
  // object. An empty object stays {} even in pretty mode.
  stack_.pop_back();
  if (had && opts_.pretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({true, false});
}

void Writer::end_array() {
  bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && opts_.pretty) newline_indent();
  out_.push_back(']');
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); return;
    case Value::Kind::Bool: boolean(v.as_bool()); return;
    case Value::Kind::U64: number(v.as_u64()); return;
    case Value::Kind::I64: number(v.as_i64()); return;
    case Value::Kind::F64: number(v.as_f64()); return;
    case Value::Kind::String: string(v.as_string()); return;
    case Value::Kind::Array:
      begin_array();
      // Recurses once for each level of nesting, so the depth of the value sets the call stack
      // used.
      for (const auto& e : v.as_array()) value(e);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

std::string to_text(const Value& v, WriteOptions opts) {
  std::string out;
  Writer w(out, opts);
  w.value(v);
  return out;
}

}  // namespace zorva::json
