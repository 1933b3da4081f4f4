// Reading IPC files. Files come from bundles and imports, that is from outside: the
// flatbuffers are run through the Verifier, and every block, buffer, length and text
// offset is checked against the bytes that are really there before anything is read.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "arrow/ipc_format.h"
#include "arrow/ipc_metadata_generated.h"
#include "arrow/mapped_file.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::arrow::ipc {

namespace fb = zorva::store::arrow::fb;
using detail::Source;

namespace {

// Struct i of a flatbuffers vector of structs, copied out: the verifier checks such a
// vector's 4-byte alignment only, and a damaged file can put 8-byte structs off theirs.
template <class T>
T struct_at(const flatbuffers::Vector<const T*>& vec, flatbuffers::uoffset_t i) {
  T out;
  std::memcpy(&out, reinterpret_cast<const std::uint8_t*>(vec.Data()) + std::size_t(i) * sizeof(T), sizeof(T));
  return out;
}

constexpr std::int64_t kMaxDepth = 64;
constexpr std::int64_t kMaxTables = 1'000'000;

// Copies a flatbuffer to 8-byte aligned memory when it is not aligned in the file (the
// Verifier refuses misaligned scalars, and valid files may still place them so).
struct AlignedCopy {
  std::vector<std::uint64_t> words;
  const std::uint8_t* place(const std::uint8_t* p, std::size_t n) {
    if (reinterpret_cast<std::uintptr_t>(p) % 8 == 0) return p;
    words.assign((n + 7) / 8, 0);
    std::memcpy(words.data(), p, n);
    return reinterpret_cast<const std::uint8_t*>(words.data());
  }
};

// a * b for the sizes quoted in messages, without overflowing on absurd lengths.
std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::int64_t>::max() : r;
}

std::int32_t read_i32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

const char* version_name(fb::MetadataVersion v) {
  switch (v) {
    case fb::MetadataVersion_V1: return "V1";
    case fb::MetadataVersion_V2: return "V2";
    case fb::MetadataVersion_V3: return "V3";
    case fb::MetadataVersion_V4: return "V4";
    case fb::MetadataVersion_V5: return "V5";
  }
  return "unknown";
}

DatasetResult<void> check_version(fb::MetadataVersion v) {
  // V4 and V5 lay out every type we read the same way.
  if (v == fb::MetadataVersion_V4 || v == fb::MetadataVersion_V5) return {};
  return fail(arrow_error(fmt::format("metadata version {} is not supported", version_name(v))));
}

// Our type for a field, or the Arrow name of a type we do not decode.
struct TypeInfo {
  std::optional<DataType> type;
  std::string name;
};

