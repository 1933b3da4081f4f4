/*
 * Builds a dataset in a staging folder: rows come singly or in batches, IDs and properties go to
 * writers as they arrive, and role values gather in memory. Free functions do the work on one
 * State behind DatasetBuilder. The order is create, declare_edge_roles, then edge rows; the
 * endpoints are given to finish, and append_endpoints may write them ahead. finish_impl closes the
 * writers, refuses repeated IDs, queues the role and topology files on one PendingFiles, records
 * them, writes the manifest and commits last, so an error on the way returns without a commit.
 */
#include "zorva/store/builder.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <unordered_map>

#include <fmt/core.h>

#include "array/guard.h"
#include "csr/pending_files.h"
#include "csr/topology_parts.h"
#include "zorva/base/hash.h"
#include "zorva/store/array.h"
#include "zorva/store/csr.h"
#include "zorva/store/semantics.h"

namespace zorva::store::builder {

namespace detail {

// What a successful role declaration settled; the writers are opened only when the
// first edge row (or finish) arrives, so a later declaration never has to undo files.
struct TypePlan {
  std::string field;
  // Index into the declared edge fields, used unchanged as the cell index within a row.
  std::size_t column = 0;
};
struct WeightPlan {
  std::string field;
  std::size_t column = 0;
  semantics::WeightKind kind = semantics::WeightKind::Count;
};
// end_column and end_unit mean something only when `end` is set. Start and end keep units of their
// own, as the two fields may differ.
struct TimePlan {
  std::string start;
  std::size_t start_column = 0;
  std::string start_unit;
  std::optional<std::string> end;
  std::size_t end_column = 0;
  std::string end_unit;
  semantics::TimeSemantics semantics = semantics::TimeSemantics::Unknown;
};
struct RolePlan {
  std::optional<TypePlan> type;
  std::optional<WeightPlan> weight;
  std::optional<TimePlan> time;
};

// The role arrays are kept in memory and written at finish, in the background while
// the topology is built; the weights feed the symmetric projection from there.
struct TypeRole {
  // One code per edge row, in row order; kNoType for a row without a type.
  std::vector<std::uint16_t> codes;
  std::size_t column;
  // Names go through the collector once, for their order and its limit; the rows are
  // counted here, without a copy of their text.
  semantics::EdgeTypeCollector collector;
  // Lets `known` be searched with a string_view, without building a string for each row. The
  // standard gives a string and a view of the same text the same hash, so both find the same
  // entry.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint16_t, Hash, std::equal_to<>> known;
  // `names`, `counts` and `known` grow together in code_of: the name at index i has code i and its
  // rows are counted at index i.
  std::vector<std::string> names;  // by code
  std::vector<std::uint64_t> counts;
  std::uint64_t nulls = 0;
};
struct WeightRole {
  std::vector<float> values;
  std::size_t column;
  semantics::WeightCollector collector;
};
struct TimeRole {
  std::vector<std::int64_t> t0;
  // Present exactly when an end field was declared; push_roles tests this, not the plan, to decide
  // whether to read an end cell.
  std::optional<std::vector<std::int64_t>> t1;
  TimePlan plan;
  semantics::TimeCollector collector;
};

// Everything a builder holds between calls. The role vectors are handed to background writes as
// spans at finish, so the State has to outlive the PendingFiles that finish_impl creates.
struct State {
  explicit State(bundle::StagedDir d) : staged(std::move(d)) {}
  bundle::StagedDir staged;
  // Run by finish_impl once the manifest is written and just before the commit; an error from it
  // stops the commit.
  std::function<DatasetResult<void>()> before_commit;
  std::string name;
  bool directed = false;
  bool edge_ids_generated = false;
  EntityDecl nodes;
  EntityDecl edges;
  std::optional<ids::IdWriter> node_ids;
  // Absent when edge IDs are generated; the push functions test this to know whether an edge row
  // must bring an ID.
  std::optional<ids::IdWriter> edge_ids;
  std::optional<props::PropWriter> node_props;
  std::optional<props::PropWriter> edge_props;
  // Rows accepted so far, which is also the index the next row gets. It is raised after the row's
  // writes have succeeded.
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::optional<RolePlan> plan;  // absent: no role declared
  // Set by the first call that needs the role arrays; from then on declare_edge_roles refuses.
  bool roles_open = false;
  std::optional<TypeRole> type;
  std::optional<WeightRole> weight;
  std::optional<TimeRole> time;
  // Endpoint files written as rows come in (append_endpoints), if any.
  std::optional<array::ArrayWriter<std::uint32_t>> src_file;
  std::optional<array::ArrayWriter<std::uint32_t>> dst_file;
};

}  // namespace detail

using detail::State;

// The special members are defined here, where State is a complete type, as unique_ptr needs to
// destroy it. A moved-from builder holds a null pointer, so the accessors below must not be called
// on it.
DatasetBuilder::DatasetBuilder(std::unique_ptr<State> s) : s_(std::move(s)) {}
DatasetBuilder::DatasetBuilder(DatasetBuilder&&) noexcept = default;
DatasetBuilder& DatasetBuilder::operator=(DatasetBuilder&&) noexcept = default;
DatasetBuilder::~DatasetBuilder() = default;

std::uint64_t DatasetBuilder::node_count() const { return s_->node_count; }
std::uint64_t DatasetBuilder::edge_count() const { return s_->edge_count; }
bundle::StagedDir& DatasetBuilder::staged() { return s_->staged; }
const std::filesystem::path& DatasetBuilder::destination() const { return s_->staged.dest(); }

// The way in for the free functions of this namespace, which work on the State directly.
detail::State& state(DatasetBuilder& b) { return *b.s_; }

namespace {

// The endpoint files, named as the topology writer names them.
constexpr std::string_view kSrcFile = "topology/src.u32";
constexpr std::string_view kDstFile = "topology/dst.u32";

using schema::PropType;
using Kind = PropType::Kind;

DatasetError not_edge_property(std::string_view label, std::string_view name) {
  return DatasetError::validation(
      fmt::format("{} role names `{}`, which is not a declared edge property", label, name));
}

// Gives the position of the field, which is also its cell column. With a repeated name the first
// match wins.
DatasetResult<std::size_t> find_edge_field(const EntityDecl& edges, std::string_view label, std::string_view name) {
  for (std::size_t i = 0; i < edges.fields.size(); ++i) {
    if (edges.fields[i].name == name) return i;
  }
  return fail(not_edge_property(label, name));
}

// The unit of a timestamp field, or the refusal the time role gives.
DatasetResult<std::string> time_unit(const FieldDef& f) {
  const auto* ts = f.type.timestamp();
  if (!ts) return fail(DatasetError::validation(fmt::format("time role `{}` must be a timestamp property", f.name)));
  if (ts->unit != "s" && ts->unit != "ms" && ts->unit != "us" && ts->unit != "ns") {
    return fail(DatasetError::validation(fmt::format("timestamp unit `{}`", ts->unit)));
  }
  return ts->unit;
}

// Checks the roles against the declared fields and gives a plan without touching the State, so a
// refusal leaves an earlier declaration in force. The roles are checked in the order type, weight,
// time, and the first problem found is the one reported.
DatasetResult<detail::RolePlan> plan_roles(const EntityDecl& edges, const EdgeRoles& roles) {
  detail::RolePlan plan;
  if (roles.type) {
    auto col = find_edge_field(edges, "type", *roles.type);
    if (!col) return fail(std::move(col.error()));
    // Floating-point and timestamp fields fall to the default and are refused, since a type needs
    // a value that can serve as a name.
    switch (edges.fields[*col].type.kind()) {
      case Kind::Bool:
      case Kind::I64:
      case Kind::U64:
      case Kind::Utf8:
      case Kind::Categorical: break;
      default:
        return fail(DatasetError::validation(
            fmt::format("type role `{}` must be categorical, text, boolean or integer", *roles.type)));
    }
    plan.type = detail::TypePlan{*roles.type, *col};
  }
  if (roles.weight) {
    auto col = find_edge_field(edges, "weight", roles.weight->field);
    if (!col) return fail(std::move(col.error()));
    switch (edges.fields[*col].type.kind()) {
      case Kind::I64:
      case Kind::U64:
      case Kind::F32:
      case Kind::F64: break;
      default:
        return fail(DatasetError::validation(fmt::format("weight role `{}` must be numeric", roles.weight->field)));
    }
    plan.weight = detail::WeightPlan{roles.weight->field, *col, roles.weight->kind};
  }
  if (roles.time) {
    detail::TimePlan t;
    auto col = find_edge_field(edges, "time", roles.time->start);
    if (!col) return fail(std::move(col.error()));
    auto unit = time_unit(edges.fields[*col]);
    if (!unit) return fail(std::move(unit.error()));
    t.start = roles.time->start;
    t.start_column = *col;
    t.start_unit = std::move(*unit);
    if (roles.time->end) {
      auto end_col = find_edge_field(edges, "time", *roles.time->end);
      if (!end_col) return fail(std::move(end_col.error()));
      auto end_unit = time_unit(edges.fields[*end_col]);
      if (!end_unit) return fail(std::move(end_unit.error()));
      t.end = *roles.time->end;
      t.end_column = *end_col;
      t.end_unit = std::move(*end_unit);
    }
    t.semantics = roles.time->semantics;
    plan.time = std::move(t);
  }
  return plan;
}

// Sets up the role arrays of the declared roles, once.
DatasetResult<void> open_roles(State& s) {
  if (s.roles_open) return {};
  // Set before looking at the plan, so the first edge row closes the declaration even when no role
  // was declared.
  s.roles_open = true;
  if (!s.plan) return {};
  if (s.plan->type) {
    // The values are matched by position: codes, column, collector, known, names, counts, nulls.
    // Moving a member of TypeRole means changing this list too.
    s.type.emplace(
        detail::TypeRole{{}, s.plan->type->column, semantics::EdgeTypeCollector(s.plan->type->field), {}, {}, {}, 0});
  }
  if (s.plan->weight) {
    s.weight.emplace(detail::WeightRole{
        {}, s.plan->weight->column, semantics::WeightCollector(s.plan->weight->field, s.plan->weight->kind)});
  }
  if (s.plan->time) {
    const detail::TimePlan& p = *s.plan->time;
    std::optional<std::vector<std::int64_t>> t1;
    // An empty vector, not an absent one: having a value is what marks the end column as declared.
    if (p.end) t1.emplace();
    s.time.emplace(detail::TimeRole{{}, std::move(t1), p, semantics::TimeCollector(p.start, p.end, p.semantics)});
  }
  return {};
}

// A null cell, or one of another kind than I64, becomes kNoTime, so the arrays keep one entry per
// row.
std::int64_t time_of(const PropValue& cell, std::string_view unit) {
  if (cell.kind() != PropValue::Kind::I64) return kNoTime;
  return semantics::to_micros(cell.as_i64(), unit);
}

// The type name of a cell; none for no type.
std::optional<std::string_view> type_text(const PropValue& c, std::string& scratch) {
  switch (c.kind()) {
    case PropValue::Kind::Null: break;
    case PropValue::Kind::Bool: scratch = semantics::EdgeTypeCollector::name_of(c.as_bool()); return scratch;
    case PropValue::Kind::I64: scratch = semantics::EdgeTypeCollector::name_of(c.as_i64()); return scratch;
    case PropValue::Kind::U64: scratch = semantics::EdgeTypeCollector::name_of(c.as_u64()); return scratch;
    case PropValue::Kind::Str: return c.as_str();
    case PropValue::Kind::F64: break;  // refused by the property writer
  }
  return std::nullopt;
}

// The code of a known type name. A few names are compared directly, faster than hashing.
std::optional<std::uint16_t> known_code(const detail::TypeRole& t, std::string_view name) {
  // `known` is filled from the first name on, although it is searched only past 16 names. When the
  // 17th name arrives the hash lookup therefore finds the first 16 as well.
  if (t.names.size() <= 16) {
    for (std::size_t i = 0; i < t.names.size(); ++i) {
      if (t.names[i] == name) return static_cast<std::uint16_t>(i);
    }
    return std::nullopt;
  }
  if (auto it = t.known.find(name); it != t.known.end()) return it->second;
  return std::nullopt;
}

// The code of a type name, a new name taking the next one.
DatasetResult<std::uint16_t> code_of(detail::TypeRole& t, std::uint64_t row, std::optional<std::string_view> name) {
  if (!name) {
    ++t.nulls;
    return kNoType;
  }
  if (auto code = known_code(t, *name)) {
    ++t.counts[*code];
    return *code;
  }
  // The collector sees a name only when it is new. It may refuse, so it is asked before `known`,
  // `names` and `counts` change, which keeps the three in step. The code it gives has to equal the
  // old length of `names`, as later lookups use the index as the code.
  auto code = t.collector.add(row, name);
  if (!code) return code;
  t.known.emplace(std::string(*name), *code);
  t.names.emplace_back(*name);
  t.counts.push_back(1);
  return code;
}

// The type code of a row. Done before anything of the row is written, so a refused new
// type text leaves the builder as it was.
DatasetResult<std::uint16_t> type_code(State& s, std::uint64_t row, std::span<const PropValue> cells) {
  // A row too short to have the column gets no type here and is not counted as a null.
  if (!s.type || s.type->column >= cells.size()) return kNoType;
  std::string scratch;
  return code_of(*s.type, row, type_text(cells[s.type->column], scratch));
}

// The type codes of the first `count` rows, in order; gives how many rows got one (a
// new name past the limit stops there).
std::size_t type_codes(State& s, const props::RowCells& rows, std::size_t count, std::vector<std::uint16_t>& out) {
  out.clear();
  // Without a type role no row can stop the batch, and `out` stays empty.
  if (!s.type) return count;
  detail::TypeRole& t = *s.type;
  if (t.column >= rows.width) {
    out.assign(count, kNoType);
    return count;
  }
  // Known names are looked up in parallel; new ones wait for the ordered pass.
  constexpr std::int32_t kNone = -1, kNew = -2;
  // Wider than the 16-bit codes, so each code fits as a value of 0 or more and the negative
  // numbers are free for the two marks.
  std::vector<std::int32_t> found(count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    std::string scratch;
    for (std::size_t k = r.begin(); k < r.end(); ++k) {
      auto name = type_text(rows.cells[rows.rows[k] * rows.width + t.column], scratch);
      if (!name) {
        found[k] = kNone;
      } else if (auto code = known_code(t, *name)) {
        found[k] = *code;
      } else {
        found[k] = kNew;
      }
    }
  });
  out.resize(count);
  std::string scratch;
  for (std::size_t k = 0; k < count; ++k) {
    if (found[k] == kNone) {
      ++t.nulls;
      out[k] = kNoType;
    } else if (found[k] >= 0) {
      ++t.counts[static_cast<std::size_t>(found[k])];
      out[k] = static_cast<std::uint16_t>(found[k]);
    } else {
      // Looks the name up again, because an earlier row of this batch may have added it. Of two
      // rows with the same new name, the first adds it and the second is counted under its code.
      // The row number includes the rows already in the builder.
      auto code = code_of(t, s.edge_count + k, type_text(rows.cells[rows.rows[k] * rows.width + t.column], scratch));
      if (!code) {
        // Row k was refused and not counted, so the codes are cut to the k rows before it.
        // push_edges then writes those and sends row k alone to get the error.
        out.resize(k);
        return k;
      }
      out[k] = *code;
    }
  }
  return count;
}

// Null and non-numeric cells give no weight. Integers beyond 2^53 may be rounded on the way to
// double: 9007199254740993 becomes 9007199254740992.
std::optional<double> weight_of(const PropValue& c) {
  switch (c.kind()) {
    case PropValue::Kind::I64: return static_cast<double>(c.as_i64());
    case PropValue::Kind::U64: return static_cast<double>(c.as_u64());
    case PropValue::Kind::F64: return c.as_f64();
    default: return std::nullopt;
  }
}

// Appends one entry to each open role array, keeping them as long as the edge count. The columns
// are read without a bounds check, so push_edge calls this after the property writer has accepted
// the cells.
void push_roles(State& s, std::uint16_t code, std::span<const PropValue> cells) {
  if (s.type) s.type->codes.push_back(code);
  if (s.weight) s.weight->values.push_back(s.weight->collector.add(weight_of(cells[s.weight->column])));
  if (s.time) {
    detail::TimeRole& t = *s.time;
    std::int64_t start = time_of(cells[t.plan.start_column], t.plan.start_unit);
    std::optional<std::int64_t> end;
    if (t.t1) end = time_of(cells[t.plan.end_column], t.plan.end_unit);
    t.collector.add(start, end);
    t.t0.push_back(start);
    // `end` was set just above under the same test of `t1`, so it holds a value, which is kNoTime
    // for a null cell.
    if (t.t1) t.t1->push_back(*end);
  }
}

// The role values of whole rows, the weight and the time on tasks of their own.
void push_roles(State& s, std::span<const std::uint16_t> codes, const props::RowCells& rows) {
  const std::size_t n = rows.rows.size();
  auto cell = [&](std::size_t k, std::size_t column) -> const PropValue& {
    return rows.cells[rows.rows[k] * rows.width + column];
  };
  // Without a type role `codes` is empty and ignored. Otherwise it must hold exactly one code per
  // row of `rows`.
  if (s.type) s.type->codes.insert(s.type->codes.end(), codes.begin(), codes.end());
  // The two tasks touch different members of the State. Within each, one thread feeds the
  // collector in row order, as single pushes do.
  tbb::parallel_invoke(
      [&] {
        if (!s.weight) return;
        detail::WeightRole& w = *s.weight;
        // The old length is where the batch starts. With 100 values held and 3 new rows, entries
        // 100 to 102 are filled.
        const std::size_t at = w.values.size();
        w.values.resize(at + n);
        for (std::size_t k = 0; k < n; ++k) w.values[at + k] = w.collector.add(weight_of(cell(k, w.column)));
      },
      [&] {
        if (!s.time) return;
        detail::TimeRole& t = *s.time;
        const std::size_t at = t.t0.size();
        t.t0.resize(at + n);
        if (t.t1) t.t1->resize(at + n);
        for (std::size_t k = 0; k < n; ++k) {
          std::int64_t start = time_of(cell(k, t.plan.start_column), t.plan.start_unit);
          std::optional<std::int64_t> end;
          if (t.t1) end = time_of(cell(k, t.plan.end_column), t.plan.end_unit);
          t.collector.add(start, end);
          t.t0[at + k] = start;
          if (t.t1) (*t.t1)[at + k] = *end;
        }
      });
}

// Queues the write and returns; the file is written from a span of `values`. The vector must not
// grow, move or go away until `pending` is done with it.
template <class T>
DatasetResult<void> write_role_file(bundle::StagedDir& staged, csr::detail::PendingFiles& pending,
                                    std::string_view rel, const std::vector<T>& values) {
  auto path = staged.file_path(rel);
  if (!path) return fail(std::move(path.error()));
  pending.write_later<T>(std::string(rel), std::move(*path), std::span<const T>(values));
  return {};
}

// Starts writing the role arrays; they are recorded with the topology files.
DatasetResult<semantics::EdgeSemantics> finish_roles(State& s, csr::detail::PendingFiles& pending) {
  // Rows normally opened the roles already. For a dataset without edge rows it happens here, so
  // that declared roles still get their files, with no entries.
  if (auto r = open_roles(s); !r) return fail(std::move(r.error()));
  semantics::EdgeSemantics sem;
  if (s.type) {
    if (auto r = write_role_file(s.staged, pending, kEtypeFile, s.type->codes); !r) return fail(std::move(r.error()));
    semantics::EdgeTypeInfo info = s.type->collector.take();
    // The collector was given each name once, so its own counts do not reflect the rows. The
    // counts and nulls kept beside it replace them.
    info.counts = s.type->counts;
    info.nulls = s.type->nulls;
    sem.type = std::move(info);
  }
  if (s.weight) {
    if (auto r = write_role_file(s.staged, pending, kWeightFile, s.weight->values); !r) {
      return fail(std::move(r.error()));
    }
    sem.weight = s.weight->collector.finish();
  }
  if (s.time) {
    if (auto r = write_role_file(s.staged, pending, kT0File, s.time->t0); !r) return fail(std::move(r.error()));
    if (s.time->t1) {
      if (auto r = write_role_file(s.staged, pending, kT1File, *s.time->t1); !r) return fail(std::move(r.error()));
    }
    sem.time = s.time->collector.finish();
  }
  return sem;
}

// Reopens a finished ID column and looks for a repeated ID by sorting a permutation.
DatasetResult<ids::SortOutcome> sort_ids(State& s, std::string_view base, IdType type, std::uint64_t count,
                                         std::string_view what) {
  auto col = ids::open_column(s.staged.staging(), base, type, count);
  if (!col) return fail(std::move(col.error()));
  auto sorted = ids::sort_index(*col);
  if (!sorted) return fail(std::move(sorted.error()));
  if (const auto* dup = std::get_if<ids::DuplicatePair>(&*sorted)) {
    return fail(DatasetError::validation(fmt::format("duplicate {} ID {} at rows {} and {}", what,
                                                     ids::id_text(ids::id_at(*col, dup->first)), dup->first,
                                                     dup->second)));
  }
  return std::move(*sorted);
}

// Runs the finishing steps in an order they depend on: close the ID and property writers, sort the
// IDs read back from disk, queue the role and topology files, record them all, then write the
// manifest that lists them. `s` is used up by this, as its writers are moved from.
DatasetResult<std::filesystem::path> finish_impl(State& s, std::span<const std::uint32_t> src,
                                                 std::span<const std::uint32_t> dst, Provenance provenance) {
  // Checked before any writer is closed. The endpoint spans are needed even when append_endpoints
  // has already written the same pairs to files.
  if (src.size() != s.edge_count || dst.size() != s.edge_count) {
    return fail(DatasetError::validation(fmt::format("{} endpoint pairs for {} edge rows", src.size(), s.edge_count)));
  }
  if (auto r = s.node_ids->finish(s.staged); !r) return fail(std::move(r.error()));
  if (s.edge_ids) {
    if (auto r = s.edge_ids->finish(s.staged); !r) return fail(std::move(r.error()));
  }
  auto node_shards = std::move(*s.node_props).finish(s.staged);
  if (!node_shards) return fail(std::move(node_shards.error()));
  auto edge_shards = std::move(*s.edge_props).finish(s.staged);
  if (!edge_shards) return fail(std::move(edge_shards.error()));

  // The sorted node index is written and synced in the background with the role and
  // topology files, while the rest is computed; they are recorded together before the
  // manifest. The order outlives the writes that read it.
  std::vector<std::uint32_t> node_order;
  csr::detail::PendingFiles pending;
  {
    auto sorted = sort_ids(s, "ids/node", s.nodes.id_type, s.node_count, "node");
    if (!sorted) return fail(std::move(sorted.error()));
    // Moved into the outer variable because the queued write below reads it through a span after
    // this block has ended.
    node_order = std::move(std::get<std::vector<std::uint32_t>>(*sorted));
  }
  if (s.edge_ids) {
    // Edge IDs are sorted just to find repeats; the order is dropped and no sorted edge index is
    // written.
    auto sorted = sort_ids(s, "ids/edge", s.edges.id_type, s.edge_count, "edge");
    if (!sorted) return fail(std::move(sorted.error()));
  }
  {
    auto path = s.staged.file_path("ids/node_sorted.u32");
    if (!path) return fail(std::move(path.error()));
    pending.write_later<std::uint32_t>("ids/node_sorted.u32", std::move(*path),
                                       std::span<const std::uint32_t>(node_order));
  }
  auto sem = finish_roles(s, pending);
  if (!sem) return fail(std::move(sem.error()));

  // src_file is set when append_endpoints was called at least once, even with empty runs.
  const bool streamed = s.src_file.has_value();
  if (streamed) {
    // The pairs written ahead must add up to the edge rows. Only their number is compared here,
    // not their values with `src` and `dst`.
    if (s.src_file->count() != s.edge_count || s.dst_file->count() != s.edge_count) {
      return fail(DatasetError::other(fmt::format("{} endpoint pairs written ahead for {} edge rows",
                                                  s.src_file->count(), s.edge_count)));
    }
    pending.finish_later(std::string(kSrcFile), std::move(*s.src_file));
    pending.finish_later(std::string(kDstFile), std::move(*s.dst_file));
  }
  // Both forms take the endpoints and queue their files on `pending`; the first is used when the
  // two endpoint files already exist.
  auto counts = streamed ? csr::write_topology_after_endpoints(s.staged, s.node_count, src, dst, pending)
                         : csr::write_topology(s.staged, s.node_count, src, dst, pending);
  if (!counts) return fail(std::move(counts.error()));

  csr::SymCounts sym;
  {
    std::optional<csr::EdgeWeights> ew;
    if (sem->weight) {
      // Distance and cost weights are combined by the minimum rule, the other kinds by the sum
      // rule.
      bool minimum = sem->weight->kind == semantics::WeightKind::Distance ||
                     sem->weight->kind == semantics::WeightKind::Cost;
      ew = csr::EdgeWeights{s.weight->values, minimum ? csr::WeightRule::Min : csr::WeightRule::Sum};
    }
    auto r = csr::write_symmetric(s.staged, s.node_count, src, dst, ew, pending);
    if (!r) return fail(std::move(r.error()));
    sym = *r;
    // Has to come before dataset_id and the manifest, which both read the list of staged files
    // with their checksums.
    if (auto rec = pending.record_all(s.staged); !rec) return fail(std::move(rec.error()));
  }

  manifest::Manifest m;
  // Reads *sem, so it must stay above the line that moves it into the manifest.
  m.dataset_id = dataset_id(s.node_count, s.edge_count, s.directed, *sem, s.staged.files());
  m.name = s.name;
  m.directed = s.directed;
  m.node_count = s.node_count;
  m.edge_count = s.edge_count;
  m.nodes = schema::EntitySchema{s.nodes.id_type, s.nodes.fields, std::move(*node_shards), s.nodes.label_field};
  m.edges = schema::EntitySchema{s.edges.id_type, s.edges.fields, std::move(*edge_shards), s.edges.label_field};
  m.edge_ids = s.edge_ids_generated ? manifest::EdgeIdSource::Generated : manifest::EdgeIdSource::Explicit;
  m.edge_semantics = std::move(*sem);
  m.stats = csr::TopologyStats{counts->self_loops,     counts->max_out_degree, counts->max_in_degree,
                               counts->isolated_nodes, sym.sym_arcs,           sym.max_sym_degree};
  // Taken before the manifest is written, so the manifest does not list itself.
  m.files = s.staged.files();
  m.provenance = std::move(provenance);

  auto manifest_path = s.staged.file_path(manifest::kFileName);
  if (!manifest_path) return fail(std::move(manifest_path.error()));
  if (auto r = bundle::write_synced(*manifest_path, m.to_pretty_json()); !r) return fail(std::move(r.error()));
  if (s.before_commit)
    if (auto ok = s.before_commit(); !ok) return fail(std::move(ok.error()));
  // The commit is last: the manifest is synced and the caller's check has passed by now.
  return s.staged.commit();
}

}  // namespace

