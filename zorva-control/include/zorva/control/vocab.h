/*
 * Defines the value types that errors, reply envelopes, query answers, job reports and request
 * arguments are passed in. A request is one alternative of Query, whose columns are named through
 * ColumnRef; answers such as QueryData, ScopeData and JobsData each have a to_value overload that
 * yields JSON, the form Envelope holds its data in. A failure travels as a ControlError, in the
 * envelope or inside a single JobInfo. Members that may be absent are std::optional, so unset
 * stays distinct from zero, false or empty text, and code that fills or reads them must keep that
 * difference.
 */
#pragma once
// Stand-ins for the agent vocabulary (envelope, control errors, response records, request
// arguments) until zorva-control-api's own types land; everything in this component names
// these types only through this header, so the swap happens here alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/json/value.h"

namespace zorva::json {
// Declared only: write_direct takes a reference, for which an incomplete type is enough. A caller
// that creates a writer has to include the writer's own header.
class Writer;
}

namespace zorva::control {

// ---- errors -----------------------------------------------------------------------------

enum class ErrorCode : std::uint8_t {
  NoSession,
  AppNotRunning,
  AccessDenied,
  InvalidArgument,
  UnknownField,
  UnsupportedCapability,
  StaleRevision,
  StaleInput,
  ScopeMismatch,
  AmbiguousNode,
  MissingDependency,
  ResourceLimit,
  WriterBusy,
  NotReady,
  Cancelled,
  JobInterrupted,
  HandleExpired,
  OutputExists,
  IdempotencyConflict,
  GpuUnavailable,
  Internal,
};
// Kept by hand as the value of the last code plus one: Internal is 20, so the count is 21. A code
// added to the enum needs this raised with it.
inline constexpr std::size_t kErrorCodeCount = 21;

// "NO_SESSION" ... "INTERNAL".
std::string_view code_name(ErrorCode code);

// A default-made error is Internal and not retryable, so a code that nobody set reads as the most
// general failure.
struct ControlError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  bool retryable = false;
  std::optional<std::string> field_path;
  std::optional<std::uint64_t> current_view_revision;
  std::optional<std::uint64_t> current_catalog_revision;
  std::optional<std::string> recovery;
  std::optional<json::Value> details;

  // Fills just the three members that every error needs and leaves the optional ones unset; the
  // with_ methods below add those one at a time.
  static ControlError make(ErrorCode code, std::string message, bool retryable) {
    ControlError e;
    e.code = code;
    e.message = std::move(message);
    e.retryable = retryable;
    return e;
  }
  static ControlError invalid_argument(std::string_view field_path, std::string message) {
    ControlError e = make(ErrorCode::InvalidArgument, std::move(message), false);
    e.field_path = std::string(field_path);
    return e;
  }
  // The && lets this be called on a temporary or a moved-from name only, as in
  // make(...).with_field_path(...).with_recovery(...). Each step moves the whole error into its
  // return value, so a named error passed through std::move must be assigned from the result
  // before it is used again.
  ControlError with_field_path(std::string path) && {
    field_path = std::move(path);
    return std::move(*this);
  }
  ControlError with_recovery(std::string hint) && {
    recovery = std::move(hint);
    return std::move(*this);
  }
  ControlError with_details(json::Value d) && {
    details = std::move(d);
    return std::move(*this);
  }
  // Compares every member, the message wording included, so two errors with the same code but
  // different text are unequal.
  friend bool operator==(const ControlError&, const ControlError&) = default;
};

// The error as a JSON value (keys then stand in byte order; unset members left out).
json::Value to_value(const ControlError& e);
// The error written directly, members in declaration order (the hello reply's form).
void write_direct(json::Writer& w, const ControlError& e);

// ---- envelopes ----------------------------------------------------------------------------

struct ResponseContext {
  std::optional<std::uint64_t> view_revision;
  std::optional<std::uint64_t> catalog_revision;
  std::optional<std::string> session_id;
  std::optional<std::string> dataset_fingerprint;
};

// The type itself does not tie data and error together. Each builder takes one of the two: build
// an error, build_ok the data.
struct Envelope {
  std::string request_id;
  ResponseContext context;
  std::optional<json::Value> data;
  std::vector<std::string> warnings;
  std::optional<ControlError> error;

  static Envelope build(std::string request_id, const ResponseContext& ctx, ControlError error);
  static Envelope build_ok(std::string request_id, const ResponseContext& ctx, json::Value data);
  json::Value serialize() const;
};

// ---- query and scope answers ------------------------------------------------------------

// One typed value of a query row: null, boolean, number or text.
struct Cell : std::variant<std::monostate, bool, double, std::string> {
  using variant::variant;
  static Cell null() { return Cell(std::monostate{}); }
  // Relies on std::monostate being the first alternative. Reordering the variant would make
  // another type read as null, and would also change what a default-made Cell holds.
  bool is_null() const { return index() == 0; }
  // Gives nullptr for null, boolean and number cells. The pointer refers into this cell, so it
  // must not outlive the cell or a new value assigned to it.
  const std::string* text() const { return std::get_if<std::string>(this); }
  const variant& base() const { return *this; }
  // Compared as plain variants, so cells of different types are unequal, as Cell(true) and
  // Cell(1.0) are, and a NaN cell does not equal itself.
  friend bool operator==(const Cell& a, const Cell& b) { return a.base() == b.base(); }
};
json::Value to_value(const Cell& c);

