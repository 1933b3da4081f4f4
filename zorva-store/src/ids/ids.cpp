/*
 * Stores, orders and looks up node and edge IDs, which are text or 64-bit integers, one type per
 * column. IdWriter writes a column into a staged bundle and open_column reads it back with its
 * structure checked. sort_index orders the row numbers by ID, and find_node and search_prefix rely
 * on that order to search without scanning the column. All of them share the order defined by
 * compare, so changing it would invalidate the sorted indexes already stored.
 */
#include "zorva/store/ids.h"
#include "zorva/base/utf8.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "array/guard.h"
#include "csr/parallel_scan.h"
#include "zorva/store/csr.h"

namespace zorva::store::ids {

namespace {

constexpr std::size_t kGrain = 65'536;

// IDs of different kinds have no common order, so reaching this is a programming error and ends
// the process.
[[noreturn]] void mixed_kinds() {
  std::fputs("internal error: comparing IDs of different declared types\n", stderr);
  std::abort();
}

// Accepts decimal digits only. Signs are left to parse_id, leading zeros are allowed, and a value
// too large for T gives no result.
template <class T>
std::optional<T> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string path_text(const std::filesystem::path& p) { return p.string(); }

}  // namespace

// Returns exactly -1, 0 or 1. Both IDs must be of the same kind. Text is ordered by its bytes, not
// by any locale.
int compare(const IdRef& a, const IdRef& b) {
  if (a.kind() != b.kind()) mixed_kinds();
  switch (a.kind()) {
    case IdRef::Kind::Str: {
      int c = a.as_str().compare(b.as_str());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case IdRef::Kind::I64:
      return a.as_i64() < b.as_i64() ? -1 : (a.as_i64() > b.as_i64() ? 1 : 0);
    case IdRef::Kind::U64:
      return a.as_u64() < b.as_u64() ? -1 : (a.as_u64() > b.as_u64() ? 1 : 0);
  }
  return 0;
}

// Integers are written in decimal, and parse_id turns that text back into the same value.
std::string id_text(const IdRef& id) {
  switch (id.kind()) {
    case IdRef::Kind::Str: {
      std::string out;
      out.reserve(id.as_str().size());
      utf8::append_lossy(out, id.as_str());
      return out;
    }
    case IdRef::Kind::I64:
      return fmt::format("{}", id.as_i64());
    case IdRef::Kind::U64:
      return fmt::format("{}", id.as_u64());
  }
  return {};
}

// Turns user text into an ID of the column's type, or nothing if it cannot be one. Any text is a
// valid text ID, the empty string included.
std::optional<IdRef> parse_id(IdType type, std::string_view text) {
  switch (type) {
    case IdType::Utf8:
      return IdRef::str(text);
    case IdType::I64: {
      bool negative = false;
      if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
      }
      // The sign is already removed, so a second one, as in +-5, is refused as a non-digit.
      // Parsing the magnitude as unsigned leaves room for the lowest int64 value, whose magnitude
      // does not fit in int64.
      auto magnitude = parse_digits<std::uint64_t>(text);
      if (!magnitude) return std::nullopt;
      constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (negative) {
        // The negative range reaches one further than the positive: -9223372036854775808 is
        // accepted, while the same digits without the minus are not.
        if (*magnitude > kMaxPos + 1) return std::nullopt;
        // Unsigned negation wraps to the two's complement pattern, so the lowest value needs no
        // special case. The input -0 gives 0.
        return IdRef::i64(static_cast<std::int64_t>(0 - *magnitude));
      }
      if (*magnitude > kMaxPos) return std::nullopt;
      return IdRef::i64(static_cast<std::int64_t>(*magnitude));
    }
    case IdType::U64: {
      if (!text.empty() && text[0] == '+') text.remove_prefix(1);
      auto v = parse_digits<std::uint64_t>(text);
      if (!v) return std::nullopt;
      return IdRef::u64(*v);
    }
  }
  return std::nullopt;
}

std::uint64_t IdColumn::size() const {
  switch (type) {
    case IdType::Utf8:
      // Text columns hold one more offset than IDs, so 4 offsets mean 3 IDs. An empty array is
      // handled apart because 0 - 1 would wrap.
      return offsets.count() == 0 ? 0 : offsets.count() - 1;
    case IdType::I64:
      return i64s.count();
    case IdType::U64:
      return u64s.count();
  }
  return 0;
}

IdRef id_at(const IdColumn& column, std::uint64_t row) {
  switch (column.type) {
    case IdType::Utf8: {
      const auto data = column.data.values();
      // The ID's bytes lie between offsets row and row + 1 of the shared data array.
      const auto text = csr::row_of(data, csr::row_bounds(column.offsets, row, data.size()));
      return IdRef::str(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    case IdType::I64:
      return IdRef::i64(column.i64s[row]);
    case IdType::U64:
      return IdRef::u64(column.u64s[row]);
  }
  return IdRef::u64(0);
}

// Opens the files of the given type and refuses a column that does not hold exactly `expected`
// IDs.
DatasetResult<IdColumn> open_column(const folder::Folder& bundle_dir, std::string_view base, IdType type,
                                    std::uint64_t expected) {
  IdColumn col;
  col.type = type;
  const std::string b(base);
  switch (type) {
    case IdType::Utf8: {
      auto off = array::open<std::uint64_t>(bundle_dir, b + ".off.u64");
      if (!off) return fail(std::move(off.error()));
      auto dat = array::open<std::uint8_t>(bundle_dir, b + ".dat.u8");
      if (!dat) return fail(std::move(dat.error()));
      // The first test guards expected + 1, which would wrap to 0 at the largest value. The count
      // must be nonzero before back() is called, and the last offset must equal the number of data
      // bytes.
      if (expected == std::numeric_limits<std::uint64_t>::max() || off->count() != expected + 1 || off->count() == 0 ||
          off->values().back() != dat->count()) {
        return fail(DatasetError::format(fmt::format("{}: ID offsets inconsistent with data", path_text(off->path()))));
      }
      // Ascending offsets ending at the data length keep every ID inside the data.
      auto o = off->values();
      auto bad = csr::detail::first_bad(o.size() - 1, kGrain, [&](std::size_t i) { return o[i] > o[i + 1]; });
      if (bad) {
        return fail(
            DatasetError::format(fmt::format("{}: ID offsets decrease at row {}", path_text(off->path()), *bad)));
      }
      col.offsets = std::move(*off);
      col.data = std::move(*dat);
      break;
    }
    case IdType::I64: {
      auto a = array::open<std::int64_t>(bundle_dir, b + ".i64");
      if (!a) return fail(std::move(a.error()));
      col.i64s = std::move(*a);
      break;
    }
    case IdType::U64: {
      auto a = array::open<std::uint64_t>(bundle_dir, b + ".u64");
      if (!a) return fail(std::move(a.error()));
      col.u64s = std::move(*a);
      break;
    }
  }
  // For integer columns this is the only length check; text columns have already been matched
  // through their offsets.
  if (col.size() != expected) {
    const std::filesystem::path& file = col.offsets.present() ? col.offsets.path()
                                        : col.i64s.present()   ? col.i64s.path()
                                                               : col.u64s.path();
    return fail(DatasetError::format(fmt::format("{}: {} IDs, expected {}", path_text(file), col.size(), expected)));
  }
  return col;
}

DatasetResult<array::TypedArray<std::uint32_t>> open_sorted_index(const folder::Folder& bundle_dir,
                                                                  std::uint64_t node_count) {
  auto idx = array::open<std::uint32_t>(bundle_dir, "ids/node_sorted.u32");
  if (!idx) return fail(std::move(idx.error()));
  if (idx->count() != node_count)
    return fail(DatasetError::format(fmt::format("{}: node ID index has wrong length", path_text(idx->path()))));
  auto v = idx->values();
  // Every entry is a row number, so it must be below the node count for lookups to stay inside the
  // column. The order of the entries is not tested here; the audit in verify.cpp does that.
  auto bad = csr::detail::first_at_or_above(v, node_count, kGrain);
  if (bad) {
    return fail(DatasetError::format(fmt::format("{}: entry {} at position {} is not below the node count {}",
                                                 path_text(idx->path()), v[*bad], *bad, node_count)));
  }
  return std::move(*idx);
}

// `sorted` must list rows in ascending ID order, and `id` must be of the column's kind.
std::optional<std::uint32_t> binary_search(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                           const IdRef& id) {
  if (sorted.empty()) return std::nullopt;
  std::size_t s = 0, m = sorted.size();
  // If the ID is present, its position stays within the m entries from s. With 5 entries and the
  // match at position 3, s goes 0, 2, 3 while m goes 5, 3, 2, 1. Equality moves s forward, and the
  // single entry left is compared once more after the loop.
  while (m > 1) {
    std::size_t h = m / 2;
    if (compare(id_at(column, sorted[s + h]), id) <= 0) s += h;
    m -= h;
  }
  if (id_at(column, sorted[s]) == id) return sorted[s];
  return std::nullopt;
}

std::optional<std::uint32_t> find_node(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                       std::string_view text, std::optional<std::uint64_t> likely_row) {
  auto id = parse_id(column.type, text);
  if (!id) return std::nullopt;
  // The hint is a row, not a position in the index. It is used only if that row really holds the
  // ID, so a wrong hint costs one comparison and never changes the answer. The length of the index
  // serves as the row count.
  if (likely_row && *likely_row < sorted.size() && id_at(column, *likely_row) == *id)
    return static_cast<std::uint32_t>(*likely_row);
  return binary_search(column, sorted, *id);
}

std::vector<std::uint32_t> search_prefix(const IdColumn& column, std::span<const std::uint32_t> sorted,
                                         std::string_view text, std::size_t limit) {
  std::vector<std::uint32_t> out;
  if (column.type != IdType::Utf8) {
    // An integer ID names at most one node; the limit only bounds prefix matches.
    if (auto hit = find_node(column, sorted, text)) out.push_back(*hit);
    return out;
  }
  if (limit == 0) return out;
  // Lower bound: the first position whose ID is not less than the text.
  std::size_t lo = 0, len = sorted.size();
  // For a, ab, b and the text ab, position 1 is not less, so len becomes 1; then a is less, so lo
  // becomes 1 and the search ends.
  while (len > 0) {
    std::size_t h = len / 2;
    if (id_at(column, sorted[lo + h]).as_str() < text) {
      lo += h + 1;
      len -= h + 1;
    } else {
      len = h;
    }
  }
  // IDs sharing a prefix are contiguous in byte order, so the first one without it ends the scan.
  // Empty text matches everything and returns the first `limit` rows in ID order.
  for (std::size_t p = lo; p < sorted.size() && out.size() < limit; ++p) {
    if (!id_at(column, sorted[p]).as_str().starts_with(text)) break;
    out.push_back(sorted[p]);
  }
  return out;
}

namespace {
DatasetResult<SortOutcome> sort_index_impl(const IdColumn& column) {
  const std::uint64_t n = column.size();
  // Rows are stored as 32-bit numbers, so a longer column could not be indexed.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return fail(DatasetError::limit(
        fmt::format("{} IDs exceed the limit of {} for a sorted index", n, std::numeric_limits<std::uint32_t>::max())));
  }
  std::vector<std::uint32_t> perm(static_cast<std::size_t>(n));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, perm.size(), kGrain), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) perm[i] = static_cast<std::uint32_t>(i);
  });
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    int c = compare(id_at(column, a), id_at(column, b));
    // Breaking ties by row makes the order total, so the result does not depend on how the
    // parallel sort divides its work.
    return c < 0 || (c == 0 && a < b);
  };
  tbb::parallel_sort(perm.begin(), perm.end(), less);
  if (perm.size() >= 2) {
    // After sorting, equal IDs are adjacent, so comparing neighbours finds any duplicate. If rows
    // 4 and 9 are the only ones sharing an ID, the outcome is the pair 4, 9, lower row first. A
    // duplicate is a regular outcome, not an error.
    auto dup = csr::detail::first_bad(
        perm.size() - 1, kGrain, [&](std::size_t p) { return id_at(column, perm[p]) == id_at(column, perm[p + 1]); });
    if (dup) return SortOutcome(DuplicatePair{perm[*dup], perm[*dup + 1]});
  }
  return SortOutcome(std::move(perm));
}
}  // namespace

