/*
 * Encodes Parquet structures into byte vectors and renders decoded Arrow cells as text for
 * comparison. A test fills Element, Page, Chunk and Group values, with page bodies made by
 * encoders such as plain or hybrid, and passes them to build_file. That function writes the pages
 * first, remembers where each chunk starts, and then uses Thrift to write a footer that points
 * back at them. Fixed-width values are copied in the host's byte order, so they match Parquet's
 * little-endian layout only on a little-endian host. Counts, types and encodings are written as
 * given and are not checked against the page bodies.
 */
#pragma once
// Hand-built Parquet files for the reader's tests: a Thrift compact-protocol writer, the
// page and level encoders, and a file builder that lays pages and the footer out the way
// writers do. Every field is explicit so that tests can also build damaged files.
#include <fmt/core.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zorva/store/arrow/array.h"

namespace zorva::store::parquet::ptest {

using Bytes = std::vector<std::uint8_t>;

// Compact protocol writer.
class Thrift {
 public:
  // A boolean field has no value byte: its type code in the field header, kTrue or kFalse, is the
  // value.
  enum : int { kTrue = 1, kFalse = 2, kByte = 3, kI32 = 5, kI64 = 6, kBinary = 8, kList = 9, kStruct = 12 };

  Thrift& i32(int id, std::int64_t v) { header(id, kI32); zigzag(v); return *this; }
  Thrift& i64(int id, std::int64_t v) { header(id, kI64); zigzag(v); return *this; }
  Thrift& str(int id, const std::string& s) { header(id, kBinary); binary(s); return *this; }
  Thrift& boolean(int id, bool v) { header(id, v ? kTrue : kFalse); return *this; }
  // A struct field; close it with end().
  Thrift& begin(int id) { header(id, kStruct); ids_.push_back(last_); last_ = 0; return *this; }
  // The zero byte is the stop marker of a struct. Restoring the saved id lets the next field of
  // the enclosing struct be written as a delta again. Each call must pair with an earlier begin()
  // or item(), because ids_.back() on an empty vector is undefined.
  Thrift& end() { out_.push_back(0); last_ = ids_.back(); ids_.pop_back(); return *this; }
  // A list field of `n` elements of `type`; struct elements go between item() and end().
  Thrift& list(int id, int type, std::size_t n) {
    header(id, kList);
    // A short list packs its count into the high four bits, so 3 structs give 0x3c. A high nibble
    // of 15 announces a separate count, so a list of exactly 15 already takes the long form: 0xfc,
    // then 15.
    if (n < 15) {
      out_.push_back(static_cast<std::uint8_t>(n << 4 | type));
    } else {
      out_.push_back(static_cast<std::uint8_t>(0xf0 | type));
      varint(n);
    }
    return *this;
  }
  // List elements have no field header, so only the id state is saved here. Ids restart from 0
  // inside each element, and the matching end() writes the stop byte.
  Thrift& item() { ids_.push_back(last_); last_ = 0; return *this; }
  Thrift& item_str(const std::string& s) { binary(s); return *this; }
  Thrift& item_i32(std::int64_t v) { zigzag(v); return *this; }
  // Ends the outermost struct.
  Bytes done() { out_.push_back(0); return std::move(out_); }

  void varint(std::uint64_t v) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes 0xac 0x02.
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }

