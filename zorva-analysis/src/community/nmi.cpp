#include "zorva/analysis/community/nmi.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zorva::analysis::community {

namespace {

constexpr std::uint32_t kNone = 4294967295u;

double entropy(const std::unordered_map<std::uint32_t, double>& counts, double n) {
  double h = 0.0;
  for (const auto& [code, c] : counts) h -= (c / n) * std::log(c / n);
  return h;
}

}  // namespace

double nmi(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const std::size_t len = std::min(a.size(), b.size());
  std::unordered_map<std::uint64_t, double> joint;
  std::unordered_map<std::uint32_t, double> ca, cb;
  double n = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    if (a[i] == kNone || b[i] == kNone) continue;
    joint[(std::uint64_t{a[i]} << 32) | b[i]] += 1.0;
    ca[a[i]] += 1.0;
    cb[b[i]] += 1.0;
    n += 1.0;
  }
  if (n == 0.0) return 1.0;
  const double h = entropy(ca, n) + entropy(cb, n);
  if (h == 0.0) return 1.0;
  double mi = 0.0;
  for (const auto& [key, c] : joint) {
    const double x = ca.at(static_cast<std::uint32_t>(key >> 32)), y = cb.at(static_cast<std::uint32_t>(key));
    mi += (c / n) * std::log(c * n / (x * y));
  }
  return 2.0 * mi / h;
}

}  // namespace zorva::analysis::community
