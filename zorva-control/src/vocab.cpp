/*
 * Turns errors, envelopes, scopes, queries and job lists into JSON with fixed key names. The
 * to_value overloads build value trees out of one another, and Envelope::serialize puts the
 * error's tree or the caller's data into the outer object; write_direct streams an error without
 * building a tree. An unset optional is either left out or written as null, depending on the
 * field, and readers can see the difference. The hex helper at the end stands apart from the rest.
 */
#include "zorva/control/vocab.h"

#include <array>
#include <cstdlib>

#include "zorva/base/json/writer.h"
#include "zorva/base/random.h"

namespace zorva::control {

namespace {

// Indexed by the numeric value of ErrorCode, so the order must match the enumeration: the code
// with value 3 reads INVALID_ARGUMENT. Too many names fail to compile, but too few leave empty
// ones at the end.
constexpr std::array<std::string_view, kErrorCodeCount> kCodeNames = {
    "NO_SESSION",      "APP_NOT_RUNNING",  "ACCESS_DENIED",    "INVALID_ARGUMENT",     "UNKNOWN_FIELD",
    "UNSUPPORTED_CAPABILITY", "STALE_REVISION", "STALE_INPUT", "SCOPE_MISMATCH",      "AMBIGUOUS_NODE",
    "MISSING_DEPENDENCY", "RESOURCE_LIMIT", "WRITER_BUSY",      "NOT_READY",            "CANCELLED",
    "JOB_INTERRUPTED", "HANDLE_EXPIRED",   "OUTPUT_EXISTS",    "IDEMPOTENCY_CONFLICT", "GPU_UNAVAILABLE",
    "INTERNAL"};

// Indexed by JobStateName in the same way, from 0 for queued to 8 for interrupted.
constexpr std::array<std::string_view, 9> kStateNames = {"queued",    "admitted",   "running",
                                                         "publishing", "completed", "cancelling",
                                                         "cancelled", "failed",     "interrupted"};

using Members = json::Value::Object;

// An empty list gives an empty array, not null. Callers that want the key left out test for
// emptiness first, as serialize() does for warnings.
json::Value strings(const std::vector<std::string>& v) {
  json::Value::Array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// Writes a column reference as an object whose `kind` tells the three forms apart. The last branch
// takes whatever is neither a property nor a result, so a further alternative in the variant needs
// a branch of its own.
json::Value column_ref(const ColumnRef& c) {
  // Indexed by the direction's numeric value. The order here, in before out, is not that of
  // kDirection in the query conversion below, so the two tables cannot be merged.
  static constexpr std::string_view kDegree[] = {"in", "out", "total"};
  return std::visit(
      [](const auto& r) -> json::Value {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ColumnRef::Property>) {
          return json::Value::object({{"kind", "property"}, {"name", r.name}});
        } else if constexpr (std::is_same_v<R, ColumnRef::Result>) {
          return json::Value::object({{"kind", "result"},
                                      {"result_id", r.result_id},
                                      {"column", r.column ? json::Value(*r.column) : json::Value()}});
        } else {
          return json::Value::object(
              {{"kind", "degree"}, {"direction", kDegree[static_cast<int>(r.direction)]}});
        }
      },
      c.ref);
}

json::Value column_refs(const std::vector<ColumnRef>& v) {
  json::Value::Array a;
  for (const auto& c : v) a.push_back(column_ref(c));
  return a;
}

// Keeps the key in the object with a null value when the optional is empty. Fields that should
// vanish instead are added with emplace_back behind a test.
template <class T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

// There is no range check: the code's value must be below kErrorCodeCount.
std::string_view code_name(ErrorCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }

// The code, message and retryable flag are always present; the other fields appear only when set.
json::Value to_value(const ControlError& e) {
  Members m{{"code", code_name(e.code)}, {"message", e.message}, {"retryable", e.retryable}};
  if (e.field_path) m.emplace_back("field_path", *e.field_path);
  if (e.current_view_revision) m.emplace_back("current_view_revision", *e.current_view_revision);
  if (e.current_catalog_revision) m.emplace_back("current_catalog_revision", *e.current_catalog_revision);
  if (e.recovery) m.emplace_back("recovery", *e.recovery);
  if (e.details) m.emplace_back("details", *e.details);
  return json::Value::object(std::move(m));
}

// Writes the same keys in the same order as to_value() for errors, so a field added to one must be
// added to the other. It produces a complete object, so the writer must be at a place where a
// value may stand.
void write_direct(json::Writer& w, const ControlError& e) {
  w.begin_object();
  w.key("code");
  w.string(code_name(e.code));
  w.key("message");
  w.string(e.message);
  w.key("retryable");
  w.boolean(e.retryable);
  if (e.field_path) {
    w.key("field_path");
    w.string(*e.field_path);
  }
  if (e.current_view_revision) {
    w.key("current_view_revision");
    w.number(*e.current_view_revision);
  }
  if (e.current_catalog_revision) {
    w.key("current_catalog_revision");
    w.number(*e.current_catalog_revision);
  }
  if (e.recovery) {
    w.key("recovery");
    w.string(*e.recovery);
  }
  if (e.details) {
    w.key("details");
    w.value(*e.details);
  }
  w.end_object();
}

// Sets the error and leaves `data` empty; build_ok() does the reverse. An envelope from either one
// therefore serializes with one of the two.
Envelope Envelope::build(std::string request_id, const ResponseContext& ctx, ControlError error) {
  Envelope e;
  e.request_id = std::move(request_id);
  e.context = ctx;
  e.error = std::move(error);
  return e;
}

Envelope Envelope::build_ok(std::string request_id, const ResponseContext& ctx, json::Value data) {
  Envelope e;
  e.request_id = std::move(request_id);
  e.context = ctx;
  e.data = std::move(data);
  return e;
}

json::Value Envelope::serialize() const {
  // `ok` is derived from the absence of an error and is not stored, so it cannot disagree with the
  // `error` key below.
  Members m{{"api_version", "1.0"}, {"ok", !error.has_value()}, {"request_id", request_id}};
  if (context.session_id) m.emplace_back("session_id", *context.session_id);
  if (context.dataset_fingerprint) m.emplace_back("dataset_fingerprint", *context.dataset_fingerprint);
  if (context.view_revision) m.emplace_back("view_revision", *context.view_revision);
  if (context.catalog_revision) m.emplace_back("catalog_revision", *context.catalog_revision);
  // The test is whether data was set, not what it holds: a null JSON value passed to build_ok()
  // still gives a `data` key.
  if (data) m.emplace_back("data", *data);
  if (!warnings.empty()) m.emplace_back("warnings", strings(warnings));
  if (error) m.emplace_back("error", to_value(*error));
  return json::Value::object(std::move(m));
}

// An empty cell, held as monostate, becomes null; any other alternative is passed to the JSON
// value as its own type. base() gives std::visit the underlying variant.
json::Value to_value(const Cell& c) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return json::Value();
        } else {
          return json::Value(v);
        }
      },
      c.base());
}

