/*
 * Turns parsed nodes and edges into a bundle through the dataset builder, keeping each edge's
 * endpoint numbers in two arrays parallel to the builder's edges. After create, input comes in one
 * item at a time or in blocks through push_rows, and memory is accounted for before the builder
 * takes it. An endpoint whose node is not known yet is either created at once or recorded as
 * pending, and finish, the last call, fills in the pending ones. A node's number in the index has
 * to equal its number in the builder, so both are extended in the same order.
 */
#include "sink/graph_sink.h"

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "values/convert.h"

namespace zorva::import::graphsink {
namespace {

using SPV = store::props::PropValue;

std::vector<store::schema::FieldDef> field_defs(std::span<const SinkField> fields) {
  std::vector<store::schema::FieldDef> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back({f.name, f.type, f.nullable});
  return out;
}

std::uint64_t decode_u64(std::string_view key) {
  // Reads the key as big-endian: bytes 01 02 give 1 * 256 + 2 = 258, and an empty key gives 0.
  std::uint64_t v = 0;
  for (unsigned char c : key) v = (v << 8) | c;
  return v;
}

}  // namespace

store::ids::IdRef id_ref(std::string_view key, decl::IdType type) {
  using store::ids::IdRef;
  switch (type) {
    case decl::IdType::Utf8: return IdRef::str(key);
    case decl::IdType::I64:
      // Signed keys carry a flipped top bit, under which byte order is numeric order. Flipping it
      // back turns 80 00 .. 05 into 5 and 7F FF .. FF into -1.
      return IdRef::i64(static_cast<std::int64_t>(decode_u64(key) ^ (std::uint64_t{1} << 63)));
    case decl::IdType::U64: return IdRef::u64(decode_u64(key));
  }
  return IdRef::str(key);
}

DatasetResult<void> check_property_count(std::string_view source, std::string_view entity, std::size_t count) {
  if (count <= kMaxProperties) return {};
  return fail(DatasetError::limit(fmt::format(
      "{}: {} {} properties are more than the {} an import takes; leave out columns or attributes until at most {} "
      "remain",
      source, count, entity, kMaxProperties, kMaxProperties)));
}

DatasetResult<GraphSink> GraphSink::create(const std::filesystem::path& bundle_dir, SinkSetup setup) {
  // Nodes and edges are each held to the full limit; their counts are not added up.
  for (const auto& [entity, count] : {std::pair{"node", setup.node_props.size()}, {"edge", setup.edge_props.size()}}) {
    if (auto ok = check_property_count(setup.source, entity, count); !ok) return fail(std::move(ok.error()));
  }
  store::builder::EntityDecl nodes{field_defs(setup.node_props), setup.node_label, setup.id_type};
  store::builder::EntityDecl edges{field_defs(setup.edge_props), std::nullopt, store::schema::IdType::Utf8};
  auto b = store::builder::create(bundle_dir, setup.name, setup.directed, std::move(nodes), std::move(edges),
                                  !setup.edge_ids);
  if (!b) return fail(std::move(b.error()));
  if (auto r = store::builder::declare_edge_roles(*b, setup.roles); !r) return fail(std::move(r.error()));
  if (setup.commit_check) store::builder::commit_after(*b, setup.commit_check);
  auto idx = resolve::NodeIndex::with_capacity(setup.expected_nodes);
  // setup is moved from here, so all that follows reads sink.setup_ instead.
  GraphSink sink(std::move(*b), std::move(setup), std::move(idx));
  if (auto ok = sink.memory_->reading(sink.setup_.source, sink.setup_.input_read, sink.setup_.input_bytes, true); !ok)
    return fail(std::move(ok.error()));
  // Capacity hints only: a wild estimate must not cost more than the input would.
  const std::uint64_t edges_hint = std::min<std::uint64_t>(sink.setup_.expected_edges, std::uint64_t{1} << 28);
  // At the cap of 2^28 edges each array reserves 4 * 2^28 bytes, which is 1 GiB; a longer input
  // grows the arrays as it arrives.
  sink.sources_.reserve(edges_hint);
  sink.targets_.reserve(edges_hint);
  // The row push_node hands over for a node that comes without cells, a null for each node
  // property.
  sink.default_row_.assign(sink.setup_.node_props.size(), SPV::null());
  if (sink.setup_.keep_positions) {
    sink.positions_.emplace();
    sink.positions_->reserve(std::min<std::uint64_t>(sink.setup_.expected_nodes, std::uint64_t{1} << 26));
  }
  return sink;
}

namespace {

// One row's cells as the builder takes them, into `out` (one per field).
DatasetResult<void> convert_row(std::span<const SinkField> fields, std::span<const PropValue> cells,
                                std::span<SPV> out, convert::RoundedIntegers* rounded) {
  // Checked first because the loop indexes fields and out by the cell's position.
  if (cells.size() != fields.size()) {
    return fail(DatasetError::other(fmt::format("{} cells for {} property columns", cells.size(), fields.size())));
  }
  auto put = [](SPV& to, const auto& x, const std::string* text) {
    using X = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<X, Null>) to = SPV::null();
    else if constexpr (std::is_same_v<X, bool>) to = SPV::boolean(x);
    else if constexpr (std::is_same_v<X, std::int64_t>) to = SPV::i64(x);
    else if constexpr (std::is_same_v<X, std::uint64_t>) to = SPV::u64(x);
    else if constexpr (std::is_same_v<X, double>) to = SPV::f64(x);
    else to = SPV::str(text ? std::string_view(*text) : std::string_view(x));
  };
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const PropValue& c = cells[i];
    const PropType& t = fields[i].type;
    // Only text is matched against the column's type. A cell that holds anything else goes on in
    // the type it has, without a look at the field.
    if (const auto* s = std::get_if<std::string>(&c)) {
      if (t.kind() == PropType::Kind::Utf8 || t.kind() == PropType::Kind::Categorical) {
        out[i] = SPV::str(*s);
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
      // The check needs the text beside the number, as the double alone no longer shows what was
      // lost: "9007199254740993" becomes 9007199254740992.
      if (const double* d = std::get_if<double>(&*v); d && rounded) rounded->check(i, *s, *d);
      // to_declared keeps text only for text types; the text is the cell's own.
      std::visit([&](const auto& x) { put(out[i], x, s); }, *v);
      continue;
    }
    std::visit([&](const auto& x) { put(out[i], x, nullptr); }, c);
  }
  return {};
}

}  // namespace

