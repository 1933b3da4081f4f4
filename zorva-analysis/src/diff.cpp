#include "zorva/analysis/diff.h"

#include <fmt/core.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "zorva/analysis/column.h"
#include "community/nmi.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/result.h"
#include "zorva/core/progress.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::diff {

namespace {

using view::kNone;
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

std::uint64_t key(std::uint32_t s, std::uint32_t t) { return (std::uint64_t{s} << 32) | t; }
// An undirected edge joins its two ends whichever it lists first: its key is the unordered pair.
std::uint64_t key(std::uint32_t s, std::uint32_t t, bool ordered) {
  return ordered ? key(s, t) : key(std::min(s, t), std::max(s, t));
}

std::vector<std::uint64_t> sorted_unique(std::vector<std::uint64_t> keys) {
  tbb::parallel_sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<std::uint64_t> pair_keys(const store::dataset::Dataset& ds, bool ordered) {
  const auto src = ds.src.values(), dst = ds.dst.values();
  return determinism::parallel_map<std::uint64_t>(ds.edge_count(),
                                                  [&](std::size_t e) { return key(src[e], dst[e], ordered); });
}

bool holds(std::span<const std::uint64_t> sorted, std::uint64_t k) {
  return k != kNoKey && std::binary_search(sorted.begin(), sorted.end(), k);
}


// The first column of the stored "leiden" result as group numbers, if it is stored and has
// them; a stored one that cannot be read is an error.
DatasetResult<std::optional<std::vector<std::uint32_t>>> leiden_labels(const store::dataset::Dataset& ds) {
  auto col = result::map_column_if_stored(ds, "leiden", std::nullopt);
  if (!col) return fail(std::move(col.error()));
  if (!*col) return std::optional<std::vector<std::uint32_t>>();
  return column::to_u32_codes((*col)->data);
}

// A node of an unordered_map of numbers (its link and pair, as the allocator rounds it) and
// its share of the buckets: as many as entries, up to twice that after a rehash, with the
// old buckets still held while it runs.
constexpr std::uint64_t kMapEntryBytes = 32 + 3 * sizeof(void*);

// The most bytes an ID's text takes: each byte that is not UTF-8 becomes U+FFFD (three
// bytes), a number at most 20 digits and a sign; and the string's own record.
std::uint64_t longest_id_text(const store::ids::IdColumn& ids) {
  if (ids.type != store::schema::IdType::Utf8) return 21 + sizeof(std::string);
  const auto offsets = ids.offsets.values();
  std::uint64_t longest = 0;
  for (std::size_t i = 1; i < offsets.size(); ++i)
    if (offsets[i] > offsets[i - 1]) longest = std::max(longest, offsets[i] - offsets[i - 1]);
  return 3 * longest + 1 + sizeof(std::string);
}

CommunityComparison compare_communities(std::span<const std::uint32_t> older, std::span<const std::uint32_t> newer,
                                        std::span<const std::uint32_t> match) {
  CommunityComparison c;
  c.older_top = top_labels(older);
  c.newer_top = top_labels(newer);
  const std::size_t rows = c.older_top.size() + 1, cols = c.newer_top.size() + 1;
  c.cross_counts.assign(rows * cols, 0);
  auto position = [](std::span<const std::uint32_t> top, std::uint32_t label) {
    return static_cast<std::size_t>(std::find(top.begin(), top.end(), label) - top.begin());
  };
  std::vector<std::uint32_t> a, b;
  a.reserve(match.size());
  b.reserve(match.size());
  for (std::uint32_t i = 0; i < match.size(); ++i) {
    if (match[i] == kNone) continue;
    const std::uint32_t la = match[i] < older.size() ? older[match[i]] : kNone;
    const std::uint32_t lb = i < newer.size() ? newer[i] : kNone;
    a.push_back(la);
    b.push_back(lb);
    ++c.cross_counts[position(c.older_top, la) * cols + position(c.newer_top, lb)];
  }
  c.nmi = community::nmi(a, b);
  return c;
}

std::vector<StatChange> stat_changes(const store::dataset::Dataset& earlier, const store::dataset::Dataset& newer) {
  const auto olds = result::list(earlier.path, earlier.manifest.dataset_id);
  const auto news = result::list(newer.path, newer.manifest.dataset_id);
  std::vector<StatChange> out;
  for (const result::Meta& o : olds) {
    const auto n = std::find_if(news.begin(), news.end(), [&](const result::Meta& m) { return m.name == o.name; });
    if (n == news.end()) continue;
    for (const auto& [name, stat] : o.stats)
      if (const auto s = n->stats.find(name); s != n->stats.end())
        out.push_back(StatChange{fmt::format("{}/{}", o.name, name), stat.value, s->second.value});
  }
  return out;
}

}  // namespace

std::uint32_t match_node_by_id(const store::dataset::Dataset& earlier, const store::dataset::Dataset& current,
                               std::uint32_t v) {
  const std::string text = store::ids::node_id_text(current, v);
  return store::ids::find_node(earlier.node_id_column, earlier.node_sorted.values(), text).value_or(kNone);
}

std::vector<std::uint32_t> match_nodes(const store::dataset::Dataset& earlier, const store::dataset::Dataset& newer) {
  return determinism::parallel_map<std::uint32_t>(newer.node_count(), [&](std::size_t i) {
    return match_node_by_id(earlier, newer, static_cast<std::uint32_t>(i));
  });
}

std::vector<double> in_degree_z(const store::dataset::Dataset& ds, store::dataset::DegreeKind kind) {
  const auto n = static_cast<std::uint32_t>(ds.node_count());
  const auto in_degree = [&](const store::dataset::Dataset& d, std::uint32_t v) { return store::dataset::degree(d, kind, v); };
  const double count = n == 0 ? 1.0 : static_cast<double>(n);
  double sum = 0.0;
  for (std::uint32_t v = 0; v < n; ++v) sum += static_cast<double>(in_degree(ds, v));
  const double mean = sum / count;
  double sq = 0.0;
  for (std::uint32_t v = 0; v < n; ++v) {
    const double d = static_cast<double>(in_degree(ds, v)) - mean;
    sq += d * d;
  }
  const double spread = std::max(std::sqrt(sq / count), 1e-12);
  std::vector<double> z(n);
  for (std::uint32_t v = 0; v < n; ++v) z[v] = (static_cast<double>(in_degree(ds, v)) - mean) / spread;
  return z;
}

std::vector<std::uint32_t> top_labels(std::span<const std::uint32_t> labels) {
  std::unordered_map<std::uint32_t, std::uint64_t> counts;
  for (std::uint32_t l : labels) ++counts[l];
  std::vector<std::pair<std::uint32_t, std::uint64_t>> order(counts.begin(), counts.end());
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < order.size() && i < 10; ++i) out.push_back(order[i].first);
  return out;
}

