#pragma once
// Node and edge ID columns, the sorted node index and lookups from text. IDs are
// texts, signed or unsigned 64-bit numbers, declared per entity; inside the engine
// nodes and edges are only row indices.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/array.h"
#include "zorva/store/bundle.h"
#include "zorva/store/schema.h"

namespace zorva::store::ids {

using schema::IdType;

// One ID value, borrowed from a column or from the caller's text.
class IdRef {
 public:
  enum class Kind : std::uint8_t { Str, I64, U64 };

  static IdRef str(std::string_view s) { return IdRef(Kind::Str, s.data(), s.size(), 0); }
  static IdRef i64(std::int64_t v) { return IdRef(Kind::I64, nullptr, 0, static_cast<std::uint64_t>(v)); }
  static IdRef u64(std::uint64_t v) { return IdRef(Kind::U64, nullptr, 0, v); }

  Kind kind() const { return kind_; }
  std::string_view as_str() const { return {ptr_, len_}; }
  std::int64_t as_i64() const { return static_cast<std::int64_t>(bits_); }
  std::uint64_t as_u64() const { return bits_; }

  // Same kind and same bytes or number; different kinds are simply unequal.
  friend bool operator==(const IdRef& a, const IdRef& b) {
    if (a.kind_ != b.kind_) return false;
    return a.kind_ == Kind::Str ? a.as_str() == b.as_str() : a.bits_ == b.bits_;
  }

 private:
  IdRef(Kind k, const char* p, std::size_t n, std::uint64_t bits) : kind_(k), ptr_(p), len_(n), bits_(bits) {}
  Kind kind_;
  const char* ptr_;
  std::size_t len_;
  std::uint64_t bits_;
};

// Negative, zero or positive: texts bytewise, numbers by value. Values of different
// kinds are never compared; doing so aborts as an internal error.
int compare(const IdRef& a, const IdRef& b);

// Texts decoded as UTF-8 (each invalid sequence shown as U+FFFD), numbers in decimal.
std::string id_text(const IdRef& id);

// The ID a text denotes under a declared type, or nothing (no trimming or folding).
std::optional<IdRef> parse_id(IdType type, std::string_view text);

// An open, read-only ID column; `Str` values point into its mappings.
struct IdColumn {
  IdType type = IdType::Utf8;
  array::TypedArray<std::uint64_t> offsets;  // utf8
  array::TypedArray<std::uint8_t> data;      // utf8
  array::TypedArray<std::int64_t> i64s;      // i64
  array::TypedArray<std::uint64_t> u64s;     // u64

  std::uint64_t size() const;
};

// Opens "{base}.off.u64" and "{base}.dat.u8", "{base}.i64" or "{base}.u64" under the
// bundle folder and checks the column against the expected count; text offsets must
// ascend so that every ID lies inside the data.
DatasetResult<IdColumn> open_column(const folder::Folder& bundle_dir, std::string_view base, IdType type,
                                    std::uint64_t expected);

// Opens "ids/node_sorted.u32": one entry per node, each below the node count.
DatasetResult<array::TypedArray<std::uint32_t>> open_sorted_index(const folder::Folder& bundle_dir,
                                                                  std::uint64_t node_count);

// The ID of a row; the row must be below the column's size.
IdRef id_at(const IdColumn& column, std::uint64_t row);

// The node index (an element of `sorted`) whose ID equals `id`, if any.
std::optional<std::uint32_t> binary_search(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                           const IdRef& id);
// Parses the text by the column's type and searches the sorted index. `likely_row`, when
// given, is checked before the search: a file written in node order finds each ID there.
std::optional<std::uint32_t> find_node(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                       std::string_view text, std::optional<std::uint64_t> likely_row = {});
// Text IDs: nodes whose ID begins with `text`, in ID order, at most `limit`.
// Integer IDs: the one node the text denotes, if any, whatever the limit.
std::vector<std::uint32_t> search_prefix(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                         std::string_view text, std::size_t limit);

struct DuplicatePair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(const DuplicatePair&, const DuplicatePair&) = default;
};
// The rows in ascending ID order, or the lowest two rows holding the smallest
// duplicated ID. The same for any number of threads.
using SortOutcome = std::variant<std::vector<std::uint32_t>, DuplicatePair>;
DatasetResult<SortOutcome> sort_index(const IdColumn& column);

// Writes one ID column during a build, row by row.
class IdWriter {
 public:
  static DatasetResult<IdWriter> create(bundle::StagedDir& staged, std::string_view base, IdType type);
  // Appends the next row's ID; its kind must match the declared type.
  DatasetResult<void> push(const IdRef& id);
  // Appends several rows' IDs; the same as push on each in turn.
  DatasetResult<void> push_many(std::span<const IdRef> ids);
  // Finishes the files and records them ("{base}.off.u64" before "{base}.dat.u8").
  DatasetResult<void> finish(bundle::StagedDir& staged);
  IdType type() const { return type_; }

 private:
  IdWriter(IdType t, std::string base) : type_(t), base_(std::move(base)) {}
  IdType type_;
  std::string base_;
  std::optional<array::ArrayWriter<std::uint64_t>> off_;
  std::optional<array::ArrayWriter<std::uint8_t>> dat_;
  std::optional<array::ArrayWriter<std::int64_t>> i64_;
  std::optional<array::ArrayWriter<std::uint64_t>> u64_;
  std::uint64_t total_ = 0;
};

}  // namespace zorva::store::ids