DatasetResult<SortOutcome> sort_index(const IdColumn& column) {
  return store::detail::guarded("the sorted ID index", [&] { return sort_index_impl(column); });
}

// Creates the files for the given type only, under the same suffixes that open_column expects.
DatasetResult<IdWriter> IdWriter::create(bundle::StagedDir& staged, std::string_view base, IdType type) {
  IdWriter w(type, std::string(base));
  const std::string b(base);
  switch (type) {
    case IdType::Utf8: {
      auto off_path = staged.file_path(b + ".off.u64");
      if (!off_path) return fail(std::move(off_path.error()));
      auto off = array::ArrayWriter<std::uint64_t>::create(*off_path);
      if (!off) return fail(std::move(off.error()));
      // The leading 0 is where the first ID starts; push then adds each ID's end. The IDs ab and c
      // give offsets 0, 2, 3 over the data abc.
      if (auto r = off->push(0); !r) return fail(std::move(r.error()));
      w.off_.emplace(std::move(*off));
      auto dat_path = staged.file_path(b + ".dat.u8");
      if (!dat_path) return fail(std::move(dat_path.error()));
      auto dat = array::ArrayWriter<std::uint8_t>::create(*dat_path);
      if (!dat) return fail(std::move(dat.error()));
      w.dat_.emplace(std::move(*dat));
      break;
    }
    case IdType::I64: {
      auto path = staged.file_path(b + ".i64");
      if (!path) return fail(std::move(path.error()));
      auto a = array::ArrayWriter<std::int64_t>::create(*path);
      if (!a) return fail(std::move(a.error()));
      w.i64_.emplace(std::move(*a));
      break;
    }
    case IdType::U64: {
      auto path = staged.file_path(b + ".u64");
      if (!path) return fail(std::move(path.error()));
      auto a = array::ArrayWriter<std::uint64_t>::create(*path);
      if (!a) return fail(std::move(a.error()));
      w.u64_.emplace(std::move(*a));
      break;
    }
  }
  return w;
}

