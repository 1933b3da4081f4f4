#include "zorva/analysis/query/links.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "query/common.h"

#include "zorva/store/dataset.h"

namespace zorva::analysis::query {

namespace {
struct Neighbour {
  std::uint32_t node;
  store::csr::RowBounds row;
};
struct Score {
  double aa = 0.0;
  double ra = 0.0;
  std::uint32_t common = 0;
};
}  // namespace

std::uint64_t two_hop_bytes(const Dataset& d, std::uint32_t u, std::uint64_t budget) {
  if (u >= d.node_count()) return 0;
  const auto& sym = d.sym_projection;
  const auto own = store::csr::Indices(store::csr::row_of(sym.neighbours.values(), sym.bounds(u)), d.node_count());
  std::uint64_t named = 0;
  for (const std::uint32_t w : own) named += sym.bounds(w).size();
  const std::uint64_t scored = std::min({named, budget, d.node_count()});
  // A map's slots grow at half full to twice as many, both held meanwhile: six a score;
  // then each score as a candidate.
  return own.size() * sizeof(Neighbour) + scored * (6 * (sizeof(std::uint32_t) + sizeof(Score)) + sizeof(LinkCandidate));
}

DatasetResult<CandidateSet> two_hop_candidates(const Dataset& d, std::uint32_t u, std::uint64_t k,
                                               std::uint64_t budget) {
  if (auto ok = detail::check_node(d, u); !ok) return fail(std::move(ok.error()));
  const auto& sym = d.sym_projection;
  const std::uint64_t n = d.node_count();
  const auto own = store::csr::row_of(sym.neighbours.values(), sym.bounds(u));
  // Each neighbour's row is read once: the order, the work counted and the walk all use
  // those bounds, whatever the offsets read later.
  std::vector<Neighbour> order;
  order.reserve(own.size());
  for (const std::uint32_t w : store::csr::Indices(own, n)) order.push_back({w, sym.bounds(w)});
  std::stable_sort(order.begin(), order.end(), [&](const Neighbour& a, const Neighbour& b) {
    return a.row.size() != b.row.size() ? a.row.size() < b.row.size() : store::dataset::id_before(d, a.node, b.node);
  });

  detail::NodeMap<Score> scores;
  CandidateSet out;
  std::uint64_t work = 0;
  for (const Neighbour& w : order) {
    const std::uint64_t deg = w.row.size();
    work += deg;
    if (work > budget) {
      out.truncated = true;
      break;
    }
    const double a = 1.0 / std::max(std::log(static_cast<double>(deg)), std::numeric_limits<double>::min());
    const double r = 1.0 / static_cast<double>(deg);
    for (std::uint32_t x : store::csr::Indices(store::csr::row_of(sym.neighbours.values(), w.row), n)) {
      if (x == u || std::binary_search(own.begin(), own.end(), x)) continue;
      Score& s = scores[x];
      s.aa += a;
      s.ra += r;
      s.common += 1;
    }
  }

  std::vector<LinkCandidate> all;
  all.reserve(scores.size());
  scores.for_each([&](std::uint32_t x, const Score& s) { all.push_back({x, s.aa, s.ra, s.common}); });
  auto better = [&](const LinkCandidate& a, const LinkCandidate& b) {
    return detail::ranks_before(d, a.adamic_adar, a.node, b.adamic_adar, b.node);
  };
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(k, all.size()));
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), better);
  all.resize(keep);
  out.candidates = std::move(all);
  return out;
}

namespace {

// An undirected edge has no side: every direction finds each of the node's edges once (a
// loop, on both of its lists, too), in ascending edge index, so neither the page nor its
// order tells which end the file wrote first. Both lists hold their edges in ascending
// index, so the page is a merge of the two.
NeighbourPage undirected_page(const Dataset& d, std::uint32_t node, std::uint64_t start, std::uint64_t count) {
  const auto out_row = d.out_index.row(node), in_row = d.in_index.row(node);
  const store::csr::Indices on = out_row.nodes, oe = out_row.edges, in = in_row.nodes, ie = in_row.edges;
  NeighbourPage page;
  page.start = start;
  std::uint64_t loops = 0;
  for (const std::uint32_t v : on) loops += v == node ? 1 : 0;
  page.total = on.size() + in.size() - loops;
  std::size_t i = 0, j = 0;
  for (std::uint64_t p = 0; p < page.total && page.entries.size() < count && (i < on.size() || j < in.size()); ++p) {
    NeighbourEntry e;
    if (j == in.size() || (i < on.size() && oe[i] <= ie[j])) {
      e = {on[i], oe[i], true};
      if (j < in.size() && ie[j] == oe[i]) ++j;  // the loop's other list
      ++i;
    } else {
      e = {in[j], ie[j], true};
      ++j;
    }
    if (p >= start) page.entries.push_back(e);
  }
  return page;
}

}  // namespace

DatasetResult<NeighbourPage> neighbours_page(const Dataset& d, std::uint32_t node, NeighbourDirection dir,
                                             std::uint64_t start, std::uint64_t count) {
  if (auto ok = detail::check_node(d, node); !ok) return fail(std::move(ok.error()));
  if (!d.directed()) return undirected_page(d, node, start, count);
  store::csr::Indices on, oe, in, ie;
  if (dir != NeighbourDirection::In) {
    auto row = d.out_index.row(node);
    on = row.nodes;
    oe = row.edges;
  }
  if (dir != NeighbourDirection::Out) {
    auto row = d.in_index.row(node);
    in = row.nodes;
    ie = row.edges;
  }
  NeighbourPage page;
  page.total = on.size() + in.size();
  page.start = start;
  const std::uint64_t end = start < page.total ? start + std::min(count, page.total - start) : start;
  for (std::uint64_t p = start; p < end; ++p) {
    if (p < on.size())
      page.entries.push_back({on[p], oe[p], true});
    else
      page.entries.push_back({in[p - on.size()], ie[p - on.size()], false});
  }
  return page;
}

}  // namespace zorva::analysis::query
