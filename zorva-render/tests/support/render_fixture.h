#pragma once
// A small bundle with one node property of every type and a few nulls, and stored
// analysis results, shared by the filter and scene tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/result.h"

namespace zorva::render::testing {

using testkit::TempDir;
using testkit::TestGraph;
using testkit::TestNodeProp;
using store::props::PropValue;
using Kind = store::schema::PropType::Kind;

inline TestNodeProp prop(std::string name, Kind kind, std::vector<PropValue> cells,
                         std::shared_ptr<const std::vector<std::string>> texts = nullptr) {
  return TestNodeProp{std::move(name), store::schema::PropType::of(kind), std::move(cells), std::move(texts)};
}

// Six nodes, edges 0->1, 0->2, 1->2, 3->2, 4->0; node 5 isolated.
//   age i64:      10, 20, null, -5, 20, 30
//   count u64:    1, 2, 3, null, 5, 18446744073709551615
//   score f64:    0.5, null, 2.5, NaN, -1, 3
//   flag bool:    true, false, null, true, false, true
//   name utf8:    "alpha", "beta", null, " alpha", "", "alp"
//   kind cat:     "x", "y", "x", null, "z", "y"
//   ts timestamp: 100, 200, 300, null, 50, 0
inline TestGraph mixed_graph() {
  TestGraph g = testkit::plain(6, true, {{0, 1}, {0, 2}, {1, 2}, {3, 2}, {4, 0}});
  auto texts = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"alpha", "beta", " alpha", "", "alp", "x", "y", "z"});
  const auto& t = *texts;
  const PropValue null = PropValue::null();
  g.node_props.push_back(prop("age", Kind::I64,
                              {PropValue::i64(10), PropValue::i64(20), null, PropValue::i64(-5), PropValue::i64(20),
                               PropValue::i64(30)}));
  g.node_props.push_back(prop("count", Kind::U64,
                              {PropValue::u64(1), PropValue::u64(2), PropValue::u64(3), null, PropValue::u64(5),
                               PropValue::u64(18446744073709551615ull)}));
  g.node_props.push_back(prop("score", Kind::F64,
                              {PropValue::f64(0.5), null, PropValue::f64(2.5), PropValue::f64(std::nan("")),
                               PropValue::f64(-1), PropValue::f64(3)}));
  g.node_props.push_back(prop("flag", Kind::Bool,
                              {PropValue::boolean(true), PropValue::boolean(false), null, PropValue::boolean(true),
                               PropValue::boolean(false), PropValue::boolean(true)}));
  g.node_props.push_back(prop("name", Kind::Utf8,
                              {PropValue::str(t[0]), PropValue::str(t[1]), null, PropValue::str(t[2]),
                               PropValue::str(t[3]), PropValue::str(t[4])},
                              texts));
  g.node_props.push_back(prop("kind", Kind::Categorical,
                              {PropValue::str(t[5]), PropValue::str(t[6]), PropValue::str(t[5]), null,
                               PropValue::str(t[7]), PropValue::str(t[6])},
                              texts));
  TestNodeProp ts{"ts", store::schema::PropType::timestamp("us"),
                  {PropValue::i64(100), PropValue::i64(200), PropValue::i64(300), null, PropValue::i64(50),
                   PropValue::i64(0)}};
  g.node_props.push_back(std::move(ts));
  return g;
}

// Stores one column under result `name` (algorithm "algo").
inline void store_column(const store::dataset::Dataset& ds, const std::string& name, const std::string& column,
                         analysis::result::EntityKind entity, analysis::result::ColumnKind kind,
                         analysis::column::ColumnData values) {
  auto r = analysis::result::AnalysisResult::make(name, "algo", "any");
  r.meta.name = name;
  r.meta.dataset_id = ds.manifest.dataset_id;
  r.add_column(column, entity, std::move(kind), "", std::move(values));
  auto w = analysis::result::write(ds, r);
  ASSERT_TRUE(w) << w.error().text();
}

}  // namespace zorva::render::testing
