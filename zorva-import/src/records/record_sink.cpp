/*
 * Turns batches of records into builder rows in two steps. The first converts cells and hashes IDs
 * in parallel and changes nothing outside its batch; the second goes through the rows in order,
 * applies the policies, numbers nodes and edges and writes them. Staged reads call convert and
 * then take, while accept runs both steps in one call. Numbers come from the builder's counts plus
 * the rows still waiting, so batches must reach the second step in record order. Edges that cannot
 * be resolved yet are written with unresolved ends, and their endpoint keys go to a sorter for the
 * engine to join later.
 */
#include "records/record_sink.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <filesystem>
#include <optional>
#include <string>

#include "values/convert.h"
#include "values/text.h"
#include "sink/graph_sink.h"

namespace zorva::import::pipeline {

// The rows of a batch and, for each row that converted, its builder cells (`width` per
// row, borrowing from the row's values).
template <class Row>
struct RowBatch : table::StagedReceiver::Converted {
  std::vector<Row> rows;
  // One flat array, row after row: with a width of 3, row 2 owns cells 6 to 8. Text cells point
  // into the rows' values, so the rows must stay alive and unchanged for as long as the cells are
  // used.
  std::vector<store::props::PropValue> cells;
  std::size_t width = 0;
  std::span<const store::props::PropValue> cells_of(std::size_t k) const { return {cells.data() + k * width, width}; }
};

namespace {

using SPV = store::props::PropValue;

std::vector<PropType> column_types(const TableSource& t) {
  std::vector<PropType> out;
  out.reserve(t.columns.size());
  for (const auto& c : t.columns) out.push_back(c.type);
  return out;
}

// The fields of a record entry, as value conversion takes them.
class EntryFields {
 public:
  explicit EntryFields(const std::vector<table::Cell>& cells) : cells_(cells) {}
  std::size_t size() const { return cells_.size(); }
  // Valid until the next call.
  convert::FieldValue operator[](std::size_t i) {
    // An index past the end reads as a missing value, so a short record is handled by the
    // conversion rules instead of reading beyond its cells. Text may sit in the scratch string,
    // which the next call overwrites.
    return i < cells_.size() ? table::field_value(cells_[i], scratch_) : convert::FieldValue::missing();
  }

 private:
  const std::vector<table::Cell>& cells_;
  std::string scratch_;
};

// The fields of a raw record of a staged read.
class RawFields {
 public:
  // Holds a view only, so the raw record must outlive this object. The fields are already in the
  // form conversion takes, so no scratch string is needed.
  explicit RawFields(std::span<const convert::FieldValue> fields) : fields_(fields) {}
  std::size_t size() const { return fields_.size(); }
  convert::FieldValue operator[](std::size_t i) const {
    return i < fields_.size() ? fields_[i] : convert::FieldValue::missing();
  }

