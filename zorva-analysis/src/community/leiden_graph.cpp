// The Leiden working graph, its quality figures, and the transformations between passes:
// aggregation, compaction, splitting into connected pieces and numbering by size.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <limits>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "community/leiden_engine.h"
#include "zorva/base/huge_pages.h"

namespace zorva::analysis::leiden {

namespace {

// Sizes a vector that parallel loops fill. Its pages are asked for as huge pages before the
// first write (the phases read these arrays at random positions; collapsing them later
// costs a copy) and faulted in by the workers, not one by one by the zero fill.
template <class T>
void resize_for_fill(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n) {  // pages already in use: nothing to ask for
    v.resize(n);
    return;
  }
  v = std::vector<T>();
  v.reserve(n);
#ifdef __linux__
  constexpr std::uintptr_t kHuge = huge_pages::kHugePage;
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, not in every libc header
  const huge_pages::PageRange pages = huge_pages::whole_huge_pages(v.data(), n * sizeof(T));
  const std::uintptr_t lo = pages.lo, hi = pages.hi;
  if (hi > lo) {
    (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    // Advice only: a kernel without it leaves the faults to the zero fill.
    tbb::parallel_for(tbb::blocked_range<std::uintptr_t>(0, (hi - lo) / kHuge, 4), [&](const auto& r) {
      (void)::madvise(reinterpret_cast<void*>(lo + r.begin() * kHuge), (r.end() - r.begin()) * kHuge, kPopulateWrite);
    });
  }
#endif
  v.resize(n);
}

// The nodes of each community in ascending order (a counting sort): the members of c are
// members[start[c]] up to members[start[c + 1]]; unassigned nodes are left out.
struct Grouping {
  std::vector<std::uint64_t> start;
  std::vector<std::uint32_t> members;
};
Grouping group_members(std::span<const std::uint32_t> membership, std::uint64_t slots) {
  Grouping g{std::vector<std::uint64_t>(slots + 1, 0), {}};
  for (std::uint32_t c : membership)
    if (c != kUnassigned) ++g.start[std::uint64_t{c} + 1];
  for (std::uint64_t c = 0; c < slots; ++c) g.start[c + 1] += g.start[c];
  g.members.resize(g.start[slots]);
  std::vector<std::uint64_t> at(g.start.begin(), g.start.end() - 1);
  for (std::uint32_t v = 0; v < membership.size(); ++v)
    if (membership[v] != kUnassigned) g.members[at[membership[v]]++] = v;
  return g;
}

}  // namespace

LeidenGraph working_graph(const view::SymmetricAdjacency& adjacency, bool weighted) {
  LeidenGraph g;
  const std::span<const std::uint64_t> offsets = adjacency.offsets;
  const std::span<const std::uint32_t> neighbours = adjacency.neighbours;
  const std::uint64_t arcs = neighbours.size();
  resize_for_fill(g.offsets, std::max<std::size_t>(offsets.size(), 1));
  resize_for_fill(g.neighbours, arcs);
  resize_for_fill(g.arc_weights, arcs);
  const bool use_weights = weighted && adjacency.weights.has_value();
  const std::span<const float> weights = use_weights ? *adjacency.weights : std::span<const float>{};
  const std::span<const std::uint32_t> mult = adjacency.multiplicities;
  view::copy_ascending(offsets, arcs, std::span<std::uint64_t>(g.offsets).first(offsets.size()));
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, arcs, 65536), [&](const auto& r) {
    std::copy(neighbours.begin() + r.begin(), neighbours.begin() + r.end(), g.neighbours.begin() + r.begin());
    for (std::uint64_t i = r.begin(); i != r.end(); ++i)
      g.arc_weights[i] = use_weights && !std::isnan(weights[i]) ? weights[i] : static_cast<float>(mult[i]);
  });
  const std::uint32_t n = g.node_count();
  g.self_loops.assign(n, 0.0);
  g.node_sizes.assign(n, 1.0);
  return g;
}