DatasetResult<void> GraphSink::convert_cells(std::span<const SinkField> fields, std::span<const PropValue> cells,
                                             convert::RoundedIntegers& rounded) {
  // row_ is overwritten by each call, for nodes and edges alike, so the converted cells have to
  // reach the builder before the next conversion.
  row_.resize(fields.size());
  return convert_row(fields, cells, row_, &rounded);
}

DatasetResult<void> GraphSink::cover_node(std::string_view key) {
  // Only text IDs add key bytes. The sum is raised before memory is asked for, so the amount
  // covered includes this key.
  if (setup_.id_type == decl::IdType::Utf8) key_bytes_ += key.size();
  return memory_->cover(builder_.node_count() + 1, sources_.size(), key_bytes_);
}

DatasetResult<std::uint32_t> GraphSink::push_node(std::string_view key, std::optional<std::span<const PropValue>> cells,
                                                  std::optional<geometry::Position> position) {
  if (auto ok = cover_node(key); !ok) return fail(std::move(ok.error()));
  DatasetResult<std::uint32_t> n;
  if (cells) {
    if (auto r = convert_cells(setup_.node_props, *cells, node_rounded_); !r) return fail(std::move(r.error()));
    n = store::builder::push_node(builder_, id_ref(key, setup_.id_type), row_);
  } else {
    n = store::builder::push_node(builder_, id_ref(key, setup_.id_type), default_row_);
  }
  if (!n) return n;
  // One entry is added per node, so that positions_[n] belongs to node n; NaN coordinates mark a
  // node without a position.
  if (positions_) positions_->push_back(position.value_or(geometry::Position{std::nanf(""), std::nanf("")}));
  return n;
}

DatasetResult<void> GraphSink::push_edge(std::uint32_t source, std::uint32_t target,
                                         std::span<const PropValue> cells) {
  if (auto ok = cover_edge(); !ok) return ok;
  if (auto r = convert_cells(setup_.edge_props, cells, edge_rounded_); !r) return fail(std::move(r.error()));
  auto e = store::builder::push_edge(builder_, std::nullopt, row_);
  if (!e) return fail(std::move(e.error()));
  // The endpoints are added only once the builder has accepted the edge, so a refused edge leaves
  // both arrays in step with the builder.
  sources_.push_back(source);
  targets_.push_back(target);
  return {};
}

