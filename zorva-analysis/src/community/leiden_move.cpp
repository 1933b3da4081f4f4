// Local moving and refinement. Both walk a seeded visit order in chunks: a chunk whose
// nodes have few arcs is treated node by node; a larger one is priced in parallel against
// the state at its start, and the proposals are applied on the calling thread in visit
// order, each checked again against the current state. The accumulator lists its
// communities in the order the arcs meet them, so even the choice between near-equal
// candidates is the same on any number of threads.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "zorva/base/huge_pages.h"
#include "zorva/analysis/community/leiden.h"

namespace zorva::analysis::leiden {

template <class T>
using HVec = huge_pages::HugeVector<T>;

MoveContext move_context(double gamma, double total_weight, LeidenObjective objective) {
  return MoveContext{gamma, std::max(total_weight, std::numeric_limits<double>::min()), objective};
}

namespace {

constexpr double kTie = 1e-12;
constexpr std::uint64_t kSequentialArcs = 4095;
constexpr std::size_t kTaskNodes = 256;
// The arcs whose far-end states are fetched before a node's turn; the rest are fetched
// this far ahead within the node's own arc loop.
constexpr std::uint64_t kAhead = 16;

// Community id -> summed weight, listed in first-insertion order. The lookup table is sized
// by the node's arcs, not by the graph, so it stays in cache: a per-graph table of slots
// cost one more cache miss per arc on large graphs.
class Accumulator {
 public:
  // Empties the accumulator for a node with `arcs` arcs (at most that many entries).
  void clear(std::uint64_t arcs) {
    for (std::uint32_t h : used_) table_[h] = Slot{};
    used_.clear();
    entries_.clear();
    unsigned bits = 4;
    while ((std::uint64_t{1} << bits) < 2 * arcs) ++bits;
    shift_ = 64 - bits;
    mask_ = (std::uint32_t{1} << bits) - 1;
    if (table_.size() <= mask_) table_.resize(std::size_t{mask_} + 1);
  }
  void add(std::uint32_t c, double w) {
    std::uint32_t h = home(c);
    for (;;) {
      Slot& s = table_[h];
      if (s.entry == 0) {
        s = Slot{c, static_cast<std::uint32_t>(entries_.size()) + 1};
        used_.push_back(h);
        entries_.emplace_back(c, w);
        return;
      }
      if (s.key == c) {
        entries_[s.entry - 1].second += w;
        return;
      }
      h = (h + 1) & mask_;
    }
  }
  double get_or_zero(std::uint32_t c) const {
    for (std::uint32_t h = home(c);; h = (h + 1) & mask_) {
      const Slot& s = table_[h];
      if (s.entry == 0) return 0.0;
      if (s.key == c) return entries_[s.entry - 1].second;
    }
  }
  const std::vector<std::pair<std::uint32_t, double>>& entries() const { return entries_; }

