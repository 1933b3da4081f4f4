/*
 * Turns Thrift compact-protocol bytes into the footer and page-header structs. One forward cursor,
 * Compact, does the reading: a struct is walked field by field through each_field, a callback
 * picks the ids it knows and hands the rest to skip(), and lists of structs nest the same walk.
 * The cursor carries the id of the last field, because field ids are stored as differences, so
 * entering a nested struct has to save and restore it. A callback must consume its field's value
 * completely, or the next header is read from the wrong byte. Malformed input leaves through
 * fault().
 */
#include "parquet/metadata.h"

#include <fmt/core.h>

#include <cstring>
#include <utility>

namespace zorva::store::parquet::detail {

// Being noreturn, it lets functions such as varint() end in a fault without a return statement
// after it.
void fault(std::string message) { throw Fault{std::move(message)}; }

namespace {

// Compact protocol type codes.
enum : int {
  // True and false are two separate type codes because a boolean struct field carries its value in
  // the header and has no bytes after it.
  kStop = 0, kTrue = 1, kFalse = 2, kByte = 3, kI16 = 4, kI32 = 5, kI64 = 6, kDouble = 7,
  kBinary = 8, kList = 9, kSet = 10, kMap = 11, kStruct = 12,
};
// Deeper nesting than any footer needs; bounds the recursion of skip().
constexpr int kMaxDepth = 32;

// A bounds-checked cursor over bytes it does not own. p_ moves forward and stays at or before
// end_; each read compares against the bytes left before advancing. what_ names the structure in
// messages, and must outlive the cursor.
class Compact {
 public:
  Compact(const std::uint8_t* p, std::size_t n, const char* what) : p_(p), end_(p + n), what_(what) {}

  // Meaningful for the pointer the cursor was constructed with, or a later one it has already
  // passed.
  std::size_t used(const std::uint8_t* start) const { return static_cast<std::size_t>(p_ - start); }

  std::uint8_t byte() {
    if (p_ == end_) fault(fmt::format("{} ends early", what_));
    return *p_++;
  }
  // Seven bits per byte, lowest group first, with the high bit set while more follow. The bytes AC
  // 02 give 44 + (2 << 7) = 300. The loop ends after shifts 0 to 63, which is ten bytes, so a run
  // of continuation bits cannot go on or shift past the width of v.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      v |= std::uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    fault(fmt::format("{}: varint longer than 10 bytes", what_));
  }
  // Small magnitudes of either sign stay short: 0, 1, 2, 3 decode to 0, -1, 1, -2. The term ~(v &
  // 1) + 1 is zero for an even v and all ones for an odd one, which flips the bits in unsigned
  // arithmetic.
  std::int64_t zigzag() {
    std::uint64_t v = varint();
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }
  std::int32_t i32() {
    std::int64_t v = zigzag();
    if (v < INT32_MIN || v > INT32_MAX) fault(fmt::format("{}: 32-bit field out of range", what_));
    return static_cast<std::int32_t>(v);
  }
  std::string binary() {
    std::uint64_t n = varint();
    // Compares the length with the bytes left instead of forming p_ + n, which could overflow for
    // a huge n. The check also comes before the string is allocated.
    if (n > static_cast<std::uint64_t>(end_ - p_)) fault(fmt::format("{}: string runs past the end", what_));
    std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return s;
  }
  // A list header: element type and count, the count checked against the bytes left
  // (every element takes at least one byte).
  std::pair<int, std::size_t> list_header() {
    std::uint8_t h = byte();
    // The high nibble is the count and the low nibble the element type: 3C is three structs. A
    // nibble of 15 means that the real count follows as a varint.
    std::uint64_t n = h >> 4;
    if (n == 15) n = varint();
    if (n > static_cast<std::uint64_t>(end_ - p_)) fault(fmt::format("{}: list of {} entries runs past the end", what_, n));
    return {h & 0x0f, static_cast<std::size_t>(n)};
  }