std::uint64_t GraphSink::push_rows_bytes(std::uint64_t rows, std::size_t columns) {
  // Two keys a row resolved (their nodes, and a new node's ID at most), the row's number
  // and its converted cells.
  const std::uint64_t keys = 2 * rows;
  return resolve::ShardedIndex::scratch_bytes(keys) + keys * (sizeof(std::uint32_t) + sizeof(store::ids::IdRef)) +
         rows * (sizeof(std::uint32_t) + columns * sizeof(SPV));
}

DatasetResult<void> GraphSink::push_rows(std::span<const KeyedRows> pieces, std::size_t columns) {
  // sharded_ numbers keys on its own and knows nothing of index_, so a node already entered there
  // would be created a second time.
  if (!setup_.placeholders_at_once || index_.size() != 0) {
    return fail(DatasetError::other("rows pushed in bulk into a sink that resolves its keys one by one"));
  }
  const std::size_t np = pieces.size();
  std::vector<std::size_t> key_base(np + 1, 0);
  for (std::size_t i = 0; i < np; ++i) {
    const KeyedRows& p = pieces[i];
    const std::size_t rows = p.key_ends.size() / 2;
    if (p.key_ends.size() % 2 != 0 || p.hashes.size() != p.key_ends.size() || p.cells.size() != rows * columns) {
      return fail(DatasetError::other("a piece of rows whose keys, hashes and cells disagree"));
    }
    // Pieces with 4 and 6 keys give the bases 0, 4, 10, so each piece owns a separate stretch of
    // nodes_.
    key_base[i + 1] = key_base[i] + p.key_ends.size();
  }
  if (!sharded_) sharded_.emplace(resolve::ShardedIndex::with_capacity(setup_.expected_nodes));
  // nodes_ only grows, so after a larger block it still holds old numbers past key_base[np];
  // nothing below reads them.
  if (nodes_.size() < key_base[np]) nodes_.resize(key_base[np]);
  std::vector<resolve::ShardedIndex::Run> runs(np);
  std::vector<std::span<std::uint32_t>> out(np);
  for (std::size_t i = 0; i < np; ++i) {
    runs[i] = {pieces[i].keys, pieces[i].key_ends, pieces[i].hashes};
    out[i] = std::span(nodes_).subspan(key_base[i], pieces[i].key_ends.size());
  }
  // Puts each key's node number into nodes_ through out, and lists in fresh_ the keys met for the
  // first time, by piece and position.
  sharded_->resolve(runs, out, fresh_);

  // New nodes go to the builder in the order they were numbered in.
  auto fresh_key = [&](const resolve::ShardedIndex::Fresh& f) {
    const KeyedRows& p = pieces[f.run];
    // Only ends are stored, so a key begins where the one before it ended: with ends 3, 3, 7, key
    // 2 is bytes 3 to 6.
    const std::uint32_t begin = f.key == 0 ? 0 : p.key_ends[f.key - 1];
    return p.keys.substr(begin, p.key_ends[f.key] - begin);
  };
  // Without properties and positions a new node is nothing but its ID, so the whole block goes to
  // the builder in one call. Otherwise push_node has to run for each, as it supplies the null row
  // and the position entry.
  if (setup_.node_props.empty() && !positions_) {
    fresh_ids_.clear();
    fresh_ids_.reserve(fresh_.size());
    std::uint64_t bytes = 0;
    for (const auto& f : fresh_) {
      fresh_ids_.push_back(id_ref(fresh_key(f), setup_.id_type));
      bytes += fresh_key(f).size();
    }
    if (setup_.id_type == decl::IdType::Utf8) key_bytes_ += bytes;
    if (auto ok = memory_->cover(builder_.node_count() + fresh_.size(), sources_.size(), key_bytes_); !ok) return ok;
    if (auto n = store::builder::push_empty_nodes(builder_, fresh_ids_); !n) return fail(std::move(n.error()));
  } else {
    for (const auto& f : fresh_) {
      auto n = push_node(fresh_key(f), std::nullopt);
      if (!n) return fail(std::move(n.error()));
    }
  }

  // A row with a target is an edge; edges are numbered in row order.
  std::vector<std::uint64_t> edge_base(np + 1, 0);
  tbb::parallel_for(std::size_t{0}, np, [&](std::size_t i) {
    const auto ends = pieces[i].key_ends;
    std::uint64_t c = 0;
    // k is the row's source and k + 1 its target; equal ends mean an empty target. Each piece
    // writes only its own entry of edge_base, so the threads need no lock.
    for (std::size_t k = 0; k < ends.size(); k += 2) c += ends[k + 1] != ends[k];
    edge_base[i + 1] = c;
  });
  // Counts of 3, 0 and 2 become the bases 0, 3, 3, 5, the last being the block's number of edges.
  for (std::size_t i = 0; i < np; ++i) edge_base[i + 1] += edge_base[i];
  const std::uint64_t edges = edge_base[np];
  if (auto ok = memory_->cover(builder_.node_count(), sources_.size() + edges, key_bytes_); !ok) return ok;
  // columns is tested as well, so that cells sent for edges without properties reach the count
  // check in convert_row instead of being dropped.
  if (setup_.edge_props.empty() && columns == 0) {
    if (auto r = store::builder::push_empty_edges(builder_, edges); !r) return r;
  } else {
    if (auto r = push_edge_cells(pieces, columns, edge_base); !r) return r;
  }
  const std::size_t old = sources_.size();
  sources_.resize(old + edges);
  targets_.resize(old + edges);
  tbb::parallel_for(std::size_t{0}, np, [&](std::size_t i) {
    const auto ends = pieces[i].key_ends;
    const std::uint32_t* node = nodes_.data() + key_base[i];
    // Each piece fills its own stretch of the arrays, so edges keep row order whatever the timing
    // of the threads. The rows skipped below have to be the same ones edge_base left out.
    std::size_t e = old + edge_base[i];
    for (std::size_t k = 0; k < ends.size(); k += 2) {
      if (ends[k + 1] == ends[k]) continue;
      sources_[e] = node[k];
      targets_[e] = node[k + 1];
      ++e;
    }
  });
  // Numbers are final once handed out, so the pairs go to their files now, while the
  // rest of the input is read, rather than all at the end.
  return store::builder::append_endpoints(builder_, std::span<const std::uint32_t>(sources_).subspan(old),
                                          std::span<const std::uint32_t>(targets_).subspan(old));
}

