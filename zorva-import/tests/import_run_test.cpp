/*
 * Tests an import from end to end: judging the destination, detecting the input's format, choosing
 * a reader, and what is left on disk afterwards. `run` settles the destination before it looks at
 * the input, then hands the work to one of the functions in `Readers`; several tests replace these
 * to record calls or to step in just before the real reader. Many cases list the folder at the
 * end, since a failed import must leave only what was there before.
 */
#include "zorva/import/import.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/core.h>

#include "sink/graph_sink.h"
#include "test_files.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::import::pipeline {
namespace {

using sources::InputKind;
using testing::TempDir;

TEST(CheckDestination, TakenFreeAndReplaceable) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "empty");
  std::filesystem::create_directories(dir.path() / "full");
  dir.write("full/x", "1");
  dir.write("file.zorva", "1");
  std::filesystem::create_directories(dir.path() / "old.zorva");
  // The `format` entry is what marks a folder as a replaceable bundle. `fake.zorva` also has a
  // manifest, but with another format, so it is treated as foreign.
  dir.write("old.zorva/manifest.json", R"({"format_version":2,"format":"zorva-dataset"})");
  std::filesystem::create_directories(dir.path() / "fake.zorva");
  dir.write("fake.zorva/manifest.json", R"({"format":"something-else"})");

  const std::string taken = " already exists. Choose another destination, or allow replacing it (--force); "
                            "replacing discards its analyses and layouts";
  const std::string foreign = " is not a Zorva dataset bundle, so --force does not replace it; it was left "
                              "untouched (choose another destination or move it away)";
  struct Case {
    const char* name;
    bool overwrite;
    std::string error;  // empty: accepted
  };
  // Only `old.zorva` depends on the overwrite flag. An empty folder is accepted either way, and
  // foreign content is refused either way, with the same message, so the user is not told to try
  // --force in vain.
  const Case cases[] = {
      {"missing", false, ""},       {"empty", false, ""},           {"empty", true, ""},
      {"full", false, foreign},     {"file.zorva", false, foreign}, {"old.zorva", false, taken},
      {"old.zorva", true, ""},      {"full", true, foreign},        {"file.zorva", true, foreign},
      {"fake.zorva", true, foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.overwrite ? " with overwrite" : ""));
    auto dest = dir.path() / c.name;
    auto r = check_destination(dest, c.overwrite);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "validation error: " + dest.string() + c.error);
    }
  }
  // Judging a destination must not change it, not even when overwriting is allowed.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "full" / "x"));
}

TEST(DetectInputKind, ContentFirstThenExtension) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    std::optional<InputKind> kind;  // none: refused
  };
  // `g.xml` is known by its root element, in any letter case. `g.gexf.gz` is known by its name,
  // although the packed text is not GEXF. Extensions ignore case, as `g.NET` shows, and rows under
  // an unknown extension, or none, are taken as an edge list. JSON with several objects in a row
  // is refused, but one object followed by a line feed is not.
  const Case cases[] = {
      {"graph.json", R"({"nodes":[],"links":[]})", InputKind::NodeLinkJson},
      {"m.json", R"({"format":"property-graph-table-set","format_version":1})", InputKind::TableSetManifest},
      {"g.xml", "<?xml version=\"1.0\"?><GraphML>", InputKind::GraphMl},
      {"g.graphml", "", InputKind::GraphMl},
      {"g.gexf.gz", testing::gzip("not sniffed"), InputKind::Gexf},
      {"g.gml", "", InputKind::Gml},
      {"g.NET", "", InputKind::Pajek},
      {"g.paj", "", InputKind::Pajek},
      {"g.dat", "1 2\n", InputKind::EdgeList},
      {"README", "1 2\n", InputKind::EdgeList},
      {"t.jsonl", "", std::nullopt},
      {"t.jsonl", "{\"source\": 1, \"target\": 2}\n{\"source\": 2, \"target\": 3}\n", std::nullopt},
      {"t.json", "\xEF\xBB\xBF{\"id\": 1}\n{\"id\": 2}", std::nullopt},
      {"one-line.json", "{\"nodes\": [], \"links\": []}\n", InputKind::NodeLinkJson},
      {"x.json", "[1,2]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = dir.write(c.file, c.bytes);
    auto k = sources::detect_input_kind(p);
    if (c.kind) {
      ASSERT_TRUE(k.has_value()) << k.error().text();
      EXPECT_EQ(*k, *c.kind);
    } else {
      ASSERT_FALSE(k.has_value());
      EXPECT_EQ(k.error().text(),
                "validation error: " + p.string() +
                    ": not a JSON object with `nodes` and `links`/`edges` arrays, nor a table-set manifest (a JSONL "
                    "table is imported through a manifest that points to it). Supported: " +
                    std::string(sources::kSupportedFormats));
    }
  }
  // A folder gets its own message before any content is considered.
  auto folder = sources::detect_input_kind(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "validation error: " + dir.path().string() + " is a folder; import takes a file (" +
                                       std::string(sources::kSupportedFormats) + ")");
}

