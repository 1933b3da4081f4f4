#pragma once
// What the writers of property tables share (the XML export, the window's CSV tables):
// the shards a chunk of rows reads, opened once and kept until the next chunk is planned,
// and what a cell's text takes, found without making it, so that each chunk is sized by
// the bytes its cells hold rather than by its count of rows.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/arrow/array.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::props {
struct PropTable;
}

namespace zorva::import::table_chunks {

// What a chunk holds while it is written at most, unless one row alone holds more: a chunk
// of long texts has fewer rows.
inline constexpr std::uint64_t kChunkBytes = std::uint64_t{64} << 20;
// A number's text at most: integers take twenty characters.
inline constexpr std::size_t kIntegerText = 20;
// A float's text at most, in positional notation ("INF" and "NaN" within it).
std::size_t float_text_bound(double v);

struct CellSize {
  std::uint64_t raw = 0, escaped = 0;
};
// The length of a text as a writer writes it (its escapes, its quotes).
using EscapedSize = std::size_t (*)(std::string_view);
// What cell `i` takes read (the value reader's text) and written (`escaped` of that text;
// a number's length at most): nothing for a null.
CellSize cell_size(const store::arrow::Array& a, std::int64_t i, const std::vector<std::string>* dict,
                   EscapedSize escaped);

// The value reader's text of cell `i` (store::props::cell_text): a view into the shard or
// the dictionary for a text, else made in `scratch`; none for a null.
std::optional<std::string_view> cell_view(const store::arrow::Array& a, std::int64_t i,
                                          const std::vector<std::string>* dict, std::string& scratch);

// A fresh string of `size` bytes' room: one kept from a larger chunk would hold more than
// the chunk being written was admitted for.
void make_room(std::string& s, std::size_t size);

// A shard with every column a writer reads, mapped.
struct LoadedShard {
  std::size_t index = static_cast<std::size_t>(-1);
  std::vector<store::arrow::RecordBatch> batches;
  std::vector<std::uint64_t> starts;  // first row of each batch
  bool used = false;                  // by the chunk planned last

  // The batch holding a table row and the row's place in it; none past the last batch.
  std::optional<std::pair<const store::arrow::RecordBatch*, std::int64_t>> at(std::uint64_t row) const;
};

// The shards the rows of a chunk are in: requests in row order open each shard once, and
// its schema is parsed once for all the columns read.
class ShardRows {
 public:
  // `projection`: the schema positions of the columns read. What reading a shard copies
  // (compressed or misaligned columns) is admitted in `memory` while the shard is open.
  ShardRows(const store::props::PropTable& table, std::vector<int> projection,
            store::arrow::ipc::CopyBudget memory = {});

  // Before a chunk is planned: no open shard is used by it yet.
  void begin_chunk();
  // The batch and place of `row` (opening its shard), none for a row with no shard or past
  // the last batch; errors are the shard reader's.
  DatasetResult<std::optional<std::pair<const store::arrow::RecordBatch*, std::int64_t>>> at(std::uint64_t row);
  // The shard `index`, opened unless it is open already; marked as used by this chunk.
  DatasetResult<const LoadedShard*> shard(std::size_t index);
  // Once a chunk is planned: the shards no row of it is in are let go.
  void end_plan();

 private:
  const store::props::PropTable& table_;
  std::vector<int> projection_;
  store::arrow::ipc::CopyBudget memory_;
  // Only push_back while a chunk is planned: the shard being read stays where it is.
  std::deque<LoadedShard> loaded_;
  const LoadedShard* current_ = nullptr;
  std::uint64_t lo_ = 1, hi_ = 0;  // rows of current_, empty when none
};

}  // namespace zorva::import::table_chunks
