/*
 * Turns batches of parsed records into nodes and edges of the store builder. Each batch is
 * converted to rows in parallel, and the rows are then taken one by one in input order to apply
 * drops, policies and diagnostics. In immediate mode the node index resolves endpoints on the
 * spot, so the nodes table must be in before the edges. In external mode, or while the nodes are
 * incomplete, edges are pushed with unresolved ends and their endpoint keys go to a sorter.
 * Builder, index, sorters and the source and target lists are shared through RecordImport.
 */
#include "zorva/import/recordsink.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "zorva/import/convert.h"
#include "zorva/import/graphsink.h"

namespace zorva::import::pipeline {
namespace {

using SPV = store::props::PropValue;

std::vector<PropType> column_types(const TableSource& t) {
  std::vector<PropType> out;
  out.reserve(t.columns.size());
  for (const auto& c : t.columns) out.push_back(from_store(c.type));
  return out;
}

// The property cells from `first` on, converted under the invalid-record policy.
void convert_props(const RecordsPlan& plan, const TableSource& table, const std::vector<PropType>& types,
                   const std::vector<table::Cell>& cells, std::size_t first, std::optional<std::string>& failure,
                   std::vector<PropValue>& values, std::vector<std::string>& notes) {
  // Sized to the columns and filled with nulls up front, so a record with too few cells still
  // yields one value for each column.
  values.assign(table.columns.size(), Null{});
  std::string scratch;
  for (std::size_t i = 0; i < table.columns.size() && first + i < cells.size(); ++i) {
    const auto& col = table.columns[i];
    auto fv = table::field_value(cells[first + i], scratch);
    auto v = convert::value_to_declared(fv, types[i], col.nullable, table.null_tokens);
    if (v) {
      values[i] = std::move(*v);
      continue;
    }
    // Nulling needs both the policy and a nullable column; otherwise the first bad cell ends the
    // conversion and fails the row.
    if (plan.invalid_record_policy == spec::RecordPolicy::NullValue && col.nullable) {
      values[i] = Null{};
      notes.push_back(fmt::format("{}: {}", col.name, v.error()));
      continue;
    }
    failure = fmt::format("field `{}`: {}", col.name, v.error());
    return;
  }
}

// The result is the error text: nullopt means the key was converted.
std::optional<std::string> convert_id(const table::Cell& cell, spec::IdTypeName type, std::string& key) {
  std::string scratch;
  auto r = convert::id_key(table::field_value(cell, scratch), type, key);
  if (!r) return std::move(r.error());
  return std::nullopt;
}

const table::Cell& cell_at(const std::vector<table::Cell>& cells, std::size_t i) {
  // A short record gets this one default cell instead of an out-of-range read; it is static
  // because a reference to it is returned.
  static const table::Cell missing;
  return i < cells.size() ? cells[i] : missing;
}

NodeRow node_row(const RecordsPlan& plan, const std::vector<PropType>& types, const table::RecordEntry& r) {
  NodeRow row;
  row.ordinal = r.ordinal;
  row.location = r.line;
  if (r.error) {
    row.failure = *r.error;
    return row;
  }
  // Cell 0 is the ID and the properties start at 1, the layout import_table_set gives the nodes
  // table. A failed ID leaves the properties unconverted.
  if (auto e = convert_id(cell_at(r.cells, 0), plan.node_id_type, row.key)) {
    row.failure = "id: " + *e;
    return row;
  }
  convert_props(plan, plan.nodes, types, r.cells, 1, row.failure, row.values, row.notes);
  return row;
}

EdgeRow edge_row(const RecordsPlan& plan, bool edge_ids, const std::vector<PropType>& types,
                 const table::RecordEntry& r) {
  EdgeRow row;
  row.ordinal = r.ordinal;
  row.location = r.line;
  if (r.error) {
    row.failure = *r.error;
    return row;
  }
  if (auto e = convert_id(cell_at(r.cells, 0), plan.node_id_type, row.source)) {
    row.failure = "source: " + *e;
    return row;
  }
  if (auto e = convert_id(cell_at(r.cells, 1), plan.node_id_type, row.target)) {
    row.failure = "target: " + *e;
    return row;
  }
  std::size_t first = 2;
  // A declared edge ID takes up cell 2 even when edge_ids is false, so the properties start at 3
  // either way. Without a declared ID they start at 2.
  if (plan.edge_id_type) {
    if (edge_ids) {
      std::string key;
      if (auto e = convert_id(cell_at(r.cells, 2), *plan.edge_id_type, key)) {
        row.failure = "edge id: " + *e;
        return row;
      }
      row.id = std::move(key);
    }
    first = 3;
  }
  convert_props(plan, plan.edges, types, r.cells, first, row.failure, row.values, row.notes);
  return row;
}

// Cells as the builder takes them; texts borrow from `values`.
void builder_cells(const std::vector<PropValue>& values, std::vector<SPV>& out) {
  out.clear();
  for (const auto& v : values) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Null>) out.push_back(SPV::null());
          else if constexpr (std::is_same_v<X, bool>) out.push_back(SPV::boolean(x));
          else if constexpr (std::is_same_v<X, std::int64_t>) out.push_back(SPV::i64(x));
          else if constexpr (std::is_same_v<X, std::uint64_t>) out.push_back(SPV::u64(x));
          else if constexpr (std::is_same_v<X, double>) out.push_back(SPV::f64(x));
          else out.push_back(SPV::str(x));
        },
        v);
  }
}

