/*
 * Checks what inspect reports about an input before it is imported. Each test writes a file into a
 * temporary folder and calls inspect with its path and a scan limit, in one test also with a
 * memory budget. The result is a variant, and the alternative it holds tells how the file was
 * taken: a scanned graph, a graph too large to scan, an edge list, a table or a table-set
 * manifest. The last test runs over every input kind with files made by kind_file, whose scanned
 * flag says whether the memory refusal is to be expected.
 */
#include "zorva/import/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "zorva/import/import.h"

namespace zorva::import::sources {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// No file is larger than this, so a graph file is scanned whatever its size.
constexpr std::uint64_t kNoLimit = UINT64_MAX;

TEST(SourceInspect, NodeLinkSummaries) {
  struct Case {
    std::string doc;
    bool directed;
    std::string directed_from;
    std::string id_type;
  };
  const std::string unsaid = "the file does not say; networkx reads that as undirected";
  // The last document has no nodes to take a type from, and its ID type is utf8. Its edges stand
  // under `edges` where the others use `links`, and both are read as node-link JSON.
  for (const Case& c : std::vector<Case>{
           {R"({"nodes":[{"id":1,"name":"a"}],"links":[{"source":1,"target":1,"weight":2.5}]})", false, unsaid, "int64"},
           {R"({"directed":true,"nodes":[{"id":"x"}]})", true, "the file says so", "utf8"},
           {R"({"nodes":[],"edges":[]})", false, unsaid, "utf8"},
       }) {
    SCOPED_TRACE(c.doc);
    TempDir dir;
    auto p = inspect(dir.write("g.json", c.doc), {}, kNoLimit);
    ASSERT_TRUE(p) << p.error().text();
    // get_if gives null for another alternative, so a wrong kind fails the test by the check below
    // instead of throwing. The pointer leads into p and lives only as long as it.
    const auto* s = std::get_if<GraphSummary>(&*p);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->format, InputKind::NodeLinkJson);
    EXPECT_EQ(s->directed, c.directed);
    EXPECT_EQ(s->directed_from, c.directed_from);
    EXPECT_EQ(s->node_id_type, c.id_type);
  }
  TempDir dir;
  // Without an `id` the links count nodes from 0, so the ID type is int64 although the only
  // attribute, the name, is text.
  auto p = inspect(dir.write("g.json", R"({"nodes":[{"name":"a"},{"name":"b"}],"links":[{"source":0,"target":1,"weight":3}]})"),
                   {}, kNoLimit);
  ASSERT_TRUE(p) << p.error().text();
  const auto& s = std::get<GraphSummary>(*p);
  EXPECT_EQ(s.node_id_type, "int64");
  EXPECT_EQ(s.nodes, 2u);
  EXPECT_EQ(s.edges, 1u);
  EXPECT_EQ(s.label, "name");
  EXPECT_EQ(s.weight, "weight");
  EXPECT_THAT(s.notes, Contains("nodes have no `id`: links refer to them by index"));
  EXPECT_THAT(s.node_attributes, ElementsAre(AttributeSummary{"name", "utf8"}));
  EXPECT_THAT(s.edge_attributes, ElementsAre(AttributeSummary{"weight", "int64"}));

  // A node with nothing but an ID leaves nothing to use as a label or weight, and a missing link
  // array means no edges. The notes are compared as a whole, so no further note may appear.
  auto one = inspect(dir.write("one.json", R"({"nodes":[{"id":1}]})"), {}, kNoLimit);
  ASSERT_TRUE(one) << one.error().text();
  const auto& single = std::get<GraphSummary>(*one);
  EXPECT_EQ(single.nodes, 1u);
  EXPECT_EQ(single.edges, 0u);
  EXPECT_FALSE(single.label);
  EXPECT_FALSE(single.weight);
  EXPECT_THAT(single.notes, ElementsAre("node-link JSON: undirected graph (" + unsaid + ")"));

  // The links alone are enough to take the file for a node-link document, so the error names the
  // missing array and does not call the file unknown.
  auto bad = inspect(dir.write("bad.json", R"({"links":[],"graph":{}})"), {}, kNoLimit);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "validation error: " + (dir.path() / "bad.json").string() + ": a node-link object needs a `nodes` array");
}

