/*
 * Follows communities through time: each slice's edge list becomes a weighted graph, Leiden gives
 * that graph a membership, and two neighbouring memberships are compared by shared nodes to name
 * what happened between them. Community numbers mean something only inside one membership, so
 * slices, and the run and its replicas, are linked through the nodes and never by equal numbers.
 * Replicas take the same path on thinned edge lists. Scoring comes last, since it needs the run's
 * memberships, the events found from them and the finished replica memberships.
 */
#include "temporal/tracking.h"

#include <fmt/format.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::temporal {

// Packs each arc as row in the high half and neighbour in the low half, so one sort groups
// parallel edges and leaves the arcs in row order, as the offsets need. Pairs (1,2), (2,1), (1,2)
// with n = 3 give offsets {0,0,1,2}, neighbours {2,1} and weights {3,3}. Every endpoint must be
// below n, because row + 1 indexes the offsets.
leiden::LeidenGraph slice_graph(std::uint32_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<std::uint64_t> keys;
  keys.reserve(2 * pairs.size());
  for (auto [u, v] : pairs)
    if (u != v) {
      // Widened before the shift: shifting a 32-bit value by 32 is undefined.
      keys.push_back(std::uint64_t{u} << 32 | v);
      keys.push_back(std::uint64_t{v} << 32 | u);
    }
  // Equal keys are indistinguishable, so the unstable sort gives one order.
  tbb::parallel_sort(keys.begin(), keys.end());
  leiden::LeidenGraph g;
  g.offsets.assign(std::uint64_t{n} + 1, 0);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    const auto row = static_cast<std::uint32_t>(keys[i] >> 32);
    g.neighbours.push_back(static_cast<std::uint32_t>(keys[i]));
    g.arc_weights.push_back(static_cast<float>(j - i));
    // Counted one place up, so that the running sum below turns the counts into row starts.
    ++g.offsets[row + 1];
    i = j;
  }
  for (std::uint32_t v = 0; v < n; ++v) g.offsets[v + 1] += g.offsets[v];
  g.self_loops.assign(n, 0.0);
  g.node_sizes.assign(n, 1.0);
  return g;
}

// Loops never become arcs, so a node whose only edges in the slice are loops counts as inactive.
std::vector<std::uint8_t> active_mask(const leiden::LeidenGraph& g) {
  const std::uint32_t n = g.node_count();
  return determinism::parallel_map<std::uint8_t>(n, [&](std::size_t v) -> std::uint8_t { return g.degree(v) > 0; });
}

// A counting sort by community. Membership {1, unassigned, 0, 1} gives offsets {0,1,3} and members
// {2,0,3}. A number below the largest that no node uses becomes an empty community; with no
// assigned node the count is 0 and offsets is {0}.
Communities communities_of(std::span<const std::uint32_t> membership) {
  std::uint32_t count = 0;
  for (std::uint32_t c : membership)
    if (c != leiden::kUnassigned) count = std::max(count, c + 1);
  Communities g;
  g.offsets.assign(std::uint64_t{count} + 1, 0);
  for (std::uint32_t c : membership)
    if (c != leiden::kUnassigned) ++g.offsets[c + 1];
  for (std::uint32_t c = 0; c < count; ++c) g.offsets[c + 1] += g.offsets[c];
  g.members.resize(g.offsets[count]);
  // Write positions, copied so that the offsets stay intact. Visiting nodes in ascending order is
  // what makes each community's members ascending.
  std::vector<std::uint64_t> at(g.offsets.begin(), g.offsets.end() - 1);
  for (std::uint32_t v = 0; v < membership.size(); ++v)
    if (membership[v] != leiden::kUnassigned) g.members[at[membership[v]]++] = v;
  return g;
}

// The test for above 0 matters when min_size is 0: unused community numbers would otherwise be
// listed.
std::vector<std::uint32_t> tracked_communities(const Communities& groups, std::uint64_t min_size) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < groups.count(); ++c)
    if (groups.size(c) > 0 && groups.size(c) >= min_size) out.push_back(c);
  return out;
}

std::string_view event_name(EventKind kind) {
  switch (kind) {
    case EventKind::Birth: return "birth";
    case EventKind::Death: return "death";
    case EventKind::Merge: return "merge";
    case EventKind::Split: return "split";
    case EventKind::Expansion: return "expansion";
    case EventKind::Contraction: return "contraction";
    case EventKind::Continuation: break;
  }
  return "continuation";
}

