// An export read back by our own importer keeps the weight column's values exactly, and
// each column once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "export_fixture.h"
#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"
#include "graphfile/graphfile_import.h"
#include "zorva/import/export.h"
#include "zorva/import/import.h"

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

// Edges with a weight column named `weight_name` ("weight" is what a GraphML import of a
// weighted graph gives), a type column named "label" (what a GEXF import of labelled
// edges gives) and one more property; the weights include NaN and both infinities.
store::dataset::Dataset weighted_dataset(const fs::path& root, const std::string& weight_name = "weight") {
  namespace b = store::builder;
  b::EntityDecl nodes;
  b::EntityDecl edges;
  edges.fields = {FieldDef{"note", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{weight_name, PropType::of(PropType::Kind::F64), true},
                  FieldDef{"label", PropType::of(PropType::Kind::Categorical), true}};
  auto builder = b::create(root / "weighted.zorva", "weighted", true, nodes, edges, true);
  EXPECT_TRUE(builder) << builder.error().text();
  store::roles::EdgeRoles roles;
  roles.weight = store::roles::WeightDecl{weight_name, store::semantics::WeightKind::Strength};
  roles.type = "label";
  EXPECT_TRUE(b::declare_edge_roles(*builder, roles));
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), {}));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // 0.1234567890123 has more digits than the 32-bit weight array keeps.
  const std::vector<PropValue> rows[] = {{PropValue::str("x"), PropValue::f64(2.0), PropValue::str("likes")},
                                         {PropValue::str("y"), PropValue::f64(0.1234567890123), PropValue::null()},
                                         {PropValue::null(), PropValue::f64(nan), PropValue::str("cites")},
                                         {PropValue::null(), PropValue::f64(inf), PropValue::null()},
                                         {PropValue::null(), PropValue::f64(-inf), PropValue::null()}};
  for (const auto& cells : rows) EXPECT_TRUE(b::push_edge(*builder, std::nullopt, cells));
  const std::vector<std::uint32_t> src{0, 1, 2, 0, 1}, dst{1, 2, 0, 2, 0};
  EXPECT_TRUE(b::finish(std::move(*builder), src, dst, {}));
  auto ds = store::dataset::open(root / "weighted.zorva");
  EXPECT_TRUE(ds) << ds.error().text();
  return std::move(*ds);
}

struct Case {
  GraphExportFormat format;
  const char* file;
  sources::InputKind kind;
  const char* peer;  // the networkx reader of tests/data/export/peer_read.py
};

// The peer's edges by "source>target", each as its compact JSON attribute object.
std::map<std::string, std::string> peer_edges(const char* reader, const fs::path& file) {
  const fs::path script = fs::path(ZORVA_TEST_DATA) / "export" / "peer_read.py";
  const json::Value got = testkit::run_python_json(script.string(), {reader, file.string()});
  std::map<std::string, std::string> out;
  if (const json::Value* edges = got.find("edges")) {
    for (const auto& e : edges->as_array()) {
      const auto& t = e.as_array();
      out[t[0].as_string() + ">" + t[1].as_string()] = json::to_compact(t[2]);
    }
  }
  return out;
}

