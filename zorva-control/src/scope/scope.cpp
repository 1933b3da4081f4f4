/*
 * Turns an agent's choice of nodes and edges into a frozen scope and keeps such scopes findable by
 * ID. `resolve_edge_choice` and `resolve_node_ids` check the agent's arguments and yield a
 * selector and a bit set; `create_scope` evaluates the selector to a mask, counts what is inside
 * and returns a shared record. The readers then take that record with the dataset, where an absent
 * node set or edge mask means no limit. `ScopeTable` holds the records under a mutex and drops
 * those left idle. Bad arguments come back as errors naming the field at fault.
 */
#include "zorva/control/scope/scope.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zorva/base/time.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"

namespace zorva::control::scope {

namespace {

agent::ControlError unsupported(std::string_view field_path, std::string message) {
  return agent::ControlError::make(agent::ErrorCode::UnsupportedCapability, std::move(message))
      .with_field_path(std::string(field_path));
}

}  // namespace

// Reports a changed dataset as StaleInput with a recovery hint. `create_scope` and
// `resolve_node_ids` call this before they touch the dataset's contents.
Result<void, agent::ControlError> check_readable(const Dataset& dataset) {
  if (auto ok = store::dataset::check_unchanged(dataset); !ok)
    return fail(agent::ControlError::make(agent::ErrorCode::StaleInput, ok.error().text())
                    .with_recovery("Ask the user to open the dataset again in Zorva, then call zorva_sessions."));
  return {};
}

// Takes the request by value and moves it apart field by field, so the order of steps matters: the
// mask is computed from `request.selector` before the selector is moved into the scope.
Result<SharedScope, agent::ControlError> create_scope(const Dataset& dataset, ScopeRequest request) {
  if (auto ok = check_readable(dataset); !ok) return fail(std::move(ok.error()));
  auto mask = analysis::view::edge_mask(request.selector, dataset);
  if (!mask) return fail(agent::ControlError::invalid_argument("edges", mask.error().text()));

  auto s = std::make_shared<FrozenScope>();
  s->scope_id = std::move(request.scope_id);
  s->session_id = std::move(request.session_id);
  s->dataset_fingerprint = std::move(request.dataset_fingerprint);
  // The outer value is the result and the inner one an optional mask; with no inner mask
  // `edge_mask` stays null, which later code reads as every edge.
  if (*mask) s->edge_mask = std::make_shared<const BitSet>(std::move(**mask));
  if (request.node_set) s->node_set = std::make_shared<const BitSet>(std::move(*request.node_set));
  s->edge_selector = std::move(request.selector);
  s->created_unix = time::unix_seconds();

  agent::ScopeDefinition& d = s->definition;
  d.source = std::move(request.source);
  d.description = std::move(request.description);
  // Read back from the scope, because the request's own fingerprint was already moved out above.
  d.dataset_fingerprint = s->dataset_fingerprint;
  d.captured_view_revision = request.captured_view_revision;
  d.edge_selection = analysis::query::describe_edge_selector(s->edge_selector);
  d.edge_semantics = std::string(agent::kEdgeSemantics);
  d.directed = dataset.directed();

  const std::uint64_t m = dataset.edge_count();
  d.nodes = s->node_set ? analysis::view::node_count(s->node_set->words) : dataset.node_count();
  // With a node set the mask's count is not enough, since an edge also needs both ends inside. For
  // nodes {0, 1} and edges 0-1 and 1-2 with no mask, the total is 1. This costs one pass over the
  // dataset's edges.
  if (s->node_set) {
    std::uint64_t edges = 0;
    for (std::uint64_t e = 0; e < m; ++e) {
      edges += edge_in_scope(s->node_set.get(), s->edge_mask.get(), dataset, static_cast<std::uint32_t>(e)) ? 1 : 0;
    }
    d.edges = edges;
  } else {
    d.edges = s->edge_mask ? s->edge_mask->count() : m;
  }
  return SharedScope(std::move(s));
}

// An edge belongs when it passes the mask and both endpoints are in the node set; a null pointer
// lifts that condition. `edge` must be below the dataset's edge count, as it indexes `src` and
// `dst` directly.
bool edge_in_scope(const BitSet* node_set, const BitSet* edge_mask, const Dataset& dataset, std::uint32_t edge) {
  if (edge_mask && !edge_mask->test(edge)) return false;
  if (!node_set) return true;
  return node_set->test(dataset.src[edge]) && node_set->test(dataset.dst[edge]);
}

// Returns node indices in ascending order, with or without a node set.
std::vector<std::uint32_t> node_indices(const FrozenScope& s, const Dataset& dataset) {
  std::vector<std::uint32_t> out;
  if (!s.node_set) {
    out.resize(dataset.node_count());
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
  }
  const auto& words = s.node_set->words;
  for (std::size_t w = 0; w < words.size(); ++w) {
    // Each round takes the lowest set bit and `bits & (bits - 1)` clears it, so word 1 holding
    // binary 101 yields 64 and then 66. The loop test also keeps zero away from `__builtin_ctzll`,
    // whose result is undefined there.
    for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      out.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits))));
    }
  }
  return out;
}

