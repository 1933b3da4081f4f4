/*
 * Reads the property columns of a sharded table and turns them into numbers, category codes,
 * display texts or lists of matching rows. open_table checks the shard list and loads the
 * dictionaries; the readers then map a global row to its shard, open that shard through
 * open_table_shard, and walk its batches with a running row position. Shards are stat'ed when the
 * table opens, and each later open compares the file with that state first. ShardCache, guarded by
 * one mutex, keeps whole shards and single columns under separate limits; visit_values uses the
 * column entries and row_values the whole ones.
 */
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
#include "mapping/region.h"
#include "zorva/store/array.h"
#include "zorva/store/props.h"

namespace zorva::store::props {

// ---- cache -------------------------------------------------------------------------------

namespace {

// The file's state as the cache compares it; 0 (never cached) when it cannot be read.
std::uint64_t file_stamp(const folder::Folder& dir, std::string_view rel) {
  auto st = dir.stat(rel);
  if (!st) return 0;
  std::uint64_t h = static_cast<std::uint64_t>(st->st_size);
  for (const auto v : {static_cast<std::uint64_t>(st->st_ino), static_cast<std::uint64_t>(st->st_mtim.tv_sec),
                       static_cast<std::uint64_t>(st->st_mtim.tv_nsec)})
    h = h * 1099511628211ull ^ v;
  // Setting the low bit keeps the stamp of a readable file from being 0, the value field_batches
  // takes as "do not cache".
  return h | 1;
}

// What a batch costs against the cache's byte budget: the sizes of the four buffers of each
// column, added up.
std::uint64_t decoded_bytes(const arrow::RecordBatch& b) {
  std::uint64_t n = 0;
  for (const auto& c : b.columns) {
    n += c.validity_bytes().size() + c.value_bytes().size() + c.offset_bytes().size() + c.data_bytes().size();
  }
  return n;
}

}  // namespace

// Looks up by shard and field, then checks path and row range before trusting the entry. A hit
// moves to the back of entries_, so the vector runs from least to most recently used, and insert
// evicts from the front.
std::optional<arrow::RecordBatch> ShardCache::find(const ShardEntry& entry, std::size_t shard, std::size_t field) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.shard != shard || e.field != field) continue;
    Entry moved = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // The slot now describes another file or row range, so the entry is stale. It has already been
    // erased above and is not put back; its bytes must leave held_ too, or the budget would shrink
    // for good. Whole shards were never counted there.
    if (moved.path != entry.path || moved.row_start != entry.row_start || moved.rows != entry.rows) {
      if (field != kWhole) held_ -= moved.bytes;
      return std::nullopt;
    }
    entries_.push_back(std::move(moved));
    return entries_.back().batch;
  }
  return std::nullopt;
}

// Adds the batch as the most recently used entry, then evicts older entries of the same kind until
// its limit holds: a count of kCapacity for whole shards, a byte total for single columns.
void ShardCache::insert(const ShardEntry& entry, std::size_t shard, arrow::RecordBatch batch, std::size_t field) {
  std::lock_guard lock(mutex_);
  // Whole shards are limited by count, so they carry 0 bytes and leave held_ unchanged.
  const std::uint64_t bytes = field == kWhole ? 0 : decoded_bytes(batch);
  if (field != kWhole && bytes > field_bytes_) return;  // would push out everything and still not fit
  entries_.push_back(Entry{shard, field, entry.path, entry.row_start, entry.rows, bytes, std::move(batch)});
  held_ += bytes;
  const bool whole = field == kWhole;
  std::size_t count = 0;
  for (const Entry& e : entries_) count += e.field == kWhole;
  // Walks from the oldest entry. With a budget of 100 and columns of 60 and 30 held, adding one of
  // 50 makes 140; dropping the 60 leaves 80 and the loop stops. A new column fits the budget by
  // itself, so the loop ends before reaching it.
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool over = whole ? count > kCapacity : held_ > field_bytes_;
    if (!over) break;
    // An entry of the other kind is stepped over, so reading single columns cannot push out whole
    // shards, nor the reverse.
    if ((it->field == kWhole) != whole) {
      ++it;
      continue;
    }
    if (whole) --count;
    else held_ -= it->bytes;
    it = entries_.erase(it);
  }
}