DatasetResult<DatasetBuilder> create(const std::filesystem::path& dest, std::string name, bool directed,
                                     EntityDecl nodes, EntityDecl edges, bool edge_ids_generated) {
  return store::detail::guarded("the dataset", [&]() -> DatasetResult<DatasetBuilder> {
    auto staged = bundle::StagedDir::begin(dest);
    if (!staged) return fail(std::move(staged.error()));
    // The State owns the staging folder from here on, so a later error in this function lets go of
    // both together.
    auto s = std::make_unique<State>(std::move(*staged));
    s->name = std::move(name);
    s->directed = directed;
    s->edge_ids_generated = edge_ids_generated;
    auto node_ids = ids::IdWriter::create(s->staged, "ids/node", nodes.id_type);
    if (!node_ids) return fail(std::move(node_ids.error()));
    s->node_ids.emplace(std::move(*node_ids));
    // With generated IDs no edge ID file is made, and the missing writer tells the later steps to
    // skip edge IDs.
    if (!edge_ids_generated) {
      auto edge_ids = ids::IdWriter::create(s->staged, "ids/edge", edges.id_type);
      if (!edge_ids) return fail(std::move(edge_ids.error()));
      s->edge_ids.emplace(std::move(*edge_ids));
    }
    // The writers take the fields before `nodes` and `edges` are moved into the State below.
    s->node_props.emplace("props/nodes", nodes.fields);
    s->edge_props.emplace("props/edges", edges.fields);
    s->nodes = std::move(nodes);
    s->edges = std::move(edges);
    return DatasetBuilder(std::move(s));
  });
}

