// End to end through the built zorva-graph: import -> info -> verify -> export -> import
// of the export, with the streams and exit statuses a script sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <zlib.h>

#include "zorva/analysis/registry.h"
#include "zorva/base/json/codec.h"
#include "zorva/analysis/result.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using ProgramRun = zorva::testkit::ProcessRun;

using zorva::testkit::slurp;

// GoogleTest builds a new fixture for each test, so each one works in a temporary directory of its
// own and can reuse names such as g.csv and g.zorva.
class EndToEnd : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_ / name; }

  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before a program run can read it. Binary mode keeps the bytes as given.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }

  // `env` entries ("NAME=value") come before the inherited ones, so they win.
  ProgramRun run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    // The program's path goes in front, so callers pass only what a user would type after the
    // program name.
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, env);
  }

  // The value of a "key  value" line of info.
  static std::string info_value(const std::string& info, const std::string& key) {
    // The key is put into the expression unescaped, so it has to be free of regular expression
    // characters. It must start a line and be followed by a space: `nodes` does not match inside
    // another label. The second group is the rest of that line, and an absent key gives a text
    // that no expected value equals.
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("(^|\n)" + key + " +([^\n]*)"))) return "(missing)";
    return m[2];
  }

  // Members are initialised in the order they are declared, so the temporary directory must stay
  // above `dir_`, which copies its path.
  zorva::testkit::TempDir tmp_{"zorva-e2e"};
  const fs::path dir_ = tmp_.path();
};

// Many counts below come from this list: 4 nodes, 5 edges, one self loop at cy, and weights from
// 0.5 to 3. Without the loop, ann, bob and cy form a directed cycle, and dee has one edge, going
// to ann. Changing a row changes expected numbers in many tests.
const char* kEdges =
    "source,target,weight\n"
    "ann,bob,1.5\n"
    "bob,cy,2\n"
    "cy,ann,0.5\n"
    "cy,cy,1\n"
    "dee,ann,3\n";

// The bundle is checked from several sides in turn: the import's two streams, the facts `info`
// prints, the checksums `verify` reads, and two exported documents that are imported again and
// must give the same facts.
TEST_F(EndToEnd, ImportInfoVerifyExportRoundTrip) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  const ProgramRun imp = run({"import", at("g.csv").string(), "--out", bundle, "--undirected", "--weight", "weight:strength"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  // Output stream: the summary alone. Error stream: heartbeat, notes, then the timing line.
  EXPECT_EQ(imp.out.front(), '{');
  // The two counts are matched together with the line break and indentation between them, so the
  // order and layout of the summary's fields are checked as well as the values.
  EXPECT_NE(imp.out.find("\"nodes\": 4,\n  \"edges\": 5,"), std::string::npos) << imp.out;
  EXPECT_NE(imp.out.find("\"self_loops\": 1"), std::string::npos);
  EXPECT_EQ(imp.out.substr(imp.out.size() - 2), "}\n");
  EXPECT_TRUE(std::regex_search(imp.err, std::regex(R"(^\[ +\d+\.\ds\] import 0\n)"))) << imp.err;
  // The heartbeat reads the pipeline's own record: its last line, just before the notes,
  // names the pipeline's final stage rather than the command's label.
  std::smatch last_beat;
  // The second group captures the text of the heartbeat line directly above the `edge list: `
  // note. The assertion is fatal because the next line reads that group.
  ASSERT_TRUE(std::regex_search(imp.err, last_beat, std::regex(R"((^|\n)\[ +\d+\.\ds\] ([^\n]*)\nedge list: )"))) << imp.err;
  // Calling `rfind` with position 0 can only match at the start, so npos here means that the last
  // beat does not begin with `import `.
  EXPECT_EQ(last_beat[2].str().rfind("import ", 0), std::string::npos) << imp.err;
  const auto notes_at = imp.err.find("4 nodes, 5 edges");
  const auto elapsed_at = imp.err.find("elapsed ");
  ASSERT_NE(notes_at, std::string::npos);
  ASSERT_NE(elapsed_at, std::string::npos);
  EXPECT_LT(notes_at, elapsed_at);
  // The trailing `$` makes the timing line the end of the error stream: nothing may be printed
  // after it.
  EXPECT_TRUE(std::regex_search(imp.err, std::regex(R"(elapsed \d+\.\d\ds, peak RSS \d+\.\d\d GiB\n$)")));

  const ProgramRun info = run({"info", bundle});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info_value(info.out, "nodes"), "4");
  EXPECT_EQ(info_value(info.out, "edges"), "5");
  EXPECT_EQ(info_value(info.out, "directed"), "false");
  EXPECT_EQ(info_value(info.out, "self loops"), "1");
  // cy: bob-cy, cy-ann and the loop twice.
  EXPECT_EQ(info_value(info.out, "max degree"), "4 (incident edges; a loop counts twice)");
  EXPECT_EQ(info_value(info.out, "weight"),
            "`weight` as Strength, distance by Inverse, range Some(0.5)..Some(3.0), 0 null");

  const ProgramRun ver = run({"verify", bundle});
  ASSERT_EQ(ver.status, 0) << ver.err;
  // Here the same idiom is used the other way round: a result of 0 means that the output starts
  // with `ok  `.
  EXPECT_EQ(ver.out.rfind("ok  ", 0), 0u);
  EXPECT_NE(ver.out.find("inventoried files present\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(ver.err, std::regex(R"(^elapsed \d+\.\d\ds, peak RSS)")));

  // No `--format` is given, so the file ending alone has to choose the format. The upper-case
  // .GEXF checks that the case of the ending does not matter.
  for (const char* name : {"g.graphml", "g.GEXF"}) {
    const ProgramRun ex = run({"export", bundle, "--out", at(name).string()});
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(ex.out, "");
    EXPECT_TRUE(std::regex_search(ex.err, std::regex(std::string("^wrote .*") + name +
                                                     R"( \(4 nodes, 5 edges, 0 analysis columns\) in \d+\.\d\ds\n$)")))
        << ex.err;
    const std::string xml = slurp(at(name));
    EXPECT_NE(xml.find(std::string(name) == "g.graphml" ? "<graphml" : "<gexf"), std::string::npos);
  }

  // Each export read back gives the same graph.
  for (const char* name : {"g.graphml", "g.GEXF"}) {
    // The whole export name is kept in front of the bundle's ending, for example g.graphml.zorva,
    // so the two imports write to different bundles and neither meets the other's.
    const std::string again = at(std::string(name) + ".zorva").string();
    const ProgramRun back = run({"import", at(name).string(), "--out", again});
    ASSERT_EQ(back.status, 0) << name << ": " << back.err;
    const ProgramRun info2 = run({"info", again});
    EXPECT_EQ(info_value(info2.out, "nodes"), "4") << name;
    EXPECT_EQ(info_value(info2.out, "edges"), "5") << name;
    EXPECT_EQ(info_value(info2.out, "directed"), "false") << name;
    EXPECT_EQ(info_value(info2.out, "self loops"), "1") << name;
    // GEXF carries the weight twice (the edge's own weight and its attribute column), and
    // the reader keeps both, so only the first field is the same.
    EXPECT_EQ(info_value(info2.out, "edge fields").substr(0, 6), "weight") << name;
    EXPECT_EQ(run({"verify", again}).status, 0) << name;
  }
}

// One small graph in every input kind the import takes: 3 nodes, 2 edges.
TEST_F(EndToEnd, EveryInputKindImportsAndVerifies) {
  // `options` holds extra arguments that are added after the common import command. An empty list
  // means that the kind must be recognised from the file itself.
  struct Input {
    std::string file;
    std::string text;
    std::vector<std::string> options;
  };
  // The table set in graph.json names e.csv as its edge file by a relative path, so that file must
  // be on disk before the loop reaches that entry.
  write("e.csv", "s,t\na,b\nb,c\n");
  // Each entry describes three nodes joined in a chain by two directed edges, so one set of
  // expectations serves them all. Two files end in .json and still have to be told apart without
  // options; only nl.data comes with arguments of its own.
  const std::vector<Input> inputs = {
      {"g.gml", "graph [ directed 1 node [ id 1 label \"a\" ] node [ id 2 ] node [ id 3 ] "
                "edge [ source 1 target 2 ] edge [ source 2 target 3 ] ]", {}},
      {"g.net", "*Vertices 3\n1 \"a\"\n2 \"b\"\n3 \"c\"\n*Arcs\n1 2\n2 3\n", {}},
      {"g.json", R"({"directed": true, "nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
                    "links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}]})", {}},
      {"graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": true,
                        "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t"}})", {}},
      {"nl.data", R"({"directed": true, "nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
                     "links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}]})",
       {"--format", "gml", "--nodelink"}},
      {"g.graphml", R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns">
          <graph edgedefault="directed"><node id="a"/><node id="b"/><node id="c"/>
          <edge source="a" target="b"/><edge source="b" target="c"/></graph></graphml>)", {}},
      {"g.gexf", R"(<?xml version="1.0"?><gexf xmlns="http://gexf.net/1.3" version="1.3">
          <graph defaultedgetype="directed"><nodes><node id="a"/><node id="b"/><node id="c"/></nodes>
          <edges><edge source="a" target="b"/><edge source="b" target="c"/></edges></graph></gexf>)", {}},
  };
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.file);
    write(in.file, in.text);
    const std::string bundle = at(in.file + ".zorva").string();
    std::vector<std::string> args{"import", at(in.file).string(), "--out", bundle};
    args.insert(args.end(), in.options.begin(), in.options.end());
    const ProgramRun imp = run(args);
    ASSERT_EQ(imp.status, 0) << imp.err;
    const ProgramRun info = run({"info", bundle});
    EXPECT_EQ(info_value(info.out, "nodes"), "3");
    EXPECT_EQ(info_value(info.out, "edges"), "2");
    EXPECT_EQ(info_value(info.out, "directed"), "true");
    const ProgramRun ver = run({"verify", bundle});
    EXPECT_EQ(ver.status, 0) << ver.err;
  }
}

