/*
 * Sizes and reads table cells as text, and finds the record batch that holds a given table row.
 * ShardRows opens a shard when a row in it is first asked for and keeps it, so that planning a
 * chunk and then writing it can share the loaded data. The calls go begin_chunk, then at for the
 * rows planned, then end_plan, which drops the shards that the plan did not touch.
 */
#include "zorva/import/table_chunks.h"

#include <algorithm>

#include "zorva/base/format.h"
#include "zorva/store/props.h"

namespace zorva::import::table_chunks {

namespace arrow = store::arrow;

std::size_t float_text_bound(double v) { return format::positional_float_bound(v); }

CellSize cell_size(const arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict, EscapedSize escaped) {
  if (i < 0 || i >= a.length() || a.is_null(i)) return {};
  const auto text = [&](std::string_view t) { return CellSize{t.size(), escaped(t)}; };
  // Digits, signs and the letters of a number need no escaping, so both sizes are the same.
  const auto number = [](std::uint64_t n) { return CellSize{n, n}; };
  switch (a.type().id) {
    // Five is the length of "false", the longer of the two words.
    case arrow::TypeId::Boolean: return number(5);
    case arrow::TypeId::Int64:
    case arrow::TypeId::Timestamp:
    case arrow::TypeId::UInt64: return number(kIntegerText);
    case arrow::TypeId::Float32: return number(float_text_bound(a.values<float>()[i]));
    case arrow::TypeId::Float64: return number(float_text_bound(a.values<double>()[i]));
    case arrow::TypeId::UInt32: {
      const std::uint32_t code = a.values<std::uint32_t>()[i];
      // A code outside the dictionary breaks out to cell_text instead of indexing past the end.
      if (dict != nullptr && code < dict->size()) return text((*dict)[code]);
      break;
    }
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8: return text(a.text(i));
    default: break;
  }
  const auto t = store::props::cell_text(a, i, dict);
  return t ? text(*t) : CellSize{};
}

// The view borrows from the array, the dictionary or `scratch`, so it lasts no longer than its
// source, and a later call with the same `scratch` may overwrite it.
std::optional<std::string_view> cell_view(const arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict,
                                          std::string& scratch) {
  if (i < 0 || i >= a.length() || a.is_null(i)) return std::nullopt;
  switch (a.type().id) {
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8: return a.text(i);
    case arrow::TypeId::UInt32: {
      const std::uint32_t code = a.values<std::uint32_t>()[i];
      if (dict != nullptr && code < dict->size()) return std::string_view((*dict)[code]);
      break;
    }
    default: break;
  }
  auto text = store::props::cell_text(a, i, dict);
  if (!text) return std::nullopt;
  scratch = std::move(*text);
  return std::string_view(scratch);
}

void make_room(std::string& s, std::size_t size) {
  // clear() keeps the capacity, so a larger block is given back first and the reserve below starts
  // from an empty string.
  if (s.capacity() > size) std::string().swap(s);
  s.clear();
  s.reserve(size);
}

std::optional<std::pair<const arrow::RecordBatch*, std::int64_t>> LoadedShard::at(std::uint64_t row) const {
  // Takes the last batch starting at or before the row. With starts 100 and 150 and 50 and 30
  // rows, row 150 gives offset 0 of the second batch, while rows 99 and 180 give none.
  auto it = std::upper_bound(starts.begin(), starts.end(), row);
  if (it == starts.begin()) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(it - starts.begin()) - 1;
  if (row >= starts[k] + static_cast<std::uint64_t>(batches[k].num_rows)) return std::nullopt;
  return std::pair{&batches[k], static_cast<std::int64_t>(row - starts[k])};
}

ShardRows::ShardRows(const store::props::PropTable& table, std::vector<int> projection,
                     store::arrow::ipc::CopyBudget memory)
    : table_(table), projection_(std::move(projection)), memory_(std::move(memory)) {}

void ShardRows::begin_chunk() {
  for (LoadedShard& ls : loaded_) ls.used = false;
  current_ = nullptr;
  // With lo_ 1 and hi_ 0 no row is in range, so the next at() must look its shard up and mark it
  // used.
  lo_ = 1;
  hi_ = 0;
}

DatasetResult<std::optional<std::pair<const arrow::RecordBatch*, std::int64_t>>> ShardRows::at(std::uint64_t row) {
  if (row < lo_ || row >= hi_) {
    current_ = nullptr;
    lo_ = 1;
    hi_ = 0;
    if (auto s = table_.shard_of(row)) {
      auto got = shard(*s);
      if (!got) return fail(std::move(got.error()));
      current_ = *got;
      lo_ = table_.shards[*s].row_start;
      hi_ = lo_ + table_.shards[*s].rows;
    }
  }
  if (current_ == nullptr) return std::nullopt;
  return current_->at(row);
}

DatasetResult<const LoadedShard*> ShardRows::shard(std::size_t index) {
  for (LoadedShard& ls : loaded_) {
    if (ls.index != index) continue;
    ls.used = true;
    return &ls;
  }
  auto batches = store::props::open_table_shard(table_, index, projection_, memory_);
  if (!batches) return fail(std::move(batches.error()));
  LoadedShard& ls = loaded_.emplace_back();
  ls.index = index;
  ls.used = true;
  ls.batches = std::move(*batches);
  std::uint64_t start = table_.shards[index].row_start;
  for (const auto& b : ls.batches) {
    ls.starts.push_back(start);
    start += static_cast<std::uint64_t>(b.num_rows);
  }
  return &ls;
}

void ShardRows::end_plan() {
  // Erasing can move or destroy the entry that current_ points to, hence the reset after it.
  std::erase_if(loaded_, [](const LoadedShard& ls) { return !ls.used; });
  current_ = nullptr;
  lo_ = 1;
  hi_ = 0;
}

}  // namespace zorva::import::table_chunks