// Keeps one check; a second call replaces the first, and an empty function turns it off.
void commit_after(DatasetBuilder& b, std::function<DatasetResult<void>()> check) {
  state(b).before_commit = std::move(check);
}

DatasetResult<void> declare_edge_roles(DatasetBuilder& b, const EdgeRoles& roles) {
  State& s = state(b);
  // roles_open is tested as well as the count, because a first edge row that was refused may have
  // opened the arrays without raising the count.
  if (s.edge_count != 0 || s.roles_open) {
    return fail(DatasetError::validation("edge roles must be declared before edge rows"));
  }
  auto plan = plan_roles(s.edges, roles);
  if (!plan) return fail(std::move(plan.error()));
  // A declaration without any role withdraws an earlier one.
  if (roles::empty(roles)) {
    s.plan.reset();
  } else {
    s.plan = std::move(*plan);
  }
  return {};
}

// Gives the index of the new node. The count goes up only after both the ID and the cells are
// written, and the limit check before that keeps the index within 32 bits.
DatasetResult<std::uint32_t> push_node(DatasetBuilder& b, const IdRef& id, std::span<const PropValue> cells) {
  State& s = state(b);
  if (s.node_count >= kMaxNodes) return fail(DatasetError::limit("node count reaches the u32 sentinel"));
  return store::detail::guarded("a node row", [&]() -> DatasetResult<std::uint32_t> {
    if (auto r = s.node_ids->push(id); !r) return fail(std::move(r.error()));
    if (auto r = s.node_props->push_row(s.staged, cells); !r) return fail(std::move(r.error()));
    return static_cast<std::uint32_t>(s.node_count++);
  });
}