// The README's worked table set, as a newcomer copies it: every file it shows ("`NAME`:"
// over a fenced block) written out, then imported by the command it gives.
TEST_F(EndToEnd, TheReadmesTableSetImportsAsItSays) {
  // The document is read from the source tree, so an edit to its example is tested with the next
  // run and needs no copy here.
  const std::string readme = slurp(fs::path(ZORVA_SOURCE_DIR) / "README.md");
  // Group 1 is the file name, which may not hold a slash, and group 2 is the block's body up to
  // the closing fence. A match uses up the line break after the fence, and the next one has to
  // start with a line break, so a blank line must stand between two blocks. The expression is a
  // named object because the iterator refers to it for the whole loop.
  const std::regex file("\n`([^`/]+)`:\n```\n([^`]*)```\n");
  int files = 0;
  for (std::sregex_iterator it(readme.begin(), readme.end(), file), end; it != end; ++it, ++files)
    write((*it)[1], (*it)[2]);
  // A change in the document's wording could make the expression match fewer blocks. The count
  // stops the test here with a clear reason, before an import fails for want of a file.
  ASSERT_EQ(files, 3) << "the README's table set shows three files";
  const ProgramRun imp = run({"import", at("graph.json").string(), "--out", at("people.zorva").string()});
  ASSERT_EQ(imp.status, 0) << imp.err;
  const ProgramRun info = run({"info", at("people.zorva").string()});
  EXPECT_EQ(info_value(info.out, "name"), "Who follows whom");
  EXPECT_EQ(info_value(info.out, "nodes"), "3");
  EXPECT_EQ(info_value(info.out, "edges"), "3");
  EXPECT_EQ(info_value(info.out, "directed"), "true");
  EXPECT_EQ(info_value(info.out, "node fields"), "name, age");
  EXPECT_EQ(info_value(info.out, "edge fields"), "since");
}

// The same five edges are written with different delimiters, with and without a header, with a
// comment line and compressed. Equal counts then show that no header was taken for an edge and no
// edge for a header.
TEST_F(EndToEnd, EdgeListFormsImportAndVerify) {
  struct Form {
    std::string file;
    std::string text;
    std::vector<std::string> options;
  };
  // The first, third and last entries give no options, so their delimiter and header have to be
  // found out from the file. The other two state both.
  const std::vector<Form> forms = {
      {"g.csv", kEdges, {}},
      {"g.tsv", "ann\tbob\nbob\tcy\ncy\tann\ncy\tcy\ndee\tann\n", {"--delimiter", "tab", "--no-header"}},
      {"g.txt", "# comment\nann bob\nbob cy\ncy ann\ncy cy\ndee ann\n", {}},
      {"g.edges", "a;b\nann;bob\nbob;cy\ncy;ann\ncy;cy\ndee;ann\n", {"--delimiter", ";", "--header"}},
      {"g.csv.gz", kEdges, {}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.file);
    if (f.file.ends_with(".gz")) {
      // The compressed input is made here with zlib, from the same text as g.csv. `gzclose` writes
      // out what is still buffered, so it has to come before the import.
      gzFile gz = gzopen(at(f.file).c_str(), "wb");
      ASSERT_NE(gz, nullptr);
      gzwrite(gz, f.text.data(), static_cast<unsigned>(f.text.size()));
      gzclose(gz);
    } else {
      write(f.file, f.text);
    }
    const std::string bundle = at(f.file + ".zorva").string();
    std::vector<std::string> args{"import", at(f.file).string(), "--out", bundle};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const ProgramRun imp = run(args);
    ASSERT_EQ(imp.status, 0) << imp.err;
    const ProgramRun info = run({"info", bundle});
    EXPECT_EQ(info_value(info.out, "nodes"), "4");
    EXPECT_EQ(info_value(info.out, "edges"), "5");
    EXPECT_EQ(info_value(info.out, "self loops"), "1");
    const ProgramRun ver = run({"verify", bundle});
    EXPECT_EQ(ver.status, 0) << ver.err;
  }
}

// The test compares the manifest's bytes before and after a refused import, then shows that the
// same command with `--force` does replace the bundle.
TEST_F(EndToEnd, ImportKeepsAnExistingBundleWithoutForce) {
  write("g.csv", kEdges);
  // A graph of a different size, so that a replacement can be seen: a, b and c give 3 nodes where
  // the first import had 4. If the first row were taken as a header, only b and c would remain and
  // the last check would see 2.
  write("h.csv", "a b\nb c\n");
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  const std::string manifest = slurp(at("g.zorva/manifest.json"));

  const ProgramRun again = run({"import", at("h.csv").string(), "--out", bundle});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("Error: validation error: " + bundle + " already exists."), std::string::npos)
      << again.err;
  // Unchanged bytes show that the refusal came before anything was written over the old bundle.
  EXPECT_EQ(slurp(at("g.zorva/manifest.json")), manifest);

  const ProgramRun forced = run({"import", at("h.csv").string(), "--out", bundle, "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(info_value(run({"info", bundle}).out, "nodes"), "3");
}

// `verify` has to fail with status 1, print nothing on standard output, and name the damaged file
// with both checksums in one line on the error stream.
TEST_F(EndToEnd, VerifyFailsOnADamagedFileAndPrintsNoOkLine) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // Same length, one payload byte changed: only the checksum can tell.
  const fs::path file = fs::exists(at("g.zorva/topology/weight.f32")) ? at("g.zorva/topology/weight.f32")
                                                                   : at("g.zorva/topology/dst.u32");
  {
    // Opening for both input and output edits the file in place, without cutting it to zero
    // length.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(64);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5a);
    // A file stream needs a positioning call between a read and a write. This one also goes back
    // to the byte just read, so the write replaces it and not its neighbour.
    f.seekp(64);
    f.write(&c, 1);
  }
  const ProgramRun v = run({"verify", bundle});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.out, "");
  EXPECT_TRUE(std::regex_search(
      v.err, std::regex(R"(^Error: format error: .*/topology/\w+\.\w+: checksum mismatch \(header [0-9a-f]{16}, payload [0-9a-f]{16}\)\n$)")))
      << v.err;
}

