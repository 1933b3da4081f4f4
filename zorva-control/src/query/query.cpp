/*
 * Answers one agent query over a dataset and a frozen scope, as rows of cells with notes that say
 * what they measure. run_query builds a shared context, dispatches on the query kind and holds a
 * successful answer to the response budget. The kinds that list nodes settle which rows belong to
 * the answer first and read labels and display cells only for those. Table pages continue through
 * a cursor that carries an offset and a fingerprint, and a cursor whose fingerprint differs is
 * refused. Failures travel up as error values in place of the answer.
 */
#include "query/query.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "query/columns.h"
#include "query/labels.h"
#include "query/order.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/base/base64.h"
#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/control/handles.h"
#include "zorva/control/profiles.h"
#include "zorva/control/scope/scope.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"

namespace zorva::control::query {

namespace {

using scope::FrozenScope;

constexpr std::string_view kUnknownIdHint = "IDs are exact original identifiers; search by label with query `node`.";

// What the helpers of one query share. The dataset, scope, hidden list and result cache are held
// by reference, so they must outlive the context; run_query builds it and drops it before
// returning.
struct Ctx {
  const Dataset& ds;
  const FrozenScope& scope;
  const std::vector<std::string>& hidden;
  ResultCache& results;
  store::arrow::ipc::CopyBudget memory;
  std::optional<NodeColumn> label;  // none: every label cell is null
  // The label's place among the node properties, needed by the label searches. It is set only when
  // the schema has the field and the profile does not withhold it.
  std::optional<std::size_t> label_field;
  // Tells a withheld label from one that does not exist: both leave `label` empty, but
  // find_by_label answers the first with an access error and the second with an argument error.
  bool label_withheld = false;
};

agent::ControlError limit_error(std::string_view path, std::string_view what) {
  return agent::ControlError::invalid_argument(std::string(path), fmt::format("{} is 1–{}", what, kMaxRows));
}

// Looks the exact ID up through the ID-sorted node list. The scope is not consulted here:
// neighbors_query refuses an outside node itself, and node_query reports it through `in_scope`.
Result<std::uint32_t, agent::ControlError> find_by_id(const Dataset& ds, std::string_view id) {
  if (auto node = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), id)) return *node;
  return fail(agent::ControlError::invalid_argument("query.id", fmt::format("no node with ID `{}`", format::shown(id)))
                  .with_recovery(std::string(kUnknownIdHint)));
}

// A column the query names, resolved with the caller's withheld fields and results.
Result<ResolvedColumn, agent::ControlError> resolve(const Ctx& c, const agent::ColumnRef& ref, std::string_view path) {
  return resolve_column(c.ds, ref, c.hidden, path, c.results, c.memory);
}

// The label column fails the query when its shards cannot be read, as any column does.
Result<Ctx, agent::ControlError> make_context(const Dataset& ds, const FrozenScope& scope,
                                              const std::vector<std::string>& hidden, ResultCache& results,
                                              const store::arrow::ipc::CopyBudget& memory) {
  Ctx c{ds, scope, hidden, results, memory, std::nullopt, std::nullopt, false};
  const auto& field = ds.manifest.nodes.label_field;
  if (!field) return c;
  // Decided before the schema is consulted or a column resolved, so a withheld label is never read
  // and its cells come out null.
  if (profiles::is_hidden_field(hidden, *field)) {
    c.label_withheld = true;
    return c;
  }
  auto match = store::schema::field_index(ds.manifest.nodes, *field);
  // A label field that the manifest names but the schema lacks is no error here. Labels are then
  // null, and a search by label is told that the dataset has no label field.
  if (!match) return c;
  c.label_field = match->index;
  auto resolved = resolve(c, agent::ColumnRef{agent::PropertyColumn{*field}}, "label");
  if (!resolved) return fail(std::move(resolved.error()));
  c.label = std::move(resolved->column);
  return c;
}

Cells label_cells(const Ctx& c, std::span<const std::uint32_t> nodes) {
  return optional_column_cells(c.label, c.ds, nodes);
}