DatasetResult<std::uint32_t> push_edge(DatasetBuilder& b, const std::optional<IdRef>& id,
                                       std::span<const PropValue> cells) {
  State& s = state(b);
  // Edge index 4294967295 stands for "no edge", so the last index is never handed out.
  if (s.edge_count >= kMaxEdges) return fail(DatasetError::limit("edge count reaches the u32 sentinel"));
  return store::detail::guarded("an edge row", [&]() -> DatasetResult<std::uint32_t> {
    // Tested before anything is written, and it is what allows `*id` to be read below.
    if (s.edge_ids && !id) return fail(DatasetError::validation(fmt::format("edge row {} has no ID", s.edge_count)));
    if (auto r = open_roles(s); !r) return fail(std::move(r.error()));
    // Codes the type first, then writes the ID and the cells, and appends the roles once the cells
    // were accepted.
    auto code = type_code(s, s.edge_count, cells);
    if (!code) return fail(std::move(code.error()));
    if (s.edge_ids) {
      if (auto r = s.edge_ids->push(*id); !r) return fail(std::move(r.error()));
    }
    if (auto r = s.edge_props->push_row(s.staged, cells); !r) return fail(std::move(r.error()));
    push_roles(s, *code, cells);
    return static_cast<std::uint32_t>(s.edge_count++);
  });
}