TEST(SourceInspect, ScanLimitStopsLargeGraphFilesOnly) {
  TempDir dir;
  const std::string doc = R"({"nodes":[{"id":1}],"links":[]})";
  auto path = dir.write("g.json", doc);
  // The limit is inclusive: this document has 31 bytes and is scanned at a limit of 31, while a
  // limit of 30 gives only its format and size.
  auto at_limit = inspect(path, {}, doc.size());
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(std::holds_alternative<GraphSummary>(*at_limit));
  auto above = inspect(path, {}, doc.size() - 1);
  ASSERT_TRUE(above);
  ASSERT_TRUE(std::holds_alternative<GraphUnscanned>(*above));
  const auto& unscanned = std::get<GraphUnscanned>(*above);
  EXPECT_EQ(unscanned.format, InputKind::NodeLinkJson);
  EXPECT_FALSE(unscanned.gzip);
  EXPECT_EQ(unscanned.file_bytes, doc.size());
}

TEST(SourceInspect, EdgeListSampleAndEstimate) {
  TempDir dir;
  // The first row's source is quoted, a doubled quote inside: it shows as the import reads it.
  std::string text = "# comment\n\nsource,target\n\"a\"\"0\",b0\r\n";
  for (int i = 1; i < 20; ++i) text += "a" + std::to_string(i) + ",b" + std::to_string(i) + "\r\n";
  auto p = inspect(dir.write("e.csv", text), {}, kDialogScanLimit);
  ASSERT_TRUE(p) << p.error().text();
  const auto& e = std::get<EdgeListPreview>(*p);
  ASSERT_EQ(e.sample.size(), 11u);
  // Both readings of the header are accepted: shown as the first sample row when the dialect skips
  // no lines, or skipped so that the first row of data leads.
  if (e.dialect.skip_lines == 0) {
    EXPECT_THAT(e.sample[0], ElementsAre("source", "target"));
    EXPECT_THAT(e.sample[1], ElementsAre("a\"0", "b0"));
  } else {
    EXPECT_THAT(e.sample[0], ElementsAre("a\"0", "b0"));
  }
  EXPECT_TRUE(e.directed);
  EXPECT_EQ(e.directed_from, "the default for edge lists");
  // The estimate counts lines, not edges: the comment, the blank line, the header and 20 rows make
  // 23.
  EXPECT_EQ(e.estimated_edges, 23u);

  std::string lines;
  // Each line has 10 bytes, so the text is 100,000 bytes long and the estimate can be checked
  // against exactly 10,000 lines.
  for (int i = 0; i < 10'000; ++i) lines += "1234 5678\n";
  auto plain = inspect(dir.write("big.txt", lines), {}, kNoLimit);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(std::get<EdgeListPreview>(*plain).estimated_edges, 10'000u);
  auto gz_path = dir.write("big.txt.gz", testing::gzip(lines));
  auto packed = inspect(gz_path, {}, kNoLimit);
  ASSERT_TRUE(packed) << packed.error().text();
  EXPECT_TRUE(std::get<EdgeListPreview>(*packed).gzip);
  // For a gzip file the text is taken to be four times the packed size and is divided by the 10
  // bytes of a line: a packed file of 500 bytes would give 200 edges. The product is formed first
  // so that the integer division loses nothing early.
  EXPECT_EQ(std::get<EdgeListPreview>(*packed).estimated_edges,
            std::filesystem::file_size(gz_path) * 4 * 10'000 / 100'000);
}

TEST(SourceInspect, ManifestIsOnlyNamedAndUnreadableEdgeListsAreRefused) {
  TempDir dir;
  auto manifest = dir.write("graph.json", R"({"format":"property-graph-table-set","format_version":1})");
  auto p = inspect(manifest, {}, kNoLimit);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(std::get<TableSetPreview>(*p).path, manifest.string());

  // The length has to be given, because the text begins with a zero byte and would otherwise be
  // taken as empty.
  auto odd = inspect(dir.write("odd.dat", std::string("\0\1\2\3", 4)), {}, kNoLimit);
  ASSERT_FALSE(odd);
  EXPECT_THAT(odd.error().text(), HasSubstr(": not a graph file Zorva recognises. Read as an edge list: "));
  EXPECT_THAT(odd.error().text(), HasSubstr(std::string(". Supported: ") + std::string(kSupportedFormats)));
}

// A file of JSON lines is a table, not a node-link document: the preview probes it as
// one, whatever its extension and plain or gzip, while a node-link document on one line
// or over many stays a graph.
TEST(SourceInspect, JsonLinesArePreviewedAsATable) {
  TempDir dir;
  // The first record's text holds a brace and an escaped quote, which must not end it.
  const std::string rows = R"({"source": "a{\"", "target": "b", "w": 1})" "\r\n\n"
                           R"({"source": "b", "target": "c", "w": 2})" "\n";
  // The same rows under three names, the last with the extension of a node-link file, so the
  // content has to decide.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"edges.jsonl", rows}, {"edges.ndjson.gz", testing::gzip(rows)}, {"edges.json", rows}}) {
    SCOPED_TRACE(name);
    auto p = inspect(dir.write(name, bytes), {}, kDialogScanLimit);
    ASSERT_TRUE(p) << p.error().text();
    const auto* t = std::get_if<dialect::TableProbe>(&*p);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->format, decl::SourceFormat::Jsonl);
    EXPECT_EQ(t->sampled_records, 2u);
    std::vector<std::string> columns;
    for (const auto& c : t->columns) columns.push_back(c.name);
    EXPECT_THAT(columns, ElementsAre("source", "target", "w"));
    EXPECT_EQ(t->roles.at("source"), "source");
  }
  // The other side of the rule: one line with a newline, a document over several lines, and one
  // with spaces after it and a closing brace inside a string, which must not be taken for the end
  // of the object.
  for (const std::string doc : {R"({"nodes": [{"id": 1}], "links": []})"
                                "\n",
                                "{\n  \"nodes\": [{\"id\": 1}],\n  \"links\": []\n}\n",
                                R"({"nodes": [{"id": "}"}], "links": []}  )"}) {
    SCOPED_TRACE(doc);
    auto p = inspect(dir.write("g.json", doc), {}, kNoLimit);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_TRUE(std::holds_alternative<GraphSummary>(*p));
  }
}

