// Reading IPC files. Files come from bundles and imports, that is from outside: the
// flatbuffers are run through the Verifier, and every block, buffer, length and text
// offset is checked against the bytes that are really there before anything is read.
#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include <lz4frame.h>
#include <zstd.h>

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
  // The index is not checked here; callers compare it with the vector's size first.
  T out;
  std::memcpy(&out, reinterpret_cast<const std::uint8_t*>(vec.Data()) + std::size_t(i) * sizeof(T), sizeof(T));
  return out;
}

// Element i of a vector of 8-byte scalars, read the same way: the verifier checks the
// vector's 4-byte length prefix, not its elements' alignment.
std::int64_t int64_at(const flatbuffers::Vector<std::int64_t>& vec, flatbuffers::uoffset_t i) {
  std::int64_t out;
  std::memcpy(&out, reinterpret_cast<const std::uint8_t*>(vec.Data()) + std::size_t(i) * sizeof out, sizeof out);
  // Generated struct getters do this conversion themselves, but a bare scalar copied out of the
  // buffer is still in file byte order.
  return flatbuffers::EndianScalar(out);
}

// Both limits are handed to the Verifier. The depth limit also bounds type_of(), skip_field() and
// collect_dictionary_fields(), which call themselves once per level of nested fields and run only
// on verified metadata.
constexpr std::int64_t kMaxDepth = 64;
constexpr std::int64_t kMaxTables = 1'000'000;

// Copies a flatbuffer to 8-byte aligned memory when it is not aligned in the file (the
// Verifier refuses misaligned scalars, and valid files may still place them so). The copy
// is admitted in `memory` before it is made and stays reserved while it is kept.
struct AlignedCopy {
  // Words rather than bytes, so that the storage is 8-byte aligned. The pointer place() returns
  // may lead into it, so this object has to live as long as the flatbuffer is used.
  std::vector<std::uint64_t> words;
  budget::Reservation held;
  DatasetResult<const std::uint8_t*> place(const std::uint8_t* p, std::size_t n, const CopyBudget& memory) {
    if (reinterpret_cast<std::uintptr_t>(p) % 8 == 0) return p;
    // Rounded up to whole words: 13 bytes take 2 words, and the 3 bytes left over stay zero.
    const std::size_t count = (n + 7) / 8;
    auto r = budget::MemoryBudget::admit(memory.budget, count * sizeof(std::uint64_t), memory.label);
    if (!r) return fail(std::move(r.error()));
    held = std::move(*r);
    words.assign(count, 0);
    std::memcpy(words.data(), p, n);
    return reinterpret_cast<const std::uint8_t*>(words.data());
  }
};

// a * b for the sizes quoted in messages, without overflowing on absurd lengths.
std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
  // Callers pass factors that are not negative, so the cap is always at the upper end. Two checks
  // rely on it as well: the element count of a fixed-size list, where a capped product is more
  // than a child can hold, and the compression ratio, where it simply stops being the limit.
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
  // Reached for numbers outside the enum, since the Verifier checks where a scalar lies and not
  // what it holds.
  return "unknown";
}

DatasetResult<void> check_version(fb::MetadataVersion v) {
  // V4 and V5 lay out every type we read the same way.
  if (v == fb::MetadataVersion_V4 || v == fb::MetadataVersion_V5) return {};
  return fail(arrow_error(fmt::format("metadata version {} is not supported", version_name(v))));
}

// Our type for a field, or the Arrow name of a type we do not decode. `as_values` reads a
// dictionary-encoded field as its value type (the content of its dictionary batches).
struct TypeInfo {
  // Empty when the column cannot be decoded. The file still opens then; the refusal comes when a
  // projection asks for the column, and name goes into that message.
  std::optional<DataType> type;
  std::string name;
};

std::optional<TypeId> int_type(int bits, bool sign) {
  switch (bits) {
    case 8: return sign ? TypeId::Int8 : TypeId::UInt8;
    case 16: return sign ? TypeId::Int16 : TypeId::UInt16;
    case 32: return sign ? TypeId::Int32 : TypeId::UInt32;
    case 64: return sign ? TypeId::Int64 : TypeId::UInt64;
    // Other widths are legal integers in a damaged or unusual schema, for instance 24 bits, and
    // make the column undecodable rather than the file.
    default: return std::nullopt;
  }
}

// The one child of a list field, when there is exactly one.
const fb::Field* only_child(const fb::Field& f) {
  // Without exactly one child the element type is unknown: type_of() then reports the list as
  // undecodable, and decode_child() refuses it.
  if (f.children() == nullptr || f.children()->size() != 1) return nullptr;
  return f.children()->Get(0);
}