std::uint64_t comparison_bytes(const store::dataset::Dataset& earlier, const store::dataset::Dataset& newer) {
  const std::uint64_t older_nodes = earlier.node_count(), newer_nodes = newer.node_count();
  const std::uint64_t older_edges = earlier.edge_count(), newer_edges = newer.edge_count();
  const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return sizeof(std::uint32_t) * newer_nodes                                    // match
         + threads * longest_id_text(newer.node_id_column)                       // an ID's text on each thread
         + sizeof(std::uint64_t) * (older_edges + 2 * newer_edges)               // older keys, mapped, newer keys
         + sizeof(std::uint64_t) * ((newer_edges + 63) / 64)                     // kept edges
         + sizeof(double) * (older_nodes + newer_nodes)                          // z-scores
         + sizeof(NodeChange) * std::min(older_nodes, newer_nodes)               // changes of matched nodes
         + sizeof(std::uint32_t) * newer_nodes;                                  // ID ranks
}

std::uint64_t label_bytes(std::uint64_t nodes) {
  // A stored column is read in place into one label a node.
  return sizeof(std::uint32_t) * nodes;
}

std::uint64_t community_bytes(std::span<const std::uint32_t> older, std::span<const std::uint32_t> newer,
                              std::uint64_t matched) {
  // Labels are group numbers: a version has no more distinct ones than its largest and
  // the none label, nor more than it has nodes.
  const auto distinct = [](std::span<const std::uint32_t> labels) {
    std::uint64_t top = 0;
    for (std::uint32_t l : labels)
      if (l != kNone) top = std::max<std::uint64_t>(top, std::uint64_t{l} + 1);
    return std::min<std::uint64_t>(top + 1, labels.size());
  };
  const std::uint64_t a = distinct(older), b = distinct(newer);
  // The labels of the matched nodes in pairs; one version's label counts at a time and
  // their order; the joint counts and both marginal counts of the matched pairs.
  return 2 * sizeof(std::uint32_t) * newer.size()
         + (kMapEntryBytes + sizeof(std::pair<std::uint32_t, std::uint64_t>)) * std::max(a, b)
         + kMapEntryBytes * (std::min(matched, a * b) + std::min(matched, a) + std::min(matched, b));
}

