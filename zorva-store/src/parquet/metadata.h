#pragma once
// The file's metadata as far as the reader uses it: the footer (schema, row groups,
// column chunks, key-value pairs) and page headers, decoded from the Thrift compact
// protocol. Every length and count is checked against the bytes that remain; a fault
// throws Fault with a message the reader prefixes with the file name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorva/store/arrow/array.h"

namespace zorva::store::parquet::detail {

struct Fault {
  std::string message;
};
[[noreturn]] void fault(std::string message);

enum class Physical : std::int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };

// The logical annotation, from the newer union or the older converted type.
enum class Logical : std::uint8_t {
  None,
  String,    // UTF8, ENUM and JSON too: text either way
  List,
  Map,
  Integer,   // int_bits / int_signed
  Timestamp, // time_unit / utc
  Float16,
  Other,     // decimal, date, time, UUID, ...: maps to no property
};

struct SchemaElement {
  std::optional<Physical> type;  // absent for groups
  std::int32_t type_length = 0;
  Repetition repetition = Repetition::Required;
  bool has_repetition = false;
  std::string name;
  std::int32_t num_children = 0;
  Logical logical = Logical::None;
  int int_bits = 0;
  bool int_signed = true;
  arrow::TimeUnit time_unit = arrow::TimeUnit::Millisecond;  // never Second: the file has none
  bool utc = false;
};

struct ColumnMeta {
  Physical type = Physical::Int32;
  std::vector<std::string> path;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> dictionary_page_offset;
};

struct ColumnChunk {
  bool external = false;  // file_path set: the data lives in another file
  std::optional<ColumnMeta> meta;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  std::int64_t num_rows = 0;
};

struct KeyValue {
  std::string key;
  std::optional<std::string> value;
};

struct FileMetaData {
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<KeyValue> key_value;
};

enum class PageType : std::int32_t { Data = 0, Index = 1, Dictionary = 2, DataV2 = 3 };

struct PageHeader {
  std::int32_t type = 0;
  std::int32_t uncompressed_size = 0;
  std::int32_t compressed_size = 0;
  // Data (v1 and v2) and dictionary pages.
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  // v1
  std::int32_t def_encoding = 3;
  std::int32_t rep_encoding = 3;
  // v2
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t def_bytes = 0;
  std::int32_t rep_bytes = 0;
  bool v2_compressed = true;
  bool has_data = false, has_dictionary = false, has_v2 = false;
};

FileMetaData decode_footer(const std::uint8_t* data, std::size_t size);
// Decodes the header at data; `used` receives its length in bytes.
PageHeader decode_page_header(const std::uint8_t* data, std::size_t size, std::size_t& used);

}  // namespace zorva::store::parquet::detail