TypeInfo type_of(const fb::Field& f, bool as_values = false) {
  if (f.dictionary() != nullptr && !as_values) {
    const fb::Int* ix = f.dictionary()->index_type();
    // The format's default index type is a signed 32-bit integer.
    const std::optional<TypeId> index = ix ? int_type(ix->bit_width(), ix->is_signed()) : TypeId::Int32;
    // Passing true steps over this branch on the second call; otherwise the call would repeat
    // itself without end. The children of the value type are again read with false, so a list may
    // hold dictionary-encoded elements.
    TypeInfo values = type_of(f, true);
    if (!index || !values.type) return {std::nullopt, "Dictionary"};
    return {DataType::dictionary(*index, *values.type), "Dictionary"};
  }
  switch (f.type_type()) {
    case fb::Type_Int: {
      const auto* t = f.type_as_Int();
      // A missing type table reads as 0 bits, unsigned, which is named UInt0 and has no type of
      // ours.
      const int bits = t ? t->bit_width() : 0;
      const bool sign = t && t->is_signed();
      std::string name = fmt::format("{}Int{}", sign ? "" : "U", bits);
      if (auto id = int_type(bits, sign)) return {DataType::of(*id), std::move(name)};
      return {std::nullopt, std::move(name)};
    }
    case fb::Type_FloatingPoint: {
      const auto* t = f.type_as_FloatingPoint();
      const auto p = t ? t->precision() : fb::Precision_HALF;
      if (p == fb::Precision_SINGLE) return {DataType::float32(), "Float32"};
      if (p == fb::Precision_DOUBLE) return {DataType::float64(), "Float64"};
      if (p == fb::Precision_HALF) return {DataType::of(TypeId::Float16), "Float16"};
      return {std::nullopt, "FloatingPoint"};
    }
    case fb::Type_Bool: return {DataType::boolean(), "Boolean"};
    case fb::Type_Utf8: return {DataType::utf8(), "Utf8"};
    case fb::Type_LargeUtf8: return {DataType::large_utf8(), "LargeUtf8"};
    // View strings are read into 64-bit offsets and a copy of their bytes.
    case fb::Type_Utf8View: return {DataType::large_utf8(), "Utf8View"};
    case fb::Type_Timestamp: {
      const auto* t = f.type_as_Timestamp();
      // The range is checked before the cast to TimeUnit below, because a damaged file can hold
      // any number here. The cast itself needs TimeUnit to number its units as the format does.
      if (t == nullptr || t->unit() < fb::TimeUnit_SECOND || t->unit() > fb::TimeUnit_NANOSECOND) {
        return {std::nullopt, "Timestamp"};
      }
      std::optional<std::string> tz;
      if (t->timezone() != nullptr) tz = t->timezone()->str();
      DataType dt = DataType::timestamp(static_cast<TimeUnit>(t->unit()), std::move(tz));
      return {dt, dt.name()};
    }
    case fb::Type_List: {
      const fb::Field* c = only_child(f);
      std::optional<DataType> element = c ? type_of(*c).type : std::nullopt;
      // A list is only as readable as its element: one undecodable type at the bottom makes every
      // list around it undecodable.
      if (!element) return {std::nullopt, "List"};
      return {DataType::list(*element), "List"};
    }
    case fb::Type_FixedSizeList: {
      const auto* t = f.type_as_FixedSizeList();
      const fb::Field* c = only_child(f);
      std::optional<DataType> element = c ? type_of(*c).type : std::nullopt;
      // A negative size would turn the element count needed in decode() negative, and every child
      // would then seem long enough.
      if (!element || t == nullptr || t->list_size() < 0) return {std::nullopt, "FixedSizeList"};
      return {DataType::fixed_size_list(*element, t->list_size()), "FixedSizeList"};
    }
    case fb::Type_Null: return {std::nullopt, "Null"};
    case fb::Type_Binary: return {std::nullopt, "Binary"};
    case fb::Type_Decimal: {
      const auto* t = f.type_as_Decimal();
      // When the type table is missing, the name uses the format's default width: 128 bits here,
      // 32 for Time below.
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
    case fb::Type_Struct_: return {std::nullopt, "Struct"};
    case fb::Type_Union: return {std::nullopt, "Union"};
    case fb::Type_FixedSizeBinary: return {std::nullopt, "FixedSizeBinary"};
    case fb::Type_Map: return {std::nullopt, "Map"};
    case fb::Type_Duration: return {std::nullopt, "Duration"};
    case fb::Type_LargeBinary: return {std::nullopt, "LargeBinary"};
    case fb::Type_LargeList: return {std::nullopt, "LargeList"};
    case fb::Type_RunEndEncoded: return {std::nullopt, "RunEndEncoded"};
    case fb::Type_BinaryView: return {std::nullopt, "BinaryView"};
    case fb::Type_ListView: return {std::nullopt, "ListView"};
    case fb::Type_LargeListView: return {std::nullopt, "LargeListView"};
    case fb::Type_NONE: break;
  }
  return {std::nullopt, fmt::format("unknown type {}", static_cast<int>(f.type_type()))};
}

// Where a field's data starts in a record batch: its field node, its first buffer and,
// for view types, its first entry of the variadic buffer counts.
struct Place {
  // All zeros is the place of the first field, which is also where the single field of a
  // dictionary batch starts.
  std::int64_t node = 0, buffer = 0;
  std::size_t variadic = 0;
};

// Buffers of one field node in a record batch (children not included), or -1 when the
// type is unknown. View types add their variadic data buffers from the batch.
std::int64_t own_buffers(const fb::Field& f, bool as_values, bool v4,
                         const flatbuffers::Vector<std::int64_t>* variadic,
                         std::size_t& variadic_at) {
  // Validity and indices. The values are not in this batch but in the dictionary, so the type of
  // the values does not matter for the count.
  if (f.dictionary() != nullptr && !as_values) return 2;  // the index array
  switch (f.type_type()) {
    case fb::Type_Null:
    case fb::Type_RunEndEncoded: return 0;
    case fb::Type_Struct_:
    case fb::Type_FixedSizeList: return 1;
    case fb::Type_Union: {
      const auto* t = f.type_as_Union();
      // Type ids, and offsets too when the union is dense. Up to V4 a union also had a validity
      // bitmap, so a dense union takes 3 buffers in V4 and 2 in V5.
      return (t && t->mode() == fb::UnionMode_Dense ? 2 : 1) + (v4 ? 1 : 0);
    }
    case fb::Type_Binary:
    case fb::Type_Utf8:
    case fb::Type_LargeBinary:
    case fb::Type_LargeUtf8:
    case fb::Type_ListView:
    // Validity, offsets and then either the data or, for the list views, the sizes.
    case fb::Type_LargeListView: return 3;
    case fb::Type_BinaryView:
    case fb::Type_Utf8View: {
      if (variadic == nullptr || variadic_at >= variadic->size()) return -1;
      // The increment uses up this field's entry, so the next view field in the walk finds its own
      // count.
      std::int64_t extra = int64_at(*variadic, static_cast<flatbuffers::uoffset_t>(variadic_at++));
      if (extra < 0 || extra > std::numeric_limits<std::int32_t>::max()) return -1;
      // Validity and views, then the data buffers: a count of 3 makes 5 buffers in all.
      return 2 + extra;
    }
    case fb::Type_NONE: return -1;
    default: break;
  }
  // The remaining known types have validity and one more buffer, which holds offsets for List,
  // LargeList and Map and values otherwise. A type number beyond the enum has an unknown layout.
  return f.type_type() <= fb::Type_MAX ? 2 : -1;
}

// Moves the cursor past a field and, unless dictionary-encoded, its children. False when
// a type is unknown.
bool skip_field(const fb::Field& f, bool as_values, bool v4,
                const flatbuffers::Vector<std::int64_t>* variadic, Place& at) {
  // A batch lists nodes and buffers depth first, each parent before its children, and this walk
  // has to follow the same order. A List of Int32 moves the cursor by 2 nodes and 4 buffers:
  // validity and offsets of the list, validity and values of its element.
  std::int64_t own = own_buffers(f, as_values, v4, variadic, at.variadic);
  if (own < 0) return false;
  at.node += 1;
  at.buffer += own;
  // The children of a dictionary-encoded field describe its values, which lie in the dictionary
  // batch, so in a record batch they take up no nodes or buffers.
  if ((f.dictionary() == nullptr || as_values) && f.children() != nullptr) {
    for (const fb::Field* c : *f.children()) {
      if (c == nullptr || !skip_field(*c, false, v4, variadic, at)) return false;
    }
  }
  return true;
}

struct Block {
  std::int64_t offset;
  std::int32_t metadata_length;
  std::int64_t body_length;
};

// Owns copies of buffers that were misaligned in the file or compressed, and keeps the
// file alive: every array read from a batch is owned by one of these.
struct CopiedBuffers {
  // The arrays point straight into the mapped or held bytes wherever no copy was needed, so these
  // bytes have to outlive the reader too.
  std::shared_ptr<const Source> source;
  // Arrays point into the inner vectors. Adding another one may move the vector objects but not
  // their heap storage, so those pointers stay good; an inner vector must not be resized once an
  // array or a Span refers to it.
  std::vector<std::vector<std::uint64_t>> copies;
  std::vector<std::vector<std::int64_t>> offsets;
  std::vector<std::vector<std::uint8_t>> bytes;
  CopyBudget memory;
  budget::Reservation held;  // the copies' bytes, while they live

  // Admits `n` more bytes of copies before they are made.
  DatasetResult<void> admit(std::uint64_t n) {
    // Without a budget nothing is counted. With one, the first call takes out the reservation and
    // later calls enlarge it, so a single reservation covers all copies of the batch.
    if (!memory.budget) return {};
    if (!held.budget()) {
      auto r = budget::MemoryBudget::admit(memory.budget, n, memory.label);
      if (!r) return fail(std::move(r.error()));
      held = std::move(*r);
      return {};
    }
    return held.grow_to(held.bytes() + n, memory.label);
  }
  // Admits `n` bytes of scratch for as long as the reservation returned is kept.
  DatasetResult<budget::Reservation> admit_scratch(std::uint64_t n) const {
    return budget::MemoryBudget::admit(memory.budget, n, memory.label);
  }
};

// Dictionaries by id, each the concatenation of its batch and its deltas in file order.
using Dictionaries = std::unordered_map<std::int64_t, std::shared_ptr<const Array>>;

// One message of the file: metadata checked by the Verifier, body inside the file.
struct Message {
  // message may point into this copy, and body points into the source. A BatchDecoder keeps
  // pointers from both, so the Message has to outlive the decoder; the arrays it returns need only
  // their CopiedBuffers.
  AlignedCopy copy;
  const fb::Message* message = nullptr;
  const std::uint8_t* body = nullptr;
  std::int64_t body_len = 0;
};

DatasetResult<void> read_message(const Source& src, const Block& block, const std::string& what,
                                 const CopyBudget& memory, Message& out) {
  const std::uint8_t* data = src.data();
  const auto size = static_cast<std::int64_t>(src.size());
  const std::int64_t meta_len = block.metadata_length;
  // At least 8 bytes of metadata are required so that the two 4-byte reads below stay inside the
  // block. Lengths are compared with size - offset, after the offset is known to be in range,
  // because offset + length could overflow.
  if (block.offset < 0 || block.offset > size || meta_len < 8 || meta_len > size - block.offset) {
    return fail(arrow_error(fmt::format("{} lies outside the file", what)));
  }
  const std::uint8_t* msg = data + block.offset;
  std::int64_t fb_start = 8;
  std::int64_t fb_len = read_i32(msg + 4);
  // The marker 0xFFFFFFFF reads as -1 in a signed integer. Older files begin with the length
  // itself, so their flatbuffer starts at byte 4 and not at byte 8.
  if (read_i32(msg) != -1) {  // before the continuation marker existed
    fb_start = 4;
    fb_len = read_i32(msg);
  }
  // With a metadata length of 64 and the marker present, the flatbuffer may take 1 to 56 bytes;
  // fewer are normal, since the rest is padding.
  if (fb_len <= 0 || fb_len > meta_len - fb_start) {
    return fail(arrow_error(fmt::format("{} has damaged metadata", what)));
  }
  auto placed = out.copy.place(msg + fb_start, std::size_t(fb_len), memory);
  if (!placed) return fail(std::move(placed.error()));
  const std::uint8_t* fb_bytes = *placed;
  flatbuffers::Verifier verifier(fb_bytes, std::size_t(fb_len), kMaxDepth, kMaxTables);
  // Nothing may be read through the message before this passes. The null argument means that no
  // file identifier is expected.
  if (!verifier.VerifyBuffer<fb::Message>(nullptr)) {
    return fail(arrow_error(fmt::format("{} has damaged metadata", what)));
  }
  out.message = flatbuffers::GetRoot<fb::Message>(fb_bytes);
  if (auto ok = check_version(out.message->version()); !ok) return fail(std::move(ok.error()));
  // The metadata length counts the prefix and the padding, so the body begins right after it.
  const std::int64_t body_offset = block.offset + meta_len;
  // The body's size is taken from the message, and its end is checked against the file by
  // subtraction, as above.
  out.body_len = out.message->body_length();
  if (out.body_len < 0 || out.body_len > size - body_offset) {
    return fail(arrow_error(fmt::format("{} lies outside the file", what)));
  }
  out.body = data + body_offset;
  // The body bytes are only located here. Whether the message holds a record batch or a dictionary
  // batch is for the caller to test, by its header type.
  return {};
}

// Largest output of one compressed buffer per input byte: LZ4 frames expand at most
// about 255 times, Zstandard frames (runs of 128 KiB blocks) about 32768 times. A
// declared size beyond that is a lie, refused before anything is allocated.
constexpr std::int64_t kLz4Ratio = 256, kZstdRatio = 32768, kSlack = 1 << 16;

// The body of one record batch, decoding columns from their field nodes and buffers.
class BatchDecoder {
 public:
  // Keeps references to the batch and the dictionaries and raw pointers into the message, so all
  // of them must outlive the decoder. Only the copies are shared with the arrays.
  BatchDecoder(const fb::RecordBatch& rb, const Message& m, std::shared_ptr<CopiedBuffers> copies,
               const Dictionaries& dicts, std::string what)
      : rb_(rb), body_(m.body), body_len_(m.body_len), v4_(m.message->version() == fb::MetadataVersion_V4),
        copies_(std::move(copies)), dicts_(dicts), what_(std::move(what)) {
    nodes_ = rb.nodes();
    buffers_ = rb.buffers();
    // A missing vector counts as empty, so the range checks refuse the first access and never
    // reach the null pointer.
    node_count_ = nodes_ ? nodes_->size() : 0;
    buffer_count_ = buffers_ ? buffers_->size() : 0;
  }

  // Must pass before the first decode(): buffer() takes every codec that is not LZ4 for Zstandard.
  DatasetResult<void> check_header() const {
    if (rb_.length() < 0) return fail(arrow_error(fmt::format("{} has a negative length", what_)));
    if (const auto* c = rb_.compression(); c != nullptr) {
      if (c->method() != fb::BodyCompressionMethod_BUFFER ||
          (c->codec() != fb::CompressionType_LZ4_FRAME && c->codec() != fb::CompressionType_ZSTD)) {
        return fail(arrow_error(fmt::format("{} uses an unknown compression", what_)));
      }
    }
    return {};
  }

  // Walks the fields up to and including `last`, noting where each starts; fails when a
  // type cannot be skipped or the batch describes fewer nodes or buffers than needed.
  DatasetResult<std::vector<Place>> places(const flatbuffers::Vector<flatbuffers::Offset<fb::Field>>& fields,
                                           int last, bool as_values,
                                           const std::vector<TypeInfo>* infos) const {
    std::vector<Place> out(std::size_t(last + 1));
    Place at;
    for (int c = 0; c <= last; ++c) {
      // The start is noted before the field is skipped. For columns Int64, List of Int32 and Bool
      // the places are node 0 with buffer 0, node 1 with buffer 2, and node 3 with buffer 6.
      out[std::size_t(c)] = at;
      const fb::Field& f = *fields.Get(flatbuffers::uoffset_t(c));
      // Columns that cannot be decoded are still stepped over here, as long as their number of
      // buffers is known; a Struct before the wanted column does no harm.
      if (!skip_field(f, as_values, v4_, rb_.variadic_buffer_counts(), at)) {
        return fail(arrow_error(fmt::format(
            "column `{}` has {}, so the columns after it cannot be found", name_of(f),
            infos ? (*infos)[std::size_t(c)].name : type_of(f, as_values).name)));
      }
      // The cursor now stands one past the field, so being equal to the count is allowed. Checking
      // after each field names the shortage before any column is decoded.
      if (at.node > node_count_ || at.buffer > buffer_count_) {
        return fail(arrow_error(fmt::format("{} describes fewer columns than its schema", what_)));
      }
    }
    return out;
  }

  // Decodes the field at `at` as `type`; `rows` is the exact length a top-level column
  // must have, or -1 for a child, whose length its parent checks.
  DatasetResult<Array> decode(const fb::Field& f, const DataType& type, const Place& at, std::int64_t rows,
                              const std::string& name) {
    // The walk in places() only covers top-level fields; children are checked here.
    if (at.node >= node_count_) {
      return fail(arrow_error(fmt::format("{} describes fewer columns than its schema", what_)));
    }
    const fb::FieldNode node = struct_at(*nodes_, flatbuffers::uoffset_t(at.node));
    const std::int64_t length = node.length();
    const std::int64_t nulls = node.null_count();
    // A child's length may differ from the batch's, as with the elements of a list. Its parent
    // compares it with the offsets or with the list size instead.
    if (length < 0 || (rows >= 0 && length != rows)) {
      return fail(arrow_error(fmt::format("column `{}` has {} rows, its record batch {}", name, length,
                                          rows >= 0 ? rows : 0)));
    }
    if (nulls < 0 || nulls > length) {
      return fail(arrow_error(
          fmt::format("column `{}` has a null count of {} for {} rows", name, nulls, length)));
    }
    auto too_short = [&](const char* what, std::int64_t need, std::int64_t have) {
      return arrow_error(
          fmt::format("column `{}` needs {} bytes of {}, its buffer holds {}", name, need, what, have));
    };
    // Rounds up without adding to the length first, which could overflow for a damaged one: 10
    // rows need 1 + 1 = 2 bytes.
    const std::int64_t bitmap_bytes = length / 8 + (length % 8 != 0);

    const std::uint8_t* validity = nullptr;
    // With a null count of 0 the bitmap is neither checked nor used, whether the file stores one
    // or not, and validity stays null.
    if (nulls > 0) {
      auto v = buffer(at, 0, name);
      if (!v) return fail(std::move(v.error()));
      if (v->n < bitmap_bytes) return fail(too_short("validity bitmap", bitmap_bytes, v->n));
      validity = v->p;
    }
    // Shared by every array of this batch, nested ones included, so a single column kept by a
    // caller holds on to the file and to all copies made for the batch.
    const std::shared_ptr<const void> owner = copies_;

    switch (type.id) {
      case TypeId::Boolean: {
        auto v = buffer(at, 1, name);
        if (!v) return fail(std::move(v.error()));
        if (v->n < bitmap_bytes) return fail(too_short("values", bitmap_bytes, v->n));
        // Values are packed bits read by the byte, so unlike the wider types they need no
        // alignment.
        return Array::from_parts(type, length, nulls, owner, validity, v->p, nullptr, nullptr);
      }
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
        // The field is asked, not the type: type_of() gives view strings and large strings the
        // same type, yet their buffers differ.
        if (f.type_type() == fb::Type_Utf8View) return decode_view(at, length, nulls, validity, name);
        return decode_text(type, at, length, nulls, validity, name);
      case TypeId::List: {
        auto o = buffer(at, 1, name);
        if (!o) return fail(std::move(o.error()));
        // Static, because the returned array keeps a pointer to it. An empty array still needs its
        // one offset, and an empty list column may come with no offsets buffer.
        static const std::int32_t kNoOffsets[1] = {0};
        const std::uint8_t* offsets = reinterpret_cast<const std::uint8_t*>(kNoOffsets);
        if (length > 0 || o->n > 0) {
          // Tests that length + 1 offsets fit without multiplying a length not yet checked. For 3
          // rows, 16 bytes pass because 3 is less than 4, while 12 bytes are refused because 3 is
          // not less than 3.
          if (length >= o->n / 4) return fail(too_short("offsets", mul_sat(length + 1, 4), o->n));
          auto placed = aligned(o->p, (length + 1) * 4, 4);
          if (!placed) return fail(std::move(placed.error()));
          offsets = *placed;
        }
        // The list itself used one node and two buffers. It has no entry among the variadic
        // counts, so that position passes on unchanged.
        auto child = decode_child(f, *type.child, Place{at.node + 1, at.buffer + 2, at.variadic}, name);
        if (!child) return fail(std::move(child.error()));
        const auto* o32 = reinterpret_cast<const std::int32_t*>(offsets);
        // The offsets count elements, so the child has to be decoded first to know the limit they
        // are checked against.
        if (!increasing(o32, length, child->length())) {
          return fail(arrow_error(fmt::format(
              "offsets of column `{}` decrease or point beyond its {} elements", name, child->length())));
        }
        return Array::from_parts(type, length, nulls, owner, validity, nullptr, offsets, nullptr,
                                 std::make_shared<const Array>(std::move(*child)));
      }
      case TypeId::FixedSizeList: {
        // Only a validity bitmap precedes the child, hence one buffer and not two.
        auto child = decode_child(f, *type.child, Place{at.node + 1, at.buffer + 1, at.variadic}, name);
        if (!child) return fail(std::move(child.error()));
        const std::int64_t need = mul_sat(length, type.list_size);
        // 3 rows of lists of 4 need 12 elements, null rows included. Extra elements at the end are
        // accepted.
        if (child->length() < need) {
          return fail(arrow_error(fmt::format("column `{}` needs {} list elements, it has {}", name, need,
                                              child->length())));
        }
        return Array::from_parts(type, length, nulls, owner, validity, nullptr, nullptr, nullptr,
                                 std::make_shared<const Array>(std::move(*child)));
      }
      case TypeId::Dictionary: {
        const std::int64_t id = f.dictionary() ? f.dictionary()->id() : -1;
        auto d = dicts_.find(id);
        if (d == dicts_.end()) {
          return fail(arrow_error(fmt::format("column `{}` refers to dictionary {}, which the file lacks", name, id)));
        }
        // Two fields may name the same dictionary id. The dictionary was decoded by the first
        // field found with that id, so another field could expect a different value type.
        if (!(d->second->type() == *type.child)) {
          return fail(arrow_error(fmt::format("dictionary {} of column `{}` holds {}, not {}", id, name,
                                              d->second->type().name(), type.child->name())));
        }
        auto values = fixed(type, at, length, name);
        if (!values) return fail(std::move(values.error()));
        // The array is put together before its indices are checked, so that its own accessors can
        // read them for every index width. It leaves this function only if all of them pass.
        Array a = Array::from_parts(type, length, nulls, owner, validity, *values, nullptr, nullptr, d->second);
        const std::int64_t size = d->second->length();
        for (std::int64_t i = 0; i < length; ++i) {
          // A null row's index may be anything, since it stands for no entry.
          if (a.is_null(i)) continue;
          const std::int64_t k = a.dictionary_index(i);
          // A UInt64 index above the signed range reads as negative, so it fails too.
          if (k < 0 || k >= size) {
            return fail(arrow_error(fmt::format("column `{}` row {} refers to entry {} of a dictionary of {}",
                                                name, i, k, size)));
          }
        }
        return a;
      }
      default: {
        // Integers, floats and timestamps: a validity bitmap and one buffer of equally wide
        // values.
        auto values = fixed(type, at, length, name);
        if (!values) return fail(std::move(values.error()));
        return Array::from_parts(type, length, nulls, owner, validity, *values, nullptr, nullptr);
      }
    }
  }

 private:
  // A view without ownership, into the batch body or into a decompressed copy. Both live as long
  // as copies_.
  struct Span {
    const std::uint8_t* p;
    std::int64_t n;
  };

  static std::string name_of(const fb::Field& f) { return f.name() != nullptr ? f.name()->str() : std::string(); }

  DatasetResult<Array> decode_child(const fb::Field& f, const DataType& type, Place at, const std::string& name) {
    const fb::Field* c = only_child(f);
    if (c == nullptr) return fail(arrow_error(fmt::format("column `{}` has no element field", name)));
    // With -1 for the row count, decode() accepts whatever length the child's node gives, and the
    // caller compares it.
    return decode(*c, type, at, -1, name);
  }

  // Offsets start at or after 0, never decrease and end at or before `end`.
  template <class T>
  static bool increasing(const T* o, std::int64_t length, std::int64_t end) {
    // Reads length + 1 offsets, so callers check the buffer's size first. Offsets 0, 2, 2, 3 with
    // an end of 3 pass; 0, 4, 3 fail at the last step. Starting prev at 0 refuses a negative first
    // offset.
    std::int64_t prev = 0;
    for (std::int64_t i = 0; i <= length; ++i) {
      const auto v = static_cast<std::int64_t>(o[i]);
      if (v < prev) return false;
      prev = v;
    }
    // As the offsets never decrease, the last one is the largest and the only one to compare with
    // the end.
    return prev <= end;
  }

  // Aligned pointer to a buffer that holds values of `width` bytes.
  DatasetResult<const std::uint8_t*> aligned(const std::uint8_t* p, std::int64_t n, std::int64_t width) {
    // The address in memory counts, not the offset in the file: an uncompressed buffer inside a
    // compressed batch starts 8 bytes late, and held bytes may begin anywhere. The n bytes must
    // already be known to lie in the buffer.
    if (reinterpret_cast<std::uintptr_t>(p) % std::uintptr_t(width) == 0) return p;
    // Admits what the word vector really takes: 12 bytes are counted as 16.
    if (auto ok = copies_->admit(std::uint64_t(n + 7) / 8 * 8); !ok) return fail(std::move(ok.error()));
    auto& words = copies_->copies.emplace_back(std::size_t(n + 7) / 8);
    if (n > 0) std::memcpy(words.data(), p, std::size_t(n));
    return reinterpret_cast<const std::uint8_t*>(words.data());
  }

  DatasetResult<const std::uint8_t*> fixed(const DataType& type, const Place& at, std::int64_t length,
                                           const std::string& name) {
    // For a dictionary column buffer 1 holds the indices, so the width must be that of the index
    // type.
    const std::int64_t width = type.byte_width();
    auto v = buffer(at, 1, name);
    if (!v) return fail(std::move(v.error()));
    // Division keeps the test free of overflow: 5 values of 4 bytes fit in 20 bytes, as 5 is not
    // more than 5, but not in 19, where only 4 fit.
    if (length > v->n / width) {
      return fail(arrow_error(fmt::format("column `{}` needs {} bytes of values, its buffer holds {}", name,
                                          mul_sat(length, width), v->n)));
    }
    // The length now fits the buffer, so this product cannot overflow.
    return aligned(v->p, length * width, width);
  }

  DatasetResult<Array> decode_text(const DataType& type, const Place& at, std::int64_t length, std::int64_t nulls,
                                   const std::uint8_t* validity, const std::string& name) {
    // Utf8 has 32-bit offsets and LargeUtf8 64-bit ones. The array keeps the width of the file
    // here; only view strings are converted.
    const std::int64_t width = type.id == TypeId::LargeUtf8 ? 8 : 4;
    auto o = buffer(at, 1, name);
    if (!o) return fail(std::move(o.error()));
    auto d = buffer(at, 2, name);
    if (!d) return fail(std::move(d.error()));
    static const std::int64_t kNoOffsets[1] = {0};
    const std::uint8_t* offsets = reinterpret_cast<const std::uint8_t*>(kNoOffsets);
    // Some writers leave the offsets of an empty array out.
    if (length > 0 || o->n > 0) {
      if (length >= o->n / width) {
        return fail(arrow_error(fmt::format("column `{}` needs {} bytes of offsets, its buffer holds {}", name,
                                            mul_sat(length + 1, width), o->n)));
      }
      auto placed = aligned(o->p, (length + 1) * width, width);
      if (!placed) return fail(std::move(placed.error()));
      offsets = *placed;
      // The offsets are compared with the size of the text buffer after decompression, since d
      // already describes the unpacked bytes.
      const bool ok = width == 8 ? increasing(reinterpret_cast<const std::int64_t*>(offsets), length, d->n)
                                 : increasing(reinterpret_cast<const std::int32_t*>(offsets), length, d->n);
      if (!ok) {
        return fail(arrow_error(fmt::format("offsets of column `{}` decrease or point beyond its {} bytes of text",
                                            name, d->n)));
      }
    }
    return Array::from_parts(type, length, nulls, copies_, validity, nullptr, offsets, d->p);
  }

  // View strings: 16-byte views, each a length and either the text inline (up to 12
  // bytes) or a prefix, a data buffer number and an offset. Copied into 64-bit offsets.
  DatasetResult<Array> decode_view(const Place& at, std::int64_t length, std::int64_t nulls,
                                   const std::uint8_t* validity, const std::string& name) {
    auto v = buffer(at, 1, name);
    if (!v) return fail(std::move(v.error()));
    // Room for every view is checked once here, which lets text_of() read the 16 bytes of any row
    // below length.
    if (length > v->n / 16) {
      return fail(arrow_error(fmt::format("column `{}` needs {} bytes of views, its buffer holds {}", name,
                                          mul_sat(length, 16), v->n)));
    }
    const auto* counts = rb_.variadic_buffer_counts();
    // Reads the same entry that own_buffers() uses when it steps over this field; the place was
    // noted before that entry was used up.
    const std::int64_t data_buffers =
        counts && at.variadic < counts->size() ? int64_at(*counts, flatbuffers::uoffset_t(at.variadic)) : 0;
    std::vector<Span> data;
    for (std::int64_t k = 0; k < data_buffers; ++k) {
      // Data buffers come after validity and views, so data buffer 0 is buffer 2 of the field. A
      // count larger than the batch's buffers ends the loop with an error from buffer().
      auto d = buffer(at, int(2 + k), name);
      if (!d) return fail(std::move(d.error()));
      data.push_back(*d);
    }
    // Serves only to ask is_null() about the bitmap. It has no owner and no values and never
    // leaves this function.
    Array probe = Array::from_parts(DataType::large_utf8(), length, nulls, nullptr, validity, nullptr, nullptr, nullptr);
    // Each view's text, checked before anything is copied.
    const auto text_of = [&](std::int64_t i) -> DatasetResult<std::span<const std::uint8_t>> {
      const std::uint8_t* view = v->p + 16 * i;
      const std::int32_t len = read_i32(view);
      if (len < 0) return fail(arrow_error(fmt::format("column `{}` row {} has a negative length", name, i)));
      // The text follows the 4-byte length directly, so up to 12 bytes end exactly at the view's
      // 16th byte.
      if (len <= 12) return std::span<const std::uint8_t>(view + 4, std::size_t(len));
      // Bytes 4 to 7 hold the prefix, which is not needed to find the text and is skipped.
      const std::int32_t which = read_i32(view + 8), off = read_i32(view + 12);
      // The subtraction is done in 64 bits. An offset beyond the buffer makes it negative, and the
      // length, at least 13 here, is then larger and the view is refused.
      if (which < 0 || which >= std::int64_t(data.size()) || off < 0 || len > data[std::size_t(which)].n - off) {
        return fail(arrow_error(fmt::format("column `{}` row {} points outside its data buffers", name, i)));
      }
      return std::span<const std::uint8_t>(data[std::size_t(which)].p + off, std::size_t(len));
    };
    // Views may share their text, so the copy can outgrow the file: its size is admitted first.
    std::uint64_t text_bytes = 0;
    for (std::int64_t i = 0; i < length; ++i) {
      // Views of null rows are not looked at, since their bytes may hold anything.
      if (probe.is_null(i)) continue;
      auto text = text_of(i);
      if (!text) return fail(std::move(text.error()));
      text_bytes += text->size();
    }
    // One offset more than rows, 8 bytes each, and the text. Rows "ab", null, "xyz" come to 4 * 8
    // + 5 = 37 bytes.
    if (auto ok = copies_->admit((std::uint64_t(length) + 1) * 8 + text_bytes); !ok) return fail(std::move(ok.error()));
    auto& offsets = copies_->offsets.emplace_back();
    auto& bytes = copies_->bytes.emplace_back();
    offsets.reserve(std::size_t(length) + 1);
    offsets.push_back(0);
    bytes.reserve(std::size_t(text_bytes));
    for (std::int64_t i = 0; i < length; ++i) {
      if (!probe.is_null(i)) {
        // Needs no check of its own: the first loop has already accepted the same view of the same
        // row.
        const auto text = *text_of(i);
        bytes.insert(bytes.end(), text.begin(), text.end());
      }
      // A null row repeats the previous end, so the example above gives offsets 0, 2, 2, 5.
      offsets.push_back(std::int64_t(bytes.size()));
    }
    // The data pointers are taken after the last insertion, when neither vector changes any more.
    return Array::from_parts(DataType::large_utf8(), length, nulls, copies_, validity, nullptr,
                             reinterpret_cast<const std::uint8_t*>(offsets.data()), bytes.data());
  }

  // Buffer k of the field at `at`, checked to lie in the body and decompressed when the
  // batch is compressed.
  DatasetResult<Span> buffer(const Place& at, int k, const std::string& name) {
    // Each call on a compressed buffer unpacks it again into a new copy, so a decoding path should
    // ask for each k once and keep the Span.
    const std::int64_t index = at.buffer + k;
    if (index >= buffer_count_) {
      return fail(arrow_error(fmt::format("{} describes fewer buffers than column `{}` needs", what_, name)));
    }
    const fb::Buffer b = struct_at(*buffers_, flatbuffers::uoffset_t(index));
    const std::int64_t off = b.offset(), n = b.length();
    // Both numbers are known not to be negative before the subtraction, and the offset not to
    // exceed the body, so nothing here can overflow.
    if (off < 0 || n < 0 || off > body_len_ || n > body_len_ - off) {
      return fail(arrow_error(fmt::format("buffer {} of column `{}` lies outside its record batch", k, name)));
    }
    const fb::BodyCompression* c = rb_.compression();
    // An empty buffer has no length prefix even in a compressed batch, so it must not reach the
    // check for 8 bytes.
    if (c == nullptr || n == 0) return Span{body_ + off, n};
    if (n < 8) return fail(arrow_error(fmt::format("buffer {} of column `{}` is too short to be compressed", k, name)));
    std::int64_t raw;
    // The prefix is the uncompressed length as a 64-bit integer. It may lie at any address, hence
    // the copy.
    std::memcpy(&raw, body_ + off, 8);
    const std::uint8_t* src = body_ + off + 8;
    const std::int64_t src_len = n - 8;
    if (raw == -1) return Span{src, src_len};  // left uncompressed by the writer
    const bool lz4 = c->codec() == fb::CompressionType_LZ4_FRAME;
    // The slack lets small buffers through whatever their ratio. For 1000 bytes of LZ4 the limit
    // is 65536 + 256 * 1000 = 321536 bytes.
    if (raw < 0 || (raw > kSlack && raw - kSlack > mul_sat(src_len, lz4 ? kLz4Ratio : kZstdRatio))) {
      return fail(arrow_error(fmt::format("buffer {} of column `{}` claims {} bytes uncompressed from {}", k, name,
                                          raw, src_len)));
    }
    if (auto ok = copies_->admit(std::uint64_t(raw + 7) / 8 * 8); !ok) return fail(std::move(ok.error()));
    // Kept in a local until the function returns, so the working memory is counted during the
    // decompression and given back right after it. The admission of the output stays with the
    // copies.
    const auto scratch = copies_->admit_scratch(lz4 ? lz4_scratch(src, src_len) : kZstdScratch);
    if (!scratch) return fail(std::move(scratch.error()));
    // Storage in words makes the output 8-byte aligned, so aligned() can later hand it on without
    // a second copy.
    auto& words = copies_->copies.emplace_back(std::size_t(raw + 7) / 8);
    auto* dst = reinterpret_cast<std::uint8_t*>(words.data());
    // The output's capacity is the claimed size, so a stream that unpacks to more is refused and
    // cannot write past the copy.
    const bool ok = lz4 ? lz4_frame(src, src_len, dst, raw) : zstd_frame(src, src_len, dst, raw);
    if (!ok) {
      return fail(arrow_error(fmt::format("buffer {} of column `{}` does not decompress to its {} bytes", k,
                                          name, raw)));
    }
    return Span{dst, raw};
  }

  // What a decompression allocates beside its output while it runs: a Zstandard context
  // (about 160 KiB), and for an LZ4 frame its context with an input and an output block
  // (the block size its header names, the output with 128 KiB of history for linked blocks).
  static constexpr std::uint64_t kZstdScratch = std::uint64_t{256} << 10;
  static std::uint64_t lz4_scratch(const std::uint8_t* src, std::int64_t len) {
    constexpr std::uint64_t kLargest = std::uint64_t{4} << 20;
    // The frame descriptor's BD byte follows the magic number and the FLG byte.
    const unsigned id = len > 5 ? (src[5] >> 4) & 7u : 7u;
    // Id 4 gives 2^16 or 64 KiB, id 5 gives 256 KiB and id 7 gives 4 MiB. Ids below 4 name no size
    // and are counted as the largest.
    const std::uint64_t block = id >= 4 ? std::uint64_t{1} << (2 * id + 8) : kLargest;
    // For id 4 this is 2 * 64 + 128 + 4 = 260 KiB, for id 7 it is 8324 KiB.
    return 2 * block + (std::uint64_t{128} << 10) + (std::uint64_t{4} << 10);
  }

  // Whole frames that give exactly `n` bytes.
  static bool zstd_frame(const std::uint8_t* src, std::int64_t len, std::uint8_t* dst, std::int64_t n) {
    const unsigned long long declared = ZSTD_getFrameContentSize(src, std::size_t(len));
    if (declared == ZSTD_CONTENTSIZE_ERROR) return false;
    // A size in the frame header that contradicts the batch is refused before any work. A frame
    // may leave its size out, and then the count after decompression decides.
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != static_cast<unsigned long long>(n)) return false;
    const std::size_t got = ZSTD_decompress(dst, std::size_t(n), src, std::size_t(len));
    return !ZSTD_isError(got) && got == std::size_t(n);
  }

  static bool lz4_frame(const std::uint8_t* src, std::int64_t len, std::uint8_t* dst, std::int64_t n) {
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return false;
    std::size_t in_at = 0, out_at = 0;
    bool ok = true;
    for (;;) {
      // On entry these are the bytes left to read and the room left to write; LZ4F_decompress()
      // replaces them with what it used and produced.
      std::size_t in = std::size_t(len) - in_at, out = std::size_t(n) - out_at;
      const std::size_t hint = LZ4F_decompress(ctx, dst + out_at, &out, src + in_at, &in, nullptr);
      if (LZ4F_isError(hint)) {
        ok = false;
        // The loop is left with break and never with return, so that the context is always freed
        // below.
        break;
      }
      in_at += in;
      out_at += out;
      if (hint == 0) break;  // frame complete
      if (in == 0 && out == 0) {  // no progress: truncated, or more output than declared
        ok = false;
        break;
      }
    }
    LZ4F_freeDecompressionContext(ctx);
    // A frame can end properly and still give fewer bytes than claimed, which would leave zeros at
    // the end of the copy.
    return ok && out_at == std::size_t(n);
  }

  const fb::RecordBatch& rb_;
  const std::uint8_t* body_;
  std::int64_t body_len_;
  bool v4_;
  std::shared_ptr<CopiedBuffers> copies_;
  // While dictionaries are being read this is the map still being filled, so a dictionary whose
  // elements are themselves dictionary-encoded finds the ones that come earlier in the file.
  const Dictionaries& dicts_;
  std::string what_;
  const flatbuffers::Vector<const fb::FieldNode*>* nodes_ = nullptr;
  const flatbuffers::Vector<const fb::Buffer*>* buffers_ = nullptr;
  std::int64_t node_count_ = 0, buffer_count_ = 0;
};