// Damaged bytes are never exported as data, and verify refuses them too.
TEST_F(EndToEnd, DamagedBundlesAreNeitherExportedNorVerified) {
  write("g.csv", kEdges);
  // `damage` receives the path of a freshly imported bundle. `export_error` is searched for in the
  // error stream of the export; `verify` is only required to fail and to print nothing on standard
  // output.
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> damage;
    std::string export_error;  // a regular expression
  };
  // Flips the lowest bit of one byte. An exclusive or with a nonzero mask always gives a different
  // value, so the damage is real whatever the byte was, and the file keeps its length.
  auto flip = [](const fs::path& file, std::streamoff at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x01);
    f.seekp(at);
    f.write(&c, 1);
  };
  // Replaces only the first occurrence of `from`. The fatal assertion returns from this lambda,
  // not from the test, so after a text that was not found the case still goes on to its export
  // with the manifest unchanged.
  auto edit_manifest = [](const fs::path& bundle, const std::string& from, const std::string& to) {
    std::string text = slurp(bundle / "manifest.json");
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(bundle / "manifest.json", std::ios::binary | std::ios::trunc) << text;
  };
  // The cases reach different checks. Three flipped bytes must be caught by checksums, an edited
  // row count by comparing the shard's 5 rows with the manifest's 4, and a cleared inventory by
  // the rule that a file has to be listed before it is used.
  const std::vector<Case> cases = {
      {"node ID bytes", [&](const fs::path& b) { flip(b / "ids/node.dat.u8", 64); },
       R"(^Error: format error: .*/ids/node\.dat\.u8: checksum mismatch \(header )"},
      {"edge sources", [&](const fs::path& b) { flip(b / "topology/src.u32", 64); },
       R"(^Error: format error: .*/topology/src\.u32: checksum mismatch \(header )"},
      {"property shard", [&](const fs::path& b) { flip(b / "props/edges-00000.arrow", 200); },
       R"(^Error: format error: props/edges-00000\.arrow: checksum mismatch\n$)"},
      {"shard rows", [&](const fs::path& b) { edit_manifest(b, "\"rows\": 5", "\"rows\": 4"); },
       R"(^Error: format error: props/edges-00000\.arrow: 5 rows, manifest says 4\n$)"},
      {"empty inventory",
       [&](const fs::path& b) {
         // Parsing the manifest and writing it out again keeps it well formed, so the cleared file
         // list is the only thing left for the program to object to.
         auto m = zorva::store::manifest::Manifest::parse(slurp(b / "manifest.json"));
         ASSERT_TRUE(m);
         m->files.clear();
         std::ofstream(b / "manifest.json", std::ios::binary | std::ios::trunc) << m->to_pretty_json();
       },
       R"(^Error: format error: ids/node\.dat\.u8: not listed in the manifest's files\n$)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The label is part of the bundle's name, so each case damages a bundle of its own, and the
    // paths contain spaces, as in `node ID bytes.zorva`.
    const fs::path bundle = at(c.label + ".zorva");
    ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle.string()}).status, 0);
    c.damage(bundle);
    const fs::path out = at(c.label + ".graphml");
    const ProgramRun ex = run({"export", bundle.string(), "--out", out.string()});
    EXPECT_EQ(ex.status, 1);
    EXPECT_TRUE(std::regex_search(ex.err, std::regex(c.export_error))) << ex.err;
    // A refused export must not leave a document behind, not even a partial one, under the
    // requested name.
    EXPECT_FALSE(fs::exists(out));
    const ProgramRun ver = run({"verify", bundle.string()});
    EXPECT_EQ(ver.status, 1) << ver.out;
    EXPECT_EQ(ver.out, "");
  }
}

// Readers beside a process that keeps replacing the bundle with --force each read one
// whole version: no false corruption, no missing file.
TEST_F(EndToEnd, InfoAndVerifyBesideImportsReplacingTheBundle) {
  write("small.csv", kEdges);
  // The second graph is a chain of 60 nodes, n0 to n59, with 59 edges. It differs from the small
  // one in size, so files taken from two versions would not fit together.
  std::string chain = "source,target\n";
  for (int i = 0; i + 1 < 60; ++i) chain += fmt::format("n{},n{}\n", i, i + 1);
  write("chain.csv", chain);
  const std::string bundle = at("swap.zorva").string();
  ASSERT_EQ(run({"import", at("small.csv").string(), "--out", bundle}).status, 0);
  // Counts the finished imports, failed ones too, so the reading loop below ends even if the
  // writer has no success.
  std::atomic<int> imports{0};
  std::atomic<bool> stop{false};
  // A plain string shared between two threads: the writer assigns it, and the main thread reads it
  // only after `join`, which orders the two accesses. Reading it earlier would be a data race.
  std::string import_error;
  // The writer alternates the two graphs, the chain on even rounds and the small one on odd ones,
  // so each replacement changes the contents. It looks at `stop` before each round.
  std::thread writer([&] {
    for (int i = 0; i < 12 && !stop; ++i) {
      const ProgramRun r = run({"import", at(i % 2 == 0 ? "chain.csv" : "small.csv").string(), "--out", bundle, "--force"});
      if (r.status != 0) import_error = r.err;
      imports.fetch_add(1);
    }
  });
  std::vector<std::string> failures;
  // Reading goes on until all 12 imports are done. Three failures are enough to end it early, so a
  // broken program does not keep the test busy.
  while (imports.load() < 12 && failures.size() < 3) {
    for (const char* command : {"verify", "info"}) {
      const ProgramRun r = run({command, bundle});
      if (r.status != 0) failures.push_back(std::string(command) + ": " + r.err);
    }
  }
  // Set before the join: after an early end of the loop the writer then finishes its current
  // import and starts no other. After a normal end it has no effect.
  stop = true;
  writer.join();
  EXPECT_EQ(import_error, "");
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(EndToEnd, VerifySaysAFolderWithoutAManifestIsNotABundle) {
  // The folder exists and holds a file, so the message must come from the lack of a manifest and
  // not from the path.
  fs::create_directories(at("plain"));
  write("plain/notes.txt", "hello");
  const ProgramRun v = run({"verify", at("plain").string()});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.out, "");
  EXPECT_EQ(v.err, "Error: format error: " + at("plain").string() + " is not a Zorva dataset\n");
}

// info reads only the offsets of an undirected bundle; damaged ones must not become a degree.
TEST_F(EndToEnd, InfoRefusesDamagedOffsets) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle, "--undirected"}).status, 0);
  {
    // In-place editing again, so only the eight bytes written below change and the file's length
    // still fits the node count.
    std::fstream f(at("g.zorva/topology/out.off.u64"), std::ios::in | std::ios::out | std::ios::binary);
    // Equals 2^64 - 4, a value so large that any offset after it must be smaller. Subtracting
    // neighbouring offsets without a check would wrap around and look like a degree.
    const std::uint64_t huge = ~std::uint64_t{0} - 3;
    // Skips the first 8-byte offset after byte 64 and overwrites the second, which is where the
    // row of node 1 starts. The next offset is smaller, so the error is expected to name node 1.
    f.seekp(64 + 8);
    f.write(reinterpret_cast<const char*>(&huge), sizeof huge);
  }
  const ProgramRun info = run({"info", bundle});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.out, "");
  EXPECT_NE(info.err.find("out.off.u64: row offsets decrease at node 1"), std::string::npos) << info.err;
}

// Offsets that do not fit the counts are refused by info in the words of an open (which
// verify runs first), naming the direction the same way.
TEST_F(EndToEnd, InfoAndVerifySayTheSameOfOffsetsThatDoNotFit) {
  // `damage` maps the good offsets to bad ones, and `error` has a `{}` where the path of the
  // damaged file goes. The path is known only once the case's bundle has been made.
  struct Case {
    const char* label;
    std::function<std::vector<std::uint64_t>(std::vector<std::uint64_t>)> damage;
    std::string error;
  };
  // Four nodes need five offsets, so dropping the last leaves four and the dimensions are wrong.
  // The second case keeps the number of offsets and lowers only the last value, so the rows end
  // before the last edge.
  const Case cases[] = {
      {"one offset fewer than the nodes need",
       [](auto off) {
         off.pop_back();
         return off;
       },
       "format error: {}: CSR dimensions do not match counts"},
      {"offsets that stop short of the edges",
       [](auto off) {
         off.back() -= 1;
         return off;
       },
       "format error: {}: CSR offsets do not span the edge range"},
  };
  write("g.csv", kEdges);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The difference of the two addresses is the case's index, giving g0.zorva and g1.zorva. It
    // holds because `c` is a reference into the array and not a copy.
    const fs::path bundle = at(fmt::format("g{}.zorva", &c - cases));
    ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle.string(), "--undirected"}).status, 0);
    const std::string rel = "topology/in.off.u64";
    std::vector<std::uint64_t> damaged;
    {
      auto opened = zorva::store::dataset::open(bundle);
      ASSERT_TRUE(opened) << opened.error().text();
      const auto v = opened->in_index.offsets.values();
      // Copies the offsets into a vector of its own, because `opened` goes out of scope before the
      // file is written again.
      damaged = c.damage(std::vector<std::uint64_t>(v.begin(), v.end()));
    }
    // Writing through the store's own function gives a well-formed array file with wrong values.
    // The expected errors are about counts, so a checksum failure must not come first.
    ASSERT_TRUE(zorva::store::array::write_file<std::uint64_t>(bundle / rel, damaged));
    // The manifest lists the new size, so that the size check passes and the counts decide.
    auto manifest = zorva::store::manifest::Manifest::parse(slurp(bundle / "manifest.json"));
    ASSERT_TRUE(manifest);
    // Only the listed size is brought up to date. In the first case the file has become one offset
    // shorter, and the old size would no longer match.
    manifest->files[rel].bytes = fs::file_size(bundle / rel);
    std::ofstream(bundle / "manifest.json", std::ios::trunc) << manifest->to_pretty_json();
    const ProgramRun info = run({"info", bundle.string()});
    const ProgramRun verify = run({"verify", bundle.string()});
    EXPECT_EQ(info.status, 1);
    // `fmt::runtime` is needed because the format text comes from a struct at run time, while fmt
    // checks plain format strings during compilation.
    EXPECT_EQ(info.err, "Error: " + fmt::format(fmt::runtime(c.error), (bundle / rel).string()) + "\n");
    // Comparing the two streams directly ties the commands together: a change of wording in one of
    // them fails here, even if the expected text is changed along with it.
    EXPECT_EQ(info.err, verify.err);
  }
}