 private:
  std::span<const convert::FieldValue> fields_;
};

// The property cells from `first` on, converted under the invalid-record policy.
template <class Fields>
void convert_props(const RecordsPlan& plan, const TableSource& table, const std::vector<PropType>& types,
                   Fields& fields, std::size_t first, std::optional<std::string>& failure,
                   std::vector<PropValue>& values, std::vector<std::string>& notes,
                   convert::RoundedIntegers& rounded) {
  // All columns get a null first, so the row has its full width whatever the loop reaches.
  values.assign(table.columns.size(), Null{});
  // `first` skips the ID fields: 1 for nodes, and 2 or 3 for edges. Column i is therefore read
  // from field first + i.
  for (std::size_t i = 0; i < table.columns.size() && first + i < fields.size(); ++i) {
    const auto& col = table.columns[i];
    const convert::FieldValue& field = fields[first + i];
    auto v = convert::value_to_declared(field, types[i], col.nullable, table.null_tokens);
    if (v) {
      // An integer stored as float64 may change value: 9007199254740993 becomes 9007199254740992.
      // The check needs the original digits, so it covers text and numbers that did not arrive as
      // float64; one that did has no other form to compare with.
      if (const double* d = std::get_if<double>(&*v)) {
        if (field.kind == convert::FieldValue::Kind::Text) {
          rounded.check(i, field.text, *d);
        } else if (field.kind == convert::FieldValue::Kind::Number && field.num != convert::FieldValue::Num::F64) {
          rounded.check(i, convert::json_number_text(field), *d);
        }
      }
      values[i] = std::move(*v);
      continue;
    }
    // A bad value becomes null only where the column allows it. The note waits on the row because
    // diagnostics are shared and are written later, in record order.
    if (plan.invalid_record_policy == decl::RecordPolicy::NullValue && col.nullable) {
      values[i] = Null{};
      notes.push_back(fmt::format("{}: {}", col.name, v.error()));
      continue;
    }
    // The first field that cannot be kept fails the whole row, also under the null policy when the
    // column is not nullable. Whether that refuses the import or drops the record is decided when
    // the row is applied, and notes gathered before the failure are then left unreported.
    failure = fmt::format("field `{}`: {}", col.name, v.error());
    return;
  }
}

// The result is the error text, so a filled optional means failure and an empty one means that
// `key` is set.
template <class Fields>
std::optional<std::string> convert_id(Fields& fields, std::size_t i, decl::IdType type, std::string& key) {
  auto r = convert::id_key(fields[i], type, key);
  if (!r) return std::move(r.error());
  return std::nullopt;
}

template <class Fields>
void fill_node_row(NodeRow& row, const RecordsPlan& plan, const std::vector<PropType>& types, const std::string* error,
                   Fields&& fields) {
  // A record the reader could not parse keeps the reader's message and is not converted at all.
  if (error) {
    row.failure = *error;
    return;
  }
  if (auto e = convert_id(fields, 0, plan.node_id_type, row.key)) {
    row.failure = "id: " + *e;
    return;
  }
  convert_props(plan, plan.nodes, types, fields, 1, row.failure, row.values, row.notes, row.rounded);
}

// The field order is source, target, the edge ID if one is declared, then the properties. Both
// endpoints are converted with the node ID type, since their keys are compared with the node keys.
template <class Fields>
void fill_edge_row(EdgeRow& row, const RecordsPlan& plan, bool edge_ids, const std::vector<PropType>& types,
                   const std::string* error, Fields&& fields) {
  if (error) {
    row.failure = *error;
    return;
  }
  if (auto e = convert_id(fields, 0, plan.node_id_type, row.source)) {
    row.failure = "source: " + *e;
    return;
  }
  if (auto e = convert_id(fields, 1, plan.node_id_type, row.target)) {
    row.failure = "target: " + *e;
    return;
  }
  std::size_t first = 2;
  // A declared edge ID type moves the properties to field 3 even when the records carry no IDs;
  // field 2 is then passed over and the row keeps no ID.
  if (plan.edge_id_type) {
    if (edge_ids) {
      std::string key;
      if (auto e = convert_id(fields, 2, *plan.edge_id_type, key)) {
        row.failure = "edge id: " + *e;
        return;
      }
      row.id = std::move(key);
    }
    first = 3;
  }
  convert_props(plan, plan.edges, types, fields, first, row.failure, row.values, row.notes, row.rounded);
}

NodeRow node_row(const RecordsPlan& plan, const std::vector<PropType>& types, const table::RecordEntry& r) {
  NodeRow row;
  row.ordinal = r.ordinal;
  row.location = r.location;
  fill_node_row(row, plan, types, r.error ? &*r.error : nullptr, EntryFields(r.cells));
  return row;
}

EdgeRow edge_row(const RecordsPlan& plan, bool edge_ids, const std::vector<PropType>& types,
                 const table::RecordEntry& r) {
  EdgeRow row;
  row.ordinal = r.ordinal;
  row.location = r.location;
  fill_edge_row(row, plan, edge_ids, types, r.error ? &*r.error : nullptr, EntryFields(r.cells));
  return row;
}

// Cells as the builder takes them; texts borrow from `values`.
SPV builder_cell(const PropValue& v) {
  // Numbers and flags are copied into the cell, but a text cell refers to the string inside the
  // value it was made from.
  return std::visit(
      [](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Null>) return SPV::null();
        else if constexpr (std::is_same_v<X, bool>) return SPV::boolean(x);
        else if constexpr (std::is_same_v<X, std::int64_t>) return SPV::i64(x);
        else if constexpr (std::is_same_v<X, std::uint64_t>) return SPV::u64(x);
        else if constexpr (std::is_same_v<X, double>) return SPV::f64(x);
        else return SPV::str(x);
      },
      v);
}

void builder_cells(const std::vector<PropValue>& values, std::vector<SPV>& out) {
  out.clear();
  for (const auto& v : values) out.push_back(builder_cell(v));
}

// Converts rows in parallel: `make(i, row)` fills row i and its builder cells are
// taken, then `after(first, count)` finishes each converted stretch of rows.
template <class Row, class Make, class After>
void convert_rows(RowBatch<Row>& out, std::size_t n, std::size_t width, Make&& make, After&& after) {
  // Everything is sized before the workers start, so each writes to its own rows and its own
  // stretch of cells without a lock, and nothing is reallocated under them.
  out.rows.resize(n);
  out.width = width;
  out.cells.resize(n * width);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 512), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      Row& row = out.rows[i];
      make(i, row);
      // The cells of a failed row stay at their defaults; the ordered step skips such a row before
      // it would use them.
      if (row.failure) continue;
      SPV* c = out.cells.data() + i * width;
      for (std::size_t j = 0; j < width && j < row.values.size(); ++j) c[j] = builder_cell(row.values[j]);
    }
    // Runs on the worker that has just converted this stretch, so hashing and lookups are parallel
    // as well.
    after(out.rows.data() + r.begin(), r.size());
  });
}

