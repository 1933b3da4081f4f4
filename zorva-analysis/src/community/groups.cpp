/*
 * Turns a text naming a node property or a stored analysis column into one group code per node and
 * a name per group. resolve picks the source: from_property reads the dataset's own values,
 * from_column a saved result, and both check that the codes stay within the names. resolve_bytes
 * follows the same choice to estimate the memory beforehand and returns 0 where it finds nothing
 * to measure. The helpers at the end make codes and names from plain numbers.
 */
#include "zorva/analysis/community/groups.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "community/leiden_engine.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/view.h"
#include "zorva/store/props.h"
#include "zorva/store/schema.h"

namespace zorva::analysis::groups {

namespace {

using view::kNone;

DatasetError invalid(std::string message) { return DatasetError::validation(std::move(message)); }

// Empty when there are no codes or all of them are kNone, which callers must tell apart from a
// largest code of 0.
std::optional<std::uint32_t> largest_code(std::span<const std::uint32_t> codes) {
  std::optional<std::uint32_t> largest;
  for (std::uint32_t c : codes)
    if (c != kNone && (!largest || c > *largest)) largest = c;
  return largest;
}

// Every caller sizes its per-group arrays by the names, so no code may reach past them.
DatasetResult<void> check_codes(std::span<const std::uint32_t> codes, std::size_t names, std::string_view text) {
  const auto largest = largest_code(codes);
  if (largest && *largest >= names)
    return fail(invalid(fmt::format("`{}` has the group code {} but only {} group names", text, *largest, names)));
  return {};
}

// The upper bound is 2^63, which a double holds exactly while 2^63 - 1 is not representable; hence
// >= above and < below. NaN fails both tests and would reach the cast, so callers filter it out
// first.
std::int64_t saturate_i64(double v) {
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// With a dictionary the stored numbers already are codes and its entries the names. Without one,
// the distinct integers are sorted and each node gets the position of its value.
DatasetResult<NodeGroups> from_property(const store::dataset::Dataset& ds, std::size_t field, const std::string& name,
                                        const store::arrow::ipc::CopyBudget& memory) {
  using K = store::schema::PropType::Kind;
  const K kind = ds.manifest.nodes.fields[field].type.kind();
  if (kind != K::Bool && kind != K::I64 && kind != K::U64 && kind != K::Categorical)
    return fail(invalid(fmt::format("`{}` is not categorical; group by a categorical property or a partition", name)));
  auto values = store::props::numeric_values(ds.node_props, field, memory);
  if (!values) return fail(values.error());
  const std::size_t n = ds.node_count();
  NodeGroups g;
  // The dictionary list can be shorter than the field list, so the index is checked before use.
  const auto& dict = field < ds.node_props.dictionaries.size() ? ds.node_props.dictionaries[field] : nullptr;
  if (dict) {
    g.names = *dict;
    g.codes = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t v) {
      const double x = (*values)[v];
      if (std::isnan(x)) return kNone;
      // Clamping keeps the conversion defined for values outside the 32-bit range. A code that is
      // too large is then caught by check_codes below.
      return static_cast<std::uint32_t>(std::clamp(x, 0.0, 4294967295.0));
    });
    if (auto ok = check_codes(g.codes, g.names.size(), name); !ok) return fail(ok.error());
  } else {
    std::vector<std::int64_t> distinct = integer_codes(*values);
    // value_code searches by bisection, so the list must be sorted and free of duplicates. Values
    // 7, -3, 7, 0 give {-3, 0, 7}, codes 2, 0, 2, 1 and the names "-3", "0", "7".
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    g.codes = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t v) { return value_code((*values)[v], distinct); });
    g.names = decimal_names(distinct);
  }
  return g;
}