// Builds the view from the stored selector rather than the stored mask, then narrows it to the
// node set if there is one. The scope's description and ID go into the text passed along.
DatasetResult<analysis::view::GraphView> graph_view(const FrozenScope& s, const DatasetHandle& dataset) {
  auto view = analysis::view::from_edge_selector(dataset, s.edge_selector);
  if (!view) return fail(view.error());
  if (!s.node_set) return std::move(*view);
  return analysis::view::with_node_scope(std::move(*view), *s.node_set,
                                         fmt::format("{} [{}]", s.definition.description, s.scope_id));
}

agent::ControlError not_a_time(std::string_view field_path, std::string_view text) {
  return agent::ControlError::invalid_argument(std::string(field_path),
                                               fmt::format("`{}` is not a time (RFC 3339 or µs)", text));
}

// Handles the two fixed choices first, then validates an explicit selector part by part and stops
// at the first error. Parts the agent left out stay at the defaults of `EdgeSelector`.
Result<EdgeSelector, agent::ControlError> resolve_edge_choice(const Dataset& dataset, const agent::EdgeChoice& choice,
                                                              const std::optional<EdgeSelector>& view_selection) {
  if (std::holds_alternative<agent::AllEdges>(choice)) return EdgeSelector{};
  if (std::holds_alternative<agent::DisplayEdges>(choice)) {
    if (!view_selection) {
      return fail(agent::ControlError::make(agent::ErrorCode::NotReady, "the view has no edge selection yet")
                      .with_field_path("edges"));
    }
    return *view_selection;
  }
  const auto& sel = std::get<agent::EdgeSelector>(choice);
  const auto& roles = dataset.manifest.edge_semantics;
  EdgeSelector out;
  if (sel.types) {
    if (!roles.type) return fail(unsupported("edges.types", "this dataset declares no edge type role"));
    const auto& known = roles.type->names;
    // Names must match a declared type exactly; one unknown name refuses the whole selector.
    for (const auto& name : *sel.types) {
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        return fail(agent::ControlError::invalid_argument(
            "edges.types", fmt::format("unknown edge type `{}` (known: {})", name, fmt::join(known, ", "))));
      }
    }
    out.types = *sel.types;
  }
  // Both ends or neither: this check is what lets the block below read `window_to` after testing
  // only `window_from`.
  if (sel.window_from.has_value() != sel.window_to.has_value()) {
    return fail(agent::ControlError::invalid_argument("edges.window_from", "give both window_from and window_to"));
  }
  if (sel.window_from) {
    if (!roles.time) return fail(unsupported("edges.window_from", "this dataset declares no time role"));
    auto from = script::parse_time(*sel.window_from);
    if (!from) return fail(not_a_time("edges.window_from", *sel.window_from));
    auto to = script::parse_time(*sel.window_to);
    if (!to) return fail(not_a_time("edges.window_to", *sel.window_to));
    // Equal ends are refused too: 100 to 100 fails, while 100 to 101 passes.
    if (*from >= *to) {
      return fail(agent::ControlError::invalid_argument("edges.window_to",
                                                        "the window is empty: window_to must be after window_from"));
    }
    out.window = std::array<std::int64_t, 2>{*from, *to};
  }
  if (sel.min_weight) {
    // NaN would make every weight comparison false, so non-finite values stop here.
    if (!std::isfinite(*sel.min_weight))
      return fail(agent::ControlError::invalid_argument("edges.min_weight", "not a finite number"));
    if (!roles.weight) return fail(unsupported("edges.min_weight", "this dataset declares no weight role"));
    out.min_weight = *sel.min_weight;
  }
  return out;
}