void hash_nodes(NodeRow* rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A failed row may have no key, so it is left unhashed.
    if (!rows[i].failure) rows[i].hash = resolve::NodeIndex::hash(rows[i].key);
  }
}

// Hashes the endpoints and, while the index is fixed, looks them up: slots are fetched
// well ahead and the keys they point at a little ahead, so the misses overlap.
void hash_edges(EdgeRow* rows, std::size_t n, const resolve::NodeIndex* fixed) {
  for (std::size_t i = 0; i < n; ++i) {
    EdgeRow& row = rows[i];
    if (row.failure) continue;
    row.source_hash = resolve::NodeIndex::hash(row.source);
    row.target_hash = resolve::NodeIndex::hash(row.target);
  }
  // Without a fixed index the hashes are all that can be prepared; the endpoints are then looked
  // up or deferred in apply_edges.
  if (!fixed) return;
  // Row 20 has its slots fetched at step 4, its keys at step 12 and its lookup at step 20. The
  // slot comes first because the key is found through it.
  constexpr std::size_t kSlotsAhead = 16, kKeysAhead = 8;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n && !rows[i + kSlotsAhead].failure) {
      fixed->prefetch_slot(rows[i + kSlotsAhead].source_hash);
      fixed->prefetch_slot(rows[i + kSlotsAhead].target_hash);
    }
    if (i + kKeysAhead < n && !rows[i + kKeysAhead].failure) {
      fixed->prefetch_key(rows[i + kKeysAhead].source_hash);
      fixed->prefetch_key(rows[i + kKeysAhead].target_hash);
    }
    EdgeRow& row = rows[i];
    if (row.failure) continue;
    // A miss leaves the row's node number as it was, and apply_edges then applies the
    // missing-endpoint policy in record order.
    if (auto v = fixed->get(row.source, row.source_hash)) row.source_node = *v;
    if (auto v = fixed->get(row.target, row.target_hash)) row.target_node = *v;
  }
}

DatasetResult<std::uint32_t> push_node_cells(RecordImport& s, std::string_view key, std::span<const SPV> cells) {
  return store::builder::push_node(s.builder, graphsink::id_ref(key, s.plan->node_id_type), cells);
}

}  // namespace

namespace {

DatasetError refusal(std::string_view what, std::string_view place, std::string_view text) {
  return DatasetError::validation(fmt::format("{} record at {}: {}", what, place, text));
}

// The caller supplies the storage because the returned reference may point into it; it has to live
// as long as the reference is used.
const table::RecordPlaces& places_of(const RecordsPlan& plan, std::optional<table::TablePlaces>& tables) {
  if (plan.places) return *plan.places;
  return tables.emplace(plan.nodes.path, plan.edges.path);
}

}  // namespace

