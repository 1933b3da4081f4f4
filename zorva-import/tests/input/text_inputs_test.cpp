// What every text reader shares: a file's byte-order mark and line-ending style change
// nothing in the imported graph.
#include <gtest/gtest.h>

#include "tableimport_fixture.h"
#include "zorva/import/import.h"

namespace zorva::import::pipeline {
namespace {

using testing::BundleView;
using testing::TempDir;

// Starts from the fixture's readers and sets the one for graph files, so a single set serves each
// entry of formats().
Readers all_readers() {
  Readers r = testing::record_readers();
  r.graph_file = graphfile::build_topology;
  return r;
}

// One small graph a->b, b->c in each text format; table sets have their tables beside.
struct Format {
  // Points to a string literal, which outlives the vector that formats() returns.
  const char* file;
  std::string text;
  // Name and content of each table, empty for a format held in one file. A name must match the
  // path in the manifest, where set("csv", "csv") turns e.TABLE into e.csv.
  std::vector<std::pair<const char*, std::string>> tables;
};

std::vector<Format> formats() {
  const std::string manifest = R"({"format": "property-graph-table-set", "format_version": 1, "directed": true,
    "edges": {"path": "e.TABLE", "format": "FORMAT", "source": "s", "target": "t"}})";
  auto set = [&](const char* table, const char* format) {
    std::string m = manifest;
    // The placeholders are upper case so that find() passes over "table" in
    // property-graph-table-set and the lower-case "format" keys. The counts 5 and 6 are the
    // lengths of the two words.
    m.replace(m.find("TABLE"), 5, table);
    m.replace(m.find("FORMAT"), 6, format);
    return m;
  };
  return {
      {"plain.txt", "a b\nb c\n", {}},
      {"header.csv", "source,target\na,b\nb,c\n", {}},
      {"quoted.csv", "\"source\",\"target\"\n\"a\",\"b\"\n\"b\",\"c\"\n", {}},
      {"g.gml", "graph [ directed 1 node [ id \"a\" ] node [ id \"b\" ] node [ id \"c\" ]\n"
                "edge [ source \"a\" target \"b\" ] edge [ source \"b\" target \"c\" ] ]\n", {}},
      {"g.net", "*Vertices 3\n1 \"a\"\n2 \"b\"\n3 \"c\"\n*Arcs\n1 2\n2 3\n", {}},
      {"g.graphml", "<?xml version=\"1.0\"?>\n<graphml><graph edgedefault=\"directed\"><node id=\"a\"/>"
                    "<node id=\"b\"/><node id=\"c\"/><edge source=\"a\" target=\"b\"/>"
                    "<edge source=\"b\" target=\"c\"/></graph></graphml>\n", {}},
      {"doc.json", R"({"directed": true, "nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}],)"
                   R"( "links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}]})", {}},
      {"graph.json", set("csv", "csv"), {{"e.csv", "s,t\na,b\nb,c\n"}}},
      {"graph.json", set("jsonl", "jsonl"), {{"e.jsonl", "{\"s\":\"a\",\"t\":\"b\"}\n{\"s\":\"b\",\"t\":\"c\"}\n"}}},
  };
}

// Nodes and edges with node IDs; a Pajek file numbers its vertices, so its labels stand in.
std::vector<std::string> edges_of(const std::filesystem::path& bundle) {
  BundleView v = testing::view_bundle(bundle);
  return v.edges;
}

// Both tests import through here with the same options and readers, so two bundles can differ only
// through their input.
DatasetResult<ImportReport> import_file(const std::filesystem::path& path, const std::filesystem::path& dest) {
  return run(FileSource{path}, dest, {}, all_readers());
}

TEST(TextInputs, AByteOrderMarkChangesNothing) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const Format& f : formats()) {
    // The mark on the file the user names, then on each table of a table set.
    for (std::size_t marked = 0; marked <= f.tables.size(); ++marked) {
      // Here 0 stands for the named file and i + 1 for tables[i], so a format without tables runs
      // once and a set with one table runs twice.
      SCOPED_TRACE(std::string(f.file) + " mark on " + (marked == 0 ? "the file" : f.tables[marked - 1].first));
      // Two folders are needed because both copies use the same file names, and a manifest names
      // its table by a relative path.
      TempDir plain, with;
      auto p = plain.write(f.file, f.text);
      auto q = with.write(f.file, marked == 0 ? bom + f.text : f.text);
      for (std::size_t i = 0; i < f.tables.size(); ++i) {
        plain.write(f.tables[i].first, f.tables[i].second);
        with.write(f.tables[i].first, marked == i + 1 ? bom + f.tables[i].second : f.tables[i].second);
      }
      auto a = import_file(p, plain.path() / "out.zorva");
      ASSERT_TRUE(a) << a.error().text();
      auto b = import_file(q, with.path() / "out.zorva");
      ASSERT_TRUE(b) << b.error().text();
      // The counts are fixed as well as compared, as two imports that both lost the same edges
      // would still equal each other.
      EXPECT_EQ(b->nodes, 3u);
      EXPECT_EQ(b->edges, 2u);
      EXPECT_EQ(edges_of(with.path() / "out.zorva"), edges_of(plain.path() / "out.zorva"));
    }
  }
}

// Puts end in place of each line feed and copies every other byte. The text must use bare line
// feeds: with CR LF as end, an existing "\r\n" would turn into "\r\r\n".
std::string with_line_ends(std::string_view text, std::string_view end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(TextInputs, CarriageReturnsEndLinesLikeLineFeeds) {
  for (const Format& f : formats()) {
    // The lone CR is the harder case for formats that hold one record per line: if it did not end
    // a line, "a b\rb c\r" would be a single line instead of two edges.
    for (std::string_view end : {"\r", "\r\n"}) {
      SCOPED_TRACE(std::string(f.file) + (end == "\r" ? " CR" : " CR LF"));
      TempDir plain, other;
      auto p = plain.write(f.file, f.text);
      auto q = other.write(f.file, with_line_ends(f.text, end));
      // Tables get the same line ends as the manifest, so a set is converted as a whole.
      for (const auto& [name, text] : f.tables) {
        plain.write(name, text);
        other.write(name, with_line_ends(text, end));
      }
      auto a = import_file(p, plain.path() / "out.zorva");
      ASSERT_TRUE(a) << a.error().text();
      auto b = import_file(q, other.path() / "out.zorva");
      ASSERT_TRUE(b) << b.error().text();
      EXPECT_EQ(b->nodes, 3u);
      // Nodes are compared besides edges, so a carriage return left on a name would show up here.
      EXPECT_EQ(testing::view_bundle(other.path() / "out.zorva").nodes,
                testing::view_bundle(plain.path() / "out.zorva").nodes);
      EXPECT_EQ(edges_of(other.path() / "out.zorva"), edges_of(plain.path() / "out.zorva"));
    }
  }
}

}  // namespace
}  // namespace zorva::import::pipeline
