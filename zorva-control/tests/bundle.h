#pragma once
// Bundles for the agent tests, built through the store's builder: edges with optional
// type, weight and time roles, node properties of every kind, integer or text node IDs,
// and a declared label field. random_spec makes the random bundles the queries are
// checked against by brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"

namespace zorva::agent {
// Cells in test failures.
inline void PrintTo(const Cell& c, std::ostream* os) { *os << encode_text(encode(c)); }
}  // namespace zorva::agent

namespace zorva::control::testing {

namespace stdfs = std::filesystem;
using store::props::PropValue;
using store::schema::PropType;

struct Edge {
  std::uint32_t s = 0, t = 0;
  std::optional<std::string> type{};
  std::optional<double> w{};
  std::optional<std::int64_t> start{};
};

struct Prop {
  std::string name;
  PropType type;
  std::vector<PropValue> cells;  // one per node; texts borrow from the spec's store
};

struct Spec {
  std::uint32_t n = 0;
  bool directed = true;
  std::vector<Edge> edges;
  bool types = false;
  bool weights = false;
  bool times = false;
  std::vector<Prop> props;
  std::optional<std::string> label_field;
  std::vector<std::string> text_ids;  // node i's ID when given, else the integer i
  std::deque<std::string> texts;      // what text cells borrow

  PropValue text(std::string s) {
    texts.push_back(std::move(s));
    return PropValue::str(texts.back());
  }
};

inline store::dataset::DatasetHandle build(const stdfs::path& dest, const Spec& g) {
  using K = PropType::Kind;
  namespace b = store::builder;
  b::EntityDecl nodes{{}, g.label_field, g.text_ids.empty() ? store::schema::IdType::I64 : store::schema::IdType::Utf8};
  b::EntityDecl edges{{}, std::nullopt, store::schema::IdType::I64};
  for (const Prop& p : g.props) nodes.fields.push_back({p.name, p.type, true});
  store::roles::EdgeRoles roles;
  if (g.types) {
    edges.fields.push_back({"kind", PropType::of(K::Categorical), true});
    roles.type = "kind";
  }
  if (g.weights) {
    edges.fields.push_back({"w", PropType::of(K::F64), true});
    roles.weight = store::roles::WeightDecl{"w", store::semantics::WeightKind::Count};
  }
  if (g.times) {
    edges.fields.push_back({"start", PropType::timestamp("us"), true});
    roles.time = store::roles::TimeDecl{"start", std::nullopt, store::semantics::TimeSemantics::Event};
  }
  auto bld = b::create(dest, "test", g.directed, nodes, edges, true);
  EXPECT_TRUE(bld) << bld.error().text();
  if (!bld) return nullptr;
  if (!store::roles::empty(roles)) {
    auto r = b::declare_edge_roles(*bld, roles);
    EXPECT_TRUE(r) << r.error().text();
  }
  for (std::uint32_t i = 0; i < g.n; ++i) {
    std::vector<PropValue> cells;
    for (const Prop& p : g.props) cells.push_back(p.cells.at(i));
    const auto id = g.text_ids.empty() ? store::ids::IdRef::i64(i) : store::ids::IdRef::str(g.text_ids.at(i));
    auto r = b::push_node(*bld, id, cells);
    EXPECT_TRUE(r) << r.error().text();
  }
  std::vector<std::uint32_t> src, dst;
  for (const Edge& e : g.edges) {
    std::vector<PropValue> cells;
    if (g.types) cells.push_back(e.type ? PropValue::str(*e.type) : PropValue::null());
    if (g.weights) cells.push_back(e.w ? PropValue::f64(*e.w) : PropValue::null());
    if (g.times) cells.push_back(e.start ? PropValue::i64(*e.start) : PropValue::null());
    auto r = b::push_edge(*bld, std::nullopt, cells);
    EXPECT_TRUE(r) << r.error().text();
    src.push_back(e.s);
    dst.push_back(e.t);
  }
  store::manifest::Provenance prov;
  prov.tool = "zorva-control tests";
  auto done = b::finish(std::move(*bld), src, dst, prov);
  EXPECT_TRUE(done) << done.error().text();
  if (!done) return nullptr;
  auto ds = store::dataset::open(dest);
  EXPECT_TRUE(ds) << ds.error().text();
  if (!ds) return nullptr;
  return std::make_shared<const store::dataset::Dataset>(std::move(*ds));
}

// A random graph with every kind of property: "score" (f64 with ties, both zeros,
// infinities and nulls), "count" (i64, some beyond 2^53), "name" (the text label, with
// case variants and nulls), "group" (categorical), "flag" (bool). Parallel edges and
// self-loops appear.
inline Spec random_spec(std::mt19937& rng, std::uint32_t n, std::uint32_t m) {
  using K = PropType::Kind;
  Spec g;
  g.n = n;
  g.directed = rng() % 2 == 0;
  g.types = g.weights = g.times = true;
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  static const char* kTypes[] = {"knows", "likes", "cites"};
  for (std::uint32_t i = 0; i < m; ++i) {
    Edge e{pick(rng), pick(rng)};
    if (rng() % 5) e.type = kTypes[rng() % 3];
    if (rng() % 4) e.w = static_cast<double>(rng() % 7) - 1.0;
    if (rng() % 4) e.start = static_cast<std::int64_t>(rng() % 100);
    g.edges.push_back(e);
    if (rng() % 10 == 0) g.edges.push_back(e);           // parallel edge
    if (rng() % 15 == 0) g.edges.push_back({e.s, e.s});  // self-loop
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {1.5, 1.5, -0.0, 0.0, 2.0, -3.25, inf, -inf, 7.0, 1e300};
  Prop score{"score", PropType::of(K::F64), {}};
  Prop count{"count", PropType::of(K::I64), {}};
  Prop name{"name", PropType::of(K::Utf8), {}};
  Prop group{"group", PropType::of(K::Categorical), {}};
  Prop flag{"flag", PropType::of(K::Bool), {}};
  static const char* kWords[] = {"alpha", "Alpha", "ALPHA", "beta", "alphabet", "Gamma", "al-pha", "Ωmega"};
  static const char* kGroups[] = {"red", "green", "blue"};
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto r = rng();
    score.cells.push_back(r % 7 == 0 ? PropValue::null() : PropValue::f64(pool[r % 10]));
    const std::int64_t big = (std::int64_t{1} << 53) + static_cast<std::int64_t>(rng() % 5);
    count.cells.push_back(r % 11 == 0 ? PropValue::null() : PropValue::i64(rng() % 3 == 0 ? big : rng() % 20));
    name.cells.push_back(r % 9 == 0
                             ? PropValue::null()
                             : g.text(std::string(kWords[rng() % 8]) + (rng() % 3 ? "" : std::to_string(i % 4))));
    group.cells.push_back(r % 6 == 0 ? PropValue::null() : g.text(kGroups[rng() % 3]));
    flag.cells.push_back(r % 5 == 0 ? PropValue::null() : PropValue::boolean(rng() % 2 == 0));
  }
  g.props = {std::move(score), std::move(count), std::move(name), std::move(group), std::move(flag)};
  g.label_field = "name";
  return g;
}

}  // namespace zorva::control::testing
