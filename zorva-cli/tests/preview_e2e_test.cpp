// `zorva-graph preview` through the built program: the printed object of every input kind
// against golden files (tests/data/preview/, the temporary folder written as $DIR), and
// its failures with their streams and exit statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zorva::testkit::slurp;

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One small graph, ann -> bob -> cy, in each input kind.
const char* kCsv = "source,target,weight\nann,bob,1.5\nbob,cy,2\n";

// Each test gets a fresh fixture and so its own temporary folder; files written by one test are
// not there for the next.
class Preview : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode and a std::string keep every byte as given, NULs and bytes that are not UTF-8
  // included. The unnamed stream is closed at the end of the statement, so the file is complete
  // before the program is started on it.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Returns void because ASSERT_NE needs that. When it fails it leaves only this helper, and the
  // calling test goes on. gzclose writes out what is still buffered and ends the gzip stream, so
  // the file is not whole before it.
  void write_gzip(const std::string& name, const std::string& text) const {
    gzFile gz = gzopen(at(name).c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
  }

  // `args` is a copy, so the program and the subcommand can be put in front: {file, "--delimiter",
  // "tab"} becomes {program, "preview", file, "--delimiter", "tab"}. An empty list runs `preview`
  // without a file, which the usage cases rely on.
  zorva::testkit::ProcessRun preview(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZORVA_PROGRAM, "preview"});
    return zorva::testkit::run_process(args);
  }
  // The temporary folder as the golden files write it.
  std::string placeholders(const std::string& text) const { return replace_all(text, dir_.string(), "$DIR"); }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its path from tmp_.
  zorva::testkit::TempDir tmp_{"zorva-preview"};
  const fs::path dir_ = tmp_.path();
};

std::string golden(const std::string& name) {
  return slurp(fs::path(ZORVA_TEST_DATA) / "preview" / name);
}

// Compares the whole output with a golden file, so a change in key order, indentation or number
// format fails as much as a wrong value. All inputs are written before the first run because one
// of them refers to another.
TEST_F(Preview, EveryInputKindPrintsItsObject) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string golden;
  };
  write("edges.csv", kCsv);
  write("edges.tsv", "ann\tbob\nbob\tcy\n");
  write_gzip("edges.csv.gz", kCsv);
  write("edges.el", "# ann, bob and cy\nann;bob\nbob;cy\n");
  // The manifest points to the edges.csv written above and names its source and target columns,
  // but not its weight column.
  write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": true,
                          "edges": {"path": "edges.csv", "format": "csv", "source": "source", "target": "target"}})");
  // Only the first node has an age and only the first link a weight, so attributes missing from
  // some records are covered too.
  write("g.json", R"({"directed": true, "nodes": [{"id": "ann", "age": 31}, {"id": "bob"}, {"id": "cy"}],
                      "links": [{"source": "ann", "target": "bob", "weight": 1.5}, {"source": "bob", "target": "cy"}]})");
  // The one input here that declares itself undirected. The weight and the name are declared as
  // keys first, and the data elements refer to them by the key ids `w` and `n`.
  write("g.graphml", R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns">
<key id="w" for="edge" attr.name="weight" attr.type="double"/>
<key id="n" for="node" attr.name="name" attr.type="string"/>
<graph edgedefault="undirected"><node id="a"><data key="n">ann</data></node><node id="b"/><node id="c"/>
<edge source="a" target="b"><data key="w">1.5</data></edge><edge source="b" target="c"/></graph></graphml>)");
  write("g.gexf", R"(<?xml version="1.0"?><gexf xmlns="http://gexf.net/1.3" version="1.3">
<graph defaultedgetype="directed"><nodes><node id="a" label="ann"/><node id="b" label="bob"/><node id="c" label="cy"/></nodes>
<edges><edge source="a" target="b" weight="1.5"/><edge source="b" target="c"/></edges></graph></gexf>)");
  write("g.gml", "graph [ directed 1 node [ id 1 label \"ann\" ] node [ id 2 label \"bob\" ] node [ id 3 label \"cy\" ]\n"
                 "edge [ source 1 target 2 ] edge [ source 2 target 3 ] ]\n");
  write("g.net", "*Vertices 3\n1 \"ann\"\n2 \"bob\"\n3 \"cy\"\n*Arcs\n1 2\n2 3\n");
  const Case cases[] = {
      {"edges.csv", {}, "edges-csv.json"},  // a headered CSV: the table probe rides along
      {"edges.tsv", {"--delimiter", "tab"}, "edges-tsv.json"},
      {"edges.csv.gz", {}, "edges-csv-gz.json"},
      {"edges.el", {"--delimiter", ";"}, "edges-el.json"},  // not a table extension: no probe
      {"graph.json", {}, "table-set.json"},
      {"g.json", {}, "node-link.json"},
      {"g.graphml", {}, "graphml.json"},
      {"g.gexf", {}, "gexf.json"},
      {"g.gml", {}, "gml.json"},
      {"g.net", {}, "pajek.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{at(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = preview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The folder differs from run to run, so its path is turned into $DIR before the comparison.
    EXPECT_EQ(placeholders(r.out), golden(c.golden));
  }
}