DatasetError record_error(std::string_view what, std::uint64_t location, std::string_view text) {
  return DatasetError::validation(fmt::format("{} record at {}: {}", what, location, text));
}

}  // namespace

NodeRow prepare_node(const RecordsPlan& plan, const table::RecordEntry& record) {
  return node_row(plan, column_types(plan.nodes), record);
}

EdgeRow prepare_edge(const RecordsPlan& plan, bool edge_ids, const table::RecordEntry& record) {
  return edge_row(plan, edge_ids, column_types(plan.edges), record);
}

DatasetResult<std::uint32_t> push_node_row(RecordImport& s, std::string_view key, const std::vector<PropValue>& values) {
  std::vector<SPV> cells;
  builder_cells(values, cells);
  return store::builder::push_node(s.builder, graphsink::id_ref(key, s.plan->node_id_type), cells);
}

// Every property of a placeholder is null, so one column that refuses nulls rules placeholders
// out. The key is not added to the index here; endpoint does that after the call.
DatasetResult<std::uint32_t> create_placeholder(RecordImport& s, std::string_view key) {
  const auto& cols = s.plan->nodes.columns;
  for (const auto& c : cols) {
    if (!c.nullable) {
      return fail(DatasetError::validation("placeholder nodes require all node properties to be nullable"));
    }
  }
  std::vector<PropValue> nulls(cols.size(), Null{});
  auto n = push_node_row(s, key, nulls);
  if (!n) return n;
  s.diagnostics.record_diagnostic(
      "edges", diagnostics::kPlaceholderNodeCreated, 0,
      fmt::format("placeholder for missing endpoint {}", convert::render_id_key(key, s.plan->node_id_type)));
  return n;
}

DatasetResult<void> RecordSink::accept(table::Entity entity, std::vector<table::RecordEntry>& batch) {
  return entity == table::Entity::Nodes ? push_nodes(batch) : push_edges(batch);
}

void RecordSink::note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) {
  s_.diagnostics.note_undeclared_field(entity == "nodes" ? "nodes" : "edges", field, count);
}

DatasetResult<void> RecordSink::push_nodes(std::vector<table::RecordEntry>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto types = column_types(plan.nodes);
  std::vector<NodeRow> rows(batch.size());
  // Each task writes just its own row, so the rows need no lock. Failures stay in the rows, which
  // makes the failure reported the first in input order, whatever order the tasks ran in.
  tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t i) { rows[i] = node_row(plan, types, batch[i]); });

  for (auto& row : rows) {
    // Tested before the failure, so a record already marked for dropping cannot reject the import
    // with a bad value.
    if (!s_.node_drops->empty() && s_.node_drops->contains(row.ordinal)) {
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kDuplicateDropped, row.location,
                                       "later record with an existing node ID dropped (keep-first)");
      continue;
    }
    if (row.failure) {
      // Policies other than Reject drop the row: by now a null has either been put in or was not
      // possible.
      if (plan.invalid_record_policy == spec::RecordPolicy::Reject) {
        return fail(record_error("node", row.location, *row.failure));
      }
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kInvalidDropped, row.location, *row.failure);
      continue;
    }
    for (const auto& note : row.notes) {
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kValueNulled, row.location, note);
    }
    // External mode pushes each node without looking for duplicates here; the sorter gets the key,
    // the node number and the ordinal, and the index is left alone.
    if (s_.external) {
      auto n = push_node_row(s_, row.key, row.values);
      if (!n) return fail(std::move(n.error()));
      if (auto r = s_.node_sorter->push(row.key, *n, row.ordinal); !r) return r;
      continue;
    }
    // insert takes no number, yet endpoint uses what the index returns as a builder node number.
    // Each new key must therefore be matched by exactly one pushed node, in the same order.
    auto [existing, m] = s_.index.insert(row.key);
    if (existing) {
      const std::string id = convert::render_id_key(row.key, plan.node_id_type);
      if (plan.duplicate_id_policy == spec::DuplicatePolicy::Reject) {
        return fail(
            record_error("node", row.location, fmt::format("duplicate node ID {} (first seen at row {})", id, m)));
      }
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kDuplicateDropped, row.location,
                                       fmt::format("duplicate ID {}", id));
      continue;
    }
    auto n = push_node_row(s_, row.key, row.values);
    if (!n) return fail(std::move(n.error()));
  }
  return {};
}

