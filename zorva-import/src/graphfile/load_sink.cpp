/*
 * Turns the nodes and edges that a reader reports into typed rows, following the decisions in the
 * scan record, and pushes them to the graph sink. A node is pushed at once. An edge is converted
 * at once but held, with its keys, ID and cells appended to shared flat buffers, until flush()
 * looks up the endpoints of the whole batch and pushes the edges in file order. A flush happens
 * when the batch is full, before the next node, and in finish(), without which the last edges
 * would stay behind.
 */
#include "graphfile/load_sink.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

#include "values/convert.h"
#include "values/text.h"
#include "values/value_rules.h"

namespace zorva::import::graphfile {
namespace {

constexpr std::uint64_t kCancelEvery = 65'536;
// Edges held back for one round of endpoint lookups.
constexpr std::size_t kHeldEdges = 8192;
// Marks an endpoint that the index did not hold at lookup time.
constexpr std::uint32_t kNotFound = std::numeric_limits<std::uint32_t>::max();

// The count is tested first, so the atomic is read once in 65,536 records. A null flag means the
// load cannot be cancelled. Relaxed order is enough, as no other data is read on the strength of
// the flag.
bool cancel_due(std::uint64_t count, const std::atomic<bool>* flag) {
  return count % kCancelEvery == 0 && flag && flag->load(std::memory_order_relaxed);
}

// The row builder behind attribute_row; `label` is only formatted when a value fails.
template <class Label>
DatasetResult<void> fill_row(const AttrSet& set, std::span<const AttrValue> values, const Label& label,
                             std::vector<PropValue>& row, convert::RoundedIntegers* rounded) {
  // The row starts as one cell per column, filled with the default or null, so a column without a
  // value in this record keeps that cell.
  const auto& defaults = set.defaults();
  row.clear();
  row.reserve(defaults.size());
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
    // This must precede the move below, which empties the cell. attribute_row() passes null and so
    // records no rounding.
    if (const double* d = std::get_if<double>(&*cell); d && rounded) rounded->check(*a.column, v.value, *d);
    row[*a.column] = std::move(*cell);
  }
  return {};
}

// The first value of the attribute at `pos` read as a number; NaN when missing or
// unreadable.
float coordinate(const AttrSet& set, std::span<const AttrValue> values, std::size_t pos) {
  // The first value with this key decides, even when it cannot be read: "abc" followed by "1.5"
  // gives NaN. fill_row() differs, as there the last value wins.
  for (const AttrValue& v : values) {
    if (set.find(v.key) != pos) continue;
    if (auto d = convert::parse_f64(v.value)) return static_cast<float>(*d);
    break;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

// As int64, " 7" and "7" give the same key, 80 00 00 00 00 00 00 07 in hex, while -1 gives 7F
// followed by seven FF and so sorts before it. As text, the ID is kept untrimmed, so those two
// spellings are different nodes.
Result<void, std::string> node_key(std::string_view id, decl::IdType type, std::string& out) {
  out.clear();
  if (id.empty()) return fail(std::string("empty node ID"));
  if (type != decl::IdType::I64) {
    out.append(id);
    return {};
  }
  auto v = dialect::parse_canonical_int(utf8::trim_white_space(id));
  if (!v) return fail(fmt::format("node ID `{}` is not an integer", id));
  convert::append_i64_key(out, *v);
  return {};
}

DatasetResult<std::vector<PropValue>> attribute_row(const AttrSet& set, std::span<const AttrValue> values,
                                                    std::string_view label) {
  std::vector<PropValue> row;
  if (auto r = fill_row(set, values, [&] { return label; }, row, nullptr); !r) return fail(std::move(r.error()));
  return row;
}

LoadSink::LoadSink(graphsink::GraphSink& sink, const GraphFileScan& scan, const std::atomic<bool>* cancel)
    : sink_(sink), scan_(scan), cancel_(cancel) {}

DatasetResult<void> LoadSink::node(std::string_view id, std::span<const AttrValue> values,
                                   const std::optional<geometry::Position64>& position) {
  if (cancel_due(++nodes_, cancel_)) return fail(DatasetError::cancelled());
  // The edges before this node must meet the index as it was before it.
  if (!held_.empty()) {
    if (auto r = flush(); !r) return r;
  }
  if (auto k = node_key(id, scan_.node_id_type, node_key_); !k) {
    return fail(DatasetError::validation(std::move(k.error())));
  }
  auto label = [&] { return fmt::format("node `{}`", id); };
  if (auto r = fill_row(scan_.node_attrs, values, label, row_, &sink_.rounded(false)); !r) return r;
  std::optional<geometry::Position> at;
  // When position attributes were chosen, the reader's own position is not consulted, and a
  // missing coordinate becomes NaN instead of dropping the position.
  if (scan_.positions_imported) {
    if (scan_.position_attrs) {
      at = geometry::Position{coordinate(scan_.node_attrs, values, scan_.position_attrs->first),
                              coordinate(scan_.node_attrs, values, scan_.position_attrs->second)};
    } else if (position) {
      at = geometry::Position{static_cast<float>((*position)[0]), static_cast<float>((*position)[1])};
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
  if (auto k = node_key(target, scan_.node_id_type, target_key_); !k) {
    return fail(DatasetError::validation(std::move(k.error())));
  }
  auto label = [&] { return fmt::format("edge {} \u2192 {}", source, target); };
  if (auto r = fill_row(scan_.edge_attrs, values, label, row_, &sink_.rounded(true)); !r) return r;
  Held h;
  // Keys are stored end to end and only their ends are kept. Source "a1" and target "b" in an
  // empty buffer give 2 and 3, and the next edge's source begins at 3.
  keys_ += source_key_;
  h.source = keys_.size();
  keys_ += target_key_;
  h.target = keys_.size();
  if (scan_.edge_ids_kept && id) {
    h.id = ids_.size();
    ids_.emplace_back(*id);
  }
  // Each edge adds exactly one cell per column, which lets flush() find the row of edge i at i *
  // width. fill_row() clears the moved-from cells on the next record.
  for (PropValue& v : row_) cells_.push_back(std::move(v));
  held_.push_back(h);
  if (held_.size() >= kHeldEdges) return flush();
  return {};
}

DatasetResult<void> LoadSink::finish() { return flush(); }

DatasetResult<void> LoadSink::flush() {
  const std::size_t n = held_.size();
  const std::size_t width = scan_.edge_attrs.columns().size();
  const resolve::NodeIndex& index = sink_.index();
  std::string_view keys = keys_;
  auto key_at = [&](std::size_t i, bool target) {
    std::size_t begin = target ? held_[i].source : i == 0 ? 0 : held_[i - 1].target;
    std::size_t end = target ? held_[i].target : held_[i].source;
    return keys.substr(begin, end - begin);
  };
  // All lookups come before any push. Keys are hashed first and slots and keys are
  // prefetched ahead of the lookups, so the cache misses of many lookups overlap.
  const std::size_t m = 2 * n;
  // Endpoints are numbered through the batch: 2 * i is the source of edge i and 2 * i + 1 its
  // target.
  found_.assign(m, kNotFound);
  hashes_.resize(m);
  auto key = [&](std::size_t j) { return key_at(j / 2, j % 2 == 1); };
  for (std::size_t j = 0; j != m; ++j) hashes_[j] = resolve::NodeIndex::hash(key(j));
  constexpr std::size_t kSlotAhead = 16, kKeyAhead = 8;
  // Three stages run at staggered distances: the slot of key j, the key data of j - 8 and the
  // lookup of j - 16. The 16 extra rounds drain the tail: with m = 2, slots are prefetched at j =
  // 0 and 1, keys at 8 and 9, and lookups run at 16 and 17.
  for (std::size_t j = 0; j != m + kSlotAhead; ++j) {
    if (j < m) index.prefetch_slot(hashes_[j]);
    if (j >= kSlotAhead - kKeyAhead && j - (kSlotAhead - kKeyAhead) < m)
      index.prefetch_key(hashes_[j - (kSlotAhead - kKeyAhead)]);
    if (j >= kSlotAhead) {
      const std::size_t k = j - kSlotAhead;
      if (auto found = index.get(key(k), hashes_[k])) found_[k] = *found;
    }
  }
  DatasetResult<void> result;
  for (std::size_t i = 0; i < n; ++i) {
    std::span<const PropValue> cells(cells_.data() + i * width, width);
    const Held& h = held_[i];
    // The short path needs both endpoints found and no edge ID. Any other edge goes by its keys,
    // and so leaves the endpoints to the graph sink.
    if (!h.id && found_[2 * i] != kNotFound && found_[2 * i + 1] != kNotFound) {
      result = sink_.push_edge(found_[2 * i], found_[2 * i + 1], cells);
    } else {
      std::optional<std::string_view> id;
      if (h.id) id = ids_[*h.id];
      result = sink_.push_edge_by_id(key_at(i, false), key_at(i, true), id, cells);
    }
    if (!result) break;
  }
  // The batch is emptied on failure too, so edges after the failing one are dropped and a later
  // finish() does not push them again.
  held_.clear();
  keys_.clear();
  ids_.clear();
  cells_.clear();
  return result;
}

}  // namespace zorva::import::graphfile