TEST(ExportReimport, KeepsTheWeightColumnExactly) {
  const testkit::TempDir tmp("zorva-export-reimport");
  const fs::path& root = tmp.path();
  {
    auto ds = weighted_dataset(root);
    const Case cases[] = {{GraphExportFormat::Gexf, "out.gexf", sources::InputKind::Gexf, "networkx-gexf"},
                          {GraphExportFormat::GraphMl, "out.graphml", sources::InputKind::GraphMl, "networkx-graphml"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      {
        auto sink = xml_writer::FileSink::create(root / c.file);
        ASSERT_TRUE(sink);
        auto w = write_xml(GraphExportRequest{ds, {}, "", {0, 1, 2}, {0, 1, 2, 3, 4}, std::nullopt, {}, {}},
                           c.format, **sink);
        ASSERT_TRUE(w) << w.error().text();
        ASSERT_TRUE((*sink)->commit());
      }
      // networkx finds the same single weight and label.
      const auto peer = peer_edges(c.peer, root / c.file);
      EXPECT_EQ(peer.at("a>b"), R"({"id":"e0","label":"likes","note":"x","weight":2.0})");
      EXPECT_EQ(peer.at("b>c"), R"({"id":"e1","note":"y","weight":0.1234567890123})");
      EXPECT_EQ(peer.at("a>c"), R"({"id":"e3","weight":"inf"})");
      EXPECT_EQ(peer.at("b>a"), R"({"id":"e4","weight":"-inf"})");
      pipeline::ImportOptions options = pipeline::ImportOptions::defaults();
      options.overwrite = true;
      pipeline::FileSource source(root / c.file);
      source.kind = c.kind;
      pipeline::Readers readers;
      readers.graph_file = graphfile::build_topology;
      const fs::path back = root / (std::string(c.file) + ".zorva");
      auto report = pipeline::run(source, back, options, readers);
      ASSERT_TRUE(report) << report.error().text();
      auto again = store::dataset::open(back);
      ASSERT_TRUE(again) << again.error().text();

      // The 64-bit column comes back with every digit, whatever the format does with
      // the (32-bit) weight array besides.
      ASSERT_EQ(again->edge_count(), 5u);
      auto weight = store::schema::field_index(again->manifest.edges, "weight");
      ASSERT_TRUE(weight);
      auto values =
          store::props::read_values(again->edge_props, weight->index, std::vector<std::uint64_t>{0, 1, 2, 3, 4});
      ASSERT_TRUE(values);
      std::vector<std::string> texts;
      for (const auto& v : *values) texts.push_back(v.second.value_or("null"));
      // Every value comes back, NaN and the infinities too (GEXF used to leave them out).
      EXPECT_EQ(texts, (std::vector<std::string>{"2", "0.1234567890123", "NaN", "inf", "-inf"}));
      ASSERT_TRUE(again->manifest.edge_semantics.weight);
      ASSERT_TRUE(again->weight);
      EXPECT_EQ((*again->weight)[0], 2.0f);
      EXPECT_EQ((*again->weight)[1], 0.1234567890123f);
      EXPECT_EQ((*again->weight)[3], std::numeric_limits<float>::infinity());
      EXPECT_EQ((*again->weight)[4], -std::numeric_limits<float>::infinity());
      // Every column comes back once, under its own name: GEXF's own weight and label
      // attributes carry the columns of those names, and no `weight_2` or `label_2` appears.
      std::set<std::string> names;
      for (const auto& f : again->manifest.edges.fields) names.insert(f.name);
      EXPECT_EQ(names, (std::set<std::string>{"label", "note", "weight"}));
      auto label = store::schema::field_index(again->manifest.edges, "label");
      ASSERT_TRUE(label);
      auto labels = store::props::read_values(again->edge_props, label->index, std::vector<std::uint64_t>{0, 1, 2});
      ASSERT_TRUE(labels);
      EXPECT_EQ(labels->at(0).second, "likes");
      EXPECT_EQ(labels->at(1).second, std::nullopt);
      EXPECT_EQ(labels->at(2).second, "cites");
      auto note = store::schema::field_index(again->manifest.edges, "note");
      ASSERT_TRUE(note);
      auto notes = store::props::read_values(again->edge_props, note->index, std::vector<std::uint64_t>{0});
      ASSERT_TRUE(notes);
      EXPECT_EQ(notes->at(0).second, "x");
    }
  }
}

// A weight column of another name goes out as its own attribute value, and GEXF's
// `weight` attribute carries the weight array beside it: an infinite weight is written
// in both, and a NaN (an edge without a weight) only in the column.
TEST(ExportReimport, GexfWeightsOfAnotherColumnKeepTheInfinities) {
  const testkit::TempDir tmp("zorva-export-reimport-w");
  const fs::path& root = tmp.path();
  auto ds = weighted_dataset(root, "w");
  {
    auto sink = xml_writer::FileSink::create(root / "w.gexf");
    ASSERT_TRUE(sink);
    auto written = write_xml(GraphExportRequest{ds, {}, "", {0, 1, 2}, {0, 1, 2, 3, 4}, std::nullopt, {}, {}},
                             GraphExportFormat::Gexf, **sink);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_TRUE(written->empty());
    ASSERT_TRUE((*sink)->commit());
  }
  const auto peer = peer_edges("networkx-gexf", root / "w.gexf");
  EXPECT_EQ(peer.at("a>c"), R"({"id":"e3","w":"inf","weight":"inf"})");
  EXPECT_EQ(peer.at("b>a"), R"({"id":"e4","w":"-inf","weight":"-inf"})");
  EXPECT_EQ(peer.at("c>a"), R"({"id":"e2","label":"cites","w":null})");
}

}  // namespace
}  // namespace zorva::import::export_
