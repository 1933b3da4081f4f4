/*
 * Turns Arrow types and cells into plain text lines and builds deterministic sample batches, so
 * that two readings of the same data can be compared as strings. cell_lines walks a batch and asks
 * cell_text for each value, which calls itself for dictionary and list children; type_text
 * recurses over types in the same way. Sample values depend only on the absolute row number, so a
 * table cut into several sample_rows ranges holds the same rows as one sample_batch. Nothing
 * mutable is shared between calls.
 */
#pragma once
// Shared by the Arrow tests: a sample batch of every written type, a temporary folder,
// and the text form of a cell that the apache-arrow peer prints too.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/store/arrow/array.h"
#include "zorva/store/arrow/builder.h"

#include "zorva/testkit/temp_dir.h"

namespace zorva::store::arrow::arrow_test {

using testkit::TempDir;

// The loop variable is unsigned so that bytes from 0x80 up stay in the range 0 to 255: "h\xc3\xa9"
// gives "68c3a9". The result holds no spaces or newlines, which keeps a text cell on one line and
// in one word.
inline std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The type as the peer script names it.
inline std::string type_text(const DataType& t) {
  // Indexed by the numeric value of TimeUnit, so the order here must follow that enum.
  static const char* kUnits[] = {"s", "ms", "us", "ns"};
  switch (t.id) {
    case TypeId::Boolean: return "bool";
    case TypeId::Int64: return "int:64:1";
    case TypeId::UInt64: return "int:64:0";
    case TypeId::UInt32: return "int:32:0";
    case TypeId::Float32: return "float:32";
    case TypeId::Float64: return "float:64";
    case TypeId::Utf8: return "utf8";
    case TypeId::LargeUtf8: return "largeutf8";
    case TypeId::Timestamp:
      // A missing timezone prints as an empty last part, so a zoneless column of seconds gives
      // "timestamp:s:" and cannot be told from one with an empty timezone.
      return fmt::format("timestamp:{}:{}", kUnits[int(t.unit)], t.timezone.value_or(""));
    case TypeId::Int8: return "int:8:1";
    case TypeId::Int16: return "int:16:1";
    case TypeId::Int32: return "int:32:1";
    case TypeId::UInt8: return "int:8:0";
    case TypeId::UInt16: return "int:16:0";
    case TypeId::Float16: return "float:16";
    case TypeId::List: return "list:" + type_text(*t.child);
    case TypeId::FixedSizeList: return fmt::format("fixedlist:{}:{}", t.list_size, type_text(*t.child));
    // Only the value type is printed, not the index type: a dictionary of Utf8 gives "dict:utf8"
    // whatever its indices are.
    case TypeId::Dictionary: return "dict:" + type_text(*t.child);
  }
  return "?";
}

// A cell as the peer script prints it: null, true/false, integers in decimal, floats as
// the hex of their bits, texts as the hex of their bytes.
inline std::string cell_text(const Array& a, std::int64_t i) {
  // Tested before any value is read, and again at each level of recursion, so a null inside a list
  // shows as "[1,null]" while a null list is just "null".
  if (a.is_null(i)) return "null";
  switch (a.type().id) {
    case TypeId::Boolean: return a.bool_value(i) ? "true" : "false";
    case TypeId::Int64:
    case TypeId::Timestamp: return std::to_string(a.values<std::int64_t>()[i]);
    case TypeId::UInt64: return std::to_string(a.values<std::uint64_t>()[i]);
    case TypeId::UInt32: return std::to_string(a.values<std::uint32_t>()[i]);
    case TypeId::Float32:
      // Comparing bits rather than decimals keeps -0.0 apart from 0.0 and avoids rounding in
      // print; -2.5 gives "f32:c0200000".
      return fmt::format("f32:{:08x}", std::bit_cast<std::uint32_t>(a.values<float>()[i]));
    case TypeId::Float64:
      return fmt::format("f64:{:016x}", std::bit_cast<std::uint64_t>(a.values<double>()[i]));
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return "s:" + hex(a.text(i));
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::UInt8:
    case TypeId::UInt16: return std::to_string(a.integer(i));
    case TypeId::Float16:
      // Half floats are widened first and share the f32 prefix, so a half of 1.0 prints
      // "f32:3f800000", just as a Float32 would.
      return fmt::format("f32:{:08x}", std::bit_cast<std::uint32_t>(half_to_float(a.values<std::uint16_t>()[i])));
    case TypeId::Dictionary: return cell_text(*a.child(), a.dictionary_index(i));
    case TypeId::List:
    case TypeId::FixedSizeList: {
      std::string out = "[";
      // The range is half-open and counts positions in the child array, not in this one. An empty
      // range prints "[]".
      const auto [first, end] = a.list_range(i);
      for (std::int64_t k = first; k < end; ++k) out += (k > first ? "," : "") + cell_text(*a.child(), k);
      return out + "]";
    }
  }
  return "?";
}

// Every cell of a batch, column by column, as "cell J ROW TEXT" lines, rows numbered
// from `row0`.
inline std::vector<std::string> cell_lines(const RecordBatch& b, std::int64_t row0 = 0,
                                           const std::vector<int>& column_numbers = {}) {
  std::vector<std::string> out;
  for (std::size_t j = 0; j < b.columns.size(); ++j) {
    // For a batch read from a subset of columns, column_numbers gives the file's own numbers: with
    // {0, 2, 4}, batch column 1 is printed as "cell 2". A non-empty list needs an entry for each
    // column of the batch.
    int number = column_numbers.empty() ? int(j) : column_numbers[j];
    for (std::int64_t i = 0; i < b.num_rows; ++i) {
      out.push_back(fmt::format("cell {} {} {}", number, row0 + i, cell_text(b.columns[j], i)));
    }
  }
  return out;
}

inline std::shared_ptr<const Schema> sample_schema() {
  auto s = std::make_shared<Schema>();
  // The order must match the cols vector in sample_rows. The two non-nullable fields, big and
  // seen, are the ones that never get append_null there.
  s->fields = {
      {"flag", DataType::boolean(), true},
      {"count", DataType::int64(), true},
      {"big", DataType::uint64(), false},
      {"code", DataType::uint32(), true},
      {"ratio", DataType::float32(), true},
      {"score", DataType::float64(), true},
      {"name", DataType::large_utf8(), true},
      {"when", DataType::timestamp(TimeUnit::Microsecond, "UTC"), true},
      {"seen", DataType::timestamp(TimeUnit::Second), false},
  };
  return s;
}

// Rows [first, end) of a table of every written type; nulls at varying places so that
// bitmaps of several bytes, partial last bytes and all-valid columns all occur.
inline RecordBatch sample_rows(std::int64_t first, std::int64_t end) {
  const std::int64_t rows = end - first;
  BooleanBuilder flag;
  Int64Builder count(DataType::int64());
  UInt64Builder big(DataType::uint64());
  UInt32Builder code(DataType::uint32());
  Float32Builder ratio(DataType::float32());
  Float64Builder score(DataType::float64());
  LargeStringBuilder name;
  Int64Builder when(DataType::int64());
  Int64Builder seen(DataType::int64());
  static const char* kNames[] = {"", "a", "h\xc3\xa9llo", "\xe6\x97\xa5\xe6\x9c\xac", "tab\there",
                                 "quote\"back\\slash", "line\nfeed"};
  // The moduli differ so that nulls fall on different rows in different columns; row 0, for
  // example, is null in code alone.
  for (std::int64_t i = first; i < end; ++i) {
    if (i % 3 == 1) flag.append_null(); else flag.append(i % 2 == 0);
    if (i % 5 == 4) count.append_null(); else count.append(i * 1'000'003 - 7'000'000'000'000LL);
    // Unsigned multiplication wraps by design. Row 1 is already above INT64_MAX, so reading the
    // column as signed would show.
    big.append(std::uint64_t(i) * 0x9E3779B97F4A7C15ULL);
    if (i % 7 == 0) code.append_null(); else code.append(std::uint32_t(i * 2654435761u));
    if (i % 4 == 3) ratio.append_null(); else ratio.append(float(i) / 3.0f - 2.5f);
    // The fixed cases come before the null test; rows 2 and 5 do not meet i % 6 == 1, so they take
    // no null away.
    if (i == 2) score.append(-0.0);
    else if (i == 5) score.append(1e300);
    else if (i % 6 == 1) score.append_null();
    else score.append(double(i) * 0.1);
    // Row 0 holds an empty string, which must stay distinct from null. Row 6 is null, so the last
    // name first appears at row 13.
    if (i % 8 == 6) name.append_null(); else name.append(kNames[i % 7]);
    if (i % 9 == 8) when.append_null(); else when.append(1'700'000'000'000'000LL + i * 1'000'001);
    seen.append(-86'400 + i);
  }
  std::vector<Array> cols = {flag.finish(), count.finish(), big.finish(), code.finish(),
                             ratio.finish(), score.finish(), name.finish()};
  // The builders for when and seen make plain int64 columns, which get their timestamp types here
  // to agree with sample_schema.
  cols.push_back(*when.finish().with_type(DataType::timestamp(TimeUnit::Microsecond, "UTC")));
  cols.push_back(*seen.finish().with_type(DataType::timestamp(TimeUnit::Second)));
  auto b = RecordBatch::make(sample_schema(), rows, std::move(cols));
  EXPECT_TRUE(b.has_value()) << b.error().text();
  return *b;
}

inline RecordBatch sample_batch(std::int64_t rows) { return sample_rows(0, rows); }

}  // namespace zorva::store::arrow::arrow_test