// The dictionary-encoded fields of a schema, children included, by dictionary id.
void collect_dictionary_fields(const fb::Field& f, std::unordered_map<std::int64_t, const fb::Field*>& out) {
  // emplace keeps the first field found for an id; decode() compares the value type for the
  // others. The children are searched even below a dictionary-encoded field, because its values
  // may use further dictionaries.
  if (f.dictionary() != nullptr) out.emplace(f.dictionary()->id(), &f);
  if (f.children() == nullptr) return;
  for (const fb::Field* c : *f.children()) {
    if (c != nullptr) collect_dictionary_fields(*c, out);
  }
}

}  // namespace

struct FileReader::State {
  // Shared with the CopiedBuffers of each batch, so batches remain readable after the reader is
  // gone.
  std::shared_ptr<const Source> source;
  std::filesystem::path path;  // empty for bytes held in memory
  // footer may point into this copy, so the two belong together for the whole life of the state.
  AlignedCopy footer_copy;
  const fb::Footer* footer = nullptr;
  Schema schema;
  // Has one entry per schema field, in the same order; a column number indexes both.
  std::vector<TypeInfo> types;
  std::vector<Block> blocks;
  Dictionaries dictionaries;
  CopyBudget memory;
};

namespace {

// The bytes of an array's own buffers.
std::uint64_t array_bytes(const Array& a) {
  return a.validity_bytes().size() + a.value_bytes().size() + a.offset_bytes().size() + a.data_bytes().size();
}

// Reads every dictionary batch of the file, in file order: a first batch for an id sets
// its dictionary, a delta appends to it. Dictionaries of types we do not decode are
// passed over.
DatasetResult<void> read_dictionaries(const std::shared_ptr<const Source>& source, const fb::Footer& footer,
                                      const CopyBudget& memory, Dictionaries& out) {
  // A file without dictionary-encoded columns may leave this list out.
  const auto* blocks = footer.dictionaries();
  if (blocks == nullptr) return {};
  std::unordered_map<std::int64_t, const fb::Field*> fields;
  if (const auto* fs = footer.schema()->fields(); fs != nullptr) {
    // Both the schema and its fields can be used without a null check, as read_footer() has
    // refused a missing schema or field before it calls this.
    for (const fb::Field* f : *fs) collect_dictionary_fields(*f, fields);
  }
  for (flatbuffers::uoffset_t i = 0; i < blocks->size(); ++i) {
    const fb::Block b = struct_at(*blocks, i);
    const std::string what = fmt::format("dictionary batch {}", i);
    Message m;
    if (auto ok = read_message(*source, {b.offset(), b.meta_data_length(), b.body_length()}, what, memory, m); !ok) {
      return fail(std::move(ok.error()));
    }
    const fb::DictionaryBatch* db = m.message->header_as_DictionaryBatch();
    if (db == nullptr) return fail(arrow_error(fmt::format("block {} does not hold a dictionary batch", i)));
    const auto f = fields.find(db->id());
    if (f == fields.end()) {
      return fail(arrow_error(fmt::format("{} has id {}, which no column uses", what, db->id())));
    }
    const TypeInfo info = type_of(*f->second, true);
    // A column with such a dictionary is undecodable itself, so nobody will look the dictionary
    // up.
    if (!info.type) continue;
    if (db->data() == nullptr) return fail(arrow_error(fmt::format("{} holds no data", what)));
    auto copies = std::make_shared<CopiedBuffers>();
    copies->source = source;
    copies->memory = memory;
    BatchDecoder dec(*db->data(), m, copies, out, what);
    if (auto ok = dec.check_header(); !ok) return fail(std::move(ok.error()));
    const std::string name = f->second->name() ? f->second->name()->str() : std::string();
    // places() is not needed, because the batch holds one field and it starts at zero. decode()
    // checks the node and the buffers against the batch itself.
    auto values = dec.decode(*f->second, *info.type, Place{}, db->data()->length(), name);
    if (!values) return fail(std::move(values.error()));
    // Creates an empty pointer for a new id, which the branches below tell apart from a dictionary
    // already read. The reference is taken after decode(), which looks into the same map.
    auto& slot = out[db->id()];
    // A delta for an id that has no dictionary yet falls through to the last branch and becomes
    // the first part.
    if (db->is_delta() && slot) {
      const Array parts[2] = {*slot, *values};
      // The joined dictionary keeps its admission for as long as a column uses it.
      struct Joined {
        // Members are destroyed in reverse order, so the array goes before its admission is given
        // back.
        budget::Reservation held;
        Array array;
      };
      // Admitted before the parts are joined, since for a moment both parts and the result exist
      // together.
      auto held = budget::MemoryBudget::admit(memory.budget, array_bytes(parts[0]) + array_bytes(parts[1]), memory.label);
      if (!held) return fail(std::move(held.error()));
      auto joined = concatenate(parts);
      if (!joined) return fail(std::move(joined.error()));
      auto owner = std::make_shared<Joined>(Joined{std::move(*held), std::move(*joined)});
      // Points at the array but owns the whole Joined, so whoever keeps the dictionary keeps the
      // reservation as well.
      slot = std::shared_ptr<const Array>(owner, &owner->array);
    } else if (slot) {
      return fail(arrow_error(fmt::format("{} replaces dictionary {}, which files do not allow", what, db->id())));
    } else {
      slot = std::make_shared<const Array>(std::move(*values));
    }
  }
  return {};
}

}  // namespace