std::vector<double> node_strengths(const LeidenGraph& graph) {
  return determinism::parallel_map<double>(graph.node_count(), [&](std::size_t v) {
    double k = graph.self_loops[v];
    for (std::uint64_t a = graph.offsets[v]; a < graph.offsets[v + 1]; ++a) k += static_cast<double>(graph.arc_weights[a]);
    return k;
  });
}

namespace {

// A lock-free union-find whose roots are the smallest ids of their sets: uniting links the
// larger root under the smaller one, so the final forest does not depend on thread timing.
class MinUnionFind {
 public:
  explicit MinUnionFind(std::uint32_t n) : parent_(n) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 4096), [&](const auto& r) {
      for (std::uint32_t i = r.begin(); i != r.end(); ++i) parent_[i].store(i, std::memory_order_relaxed);
    });
  }
  std::uint32_t find(std::uint32_t x) {
    for (;;) {
      std::uint32_t p = parent_[x].load(std::memory_order_acquire);
      if (p == x) return x;
      std::uint32_t gp = parent_[p].load(std::memory_order_acquire);
      if (gp != p) parent_[x].compare_exchange_weak(p, gp, std::memory_order_acq_rel);
      x = gp;
    }
  }
  // Returns a member of the united set close to its root: a good start for the next find
  // from a's set.
  std::uint32_t unite(std::uint32_t a, std::uint32_t b) {
    for (;;) {
      std::uint32_t ra = find(a), rb = find(b);
      if (ra == rb) return ra;
      if (ra < rb) std::swap(ra, rb);
      // ra is the larger root: link it under rb while it is still a root.
      std::uint32_t expected = ra;
      if (parent_[ra].compare_exchange_strong(expected, rb, std::memory_order_acq_rel)) return rb;
    }
  }

 private:
  std::vector<std::atomic<std::uint32_t>> parent_;
};

// Unites the two ends of every arc whose ends share a code (unassigned ends never do).
MinUnionFind pieces(const LeidenGraph& g, std::span<const std::uint32_t> code) {
  const std::uint32_t n = g.node_count();
  MinUnionFind uf(n);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 1024), [&](const auto& r) {
    for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t c = code[i];
      if (c == kUnassigned) continue;
      // Any member of i's set starts the walk to its root; the last root met is nearest.
      std::uint32_t near = i;
      for (std::uint64_t a = g.offsets[i]; a < g.offsets[i + 1]; ++a) {
        // Both arcs of a connection are stored; uniting from the smaller end is enough.
        const std::uint32_t j = g.neighbours[a];
        if (j > i && code[j] == c) near = uf.unite(near, j);
      }
    }
  });
  return uf;
}

}  // namespace

std::vector<double> conductances(std::span<const std::uint64_t> sizes, std::span<const double> vol,
                                 std::span<const double> in, double total) {
  std::vector<double> out;
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    if (sizes[c] == 0) continue;
    const double rest = total - vol[c];
    const double d = std::isnan(rest) ? vol[c] : std::min(vol[c], rest);
    out.push_back(d > 0.0 ? (vol[c] - in[c]) / d : 0.0);
  }
  return out;
}