// The node of an endpoint in immediate mode; none when the edge is dropped.
DatasetResult<std::optional<std::uint32_t>> RecordSink::endpoint(const EdgeRow& row, const std::string& key) {
  if (auto n = s_.index.get(key)) return std::optional<std::uint32_t>(*n);
  const RecordsPlan& plan = *s_.plan;
  // Nodes arise here from the edges. For edges B-A and A-C the order is B, A, C, as push_edges
  // resolves the source before the target. The node gets no cells because without a nodes table
  // there are no node columns.
  if (plan.no_nodes_table) {
    auto n = push_node_row(s_, key, {});
    if (!n) return fail(std::move(n.error()));
    // get has just missed this key, so an insert that finds it means the index contradicts itself.
    if (s_.index.insert(key).first) return fail(DatasetError::other("node index collision"));
    return std::optional<std::uint32_t>(*n);
  }
  const std::string id = convert::render_id_key(key, plan.node_id_type);
  switch (plan.missing_endpoint_policy) {
    case spec::EndpointPolicy::Placeholder: {
      auto n = create_placeholder(s_, key);
      if (!n) return fail(std::move(n.error()));
      if (s_.index.insert(key).first) return fail(DatasetError::other("placeholder collision"));
      return std::optional<std::uint32_t>(*n);
    }
    case spec::EndpointPolicy::DropEdge:
      s_.diagnostics.record_diagnostic("edges", diagnostics::kMissingEndpointDropped, row.location,
                                       fmt::format("missing endpoint {}", id));
      // An empty optional is success without a node and tells push_edges to skip the edge.
      return std::optional<std::uint32_t>();
    case spec::EndpointPolicy::Reject: break;
  }
  return fail(record_error("edge", row.location, fmt::format("missing endpoint node ID {}", id)));
}

DatasetResult<void> RecordSink::push_edges(std::vector<table::RecordEntry>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto types = column_types(plan.edges);
  const bool edge_ids = s_.edge_ids;
  std::vector<EdgeRow> rows(batch.size());
  tbb::parallel_for(std::size_t{0}, batch.size(),
                    [&](std::size_t i) { rows[i] = edge_row(plan, edge_ids, types, batch[i]); });

  // The fallback never reaches the builder: edge_row sets an ID just when edge_id_type is present.
  const spec::IdTypeName edge_type = plan.edge_id_type.value_or(spec::IdTypeName::Utf8);
  std::vector<SPV> cells;
  auto push_edge = [&](const EdgeRow& row) -> DatasetResult<std::uint32_t> {
    builder_cells(row.values, cells);
    std::optional<store::ids::IdRef> id;
    if (row.id) id = graphsink::id_ref(*row.id, edge_type);
    return store::builder::push_edge(s_.builder, id, cells);
  };

  for (auto& row : rows) {
    if (!s_.edge_drops->empty() && s_.edge_drops->contains(row.ordinal)) {
      s_.diagnostics.record_diagnostic("edges", diagnostics::kMissingEndpointDropped, row.location,
                                       "edge with a missing endpoint dropped");
      continue;
    }
    if (row.failure) {
      if (plan.invalid_record_policy == spec::RecordPolicy::Reject) {
        return fail(record_error("edge", row.location, *row.failure));
      }
      s_.diagnostics.record_diagnostic("edges", diagnostics::kInvalidDropped, row.location, *row.failure);
      continue;
    }
    for (const auto& note : row.notes) {
      s_.diagnostics.record_diagnostic("edges", diagnostics::kValueNulled, row.location, note);
    }
    if (s_.external || !s_.nodes_complete) {
      auto e = push_edge(row);
      if (!e) return fail(std::move(e.error()));
      // Both lists run parallel to the builder's edges, so each pushed edge adds one entry to
      // each; here the entries are markers, as the ends are not known yet.
      s_.sources.push_back(kUnresolved);
      s_.targets.push_back(kUnresolved);
      // Created at the first deferred edge and then kept for the edges after it; sorting is
      // switched on in external mode alone.
      if (!s_.endpoint_sorter) {
        resolve::SorterOptions o;
        o.folder = s_.scratch;
        o.label = "edges";
        o.budget = s_.sort_memory;
        o.sort = s_.external;
        auto sorter = resolve::ExternalSorter::create(std::move(o));
        if (!sorter) return fail(std::move(sorter.error()));
        s_.endpoint_sorter.emplace(std::move(*sorter));
      }
      // An edge takes two slots, even for the source and odd for the target: edge 5 has 10 and 11.
      // The cast comes first because doubling a 32-bit number from 2^31 on would wrap.
      const std::uint64_t slot = 2 * static_cast<std::uint64_t>(*e);
      if (auto r = s_.endpoint_sorter->push(row.source, slot, row.ordinal); !r) return r;
      if (auto r = s_.endpoint_sorter->push(row.target, slot + 1, row.ordinal); !r) return r;
      continue;
    }
    auto src = endpoint(row, row.source);
    if (!src) return fail(std::move(src.error()));
    if (!*src) continue;
    auto dst = endpoint(row, row.target);
    if (!dst) return fail(std::move(dst.error()));
    if (!*dst) continue;
    // Pushed after both ends are known, since a dropped edge must add nothing to the builder or
    // the two lists.
    auto e = push_edge(row);
    if (!e) return fail(std::move(e.error()));
    s_.sources.push_back(**src);
    s_.targets.push_back(**dst);
  }
  return {};
}

}  // namespace zorva::import::pipeline