TypeInfo type_of(const fb::Field& f) {
  if (f.dictionary() != nullptr) return {std::nullopt, "Dictionary"};
  switch (f.type_type()) {
    case fb::Type_Int: {
      const auto* t = f.type_as_Int();
      const int bits = t ? t->bit_width() : 0;
      const bool sign = t && t->is_signed();
      if (bits == 64 && sign) return {DataType::int64(), "Int64"};
      if (bits == 64 && !sign) return {DataType::uint64(), "UInt64"};
      if (bits == 32 && !sign) return {DataType::uint32(), "UInt32"};
      return {std::nullopt, fmt::format("{}Int{}", sign ? "" : "U", bits)};
    }
    case fb::Type_FloatingPoint: {
      const auto* t = f.type_as_FloatingPoint();
      const auto p = t ? t->precision() : fb::Precision_HALF;
      if (p == fb::Precision_SINGLE) return {DataType::float32(), "Float32"};
      if (p == fb::Precision_DOUBLE) return {DataType::float64(), "Float64"};
      return {std::nullopt, "Float16"};
    }
    case fb::Type_Bool: return {DataType::boolean(), "Boolean"};
    case fb::Type_Utf8: return {DataType::utf8(), "Utf8"};
    case fb::Type_LargeUtf8: return {DataType::large_utf8(), "LargeUtf8"};
    case fb::Type_Timestamp: {
      const auto* t = f.type_as_Timestamp();
      if (t == nullptr || t->unit() < fb::TimeUnit_SECOND || t->unit() > fb::TimeUnit_NANOSECOND) {
        return {std::nullopt, "Timestamp"};
      }
      std::optional<std::string> tz;
      if (t->timezone() != nullptr) tz = t->timezone()->str();
      DataType dt = DataType::timestamp(static_cast<TimeUnit>(t->unit()), std::move(tz));
      return {dt, dt.name()};
    }
    case fb::Type_Null: return {std::nullopt, "Null"};
    case fb::Type_Binary: return {std::nullopt, "Binary"};
    case fb::Type_Decimal: {
      const auto* t = f.type_as_Decimal();
      return {std::nullopt, fmt::format("Decimal{}", t ? t->bit_width() : 128)};
    }
    case fb::Type_Date: {
      const auto* t = f.type_as_Date();
      return {std::nullopt, t && t->unit() == fb::DateUnit_DAY ? "Date32" : "Date64"};
    }
    case fb::Type_Time: {
      const auto* t = f.type_as_Time();
      return {std::nullopt, fmt::format("Time{}", t ? t->bit_width() : 32)};
    }
    case fb::Type_Interval: return {std::nullopt, "Interval"};
    case fb::Type_List: return {std::nullopt, "List"};
    case fb::Type_Struct_: return {std::nullopt, "Struct"};
    case fb::Type_Union: return {std::nullopt, "Union"};
    case fb::Type_FixedSizeBinary: return {std::nullopt, "FixedSizeBinary"};
    case fb::Type_FixedSizeList: return {std::nullopt, "FixedSizeList"};
    case fb::Type_Map: return {std::nullopt, "Map"};
    case fb::Type_Duration: return {std::nullopt, "Duration"};
    case fb::Type_LargeBinary: return {std::nullopt, "LargeBinary"};
    case fb::Type_LargeList: return {std::nullopt, "LargeList"};
    case fb::Type_RunEndEncoded: return {std::nullopt, "RunEndEncoded"};
    case fb::Type_BinaryView: return {std::nullopt, "BinaryView"};
    case fb::Type_Utf8View: return {std::nullopt, "Utf8View"};
    case fb::Type_ListView: return {std::nullopt, "ListView"};
    case fb::Type_LargeListView: return {std::nullopt, "LargeListView"};
    case fb::Type_NONE: break;
  }
  return {std::nullopt, fmt::format("unknown type {}", static_cast<int>(f.type_type()))};
}

// Buffers of one field node in a record batch (children not included), or -1 when the
// type is unknown. View types add their variadic data buffers from the batch.
std::int64_t own_buffers(const fb::Field& f, bool v4,
                         const flatbuffers::Vector<std::int64_t>* variadic,
                         std::size_t& variadic_at) {
  if (f.dictionary() != nullptr) return 2;  // the index array
  switch (f.type_type()) {
    case fb::Type_Null:
    case fb::Type_RunEndEncoded: return 0;
    case fb::Type_Struct_:
    case fb::Type_FixedSizeList: return 1;
    case fb::Type_Union: {
      const auto* t = f.type_as_Union();
      return (t && t->mode() == fb::UnionMode_Dense ? 2 : 1) + (v4 ? 1 : 0);
    }
    case fb::Type_Binary:
    case fb::Type_Utf8:
    case fb::Type_LargeBinary:
    case fb::Type_LargeUtf8:
    case fb::Type_ListView:
    case fb::Type_LargeListView: return 3;
    case fb::Type_BinaryView:
    case fb::Type_Utf8View: {
      if (variadic == nullptr || variadic_at >= variadic->size()) return -1;
      std::int64_t extra = variadic->Get(static_cast<flatbuffers::uoffset_t>(variadic_at++));
      if (extra < 0 || extra > std::numeric_limits<std::int32_t>::max()) return -1;
      return 2 + extra;
    }
    case fb::Type_NONE: return -1;
    default: break;
  }
  return f.type_type() <= fb::Type_MAX ? 2 : -1;
}