PartitionQuality quality(const LeidenGraph& graph, std::span<const std::uint32_t> membership, double gamma) {
  const std::uint32_t n = graph.node_count();
  const std::vector<double> k = node_strengths(graph);
  double two_m = 0.0;
  for (double x : k) two_m += x;
  std::uint64_t slots = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (membership[i] != kUnassigned) slots = std::max<std::uint64_t>(slots, std::uint64_t{membership[i]} + 1);
  PartitionQuality q;
  if (slots == 0) return q;
  std::vector<double> vol(slots, 0.0), in(slots, 0.0);
  // Each community's sums are formed on its own members, in parallel, with the additions of
  // one pass over the nodes in the same order.
  const Grouping grouping = group_members(membership.first(n), slots);
  const std::vector<std::uint64_t>& start = grouping.start;
  const std::vector<std::uint32_t>& members = grouping.members;
  std::vector<std::uint64_t> count(slots);
  for (std::uint64_t c = 0; c < slots; ++c) count[c] = start[c + 1] - start[c];
  // Each community's pieces are counted on its own members, numbered by their place in
  // the community's list: the same count as a union-find over all nodes, with small
  // arrays and no shared writes.
  std::vector<std::uint32_t> place(n);
  std::vector<std::uint32_t> components(slots, 0);
  struct Scratch {
    std::vector<std::uint32_t> far;     // community at the far end of each arc, in arc order
    std::vector<std::uint32_t> parent;  // union-find over the community's places
  };
  tbb::enumerable_thread_specific<Scratch> scratch;
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, slots, 1), [&](const auto& r) {
    Scratch& sc = scratch.local();
    for (std::uint64_t c = r.begin(); c != r.end(); ++c) {
      const std::uint64_t lo = start[c], hi = start[c + 1];
      std::uint64_t arcs = 0;
      for (std::uint64_t m = lo; m < hi; ++m) {
        place[members[m]] = static_cast<std::uint32_t>(m - lo);
        arcs += graph.degree(members[m]);
      }
      // The far ends' communities first: independent reads the processor overlaps.
      sc.far.resize(arcs);
      std::uint32_t* far = sc.far.data();
      for (std::uint64_t m = lo; m < hi; ++m) {
        const std::uint32_t i = members[m];
        for (std::uint64_t a = graph.offsets[i]; a < graph.offsets[i + 1]; ++a) *far++ = membership[graph.neighbours[a]];
      }
      double v = 0.0, inner = 0.0;
      far = sc.far.data();
      for (std::uint64_t m = lo; m < hi; ++m) {
        const std::uint32_t i = members[m];
        v += k[i];
        inner += graph.self_loops[i];
        // Adding +0.0 leaves a sum that starts at +0.0 unchanged, and the select does not
        // mispredict the way a branch on the far end's community does.
        for (std::uint64_t a = graph.offsets[i]; a < graph.offsets[i + 1]; ++a)
          inner += *far++ == c ? static_cast<double>(graph.arc_weights[a]) : 0.0;
      }
      vol[c] = v;
      in[c] = inner;
      std::vector<std::uint32_t>& parent = sc.parent;
      parent.resize(hi - lo);
      for (std::uint32_t p = 0; p < parent.size(); ++p) parent[p] = p;
      auto root = [&parent](std::uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
      };
      std::uint64_t pieces_left = hi - lo;
      far = sc.far.data();
      for (std::uint64_t m = lo; m < hi && pieces_left > 1; ++m) {
        const std::uint32_t i = members[m];
        for (std::uint64_t a = graph.offsets[i]; a < graph.offsets[i + 1]; ++a, ++far) {
          const std::uint32_t j = graph.neighbours[a];
          if (*far != c || j < i) continue;
          std::uint32_t x = root(static_cast<std::uint32_t>(m - lo)), y = root(place[j]);
          if (x == y) continue;
          if (x < y) std::swap(x, y);
          parent[x] = y;
          --pieces_left;
        }
      }
      components[c] = static_cast<std::uint32_t>(pieces_left);
    }
  });
  double inner = 0.0;
  std::uint64_t assigned = 0, largest = 0;
  for (std::uint64_t c = 0; c < slots; ++c) {
    const double share = vol[c] / two_m;
    q.modularity += in[c] / two_m - gamma * share * share;
    const double nc = static_cast<double>(count[c]);
    q.cpm += in[c] * 0.5 - gamma * nc * (nc - 1.0) * 0.5;
    inner += in[c];
    assigned += count[c];
    largest = std::max(largest, count[c]);
    q.singletons += count[c] == 1;
  }
  q.coverage = two_m > 0.0 ? inner / two_m : 0.0;
  std::vector<double> cond = conductances(count, vol, in, two_m);
  if (!cond.empty()) {
    std::sort(cond.begin(), cond.end(), determinism::total_less);
    double sum = 0.0;
    for (double x : cond) sum += x;
    q.conductance_mean = sum / static_cast<double>(cond.size());
    q.conductance_median = cond[cond.size() / 2];
    q.conductance_max = cond.back();
  }
  q.largest_share = static_cast<double>(largest) / static_cast<double>(std::max<std::uint64_t>(1, assigned));
  for (std::uint32_t c : components) q.disconnected += c > 1;
  return q;
}

