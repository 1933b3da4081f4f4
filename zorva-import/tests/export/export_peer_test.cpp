// Peers as oracles: networkx (read_gexf, read_graphml) and igraph (Read_GraphML), from
// Debian's python3-networkx and python3-igraph, read what we write and must find the
// same nodes, edges, attribute values and positions. Without the modules these tests
// fail and say which one is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "export_fixture.h"
#include "zorva/base/json.h"
#include "zorva/import/export.h"
#include "zorva/testkit/peer.h"

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

const fs::path kScript = fs::path(ZORVA_TEST_DATA) / "export" / "peer_read.py";

// What every reader must find for the values our fixture holds (node and edge values
// that are null are checked separately).
const char* const kExpectedNodes = R"({
  "a": {"name": "Alpha", "score": 1.5, "count": 3, "flag": true, "group": "x", "metrics/hub": false,
        "metrics/role": "core", "leiden/community": 0, "leiden/score": 2.5},
  "b": {"score": "-inf", "count": -2, "flag": false, "group": "y", "metrics/hub": true},
  "c&<d>": {"name": "C|\t|\n|\r|\"'", "score": "inf", "group": "x", "metrics/hub": false,
            "metrics/role": "edge", "leiden/community": 1, "leiden/score": -0.125}
})";

struct Reader {
  const char* name;
  GraphExportFormat format;
  bool fills_missing;  // igraph gives every node every attribute, numbers as floats
  friend void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }
};

class ExportPeer : public ::testing::TestWithParam<Reader> {
 protected:
  void SetUp() override { ds_ = std::make_unique<store::dataset::Dataset>(small_dataset(root_)); }
  void TearDown() override { ds_.reset(); }

  json::Value peer_read(const GraphExportRequest& req) {
    const Reader& r = GetParam();
    fs::path file = root_ / (r.format == GraphExportFormat::Gexf ? "out.gexf" : "out.graphml");
    {
      auto sink = xml_writer::FileSink::create(file);
      EXPECT_TRUE(sink);
      auto w = write_xml(req, r.format, **sink);
      EXPECT_TRUE(w) << w.error().text();
      EXPECT_TRUE((*sink)->commit());
    }
    return testkit::run_python_json(kScript.string(), {r.name, file.string()});
  }

  // Equal values; with fills_missing, numbers compare by value (igraph reads longs as floats).
  void expect_value(const json::Value& got, const json::Value& want, const std::string& where) {
    if (GetParam().fills_missing && want.is_number() && got.is_number()) {
      EXPECT_EQ(got.number_as_f64(), want.number_as_f64()) << where;
      return;
    }
    EXPECT_EQ(json::to_compact(got), json::to_compact(want)) << where;
  }

  testkit::TempDir tmp_{"zorva-export-peer"};
  fs::path root_ = tmp_.path();
  std::unique_ptr<store::dataset::Dataset> ds_;
  SmallAnalysis an_;
};

TEST_P(ExportPeer, ReadsCountsValuesAndPositions) {
  json::Value got = peer_read(full_request(*ds_, an_));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.find("directed")->as_bool(), true);

  const auto& nodes = got.find("nodes")->as_object();
  ASSERT_EQ(nodes.size(), 3u);
  auto expected = json::parse(kExpectedNodes);
  ASSERT_TRUE(expected) << expected.error().text();
  for (const auto& [id, attrs] : expected->as_object()) {
    const json::Value* node = got.find("nodes")->find(id);
    ASSERT_NE(node, nullptr) << id;
    for (const auto& [key, want] : attrs.as_object()) {
      const json::Value* have = node->find(key);
      ASSERT_NE(have, nullptr) << id << " " << key;
      expect_value(*have, want, id + " " + key);
    }
    if (!GetParam().fills_missing) {
      // Nulls and values we leave out never appear.
      EXPECT_EQ(node->as_object().size(), attrs.as_object().size() + (node->find("label") ? 1 : 0)) << id;
    }
  }
  if (const json::Value* label = got.find("nodes")->find("b")->find("label")) {
    EXPECT_EQ(label->as_string(), "b");
  }

  // Positions: node b's (NaN, 3) is left out.
  const json::Value* pos = got.find("positions");
  ASSERT_EQ(pos->as_object().size(), 2u);
  const auto& pa = pos->find("a")->as_array();
  EXPECT_EQ(pa[0].number_as_f64(), 1.0);
  EXPECT_EQ(pa[1].number_as_f64(), -2.5);
  const auto& pc = pos->find("c&<d>")->as_array();
  EXPECT_EQ(static_cast<float>(pc[0].number_as_f64()), 0.1f);
  EXPECT_EQ(static_cast<float>(pc[1].number_as_f64()), 1e-7f);
  EXPECT_EQ(json::to_compact(*got.find("colours")->find("a")), "[255,0,128]");

  // Edges: the three pairs with their property values.
  const auto& edges = got.find("edges")->as_array();
  ASSERT_EQ(edges.size(), 3u);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& e : edges) {
    const auto& t = e.as_array();
    pairs.emplace(t[0].as_string(), t[1].as_string());
    if (t[0].as_string() == "a") {
      expect_value(*t[2].find("w"), json::Value(2.0), "a->b w");
      EXPECT_EQ(t[2].find("note")->as_string(), "hi");
      EXPECT_EQ(t[2].find("kind")->as_string(), "follows");
      if (const json::Value* weight = t[2].find("weight")) {
        EXPECT_EQ(weight->number_as_f64(), 2.0);
      }
    }
    if (t[0].as_string() == "b" && !GetParam().fills_missing) {
      EXPECT_EQ(t[2].find("weight"), nullptr);  // a NaN weight is left out
      EXPECT_EQ(t[2].find("note"), nullptr);
    }
  }
  EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "c&<d>"}, {"c&<d>", "a"}}));
}

TEST_P(ExportPeer, ReadsAnEmptyExport) {
  json::Value got = peer_read(GraphExportRequest{*ds_, {}, "", {}, {}, std::nullopt, {}, {}});
  ASSERT_TRUE(got.is_object());
  EXPECT_TRUE(got.find("nodes")->as_object().empty());
  EXPECT_TRUE(got.find("edges")->as_array().empty());
}

INSTANTIATE_TEST_SUITE_P(Readers, ExportPeer,
                         ::testing::Values(Reader{"networkx-gexf", GraphExportFormat::Gexf, false},
                                           Reader{"networkx-graphml", GraphExportFormat::GraphMl, false},
                                           Reader{"igraph-graphml", GraphExportFormat::GraphMl, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace zorva::import::export_