// The length of a row's compact JSON text, as the answer carries it.
std::size_t row_text_size(const std::vector<agent::Cell>& row) {
  std::string text;
  json::Writer w(text, agent::write_options());
  w.begin_array();
  for (const auto& cell : row) json::write(w, cell);
  w.end_array();
  return text.size();
}

// The rows' compact JSON text is held to the budget; a cut keeps at least one row.
void apply_budget(agent::QueryData& d) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    used += row_text_size(d.rows[i]);
    if (used > kResponseBudget) {
      // Row i is the one that passed the budget, so it goes with all rows after it: if the sum
      // first passes at i = 7, rows 0 to 6 stay. At i = 0 the oversized row itself is kept, so the
      // answer is never emptied.
      d.rows.resize(std::max<std::size_t>(i, 1));
      d.truncated = true;
      // The cursor points past the full page, so following it would skip the rows just cut.
      d.next_cursor.reset();
      d.column_notes.push_back(fmt::format("rows truncated at the {} KiB response budget; page with a smaller limit",
                                           kResponseBudget / 1024));
      return;
    }
  }
}

// ---- node --------------------------------------------------------------------------------

Result<std::uint32_t, agent::ControlError> find_by_label(const Ctx& c, std::string_view label) {
  // The withheld case has no label_field either, so it is excluded here and falls through to the
  // access error below. Past both checks label_field is set, which the searches rely on when they
  // dereference it.
  if (!c.ds.manifest.nodes.label_field || (!c.label_withheld && !c.label_field)) {
    return fail(
        agent::ControlError::invalid_argument("query.label", "this dataset has no label field; give an exact id"));
  }
  if (c.label_withheld) {
    return fail(
        agent::ControlError::make(agent::ErrorCode::AccessDenied, "the label field is withheld by this profile"));
  }
  auto contains = label_contains(c.ds.node_props, *c.label_field, label, kLabelMatches, c.memory);
  if (!contains) return fail(internal_error(contains.error()));
  // Exact matches are looked for over the whole column, not only among the first
  // containing ones: two suffice to know the label is ambiguous.
  auto exact = label_exact(c.ds.node_props, *c.label_field, label, 2, c.memory);
  if (!exact) return fail(internal_error(exact.error()));
  if (exact->size() == 1) return static_cast<std::uint32_t>(exact->front());
  if (exact->empty() && contains->size() == 1) return static_cast<std::uint32_t>(contains->front());
  if (exact->empty() && contains->empty()) {
    return fail(
        agent::ControlError::invalid_argument("query.label", fmt::format("no node label contains `{}`", label)));
  }
  // Candidates: the exact matches first, then the first containing ones.
  std::vector<std::uint32_t> nodes;
  // At most two exact matches come back, and the containing search usually finds them again, hence
  // the duplicate check in the next loop.
  for (auto n : *exact) nodes.push_back(static_cast<std::uint32_t>(n));
  for (auto n : *contains) {
    if (nodes.size() >= kCandidates) break;
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(static_cast<std::uint32_t>(n));
  }
  const auto labels = label_cells(c, nodes);
  if (!labels) return fail(labels.error());
  json::Value::Array candidates;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    candidates.push_back(
        json::Value::object({{"id", store::ids::node_id_text(c.ds, nodes[i])}, {"label", agent::encode((*labels)[i])}}));
  }
  // An exact match also contains the needle, so the larger count is taken rather than the sum.
  // Both searches stop at their limits, so the number in the message can be lower than the number
  // of matching nodes.
  const std::size_t count = std::max(contains->size(), exact->size());
  return fail(
      agent::ControlError::make(agent::ErrorCode::AmbiguousNode, fmt::format("{} nodes match `{}`", count, label))
          .with_field_path("query.label")
          .with_recovery("Pick one candidate and query it by id.")
          .with_details(json::Value::object({{"candidates", std::move(candidates)}})));
}

