// An export read back by our own importer keeps the weight column's values exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "export_fixture.h"
#include "graphfile/graphfile_import.h"
#include "zorva/import/export.h"
#include "zorva/import/import.h"

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

// Edges with a weight column named "weight" (what a GraphML import of a weighted graph
// gives) and one more property.
store::dataset::Dataset weighted_dataset(const fs::path& root) {
  namespace b = store::builder;
  b::EntityDecl nodes;
  b::EntityDecl edges;
  edges.fields = {FieldDef{"note", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{"weight", PropType::of(PropType::Kind::F64), true}};
  auto builder = b::create(root / "weighted.zorva", "weighted", true, nodes, edges, true);
  EXPECT_TRUE(builder) << builder.error().text();
  store::roles::EdgeRoles roles;
  roles.weight = store::roles::WeightDecl{"weight", store::semantics::WeightKind::Strength};
  EXPECT_TRUE(b::declare_edge_roles(*builder, roles));
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), {}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PropValue> rows[] = {{PropValue::str("x"), PropValue::f64(2.0)},
                                         {PropValue::str("y"), PropValue::f64(0.1)},
                                         {PropValue::null(), PropValue::f64(nan)}};
  for (const auto& cells : rows) EXPECT_TRUE(b::push_edge(*builder, std::nullopt, cells));
  const std::vector<std::uint32_t> src{0, 1, 2}, dst{1, 2, 0};
  EXPECT_TRUE(b::finish(std::move(*builder), src, dst, {}));
  auto ds = store::dataset::open(root / "weighted.zorva");
  EXPECT_TRUE(ds) << ds.error().text();
  return std::move(*ds);
}

struct Case {
  GraphExportFormat format;
  const char* file;
  sources::InputKind kind;
};

TEST(ExportReimport, KeepsTheWeightColumnExactly) {
  const testkit::TempDir tmp("zorva-export-reimport");
  const fs::path& root = tmp.path();
  {
    auto ds = weighted_dataset(root);
    const Case cases[] = {{GraphExportFormat::Gexf, "out.gexf", sources::InputKind::Gexf},
                          {GraphExportFormat::GraphMl, "out.graphml", sources::InputKind::GraphMl}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      {
        auto sink = xml_writer::FileSink::create(root / c.file);
        ASSERT_TRUE(sink);
        auto w = write_xml(GraphExportRequest{ds, {}, "", {0, 1, 2}, {0, 1, 2}, std::nullopt, {}, {}}, c.format,
                           **sink);
        ASSERT_TRUE(w) << w.error().text();
        ASSERT_TRUE((*sink)->commit());
      }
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
      ASSERT_EQ(again->edge_count(), 3u);
      auto weight = store::schema::field_index(again->manifest.edges, "weight");
      ASSERT_TRUE(weight);
      auto values = store::props::read_values(again->edge_props, weight->index, std::vector<std::uint64_t>{0, 1, 2});
      ASSERT_TRUE(values);
      std::vector<std::string> texts;
      for (const auto& v : *values) texts.push_back(v.second.value_or("null"));
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[0], "2");
      EXPECT_EQ(texts[1], "0.1");
      EXPECT_TRUE(texts[2] == "null" || texts[2] == "NaN") << texts[2];  // GEXF leaves it out, GraphML writes NaN
      ASSERT_TRUE(again->manifest.edge_semantics.weight);
      ASSERT_TRUE(again->weight);
      EXPECT_EQ((*again->weight)[0], 2.0f);
      EXPECT_EQ((*again->weight)[1], 0.1f);
      auto note = store::schema::field_index(again->manifest.edges, "note");
      ASSERT_TRUE(note);
      auto notes = store::props::read_values(again->edge_props, note->index, std::vector<std::uint64_t>{0});
      ASSERT_TRUE(notes);
      EXPECT_EQ(notes->at(0).second, "x");
    }
  }
}

}  // namespace
}  // namespace zorva::import::export_
