#pragma once
// The parameters of one synthetic graph. The endpoint rules, the attributes, the file
// writers and the direct bundle build read nothing else, so one record always gives the
// same graph.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zorva/base/json/codec.h"
#include "zorva/base/json/describe.h"
#include "zorva/base/json/value.h"

namespace zorva::gen {

// The endpoint rule; numbered in this order from 0.
enum class Topology : std::uint8_t {
  Mixed, Sbm, Hubs, Chain, Grid, Dense, Dag, SccChain, Isolates, CorePeriphery, BowTie, Bipartite, Temporal,
};

// The names on the command line and in JSON, by number.
constexpr auto describe(json::Tag<Topology>) {
  using T = Topology;
  return json::enumeration<T>(
      "Topology", json::variant(T::Mixed, "mixed"), json::variant(T::Sbm, "sbm"), json::variant(T::Hubs, "hubs"),
      json::variant(T::Chain, "chain"), json::variant(T::Grid, "grid"), json::variant(T::Dense, "dense"),
      json::variant(T::Dag, "dag"), json::variant(T::SccChain, "scc-chain"), json::variant(T::Isolates, "isolates"),
      json::variant(T::CorePeriphery, "core-periphery"), json::variant(T::BowTie, "bow-tie"),
      json::variant(T::Bipartite, "bipartite"), json::variant(T::Temporal, "temporal"));
}
inline std::string_view topology_name(Topology t) { return json::text_of(t); }

struct GeneratorParams {
  Topology topology = Topology::Mixed;
  std::uint64_t nodes = 100000;
  std::uint64_t edges = 300000;
  std::uint64_t seed = 1;
  std::uint64_t community_size = 1000;
  double mixing = 0.05;
  bool properties = true;         // the bundle format stores node and edge properties
  bool explicit_edge_ids = false;  // the bundle format stores edge IDs
  bool directed = true;

  // The block the topology planted node x in (no random draw); -1 for the nodes "mixed"
  // leaves out of every edge.
  std::int64_t planted_block(std::uint64_t x) const;

  bool operator==(const GeneratorParams&) const = default;
};

// The JSON form: {"community_size", "directed", "edges", "explicit_edge_ids", "mixing",
// "nodes", "properties", "seed", "topology"} (keys in byte order; a non-finite mixing as null).
json::Value params_json(const GeneratorParams& p);

}  // namespace zorva::gen
