#pragma once
// Column builders: append values and nulls, then finish into an immutable Array. A null
// slot holds zero (or an empty text) and bits past the end are zero, so the same
// appends always give the same bytes. finish() leaves the builder empty for reuse.
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zorva/store/arrow/array.h"

namespace zorva::store::arrow {

namespace detail {
// The validity bitmap shared by all builders; kept only once a null is appended.
class ValidityBuilder {
 public:
  void reserve(std::int64_t n);
  void append(bool valid, std::int64_t index);
  std::int64_t null_count() const { return nulls_; }
  // Moves the bitmap out (empty when nothing was null) and resets.
  std::vector<std::uint8_t> take(std::int64_t length);

 private:
  std::vector<std::uint8_t> bits_;
  std::int64_t nulls_ = 0;
  std::int64_t reserved_ = 0;
};
}  // namespace detail

class BooleanBuilder {
 public:
  explicit BooleanBuilder(std::int64_t capacity = 1024) { reserve(capacity); }
  void reserve(std::int64_t n);
  void append(bool v);
  void append_null();
  std::int64_t length() const { return length_; }
  Array finish();

 private:
  std::vector<std::uint8_t> bits_;
  detail::ValidityBuilder validity_;
  std::int64_t length_ = 0;
};

// Fixed-width values of type T under `type` (Int64 or Timestamp for int64_t, UInt64,
// UInt32, Float32, Float64).
template <class T>
class NumericBuilder {
  static_assert(std::is_arithmetic_v<T>);

 public:
  explicit NumericBuilder(DataType type, std::int64_t capacity = 1024) : type_(std::move(type)) {
    reserve(capacity);
  }
  void reserve(std::int64_t n) {
    values_.reserve(static_cast<std::size_t>(n));
    validity_.reserve(n);
  }
  void append(T v) {
    validity_.append(true, length());
    values_.push_back(v);
  }
  void append_null() {
    validity_.append(false, length());
    values_.push_back(T{});
  }
  std::int64_t length() const { return static_cast<std::int64_t>(values_.size()); }
  Array finish();

 private:
  DataType type_;
  std::vector<T> values_;
  detail::ValidityBuilder validity_;
};

using Int64Builder = NumericBuilder<std::int64_t>;
using UInt64Builder = NumericBuilder<std::uint64_t>;
using UInt32Builder = NumericBuilder<std::uint32_t>;
using Float32Builder = NumericBuilder<float>;
using Float64Builder = NumericBuilder<double>;

// Texts with 64-bit offsets (LargeUtf8). The bytes are copied as given.
class LargeStringBuilder {
 public:
  explicit LargeStringBuilder(std::int64_t capacity = 1024) { reserve(capacity); }
  void reserve(std::int64_t n);
  void append(std::string_view s);
  void append_null();
  std::int64_t length() const { return static_cast<std::int64_t>(offsets_.size()) - 1; }
  // Text bytes held so far.
  std::int64_t data_size() const { return static_cast<std::int64_t>(data_.size()); }
  Array finish();

 private:
  std::vector<std::int64_t> offsets_{0};
  std::vector<std::uint8_t> data_;
  detail::ValidityBuilder validity_;
};

extern template class NumericBuilder<std::int64_t>;
extern template class NumericBuilder<std::uint64_t>;
extern template class NumericBuilder<std::uint32_t>;
extern template class NumericBuilder<float>;
extern template class NumericBuilder<double>;

}  // namespace zorva::store::arrow