namespace {

// A reader's refusal, named after the file it came from.
DatasetError in_file(const std::filesystem::path& path, DatasetError e) {
  // Only complaints about the file's format get the path. Other kinds of error pass unchanged, as
  // do those of a reader over bytes, which has no path.
  if (path.empty() || e.kind() != DatasetError::Kind::Format) return e;
  return DatasetError::format(fmt::format("{}: {}", path.string(), e.message()));
}

}  // namespace

DatasetResult<FileReader> FileReader::open(const std::filesystem::path& path) {
  auto src = detail::map_file(path);
  // An error from the mapping is returned as it is; from_source() adds the path only to what
  // read_footer() reports.
  if (!src) return fail(std::move(src.error()));
  return from_source(std::move(*src), path);
}

DatasetResult<FileReader> FileReader::open(int fd, const std::filesystem::path& path, const CopyBudget& memory) {
  auto src = detail::map_fd(fd, path, memory);
  if (!src) return fail(std::move(src.error()));
  return from_source(std::move(*src), path, memory);
}

DatasetResult<FileReader> FileReader::from_source(std::shared_ptr<const detail::Source> src,
                                                  const std::filesystem::path& path, const CopyBudget& memory) {
  // All ways of opening meet here. The state is on the heap from the start, so the footer pointer
  // set in read_footer() does not depend on where the FileReader is moved.
  auto state = std::make_shared<State>();
  state->source = std::move(src);
  state->path = path;
  state->memory = memory;
  auto read = read_footer(std::move(state));
  if (!read) return fail(in_file(path, std::move(read.error())));
  return read;
}

