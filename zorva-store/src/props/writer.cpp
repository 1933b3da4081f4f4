/*
 * Buffers property rows column by column and writes them as Arrow IPC shard files, then one
 * dictionary file per categorical field. Rows enter singly through push_row or in bulk through
 * push_rows; both fill the columns with append_column and keep the same byte estimate, so shards
 * are cut at the same rows either way. flush_shard turns the columns into a record batch and
 * starts a task that writes and hashes it, and wait_pending records the checksums in shard order.
 * Category codes run on across shards, so the dictionaries wait for finish, which must come last.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstring>
#include <future>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/threads.h"
#include "zorva/base/vectors.h"
#include "zorva/store/props.h"

namespace zorva::store::props {

std::string PropValue::debug_text() const {
  switch (kind_) {
    case Kind::Null: return "Null";
    case Kind::Bool: return fmt::format("Bool({})", as_bool() ? "true" : "false");
    case Kind::I64: return fmt::format("I64({})", as_i64());
    case Kind::U64: return fmt::format("U64({})", as_u64());
    case Kind::F64: return "F64(" + format::debug_float(as_f64()) + ")";
    case Kind::Str: return "Str(" + format::debug_str(as_str()) + ")";
  }
  return "Null";
}

arrow::DataType arrow_type(const PropType& type) {
  using K = PropType::Kind;
  switch (type.kind()) {
    case K::Bool: return arrow::DataType::boolean();
    case K::I64: return arrow::DataType::int64();
    case K::U64: return arrow::DataType::uint64();
    case K::F32: return arrow::DataType::float32();
    case K::F64: return arrow::DataType::float64();
    case K::Utf8: return arrow::DataType::large_utf8();
    // Shards hold the codes from CategoryDict::code; the texts themselves go to the dictionary
    // file that finish writes.
    case K::Categorical: return arrow::DataType::uint32();
    case K::Timestamp: {
      const auto* ts = type.timestamp();
      // Stays nanoseconds for a unit other than the three tested below.
      arrow::TimeUnit unit = arrow::TimeUnit::Nanosecond;
      if (ts->unit == "s") {
        unit = arrow::TimeUnit::Second;
      } else if (ts->unit == "ms") {
        unit = arrow::TimeUnit::Millisecond;
      } else if (ts->unit == "us") {
        unit = arrow::TimeUnit::Microsecond;
      }
      return arrow::DataType::timestamp(unit, ts->tz);
    }
  }
  return arrow::DataType::int64();
}

arrow::Schema arrow_schema(std::span<const FieldDef> fields) {
  arrow::Schema s;
  s.fields.reserve(fields.size());
  for (const FieldDef& f : fields) s.fields.push_back({f.name, arrow_type(f.type), f.nullable});
  return s;
}

// Codes count up from 0 in order of first appearance: "red", "blue", "red" give 0, 1, 0. A code is
// therefore also the index in texts_. The limit on distinct texts is checked in append_column
// before the call.
std::uint32_t CategoryDict::code(std::string_view text) {
  // A few texts are compared directly, faster than hashing.
  if (texts_.size() <= kScanned) {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i] == text) return static_cast<std::uint32_t>(i);
    }
  } else if (auto it = codes_.find(text); it != codes_.end()) {
    return it->second;
  }
  auto code = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  // The map is filled even while texts are still scanned, so it is complete when their count
  // passes kScanned and lookups switch to it.
  codes_.emplace(texts_.back(), code);
  return code;
}

DatasetResult<void> write_ipc_file(const std::filesystem::path& path, const arrow::RecordBatch& batch) {
  return arrow::ipc::write_file(path, batch);
}

// The number is padded to at least five digits: "people" and 7 give "people-00007.arrow".
std::string shard_path(std::string_view entity_path, std::uint64_t number) {
  return fmt::format("{}-{:05}.arrow", entity_path, number);
}

std::string dictionary_path(std::string_view entity_path, std::string_view field_name) {
  return fmt::format("{}.{}.dict.arrow", entity_path, field_name);
}

// One field's buffered values, laid out as the Arrow array they become. The validity
// bitmap appears with the first null, as the column builders keep it, so the bytes
// match whichever way the rows arrived.
struct PropWriter::Column {
  PropType::Kind kind;
  arrow::DataType type;
  std::size_t width = 0;  // bytes per fixed-width value; 0 for Boolean and texts
  std::int64_t length = 0;
  std::int64_t nulls = 0;
  std::vector<std::uint8_t> validity;
  std::vector<std::uint8_t> fixed;  // values; Boolean: bits
  std::vector<std::int64_t> offsets{0};
  std::vector<std::uint8_t> data;

  // Indexes must come in ascending order. Until the first null, present elements leave no trace,
  // which is why append_column may skip marking for a column without nulls.
  void mark(std::int64_t index, bool valid) {
    if (valid && nulls == 0) return;
    if (nulls == 0) {
      // First null: every earlier element was present.
      validity.assign(static_cast<std::size_t>(index / 8 + 1), 0);
      // For a first null at index 10 the bitmap gets two bytes: the first becomes 0xFF, the loop
      // sets bits 8 and 9, and bit 10 stays clear.
      std::memset(validity.data(), 0xFF, static_cast<std::size_t>(index / 8));
      for (std::int64_t i = index & ~std::int64_t{7}; i < index; ++i) validity[i >> 3] |= std::uint8_t(1u << (i & 7));
    }
    if (static_cast<std::size_t>(index >> 3) >= validity.size()) validity.resize(static_cast<std::size_t>(index >> 3) + 1, 0);
    if (valid) {
      validity[index >> 3] |= std::uint8_t(1u << (index & 7));
    } else {
      ++nulls;
    }
  }

  // The buffered values as an array; the column is left empty, with room for as many.
  arrow::Array take() {
    // The buffers move here without copying, and the array gets this block together with raw
    // pointers into it. The column can then fill again while the array is still being written.
    struct Parts {
      std::vector<std::uint8_t> validity, fixed, data;
      std::vector<std::int64_t> offsets;
    };
    auto h = std::make_shared<Parts>();
    const std::int64_t n = length;
    if (nulls > 0) {
      validity.resize(static_cast<std::size_t>((n + 7) / 8), 0);
      h->validity = std::move(validity);
    }
    h->fixed = std::move(fixed);
    h->offsets = std::move(offsets);
    h->data = std::move(data);
    const std::int64_t null_count = nulls;
    validity = {};
    fixed = {};
    fixed.reserve(h->fixed.size());
    // n texts need n + 1 offsets, so an empty column still starts with one 0.
    offsets = {0};
    offsets.reserve(h->offsets.size());
    data = {};
    data.reserve(h->data.size());
    length = 0;
    nulls = 0;
    const Parts& r = *h;
    // A null pointer stands for a column without nulls.
    const std::uint8_t* valid = r.validity.empty() ? nullptr : r.validity.data();
    if (kind == PropType::Kind::Utf8) {
      return arrow::Array::from_parts(type, n, null_count, h, valid, nullptr,
                                      reinterpret_cast<const std::uint8_t*>(r.offsets.data()), r.data.data());
    }
    return arrow::Array::from_parts(type, n, null_count, h, valid, r.fixed.data(), nullptr, nullptr);
  }
};

// A shard on its way to disk; gives the file's checksum.
struct PropWriter::Pending {
  std::string rel;
  threads::Task<DatasetResult<std::uint64_t>> sum;
};

namespace {

std::size_t fixed_width(PropType::Kind k) {
  using K = PropType::Kind;
  switch (k) {
    case K::I64:
    case K::U64:
    case K::F64:
    case K::Timestamp: return 8;
    case K::F32:
    case K::Categorical: return 4;
    case K::Bool:
    case K::Utf8: return 0;
  }
  return 0;
}

// There is no conversion between integers and floats: an F64 field refuses an I64 cell. Timestamps
// arrive as I64, and F32 fields take F64 cells that append_column narrows.
bool accepts(PropType::Kind field, PropValue::Kind cell) {
  using K = PropType::Kind;
  using C = PropValue::Kind;
  switch (field) {
    case K::Bool: return cell == C::Bool;
    case K::I64:
    case K::Timestamp: return cell == C::I64;
    case K::U64: return cell == C::U64;
    case K::F32:
    case K::F64: return cell == C::F64;
    case K::Utf8:
    case K::Categorical: return cell == C::Str;
  }
  return false;
}

// Must stay as strict as the checks in push_row, because append_column reads a non-null cell by
// the field's kind without testing it again.
bool refused(const FieldDef& f, const PropValue& cell) {
  if (cell.kind() == PropValue::Kind::Null) return !f.nullable;
  return !accepts(f.type.kind(), cell.kind());
}

DatasetError too_many_texts(const FieldDef& f) {
  return DatasetError::limit(fmt::format("more than {} distinct texts in field `{}`", kNullCode, f.name));
}

template <class T>
void put(std::uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// Appends rows [from, to) of one field; gives the row that could not be taken (a
// category beyond the code range), or `to`.
std::size_t append_column(PropWriter::Column& c, std::size_t field, std::optional<CategoryDict>& dict,
                          const RowCells& rows, std::size_t from, std::size_t to) {
  using K = PropType::Kind;
  // Writes only to this field's column and dictionary, which lets append_rows run it for several
  // fields at once.
  const std::size_t n = to - from;
  const std::int64_t first = c.length;
  // Rows are picked through an index list: with width 3, row index 4 and field 1, the cell is at 4
  // * 3 + 1 = 13.
  auto cell = [&](std::size_t k) -> const PropValue& { return rows.cells[rows.rows[k] * rows.width + field]; };
  std::size_t taken = n;
  bool any_null = false;
  if (c.kind == K::Bool) {
    // With 5 values held and 6 to come this gives (5 + 6 + 7) / 8 = 2 bytes. New bytes are zero,
    // so only true needs a bit set; false and null stay clear.
    c.fixed.resize(static_cast<std::size_t>((first + static_cast<std::int64_t>(n) + 7) / 8), 0);
    for (std::size_t k = 0; k < n; ++k) {
      const PropValue& v = cell(from + k);
      if (v.kind() == PropValue::Kind::Null) {
        any_null = true;
      } else if (v.as_bool()) {
        const std::int64_t i = first + static_cast<std::int64_t>(k);
        c.fixed[i >> 3] |= std::uint8_t(1u << (i & 7));
      }
    }
  } else if (c.kind == K::Utf8) {
    // Summing the sizes first lets the data buffer grow once.
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const PropValue& v = cell(from + k);
      if (v.kind() == PropValue::Kind::Str) bytes += v.as_str().size();
    }
    std::size_t at = c.data.size();
    c.data.resize(at + bytes);
    vectors::reserve_more(c.offsets, n);
    for (std::size_t k = 0; k < n; ++k) {
      const PropValue& v = cell(from + k);
      if (v.kind() == PropValue::Kind::Str) {
        std::string_view t = v.as_str();
        // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!t.empty()) std::memcpy(c.data.data() + at, t.data(), t.size());
        at += t.size();
      } else {
        any_null = true;
      }
      // A null repeats the previous offset: "ab", null, "c" end at 2, 2, 3. Only the bitmap tells
      // a null from an empty text.
      c.offsets.push_back(static_cast<std::int64_t>(at));
    }
  } else {
    const std::size_t w = c.width;
    const std::size_t at = c.fixed.size();
    c.fixed.resize(at + n * w);
    std::uint8_t* out = c.fixed.data() + at;
    for (std::size_t k = 0; k < n; ++k, out += w) {
      const PropValue& v = cell(from + k);
      if (v.kind() == PropValue::Kind::Null) {
        any_null = true;
        std::memset(out, 0, w);
        continue;
      }
      switch (c.kind) {
        case K::I64:
        case K::Timestamp: put(out, v.as_i64()); break;
        case K::U64: put(out, v.as_u64()); break;
        case K::F32: put(out, static_cast<float>(v.as_f64())); break;
        case K::F64: put(out, v.as_f64()); break;
        case K::Categorical:
          // The all-ones code reads back as null, so a text may not take it.
          if (dict->texts().size() >= kNullCode) {
            taken = k;
            break;
          }
          put(out, dict->code(v.as_str()));
          break;
        case K::Bool:
        case K::Utf8: break;
      }
      // The break in the categorical case leaves just the switch; this one ends the loop at the
      // row that found no code.
      if (taken != n) break;
    }
    if (taken != n) {
      // Drops the slots from the refused row on, so the buffer again matches the row count.
      c.fixed.resize(at + taken * w);
    }
  }
  // Once the column has a null, present values must be marked too, or their clear bits would read
  // as null.
  if (any_null || c.nulls > 0) {
    for (std::size_t k = 0; k < taken; ++k) {
      c.mark(first + static_cast<std::int64_t>(k), cell(from + k).kind() != PropValue::Kind::Null);
    }
  }
  c.length += static_cast<std::int64_t>(taken);
  return from + taken;
}

}  // namespace

PropWriter::PropWriter(std::string entity_path, std::vector<FieldDef> fields)
    : entity_path_(std::move(entity_path)), fields_(std::move(fields)) {
  schema_ = std::make_shared<const arrow::Schema>(arrow_schema(fields_));
  columns_.reserve(fields_.size());
  // Parallel to the fields; only categorical ones get a dictionary, and finish skips the empty
  // slots.
  dictionaries_.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const PropType::Kind k = fields_[i].type.kind();
    auto c = std::make_unique<Column>();
    c->kind = k;
    c->type = schema_->fields[i].type;
    c->width = fixed_width(k);
    columns_.push_back(std::move(c));
    if (k == PropType::Kind::Categorical) dictionaries_[i].emplace();
    // Tells append_rows that row sizes vary, so it cannot find the shard cut by division.
    if (k == PropType::Kind::Utf8) has_text_ = true;
  }
}

// The moves and the destructor are defined here because destroying the owned Column and Pending
// objects needs their complete types.
PropWriter::PropWriter(PropWriter&&) noexcept = default;
PropWriter& PropWriter::operator=(PropWriter&&) noexcept = default;
PropWriter::~PropWriter() {
  // Shards still being written finish before their folder can go.
  for (auto& p : pending_) {
    if (p->sum.valid()) p->sum.wait();
  }
}

DatasetResult<void> PropWriter::push_row(bundle::StagedDir& staged, std::span<const PropValue> cells) {
  if (cells.size() != fields_.size()) return fail(DatasetError::validation("property row width mismatch"));
  const std::uint32_t zero = 0;
  // A one-row view, so that single rows take the same path through append_column as bulk rows.
  const RowCells one{cells, cells.size(), {&zero, 1}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const FieldDef& f = fields_[i];
    const PropValue& cell = cells[i];
    if (cell.kind() == PropValue::Kind::Null) {
      if (!f.nullable) return fail(DatasetError::validation(fmt::format("null in non-nullable field `{}`", f.name)));
    } else if (!accepts(f.type.kind(), cell.kind())) {
      return fail(DatasetError::validation(
          fmt::format("value {} does not match type of `{}`", cell.debug_text(), f.name)));
    } else if (f.type.kind() == PropType::Kind::Utf8) {
      byte_estimate_ += cell.as_str().size() + 8;
    }
    if (append_column(*columns_[i], i, dictionaries_[i], one, 0, 1) != 1) return fail(too_many_texts(f));
  }
  // A row counts 8 bytes per cell, plus length and 8 for each text: two cells, one of them "abc",
  // give 16 + 3 + 8 = 27. append_rows must count alike, or the two paths would cut shards at
  // different rows.
  byte_estimate_ += 8 * cells.size();
  ++buffered_rows_;
  if (byte_estimate_ >= kShardBytes) return flush_shard(staged);
  return {};
}

std::size_t PropWriter::accepted_prefix(const RowCells& rows) const {
  const std::size_t n = rows.rows.size();
  if (n == 0) return 0;
  // With another width the cells cannot be matched to fields, so no row is accepted and push_rows
  // turns to push_row.
  if (rows.width != fields_.size()) return 0;
  std::atomic<std::size_t> first{n};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
    // A block that starts at or after a known refusal cannot lower the result.
    if (r.begin() >= first.load(std::memory_order_relaxed)) return;
    for (std::size_t k = r.begin(); k < r.end(); ++k) {
      const PropValue* c = rows.cells.data() + rows.rows[k] * rows.width;
      for (std::size_t j = 0; j < rows.width; ++j) {
        if (!refused(fields_[j], c[j])) continue;
        std::size_t seen = first.load(std::memory_order_relaxed);
        // Keeps the minimum: a failed exchange reloads seen, and the loop ends once k is stored or
        // a lower row is there. Blocks that find 5000 and 3000 leave 3000 in either order.
        while (k < seen && !first.compare_exchange_weak(seen, k)) {
        }
        return;
      }
    }
  });
  return first.load();
}

DatasetResult<void> PropWriter::push_rows(bundle::StagedDir& staged, const RowCells& rows) {
  const std::size_t n = rows.rows.size();
  std::size_t done = 0;
  while (done < n) {
    const RowCells rest{rows.cells, rows.width, rows.rows.subspan(done)};
    const std::size_t ok = accepted_prefix(rest);
    if (auto r = append_rows(staged, rest, ok); !r) return r;
    done += ok;
    if (done == n) break;
    // The refused row gives the refusal push_row gives.
    if (auto r = push_row(staged, rows.row(done)); !r) return r;
    ++done;
  }
  return {};
}

DatasetResult<void> PropWriter::append_rows(bundle::StagedDir& staged, const RowCells& rows, std::size_t count) {
  const std::uint64_t per_row = 8 * rows.width;
  std::size_t pos = 0;
  while (pos < count) {
    // Rows up to the one whose estimate reaches the shard size, as push_row cuts.
    std::size_t end = pos;
    std::uint64_t estimate = byte_estimate_;
    // Without fields, rows are only counted; this also keeps the division below from dividing by
    // zero.
    if (per_row == 0) {
      end = count;
    } else if (!has_text_) {
      // Rounds up so that the last row reaches the limit: 100 bytes left at 24 per row give (100 +
      // 23) / 24 = 5 rows. The estimate is below kShardBytes here, since reaching it flushes and
      // resets it to 0.
      const std::uint64_t room = (kShardBytes - estimate + per_row - 1) / per_row;
      end = pos + static_cast<std::size_t>(std::min<std::uint64_t>(room, count - pos));
      estimate += per_row * (end - pos);
    } else {
      while (end < count) {
        const PropValue* c = rows.cells.data() + rows.rows[end] * rows.width;
        estimate += per_row;
        for (std::size_t j = 0; j < rows.width; ++j) {
          if (columns_[j]->kind == PropType::Kind::Utf8 && c[j].kind() == PropValue::Kind::Str) {
            estimate += c[j].as_str().size() + 8;
          }
        }
        ++end;
        // Tested after the row is counted in, so each round takes at least one row.
        if (estimate >= kShardBytes) break;
      }
    }
    // Each task writes just its own slot, so no lock is needed.
    std::vector<std::size_t> stopped(fields_.size(), end);
    tbb::parallel_for(std::size_t{0}, fields_.size(), [&](std::size_t j) {
      stopped[j] = append_column(*columns_[j], j, dictionaries_[j], rows, pos, end);
    });
    std::size_t worst = 0;
    for (std::size_t j = 0; j < fields_.size(); ++j) {
      // The earliest row wins, and on a tie the lowest field, which is the order in which push_row
      // would meet them.
      if (stopped[j] < stopped[worst]) worst = j;
    }
    if (!fields_.empty() && stopped[worst] < end) return fail(too_many_texts(fields_[worst]));
    // Both totals must be set before flush_shard, which takes the batch's row count from
    // buffered_rows_ and then resets them.
    buffered_rows_ += end - pos;
    byte_estimate_ = estimate;
    if (byte_estimate_ >= kShardBytes) {
      if (auto r = flush_shard(staged); !r) return r;
    }
    pos = end;
  }
  return {};
}

DatasetResult<void> PropWriter::wait_pending(bundle::StagedDir& staged, std::size_t keep) {
  DatasetResult<void> first;
  while (pending_.size() > keep) {
    std::unique_ptr<Pending> p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    auto sum = p->sum.get();
    // After a failure the remaining tasks are still waited for, but their files are not recorded
    // and the first error is kept.
    if (!first) continue;
    if (!sum) {
      first = fail(std::move(sum.error()));
    } else if (auto r = staged.record_file(p->rel, *sum); !r) {
      first = std::move(r);
    }
  }
  return first;
}

DatasetResult<void> PropWriter::flush_shard(bundle::StagedDir& staged) {
  // With no shard yet, even zero rows are written, so a writer with fields leaves at least one
  // shard.
  if (buffered_rows_ == 0 && !shards_.empty()) return {};
  std::vector<arrow::Array> columns;
  columns.reserve(fields_.size());
  for (auto& c : columns_) columns.push_back(c->take());
  auto batch = arrow::RecordBatch::make(schema_, static_cast<std::int64_t>(buffered_rows_), std::move(columns));
  if (!batch) return fail(batch.error());
  std::string rel = shard_path(entity_path_, shards_.size());
  auto full = staged.file_path(rel);
  if (!full) return fail(full.error());
  // Two shards at most on their way, so the memory they hold stays bounded.
  if (auto r = wait_pending(staged, 1); !r) return r;
  auto p = std::make_unique<Pending>();
  p->rel = rel;
  // The task owns the path and the batch, so the writer can go on filling its columns. The hash is
  // taken from the file once it is written.
  p->sum = threads::run_or_here("shard-write", [path = std::move(*full), b = std::move(*batch)]() -> DatasetResult<std::uint64_t> {
    if (auto w = write_ipc_file(path, b); !w) return fail(std::move(w.error()));
    return bundle::hash_file(path);
  });
  pending_.push_back(std::move(p));
  // The start row is the total before this shard: shards of 100 and 40 rows are listed as (0, 100)
  // and (100, 40).
  shards_.push_back({rel, rows_written_, buffered_rows_});
  rows_written_ += buffered_rows_;
  buffered_rows_ = 0;
  byte_estimate_ = 0;
  return {};
}

DatasetResult<std::vector<ShardEntry>> PropWriter::finish(bundle::StagedDir& staged) && {
  if (!fields_.empty()) {
    if (auto r = flush_shard(staged); !r) return fail(r.error());
  }
  if (auto r = wait_pending(staged, 0); !r) return fail(r.error());
  // Row i of a dictionary file holds the text of code i.
  auto value_schema = std::make_shared<const arrow::Schema>(
      arrow::Schema{{arrow::Field{"value", arrow::DataType::large_utf8(), false}}});
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!dictionaries_[i]) continue;
    const auto& texts = dictionaries_[i]->texts();
    arrow::LargeStringBuilder b(static_cast<std::int64_t>(texts.size()));
    for (const auto& t : texts) b.append(t);
    auto batch = arrow::RecordBatch::make(value_schema, static_cast<std::int64_t>(texts.size()), {b.finish()});
    if (!batch) return fail(batch.error());
    std::string rel = dictionary_path(entity_path_, fields_[i].name);
    auto full = staged.file_path(rel);
    if (!full) return fail(full.error());
    if (auto w = write_ipc_file(*full, *batch); !w) return fail(w.error());
    if (auto r = staged.record_existing_file(rel); !r) return fail(r.error());
  }
  return std::move(shards_);
}

}  // namespace zorva::store::props