// For refusals while the row is at hand with its location. Any `what` other than "node" is treated
// as an edge.
DatasetError record_error(const RecordsPlan& plan, std::string_view what, std::uint64_t location,
                          std::string_view text) {
  std::optional<table::TablePlaces> tables;
  const table::Entity entity = what == "node" ? table::Entity::Nodes : table::Entity::Edges;
  return refusal(what, places_of(plan, tables).place(entity, location), text);
}

// For refusals after the pass, when just the ordinal is left. The places are asked for the record
// first, and where they have no answer the line comes from the steps noted while the rows were
// applied.
DatasetError late_record_error(const RecordImport& s, table::Entity entity, std::uint64_t ordinal,
                               std::string_view text) {
  const RecordsPlan& plan = *s.plan;
  const std::string_view what = entity == table::Entity::Nodes ? "node" : "edge";
  std::optional<table::TablePlaces> tables;
  const table::RecordPlaces& places = places_of(plan, tables);
  if (auto found = places.place_of_record(entity, ordinal)) return refusal(what, *found, text);
  const LineSteps& lines = entity == table::Entity::Nodes ? s.node_lines : s.edge_lines;
  return refusal(what, places.place(entity, lines.line_of(ordinal)), text);
}

// Prepares a single record outside a batch. The key is not hashed here, and the column types are
// gathered anew on each call.
NodeRow prepare_node(const RecordsPlan& plan, const table::RecordEntry& record) {
  return node_row(plan, column_types(plan.nodes), record);
}

EdgeRow prepare_edge(const RecordsPlan& plan, bool edge_ids, const table::RecordEntry& record) {
  return edge_row(plan, edge_ids, column_types(plan.edges), record);
}

// Writes one node at once, without waiting in a batch. The cells refer to `values` until the push
// returns.
DatasetResult<std::uint32_t> push_node_row(RecordImport& s, std::string_view key, const std::vector<PropValue>& values) {
  std::vector<SPV> cells;
  builder_cells(values, cells);
  return push_node_cells(s, key, cells);
}

// Adds a node that has an ID and nulls for all its properties, which is why a single non-nullable
// column refuses it before anything is written.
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
  // Recorded after the push, so a failed one leaves no trace of a placeholder. The location is 0
  // because this function is not told which record asked for it.
  s.diagnostics.record_diagnostic(
      "edges", diagnostics::kPlaceholderNodeCreated, 0,
      fmt::format("placeholder for missing endpoint {}", convert::render_id_key(key, s.plan->node_id_type)));
  return n;
}

// True when applying edges cannot add to the index. A missing nodes table and the placeholder
// policy both insert endpoints on the way, and external mode has no filled index; looking up from
// the parallel step in those cases would race with inserts or miss nodes.
bool RecordSink::index_fixed() const {
  const RecordsPlan& plan = *s_.plan;
  return s_.nodes_complete && !s_.external && !plan.no_nodes_table &&
         plan.missing_endpoint_policy != decl::EndpointPolicy::Placeholder;
}

DatasetResult<void> RecordSink::accept(table::Entity entity, std::vector<table::RecordEntry>& batch) {
  return entity == table::Entity::Nodes ? push_nodes(batch) : push_edges(batch);
}

void RecordSink::note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) {
  s_.diagnostics.note_undeclared_field(entity == "nodes" ? "nodes" : "edges", field, count);
}

DatasetResult<void> RecordSink::ahead(table::Entity entity, const table::BatchSize& size) {
  if (!s_.memory) return {};
  // A batch's rows: each record's row, its values and their builder cells, and a copy of
  // the texts (IDs and text values).
  const std::uint64_t row = entity == table::Entity::Nodes ? sizeof(NodeRow) : sizeof(EdgeRow);
  const std::uint64_t rows = size.records * row + size.cells * (sizeof(PropValue) + sizeof(SPV)) + size.bytes;
  // Reader buffers and rows exist once for each batch in flight, the raw bytes once in all: 4
  // batches of 1 MB and 3 MB with 2 MB raw ask for 18 MB.
  return s_.memory->ahead(size.in_flight * (size.reader_bytes + rows) + size.raw_bytes);
}

