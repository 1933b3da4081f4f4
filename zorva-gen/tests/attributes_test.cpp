/*
 * Pins what the generator promises about attributes, planted blocks, IDs and the manifest. Value
 * ranges and repeatability are checked record by record, presence rates over a large sample, and
 * the JSON documents as exact text. An edit that changes a default, a key or the key order
 * therefore fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "zorva/base/json.h"
#include "zorva/gen/params.h"
#include "attributes.h"
#include "declarations.h"

namespace zorva::gen {
namespace {

TEST(Attributes, RecordsDependOnSeedSaltAndIndexOnly) {
  for (std::uint64_t k = 0; k < 2000; ++k) {
    const AttrRecord a = node_properties(9, kNodeSalt, k, true);
    const AttrRecord b = node_properties(9, kNodeSalt, k, true);
    ASSERT_EQ(a.label(), b.label());
    ASSERT_EQ(a.weight, b.weight);
    ASSERT_EQ(a.region, b.region);
    // Each value may be absent, so its range is tested only when it is there.
    ASSERT_TRUE(!a.weight || (*a.weight >= 0.1 && *a.weight < 10.0));
    ASSERT_TRUE(!a.score || (*a.score >= 0 && *a.score < 1));
    ASSERT_TRUE(!a.x2 || (*a.x2 >= -100 && *a.x2 < 100));
    ASSERT_TRUE(!a.x3 || *a.x3 >= 0);
    ASSERT_GE(a.label().size(), 50u);
    ASSERT_LE(a.label().size(), 84u);
    ASSERT_TRUE(a.label().starts_with("Entity " + std::to_string(k) + " ")) << a.label();
    if (auto r = a.region_text()) {
      ASSERT_EQ(r->size(), 10u);
      ASSERT_TRUE(r->starts_with("region-"));
      // "region-" takes 7 of the 10 characters, so the search from position 7 proves that the last
      // three are digits.
      ASSERT_EQ(r->find_first_not_of("0123456789", 7), std::string_view::npos);
    }
    const AttrRecord e = node_properties(9, kEdgeSalt, k, false);
    ASSERT_TRUE(e.label().empty());
  }
  // Node i and edge i differ; so do two seeds.
  int same_salt = 0, same_seed = 0;
  for (std::uint64_t k = 0; k < 100; ++k) {
    // Two absent weights also compare equal. With about 2% absent that is 0.02 * 0.02 = 0.04% of
    // pairs, so a chance match is possible and the limit is a small number, not zero.
    same_salt += node_properties(9, kNodeSalt, k, true).weight == node_properties(9, kEdgeSalt, k, false).weight;
    same_seed += node_properties(9, kNodeSalt, k, true).weight == node_properties(10, kNodeSalt, k, true).weight;
  }
  EXPECT_LT(same_salt, 5);
  EXPECT_LT(same_seed, 5);
}

TEST(Attributes, PresenceRatesAndKindSkew) {
  int weights = 0, kinds = 0, persons = 0;
  const int count = 100000;
  for (int k = 0; k < count; ++k) {
    const AttrRecord a = node_properties(1, kEdgeSalt, k, false);
    weights += a.weight.has_value();
    kinds += a.kind.has_value();
    // An empty optional never equals 0, so records without a kind are not counted here; the rate
    // below is taken over kinds, not over count.
    persons += a.kind == 0;
  }
  // The standard deviation of this rate is sqrt(0.98 * 0.02 / 100000) = 0.00044, so the tolerance
  // is nearly seven of them wide. The seed is fixed, so the result does not vary between runs.
  EXPECT_NEAR(weights / double(count), 0.98, 0.003);
  EXPECT_NEAR(kinds / double(count), 0.99, 0.002);
  // trunc(12 v^3) = 0 when v < (1/12)^(1/3) = 0.437.
  EXPECT_NEAR(persons / double(kinds), 0.4368, 0.01);
}

TEST(Attributes, PlantedBlocksFollowTheTopology) {
  struct Case {
    Topology t;
    std::uint64_t n, cs, x;
    std::int64_t block;
  };
  // Several cases sit on both sides of a boundary: nodes 94 and 95 of Mixed, 29 and 30 of BowTie,
  // 2 and 3 of Bipartite. Sbm and Dense tell interleaved from consecutive blocks: node 23 gives 23
  // % 10 = 3 in the first and 23 / 10 = 2 in the second.
  const Case cases[] = {
      {Topology::Mixed, 100, 10, 94, 94 % 9},   {Topology::Mixed, 100, 10, 95, -1},
      {Topology::Mixed, 100, 10, 99, -1},       {Topology::Sbm, 100, 10, 23, 3},
      {Topology::Dense, 100, 10, 23, 2},        {Topology::Dense, 100, 1, 23, 23},
      {Topology::SccChain, 100, 0, 23, 23},     {Topology::BowTie, 100, 10, 29, 0},
      {Topology::BowTie, 100, 10, 30, 1},       {Topology::BowTie, 100, 10, 90, 6},
      {Topology::Bipartite, 10, 10, 2, 0},      {Topology::Bipartite, 10, 10, 3, 1},
      {Topology::CorePeriphery, 100, 10, 1, 1}, {Topology::CorePeriphery, 100, 10, 2, 0},
      {Topology::Temporal, 1000, 100, 250, 2},  {Topology::Hubs, 100, 10, 7, 0},
  };
  for (const Case& c : cases) {
    GeneratorParams p;
    p.topology = c.t;
    p.nodes = c.n;
    p.community_size = c.cs;
    EXPECT_EQ(p.planted_block(c.x), c.block) << topology_name(c.t) << " x=" << c.x;
  }
}

TEST(Declarations, ParamsJsonAndNames) {
  GeneratorParams p;
  // Compares the whole text of default parameters, which fixes the defaults as well as the keys
  // and their order.
  EXPECT_EQ(json::to_text(params_json(p)),
            R"({"community_size":1000,"directed":true,"edges":300000,"explicit_edge_ids":false,"mixing":0.05,)"
            R"("nodes":100000,"properties":true,"seed":1,"topology":"mixed"})");
  p.topology = Topology::SccChain;
  p.mixing = std::numeric_limits<double>::quiet_NaN();
  const json::Value v = params_json(p);
  EXPECT_EQ(json::to_text(*v.find("topology")), R"("scc-chain")");
  EXPECT_EQ(json::to_text(*v.find("mixing")), "null");
  p.nodes = 1000;
  p.edges = 5000;
  // The dataset name drops the hyphen inside the topology name, so hyphens only separate its three
  // parts.
  EXPECT_EQ(dataset_name(p), "sccchain-1000-5000");
  p.topology = Topology::CorePeriphery;
  EXPECT_EQ(dataset_name(p), "coreperiphery-1000-5000");
  EXPECT_EQ(node_id(12).view(), "n0000000000000000000012");
  EXPECT_EQ(edge_id(7).view(), "e0000000000000000000007");
  // Zero padding makes text order follow numeric order; unpadded, "n9" would sort after "n10".
  EXPECT_LT(node_id(9).view(), node_id(10).view());
  // The highest index when the node count is at its limit of 2^32 - 1.
  EXPECT_EQ(node_id(4294967294ull).view(), "n0000000000004294967294");
}

TEST(Declarations, TableSetDocument) {
  const json::Value csv = write_manifest(true, "csv", "nodes.csv", "edges.csv");
  const json::Value jsonl = write_manifest(false, "jsonl", "nodes.jsonl", "edges.jsonl");
  for (const char* table : {"nodes", "edges"}) {
    EXPECT_EQ(json::to_text(*csv.find(table)->find("null_tokens")), R"([""])");
    EXPECT_EQ(json::to_text(*jsonl.find(table)->find("null_tokens")), "[]");
  }
  const json::Value& props = *csv.find("nodes")->find("properties");
  std::string keys;
  // Gathers the keys in iteration order, each followed by a space, so the comparison below checks
  // both the set and the order.
  for (const auto& [key, value] : props.as_object()) {
    keys += key + " ";
    EXPECT_EQ(value.find("field")->as_string(), key);
  }
  EXPECT_EQ(keys, "kind label planted_block region score weight x2 x3 ");
  EXPECT_EQ(json::to_text(*props.find("planted_block")), R"({"field":"planted_block","nullable":false,"type":"int64"})");
  EXPECT_EQ(json::to_text(*csv.find("edges")->find("roles")),
            R"({"time":{"semantics":"event","start":"time"},"type":"kind","weight":{"field":"weight","kind":"strength"}})");
  EXPECT_EQ(json::to_text(*csv.find("edges")->find("properties")->find("time")),
            R"({"field":"time","nullable":true,"type":"timestamp","unit":"s"})");
  EXPECT_EQ(json::to_text(*csv.find("directed")), "true");
  EXPECT_EQ(json::to_text(*jsonl.find("directed")), "false");
  EXPECT_EQ(csv.find("format")->as_string(), "property-graph-table-set");
  // Checks only how the document opens: brace, quote, the ten characters of edge_roles, quote and
  // colon make 14.
  EXPECT_EQ(json::to_text(property_types()).substr(0, 14), R"({"edge_roles":)");
}

}  // namespace
}  // namespace zorva::gen
