// Local moving and refinement. Both walk a seeded visit order in chunks: a chunk whose
// nodes have few arcs is treated node by node; a larger one is priced in parallel against
// the state at its start, and the proposals are applied on the calling thread in visit
// order, each checked again against the current state. The accumulator lists its
// communities in the order the arcs meet them, so even the choice between near-equal
// candidates is the same on any number of threads.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <limits>
#include <optional>

#include "zorva/base/huge_pages.h"
#include "community/leiden_engine.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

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
    last_key_ = kUnassigned;
    unsigned bits = 4;
    while ((std::uint64_t{1} << bits) < 2 * arcs) ++bits;
    shift_ = 64 - bits;
    mask_ = (std::uint32_t{1} << bits) - 1;
    if (table_.size() <= mask_) table_.resize(std::size_t{mask_} + 1);
  }
  // Adds w to c's entry; says whether the entry is new. Consecutive arcs often meet the same
  // community, which then skips the lookup.
  bool add(std::uint32_t c, double w) {
    if (c == last_key_) {
      entries_[last_entry_].second += w;
      return false;
    }
    last_key_ = c;
    std::uint32_t h = home(c);
    for (;;) {
      Slot& s = table_[h];
      if (s.entry == 0) {
        s = Slot{c, static_cast<std::uint32_t>(entries_.size()) + 1};
        used_.push_back(h);
        last_entry_ = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back(c, w);
        return true;
      }
      if (s.key == c) {
        last_entry_ = s.entry - 1;
        entries_[last_entry_].second += w;
        return false;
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
  std::uint32_t last_key_ = kUnassigned;  // the community of the last add, never a real id
  std::uint32_t last_entry_ = 0;
  unsigned shift_ = 60;
  std::uint32_t mask_ = 15;
};

std::uint64_t chunk_length(std::uint32_t n) {
  const std::uint64_t l = n / 32;
  return l >= 4097 ? l : 4096;
}

// An arc of a proposer to another node of its chunk: the neighbour and the arc's index
// within the proposer's list. Only such a neighbour can have moved before the proposal's
// turn.
struct NearArc {
  std::uint32_t node;
  std::uint32_t arc;
};

// What one task of a parallel chunk hands to the ordered apply: its proposals in chunk
// order, the record of each (the community read at each arc) and its arcs into the chunk.
// Kept from chunk to chunk so that its buffers are allocated once.
struct ChunkTask {
  struct Entry {
    MoveProposal proposal;
    std::uint64_t record;   // start of its record in `records` (and of its arcs in `nbrs`)
    std::uint32_t near_end; // end of its arcs in `near`; they start where the previous end
    bool applied;           // set by the ordered apply
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> records;
  std::vector<std::uint32_t> nbrs;  // each proposer's neighbours, when moves activate them
  std::vector<NearArc> near;
  std::uint64_t used = 0;           // length of the records
};

// The chunked walk over a visit order. best(v, acc, rec) prices node v on the current state
// and, when rec is given, records there what it read at each of v's arcs; apply_now(p)
// applies p in a sequential chunk; reprice(v, acc, rec, moved) prices v again once the
// neighbours at the `moved` arcs have moved since rec was recorded; apply_batch(p, fresh)
// applies p in a parallel chunk (fresh: it was priced on the current state) and says
// whether it did. warm.node(v), warm.arcs(v), warm.proposal(p) and warm.own(p) only
// prefetch what pricing v or checking p will read, so that the random reads overlap.
//
// A parallel chunk is one parallel step: each task prices its nodes and lists, for every
// proposal, its arcs into the chunk (a bit per node marks the chunk); the calling thread
// then applies the proposals in chunk order, reading only those arcs' bits in a second
// bitmap that marks the nodes moved so far in the chunk (the chunk's move stamps: a bit per
// node stays in cache where a word per node did not).
//
// With activation flags given, every node moved in a parallel chunk sets the flags of its
// neighbours, read from the copy its task kept while its arcs were at hand: during the
// next parallel chunk's step (the tasks' buffers alternate between two sets) or at the end
// of the walk. The flags are only read by the next sweep.
class ChunkWalk {
 public:
  explicit ChunkWalk(std::uint32_t n) : in_chunk_((std::uint64_t{n} + 63) / 64, 0), moved_(in_chunk_.size(), 0) {}

  void set_activation(std::span<std::atomic<std::uint8_t>> active) { active_ = active.data(); }

  template <class Warm, class Best, class Reprice, class ApplyNow, class ApplyBatch>
  void walk(const LeidenGraph& g, std::span<const std::uint32_t> order, const Warm& warm, Best&& best,
            Reprice&& reprice, ApplyNow&& apply_now, ApplyBatch&& apply_batch) {
    const std::uint64_t len = chunk_length(g.node_count());
    const std::size_t chunks = (order.size() + len - 1) / len;
    // The arcs of every chunk (random reads of the offsets), the chunks in parallel.
    chunk_arcs_.assign(chunks, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& range) {
      for (std::size_t c = range.begin(); c != range.end(); ++c) {
        const std::uint64_t lo = c * len, hi = std::min<std::uint64_t>(order.size(), lo + len);
        std::uint64_t d = 0;
        for (std::uint64_t i = lo; i < hi; ++i) d += g.degree(order[i]);
        chunk_arcs_[c] = d;
      }
    });
    Accumulator& own = accs_.local();
    std::vector<NearArc> moved;
    for (std::size_t c = 0; c < chunks; ++c) {
      const auto chunk = order.subspan(c * len, std::min<std::uint64_t>(len, order.size() - c * len));
      if (chunk_arcs_[c] <= kSequentialArcs) {
        for (std::uint32_t v : chunk)
          if (auto p = best(v, own, nullptr)) apply_now(*p);
        continue;
      }
      for (std::uint32_t v : chunk) in_chunk_[v >> 6] |= std::uint64_t{1} << (v & 63);
      const std::size_t tasks = (chunk.size() + kTaskNodes - 1) / kTaskNodes;
      std::vector<ChunkTask>& set = sets_[side_];
      std::vector<ChunkTask>& last = sets_[side_ ^ 1];
      if (set.size() < tasks) set.resize(tasks);
      const std::size_t pending = pending_;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks, 1), [&](const auto& range) {
        Accumulator& acc = accs_.local();
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
          price_task(g, chunk.subspan(t * kTaskNodes, std::min(kTaskNodes, chunk.size() - t * kTaskNodes)), set[t],
                     acc, warm, best);
          for (std::size_t q = t; q < pending; q += tasks) activate(last[q]);
        }
      });
      pending_ = active_ ? tasks : 0;
      side_ ^= 1;
      for (std::size_t t = 0; t < tasks; ++t) {
        ChunkTask& out = set[t];
        const std::size_t count = out.entries.size();
        std::uint32_t k = 0;
        for (std::size_t i = 0; i < count; ++i) {
          // The state a proposal is checked against is fetched a few proposals ahead too.
          if (i + 16 < count) warm.proposal(out.entries[i + 16].proposal);
          if (i + 4 < count) warm.own(out.entries[i + 4].proposal);
          ChunkTask::Entry& e = out.entries[i];
          moved.clear();
          for (; k < e.near_end; ++k)
            if (bit(moved_, out.near[k].node)) moved.push_back(out.near[k]);
          bool applied = false;
          if (!moved.empty()) {
            // Only the moved neighbours are read again; the rest of the record still holds.
            if (auto q = reprice(e.proposal.node, own, out.records.data() + e.record, std::span<const NearArc>(moved)))
              applied = apply_batch(*q, true);
          } else {
            applied = apply_batch(e.proposal, false);
          }
          e.applied = applied;
          if (applied) moved_[e.proposal.node >> 6] |= std::uint64_t{1} << (e.proposal.node & 63);
        }
      }
      if (in_chunk_.size() <= chunk.size()) {
        std::fill(in_chunk_.begin(), in_chunk_.end(), 0);
        std::fill(moved_.begin(), moved_.end(), 0);
      } else {
        for (std::uint32_t v : chunk) in_chunk_[v >> 6] = moved_[v >> 6] = 0;
      }
    }
    if (pending_) {
      std::vector<ChunkTask>& last = sets_[side_ ^ 1];
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pending_, 1), [&](const auto& range) {
        for (std::size_t q = range.begin(); q != range.end(); ++q) activate(last[q]);
      });
      pending_ = 0;
    }
  }

 private:
  static bool bit(const std::vector<std::uint64_t>& bits, std::uint32_t v) { return (bits[v >> 6] >> (v & 63)) & 1; }

  template <class Warm, class Best>
  void price_task(const LeidenGraph& g, std::span<const std::uint32_t> nodes, ChunkTask& out, Accumulator& acc,
                  const Warm& warm, Best& best) const {
    out.entries.clear();
    out.near.clear();
    std::uint64_t used = 0;
    const bool keep_nbrs = active_ != nullptr;
    const std::size_t e = nodes.size();
    for (std::size_t i = 0; i < e; ++i) {
      // Every read of a pricing lands at a random place: a node's offsets, its arc list, its
      // own entries and the communities at its first arcs are fetched in stages, a few nodes
      // ahead of its turn, each stage reading what an earlier one fetched.
      if (i + 8 < e) __builtin_prefetch(g.offsets.data() + nodes[i + 8]);
      if (i + 4 < e) {
        __builtin_prefetch(g.neighbours.data() + g.offsets[nodes[i + 4]]);
        warm.node(nodes[i + 4]);
      }
      if (i + 2 < e) warm.arcs(nodes[i + 2]);
      const std::uint32_t v = nodes[i];
      const std::uint64_t base = g.offsets[v], d = g.offsets[v + 1] - base;
      if (out.records.size() < used + d) {
        out.records.resize(std::max<std::uint64_t>(used + d, 2 * out.records.size()));
        if (keep_nbrs) out.nbrs.resize(out.records.size());
      }
      if (auto p = best(v, acc, out.records.data() + used)) {
        for (std::uint64_t a = 0; a < d; ++a) {
          const std::uint32_t u = g.neighbours[base + a];
          if (keep_nbrs) out.nbrs[used + a] = u;
          if (bit(in_chunk_, u)) out.near.push_back(NearArc{u, static_cast<std::uint32_t>(a)});
        }
        out.entries.push_back(ChunkTask::Entry{*p, used, static_cast<std::uint32_t>(out.near.size()), false});
        used += d;
      }
    }
    out.used = used;
  }

  // Sets the flags of the neighbours of the task's moved proposers.
  void activate(const ChunkTask& task) const {
    for (std::size_t i = 0; i < task.entries.size(); ++i) {
      if (!task.entries[i].applied) continue;
      const std::uint64_t b = task.entries[i].record;
      const std::uint64_t e = i + 1 < task.entries.size() ? task.entries[i + 1].record : task.used;
      for (std::uint64_t a = b; a < e; ++a) active_[task.nbrs[a]].store(1, std::memory_order_relaxed);
    }
  }

  std::vector<std::uint64_t> in_chunk_; // bit per node: in the parallel chunk being walked
  std::vector<std::uint64_t> moved_;    // bit per node: moved so far in that chunk
  std::vector<std::uint64_t> chunk_arcs_;
  std::vector<ChunkTask> sets_[2];      // the tasks' buffers, the two sets in turn
  unsigned side_ = 0;                    // the set the next parallel chunk fills
  std::size_t pending_ = 0;              // tasks of the other set still to activate from
  std::atomic<std::uint8_t>* active_ = nullptr;
  tbb::enumerable_thread_specific<Accumulator> accs_;
};