// The requested columns of one answer, each name once: an undirected graph's in_degree and
// out_degree are its degree, and a column asked for twice is the same column.
struct Shown {
  std::set<std::string> names;
  std::set<std::string> notes;
  // Records the column's note once; false when a column of that name is shown already.
  bool add(agent::QueryData& d, const std::string& name, std::string note) {
    // The note is recorded even when the name turns out to be a repeat, so a second reference to a
    // shown column can still add its own explanation. The set keeps a copy, which leaves the
    // original free to move into the answer.
    if (notes.insert(note).second) d.column_notes.push_back(std::move(note));
    return names.insert(name).second;
  }
};

// The node at a place in ID order.
std::uint32_t id_order_node(const Dataset& ds, std::uint32_t place) {
  return store::csr::index_below(ds.node_sorted[place], ds.node_count());
}

void push_field_row(agent::QueryData& d, std::string field, agent::Cell value) {
  d.rows.push_back({agent::Cell(std::move(field)), std::move(value)});
}

// Lays one node out as field/value rows: identity, scope membership, degrees, properties, then the
// requested columns. A node outside the scope is still answered, with `in_scope` false.
Result<agent::QueryData, agent::ControlError> node_query(const Ctx& c, const agent::NodeQuery& q, agent::QueryData d) {
  d.kind = "node";
  if (!q.id && !q.label) return fail(agent::ControlError::invalid_argument("query.id", "give an id or a label"));
  // An ID takes precedence: when both are given, the label is neither searched nor compared.
  auto node = q.id ? find_by_id(c.ds, *q.id) : find_by_label(c, *q.label);
  if (!node) return fail(node.error());
  const std::uint32_t n = *node;
  d.columns = {"field", "value"};
  const bool directed = c.ds.directed();
  d.column_notes.push_back(directed ? "out_degree/in_degree count edges in the whole dataset; scoped_* count edges in the scope"
                                    : "degree counts edges in the whole dataset (a loop twice); scoped_degree counts edges in the scope");
  // A span of one node, so that the readers made for whole pages serve here too.
  const std::uint32_t one[] = {n};
  push_field_row(d, "id", agent::Cell(store::ids::node_id_text(c.ds, n)));
  auto label = label_cells(c, one);
  if (!label) return fail(label.error());
  push_field_row(d, "label", label->front());
  push_field_row(d, "in_scope", agent::Cell(scope::node_in_scope(c.scope, n)));
  const auto count = [&](store::dataset::DegreeKind kind) {
    return agent::Cell(static_cast<double>(store::dataset::degree(c.ds, kind, n)));
  };
  // Walks the node's edges in one index and tests each against the scope, so the cost grows with
  // the node's degree.
  auto scoped_count = [&](const store::csr::Csr& index) {
    std::uint64_t in_scope = 0;
    for (auto e : index.row_edges(n)) in_scope += scope::edge_in_scope(c.scope, c.ds, e) ? 1 : 0;
    return in_scope;
  };
  const auto scoped = [&](std::uint64_t k) { return agent::Cell(static_cast<double>(k)); };
  if (directed) {
    push_field_row(d, "out_degree", count(store::dataset::DegreeKind::Out));
    push_field_row(d, "in_degree", count(store::dataset::DegreeKind::In));
    push_field_row(d, "scoped_out_degree", scoped(scoped_count(c.ds.out_index)));
    push_field_row(d, "scoped_in_degree", scoped(scoped_count(c.ds.in_index)));
  } else {
    push_field_row(d, "degree", count(store::dataset::DegreeKind::Total));
    // An undirected edge sits in the out list of one end and the in list of the other, so both are
    // summed. For A with edges A–B, C–A and a loop, out holds two and in holds two, giving 4: the
    // loop counts twice, as it does in `degree`.
    push_field_row(d, "scoped_degree", scoped(scoped_count(c.ds.out_index) + scoped_count(c.ds.in_index)));
  }
  // At most kMaxCellBytes, 512 × 4 = 2048 bytes, are asked for per value, enough for 512
  // characters of the longest UTF-8 form; truncate_chars then applies the limit in characters.
  auto props = store::props::row_values(c.ds.node_props, n, kMaxCellBytes, SIZE_MAX, c.memory);
  if (!props) return fail(internal_error(props.error()));
  for (auto& [name, value] : *props) {
    // A withheld property is left out without a row or a note.
    if (profiles::is_hidden_field(c.hidden, name)) continue;
    push_field_row(d, fmt::format("property:{}", name), value ? agent::Cell(truncate_chars(*value)) : null_cell());
  }
  // The degree rows are already in the answer, so their names are entered up front: asking for
  // such a column again adds its note but no second row. In a directed graph the total `degree` is
  // not among them and does get a row.
  Shown shown;
  if (directed) {
    shown.names.insert({"out_degree", "in_degree"});
  } else {
    shown.names.insert("degree");
  }
  for (std::size_t i = 0; i < q.columns.size(); ++i) {
    auto col = resolve(c, q.columns[i], fmt::format("query.columns[{}]", i));
    if (!col) return fail(col.error());
    if (shown.add(d, column_name(col->column), std::move(col->note))) {
      auto cell = column_cells(col->column, c.ds, one);
      if (!cell) return fail(cell.error());
      push_field_row(d, column_name(col->column), cell->front());
    }
  }
  // Counts nodes, not the field rows.
  d.total = 1;
  return d;
}

