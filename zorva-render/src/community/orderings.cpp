/*
 * Turns a graph into a linear node order that puts connected nodes near each other. One routine
 * takes a dense weight matrix and sorts by an eigenvector, the other takes adjacency lists and
 * walks them breadth first. Both answer with the identity order and a true flag when the input is
 * over its size limit, and the matrix routine also does so when the weights are too few for n.
 */
#include "zorva/render/community/orderings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <numeric>

namespace zorva::render::community {
namespace {

std::vector<std::uint64_t> identity(std::uint64_t n) {
  std::vector<std::uint64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  return order;
}

// IEEE 754 total order as an integer key: -0 sorts before +0.
std::int64_t total_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // For negatives the lower 63 bits are flipped so that a larger magnitude sorts lower: -0 becomes
  // -1 while +0 stays 0. NaN gets a fixed place too, which keeps the sort comparison consistent.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

}  // namespace

Ordering spectral_order(std::span<const double> weights, std::uint64_t n) {
  if (n < 3) return {identity(n), false};
  // Dividing avoids overflow in n * n, and n is at least 3 here.
  if (n > kSpectralOrderLimit || weights.size() / n < n) return {identity(n), true};
  const std::size_t m = static_cast<std::size_t>(n);
  std::vector<double> sym(m * m, 0.0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t k = 0; k < m; ++k)
      if (i != k) sym[i * m + k] = weights[i * m + k] + weights[k * m + i];
  // For nonnegative weights, the square roots of the row sums form the leading eigenvector of the
  // normalised matrix. It carries no ordering, so it is removed in each iteration.
  std::vector<double> scale(m, 0.0), trivial(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    double d = 0.0;
    for (std::size_t k = 0; k < m; ++k) d += sym[i * m + k];
    scale[i] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
    trivial[i] = std::sqrt(d);
  }
  const double tn = std::max(norm(trivial), 1e-300);
  for (double& u : trivial) u /= tn;
  // The normalised matrix D^-1/2 S D^-1/2, formed once.
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t k = 0; k < m; ++k) sym[i * m + k] = sym[i * m + k] * scale[i] * scale[k];
  std::vector<double> x(m), y(m);
  for (std::size_t i = 0; i < m; ++i) x[i] = static_cast<double>((7919 * static_cast<std::uint64_t>(i)) % 101) / 101.0 - 0.5;
  for (int iteration = 0; iteration < 500; ++iteration) {
    for (std::size_t i = 0; i < m; ++i) {
      double s = 0.0;
      const double* row = &sym[i * m];
      for (std::size_t k = 0; k < m; ++k) s += row[k] * x[k];
      // Adding x shifts the eigenvalues from [-1, 1] to [0, 2], so a strongly negative one cannot
      // dominate the iteration.
      y[i] = x[i] + s;
    }
    double c = 0.0;
    for (std::size_t i = 0; i < m; ++i) c += y[i] * trivial[i];
    for (std::size_t i = 0; i < m; ++i) y[i] -= c * trivial[i];
    const double yn = std::max(norm(y), 1e-300);
    for (std::size_t i = 0; i < m; ++i) x[i] = y[i] / yn;
  }
  std::vector<std::int64_t> key(m);
  for (std::size_t i = 0; i < m; ++i) key[i] = total_key(x[i] * scale[i]);
  std::vector<std::uint64_t> order = identity(n);
  // Equal keys keep ascending index order, so the result is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return key[a] < key[b]; });
  return {std::move(order), false};
}

Ordering rcm_order(std::span<const std::vector<std::uint64_t>> adjacency) {
  const std::size_t n = adjacency.size();
  if (n > kRcmOrderLimit) return {identity(n), true};
  auto by_degree = [&](std::uint64_t a, std::uint64_t b) {
    const auto da = adjacency[a].size(), db = adjacency[b].size();
    return da != db ? da < db : a < b;
  };
  std::vector<std::uint64_t> starts = identity(n);
  // Each component is entered at its unvisited node of lowest degree.
  std::sort(starts.begin(), starts.end(), by_degree);
  std::vector<char> visited(n, 0);
  std::vector<std::uint64_t> visit;
  visit.reserve(n);
  std::deque<std::uint64_t> queue;
  std::vector<std::uint64_t> fresh;
  for (std::uint64_t s : starts) {
    if (visited[s]) continue;
    visited[s] = 1;
    queue.push_back(s);
    while (!queue.empty()) {
      const std::uint64_t v = queue.front();
      queue.pop_front();
      visit.push_back(v);
      fresh.clear();
      for (std::uint64_t w : adjacency[v])
        if (w < n && !visited[w]) fresh.push_back(w);
      std::sort(fresh.begin(), fresh.end(), by_degree);
      // by_degree breaks ties by index, so repeated neighbours are adjacent after the sort and
      // unique removes them.
      fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
      for (std::uint64_t w : fresh) {
        // Marking on entry to the queue, not on leaving it, keeps a node from being queued twice.
        visited[w] = 1;
        queue.push_back(w);
      }
    }
  }
  std::reverse(visit.begin(), visit.end());
  return {std::move(visit), false};
}

}  // namespace zorva::render::community