// The visit order of a sweep: the active nodes, their flags cleared on the way, sorted by
// (mix_seed(sigma, v), v). The keys are spread evenly, so the nodes are first dealt into
// buckets by the top bits of their keys and then only each bucket is sorted. The buffers
// are kept from sweep to sweep.
class SweepOrder {
 public:
  void build(std::span<std::atomic<std::uint8_t>> active, std::uint64_t sigma, std::vector<std::uint32_t>& queue) {
    const std::size_t n = active.size();
    // At most 16 blocks: the bucket counts of every block are summed on one thread.
    const std::size_t block = std::max<std::size_t>(16384, (n + 15) / 16);
    const std::size_t blocks = (n + block - 1) / block;
    if (parts_.size() < blocks) parts_.resize(blocks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        auto& part = parts_[b];
        part.clear();
        for (std::size_t v = b * block, e = std::min(n, v + block); v < e; ++v)
          // A plain read first: most flags are clear, and an exchange is a locked write.
          if (active[v].load(std::memory_order_relaxed) && active[v].exchange(0, std::memory_order_relaxed))
            part.push_back(Keyed{rng::mix_seed(sigma, v), static_cast<std::uint32_t>(v)});
      }
    });
    std::size_t m = 0;
    for (std::size_t b = 0; b < blocks; ++b) m += parts_[b].size();
    keyed_.resize(m);
    queue.resize(m);
    if (m <= 2048) {
      std::size_t at = 0;
      for (std::size_t b = 0; b < blocks; ++b) at = std::copy(parts_[b].begin(), parts_[b].end(), keyed_.begin() + at) - keyed_.begin();
      std::sort(keyed_.begin(), keyed_.end());
      for (std::size_t i = 0; i < m; ++i) queue[i] = keyed_[i].node;
      return;
    }
    // About 32 or more nodes per bucket, at most 4096 buckets.
    const unsigned bits = static_cast<unsigned>(std::min(12, static_cast<int>(std::bit_width(m)) - 1 - 5));
    const unsigned shift = 64 - bits;
    const std::size_t buckets = std::size_t{1} << bits;
    counts_.assign(blocks * buckets, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b)
        for (const Keyed& k : parts_[b]) ++counts_[b * buckets + (k.key >> shift)];
    });
    // Bucket by bucket, each block's share in block order: counts become start positions.
    starts_.resize(buckets + 1);
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < buckets; ++k) {
      starts_[k] = at;
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t c = counts_[b * buckets + k];
        counts_[b * buckets + k] = at;
        at += c;
      }
    }
    starts_[buckets] = at;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b)
        for (const Keyed& k : parts_[b]) keyed_[counts_[b * buckets + (k.key >> shift)]++] = k;
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 64), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        std::sort(keyed_.begin() + starts_[k], keyed_.begin() + starts_[k + 1]);
        for (std::uint64_t i = starts_[k]; i < starts_[k + 1]; ++i) queue[i] = keyed_[i].node;
      }
    });
  }

 private:
  struct Keyed {
    std::uint64_t key;
    std::uint32_t node;
    bool operator<(const Keyed& o) const { return key != o.key ? key < o.key : node < o.node; }
  };
  std::vector<std::vector<Keyed>> parts_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> starts_;
  std::vector<Keyed> keyed_;
};