TEST_F(EndToEnd, FailuresAndUsageErrors) {
  // Two kinds of failure are told apart. Status 1 with `Error:` is a command that could not do its
  // work, and status 2 with a lower-case `error:` is a command line that the parser refused.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  };
  write("g.csv", kEdges);
  const std::string missing = at("missing.zorva").string();
  // The two export rows name a bundle that does not exist and still expect a complaint about the
  // format. They fix the order of the checks: the output's format is settled before the bundle is
  // opened.
  for (const Case& c : {
           Case{{"info", missing}, 1, "Error: no dataset bundle at " + missing + ": the path does not exist\n"},
           Case{{"verify", missing}, 1, "Error: no dataset bundle at " + missing + ": the path does not exist\n"},
           Case{{"export", missing, "--out", at("g.xml").string()}, 1,
                "Error: cannot tell the format from " + at("g.xml").string() +
                    ": give --format (gexf, graphml) or end it in .gexf or .graphml\n"},
           Case{{"export", missing, "--out", at("g.gexf").string(), "--format", "graphml"}, 1,
                "Error: --format graphml does not match " + at("g.gexf").string() +
                    " (a .gexf file is gexf): change one of them\n"},
           Case{{"import", at("g.csv").string(), "--out", at("o.zorva").string(), "--time", "a:b:c:event"}, 1,
                "Error: --time takes `start[:end]:semantics`\n"},
           Case{{"import", at("g.csv").string(), "--out", at("o.zorva").string(), "--join", "merge"}, 2,
                "error: invalid value 'merge' for '--join <JOIN>'"},
           Case{{"info"}, 2, "error: the following required arguments were not provided:"},
       }) {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared, since a usage error may go on with further text after its
    // first line.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
  }
  // The refused imports and exports must not have created their outputs. The names are checked
  // once, after all the rows have run.
  EXPECT_FALSE(fs::exists(at("o.zorva")));
  EXPECT_FALSE(fs::exists(at("g.xml")));
}

// On a system with no room for another thread the run ends with the system's sentence
// and status 1, never a crash, and writes nothing.
TEST_F(EndToEnd, NoThreadToBeHadEndsTheRunWithStatusOne) {
  write("g.csv", kEdges);
  {
    // Held for the whole block, so both runs are started while threads are refused. The assertion
    // below makes sure that the condition was really set up, because otherwise the runs would
    // prove nothing.
    zorva::testkit::ThreadsRefused refused;
    ASSERT_TRUE(refused.ok());
    // The middle part is the system's own text for EAGAIN, fetched at run time, so the comparison
    // does not depend on how a platform words it.
    const std::string sentence = "Error: could not start a thread (signal-cleanup): " +
                                 std::generic_category().message(EAGAIN) +
                                 "; free some memory or raise the limits on threads and address space "
                                 "(ulimit -u, ulimit -v), then try again\n";
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"import", at("g.csv").string(), "--out", at("o.zorva").string()},
             std::vector<std::string>{"generate", "--nodes", "10", "--edges", "20", "--out", at("gen.zorva").string()},
         }) {
      const ProgramRun r = run(args);
      EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, sentence);
    }
    // The sentence names the first thread the program wants, so neither command may have begun its
    // bundle by then.
    EXPECT_FALSE(fs::exists(at("o.zorva")));
    EXPECT_FALSE(fs::exists(at("gen.zorva")));
  }

  // Under a limit on address space the data-parallel pool takes only part of what is
  // left, and the run starts its own threads and finishes.
  for (const std::uint64_t room : {std::uint64_t{256} << 20, std::uint64_t{1} << 30}) {
    // The room is 256 MiB or 1 GiB. Shifting right by 20 turns the bytes back into MiB, so the
    // bundles are named o256 and o1024 and the second round does not meet the first one's output.
    const std::string name = std::to_string(room >> 20);
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"import", at("g.csv").string(), "--out", at("o" + name + ".zorva").string()},
             std::vector<std::string>{"generate", "--nodes", "10", "--edges", "20", "--out",
                                      at("gen" + name + ".zorva").string()},
         }) {
      // A new limit is set for each run and is declared inside the loop, so it covers one child
      // process at a time.
      zorva::testkit::MemoryLimit limit(room);
      ASSERT_TRUE(limit.ok());
      const ProgramRun r = run(args);
      EXPECT_EQ(r.status, 0) << args[0] << " with " << name << " MiB to spare: " << r.err;
    }
  }
}

// At any limit on address space (ulimit -v), from barely enough to load the program to
// plenty, an import ends with its result or with status 1 and a sentence, never with
// a signal; a small one succeeds once the limit leaves the program its own room. Sanitizers
// reserve terabytes of address space, so this runs in the Release lane.
TEST(AddressSpaceLimits, ImportEndsWithItsResultOrASentence) {
  // The test has no fixture, so it makes its own directory. It tries a range of limits on one
  // small and one large input and checks how each run ends.
  zorva::testkit::TempDir tmp("zorva-ulimit");
  const fs::path small = tmp.path() / "small.csv", large = tmp.path() / "large.csv";
  std::ofstream(small) << kEdges;
  {
    std::ofstream out(large);
    out << "source,target\n";
    // Makes 100,000 rows over 20,000 nodes, starting with n0,n1 and n1,n8. Row i + 20,000 repeats
    // row i, because both remainders come round again, so each pair occurs five times. The input
    // is meant to be large in rows, not in different edges.
    for (int i = 0; i < 100'000; ++i) out << "n" << i % 20'000 << ",n" << (i * 7 + 1) % 20'000 << "\n";
  }
  // Runs one import under a limit given in MiB. The child is a shell that first lowers its own
  // limit, so the test process itself is not restricted.
  const auto import_under = [&](std::uint64_t limit_mib, const fs::path& input) {
    const fs::path out = tmp.path() / "out.zorva";
    std::error_code ec;
    // The previous run may have left a bundle, and an import without `--force` refuses one that
    // exists. That would look like a failure caused by the limit.
    fs::remove_all(out, ec);
    // `ulimit -v` counts in KiB, so the MiB are shifted left by 10: 32 becomes 32768. With `exec`
    // the program takes the shell's place, so the status seen is the program's own. The `sh` after
    // the script fills `$0`, and `"$@"` then starts with the program's path.
    const std::string limit = "ulimit -v " + std::to_string(limit_mib << 10) + " && exec \"$@\"";
    return zorva::testkit::run_process(
        {"/bin/sh", "-c", limit, "sh", ZORVA_PROGRAM, "import", input.string(), "--out", out.string()});
  };
  // Finely where the program's own start and the first allocations run out, then coarsely.
  for (std::uint64_t mib = 32; mib <= 512; mib += mib < 128 ? 4 : 32) {
    // The limits go from 32 to 128 MiB in steps of 4 and on to 512 in steps of 32, which makes 37
    // limits and 74 runs. The small input goes first at each limit.
    for (const fs::path& input : {small, large}) {
      const ProgramRun r = import_under(mib, input);
      const std::string what = input.filename().string() + " under " + std::to_string(mib) + " MiB: ";
      // The fatal check ends the sweep at the first other status, with the input, the limit and
      // the error stream in the message.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << what << r.status << "\n" << r.err;
      // A refusal has to give one of three reasons: memory, a thread, or the data-parallel pool.
      // Another `Error:` line would mean that the limit was reported as something else.
      if (r.status == 1) {
        EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)Error: [^\n]*(not enough memory|could not start a "
                                                        "thread|could not set up the data-parallel pool)")))
            << what << r.err;
      }
      // The large input may fail at any limit of the sweep. The small one must succeed from 160
      // MiB on, the first step above 128.
      if (input == small && mib >= 160) {
        EXPECT_EQ(r.status, 0) << what << r.err;
      }
    }
  }
}