// The shards cached for this field, least recently used first, which is the order in which insert
// would evict them.
std::vector<std::size_t> ShardCache::order(std::size_t field) const {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> out;
  for (const auto& e : entries_)
    if (e.field == field) out.push_back(e.shard);
  return out;
}

std::uint64_t ShardCache::field_bytes() const {
  std::lock_guard lock(mutex_);
  // This is the number of bytes held now; the limit is the member field_bytes_.
  return held_;
}

// ---- table -------------------------------------------------------------------------------

std::uint64_t PropTable::row_count() const { return schema::property_rows(schema::EntitySchema{{}, {}, shards, {}}); }

// Finds the first shard whose end lies beyond the row. With shards of 100 and 150 rows, row 100 is
// not below the end 100 but is below 250, so it gives shard 1. A shard of zero rows is passed
// over, and a row past the last end gives nullopt. The search needs the gapless, ascending ranges
// that open_table enforces.
std::optional<std::size_t> PropTable::shard_of(std::uint64_t row) const {
  auto it = std::upper_bound(shards.begin(), shards.end(), row,
                             [](std::uint64_t r, const ShardEntry& s) { return r < s.row_start + s.rows; });
  if (it == shards.end()) return std::nullopt;
  return static_cast<std::size_t>(it - shards.begin());
}

// Mapped, not read whole: a projection touches only its columns' pages. Bundles are replaced
// by rename, so a shard's arrays keep the file they were read from.
DatasetResult<std::vector<arrow::RecordBatch>> open_shard(const folder::Folder& dir, std::string_view rel,
                                                          const arrow::ipc::Projection& projection,
                                                          const arrow::ipc::CopyBudget& memory) {
  auto fd = dir.open_file(rel);
  if (!fd) return fail(fd.error());
  return arrow::ipc::read_fd(*fd, dir.full(rel), projection, memory);
}

// Gives the reason a shard's file differs from its state when the table was opened, or nullopt
// when it does not. Without a recorded state there is nothing to compare, so that also gives
// nullopt and the failure is left to the open itself.
std::optional<std::string> shard_change(const PropTable& t, std::size_t shard) {
  if (shard >= t.opened.size() || !t.opened[shard]) return std::nullopt;
  const struct stat& then = *t.opened[shard];
  auto now = t.folder.stat(t.shards[shard].path);
  // A file that can no longer be stat'ed is passed on as a null state.
  return mapping::change_since(then, now ? &*now : nullptr, mapping::cut(then));
}

// The way the readers below get at a shard's data: it refuses a file that changed since the table
// was opened and one whose row total disagrees with the manifest. The index must be below
// shards.size(), as it is not checked here.
DatasetResult<std::vector<arrow::RecordBatch>> open_table_shard(const PropTable& t, std::size_t shard,
                                                                const arrow::ipc::Projection& projection,
                                                                const arrow::ipc::CopyBudget& memory) {
  const ShardEntry& s = t.shards[shard];
  const auto changed = [&]() -> std::optional<DatasetError> {
    if (auto why = shard_change(t, shard)) return array::changed_on_disk(t.folder.full(s.path), *why);
    return std::nullopt;
  };
  // Checked before the read, so that new contents are not reported as a malformed file or mixed
  // with rows from the shards as first opened.
  if (auto e = changed()) return fail(std::move(*e));
  auto batches = open_shard(t.folder, s.path, projection, memory);
  if (!batches) {
    // What the read failed on is the change.
    if (auto e = changed()) return fail(std::move(*e));
    return fail(batches.error());
  }
  // Callers place batches by adding up num_rows from row_start, so a wrong total would shift rows
  // or leave a gap before the next shard.
  std::uint64_t rows = 0;
  for (const auto& b : *batches) rows += static_cast<std::uint64_t>(b.num_rows);
  if (rows != s.rows) return fail(DatasetError::format(fmt::format("{}: {} rows, manifest says {}", s.path, rows, s.rows)));
  return batches;
}