// Both memberships must cover the same nodes, as one index reads both. A node adds to an overlap
// only when its communities on both sides are tracked, so a community that scatters into groups
// below min_size ends as a death, and one gathered from such groups starts as a birth.
std::vector<CommunityEvent> slice_events(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after,
                                         std::uint64_t k, std::uint64_t min_size) {
  const Communities gp = communities_of(before), gc = communities_of(after);
  auto tracked = [min_size](const Communities& g, std::uint32_t c) {
    return c != leiden::kUnassigned && g.size(c) > 0 && g.size(c) >= min_size;
  };
  // Overlaps as runs of equal (earlier, later) keys.
  std::vector<std::uint64_t> keys;
  for (std::size_t v = 0; v < before.size(); ++v)
    if (tracked(gp, before[v]) && tracked(gc, after[v])) keys.push_back(std::uint64_t{before[v]} << 32 | after[v]);
  tbb::parallel_sort(keys.begin(), keys.end());
  // Matched pairs, ascending by (earlier, later).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    const auto p = static_cast<std::uint32_t>(keys[i] >> 32), c = static_cast<std::uint32_t>(keys[i]);
    // Doubling the overlap avoids a fraction: for sizes 10 and 3, an overlap of 2 matches (4 >= 3)
    // and an overlap of 1 does not. Measuring against the smaller side lets a large community
    // match several small ones, which is how splits and merges arise.
    if (2 * (j - i) >= std::min(gp.size(p), gc.size(c))) matched.emplace_back(p, c);
    i = j;
  }
  std::vector<std::vector<std::uint32_t>> succ(gp.count()), pred(gc.count());
  for (auto [p, c] : matched) {
    succ[p].push_back(c);
    pred[c].push_back(p);
  }
  for (auto& list : pred) std::sort(list.begin(), list.end());

  std::vector<CommunityEvent> out;
  auto emit = [&](EventKind kind, std::vector<std::uint32_t> from, std::vector<std::uint32_t> to) {
    // The significance of 1.0 stands unless score_events replaces it.
    out.push_back(CommunityEvent{kind, k, std::move(from), std::move(to), 1.0});
  };
  // A community with exactly one successor emits nothing here; the later community's side below
  // reports that pair, so it is not counted twice.
  for (std::uint32_t p : tracked_communities(gp, min_size)) {
    if (succ[p].empty()) emit(EventKind::Death, {p}, {});
    else if (succ[p].size() >= 2) emit(EventKind::Split, {p}, succ[p]);
  }
  for (std::uint32_t c : tracked_communities(gc, min_size)) {
    if (pred[c].empty()) {
      emit(EventKind::Birth, {}, {c});
    } else if (pred[c].size() >= 2) {
      // Emitted even if one of the earlier communities also split, so the same pair can appear in
      // both a split and a merge.
      emit(EventKind::Merge, pred[c], {c});
    } else {
      const std::uint32_t p = pred[c].front();
      if (succ[p].size() != 1) continue;  // p's split covers c
      // Against 1.2 and 0.8 times the earlier size, in whole numbers.
      const std::uint64_t sp = gp.size(p), sc = gc.size(c);
      // Both bounds are strict: from an earlier size of 10, 13 is an expansion, 12 and 8 are
      // continuations and 7 is a contraction.
      const EventKind kind = 10 * sc > 12 * sp  ? EventKind::Expansion
                             : 10 * sc < 8 * sp ? EventKind::Contraction
                                                : EventKind::Continuation;
      emit(kind, {p}, {c});
    }
  }
  return out;
}

std::vector<CommunityEvent> all_events(std::span<const Membership> slices, std::uint64_t min_size) {
  std::vector<CommunityEvent> out;
  for (std::size_t k = 1; k < slices.size(); ++k) {
    auto ev = slice_events(slices[k - 1], slices[k], k, min_size);
    out.insert(out.end(), std::make_move_iterator(ev.begin()), std::make_move_iterator(ev.end()));
  }
  return out;
}

// Several communities share one cell, so {3, 7} becomes "3 7"; the missing side of a birth or
// death is an empty text. Continuations stay in the event list and are scored, but get no row.
std::vector<std::vector<json::Value>> event_rows(std::span<const CommunityEvent> events) {
  std::vector<std::vector<json::Value>> rows;
  for (const CommunityEvent& e : events) {
    if (e.kind == EventKind::Continuation) continue;
    rows.push_back({json::Value(e.slice), json::Value(event_name(e.kind)), json::Value(fmt::format("{}", fmt::join(e.from, " "))),
                    json::Value(fmt::format("{}", fmt::join(e.to, " "))), result::number_cell(e.significance)});
  }
  return rows;
}

namespace {

// The start of slice k from the membership of slice k - 1: its communities kept, every
// unassigned node a fresh singleton numbered on from its largest community in node order.
std::vector<std::uint32_t> warm_membership(std::span<const std::uint32_t> previous) {
  // First number above those in use, so a fresh singleton never joins an existing community: {0,
  // unassigned, 2, unassigned} becomes {0, 3, 2, 4}.
  std::uint32_t next = 0;
  for (std::uint32_t c : previous)
    if (c != leiden::kUnassigned) next = std::max(next, c + 1);
  std::vector<std::uint32_t> out(previous.begin(), previous.end());
  for (std::uint32_t& c : out)
    if (c == leiden::kUnassigned) c = next++;
  return out;
}

}  // namespace