// ---- neighbours ----------------------------------------------------------------------------

Result<agent::QueryData, agent::ControlError> neighbors_query(const Ctx& c, const agent::NeighborsQuery& q,
                                                              agent::QueryData d) {
  d.kind = "neighbors";
  auto node = find_by_id(c.ds, q.id);
  if (!node) return fail(node.error());
  const std::uint32_t n = *node;
  // An outside node is an error rather than an empty list, which would read as a node without
  // neighbours.
  if (!scope::node_in_scope(c.scope, n)) {
    return fail(agent::ControlError::make(agent::ErrorCode::ScopeMismatch,
                                          fmt::format("node `{}` is not in scope {}", q.id, c.scope.scope_id))
                    .with_field_path("query.id"));
  }
  std::vector<NeighborRow> rows;
  auto gather = [&](const store::csr::Csr& index, bool out) {
    // Neighbours and edges from one read of the row's bounds, within the counts.
    const store::csr::CsrRow row = index.row(n);
    for (std::size_t i = 0; i < row.size(); ++i)
      if (scope::edge_in_scope(c.scope, c.ds, row.edges[i])) rows.push_back({row.nodes[i], row.edges[i], out});
  };
  // An undirected edge has no side, so each direction asked for finds all of them, each edge
  // once and in row order: neither the rows nor their order tell which end its file wrote first.
  const bool directed = c.ds.directed();
  if (q.direction != agent::Direction::In || !directed) gather(c.ds.out_index, true);
  if (q.direction != agent::Direction::Out || !directed) gather(c.ds.in_index, false);
  if (!directed) {
    // A loop is gathered from both lists, and unique drops only adjacent repeats, so sorting by
    // edge row must come first. In a directed graph this step is skipped, and a loop asked for in
    // both directions stays as one `out` and one `in` row.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const NeighborRow& a, const NeighborRow& b) { return a.edge_row < b.edge_row; });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const NeighborRow& a, const NeighborRow& b) { return a.edge_row == b.edge_row; }),
               rows.end());
  }

  std::optional<NodeColumn> order;
  std::vector<double> values;
  if (q.order_by) {
    auto col = resolve(c, *q.order_by, "query.order_by");
    if (!col) return fail(col.error());
    if (!is_numeric(col->column)) {
      return fail(agent::ControlError::invalid_argument("query.order_by", "order by a numeric column"));
    }
    d.column_notes.push_back(std::move(col->note));
    values.reserve(rows.size());
    for (const auto& r : rows) values.push_back(column_value(col->column, c.ds, r.node));
    // Counted over all gathered rows, not just the page. A neighbour reached by parallel edges
    // counts once per edge.
    d.nulls =
        static_cast<std::uint64_t>(std::count_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }));
    // order_neighbors returns the rows without their values, so the values are read again in the
    // new order. `rows` and `values` must stay in step, as the page takes the same slice of both.
    auto ordered = order_neighbors(rows, values);
    std::vector<double> reordered;
    reordered.reserve(ordered.size());
    for (const auto& r : ordered) reordered.push_back(column_value(col->column, c.ds, r.node));
    rows = std::move(ordered);
    values = std::move(reordered);
    order = std::move(col->column);
  }
  d.total = rows.size();
  const std::uint32_t limit = q.limit.value_or(kDefaultRows);
  if (limit < 1 || limit > kMaxRows) return fail(limit_error("query.limit", "limit"));
  const std::uint64_t offset = q.offset.value_or(0);
  // An offset past the end gives an empty page, not an error. With 120 rows, offset 100 and limit
  // 50, first is 100 and count 20, and 100 + 20 < 120 is false, so nothing is marked truncated.
  // The sum cannot wrap: count is zero once the offset reaches the end.
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(offset, rows.size()));
  const std::size_t count = std::min<std::size_t>(limit, rows.size() - first);
  d.truncated = offset + count < d.total;

  // These names must keep the order in which the cells of each row are pushed below; the direction
  // column exists only for a directed graph, and the ordering column comes last.
  d.columns = directed ? std::vector<std::string>{"id", "label", "direction", "edge_row", "edge_id"}
                       : std::vector<std::string>{"id", "label", "edge_row", "edge_id"};
  if (order) d.columns.push_back(column_name(*order));
  std::vector<std::uint32_t> page_nodes;
  for (std::size_t i = first; i < first + count; ++i) page_nodes.push_back(rows[i].node);
  const auto labels = label_cells(c, page_nodes);
  if (!labels) return fail(labels.error());
  std::vector<agent::Cell> order_cells;
  if (order) {
    // Reuses the numbers read for ordering; integer properties are still read exactly, since a
    // double may have rounded them.
    auto cells = value_cells(*order, c.ds, page_nodes, std::span(values).subspan(first, count));
    if (!cells) return fail(cells.error());
    order_cells = std::move(*cells);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const NeighborRow& r = rows[first + k];
    std::vector<agent::Cell> row{agent::Cell(store::ids::node_id_text(c.ds, r.node)), (*labels)[k]};
    if (directed) row.emplace_back(std::string(r.out ? "out" : "in"));
    // Sent as text, in the same way as the IDs around it.
    row.emplace_back(std::to_string(r.edge_row));
    row.emplace_back(store::ids::edge_id_text(c.ds, r.edge_row));
    if (order) row.push_back(std::move(order_cells[k]));
    d.rows.push_back(std::move(row));
  }
  d.column_notes.push_back(
      directed ? "direction: `out` = edge from the node, `in` = edge into it; parallel edges are separate rows (edge_row "
                 "is the dataset's immutable row)"
               : "undirected: each edge of the node once, whatever direction was asked; parallel edges are separate "
                 "rows (edge_row is the dataset's immutable row)");
  return d;
}