// What a node adds to its community's total under the objective: its strength for
// modularity, its size for CPM. Copied into huge pages: it is read at random places.
HVec<double> shares(const LeidenGraph& g, std::span<const double> strengths, const MoveContext& ctx) {
  const std::span<const double> from =
      ctx.objective == LeidenObjective::Modularity ? strengths : std::span<const double>(g.node_sizes);
  HVec<double> out(from.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 16384), [&](const auto& r) {
    std::copy(from.begin() + r.begin(), from.begin() + r.end(), out.begin() + r.begin());
  });
  return out;
}

struct MoveState {
  const LeidenGraph& g;
  const MoveContext& ctx;
  HVec<double> share;  // strength (modularity) or size (CPM) of each node
  HVec<std::uint32_t> membership;
  HVec<double> T;      // the community totals of the shares: K for modularity, S for CPM

  // A move's cost is scale(v) times the total of a community; the scale is formed once per
  // node so that pricing a candidate is one multiply.
  bool modularity() const { return ctx.objective == LeidenObjective::Modularity; }
  const double* totals() const { return T.data(); }
  double own_share(std::uint32_t v) const { return share[v]; }
  double scale(std::uint32_t v) const {
    return modularity() ? ctx.gamma * share[v] / ctx.total_weight : ctx.gamma * share[v];
  }
  double stay_cost(std::uint32_t v, std::uint32_t a) const { return scale(v) * (totals()[a] - own_share(v)); }
  double join_cost(std::uint32_t v, std::uint32_t c) const { return scale(v) * totals()[c]; }
};