DatasetResult<void> GraphSink::push_edge_cells(std::span<const KeyedRows> pieces, std::size_t columns,
                                               std::span<const std::uint64_t> edge_base) {
  const std::size_t width = setup_.edge_props.size();
  const std::size_t np = pieces.size();
  const std::uint64_t edges = edge_base[np];
  block_cells_.resize(static_cast<std::size_t>(edges) * width);
  // The first row of each piece whose cells cannot be converted, with why.
  std::vector<std::optional<std::pair<std::uint64_t, DatasetError>>> failed(np);
  tbb::parallel_for(std::size_t{0}, np, [&](std::size_t i) {
    const KeyedRows& p = pieces[i];
    std::uint64_t e = edge_base[i];
    for (std::size_t r = 0; r < p.key_ends.size() / 2; ++r) {
      if (p.key_ends[2 * r + 1] == p.key_ends[2 * r]) continue;
      // Cells lie edge after edge, width to each: with a width of 3, edge 5 of the block starts at
      // cell 15.
      auto out = std::span(block_cells_).subspan(static_cast<std::size_t>(e) * width, width);
      // Edge-list cells come typed: their rounded integers are noted as the lines are read.
      if (auto c = convert_row(setup_.edge_props, p.cells.subspan(r * columns, columns), out, nullptr); !c) {
        // e is the edge's place within the block. This piece stops here while the others run on,
        // and the earliest failure is picked afterwards.
        failed[i].emplace(e, std::move(c.error()));
        return;
      }
      ++e;
    }
  });
  // Pieces are in row order and each stops at its first failure, so the first piece that has one
  // holds the earliest of the block.
  auto first = std::find_if(failed.begin(), failed.end(), [](const auto& f) { return f.has_value(); });
  // Rows before the first that fails still go in, as they would one by one.
  const std::uint64_t good = first == failed.end() ? edges : (*first)->first;
  // Entry i is always i, so only an added tail needs filling: growing from 4 to 7 entries writes
  // 4, 5, 6.
  if (block_rows_.size() < good) {
    const std::size_t from = block_rows_.size();
    block_rows_.resize(static_cast<std::size_t>(good));
    std::iota(block_rows_.begin() + static_cast<std::ptrdiff_t>(from), block_rows_.end(),
              static_cast<std::uint32_t>(from));
  }
  if (good > 0) {
    const store::props::RowCells rows{block_cells_, width, std::span(block_rows_).first(static_cast<std::size_t>(good))};
    if (auto e = store::builder::push_edges(builder_, {}, rows); !e) return fail(std::move(e.error()));
  }
  if (first != failed.end()) return fail(std::move((*first)->second));
  return {};
}