DatasetResult<void> IdWriter::push(const IdRef& id) {
  // Indexed by the numeric value of type_, so the entries must stay in the order of the IdType
  // enumerators. push_many has the same table.
  static constexpr IdRef::Kind kKinds[] = {IdRef::Kind::Str, IdRef::Kind::I64, IdRef::Kind::U64};
  if (id.kind() != kKinds[static_cast<int>(type_)]) {
    return fail(DatasetError::validation("ID type does not match declared ID type"));
  }
  switch (type_) {
    case IdType::Utf8: {
      auto s = id.as_str();
      if (auto r = dat_->extend(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())); !r) return r;
      // total_ is the end of the data written so far, so it has to grow before it is pushed as
      // this ID's end offset.
      total_ += s.size();
      return off_->push(total_);
    }
    case IdType::I64:
      return i64_->push(id.as_i64());
    case IdType::U64:
      return u64_->push(id.as_u64());
  }
  return {};
}

// Stops at the first ID of another kind and fails, but only after writing those before it. A
// caller that passes the same span again would therefore store those rows twice.
DatasetResult<void> IdWriter::push_many(std::span<const IdRef> ids) {
  static constexpr IdRef::Kind kKinds[] = {IdRef::Kind::Str, IdRef::Kind::I64, IdRef::Kind::U64};
  const IdRef::Kind kind = kKinds[static_cast<int>(type_)];
  std::size_t ok = 0;
  while (ok < ids.size() && ids[ok].kind() == kind) ++ok;
  // Numbers go out as one slice; the rows before a refused ID are still written.
  switch (type_) {
    case IdType::Utf8:
      for (std::size_t i = 0; i < ok; ++i)
        if (auto r = push(ids[i]); !r) return r;
      break;
    case IdType::I64: {
      std::vector<std::int64_t> v(ok);
      for (std::size_t i = 0; i < ok; ++i) v[i] = ids[i].as_i64();
      if (auto r = i64_->extend(v); !r) return r;
      break;
    }
    case IdType::U64: {
      std::vector<std::uint64_t> v(ok);
      for (std::size_t i = 0; i < ok; ++i) v[i] = ids[i].as_u64();
      if (auto r = u64_->extend(v); !r) return r;
      break;
    }
  }
  if (ok < ids.size()) return fail(DatasetError::validation("ID type does not match declared ID type"));
  return {};
}

// Closes each writer and records its checksum with the staged folder under the same name create
// used. For text the offsets are recorded before the data, so a failure on the data leaves the
// offsets already recorded.
DatasetResult<void> IdWriter::finish(bundle::StagedDir& staged) {
  auto done = [&](auto& writer, const std::string& rel) -> DatasetResult<void> {
    auto sum = writer->finish();
    if (!sum) return fail(std::move(sum.error()));
    return staged.record_file(rel, *sum);
  };
  switch (type_) {
    case IdType::Utf8:
      if (auto r = done(off_, base_ + ".off.u64"); !r) return r;
      return done(dat_, base_ + ".dat.u8");
    case IdType::I64:
      return done(i64_, base_ + ".i64");
    case IdType::U64:
      return done(u64_, base_ + ".u64");
  }
  return {};
}

}  // namespace zorva::store::ids