// A bundle without a stored layout has nothing to apply colours or sizes to, so `--color` is
// refused before a file is made. With `--layout none` and `--analyses none` the export works and
// writes no positions.
TEST_F(EndToEnd, ExportPositionsOptionsWithoutALayout) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  const ProgramRun color = run({"export", bundle, "--out", at("g.gexf").string(), "--color", "in-degree"});
  EXPECT_EQ(color.status, 1);
  EXPECT_EQ(color.err, "Error: --color and --size need a layout (see --layout)\n");
  EXPECT_FALSE(fs::exists(at("g.gexf")));
  const ProgramRun none = run({"export", bundle, "--out", at("g.gexf").string(), "--layout", "none", "--analyses", "none"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(slurp(at("g.gexf")).find("viz:position"), std::string::npos);
}

// One slot is stored through the library and then exported three ways: by default, by name, and
// with positions turned off.
TEST_F(EndToEnd, ExportTakesPositionsFromTheActiveOrNamedSlot) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  {
    // The block limits the lifetime of the opened dataset, so it is closed before the program is
    // run on the same bundle.
    auto ds = zorva::store::dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    std::vector<zorva::layout::slot::Position> pos;
    // Node i is placed at x = 1.5 * i and y = -2. The values are exact in binary and print
    // briefly: node 1 gives `x="1.5" y="-2"`, the text searched for below.
    for (std::uint64_t i = 0; i < ds->node_count(); ++i) pos.push_back({1.5f * static_cast<float>(i), -2.0f});
    auto result = zorva::layout::slot::from_positions(*ds, std::move(pos), "imported", "test");
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_TRUE(zorva::layout::slot::save(*ds, *result));
  }
  const ProgramRun active = run({"export", bundle, "--out", at("a.gexf").string()});
  ASSERT_EQ(active.status, 0) << active.err;
  EXPECT_NE(slurp(at("a.gexf")).find("<viz:position x=\"1.5\" y=\"-2\""), std::string::npos) << slurp(at("a.gexf"));
  const ProgramRun named = run({"export", bundle, "--out", at("n.gexf").string(), "--layout", "imported"});
  ASSERT_EQ(named.status, 0) << named.err;
  // Only one slot has been stored, so leaving `--layout` out and naming that slot must give the
  // same bytes.
  EXPECT_EQ(slurp(at("n.gexf")), slurp(at("a.gexf")));
  const ProgramRun none = run({"export", bundle, "--out", at("x.gexf").string(), "--layout", "none"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(slurp(at("x.gexf")).find("viz:position"), std::string::npos);

  // The output already exists and `--force` is passed, so the unknown slot is the only reason left
  // to fail. The old content then shows that the file is not opened for writing before the slot
  // has been found.
  write("keep.gexf", "keep");
  const ProgramRun missing =
      run({"export", bundle, "--out", at("keep.gexf").string(), "--layout", "nosuch", "--force"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: ", 0), 0u);
  EXPECT_EQ(slurp(at("keep.gexf")), "keep");  // a failure before writing leaves the file alone
}

TEST_F(EndToEnd, ExportReplacesAFileOnlyWithForce) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // The old content is not a graph document, so each outcome can be recognised: `earlier` after
  // the refusal and a `<graphml` element after the forced export.
  write("g.graphml", "earlier");
  const ProgramRun refused = run({"export", bundle, "--out", at("g.graphml").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: " + at("g.graphml").string() + " already exists; pass --force to replace it\n");
  EXPECT_EQ(slurp(at("g.graphml")), "earlier");
  const ProgramRun forced = run({"export", bundle, "--out", at("g.graphml").string(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(slurp(at("g.graphml")).find("<graphml"), std::string::npos);
  // Looks through the whole test directory for names containing `.part-`, so neither the refused
  // nor the forced export may leave a temporary file behind.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(EndToEnd, SuggestRanksTwoHopCandidates) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // dee's one neighbour ann (3 distinct neighbours) leads to bob and cy, tied, by node order.
  const std::string header =
      "node                                         adamic   resource  common\n";
  // The one common neighbour is ann, who has the three distinct neighbours bob, cy and dee.
  // Adamic-Adar gives 1 / ln 3 = 0.9102 and resource allocation 1 / 3 = 0.333333. The row for cy
  // has the same scores, so the order of the two rows depends on the tie rule alone.
  const std::string bob =
      "bob                                          0.9102   0.333333       1\n";
  const std::string cy =
      "cy                                           0.9102   0.333333       1\n";
  const ProgramRun all = run({"suggest", bundle, "dee"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, header + bob + cy);
  EXPECT_EQ(all.err, "");
  const ProgramRun one = run({"suggest", bundle, "dee", "--k", "1"});
  EXPECT_EQ(one.out, header + bob);
  const ProgramRun hub = run({"suggest", bundle, "ann"});  // every node is ann's neighbour
  EXPECT_EQ(hub.out, header);
  // An unknown node is an error with status 1 and no header, unlike a known node without
  // candidates, which prints the header alone.
  const ProgramRun missing = run({"suggest", bundle, "zed"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: node zed not found\n");
}

TEST_F(EndToEnd, ExportKeepsTheEdgesOfTypesAndWindow) {
  // Node-link JSON declares the time column's type and both roles.
  write("t.json", R"({"directed": true, "nodes": [{"id": "ann"}, {"id": "bob"}, {"id": "cy"}],
    "links": [{"source": "ann", "target": "bob", "kind": "likes", "t": "2024-01-01"},
              {"source": "bob", "target": "cy", "kind": "knows", "t": "2024-02-01"},
              {"source": "cy", "target": "ann", "kind": "likes", "t": "2024-03-01"}],
    "property_types": {"edges": {"t": {"type": "timestamp", "unit": "us"}},
                       "edge_roles": {"type": "kind", "time": {"start": "t", "semantics": "event"}}}})");
  const std::string bundle = at("t.zorva").string();
  const ProgramRun imported = run({"import", at("t.json").string(), "--out", bundle});
  ASSERT_EQ(imported.status, 0) << imported.err;
  struct Case {
    std::vector<std::string> filter;
    int status;
    std::string err;          // the whole error stream, or the summary's beginning
    std::string description;  // the end of the file's description
  };
  const std::string out = at("t.gexf").string();
  // GEXF has no timestamp type, and the export says how it writes them.
  const std::string note = "note: edge property `t` holds timestamps, which GEXF has no type for: they are written "
                           "as text, counts of microseconds since 1970-01-01 (UTC)\n";
  // The filters are chosen at their edges. A blank entry in a list of types counts as an unknown
  // empty type, and case matters, so `Likes` is not `likes`. The window mixes a date with a count
  // of microseconds; it runs from 15 January to 15 February 2024, so only the edge of 1 February
  // is left of the three.
  for (const Case& c : {
           Case{{"--types", " likes , "}, 1, "Error: validation error: unknown edge type ``\n", ""},
           Case{{"--types", "likes"}, 0, note + "wrote " + out + " (3 nodes, 2 edges, 0 analysis columns) in ",
                "; edges: types likes"},
           Case{{"--types", "knows,likes", "--window", "2024-01-15, 1707955200000000"}, 0,
                note + "wrote " + out + " (3 nodes, 1 edges, 0 analysis columns) in ",
                "; edges: types knows,likes; window [1705276800000000, 1707955200000000) µs"},
           Case{{"--types", "Likes"}, 1, "Error: validation error: unknown edge type `Likes`\n", ""},
           Case{{"--window", "1,2,3"}, 1, "Error: --window takes `from,to`\n", ""},
           Case{{"--window", "soon,2"}, 1, "Error: `soon` is not an integer or ISO-8601 timestamp\n", ""},
       }) {
    std::vector<std::string> args = {"export", bundle, "--out", out, "--force"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    // Removes the previous case's document, so the existence check after a refusal is about this
    // run and not an earlier one.
    fs::remove(out);
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, c.status) << c.filter[0] << ": " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // The closing tag is part of the search, so the filter's text must be the very end of the
    // description.
    EXPECT_NE(slurp(out).find(c.description + "</description>"), std::string::npos) << slurp(out).substr(0, 400);
  }
  // This list has no time column declared, so a window cannot be applied. The run has to say so
  // and not export all edges or none.
  write("g.csv", kEdges);
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", at("g.zorva").string()}).status, 0);
  const ProgramRun bare = run({"export", at("g.zorva").string(), "--out", at("b.gexf").string(), "--window", "0,1"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "Error: validation error: a time window was selected, but this dataset declares no time role\n");
}

TEST_F(EndToEnd, GpuReportOnTheAvailableAdapter) {
  // Mesa's software driver leaves a small allocation behind after it is unloaded, where no
  // suppression can name it; leak checking of the child is off for this one run.
  const ProgramRun r = run({"gpu-report"}, {"ASAN_OPTIONS=detect_leaks=0"});
  // A machine without an adapter is an accepted outcome, as long as the program says so in the
  // expected words with status 1. The rest of the test applies only where an adapter was found.
  if (r.status == 1) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: unsupported: no GPU adapter: ", 0), 0u) << r.err;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"adapter_name\": ", 0), 0u);
  EXPECT_NE(r.out.find("\n  \"backend\": \"Vulkan\",\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  \"memory_budget\": {\n    \"bytes\": "), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
}

}  // namespace

// ---- analyze -------------------------------------------------------------------------------

TEST_F(EndToEnd, AnalyzeListsTheCatalogueWithoutADataset) {
  // Only `--list` is passed and no bundle, so the catalogue must not depend on a dataset.
  const ProgramRun list = run({"analyze", "--list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines, params;
  std::istringstream in(list.out);
  // Sorts the output by its first character: an indented line describes a parameter, and any other
  // line an analysis. The two lists are then checked separately.
  for (std::string line; std::getline(in, line);) (line.starts_with(" ") ? params : lines).push_back(line);
  ASSERT_EQ(lines.size(), 35u);
  // Parameter lines follow their analysis: one per declared parameter.
  std::size_t declared = 0;
  // The expected number of parameter lines comes from the registry linked into this test, so a new
  // parameter needs no change here. The number of analyses is written out and does need one.
  for (const auto* a : zorva::analysis::registry::all()) declared += a->params().size();
  EXPECT_EQ(params.size(), declared);
  EXPECT_NE(list.out.find("\n    connector_max_degree 64 nodes with more neighbours are not grouped as connectors\nwcc "),
            std::string::npos);
  // The checks from here on use fixed positions in the list. An analysis added or moved ahead of
  // one of them shifts the index, and these numbers must then follow.
  EXPECT_EQ(lines[0],
            "degree         Out- and in-degree (edge counts, loops once each way) and, with a weight role, strength "
            "[standard]");
  EXPECT_EQ(lines[5].rfind("bowtie         Giant", 0), 0u);
  EXPECT_TRUE(lines[5].ends_with("hop distance to the giant component [standard] [directed only]")) << lines[5];
  EXPECT_TRUE(lines[25].ends_with("constrains paths [needs a time role]")) << lines[25];
  EXPECT_TRUE(lines[26].ends_with("scope it to a core [experimental: needs --experimental] [directed only]"))
      << lines[26];
  EXPECT_EQ(lines[29].rfind("leiden_stability Leiden with several seeds", 0), 0u);
}

// The bundle goes through a series of runs, and each step relies on what the earlier ones stored:
// a full run, a replacement, refusals that must change nothing, a second named result, and the
// export of all of them.
TEST_F(EndToEnd, AnalyzeStoresDegreeAndReplacesIt) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle, "--undirected", "--weight", "weight:strength"}).status, 0);
  // Puts the locks inside the test's directory, so these runs do not meet locks held elsewhere on
  // the machine.
  const std::vector<std::string> env = {"ZORVA_LOCK_DIR=" + at("locks").string()};

  // Without `--only` an analysis that does not fit the graph is skipped with a note and the run
  // succeeds. Naming the same analysis in `--only` is an error, as the `bowtie` case below shows.
  const ProgramRun all = run({"analyze", bundle}, env);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("bowtie         skipped: needs a directed graph; this graph is undirected\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(all.out, std::regex("\npagerank +[0-9.]+s  status=Completed  ")));
  EXPECT_TRUE(std::regex_search(all.out, std::regex("\ndegree +[0-9]+\\.[0-9]{2}s  status=Completed  peak RSS "
                                                    "[0-9]+\\.[0-9]{2} GiB  \n")))
      << all.out;
  // Leaving the loop aside, ann, bob and cy each have two neighbours within their triangle, so the
  // degeneracy is 2. dee has only one neighbour and falls into the lower of the two layers.
  EXPECT_TRUE(std::regex_search(all.out, std::regex("\ncores +[0-9.]+s  status=Completed  peak RSS [0-9.]+ GiB  "
                                                    "degeneracy=2\\.0000  layers=2\\.0000\n")))
      << all.out;

  const fs::path meta = at("g.zorva") / "derived" / "analysis" / "degree" / "meta.json";
  const std::string first = slurp(meta);
  EXPECT_NE(first.find("\"name\": \"degree\""), std::string::npos);
  EXPECT_NE(first.find("\"description\": \"sum of `weight` (Strength), nulls skipped\""), std::string::npos);
  EXPECT_TRUE(fs::exists(meta.parent_path() / "strength.f64"));

  // A second run replaces the first.
  const ProgramRun again = run({"analyze", bundle, "--only", "degree"}, env);
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string second = slurp(meta);
  // Only the text before `wall_seconds` is compared, because the measured time differs from run to
  // run.
  EXPECT_EQ(second.substr(0, second.find("wall_seconds")), first.substr(0, first.find("wall_seconds")));

  // Refusals before anything runs, and failing runs, leave the stored result as it was.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover bad names, an experimental analysis without its switch, a graph of the wrong
  // kind, and malformed or unsuitable options. `degree, degree` with `--name` shows that the name
  // rule is not met by listing one analysis twice.
  for (const Case& c : {
           Case{{"--only", "degree,,degree"}, "Error: unknown analysis `` (see --list)\n"},
           Case{{"--only", "Degree"}, "Error: unknown analysis `Degree` (see --list)\n"},
           Case{{"--only", "maglap"}, "Error: `maglap` is experimental: add --experimental to run it\n"},
           Case{{"--only", "bowtie"}, "Error: unsupported: `bowtie` needs a directed graph; this graph is undirected\n"},
           Case{{"--only", "degree, degree", "--name", "x"}, "Error: --name needs exactly one analysis\n"},
           Case{{"--only", "degree", "--param", "damping"}, "Error: --param takes name=value, got `damping`\n"},
           Case{{"--only", "degree", "--window", "2024-01-01"}, "Error: --window takes `from,to`\n"},
           Case{{"--only", "degree", "--types", "a"},
                "Error: validation error: edge types were selected, but this dataset declares no type role\n"},
           Case{{"--only", "degree", "--name", "../x"},
                "Error: validation error: `../x`: result and column names use letters, digits, `_`, `-` and `.`\n"},
           Case{{"--only", "degree", "--scope", "degree"},
                "Error: validation error: scope `degree` is not a mask; give a value, e.g. `degree=0`\n"},
       }) {
    std::vector<std::string> args = {"analyze", bundle};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run(args, env);
    EXPECT_EQ(r.status, 1) << c.err;
    // Takes the text from the last `Error: ` on, since progress lines may come before it in the
    // same stream.
    EXPECT_EQ(r.err.substr(r.err.rfind("Error: ")), c.err);
    EXPECT_EQ(r.out, "");
  }
  // One comparison after all the cases is enough: a refused run that had written the result would
  // have changed its recorded time at least.
  EXPECT_EQ(slurp(meta), second);
  std::size_t results = 0;
  // Adds one for each directory entry. It also shows that the refused names, such as `x`, did not
  // create a result directory.
  for (const auto& e : fs::directory_iterator(meta.parent_path().parent_path())) results += e.exists();
  EXPECT_EQ(results, 8u);  // degree, dist, decompose, wcc, scc, cores, leiden and pagerank of the standard set

  // A scope and a name store a second result beside the first.
  const ProgramRun scoped = run({"analyze", bundle, "--only", "degree", "--scope", "degree=2", "--name", "deg2"}, env);
  ASSERT_EQ(scoped.status, 0) << scoped.err;
  EXPECT_EQ(scoped.out.rfind("deg2 ", 0), 0u);
  EXPECT_NE(slurp(meta.parent_path().parent_path() / "deg2" / "meta.json").find("\"scope\": \"degree=2\""),
            std::string::npos);

  // Export carries the stored results as node columns: all by default, or the named ones.
  const ProgramRun ex = run({"export", bundle, "--out", at("all.graphml").string()});
  ASSERT_EQ(ex.status, 0) << ex.err;
  EXPECT_NE(ex.err.find("(4 nodes, 5 edges, 16 analysis columns)"), std::string::npos) << ex.err;
  const std::string doc = slurp(at("all.graphml"));
  EXPECT_NE(doc.find("attr.name=\"deg2/degree\""), std::string::npos);
  EXPECT_NE(doc.find("attr.name=\"degree/strength\" attr.type=\"double\""), std::string::npos) << doc;
  // The name is given with blanks around it and has to be trimmed before the lookup. Two columns
  // are expected, far fewer than the 16 of the full export.
  const ProgramRun one = run({"export", bundle, "--out", at("one.gexf").string(), "--analyses", " deg2 "});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("2 analysis columns"), std::string::npos);
  const ProgramRun missing = run({"export", bundle, "--out", at("no.gexf").string(), "--analyses", "nope"});
  EXPECT_EQ(missing.status, 1);
  // The error repeats the bundle's path in a command that the user can run, so the path appears
  // twice in the expected text.
  EXPECT_EQ(missing.err, fmt::format("Error: validation error: no stored result `nope` in {}; `zorva-graph analyze {} "
                                     "--only <analysis> --name nope` makes it\n",
                                     bundle, bundle));
  EXPECT_FALSE(fs::exists(at("no.gexf")));
}

// analyze range-checks an array when an analysis first reads it. Damaged symmetric
// neighbours stop `cores`, which reads them, with the open's own error and store nothing
// of it; `degree` (the offsets) and `wcc` (the endpoints) never read them and run.
TEST_F(EndToEnd, AnalyzeRefusesADamagedArrayWhereItIsRead) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle, "--undirected"}).status, 0);
  {
    // The damage keeps the file's length and changes one neighbour number, so a check of sizes
    // alone would not notice it.
    std::fstream f(at("g.zorva/topology/sym.nbr.u32"), std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t far = 4000000000u;
    // Entries are four bytes wide and start at byte 64, so this is the entry at position 2. The
    // value 4,000,000,000 fits the 32-bit type but is far above the last node number, 3.
    f.seekp(64 + 4 * 2);
    f.write(reinterpret_cast<const char*>(&far), sizeof far);
  }
  // Opening the bundle in this process checks the arrays at once and gives the wording that the
  // program is expected to repeat when `cores` reaches the array.
  auto eager = zorva::store::dataset::open(bundle);
  ASSERT_FALSE(eager);
  const std::string refusal = "Error: " + eager.error().text() + "\n";
  EXPECT_NE(refusal.find("sym.nbr.u32: neighbour 4000000000 at position 2 is not below the node count 4"),
            std::string::npos)
      << refusal;
  const std::vector<std::string> env = {"ZORVA_LOCK_DIR=" + at("locks").string()};
  const fs::path results = at("g.zorva") / "derived" / "analysis";
  // `cores` is run alone, after other analyses and before one, so the outcome must not depend on
  // its place in the list. The second run is where `degree` and `wcc` come first and can store
  // their results, which the checks after the loop look for.
  for (const char* only : {"cores", "degree,wcc,cores", "cores,degree"}) {
    SCOPED_TRACE(only);
    const ProgramRun r = run({"analyze", bundle, "--only", only}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.rfind("Error: ")), refusal);
    EXPECT_FALSE(fs::exists(results / "cores"));
  }
  EXPECT_TRUE(fs::exists(results / "degree" / "meta.json"));
  EXPECT_TRUE(fs::exists(results / "wcc" / "meta.json"));
  // The full standard set must stop with the same error: damage is not treated like an analysis
  // that does not fit the graph and is skipped.
  const ProgramRun all = run({"analyze", bundle}, env);
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err.substr(all.err.rfind("Error: ")), refusal);
  EXPECT_FALSE(fs::exists(results / "cores"));
}

TEST_F(EndToEnd, AnalyzeStructureOfADirectedBundle) {
  // ann -> bob -> cy -> ann is one strong component, dee feeds it.
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle, "--directed"}).status, 0);
  const ProgramRun r =
      run({"analyze", bundle, "--only", "wcc,scc,bowtie,condensation,reciprocity"}, {"ZORVA_LOCK_DIR=" + at("locks").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)wcc .*components=1\\.0000  largest=4\\.0000\n")));
  // The two components are the cycle of ann, bob and cy, with size 3, and dee alone. Condensing
  // them leaves two nodes joined by dee's edge, hence the two levels in the next check.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nscc .*components=2\\.0000  largest=3\\.0000\n"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\ncondensation .*components=2\\.0000  levels=2\\.0000\n")))
      << r.out;
  // No link is returned: r = 0, density 4/12, rho = -0.5.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nreciprocity .*r=0\\.0000  rho=-0\\.5000\n$"))) << r.out;
  // The stored files are checked too, because the printed lines do not show which algorithm ran or
  // that the columns were written.
  const fs::path results = at("g.zorva") / "derived" / "analysis";
  EXPECT_NE(slurp(results / "scc" / "meta.json").find("\"algorithm\": \"iterative-tarjan\""), std::string::npos);
  EXPECT_TRUE(fs::exists(results / "condensation" / "height.i64"));
  // The giant component counted here is the same three-node cycle that the `scc` line reports as
  // its largest.
  EXPECT_NE(slurp(results / "bowtie" / "meta.json").find("\"scc\": 3"), std::string::npos);
}