// Reads the shared state without changing it. Refusals are left on the rows, so an error in a
// later batch cannot overtake one in an earlier batch.
std::unique_ptr<table::StagedReceiver::Converted> RecordSink::convert(table::Entity entity,
                                                                      std::span<const table::RawRecord> records) {
  const RecordsPlan& plan = *s_.plan;
  if (entity == table::Entity::Nodes) {
    const auto types = column_types(plan.nodes);
    auto out = std::make_unique<RowBatch<NodeRow>>();
    convert_rows(*out, records.size(), plan.nodes.columns.size(), [&](std::size_t i, NodeRow& row) {
      const table::RawRecord& r = records[i];
      row.ordinal = r.ordinal;
      row.location = r.line;
      fill_node_row(row, plan, types, r.error, RawFields(r.fields));
    }, hash_nodes);
    return out;
  }
  const auto types = column_types(plan.edges);
  // Asked anew for each batch, because the index becomes fixed only once the nodes are complete.
  const resolve::NodeIndex* fixed = index_fixed() ? &s_.index : nullptr;
  auto out = std::make_unique<RowBatch<EdgeRow>>();
  convert_rows(*out, records.size(), plan.edges.columns.size(), [&](std::size_t i, EdgeRow& row) {
    const table::RawRecord& r = records[i];
    row.ordinal = r.ordinal;
    row.location = r.line;
    fill_edge_row(row, plan, s_.edge_ids, types, r.error, RawFields(r.fields));
  }, [fixed](EdgeRow* rows, std::size_t n) { hash_edges(rows, n, fixed); });
  return out;
}

DatasetResult<void> RecordSink::take(table::Entity entity, Converted& batch) {
  // The ordered step waits only for its own work, never for another batch's conversion.
  return tbb::this_task_arena::isolate([&] {
    // The cast is unchecked: the entity must be the one the batch was converted for, since that
    // decided its row type.
    if (entity == table::Entity::Nodes) return apply_nodes(static_cast<RowBatch<NodeRow>&>(batch));
    return apply_edges(static_cast<RowBatch<EdgeRow>&>(batch));
  });
}

// Both steps in one call. The rows are local and outlive apply_nodes, which is as long as their
// cells are needed.
DatasetResult<void> RecordSink::push_nodes(std::vector<table::RecordEntry>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto types = column_types(plan.nodes);
  RowBatch<NodeRow> rows;
  convert_rows(rows, batch.size(), plan.nodes.columns.size(), [&](std::size_t i, NodeRow& row) {
    row = node_row(plan, types, batch[i]);
  }, hash_nodes);
  return apply_nodes(rows);
}

DatasetResult<void> RecordSink::push_edges(std::vector<table::RecordEntry>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto types = column_types(plan.edges);
  const resolve::NodeIndex* fixed = index_fixed() ? &s_.index : nullptr;
  RowBatch<EdgeRow> rows;
  convert_rows(rows, batch.size(), plan.edges.columns.size(), [&](std::size_t i, EdgeRow& row) {
    row = edge_row(plan, s_.edge_ids, types, batch[i]);
  }, [fixed](EdgeRow* rows, std::size_t n) { hash_edges(rows, n, fixed); });
  return apply_edges(rows);
}

// Rows that pass the policies wait here and go to the builder together: at the end of
// the batch, and before any refusal is handed back, so the first refusal is still the
// one row-by-row pushing would give.
class PendingRows {
 public:
  explicit PendingRows(std::span<const SPV> cells, std::size_t width) : cells_(cells), width_(width) {}
  void add(std::uint32_t k) { rows_.push_back(k); }
  // IDs pair up with rows by position, so a waiting group has an ID for each row or for none.
  void add(std::uint32_t k, const store::ids::IdRef& id) {
    rows_.push_back(k);
    ids_.push_back(id);
  }
  std::size_t size() const { return rows_.size(); }
  bool with_ids() const { return !ids_.empty(); }
  DatasetResult<void> push_nodes(store::builder::DatasetBuilder& b) {
    return push([&](const store::props::RowCells& rows) { return store::builder::push_nodes(b, ids_, rows); });
  }
  DatasetResult<void> push_edges(store::builder::DatasetBuilder& b) {
    return push([&](const store::props::RowCells& rows) { return store::builder::push_edges(b, ids_, rows); });
  }