 private:
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t entry = 0;  // index + 1 into entries_, 0 when empty
  };
  std::uint32_t home(std::uint32_t c) const {
    return static_cast<std::uint32_t>((std::uint64_t{c} * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  std::vector<Slot> table_;
  std::vector<std::uint32_t> used_;
  std::vector<std::pair<std::uint32_t, double>> entries_;
  unsigned shift_ = 60;
  std::uint32_t mask_ = 15;
};

std::uint64_t chunk_length(std::uint32_t n) {
  const std::uint64_t l = n / 32;
  return l >= 4097 ? l : 4096;
}

// Move stamps of the chunked walk: stamp[v] is the batch of v's last move in a parallel
// chunk. While a parallel chunk is applied, bit v of `proposing` says that v proposed in
// it and position[v] is the index of its proposal: the bits (n / 8 bytes) stay in cache
// where a per-node word read at every arc did not.
struct Stamps {
  explicit Stamps(std::uint32_t n) : stamp(n, 0), position(n, 0), proposing((std::uint64_t{n} + 63) / 64, 0) {}
  bool proposed(std::uint32_t v) const { return (proposing[v >> 6] >> (v & 63)) & 1; }
  HVec<std::uint32_t> stamp;
  HVec<std::uint32_t> position;
  std::vector<std::uint64_t> proposing;
};

// An arc of a proposer to an earlier proposer of the same chunk: (proposal index, neighbour,
// arc index within the proposer's list).
struct EarlierArc {
  std::uint32_t proposal;
  std::uint32_t node;
  std::uint32_t arc;
};

// Walks `order` in chunks. best(v, acc, rec) prices node v on the current state and, when
// rec is given, records there what it read at each of v's arcs; apply_now(p) applies p in a
// sequential chunk; reprice(v, acc, rec, moved) prices v again once the neighbours at the
// `moved` arcs have moved since rec was recorded; apply_batch(p, fresh) applies p in a
// parallel chunk (fresh: it was priced on the current state) and says whether it did.
// warm.node(v), warm.arcs(v), warm.proposal(p) and warm.own(p) only prefetch what pricing
// v or checking p will read, so that the random reads of a parallel chunk overlap.
template <class Warm, class Best, class Reprice, class ApplyNow, class ApplyBatch>
void walk_chunks(const LeidenGraph& g, std::span<const std::uint32_t> order, std::uint32_t& batch, Stamps& st,
                 tbb::enumerable_thread_specific<Accumulator>& accs, const Warm& warm, Best&& best, Reprice&& reprice,
                 ApplyNow&& apply_now, ApplyBatch&& apply_batch) {
  const std::uint64_t len = chunk_length(g.node_count());
  Accumulator& own = accs.local();
  std::vector<std::uint64_t> first_arc;  // chunk position -> start of its record
  std::vector<std::uint32_t> records;
  std::vector<EarlierArc> moved;
  for (std::uint64_t lo = 0; lo < order.size(); lo += len) {
    const auto chunk = order.subspan(lo, std::min<std::uint64_t>(len, order.size() - lo));
    // The degrees of the chunk's nodes (random reads of the offsets) are read in parallel;
    // only their running sum is formed in order.
    first_arc.resize(chunk.size() + 1);
    first_arc[0] = 0;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunk.size(), 2048), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) first_arc[i + 1] = g.degree(chunk[i]);
    });
    for (std::size_t i = 0; i < chunk.size(); ++i) first_arc[i + 1] += first_arc[i];
    if (first_arc.back() <= kSequentialArcs) {
      for (std::uint32_t v : chunk)
        if (auto p = best(v, own, nullptr)) apply_now(*p);
      continue;
    }
    records.resize(first_arc.back());
    const std::uint32_t r = ++batch;
    // Each proposal keeps its chunk position, where its record starts.
    const std::vector<std::pair<MoveProposal, std::uint32_t>> proposals =
        determinism::ordered_collect<std::pair<MoveProposal, std::uint32_t>>(
            chunk.size(),
            [&](std::size_t b, std::size_t e, auto& out) {
              Accumulator& acc = accs.local();
              for (std::size_t i = b; i < e; ++i) {
                // Every read of a pricing lands at a random place: a node's offsets, its arc
                // list, its own entries and the communities at its first arcs are fetched in
                // stages, a few nodes ahead of its turn, each stage reading what an earlier
                // one fetched.
                if (i + 8 < e) __builtin_prefetch(g.offsets.data() + chunk[i + 8]);
                if (i + 4 < e) {
                  __builtin_prefetch(g.neighbours.data() + g.offsets[chunk[i + 4]]);
                  warm.node(chunk[i + 4]);
                }
                if (i + 2 < e) warm.arcs(chunk[i + 2]);
                if (auto p = best(chunk[i], acc, records.data() + first_arc[i]))
                  out.emplace_back(*p, static_cast<std::uint32_t>(i));
              }
            },
            kTaskNodes);
    // Only a proposer placed earlier in this chunk can have moved before a proposal's turn,
    // so its arcs to such proposers are listed in parallel; the ordered pass below then reads
    // those short lists instead of the stamps at every arc.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, proposals.size(), 1024), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const std::uint32_t v = proposals[i].first.node;
        st.position[v] = static_cast<std::uint32_t>(i);
        std::atomic_ref<std::uint64_t>(st.proposing[v >> 6]).fetch_or(std::uint64_t{1} << (v & 63), std::memory_order_relaxed);
      }
    });
    const std::vector<EarlierArc> earlier = determinism::ordered_collect<EarlierArc>(
        proposals.size(),
        [&](std::size_t b, std::size_t e, auto& out) {
          for (std::size_t i = b; i < e; ++i) {
            const std::uint32_t v = proposals[i].first.node;
            const std::uint64_t base = g.offsets[v];
            for (std::uint64_t a = base; a < g.offsets[v + 1]; ++a) {
              const std::uint32_t u = g.neighbours[a];
              if (st.proposed(u) && st.position[u] < i)
                out.push_back(EarlierArc{static_cast<std::uint32_t>(i), u, static_cast<std::uint32_t>(a - base)});
            }
          }
        },
        kTaskNodes);
    std::size_t k = 0;
    for (std::size_t i = 0; i < proposals.size(); ++i) {
      // The state a proposal is checked against is fetched a few proposals ahead too.
      if (i + 16 < proposals.size()) {
        warm.proposal(proposals[i + 16].first);
        __builtin_prefetch(st.stamp.data() + proposals[i + 16].first.node, 1);
      }
      if (i + 4 < proposals.size()) warm.own(proposals[i + 4].first);
      const MoveProposal& p = proposals[i].first;
      // The bits are read only by the listing above, so they can be cleared on the way.
      st.proposing[p.node >> 6] &= ~(std::uint64_t{1} << (p.node & 63));
      moved.clear();
      for (; k < earlier.size() && earlier[k].proposal == i; ++k)
        if (st.stamp[earlier[k].node] == r) moved.push_back(earlier[k]);
      bool applied = false;
      if (!moved.empty()) {
        // Only the moved neighbours are read again; the rest of the record still holds.
        if (auto q = reprice(p.node, own, records.data() + first_arc[proposals[i].second],
                             std::span<const EarlierArc>(moved)))
          applied = apply_batch(*q, true);
      } else {
        applied = apply_batch(p, false);
      }
      if (applied) st.stamp[p.node] = r;
    }
  }
}

