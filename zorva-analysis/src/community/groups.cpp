#include "zorva/analysis/community/groups.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "community/leiden_engine.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/view.h"
#include "zorva/store/props.h"
#include "zorva/store/schema.h"

namespace zorva::analysis::groups {

namespace {

using view::kNone;

DatasetError invalid(std::string message) { return DatasetError::validation(std::move(message)); }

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

std::int64_t saturate_i64(double v) {
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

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
  const auto& dict = field < ds.node_props.dictionaries.size() ? ds.node_props.dictionaries[field] : nullptr;
  if (dict) {
    g.names = *dict;
    g.codes = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t v) {
      const double x = (*values)[v];
      if (std::isnan(x)) return kNone;
      return static_cast<std::uint32_t>(std::clamp(x, 0.0, 4294967295.0));
    });
    if (auto ok = check_codes(g.codes, g.names.size(), name); !ok) return fail(ok.error());
  } else {
    std::vector<std::int64_t> distinct = integer_codes(*values);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    g.codes = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t v) { return value_code((*values)[v], distinct); });
    g.names = decimal_names(distinct);
  }
  return g;
}

DatasetResult<NodeGroups> from_column(const store::dataset::Dataset& ds, std::string_view ref, std::string_view text) {
  const auto [result_name, column_name] = result::split_column_ref(ref);
  auto opened = result::open_column(ds, result_name, column_name);
  if (!opened) return fail(opened.error());
  const result::ColumnMeta& meta = opened->column;
  if (meta.entity != result::EntityKind::Node || std::holds_alternative<result::Numeric>(meta.kind))
    return fail(invalid(fmt::format("`{}` is not a node partition or category", text)));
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
    g.names = numbered_names(0, largest ? *largest + 1 : 0, meta.name);
  }
  if (auto ok = check_codes(*codes, g.names.size(), text); !ok) return fail(ok.error());
  g.codes = std::move(*codes);
  return g;
}

}  // namespace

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

std::vector<std::int64_t> integer_codes(std::span<const double> values) {
  std::vector<std::int64_t> out;
  for (double v : values)
    if (!std::isnan(v)) out.push_back(saturate_i64(v));
  return out;
}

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
  for (std::uint64_t k = first; k < last; ++k) out.push_back(fmt::format("{} #{}", column, k));
  return out;
}

}  // namespace zorva::analysis::groups