// Slices run one after another because a warm start needs the previous result. A failure or
// cancellation in any slice drops the memberships already found. Replicas come through here too,
// so a change to the settings below affects the run and its replicas alike and keeps them
// comparable.
DatasetResult<std::vector<Membership>> slice_memberships(const Dataset& d,
                                                         std::span<const std::vector<std::uint32_t>> lists,
                                                         std::uint64_t seed, bool warm_start,
                                                         const std::atomic<bool>* cancel,
                                                         const std::function<void(std::uint64_t)>& on_slice) {
  const auto n = static_cast<std::uint32_t>(d.node_count());
  std::vector<Membership> out;
  for (std::uint64_t k = 0; k < lists.size(); ++k) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    const leiden::LeidenGraph g = slice_graph(n, edge_endpoints(d, lists[k]));
    const std::vector<std::uint8_t> active = active_mask(g);
    leiden::LeidenParams settings;
    settings.resolution = 1.0;
    settings.seed = slice_seed(seed, k);
    settings.move_tolerance = 0.001;
    settings.max_passes = 20;
    settings.max_sweeps = 20;
    settings.objective = leiden::LeidenObjective::Modularity;
    settings.deterministic = false;
    std::vector<std::uint32_t> warm;
    // Here k > 0, so out already holds slice k - 1.
    if (warm_start && k > 0) warm = warm_membership(out.back());
    // An empty warm vector means a cold start. The span and the filter refer to warm and active,
    // so both must outlive this call.
    auto outcome = leiden::run(
        g, settings, warm.empty() ? std::nullopt : std::optional<std::span<const std::uint32_t>>(warm),
        [&active](std::uint32_t v) { return active[v] != 0; }, cancel, [](std::string) {});
    if (!outcome) return fail(std::move(outcome.error()));
    out.push_back(std::move(outcome->membership));
    // Gives each membership exactly n entries, since slice_events and the scoring index them by
    // dataset node.
    out.back().resize(n, leiden::kUnassigned);
    // Calling an empty std::function throws, and the default argument is empty.
    if (on_slice) on_slice(k + 1);
  }
  return out;
}

// An edge that reaches several slices is drawn separately in each, so it may stay in one and drop
// out of another. A slice left without edges keeps its place, so slice numbers still agree with
// the run. Changing the number or order of draws changes every later choice.
std::vector<std::vector<std::uint32_t>> subsample_slices(std::span<const std::vector<std::uint32_t>> lists,
                                                         rng::Xoshiro256& generator, double keep) {
  std::vector<std::vector<std::uint32_t>> out(lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k)
    for (std::uint32_t e : lists[k])
      if (keep > generator.uniform()) out[k].push_back(e);
  return out;
}

// Depends only on the seed and r, so a replica can be computed alone and in any order.
std::uint64_t replica_seed(std::uint64_t seed, std::uint64_t r) { return rng::mix_seed(seed ^ 0xb007, r); }

DatasetResult<std::vector<Membership>> bootstrap_replica(const Dataset& d, std::uint64_t r, std::uint64_t seed,
                                                         double keep, std::span<const std::vector<std::uint32_t>> lists,
                                                         bool warm_start, const std::atomic<bool>* cancel) {
  rng::Xoshiro256 gen(replica_seed(seed, r));
  const auto kept = subsample_slices(lists, gen, keep);
  // Leiden gets the plain seed, not the replica's: given the run's seed, slice k uses the same
  // Leiden seed in each replica, and the sampled edges are what sets replicas apart.
  return slice_memberships(d, kept, seed, warm_start, cancel);
}

namespace {

// The nodes of the listed communities, ascending.
std::vector<std::uint32_t> members_of(const Communities& g, std::span<const std::uint32_t> ids) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : ids)
    if (c < g.count()) out.insert(out.end(), g.of(c).begin(), g.of(c).end());
  // Each community's members are ascending, but their concatenation need not be.
  std::sort(out.begin(), out.end());
  return out;
}

bool contains(std::span<const std::uint32_t> sorted, std::uint32_t c) {
  return std::binary_search(sorted.begin(), sorted.end(), c);
}

// At least half of `nodes` have their community (by `m`) in `side`; true for no nodes.
bool holds_half(std::span<const std::uint32_t> nodes, std::span<const std::uint32_t> m, std::span<const std::uint32_t> side) {
  std::uint64_t in = 0;
  // A node that is unassigned in the replica counts as a miss, since events list only tracked
  // communities. Of 5 nodes, 3 must be held: 6 >= 5, but 4 < 5.
  for (std::uint32_t v : nodes) in += contains(side, m[v]);
  return 2 * in >= nodes.size();
}

