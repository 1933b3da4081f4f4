/*
 * Serves typed reads from a value tree that is already in memory, where the text reader works on
 * bytes. Numeric reads go through read_number, which copies the stored kind, and then apply range
 * checks to it. The mode decides where the rules differ: in Json mode integer keys are parsed from
 * their text, while Content mode refuses string keys for integers but lets an unsigned number
 * stand as an identifier. Text handed out as a view borrows from the value being read, so that
 * value must outlive it.
 */
#include "zorva/base/json/value_reader.h"

#include <string>

namespace zorva::json {

Unexpected unexpected_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return Unexpected::null();
    case Value::Kind::Bool: return Unexpected::boolean(v.as_bool());
    case Value::Kind::U64: return Unexpected::unsigned_int(v.as_u64());
    case Value::Kind::I64: return Unexpected::signed_int(v.as_i64());
    case Value::Kind::F64: return Unexpected::floating(v.as_f64());
    case Value::Kind::String: return Unexpected::str(v.as_string());
    case Value::Kind::Array: return Unexpected::seq();
    case Value::Kind::Object: return Unexpected::map();
  }
  return Unexpected::null();
}

// Copies the number with its stored kind and converts nothing, so that each caller can decide
// which kinds it accepts and how to word the refusal.
bool ValueReader::read_number(Number& out, const Expected& exp) {
  switch (v_->kind()) {
    case Value::Kind::U64:
      out.kind = Number::U64;
      out.u = v_->as_u64();
      return true;
    case Value::Kind::I64:
      out.kind = Number::I64;
      out.i = v_->as_i64();
      return true;
    case Value::Kind::F64:
      out.kind = Number::F64;
      out.f = v_->as_f64();
      return true;
    default:
      return invalid_type(exp);
  }
}

bool ValueReader::read_unsigned(std::uint64_t& out, std::uint64_t max, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  switch (n.kind) {
    case Number::U64:
      if (n.u > max) return fail(Error::invalid_value(Unexpected::unsigned_int(n.u), exp));
      out = n.u;
      return true;
    case Number::I64:
      // A stored I64 may be non-negative here, unlike one parsed from text, so it is accepted if
      // it fits. The sign is tested first because the cast would turn -1 into a huge number.
      if (n.i >= 0 && static_cast<std::uint64_t>(n.i) <= max) {
        out = static_cast<std::uint64_t>(n.i);
        return true;
      }
      return fail(Error::invalid_value(Unexpected::signed_int(n.i), exp));
    default:
      return fail(Error::invalid_type(Unexpected::floating(n.f), exp));
  }
}

bool ValueReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  if (auto e = n.to_signed(out, min, max, exp)) return fail(std::move(*e));
  return true;
}

bool ValueReader::read_f64(double& out, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  out = n.as_f64();
  return true;
}

bool ValueReader::read_f32(float& out, const Expected& exp) {
  Number n;
  if (!read_number(n, exp)) return false;
  out = n.as_f32();
  return true;
}

bool ValueReader::read_identifier(Ident& out, const Expected& exp) {
  out = Ident{};
  if (v_->is_string()) {
    out.name = v_->as_string();
    return true;
  }
  if (mode_ == ValueMode::Content && v_->is_u64()) {
    // A variant is named, never numbered: a number there is a name no variant has, and is
    // refused as one ("unknown variant `3`, ..."). The text lives until the next call.
    thread_local std::string text;
    // The buffer is shared by all readers on this thread, so a later numeric identifier changes
    // the text behind an earlier name.
    text = std::to_string(v_->as_u64());
    out.name = text;
    return true;
  }
  return invalid_type(exp);
}

// Copies the value, rebuilding each container from the inside out so that nested objects are
// normalised too. The results of the inner calls can be ignored because every path returns true.
bool ValueReader::read_value(Value& out) {
  if (v_->is_object()) {
    // Held-back content may repeat keys or keep text order: normalise to one key each (the
    // last value wins), in byte order, as a parsed object is.
    Value::Object members;
    members.reserve(v_->as_object().size());
    for (const auto& [k, x] : v_->as_object()) {
      Value y;
      ValueReader d = child(x);
      d.read_value(y);
      members.emplace_back(k, std::move(y));
    }
    out = Value::object(std::move(members));
    return true;
  }
  if (v_->is_array()) {
    Value::Array items;
    items.reserve(v_->as_array().size());
    for (const auto& x : v_->as_array()) {
      Value y;
      ValueReader d = child(x);
      d.read_value(y);
      items.push_back(std::move(y));
    }
    out = Value(std::move(items));
    return true;
  }
  out = *v_;
  return true;
}

Next ValueReader::Map::next_integer_key(std::int64_t& i, std::uint64_t& u, bool is_signed, std::int64_t min,
                                        std::uint64_t max, const Expected& exp) {
  if (i_ >= members_.size()) return Next::End;
  // The index moves on before any check, so a refused key is not offered again.
  const std::string& key = members_[i_++].first;
  if (de_.mode() == ValueMode::Content) return fail(Error::invalid_type(Unexpected::str(key), exp)), Next::Fail;
  TextReader r(key);
  int c = r.peek();
  // Tested before reading because the typed reads skip leading whitespace: " 12" would otherwise
  // pass as 12. An empty key fails here too.
  if (!(c == '-' || (c >= '0' && c <= '9'))) {
    return fail(Error::syntax(ErrorCode::ExpectedNumericKey, 0, 0)), Next::Fail;
  }
  // Fills i or u according to is_signed and leaves the other alone. For signed keys max must fit
  // into an int64, since it is cast.
  bool ok = is_signed ? r.read_signed(i, min, static_cast<std::int64_t>(max), exp) : r.read_unsigned(u, max, exp);
  if (!ok) return fail(r.take_error()), Next::Fail;
  // The whole key must be the number, so "12x" is refused after 12 was read.
  if (r.peek() >= 0) return fail(Error::syntax(ErrorCode::ExpectedNumericKey, 0, 0)), Next::Fail;
  return Next::Item;
}

// Refuses an array that still has elements when its consumer is done. Both modes report the full
// length; Content mode also states how many were taken, as in 3 present and 2 consumed.
bool ValueReader::check_seq_end(std::size_t consumed, std::size_t total) {
  if (consumed == total) return true;
  if (mode_ == ValueMode::Json) return fail(Error::invalid_length(total, "fewer elements in array"));
  return fail(Error::invalid_length(total, Expected::counted(Expected::Form::InSeq, static_cast<long>(consumed))));
}

}  // namespace zorva::json