// Where the system refuses threads, an import fails with a sentence that names its input
// and the thread, and leaves nothing behind, whatever the format and with or without a
// progress record to keep.
TEST(ImportRun, RefusedThreadsFailTheImportNamingTheInput) {
  // The rest of the test runs only where this call returns true, since it needs a process that
  // cannot start threads.
  if (!testkit::in_child_refusing_threads()) return;
  TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    bool progress;
    const char* thread;
  };
  const std::string graphml = R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns">)"
                              R"(<graph edgedefault="directed"><node id="a"/><node id="b"/>)"
                              R"(<edge source="a" target="b"/></graph></graphml>)";
  const std::string node_link = R"({"nodes":[{"id":"a"},{"id":"b"}],"links":[{"source":"a","target":"b"}]})";
  // With a progress record the first thread to fail is the progress thread; without one it is the
  // reader. Each format is run both ways, so both failures are checked for their cleanup.
  const Case cases[] = {
      {"e.csv", "a,b\nb,c\n", false, "import-reader"},   {"e.csv", "a,b\nb,c\n", true, "import-progress"},
      {"g.graphml", graphml, false, "import-reader"},    {"g.graphml", graphml, true, "import-progress"},
      {"graph.json", node_link, false, "import-reader"}, {"graph.json", node_link, true, "import-progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.progress ? " with progress" : ""));
    const auto input = dir.write(c.file, c.bytes);
    ImportOptions options = ImportOptions::defaults();
    if (c.progress) options.progress = progress::ProgressState::make("import");
    const auto dest = dir.path() / "out.zorva";
    auto r = run(FileSource{input}, dest, options);
    ASSERT_FALSE(r.has_value());
    // The system's part of the message is built from EAGAIN here too, so the test does not depend
    // on the platform's wording.
    EXPECT_EQ(r.error().text(), "I/O error at " + input.string() + ": could not start a thread (" + c.thread +
                                    "): " + std::generic_category().message(EAGAIN) +
                                    "; free some memory or raise the limits on threads and address space "
                                    "(ulimit -u, ulimit -v), then try again");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{c.file});
    // The input is removed so that the listing in the next case holds only that case's own file.
    std::filesystem::remove(input);
  }
}