// ---- table ---------------------------------------------------------------------------------

std::vector<std::vector<agent::Cell>> assemble(std::vector<std::vector<agent::Cell>> lead,
                                               const std::vector<std::vector<agent::Cell>>& cols) {
  for (std::size_t p = 0; p < lead.size(); ++p)
    for (const auto& col : cols) lead[p].push_back(col[p]);
  return lead;
}

// Pages through the scope's nodes with the requested columns. The cursor is checked before any
// column is resolved, so a stale one costs no column loads, and the cells are read only once the
// page's nodes are known.
Result<agent::QueryData, agent::ControlError> table_query(const Ctx& c, const agent::TableQuery& q,
                                                          agent::QueryData d) {
  d.kind = "table";
  if (q.columns.empty() || q.columns.size() > kMaxColumns) {
    return fail(agent::ControlError::invalid_argument("query.columns", fmt::format("give 1–{} columns", kMaxColumns)));
  }
  // Computed from the query without its cursor, so it is the same on each page; it both checks the
  // incoming cursor and seals the next one.
  const std::string h = table_fingerprint(c.scope, q);
  std::uint64_t start = 0;
  if (q.cursor) {
    auto body = decode_cursor(*q.cursor);
    if (!body) return fail(agent::ControlError::invalid_argument("query.cursor", "not a cursor of this API"));
    if (body->h != h) {
      return fail(agent::ControlError::make(agent::ErrorCode::HandleExpired,
                                            "the cursor belongs to a different query, scope or data version")
                      .with_field_path("query.cursor")
                      .with_recovery("Repeat the query without a cursor."));
    }
    start = body->o;
  }
  std::vector<ResolvedColumn> cols;
  Shown shown;
  for (std::size_t i = 0; i < q.columns.size(); ++i) {
    auto col = resolve(c, q.columns[i], fmt::format("query.columns[{}]", i));
    if (!col) return fail(col.error());
    // A repeated column is dropped, so the answer can have fewer columns than were asked for.
    // `cols` keeps the order of first mention.
    if (shown.add(d, column_name(col->column), col->note)) cols.push_back(std::move(*col));
  }
  std::optional<NodeColumn> order;
  if (q.order_by) {
    auto col = resolve(c, q.order_by->column, "query.order_by.column");
    if (!col) return fail(col.error());
    if (!is_numeric(col->column)) {
      return fail(agent::ControlError::invalid_argument("query.order_by.column", "order by a numeric column"));
    }
    d.column_notes.push_back(fmt::format("ordered by {}", col->note));
    order = std::move(col->column);
  }
  d.total = c.scope.definition.nodes;
  const std::uint32_t limit = q.limit.value_or(kDefaultRows);
  if (limit < 1 || limit > kMaxRows) return fail(limit_error("query.limit", "limit"));
  // The offset comes from the cursor's text, so it is clamped to the total; one past the end gives
  // an empty page.
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(start, d.total));
  const std::size_t count = std::min<std::size_t>(limit, d.total - first);

  // The page's nodes. Ordered pages are selected from the whole order without sorting it
  // all; a later page costs what the first does.
  std::vector<std::uint32_t> page_nodes;
  if (order) {
    std::vector<std::uint32_t> nodes;
    // Without a node set the scope is the whole dataset: no list is built, and values[i] belongs
    // to node i itself.
    if (c.scope.node_set) nodes = scope::node_indices(c.scope, c.ds);
    const std::optional<std::span<const std::uint32_t>> listed =
        c.scope.node_set ? std::optional(std::span<const std::uint32_t>(nodes)) : std::nullopt;
    const std::vector<double> values = column_values(*order, c.ds, listed);
    d.nulls = static_cast<std::uint64_t>(std::count_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }));
    // Equal values by node ID: the page is picked by places in ID order, read back as nodes.
    const std::vector<std::uint32_t> rank = store::dataset::id_ranks(c.ds);
    std::vector<std::uint32_t> places;
    places.reserve(values.size());
    // Places stand in for nodes so that the tie-break by index becomes one by ID. If nodes 0, 1
    // and 2 have the IDs c, a and b, their places are 2, 0 and 1; with equal values the page picks
    // places 0, 1, 2, which read back as nodes 1, 2, 0, that is a, b, c.
    for (std::size_t i = 0; i < values.size(); ++i) places.push_back(rank[listed ? nodes[i] : i]);
    page_nodes = table_page(std::span<const std::uint32_t>(places), values, q.order_by->descending, first, count);
    for (std::uint32_t& p : page_nodes) p = id_order_node(c.ds, p);
  } else if (c.scope.node_set) {
    const std::vector<std::uint32_t> nodes = scope::node_indices(c.scope, c.ds);
    // Stays within the list because first + count is at most d.total, which must therefore equal
    // the length of the scope's node list. Without an order the rows follow that list, not the
    // IDs.
    page_nodes.assign(nodes.begin() + static_cast<std::ptrdiff_t>(first),
                      nodes.begin() + static_cast<std::ptrdiff_t>(first + count));
  } else {
    for (std::size_t i = first; i < first + count; ++i) page_nodes.push_back(static_cast<std::uint32_t>(i));
  }
  const std::span<const std::uint32_t> page(page_nodes);

  d.columns = {"id", "label"};
  std::vector<std::vector<agent::Cell>> col_cells;
  for (const auto& col : cols) {
    d.columns.push_back(column_name(col.column));
    auto cells = column_cells(col.column, c.ds, page);
    if (!cells) return fail(cells.error());
    col_cells.push_back(std::move(*cells));
  }
  const auto labels = label_cells(c, page);
  if (!labels) return fail(labels.error());
  std::vector<std::vector<agent::Cell>> lead(count);
  for (std::size_t p = 0; p < count; ++p) lead[p] = {agent::Cell(store::ids::node_id_text(c.ds, page[p])), (*labels)[p]};
  d.rows = assemble(std::move(lead), col_cells);
  // Carries on where this page ends: 120 nodes at a limit of 50 give cursors at 50 and 100, and
  // the third page, with 100 + 20 = 120, gives none.
  if (first + count < d.total) {
    d.truncated = true;
    d.next_cursor = encode_cursor(first + count, h);
  }
  return d;
}