// Builds the table from an entity's field list and shard list. The shards must start at row 0 and
// follow each other without gap or overlap: after shards of 100 and 50 rows the next one must
// start at 150. Shard contents are not read here; dictionaries are loaded in full.
DatasetResult<PropTable> open_table(const folder::Folder& folder, std::string_view entity_path,
                                    std::vector<FieldDef> fields, std::vector<ShardEntry> shards) {
  std::uint64_t expected = 0;
  for (const ShardEntry& s : shards) {
    if (s.row_start != expected) {
      return fail(DatasetError::format(
          fmt::format("property shard {} starts at {}, expected {}", s.path, s.row_start, expected)));
    }
    // A hostile count must not wrap the running start back into range.
    if (s.rows > std::numeric_limits<std::uint64_t>::max() - expected) {
      return fail(DatasetError::format(fmt::format("property shard {} holds too many rows", s.path)));
    }
    expected += s.rows;
  }
  PropTable t;
  t.folder = folder;
  t.fields = std::move(fields);
  t.shards = std::move(shards);
  for (const ShardEntry& s : t.shards) {
    auto st = folder.stat(s.path);
    // One entry per shard, in the same order, so that shard_change can index both lists alike. A
    // failed stat does not stop the table from opening; it is kept as nullopt.
    t.opened.push_back(st ? std::optional<struct stat>(*st) : std::nullopt);
  }
  // One slot per field; those of fields that are not categorical stay null, which dict_of passes
  // on as "no dictionary".
  t.dictionaries.resize(t.fields.size());
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    if (t.fields[i].type.kind() != PropType::Kind::Categorical) continue;
    const std::string rel = dictionary_path(entity_path, t.fields[i].name);
    const std::filesystem::path path = folder.full(rel);
    auto batches = open_shard(folder, rel);
    if (!batches) return fail(batches.error());
    auto texts = std::make_shared<std::vector<std::string>>();
    for (const auto& b : *batches) {
      if (b.columns.empty() || b.columns[0].type().id != arrow::TypeId::LargeUtf8) {
        return fail(arrow_error(fmt::format("{}: the dictionary is not a large-string column", path.string())));
      }
      const arrow::Array& col = b.columns[0];
      for (std::int64_t k = 0; k < col.length(); ++k) {
        // A code is a position in this list, counted across all batches, so a null entry still
        // takes a slot as an empty string. Skipping it would move every later code to the wrong
        // text.
        texts->emplace_back(col.is_null(k) ? std::string_view{} : col.text(k));
      }
    }
    t.dictionaries[i] = std::move(texts);
  }
  return t;
}

// ---- cells -------------------------------------------------------------------------------

namespace {

// Cut back to a character boundary at or before `max_bytes`, then "…": only the kept bytes
// are copied. A character takes at most four bytes, so the cut moves back at most three,
// however many continuation bytes a text that is not UTF-8 holds.
std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  // From here on the text is longer than max_bytes, so text[cut] below is a valid index.
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Steps back while the first dropped byte is a continuation byte (10xxxxxx). For "abcé", five
  // bytes, with a limit of 4, byte 4 is the second half of "é", so the cut moves to 3 and the
  // result is "abc…". The ellipsis comes on top of the limit and adds three bytes.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u; ++back) --cut;
  std::string out;
  out.reserve(cut + 3);
  out.append(text.substr(0, cut)).append("\u2026");
  return out;
}

}  // namespace

