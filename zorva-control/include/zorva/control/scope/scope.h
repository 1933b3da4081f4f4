#pragma once
// Frozen scopes: the fixed part of the open graph that an agent's queries and analyses
// run over. A node set and an edge selection are captured once and counted exactly; the
// scope is node-induced (an edge is in it when the selection keeps it and both endpoints
// are in it) and immutable, shared by the session's scope table and the requests using it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::control::scope {

using analysis::view::BitSet;
using analysis::view::EdgeSelector;
using store::dataset::Dataset;
using store::dataset::DatasetHandle;

// A scope not used for this many hours is gone.
inline constexpr std::uint32_t kIdleHours = 24;
// A node list names at most this many IDs.
inline constexpr std::size_t kMaxNodeList = 10000;

struct FrozenScope {
  std::string scope_id;
  std::string session_id;
  std::string dataset_fingerprint;
  agent::ScopeDefinition definition;
  EdgeSelector edge_selector;
  std::shared_ptr<const BitSet> node_set;   // none: every node
  std::shared_ptr<const BitSet> edge_mask;  // none: every edge
  std::uint64_t created_unix = 0;
};
using SharedScope = std::shared_ptr<const FrozenScope>;

// What the service resolved from a scope request.
struct ScopeRequest {
  std::string scope_id;
  std::string session_id;
  std::string dataset_fingerprint;
  std::optional<BitSet> node_set;  // as long as the node count; none for every node
  EdgeSelector selector;
  std::string source;       // "all", "display", "selection" or "nodes"
  std::string description;  // "the whole dataset", the window's description, "{} listed nodes"
  std::optional<std::uint64_t> captured_view_revision;
};

// The check an agent's work passes before it reads the dataset's arrays: no file it maps
// was changed in place since it was opened (store::dataset::check_unchanged). STALE_INPUT
// with that error's text otherwise, naming the changed file or saying that another
// dataset was copied over the bundle: a shrunk file would fault on the first read, a
// rewritten one answer from other data. Every tool that reads the dataset refuses so.
Result<void, agent::ControlError> check_readable(const Dataset& dataset);

// Checked with check_readable first.
Result<SharedScope, agent::ControlError> create_scope(const Dataset& dataset, ScopeRequest request);

inline bool node_in_scope(const FrozenScope& s, std::uint32_t node) { return !s.node_set || s.node_set->test(node); }
// The node-induced rule over a scope's node set and edge mask.
bool edge_in_scope(const BitSet* node_set, const BitSet* edge_mask, const Dataset& dataset, std::uint32_t edge);
inline bool edge_in_scope(const FrozenScope& s, const Dataset& dataset, std::uint32_t edge) {
  return edge_in_scope(s.node_set.get(), s.edge_mask.get(), dataset, edge);
}
// The scope's node indices, ascending.
std::vector<std::uint32_t> node_indices(const FrozenScope& s, const Dataset& dataset);
// The view an analysis runs on: the selection's edges, the node set (copied) as node mask
// and "{description} [{scope_id}]" as label; "full graph" without a node set.
DatasetResult<analysis::view::GraphView> graph_view(const FrozenScope& s, const DatasetHandle& dataset);

// The edge choice as a selector, checked against the dataset's roles; `view_selection` is
// the live view's edge selection (none when the window has none yet).
Result<EdgeSelector, agent::ControlError> resolve_edge_choice(const Dataset& dataset, const agent::EdgeChoice& choice,
                                                              const std::optional<EdgeSelector>& view_selection);
// A set with one bit per found node; every ID must exist. Checked with check_readable first.
// `repeated`, when given, receives the IDs (at most 20) that name a node listed before.
Result<BitSet, agent::ControlError> resolve_node_ids(const Dataset& dataset, const std::vector<std::string>& ids,
                                                     std::string_view field_path,
                                                     std::vector<std::string>* repeated = nullptr);
agent::ControlError not_a_time(std::string_view field_path, std::string_view text);

// The scopes of one session. A scope not used for 24 hours is gone, as the answer's
// "expires" promises; looking it up then finds nothing.
class ScopeTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kIdleLimit{kIdleHours};

  ScopeTable() = default;
  // Tests drive the clock.
  explicit ScopeTable(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

  // Stores the scope under its id (replacing one of the same id) as just used.
  void insert(SharedScope scope);
  // The scope, marked as used now; none when unknown or idle too long.
  SharedScope find(std::string_view scope_id);
  std::size_t size() const;

 private:
  struct Entry {
    SharedScope scope;
    Clock::time_point last_used;
  };
  void drop_idle(Clock::time_point now);

  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zorva::control::scope