// ---- top k ---------------------------------------------------------------------------------

Result<agent::QueryData, agent::ControlError> top_k_query(const Ctx& c, const agent::TopKQuery& q, agent::QueryData d) {
  d.kind = "top_k";
  if (q.k < 1 || q.k > kMaxRows) return fail(limit_error("query.k", "k"));
  auto col = resolve(c, q.column, "query.column");
  if (!col) return fail(col.error());
  if (!is_numeric(col->column)) {
    return fail(agent::ControlError::invalid_argument("query.column",
                                                      "rank by a numeric column (categorical codes have no order)"));
  }
  d.column_notes.push_back(col->note);
  std::vector<std::uint32_t> nodes;
  if (c.scope.node_set) nodes = scope::node_indices(c.scope, c.ds);
  const std::optional<std::span<const std::uint32_t>> listed =
      c.scope.node_set ? std::optional(std::span<const std::uint32_t>(nodes)) : std::nullopt;
  const auto values = column_values(col->column, c.ds, listed);
  // Candidates carry their places in ID order, so equal values rank by node ID.
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(c.ds);
  std::vector<RankedValue> candidates;
  candidates.reserve(values.size());
  // Missing values are counted and left out, since the ranking takes no NaN. The total is thus the
  // number of nodes with a value, and a k larger than that returns them all without being
  // truncated.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      ++d.nulls;
      continue;
    }
    candidates.push_back({values[i], rank[listed ? nodes[i] : i]});
  }
  d.total = candidates.size();
  auto ranked = rank_top_k(std::move(candidates), q.k, q.ascending);
  // Done only after ranking, because the rank order breaks ties on this field and needs the place
  // there. From here on the field holds a real node index.
  for (RankedValue& r : ranked) r.node = id_order_node(c.ds, r.node);
  d.truncated = ranked.size() < d.total;

  std::vector<ResolvedColumn> include;
  Shown shown;
  // The ranked column has its own place after the label, so naming it under `include` must not
  // show it again.
  shown.names.insert(column_name(col->column));
  for (std::size_t i = 0; i < q.include.size(); ++i) {
    auto inc = resolve(c, q.include[i], fmt::format("query.include[{}]", i));
    if (!inc) return fail(inc.error());
    if (shown.add(d, column_name(inc->column), inc->note)) include.push_back(std::move(*inc));
  }
  std::vector<std::uint32_t> ranked_nodes;
  for (const auto& r : ranked) ranked_nodes.push_back(r.node);
  d.columns = {"rank", "id", "label", column_name(col->column)};
  std::vector<std::vector<agent::Cell>> col_cells;
  for (const auto& inc : include) {
    d.columns.push_back(column_name(inc.column));
    auto cells = column_cells(inc.column, c.ds, ranked_nodes);
    if (!cells) return fail(cells.error());
    col_cells.push_back(std::move(*cells));
  }
  const auto labels = label_cells(c, ranked_nodes);
  if (!labels) return fail(labels.error());
  std::vector<double> ranked_values;
  for (const auto& r : ranked) ranked_values.push_back(r.value);
  // The doubles carried through the ranking are passed on, so only an integer property needs
  // another read for its exact digits.
  auto ranked_cells = value_cells(col->column, c.ds, ranked_nodes, ranked_values);
  if (!ranked_cells) return fail(ranked_cells.error());
  std::vector<std::vector<agent::Cell>> lead(ranked.size());
  for (std::size_t p = 0; p < ranked.size(); ++p) {
    // Ranks are plain positions from 1, so nodes with equal values still get different ranks.
    lead[p] = {agent::Cell(static_cast<double>(p + 1)), agent::Cell(store::ids::node_id_text(c.ds, ranked_nodes[p])),
               (*labels)[p], std::move((*ranked_cells)[p])};
  }
  d.rows = assemble(std::move(lead), col_cells);
  d.column_notes.push_back("ties are broken by node ID; nulls are not ranked");
  return d;
}

}  // namespace