// Only an edge list named like a table (.csv, .tsv, .txt, .tab, any case, gzip or not) gets
// the table probe, and the probe only adds: when it cannot read the file as a table (here
// a field that is not UTF-8) the edge-list object is printed alone.
TEST_F(Preview, TheTableProbeFollowsTheExtensionAndMayBeLeftOut) {
  struct Case {
    std::string file;
    std::string text;
    bool table;
  };
  // plain.txt, edges.edges and noext hold the same text, so only the name can explain their
  // different results. In latin1.txt the byte 0xe9 would begin a multi-byte UTF-8 character, but a
  // space follows it, which makes the field invalid.
  const Case cases[] = {
      {"plain.txt", "ann bob\nbob cy\n", true},
      {"upper.TAB", "ann\tbob\nbob\tcy\n", true},
      {"edges.edges", "ann bob\nbob cy\n", false},
      {"noext", "ann bob\nbob cy\n", false},
      {"latin1.txt", "caf\xe9 bob\nbob cy\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.text);
    const auto r = preview({at(c.file)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The line break and the two-space indent tie the match to a key at the top level of the
    // object; the same key nested deeper would be indented further.
    EXPECT_NE(r.out.find("\n  \"kind\": \"edge-list\",\n"), std::string::npos) << r.out;
    // Checks both directions: the table must be there when `table` is true and must be absent when
    // it is false.
    EXPECT_EQ(r.out.find("\n  \"table\": {\n") != std::string::npos, c.table) << r.out;
  }
}

TEST_F(Preview, FailuresAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole error stream
  };
  write("edges.csv", kCsv);
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and E is one. The length 10 is given because the string would otherwise end at the first NUL,
  // after seven bytes.
  write("nul.dat", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
  // The content is a valid edge list, so the only thing wrong is the file name.
  write("bad\xff.csv", kCsv);
  const std::string formats =
      "edge list (.txt .csv .tsv .edges .el, whitespace / tab / comma / semicolon separated, optional "
      "header and # or % comments), GraphML (.graphml), GEXF (.gexf), GML (.gml), Pajek (.net), node-link JSON "
      "(.json) and table-set manifests (graph.json); any of them may be gzip-compressed (.gz)";
  // Status 2 is for command lines the argument parser rejects, status 1 for those it accepts and
  // the command then refuses. A bad --delimiter word belongs to the second group, while a missing
  // value for the option belongs to the first. `TAB` shows that the words are case-sensitive.
  const Case cases[] = {
      {{at("missing.csv")}, 1,
       "Error: I/O error at $DIR/missing.csv: No such file or directory\n\nCaused by:\n"
       "    No such file or directory (os error 2)\n"},
      {{at("nul.dat")}, 1,
       "Error: validation error: $DIR/nul.dat: not a graph file Zorva recognises. Read as an edge list: the file "
       "contains NUL bytes, so it is not text. Supported: " + formats + "\n"},
      {{dir_.string()}, 1, "Error: validation error: $DIR is a folder; import takes a file (" + formats + ")\n"},
      {{at("bad\xff.csv")}, 1, "Error: path contains invalid UTF-8 characters\n"},
      {{at("edges.csv"), "--delimiter", "colon"}, 1,
       "Error: --delimiter `colon`: use tab, comma, semicolon, pipe or space\n"},
      {{at("edges.csv"), "--delimiter", "TAB"}, 1,
       "Error: --delimiter `TAB`: use tab, comma, semicolon, pipe or space\n"},
      {{}, 2,
       "error: the following required arguments were not provided:\n  <FILE>\n\n"
       "Usage: zorva-graph preview [OPTIONS] <FILE>\n\nFor more information, try '--help'.\n"},
      {{at("edges.csv"), "--delimiter"}, 2,
       "error: a value is required for '--delimiter <DELIMITER>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
      {{at("edges.csv"), at("edges.csv")}, 2,
       "error: unexpected argument '$DIR/edges.csv' found\n\n"
       "Usage: zorva-graph preview [OPTIONS] <FILE>\n\nFor more information, try '--help'.\n"},
  };
  for (const Case& c : cases) {
    // back() on an empty vector is undefined, so the case without arguments gets a label of its
    // own.
    SCOPED_TRACE(c.args.empty() ? "(no file)" : c.args.back());
    const auto r = preview(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(placeholders(r.err), c.err);
  }
}

}  // namespace