 private:
  template <class F>
  DatasetResult<void> push(F&& f) {
    // An empty group does not reach the builder, so flushing is allowed at any point.
    if (rows_.empty()) return {};
    auto r = f(store::props::RowCells{cells_, width_, rows_});
    // Emptied before the result is looked at, so rows of a failed push are not sent a second time.
    rows_.clear();
    ids_.clear();
    if (!r) return fail(std::move(r.error()));
    return {};
  }
  std::span<const SPV> cells_;
  std::size_t width_;
  std::vector<std::uint32_t> rows_;
  std::vector<store::ids::IdRef> ids_;
};

// For each row the order is: drops of an earlier pass, conversion failures, notes, then the ID.
// External mode cannot see duplicates here and leaves them to the sorter's output, while the
// in-memory mode settles them at once.
DatasetResult<void> RecordSink::apply_nodes(const RowBatch<NodeRow>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto& rows = batch.rows;
  if (s_.memory) {
    // Only text IDs add to the byte count, as their length varies from one record to the next.
    if (plan.node_id_type == decl::IdType::Utf8) {
      for (const NodeRow& row : rows) s_.key_bytes += row.key.size();
    }
    // Asked before anything is written and as if each row became a node, so dropped rows can only
    // make the figure too high for this batch.
    if (auto ok = s_.memory->cover(s_.builder.node_count() + rows.size(), s_.builder.edge_count(), s_.key_bytes); !ok) {
      return ok;
    }
  }
  PendingRows pending(batch.cells, batch.width);
  auto refuse = [&](DatasetError e) -> DatasetResult<void> {
    // If the builder refuses one of the waiting rows, that error is returned instead, because it
    // belongs to an earlier record.
    if (auto r = pending.push_nodes(s_.builder); !r) return r;
    return fail(std::move(e));
  };
  // Slots of rows a little ahead are fetched while this one is inserted.
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!s_.external && k + kAhead < rows.size()) s_.index.prefetch_slot(rows[k + kAhead].hash);
    const NodeRow& row = rows[k];
    // The emptiness test spares the first pass a lookup for each record. The diagnostic is written
    // again in each pass because each starts with fresh diagnostics.
    if (!s_.node_drops->empty() && s_.node_drops->contains(row.ordinal)) {
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kDuplicateDropped, row.location,
                                       "later record with an existing node ID dropped (keep-first)");
      continue;
    }
    if (row.failure) {
      if (plan.invalid_record_policy == decl::RecordPolicy::Reject) {
        return refuse(record_error(*s_.plan, "node", row.location, *row.failure));
      }
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kInvalidDropped, row.location, *row.failure);
      continue;
    }
    for (const auto& note : row.notes) {
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kValueNulled, row.location, note);
    }
    // Merged in record order, not in the workers, so the integer kept for a property is the first
    // in the input and not that of the fastest thread.
    if (!row.rounded.empty()) s_.node_rounded.merge(row.rounded);
    const auto id = graphsink::id_ref(row.key, plan.node_id_type);
    if (s_.external) {
      // The number the row will have once pushed: with 1,000 nodes written and 3 waiting it is
      // 1003. The sorter needs it before the push happens.
      const auto n = static_cast<std::uint32_t>(s_.builder.node_count() + pending.size());
      pending.add(static_cast<std::uint32_t>(k), id);
      // A duplicate in external mode comes to light after the pass, when the row is gone; the line
      // is kept for that message.
      if (plan.shape == RecordsShape::TableSet) s_.node_lines.note(row.ordinal, row.location);
      if (auto r = s_.node_sorter->push(row.key, n, row.ordinal); !r) return refuse(std::move(r.error()));
      continue;
    }
    // The index is not given a node number, so keys must enter it in the same order as rows enter
    // the builder. Inserting here without adding the row below would put the two out of step.
    auto [existing, m] = s_.index.insert(row.key, row.hash);
    if (existing) {
      const std::string text = convert::render_id_key(row.key, plan.node_id_type);
      if (plan.duplicate_id_policy == decl::DuplicatePolicy::Reject) {
        return refuse(
            record_error(*s_.plan, "node", row.location, fmt::format("duplicate node ID {} (first seen at row {})", text, m)));
      }
      s_.diagnostics.record_diagnostic("nodes", diagnostics::kDuplicateDropped, row.location,
                                       fmt::format("duplicate ID {}", text));
      continue;
    }
    pending.add(static_cast<std::uint32_t>(k), id);
  }
  return pending.push_nodes(s_.builder);
}