struct MoveState {
  const LeidenGraph& g;
  std::span<const double> k;
  const MoveContext& ctx;
  HVec<std::uint32_t> membership;
  HVec<double> K, S;

  // A move's cost is scale(v) times the totals of a community (K for modularity, S for
  // CPM); the scale is formed once per node so that pricing a candidate is one multiply.
  bool modularity() const { return ctx.objective == LeidenObjective::Modularity; }
  const double* totals() const { return modularity() ? K.data() : S.data(); }
  double own_share(std::uint32_t v) const { return modularity() ? k[v] : g.node_sizes[v]; }
  double scale(std::uint32_t v) const {
    return modularity() ? ctx.gamma * k[v] / ctx.total_weight : ctx.gamma * g.node_sizes[v];
  }
  double stay_cost(std::uint32_t v, std::uint32_t a) const { return scale(v) * (totals()[a] - own_share(v)); }
  double join_cost(std::uint32_t v, std::uint32_t c) const { return scale(v) * totals()[c]; }
};

// Prefetches for the pricing of a node a few turns ahead.
struct MoveWarm {
  const MoveState& s;
  void node(std::uint32_t v) const {
    __builtin_prefetch(s.membership.data() + v);
    __builtin_prefetch(s.modularity() ? s.k.data() + v : s.g.node_sizes.data() + v);
  }
  void arcs(std::uint32_t v) const {
    const std::uint64_t b = s.g.offsets[v], e = std::min(s.g.offsets[v + 1], b + kAhead);
    for (std::uint64_t a = b; a < e; ++a) __builtin_prefetch(s.membership.data() + s.g.neighbours[a]);
  }
  // A proposal's node, its target's total, then (once the node's entry has arrived) the
  // total of the community it leaves.
  void proposal(const MoveProposal& p) const {
    node(p.node);
    __builtin_prefetch(s.totals() + p.target);
  }
  void own(const MoveProposal& p) const { __builtin_prefetch(s.totals() + s.membership[p.node]); }
};

// The best candidate of v once acc holds the weights of v's arcs by community.
std::optional<MoveProposal> choose_move(const MoveState& s, std::uint32_t v, const Accumulator& acc) {
  const std::uint32_t own = s.membership[v];
  const double w_own = acc.get_or_zero(own);
  std::uint32_t best = own;
  double best_value = w_own - s.stay_cost(v, own);
  double best_weight = w_own;
  const double scale = s.scale(v);
  const double* totals = s.totals();
  for (const auto& [c, w] : acc.entries()) {
    if (c == own) continue;
    const double value = w - scale * totals[c];
    if (value > best_value + kTie || (value == best_value && best != own && c < best)) {
      best = c;
      best_value = value;
      best_weight = w;
    }
  }
  if (best == own) return std::nullopt;
  return MoveProposal{w_own, best_weight, v, best};
}

