#include "zorva/import/export.h"

#include <fmt/core.h>

#include <emmintrin.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>


#include "zorva/base/format.h"
#include "zorva/render/style/color.h"
#include "zorva/base/version.h"
#include "zorva/store/dataset.h"
#include "zorva/base/utf8.h"
#include "zorva/base/xml.h"
#include "zorva/store/props.h"
#include "zorva/import/table_chunks.h"

namespace zorva::import::export_ {

namespace {

using store::dataset::Dataset;
using xml_writer::Attr;
using xml_writer::WriteResult;
namespace arrow = store::arrow;

constexpr std::string_view kGexfNs = "http://gexf.net/1.3";
constexpr std::string_view kGexfVizNs = "http://gexf.net/1.3/viz";
constexpr std::string_view kGexfSchema = "http://gexf.net/1.3 http://gexf.net/1.3/gexf.xsd";
constexpr std::string_view kGraphMlNs = "http://graphml.graphdrawing.org/xmlns";
constexpr std::string_view kGraphMlSchema =
    "http://graphml.graphdrawing.org/xmlns http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
// Nodes or edges per formatting task. Fixed, so the pieces (and the document) do not
// depend on the thread count.
constexpr std::size_t kBlock = 4096;
// Property cells whose texts one chunk holds at most: a chunk of a very wide table has
// fewer rows. Tables of up to 64 columns keep chunks of kChunk rows.
constexpr std::size_t kChunkCells = std::size_t{1} << 22;
using table_chunks::float_text_bound;
using table_chunks::kChunkBytes;
using table_chunks::kIntegerText;
using table_chunks::LoadedShard;
using table_chunks::make_room;
// The markup around one value, and around one node or edge with its visual values, at most.
constexpr std::uint64_t kValueMarkup = 64;
constexpr std::uint64_t kRowMarkup = 512;

// The output could not be written (a full disk, a closed stream): an I/O failure.
DatasetError write_error(const std::string& message) {
  return DatasetError::io_bare(IoError::other(fmt::format("xml export: {}", message)));
}

// GCC drops __builtin_prefetch in the edge loops at -O3; this one stays.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// ---- clean texts ----------------------------------------------------------------------

// True when XML can carry the text as it is: UTF-8 without the characters XML 1.0
// forbids. ASCII is checked sixteen bytes at a time.
bool is_clean(std::string_view text) {
  const auto* const start = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = start;
  const auto* const end = p + text.size();
  const __m128i below = _mm_set1_epi8(0x20);
  while (p < end) {
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Bytes from 0x80 and below 0x20 are both "less than 0x20" as signed bytes.
      if (_mm_movemask_epi8(_mm_cmplt_epi8(v, below)) != 0) break;
      p += 16;
    }
    if (p == end) return true;
    const unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    const auto [cp, len] = utf8::decode_at(text, static_cast<std::size_t>(p - start));
    if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
    p += len;
  }
  return true;
}

// The length of the character at text[i] when XML 1.0 can carry it, else 0 (a control
// character, U+FFFE, U+FFFF or bytes that are not UTF-8).
std::size_t carried_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  const std::size_t len = utf8::sequence_at(text, i);
  if (len == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
      (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
    return 0;
  }
  return len;
}

// The refusal of a text XML cannot carry: writing it with a stand-in character would
// change the data (two IDs could become one) and give a file that does not read back.
// `what` names the text ("node ID", "node property `name`"); the text is shown with
// each such character as \u{hex}, or \x{hex} for a byte that is not UTF-8.
DatasetError uncarried(std::string_view what, std::string_view text) {
  std::string shown, first;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t len = carried_at(text, i)) {
      shown.append(text.substr(i, len));
      i += len;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : utf8::sequence_at(text, i);
    // Escaped as every message escapes what it quotes, so that one text shows one style.
    if (len == 0) {
      format::append_escaped_byte(shown, c);
      len = 1;
      if (first.empty()) first = fmt::format("the byte 0x{:02X}, which is not UTF-8", c);
    } else {
      const unsigned cp = c < 0x80 ? c : 0xFFFEu | (static_cast<unsigned char>(text[i + 2]) & 1u);
      format::append_escaped_code(shown, cp);
      if (first.empty()) first = fmt::format("U+{:04X}", cp);
    }
    i += len;
  }
  return DatasetError::validation(fmt::format("{} `{}` holds {}, which XML cannot carry; nothing was exported",
                                              what, shown, first));
}

// The first text among `texts` that XML cannot carry, as its refusal.
template <class Texts, class Proj = std::identity>
std::optional<DatasetError> first_uncarried(const Texts& texts, std::string_view what, Proj proj = {}) {
  for (const auto& item : texts) {
    const auto& t = std::invoke(proj, item);
    if (!is_clean(t)) return uncarried(what, t);
  }
  return std::nullopt;
}

// ---- number texts without allocation ---------------------------------------------------

void append_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  format::append_float(out, v, format::FloatStyle::data());
}

// XML Schema's spellings of the float values that are not finite, which GEXF's weights
// and float and double attributes, and GraphML's, read as such.
template <class F>
void append_xsd_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
  } else {
    format::append_float(out, v, format::FloatStyle::data());
  }
}

// An unsigned value past the signed 64-bit range: the `long` of both formats cannot hold it.
constexpr bool beyond_long(std::uint64_t v) { return v > static_cast<std::uint64_t>(INT64_MAX); }


void append_channel(std::string& out, float v) {
  format::append_int(out, std::int32_t{render::style::exact_unit_byte(v)});
}

// A float as an index: saturating at both ends, NaN as 0.
std::uint64_t saturating_index(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::size_t column_length(const ColumnData& d) {
  return std::visit([](const auto& s) { return s.size(); }, d);
}

// The value text of column_value_text, appended (not yet cleaned); false for no value.
bool append_column_value(std::string& out, const ResultColumn& c, std::uint32_t node) {
  if (node >= column_length(c.data)) return false;
  switch (c.kind) {
    case ColumnKind::Categorical: {
      std::uint64_t index = saturating_index(value_f64(c.data, node));
      if (index >= c.names.size()) return false;
      out += c.names[index];
      return true;
    }
    case ColumnKind::Mask: out += value_f64(c.data, node) == 0.0 ? "false" : "true"; return true;
    case ColumnKind::Numeric:
    case ColumnKind::Partition: break;
  }
  return std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s[0])>;
        const T v = s[node];
        if constexpr (std::is_floating_point_v<T>) {
          // NaN is a result's "no value"; the infinities are values both formats hold.
          if (std::isnan(v)) return false;
          append_xsd_float(out, v);
        } else {
          if constexpr (std::is_same_v<T, std::uint32_t>) {
            if (c.kind == ColumnKind::Partition && v == kNoGroup) return false;
          }
          if constexpr (std::is_signed_v<T>) {
            format::append_int(out, static_cast<std::int64_t>(v));
          } else {
            format::append_int(out, static_cast<std::uint64_t>(v));
          }
        }
        return true;
      },
      c.data);
}

