#pragma once
// The Arrow columnar data the store reads and writes: types, schemas, immutable
// arrays and record batches. The types the bundle and the vector tables use are
// modelled; anything else met in a file is named in an error, never decoded.
//
// The whole Arrow layer shares the namespace zorva::store::arrow; the data model is
// here and in builder.h, the file format in ipc.h (namespace zorva::store::arrow::ipc).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/core/error.h"

namespace zorva::store::arrow {

enum class TypeId : std::uint8_t {
  Boolean,
  Int64,
  UInt64,
  UInt32,
  Float32,
  Float64,
  Utf8,       // 32-bit offsets
  LargeUtf8,  // 64-bit offsets
  Timestamp,  // 64-bit integers in `unit`, with an optional time zone
  // Read from foreign files only (the writer refuses them).
  Int8,
  Int16,
  Int32,
  UInt8,
  UInt16,
  Float16,        // IEEE half-precision bits, read with half_to_float
  List,           // 32-bit offsets into a child array of `child` type
  FixedSizeList,  // `list_size` child elements per slot
  Dictionary,     // integer indices (`index`) into a dictionary array of `child` type
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };

struct DataType {
  TypeId id = TypeId::Int64;
  TimeUnit unit = TimeUnit::Second;     // Timestamp only
  std::optional<std::string> timezone;  // Timestamp only
  std::shared_ptr<const DataType> child;  // List, FixedSizeList: elements; Dictionary: values
  std::int32_t list_size = 0;             // FixedSizeList only
  TypeId index = TypeId::Int32;           // Dictionary only: an integer type

  // Int8 ... UInt16, Float16 and the other plain types.
  static DataType of(TypeId id) {
    DataType t;
    t.id = id;
    return t;
  }
  static DataType boolean() { return of(TypeId::Boolean); }
  static DataType int64() { return of(TypeId::Int64); }
  static DataType uint64() { return of(TypeId::UInt64); }
  static DataType uint32() { return of(TypeId::UInt32); }
  static DataType float32() { return of(TypeId::Float32); }
  static DataType float64() { return of(TypeId::Float64); }
  static DataType utf8() { return of(TypeId::Utf8); }
  static DataType large_utf8() { return of(TypeId::LargeUtf8); }
  static DataType timestamp(TimeUnit unit, std::optional<std::string> tz = std::nullopt) {
    DataType t = of(TypeId::Timestamp);
    t.unit = unit;
    t.timezone = std::move(tz);
    return t;
  }
  static DataType list(DataType element);
  static DataType fixed_size_list(DataType element, std::int32_t size);
  static DataType dictionary(TypeId index, DataType values);

  // Bytes per value of a fixed-width type (a Dictionary's indices included); 0 for
  // Boolean (bits), the text types and the lists.
  int byte_width() const;
  bool is_text() const { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }
  bool is_integer() const;
  // Display name: "Int64", "LargeUtf8", "Timestamp(Microsecond, \"UTC\")",
  // "List(Float32)", "FixedSizeList(4, Float32)", "Dictionary(Int32, Utf8)", ...
  std::string name() const;

  // By value, children included.
  friend bool operator==(const DataType& a, const DataType& b);
};

// A half-precision value widened (exactly) to single precision.
float half_to_float(std::uint16_t bits);

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Schema {
  std::vector<Field> fields;
  friend bool operator==(const Schema&, const Schema&) = default;
};

// An immutable column. Its buffers are owned by whatever `owner` holds (builder output,
// a memory-mapped file, a copy), so arrays and batches are cheap to copy and share
// between threads.
class Array {
 public:
  Array() = default;

  const DataType& type() const { return type_; }
  std::int64_t length() const { return length_; }
  std::int64_t null_count() const { return null_count_; }

  // The validity bitmap (bit i set = element i present), or null when nothing is null.
  const std::uint8_t* validity() const { return validity_; }
  bool is_null(std::int64_t i) const {
    return validity_ != nullptr && ((validity_[i >> 3] >> (i & 7)) & 1) == 0;
  }

