/*
 * Builds a three-node, three-edge dataset on disk, reopens it, and supplies matching analysis
 * columns, positions, colours and sizes by node or edge index. `small_dataset` comes first, then a
 * SmallAnalysis, and `full_request` joins both with the layout helpers into one export request.
 * Rows, columns and helpers share the same numbering: nodes 0, 1, 2 are a, b and the one with
 * markup in its id. Changing the order or number of rows in one place therefore means changing the
 * others.
 */
#pragma once
// A small directed bundle with every kind of value the graph exports write, shared by
// the golden-output tests and the peer-reader tests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "zorva/import/export.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::import::export_::testing {

namespace fs = std::filesystem;
using store::props::PropValue;
using store::schema::FieldDef;
using store::schema::PropType;

// Nodes a, b, "c&<d>" (label field `name`), edges a->b, b->c, c->a with a weight, a
// type and a note; values chosen to hit nulls, escaping and numbers that are not finite.
inline store::dataset::Dataset small_dataset(const fs::path& root, bool directed = true) {
  namespace b = store::builder;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  b::EntityDecl nodes;
  nodes.fields = {FieldDef{"name", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{"score", PropType::of(PropType::Kind::F64), true},
                  FieldDef{"count", PropType::of(PropType::Kind::I64), true},
                  FieldDef{"flag", PropType::of(PropType::Kind::Bool), true},
                  FieldDef{"group", PropType::of(PropType::Kind::Categorical), true}};
  // Labels come from this field and not from the ids, so node b, whose name is null, has an id but
  // no label value.
  nodes.label_field = "name";
  b::EntityDecl edges;
  edges.fields = {FieldDef{"w", PropType::of(PropType::Kind::F64), true},
                  FieldDef{"kind", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{"note", PropType::of(PropType::Kind::Utf8), true}};
  auto builder = b::create(root / "small.zorva", "small", directed, nodes, edges, true);
  EXPECT_TRUE(builder) << builder.error().text();
  store::roles::EdgeRoles roles;
  // Both roles refer to edge fields by the names declared above, so renaming `kind` or `w` there
  // must be repeated here.
  roles.type = "kind";
  roles.weight = store::roles::WeightDecl{"w", store::semantics::WeightKind::Count};
  EXPECT_TRUE(b::declare_edge_roles(*builder, roles));

  // Cells are positional and follow `nodes.fields`: name, score, count, flag, group. A new field
  // needs a cell in every call below.
  auto node = [&](const char* id, std::vector<PropValue> cells) {
    auto r = b::push_node(*builder, store::ids::IdRef::str(id), cells);
    EXPECT_TRUE(r) << r.error().text();
  };
  node("a", {PropValue::str("Alpha"), PropValue::f64(1.5), PropValue::i64(3), PropValue::boolean(true),
             PropValue::str("x")});
  node("b", {PropValue::null(), PropValue::f64(-std::numeric_limits<double>::infinity()), PropValue::i64(-2),
             PropValue::boolean(false), PropValue::str("y")});
  // The id itself needs escaping, and the name puts tab, line feed, carriage return and both
  // quotes between bars, so a lost or altered character is easy to spot.
  node("c&<d>", {PropValue::str("C|\t|\n|\r|\"'"), PropValue::f64(std::numeric_limits<double>::infinity()),
                 PropValue::null(), PropValue::null(), PropValue::str("x")});

  // Edges are pushed without an id of their own; the cells follow `edges.fields`: w, kind, note.
  auto edge = [&](std::vector<PropValue> cells) {
    auto r = b::push_edge(*builder, std::nullopt, cells);
    EXPECT_TRUE(r) << r.error().text();
  };
  edge({PropValue::f64(2.0), PropValue::str("follows"), PropValue::str("hi")});
  // The edge b->c has a NaN weight and neither type nor note, so one row covers a non-finite
  // weight and missing strings together.
  edge({PropValue::f64(nan), PropValue::null(), PropValue::null()});
  edge({PropValue::f64(0.25), PropValue::str("likes"), PropValue::str("<x>")});

  // Entry i gives the endpoints of the i-th pushed edge: 0->1, 1->2, 2->0. The numbers are node
  // positions in push order, not ids.
  const std::vector<std::uint32_t> src{0, 1, 2}, dst{1, 2, 0};
  auto done = b::finish(std::move(*builder), src, dst, {});
  EXPECT_TRUE(done) << done.error().text();
  auto ds = store::dataset::open(root / "small.zorva");
  EXPECT_TRUE(ds) << ds.error().text();
  // The dataset sits inside the result object, so it has to be moved out explicitly; returning
  // `*ds` alone would ask for a copy.
  return std::move(*ds);
}

// Analysis columns of the small dataset (the values are borrowed by the views).
struct SmallAnalysis {
  std::vector<std::uint8_t> mask{0, 1, 0};
  // Indexes into the five labels given in `results()`: node a is "core", the third node is "edge",
  // and 7 for node b lies past the end of the list, so it has no label.
  std::vector<std::uint32_t> category{0, 7, 1};
  std::vector<std::uint32_t> partition{0, 0xFFFFFFFFu, 1};
  std::vector<double> numeric{2.5, std::numeric_limits<double>::quiet_NaN(), -0.125};
  std::vector<float> per_edge{1, 2, 3};

  // Returns two groups, one mixing node and edge columns and one with node columns only. The spans
  // point into this object's vectors, so it must outlive the returned columns, and the vectors
  // must not be resized meanwhile.
  std::vector<AnalysisColumns> results() const {
    AnalysisColumns r;
    r.name = "metrics";
    r.columns.push_back({"hub", ColumnEntity::Node, ColumnKind::Mask, {}, std::span<const std::uint8_t>(mask)});
    r.columns.push_back({"role",
                         ColumnEntity::Node,
                         ColumnKind::Categorical,
                         {"core", "edge", "p", "q", "r"},
                         std::span<const std::uint32_t>(category)});
    r.columns.push_back({"flow", ColumnEntity::Edge, ColumnKind::Numeric, {}, std::span<const float>(per_edge)});
    AnalysisColumns c;
    c.name = "leiden";
    c.columns.push_back(
        {"community", ColumnEntity::Node, ColumnKind::Partition, {}, std::span<const std::uint32_t>(partition)});
    // Shares its name with the dataset's own node field `score`, so an export that writes both
    // meets the same name twice.
    c.columns.push_back({"score", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const double>(numeric)});
    return {r, c};
  }
};

inline const std::vector<geometry::Position>& small_positions() {
  // Node b has only one coordinate that is not a number, next to a finite 3. 0.1f has no exact
  // binary form: widened to double it prints as 0.10000000149011612, so the digits reveal how a
  // float was formatted. Being static, the vector stays valid for the span in `full_request`.
  static const std::vector<geometry::Position> p{
      {1.0f, -2.5f}, {std::numeric_limits<float>::quiet_NaN(), 3.0f}, {0.1f, 1e-7f}};
  return p;
}

inline color::Rgba small_color(std::uint32_t node) {
  // Node 0 has one channel above 1 and one below 0, while the other nodes stay in range with half
  // opacity.
  return node == 0 ? color::Rgba{1.2f, -0.1f, 0.5f, 1.0f} : color::Rgba{0.0f, 1.0f, 0.25f, 0.5f};
}

inline float small_size(std::uint32_t node) {
  // Node 0 has an infinite size; nodes 1 and 2 get 3 and 4.
  return node == 0 ? std::numeric_limits<float>::infinity() : 2.0f + static_cast<float>(node);
}

// Every node and edge with all analysis columns, positions, colours and sizes.
inline GraphExportRequest full_request(const store::dataset::Dataset& ds, const SmallAnalysis& an) {
  auto results = an.results();
  // The title also contains an ampersand and angle brackets, so escaping is exercised outside the
  // node and edge values too.
  return GraphExportRequest{ds,
                            analysis_attrs(results),
                            "three nodes & <friends>",
                            {0, 1, 2},
                            {0, 1, 2},
                            std::span<const geometry::Position>(small_positions()),
                            small_color,
                            small_size};
}

}  // namespace zorva::import::export_::testing