 private:
  void header(int id, int type) {
    // Field ids are written as the distance from the previous field. Id 3 of type kI32 after id 1
    // is the single byte 0x25. A distance outside 1 to 15, as when ids go backwards, takes the
    // long form with the id itself in zigzag.
    int delta = id - last_;
    if (delta > 0 && delta <= 15) {
      out_.push_back(static_cast<std::uint8_t>(delta << 4 | type));
    } else {
      out_.push_back(static_cast<std::uint8_t>(type));
      zigzag(id);
    }
    last_ = id;
  }
  // Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The shift is done
  // unsigned so that the largest magnitudes do not overflow.
  void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void binary(const std::string& s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  Bytes out_;
  // Id of the last field written in the struct now open; 0 at the start of a struct.
  int last_ = 0;
  // The last_ values of the enclosing structs, innermost at the back.
  std::vector<int> ids_;
};

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Copies the values' memory as it stands, so T must be a trivially copyable fixed-width type.
// std::vector<bool> has no data(), so booleans cannot go through here.
template <class T>
Bytes plain(const std::vector<T>& v) {
  Bytes out(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Each text is a 4-byte length and then its bytes, with no terminator: "ab" becomes 02 00 00 00 61
// 62.
inline Bytes plain_texts(const std::vector<std::string>& v) {
  Bytes out;
  for (const std::string& s : v) {
    auto n = static_cast<std::uint32_t>(s.size());
    out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&n), reinterpret_cast<std::uint8_t*>(&n) + 4);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// The RLE / bit-packed hybrid: runs of equal values as RLE runs, and, with `packed`,
// everything as one bit-packed run instead.
inline Bytes hybrid(const std::vector<std::uint32_t>& v, int bit_width, bool packed = false) {
  Bytes out;
  auto varint = [&](std::uint64_t x) {
    while (x >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(x | 0x80));
      x >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(x));
  };
  if (packed) {
    // A bit-packed run counts in groups of 8 values, so the tail is padded with zeros. Ten values
    // of width 3 make 2 groups: header 2 << 1 | 1 = 5 and 6 bytes of bits. The reader has to know
    // the real count from elsewhere.
    std::size_t groups = (v.size() + 7) / 8;
    varint(groups << 1 | 1);
    Bytes bits(groups * static_cast<std::size_t>(bit_width), 0);
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (int b = 0; b < bit_width; ++b) {
        // Bits fill each byte from the lowest up. With width 3, value 3 starts at bit 9, which is
        // bit 1 of byte 1.
        std::size_t pos = i * static_cast<std::size_t>(bit_width) + static_cast<std::size_t>(b);
        if ((v[i] >> b) & 1) bits[pos >> 3] |= static_cast<std::uint8_t>(1u << (pos & 7));
      }
    }
    append(out, bits);
    return out;
  }
  // An RLE value takes whole bytes: widths 1 to 8 take one, 9 takes two, and width 0 takes none,
  // leaving just the run header.
  const int bytes = (bit_width + 7) / 8;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i;
    while (j < v.size() && v[j] == v[i]) ++j;
    // The low bit 0 marks an RLE run. Three fives of width 3 give 06 05.
    varint((j - i) << 1);
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v[i] >> (8 * k)));
    i = j;
  }
  return out;
}

// Levels of a v1 data page: the hybrid with its 4-byte length in front.
inline Bytes v1_levels(const std::vector<std::uint32_t>& v, int bit_width) {
  Bytes body = hybrid(v, bit_width);
  // The length counts the body alone, not its own 4 bytes: three ones of width 1 give 02 00 00 00
  // 06 01.
  auto n = static_cast<std::uint32_t>(body.size());
  Bytes out(reinterpret_cast<std::uint8_t*>(&n), reinterpret_cast<std::uint8_t*>(&n) + 4);
  append(out, body);
  return out;
}

// DELTA_BINARY_PACKED with blocks of 128 values in 4 miniblocks.
inline Bytes delta_binary(const std::vector<std::int64_t>& v) {
  Bytes out;
  auto varint = [&](std::uint64_t x) {
    while (x >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(x | 0x80));
      x >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(x));
  };
  auto zigzag = [&](std::int64_t x) { varint((static_cast<std::uint64_t>(x) << 1) ^ static_cast<std::uint64_t>(x >> 63)); };
  varint(128);
  varint(4);
  varint(v.size());
  zigzag(v.empty() ? 0 : v[0]);
  // The first value is already in the header, so blocks start at index 1 and hold differences. An
  // empty or one-value input writes no block at all.
  for (std::size_t start = 1; start < v.size(); start += 128) {
    std::size_t end = std::min(v.size(), start + 128);
    std::vector<std::uint64_t> deltas;
    // The subtraction is unsigned so that it wraps instead of overflowing, as between the smallest
    // and largest int64. A reader adding with the same wrap gets the value back.
    for (std::size_t i = start; i < end; ++i) deltas.push_back(static_cast<std::uint64_t>(v[i]) - static_cast<std::uint64_t>(v[i - 1]));
    auto min = static_cast<std::int64_t>(deltas[0]);
    for (auto d : deltas) min = std::min(min, static_cast<std::int64_t>(d));
    zigzag(min);
    std::vector<std::uint64_t> rel;
    // Taking away the signed minimum leaves offsets that need no sign. For 10, 13, 12 the deltas
    // are 3 and -1, the minimum is -1 and the offsets are 4 and 0, so the miniblock needs 3 bits
    // per value.
    for (auto d : deltas) rel.push_back(d - static_cast<std::uint64_t>(min));
    // Padding to a full block lets the loops below read 32 offsets from a partly filled miniblock.
    rel.resize(128, 0);
    // Miniblocks past the last delta keep width 0 and get no bytes, though all four widths are
    // written: 40 deltas use 2 miniblocks.
    std::size_t used_minis = (deltas.size() + 31) / 32;
    int widths[4] = {0, 0, 0, 0};
    for (std::size_t m = 0; m < used_minis; ++m) {
      for (std::size_t i = 0; i < 32; ++i) widths[m] = std::max(widths[m], 64 - std::countl_zero(rel[m * 32 + i]));
    }
    for (int w : widths) out.push_back(static_cast<std::uint8_t>(w));
    for (std::size_t m = 0; m < used_minis; ++m) {
      Bytes bits(32 * static_cast<std::size_t>(widths[m]) / 8, 0);
      for (std::size_t i = 0; i < 32; ++i) {
        for (int b = 0; b < widths[m]; ++b) {
          std::size_t pos = i * static_cast<std::size_t>(widths[m]) + static_cast<std::size_t>(b);
          if ((rel[m * 32 + i] >> b) & 1) bits[pos >> 3] |= static_cast<std::uint8_t>(1u << (pos & 7));
        }
      }
      append(out, bits);
    }
  }
  return out;
}