namespace {

IdRef::Kind id_kind(IdType t) {
  switch (t) {
    case IdType::Utf8: return IdRef::Kind::Str;
    case IdType::I64: return IdRef::Kind::I64;
    case IdType::U64: return IdRef::Kind::U64;
  }
  // Reached only for a value outside the three enumerators, since each of them returns above.
  return IdRef::Kind::Str;
}

// How many leading IDs have the declared kind.
std::size_t matching_ids(std::span<const IdRef> ids, IdType t, std::size_t limit) {
  const IdRef::Kind kind = id_kind(t);
  std::size_t k = 0;
  while (k < limit && ids[k].kind() == kind) ++k;
  return k;
}

}  // namespace

// Writes the longest run of rows that passes the checks in one go, then sends the row that stopped
// it through push_node for the proper error. If that row is accepted after all, the loop goes on
// behind it. Rows before a refused one stay in the builder: with row 6 of 10 refused, rows 0 to 5
// are kept. The result is the index of the first row.
DatasetResult<std::uint32_t> push_nodes(DatasetBuilder& b, std::span<const IdRef> ids, const props::RowCells& rows) {
  State& s = state(b);
  const std::size_t n = rows.rows.size();
  if (ids.size() != n) return fail(DatasetError::other("node rows and IDs differ in number"));
  const std::uint64_t first = s.node_count;
  return store::detail::guarded("a node row", [&]() -> DatasetResult<std::uint32_t> {
    std::size_t done = 0;
    while (done < n) {
      const props::RowCells rest{rows.cells, rows.width, rows.rows.subspan(done)};
      // The inner minimum keeps the unsigned subtraction from wrapping. When the builder is full
      // the room is 0 and push_node reports the limit.
      std::size_t good = static_cast<std::size_t>(
          std::min<std::uint64_t>(n - done, kMaxNodes - std::min(s.node_count, kMaxNodes)));
      good = matching_ids(ids.subspan(done), s.nodes.id_type, good);
      // Asked only about rows whose IDs already match, and `good` can only shrink from check to
      // check.
      if (good > 0) good = std::min(good, s.node_props->accepted_prefix(rest));
      if (good > 0) {
        if (auto r = s.node_ids->push_many(ids.subspan(done, good)); !r) return fail(std::move(r.error()));
        const props::RowCells part{rows.cells, rows.width, rest.rows.first(good)};
        if (auto r = s.node_props->push_accepted_rows(s.staged, part); !r) return fail(std::move(r.error()));
        s.node_count += good;
        done += good;
      }
      if (done == n) break;
      // The row the checks stopped at goes alone, for its refusal.
      auto one = push_node(b, ids[done], rows.row(done));
      if (!one) return fail(std::move(one.error()));
      ++done;
    }
    return static_cast<std::uint32_t>(first);
  });
}