TEST_F(EndToEnd, AnalyzeRunsTheCoreAndDensityAnalyses) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle, "--directed"}).status, 0);
  const std::vector<std::string> env = {"ZORVA_LOCK_DIR=" + at("locks").string()};
  // One set of parameters is given to a run of four analyses, so those that do not use `k` or `l`
  // must not fail because of them.
  const ProgramRun r =
      run({"analyze", bundle, "--only", "cores,klcore,densest,decompose", "--param", "k=1", "--param", "l=1"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The values follow from the small graph. dee has no incoming edge, so it is the one source and
  // drops out of the (1,1)-core, which leaves 3 nodes; the triangle is the two-core. A line break
  // is put before the output, so the expression for the first row matches as well.
  for (const char* line : {"\ncores +[0-9.]+s  status=Completed .*degeneracy=2\\.0000  layers=2\\.0000\n",
                           "\nklcore +[0-9.]+s  status=Completed .*size=3\\.0000\n",
                           "\ndensest +[0-9.]+s  status=Completed .*density=1\\.0000 .*x=1\\.0000  y=2\\.0000\n",
                           "\ndecompose +[0-9.]+s  status=Completed .*sources=1\\.0000  transit=3\\.0000  two_core=3\\.0000\n"})
    EXPECT_TRUE(std::regex_search("\n" + r.out, std::regex(line))) << line << "\n" << r.out;
  // Zero passes cannot give an answer, so the value has to be refused by name and not run as an
  // empty loop.
  const ProgramRun zero = run({"analyze", bundle, "--only", "densest", "--param", "passes=0"}, env);
  EXPECT_EQ(zero.status, 1);
  EXPECT_NE(zero.err.find("passes"), std::string::npos) << zero.err;
}

TEST_F(EndToEnd, AnalyzeTemporalOnATimestampedEdgeList) {
  // Day 1: two cliques of four; day 2: one clique of all eight.
  std::string links;
  // Captured by reference and moved on by 7 for each link, so the links of one day have different
  // times. Both cliques of day 1 share the count, which ends before it could reach the next day.
  int minute = 0;
  // Adds one link for each pair i < j in the range from lo up to but not including hi. The comma
  // operator keeps the step of the clock inside the unbraced inner loop, and the empty check
  // leaves out the comma before the first link.
  auto clique = [&](int day, int lo, int hi) {
    for (int i = lo; i < hi; ++i)
      for (int j = i + 1; j < hi; ++j)
        links += fmt::format(R"({}{{"source": "n{}", "target": "n{}", "t": "2024-03-0{}T{:02}:{:02}:00Z"}})",
                             links.empty() ? "" : ",", i, j, day, minute / 60, minute % 60), minute += 7;
  };
  clique(1, 0, 4);
  clique(1, 4, 8);
  // Starts the clock of day 2 at midnight. Its 28 links then run to 03:09, well inside that day's
  // slice.
  minute = 0;
  clique(2, 0, 8);
  write("t.json", R"({"directed": true, "nodes": [{"id": "n0"}, {"id": "n1"}, {"id": "n2"}, {"id": "n3"}, {"id": "n4"},
    {"id": "n5"}, {"id": "n6"}, {"id": "n7"}], "links": [)" + links + R"(],
    "property_types": {"edges": {"t": {"type": "timestamp", "unit": "us"}},
                       "edge_roles": {"time": {"start": "t", "semantics": "event"}}}})");
  const std::string bundle = at("t.zorva").string();
  const ProgramRun imported = run({"import", at("t.json").string(), "--out", bundle});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::vector<std::string> env = {"ZORVA_LOCK_DIR=" + at("locks").string()};
  // A slice of one day puts the two days into two slices. The minimum size of 4 still lets the
  // cliques of day 1 count as communities.
  const ProgramRun r = run({"analyze", bundle, "--only", "temporal", "--param", "slice=1d", "--param", "min-size=4",
                            "--param", "bootstrap=0"},
                           env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("temporal +[0-9.]+s  status=Completed .*events=1\\.0000 .*slices=2\\.0000")))
      << r.out;

  auto ds = zorva::store::dataset::open(bundle);
  ASSERT_TRUE(ds) << ds.error().text();
  auto tables = zorva::analysis::result::load_tables(*ds, "temporal");
  ASSERT_TRUE(tables) << tables.error().text();
  ASSERT_EQ(tables->size(), 4u);
  EXPECT_EQ((*tables)[0].name, "slices");
  // Only the first five cells of the second slice's row are compared: its index, its start, 28
  // links (8 * 7 / 2), 8 nodes and one community. The iterators rely on the row having at least
  // five cells.
  EXPECT_EQ(zorva::json::to_compact(std::vector<zorva::json::Value>((*tables)[0].rows[1].begin(), (*tables)[0].rows[1].begin() + 5)),
            R"([1,"2024-03-02T00:00:00Z",28,8,1])");
  EXPECT_EQ((*tables)[1].name, "events");
  // The single event is in slice 1: communities 0 and 1 of the day before merge into community 0,
  // with a score of exactly 1.0.
  EXPECT_EQ(zorva::json::to_compact((*tables)[1].rows), R"([[1,"merge","0 1","0",1.0]])");
  EXPECT_EQ((*tables)[2].rows.size(), 8u);  // rising: all eight nodes of slice 1
  auto day1 = zorva::analysis::result::open_column(*ds, "temporal", "slice0");
  ASSERT_TRUE(day1) << day1.error().text();
  // The two cliques of day 1 are numbered by their first node, so n0 to n3 get 0 and n4 to n7 get
  // 1.
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(day1->data), (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  auto midas = zorva::analysis::result::open_column(*ds, "temporal", "midas");
  ASSERT_TRUE(midas) << midas.error().text();
  // One value for each link: 6 + 6 on day 1 and 28 on day 2 make 40.
  EXPECT_EQ(std::get<std::vector<double>>(midas->data).size(), 40u);

  // A bare number has no unit, so it is refused as a duration and no unit is assumed.
  const ProgramRun bad = run({"analyze", bundle, "--only", "temporal", "--param", "slice=7"}, env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("validation error: `7` is not a duration"), std::string::npos) << bad.err;
}