// One node of the schema tree. build_file writes the nodes in the order given, so the caller lists
// each group directly before its children.
struct Element {
  std::string name;
  int type = -1;        // physical type, -1 for groups
  int repetition = -1;  // -1: not written (the root)
  int children = 0;
  int converted = -1;
  int type_length = 0;
};

// One page with its header values. build_file writes rep, def and body as they are, without
// compressing them.
struct Page {
  int type = 0;  // 0 data v1, 2 dictionary, 3 data v2
  int num_values = 0;
  int encoding = 0;
  Bytes body;           // v2: everything after the levels
  Bytes rep, def;       // v2 levels (v1 levels are part of the body)
  int num_nulls = 0, num_rows = 0;
  // These change just the numbers in the header; the bytes written stay the same, so the header
  // can disagree with the page.
  std::optional<int> compressed_size, uncompressed_size;  // override the real sizes
};

// One column chunk. num_values goes to the footer as given and is not added up from the pages.
struct Chunk {
  int type = 1;
  std::vector<std::string> path;
  std::vector<Page> pages;
  std::int64_t num_values = 0;
  int codec = 0;
  // Overrides applied to the footer, for damaged files.
  std::optional<std::int64_t> data_page_offset{}, total_size{};
};

struct Group {
  std::int64_t num_rows = 0;
  std::vector<Chunk> chunks;
};

inline Bytes page_header(const Page& p) {
  // The page size includes the v2 levels, since they lie between the header and the body. For v1
  // pages rep and def are expected to be empty.
  const auto body = static_cast<int>(p.body.size() + p.rep.size() + p.def.size());
  Thrift t;
  t.i32(1, p.type).i32(2, p.uncompressed_size.value_or(body)).i32(3, p.compressed_size.value_or(body));
  if (p.type == 0) {
    t.begin(5).i32(1, p.num_values).i32(2, p.encoding).i32(3, 3).i32(4, 3).end();
  } else if (p.type == 2) {
    t.begin(7).i32(1, p.num_values).i32(2, p.encoding).end();
  } else {
    // The header gives the definition length before the repetition length, while build_file writes
    // the repetition bytes first.
    t.begin(8).i32(1, p.num_values).i32(2, p.num_nulls).i32(3, p.num_rows).i32(4, p.encoding)
        .i32(5, static_cast<std::int64_t>(p.def.size())).i32(6, static_cast<std::int64_t>(p.rep.size()))
        .boolean(7, false).end();
  }
  return t.done();
}