// ---- property texts of one chunk --------------------------------------------------------

// The cleaned property texts of one field for the positions of a chunk. Each block of
// positions has its own text store so that blocks fill in parallel.
struct FieldTexts {
  static constexpr std::size_t kNull = static_cast<std::size_t>(-1);
  struct Ref {
    std::size_t offset = 0;
    std::size_t length = kNull;
  };
  std::vector<Ref> refs;            // per position
  std::vector<std::string> stores;  // per block

  bool get(std::size_t pos, std::string_view& out) const {
    const Ref r = refs[pos];
    if (r.length == kNull) return false;
    out = std::string_view(stores[pos / kBlock]).substr(r.offset, r.length);
    return true;
  }
};

// How many rows of a list the next chunk takes and what it holds while it is written:
// the texts read for it and, per block, the XML its rows make, at most.
struct ChunkPlan {
  std::size_t rows = 0;
  std::uint64_t bytes = 0;
  std::vector<std::uint64_t> xml;  // per block
};

enum class Cell : std::uint8_t { Null, Written, Uncarried };

// Appends a text XML can carry; Uncarried (and nothing appended) otherwise.
Cell append_carried(std::string& out, std::string_view text) {
  if (!is_clean(text)) return Cell::Uncarried;
  out.append(text);
  return Cell::Written;
}

// The value reader's text of one cell (store::props::cell_text), appended.
Cell append_cell(std::string& out, const arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict) {
  if (i < 0 || i >= a.length() || a.is_null(i)) return Cell::Null;
  switch (a.type().id) {
    case arrow::TypeId::Boolean: out += a.bool_value(i) ? "true" : "false"; return Cell::Written;
    case arrow::TypeId::Int64:
    case arrow::TypeId::Timestamp: format::append_int(out, a.values<std::int64_t>()[i]); return Cell::Written;
    case arrow::TypeId::UInt64: format::append_int(out, a.values<std::uint64_t>()[i]); return Cell::Written;
    case arrow::TypeId::Float32: append_xsd_float(out, a.values<float>()[i]); return Cell::Written;
    case arrow::TypeId::Float64: append_xsd_float(out, a.values<double>()[i]); return Cell::Written;
    case arrow::TypeId::UInt32: {
      const std::uint32_t code = a.values<std::uint32_t>()[i];
      if (dict != nullptr && code < dict->size()) return append_carried(out, (*dict)[code]);
      break;
    }
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8: return append_carried(out, a.text(i));
    default: break;
  }
  auto text = store::props::cell_text(a, i, dict);
  if (!text) return Cell::Null;
  return append_carried(out, *text);
}

class ChunkReader {
 public:
  // `fields`: the schema positions of the columns to read, in attribute order.
  // `entity` ("node", "edge") names the table in refusals. The texts are written as
  // attribute values (`in_attributes`) or as element text, and the column at `twice`, if
  // any, twice.
  ChunkReader(const store::props::PropTable& table, std::vector<std::size_t> fields, std::string_view entity,
              const budget::SharedBudget& memory, bool in_attributes, std::optional<std::size_t> twice = std::nullopt)
      : table_(table),
        entity_(entity),
        fields_(std::move(fields)),
        shards_open_(table, std::vector<int>(fields_.begin(), fields_.end()), {memory, "the export"}),
        texts_(fields_.size()),
        in_attributes_(in_attributes),
        twice_(twice) {
    for (const std::size_t field : fields_)
      dicts_.push_back(field < table_.dictionaries.size() && table_.dictionaries[field]
                           ? table_.dictionaries[field].get()
                           : nullptr);
  }

  // Rows per chunk: kChunk, fewer for a table so wide that a chunk's texts would pass
  // kChunkCells cells.
  std::size_t chunk_rows() const {
    return std::clamp<std::size_t>(kChunkCells / std::max<std::size_t>(fields_.size(), 1), 1, kChunk);
  }

  // The chunk that starts the list `rest`: as many rows as keep what it holds within
  // kChunkBytes (one at least), and no more than chunk_rows(). `row_bytes(row)` is what a
  // row holds besides its property texts: its IDs' and other values' XML, its markup.
  template <class RowBytes>
  DatasetResult<ChunkPlan> plan(std::span<const std::uint32_t> rest, RowBytes&& row_bytes) {
    const std::size_t width = fields_.size(), most = std::min(rest.size(), chunk_rows());
    shards_open_.begin_chunk();
    ChunkPlan plan;
    store_need_.clear();
    row_store_.assign(width, 0);
    const table_chunks::EscapedSize escape = in_attributes_ ? xml::escaped_attr_size : xml::escaped_text_size;
    for (std::size_t p = 0; p < most; ++p) {
      const std::uint64_t row = rest[p];
      std::uint64_t xml = row_bytes(rest[p]), texts = 0;
      std::fill(row_store_.begin(), row_store_.end(), 0);
      std::optional<std::pair<const arrow::RecordBatch*, std::int64_t>> at;
      if (width > 0) {
        auto found = shards_open_.at(row);
        if (!found) return fail(std::move(found.error()));
        at = *found;
      }
      if (at) {
        const arrow::RecordBatch& batch = *at->first;
        for (std::size_t f = 0; f < width && f < batch.columns.size(); ++f) {
          const auto [raw, escaped] = table_chunks::cell_size(batch.columns[f], at->second, dicts_[f], escape);
          row_store_[f] = raw;
          texts += raw;
          xml += twice_ == f ? 2 * escaped : escaped;
        }
      }
      const std::uint64_t cost = texts + xml + width * sizeof(FieldTexts::Ref) + sizeof(std::uint32_t);
      if (p > 0 && plan.bytes + cost > kChunkBytes) break;
      const std::size_t b = p / kBlock;
      if (plan.xml.size() <= b) {
        plan.xml.push_back(0);
        store_need_.resize((b + 1) * width, 0);
      }
      plan.xml[b] += xml;
      for (std::size_t f = 0; f < width; ++f) store_need_[b * width + f] += row_store_[f];
      plan.bytes += cost;
      ++plan.rows;
    }
    // The shards no row of this chunk is in are let go.
    shards_open_.end_plan();
    return plan;
  }