// Moves the node and buffer cursors past a field and, unless dictionary-encoded, its
// children. False when a type is unknown.
bool skip_field(const fb::Field& f, bool v4, const flatbuffers::Vector<std::int64_t>* variadic,
                std::size_t& variadic_at, std::int64_t& node, std::int64_t& buffer) {
  std::int64_t own = own_buffers(f, v4, variadic, variadic_at);
  if (own < 0) return false;
  node += 1;
  buffer += own;
  if (f.dictionary() == nullptr && f.children() != nullptr) {
    for (const fb::Field* c : *f.children()) {
      if (c == nullptr || !skip_field(*c, v4, variadic, variadic_at, node, buffer)) return false;
    }
  }
  return true;
}

struct Block {
  std::int64_t offset;
  std::int32_t metadata_length;
  std::int64_t body_length;
};

// Owns copies of buffers that were misaligned in the file, and keeps the file alive.
struct CopiedBuffers {
  std::shared_ptr<const Source> source;
  std::vector<std::vector<std::uint64_t>> copies;
};

}  // namespace

struct FileReader::State {
  std::shared_ptr<const Source> source;
  AlignedCopy footer_copy;
  const fb::Footer* footer = nullptr;
  Schema schema;
  std::vector<TypeInfo> types;
  std::vector<Block> blocks;
};

DatasetResult<FileReader> FileReader::open(const std::filesystem::path& path) {
  auto src = detail::map_file(path);
  if (!src) return fail(std::move(src.error()));
  return from_source(std::move(*src));
}

DatasetResult<FileReader> FileReader::from_bytes(std::vector<std::uint8_t> bytes) {
  return from_source(detail::hold_bytes(std::move(bytes)));
}

DatasetResult<FileReader> FileReader::from_source(std::shared_ptr<const detail::Source> src) {
  auto state = std::make_shared<State>();
  state->source = std::move(src);
  const std::uint8_t* data = state->source->data();
  const auto size = static_cast<std::int64_t>(state->source->size());

  // Magic at both ends, the footer length just before the trailing one.
  constexpr std::int64_t kMin = 8 + 4 + 6;
  if (size < kMin || std::memcmp(data, detail::kMagic, 6) != 0 ||
      std::memcmp(data + size - 6, detail::kMagic, 6) != 0) {
    return fail(arrow_error("not an Arrow IPC file (no ARROW1 magic at its start and end)"));
  }
  const std::int64_t footer_length = read_i32(data + size - 10);
  if (footer_length <= 0 || footer_length > size - kMin) {
    return fail(arrow_error(
        fmt::format("footer length {} does not fit in a file of {} bytes", footer_length, size)));
  }
  const std::uint8_t* footer_bytes =
      state->footer_copy.place(data + size - 10 - footer_length, std::size_t(footer_length));
  flatbuffers::Verifier verifier(footer_bytes, std::size_t(footer_length), kMaxDepth, kMaxTables);
  if (!verifier.VerifyBuffer<fb::Footer>(nullptr)) {
    return fail(arrow_error("the file's footer is damaged"));
  }
  const fb::Footer* footer = flatbuffers::GetRoot<fb::Footer>(footer_bytes);
  state->footer = footer;
  if (auto ok = check_version(footer->version()); !ok) return fail(std::move(ok.error()));
  const fb::Schema* schema = footer->schema();
  if (schema == nullptr) return fail(arrow_error("the file's footer has no schema"));
  if (schema->endianness() != fb::Endianness_Little) {
    return fail(arrow_error("big-endian files are not supported"));
  }
  if (schema->fields() != nullptr) {
    for (const fb::Field* f : *schema->fields()) {
      if (f == nullptr) return fail(arrow_error("the file's schema has an empty field"));
      TypeInfo info = type_of(*f);
      Field field;
      field.name = f->name() != nullptr ? f->name()->str() : std::string();
      field.nullable = f->nullable();
      if (info.type) field.type = *info.type;
      state->schema.fields.push_back(std::move(field));
      state->types.push_back(std::move(info));
    }
  }
  if (const auto* batches = footer->record_batches(); batches != nullptr) {
    for (flatbuffers::uoffset_t i = 0; i < batches->size(); ++i) {
      const fb::Block b = struct_at(*batches, i);
      state->blocks.push_back({b.offset(), b.meta_data_length(), b.body_length()});
    }
  }
  FileReader r;
  r.state_ = std::move(state);
  return r;
}