DatasetResult<FileReader> FileReader::from_bytes(std::vector<std::uint8_t> bytes) {
  return from_source(detail::hold_bytes(std::move(bytes)), {});
}

DatasetResult<FileReader> FileReader::read_footer(std::shared_ptr<State> state) {
  const std::uint8_t* data = state->source->data();
  const auto size = static_cast<std::int64_t>(state->source->size());

  // Magic at both ends, the footer length just before the trailing one.
  constexpr std::int64_t kMin = 8 + 4 + 6;
  // The minimum of 18 bytes counts 8 for the magic with its padding, 4 for the footer length and 6
  // for the closing magic. The size is tested first so that the comparisons stay inside the data.
  if (size < kMin || std::memcmp(data, detail::kMagic, 6) != 0 ||
      std::memcmp(data + size - 6, detail::kMagic, 6) != 0) {
    return fail(arrow_error("not an Arrow IPC file (no ARROW1 magic at its start and end)"));
  }
  // The last 10 bytes are the length and the magic. In a file of 1000 bytes the length is at 990,
  // and a footer of 200 bytes takes 790 to 989.
  const std::int64_t footer_length = read_i32(data + size - 10);
  // Subtracting the minimum also keeps the footer from reaching back into the first 8 bytes.
  if (footer_length <= 0 || footer_length > size - kMin) {
    return fail(arrow_error(
        fmt::format("footer length {} does not fit in a file of {} bytes", footer_length, size)));
  }
  auto placed = state->footer_copy.place(data + size - 10 - footer_length, std::size_t(footer_length), state->memory);
  if (!placed) return fail(std::move(placed.error()));
  const std::uint8_t* footer_bytes = *placed;
  flatbuffers::Verifier verifier(footer_bytes, std::size_t(footer_length), kMaxDepth, kMaxTables);
  if (!verifier.VerifyBuffer<fb::Footer>(nullptr)) {
    return fail(arrow_error("the file's footer is damaged"));
  }
  const fb::Footer* footer = flatbuffers::GetRoot<fb::Footer>(footer_bytes);
  state->footer = footer;
  if (auto ok = check_version(footer->version()); !ok) return fail(std::move(ok.error()));
  const fb::Schema* schema = footer->schema();
  if (schema == nullptr) return fail(arrow_error("the file's footer has no schema"));
  // Buffers are used as they lie in the file, without swapping bytes.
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
      // An undecodable field keeps the default type but is still listed, so that column numbers
      // match the file's schema.
      if (info.type) field.type = *info.type;
      state->schema.fields.push_back(std::move(field));
      state->types.push_back(std::move(info));
    }
  }
  if (const auto* batches = footer->record_batches(); batches != nullptr) {
    for (flatbuffers::uoffset_t i = 0; i < batches->size(); ++i) {
      const fb::Block b = struct_at(*batches, i);
      // Offsets and lengths are only noted. read_message() checks them when the batch is read, so
      // one damaged batch does not keep the file from opening.
      state->blocks.push_back({b.offset(), b.meta_data_length(), b.body_length()});
    }
  }
  // Runs last, after the fields were checked, and reads all dictionaries at once: a damaged one
  // fails the opening, and batches can later be read without changing the state.
  if (auto ok = read_dictionaries(state->source, *footer, state->memory, state->dictionaries); !ok) return fail(std::move(ok.error()));
  FileReader r;
  r.state_ = std::move(state);
  return r;
}