struct NodeCandidate {
  std::string id;
  Cell label;
};

struct QueryData {
  std::string kind;
  std::string scope_id;
  std::vector<std::string> columns;
  std::vector<std::string> column_notes;
  std::vector<std::vector<Cell>> rows;
  std::uint64_t total = 0;
  bool truncated = false;
  std::string semantics = "exact";
  std::optional<std::string> next_cursor;
  std::vector<NodeCandidate> candidates;
  std::uint64_t nulls = 0;
};
json::Value to_value(const QueryData& d);

struct ScopeDefinition {
  std::string source;
  std::string description;
  std::string dataset_fingerprint;
  std::optional<std::uint64_t> captured_view_revision;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::string edge_selection;
  std::string edge_semantics;
  bool directed = false;
};
struct ScopeData {
  std::string scope_id;
  ScopeDefinition definition;
  std::string expires;
};
json::Value to_value(const ScopeData& d);

// ---- jobs -------------------------------------------------------------------------------

enum class JobStateName : std::uint8_t {
  Queued,
  Admitted,
  Running,
  Publishing,
  Completed,
  Cancelling,
  Cancelled,
  Failed,
  Interrupted,
};
std::string_view state_name(JobStateName s);
// Publishing and Cancelling are not final: a job in either can still change state, so a waiter has
// to go on waiting. A newly added state counts as not final until it is listed here.
inline bool is_final(JobStateName s) {
  return s == JobStateName::Completed || s == JobStateName::Cancelled || s == JobStateName::Failed ||
         s == JobStateName::Interrupted;
}

struct JobProgress {
  std::uint64_t processed = 0;
  // Unset is not the same as 0, so code that works out a percentage has to check for both.
  std::optional<std::uint64_t> total;
  std::string unit;
};
struct JobInfo {
  std::string job_id;
  std::string kind;
  std::string label;
  JobStateName state = JobStateName::Queued;
  std::optional<std::string> stage;
  std::optional<JobProgress> progress;
  double elapsed_seconds = 0.0;
  std::optional<json::Value> result;
  std::vector<std::string> artifacts;
  std::optional<ControlError> error;
  std::vector<std::string> warnings;
};
struct JobsData {
  std::vector<JobInfo> jobs;
  bool waited_without_change = false;
};
json::Value to_value(const JobsData& d);

// ---- results ------------------------------------------------------------------------------

// A stored result's column as agents see it; entity "node", "edge" or "other", kind
// "numeric", "categorical", "partition" or "mask".
struct ResultColumnInfo {
  std::string name;
  std::string entity;
  std::string kind;
  std::string description;
  friend bool operator==(const ResultColumnInfo&, const ResultColumnInfo&) = default;
};

// ---- request arguments --------------------------------------------------------------------

enum class Direction : std::uint8_t { Out, In, Both };
// In is 0 and Out is 1 here, the reverse of Direction above, so casting one enum to the other
// would swap the two.
enum class DegreeDirection : std::uint8_t { In, Out, Total };

// Exactly one kind of column at a time. A default-made reference holds a Property with an empty
// name, since that is the first alternative, so there is no separate "no column" state;
// NeighborsQuery wraps it in std::optional for that.
struct ColumnRef {
  struct Property {
    std::string name;
  };
  struct Result {
    std::string result_id;
    std::optional<std::string> column;
  };
  struct Degree {
    DegreeDirection direction = DegreeDirection::Total;
  };
  std::variant<Property, Result, Degree> ref;
};

struct OrderBy {
  ColumnRef column;
  bool descending = false;
};

struct NodeQuery {
  std::optional<std::string> id;
  std::optional<std::string> label;
  std::vector<ColumnRef> columns;
};
struct NeighborsQuery {
  std::string id;
  Direction direction = Direction::Out;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<ColumnRef> order_by;
};
struct TableQuery {
  std::vector<ColumnRef> columns;
  std::optional<OrderBy> order_by;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
};
// The sort flag has the opposite sense to the one in OrderBy: left at false, this one means not
// ascending, while OrderBy's means not descending. Copying the flag across unchanged would turn
// the order round.
struct TopKQuery {
  ColumnRef column;
  std::uint32_t k = 0;
  bool ascending = false;
  std::vector<ColumnRef> include;
};
using Query = std::variant<NodeQuery, NeighborsQuery, TableQuery, TopKQuery>;

// The written form of a query: an object with "kind" and every field, none as null.
json::Value to_value(const Query& q);

// Starts as All, the first alternative. All and Display carry no data; which of them is held is
// the whole message.
struct EdgeChoice {
  struct All {};
  struct Display {};
  struct Selector {
    // An unset list and an empty list are two different states here, and code that reads the
    // selector has to tell them apart.
    std::optional<std::vector<std::string>> types;
    std::optional<std::string> window_from;
    std::optional<std::string> window_to;
    std::optional<float> min_weight;
  };
  std::variant<All, Display, Selector> choice;
};

namespace ids {
// 2n lower-case hexadecimal digits of n bytes from the system's random generator.
std::string random_bytes(std::size_t n);
}  // namespace ids

}  // namespace zorva::control