DatasetResult<std::uint32_t> GraphSink::endpoint(std::string_view key, std::uint32_t edge, bool target) {
  if (setup_.placeholders_at_once) {
    auto [existing, n] = index_.insert(key);
    if (!existing) {
      // insert has just given the key the next number of the index. The push has to follow before
      // any other insert, so that the builder gives the node the same number.
      auto pushed = push_node(key, std::nullopt);
      if (!pushed) return pushed;
    }
    return n;
  }
  if (auto n = index_.get(key)) return *n;
  // The edge's entry in sources_ or targets_ holds kPending until finish overwrites it, finding it
  // by the edge number and side stored here.
  pending_.push_back(Pending{edge, target, std::string(key)});
  return kPending;
}

DatasetResult<void> GraphSink::push_edge_by_id(std::string_view source_key, std::string_view target_key,
                                               std::optional<std::string_view> edge_id,
                                               std::span<const PropValue> cells) {
  if (auto ok = cover_edge(); !ok) return ok;
  if (auto r = convert_cells(setup_.edge_props, cells, edge_rounded_); !r) return fail(std::move(r.error()));
  std::optional<store::ids::IdRef> id;
  if (edge_id) id = store::ids::IdRef::str(*edge_id);
  // The edge goes in before its endpoints are looked up, because a pending endpoint is recorded
  // under the edge's number. That number is later used as an index into the endpoint arrays, so
  // each edge must add exactly one entry to both.
  auto e = store::builder::push_edge(builder_, id, row_);
  if (!e) return fail(std::move(e.error()));
  // Where nodes are created at once, the source comes first and so gets the lower number of two
  // unseen IDs; a self-loop on an unseen ID creates one node, as the target then finds it.
  auto s = endpoint(source_key, *e, false);
  if (!s) return fail(std::move(s.error()));
  sources_.push_back(*s);
  auto t = endpoint(target_key, *e, true);
  if (!t) return fail(std::move(t.error()));
  targets_.push_back(*t);
  return {};
}

DatasetResult<SinkFinish> GraphSink::finish(store::manifest::Provenance provenance) && {
  // Each pending endpoint is counted as a new node, which is an upper bound: several may share an
  // ID, and others may have been declared since.
  if (auto ok = memory_->settle(builder_.node_count() + pending_.size(), sources_.size()); !ok)
    return fail(std::move(ok.error()));
  SinkFinish out;
  std::vector<Pending> pending = std::move(pending_);
  for (const auto& p : pending) {
    std::uint32_t n;
    // Three edges waiting for the same undeclared ID make one placeholder: the first enters the
    // key and the other two find it here. An ID declared after the edge that names it is found
    // here too, and makes none.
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
  // Taken only after the loop, since push_node adds an entry for each placeholder.
  out.positions = std::move(positions_);
  out.placeholders = placeholders_;
  for (const auto& [entity, fields, rounded] :
       {std::tuple{"node", &setup_.node_props, &node_rounded_}, std::tuple{"edge", &setup_.edge_props, &edge_rounded_}}) {
    std::vector<std::string> names;
    // Notes name a column as the input does, falling back on the property's own name when no
    // source name was set.
    for (const auto& f : *fields) names.push_back(f.source_name.empty() ? f.name : f.source_name);
    for (auto& note : rounded->notes(entity, names)) out.notes.push_back(std::move(note));
  }
  // No kPending is left in the arrays by now. They are passed whole, including pairs that
  // push_rows has already appended.
  auto bundle = store::builder::finish(std::move(builder_), sources_, targets_, std::move(provenance));
  if (!bundle) return fail(std::move(bundle.error()));
  out.bundle = std::move(*bundle);
  return out;
}

}  // namespace zorva::import::graphsink

namespace zorva::import::convert {

DatasetResult<void> node_id_cell(graphsink::GraphSink& sink, std::string_view key, std::span<const PropValue> cells,
                                 std::optional<geometry::Position> position) {
  // One call both detects a repeated ID and takes the number that the builder gives the node in
  // the push below.
  auto [existing, n] = sink.index().insert(key);
  (void)n;
  if (existing) {
    // The key is rendered by ID type for the message, because an integer ID is held as raw bytes.
    return fail(DatasetError::validation(
        fmt::format("node ID `{}` is declared twice", render_id_key(key, sink.setup().id_type))));
  }
  auto pushed = sink.push_node(key, cells, position);
  if (!pushed) return fail(std::move(pushed.error()));
  return {};
}

}  // namespace zorva::import::convert