// The readability check comes before anything touches a column, and the context before the
// dispatch, so a label column that cannot be read fails every kind of query, even one that would
// not search by label.
Result<agent::QueryData, agent::ControlError> run_query(const Dataset& ds, const FrozenScope& scope,
                                                        const agent::Query& query,
                                                        const std::vector<std::string>& hidden_fields,
                                                        ResultCache& results,
                                                        const store::arrow::ipc::CopyBudget& memory) {
  if (auto ok = scope::check_readable(ds); !ok) return fail(std::move(ok.error()));
  const auto made = make_context(ds, scope, hidden_fields, results, memory);
  if (!made) return fail(made.error());
  const Ctx& c = *made;
  agent::QueryData d;
  d.semantics = "exact";
  d.scope_id = scope.scope_id;
  auto answer = std::visit(
      [&](const auto& q) -> Result<agent::QueryData, agent::ControlError> {
        using Q = std::decay_t<decltype(q)>;
        // Exactly one branch runs, so `d` is moved once. The last branch takes whatever
        // alternative is left, so a new query kind needs a branch of its own before it.
        if constexpr (std::is_same_v<Q, agent::NodeQuery>) {
          return node_query(c, q, std::move(d));
        } else if constexpr (std::is_same_v<Q, agent::NeighborsQuery>) {
          return neighbors_query(c, q, std::move(d));
        } else if constexpr (std::is_same_v<Q, agent::TableQuery>) {
          return table_query(c, q, std::move(d));
        } else {
          return top_k_query(c, q, std::move(d));
        }
      },
      query);
  // Runs last because it needs the finished rows and must be able to withdraw the cursor that
  // table_query set.
  if (answer) apply_budget(*answer);
  return answer;
}

