/*
 * Describes Arrow column types and implements arrays, record batches and their concatenation. An
 * Array holds raw pointers into buffers that a shared owner keeps alive, so copying one or viewing
 * it through with_type copies no elements. RecordBatch::make checks columns against a schema,
 * while concatenate copies several arrays into one new Owned and concatenate_batches applies it
 * column by column. Failures come back as errors made by arrow_error.
 */
#include "zorva/store/arrow/array.h"

#include <fmt/core.h>

#include <cstring>
#include <limits>

namespace zorva::store::arrow {

namespace {

const char* unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  return "?";
}

// Buffers of an array assembled here (concatenation); kept alive through Array's owner.
struct Owned {
  // One bit per element, lowest bit first, set when the element is present. Left empty when there
  // are no nulls.
  std::vector<std::uint8_t> validity;
  std::vector<std::uint8_t> values;  // bytes; vector storage is aligned for any scalar
  // Filled for LargeUtf8 only; Utf8 uses offsets32, and other types leave both empty.
  std::vector<std::int64_t> offsets64;
  std::vector<std::int32_t> offsets32;
  std::vector<std::uint8_t> data;
};

// Timestamps are stored as 64-bit integers, so the two may be viewed as each other, whatever the
// unit or time zone.
bool same_layout(const DataType& a, const DataType& b) {
  auto physical = [](TypeId id) { return id == TypeId::Timestamp ? TypeId::Int64 : id; };
  return physical(a.id) == physical(b.id);
}

}  // namespace

DatasetError arrow_error(std::string_view message) {
  return DatasetError::format(fmt::format("arrow: {}", message));
}

DataType DataType::list(DataType element) {
  DataType t = of(TypeId::List);
  // The child is shared and const, so copies of a DataType point to the same element type.
  t.child = std::make_shared<const DataType>(std::move(element));
  return t;
}

DataType DataType::fixed_size_list(DataType element, std::int32_t size) {
  DataType t = of(TypeId::FixedSizeList);
  t.child = std::make_shared<const DataType>(std::move(element));
  t.list_size = size;
  return t;
}

DataType DataType::dictionary(TypeId index, DataType values) {
  DataType t = of(TypeId::Dictionary);
  t.child = std::make_shared<const DataType>(std::move(values));
  // The key type is held as a bare id beside the child, which describes the values. byte_width and
  // integer go by the key.
  t.index = index;
  return t;
}

bool operator==(const DataType& a, const DataType& b) {
  if (a.id != b.id || a.unit != b.unit || a.timezone != b.timezone || a.list_size != b.list_size ||
      a.index != b.index) {
    return false;
  }
  // Types without a child are equal at this point; one with and one without are not. Past this
  // line both pointers are set, and the comparison recurses.
  if (!a.child || !b.child) return !a.child && !b.child;
  return *a.child == *b.child;
}

