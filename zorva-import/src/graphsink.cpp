/*
 * Writes nodes and edges into a store builder while keeping the edge endpoints in two vectors of
 * its own, which are handed over at the end. Nodes are numbered by the index as their keys are
 * inserted, and the builder has to receive them in that same order. Edges given by key may name
 * nodes that are not known yet: these endpoints are either created at once as placeholders or
 * parked and settled in finish. Cells pass through one shared row buffer, which is converted and
 * handed to the builder before the next row is begun.
 */
#include "zorva/import/graphsink.h"

#include <fmt/format.h>

#include <cmath>

#include "zorva/import/convert.h"

namespace zorva::import::graphsink {
namespace {

using SPV = store::props::PropValue;

std::vector<store::schema::FieldDef> field_defs(std::span<const SinkField> fields) {
  std::vector<store::schema::FieldDef> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back({f.name, to_store(f.type), f.nullable});
  return out;
}

// Reads the key as big-endian bytes: 01 02 gives 1 * 256 + 2 = 258. Eight bytes fill the result;
// with more, the leading ones would be shifted out.
std::uint64_t decode_u64(std::string_view key) {
  std::uint64_t v = 0;
  for (unsigned char c : key) v = (v << 8) | c;
  return v;
}

}  // namespace

// Signed IDs are stored with the top bit flipped, which makes byte order equal numeric order.
// Flipping it back gives the number: 80 00 .. 05 becomes 5 and 7F FF .. FF becomes -1. The encoder
// of the keys has to use the same form.
store::ids::IdRef id_ref(std::string_view key, spec::IdTypeName type) {
  using store::ids::IdRef;
  switch (type) {
    case spec::IdTypeName::Utf8: return IdRef::str(key);
    case spec::IdTypeName::I64:
      return IdRef::i64(static_cast<std::int64_t>(decode_u64(key) ^ (std::uint64_t{1} << 63)));
    case spec::IdTypeName::U64: return IdRef::u64(decode_u64(key));
  }
  return IdRef::str(key);
}

DatasetResult<GraphSink> GraphSink::create(const std::filesystem::path& bundle_dir, SinkSpec spec) {
  store::builder::EntityDecl nodes{field_defs(spec.node_props), spec.node_label, spec::to_store(spec.id_type)};
  store::builder::EntityDecl edges{field_defs(spec.edge_props), std::nullopt, store::schema::IdType::Utf8};
  auto b = store::builder::create(bundle_dir, spec.name, spec.directed, std::move(nodes), std::move(edges),
                                  !spec.edge_ids);
  if (!b) return fail(std::move(b.error()));
  if (auto r = store::builder::declare_edge_roles(*b, spec.roles); !r) return fail(std::move(r.error()));
  // Built before the next statement moves spec away; from there on the code reads sink.spec_.
  auto idx = resolve::NodeIndex::with_capacity(spec.expected_nodes);
  GraphSink sink(std::move(*b), std::move(spec), std::move(idx));
  // Capacity hints only: a wild estimate must not cost more than the input would.
  const std::uint64_t edges_hint = std::min<std::uint64_t>(sink.spec_.expected_edges, std::uint64_t{1} << 28);
  // At most 2^28 entries (268,435,456) are reserved up front. A larger graph still fits, as the
  // vectors grow when needed.
  sink.sources_.reserve(edges_hint);
  sink.targets_.reserve(edges_hint);
  // One null per node property, the row of each node pushed without cells.
  sink.default_row_.assign(sink.spec_.node_props.size(), SPV::null());
  if (sink.spec_.keep_positions) {
    sink.positions_.emplace();
    sink.positions_->reserve(std::min<std::uint64_t>(sink.spec_.expected_nodes, std::uint64_t{1} << 26));
  }
  return sink;
}

// Leaves its result in row_, replacing the previous row, so a caller must hand row_ to the builder
// before converting again. After an error row_ may be half filled; the clear at the next call
// removes that.
DatasetResult<void> GraphSink::convert_cells(std::span<const SinkField> fields, std::span<const PropValue> cells) {
  if (cells.size() != fields.size()) {
    return fail(DatasetError::other(fmt::format("{} cells for {} property columns", cells.size(), fields.size())));
  }
  row_.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const PropValue& c = cells[i];
    const PropType& t = fields[i].type;
    if (const auto* s = std::get_if<std::string>(&c)) {
      // Text for a text column is kept as written and skips the parser.
      if (t.kind == PropType::Kind::Utf8 || t.kind == PropType::Kind::Categorical) {
        row_.push_back(SPV::str(*s));
        continue;
      }
      // Texts of other types are converted here, against the column's final type.
      auto v = convert::to_declared(*s, t);
      if (!v) {
        return fail(DatasetError::validation(fmt::format("column `{}`: {}", fields[i].source_name.empty()
                                                                                ? fields[i].name
                                                                                : fields[i].source_name,
                                                         v.error())));
      }
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, Null>) row_.push_back(SPV::null());
            else if constexpr (std::is_same_v<X, bool>) row_.push_back(SPV::boolean(x));
            else if constexpr (std::is_same_v<X, std::int64_t>) row_.push_back(SPV::i64(x));
            else if constexpr (std::is_same_v<X, std::uint64_t>) row_.push_back(SPV::u64(x));
            else if constexpr (std::is_same_v<X, double>) row_.push_back(SPV::f64(x));
            else row_.push_back(SPV::str(*s));  // to_declared keeps text only for text types
          },
          *v);
      continue;
    }
    // Cells that are not text keep their own kind and are not compared with the column type here.
    // The last branch is there because the visitor must compile for text as well; such cells have
    // already left the loop above.
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Null>) row_.push_back(SPV::null());
          else if constexpr (std::is_same_v<X, bool>) row_.push_back(SPV::boolean(x));
          else if constexpr (std::is_same_v<X, std::int64_t>) row_.push_back(SPV::i64(x));
          else if constexpr (std::is_same_v<X, std::uint64_t>) row_.push_back(SPV::u64(x));
          else if constexpr (std::is_same_v<X, double>) row_.push_back(SPV::f64(x));
          else row_.push_back(SPV::str(x));
        },
        c);
  }
  return {};
}