json::Value to_value(const QueryData& d) {
  json::Value::Array rows;
  rows.reserve(d.rows.size());
  // Each row becomes a plain array without column names, so the order of its cells carries meaning
  // and has to be kept.
  for (const auto& row : d.rows) {
    json::Value::Array cells;
    cells.reserve(row.size());
    for (const auto& c : row) cells.push_back(to_value(c));
    rows.emplace_back(std::move(cells));
  }
  Members m{{"kind", d.kind},
            {"scope_id", d.scope_id},
            {"columns", strings(d.columns)},
            {"column_notes", strings(d.column_notes)},
            {"rows", std::move(rows)},
            {"total", d.total},
            {"truncated", d.truncated},
            {"semantics", d.semantics},
            {"nulls", d.nulls}};
  // The cursor and the candidates are left out when there are none, while empty columns, notes and
  // rows still appear as empty arrays.
  if (d.next_cursor) m.emplace_back("next_cursor", *d.next_cursor);
  if (!d.candidates.empty()) {
    json::Value::Array cands;
    for (const auto& c : d.candidates)
      cands.push_back(json::Value::object({{"id", c.id}, {"label", to_value(c.label)}}));
    m.emplace_back("candidates", std::move(cands));
  }
  return json::Value::object(std::move(m));
}