// Formats one element by its Arrow type. nullopt stands for a null or an index outside the array,
// so it stays distinct from an empty string. Texts and lists are cut at max_text_bytes; numbers
// are given whole.
std::optional<std::string> cell_text(const arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict,
                                     std::size_t max_text_bytes) {
  if (i < 0 || i >= a.length() || a.is_null(i)) return std::nullopt;
  std::string out;
  switch (a.type().id) {
    case arrow::TypeId::Boolean: return std::string(a.bool_value(i) ? "true" : "false");
    case arrow::TypeId::Int64:
    case arrow::TypeId::Timestamp: format::append_int(out, a.values<std::int64_t>()[i]); return out;
    case arrow::TypeId::UInt64: format::append_int(out, a.values<std::uint64_t>()[i]); return out;
    case arrow::TypeId::Float32: return format::float_text(a.values<float>()[i], format::FloatStyle::data());
    case arrow::TypeId::Float64: return format::float_text(a.values<double>()[i], format::FloatStyle::data());
    case arrow::TypeId::UInt32: {
      std::uint32_t code = a.values<std::uint32_t>()[i];
      // UInt32 doubles as the category code type. Without a dictionary the number itself is shown;
      // a code past the dictionary's end shows as, say, "<code 7>" so that the cell is not
      // mistaken for a null.
      if (dict == nullptr) {
        format::append_int(out, code);
        return out;
      }
      if (code < dict->size()) return bounded_text((*dict)[code], max_text_bytes);
      return fmt::format("<code {}>", code);
    }
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8: return bounded_text(a.text(i), max_text_bytes);
    case arrow::TypeId::Int8:
    case arrow::TypeId::Int16:
    case arrow::TypeId::Int32:
    case arrow::TypeId::UInt8:
    case arrow::TypeId::UInt16: format::append_int(out, a.integer(i)); return out;
    case arrow::TypeId::Float16:
      return format::float_text(arrow::half_to_float(a.values<std::uint16_t>()[i]), format::FloatStyle::data());
    // A dictionary slot reads as its value; a null value gives no text.
    case arrow::TypeId::Dictionary: return cell_text(*a.child(), a.dictionary_index(i), nullptr, max_text_bytes);
    case arrow::TypeId::List:
    case arrow::TypeId::FixedSizeList: {
      // Made no further than the bound: a list may hold any number of long elements.
      out += '[';
      const auto [first, end] = a.list_range(i);
      // Stops once the text passes the bound. With a limit of 5, [10, 20, 30] grows to "[10, 20"
      // and stops; closed, it is 8 bytes and gets cut to "[10, …". A list stopped early is over
      // the bound by then, so it does end in the ellipsis.
      for (std::int64_t k = first; k < end && out.size() <= max_text_bytes; ++k) {
        if (k > first) out += ", ";
        out += cell_text(*a.child(), k, nullptr, max_text_bytes).value_or("null");
      }
      out += ']';
      if (out.size() > max_text_bytes) return bounded_text(out, max_text_bytes);
      return out;
    }
  }
  // Types without a case above show their type name in angle brackets in place of a value.
  return fmt::format("<{}>", a.type().name());
}

// Converts as many elements as both the array and the output hold, with NaN for nulls. 64-bit
// integers beyond 2^53 can lose their low digits as doubles.
void fill_numeric(const arrow::Array& a, std::span<double> out) {
  std::int64_t n = std::min<std::int64_t>(a.length(), static_cast<std::int64_t>(out.size()));
  auto put = [&](auto values) {
    for (std::int64_t i = 0; i < n; ++i) {
      out[i] = a.is_null(i) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(values[i]);
    }
  };
  switch (a.type().id) {
    case arrow::TypeId::Boolean:
      for (std::int64_t i = 0; i < n; ++i) {
        out[i] = a.is_null(i) ? std::numeric_limits<double>::quiet_NaN() : (a.bool_value(i) ? 1.0 : 0.0);
      }
      return;
    case arrow::TypeId::Int64:
    case arrow::TypeId::Timestamp: put(a.values<std::int64_t>()); return;
    case arrow::TypeId::UInt64: put(a.values<std::uint64_t>()); return;
    case arrow::TypeId::UInt32: put(a.values<std::uint32_t>()); return;
    case arrow::TypeId::Float32: put(a.values<float>()); return;
    case arrow::TypeId::Float64: put(a.values<double>()); return;
    // The raw values are 16-bit patterns, so they need half_to_float first; put would convert the
    // bits as if they were an integer.
    case arrow::TypeId::Float16:
      for (std::int64_t i = 0; i < n; ++i) {
        out[i] = a.is_null(i) ? std::numeric_limits<double>::quiet_NaN()
                              : double(arrow::half_to_float(a.values<std::uint16_t>()[i]));
      }
      return;
    default:
      // A type that is not numeric leaves the output as it was. numeric_values fills its output
      // with NaN beforehand, so such a column reads as all NaN and not as an error.
      if (!a.type().is_integer()) return;
      for (std::int64_t i = 0; i < n; ++i) {
        out[i] = a.is_null(i) ? std::numeric_limits<double>::quiet_NaN() : double(a.integer(i));
      }
      return;
  }
}