// Prices v on the current state; rec, when given, receives the community at each arc.
std::optional<MoveProposal> best_move(const MoveState& s, std::uint32_t v, Accumulator& acc, std::uint32_t* rec) {
  const LeidenGraph& g = s.g;
  acc.clear(g.degree(v));
  const std::uint32_t* member = s.membership.data();
  const std::uint32_t* nbr = g.neighbours.data();
  const float* aw = g.arc_weights.data();
  const double* totals = s.totals();
  const std::uint64_t b = g.offsets[v], e = g.offsets[v + 1];
  for (std::uint64_t a = b; a < e; ++a) {
    // The community reads are the random accesses of the loop: start them early.
    if (a + kAhead < e) __builtin_prefetch(member + nbr[a + kAhead]);
    const std::uint32_t c = member[nbr[a]];
    // The community's total is read when the candidates are priced.
    __builtin_prefetch(totals + c);
    if (rec) rec[a - b] = c;
    acc.add(c, static_cast<double>(aw[a]));
  }
  return choose_move(s, v, acc);
}

// Prices v again from its record after the neighbours at `moved` changed community: the
// arcs are summed in the same order as best_move does, so the result is the one it gives.
std::optional<MoveProposal> reprice_move(const MoveState& s, std::uint32_t v, Accumulator& acc, std::uint32_t* rec,
                                         std::span<const EarlierArc> moved) {
  const LeidenGraph& g = s.g;
  for (const EarlierArc& m : moved) rec[m.arc] = s.membership[m.node];
  acc.clear(g.degree(v));
  const float* aw = g.arc_weights.data() + g.offsets[v];
  const double* totals = s.totals();
  const std::uint64_t d = g.degree(v);
  for (std::uint64_t a = 0; a < d; ++a) {
    __builtin_prefetch(totals + rec[a]);
    acc.add(rec[a], static_cast<double>(aw[a]));
  }
  return choose_move(s, v, acc);
}

}  // namespace

DatasetResult<std::uint64_t> local_moving(const LeidenGraph& graph, std::span<const double> strengths,
                                          std::span<std::uint32_t> membership, const MoveContext& context,
                                          const LeidenParams& params, std::uint64_t pass_seed,
                                          const std::atomic<bool>* cancel) {
  const std::uint32_t n = graph.node_count();
  MoveState s{graph, strengths, context, HVec<std::uint32_t>(membership.begin(), membership.end()),
              HVec<double>(n, 0.0), HVec<double>(n, 0.0)};
  // Only the totals the objective prices with are kept: the others are never read.
  double* totals = s.modularity() ? s.K.data() : s.S.data();
  for (std::uint32_t v = 0; v < n; ++v) totals[s.membership[v]] += s.own_share(v);
  std::vector<std::atomic<std::uint8_t>> active(n);
  for (auto& f : active) f.store(1, std::memory_order_relaxed);
  Stamps stamps(n);
  std::uint32_t batch = 0;
  tbb::enumerable_thread_specific<Accumulator> accs;
  std::vector<std::uint32_t> moved;
  std::uint64_t first = 0;
  for (std::uint32_t t = 0; t < params.max_sweeps; ++t) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(DatasetError::cancelled());
    const std::uint64_t sigma = mix_seed(pass_seed, t);
    std::vector<std::uint32_t> queue = determinism::ordered_collect<std::uint32_t>(n, [&](std::size_t b, std::size_t e, auto& out) {
      for (std::size_t v = b; v < e; ++v)
        if (active[v].exchange(0, std::memory_order_relaxed)) out.push_back(static_cast<std::uint32_t>(v));
    });
    {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(queue.size());
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, queue.size(), 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) keyed[i] = {mix_seed(sigma, queue[i]), queue[i]};
      });
      // Keys with node ids are distinct, so the unstable parallel sort has one outcome.
      tbb::parallel_sort(keyed.begin(), keyed.end());
      for (std::size_t i = 0; i < keyed.size(); ++i) queue[i] = keyed[i].second;
    }
    moved.clear();
    auto apply = [&](const MoveProposal& p) {
      const std::uint32_t v = p.node, a = s.membership[v], b = p.target;
      s.membership[v] = b;
      totals[a] -= s.own_share(v);
      totals[b] += s.own_share(v);
      moved.push_back(v);
    };
    walk_chunks(
        graph, queue, batch, stamps, accs, MoveWarm{s},
        [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec) { return best_move(s, v, acc, rec); },
        [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec, std::span<const EarlierArc> moved) {
          return reprice_move(s, v, acc, rec, moved);
        },
        apply,
        [&](const MoveProposal& p, bool fresh) {
          if (!fresh && !(p.target_weight - s.join_cost(p.node, p.target) >
                          p.own_weight - s.stay_cost(p.node, s.membership[p.node]) + kTie))
            return false;
          apply(p);
          return true;
        });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, moved.size(), 1024), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const std::uint32_t v = moved[i];
        for (std::uint64_t a = graph.offsets[v]; a < graph.offsets[v + 1]; ++a)
          active[graph.neighbours[a]].store(1, std::memory_order_relaxed);
      }
    });
    const std::uint64_t m = moved.size();
    if (t == 0) first = m;
    if (static_cast<double>(n) * params.move_tolerance >= static_cast<double>(m)) break;
  }
  std::copy(s.membership.begin(), s.membership.end(), membership.begin());
  return first;
}