// Compact JSON in URL-safe base64, so the cursor travels as one plain token. decode_cursor undoes
// the two steps in reverse.
std::string encode_cursor(std::uint64_t offset, std::string_view fingerprint) {
  return base64::encode_url(json::to_compact(CursorBody{offset, std::string(fingerprint)}));
}

// None for text that is not base64 or whose JSON does not fit CursorBody. The fingerprint is only
// handed back: comparing it is up to the caller, as table_query does.
std::optional<CursorBody> decode_cursor(std::string_view text) {
  auto bytes = base64::decode_url(text);
  if (!bytes) return std::nullopt;
  auto body =
      json::from_text<CursorBody>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::string table_fingerprint(const FrozenScope& scope, const agent::TableQuery& query) {
  json::Value written = agent::encode(agent::Query(query));
  // The cursor is the one member that changes from page to page; left in, it would make each page
  // refuse the cursor of the page before. The other encoded members stay, so a cursor does not
  // carry over to a different order or set of columns.
  written.as_object().erase(std::remove_if(written.as_object().begin(), written.as_object().end(),
                                           [](const json::Value::Member& m) { return m.first == "cursor"; }),
                            written.as_object().end());
  // The scope ID and the dataset fingerprint go in beside the query, so the same query over
  // another scope or other data does not accept the cursor.
  return handles::canonical_text(
      scope.scope_id, json::Value(json::Value::Array{json::Value(scope.dataset_fingerprint), std::move(written)}));
}

}  // namespace zorva::control::query