void quality_panel(result::AnalysisResult& res, const PartitionQuality& q, std::string_view prefix) {
  const std::string p(prefix);
  res.set_stat(p + "modularity", q.modularity);
  res.set_stat(p + "coverage", q.coverage);
  res.set_stat(p + "conductance_mean", q.conductance_mean);
  res.set_stat(p + "conductance_median", q.conductance_median);
  res.set_stat(p + "singletons", static_cast<double>(q.singletons));
  res.set_stat(p + "largest_share", q.largest_share);
  res.set_stat(p + "disconnected", static_cast<double>(q.disconnected));
}

std::pair<std::vector<std::uint32_t>, std::uint32_t> compact(std::span<const std::uint32_t> membership) {
  std::vector<std::uint32_t> out(membership.size());
  std::uint32_t next = 0;
  std::uint32_t top = 0;
  for (std::uint32_t c : membership) top = std::max(top, c);
  // Ids of a pass lie below the node count; a warm start may bring larger ones.
  if (std::uint64_t{top} < 4 * std::uint64_t{membership.size()} + 1024) {
    std::vector<std::uint32_t> map(std::uint64_t{top} + 1, kUnassigned);
    for (std::size_t i = 0; i < membership.size(); ++i) {
      std::uint32_t& m = map[membership[i]];
      if (m == kUnassigned) m = next++;
      out[i] = m;
    }
  } else {
    std::unordered_map<std::uint32_t, std::uint32_t> map;
    for (std::size_t i = 0; i < membership.size(); ++i) {
      auto [it, fresh] = map.try_emplace(membership[i], next);
      if (fresh) ++next;
      out[i] = it->second;
    }
  }
  return {std::move(out), next};
}


namespace {

// Buffers of sort_each_list, kept by a worker between chunks.
struct RadixScratch {
  std::vector<std::uint32_t> keys, lists, keys2, lists2;
  std::vector<float> weights, weights2;
  std::vector<std::uint64_t> start;
};

// Sorts each of the consecutive lists (lengths in `lengths`) of distinct keys below `k`, with
// their weights, by key: a least-significant-digit radix sort of all the lists' entries at
// once, then a stable placement by list (short lists are many, and a comparison sort of
// each mispredicts most of its branches).
void sort_each_list(std::vector<std::uint32_t>& keys, std::vector<float>& weights,
                    std::span<const std::uint64_t> lengths, std::uint32_t k, RadixScratch& s) {
  const std::size_t total = keys.size();
  if (total < 2) return;
  constexpr unsigned kBits = 11;
  constexpr std::uint32_t kBuckets = 1u << kBits;
  s.lists.resize(total);
  s.start.resize(lengths.size());
  {
    std::size_t at = 0;
    for (std::size_t l = 0; l < lengths.size(); ++l) {
      s.start[l] = at;
      for (std::uint64_t i = 0; i < lengths[l]; ++i) s.lists[at++] = static_cast<std::uint32_t>(l);
    }
  }
  s.keys.assign(keys.begin(), keys.end());
  s.weights.assign(weights.begin(), weights.end());
  s.keys2.resize(total);
  s.lists2.resize(total);
  s.weights2.resize(total);
  std::uint32_t count[kBuckets];
  const int bits = std::max(1, static_cast<int>(std::bit_width(k - 1)));
  for (int shift = 0; shift < bits; shift += static_cast<int>(kBits)) {
    std::fill(count, count + kBuckets, 0u);
    for (std::size_t i = 0; i < total; ++i) ++count[(s.keys[i] >> shift) & (kBuckets - 1)];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < total; ++i) {
      const std::uint32_t at = count[(s.keys[i] >> shift) & (kBuckets - 1)]++;
      s.keys2[at] = s.keys[i];
      s.lists2[at] = s.lists[i];
      s.weights2[at] = s.weights[i];
    }
    s.keys.swap(s.keys2);
    s.lists.swap(s.lists2);
    s.weights.swap(s.weights2);
  }
  for (std::size_t i = 0; i < total; ++i) {
    const std::uint64_t at = s.start[s.lists[i]]++;
    keys[at] = s.keys[i];
    weights[at] = s.weights[i];
  }
}

}  // namespace