// Prefetches for the pricing of a node a few turns ahead.
struct MoveWarm {
  const MoveState& s;
  void node(std::uint32_t v) const {
    __builtin_prefetch(s.membership.data() + v);
    __builtin_prefetch(s.share.data() + v);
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

// Sums v's arc weights by the communities its record holds, in arc order.
void sum_record(const MoveState& s, std::uint32_t v, Accumulator& acc, const std::uint32_t* rec) {
  const LeidenGraph& g = s.g;
  const std::uint64_t d = g.degree(v);
  acc.clear(d);
  const float* aw = g.arc_weights.data() + g.offsets[v];
  const double* totals = s.totals();
  for (std::uint64_t a = 0; a < d; ++a)
    // A new candidate's total is read when the candidates are priced.
    if (acc.add(rec[a], static_cast<double>(aw[a]))) __builtin_prefetch(totals + rec[a]);
}

// Prices v on the current state; rec, when given, receives the community at each arc.
std::optional<MoveProposal> best_move(const MoveState& s, std::uint32_t v, Accumulator& acc, std::uint32_t* rec) {
  const LeidenGraph& g = s.g;
  const std::uint32_t* member = s.membership.data();
  const std::uint32_t* nbr = g.neighbours.data();
  const std::uint64_t b = g.offsets[v], e = g.offsets[v + 1];
  if (rec) {
    // The communities are gathered first, in a loop without branches on what it reads, so
    // that their random reads overlap; then they are summed from the record.
    for (std::uint64_t a = b; a < e; ++a) {
      if (a + kAhead < e) __builtin_prefetch(member + nbr[a + kAhead]);
      rec[a - b] = member[nbr[a]];
    }
    sum_record(s, v, acc, rec);
    return choose_move(s, v, acc);
  }
  acc.clear(e - b);
  const float* aw = g.arc_weights.data();
  const double* totals = s.totals();
  for (std::uint64_t a = b; a < e; ++a) {
    if (a + kAhead < e) __builtin_prefetch(member + nbr[a + kAhead]);
    const std::uint32_t c = member[nbr[a]];
    if (acc.add(c, static_cast<double>(aw[a]))) __builtin_prefetch(totals + c);
  }
  return choose_move(s, v, acc);
}

// Prices v again from its record after the neighbours at `moved` changed community: the
// arcs are summed in the same order as best_move does, so the result is the one it gives.
std::optional<MoveProposal> reprice_move(const MoveState& s, std::uint32_t v, Accumulator& acc, std::uint32_t* rec,
                                         std::span<const NearArc> moved) {
  for (const NearArc& m : moved) rec[m.arc] = s.membership[m.node];
  sum_record(s, v, acc, rec);
  return choose_move(s, v, acc);
}

}  // namespace

DatasetResult<std::uint64_t> local_moving(const LeidenGraph& graph, std::span<const double> strengths,
                                          std::span<std::uint32_t> membership, const MoveContext& context,
                                          const LeidenParams& params, std::uint64_t pass_seed,
                                          const std::atomic<bool>* cancel) {
  const std::uint32_t n = graph.node_count();
  MoveState s{graph, context, shares(graph, strengths, context),
              HVec<std::uint32_t>(membership.begin(), membership.end()), HVec<double>(n, 0.0)};
  double* totals = s.T.data();
  for (std::uint32_t v = 0; v < n; ++v) totals[s.membership[v]] += s.own_share(v);
  std::vector<std::atomic<std::uint8_t>> active(n);
  for (auto& f : active) f.store(1, std::memory_order_relaxed);
  ChunkWalk walk(n);
  walk.set_activation(active);
  SweepOrder sweep_order;
  // The nodes moved in sequential chunks: the walk activates the neighbours of the others.
  std::vector<std::uint32_t> queue, moved_alone;
  std::uint64_t first = 0;
  for (std::uint32_t t = 0; t < params.max_sweeps; ++t) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    const std::uint64_t sigma = rng::mix_seed(pass_seed, t);
    sweep_order.build(active, sigma, queue);
    moved_alone.clear();
    std::uint64_t m = 0;  // moves of the sweep
    auto apply = [&](const MoveProposal& p) {
      const std::uint32_t v = p.node, a = s.membership[v], b = p.target;
      s.membership[v] = b;
      totals[a] -= s.own_share(v);
      totals[b] += s.own_share(v);
      ++m;
    };
    walk.walk(
        graph, queue, MoveWarm{s},
        [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec) { return best_move(s, v, acc, rec); },
        [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec, std::span<const NearArc> moved) {
          return reprice_move(s, v, acc, rec, moved);
        },
        [&](const MoveProposal& p) {
          apply(p);
          moved_alone.push_back(p.node);
        },
        [&](const MoveProposal& p, bool fresh) {
          if (!fresh && !(p.target_weight - s.join_cost(p.node, p.target) >
                          p.own_weight - s.stay_cost(p.node, s.membership[p.node]) + kTie))
            return false;
          apply(p);
          return true;
        });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, moved_alone.size(), 1024), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const std::uint32_t v = moved_alone[i];
        for (std::uint64_t a = graph.offsets[v]; a < graph.offsets[v + 1]; ++a)
          active[graph.neighbours[a]].store(1, std::memory_order_relaxed);
      }
    });
    if (t == 0) first = m;
    if (static_cast<double>(n) * params.move_tolerance >= static_cast<double>(m)) break;
  }
  std::copy(s.membership.begin(), s.membership.end(), membership.begin());
  return first;
}

