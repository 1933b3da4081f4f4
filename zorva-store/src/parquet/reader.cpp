/*
 * Opens a Parquet file held in memory or mapped, and turns its row groups into Arrow record
 * batches. Opening checks the framing, decodes the footer, and describes each top-level field as a
 * Column: which leaf holds it and what its levels mean. Reading a batch then runs read_chunk per
 * column, which collects pages, decodes them in parallel and joins them into levels and non-null
 * values, and column_array, which spreads those values over rows and nulls. The state is filled
 * before a reader is handed out and is only read afterwards, while one Budget per batch is shared
 * by the threads decoding it. Inner functions throw Fault; the public ones return it as an error
 * naming the file.
 */
#include "zorva/store/parquet/reader.h"

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "arrow/ipc_metadata_generated.h"
#include "arrow/mapped_file.h"
#include "parquet/codec.h"
#include "parquet/encoding.h"
#include "parquet/metadata.h"
#include "zorva/base/base64.h"
#include "zorva/base/vectors.h"

namespace zorva::store::parquet {

using arrow::Array;
using arrow::DataType;
using arrow::TypeId;
using detail::fault;
using detail::Physical;
using detail::SchemaElement;
using detail::Values;

namespace {

// Stands at both ends of the file, so the first page can start at offset 4 at the earliest.
constexpr char kMagic[4] = {'P', 'A', 'R', '1'};
// Deeper schemas than any table needs; bounds the recursion over the schema tree.
constexpr int kMaxSchemaDepth = 64;

// What the "ARROW:schema" metadata adds to a top-level column.
struct ArrowHint {
  // Set when the Arrow field was dictionary-encoded. It shapes the output array, whatever encoding
  // the pages themselves use.
  bool dictionary = false;
  TypeId dictionary_index = TypeId::Int32;
  std::int32_t fixed_size = 0;  // > 0: a fixed-size list of this many elements
  bool large_text = false;
  std::optional<std::string> timezone;
};

// How a top-level column is laid out in its leaf's levels.
struct Column {
  std::string name;
  // When false, type and value_type keep their defaults and only the name and type_name are of
  // use, for messages.
  bool supported = false;
  std::string type_name;
  DataType type;  // the type of the arrays read
  int leaf = -1;  // the leaf (column chunk) holding the column's values
  // Points into the schema vector of the reader's metadata, which must therefore not be resized
  // once the columns are described.
  const SchemaElement* element = nullptr;
  DataType value_type;  // scalar, or the list's element type
  bool is_list = false;
  // The highest definition and repetition level of an entry. A definition level equal to max_def
  // means that a value is stored; anything lower is a null or an empty list. describe() produces
  // at most 3 and 1, so levels fit in a byte.
  int max_def = 0, max_rep = 0;
  int def_list = 0;   // list columns: def at or above which the list is present
  int def_item = 0;   // list columns: def at or above which an element slot exists
  ArrowHint hint;
};

std::string physical_name(Physical p) {
  switch (p) {
    case Physical::Boolean: return "BOOLEAN";
    case Physical::Int32: return "INT32";
    case Physical::Int64: return "INT64";
    case Physical::Int96: return "INT96";
    case Physical::Float: return "FLOAT";
    case Physical::Double: return "DOUBLE";
    case Physical::ByteArray: return "BYTE_ARRAY";
    case Physical::FixedLenByteArray: return "FIXED_LEN_BYTE_ARRAY";
  }
  return "?";
}

// The Arrow type of a leaf's values, or none when it maps to no property.
std::optional<DataType> scalar_type(const SchemaElement& e) {
  using detail::Logical;
  // The element must be a leaf, since groups have no physical type. An annotation that is not
  // understood yields none, so that a date or a decimal is not passed off as a bare number.
  switch (*e.type) {
    case Physical::Boolean:
      return e.logical == Logical::None ? std::optional(DataType::boolean()) : std::nullopt;
    case Physical::Int32:
      if (e.logical == Logical::None) return DataType::of(TypeId::Int32);
      if (e.logical == Logical::Integer) {
        // Integers of 8 and 16 bits are stored as INT32 and narrowed later by convert_fixed.
        switch (e.int_bits) {
          case 8: return DataType::of(e.int_signed ? TypeId::Int8 : TypeId::UInt8);
          case 16: return DataType::of(e.int_signed ? TypeId::Int16 : TypeId::UInt16);
          case 32: return e.int_signed ? DataType::of(TypeId::Int32) : DataType::uint32();
          default: return std::nullopt;
        }
      }
      return std::nullopt;
    case Physical::Int64:
      if (e.logical == Logical::None) return DataType::int64();
      if (e.logical == Logical::Integer && e.int_bits == 64) {
        return e.int_signed ? DataType::int64() : DataType::uint64();
      }
      if (e.logical == Logical::Timestamp) {
        return DataType::timestamp(e.time_unit, e.utc ? std::optional<std::string>("UTC") : std::nullopt);
      }
      return std::nullopt;
    case Physical::Float:
      return e.logical == Logical::None ? std::optional(DataType::float32()) : std::nullopt;
    case Physical::Double:
      return e.logical == Logical::None ? std::optional(DataType::float64()) : std::nullopt;
    case Physical::ByteArray:
      // Byte arrays without a text annotation are arbitrary binary, and so are not read as text.
      return e.logical == Logical::String ? std::optional(DataType::utf8()) : std::nullopt;
    case Physical::FixedLenByteArray:
      if (e.logical == Logical::Float16 && e.type_length == 2) return DataType::of(TypeId::Float16);
      return std::nullopt;
    case Physical::Int96:
      return std::nullopt;
  }
  return std::nullopt;
}

// The schema as a tree: each node's element index and children.
struct Node {
  // An index into the flat schema list, not a position among the siblings.
  int element = 0;
  std::vector<Node> children;
};

// The schema is a flat list in depth-first order, where each element says how many children follow
// it. `next` is the shared read position: each call takes one element and then its whole subtree.
// For counts 2, 0, 1, 0 the root gets elements 1 and 2 as children, and element 2 gets element 3.
// Afterwards `next` is the number of elements used, which lets the caller detect leftovers.
Node build_tree(const std::vector<SchemaElement>& els, std::size_t& next, int depth) {
  if (depth > kMaxSchemaDepth) fault("schema nested too deeply");
  if (next >= els.size()) fault("schema ends inside a group");
  Node n;
  n.element = static_cast<int>(next);
  const SchemaElement& e = els[next++];
  if (e.num_children < 0) fault(fmt::format("schema element \"{}\" has {} children", e.name, e.num_children));
  // Stops an impossible count before the loop starts; each child needs at least one element of its
  // own.
  if (static_cast<std::size_t>(e.num_children) > els.size() - next) {
    fault(fmt::format("schema element \"{}\" claims more children than the schema holds", e.name));
  }
  for (std::int32_t i = 0; i < e.num_children; ++i) n.children.push_back(build_tree(els, next, depth + 1));
  return n;
}

// Column chunks exist for leaves alone and follow schema order, so the sum over earlier fields is
// the chunk index where the next field begins.
int count_leaves(const std::vector<SchemaElement>& els, const Node& n) {
  if (n.children.empty()) return els[static_cast<std::size_t>(n.element)].type ? 1 : 0;  // an empty group has none
  int k = 0;
  for (const Node& c : n.children) k += count_leaves(els, c);
  return k;
}

std::string group_name(const SchemaElement& e) {
  switch (e.logical) {
    case detail::Logical::List: return "list";
    case detail::Logical::Map: return "map";
    default: return "struct";
  }
}

// Describes the top-level field `top` whose first leaf is `leaf`.
Column describe(const std::vector<SchemaElement>& els, const Node& top, int leaf) {
  Column c;
  const SchemaElement& e = els[top.element];
  c.name = e.name;
  c.leaf = leaf;
  // An optional field adds one definition level, to tell null from present; a required one adds
  // none.
  auto opt = [](const SchemaElement& x) { return x.repetition == detail::Repetition::Optional ? 1 : 0; };

  // Besides returning the type, this records the leaf and a type name in c, so that a column that
  // cannot be read still has something to show in errors.
  auto scalar = [&](const SchemaElement& leaf_el) -> std::optional<DataType> {
    c.element = &leaf_el;
    auto t = scalar_type(leaf_el);
    c.type_name = t ? t->name() : physical_name(*leaf_el.type);
    return t;
  };

  if (!e.type && top.children.empty()) {
    c.type_name = "struct";  // an empty group: nothing to read
    return c;
  }
  if (top.children.empty()) {
    if (e.repetition == detail::Repetition::Repeated) {
      // A bare repeated field: a list that is never null, of required elements.
      auto t = scalar(e);
      c.is_list = true;
      // One definition level for the repetition itself: 0 is an empty list and 1 an element. With
      // def_list at 0, every row counts as a present list.
      c.max_def = 1;
      c.max_rep = 1;
      c.def_list = 0;
      c.def_item = 1;
      if (t) {
        c.value_type = *t;
        c.type = DataType::list(*t);
        c.type_name = c.type.name();
        c.supported = true;
      }
      return c;
    }
    auto t = scalar(e);
    c.max_def = opt(e);
    if (t) {
      c.value_type = *t;
      c.type = *t;
      c.supported = true;
    }
    return c;
  }

  // Groups: only LIST-annotated groups whose elements are scalars are read.
  c.type_name = group_name(e);
  // The column keeps supported = false and its group name on this and the following early returns,
  // so the file still opens and its other columns can be read.
  if (e.logical != detail::Logical::List || e.repetition == detail::Repetition::Repeated ||
      top.children.size() != 1) {
    return c;
  }
  const Node& rep = top.children[0];
  const SchemaElement& r = els[rep.element];
  if (r.repetition != detail::Repetition::Repeated) return c;
  const SchemaElement* item = nullptr;
  int item_opt = 0;
  // A repeated leaf is itself the element. A repeated group with one child is normally just a
  // wrapper around the element, except under the legacy names "array" and the list's name plus
  // "_tuple", where the group is the element and the list is therefore one of structs.
  if (rep.children.empty()) {
    if (!r.type) return c;  // a list of empty groups
    item = &r;  // legacy 2-level form: the repeated field is the element
  } else if (rep.children.size() == 1 && r.name != "array" && r.name != e.name + "_tuple" &&
             els[rep.children[0].element].type && rep.children[0].children.empty()) {
    item = &els[rep.children[0].element];
    if (item->repetition == detail::Repetition::Repeated) return c;
    item_opt = opt(*item);
  } else {
    c.type_name = "list of " + std::string(rep.children.empty() ? "" : "struct or list");
    return c;
  }
  auto t = scalar(*item);
  c.is_list = true;
  c.def_list = opt(e);
  // For an optional list of optional elements this gives def_list 1, def_item 2 and max_def 3:
  // level 0 is a null list, 1 an empty one, 2 a null element and 3 a value. With both required,
  // def_item and max_def are 1, and level 0 is an empty list.
  c.def_item = c.def_list + 1;
  c.max_def = c.def_item + item_opt;
  c.max_rep = 1;
  if (t) {
    c.value_type = *t;
    c.type = DataType::list(*t);
    c.type_name = c.type.name();
    c.supported = true;
  } else {
    // scalar() has left the physical name in type_name, so this reads, for example, "list of
    // INT96".
    c.type_name = fmt::format("list of {}", c.type_name);
  }
  return c;
}

TypeId index_type(const arrow::fb::Int* t) {
  // An absent index type stands for a signed 32-bit integer in the Arrow format.
  if (t == nullptr) return TypeId::Int32;
  switch (t->bit_width()) {
    case 8: return t->is_signed() ? TypeId::Int8 : TypeId::UInt8;
    case 16: return t->is_signed() ? TypeId::Int16 : TypeId::UInt16;
    case 64: return t->is_signed() ? TypeId::Int64 : TypeId::UInt64;
    default: return t->is_signed() ? TypeId::Int32 : TypeId::UInt32;
  }
}

// Reads the hints of "ARROW:schema" (a base64 IPC schema message) by field name. A value
// that cannot be read is ignored: the Parquet schema alone still describes the columns.
std::unordered_map<std::string, ArrowHint> arrow_hints(const std::string& text) {
  std::unordered_map<std::string, ArrowHint> hints;
  auto bytes = base64::decode(text);
  // Eight bytes are the longest prefix skipped below, so the subtraction that gives fsize cannot
  // wrap.
  if (!bytes || bytes->size() < 8) return hints;
  std::size_t skip = 4;
  std::uint32_t first;
  std::memcpy(&first, bytes->data(), 4);
  if (first == 0xFFFFFFFFu) skip = 8;  // continuation marker, then the length
  const std::uint8_t* fbuf = bytes->data() + skip;
  std::size_t fsize = bytes->size() - skip;
  // Flatbuffer accessors follow offsets without checking them, so the buffer has to be verified
  // before the root is touched. The limits of 64 levels and 100000 tables bound the work of the
  // verifier.
  flatbuffers::Verifier verifier(fbuf, fsize, 64, 100000);
  if (!verifier.VerifyBuffer<arrow::fb::Message>(nullptr)) return hints;
  const auto* msg = flatbuffers::GetRoot<arrow::fb::Message>(fbuf);
  const auto* schema = msg->header_as_Schema();
  if (schema == nullptr || schema->fields() == nullptr) return hints;
  for (const arrow::fb::Field* f : *schema->fields()) {
    // Names are optional in the format, and a hint without one could not be matched to a column.
    if (f == nullptr || f->name() == nullptr) continue;
    ArrowHint h;
    if (f->dictionary() != nullptr) {
      h.dictionary = true;
      h.dictionary_index = index_type(f->dictionary()->index_type());
    }
    if (const auto* fsl = f->type_as_FixedSizeList(); fsl != nullptr && fsl->list_size() > 0) {
      h.fixed_size = fsl->list_size();
    }
    if (f->type_type() == arrow::fb::Type_LargeUtf8) h.large_text = true;
    if (const auto* ts = f->type_as_Timestamp(); ts != nullptr && ts->timezone() != nullptr) {
      h.timezone = ts->timezone()->str();
    }
    // emplace keeps the first hint when two fields share a name.
    hints.emplace(f->name()->str(), std::move(h));
  }
  return hints;
}

// Applies a hint to a supported column's output type.
void apply_hint(Column& c) {
  const ArrowHint& h = c.hint;
  // Changes are made on a copy of the value type first, so the timezone and large text reach list
  // elements as well, since the list types below are built from v. A hint that does not fit the
  // Parquet type, such as a timezone on an integer column, has no effect.
  DataType v = c.value_type;
  if (v.id == TypeId::Timestamp && h.timezone) v.timezone = h.timezone;
  if (v.id == TypeId::Utf8 && h.large_text) v = DataType::large_utf8();
  // Dictionary output is for plain text columns; a list hinted as a dictionary stays a list. A
  // fixed size likewise matters only where the Parquet schema itself describes a list.
  if (h.dictionary && !c.is_list && v.is_text()) {
    c.type = DataType::dictionary(h.dictionary_index, v);
  } else if (c.is_list && h.fixed_size > 0) {
    c.type = DataType::fixed_size_list(v, h.fixed_size);
  } else if (c.is_list) {
    c.type = DataType::list(v);
  } else {
    c.type = v;
  }
  // Stored back because column_array builds the scalar or element array from value_type, and it
  // has to match the child of c.type.
  c.value_type = v;
  c.type_name = c.type.name();
}

// ---------------------------------------------------------------------------------
// Column chunks: pages to levels and values.

struct LeafData {
  // Empty when the column's maximum level is 0, so check max_def or max_rep before indexing.
  std::vector<std::uint8_t> def, rep;  // one per entry, when the column has them
  // Counts values, nulls and empty lists alike, so it can be larger than values.size().
  std::size_t entries = 0;
  Values values;  // the non-null values, in order
};

// Gives the bytes per value as the decoders store them. The leaf's physical type must be set.
detail::PhysicalShape shape_of(const SchemaElement& e) {
  detail::PhysicalShape s;
  switch (*e.type) {
    case Physical::Boolean: s.width = 1; s.boolean = true; break;
    case Physical::Int32: s.width = 4; s.integer = true; break;
    case Physical::Int64: s.width = 8; s.integer = true; break;
    case Physical::Int96: s.width = 12; break;
    case Physical::Float: s.width = 4; break;
    case Physical::Double: s.width = 8; break;
    case Physical::ByteArray: s.width = 0; break;
    case Physical::FixedLenByteArray:
      // The width later multiplies value counts and sizes buffers, so it is held between 1 and
      // 1048576 bytes. Zero has to be refused because it means variable-length byte arrays.
      if (e.type_length <= 0 || e.type_length > (1 << 20)) {
        fault(fmt::format("fixed-length byte array of length {}", e.type_length));
      }
      s.width = e.type_length;
      break;
  }
  return s;
}

// Decodes `n` levels of at most `max` (v1 pages prefix them with their byte length).
std::size_t decode_levels(std::span<const std::uint8_t> in, int max, std::size_t n, bool prefixed,
                          std::vector<std::uint8_t>& out, detail::Budget& budget, const char* what) {
  std::span<const std::uint8_t> body = in;
  std::size_t used = 0;
  if (prefixed) {
    if (in.size() < 4) fault(fmt::format("{} levels: length prefix missing", what));
    std::uint32_t len;
    std::memcpy(&len, in.data(), 4);
    // `in` holds at least 4 bytes here, so the subtraction cannot wrap, and comparing this way
    // avoids overflow in 4 + len.
    if (len > in.size() - 4) fault(fmt::format("{} levels run past the end of their page", what));
    body = in.subspan(4, len);
    used = 4 + len;
  } else {
    // Without a prefix the caller has already cut the span to the levels, so all of it counts as
    // used.
    used = in.size();
  }
  // Five bytes per level: four in the temporary array and one in the output. Charged before either
  // is allocated.
  budget.charge(n * 5);
  std::vector<std::uint32_t> tmp(n);
  detail::decode_hybrid(body, detail::bit_width_of(static_cast<std::uint32_t>(max)), n, tmp.data());
  std::size_t base = out.size();
  out.resize(base + n);
  for (std::size_t i = 0; i < n; ++i) {
    // The bit width alone does not keep levels in range: a maximum of 2 needs two bits, and two
    // bits can also hold 3. A level too high would be miscounted as present or null later on.
    if (tmp[i] > static_cast<std::uint32_t>(max)) fault(fmt::format("{} level {} above its maximum {}", what, tmp[i], max));
    out[base + i] = static_cast<std::uint8_t>(tmp[i]);
  }
  return used;
}

struct FileState {
  std::shared_ptr<const arrow::ipc::detail::Source> source;
  std::size_t data_end = 0;  // where the footer starts
};

// A data page found by the walk over a column chunk's page headers, decoded on its own.
struct PageJob {
  // A copy of the header, since the walk overwrites its own on the next page.
  detail::PageHeader h;
  // A view into the file's bytes, still compressed, valid as long as the source is.
  std::span<const std::uint8_t> page;
  std::uint64_t at = 0;  // file offset of the page body, for messages
};

// Decodes one data page's levels and values into `out` (fresh, for this page alone).
void decode_page(const PageJob& job, const detail::ColumnMeta& meta, const Column& col,
                 const detail::PhysicalShape& shape, const std::optional<Values>& dict, LeafData& out,
                 detail::Budget& budget) {
  // Runs at the same time for several pages of a chunk. The dictionary is shared and read without
  // a lock, which works because the walk finished it before the first page started; `out` belongs
  // to this page, and the budget handles concurrent charges.
  const detail::PageHeader& h = job.h;
  const std::uint64_t at = job.at;
  const std::span<const std::uint8_t> page = job.page;
  // Everything else is handled as v2, because read_chunk queues only these two kinds.
  const bool v1 = h.type == static_cast<std::int32_t>(detail::PageType::Data);
  const auto n = static_cast<std::size_t>(h.num_values);
  out.values.width = shape.width;

  // Holds decompressed bytes that `body` looks into, so it has to live until the values are
  // decoded.
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> body;
  std::span<const std::uint8_t> rep_bytes, def_bytes;
  if (v1) {
    // In v1 pages the levels are compressed together with the values, so the whole page is
    // expanded first. The size comes from the header and is charged before the output is
    // allocated.
    budget.charge(static_cast<std::uint64_t>(h.uncompressed_size));
    owned = detail::decompress(meta.codec, page, static_cast<std::size_t>(h.uncompressed_size));
    body = owned;
  } else {
    // In v2 pages the levels lie uncompressed in front of the values and count towards both sizes.
    // Checking both, in 64 bits, keeps the subspans inside the page and rest_size from going
    // negative.
    if (h.rep_bytes < 0 || h.def_bytes < 0 ||
        static_cast<std::int64_t>(h.rep_bytes) + h.def_bytes > h.compressed_size ||
        static_cast<std::int64_t>(h.rep_bytes) + h.def_bytes > h.uncompressed_size) {
      fault(fmt::format("data page at offset {}: level lengths exceed the page", at));
    }
    rep_bytes = page.subspan(0, static_cast<std::size_t>(h.rep_bytes));
    def_bytes = page.subspan(static_cast<std::size_t>(h.rep_bytes), static_cast<std::size_t>(h.def_bytes));
    auto rest = page.subspan(static_cast<std::size_t>(h.rep_bytes) + static_cast<std::size_t>(h.def_bytes));
    const auto rest_size = static_cast<std::size_t>(h.uncompressed_size - h.rep_bytes - h.def_bytes);
    if (h.v2_compressed && meta.codec != 0) {
      budget.charge(rest_size);
      owned = detail::decompress(meta.codec, rest, rest_size);
      body = owned;
    } else {
      // Stored bytes must already have their final length. With sizes 100 and 100 and 10 bytes of
      // levels, both sides are 90.
      if (rest.size() != rest_size) fault(fmt::format("data page at offset {}: sizes disagree", at));
      body = rest;
    }
  }

  // Levels.
  if (col.max_rep > 0) {
    // Repetition levels come before definition levels, and the values follow. Each v1 block is
    // stepped over by its length, so a prefix of 6 moves the body on by 10 bytes. Swapping the two
    // blocks would read one kind of level as the other.
    if (v1) {
      if (h.rep_encoding != detail::kRle) fault(fmt::format("repetition levels encoded {}", detail::encoding_name(h.rep_encoding)));
      body = body.subspan(decode_levels(body, col.max_rep, n, true, out.rep, budget, "repetition"));
    } else {
      decode_levels(rep_bytes, col.max_rep, n, false, out.rep, budget, "repetition");
    }
  }
  // Without definition levels every entry has a value. Otherwise only entries at the maximum level
  // are stored: levels 1, 0, 1, 1 with a maximum of 1 mean four entries and three values.
  std::size_t present = n;
  if (col.max_def > 0) {
    if (v1) {
      if (h.def_encoding != detail::kRle) fault(fmt::format("definition levels encoded {}", detail::encoding_name(h.def_encoding)));
      body = body.subspan(decode_levels(body, col.max_def, n, true, out.def, budget, "definition"));
    } else {
      decode_levels(def_bytes, col.max_def, n, false, out.def, budget, "definition");
    }
    present = static_cast<std::size_t>(std::count(out.def.begin(), out.def.end(), static_cast<std::uint8_t>(col.max_def)));
  }
  out.entries = n;

  // Values.
  if (h.encoding == detail::kRleDictionary || h.encoding == detail::kPlainDictionary) {
    if (!dict) fault(fmt::format("data page at offset {} uses a dictionary the chunk does not have", at));
    // A page of nothing but nulls may have no index bytes at all, so the width byte is not asked
    // for.
    if (present > 0) {
      if (body.empty()) fault("dictionary indices missing");
      // The first byte is the bit width of the indices; the hybrid-encoded runs start after it.
      int bw = body[0];
      budget.charge(present * 4);
      std::vector<std::uint32_t> idx(present);
      detail::decode_hybrid(body.subspan(1), bw, present, idx.data());
      detail::gather(*dict, idx, out.values, budget);
    }
  } else {
    detail::decode_values(h.encoding, shape, body, present, out.values, budget);
  }
}

// Appends page `part` to the chunk's `out`.
void append_page(LeafData& out, LeafData&& part) {
  // Moves instead of copying while nothing has been gathered, which makes a chunk of one page free
  // of copies. The width set by the chunk is put back after the move.
  if (out.entries == 0) {
    const int width = out.values.width;
    out = std::move(part);
    out.values.width = width;
    return;
  }
  out.def.insert(out.def.end(), part.def.begin(), part.def.end());
  out.rep.insert(out.rep.end(), part.rep.begin(), part.rep.end());
  out.entries += part.entries;
  Values& v = out.values;
  if (v.width > 0) {
    v.fixed.insert(v.fixed.end(), part.values.fixed.begin(), part.values.fixed.end());
    return;
  }
  // Offsets in the part count from its own first byte, so they are shifted by what is already
  // there. Joining {0, 2, 3} to 10 existing bytes adds 12 and 13; the part's leading 0 is left out
  // because the chunk already ends with that offset.
  const auto base = static_cast<std::int64_t>(v.bytes.size());
  v.bytes.insert(v.bytes.end(), part.values.bytes.begin(), part.values.bytes.end());
  vectors::reserve_more(v.offsets, part.values.offsets.size() - 1);
  for (std::size_t i = 1; i < part.values.offsets.size(); ++i) v.offsets.push_back(base + part.values.offsets[i]);
}

// Reads a column chunk: a walk over its page headers (and its dictionary page), then every
// data page decoded on the data-parallel pool and joined in file order. A fault reports as
// a reading in file order would: the first failing page, else where the walk stopped.
LeafData read_chunk(const FileState& file, const detail::RowGroup& group, const Column& col,
                    detail::Budget& budget) {
  if (static_cast<std::size_t>(col.leaf) >= group.columns.size()) {
    fault("row group has fewer column chunks than the schema has columns");
  }
  const detail::ColumnChunk& chunk = group.columns[static_cast<std::size_t>(col.leaf)];
  if (chunk.external) fault("column chunk stored in another file");
  if (!chunk.meta) fault("column chunk without metadata");
  const detail::ColumnMeta& meta = *chunk.meta;
  // The shape used for decoding comes from the schema, so a chunk that stores another type would
  // be cut at the wrong widths.
  if (meta.type != *col.element->type) fault("column chunk of another physical type than its schema");
  if (!detail::codec_supported(meta.codec)) {
    fault(fmt::format("compression {} ({}) is not supported", detail::codec_name(meta.codec), meta.codec));
  }
  LeafData out;
  // Returns before the offset and size checks, so an empty chunk may leave those fields at zero.
  if (meta.num_values == 0) return out;  // an empty row group: its pages hold nothing
  std::int64_t start = meta.data_page_offset;
  // The dictionary page precedes the data pages, so the walk begins there when one is named. An
  // offset of 0 is taken as absent, and one at or behind the data is ignored.
  if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0 &&
      *meta.dictionary_page_offset < start) {
    start = *meta.dictionary_page_offset;
  }
  const auto data_end = static_cast<std::int64_t>(file.data_end);
  // The chunk has to lie between the leading magic and the footer. Its size is compared with
  // data_end - start, since start plus a huge size could overflow: with the footer at 792 and a
  // start of 700, at most 92 bytes are allowed.
  if (start < 4 || start >= data_end || meta.total_compressed_size <= 0 ||
      meta.total_compressed_size > data_end - start) {
    fault(fmt::format("column chunk at offset {} of {} bytes lies outside the file's data", start,
                      meta.total_compressed_size));
  }
  if (meta.num_values < 0) fault("column chunk with a negative value count");
  const std::uint8_t* base = file.source->data() + start;
  const auto size = static_cast<std::size_t>(meta.total_compressed_size);
  const detail::PhysicalShape shape = shape_of(*col.element);