// Collapses the list into a bit set, losing its order and duplicates. One unknown ID fails the
// whole call, though `repeated` may already have been filled by then.
Result<BitSet, agent::ControlError> resolve_node_ids(const Dataset& dataset, const std::vector<std::string>& ids,
                                                     std::string_view field_path, std::vector<std::string>* repeated) {
  if (auto ok = check_readable(dataset); !ok) return fail(std::move(ok.error()));
  if (ids.empty())
    return fail(agent::ControlError::invalid_argument(std::string(field_path), "give at least one node ID"));
  // The limit counts list entries, repeats included, and is applied before any lookup.
  if (ids.size() > kMaxNodeList) {
    return fail(agent::ControlError::limit_exceeded(fmt::format("at most {} node IDs per list", kMaxNodeList))
                    .with_field_path(std::string(field_path)));
  }
  BitSet set(dataset.node_count());
  // The first 20 unknown IDs are named; the rest are neither named nor counted.
  std::vector<std::string_view> unknown;
  for (const auto& id : ids) {
    if (auto node = store::ids::find_node(dataset.node_id_column, dataset.node_sorted.values(), id)) {
      // The test must come before the set, or every ID would look repeated. An ID given three
      // times is recorded twice, and recording stops once the vector holds 20 entries.
      if (repeated && set.test(*node) && repeated->size() < 20) repeated->push_back(id);
      set.set(*node);
    } else if (unknown.size() < 20) {
      unknown.push_back(id);
    }
  }
  if (unknown.empty()) return set;
  return fail(agent::ControlError::invalid_argument(std::string(field_path),
                                                    fmt::format("unknown node IDs: {}", fmt::join(unknown, ", ")))
                  .with_recovery("IDs are exact original identifiers; use zorva_query `node` with `label` to search."));
}

// The caller must hold `mutex_`. An entry idle for exactly `kIdleLimit` goes too; a scope already
// handed out lives on through its shared pointer.
void ScopeTable::drop_idle(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last_used >= kIdleLimit; });
}

// Stores the scope, which must not be null, under its own ID; an entry already using that ID is
// replaced.
void ScopeTable::insert(SharedScope scope) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  drop_idle(now);
  // Copied out first, because `scope` is moved into the entry in the next statement.
  std::string id = scope->scope_id;
  entries_.insert_or_assign(std::move(id), Entry{std::move(scope), now});
}

// Drops idle entries before looking, so a lookup cannot revive an expired scope. A hit restarts
// the idle time; an unknown or expired ID gives null.
SharedScope ScopeTable::find(std::string_view scope_id) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  drop_idle(now);
  auto it = entries_.find(std::string(scope_id));
  if (it == entries_.end()) return nullptr;
  it->second.last_used = now;
  return it->second.scope;
}

// Does not drop idle entries, so the count can include expired scopes until the next `insert` or
// `find`.
std::size_t ScopeTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zorva::control::scope
