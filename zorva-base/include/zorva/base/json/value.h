#pragma once
// json::Value: free-form JSON. Numbers keep their form: an unsigned
// 64-bit integer (every non-negative integer literal that fits), a signed 64-bit integer
// (negative literals that fit) or a 64-bit float (fractions, exponents, integers beyond
// both ranges). 5.0 is a float and differs from 5.
//
// Objects hold each key once and keep their keys in ascending byte order (parsing a text
// that repeats a key keeps the last value), so writing a Value gives keys in byte order.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::json {

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;  // sorted by key, keys unique

  Value() = default;
  Value(std::nullptr_t) {}                                  // NOLINT
  Value(bool v) : v_(v) {}                                  // NOLINT
  Value(std::uint64_t v) : v_(v) {}                         // NOLINT
  Value(std::uint32_t v) : v_(std::uint64_t{v}) {}          // NOLINT
  // A non-negative signed integer is held as unsigned, like a parsed one.
  Value(std::int64_t v) { set_int(v); }                     // NOLINT
  Value(int v) { set_int(v); }                              // NOLINT
  Value(double v) : v_(v) {}                                // NOLINT
  Value(const char* s) : v_(std::string(s)) {}              // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}         // NOLINT
  Value(Array a) : v_(std::move(a)) {}                      // NOLINT
  // Sorts the members by key; a repeated key keeps its last value.
  static Value object(Object members);
  static Value object() { return Value(ObjectTag{}, Object{}); }
  static Value array(Array items = {}) { return Value(std::move(items)); }
  // An object exactly as given (order and repeated keys kept): the "content" that the reader
  // holds back for tagged variants. Not for general use.
  static Value raw_object(Object members) { return Value(ObjectTag{}, std::move(members)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { auto k = kind(); return k == Kind::U64 || k == Kind::I64 || k == Kind::F64; }
  bool is_u64() const { return kind() == Kind::U64; }
  bool is_i64() const { return kind() == Kind::I64; }
  bool is_f64() const { return kind() == Kind::F64; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<ObjectBox>(v_).members; }
  Object& as_object() { return std::get<ObjectBox>(v_).members; }

  // Any number as a double (integers converted to the nearest double).
  double number_as_f64() const;

  // Member lookup in an object (nullptr when absent or not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts or replaces a member, keeping the keys sorted. The value must be an object.
  void insert(std::string key, Value v);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  struct ObjectTag {};
  struct ObjectBox {
    Object members;
    friend bool operator==(const ObjectBox& a, const ObjectBox& b) { return a.members == b.members; }
  };
  Value(ObjectTag, Object members) : v_(ObjectBox{std::move(members)}) {}
  void set_int(std::int64_t v) {
    if (v >= 0) {
      v_ = static_cast<std::uint64_t>(v);
    } else {
      v_ = v;
    }
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, ObjectBox> v_;
};

// The nesting depth of a value: 0 for a scalar, 1 for an empty array or object, otherwise 1
// plus the greatest depth of its elements or member values.
std::size_t nesting_depth(const Value& v);
// Whether nesting_depth(v) > limit, found without descending more than limit + 1 levels
// (so it costs nothing extra on a value nested far deeper).
bool nests_deeper_than(const Value& v, std::size_t limit);

}  // namespace zorva::json