inline Bytes build_file(const std::vector<Element>& schema, const std::vector<Group>& groups,
                        const std::vector<std::pair<std::string, std::string>>& kv = {}) {
  Bytes file = {'P', 'A', 'R', '1'};
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> spans;  // offset, size per chunk
  for (const Group& g : groups) {
    spans.emplace_back();
    for (const Chunk& c : g.chunks) {
      // Chunk offsets count from the start of the file, so they include the four magic bytes: the
      // first chunk starts at 4.
      const auto start = static_cast<std::int64_t>(file.size());
      for (const Page& p : c.pages) {
        append(file, page_header(p));
        append(file, p.rep);
        append(file, p.def);
        append(file, p.body);
      }
      spans.back().emplace_back(start, static_cast<std::int64_t>(file.size()) - start);
    }
  }
  Thrift t;
  t.i32(1, 2).list(2, Thrift::kStruct, schema.size());
  for (const Element& e : schema) {
    t.item();
    // Negative or zero settings leave their field out altogether, so the reader sees it as absent
    // and not as a number. Fields are written in rising id order to keep the short headers.
    if (e.type >= 0) t.i32(1, e.type);
    if (e.type_length > 0) t.i32(2, e.type_length);
    if (e.repetition >= 0) t.i32(3, e.repetition);
    t.str(4, e.name);
    if (e.children > 0) t.i32(5, e.children);
    if (e.converted >= 0) t.i32(6, e.converted);
    t.end();
  }
  std::int64_t rows = 0;
  for (const Group& g : groups) rows += g.num_rows;
  t.i64(3, rows).list(4, Thrift::kStruct, groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    t.item().list(1, Thrift::kStruct, g.chunks.size());
    for (std::size_t ci = 0; ci < g.chunks.size(); ++ci) {
      const Chunk& c = g.chunks[ci];
      auto [offset, size] = spans[gi][ci];
      const bool dict_first = !c.pages.empty() && c.pages[0].type == 2;
      // The chunk struct stays open while its metadata struct is filled in as field 3. The two
      // end() calls after the loop body's last field close the metadata and then the chunk.
      t.item().i64(2, offset).begin(3).i32(1, c.type).list(2, Thrift::kI32, 1).item_i32(0);
      t.list(3, Thrift::kBinary, c.path.size());
      for (const auto& p : c.path) t.item_str(p);
      t.i32(4, c.codec).i64(5, c.num_values).i64(6, c.total_size.value_or(size))
          .i64(7, c.total_size.value_or(size)).i64(9, c.data_page_offset.value_or(offset));
      if (dict_first) t.i64(11, offset);
      t.end().end();
    }
    t.i64(2, 0).i64(3, g.num_rows).end();
  }
  if (!kv.empty()) {
    t.list(5, Thrift::kStruct, kv.size());
    for (const auto& [k, v] : kv) t.item().str(1, k).str(2, v).end();
  }
  Bytes footer = t.done();
  append(file, footer);
  // A reader starts from the end: the last 8 bytes are the footer's length and the magic, and the
  // length leads back to where the footer begins.
  auto n = static_cast<std::uint32_t>(footer.size());
  file.insert(file.end(), reinterpret_cast<std::uint8_t*>(&n), reinterpret_cast<std::uint8_t*>(&n) + 4);
  append(file, {'P', 'A', 'R', '1'});
  return file;
}

// A cell as text: "null", decimal numbers, texts as they are, lists as [a,b].
inline std::string cell(const arrow::Array& a, std::int64_t i) {
  using arrow::TypeId;
  // Nulls are answered before the type is looked at, since a null slot's stored value means
  // nothing.
  if (a.is_null(i)) return "null";
  switch (a.type().id) {
    case TypeId::Boolean: return a.bool_value(i) ? "true" : "false";
    // std::to_string promotes the 8-bit value to int, so it prints as a number and not as a
    // character.
    case TypeId::Int8: return std::to_string(a.values<std::int8_t>()[i]);
    case TypeId::Int16: return std::to_string(a.values<std::int16_t>()[i]);
    case TypeId::Int32: return std::to_string(a.values<std::int32_t>()[i]);
    case TypeId::Int64:
    case TypeId::Timestamp: return std::to_string(a.values<std::int64_t>()[i]);
    case TypeId::UInt8: return std::to_string(a.values<std::uint8_t>()[i]);
    case TypeId::UInt16: return std::to_string(a.values<std::uint16_t>()[i]);
    case TypeId::UInt32: return std::to_string(a.values<std::uint32_t>()[i]);
    case TypeId::UInt64: return std::to_string(a.values<std::uint64_t>()[i]);
    case TypeId::Float16: return fmt::format("{}", arrow::half_to_float(a.values<std::uint16_t>()[i]));
    case TypeId::Float32: return fmt::format("{}", a.values<float>()[i]);
    case TypeId::Float64: return fmt::format("{}", a.values<double>()[i]);
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return std::string(a.text(i));
    case TypeId::Dictionary: {
      // The index is looked up in the child array and rendered by the same function, so a null
      // dictionary entry also gives "null".
      std::int64_t k = a.dictionary_index(i);
      return cell(*a.child(), k);
    }
    case TypeId::List:
    case TypeId::FixedSizeList: {
      // The range b to e is half open in the child array. An empty list gives "[]", and nested
      // lists recurse.
      auto [b, e] = a.list_range(i);
      std::string s = "[";
      for (std::int64_t j = b; j < e; ++j) s += (j > b ? "," : "") + cell(*a.child(), j);
      return s + "]";
    }
    default: return "?";
  }
}

}  // namespace zorva::store::parquet::ptest
