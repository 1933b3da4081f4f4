#pragma once
// Community tracking across the slices of the temporal analysis: Leiden on every slice, the
// events between consecutive slices (births, deaths, merges, splits, expansions,
// contractions and continuations) and each event's significance: the share of bootstrap
// replicas, Leiden rerun on random subsamples of every slice's edges, that show it again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "community/leiden_engine.h"
#include "temporal/temporal.h"
#include "zorva/base/json.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::temporal {

// The undirected multigraph of the pairs over n nodes: one arc each way per distinct pair,
// weighted by the pair's number of edges; loops left out; self-loop weights 0, sizes 1.
leiden::LeidenGraph slice_graph(std::uint32_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

// 1 for every node with an arc in the slice graph.
std::vector<std::uint8_t> active_mask(const leiden::LeidenGraph& graph);

// One community number per dataset node; leiden::kUnassigned for a node inactive in the slice.
using Membership = std::vector<std::uint32_t>;

// The members of every community of a membership, ascending per community.
struct Communities {
  std::vector<std::uint64_t> offsets;  // community count + 1
  std::vector<std::uint32_t> members;

  std::uint32_t count() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
  std::uint64_t size(std::uint32_t c) const { return c < count() ? offsets[c + 1] - offsets[c] : 0; }
  std::span<const std::uint32_t> of(std::uint32_t c) const {
    return {members.data() + offsets[c], members.data() + offsets[c + 1]};
  }
};
Communities communities_of(std::span<const std::uint32_t> membership);

// The communities with at least `min_size` members (and at least one), ascending.
std::vector<std::uint32_t> tracked_communities(const Communities& groups, std::uint64_t min_size);

enum class EventKind : std::uint8_t { Birth, Death, Merge, Split, Expansion, Contraction, Continuation };
// "birth" ... "contraction"; "continuation" for the kind the table leaves out.
std::string_view event_name(EventKind kind);

struct CommunityEvent {
  EventKind kind = EventKind::Continuation;
  std::uint64_t slice = 0;            // the later slice
  std::vector<std::uint32_t> from;    // communities of slice - 1, ascending
  std::vector<std::uint32_t> to;      // communities of slice, ascending
  double significance = 1.0;
  friend bool operator==(const CommunityEvent&, const CommunityEvent&) = default;
};

// The events between the memberships of slices k - 1 and k: a tracked pair matches when
// its overlap is at least half the smaller community. Deaths and splits by ascending
// earlier community first, then births, merges and one-to-one matches by ascending later
// community.
std::vector<CommunityEvent> slice_events(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after,
                                         std::uint64_t k, std::uint64_t min_size);

// The events of slices 1 ... n - 1, concatenated.
std::vector<CommunityEvent> all_events(std::span<const Membership> slices, std::uint64_t min_size);

// Rows [slice, event, from, to, significance] of the events that are not continuations.
std::vector<std::vector<json::Value>> event_rows(std::span<const CommunityEvent> events);

// The Leiden seed of slice k.
constexpr std::uint64_t slice_seed(std::uint64_t seed, std::uint64_t k) { return seed + k; }

// Leiden (modularity, resolution 1) on every slice's graph in order, the active nodes
// kept; with `warm_start` each slice after the first starts from the one before it. The
// cancel flag is read before every slice and by Leiden between passes; `on_slice` is told
// the slices done after each.
DatasetResult<std::vector<Membership>> slice_memberships(const Dataset& dataset,
                                                         std::span<const std::vector<std::uint32_t>> lists,
                                                         std::uint64_t seed, bool warm_start,
                                                         const std::atomic<bool>* cancel,
                                                         const std::function<void(std::uint64_t)>& on_slice = {});

// The kept entries of every list: one uniform draw per entry, in list order across the
// lists, the entry kept when keep > u.
std::vector<std::vector<std::uint32_t>> subsample_slices(std::span<const std::vector<std::uint32_t>> lists,
                                                         rng::Xoshiro256& generator, double keep);

// The generator seed of bootstrap replica r.
std::uint64_t replica_seed(std::uint64_t seed, std::uint64_t r);

// Replica r: the slices subsampled with its own generator, then Leiden on each as the run does.
DatasetResult<std::vector<Membership>> bootstrap_replica(const Dataset& dataset, std::uint64_t r, std::uint64_t seed,
                                                         double keep, std::span<const std::vector<std::uint32_t>> lists,
                                                         bool warm_start, const std::atomic<bool>* cancel);

// Replaces every event's significance by the share of replicas that reproduce it: a replica
// event of the same kind whose from side holds at least half of the event's earlier members
// and whose to side holds at least half of its later members (an empty side passes).
void score_events(std::vector<CommunityEvent>& events, std::span<const Membership> slices,
                  std::span<const std::vector<Membership>> replicas, std::uint64_t min_size);

}  // namespace zorva::analysis::temporal