// ---- column reads ------------------------------------------------------------------------

namespace {

// Projects a single column, which is why the single-field readers look at columns[0] whatever the
// field's index in the table.
arrow::ipc::Projection one(std::size_t field) { return std::vector<int>{static_cast<int>(field)}; }

// Null for a field out of range or without a dictionary; cell_text then prints plain UInt32
// numbers.
const std::vector<std::string>* dict_of(const PropTable& t, std::size_t field) {
  return field < t.dictionaries.size() && t.dictionaries[field] ? t.dictionaries[field].get() : nullptr;
}

// Rows a batch may write into the table's output without running past the shard or table.
std::int64_t room(std::uint64_t pos, std::uint64_t end, std::int64_t len) {
  // Leaving early here keeps end - pos from wrapping. For example, pos 90, end 100 and a column of
  // 25 give 10.
  if (pos >= end) return 0;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(end - pos, static_cast<std::uint64_t>(len)));
}

}  // namespace

// Reads a whole column into one vector indexed by global row. Rows that get no value stay NaN, and
// a failure in any shard fails the whole read.
DatasetResult<std::vector<double>> numeric_values(const PropTable& t, std::size_t field, const arrow::ipc::CopyBudget& memory) {
  std::vector<double> out(t.row_count(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < t.shards.size(); ++k) {
    const ShardEntry& s = t.shards[k];
    auto batches = open_table_shard(t, k, one(field), memory);
    if (!batches) return fail(batches.error());
    std::uint64_t pos = s.row_start;
    const std::uint64_t end = s.row_start + s.rows;
    for (const auto& b : *batches) {
      if (!b.columns.empty()) {
        std::int64_t n = room(pos, end, b.columns[0].length());
        if (n > 0) fill_numeric(b.columns[0], std::span<double>(out).subspan(pos, static_cast<std::size_t>(n)));
      }
      // Advances by the batch's row count even when the column is absent, so that later batches
      // still land on their own rows.
      pos += static_cast<std::uint64_t>(b.num_rows);
    }
  }
  return out;
}

// Like numeric_values, but keeps the raw codes, with kNullCode for nulls. A batch without a UInt32
// column is an error here and not a blank, and codes are not compared with the dictionary's size.
DatasetResult<std::vector<std::uint32_t>> categorical_codes(const PropTable& t, std::size_t field,
                                                            const arrow::ipc::CopyBudget& memory) {
  std::vector<std::uint32_t> out(t.row_count(), kNullCode);
  for (std::size_t k = 0; k < t.shards.size(); ++k) {
    const ShardEntry& s = t.shards[k];
    auto batches = open_table_shard(t, k, one(field), memory);
    if (!batches) return fail(batches.error());
    std::uint64_t pos = s.row_start;
    const std::uint64_t end = s.row_start + s.rows;
    for (const auto& b : *batches) {
      if (b.columns.empty() || b.columns[0].type().id != arrow::TypeId::UInt32) {
        return fail(DatasetError::validation("not a categorical column"));
      }
      const arrow::Array& col = b.columns[0];
      std::int64_t n = room(pos, end, col.length());
      auto codes = col.values<std::uint32_t>();
      for (std::int64_t i = 0; i < n; ++i) {
        if (!col.is_null(i)) out[pos + static_cast<std::uint64_t>(i)] = codes[i];
      }
      pos += static_cast<std::uint64_t>(b.num_rows);
    }
  }
  return out;
}

namespace {

// The rows asked for, by the shard that holds them (rows no shard holds are left out), in
// the order asked within each shard.
std::map<std::size_t, std::vector<std::uint64_t>> rows_by_shard(const PropTable& t, std::span<const std::uint64_t> rows) {
  // An ordered map, so callers go through the shards in ascending order and open each one once. A
  // row asked for twice is kept twice.
  std::map<std::size_t, std::vector<std::uint64_t>> by_shard;
  for (std::uint64_t r : rows) {
    if (auto s = t.shard_of(r)) by_shard[*s].push_back(r);
  }
  return by_shard;
}

using RowTexts = std::vector<std::pair<std::uint64_t, std::optional<std::string>>>;

// The texts of column `c` of the batch `b`, whose rows begin at `start`, at the rows of
// `wanted` it holds; null where the batch has no such column.
void append_texts(const arrow::RecordBatch& b, std::size_t c, const std::vector<std::string>* dict,
                  std::span<const std::uint64_t> wanted, std::uint64_t start, RowTexts& out) {
  const std::uint64_t end = start + static_cast<std::uint64_t>(b.num_rows);
  // Each batch scans the full list of wanted rows, so the output follows batch order first and the
  // order asked only within a batch. visit_values keeps the order asked across the batches of a
  // shard.
  for (std::uint64_t r : wanted) {
    if (r < start || r >= end) continue;
    std::optional<std::string> text;
    if (c < b.columns.size()) text = cell_text(b.columns[c], static_cast<std::int64_t>(r - start), dict);
    out.emplace_back(r, std::move(text));
  }
}

// Element i as cell_text gives it, seen in place where the array or dictionary holds it
// as text, else made in `scratch`.
std::optional<std::string_view> cell_view(const arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict,
                                          std::string& scratch) {
  // The view returned points into the array, the dictionary or scratch. It ends with whichever of
  // these holds it, and the next call may overwrite scratch, so use or copy it before then.
  if (i < 0 || i >= a.length() || a.is_null(i)) return std::nullopt;
  const auto id = a.type().id;
  if (id == arrow::TypeId::Utf8 || id == arrow::TypeId::LargeUtf8) return a.text(i);
  if (id == arrow::TypeId::UInt32 && dict != nullptr) {
    const std::uint32_t code = a.values<std::uint32_t>()[i];
    if (code < dict->size()) return std::string_view((*dict)[code]);
  }
  // Numbers, lists and codes past the dictionary's end have no stored text and are formatted here.
  auto text = cell_text(a, i, dict);
  if (!text) return std::nullopt;
  scratch = std::move(*text);
  return std::string_view(scratch);
}

// The batches of field `field` of shard `index`, from the table's cache or read and kept
// there. A shard of several batches is not joined (the join would be a second copy of the
// column) and so not cached.
DatasetResult<std::vector<arrow::RecordBatch>> field_batches(const PropTable& t, std::size_t index,
                                                             std::size_t field, const arrow::ipc::CopyBudget& memory) {
  const ShardEntry& s = t.shards[index];
  // Keyed by the file's state too, so that a file changed in place is read again.
  const std::uint64_t stamp = file_stamp(t.folder, s.path);
  ShardEntry keyed = s;
  // The stamp becomes part of the path that the cache compares. After a change the lookup still
  // meets the old entry by shard and field, sees a different path and drops it.
  keyed.path += fmt::format("#{:x}", stamp);
  std::optional<arrow::RecordBatch> cached;
  if (stamp) cached = t.cache->find(keyed, index, field);
  if (cached) return std::vector<arrow::RecordBatch>{std::move(*cached)};
  auto read = open_table_shard(t, index, one(field), memory);
  if (!read) return fail(read.error());
  std::vector<arrow::RecordBatch> batches = std::move(*read);
  if (batches.size() == 1 && stamp) t.cache->insert(keyed, index, batches.front(), field);
  return batches;
}

}  // namespace

// Calls visit for each requested row that the table holds, shard by shard in ascending order. Rows
// beyond the table are skipped without a call, so callers must go by the row number passed and not
// by position. A failure in a later shard comes after visits for earlier ones.
DatasetResult<void> visit_values(const PropTable& t, std::size_t field, std::span<const std::uint64_t> rows,
                                 const std::function<void(std::uint64_t, std::optional<std::string_view>)>& visit,
                                 const arrow::ipc::CopyBudget& memory) {
  const auto* dict = dict_of(t, field);
  std::string scratch;
  std::vector<std::uint64_t> ends;
  for (const auto& [index, wanted] : rows_by_shard(t, rows)) {
    auto batches = field_batches(t, index, field, memory);
    if (!batches) return fail(batches.error());
    const std::uint64_t first = t.shards[index].row_start;
    ends.clear();
    // The global end row of each batch. For a shard starting at 100 with batches of 30 and 20 rows
    // this gives 130 and 150; row 130 then falls in the second batch, at offset 0. An empty batch
    // repeats the previous end and is passed over by upper_bound.
    for (const auto& b : *batches) ends.push_back((ends.empty() ? first : ends.back()) + static_cast<std::uint64_t>(b.num_rows));
    // In the order asked, whichever batch holds the row.
    for (std::uint64_t r : wanted) {
      const auto k = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), r) - ends.begin());
      if (k == ends.size()) continue;
      const arrow::RecordBatch& b = (*batches)[k];
      const std::uint64_t start = k == 0 ? first : ends[k - 1];
      std::optional<std::string_view> text;
      if (!b.columns.empty()) text = cell_view(b.columns[0], static_cast<std::int64_t>(r - start), dict, scratch);
      // The text is valid only during this call: the next row may reuse scratch, and the batches
      // are released after the shard.
      visit(r, text);
    }
  }
  return {};
}