  // Reads every column for the chunk's rows, the chunk planned last; errors are the value
  // reader's.
  DatasetResult<void> read(std::span<const std::uint32_t> chunk) {
    if (fields_.empty()) return {};
    const std::size_t n = chunk.size(), blocks = (n + kBlock - 1) / kBlock, width = fields_.size();
    // The shard of each position, and the shards met, in ascending order.
    shard_of_.resize(n);
    shards_.clear();
    std::uint64_t lo = 1, hi = 0;
    std::uint32_t current = kNone;
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint64_t row = chunk[p];
      if (row < lo || row >= hi) {
        auto s = table_.shard_of(row);
        if (s) {
          current = static_cast<std::uint32_t>(*s);
          lo = table_.shards[*s].row_start;
          hi = lo + table_.shards[*s].rows;
          shards_.push_back(current);
        } else {
          current = kNone;
          lo = 1;
          hi = 0;
        }
      }
      shard_of_[p] = current;
    }
    std::sort(shards_.begin(), shards_.end());
    shards_.erase(std::unique(shards_.begin(), shards_.end()), shards_.end());

    for (std::size_t f = 0; f < width; ++f) {
      FieldTexts& t = texts_[f];
      std::vector<FieldTexts::Ref>(n).swap(t.refs);
      t.stores.resize(blocks);
      for (std::size_t b = 0; b < blocks; ++b)
        make_room(t.stores[b], b * width + f < store_need_.size() ? store_need_[b * width + f] : 0);
    }
    // Per field, the first text XML cannot carry: earliest shard, then block, then position.
    first_uncarried_.assign(width, std::nullopt);
    for (std::uint32_t index : shards_) {
      auto got = shards_open_.shard(index);
      if (!got) return fail(std::move(got.error()));
      const LoadedShard& ls = **got;
      uncarried_.assign(blocks * width, std::nullopt);
      beyond_.assign(blocks * width, 0);
      tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        const std::size_t end = std::min(n, (b + 1) * kBlock);
        for (std::size_t f = 0; f < width; ++f) {
          FieldTexts& t = texts_[f];
          std::string& store = t.stores[b];
          for (std::size_t p = b * kBlock; p < end; ++p) {
            if (shard_of_[p] != index) continue;
            // Rows past the last batch have no value.
            const auto at = ls.at(chunk[p]);
            if (!at || f >= at->first->columns.size()) continue;
            const arrow::RecordBatch& batch = *at->first;
            const std::size_t before = store.size();
            const std::int64_t cell = at->second;
            const arrow::Array& column = batch.columns[f];
            switch (append_cell(store, column, cell, dicts_[f])) {
              case Cell::Written:
                t.refs[p] = FieldTexts::Ref{before, store.size() - before};
                if (column.type().id == arrow::TypeId::UInt64 && beyond_long(column.values<std::uint64_t>()[cell]))
                  beyond_[b * width + f] = 1;
                break;
              case Cell::Uncarried: {
                auto& first = uncarried_[b * width + f];
                if (!first) first = store::props::cell_text(column, cell, dicts_[f]).value_or("");
                break;
              }
              case Cell::Null: break;
            }
          }
        }
      });
      for (std::size_t f = 0; f < width; ++f) {
        for (std::size_t b = 0; b < blocks && !first_uncarried_[f]; ++b) {
          if (uncarried_[b * width + f]) first_uncarried_[f] = std::move(uncarried_[b * width + f]);
        }
        for (std::size_t b = 0; b < blocks; ++b) {
          if (beyond_[b * width + f]) beyond_long_.insert(fields_[f]);
        }
      }
    }
    for (std::size_t f = 0; f < width; ++f) {
      if (!first_uncarried_[f]) continue;
      return fail(uncarried(fmt::format("{} property `{}` value", entity_, table_.fields[fields_[f]].name),
                            *first_uncarried_[f]));
    }
    return {};
  }

  // The schema positions of the columns that held a value past the signed 64-bit range.
  const std::set<std::size_t>& beyond_long_fields() const { return beyond_long_; }

  // The text of the f-th read column at a chunk position; false for a null.
  bool text(std::size_t f, std::size_t pos, std::string_view& out) const { return texts_[f].get(pos, out); }
  std::size_t size() const { return fields_.size(); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const store::props::PropTable& table_;
  std::string_view entity_;
  std::vector<std::size_t> fields_;
  table_chunks::ShardRows shards_open_;
  std::vector<FieldTexts> texts_;
  std::vector<const std::vector<std::string>*> dicts_;        // per read column
  std::vector<std::optional<std::string>> uncarried_;        // per block and column: the first such text
  std::vector<std::optional<std::string>> first_uncarried_;  // per column, over the chunk
  std::vector<std::uint8_t> beyond_;                         // per block and column: a value past the long range
  std::set<std::size_t> beyond_long_;
  bool in_attributes_ = false;
  std::optional<std::size_t> twice_;
  std::vector<std::uint64_t> store_need_;  // per block and read column: the texts' bytes
  std::vector<std::uint64_t> row_store_;   // per read column, of the row being planned
  std::vector<std::uint32_t> shard_of_;
  std::vector<std::uint32_t> shards_;
};

std::vector<ExportAttr> property_attrs(const std::vector<store::schema::FieldDef>& fields) {
  std::vector<ExportAttr> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(ExportAttr{f.name, type_of(f.type), std::nullopt});
  return out;
}

// Per formatting task: its piece of the document and scratch texts.
struct Block {
  std::string out;
  std::string id, value;
  std::optional<DatasetError> uncarried;  // the first text of the block XML cannot carry

  void refuse(std::string_view what, std::string_view text) {
    if (!uncarried) uncarried = zorva::import::export_::uncarried(what, text);
  }
};

class DocumentWriter {
 public:
  DocumentWriter(const GraphExportRequest& req, xml_writer::ByteSink& out, const std::atomic<bool>* cancel)
      : req_(req),
        ds_(req.dataset),
        xml_(out),
        cancel_(cancel),
        node_attrs_(property_attrs(ds_.manifest.nodes.fields)),
        node_fields_(ds_.manifest.nodes.fields.size()) {
    for (const auto& a : req.analysis) node_attrs_.push_back(a);
    if (const auto& label = ds_.manifest.nodes.label_field) {
      if (auto m = store::schema::field_index(ds_.manifest.nodes, *label)) label_field_ = m->index;
    }
    if (const auto& t = ds_.manifest.edge_semantics.type) {
      type_names_ = t->names;
    }
    // Admitting nothing never fails; it ties the reservation to the budget.
    if (auto r = budget::MemoryBudget::admit(req.budget, 0, "the export")) held_ = std::move(*r);
  }