DatasetResult<RevisionDiff> compare_revisions(const store::dataset::Dataset& earlier,
                                              const store::dataset::Dataset& newer, const std::atomic<bool>* cancel,
                                              const budget::SharedBudget& memory) {
  const std::string label = fmt::format("the comparison of {} with {}", earlier.path.filename().string(),
                                        newer.path.filename().string());
  const auto refused = [](const DatasetError& e) {
    return DatasetError::admission(e.message() + "; run it where more memory is free");
  };
  auto held = budget::MemoryBudget::admit(memory, comparison_bytes(earlier, newer), label);
  if (!held) return fail(refused(held.error()));
  RevisionDiff d;
  const std::vector<std::uint32_t> match = match_nodes(earlier, newer);
  if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
  const auto matched = static_cast<std::uint64_t>(std::count_if(match.begin(), match.end(), [](std::uint32_t m) { return m != kNone; }));

  // Pairs keep their order only when both versions are directed: a version without
  // directions can say no more of a pair than which two nodes it joins.
  const bool ordered = earlier.directed() && newer.directed();
  const std::vector<std::uint64_t> old_keys = sorted_unique(pair_keys(earlier, ordered));
  d.older_pairs = old_keys.size();
  const auto src = newer.src.values(), dst = newer.dst.values();
  std::vector<std::uint64_t> mapped = determinism::parallel_map<std::uint64_t>(newer.edge_count(), [&](std::size_t e) {
    const std::uint32_t s = match[store::csr::index_below(src[e], match.size())],
                        t = match[store::csr::index_below(dst[e], match.size())];
    return s == kNone || t == kNone ? kNoKey : key(s, t, ordered);
  });
  d.kept_edges = view::build_bits(newer.edge_count(), [&](std::uint64_t b, std::uint64_t e) {
    std::uint64_t word = 0;
    for (std::uint64_t i = b; i < e; ++i) word |= std::uint64_t{holds(old_keys, mapped[i])} << (i - b);
    return word;
  });
  if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());

  d.newer_pairs = sorted_unique(pair_keys(newer, ordered)).size();
  const std::vector<std::uint64_t> mapped_unique = sorted_unique(std::move(mapped));
  const auto common = static_cast<std::uint64_t>(std::count_if(
      mapped_unique.begin(), mapped_unique.end(), [&](std::uint64_t k) { return holds(old_keys, k); }));

  // One measure on both sides: a directed version's in-degree set against an undirected
  // one's degree would show a node whose edges did not change as moving.
  d.degree = ordered ? store::dataset::DegreeKind::In : store::dataset::DegreeKind::Total;
  const auto degree = [&](const store::dataset::Dataset& ds, std::uint32_t v) { return store::dataset::degree(ds, d.degree, v); };
  const std::vector<double> z_old = in_degree_z(earlier, d.degree), z_new = in_degree_z(newer, d.degree);
  std::vector<NodeChange> changes;
  changes.reserve(matched);
  for (std::uint32_t i = 0; i < match.size(); ++i)
    if (match[i] != kNone)
      changes.push_back(NodeChange{z_new[i] - z_old[match[i]], degree(earlier, match[i]), degree(newer, i), i});
  // Equal moves go by node ID: the newer version's numbering is the order its file named them.
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(newer);
  std::sort(changes.begin(), changes.end(), [&](const NodeChange& x, const NodeChange& y) {
    return determinism::ranks_before(x.delta_z, rank[x.node], y.delta_z, rank[y.node]);
  });
  // A rising node gained edges and standing, a falling one lost both; a node whose degree
  // did not move, or moved against its standing, is in neither list.
  for (auto it = changes.begin(); it != changes.end() && d.rising.size() < 25; ++it)
    if (it->delta_z > 0.0 && it->newer_in_degree > it->older_in_degree) d.rising.push_back(*it);
  for (auto it = changes.rbegin(); it != changes.rend() && d.falling.size() < 25; ++it)
    if (it->delta_z < 0.0 && it->newer_in_degree < it->older_in_degree) d.falling.push_back(*it);

  // A stored community result is read whole; two are compared.
  for (const store::dataset::Dataset* ds : {&earlier, &newer})
    if (result::stored(ds->path, "leiden"))
      if (auto grown = held->grow_to(held->bytes() + label_bytes(ds->node_count()), label); !grown)
        return fail(refused(grown.error()));
  const auto old_labels = leiden_labels(earlier);
  if (!old_labels) return fail(old_labels.error());
  const auto new_labels = leiden_labels(newer);
  if (!new_labels) return fail(new_labels.error());
  if (*old_labels && *new_labels) {
    if (auto grown = held->grow_to(held->bytes() + community_bytes(**old_labels, **new_labels, matched), label);
        !grown)
      return fail(refused(grown.error()));
    d.community = compare_communities(**old_labels, **new_labels, match);
  }
  d.stats = stat_changes(earlier, newer);

  d.older_nodes = earlier.node_count();
  d.newer_nodes = newer.node_count();
  d.nodes_added = d.newer_nodes - matched;
  d.nodes_removed = d.older_nodes - matched;
  d.pairs_added = d.newer_pairs - common;
  d.pairs_removed = d.older_pairs - common;
  return d;
}

}  // namespace zorva::analysis::diff