// The names depend on the column's kind: a category brings its own, a mask has two, and a
// partition gets numbered ones.
DatasetResult<NodeGroups> from_column(const store::dataset::Dataset& ds, std::string_view ref, std::string_view text) {
  const auto [result_name, column_name] = result::split_column_ref(ref);
  // Read in place: the codes are all that is kept of the column.
  auto opened = result::map_column(ds, result_name, column_name);
  if (!opened) return fail(opened.error());
  const result::ColumnMeta& meta = opened->meta;
  if (meta.entity != result::EntityKind::Node || std::holds_alternative<result::Numeric>(meta.kind))
    return fail(invalid(fmt::format("`{}` is not a node partition or category", text)));
  // Only the unsigned element types yield codes; a node column stored as i64 or a float type is
  // refused here.
  auto codes = column::to_u32_codes(opened->data);
  if (!codes) return fail(invalid(fmt::format("`{}` has no integer codes", text)));

  const auto largest = largest_code(*codes);
  NodeGroups g;
  if (const auto* cat = std::get_if<result::Categorical>(&meta.kind)) {
    g.names = cat->names;
  } else if (std::holds_alternative<result::Mask>(meta.kind)) {
    g.names = {"no", "yes"};
  } else {
    // Names are made per code up to the largest one, so that code must be a plausible group.
    if (largest && *largest >= ds.node_count())
      return fail(invalid(fmt::format("`{}` has the group code {}, not below the node count {}", text, *largest,
                                      ds.node_count())));
    // A largest code of 4 needs the five names #0 to #4. Without a single code there are no names.
    g.names = numbered_names(0, largest ? *largest + 1 : 0, meta.name);
  }
  // Catches what the kinds above leave open: a category code past its names or a mask value other
  // than 0 and 1.
  if (auto ok = check_codes(*codes, g.names.size(), text); !ok) return fail(ok.error());
  g.codes = std::move(*codes);
  return g;
}

constexpr std::uint64_t kCodeBytes = sizeof(std::uint32_t);

// Numbers read, then distinct integers sorted, then codes, then a decimal name for each
// distinct one (at most one a value, each past the string's inline room).
std::uint64_t property_bytes(const store::dataset::Dataset& ds, std::size_t field) {
  using K = store::schema::PropType::Kind;
  const std::uint64_t n = ds.node_count();
  const K kind = ds.manifest.nodes.fields[field].type.kind();
  // from_property refuses these kinds before it reads the values, so there is nothing to count.
  if (kind != K::Bool && kind != K::I64 && kind != K::U64 && kind != K::Categorical) return 0;
  const std::uint64_t numbers = n * sizeof(double) + n * kCodeBytes;
  const auto& dict = field < ds.node_props.dictionaries.size() ? ds.node_props.dictionaries[field] : nullptr;
  if (dict) return numbers + result::names_bytes(*dict);
  // A Bool property has at most two distinct values, hence two names; any other may have a
  // different one per node.
  const std::uint64_t names = kind == K::Bool ? std::min<std::uint64_t>(n, 2) : n;
  // 21 is the longest i64 text, the 20 characters of -9223372036854775808, and its terminator.
  return numbers + n * sizeof(std::int64_t) + names * (sizeof(std::string) + 21);
}

// Reads the metadata alone. A result that can't be opened and a missing column both give nullopt,
// so an estimate falls to 0 and the error is left to resolve.
std::optional<result::ColumnMeta> stored_column(const store::dataset::Dataset& ds, std::string_view ref) {
  const auto [result_name, column_name] = result::split_column_ref(ref);
  auto meta = result::open_meta(ds, result_name);
  if (!meta) return std::nullopt;
  const result::ColumnMeta* column = result::find_column(*meta, column_name);
  if (!column) return std::nullopt;
  return *column;
}

std::uint64_t codes_of_length(std::uint64_t len) {
  // The length is capped before the multiplication, so a huge length in the metadata can't wrap to
  // a small estimate.
  return std::min(len, std::numeric_limits<std::uint64_t>::max() / 8) * kCodeBytes;
}