const Schema& FileReader::schema() const { return state_->schema; }
std::optional<std::string> FileReader::change() const { return state_->source->change(); }
int FileReader::num_columns() const { return static_cast<int>(state_->schema.fields.size()); }
bool FileReader::column_supported(int column) const {
  // at() throws std::out_of_range for a wrong column; a negative number becomes a huge index and
  // throws as well.
  return state_->types.at(static_cast<std::size_t>(column)).type.has_value();
}
const std::string& FileReader::column_type_name(int column) const {
  return state_->types.at(static_cast<std::size_t>(column)).name;
}
std::size_t FileReader::num_batches() const { return state_->blocks.size(); }

DatasetResult<RecordBatch> FileReader::read_batch(std::size_t index, const Projection& projection) const {
  auto read = decode_batch(index, projection);
  if (!read) return fail(in_file(state_->path, std::move(read.error())));
  return read;
}

DatasetResult<RecordBatch> FileReader::decode_batch(std::size_t index, const Projection& projection) const {
  const State& st = *state_;
  const auto ncols = static_cast<int>(st.schema.fields.size());

  // Which columns, in which order; every one of them must be decodable.
  std::vector<int> wanted;
  if (projection) {
    // The caller's order is kept and a column may appear twice.
    wanted = *projection;
  } else {
    for (int i = 0; i < ncols; ++i) wanted.push_back(i);
  }
  // Stays at -1 for an empty projection, which gives a batch without columns that still has its
  // row count.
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
    // places() walks no further than this, so a column of unknown layout matters only if a wanted
    // one comes after it.
    last = std::max(last, c);
  }

  if (index >= st.blocks.size()) {
    return fail(arrow_error(
        fmt::format("record batch {} does not exist, the file has {}", index, st.blocks.size())));
  }
  const std::string what = fmt::format("record batch {}", index);
  Message m;
  if (auto ok = read_message(*st.source, st.blocks[index], what, st.memory, m); !ok) return fail(std::move(ok.error()));
  const fb::RecordBatch* rb = m.message->header_as_RecordBatch();
  if (rb == nullptr) {
    return fail(arrow_error(fmt::format("block {} does not hold a record batch", index)));
  }
  // A new set for each call, so the copies of one batch are freed when its last array goes,
  // whatever happens to other batches.
  auto copies = std::make_shared<CopiedBuffers>();
  copies->source = st.source;
  copies->memory = st.memory;
  BatchDecoder dec(*rb, m, copies, st.dictionaries, what);
  if (auto ok = dec.check_header(); !ok) return fail(std::move(ok.error()));
  const std::int64_t rows = rb->length();

  std::vector<Place> places;
  // With no column wanted the walk is left out, and the schema's list of fields, which may be
  // missing then, is not touched.
  if (last >= 0) {
    auto p = dec.places(*st.footer->schema()->fields(), last, false, &st.types);
    if (!p) return fail(std::move(p.error()));
    places = std::move(*p);
  }

  auto schema = std::make_shared<Schema>();
  std::vector<Array> columns;
  // Indexed by column number. For the projection 2, 0, 2 it has 3 slots, column 2 is decoded once
  // and its array is used twice.
  std::vector<std::optional<Array>> decoded(std::size_t(last + 1));
  const auto* fields = st.footer->schema()->fields();
  for (int c : wanted) {
    const Field& field = st.schema.fields[std::size_t(c)];
    auto& slot = decoded[std::size_t(c)];
    if (!slot) {
      auto a = dec.decode(*fields->Get(flatbuffers::uoffset_t(c)), field.type, places[std::size_t(c)], rows,
                          field.name);
      if (!a) return fail(std::move(a.error()));
      slot = std::move(*a);
    }
    schema->fields.push_back(field);
    // Copied out of the slot and not moved, because the same column may be asked for again.
    columns.push_back(*slot);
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
    // The first batch that fails ends the reading, and the batches before it are dropped.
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
  // The reader ends with this function; the arrays keep the source alive through their owner.
  return read_all(*r, projection);
}

DatasetResult<std::vector<RecordBatch>> read_fd(int fd, const std::filesystem::path& path,
                                                const Projection& projection, const CopyBudget& memory) {
  auto r = FileReader::open(fd, path, memory);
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