// The node of an endpoint in immediate mode; none when the edge is dropped.
DatasetResult<std::optional<std::uint32_t>> RecordSink::endpoint(const EdgeRow& row, const std::string& key,
                                                                 std::uint64_t hash) {
  // Looked up again even if the parallel step has tried, since an earlier edge may have created
  // this node in the meantime.
  if (auto n = s_.index.get(key, hash)) return std::optional<std::uint32_t>(*n);
  const RecordsPlan& plan = *s_.plan;
  if (plan.no_nodes_table) {
    // Written to the builder at once and then indexed, so the next edge that names the same key
    // finds this node. An insert that reports an existing key contradicts the lookup above and is
    // an internal error.
    auto n = push_node_row(s_, key, {});
    if (!n) return fail(std::move(n.error()));
    if (s_.index.insert(key, hash).first) return fail(DatasetError::other("node index collision"));
    return std::optional<std::uint32_t>(*n);
  }
  const std::string id = convert::render_id_key(key, plan.node_id_type);
  switch (plan.missing_endpoint_policy) {
    case decl::EndpointPolicy::Placeholder: {
      auto n = create_placeholder(s_, key);
      if (!n) return fail(std::move(n.error()));
      if (s_.index.insert(key, hash).first) return fail(DatasetError::other("placeholder collision"));
      return std::optional<std::uint32_t>(*n);
    }
    case decl::EndpointPolicy::DropEdge:
      s_.diagnostics.record_diagnostic("edges", diagnostics::kMissingEndpointDropped, row.location,
                                       fmt::format("missing endpoint {}", id));
      // Success with an empty value: the caller skips this edge and carries on, unlike a failure,
      // which ends the pass.
      return std::optional<std::uint32_t>();
    case decl::EndpointPolicy::Reject: break;
  }
  return fail(record_error(*s_.plan, "edge", row.location, fmt::format("missing endpoint node ID {}", id)));
}

