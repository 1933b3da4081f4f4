/*
 * Computes node and edge attributes on demand and tells which block a topology planted a node in.
 * Each record draws from a stream of its own, so records can be made in any order or in parallel.
 * Within a record the order of the draws is part of the result: adding, removing or moving one
 * changes the values drawn after it.
 */
#include "attributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorva/base/rng.h"
#include "edges.h"
#include "random.h"

namespace zorva::gen {

namespace {

constexpr std::size_t kRegionWidth = 10;  // "region-000"

// All 1000 names, built at compile time, so the views region_name gives stay valid for the whole
// program. An entry is exactly 10 bytes with no terminating zero; 47 becomes "region-047".
struct RegionNames {
  char text[1000][kRegionWidth];
  constexpr RegionNames() : text{} {
    for (int r = 0; r < 1000; ++r) {
      const char prefix[] = "region-";
      for (int i = 0; i < 7; ++i) text[r][i] = prefix[i];
      text[r][7] = static_cast<char>('0' + r / 100);
      text[r][8] = static_cast<char>('0' + r / 10 % 10);
      text[r][9] = static_cast<char>('0' + r % 10);
    }
  }
};
constexpr RegionNames kRegions;

// An absent value uses one draw and a present one two, so one field's absence shifts the draws of
// the fields after it.
std::optional<double> present(rng::Xoshiro256& s, double threshold) {
  if (s.uniform() < threshold) return std::nullopt;
  return s.uniform();
}

}  // namespace

std::string_view region_name(std::uint16_t region) { return {kRegions.text[region % 1000], kRegionWidth}; }

std::optional<std::string_view> AttrRecord::kind_text() const {
  if (!kind) return std::nullopt;
  return kKinds[*kind];
}

std::optional<std::string_view> AttrRecord::region_text() const {
  if (!region) return std::nullopt;
  return region_name(*region);
}

AttrRecord node_properties(std::uint64_t seed, std::uint64_t salt, std::uint64_t index, bool with_label) {
  rng::Xoshiro256 s(rng::mix_seed(seed ^ salt, index));
  AttrRecord r;
  if (auto u = present(s, 0.02)) r.weight = *u * 9.9 + 0.1;
  if (auto u = present(s, 0.02)) r.score = *u;
  if (auto u = present(s, 0.02)) r.x2 = (*u - 0.5) * 200;
  // The draw is below 1, so the logarithm's argument stays above 0 and the result finite.
  if (auto u = present(s, 0.02)) r.x3 = -10 * std::log(1 - *u);
  // Cubing favours the first kinds: a draw of 0.5 gives 0.125 * 12 = 1.5, hence kind 1.
  if (auto v = present(s, 0.01)) r.kind = static_cast<std::uint8_t>(static_cast<std::uint64_t>(((*v * *v) * *v) * 12) % 12);
  if (s.uniform() >= 0.01) r.region = static_cast<std::uint16_t>(s.below(1000));
  // The label's draws come last, so asking for a label leaves the attributes unchanged.
  if (!with_label) return r;

  char* out = r.label_bytes.data();
  std::size_t len = 0;
  const char entity[] = "Entity ";
  std::memcpy(out, entity, 7);
  len = 7;
  char digits[20];
  int nd = 0;
  std::uint64_t v = index;
  // Runs at least once, so index 0 still gets its digit; the digits come out last first and are
  // copied back reversed.
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (nd) out[len++] = digits[--nd];
  for (;;) {
    // Redrawn on each pass, from 50 to 77. A word is added only while len is at most 76 and takes
    // at most 8 bytes with its space, so a label ends by byte 84, within the 88 of label_bytes.
    const std::uint64_t bound = s.below(28) + 50;
    if (len >= bound) break;
    const std::string_view word = kLabelWords[s.below(10)];
    out[len++] = ' ';
    std::memcpy(out + len, word.data(), word.size());
    len += word.size();
  }
  r.label_size = static_cast<std::uint8_t>(len);
  return r;
}

std::int64_t GeneratorParams::planted_block(std::uint64_t x) const {
  const std::uint64_t n = nodes;
  const std::uint64_t cs = std::max<std::uint64_t>(community_size, 1);
  switch (topology) {
    case Topology::Mixed: {
      // With 100,000 nodes and communities of 1000, the last 5000 nodes get -1 and the others
      // cycle through 95 blocks, so node 100 is in block 5.
      const std::uint64_t left_out = n / 20;
      if (x >= n - left_out) return -1;
      return static_cast<std::int64_t>(x % std::max<std::uint64_t>((n - left_out) / cs, 1));
    }
    case Topology::Sbm: return static_cast<std::int64_t>(x % std::max<std::uint64_t>(n / cs, 1));
    case Topology::Dense:
    case Topology::SccChain: return static_cast<std::int64_t>(x / cs);
    case Topology::CorePeriphery: return x < std::max<std::uint64_t>(n / 40, 2) ? 1 : 0;
    case Topology::BowTie: return BowTie(n).region_of(x);
    case Topology::Bipartite: return x >= std::max<std::uint64_t>(n / 3, 1) ? 1 : 0;
    case Topology::Temporal: return static_cast<std::int64_t>(x / TemporalCommunities(n, community_size).size);
    case Topology::Hubs:
    case Topology::Chain:
    case Topology::Grid:
    case Topology::Dag:
    case Topology::Isolates: return 0;
  }
  return 0;
}

}  // namespace zorva::gen