DatasetResult<std::vector<std::pair<std::uint64_t, std::optional<std::string>>>> read_values(
    const PropTable& t, std::size_t field, std::span<const std::uint64_t> rows, std::size_t max_text_bytes,
    const arrow::ipc::CopyBudget& memory) {
  RowTexts out;
  auto visited = visit_values(
      t, field, rows,
      [&](std::uint64_t row, std::optional<std::string_view> text) {
        // Copied, because the view does not outlive the callback, and cut to the limit before the
        // copy so that a long text is not duplicated in full.
        out.emplace_back(row, text ? std::optional<std::string>(bounded_text(*text, max_text_bytes)) : std::nullopt);
      },
      memory);
  if (!visited) return fail(visited.error());
  return out;
}

// Reads several columns in one pass over each shard, giving one list per requested field, in the
// order of `fields`. It goes straight to the files without the column cache.
DatasetResult<std::vector<std::vector<std::pair<std::uint64_t, std::optional<std::string>>>>> read_values(
    const PropTable& t, std::span<const std::size_t> fields, std::span<const std::uint64_t> rows,
    const arrow::ipc::CopyBudget& memory) {
  const auto by_shard = rows_by_shard(t, rows);
  std::vector<std::vector<std::pair<std::uint64_t, std::optional<std::string>>>> out(fields.size());
  if (fields.empty()) return out;
  const std::vector<int> projection(fields.begin(), fields.end());
  for (const auto& [index, wanted] : by_shard) {
    auto batches = open_table_shard(t, index, projection, memory);
    if (!batches) return fail(batches.error());
    std::uint64_t start = t.shards[index].row_start;
    for (const auto& b : *batches) {
      // Column f of the batch is taken to be fields[f], while the dictionary is looked up by the
      // field's index in the table. Mixing up the two indexes would pair codes with another
      // field's texts.
      for (std::size_t f = 0; f < fields.size(); ++f) append_texts(b, f, dict_of(t, fields[f]), wanted, start, out[f]);
      start += static_cast<std::uint64_t>(b.num_rows);
    }
  }
  return out;
}