// A file of every kind with `edges` edges among 1,000 nodes; the previews of a graph file and
// a node-link document scan it whole, an edge list's and a manifest's read their heads.
struct KindFile {
  std::string name;
  std::string text;
  bool scanned = true;
};
KindFile kind_file(InputKind kind, int edges) {
  constexpr int kNodes = 1'000;
  // The endpoints of edge e: e % 1000 and (7e + 1) % 1000, so edge 3 goes from 3 to 22. Both stay
  // below 1000, so every endpoint is a declared node.
  const auto end = [](int e, int side) { return std::to_string(side == 0 ? e % kNodes : (e * 7 + 1) % kNodes); };
  std::string t;
  switch (kind) {
    case InputKind::TableSetManifest:
      return {"graph.json", R"({"format":"property-graph-table-set","format_version":1})", false};
    case InputKind::EdgeList:
      for (int e = 0; e < edges; ++e) t += end(e, 0) + " " + end(e, 1) + "\n";
      return {"e.txt", t, false};
    case InputKind::NodeLinkJson:
      t = R"({"directed":true,"nodes":[)";
      // The comma goes before every entry but the first, as JSON allows none at the end.
      for (int n = 0; n < kNodes; ++n) t += (n ? ",{\"id\":" : "{\"id\":") + std::to_string(n) + "}";
      t += R"(],"links":[)";
      for (int e = 0; e < edges; ++e)
        t += (e ? ",{\"source\":" : "{\"source\":") + end(e, 0) + ",\"target\":" + end(e, 1) + "}";
      return {"g.json", t + "]}"};
    case InputKind::GraphMl:
      t = R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns"><graph edgedefault="directed">)";
      for (int n = 0; n < kNodes; ++n) t += "<node id=\"" + std::to_string(n) + "\"/>\n";
      for (int e = 0; e < edges; ++e)
        t += "<edge id=\"e" + std::to_string(e) + "\" source=\"" + end(e, 0) + "\" target=\"" + end(e, 1) + "\"/>\n";
      return {"g.graphml", t + "</graph></graphml>\n"};
    case InputKind::Gexf:
      t = R"(<?xml version="1.0"?><gexf xmlns="http://gexf.net/1.3" version="1.3"><graph defaultedgetype="directed"><nodes>)";
      for (int n = 0; n < kNodes; ++n) t += "<node id=\"" + std::to_string(n) + "\"/>\n";
      t += "</nodes><edges>";
      for (int e = 0; e < edges; ++e)
        t += "<edge id=\"e" + std::to_string(e) + "\" source=\"" + end(e, 0) + "\" target=\"" + end(e, 1) + "\"/>\n";
      return {"g.gexf", t + "</edges></graph></gexf>\n"};
    case InputKind::Gml:
      t = "graph [\n directed 1\n";
      for (int n = 0; n < kNodes; ++n) t += " node [ id " + std::to_string(n) + " ]\n";
      for (int e = 0; e < edges; ++e) t += " edge [ source " + end(e, 0) + " target " + end(e, 1) + " ]\n";
      return {"g.gml", t + "]\n"};
    case InputKind::Pajek:
      t = "*Vertices " + std::to_string(kNodes) + "\n";
      // Pajek numbers its vertices from 1, so the numbers are shifted by one here and again in the
      // arcs below. The label keeps the number from 0.
      for (int n = 0; n < kNodes; ++n) t += std::to_string(n + 1) + " \"v" + std::to_string(n) + "\"\n";
      t += "*Arcs\n";
      for (int e = 0; e < edges; ++e)
        t += std::to_string(std::stoi(end(e, 0)) + 1) + " " + std::to_string(std::stoi(end(e, 1)) + 1) + "\n";
      return {"g.net", t};
  }
  // Reached only for a value that no case above handles.
  return {};
}