// Goes by runs like push_nodes, with the type codes as one more check. When edge IDs are
// generated, `ids` is not looked at and may be empty.
DatasetResult<std::uint32_t> push_edges(DatasetBuilder& b, std::span<const IdRef> ids, const props::RowCells& rows) {
  State& s = state(b);
  const std::size_t n = rows.rows.size();
  const std::uint64_t first = s.edge_count;
  return store::detail::guarded("an edge row", [&]() -> DatasetResult<std::uint32_t> {
    if (auto r = open_roles(s); !r) return fail(std::move(r.error()));
    std::vector<std::uint16_t> codes;
    std::size_t done = 0;
    while (done < n) {
      const props::RowCells rest{rows.cells, rows.width, rows.rows.subspan(done)};
      std::size_t good = static_cast<std::size_t>(
          std::min<std::uint64_t>(n - done, kMaxEdges - std::min(s.edge_count, kMaxEdges)));
      if (s.edge_ids) {
        // There may be fewer IDs than rows. With 5 rows and 3 IDs the first 3 go in as a run, and
        // row 3 reaches push_edge without an ID and is refused.
        good = std::min(good, ids.size() > done ? ids.size() - done : 0);
        good = matching_ids(ids.subspan(std::min(done, ids.size())), s.edges.id_type, good);
      }
      if (good > 0) good = std::min(good, s.edge_props->accepted_prefix(rest));
      // Must be the last check, as it counts each row it codes; a later check that shortened the
      // run would leave rows counted but not written.
      good = type_codes(s, rest, good, codes);
      if (good > 0) {
        if (s.edge_ids) {
          if (auto r = s.edge_ids->push_many(ids.subspan(done, good)); !r) return fail(std::move(r.error()));
        }
        const props::RowCells part{rows.cells, rows.width, rest.rows.first(good)};
        // Declared outside the tasks so that the result can be looked at once both are done. One
        // task uses the property writer and the staging folder, the other the role arrays.
        DatasetResult<void> pushed;
        tbb::parallel_invoke([&] { pushed = s.edge_props->push_accepted_rows(s.staged, part); },
                             [&] { push_roles(s, codes, part); });
        if (!pushed) return fail(std::move(pushed.error()));
        // Raised after type_codes has run, which adds its own position in the run to the count
        // before it.
        s.edge_count += good;
        done += good;
      }
      if (done == n) break;
      // The row the checks stopped at goes alone, for its refusal.
      std::optional<IdRef> id;
      if (done < ids.size()) id = ids[done];
      auto one = push_edge(b, id, rows.row(done));
      if (!one) return fail(std::move(one.error()));
      ++done;
    }
    return static_cast<std::uint32_t>(first);
  });
}