// captured_view_revision is null when the scope has none, so `definition` has the same keys for
// every scope.
json::Value to_value(const ScopeData& d) {
  const ScopeDefinition& s = d.definition;
  json::Value def = json::Value::object({{"source", s.source},
                                         {"description", s.description},
                                         {"dataset_fingerprint", s.dataset_fingerprint},
                                         {"captured_view_revision", opt(s.captured_view_revision)},
                                         {"nodes", s.nodes},
                                         {"edges", s.edges},
                                         {"edge_selection", s.edge_selection},
                                         {"edge_semantics", s.edge_semantics},
                                         {"directed", s.directed}});
  return json::Value::object({{"scope_id", d.scope_id}, {"definition", std::move(def)}, {"expires", d.expires}});
}

// As with code_name(), the value is not checked against the table's size.
std::string_view state_name(JobStateName s) { return kStateNames[static_cast<std::size_t>(s)]; }

json::Value to_value(const JobsData& d) {
  json::Value::Array jobs;
  for (const auto& j : d.jobs) {
    Members m{{"job_id", j.job_id},
              {"kind", j.kind},
              {"label", j.label},
              {"state", state_name(j.state)},
              {"stage", opt(j.stage)},
              {"elapsed_seconds", j.elapsed_seconds}};
    // `progress` is always present, null when the job reports none, and its `total` may be null on
    // its own. By contrast, result, artifacts, error and warnings are left out when there is
    // nothing to show.
    if (j.progress) {
      m.emplace_back("progress", json::Value::object({{"processed", j.progress->processed},
                                                      {"total", opt(j.progress->total)},
                                                      {"unit", j.progress->unit}}));
    } else {
      m.emplace_back("progress", json::Value());
    }
    if (j.result) m.emplace_back("result", *j.result);
    if (!j.artifacts.empty()) m.emplace_back("artifacts", strings(j.artifacts));
    if (j.error) m.emplace_back("error", to_value(*j.error));
    if (!j.warnings.empty()) m.emplace_back("warnings", strings(j.warnings));
    jobs.push_back(json::Value::object(std::move(m)));
  }
  return json::Value::object({{"jobs", std::move(jobs)}, {"waited_without_change", d.waited_without_change}});
}

// Writes a query as an object tagged by `kind`, with unset optional arguments as null. The final
// branch serves top_k and would also be tried for any new query type, which then needs its own
// branch.
json::Value to_value(const Query& q) {
  // Indexed by the numeric value of the neighbors direction: 0 is out, 1 is in and 2 is both.
  static constexpr std::string_view kDirection[] = {"out", "in", "both"};
  return std::visit(
      [](const auto& v) -> json::Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, NodeQuery>) {
          return json::Value::object(
              {{"kind", "node"}, {"id", opt(v.id)}, {"label", opt(v.label)}, {"columns", column_refs(v.columns)}});
        } else if constexpr (std::is_same_v<V, NeighborsQuery>) {
          return json::Value::object({{"kind", "neighbors"},
                                      {"id", v.id},
                                      {"direction", kDirection[static_cast<int>(v.direction)]},
                                      {"limit", opt(v.limit)},
                                      {"offset", opt(v.offset)},
                                      {"order_by", v.order_by ? column_ref(*v.order_by) : json::Value()}});
        } else if constexpr (std::is_same_v<V, TableQuery>) {
          // Starts as null and stays so when the table query names no order.
          json::Value order;
          if (v.order_by)
            order = json::Value::object(
                {{"column", column_ref(v.order_by->column)}, {"descending", v.order_by->descending}});
          return json::Value::object({{"kind", "table"},
                                      {"columns", column_refs(v.columns)},
                                      {"order_by", std::move(order)},
                                      {"limit", opt(v.limit)},
                                      {"cursor", opt(v.cursor)}});
        } else {
          return json::Value::object({{"kind", "top_k"},
                                      {"column", column_ref(v.column)},
                                      {"k", v.k},
                                      {"ascending", v.ascending},
                                      {"include", column_refs(v.include)}});
        }
      },
      q);
}

namespace ids {
// Returns two lower-case hex digits per byte, so n = 8 gives 16 characters.
std::string random_bytes(std::size_t n) {
  std::vector<std::uint8_t> raw(n);
  // The kernel's generator does not fail once the system has booted; a failure here
  // means a broken system, never a value to carry on with.
  if (auto r = random::fill(raw); !r) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : raw) {
    // The high four bits come first: the byte 0xaf gives index 10, `a`, and then index 15, `f`.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
}  // namespace ids

}  // namespace zorva::control