TEST(ImportRun, DispatchesByKind) {
  TempDir dir;
  auto dest = dir.path() / "out.zorva";
  auto missing = run(FileSource{dir.path() / "nope.csv"}, dest, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "validation error: input file " + (dir.path() / "nope.csv").string() +
                                        " does not exist");

  auto gml = dir.write("g.gml", "graph [ ]");
  Readers without_graph_files;
  // An empty reader function has to give an Unsupported error; calling it would throw.
  without_graph_files.graph_file = nullptr;
  auto unsupported = run(FileSource{gml}, dest, {}, without_graph_files);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().kind(), DatasetError::Kind::Unsupported);
  // With the defaults every format has its reader: this GML file is read, and refused as empty.
  auto by_default = run(FileSource{gml}, dest, {});
  ASSERT_FALSE(by_default.has_value());
  EXPECT_EQ(by_default.error().text(), "validation error: " + gml.string() + " (read as GML) has no nodes and no edges");

  std::vector<std::string> calls;
  Readers readers;
  readers.graph_file = [&](const std::filesystem::path& p, InputKind k, const std::filesystem::path&,
                           const ImportOptions&) -> ReportResult {
    calls.push_back(p.filename().string() + ":" + std::string(sources::input_kind_name(k)));
    return ImportReport{};
  };
  readers.records = [&](const ImportSource& s, const std::filesystem::path&, const ImportOptions&) -> ReportResult {
    calls.push_back(std::holds_alternative<NodeLinkSource>(s) ? "node-link" : "table set");
    return ImportReport{};
  };
  auto nl = dir.write("graph.json", R"({"nodes":[]})");
  // By its content this file would be detected as an edge list. The kind set on the source below
  // takes precedence, so it reaches the graph-file reader as GEXF.
  auto as_gexf = dir.write("x.txt", "1 2\n");
  EXPECT_TRUE(run(FileSource{gml}, dest, {}, readers).has_value());
  EXPECT_TRUE(run(FileSource{nl}, dest, {}, readers).has_value());
  FileSource hinted{as_gexf};
  hinted.kind = InputKind::Gexf;
  EXPECT_TRUE(run(hinted, dest, {}, readers).has_value());
  // The same file that was read as node-link above now goes in as a table set: the type of the
  // source decides, and the content is not used to overrule it.
  EXPECT_TRUE(run(TableSetManifestSource{nl}, dest, {}, readers).has_value());
  EXPECT_EQ(calls, (std::vector<std::string>{"g.gml:GML", "node-link", "x.txt:GEXF", "table set"}));
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// Whatever stands at the destination is judged before the input is read, and a run
// that fails takes the folders it made for the destination away again.
TEST(ImportRun, DestinationIsSettledBeforeTheInput) {
  TempDir dir;
  const auto d = dir.path();
  std::filesystem::create_directories(d / "b.zorva");
  dir.write("b.zorva/manifest.json", R"({"format":"zorva-dataset","files":{}})");
  dir.write("b.zorva/notes.txt", "mine");
  std::filesystem::create_directory_symlink(d / "b.zorva", d / "link.zorva");
  // The first two cases pair this missing file with a bad destination. Getting the destination's
  // error shows that it is judged first.
  const auto missing = d / "nope.csv";
  ImportOptions force;
  force.overwrite = true;
  struct Case {
    std::filesystem::path input;
    std::filesystem::path dest;
    // A reference, so `force` must outlive the table. A temporary made by `{}` in the table lives
    // as long as the table itself, because it is bound during aggregate initialization.
    const ImportOptions& options;
    std::string error;
  };
  // The manifest of `b.zorva` lists no files, so `notes.txt` counts as the user's own and blocks
  // the replacement. The last two cases have a usable destination and fail on the input instead.
  const Case cases[] = {
      {missing, d / "link.zorva", force,
       (d / "link.zorva").string() + " is a symbolic link, so --force does not replace it; it was left untouched "
                                     "(give the bundle's own folder or choose another destination)"},
      {missing, d / "b.zorva", force,
       (d / "b.zorva").string() + " holds " + (d / "b.zorva" / "notes.txt").string() +
           ", which is not part of the bundle, so --force does not replace it; it was left untouched (move that "
           "entry away or choose another destination)"},
      {missing, d / "new" / "deep" / "g.zorva", {}, "input file " + missing.string() + " does not exist"},
      {"", d / "new" / "g.zorva", {}, "no input file given (the input path is empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    auto r = run(FileSource{c.input}, c.dest, c.options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "validation error: " + c.error);
  }
  // The parent folders may have been created for the destination, so this checks that the failed
  // runs removed them, while the user's file in the bundle is still there.
  EXPECT_FALSE(std::filesystem::exists(d / "new"));
  EXPECT_TRUE(std::filesystem::exists(d / "b.zorva" / "notes.txt"));
}

// A bundle of any name the file system takes imports, and replaces itself: the staging
// folder, the writer lock and the replaced copy made from its name fit as well.
TEST(ImportRun, EveryNameTheFileSystemTakesIsADestination) {
  TempDir dir;
  auto input = dir.write("e.csv", "a,b\nb,c\n");
  // Names are limited to 255 bytes, not characters, and ".zorva" takes 6 of them. The loop stops
  // at 248 bytes, which is 124 letters, so the full name has 254 bytes. Cutting such a name at a
  // fixed byte count could split a letter.
  std::string accented;
  while (accented.size() + 2 <= 255 - 6) accented += "\xC3\xA9";  // é, 2 bytes
  const std::string names[] = {std::string(242 - 6, 'x') + ".zorva", std::string(255 - 6, 'y') + ".zorva",
                               accented + ".zorva"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const auto dest = dir.path() / name;
    ImportOptions options;
    // The first pass creates the bundle and the second replaces it, which also needs room for the
    // name of the replaced copy.
    for (bool again : {false, true}) {
      options.overwrite = again;
      auto r = run(FileSource{input}, dest, options);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // Three nodes show that the first line, "a,b", was read as an edge and not as a header.
      EXPECT_EQ(r->nodes, 3u);
    }
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want{names[0], names[1], names[2], "e.csv"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want) << "no staging folder, lock or replaced copy is left";
}

// An import into a checked output lands in the folder the check held, even when that
// folder is swapped for a link into another bundle once the destination is claimed, before
// the reader stages the bundle: the bundle, its lock and its scratch folder stay out of the
// other bundle.
TEST(ImportRun, ABundleLandsInTheFolderItsOutputCheckHeld) {
  struct Case {
    const char* what;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"a graph file", "g.gml", "graph [ node [ id 1 ] node [ id 2 ] node [ id 3 ] edge [ source 1 target 2 ] ]"},
      {"a node-link document", "g.json",
       R"({"nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}], "links": [{"source": "a", "target": "b"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto d = dir.path();
    auto other = run(FileSource{dir.write("o.csv", "a,b\nb,c\n")}, d / "other.zorva", {});
    ASSERT_TRUE(other) << other.error().text();
    // This folder inside the other bundle is the target of the link. Anything written by path
    // after the swap would show up here.
    std::filesystem::create_directories(d / "other.zorva" / "views");
    std::filesystem::create_directories(d / "outdir");
    const auto input = dir.write(c.name, c.text);
    bool swapped = false;
    // Moves the checked folder aside and puts a link in its place, so the old path now leads into
    // the other bundle while the folder itself lives on as `outdir.bak`.
    const auto swap = [&] {
      swapped = true;
      std::filesystem::rename(d / "outdir", d / "outdir.bak");
      std::filesystem::create_directory_symlink(d / "other.zorva" / "views", d / "outdir");
    };
    // Each reader makes the swap first and then calls the real implementation, so the change falls
    // after the destination is claimed and before the bundle is staged.
    Readers readers;
    readers.graph_file = [&](const std::filesystem::path& p, InputKind k, const std::filesystem::path& dest,
                             const ImportOptions& o) {
      swap();
      return graphfile::build_topology(p, k, dest, o);
    };
    readers.records = [&](const ImportSource& s, const std::filesystem::path& dest, const ImportOptions& o) {
      swap();
      return import_record_source(s, dest, o);
    };
    // The check has to come before `run`, while `outdir` is still a real folder. Its result, not a
    // path, is passed on, and that ties the import to the folder.
    auto out = store::output::check({d / "outdir" / "g.zorva", store::output::Writes::Bundle});
    ASSERT_TRUE(out) << out.error().text("bundle");
    auto r = run(FileSource{input}, *out, {}, readers);
    // Without the swap the remaining checks would pass and prove nothing, so the test stops here
    // if no reader was called.
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->nodes, 3u);
    std::vector<std::string> left;
    // The moved folder must hold the bundle alone, without a lock or scratch folder beside it.
    for (const auto& e : std::filesystem::directory_iterator(d / "outdir.bak"))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"g.zorva"});
    EXPECT_TRUE(std::filesystem::exists(d / "outdir.bak" / "g.zorva" / "manifest.json"));
    EXPECT_TRUE(std::filesystem::is_empty(d / "other.zorva" / "views"));
  }
}