// Widens an IEEE half to a float without loss: the sign moves from bit 15 to bit 31 and the 10-bit
// mantissa shifts up by 13 to fill the top of 23 bits.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1f;
  std::uint32_t man = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (man << 13);  // infinities and NaNs
  } else if (exp != 0) {
    // The exponent bias goes from 15 to 127, hence 112. For 0x3c00 the exponent is 15, which
    // becomes 127 and gives 0x3f800000, or 1.0.
    bits = sign | ((exp + 112) << 23) | (man << 13);
  } else if (man == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise the mantissa.
    std::uint32_t e = 113;
    // Ends because the mantissa is not zero here. For 0x0001, ten shifts bring the bit up to 0x400
    // and take e from 113 to 103, giving 2 to the power of -24, the smallest half.
    while ((man & 0x400u) == 0) {
      man <<= 1;
      --e;
    }
    // The mask drops the leading one, which a normal float leaves implied.
    bits = sign | (e << 23) | ((man & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Zero marks types whose elements have no whole-byte slot of their own: booleans are packed as
// bits, and text and lists keep their contents elsewhere. value_bytes depends on this.
int DataType::byte_width() const {
  switch (id) {
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Timestamp: return 8;
    case TypeId::UInt32:
    case TypeId::Int32:
    case TypeId::Float32: return 4;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 2;
    case TypeId::Int8:
    case TypeId::UInt8: return 1;
    // The slots of a dictionary array hold keys, so the width is that of the key type.
    case TypeId::Dictionary: return of(index).byte_width();
    case TypeId::Boolean:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::List:
    case TypeId::FixedSizeList: return 0;
  }
  return 0;
}

bool DataType::is_integer() const {
  switch (id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64: return true;
    default: return false;
  }
}

std::string DataType::name() const {
  switch (id) {
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::Float16: return "Float16";
    case TypeId::List: return fmt::format("List({})", child ? child->name() : "?");
    case TypeId::FixedSizeList:
      return fmt::format("FixedSizeList({}, {})", list_size, child ? child->name() : "?");
    case TypeId::Dictionary:
      return fmt::format("Dictionary({}, {})", of(index).name(), child ? child->name() : "?");
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt64: return "UInt64";
    case TypeId::UInt32: return "UInt32";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Timestamp:
      if (timezone) return fmt::format("Timestamp({}, \"{}\")", unit_name(unit), *timezone);
      return fmt::format("Timestamp({})", unit_name(unit));
  }
  return "?";
}

// Keeps the pointers as given and copies nothing. The buffers must fit the type and length, and
// must live as long as owner does.
Array Array::from_parts(DataType type, std::int64_t length, std::int64_t null_count,
                        std::shared_ptr<const void> owner, const std::uint8_t* validity,
                        const std::uint8_t* values, const std::uint8_t* offsets,
                        const std::uint8_t* data, std::shared_ptr<const Array> child) {
  Array a;
  a.type_ = std::move(type);
  a.length_ = length;
  a.null_count_ = null_count;
  a.owner_ = std::move(owner);
  // With no nulls the bitmap is dropped, so validity_ is null whenever every element is present,
  // even if the caller passed one.
  a.validity_ = null_count > 0 ? validity : nullptr;
  a.values_ = values;
  a.offsets_ = offsets;
  a.data_ = data;
  if (a.type_.is_text() && offsets != nullptr) {
    // There are length + 1 offsets, and the last is where the text ends. For "ab", "" and "cde"
    // they are 0, 2, 2, 5, so offsets[3] gives 5 bytes.
    a.data_size_ = a.type_.id == TypeId::LargeUtf8 ? reinterpret_cast<const std::int64_t*>(offsets)[length]
                                                   : reinterpret_cast<const std::int32_t*>(offsets)[length];
  }
  a.child_ = std::move(child);
  return a;
}

// For a dictionary array this returns the key, not the value it refers to.
std::int64_t Array::integer(std::int64_t i) const {
  const TypeId id = type_.id == TypeId::Dictionary ? type_.index : type_.id;
  // The argument only carries the type to read. memcpy lets the buffer have any alignment.
  auto at = [&](auto zero) {
    decltype(zero) v;
    std::memcpy(&v, values_ + i * std::int64_t(sizeof v), sizeof v);
    return static_cast<std::int64_t>(v);
  };
  switch (id) {
    case TypeId::Int8: return at(std::int8_t{});
    case TypeId::Int16: return at(std::int16_t{});
    case TypeId::Int32: return at(std::int32_t{});
    case TypeId::Int64:
    case TypeId::Timestamp: return at(std::int64_t{});
    case TypeId::UInt8: return at(std::uint8_t{});
    case TypeId::UInt16: return at(std::uint16_t{});
    case TypeId::UInt32: return at(std::uint32_t{});
    // Values above the signed 64-bit maximum come out negative.
    case TypeId::UInt64: return at(std::uint64_t{});
    // Types that are not integers give 0 rather than an error.
    default: return 0;
  }
}

// Returns a half-open range of child elements. For a fixed size of 3, row 2 covers 6 up to 9.
std::pair<std::int64_t, std::int64_t> Array::list_range(std::int64_t i) const {
  if (type_.id == TypeId::FixedSizeList) return {i * type_.list_size, (i + 1) * type_.list_size};
  const auto* o = reinterpret_cast<const std::int32_t*>(offsets_);
  const std::int64_t n = child_ ? child_->length() : 0;
  // Offsets are clamped to the child's length, and the end to no less than the start, so odd
  // offsets shorten the range instead of leaving the child. With 10 child elements, offsets 8 and
  // 12 give 8 to 10; without a child the range is empty.
  const std::int64_t first = std::clamp<std::int64_t>(o[i], 0, n);
  return {first, std::clamp<std::int64_t>(o[i + 1], first, n)};
}

DatasetResult<Array> Array::with_type(DataType type) const {
  if (!same_layout(type_, type)) {
    return fail(arrow_error(fmt::format("cannot view {} values as {}", type_.name(), type.name())));
  }
  // The copy shares the buffers and keeps the null count; only the type changes.
  Array a = *this;
  a.type_ = std::move(type);
  return a;
}

std::span<const std::uint8_t> Array::validity_bytes() const {
  if (validity_ == nullptr) return {};
  // Bits are rounded up to whole bytes, so 9 elements take 2.
  return {validity_, static_cast<std::size_t>((length_ + 7) / 8)};
}

std::span<const std::uint8_t> Array::value_bytes() const {
  if (type_.id == TypeId::Boolean) return {values_, static_cast<std::size_t>((length_ + 7) / 8)};
  if (type_.is_text() || type_.byte_width() == 0) return {};
  return {values_, static_cast<std::size_t>(length_ * type_.byte_width())};
}

std::span<const std::uint8_t> Array::offset_bytes() const {
  // One more offset than rows, since each row ends where the next begins. List offsets are 32-bit.
  if (type_.id == TypeId::List) return {offsets_, static_cast<std::size_t>(length_ + 1) * 4};
  if (!type_.is_text()) return {};
  const std::size_t width = type_.id == TypeId::LargeUtf8 ? 8 : 4;
  return {offsets_, static_cast<std::size_t>(length_ + 1) * width};
}

std::span<const std::uint8_t> Array::data_bytes() const {
  if (!type_.is_text()) return {};
  return {data_, static_cast<std::size_t>(data_size_)};
}

DatasetResult<RecordBatch> RecordBatch::make(std::shared_ptr<const Schema> schema,
                                             std::int64_t num_rows, std::vector<Array> columns) {
  // Comes first because the checks below read the schema's fields.
  if (!schema) return fail(arrow_error("record batch without a schema"));
  if (num_rows < 0) return fail(arrow_error(fmt::format("negative row count {}", num_rows)));
  if (columns.size() != schema->fields.size()) {
    return fail(arrow_error(fmt::format("{} columns for a schema of {} fields", columns.size(),
                                        schema->fields.size())));
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field& f = schema->fields[i];
    const Array& c = columns[i];
    // Compares the full type, so a timestamp column with another unit or time zone is refused.
    if (c.type() != f.type) {
      return fail(arrow_error(fmt::format("column {} (`{}`) is {}, the schema says {}", i, f.name,
                                          c.type().name(), f.type.name())));
    }
    if (c.length() != num_rows) {
      return fail(arrow_error(fmt::format("column {} (`{}`) has {} rows, the batch {}", i, f.name,
                                          c.length(), num_rows)));
    }
    // Nulls are refused only where the field rules them out.
    if (!f.nullable && c.null_count() > 0) {
      return fail(arrow_error(fmt::format("column {} (`{}`) is not nullable but holds {} nulls",
                                          i, f.name, c.null_count())));
    }
  }
  return RecordBatch{std::move(schema), num_rows, std::move(columns)};
}

DatasetResult<Array> concatenate(std::span<const Array> parts) {
  if (parts.empty()) return fail(arrow_error("nothing to concatenate"));
  const DataType& type = parts[0].type();
  std::int64_t length = 0, nulls = 0;
  for (const Array& p : parts) {
    if (p.type() != type) {
      return fail(arrow_error(
          fmt::format("cannot concatenate {} and {} arrays", type.name(), p.type().name())));
    }
    // Arrays with a child are refused even when there is only one part, because this check runs
    // before the shortcut below.
    if (p.child() != nullptr) {
      return fail(arrow_error(fmt::format("cannot concatenate {} arrays", type.name())));
    }
    length += p.length();
    nulls += p.null_count();
  }
  // A single part is returned as it is, sharing its buffers.
  if (parts.size() == 1) return parts[0];

  auto owned = std::make_shared<Owned>();
  const auto n = static_cast<std::size_t>(length);
  if (nulls > 0) {
    owned->validity.assign((n + 7) / 8, 0);
    std::int64_t at = 0;
    for (const Array& p : parts) {
      for (std::int64_t i = 0; i < p.length(); ++i, ++at) {
        // The position runs on across parts, since a part may start in the middle of a byte:
        // element 10 overall is bit 2 of byte 1.
        if (!p.is_null(i)) owned->validity[at >> 3] |= std::uint8_t(1u << (at & 7));
      }
    }
  }
  if (type.id == TypeId::Boolean) {
    owned->values.assign((n + 7) / 8, 0);
    std::int64_t at = 0;
    for (const Array& p : parts) {
      for (std::int64_t i = 0; i < p.length(); ++i, ++at) {
        if (p.bool_value(i)) owned->values[at >> 3] |= std::uint8_t(1u << (at & 7));
      }
    }
  } else if (type.is_text()) {
    const bool large = type.id == TypeId::LargeUtf8;
    std::int64_t bytes = 0;
    for (const Array& p : parts) {
      for (std::int64_t i = 0; i < p.length(); ++i) bytes += std::int64_t(p.text(i).size());
    }
    // Utf8 offsets are signed 32-bit numbers, so the total is checked before any offset is
    // narrowed to that width.
    if (!large && bytes > std::numeric_limits<std::int32_t>::max()) {
      return fail(arrow_error("concatenated Utf8 array exceeds 2147483647 bytes of text"));
    }
    owned->data.reserve(static_cast<std::size_t>(bytes));
    if (large) {
      owned->offsets64.reserve(n + 1);
      owned->offsets64.push_back(0);
    } else {
      owned->offsets32.reserve(n + 1);
      owned->offsets32.push_back(0);
    }
    for (const Array& p : parts) {
      for (std::int64_t i = 0; i < p.length(); ++i) {
        std::string_view t = p.text(i);
        owned->data.insert(owned->data.end(), t.begin(), t.end());
        if (large) {
          owned->offsets64.push_back(std::int64_t(owned->data.size()));
        } else {
          // The data size after each append is the end of this string and the start of the next.
          // Offsets are thus rebuilt from zero, not copied from the parts.
          owned->offsets32.push_back(std::int32_t(owned->data.size()));
        }
      }
    }
  } else {
    const std::size_t w = static_cast<std::size_t>(type.byte_width());
    owned->values.resize(n * w);
    std::size_t at = 0;
    for (const Array& p : parts) {
      auto bytes = p.value_bytes();
      // An empty part may have a null pointer, which memcpy does not allow even for zero bytes.
      if (!bytes.empty()) std::memcpy(owned->values.data() + at, bytes.data(), bytes.size());
      at += bytes.size();
    }
  }
  const std::uint8_t* offsets =
      type.id == TypeId::LargeUtf8 ? reinterpret_cast<const std::uint8_t*>(owned->offsets64.data())
      : type.id == TypeId::Utf8    ? reinterpret_cast<const std::uint8_t*>(owned->offsets32.data())
                                   : nullptr;
  const Owned& o = *owned;
  // The vectors must not grow after this point, because the array holds pointers into them.
  // Passing owned as the owner keeps them alive.
  return Array::from_parts(type, length, nulls, owned, o.validity.data(), o.values.data(), offsets,
                           o.data.data());
}

// Needs batches that keep the rules make enforces: one column per field, each with num_rows
// elements. The result is built directly, without going through make.
DatasetResult<RecordBatch> concatenate_batches(std::span<const RecordBatch> batches) {
  if (batches.empty()) return fail(arrow_error("nothing to concatenate"));
  if (batches.size() == 1) return batches[0];
  const auto& schema = batches[0].schema;
  std::int64_t rows = 0;
  for (const RecordBatch& b : batches) {
    // Schemas are compared by content, so batches need not share one schema object. A missing
    // schema is refused, too.
    if (!b.schema || !schema || !(*b.schema == *schema)) {
      return fail(arrow_error("cannot concatenate record batches of different schemas"));
    }
    rows += b.num_rows;
  }
  std::vector<Array> columns;
  columns.reserve(schema->fields.size());
  std::vector<Array> parts(batches.size());
  for (std::size_t c = 0; c < schema->fields.size(); ++c) {
    // These copies share buffers, and the vector is reused for each column.
    for (std::size_t b = 0; b < batches.size(); ++b) parts[b] = batches[b].columns[c];
    auto joined = concatenate(parts);
    if (!joined) return fail(std::move(joined.error()));
    columns.push_back(std::move(*joined));
  }
  return RecordBatch{schema, rows, std::move(columns)};
}

}  // namespace zorva::store::arrow