  DatasetResult<ExportNotes> write(GraphExportFormat format) {
    if (auto refused = head_refusal()) return fail(std::move(*refused));
    auto written = format == GraphExportFormat::Gexf ? write_gexf() : write_graphml();
    if (!written) return fail(std::move(written.error()));
    return notes(format == GraphExportFormat::Gexf ? "GEXF" : "GraphML");
  }

 private:
  // Runs one writer step; a failure is kept and reported once.
  bool ok(WriteResult r) {
    if (!r && !failed_) failed_ = write_error(r.error());
    return r.has_value();
  }

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // The values written that the format holds otherwise than the dataset does, one
  // sentence each: timestamps, which it has no type for, and unsigned values past the
  // range of its long.
  ExportNotes notes(std::string_view format) const {
    ExportNotes out;
    const auto too_large = [&](std::string_view what) {
      out.push_back(fmt::format("{} holds values above {}, more than a {} long holds: readers may round or refuse them",
                                what, INT64_MAX, format));
    };
    const auto fields = [&](std::string_view entity, const std::vector<store::schema::FieldDef>& defs,
                            const std::set<std::size_t>& beyond) {
      for (std::size_t i = 0; i < defs.size(); ++i) {
        const std::string what = fmt::format("{} property `{}`", entity, defs[i].name);
        if (const auto* t = defs[i].type.timestamp())
          out.push_back(fmt::format("{} holds timestamps, which {} has no type for: they are written as text, counts "
                                    "of {} since 1970-01-01 (UTC)",
                                    what, format, unit_words(t->unit)));
        if (beyond.count(i)) too_large(what);
      }
    };
    fields("node", ds_.manifest.nodes.fields, beyond_long_nodes_);
    for (std::size_t a = node_fields_; a < node_attrs_.size(); ++a) {
      const auto* data = node_attrs_[a].column ? std::get_if<std::span<const std::uint64_t>>(&node_attrs_[a].column->data)
                                               : nullptr;
      if (data && std::any_of(req_.nodes.begin(), req_.nodes.end(),
                              [&](std::uint32_t v) { return v < data->size() && beyond_long((*data)[v]); }))
        too_large(fmt::format("node attribute `{}`", node_attrs_[a].name));
    }
    fields("edge", ds_.manifest.edges.fields, beyond_long_edges_);
    return out;
  }

  static std::string unit_words(std::string_view unit) {
    if (unit == "s") return "seconds";
    if (unit == "ms") return "milliseconds";
    if (unit == "us") return "microseconds";
    if (unit == "ns") return "nanoseconds";
    return fmt::format("`{}`", unit);
  }

  // The first name or text of the document's head that XML cannot carry, refused before
  // anything is written.
  std::optional<DatasetError> head_refusal() const {
    auto name = [](const auto& a) -> const std::string& { return a.name; };
    if (auto r = first_uncarried(node_attrs_, "node attribute name", name)) return r;
    if (auto r = first_uncarried(ds_.manifest.edges.fields, "edge property name", name)) return r;
    if (auto r = first_uncarried(type_names_, "edge type")) return r;
    if (!is_clean(req_.description)) return uncarried("description", req_.description);
    return std::nullopt;
  }

  // The escaped attribute form of an ID text (store::ids::*_id_text); a text XML cannot
  // carry is refused in the block.
  static void id_attr(Block& block, std::string_view what, const store::ids::IdColumn& column, std::uint32_t row) {
    std::string& out = block.id;
    const store::ids::IdRef id = store::ids::id_at(column, row);
    switch (id.kind()) {
      case store::ids::IdRef::Kind::Str:
        if (!is_clean(id.as_str())) block.refuse(what, id.as_str());
        xml_writer::append_escaped_attr(out, id.as_str());
        return;
      case store::ids::IdRef::Kind::I64: format::append_int(out, id.as_i64()); return;
      case store::ids::IdRef::Kind::U64: format::append_int(out, id.as_u64()); return;
    }
  }
  void node_id(Block& block, std::uint32_t node) const {
    block.id.clear();
    id_attr(block, "node ID", ds_.node_id_column, node);
  }
  void edge_id(Block& block, std::uint32_t edge) const {
    block.id.clear();
    if (ds_.edge_id_column) {
      id_attr(block, "edge ID", *ds_.edge_id_column, edge);
    } else {
      block.id += 'e';
      format::append_int(block.id, edge);
    }
  }

  // Edge endpoints are random reads of the node ID column; fetching them a few edges
  // ahead hides most of the memory latency. Offsets first, the text bytes later.
  void prefetch_endpoints(std::span<const std::uint32_t> chunk, std::size_t p, std::size_t end) const {
    static constexpr std::size_t kAhead = 16;
    const auto& ids = ds_.node_id_column;
    if (ids.type != store::schema::IdType::Utf8) return;
    if (p + kAhead < end) {
      const std::uint32_t e = chunk[p + kAhead];
      prefetch(&ids.offsets[ds_.src[e]]);
      prefetch(&ids.offsets[ds_.dst[e]]);
    }
    if (p + kAhead / 2 < end) {
      const std::uint32_t e = chunk[p + kAhead / 2];
      const auto* data = reinterpret_cast<const char*>(ids.data.values().data());
      prefetch(data + ids.offsets[ds_.src[e]]);
      prefetch(data + ids.offsets[ds_.dst[e]]);
    }
  }

  bool position(std::uint32_t node, geometry::Position& p) const {
    if (!req_.positions || node >= req_.positions->size()) return false;
    p = (*req_.positions)[node];
    return std::isfinite(p[0]) && std::isfinite(p[1]);
  }

  static void attr_from(xml_writer::Fragment& f, std::string_view name, std::string_view escaped) {
    f.attr_name(name);
    f.out() += escaped;
    f.attr_end();
  }

  // An attribute whose value `append(out)` writes (numbers need no escaping).
  template <class Append>
  static void attr_number(xml_writer::Fragment& f, std::string_view name, Append append) {
    f.attr_name(name);
    append(f.out());
    f.attr_end();
  }

  // The XML of an ID text in an attribute value, at most.
  static std::uint64_t id_bytes(const store::ids::IdColumn& column, std::uint32_t row) {
    const store::ids::IdRef id = store::ids::id_at(column, row);
    return id.kind() == store::ids::IdRef::Kind::Str ? xml::escaped_attr_size(id.as_str()) : kIntegerText;
  }
  std::uint64_t edge_id_bytes(std::uint32_t edge) const {
    return ds_.edge_id_column ? id_bytes(*ds_.edge_id_column, edge) : 1 + kIntegerText;
  }