namespace {

struct RefineState {
  const LeidenGraph& g;
  std::span<const double> k;
  std::span<const std::uint32_t> coarse;
  const MoveContext& ctx;
  HVec<double> KC, SC;
  std::vector<std::uint32_t> refined;
  HVec<std::uint32_t> count;
  HVec<double> KR, SR;

  double gain(std::uint32_t v, std::uint32_t c, double w) const {
    if (ctx.objective == LeidenObjective::Modularity) return w - ctx.gamma * k[v] * KR[c] / ctx.total_weight;
    return w - ctx.gamma * g.node_sizes[v] * SR[c];
  }
};

// Prefetches for the refinement pricing of a node a few turns ahead.
struct RefineWarm {
  const RefineState& s;
  void node(std::uint32_t v) const {
    __builtin_prefetch(s.refined.data() + v);
    __builtin_prefetch(s.count.data() + v);
    __builtin_prefetch(s.coarse.data() + v);
    __builtin_prefetch(s.k.data() + v);
  }
  void arcs(std::uint32_t v) const {
    const std::uint64_t b = s.g.offsets[v], e = std::min(s.g.offsets[v + 1], b + kAhead);
    for (std::uint64_t a = b; a < e; ++a) {
      __builtin_prefetch(s.coarse.data() + s.g.neighbours[a]);
      __builtin_prefetch(s.refined.data() + s.g.neighbours[a]);
    }
  }
  // What applying a proposal reads: the counts and totals of the node and its target.
  void proposal(const MoveProposal& p) const {
    __builtin_prefetch(s.count.data() + p.node);
    __builtin_prefetch(s.count.data() + p.target);
    __builtin_prefetch(s.k.data() + p.node);
    const double* totals = s.ctx.objective == LeidenObjective::Modularity ? s.KR.data() : s.SR.data();
    __builtin_prefetch(totals + p.target);
    __builtin_prefetch(totals + p.node);
  }
  void own(const MoveProposal&) const {}
};

// The best merge of v once acc holds v's arc weights by refined community inside its coarse
// community, w_in their sum.
std::optional<MoveProposal> choose_refine_move(const RefineState& s, std::uint32_t v, const Accumulator& acc,
                                               double w_in) {
  const LeidenGraph& g = s.g;
  const std::uint32_t a = s.coarse[v];
  const double need = s.ctx.objective == LeidenObjective::Modularity
                          ? s.ctx.gamma * s.k[v] * (s.KC[a] - s.k[v]) / s.ctx.total_weight
                          : s.ctx.gamma * g.node_sizes[v] * (s.SC[a] - g.node_sizes[v]);
  if (w_in < need) return std::nullopt;
  std::optional<MoveProposal> best;
  double best_gain = 0.0;
  for (const auto& [c, w] : acc.entries()) {
    if (c == v) continue;
    const double f = s.gain(v, c, w);
    if (!(f > 0.0)) continue;
    if (!best || f > best_gain || (f == best_gain && c < best->target)) {
      best = MoveProposal{0.0, w, v, c};
      best_gain = f;
    }
  }
  return best;
}

// Prices v on the current state; rec, when given, receives the refined community at each
// arc inside v's coarse community and kUnassigned at the others.
std::optional<MoveProposal> best_refine_move(const RefineState& s, std::uint32_t v, Accumulator& acc,
                                             std::uint32_t* rec) {
  if (s.refined[v] != v || s.count[v] != 1) return std::nullopt;
  const std::uint32_t a = s.coarse[v];
  const LeidenGraph& g = s.g;
  acc.clear(g.degree(v));
  double w_in = 0.0;
  const std::uint64_t b = g.offsets[v];
  for (std::uint64_t e = b; e < g.offsets[v + 1]; ++e) {
    const std::uint32_t u = g.neighbours[e];
    if (s.coarse[u] != a) {
      if (rec) rec[e - b] = kUnassigned;
      continue;
    }
    const double w = g.arc_weights[e];
    const std::uint32_t c = s.refined[u];
    __builtin_prefetch((s.ctx.objective == LeidenObjective::Modularity ? s.KR.data() : s.SR.data()) + c);
    if (rec) rec[e - b] = c;
    acc.add(c, w);
    w_in += w;
  }
  return choose_refine_move(s, v, acc, w_in);
}

// Prices v again from its record after the neighbours at `moved` changed refined community,
// summing in best_refine_move's order so that the result is the one it gives.
std::optional<MoveProposal> reprice_refine_move(const RefineState& s, std::uint32_t v, Accumulator& acc,
                                                std::uint32_t* rec, std::span<const EarlierArc> moved) {
  if (s.refined[v] != v || s.count[v] != 1) return std::nullopt;
  const LeidenGraph& g = s.g;
  // The coarse communities do not change, so an arc outside v's stays outside.
  for (const EarlierArc& m : moved)
    if (rec[m.arc] != kUnassigned) rec[m.arc] = s.refined[m.node];
  acc.clear(g.degree(v));
  double w_in = 0.0;
  const float* aw = g.arc_weights.data() + g.offsets[v];
  const std::uint64_t d = g.degree(v);
  for (std::uint64_t e = 0; e < d; ++e) {
    if (rec[e] == kUnassigned) continue;
    const double w = aw[e];
    acc.add(rec[e], w);
    w_in += w;
  }
  return choose_refine_move(s, v, acc, w_in);
}

bool apply_refine_move(RefineState& s, const MoveProposal& p) {
  const std::uint32_t v = p.node, c = p.target;
  if (s.count[v] != 1 || s.count[c] == 0 || !(s.gain(v, c, p.target_weight) > 0.0)) return false;
  s.refined[v] = c;
  s.count[v] = 0;
  s.count[c] += 1;
  // Only the totals the objective prices with are kept: the others are never read.
  if (s.ctx.objective == LeidenObjective::Modularity) {
    s.KR[c] += s.k[v];
    s.KR[v] -= s.k[v];
  } else {
    s.SR[c] += s.g.node_sizes[v];
    s.SR[v] -= s.g.node_sizes[v];
  }
  return true;
}

}  // namespace