  // Struct traversal: call begin() then next() until it returns false.
  void begin() { last_id_ = 0; }
  // Reads one field header. With last_id_ at 0, the byte 15 gives delta 1 and type 5, so id 1; a
  // following 26 gives delta 2 and type 6, so id 3. A delta of zero means the id itself follows as
  // a zigzag number. On the stop byte id and type are left untouched.
  bool next(int& id, int& type) {
    std::uint8_t h = byte();
    if (h == kStop) return false;
    type = h & 0x0f;
    int delta = h >> 4;
    if (delta == 0) {
      std::int64_t v = zigzag();
      if (v < INT16_MIN || v > INT16_MAX) fault(fmt::format("{}: field id out of range", what_));
      id = static_cast<int>(v);
    } else {
      id = last_id_ + delta;
    }
    last_id_ = id;
    // Kept for field_bool(), and overwritten by the next header, so a boolean has to be picked up
    // before next() runs again.
    bool_ = type == kTrue;
    return true;
  }
  // Value of a boolean field just announced by next().
  bool field_bool(int type) const {
    if (type != kTrue && type != kFalse) fault(fmt::format("{}: boolean field of another type", what_));
    return bool_;
  }
  std::int32_t field_i32(int type) {
    if (type != kI32 && type != kI16 && type != kByte) fault(fmt::format("{}: integer field of another type", what_));
    // A byte is stored raw, unlike the wider integers, which are zigzag varints.
    if (type == kByte) return static_cast<std::int8_t>(byte());
    return i32();
  }
  std::int64_t field_i64(int type) {
    // The three accepted widths share one encoding, so a narrower field widens without extra work.
    // A byte field is refused because its encoding differs.
    if (type != kI64 && type != kI32 && type != kI16) fault(fmt::format("{}: integer field of another type", what_));
    return zigzag();
  }
  std::string field_binary(int type) {
    if (type != kBinary) fault(fmt::format("{}: string field of another type", what_));
    return binary();
  }
  void expect(int type, int want) {
    if (type != want) fault(fmt::format("{}: field of an unexpected type", what_));
  }

  // Moves past one value without keeping it, which is how unknown fields are tolerated. It must
  // consume exactly the bytes of the value, so a type code it does not know is a fault: there is
  // no length to jump by.
  void skip(int type, int depth = 0) {
    if (depth > kMaxDepth) fault(fmt::format("{}: nested too deeply", what_));
    switch (type) {
      case kTrue:
      case kFalse:
        return;  // the value sits in the field header
      case kByte:
        byte();
        return;
      case kI16:
      case kI32:
      case kI64:
        // The sign does not matter when the value is dropped, so the zigzag step is left out.
        varint();
        return;
      case kDouble:
        if (end_ - p_ < 8) fault(fmt::format("{} ends early", what_));
        p_ += 8;
        return;
      case kBinary:
        binary();
        return;
      case kList:
      case kSet: {
        auto [et, n] = list_header();
        for (std::size_t i = 0; i < n; ++i) skip_element(et, depth + 1);
        return;
      }
      case kMap: {
        std::uint64_t n = varint();
        // An empty map is just its zero count; the byte with the key and value types is present
        // only when entries follow.
        if (n == 0) return;
        if (n > static_cast<std::uint64_t>(end_ - p_)) fault(fmt::format("{}: map runs past the end", what_));
        std::uint8_t kv = byte();
        for (std::uint64_t i = 0; i < n; ++i) {
          skip_element(kv >> 4, depth + 1);
          skip_element(kv & 0x0f, depth + 1);
        }
        return;
      }
      case kStruct: {
        // The nested struct counts its ids from zero. Without the restore below, the next delta in
        // the enclosing struct would be added to an id of the nested one.
        int saved = last_id_;
        begin();
        int id, t;
        while (next(id, t)) skip(t, depth + 1);
        last_id_ = saved;
        return;
      }
      default:
        fault(fmt::format("{}: unknown field type {}", what_, type));
    }
  }
  // Inside lists and maps a boolean takes a byte of its own.
  void skip_element(int type, int depth) {
    if (type == kTrue || type == kFalse) {
      byte();
      return;
    }
    skip(type, depth);
  }