  // What a node holds besides its property texts: its ID, written and in the block's
  // scratch (in GEXF also as the label when there is none), its analysis values, the
  // markup of every value and its visual values.
  std::uint64_t node_bytes(std::uint32_t node, bool gexf) const {
    std::uint64_t bytes = kRowMarkup + node_attrs_.size() * kValueMarkup + sizeof(color::Rgba) + sizeof(float) +
                          (gexf ? 3 : 2) * id_bytes(ds_.node_id_column, node);
    for (std::size_t a = node_fields_; a < node_attrs_.size(); ++a) {
      const auto& col = node_attrs_[a].column;
      if (!col || node >= column_length(col->data)) continue;
      switch (col->kind) {
        case ColumnKind::Categorical: {
          const std::uint64_t index = saturating_index(value_f64(col->data, node));
          if (index >= col->names.size()) break;
          const std::string_view name = col->names[index];
          // In the block's scratch and written.
          bytes += name.size() + (gexf ? xml::escaped_attr_size(name) : xml::escaped_text_size(name));
          break;
        }
        case ColumnKind::Mask: bytes += 5; break;
        case ColumnKind::Numeric:
        case ColumnKind::Partition: bytes += 2 * float_text_bound(value_f64(col->data, node)); break;
      }
    }
    return bytes;
  }

  // What an edge holds besides its property texts: its ID and its ends' (written and in
  // the scratch), in GEXF its type's name and its weight, and the markup.
  std::uint64_t edge_bytes(std::uint32_t edge, std::size_t values, bool gexf) const {
    std::uint64_t bytes = kRowMarkup + values * kValueMarkup +
                          2 * (edge_id_bytes(edge) + id_bytes(ds_.node_id_column, ds_.src[edge]) +
                               id_bytes(ds_.node_id_column, ds_.dst[edge]));
    if (gexf && ds_.etype && (*ds_.etype)[edge] < type_names_.size())
      bytes += xml::escaped_attr_size(type_names_[(*ds_.etype)[edge]]);
    if (gexf && ds_.weight) bytes += float_text_bound((*ds_.weight)[edge]);
    return bytes;
  }

  // Raises the reservation to what the chunk holds, or refuses it naming the rows.
  DatasetResult<void> admit(const ChunkPlan& plan, std::string_view entity, std::size_t start, std::size_t count) {
    const std::string label =
        fmt::format("the export of {}s {} to {} of {}", entity, start + 1, start + plan.rows, count);
    if (auto r = held_.grow_to(plan.bytes, label); !r)
      return fail(DatasetError::admission(
          r.error().message() +
          "; the texts of each chunk of rows are held with their XML until it is written: run it where more "
          "memory is free"));
    return {};
  }

  // Runs `format(block, chunk, first, end)` over the list in chunks: each chunk is
  // planned and admitted by what its rows hold (`row_bytes(row)` besides their property
  // texts), its property texts are read, then its blocks are formatted in parallel and
  // written in order.
  template <class RowBytes, class Format>
  DatasetResult<void> chunked(std::string_view entity, const std::vector<std::uint32_t>& items, ChunkReader& reader,
                              bool visuals, RowBytes&& row_bytes, Format&& format) {
    for (std::size_t start = 0; start < items.size();) {
      if (cancelled()) return fail(DatasetError::cancelled());
      auto plan = reader.plan(std::span<const std::uint32_t>(items).subspan(start), row_bytes);
      if (!plan) return fail(std::move(plan.error()));
      if (auto held = admit(*plan, entity, start, items.size()); !held) return held;
      std::span<const std::uint32_t> chunk(items.data() + start, plan->rows);
      start += plan->rows;
      if (auto r = reader.read(chunk); !r) return r;
      // The caller's colour and size sources are asked on this thread, in order.
      if (visuals && req_.colors) {
        colors_.resize(chunk.size());
        for (std::size_t p = 0; p < chunk.size(); ++p) colors_[p] = req_.colors(chunk[p]);
      }
      if (visuals && req_.sizes) {
        sizes_.resize(chunk.size());
        for (std::size_t p = 0; p < chunk.size(); ++p) sizes_[p] = req_.sizes(chunk[p]);
      }
      const std::size_t count = plan->xml.size();
      // Pieces kept from a longer chunk would hold more than this one was admitted for.
      blocks_.resize(count);
      tbb::parallel_for(std::size_t{0}, count, [&](std::size_t b) {
        make_room(blocks_[b].out, plan->xml[b]);
        blocks_[b].uncarried.reset();
        format(blocks_[b], chunk, b * kBlock, std::min(chunk.size(), (b + 1) * kBlock));
      });
      for (std::size_t b = 0; b < count; ++b) {
        if (blocks_[b].uncarried) return fail(std::move(*blocks_[b].uncarried));
      }
      for (std::size_t b = 0; b < count; ++b) {
        if (!ok(xml_.fragment(blocks_[b].out))) return fail(std::move(*failed_));
      }
    }
    return {};
  }

  bool finish_document(std::string_view root) {
    return ok(xml_.end("graph")) && ok(xml_.end(root)) && ok(xml_.flush());
  }

  DatasetResult<void> done(bool written) {
    if (!written) return fail(std::move(*failed_));
    return {};
  }

  // ---- GEXF ---------------------------------------------------------------------------