LeidenGraph aggregate(const LeidenGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t k) {
  return aggregate(graph, membership, k, LeidenGraph{});
}

LeidenGraph aggregate(const LeidenGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t k,
                      LeidenGraph spent) {
  const std::uint32_t n = graph.node_count();
  const Grouping grouping = group_members(membership.first(n), k);
  const std::vector<std::uint64_t>& start = grouping.start;
  const std::vector<std::uint32_t>& members = grouping.members;
  // Each community's arcs and sums depend on its own members alone, so communities are cut
  // into chunks of about equal work (few heavy communities must not leave workers idle) and
  // the chunks' lists joined in community order.
  const std::vector<std::uint64_t> work = determinism::parallel_map<std::uint64_t>(k, [&](std::size_t c) {
    std::uint64_t w = start[c + 1] - start[c];
    for (std::uint64_t m = start[c]; m < start[c + 1]; ++m) w += graph.degree(members[m]);
    return w;
  });
  std::uint64_t total_work = 0;
  for (std::uint64_t w : work) total_work += w;
  const std::uint64_t target = std::max<std::uint64_t>(total_work / 512, 8192);
  std::vector<std::uint32_t> cuts{0};
  {
    std::uint64_t acc = 0;
    for (std::uint32_t c = 0; c < k; ++c) {
      acc += work[c];
      if (acc >= target && c + 1 < k) {
        cuts.push_back(c + 1);
        acc = 0;
      }
    }
    cuts.push_back(k);
  }
  const std::size_t chunks = cuts.size() - 1;
  struct Part {
    std::vector<std::uint64_t> degree;
    std::vector<std::uint32_t> neighbours;
    std::vector<float> weights;
  };
  std::vector<Part> parts(chunks);
  LeidenGraph out = std::move(spent);
  resize_for_fill(out.self_loops, k);
  resize_for_fill(out.node_sizes, k);
  // Per worker: the slot of each neighbouring community in the current community's short
  // list of sums (kUnassigned when not met yet), reset through that list.
  struct Acc {
    std::vector<std::uint32_t> slot;
    std::vector<std::uint32_t> keys;
    std::vector<double> sums;
    std::vector<std::uint32_t> far;  // the community at the far end of each arc, in arc order
    RadixScratch radix;
  };
  tbb::enumerable_thread_specific<Acc> accs([k] { return Acc{std::vector<std::uint32_t>(k, kUnassigned), {}, {}, {}, {}}; });
  const std::uint64_t* const offsets = graph.offsets.data();
  const std::uint32_t* const neighbours = graph.neighbours.data();
  const float* const arc_weights = graph.arc_weights.data();
  const std::uint32_t* const code = membership.data();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& r) {
    Acc& acc = accs.local();
    std::uint32_t* const slot = acc.slot.data();
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      Part& part = parts[b];
      part.degree.reserve(cuts[b + 1] - cuts[b]);
      for (std::uint32_t c = cuts[b]; c < cuts[b + 1]; ++c) {
        // The far ends' communities first: independent reads the processor overlaps.
        acc.far.resize(work[c] - (start[c + 1] - start[c]));
        std::uint32_t* far = acc.far.data();
        for (std::uint64_t m = start[c]; m < start[c + 1]; ++m) {
          const std::uint32_t u = members[m];
          for (std::uint64_t a = offsets[u], e = offsets[u + 1]; a < e; ++a) *far++ = code[neighbours[a]];
        }
        far = acc.far.data();
        double loop = 0.0, size = 0.0;
        for (std::uint64_t m = start[c]; m < start[c + 1]; ++m) {
          const std::uint32_t u = members[m];
          size += graph.node_sizes[u];
          loop += graph.self_loops[u];
          for (std::uint64_t a = offsets[u], e = offsets[u + 1]; a < e; ++a) {
            const std::uint32_t x = *far++;
            const double w = arc_weights[a];
            if (x == c) {
              loop += w;
              continue;
            }
            std::uint32_t& s = slot[x];
            if (s == kUnassigned) {
              s = static_cast<std::uint32_t>(acc.keys.size());
              acc.keys.push_back(x);
              acc.sums.push_back(0.0 + w);  // 0.0 + w, as a sum that starts from zero
            } else {
              acc.sums[s] += w;
            }
          }
        }
        // Met order for now; the chunk's lists are sorted per community at its end.
        part.neighbours.insert(part.neighbours.end(), acc.keys.begin(), acc.keys.end());
        for (std::size_t i = 0; i < acc.keys.size(); ++i) {
          part.weights.push_back(static_cast<float>(acc.sums[i]));
          slot[acc.keys[i]] = kUnassigned;
        }
        part.degree.push_back(acc.keys.size());
        acc.keys.clear();
        acc.sums.clear();
        out.self_loops[c] = loop;
        out.node_sizes[c] = size;
      }
      sort_each_list(part.neighbours, part.weights, part.degree, k, acc.radix);
    }
  });
  // Each chunk's lists copied to their place in parallel.
  std::vector<std::uint64_t> arc_at(chunks + 1, 0);
  for (std::size_t b = 0; b < chunks; ++b) arc_at[b + 1] = arc_at[b] + parts[b].neighbours.size();
  resize_for_fill(out.offsets, std::uint64_t{k} + 1);
  resize_for_fill(out.neighbours, arc_at[chunks]);
  resize_for_fill(out.arc_weights, arc_at[chunks]);
  out.offsets[0] = 0;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      Part& part = parts[b];
      std::uint64_t at = arc_at[b];
      for (std::uint32_t c = cuts[b]; c < cuts[b + 1]; ++c) {
        at += part.degree[c - cuts[b]];
        out.offsets[std::uint64_t{c} + 1] = at;
      }
      std::copy(part.neighbours.begin(), part.neighbours.end(), out.neighbours.begin() + static_cast<std::ptrdiff_t>(arc_at[b]));
      std::copy(part.weights.begin(), part.weights.end(), out.arc_weights.begin() + static_cast<std::ptrdiff_t>(arc_at[b]));
      part = Part{};
    }
  });
  return out;
}