  // Runs `body(id, type)` for each field of a struct, restoring the field-id context of
  // the enclosing struct afterwards.
  template <class F>
  void each_field(F&& body) {
    // Bounds nesting through callbacks, separately from the depth that skip() passes along as an
    // argument.
    if (++depth_ > kMaxDepth) fault(fmt::format("{}: nested too deeply", what_));
    int saved = last_id_;
    begin();
    int id, type;
    while (next(id, type)) body(id, type);
    last_id_ = saved;
    --depth_;
  }
  // `body` runs once per element and must consume exactly that element. A list whose element type
  // differs from `want` is refused before the first call, so the body need not check it.
  template <class F>
  void each_element(int type, int want, F&& body) {
    expect(type, kList);
    auto [et, n] = list_header();
    if (et != want) fault(fmt::format("{}: list of an unexpected element type", what_));
    for (std::size_t i = 0; i < n; ++i) body();
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const char* what_;
  int last_id_ = 0;
  int depth_ = 0;
  bool bool_ = false;
};

// Converted types that still say something the logical union may not.
void apply_converted(SchemaElement& e, std::int32_t ct) {
  // An annotation from the logical union wins; the converted type fills in only when there was
  // none.
  if (e.logical != Logical::None) return;
  switch (ct) {
    case 0: case 4: case 19: e.logical = Logical::String; break;  // UTF8, ENUM, JSON
    case 1: case 2: e.logical = Logical::Map; break;
    case 3: e.logical = Logical::List; break;
    case 9:  // TIMESTAMP_MILLIS
      e.logical = Logical::Timestamp;
      e.time_unit = arrow::TimeUnit::Millisecond;
      e.utc = true;
      break;
    case 10:  // TIMESTAMP_MICROS
      e.logical = Logical::Timestamp;
      e.time_unit = arrow::TimeUnit::Microsecond;
      e.utc = true;
      break;
    case 11: case 12: case 13: case 14:  // UINT_8 .. UINT_64
      e.logical = Logical::Integer;
      // The codes run in order of width, so code 13 gives 8 << 2 = 32 bits.
      e.int_bits = 8 << (ct - 11);
      e.int_signed = false;
      break;
    case 15: case 16: case 17: case 18:  // INT_8 .. INT_64
      e.logical = Logical::Integer;
      e.int_bits = 8 << (ct - 15);
      e.int_signed = true;
      break;
    // Marked Other, not left at None, so that the column is not taken for a plain number of its
    // physical type.
    default: e.logical = Logical::Other; break;
  }
}

// The union arrives as a struct whose field id names the chosen member. Members without parameters
// are still structs with a stop byte, so they are skipped even though the id alone says
// everything. An unknown id becomes Other.
void read_logical(Compact& c, SchemaElement& e) {
  c.each_field([&](int id, int type) {
    switch (id) {
      case 1: e.logical = Logical::String; c.skip(type); break;
      case 2: e.logical = Logical::Map; c.skip(type); break;
      case 3: e.logical = Logical::List; c.skip(type); break;
      case 4: case 12: e.logical = Logical::String; c.skip(type); break;  // ENUM, JSON
      case 8:  // TIMESTAMP
        e.logical = Logical::Timestamp;
        c.expect(type, kStruct);
        c.each_field([&](int tid, int tt) {
          if (tid == 1) {
            e.utc = c.field_bool(tt);
          } else if (tid == 2) {
            c.expect(tt, kStruct);
            c.each_field([&](int uid, int ut) {
              switch (uid) {  // the unit union's members: MILLIS, MICROS, NANOS
                case 1: e.time_unit = arrow::TimeUnit::Millisecond; break;
                case 2: e.time_unit = arrow::TimeUnit::Microsecond; break;
                case 3: e.time_unit = arrow::TimeUnit::Nanosecond; break;
                default: break;
              }
              // The id has already given the unit; this consumes the member struct itself.
              c.skip(ut);
            });
          } else {
            c.skip(tt);
          }
        });
        break;
      case 10:  // INTEGER
        e.logical = Logical::Integer;
        c.expect(type, kStruct);
        c.each_field([&](int iid, int it) {
          if (iid == 1) e.int_bits = c.field_i32(it);
          else if (iid == 2) e.int_signed = c.field_bool(it);
          else c.skip(it);
        });
        break;
      case 15: e.logical = Logical::Float16; c.skip(type); break;
      default: e.logical = Logical::Other; c.skip(type); break;
    }
  });
}

SchemaElement read_schema_element(Compact& c) {
  SchemaElement e;
  // Held back until the struct has been read, since the logical union has a higher field id and
  // normally arrives later. Applying it at once would let the older annotation come first.
  std::optional<std::int32_t> converted;
  c.each_field([&](int id, int type) {
    switch (id) {
      case 1: {
        std::int32_t t = c.field_i32(type);
        // Checked before the cast, so later switches on the type meet only named values.
        if (t < 0 || t > 7) fault(fmt::format("footer: unknown physical type {}", t));
        e.type = static_cast<Physical>(t);
        break;
      }
      case 2: e.type_length = c.field_i32(type); break;
      case 3: {
        std::int32_t r = c.field_i32(type);
        if (r < 0 || r > 2) fault(fmt::format("footer: unknown repetition {}", r));
        e.repetition = static_cast<Repetition>(r);
        e.has_repetition = true;
        break;
      }
      case 4: e.name = c.field_binary(type); break;
      case 5: e.num_children = c.field_i32(type); break;
      case 6: converted = c.field_i32(type); break;
      case 10: c.expect(type, kStruct); read_logical(c, e); break;
      default: c.skip(type); break;
    }
  });
  if (converted) apply_converted(e, *converted);
  return e;
}

ColumnMeta read_column_meta(Compact& c) {
  ColumnMeta m;
  bool seen_offset = false;
  c.each_field([&](int id, int type) {
    switch (id) {
      // Not range-checked here: read_chunk compares it with the schema's type, which is.
      case 1: m.type = static_cast<Physical>(c.field_i32(type)); break;
      case 3:
        c.each_element(type, kBinary, [&] { m.path.push_back(c.binary()); });
        break;
      case 4: m.codec = c.field_i32(type); break;
      case 5: m.num_values = c.field_i64(type); break;
      case 7: m.total_compressed_size = c.field_i64(type); break;
      case 9: m.data_page_offset = c.field_i64(type); seen_offset = true; break;
      case 11: m.dictionary_page_offset = c.field_i64(type); break;
      default: c.skip(type); break;
    }
  });
  // The default offset of 0 cannot show that the field was missing, hence the separate flag.
  if (!seen_offset) fault("footer: column chunk without a data page offset");
  return m;
}

RowGroup read_row_group(Compact& c) {
  RowGroup g;
  c.each_field([&](int id, int type) {
    if (id == 1) {
      c.each_element(type, kStruct, [&] {
        ColumnChunk chunk;
        c.each_field([&](int cid, int ct) {
          if (cid == 1) {
            // The path is read to move the cursor past it and then dropped; its presence is what
            // marks the chunk as external.
            c.field_binary(ct);
            chunk.external = true;
          } else if (cid == 3) {
            c.expect(ct, kStruct);
            chunk.meta = read_column_meta(c);
          } else {
            c.skip(ct);
          }
        });
        g.columns.push_back(std::move(chunk));
      });
    } else if (id == 3) {
      g.num_rows = c.field_i64(type);
    } else {
      c.skip(type);
    }
  });
  return g;
}

}  // namespace

// Fields that are absent keep the defaults of their struct, so an empty footer struct decodes to
// an empty schema. Whether the parts agree with each other is left to the caller.
FileMetaData decode_footer(const std::uint8_t* data, std::size_t size) {
  Compact c(data, size, "footer");
  FileMetaData md;
  c.each_field([&](int id, int type) {
    switch (id) {
      case 2:
        c.each_element(type, kStruct, [&] { md.schema.push_back(read_schema_element(c)); });
        break;
      case 3: md.num_rows = c.field_i64(type); break;
      case 4:
        c.each_element(type, kStruct, [&] { md.row_groups.push_back(read_row_group(c)); });
        break;
      case 5:
        c.each_element(type, kStruct, [&] {
          KeyValue kv;
          c.each_field([&](int kid, int kt) {
            if (kid == 1) kv.key = c.field_binary(kt);
            else if (kid == 2) kv.value = c.field_binary(kt);
            else c.skip(kt);
          });
          md.key_value.push_back(std::move(kv));
        });
        break;
      default: c.skip(type); break;
    }
  });
  return md;
}

// `size` is an upper bound, not the header's length, which becomes known only at the stop byte.
// The caller finds the page body at data + used.
PageHeader decode_page_header(const std::uint8_t* data, std::size_t size, std::size_t& used) {
  Compact c(data, size, "page header");
  PageHeader h;
  c.each_field([&](int id, int type) {
    switch (id) {
      case 1: h.type = c.field_i32(type); break;
      case 2: h.uncompressed_size = c.field_i32(type); break;
      case 3: h.compressed_size = c.field_i32(type); break;
      case 5:  // data page v1
        c.expect(type, kStruct);
        // Records that the nested header was present, since num_values = 0 and the other defaults
        // would look the same without it. The flag is set apart from h.type, and read_chunk checks
        // that the two agree.
        h.has_data = true;
        c.each_field([&](int f, int t) {
          if (f == 1) h.num_values = c.field_i32(t);
          else if (f == 2) h.encoding = c.field_i32(t);
          else if (f == 3) h.def_encoding = c.field_i32(t);
          else if (f == 4) h.rep_encoding = c.field_i32(t);
          else c.skip(t);
        });
        break;
      case 7:  // dictionary page
        c.expect(type, kStruct);
        h.has_dictionary = true;
        c.each_field([&](int f, int t) {
          if (f == 1) h.num_values = c.field_i32(t);
          else if (f == 2) h.encoding = c.field_i32(t);
          else c.skip(t);
        });
        break;
      case 8:  // data page v2
        c.expect(type, kStruct);
        h.has_v2 = true;
        c.each_field([&](int f, int t) {
          switch (f) {
            case 1: h.num_values = c.field_i32(t); break;
            case 2: h.num_nulls = c.field_i32(t); break;
            case 3: h.num_rows = c.field_i32(t); break;
            case 4: h.encoding = c.field_i32(t); break;
            case 5: h.def_bytes = c.field_i32(t); break;
            case 6: h.rep_bytes = c.field_i32(t); break;
            case 7: h.v2_compressed = c.field_bool(t); break;
            default: c.skip(t); break;
          }
        });
        break;
      default: c.skip(type); break;
    }
  });
  used = c.used(data);
  return h;
}

}  // namespace zorva::store::parquet::detail