std::uint64_t column_bytes(const store::dataset::Dataset& ds, std::string_view ref) {
  const auto column = stored_column(ds, ref);
  if (!column || column->entity != result::EntityKind::Node) return 0;
  const std::uint64_t codes = codes_of_length(column->len);
  // The names: a category's twice (the column's metadata and the groups' copy), a
  // partition's one per code up to its largest, which only its values tell.
  if (const auto* cat = std::get_if<result::Categorical>(&column->kind)) return codes + 2 * result::names_bytes(cat->names);
  if (!std::holds_alternative<result::Partition>(column->kind)) return codes;
  const auto [result_name, column_name] = result::split_column_ref(ref);
  auto mapped = result::map_column(ds, result_name, column_name);
  if (!mapped) return codes;
  const std::uint64_t top = std::visit(
      [](const auto& a) {
        using T = std::remove_cv_t<typename decltype(a.values())::element_type>;
        std::uint64_t most = 0;
        // Signed and floating values leave the result at 0, matching to_u32_codes, which gives no
        // codes for them.
        if constexpr (std::is_unsigned_v<T>)
          for (const T v : a.values())
            if (std::uint64_t{v} < 4294967295ull) most = std::max<std::uint64_t>(most, std::uint64_t{v} + 1);
        return most;
      },
      mapped->data);
  // from_column refuses a largest code at or above the node count, so more names than nodes are
  // never made.
  const std::uint64_t names = std::min<std::uint64_t>(top, ds.node_count());
  // Every name is "<column> #k", none longer than the last.
  const std::uint64_t one = sizeof(std::string) + fmt::format("{} #{}", column->name, names).size() + 1;
  return codes + names * one;
}

}  // namespace

std::uint64_t codes_bytes(const store::dataset::Dataset& ds, std::string_view ref) {
  const auto column = stored_column(ds, ref);
  return column ? codes_of_length(column->len) : 0;
}

// Must take the same branches as resolve, otherwise the estimate describes another source than the
// one read.
std::uint64_t resolve_bytes(const store::dataset::Dataset& ds, std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view head = text.substr(0, colon), rest = text.substr(colon + 1);
    if (head == "prop") {
      const auto m = store::schema::field_index(ds.manifest.nodes, rest);
      return m ? property_bytes(ds, m->index) : 0;
    }
    if (head == "analysis") return column_bytes(ds, rest);
  }
  if (const auto m = store::schema::field_index(ds.manifest.nodes, text)) return property_bytes(ds, m->index);
  return column_bytes(ds, text);
}

// A prefix "prop:" or "analysis:" fixes the source. Any other text, even one containing a colon,
// is tried whole as a property name and then as a column reference, so a property hides a column
// of the same name.
DatasetResult<NodeGroups> resolve(const store::dataset::Dataset& ds, std::string_view text,
                                  const store::arrow::ipc::CopyBudget& memory) {
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view head = text.substr(0, colon), rest = text.substr(colon + 1);
    if (head == "prop") {
      const auto m = store::schema::field_index(ds.manifest.nodes, rest);
      if (!m) return fail(invalid(fmt::format("no node property `{}`", rest)));
      return from_property(ds, m->index, std::string(rest), memory);
    }
    if (head == "analysis") return from_column(ds, rest, text);
  }
  if (const auto m = store::schema::field_index(ds.manifest.nodes, text))
    return from_property(ds, m->index, std::string(text), memory);
  return from_column(ds, text, text);
}

result::Table size_table(std::span<const std::uint64_t> sizes, std::size_t limit) {
  return result::Table{"sizes", {"group", "size"}, leiden::collect_slices(sizes, limit, 0)};
}

// NaN entries are skipped, so the result can be shorter than the input and its positions are no
// longer node indices.
std::vector<std::int64_t> integer_codes(std::span<const double> values) {
  std::vector<std::int64_t> out;
  // Grown in place, not by doubling: a doubling holds the old block beside the new.
  out.reserve(values.size());
  for (double v : values)
    if (!std::isnan(v)) out.push_back(saturate_i64(v));
  return out;
}

// Expects every non-NaN value to be in the list, as integer_codes ensures. A value that isn't
// there would get the position where it would be inserted, which may equal the list's size.
std::uint32_t value_code(double v, std::span<const std::int64_t> sorted) {
  if (std::isnan(v)) return kNone;
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), saturate_i64(v));
  return static_cast<std::uint32_t>(it - sorted.begin());
}

std::vector<std::string> decimal_names(std::span<const std::int64_t> codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (std::int64_t c : codes) out.push_back(fmt::format("{}", c));
  return out;
}

std::vector<std::string> numbered_names(std::uint32_t first, std::uint32_t last, std::string_view column) {
  std::vector<std::string> out;
  // The test keeps the unsigned difference from wrapping into a huge reservation when last lies
  // below first. The range is half open: 0 to 3 gives #0, #1 and #2.
  out.reserve(last > first ? last - first : 0);
  for (std::uint64_t k = first; k < last; ++k) out.push_back(fmt::format("{} #{}", column, k));
  return out;
}

}  // namespace zorva::analysis::groups