DatasetResult<std::uint32_t> push_empty_nodes(DatasetBuilder& b, std::span<const IdRef> ids) {
  State& s = state(b);
  if (!s.nodes.fields.empty()) {
    return fail(DatasetError::other("node rows without cells for a bundle whose nodes have fields"));
  }
  const std::uint64_t first = s.node_count;
  // Only the IDs that fit below the sentinel are written, as row by row.
  const std::uint64_t room = kMaxNodes - std::min(first, kMaxNodes);
  // With room for 2 nodes and 5 IDs given, 2 are written and counted, and then the limit is
  // reported.
  const std::size_t fit = static_cast<std::size_t>(std::min<std::uint64_t>(ids.size(), room));
  return store::detail::guarded("a node row", [&]() -> DatasetResult<std::uint32_t> {
    if (auto r = s.node_ids->push_many(ids.first(fit)); !r) return fail(std::move(r.error()));
    s.node_count += fit;
    if (fit < ids.size()) return fail(DatasetError::limit("node count reaches the u32 sentinel"));
    // A property writer without fields writes nothing for its rows.
    return static_cast<std::uint32_t>(first);
  });
}

DatasetResult<void> push_empty_edges(DatasetBuilder& b, std::uint64_t count) {
  State& s = state(b);
  // Without fields no role can have been declared, as each role must name an edge field. So there
  // are no role arrays to extend, and raising the count is enough.
  if (!s.edges.fields.empty() || s.edge_ids) {
    return fail(DatasetError::other("edge rows without cells for a bundle whose edges have fields or IDs"));
  }
  // Returns before open_roles, so adding nothing does not close the role declaration.
  if (count == 0) return {};
  if (s.edge_count + count > kMaxEdges) return fail(DatasetError::limit("edge count reaches the u32 sentinel"));
  return store::detail::guarded("an edge row", [&]() -> DatasetResult<void> {
    if (auto r = open_roles(s); !r) return fail(std::move(r.error()));
    // A property writer without fields writes nothing for its rows, so they are not
    // handed to it one by one.
    s.edge_count += count;
    return {};
  });
}