  bool gexf_attribute_block(std::string_view cls, const std::vector<ExportAttr>& attrs) {
    if (attrs.empty()) return true;
    const Attr head[] = {{"class", cls}};
    if (!ok(xml_.start("attributes", head))) return false;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const std::string id = std::to_string(i);
      const Attr a[] = {{"id", id}, {"title", attrs[i].name}, {"type", type_word(attrs[i].type)}};
      if (!ok(xml_.empty("attribute", a))) return false;
    }
    return ok(xml_.end("attributes"));
  }

  // One attvalue; the value is a cleaned text.
  void gexf_attvalue(xml_writer::Fragment& f, std::size_t number, std::string_view value) {
    f.open("attvalue");
    attr_from(f, "for", numbers_[number]);
    f.attr("value", value);
    f.close_empty();
  }

  // The attvalues block of a node at position `pos`; left out when the node has no values.
  void gexf_node_values(Block& block, xml_writer::Fragment& f, const ChunkReader& texts, std::size_t pos,
                        std::uint32_t node) {
    const std::size_t mark = block.out.size();
    bool any = false;
    xml_writer::Fragment av(block.out, f.depth());
    av.open("attvalues");
    av.close_start();
    std::string_view text;
    for (std::size_t a = 0; a < node_fields_; ++a) {
      if (!texts.text(a, pos, text)) continue;
      gexf_attvalue(av, a, text);
      any = true;
    }
    for (std::size_t a = node_fields_; a < node_attrs_.size(); ++a) {
      const auto& col = node_attrs_[a].column;
      block.value.clear();
      if (!col || !append_column_value(block.value, *col, node)) continue;
      if (!is_clean(block.value)) block.refuse(fmt::format("value of `{}`", node_attrs_[a].name), block.value);
      gexf_attvalue(av, a, block.value);
      any = true;
    }
    if (any) {
      av.end("attvalues");
    } else {
      block.out.resize(mark);
    }
  }

  void gexf_nodes(Block& block, const ChunkReader& texts, std::span<const std::uint32_t> chunk, std::size_t first,
                  std::size_t end, std::size_t depth) {
    for (std::size_t p = first; p < end; ++p) {
      const std::uint32_t node = chunk[p];
      xml_writer::Fragment f(block.out, depth);
      node_head(block, f, node);
      std::string_view label;
      if (label_field_ && texts.text(*label_field_, p, label)) {
        f.attr("label", label);
      } else {
        attr_from(f, "label", block.id);
      }
      f.close_start();
      gexf_node_values(block, f, texts, p, node);
      if (req_.colors) {
        const color::Rgba& c = colors_[p];
        f.open("viz:color");
        attr_number(f, "r", [&](std::string& o) { append_channel(o, c[0]); });
        attr_number(f, "g", [&](std::string& o) { append_channel(o, c[1]); });
        attr_number(f, "b", [&](std::string& o) { append_channel(o, c[2]); });
        attr_number(f, "a", [&](std::string& o) { append_f32(o, c[3]); });
        f.close_empty();
      }
      if (geometry::Position pos; position(node, pos)) {
        f.open("viz:position");
        attr_number(f, "x", [&](std::string& o) { append_f32(o, pos[0]); });
        attr_number(f, "y", [&](std::string& o) { append_f32(o, pos[1]); });
        attr_from(f, "z", "0");
        f.close_empty();
      }
      if (req_.sizes) {
        f.open("viz:size");
        attr_number(f, "value", [&](std::string& o) { append_f32(o, sizes_[p]); });
        f.close_empty();
      }
      f.end("node");
    }
  }

  // Opens `node` with its ID, alike in both formats.
  void node_head(Block& block, xml_writer::Fragment& f, std::uint32_t node) {
    node_id(block, node);
    f.open("node");
    attr_from(f, "id", block.id);
  }

  // Opens `edge` with its ID and endpoints, alike in both formats; an undirected edge's ends
  // in ID order, so the file does not tell which end the imported one wrote first.
  void edge_head(Block& block, xml_writer::Fragment& f, std::uint32_t edge) {
    f.open("edge");
    edge_id(block, edge);
    attr_from(f, "id", block.id);
    const auto [source, target] = store::dataset::meant_ends(ds_, edge);
    node_id(block, source);
    attr_from(f, "source", block.id);
    node_id(block, target);
    attr_from(f, "target", block.id);
  }

  void gexf_edges(Block& block, const ChunkReader& texts, std::span<const std::uint32_t> chunk, std::size_t first,
                  std::size_t end, std::size_t depth) {
    for (std::size_t p = first; p < end; ++p) {
      const std::uint32_t edge = chunk[p];
      prefetch_endpoints(chunk, p, end);
      xml_writer::Fragment f(block.out, depth);
      edge_head(block, f, edge);
      std::string_view text;
      // Every weight the attribute can hold, the infinities included. A weight column of
      // that name goes out as its own texts (a NaN value as NaN, a null as none); from
      // the weight array, NaN is an edge without a weight.
      if (carried_weight_) {
        if (texts.text(*carried_weight_, p, text)) f.attr("weight", text);
      } else if (ds_.weight && !std::isnan((*ds_.weight)[edge])) {
        attr_number(f, "weight", [&](std::string& o) { append_xsd_float(o, (*ds_.weight)[edge]); });
      }
      if (carried_label_) {
        if (texts.text(*carried_label_, p, text)) f.attr("label", text);
      } else if (ds_.etype && (*ds_.etype)[edge] < type_names_.size()) {
        f.attr("label", type_names_[(*ds_.etype)[edge]]);
      }
      if (edge_attr_count_ == 0) {
        f.close_empty();
        continue;
      }
      // Tentatively open; an edge without values becomes self-closing.
      const std::size_t mark = block.out.size();
      f.close_start();
      bool any = false;
      xml_writer::Fragment av(block.out, f.depth());
      av.open("attvalues");
      av.close_start();
      for (std::size_t a = 0; a < edge_attr_count_; ++a) {
        if (!texts.text(a, p, text)) continue;
        gexf_attvalue(av, a, text);
        any = true;
      }
      if (any) {
        av.end("attvalues");
        f.end("edge");
      } else {
        block.out.resize(mark);
        f.close_empty();
      }
    }
  }

  // The edge field that GEXF's own attribute `word` carries: the role's field when it has
  // that very name, which the GEXF reader gives the attribute. Written once, as the
  // attribute, from its own values; an attvalue beside it would come back as `word_2`.
  std::optional<std::size_t> carried_field(const std::optional<std::string>& role_field, bool role_array,
                                           std::string_view word) const {
    if (!role_field || !role_array || *role_field != word) return std::nullopt;
    if (auto m = store::schema::field_index(ds_.manifest.edges, *role_field)) return m->index;
    return std::nullopt;
  }

  DatasetResult<void> write_gexf() {
    const auto& roles = ds_.manifest.edge_semantics;
    const auto weight = carried_field(roles.weight ? std::optional(roles.weight->field) : std::nullopt,
                                      ds_.weight.has_value(), "weight");
    const auto label = carried_field(roles.type ? std::optional(roles.type->field) : std::nullopt,
                                     ds_.etype.has_value(), "label");
    std::vector<std::size_t> edge_fields;
    std::vector<ExportAttr> edge_attrs;
    for (std::size_t i = 0; i < ds_.manifest.edges.fields.size(); ++i) {
      if (i == weight || i == label) continue;
      edge_fields.push_back(i);
      const auto& f = ds_.manifest.edges.fields[i];
      edge_attrs.push_back(ExportAttr{f.name, type_of(f.type), std::nullopt});
    }
    // The carried fields are read after the attributes.
    edge_attr_count_ = edge_fields.size();
    carried_weight_.reset();
    carried_label_.reset();
    if (weight) {
      carried_weight_ = edge_fields.size();
      edge_fields.push_back(*weight);
    }
    if (label) {
      carried_label_ = edge_fields.size();
      edge_fields.push_back(*label);
    }
    set_numbers(std::max(node_attrs_.size(), edge_attrs.size()));

    const std::string creator = fmt::format("Zorva {}", version::number());
    const std::string& description = req_.description;
    const Attr root[] = {{"xmlns", kGexfNs},
                         {"xmlns:viz", kGexfVizNs},
                         {"xmlns:xsi", kXsiNs},
                         {"xsi:schemaLocation", kGexfSchema},
                         {"version", "1.3"}};
    const Attr graph[] = {{"defaultedgetype", ds_.directed() ? "directed" : "undirected"}, {"mode", "static"}};
    bool head = ok(xml_.declaration()) && ok(xml_.start("gexf", root)) && ok(xml_.start("meta")) &&
                ok(xml_.text_element("creator", {}, creator)) &&
                ok(xml_.text_element("description", {}, description)) && ok(xml_.end("meta")) &&
                ok(xml_.start("graph", graph)) && gexf_attribute_block("node", node_attrs_) &&
                gexf_attribute_block("edge", edge_attrs);
    if (!head) return done(false);

    const std::string node_count = std::to_string(req_.nodes.size());
    const Attr nodes[] = {{"count", node_count}};
    if (!ok(xml_.start("nodes", nodes))) return done(false);
    // The label field's texts are written as the label and as a value.
    ChunkReader node_texts(ds_.node_props, all_fields(node_fields_), "node", req_.budget, true, label_field_);
    const std::size_t depth = xml_.depth();
    auto n = chunked(
        "node", req_.nodes, node_texts, true, [&](std::uint32_t node) { return node_bytes(node, true); },
        [&](Block& b, std::span<const std::uint32_t> chunk, std::size_t first, std::size_t end) {
          gexf_nodes(b, node_texts, chunk, first, end, depth);
        });
    if (!n) return n;
    beyond_long_nodes_ = node_texts.beyond_long_fields();
    if (!ok(xml_.end("nodes"))) return done(false);

    const std::string edge_count = std::to_string(req_.edges.size());
    const Attr edges[] = {{"count", edge_count}};
    if (!ok(xml_.start("edges", edges))) return done(false);
    ChunkReader edge_texts(ds_.edge_props, std::move(edge_fields), "edge", req_.budget, true);
    auto e = chunked(
        "edge", req_.edges, edge_texts, false,
        [&](std::uint32_t edge) { return edge_bytes(edge, edge_texts.size(), true); },
        [&](Block& b, std::span<const std::uint32_t> chunk, std::size_t first, std::size_t end) {
          gexf_edges(b, edge_texts, chunk, first, end, depth);
        });
    if (!e) return e;
    beyond_long_edges_ = edge_texts.beyond_long_fields();
    return done(ok(xml_.end("edges")) && finish_document("gexf"));
  }

  // ---- GraphML ------------------------------------------------------------------------

  bool graphml_key(std::string_view id, std::string_view for_what, std::string_view name, std::string_view type) {
    const Attr a[] = {{"id", id}, {"for", for_what}, {"attr.name", name}, {"attr.type", type}};
    return ok(xml_.empty("key", a));
  }

  // <data key="...">text</data>; the text is cleaned.
  static void graphml_data(xml_writer::Fragment& f, std::string_view key, std::string_view text) {
    f.open("data");
    attr_from(f, "key", key);
    f.close_text("data", text);
  }

  // As graphml_data, for a number appended by `put`.
  template <class Put>
  static void graphml_number(xml_writer::Fragment& f, std::string_view key, Put&& put) {
    f.open("data");
    attr_from(f, "key", key);
    f.out() += '>';
    put(f.out());
    f.out().append("</data>", 7);
  }

  void graphml_nodes(Block& block, const ChunkReader& texts, std::span<const std::uint32_t> chunk, std::size_t first,
                     std::size_t end, std::size_t depth) {
    for (std::size_t p = first; p < end; ++p) {
      const std::uint32_t node = chunk[p];
      xml_writer::Fragment f(block.out, depth);
      node_head(block, f, node);
      f.close_start();
      std::string_view text;
      for (std::size_t a = 0; a < node_fields_; ++a) {
        if (texts.text(a, p, text)) graphml_data(f, node_keys_[a], text);
      }
      for (std::size_t a = node_fields_; a < node_attrs_.size(); ++a) {
        const auto& col = node_attrs_[a].column;
        block.value.clear();
        if (col && append_column_value(block.value, *col, node)) {
          if (!is_clean(block.value)) block.refuse(fmt::format("value of `{}`", node_attrs_[a].name), block.value);
          graphml_data(f, node_keys_[a], block.value);
        }
      }
      if (geometry::Position pos; position(node, pos)) {
        graphml_number(f, "viz_x", [&](std::string& o) { append_f32(o, pos[0]); });
        graphml_number(f, "viz_y", [&](std::string& o) { append_f32(o, pos[1]); });
      }
      if (req_.sizes) graphml_number(f, "viz_size", [&](std::string& o) { append_f32(o, sizes_[p]); });
      if (req_.colors) {
        const color::Rgba& c = colors_[p];
        graphml_number(f, "viz_r", [&](std::string& o) { append_channel(o, c[0]); });
        graphml_number(f, "viz_g", [&](std::string& o) { append_channel(o, c[1]); });
        graphml_number(f, "viz_b", [&](std::string& o) { append_channel(o, c[2]); });
      }
      f.end("node");
    }
  }

  void graphml_edges(Block& block, const ChunkReader& texts, std::span<const std::uint32_t> chunk, std::size_t first,
                     std::size_t end, std::size_t depth) {
    for (std::size_t p = first; p < end; ++p) {
      const std::uint32_t edge = chunk[p];
      prefetch_endpoints(chunk, p, end);
      xml_writer::Fragment f(block.out, depth);
      edge_head(block, f, edge);
      f.close_start();
      std::string_view text;
      for (std::size_t a = 0; a < texts.size(); ++a) {
        if (texts.text(a, p, text)) graphml_data(f, edge_keys_[a], text);
      }
      f.end("edge");
    }
  }

  DatasetResult<void> write_graphml() {
    const std::size_t edge_fields = ds_.manifest.edges.fields.size();
    for (std::size_t i = 0; i < node_attrs_.size(); ++i) node_keys_.push_back(fmt::format("n{}", i));
    for (std::size_t i = 0; i < edge_fields; ++i) edge_keys_.push_back(fmt::format("e{}", i));
    const Attr root[] = {{"xmlns", kGraphMlNs}, {"xmlns:xsi", kXsiNs}, {"xsi:schemaLocation", kGraphMlSchema}};
    bool head = ok(xml_.declaration()) && ok(xml_.start("graphml", root));
    for (std::size_t i = 0; head && i < node_attrs_.size(); ++i) {
      head = graphml_key(node_keys_[i], "node", node_attrs_[i].name, type_word(node_attrs_[i].type));
    }
    if (head && req_.positions) {
      head = graphml_key("viz_x", "node", "x", "float") && graphml_key("viz_y", "node", "y", "float");
    }
    if (head && req_.sizes) head = graphml_key("viz_size", "node", "size", "float");
    if (head && req_.colors) {
      head = graphml_key("viz_r", "node", "r", "long") && graphml_key("viz_g", "node", "g", "long") &&
             graphml_key("viz_b", "node", "b", "long");
    }
    for (std::size_t i = 0; head && i < edge_fields; ++i) {
      const auto& f = ds_.manifest.edges.fields[i];
      head = graphml_key(edge_keys_[i], "edge", f.name, type_word(type_of(f.type)));
    }
    const Attr graph[] = {{"id", "G"}, {"edgedefault", ds_.directed() ? "directed" : "undirected"}};
    head =
        head && ok(xml_.start("graph", graph)) && ok(xml_.text_element("desc", {}, req_.description));
    if (!head) return done(false);

    const std::size_t depth = xml_.depth();
    ChunkReader node_texts(ds_.node_props, all_fields(node_fields_), "node", req_.budget, false);
    auto n = chunked(
        "node", req_.nodes, node_texts, true, [&](std::uint32_t node) { return node_bytes(node, false); },
        [&](Block& b, std::span<const std::uint32_t> chunk, std::size_t first, std::size_t end) {
          graphml_nodes(b, node_texts, chunk, first, end, depth);
        });
    if (!n) return n;
    beyond_long_nodes_ = node_texts.beyond_long_fields();
    ChunkReader edge_texts(ds_.edge_props, all_fields(edge_fields), "edge", req_.budget, false);
    auto e = chunked(
        "edge", req_.edges, edge_texts, false,
        [&](std::uint32_t edge) { return edge_bytes(edge, edge_texts.size(), false); },
        [&](Block& b, std::span<const std::uint32_t> chunk, std::size_t first, std::size_t end) {
          graphml_edges(b, edge_texts, chunk, first, end, depth);
        });
    if (!e) return e;
    beyond_long_edges_ = edge_texts.beyond_long_fields();
    return done(finish_document("graphml"));
  }

  static std::vector<std::size_t> all_fields(std::size_t count) {
    std::vector<std::size_t> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = i;
    return v;
  }

  void set_numbers(std::size_t count) {
    numbers_.clear();
    for (std::size_t i = 0; i < count; ++i) numbers_.push_back(std::to_string(i));
  }

  const GraphExportRequest& req_;
  const Dataset& ds_;
  xml_writer::Writer xml_;
  const std::atomic<bool>* cancel_;
  std::vector<ExportAttr> node_attrs_;
  std::size_t node_fields_;
  std::optional<std::size_t> label_field_;
  std::vector<std::string> type_names_;
  // GEXF edges: the attribute fields read first, then the fields written as GEXF's own
  // weight and label, at these positions of the reader.
  std::size_t edge_attr_count_ = 0;
  std::optional<std::size_t> carried_weight_, carried_label_;
  std::vector<std::string> numbers_;         // "0", "1", ... for GEXF attribute numbers
  std::vector<std::string> node_keys_, edge_keys_;
  std::vector<color::Rgba> colors_;  // of the current chunk, by position
  std::vector<float> sizes_;
  std::vector<Block> blocks_;  // the pieces of the current chunk
  std::set<std::size_t> beyond_long_nodes_, beyond_long_edges_;  // schema positions
  std::optional<DatasetError> failed_;
  budget::Reservation held_;  // what the chunk being written holds
};

}  // namespace