  // Values of a fixed-width array (Int64 and Timestamp: int64_t, UInt64: uint64_t,
  // UInt32: uint32_t, Float32: float, Float64: double, the narrow integers their C++
  // type, Float16: uint16_t bits, Dictionary: its index type). A null slot holds some
  // value.
  template <class T>
  std::span<const T> values() const {
    return {reinterpret_cast<const T*>(values_), static_cast<std::size_t>(length_)};
  }
  // Element i of a Boolean array.
  bool bool_value(std::int64_t i) const { return ((values_[i >> 3] >> (i & 7)) & 1) != 0; }
  // Element i of a Utf8 or LargeUtf8 array (empty for a null slot). It lies within the
  // data the array was made with, however its offsets read now: a mapped file changed
  // under the array gives other texts, never bytes outside it.
  std::string_view text(std::int64_t i) const {
    std::int64_t a, b;
    if (type_.id == TypeId::LargeUtf8) {
      const auto* o = reinterpret_cast<const std::int64_t*>(offsets_);
      a = o[i];
      b = o[i + 1];
    } else {
      const auto* o = reinterpret_cast<const std::int32_t*>(offsets_);
      a = o[i];
      b = o[i + 1];
    }
    a = std::clamp<std::int64_t>(a, 0, data_size_);
    b = std::clamp<std::int64_t>(b, a, data_size_);
    return {reinterpret_cast<const char*>(data_) + a, static_cast<std::size_t>(b - a)};
  }

  // Any integer slot widened to 64 bits (a UInt64 above the signed range wraps).
  std::int64_t integer(std::int64_t i) const;

  // List: slot i covers child elements [first, second), within the child's elements
  // whatever its offsets read now.
  // FixedSizeList: slot i covers [i * list_size, (i + 1) * list_size).
  std::pair<std::int64_t, std::int64_t> list_range(std::int64_t i) const;
  // The elements of a list or the values of a dictionary; null for other types.
  const Array* child() const { return child_.get(); }
  // Dictionary: the index of non-null slot i, in [0, child()->length()) (checked when
  // read).
  std::int64_t dictionary_index(std::int64_t i) const { return integer(i); }

  // The same values under another type with the same memory layout (Int64 as Timestamp
  // and back); fails with "arrow: ..." otherwise.
  DatasetResult<Array> with_type(DataType type) const;

  // Raw pieces, as written to a file. Byte sizes follow the type and length: values are
  // ceil(length / 8) bytes for Boolean, length * width for fixed widths; offsets are
  // (length + 1) entries of 4 or 8 bytes for the text types, whose data has offsets[length]
  // bytes. Empty spans where a type has no such buffer.
  std::span<const std::uint8_t> validity_bytes() const;
  std::span<const std::uint8_t> value_bytes() const;
  std::span<const std::uint8_t> offset_bytes() const;
  std::span<const std::uint8_t> data_bytes() const;

  // Assembles an array from buffers that `owner` keeps alive. The caller has checked
  // every size against the type and length (see the raw pieces above); `validity` is
  // null when null_count is 0. `offsets` and `values` must be aligned for their type.
  // Lists and dictionaries take `child` (list offsets are 32-bit, in `offsets`).
  static Array from_parts(DataType type, std::int64_t length, std::int64_t null_count,
                          std::shared_ptr<const void> owner, const std::uint8_t* validity,
                          const std::uint8_t* values, const std::uint8_t* offsets,
                          const std::uint8_t* data, std::shared_ptr<const Array> child = nullptr);

 private:
  DataType type_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  std::shared_ptr<const void> owner_;
  const std::uint8_t* validity_ = nullptr;
  const std::uint8_t* values_ = nullptr;   // fixed-width values or Boolean bits
  const std::uint8_t* offsets_ = nullptr;  // text offsets
  const std::uint8_t* data_ = nullptr;     // text bytes
  std::int64_t data_size_ = 0;             // how many, as the offsets said when it was made
  std::shared_ptr<const Array> child_;     // list elements, dictionary values
};

// Columns of equal length under one schema.
struct RecordBatch {
  std::shared_ptr<const Schema> schema;
  std::int64_t num_rows = 0;
  std::vector<Array> columns;

  // Checks that there is one column per field, each of the field's type and of
  // `num_rows` elements; fails with "arrow: ..." otherwise.
  static DatasetResult<RecordBatch> make(std::shared_ptr<const Schema> schema,
                                         std::int64_t num_rows, std::vector<Array> columns);
};

// One array holding the elements of `parts` in order; all parts have the same type
// (fails with "arrow: ..." otherwise, for lists and dictionaries, or when a Utf8 result
// would exceed 2^31-1 bytes).
DatasetResult<Array> concatenate(std::span<const Array> parts);

// One batch holding the rows of `batches` in order, column by column; all batches have
// equal schemas.
DatasetResult<RecordBatch> concatenate_batches(std::span<const RecordBatch> batches);

// "arrow: {}": the format error every failure of the Arrow layer is reported as.
DatasetError arrow_error(std::string_view message);

}  // namespace zorva::store::arrow