  out.values.width = shape.width;
  std::optional<Values> dict;
  // Counts entries, nulls and empty lists included, which is also what the page headers count.
  const auto want = static_cast<std::uint64_t>(meta.num_values);
  std::vector<PageJob> jobs;
  std::exception_ptr walk_fault;
  // The walk reads headers in sequence because a page's position follows from the size of the one
  // before it. It only queues data pages, leaving the costly decoding for the parallel step.
  try {
    std::uint64_t entries = 0;
    std::size_t pos = 0;
    // Ends once the promised entries are found, and ignores bytes left over. Pages without values
    // cannot keep it going forever, since a header takes at least one byte and pos then reaches
    // size.
    while (entries < want) {
      if (pos >= size) {
        fault(fmt::format("column chunk ends after {} of its {} values", entries, want));
      }
      std::size_t used = 0;
      const detail::PageHeader h = detail::decode_page_header(base + pos, size - pos, used);
      pos += used;
      const std::uint64_t at = static_cast<std::uint64_t>(start) + pos;
      // After this check the page view and the advance of pos stay within the chunk. Negative
      // sizes have to go first, because they would turn into huge unsigned numbers.
      if (h.compressed_size < 0 || h.uncompressed_size < 0 ||
          static_cast<std::size_t>(h.compressed_size) > size - pos) {
        fault(fmt::format("page at offset {} of {} bytes runs past its column chunk", at, h.compressed_size));
      }
      std::span<const std::uint8_t> page(base + pos, static_cast<std::size_t>(h.compressed_size));
      pos += static_cast<std::size_t>(h.compressed_size);

      if (h.type == static_cast<std::int32_t>(detail::PageType::Dictionary)) {
        if (!h.has_dictionary) fault("dictionary page without its header");
        // Data pages refer to a single dictionary, so a second one, or one behind pages with
        // entries, is refused.
        if (dict || entries > 0) fault("dictionary page after the column chunk's first data page");
        if (h.encoding != detail::kPlain && h.encoding != detail::kPlainDictionary) {
          fault(fmt::format("dictionary encoded {}", detail::encoding_name(h.encoding)));
        }
        if (h.num_values < 0) fault("dictionary page with a negative value count");
        // The dictionary is decoded here and not queued, since the page tasks need it complete.
        // This charge covers the decompressed bytes; decode_values charges for the entries it
        // appends.
        budget.charge(static_cast<std::uint64_t>(h.uncompressed_size));
        auto bytes = detail::decompress(meta.codec, page, static_cast<std::size_t>(h.uncompressed_size));
        dict.emplace();
        dict->width = shape.width;
        detail::decode_values(detail::kPlain, shape, bytes, static_cast<std::size_t>(h.num_values), *dict, budget);
        continue;
      }
      const bool v1 = h.type == static_cast<std::int32_t>(detail::PageType::Data);
      const bool v2 = h.type == static_cast<std::int32_t>(detail::PageType::DataV2);
      if (!v1 && !v2) continue;  // index pages and kinds we do not know carry no values
      if ((v1 && !h.has_data) || (v2 && !h.has_v2)) fault(fmt::format("data page at offset {} without its header", at));
      if (h.num_values < 0) fault(fmt::format("data page at offset {} with a negative value count", at));
      const auto n = static_cast<std::uint64_t>(h.num_values);
      // Written as a subtraction from the remaining entries, which cannot go below zero inside the
      // loop.
      if (n > want - entries) {
        fault(fmt::format("data pages hold more values than the column chunk's {}", want));
      }
      jobs.push_back({h, page, at});
      entries += n;
    }
  } catch (const detail::Fault&) {
    // Kept for later instead of leaving at once: pages queued before this point come earlier in
    // the file, and a failure in one of them has to be reported first.
    walk_fault = std::current_exception();
  } catch (const std::bad_alloc&) {
    walk_fault = std::current_exception();
  }