std::string_view type_word(ExportType t) {
  switch (t) {
    case ExportType::Boolean: return "boolean";
    case ExportType::Long: return "long";
    case ExportType::Float: return "float";
    case ExportType::Double: return "double";
    case ExportType::String: return "string";
  }
  return "string";
}

ExportType type_of(const store::schema::PropType& t) {
  using K = store::schema::PropType::Kind;
  switch (t.kind()) {
    case K::Bool: return ExportType::Boolean;
    case K::I64:
    case K::U64: return ExportType::Long;
    case K::F32: return ExportType::Float;
    case K::F64: return ExportType::Double;
    case K::Utf8:
    case K::Categorical:
    case K::Timestamp: return ExportType::String;
  }
  return ExportType::String;
}

ExportType type_of(const ResultColumn& c) {
  switch (c.kind) {
    case ColumnKind::Categorical: return ExportType::String;
    case ColumnKind::Mask: return ExportType::Boolean;
    case ColumnKind::Numeric:
    case ColumnKind::Partition: break;
  }
  if (std::holds_alternative<std::span<const float>>(c.data)) return ExportType::Float;
  if (std::holds_alternative<std::span<const double>>(c.data)) return ExportType::Double;
  return ExportType::Long;
}

std::vector<ExportAttr> analysis_attrs(std::span<const AnalysisColumns> results) {
  std::vector<ExportAttr> out;
  for (const auto& r : results) {
    for (const auto& c : r.columns) {
      if (c.entity != ColumnEntity::Node) continue;
      out.push_back(ExportAttr{fmt::format("{}/{}", r.name, c.name), type_of(c), c});
    }
  }
  return out;
}

double value_f64(const ColumnData& data, std::size_t i) {
  return std::visit([i](const auto& s) { return static_cast<double>(s[i]); }, data);
}

std::optional<std::string> column_value_text(const ResultColumn& c, std::uint32_t node) {
  std::string out;
  if (!append_column_value(out, c, node)) return std::nullopt;
  return out;
}

DatasetResult<ExportNotes> write_xml(const GraphExportRequest& request, GraphExportFormat format,
                                     xml_writer::ByteSink& out, const std::atomic<bool>* cancel) {
  DocumentWriter w(request, out, cancel);
  return w.write(format);
}

std::string format_f32(float v) {
  std::string out;
  append_f32(out, v);
  return out;
}

std::string colour_channel(float v) {
  std::string out;
  append_channel(out, v);
  return out;
}

}  // namespace zorva::import::export_
