#pragma once
// json::ValueReader: reads typed values from an already parsed json::Value, with the same
// interface and messages as json::TextReader. Errors carry no position.
//
// Two modes:
//  - ValueMode::Json (json::from_value): an array longer than a record gives
//    "invalid length {n}, expected fewer elements in array"; an enumeration given as an
//    object needs exactly one key ("invalid value: map, expected map with a single key")
//    whose value is null; any other type: "invalid type: {}, expected string or map".
//  - ValueMode::Content (values held back by tagged variants, and the agent tool
//    arguments): an array longer than a record gives "invalid length {n}, expected {k}
//    elements in sequence"; a unit variant's value may be null or an empty object; a
//    variant may be named by its index (a non-negative integer).
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/base/json/error.h"
#include "zorva/base/json/text_reader.h"
#include "zorva/base/json/value.h"

namespace zorva::json {

enum class ValueMode : std::uint8_t { Json, Content };

// How a parsed value is described in "invalid type" messages.
Unexpected unexpected_of(const Value& v);

class ValueReader {
 public:
  ValueReader(const Value& v, ValueMode mode, Error* err) : v_(&v), mode_(mode), err_(err) {}

  const Value& value() const { return *v_; }
  ValueMode mode() const { return mode_; }
  ValueReader child(const Value& v) const { return ValueReader(v, mode_, err_); }

  bool fail(Error e) {
    *err_ = std::move(e);
    return false;
  }
  bool fail_here(Error e) { return fail(std::move(e)); }
  bool invalid_type(const Expected& exp) { return fail(Error::invalid_type(unexpected_of(*v_), exp)); }

  class Seq;
  class Map;
  class Enum;

  bool read_bool(bool& out, const Expected& exp = "a boolean") {
    if (!v_->is_bool()) return invalid_type(exp);
    out = v_->as_bool();
    return true;
  }
  bool read_number(Number& out, const Expected& exp);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, const Expected& exp);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Expected& exp);
  bool read_f64(double& out, const Expected& exp = "f64");
  bool read_f32(float& out, const Expected& exp = "f32");
  bool read_str(std::string_view& out, const Expected& exp = "a string") {
    if (!v_->is_string()) return invalid_type(exp);
    out = v_->as_string();
    return true;
  }
  bool read_string(std::string& out, const Expected& exp = "a string") {
    if (!v_->is_string()) return invalid_type(exp);
    out = v_->as_string();
    return true;
  }
  bool read_identifier(Ident& out, const Expected& exp);
  bool read_option(bool& present) {
    present = !v_->is_null();
    return true;
  }
  bool read_unit(const Expected& exp = "unit") {
    if (v_->is_null()) return true;
    if (mode_ == ValueMode::Content && v_->is_object() && v_->as_object().empty()) return true;
    return invalid_type(exp);
  }
  bool read_value(Value& out);
  bool read_content(Value& out) {
    out = *v_;
    return true;
  }
  bool skip() { return true; }

  template <class F>
  bool read_seq(const Expected& exp, F&& visit);
  template <class F>
  bool read_map(const Expected& exp, F&& visit);
  template <class V>
  bool read_struct(const Expected& exp, V&& visitor);
  template <class V>
  bool read_enum(V&& visitor);

  // After a visitor consumed `consumed` of `total` elements of an array.
  bool check_seq_end(std::size_t consumed, std::size_t total);

 private:
  const Value* v_;
  ValueMode mode_;
  Error* err_;
};

class ValueReader::Seq {
 public:
  Seq(const ValueReader& de, const Value::Array& items) : de_(de), items_(items) {}
  template <class F>
  Next next(F&& f) {
    if (i_ >= items_.size()) return Next::End;
    ValueReader d = de_.child(items_[i_++]);
    return f(d) ? Next::Item : Next::Fail;
  }
  bool fail(Error e) { return ValueReader(de_).fail(std::move(e)); }
  std::size_t count() const { return i_; }

 private:
  const ValueReader& de_;
  const Value::Array& items_;
  std::size_t i_ = 0;
};