// What a preview's scan holds grows with the file (edge IDs, attribute tallies) and is
// admitted as it grows, for every kind the preview scans: with the memory there it is
// summarised, and once the process holds more than the budget the scan is refused naming
// the file. A preview that reads a head only is not refused.
TEST(SourceInspect, WhatAScanHoldsIsAdmittedAsItGrows) {
  constexpr int kEdges = 70'000;  // past the first look's step of 65,536 rows
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Runs over the codec's own list of kinds, so a kind added there is tested too and needs its
  // case in kind_file.
  for (const auto& item : json::Codec<InputKind>::desc.items) {
    SCOPED_TRACE(std::string(item.text));
    TempDir dir;
    const KindFile f = kind_file(item.value, kEdges);
    const auto path = dir.write(f.name, f.text);
    // The function given to the budget reports how much the process holds. A constant 0 keeps the
    // test independent of the memory really in use.
    auto roomy = inspect(path, {}, kNoLimit, budget::MemoryBudget::make(256 * kMiB, [] { return std::uint64_t{0}; }));
    ASSERT_TRUE(roomy) << roomy.error().text();
    if (const auto* s = std::get_if<GraphSummary>(&*roomy)) {
      EXPECT_EQ(s->format, item.value);
      EXPECT_EQ(s->edges, static_cast<std::uint64_t>(kEdges));
    } else {
      EXPECT_FALSE(f.scanned) << "not scanned";
    }
    // Nothing held when the reading starts (its base and its first look); past the budget
    // at every look after, which only a scan that looks as it grows meets.
    int looks = 0;
    auto tight = inspect(path, {}, kNoLimit, budget::MemoryBudget::make(256 * kMiB, [&looks] {
                           return ++looks > 2 ? 300 * kMiB : std::uint64_t{0};
                         }));
    if (!f.scanned) {
      EXPECT_TRUE(tight) << tight.error().text();
      continue;
    }
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error().kind(), DatasetError::Kind::Admission);
    EXPECT_THAT(tight.error().text(), ::testing::StartsWith("admission refused: the preview of " + path.string() +
                                                            " needs "));
    // The figures follow from the budget: 256 MiB is 0.25 GiB, and 300 MiB is 0.29 GiB when
    // rounded. The count of what was read is left out, as it differs between kinds.
    EXPECT_THAT(tight.error().text(), HasSubstr("0.25 GiB is free (it holds 0.29 GiB after "));
    EXPECT_THAT(tight.error().text(),
                ::testing::EndsWith("; preview a part of the input, or run it where more memory is free"));
  }
}

}  // namespace
}  // namespace zorva::import::sources