// What an error quotes from outside reaches the terminal as text, never as a control
// character: a record another program put in a held lock's file, a path with escapes in it.
TEST_F(EndToEnd, NoControlCharacterFromOutsideReachesTheErrorStream) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // The lock must stay held while the program runs, so the result is kept in a variable. Neither
  // side is given a lock directory here, and both have to arrive at the same one for the program
  // to find the lock.
  auto held = zorva::store::dataset::acquire_writer_lock(bundle, "test holder");
  ASSERT_TRUE(held) << held.error().text();
  // Overwrites the holder's record while the lock itself stays held. The escapes are JSON's own,
  // so the file is plain text and the control characters appear only after the program has parsed
  // it.
  std::ofstream(held->path(), std::ios::trunc)
      << R"({"pid":1,"program":"evil\u001b[31mRED\u001b[0m\u0007","bundle":"x\ny","since_unix":0})";
  const ProgramRun busy = run({"analyze", bundle, "--only", "degree"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "Error: WRITER_BUSY: evil\\u{1b}[31mRED\\u{1b}[0m\\u{7} (pid 1) is writing to x\\ny; close it "
                      "there or wait for it to finish\n");
  // Here the control characters come in through an argument: an escape sequence and a carriage
  // return inside the path. The expected error shows both in escaped form.
  const std::string odd = at("no\x1b[2Jsuch\r.zorva").string();
  const ProgramRun missing = run({"info", odd});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(at("no\\u{1b}[2Jsuch\\r.zorva").string()), std::string::npos) << missing.err;
  // Checks each byte of both error streams. The cast is needed because a plain `char` may be
  // signed, and the bytes of UTF-8 text would then be negative and count as control characters.
  for (const ProgramRun* r : {&busy, &missing})
    for (const char c : r->err) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << r->err;
}

// Text from data and from paths reaches no sink raw: not a table on standard output (a
// node ID), not a success line (a path the user gave), not an error; a table keeps its
// columns whatever an ID holds, and text that drives nothing stays as it is.
TEST_F(EndToEnd, HostileTextsReachNoSinkRaw) {
  // `raw` is what goes in through an ID or a path, and `shown` is what may appear on a terminal.
  // The last pair is equal on both sides: ordinary accented letters must not be escaped.
  const struct {
    std::string raw, shown;
  } texts[] = {
      {"red\x1b[31mx", "red\\u{1b}[31mx"},
      {"t\x1b]0;pwned\x07", "t\\u{1b}]0;pwned\\u{7}"},
      {"tab\there", "tab\\there"},
      {"rtl\u202egnp.exe", "rtl\\u{202e}gnp.exe"},
      {"iso\u2066x\u2069", "iso\\u{2066}x\\u{2069}"},
      {"line\u2028sep", "line\\u{2028}sep"},
      {"bs\x08\x7f", "bs\\u{8}\\u{7f}"},
      {"Zoë ü", "Zoë ü"},
  };
  // Nothing that moves the cursor, colours, rings, reorders or breaks a line but LF.
  const auto nothing_raw = [](const std::string& out) {
    // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass this test. The characters
    // that reorder text or break lines take several bytes in UTF-8 and are searched for as strings
    // below.
    for (const unsigned char c : out)
      if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    for (const char* bidi : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067", "\u2068",
                             "\u2069", "\u2028", "\u2029"})
      if (out.find(bidi) != std::string::npos) return false;
    return true;
  };
  // Each text a node two hops from `q`, so suggest lists every one.
  std::string edges = "source,target\nq,hub\n";
  // All the texts hang from the one node `hub`, which is also the only neighbour of `q`. That
  // makes each of them a candidate with exactly one neighbour in common.
  for (const auto& t : texts) edges += "hub," + t.raw + "\n";
  write("g.csv", edges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);

  // The limit of 20 is above the number of texts, so none is cut off and the count below can
  // demand them all.
  const ProgramRun table = run({"suggest", bundle, "q", "--k", "20"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(nothing_raw(table.out)) << table.out;
  std::istringstream rows(table.out);
  std::string row;
  std::size_t listed = 0;
  // The width is counted in characters by leaving out UTF-8 continuation bytes, those of the form
  // 10xxxxxx. `Zoë ü` has 7 bytes but counts as 5, so padding by bytes would show up as a row of
  // the wrong width.
  while (std::getline(rows, row)) {
    // The columns line up: every row as wide as the header, in characters.
    EXPECT_EQ(std::count_if(row.begin(), row.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }), 70) << row;
    // Adds 1 when the row starts with a text's escaped form followed by a blank, so an ID that was
    // cut short or left raw is not counted.
    for (const auto& t : texts) listed += row.starts_with(t.shown + " ");
  }
  EXPECT_EQ(listed, std::size(texts)) << table.out;

  // XML carries no control character in an ID: the paths are what the lines quote.
  write("plain.csv", kEdges);
  const std::string plain = at("plain.zorva").string();
  ASSERT_EQ(run({"import", at("plain.csv").string(), "--out", plain}).status, 0);
  for (const auto& t : texts) {
    const fs::path out = at(t.raw + ".gexf");
    const ProgramRun wrote = run({"export", plain, "--out", out.string()});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_TRUE(nothing_raw(wrote.err)) << wrote.err;
    // The escaped path has to be there in full. An output that simply dropped the odd characters
    // would pass the check above but not this one.
    EXPECT_NE(wrote.err.find("wrote " + at(t.shown + ".gexf").string() + " ("), std::string::npos) << wrote.err;

    const ProgramRun missing = run({"info", at(t.raw + ".zorva").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(nothing_raw(missing.err)) << missing.err;
    EXPECT_NE(missing.err.find(at(t.shown + ".zorva").string()), std::string::npos) << missing.err;

    // A report on standard output keeps the path's value in JSON's own escapes.
    const std::string named = at(t.raw + ".zorva").string();
    const ProgramRun imported = run({"import", at("plain.csv").string(), "--out", named});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(nothing_raw(imported.out)) << imported.out;
    const auto report = zorva::json::parse(imported.out);
    ASSERT_TRUE(report) << imported.out;
    // After JSON decoding, the value must be the original path with its raw characters. Escapes
    // meant for the terminal would come back as backslash text and differ.
    EXPECT_EQ(report->find("dataset")->as_string(), named);

    // The argument parser quotes what it refuses the same way.
    const ProgramRun refused = run({"similar", plain, "q", "--k", t.raw});
    // Status 2 shows that the value was refused while the command line was being read, before
    // `similar` did any work.
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(nothing_raw(refused.err)) << refused.err;
    // Here the text stands where the subcommand's name belongs. Only the cleanness of the error
    // stream is checked, not its wording or the status.
    const ProgramRun unknown = run({t.raw});
    EXPECT_TRUE(nothing_raw(unknown.err)) << unknown.err;
  }
}

TEST_F(EndToEnd, AnalyzeRefusesABundleAnotherWriterHolds) {
  write("g.csv", kEdges);
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // The lock is taken inside the test process, which reads the variable from its own environment,
  // while the program gets it as an argument of `run`. Both must name the same directory, or the
  // program would not see the lock.
  const std::string locks = at("locks").string();
  ::setenv("ZORVA_LOCK_DIR", locks.c_str(), 1);
  // The holder's text is the one the error must quote. The lock has to live until the run has
  // ended, so its result stays in scope.
  auto held = zorva::store::dataset::acquire_writer_lock(bundle, "test holder");
  ASSERT_TRUE(held) << held.error().text();
  const ProgramRun r = run({"analyze", bundle, "--only", "degree"}, {"ZORVA_LOCK_DIR=" + locks});
  ::unsetenv("ZORVA_LOCK_DIR");
  EXPECT_EQ(r.status, 1);
  // The process that holds the lock is this test, so its own process number is expected in the
  // message.
  EXPECT_EQ(r.err.rfind("Error: WRITER_BUSY: test holder (pid " + std::to_string(::getpid()) + ") is writing to ", 0),
            0u)
      << r.err;
  // The refused run must leave no trace of the analysis in the bundle that it did not hold.
  EXPECT_FALSE(fs::exists(at("g.zorva") / "derived" / "analysis" / "degree"));
}