std::vector<std::uint32_t> relabel(std::span<const std::uint32_t> level_map, std::span<const std::uint32_t> mapping) {
  return determinism::parallel_map<std::uint32_t>(level_map.size(), [&](std::size_t i) { return mapping[level_map[i]]; });
}

std::vector<std::uint32_t> piece_roots(const LeidenGraph& base, std::span<const std::uint32_t> level) {
  MinUnionFind uf = pieces(base, level);
  return determinism::parallel_map<std::uint32_t>(base.node_count(), [&](std::size_t i) { return uf.find(static_cast<std::uint32_t>(i)); });
}

std::vector<std::uint32_t> split_disconnected(const LeidenGraph& base, std::span<const std::uint32_t> level) {
  return compact(piece_roots(base, level)).first;
}

std::vector<std::vector<std::uint32_t>> map_levels(const LeidenGraph& base,
                                                   const std::vector<std::vector<std::uint32_t>>& levels) {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(levels.size());
  for (const auto& level : levels) out.push_back(split_disconnected(base, level));
  return out;
}

std::pair<std::vector<std::uint32_t>, std::vector<std::uint64_t>> renumber_by_size(
    std::span<const std::uint32_t> membership) {
  const std::size_t n = membership.size();
  const std::uint64_t slots = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 65536), std::uint64_t{0},
      [&](const auto& r, std::uint64_t top) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          if (membership[i] != kUnassigned) top = std::max<std::uint64_t>(top, std::uint64_t{membership[i]} + 1);
        return top;
      },
      [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
  if (slots == 0) return {std::vector<std::uint32_t>(membership.begin(), membership.end()), {}};
  // Member counts: per-worker tables when there are few ids (one shared counter per big
  // community would be fought over), shared atomic counters when there are many.
  std::vector<std::uint64_t> count(slots, 0);
  if (n < (std::size_t{1} << 16)) {
    for (std::uint32_t c : membership)
      if (c != kUnassigned) ++count[c];
  } else if (slots <= (std::uint64_t{1} << 16)) {
    tbb::enumerable_thread_specific<std::vector<std::uint64_t>> local([slots] { return std::vector<std::uint64_t>(slots, 0); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 65536), [&](const auto& r) {
      std::vector<std::uint64_t>& mine = local.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        if (membership[i] != kUnassigned) ++mine[membership[i]];
    });
    for (const auto& mine : local)
      for (std::uint64_t c = 0; c < slots; ++c) count[c] += mine[c];
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 65536), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        if (membership[i] != kUnassigned)
          std::atomic_ref<std::uint64_t>(count[membership[i]]).fetch_add(1, std::memory_order_relaxed);
    });
  }
  std::vector<std::uint32_t> ids;
  std::uint64_t most = 0;
  for (std::uint64_t c = 0; c < slots; ++c)
    if (count[c] > 0) {
      ids.push_back(static_cast<std::uint32_t>(c));
      most = std::max(most, count[c]);
    }
  if (ids.size() > 4096 && most <= n) {
    // By count descending, ids ascending within a count: a counting sort over the counts.
    std::vector<std::uint32_t> at(most + 2, 0);
    for (std::uint32_t c : ids) ++at[most - count[c] + 1];
    for (std::uint64_t v = 0; v <= most; ++v) at[v + 1] += at[v];
    std::vector<std::uint32_t> sorted(ids.size());
    for (std::uint32_t c : ids) sorted[at[most - count[c]]++] = c;
    ids = std::move(sorted);
  } else {
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return count[a] > count[b]; });
  }
  std::vector<std::uint32_t> map(slots, kUnassigned);
  std::vector<std::uint64_t> sizes(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    map[ids[i]] = static_cast<std::uint32_t>(i);
    sizes[i] = count[ids[i]];
  }
  std::vector<std::uint32_t> out = determinism::parallel_map<std::uint32_t>(n, [&](std::size_t i) {
    const std::uint32_t c = membership[i];
    return c == kUnassigned ? kUnassigned : map[c];
  });
  return {std::move(out), std::move(sizes)};
}

std::vector<std::vector<json::Value>> collect_slices(std::span<const std::uint64_t> sizes, std::uint64_t limit,
                                                     std::uint64_t offset) {
  std::vector<std::vector<json::Value>> rows;
  const std::uint64_t m = std::min<std::uint64_t>(limit, sizes.size());
  rows.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) rows.push_back({json::Value(offset + i), json::Value(sizes[i])});
  return rows;
}

}  // namespace zorva::analysis::leiden