class ValueReader::Map {
 public:
  Map(const ValueReader& de, const Value::Object& members) : de_(de), members_(members) {}
  Next next_key(std::string_view& key) {
    if (i_ >= members_.size()) return Next::End;
    key = members_[i_].first;
    ++i_;
    return Next::Item;
  }
  // The next key read as an integer (map keys from a parsed value: the key
  // text must be a JSON integer and nothing else; from held-back content a text key is an
  // invalid type).
  Next next_integer_key(std::int64_t& i, std::uint64_t& u, bool is_signed, std::int64_t min, std::uint64_t max,
                        const Expected& exp);
  template <class F>
  bool next_value(F&& f) {
    ValueReader d = de_.child(members_[i_ - 1].second);
    return f(d);
  }
  bool skip_value() { return true; }
  bool fail(Error e) { return ValueReader(de_).fail(std::move(e)); }

 private:
  const ValueReader& de_;
  const Value::Object& members_;
  std::size_t i_ = 0;
};

class ValueReader::Enum {
 public:
  Enum(const ValueReader& de, const Value* variant_name, const Value* content)
      : de_(de), name_(variant_name), content_(content) {}
  template <class R>
  bool variant(R&& resolve) {
    Ident id;
    ValueReader d = de_.child(*name_);
    if (!d.read_identifier(id, "variant identifier")) return false;
    return resolve(id);
  }
  bool unit() {
    if (!content_) return true;
    ValueReader d = de_.child(*content_);
    return d.read_unit("unit");
  }
  template <class F>
  bool newtype(F&& f) {
    if (!content_) return fail(Error::invalid_type(Unexpected::other("unit variant"), "newtype variant"));
    ValueReader d = de_.child(*content_);
    return f(d);
  }
  template <class V>
  bool structure(const Expected& exp, V&& visitor) {
    if (!content_) return fail(Error::invalid_type(Unexpected::other("unit variant"), "struct variant"));
    ValueReader d = de_.child(*content_);
    bool accepted = content_->is_object() || (de_.mode() == ValueMode::Content && content_->is_array());
    if (!accepted) return d.invalid_type("struct variant");
    // In content mode an empty array reaches the visitor as a unit.
    if (content_->is_array() && content_->as_array().empty()) return fail(Error::invalid_type(Unexpected::null(), exp));
    return d.read_struct(exp, visitor);
  }
  bool fail(Error e) { return ValueReader(de_).fail(std::move(e)); }
  bool fail_here(Error e) { return fail(std::move(e)); }

 private:
  const ValueReader& de_;
  const Value* name_;
  const Value* content_;
};

template <class F>
bool ValueReader::read_seq(const Expected& exp, F&& visit) {
  if (!v_->is_array()) return invalid_type(exp);
  const auto& items = v_->as_array();
  Seq seq(*this, items);
  if (!visit(seq)) return false;
  return check_seq_end(seq.count(), items.size());
}

template <class F>
bool ValueReader::read_map(const Expected& exp, F&& visit) {
  if (!v_->is_object()) return invalid_type(exp);
  Map map(*this, v_->as_object());
  return visit(map);
}

template <class V>
bool ValueReader::read_struct(const Expected& exp, V&& visitor) {
  if (v_->is_array()) {
    const auto& items = v_->as_array();
    Seq seq(*this, items);
    if (!visitor.visit_seq(seq)) return false;
    return check_seq_end(seq.count(), items.size());
  }
  if (v_->is_object()) {
    Map map(*this, v_->as_object());
    return visitor.visit_map(map);
  }
  return invalid_type(exp);
}

template <class V>
bool ValueReader::read_enum(V&& visitor) {
  if (v_->is_object()) {
    const auto& m = v_->as_object();
    // A key given twice names no second case: it is refused by name.
    if (m.size() == 2 && m[0].first == m[1].first) return fail(Error::duplicate_field(m[0].first));
    if (m.size() != 1) return fail(Error::invalid_value(Unexpected::map(), "map with a single key"));
    Value name(m[0].first);
    Enum access(*this, &name, &m[0].second);
    return visitor.visit_enum(access);
  }
  if (v_->is_string()) {
    Enum access(*this, v_, nullptr);
    return visitor.visit_enum(access);
  }
  return invalid_type("string or map");
}

}  // namespace zorva::json
