#include "zorva/control-api/agent/ranking.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace zorva::agent::query {

namespace {

// IEEE 754 totalOrder on the bits: a signed key whose order is the values' order.
std::int64_t total_order_key(double v) {
  std::int64_t bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

struct Selector {
  std::span<Candidate> c;
  bool ascending;

  bool before(std::size_t a, std::size_t b) const { return ranks_before(c[a], c[b], ascending); }
  void sort_small(std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo + 1; i < hi; ++i)
      for (std::size_t j = i; j > lo && before(j, j - 1); --j) std::swap(c[j], c[j - 1]);
  }
  std::size_t median_of_three(std::size_t a, std::size_t b, std::size_t d) const {
    if (before(a, b)) return before(b, d) ? b : (before(a, d) ? d : a);
    return before(a, d) ? a : (before(b, d) ? d : b);
  }
  // The median of the medians of groups of five, gathered at the front of [lo, hi).
  std::size_t median_of_medians(std::size_t lo, std::size_t hi) {
    std::size_t m = lo;
    for (std::size_t g = lo; g < hi; g += 5) {
      std::size_t e = std::min(g + 5, hi);
      sort_small(g, e);
      std::swap(c[m++], c[g + (e - g) / 2]);
    }
    std::size_t mid = lo + (m - lo) / 2;
    select(lo, m, mid);
    return mid;
  }
  // Elements before the pivot's place rank before it; the pivot ends at the returned index.
  std::size_t partition(std::size_t lo, std::size_t hi, std::size_t pivot) {
    std::swap(c[pivot], c[hi - 1]);
    std::size_t store = lo;
    for (std::size_t i = lo; i + 1 < hi; ++i)
      if (before(i, hi - 1)) std::swap(c[i], c[store++]);
    std::swap(c[store], c[hi - 1]);
    return store;
  }
  void select(std::size_t lo, std::size_t hi, std::size_t nth) {
    int bad_rounds = 0;
    while (hi - lo > 16) {
      const std::size_t size = hi - lo;
      // Pivots that keep leaving most candidates on one side fall back to the median of
      // medians, which bounds the work linearly.
      std::size_t pivot = bad_rounds > 2 ? median_of_medians(lo, hi) : median_of_three(lo, lo + size / 2, hi - 1);
      std::size_t m = partition(lo, hi, pivot);
      if (m == nth) return;
      if (nth < m) {
        hi = m;
      } else {
        lo = m + 1;
      }
      bad_rounds = hi - lo > size / 4 * 3 ? bad_rounds + 1 : 0;
    }
    sort_small(lo, hi);
  }
};

}  // namespace

bool ranks_before(const Candidate& a, const Candidate& b, bool ascending) {
  const std::int64_t ka = total_order_key(a.value), kb = total_order_key(b.value);
  if (ka != kb) return ascending ? ka < kb : ka > kb;
  return a.node < b.node;
}

void select_top_k(std::span<Candidate> candidates, std::size_t last, bool ascending) {
  if (last + 1 >= candidates.size()) return;
  Selector{candidates, ascending}.select(0, candidates.size(), last);
}

}  // namespace zorva::agent::query
