/*
 * Turns the nodes and edges of a graph file into keys and property rows and pushes them into a
 * graph sink, relying on a scan that has already settled the ID type, the attribute columns and
 * the source of positions. Each element takes the same path: a periodic cancel check, key
 * building, row filling, then the push. The key and row buffers are members overwritten by the
 * next call, so one sink object must not handle two elements at once.
 */
#include "zorva/import/graphload.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "text.h"
#include "zorva/import/convert.h"
#include "zorva/import/dialect.h"

namespace zorva::import::graphfile {
namespace {

constexpr std::uint64_t kCancelEvery = 65'536;

// A null flag means the load cannot be cancelled. Callers increment before asking, so the flag is
// first read at element 65,536, then at 131,072.
bool cancel_due(std::uint64_t count, const std::atomic<bool>* flag) {
  return count % kCancelEvery == 0 && flag && flag->load(std::memory_order_relaxed);
}

// The row builder behind attribute_row; `label` is only formatted when a value fails.
template <class Label>
DatasetResult<void> fill_row(const AttrSet& set, std::span<const AttrValue> values, const Label& label,
                             std::vector<PropValue>& row) {
  const auto& defaults = set.defaults();
  row.clear();
  row.reserve(defaults.size());
  // Defaults go in first, so an attribute the element omits keeps its default, or null without
  // one.
  for (const auto& d : defaults) row.push_back(d ? *d : PropValue{Null{}});
  const auto& attrs = set.attributes();
  for (const AttrValue& v : values) {
    auto pos = set.find(v.key);
    if (!pos) continue;
    const AttrDecl& a = attrs[*pos];
    if (!a.column) continue;
    auto cell = convert::to_declared(v.value, a.resolved);
    if (!cell) {
      return fail(DatasetError::validation(fmt::format("{}: attribute `{}`: {}", label(), a.name, cell.error())));
    }
    // A repeated key overwrites the earlier cell, so the last value wins here, while coordinate()
    // takes the first.
    row[*a.column] = std::move(*cell);
  }
  return {};
}

// The first value of the attribute at `pos` read as a number; NaN when missing or
// unreadable.
float coordinate(const AttrSet& set, std::span<const AttrValue> values, std::size_t pos) {
  for (const AttrValue& v : values) {
    if (set.find(v.key) != pos) continue;
    if (auto d = convert::parse_f64(v.value)) return static_cast<float>(*d);
    // An unreadable first value ends the search: "abc" followed by "1.5" gives NaN, not 1.5.
    break;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

Result<void, std::string> node_key(std::string_view id, spec::IdTypeName type, std::string& out) {
  // Clearing comes before `id` is read, so `id` must not view into `out`. After a failure `out` is
  // left empty.
  out.clear();
  if (id.empty()) return fail(std::string("empty node ID"));
  if (type != spec::IdTypeName::I64) {
    out.append(id);
    return {};
  }
  // Only integer IDs are trimmed, so " 7 " and "7" share a key; for other types they stay
  // distinct.
  auto v = dialect::parse_canonical_int(text::trim_unicode_ws(id));
  if (!v) return fail(fmt::format("node ID `{}` is not an integer", id));
  convert::append_i64_key(out, *v);
  return {};
}

DatasetResult<std::vector<PropValue>> attribute_row(const AttrSet& set, std::span<const AttrValue> values,
                                                    std::string_view label) {
  std::vector<PropValue> row;
  if (auto r = fill_row(set, values, [&] { return label; }, row); !r) return fail(std::move(r.error()));
  return row;
}

LoadSink::LoadSink(graphsink::GraphSink& sink, const GraphFileScan& scan, const std::atomic<bool>* cancel)
    : sink_(sink), scan_(scan), cancel_(cancel) {}

DatasetResult<void> LoadSink::node(std::string_view id, std::span<const AttrValue> values,
                                   const std::optional<Position>& position) {
  if (cancel_due(++nodes_, cancel_)) return fail(DatasetError::cancelled());
  if (auto k = node_key(id, scan_.node_id_type, node_key_); !k) {
    return fail(DatasetError::validation(std::move(k.error())));
  }
  auto label = [&] { return fmt::format("node `{}`", id); };
  if (auto r = fill_row(scan_.node_attrs, values, label, row_); !r) return r;
  std::optional<graphsink::Position> at;
  if (scan_.positions_imported) {
    // Position attributes take precedence over the element's own position, even when they yield
    // NaN; there is no fallback between the two.
    if (scan_.position_attrs) {
      at = graphsink::Position{coordinate(scan_.node_attrs, values, scan_.position_attrs->first),
                               coordinate(scan_.node_attrs, values, scan_.position_attrs->second)};
    } else if (position) {
      at = graphsink::Position{static_cast<float>(position->x), static_cast<float>(position->y)};
    }
  }
  return convert::node_id_cell(sink_, node_key_, row_, at);
}

DatasetResult<void> LoadSink::edge(std::string_view source, std::string_view target,
                                   const std::optional<std::string_view>& id, std::span<const AttrValue> values,
                                   EdgeDirection) {
  if (cancel_due(++edges_, cancel_)) return fail(DatasetError::cancelled());
  if (auto k = node_key(source, scan_.node_id_type, source_key_); !k) {
    return fail(DatasetError::validation(std::move(k.error())));
  }
  // Both endpoints use the nodes' ID type so their keys match, and separate buffers because the
  // push needs both at once.
  if (auto k = node_key(target, scan_.node_id_type, target_key_); !k) {
    return fail(DatasetError::validation(std::move(k.error())));
  }
  auto label = [&] { return fmt::format("edge {} \u2192 {}", source, target); };
  if (auto r = fill_row(scan_.edge_attrs, values, label, row_); !r) return r;
  std::optional<std::string_view> edge_id;
  if (scan_.edge_ids_kept && id) edge_id = *id;
  return sink_.push_edge_by_id(source_key_, target_key_, edge_id, row_);
}

}  // namespace zorva::import::graphfile
