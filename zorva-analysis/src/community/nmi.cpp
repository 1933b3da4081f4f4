/*
 * Counts codes and code pairs over the positions grouped on both sides, then divides twice the
 * mutual information by the sum of the two entropies, so the names given to the communities don't
 * matter.
 */
#include "community/nmi.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zorva::analysis::community {

namespace {

constexpr std::uint32_t kNone = 4294967295u;

// Only codes that were met have an entry, so p is above 0 and the logarithm finite.
double entropy(const std::unordered_map<std::uint32_t, double>& counts, double n) {
  double h = 0.0;
  for (const auto& [code, c] : counts) {
    const double p = c / n;
    h -= p * std::log(p);
  }
  return h;
}

}  // namespace

double nmi(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second) {
  const std::size_t len = std::min(first.size(), second.size());
  std::unordered_map<std::uint64_t, double> joint;
  std::unordered_map<std::uint32_t, double> ca, cb;
  double n = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint32_t a = first[i], b = second[i];
    if (a == kNone || b == kNone) continue;
    joint[std::uint64_t{a} << 32 | b] += 1.0;
    ca[a] += 1.0;
    cb[b] += 1.0;
    n += 1.0;
  }
  if (n == 0.0) return 1.0;
  const double ha = entropy(ca, n), hb = entropy(cb, n);
  if (ha + hb == 0.0) return 1.0;
  double mi = 0.0;
  for (const auto& [key, c] : joint) {
    const double a = ca[static_cast<std::uint32_t>(key >> 32)], b = cb[static_cast<std::uint32_t>(key)];
    // For two identical halves of four positions, both pairs have c = 2 and a = b = 2, adding 0.5
    // * ln 2 each; both entropies are ln 2 too, giving 1.0.
    mi += c / n * std::log(c * n / (a * b));
  }
  return 2.0 * mi / (ha + hb);
}

std::uint64_t nmi_bytes(std::uint64_t len) {
  constexpr std::uint64_t kNode = 24, kBuckets = 2 * sizeof(void*);
  return len * 3 * (kNode + kBuckets);
}

}  // namespace zorva::analysis::community