namespace {

// Only the totals the objective prices with are kept (K for modularity, S for CPM), of the
// shares of the nodes (strengths or sizes).
struct RefineState {
  const LeidenGraph& g;
  const MoveContext& ctx;
  HVec<double> share;
  HVec<std::uint32_t> coarse;
  HVec<double> CT;  // coarse totals
  HVec<std::uint32_t> refined;
  HVec<std::uint32_t> count;
  HVec<double> RT;  // refined totals

  double gain(std::uint32_t v, std::uint32_t c, double w) const {
    if (ctx.objective == LeidenObjective::Modularity) return w - ctx.gamma * share[v] * RT[c] / ctx.total_weight;
    return w - ctx.gamma * share[v] * RT[c];
  }
};

// Prefetches for the refinement pricing of a node a few turns ahead.
struct RefineWarm {
  const RefineState& s;
  void node(std::uint32_t v) const {
    __builtin_prefetch(s.refined.data() + v);
    __builtin_prefetch(s.count.data() + v);
    __builtin_prefetch(s.coarse.data() + v);
    __builtin_prefetch(s.share.data() + v);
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
    __builtin_prefetch(s.share.data() + p.node);
    __builtin_prefetch(s.RT.data() + p.target);
    __builtin_prefetch(s.RT.data() + p.node);
  }
  void own(const MoveProposal&) const {}
};

// The best merge of v once acc holds v's arc weights by refined community inside its coarse
// community, w_in their sum.
std::optional<MoveProposal> choose_refine_move(const RefineState& s, std::uint32_t v, const Accumulator& acc,
                                               double w_in) {
  const std::uint32_t a = s.coarse[v];
  const double need = s.ctx.objective == LeidenObjective::Modularity
                          ? s.ctx.gamma * s.share[v] * (s.CT[a] - s.share[v]) / s.ctx.total_weight
                          : s.ctx.gamma * s.share[v] * (s.CT[a] - s.share[v]);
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

// Sums v's arc weights by the refined communities its record holds (arcs outside v's coarse
// community hold kUnassigned and are skipped), in arc order, and chooses.
std::optional<MoveProposal> sum_refine_record(const RefineState& s, std::uint32_t v, Accumulator& acc,
                                              const std::uint32_t* rec) {
  const LeidenGraph& g = s.g;
  const std::uint64_t d = g.degree(v);
  acc.clear(d);
  double w_in = 0.0;
  const float* aw = g.arc_weights.data() + g.offsets[v];
  for (std::uint64_t e = 0; e < d; ++e) {
    if (rec[e] == kUnassigned) continue;
    const double w = aw[e];
    if (acc.add(rec[e], w)) __builtin_prefetch(s.RT.data() + rec[e]);
    w_in += w;
  }
  return choose_refine_move(s, v, acc, w_in);
}

// Prices v on the current state; rec, when given, receives the refined community at each
// arc inside v's coarse community and kUnassigned at the others.
std::optional<MoveProposal> best_refine_move(const RefineState& s, std::uint32_t v, Accumulator& acc,
                                             std::uint32_t* rec) {
  if (s.refined[v] != v || s.count[v] != 1) return std::nullopt;
  const std::uint32_t a = s.coarse[v];
  const LeidenGraph& g = s.g;
  const std::uint64_t b = g.offsets[v], end = g.offsets[v + 1];
  if (rec) {
    // Gathered first without branches on what is read, so that the random reads overlap.
    for (std::uint64_t e = b; e < end; ++e) {
      const std::uint32_t u = g.neighbours[e];
      const std::uint32_t c = s.coarse[u], r = s.refined[u];
      rec[e - b] = c == a ? r : kUnassigned;
    }
    return sum_refine_record(s, v, acc, rec);
  }
  acc.clear(end - b);
  double w_in = 0.0;
  for (std::uint64_t e = b; e < end; ++e) {
    const std::uint32_t u = g.neighbours[e];
    if (s.coarse[u] != a) continue;
    const double w = g.arc_weights[e];
    const std::uint32_t c = s.refined[u];
    if (acc.add(c, w)) __builtin_prefetch(s.RT.data() + c);
    w_in += w;
  }
  return choose_refine_move(s, v, acc, w_in);
}

// Prices v again from its record after the neighbours at `moved` changed refined community,
// summing in best_refine_move's order so that the result is the one it gives.
std::optional<MoveProposal> reprice_refine_move(const RefineState& s, std::uint32_t v, Accumulator& acc,
                                                std::uint32_t* rec, std::span<const NearArc> moved) {
  if (s.refined[v] != v || s.count[v] != 1) return std::nullopt;
  // The coarse communities do not change, so an arc outside v's stays outside.
  for (const NearArc& m : moved)
    if (rec[m.arc] != kUnassigned) rec[m.arc] = s.refined[m.node];
  return sum_refine_record(s, v, acc, rec);
}

bool apply_refine_move(RefineState& s, const MoveProposal& p) {
  const std::uint32_t v = p.node, c = p.target;
  if (s.count[v] != 1 || s.count[c] == 0 || !(s.gain(v, c, p.target_weight) > 0.0)) return false;
  s.refined[v] = c;
  s.count[v] = 0;
  s.count[c] += 1;
  s.RT[c] += s.share[v];
  s.RT[v] -= s.share[v];
  return true;
}

}  // namespace

std::vector<std::uint32_t> refine(const LeidenGraph& graph, std::span<const double> strengths,
                                  std::span<const std::uint32_t> coarse, const MoveContext& context,
                                  std::uint64_t refine_seed) {
  const std::uint32_t n = graph.node_count();
  RefineState s{graph,
                context,
                shares(graph, strengths, context),
                HVec<std::uint32_t>(n),
                HVec<double>(n, 0.0),
                HVec<std::uint32_t>(n),
                HVec<std::uint32_t>(n, 1),
                HVec<double>(n)};
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 16384), [&](const auto& r) {
    for (std::uint32_t v = r.begin(); v != r.end(); ++v) {
      s.coarse[v] = coarse[v];
      s.refined[v] = v;
      s.RT[v] = s.share[v];
    }
  });
  // In node order: the sums are the same on any number of threads.
  for (std::uint32_t v = 0; v < n; ++v) s.CT[s.coarse[v]] += s.share[v];
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t v = 0; v < n; ++v) order[v] = v;
  if (n > 1) {
    rng::Xoshiro256 stream(refine_seed);
    for (std::uint64_t i = n - 1; i >= 1; --i) std::swap(order[i], order[rng::range_draw(stream.next(), i + 1)]);
  }
  ChunkWalk walk(n);
  walk.walk(
      graph, order, RefineWarm{s},
      [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec) { return best_refine_move(s, v, acc, rec); },
      [&](std::uint32_t v, Accumulator& acc, std::uint32_t* rec, std::span<const NearArc> moved) {
        return reprice_refine_move(s, v, acc, rec, moved);
      },
      [&](const MoveProposal& p) { apply_refine_move(s, p); },
      [&](const MoveProposal& p, bool) { return apply_refine_move(s, p); });
  return std::vector<std::uint32_t>(s.refined.begin(), s.refined.end());
}

}  // namespace zorva::analysis::leiden