// Every format meets one bound on the properties of nodes and of edges, checked before
// any row is read; a file at the bound is not refused by it.
TEST(ImportRun, PropertiesBeyondTheBoundAreRefusedInEveryFormat) {
  TempDir dir;
  // One more than the limit, 65,537, so each of the three inputs goes over by a single property.
  const std::size_t over = graphsink::kMaxProperties + 1;
  std::string csv = "source,target";
  for (std::size_t i = 0; i < over; ++i) csv += ",c" + std::to_string(i);
  csv += "\n1,2";
  for (std::size_t i = 0; i < over; ++i) csv += ",1";
  csv += "\n";
  std::string graphml = "<?xml version=\"1.0\"?><graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n";
  for (std::size_t i = 0; i < over; ++i) {
    // All keys share the name `a` and no node has a value for them. They are told apart by their
    // IDs, so each one still counts as a property.
    graphml += "<key id=\"d" + std::to_string(i) + "\" for=\"node\" attr.name=\"a\" attr.type=\"int\"/>\n";
  }
  graphml += "<graph edgedefault=\"directed\"><node id=\"a\"/><node id=\"b\"/><edge source=\"a\" target=\"b\"/></graph></graphml>\n";
  std::string nodelink = R"({"nodes": [{"id": 1)";
  // In this format properties are not declared ahead; all of them come from the first node, and
  // the second has none.
  for (std::size_t i = 0; i < over; ++i) nodelink += ", \"p" + std::to_string(i) + "\": 1";
  nodelink += R"(}, {"id": 2}], "links": [{"source": 1, "target": 2}]})";
  struct Case {
    const char* file;
    // Refers to the strings built above instead of copying them, so they have to stay alive while
    // the table is in use.
    const std::string& text;
    const char* entity;
  };
  const Case cases[] = {
      {"wide.csv", csv, "edge"},
      {"keys.graphml", graphml, "node"},
      {"props.json", nodelink, "node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto input = dir.write(c.file, c.text);
    const auto dest = dir.path() / "out.zorva";
    auto r = run(FileSource{input}, dest, {});
    ASSERT_FALSE(r.has_value());
    // The limit is written out as 65536 in the expected text, so a change of `kMaxProperties` also
    // has to be made here.
    EXPECT_EQ(r.error().text(), fmt::format("limit exceeded: {}: {} {} properties are more than the 65536 an import "
                                            "takes; leave out columns or attributes until at most 65536 remain",
                                            input.string(), over, c.entity));
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  // The value at the limit is tried on the check itself, which avoids importing another file of
  // that width.
  EXPECT_TRUE(graphsink::check_property_count("f", "edge", graphsink::kMaxProperties));
  // The three input files are all that may remain, so no refused import has left a staging folder
  // or lock.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3)
      << "nothing but the inputs is left";
}

}  // namespace
}  // namespace zorva::import::pipeline
