#pragma once
// Bundles for the agent tests, built by the test kit's build_graph: edges with optional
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
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"

namespace zorva::agent {
// Cells in test failures.
inline void PrintTo(const Cell& c, std::ostream* os) { *os << encode_text(encode(c)); }
}  // namespace zorva::agent

namespace zorva::control::testing {

namespace stdfs = std::filesystem;
using store::props::PropValue;
using store::schema::PropType;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The query column of a node property.
inline agent::ColumnRef prop(std::string name) { return agent::ColumnRef{agent::PropertyColumn{std::move(name)}}; }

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
  testkit::TestGraph t;
  t.n = g.n;
  t.directed = g.directed;
  for (const Edge& e : g.edges) t.edges.push_back({e.s, e.t, e.type, e.w, e.start});
  t.types = g.types;
  t.weights = g.weights;
  t.times = g.times;
  for (const Prop& p : g.props) t.node_props.push_back({p.name, p.type, p.cells});
  t.text_ids = g.text_ids;
  t.label_field = g.label_field;
  return testkit::build_graph(dest, t);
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