DatasetResult<void> RecordSink::apply_edges(const RowBatch<EdgeRow>& batch) {
  const RecordsPlan& plan = *s_.plan;
  const auto& rows = batch.rows;
  // Endpoints that become nodes of their own are counted once the batch has made them.
  if (s_.memory) {
    // Edges are counted as if each row were kept. Nodes made from endpoints are not known yet and
    // are covered at the end of the batch.
    if (auto ok = s_.memory->cover(s_.builder.node_count(), s_.builder.edge_count() + rows.size(), s_.key_bytes); !ok) {
      return ok;
    }
  }
  const decl::IdType edge_type = plan.edge_id_type.value_or(decl::IdType::Utf8);
  PendingRows pending(batch.cells, batch.width);
  auto refuse = [&](DatasetError e) -> DatasetResult<void> {
    if (auto r = pending.push_edges(s_.builder); !r) return r;
    return fail(std::move(e));
  };
  // Gives the row's edge index; rows with and without an ID never wait together.
  auto add_edge = [&](std::size_t k, const EdgeRow& row) -> DatasetResult<std::uint32_t> {
    // The builder takes a group either with IDs or without. If two rows with IDs wait and one
    // without follows, the two are pushed first.
    if (pending.size() > 0 && row.id.has_value() != pending.with_ids()) {
      if (auto r = pending.push_edges(s_.builder); !r) return fail(std::move(r.error()));
    }
    // A flush just above does not alter this sum, as the rows it writes leave the waiting list and
    // enter the builder's count.
    const auto e = static_cast<std::uint32_t>(s_.builder.edge_count() + pending.size());
    if (row.id) {
      pending.add(static_cast<std::uint32_t>(k), graphsink::id_ref(*row.id, edge_type));
    } else {
      pending.add(static_cast<std::uint32_t>(k));
    }
    return e;
  };
  // Endpoints have to wait when keys are joined outside memory, or when links come before the
  // nodes they name.
  const bool deferred = s_.external || !s_.nodes_complete;
  constexpr std::size_t kAhead = 8;

  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!deferred && k + kAhead < rows.size()) {
      const EdgeRow& ahead = rows[k + kAhead];
      // Only ends that the parallel step left open will be looked up again, so only their slots
      // are worth fetching.
      if (ahead.source_node == kUnresolved) s_.index.prefetch_slot(ahead.source_hash);
      if (ahead.target_node == kUnresolved) s_.index.prefetch_slot(ahead.target_hash);
    }
    const EdgeRow& row = rows[k];
    if (!s_.edge_drops->empty() && s_.edge_drops->contains(row.ordinal)) {
      s_.diagnostics.record_diagnostic("edges", diagnostics::kMissingEndpointDropped, row.location,
                                       "edge with a missing endpoint dropped");
      continue;
    }
    if (row.failure) {
      if (plan.invalid_record_policy == decl::RecordPolicy::Reject) {
        return refuse(record_error(*s_.plan, "edge", row.location, *row.failure));
      }
      s_.diagnostics.record_diagnostic("edges", diagnostics::kInvalidDropped, row.location, *row.failure);
      continue;
    }
    for (const auto& note : row.notes) {
      s_.diagnostics.record_diagnostic("edges", diagnostics::kValueNulled, row.location, note);
    }
    if (!row.rounded.empty()) s_.edge_rounded.merge(row.rounded);
    if (deferred) {
      auto e = add_edge(k, row);
      // Returned directly: the failure comes from the flush inside add_edge, so no earlier rows
      // are left waiting.
      if (!e) return fail(std::move(e.error()));
      // Keeps one entry an edge in both lists, so that position e belongs to edge e when the real
      // node numbers are filled in.
      s_.sources.push_back(kUnresolved);
      s_.targets.push_back(kUnresolved);
      // Made at the first deferred edge, so an import that resolves its edges at once opens no
      // endpoint sorter.
      if (!s_.endpoint_sorter) {
        resolve::SorterOptions o;
        o.folder = s_.scratch;
        o.label = "edges";
        o.budget = s_.sort_memory;
        // The external merge join needs the keys in order; without it the entries are looked up in
        // memory and their order does not matter.
        o.sort = s_.external;
        auto sorter = resolve::ExternalSorter::create(std::move(o));
        if (!sorter) return refuse(std::move(sorter.error()));
        s_.endpoint_sorter.emplace(std::move(*sorter));
      }
      if (plan.shape == RecordsShape::TableSet) s_.edge_lines.note(row.ordinal, row.location);
      // Edge 7 gets slot 14 for its source and 15 for its target, so half the slot gives the edge
      // and the lowest bit the end.
      const std::uint64_t slot = 2 * static_cast<std::uint64_t>(*e);
      if (auto r = s_.endpoint_sorter->push(row.source, slot, row.ordinal); !r) return refuse(std::move(r.error()));
      if (auto r = s_.endpoint_sorter->push(row.target, slot + 1, row.ordinal); !r) {
        return refuse(std::move(r.error()));
      }
      continue;
    }
    std::uint32_t src = row.source_node;
    if (src == kUnresolved) {
      auto n = endpoint(row, row.source, row.source_hash);
      if (!n) return refuse(std::move(n.error()));
      // The edge is dropped before it was given a number, so the numbers of kept edges have no
      // gaps. The target is not examined, which leaves one diagnostic for the edge even if both
      // ends are missing.
      if (!*n) continue;
      src = **n;
    }
    std::uint32_t dst = row.target_node;
    if (dst == kUnresolved) {
      auto n = endpoint(row, row.target, row.target_hash);
      if (!n) return refuse(std::move(n.error()));
      if (!*n) continue;
      dst = **n;
    }
    // Added once both ends are known, together with its two list entries, so the lists and the
    // builder stay in step.
    auto e = add_edge(k, row);
    if (!e) return fail(std::move(e.error()));
    s_.sources.push_back(src);
    s_.targets.push_back(dst);
  }
  if (auto r = pending.push_edges(s_.builder); !r) return r;
  // Asked again because endpoints may have become nodes during this batch, which the first request
  // could not foresee.
  if (s_.memory) return s_.memory->cover(s_.builder.node_count(), s_.builder.edge_count(), s_.key_bytes);
  return {};
}

}  // namespace zorva::import::pipeline