const Schema& FileReader::schema() const { return state_->schema; }
int FileReader::num_columns() const { return static_cast<int>(state_->schema.fields.size()); }
bool FileReader::column_supported(int column) const {
  return state_->types.at(static_cast<std::size_t>(column)).type.has_value();
}
const std::string& FileReader::column_type_name(int column) const {
  return state_->types.at(static_cast<std::size_t>(column)).name;
}
std::size_t FileReader::num_batches() const { return state_->blocks.size(); }

DatasetResult<RecordBatch> FileReader::read_batch(std::size_t index,
                                                  const Projection& projection) const {
  const State& st = *state_;
  const auto ncols = static_cast<int>(st.schema.fields.size());

  // Which columns, in which order; every one of them must be decodable.
  std::vector<int> wanted;
  if (projection) {
    wanted = *projection;
  } else {
    for (int i = 0; i < ncols; ++i) wanted.push_back(i);
  }
  int last = -1;
  for (int c : wanted) {
    if (c < 0 || c >= ncols) {
      return fail(arrow_error(
          fmt::format("projection index {} is out of range for {} columns", c, ncols)));
    }
    if (!st.types[std::size_t(c)].type) {
      return fail(arrow_error(fmt::format("column `{}` has type {}, which is not supported",
                                          st.schema.fields[std::size_t(c)].name,
                                          st.types[std::size_t(c)].name)));
    }
    last = std::max(last, c);
  }

  if (index >= st.blocks.size()) {
    return fail(arrow_error(
        fmt::format("record batch {} does not exist, the file has {}", index, st.blocks.size())));
  }
  const Block& block = st.blocks[index];
  const std::uint8_t* data = st.source->data();
  const auto size = static_cast<std::int64_t>(st.source->size());

  // The block: metadata then body, inside the file.
  const std::int64_t meta_len = block.metadata_length;
  if (block.offset < 0 || block.offset > size || meta_len < 8 || meta_len > size - block.offset) {
    return fail(arrow_error(fmt::format("record batch {} lies outside the file", index)));
  }
  const std::uint8_t* msg = data + block.offset;
  std::int64_t fb_start = 8;
  std::int64_t fb_len = read_i32(msg + 4);
  if (read_i32(msg) != -1) {  // before the continuation marker existed
    fb_start = 4;
    fb_len = read_i32(msg);
  }
  if (fb_len <= 0 || fb_len > meta_len - fb_start) {
    return fail(arrow_error(fmt::format("record batch {} has damaged metadata", index)));
  }
  AlignedCopy msg_copy;
  const std::uint8_t* fb_bytes = msg_copy.place(msg + fb_start, std::size_t(fb_len));
  flatbuffers::Verifier verifier(fb_bytes, std::size_t(fb_len), kMaxDepth, kMaxTables);
  if (!verifier.VerifyBuffer<fb::Message>(nullptr)) {
    return fail(arrow_error(fmt::format("record batch {} has damaged metadata", index)));
  }
  const fb::Message* message = flatbuffers::GetRoot<fb::Message>(fb_bytes);
  if (auto ok = check_version(message->version()); !ok) return fail(std::move(ok.error()));
  const fb::RecordBatch* rb = message->header_as_RecordBatch();
  if (rb == nullptr) {
    return fail(arrow_error(fmt::format("block {} does not hold a record batch", index)));
  }
  const std::int64_t body_offset = block.offset + meta_len;
  const std::int64_t body_len = message->body_length();
  if (body_len < 0 || body_len > size - body_offset) {
    return fail(arrow_error(fmt::format("record batch {} lies outside the file", index)));
  }
  const std::uint8_t* body = data + body_offset;
  if (rb->compression() != nullptr) {
    return fail(arrow_error(
        fmt::format("record batch {} is compressed, which is not supported", index)));
  }
  const std::int64_t rows = rb->length();
  if (rows < 0) return fail(arrow_error(fmt::format("record batch {} has a negative length", index)));
  const auto* nodes = rb->nodes();
  const auto* buffers = rb->buffers();
  const std::int64_t node_count = nodes ? nodes->size() : 0;
  const std::int64_t buffer_count = buffers ? buffers->size() : 0;

  // Walk the fields up to the last wanted one, noting where each wanted one starts.
  struct Place {
    std::int64_t node, buffer;
  };
  std::vector<Place> places(std::size_t(last + 1));
  {
    std::int64_t node = 0, buffer = 0;
    std::size_t variadic_at = 0;
    const auto* fields = st.footer->schema()->fields();
    for (int c = 0; c <= last; ++c) {
      places[std::size_t(c)] = {node, buffer};
      const fb::Field& f = *fields->Get(flatbuffers::uoffset_t(c));
      const bool v4 = message->version() == fb::MetadataVersion_V4;
      if (!skip_field(f, v4, rb->variadic_buffer_counts(), variadic_at, node, buffer)) {
        return fail(arrow_error(fmt::format(
            "column `{}` has {}, so the columns after it cannot be found",
            st.schema.fields[std::size_t(c)].name, st.types[std::size_t(c)].name)));
      }
      if (node > node_count || buffer > buffer_count) {
        return fail(arrow_error(fmt::format(
            "record batch {} describes fewer columns than its schema", index)));
      }
    }
  }

  auto copies = std::make_shared<CopiedBuffers>();
  copies->source = st.source;
  bool copied = false;
  // Aligned pointer to a buffer that holds values of `width` bytes.
  auto aligned = [&](const std::uint8_t* p, std::int64_t n, std::int64_t width) {
    if (reinterpret_cast<std::uintptr_t>(p) % std::uintptr_t(width) == 0) return p;
    auto& words = copies->copies.emplace_back(std::size_t(n + 7) / 8);
    if (n > 0) std::memcpy(words.data(), p, std::size_t(n));
    copied = true;
    return reinterpret_cast<const std::uint8_t*>(words.data());
  };

  auto schema = std::make_shared<Schema>();
  std::vector<Array> columns;
  std::vector<Array> decoded(std::size_t(last + 1));
  std::vector<bool> done(std::size_t(last + 1), false);
  for (int c : wanted) {
    if (done[std::size_t(c)]) {
      schema->fields.push_back(st.schema.fields[std::size_t(c)]);
      columns.push_back(decoded[std::size_t(c)]);
      continue;
    }
    const Field& field = st.schema.fields[std::size_t(c)];
    const DataType& type = field.type;
    const Place at = places[std::size_t(c)];
    const fb::FieldNode node = struct_at(*nodes, flatbuffers::uoffset_t(at.node));
    const std::int64_t length = node.length();
    const std::int64_t nulls = node.null_count();
    if (length != rows) {
      return fail(arrow_error(fmt::format("column `{}` has {} rows, its record batch {}",
                                          field.name, length, rows)));
    }
    if (nulls < 0 || nulls > length) {
      return fail(arrow_error(fmt::format("column `{}` has a null count of {} for {} rows",
                                          field.name, nulls, length)));
    }
    // Buffer k of this column, checked to lie in the body.
    struct Span {
      const std::uint8_t* p;
      std::int64_t n;
    };
    auto buffer = [&](int k) -> DatasetResult<Span> {
      const fb::Buffer b = struct_at(*buffers, flatbuffers::uoffset_t(at.buffer + k));
      const std::int64_t off = b.offset(), n = b.length();
      if (off < 0 || n < 0 || off > body_len || n > body_len - off) {
        return fail(arrow_error(fmt::format("buffer {} of column `{}` lies outside its record batch",
                                            k, field.name)));
      }
      return Span{body + off, n};
    };
    auto too_short = [&](const char* what, std::int64_t need, std::int64_t have) {
      return arrow_error(fmt::format("column `{}` needs {} bytes of {}, its buffer holds {}",
                                     field.name, need, what, have));
    };
    const std::int64_t bitmap_bytes = length / 8 + (length % 8 != 0);

    const std::uint8_t* validity = nullptr;
    if (nulls > 0) {
      auto v = buffer(0);
      if (!v) return fail(std::move(v.error()));
      if (v->n < bitmap_bytes) return fail(too_short("validity bitmap", bitmap_bytes, v->n));
      validity = v->p;
    }

    const std::uint8_t* values = nullptr;
    const std::uint8_t* offsets = nullptr;
    const std::uint8_t* text = nullptr;
    if (type.id == TypeId::Boolean) {
      auto v = buffer(1);
      if (!v) return fail(std::move(v.error()));
      if (v->n < bitmap_bytes) return fail(too_short("values", bitmap_bytes, v->n));
      values = v->p;
    } else if (type.is_text()) {
      const std::int64_t width = type.id == TypeId::LargeUtf8 ? 8 : 4;
      auto o = buffer(1);
      if (!o) return fail(std::move(o.error()));
      auto d = buffer(2);
      if (!d) return fail(std::move(d.error()));
      static const std::int64_t kNoOffsets[1] = {0};
      if (length == 0 && o->n == 0) {
        // Some writers leave the offsets of an empty array out.
        offsets = reinterpret_cast<const std::uint8_t*>(kNoOffsets);
      } else {
        if (length >= o->n / width) return fail(too_short("offsets", mul_sat(length + 1, width), o->n));
        offsets = aligned(o->p, (length + 1) * width, width);
        // Offsets start at or after 0, never decrease and end inside the text buffer.
        bool ok = true;
        std::int64_t prev = 0;
        for (std::int64_t i = 0; i <= length && ok; ++i) {
          std::int64_t v = width == 8 ? reinterpret_cast<const std::int64_t*>(offsets)[i]
                                      : reinterpret_cast<const std::int32_t*>(offsets)[i];
          ok = v >= prev;
          prev = v;
        }
        if (!ok || prev > d->n) {
          return fail(arrow_error(fmt::format(
              "offsets of column `{}` decrease or point beyond its {} bytes of text", field.name,
              d->n)));
        }
      }
      text = d->p;
    } else {
      const std::int64_t width = type.byte_width();
      auto v = buffer(1);
      if (!v) return fail(std::move(v.error()));
      if (length > v->n / width) return fail(too_short("values", mul_sat(length, width), v->n));
      values = aligned(v->p, length * width, width);
    }
    std::shared_ptr<const void> owner = st.source;
    Array a = Array::from_parts(type, length, nulls, owner, validity, values, offsets, text);
    decoded[std::size_t(c)] = a;
    done[std::size_t(c)] = true;
    schema->fields.push_back(field);
    columns.push_back(std::move(a));
  }
  if (copied) {
    // Re-own every column by the copies, which also hold the file.
    std::shared_ptr<const void> owner = copies;
    for (Array& a : columns) {
      a = Array::from_parts(a.type(), a.length(), a.null_count(), owner, a.validity(),
                            a.value_bytes().data(), a.offset_bytes().data(),
                            a.data_bytes().data());
    }
  }
  return RecordBatch{std::move(schema), rows, std::move(columns)};
}

namespace {

DatasetResult<std::vector<RecordBatch>> read_all(const FileReader& reader,
                                                 const Projection& projection) {
  std::vector<RecordBatch> out;
  out.reserve(reader.num_batches());
  for (std::size_t i = 0; i < reader.num_batches(); ++i) {
    auto b = reader.read_batch(i, projection);
    if (!b) return fail(std::move(b.error()));
    out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace

DatasetResult<std::vector<RecordBatch>> read_file(const std::filesystem::path& path,
                                                  const Projection& projection) {
  auto r = FileReader::open(path);
  if (!r) return fail(std::move(r.error()));
  return read_all(*r, projection);
}

DatasetResult<std::vector<RecordBatch>> read_bytes(std::vector<std::uint8_t> bytes,
                                                   const Projection& projection) {
  auto r = FileReader::from_bytes(std::move(bytes));
  if (!r) return fail(std::move(r.error()));
  return read_all(*r, projection);
}

}  // namespace zorva::store::arrow::ipc