// Gives the name and text of the first max_fields fields of one row. A row outside the table gives
// an empty list, while a null cell keeps its name with no text.
DatasetResult<std::vector<std::pair<std::string, std::optional<std::string>>>> row_values(
    const PropTable& t, std::uint64_t row, std::size_t max_text_bytes, std::size_t max_fields,
    const arrow::ipc::CopyBudget& memory) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  auto index = t.shard_of(row);
  if (!index) return out;
  const ShardEntry& s = t.shards[*index];
  std::optional<arrow::RecordBatch> batch = t.cache->find(s, *index);
  auto offset = static_cast<std::int64_t>(row - s.row_start);
  if (!batch) {
    auto batches = open_table_shard(t, *index, {}, memory);
    if (!batches) return fail(batches.error());
    if (batches->empty()) return fail(arrow_error(fmt::format("{} holds no record batch", s.path)));
    if (batches->size() == 1) {
      batch = std::move(batches->front());
      t.cache->insert(s, *index, *batch);
    } else {
      // Joining would copy the whole shard for one row: keep the row's batch, uncached.
      for (auto& b : *batches) {
        // Offset is lowered by each batch passed: 45 with batches of 30 and 20 becomes 15 in the
        // second. The last batch is taken in any case, so batch is set when the loop ends; an
        // offset beyond it would read as null in cell_text.
        if (offset < b.num_rows || &b == &batches->back()) {
          batch = std::move(b);
          break;
        }
        offset -= b.num_rows;
      }
    }
  }
  const std::size_t fields = std::min(t.fields.size(), max_fields);
  out.reserve(fields);
  for (std::size_t j = 0; j < fields; ++j) {
    std::optional<std::string> text;
    // The shard was read without a projection, so column j belongs to field j. A column the batch
    // lacks gives a null text.
    if (j < batch->columns.size()) text = cell_text(batch->columns[j], offset, dict_of(t, j), max_text_bytes);
    out.emplace_back(t.fields[j].name, std::move(text));
  }
  return out;
}