// Without cells the node gets the all-null row, and row_ stays untouched. The caller must have
// inserted the key into the index first, so that the index and the builder count alike.
DatasetResult<std::uint32_t> GraphSink::push_node(std::string_view key, std::optional<std::span<const PropValue>> cells,
                                                  std::optional<Position> position) {
  DatasetResult<std::uint32_t> n;
  if (cells) {
    if (auto r = convert_cells(spec_.node_props, *cells); !r) return fail(std::move(r.error()));
    n = store::builder::push_node(builder_, id_ref(key, spec_.id_type), row_);
  } else {
    n = store::builder::push_node(builder_, id_ref(key, spec_.id_type), default_row_);
  }
  if (!n) return n;
  // One entry per pushed node, added only after the builder took it, so positions_[n] belongs to
  // node n. A node without a position gets NaN for both coordinates to keep that alignment.
  if (positions_) positions_->push_back(position.value_or(Position{std::nanf(""), std::nanf("")}));
  return n;
}

// For callers that already know the node numbers. Endpoints are added after the builder accepts
// the row, which keeps the vectors in step with its edge numbers.
DatasetResult<void> GraphSink::push_edge(std::uint32_t source, std::uint32_t target,
                                         std::span<const PropValue> cells) {
  if (auto r = convert_cells(spec_.edge_props, cells); !r) return fail(std::move(r.error()));
  auto e = store::builder::push_edge(builder_, std::nullopt, row_);
  if (!e) return fail(std::move(e.error()));
  sources_.push_back(source);
  targets_.push_back(target);
  return {};
}

// Gives a node number, or kPending when the key is unknown and placeholders are not made at once.
// A parked entry remembers the edge and which end it is, so finish can overwrite the kPending
// slot.
DatasetResult<std::uint32_t> GraphSink::endpoint(std::string_view key, std::uint32_t edge, bool target) {
  if (spec_.placeholders_at_once) {
    auto [existing, n] = index_.insert(key);
    if (!existing) {
      auto pushed = push_node(key, std::nullopt);
      if (!pushed) return pushed;
    }
    return n;
  }
  if (auto n = index_.get(key)) return *n;
  pending_.push_back(Pending{edge, target, std::string(key)});
  return kPending;
}

DatasetResult<void> GraphSink::push_edge_by_id(std::string_view source_key, std::string_view target_key,
                                               std::optional<std::string_view> edge_id,
                                               std::span<const PropValue> cells) {
  if (auto r = convert_cells(spec_.edge_props, cells); !r) return fail(std::move(r.error()));
  std::optional<store::ids::IdRef> id;
  if (edge_id) id = store::ids::IdRef::str(*edge_id);
  // The edge goes in before its endpoints are looked up, because a parked endpoint needs the edge
  // number. If a lookup then fails, the builder already holds the edge, so the caller has to stop
  // on an error.
  auto e = store::builder::push_edge(builder_, id, row_);
  if (!e) return fail(std::move(e.error()));
  auto s = endpoint(source_key, *e, false);
  if (!s) return fail(std::move(s.error()));
  sources_.push_back(*s);
  auto t = endpoint(target_key, *e, true);
  if (!t) return fail(std::move(t.error()));
  targets_.push_back(*t);
  return {};
}

// Settles the parked endpoints first: a node declared after the edge is found by now, and a key
// still unknown becomes a placeholder. If edges 0 and 5 both name the undeclared "x", edge 0
// creates it, edge 5 finds it, and the count rises by one.
DatasetResult<SinkFinish> GraphSink::finish(store::manifest::Provenance provenance) && {
  SinkFinish out;
  std::vector<Pending> pending = std::move(pending_);
  for (const auto& p : pending) {
    std::uint32_t n;
    if (auto found = index_.get(p.key)) {
      n = *found;
    } else {
      ++placeholders_;
      auto [existing, idx] = index_.insert(p.key);
      (void)existing;
      auto pushed = push_node(p.key, std::nullopt);
      if (!pushed) return fail(std::move(pushed.error()));
      n = idx;
    }
    (p.target ? targets_ : sources_)[p.edge] = n;
  }
  // Must follow the loop, since push_node there still appends a position for each placeholder.
  out.positions = std::move(positions_);
  out.placeholders = placeholders_;
  auto bundle = store::builder::finish(std::move(builder_), sources_, targets_, std::move(provenance));
  if (!bundle) return fail(std::move(bundle.error()));
  out.bundle = std::move(*bundle);
  return out;
}

}  // namespace zorva::import::graphsink

namespace zorva::import::convert {

// Inserting the key both detects a repeated ID and assigns the node number, so the push has to
// follow directly for a new key.
DatasetResult<void> node_id_cell(graphsink::GraphSink& sink, std::string_view key, std::span<const PropValue> cells,
                                 std::optional<graphsink::Position> position) {
  auto [existing, n] = sink.index().insert(key);
  (void)n;
  if (existing) {
    return fail(DatasetError::validation(
        fmt::format("node ID `{}` is declared twice", render_id_key(key, sink.spec().id_type))));
  }
  auto pushed = sink.push_node(key, cells, position);
  if (!pushed) return fail(std::move(pushed.error()));
  return {};
}

}  // namespace zorva::import::convert