// Can be called many times, each run going behind the one before. The total is not compared with
// the edge rows here but in finish_impl, so endpoints may run ahead of the rows or lag behind
// them.
DatasetResult<void> append_endpoints(DatasetBuilder& b, std::span<const std::uint32_t> src,
                                     std::span<const std::uint32_t> dst) {
  State& s = state(b);
  if (src.size() != dst.size()) return fail(DatasetError::validation("endpoint runs differ in length"));
  return store::detail::guarded("the endpoints", [&]() -> DatasetResult<void> {
    if (!s.src_file) {
      // Both files are created before either is stored in the State, so src_file having a value
      // means dst_file has one too.
      auto open = [&](std::string_view rel) -> DatasetResult<array::ArrayWriter<std::uint32_t>> {
        auto path = s.staged.file_path(rel);
        if (!path) return fail(std::move(path.error()));
        return array::ArrayWriter<std::uint32_t>::create(*path);
      };
      auto a = open(kSrcFile);
      if (!a) return fail(std::move(a.error()));
      auto d = open(kDstFile);
      if (!d) return fail(std::move(d.error()));
      s.src_file.emplace(std::move(*a));
      s.dst_file.emplace(std::move(*d));
    }
    DatasetResult<void> a, d;
    // Each task has a writer and a result of its own. If both fail, the error of the source file
    // is returned.
    tbb::parallel_invoke([&] { a = s.src_file->extend(src); }, [&] { d = s.dst_file->extend(dst); });
    if (!a) return a;
    return d;
  });
}

// Adds up the arrays that finishing needs, in bytes. For 10 nodes and 100 edges with edge IDs: 440
// for the ID sorts, 1,786 for the rows, 4,176 for the projection and 2,097,664 for the buckets,
// 2,104,066 in all. The role arrays, held since the rows were pushed, are not in the sum.
std::uint64_t finish_memory(std::uint64_t nodes, std::uint64_t edges, bool edge_ids) {
  // The sums are done in 128 bits, since a large 64-bit edge count times the bytes per edge would
  // wrap.
  const unsigned __int128 n = nodes, m = edges;
  constexpr unsigned u32 = sizeof(std::uint32_t), u64 = sizeof(std::uint64_t);
  // The node order and the edge IDs' sort, which go before the topology is built.
  const unsigned __int128 ids = u32 * n + (edge_ids ? u32 * m : 0);
  // Out and in rows (offsets, neighbours, edge numbers), waiting for their writes, and
  // the flag of each node with edges.
  const unsigned __int128 rows = 2 * (u64 * (n + 1) + 2 * u32 * m) + n;
  // The symmetric projection, two packed arcs an edge: first with their local numbers,
  // the rows they are sorted in and the per-node counts; then with their offsets and up
  // to two arcs an edge of neighbours, multiplicities and weights.
  const unsigned __int128 arcs = 2 * m * u64;
  // The packed arcs stay through both phases, so only the larger phase is added to them. Each
  // takes 24 bytes an edge; per node the first takes 8 and the second 16, so the second decides.
  const unsigned __int128 sym =
      arcs + std::max(2 * m * (u32 + u64) + 2 * u32 * n, 2 * u64 * (n + 1) + 2 * m * 3 * u32);
  // The bucket counts of a partition: at most 64 chunks of 4,097 buckets.
  constexpr unsigned __int128 buckets = 64 * 4097 * u64;
  const unsigned __int128 total = ids + rows + sym + buckets;
  // A total too large for 64 bits becomes the largest value instead of wrapping to a small one.
  return total > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(total);
}

DatasetResult<std::filesystem::path> finish(DatasetBuilder&& b, std::span<const std::uint32_t> src,
                                            std::span<const std::uint32_t> dst, Provenance provenance) {
  // Taken over here: whatever happens, the staging folder goes with `owned`.
  DatasetBuilder owned(std::move(b));
  State& s = state(owned);
  // The State belongs to `owned`, declared outside this call, so the role arrays are still there
  // while finish_impl and its pending writes end.
  return store::detail::guarded("the dataset", [&] { return finish_impl(s, src, dst, std::move(provenance)); });
}

// Hashes the counts, the direction, the semantics and the path and checksum of each file. The name
// and the provenance are left out, so they can differ between datasets with the same ID. Any
// change to the order or form of these inputs changes every ID.
std::string dataset_id(std::uint64_t node_count, std::uint64_t edge_count, bool directed,
                       const semantics::EdgeSemantics& semantics, const bundle::FileMap& files) {
  // Fixes the byte order, so the ID does not depend on the machine: 258 gives the bytes 2, 1 and
  // six zeros.
  auto le64 = [](std::uint64_t v, unsigned char out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  hash::Xxh3Stream128 h;
  unsigned char buf[8];
  le64(node_count, buf);
  h.update(buf, 8);
  le64(edge_count, buf);
  h.update(buf, 8);
  const unsigned char dir = directed ? 1 : 0;
  h.update(&dir, 1);
  const std::string sem = semantics::to_compact_json(semantics);
  h.update(sem.data(), sem.size());
  // The entries are hashed in the order the map gives them, so the same files must come in the
  // same order to get the same ID.
  for (const auto& [rel, entry] : files) {
    h.update(rel.data(), rel.size());
    le64(entry.checksum, buf);
    h.update(buf, 8);
  }
  return hash::hex32(h.digest());
}

}  // namespace zorva::store::builder