// A replica's events between two slices, indexed by the communities of each side.
struct ReplicaEvents {
  std::vector<CommunityEvent> events;
  // Lists, because one community can take part in several events, such as a split and a merge.
  // They hold indices rather than pointers, so they stay valid when the object is moved.
  std::vector<std::vector<std::uint32_t>> by_from, by_to;  // community -> event indices

  ReplicaEvents(std::vector<CommunityEvent> list) : events(std::move(list)) {
    for (std::uint32_t i = 0; i < events.size(); ++i) {
      for (std::uint32_t c : events[i].from) at(by_from, c).push_back(i);
      for (std::uint32_t c : events[i].to) at(by_to, c).push_back(i);
    }
  }
  static std::vector<std::uint32_t>& at(std::vector<std::vector<std::uint32_t>>& index, std::uint32_t c) {
    if (index.size() <= c) index.resize(std::uint64_t{c} + 1);
    return index[c];
  }
  // Reads without growing the index; a community that no event names gives an empty span.
  static std::span<const std::uint32_t> find(const std::vector<std::vector<std::uint32_t>>& index, std::uint32_t c) {
    return c < index.size() ? std::span<const std::uint32_t>(index[c]) : std::span<const std::uint32_t>();
  }
};

// Whether one replica shows the event. A replica event that holds at least half of a
// non-empty member set shares a community with one of its members, so only the events
// listed under those members' communities are tried, in detection order.
bool reproduces(const CommunityEvent& e, std::span<const std::uint32_t> from_nodes, std::span<const std::uint32_t> to_nodes,
                const ReplicaEvents& rep, std::span<const std::uint32_t> before, std::span<const std::uint32_t> after) {
  std::vector<std::uint32_t> cand;
  if (!from_nodes.empty()) {
    for (std::uint32_t v : from_nodes)
      for (std::uint32_t i : ReplicaEvents::find(rep.by_from, before[v])) cand.push_back(i);
  } else if (!to_nodes.empty()) {
    for (std::uint32_t v : to_nodes)
      for (std::uint32_t i : ReplicaEvents::find(rep.by_to, after[v])) cand.push_back(i);
  } else {
    // With no nodes on either side holds_half passes everything, so the kind alone decides and
    // every event is a candidate.
    for (std::uint32_t i = 0; i < rep.events.size(); ++i) cand.push_back(i);
  }
  // Nodes that share a replica community add the same events repeatedly; each needs one test.
  std::sort(cand.begin(), cand.end());
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
  for (std::uint32_t i : cand) {
    const CommunityEvent& r = rep.events[i];
    // One replica event must pass on both sides; two events covering a side each do not count.
    if (r.kind == e.kind && holds_half(from_nodes, before, r.from) && holds_half(to_nodes, after, r.to)) return true;
  }
  return false;
}

}  // namespace

// Events must come from these slices, with the same min_size, because their community numbers are
// looked up in them and the replica events are detected with it. Each event's slice is at least 1,
// and every replica needs as many slices as the run.
void score_events(std::vector<CommunityEvent>& events, std::span<const Membership> slices,
                  std::span<const std::vector<Membership>> replicas, std::uint64_t min_size) {
  // Keeps the significance as it was and avoids dividing by zero below.
  if (replicas.empty()) return;
  std::vector<Communities> groups;
  for (const Membership& m : slices) groups.push_back(communities_of(m));
  // Each replica's events between two slices, computed once for all the events of the slice.
  std::vector<std::vector<std::optional<ReplicaEvents>>> rep(replicas.size());
  // Filled on first use, so a slice without events costs no detection; entry 0 stays empty.
  for (std::size_t r = 0; r < replicas.size(); ++r) rep[r].resize(replicas[r].size());
  std::vector<std::uint64_t> reproduced(events.size(), 0);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const CommunityEvent& e = events[i];
    const std::uint64_t k = e.slice;
    const std::vector<std::uint32_t> from_nodes = members_of(groups[k - 1], e.from);
    const std::vector<std::uint32_t> to_nodes = members_of(groups[k], e.to);
    for (std::size_t r = 0; r < replicas.size(); ++r) {
      const std::vector<Membership>& rm = replicas[r];
      if (!rep[r][k]) rep[r][k].emplace(slice_events(rm[k - 1], rm[k], k, min_size));
      // Adds at most 1 per replica, however many of its events fit, so the share stays within 0
      // and 1: 3 of 4 replicas give 0.75.
      reproduced[i] += reproduces(e, from_nodes, to_nodes, *rep[r][k], rm[k - 1], rm[k]);
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i)
    events[i].significance = static_cast<double>(reproduced[i]) / static_cast<double>(replicas.size());
}

}  // namespace zorva::analysis::temporal