  std::vector<LeafData> parts(jobs.size());
  // One slot per page, written by that page's task alone. An exception that escaped into
  // parallel_for would cancel the other tasks, and which page got reported would depend on timing.
  std::vector<std::exception_ptr> faults(jobs.size());
  tbb::parallel_for(std::size_t(0), jobs.size(), [&](std::size_t i) {
    try {
      decode_page(jobs[i], meta, col, shape, dict, parts[i], budget);
    } catch (...) {
      faults[i] = std::current_exception();
    }
  });
  for (const auto& f : faults) {
    if (f) std::rethrow_exception(f);
  }
  if (walk_fault) std::rethrow_exception(walk_fault);
  for (LeafData& part : parts) {
    append_page(out, std::move(part));
    // Frees the page's buffers as soon as they are joined, so that the parts and the joined chunk
    // are not all held in full until the end.
    part = LeafData();
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Levels and values to arrays.

struct Buffers {
  // The memory behind one array. Arrays are given raw pointers into these vectors together with
  // the shared pointer, so the vectors must not be resized after from_parts.
  std::vector<std::uint8_t> validity, values, offsets, data;
};

// One bit per slot, lowest bit first and set for valid: {true, false, true} gives the byte 5 and
// one null. Nine slots take two bytes, and the unused bits stay zero.
std::vector<std::uint8_t> bitmap(const std::vector<bool>& valid, std::int64_t& nulls) {
  nulls = 0;
  std::vector<std::uint8_t> bits((valid.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) bits[i >> 3] |= std::uint8_t(1u << (i & 7));
    else ++nulls;
  }
  return bits;
}

// Spreads densely packed values over the valid slots and leaves zeros at the nulls, converting
// each value on the way. Values 5 and 7 with valid {1, 0, 1} become 5, 0, 7. The dense values must
// be as many as the valid slots, which scalar_array checks beforehand.
template <class To, class From>
void convert_fixed(const Values& v, const std::vector<bool>& valid, std::vector<std::uint8_t>& out) {
  if constexpr (sizeof(To) == sizeof(From)) {
    if (v.fixed.size() == valid.size() * sizeof(From)) {  // no nulls: the bytes as they are
      out = v.fixed;
      return;
    }
  }
  out.assign(valid.size() * sizeof(To), 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (!valid[i]) continue;
    From f;
    // Copied through memcpy because the byte buffer promises no alignment for From.
    std::memcpy(&f, v.fixed.data() + k * sizeof(From), sizeof(From));
    ++k;
    To t = static_cast<To>(f);
    std::memcpy(out.data() + i * sizeof(To), &t, sizeof(To));
  }
}

// One array of `type` (a scalar type) from non-null values placed at the valid slots.
Array scalar_array(const DataType& type, const Values& v, const std::vector<bool>& valid) {
  // The loops below take one value per valid slot without checking bounds, so this equality is
  // what keeps them inside the buffers.
  if (v.size() != static_cast<std::size_t>(std::count(valid.begin(), valid.end(), true))) {
    fault("value count does not match the definition levels");
  }
  auto b = std::make_shared<Buffers>();
  std::int64_t nulls = 0;
  b->validity = bitmap(valid, nulls);
  const auto n = static_cast<std::int64_t>(valid.size());
  // No bitmap pointer is passed when there are no nulls.
  const std::uint8_t* validity = nulls > 0 ? b->validity.data() : nullptr;
  switch (type.id) {
    case TypeId::Boolean: {
      b->values.assign((valid.size() + 7) / 8, 0);
      std::size_t k = 0;
      for (std::size_t i = 0; i < valid.size(); ++i) {
        // The short circuit matters: k advances on valid slots only, as nulls have no stored
        // value.
        if (valid[i] && v.fixed[k++] != 0) b->values[i >> 3] |= std::uint8_t(1u << (i & 7));
      }
      break;
    }
    case TypeId::Int8: convert_fixed<std::int8_t, std::int32_t>(v, valid, b->values); break;
    case TypeId::Int16: convert_fixed<std::int16_t, std::int32_t>(v, valid, b->values); break;
    case TypeId::Int32: convert_fixed<std::int32_t, std::int32_t>(v, valid, b->values); break;
    case TypeId::UInt8: convert_fixed<std::uint8_t, std::uint32_t>(v, valid, b->values); break;
    case TypeId::UInt16: convert_fixed<std::uint16_t, std::uint32_t>(v, valid, b->values); break;
    case TypeId::UInt32: convert_fixed<std::uint32_t, std::uint32_t>(v, valid, b->values); break;
    case TypeId::Int64:
    case TypeId::UInt64:
    // The bits are copied unchanged, so one 64-bit type serves signed, unsigned and timestamp
    // values.
    case TypeId::Timestamp: convert_fixed<std::uint64_t, std::uint64_t>(v, valid, b->values); break;
    case TypeId::Float16: convert_fixed<std::uint16_t, std::uint16_t>(v, valid, b->values); break;
    case TypeId::Float32: convert_fixed<float, float>(v, valid, b->values); break;
    case TypeId::Float64: convert_fixed<double, double>(v, valid, b->values); break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      const bool large = type.id == TypeId::LargeUtf8;
      // Plain text arrays use 32-bit offsets, which cannot address more bytes than this; large
      // text has no such limit.
      if (!large && v.bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        fault("text column of more than 2 GiB in one row group");
      }
      b->offsets.assign((valid.size() + 1) * (large ? 8 : 4), 0);
      b->data = v.bytes;
      std::size_t k = 0;
      std::int64_t end = 0;
      for (std::size_t i = 0; i < valid.size(); ++i) {
        // A null repeats the previous end and so has length zero. Source offsets {0, 2, 3} with
        // valid {1, 0, 1} become {0, 2, 2, 3}; the leading zero comes from the assign above.
        if (valid[i]) end = v.offsets[++k];
        if (large) std::memcpy(b->offsets.data() + (i + 1) * 8, &end, 8);
        else {
          auto e32 = static_cast<std::int32_t>(end);
          std::memcpy(b->offsets.data() + (i + 1) * 4, &e32, 4);
        }
      }
      return Array::from_parts(type, n, nulls, b, validity, nullptr, b->offsets.data(), b->data.data());
    }
    default:
      fault(fmt::format("no array of type {}", type.name()));
  }
  return Array::from_parts(type, n, nulls, b, validity, b->values.data(), nullptr, nullptr);
}

// A dictionary array of the distinct texts of `text`, in first-seen order.
Array dictionary_array(const DataType& type, const Array& text) {
  // The keys are views into `text`, which has to outlive the map. The texts "b", "a", null, "b"
  // give the dictionary "b", "a" and the indices 0, 1, 0, 0, where the null's 0 is hidden by the
  // validity bitmap.
  std::unordered_map<std::string_view, std::int64_t> seen;
  std::vector<std::int64_t> idx(static_cast<std::size_t>(text.length()), 0);
  std::vector<bool> dict_valid;
  std::vector<std::int64_t> first_rows;
  for (std::int64_t i = 0; i < text.length(); ++i) {
    if (text.is_null(i)) continue;
    auto [it, fresh] = seen.emplace(text.text(i), static_cast<std::int64_t>(seen.size()));
    if (fresh) first_rows.push_back(i);
    idx[static_cast<std::size_t>(i)] = it->second;
  }
  const TypeId it = type.index;
  const std::int64_t limit = it == TypeId::Int8 ? 127 : it == TypeId::UInt8 ? 255
                           : it == TypeId::Int16 ? 32767 : it == TypeId::UInt16 ? 65535 : INT32_MAX;
  // Indices start at 0, so a limit of 127 leaves room for 128 distinct texts.
  if (static_cast<std::int64_t>(first_rows.size()) > limit + 1) {
    fault(fmt::format("{} distinct values do not fit the dictionary's {} indices", first_rows.size(),
                      DataType::of(it).name()));
  }
  // The dictionary's values.
  Values dv;
  dv.width = 0;
  for (std::int64_t r : first_rows) {
    auto t = text.text(r);
    dv.bytes.insert(dv.bytes.end(), t.begin(), t.end());
    dv.offsets.push_back(static_cast<std::int64_t>(dv.bytes.size()));
  }
  Array values = scalar_array(*type.child, dv, std::vector<bool>(first_rows.size(), true));
  // The indices, in the index type.
  auto b = std::make_shared<Buffers>();
  const int w = DataType::of(it).byte_width();
  b->values.assign(idx.size() * static_cast<std::size_t>(w), 0);
  // Copies the low w bytes of each 64-bit index, which are its first bytes on a little-endian
  // machine. The limit check above ensures that nothing is cut off.
  for (std::size_t i = 0; i < idx.size(); ++i) std::memcpy(b->values.data() + i * static_cast<std::size_t>(w), &idx[i], static_cast<std::size_t>(w));
  const std::uint8_t* validity = text.null_count() > 0 ? text.validity() : nullptr;
  if (validity != nullptr) {
    // Copied, because the text array is a temporary in column_array while the indices need a
    // bitmap in buffers of their own.
    auto bytes = text.validity_bytes();
    b->validity.assign(bytes.begin(), bytes.end());
    validity = b->validity.data();
  }
  return Array::from_parts(type, text.length(), text.null_count(), b, validity, b->values.data(), nullptr,
                           nullptr, std::make_shared<const Array>(std::move(values)));
}

// Turns a chunk's levels and dense values into one array of `rows` entries, and faults if the
// chunk describes another number of rows. For lists, a repetition level of 0 opens a row and 1
// continues it.
Array column_array(const Column& col, LeafData& leaf, std::int64_t rows, detail::Budget& budget) {
  if (!col.is_list) {
    if (leaf.entries != static_cast<std::size_t>(rows)) {
      fault(fmt::format("column \"{}\" holds {} values in a row group of {} rows", col.name, leaf.entries, rows));
    }
    std::vector<bool> valid(leaf.entries, true);
    if (col.max_def > 0) {
      for (std::size_t i = 0; i < leaf.entries; ++i) valid[i] = leaf.def[i] == col.max_def;
    }
    if (col.type.id == TypeId::Dictionary) {
      // The text array is built first and then reduced to its distinct values, so the result does
      // not depend on how the pages were encoded.
      return dictionary_array(col.type, scalar_array(col.value_type, leaf.values, valid));
    }
    return scalar_array(col.type, leaf.values, valid);
  }

  // Lists: a new row at every repetition level 0.
  std::vector<std::int32_t> offsets;
  std::vector<bool> list_valid, item_valid;
  offsets.reserve(static_cast<std::size_t>(rows) + 1);
  std::int64_t items = 0;
  for (std::size_t i = 0; i < leaf.entries; ++i) {
    const int def = col.max_def > 0 ? leaf.def[i] : 0;
    if (leaf.rep[i] == 0) {
      offsets.push_back(static_cast<std::int32_t>(items));
      // An empty list passes this test and a null one does not, though neither adds an item.
      list_valid.push_back(def >= col.def_list);
    } else if (offsets.empty()) {
      fault(fmt::format("column \"{}\" starts inside a list", col.name));
    }
    if (def >= col.def_item) {
      // Offsets are 32-bit, so the count has to stop at their largest value.
      if (items == INT32_MAX) fault(fmt::format("column \"{}\" has too many list elements", col.name));
      ++items;
      item_valid.push_back(def == col.max_def);
    }
  }
  // Closes the last list: n rows need n + 1 offsets, and zero rows still have the single 0.
  offsets.push_back(static_cast<std::int32_t>(items));
  if (list_valid.size() != static_cast<std::size_t>(rows)) {
    fault(fmt::format("column \"{}\" holds {} lists in a row group of {} rows", col.name, list_valid.size(), rows));
  }
  // Needed for fixed-size lists too, although their child is built again below: the count check in
  // scalar_array ensures that the copying loop finds a value for each valid item.
  Array elements = scalar_array(col.value_type, leaf.values, item_valid);
  auto b = std::make_shared<Buffers>();
  std::int64_t nulls = 0;
  b->validity = bitmap(list_valid, nulls);
  const std::uint8_t* validity = nulls > 0 ? b->validity.data() : nullptr;

  if (col.type.id == TypeId::FixedSizeList) {
    // Every present list has the fixed size; a null one takes that many null slots.
    const std::int64_t s = col.type.list_size;
    // Null rows take s slots each whatever the file holds: bound them before filling. A
    // present row confirms the size (checked below); without one it is the metadata's
    // word alone, trusted only for a small table.
    const auto slots = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(s);  // both < 2^31
    if (nulls == rows && slots > (std::uint64_t(1) << 20)) {
      fault(fmt::format("column \"{}\": fixed-size lists of {} elements that no row holds", col.name, s));
    }
    // One byte per slot and then the width per slot, charged before the vectors grow. The width
    // can be 0 here when the chunk was empty, hence the lower bound of 1.
    budget.charge(slots);
    budget.charge(slots * static_cast<std::uint64_t>(std::max(leaf.values.width, 1)));
    std::vector<bool> fixed_valid;
    Values fixed_values;
    fixed_values.width = leaf.values.width;
    std::size_t k = 0;  // index into the non-null values
    const std::size_t w = static_cast<std::size_t>(std::max(leaf.values.width, 0));
    if (col.value_type.is_text()) fault(fmt::format("column \"{}\": fixed-size lists of texts are not read", col.name));
    for (std::size_t r = 0; r + 1 < offsets.size(); ++r) {
      const std::int64_t a = offsets[r], e = offsets[r + 1];
      // Checked before the slots are filled, since item_valid is then indexed up to a + s - 1.
      // Null rows have no items and are exempt.
      if (list_valid[r] && e - a != s) {
        fault(fmt::format("column \"{}\" row {}: list of {} elements in a fixed-size list of {}", col.name, r, e - a, s));
      }
      // With s = 2, the rows [4, null] and null fill the slots {1, 0, 0, 0}, and k ends at 1. It
      // advances on stored values only, as null items and null rows have none.
      for (std::int64_t j = 0; j < s; ++j) {
        const bool ok = list_valid[r] && item_valid[static_cast<std::size_t>(a + j)];
        fixed_valid.push_back(ok);
        if (ok) {
          fixed_values.fixed.insert(fixed_values.fixed.end(), leaf.values.fixed.begin() + static_cast<std::ptrdiff_t>(k * w),
                                    leaf.values.fixed.begin() + static_cast<std::ptrdiff_t>((k + 1) * w));
        }
        if (list_valid[r] && item_valid[static_cast<std::size_t>(a + j)]) ++k;
      }
    }
    Array child = scalar_array(col.value_type, fixed_values, fixed_valid);
    return Array::from_parts(col.type, rows, nulls, b, validity, nullptr, nullptr, nullptr,
                             std::make_shared<const Array>(std::move(child)));
  }
  b->offsets.resize(offsets.size() * 4);
  std::memcpy(b->offsets.data(), offsets.data(), b->offsets.size());
  return Array::from_parts(col.type, rows, nulls, b, validity, nullptr, b->offsets.data(), nullptr,
                           std::make_shared<const Array>(std::move(elements)));
}

DatasetError file_error(const std::string& name, std::string_view message) {
  return DatasetError::format(fmt::format("parquet: {}: {}", name, message));
}

}  // namespace

// What an open reader holds. Columns point into meta.schema, so both live in the same object, and
// nothing changes after from_source returns; that is what allows several batches to be read at
// once. columns and schema.fields have the same order and length.
struct FileReader::State {
  FileState file;
  std::string name;
  ReadOptions options;
  detail::FileMetaData meta;
  std::vector<Column> columns;
  arrow::Schema schema;
};

// The other ways of opening end here. The trailer is read backwards from the end of the file:
// magic, footer length, then the footer itself, whose start also marks where column data must
// stop.
DatasetResult<FileReader> FileReader::from_source(std::shared_ptr<const arrow::ipc::detail::Source> src,
                                                  std::string name, ReadOptions options) {
  auto state = std::make_shared<State>();
  state->file.source = std::move(src);
  state->name = std::move(name);
  state->options = options;
  const std::uint8_t* data = state->file.source->data();
  const std::size_t size = state->file.source->size();
  // Twelve bytes are two magics and the footer length. The size is tested first, so the
  // comparisons at both ends stay inside the data.
  if (size < 12 || std::memcmp(data, kMagic, 4) != 0 || std::memcmp(data + size - 4, kMagic, 4) != 0) {
    return fail(file_error(state->name, "not a Parquet file (no PAR1 magic at its start and end)"));
  }
  std::uint32_t footer_len;
  std::memcpy(&footer_len, data + size - 8, 4);
  if (footer_len == 0 || footer_len > size - 12) {
    return fail(file_error(state->name, fmt::format("footer length {} does not fit in a file of {} bytes",
                                                    footer_len, size)));
  }
  // In a file of 1000 bytes with a footer of 200, the footer starts at 792 and the length field at
  // 992. The check above keeps this at 4 or more.
  state->file.data_end = size - 8 - footer_len;
  try {
    state->meta = detail::decode_footer(data + state->file.data_end, footer_len);
    const auto& els = state->meta.schema;
    if (els.empty()) fault("footer has no schema");
    std::size_t next = 0;
    Node root = build_tree(els, next, 0);
    // A root that claims too few children would otherwise hide the remaining columns without
    // notice.
    if (next != els.size()) fault("schema holds elements outside its root");
    std::unordered_map<std::string, ArrowHint> hints;
    for (const auto& kv : state->meta.key_value) {
      // If the key occurs more than once, the last entry with a value replaces the hints of the
      // earlier ones.
      if (kv.key == "ARROW:schema" && kv.value) hints = arrow_hints(*kv.value);
    }
    int leaf = 0;
    for (const Node& top : root.children) {
      Column c = describe(els, top, leaf);
      if (auto it = hints.find(c.name); it != hints.end()) c.hint = it->second;
      if (c.supported) apply_hint(c);
      // Advances over unsupported columns as well, because their chunks still take up places in
      // each row group.
      leaf += count_leaves(els, top);
      arrow::Field f;
      f.name = c.name;
      f.type = c.supported ? c.type : DataType::int64();
      // For a list this is about the list itself, not its elements: a list that cannot be null may
      // still hold null elements.
      f.nullable = c.is_list ? c.def_list > 0 : c.max_def > 0;
      state->schema.fields.push_back(std::move(f));
      state->columns.push_back(std::move(c));
    }
    for (const auto& g : state->meta.row_groups) {
      if (g.num_rows < 0) fault("row group with a negative row count");
      // Leaf indices are positions in this vector, so the counts have to match before a chunk is
      // looked up by its leaf.
      if (g.columns.size() != static_cast<std::size_t>(leaf)) {
        fault(fmt::format("row group has {} column chunks for {} schema columns", g.columns.size(), leaf));
      }
    }
  } catch (const detail::Fault& f) {
    return fail(file_error(state->name, f.message));
  } catch (const std::bad_alloc&) {
    return fail(file_error(state->name, "footer too large to hold in memory"));
  }
  FileReader reader;
  reader.state_ = std::move(state);
  return reader;
}

DatasetResult<FileReader> FileReader::open(const std::filesystem::path& path, ReadOptions options) {
  auto src = arrow::ipc::detail::map_file(path);
  if (!src) return fail(std::move(src.error()));
  return from_source(std::move(*src), path.string(), options);
}

DatasetResult<FileReader> FileReader::open(int fd, const std::filesystem::path& path, ReadOptions options) {
  auto src = arrow::ipc::detail::map_fd(fd, path);
  if (!src) return fail(std::move(src.error()));
  return from_source(std::move(*src), path.string(), options);
}

DatasetResult<FileReader> FileReader::from_bytes(std::vector<std::uint8_t> bytes, std::string name,
                                                 ReadOptions options) {
  return from_source(arrow::ipc::detail::hold_bytes(std::move(bytes)), std::move(name), options);
}
const arrow::Schema& FileReader::schema() const { return state_->schema; }
std::optional<std::string> FileReader::change() const { return state_->file.source->change(); }
int FileReader::num_columns() const { return static_cast<int>(state_->columns.size()); }
bool FileReader::column_supported(int column) const {
  return column >= 0 && column < num_columns() && state_->columns[static_cast<std::size_t>(column)].supported;
}
// An index outside the columns throws std::out_of_range, unlike column_supported(), which answers
// false.
const std::string& FileReader::column_type_name(int column) const {
  return state_->columns.at(static_cast<std::size_t>(column)).type_name;
}
// Returns the first match when several columns share a name.
std::optional<int> FileReader::find_column(std::string_view name) const {
  for (std::size_t i = 0; i < state_->columns.size(); ++i) {
    if (state_->columns[i].name == name) return static_cast<int>(i);
  }
  return std::nullopt;
}
// Summed from the row groups, which are what read_batch delivers, and not taken from the footer's
// own total.
std::int64_t FileReader::num_rows() const {
  std::int64_t n = 0;
  for (const auto& g : state_->meta.row_groups) n += g.num_rows;
  return n;
}
std::size_t FileReader::num_batches() const { return state_->meta.row_groups.size(); }

// Reads one row group. An absent projection takes the supported columns in file order, whereas a
// given one is followed as it stands and fails if it names a column that cannot be read. The
// budget is shared by the columns and lives for this call.
DatasetResult<arrow::RecordBatch> FileReader::read_batch(std::size_t index, const Projection& projection,
                                                     const budget::SharedBudget& memory) const {
  const State& s = *state_;
  if (index >= s.meta.row_groups.size()) {
    return fail(file_error(s.name, fmt::format("row group {} of {}", index, s.meta.row_groups.size())));
  }
  std::vector<int> cols;
  if (projection) {
    cols = *projection;
  } else {
    for (int c = 0; c < num_columns(); ++c) {
      if (column_supported(c)) cols.push_back(c);
    }
  }
  auto schema = std::make_shared<arrow::Schema>();
  for (int c : cols) {
    if (c < 0 || c >= num_columns()) {
      return fail(file_error(s.name, fmt::format("no column {} (the file has {})", c, num_columns())));
    }
    const Column& col = s.columns[static_cast<std::size_t>(c)];
    if (!col.supported) {
      return fail(file_error(s.name, fmt::format("column \"{}\" of type {} cannot be read", col.name, col.type_name)));
    }
    schema->fields.push_back(s.schema.fields[static_cast<std::size_t>(c)]);
  }
  const detail::RowGroup& group = s.meta.row_groups[index];
  // Sized up front, so that each task writes only to its own slot and the order of the projection
  // is kept.
  std::vector<Array> arrays(cols.size());
  detail::Budget budget(s.options.max_batch_bytes, memory, fmt::format("reading row group {} of {}", index, s.name));
  // The columns decode side by side; the first failing one in projection order is reported.
  std::vector<std::optional<std::string>> faults(cols.size());
  tbb::parallel_for(std::size_t(0), cols.size(), [&](std::size_t i) {
    const Column& col = s.columns[static_cast<std::size_t>(cols[i])];
    try {
      LeafData leaf = read_chunk(s.file, group, col, budget);
      arrays[i] = column_array(col, leaf, group.num_rows, budget);
    } catch (const detail::Fault& f) {
      faults[i] = f.message;
    } catch (const std::bad_alloc&) {
      faults[i] = "out of memory";
    }
  });
  // Asked before the columns' own faults: a refused charge also throws a Fault, which would
  // otherwise be reported as a format error of some column. Reading it here is free of races,
  // since the tasks have finished.
  if (const auto& refused = budget.refused()) return fail(*refused);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (faults[i]) {
      const Column& col = s.columns[static_cast<std::size_t>(cols[i])];
      return fail(file_error(s.name, fmt::format("row group {}, column \"{}\": {}", index, col.name, *faults[i])));
    }
  }
  auto batch = arrow::RecordBatch::make(std::move(schema), group.num_rows, std::move(arrays));
  if (!batch) return fail(file_error(s.name, batch.error().message()));
  return std::move(*batch);
}

// Opens the file and reads all its row groups, keeping file order. One failing group fails the
// whole call, and the batches already read are dropped.
DatasetResult<std::vector<arrow::RecordBatch>> read_file(const std::filesystem::path& path,
                                                         const Projection& projection) {
  auto reader = FileReader::open(path);
  if (!reader) return fail(std::move(reader.error()));
  // Row groups decode side by side; the first failing one in file order is reported.
  std::vector<std::optional<DatasetResult<arrow::RecordBatch>>> read(reader->num_batches());
  tbb::parallel_for(std::size_t(0), read.size(), [&](std::size_t i) { read[i] = reader->read_batch(i, projection); });
  std::vector<arrow::RecordBatch> out;
  out.reserve(read.size());
  for (auto& b : read) {
    if (!*b) return fail(std::move(b->error()));
    out.push_back(std::move(**b));
  }
  return out;
}

}  // namespace zorva::store::parquet