std::vector<std::uint32_t> refine(const LeidenGraph& graph, std::span<const double> strengths,
                                  std::span<const std::uint32_t> coarse, const MoveContext& context,
                                  std::uint64_t refine_seed) {
  const std::uint32_t n = graph.node_count();
  RefineState s{graph,
                strengths,
                coarse,
                context,
                HVec<double>(n, 0.0),
                HVec<double>(n, 0.0),
                std::vector<std::uint32_t>(n),
                HVec<std::uint32_t>(n, 1),
                HVec<double>(strengths.begin(), strengths.end()),
                HVec<double>(graph.node_sizes.begin(), graph.node_sizes.end())};
  for (std::uint32_t v = 0; v < n; ++v) {
    s.KC[coarse[v]] += strengths[v];
    s.SC[coarse[v]] += graph.node_sizes[v];
    s.refined[v] = v;
  }
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t v = 0; v < n; ++v) order[v] = v;
  if (n > 1) {
    determinism::Xoshiro256 rng(refine_seed);
    for (std::uint64_t i = n - 1; i >= 1; --i) std::swap(order[i], order[determinism::range_draw(rng.next(), i + 1)]);
  }
  Stamps stamps(n);
  std::uint32_t batch = 0;
  tbb::enumerable_thread_specific<Accumulator> accs;
  walk_chunks(
      graph, order, batch, stamps, accs, RefineWarm{s},
      [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec) { return best_refine_move(s, v, acc, rec); },
      [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec, std::span<const EarlierArc> moved) {
        return reprice_refine_move(s, v, acc, rec, moved);
      },
      [&](const MoveProposal& p) { apply_refine_move(s, p); },
      [&](const MoveProposal& p, bool) { return apply_refine_move(s, p); });
  return std::move(s.refined);
}

}  // namespace zorva::analysis::leiden