// ---- search ------------------------------------------------------------------------------

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compares byte by byte, lowering just the haystack, so the needle must already be lower case. An
// empty needle is found in any text.
bool contains_folded(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && utf8::ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// When both sides are ASCII the search runs in place without allocating. Otherwise the whole text
// is lowered into a new string, since lowering single bytes does not cover letters beyond ASCII.
bool text_matches(std::string_view text, std::string_view query_lower, bool query_ascii) {
  if (query_ascii && is_ascii(text)) return contains_folded(text, query_lower);
  return utf8::lower(text).find(query_lower) != std::string::npos;
}

}  // namespace

// Collects up to `limit` matching rows in ascending order. Nulls do not match, nor do columns that
// are neither text nor coded.
DatasetResult<std::vector<std::uint64_t>> find_values(const PropTable& t, std::size_t field,
                                                      const std::function<bool(std::string_view)>& matches,
                                                      std::size_t limit, const std::atomic<bool>* cancel,
                                                      const arrow::ipc::CopyBudget& memory) {
  std::vector<std::uint64_t> out;
  std::vector<bool> code_matches;
  // The predicate runs once per dictionary entry, and rows then need just a lookup by code. With a
  // million rows over 20 categories that is 20 calls.
  if (const auto* dict = dict_of(t, field)) {
    code_matches.reserve(dict->size());
    for (const auto& text : *dict) code_matches.push_back(matches(text));
  }
  for (std::size_t k = 0; k < t.shards.size(); ++k) {
    const ShardEntry& s = t.shards[k];
    if (out.size() >= limit) break;
    // Looked at between shards, so a shard already begun is finished. Cancelling is not an error:
    // the rows found so far are returned as a normal result. Relaxed order is enough, since the
    // flag just ends the loop.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
    auto batches = open_table_shard(t, k, one(field), memory);
    if (!batches) return fail(batches.error());
    std::uint64_t start = s.row_start;
    for (const auto& b : *batches) {
      if (!b.columns.empty()) {
        const arrow::Array& col = b.columns[0];
        for (std::int64_t p = 0; p < col.length() && out.size() < limit; ++p) {
          if (col.is_null(p)) continue;
          bool hit = false;
          if (col.type().is_text()) {
            hit = matches(col.text(p));
          } else if (col.type().id == arrow::TypeId::UInt32) {
            std::uint32_t code = col.values<std::uint32_t>()[p];
            // The size check covers codes past the dictionary and fields without one, where
            // code_matches is empty; both count as no match.
            hit = code < code_matches.size() && code_matches[code];
          }
          if (hit) out.push_back(start + static_cast<std::uint64_t>(p));
        }
      }
      start += static_cast<std::uint64_t>(b.num_rows);
      if (out.size() >= limit) break;
    }
  }
  return out;
}

DatasetResult<std::vector<std::uint64_t>> search_values(const PropTable& t, std::size_t field,
                                                        std::string_view query, std::size_t limit,
                                                        const std::atomic<bool>* cancel, const arrow::ipc::CopyBudget& memory) {
  // Lowered once for all rows, as text_matches expects. The ASCII test is made on the lowered form
  // because that is what gets compared.
  const std::string q = utf8::lower(query);
  const bool q_ascii = is_ascii(q);
  return find_values(t, field, [&](std::string_view text) { return text_matches(text, q, q_ascii); }, limit, cancel,
                     memory);
}

}  // namespace zorva::store::props
