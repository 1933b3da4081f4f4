// Edge-list files imported end to end: bundles that open with the right nodes, edges
// and properties, clear errors that leave nothing behind, and bundles that do not
// depend on the thread count.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "bundle_bytes.h"
#include "edgelist/edgelist.h"
#include "test_files.h"
#include "zorva/base/version.h"
#include "zorva/import/import.h"
#include "zorva/store/builder.h"
#include "zorva/import/preview.h"
#include "zorva/store/dataset.h"

namespace zorva::import {
namespace {

using pipeline::FileSource;
using pipeline::ImportOptions;
using testing::gzip;
using testing::TempDir;

// What a written bundle holds, as plain texts that a test can compare. `cells` is indexed by field
// first and then by edge, in the order of `fields`.
struct Imported {
  std::vector<std::string> nodes;   // IDs in node order
  std::vector<std::string> edges;   // "s>t" by ID, in edge order
  std::vector<std::string> fields;  // "name:kind"
  std::vector<std::vector<std::string>> cells;  // per edge field, per edge ("-" for null)
  std::string id_type;
  bool directed = false;
};

// Opens the bundle and renders it by ID. A bundle that does not open marks the test as failed but
// does not stop it, so the caller gets an empty Imported and goes on to its own comparisons.
Imported read_back(const std::filesystem::path& bundle) {
  auto ds = store::dataset::open(bundle);
  EXPECT_TRUE(ds.has_value()) << (ds ? "" : ds.error().text());
  Imported out;
  if (!ds) return out;
  out.directed = ds->directed();
  out.id_type = std::string(store::schema::id_type_text(ds->manifest.nodes.id_type));
  for (std::uint32_t i = 0; i < ds->node_count(); ++i) out.nodes.push_back(store::ids::node_id_text(*ds, i));
  auto src = ds->src.values();
  auto dst = ds->dst.values();
  // Edge endpoints are stored as node numbers, so `nodes` has to be filled before this line looks
  // them up.
  for (std::size_t e = 0; e < ds->edge_count(); ++e) out.edges.push_back(out.nodes[src[e]] + ">" + out.nodes[dst[e]]);
  // Asks for the values of all edges by listing each edge number once, in order.
  std::vector<std::uint64_t> rows(ds->edge_count());
  for (std::size_t e = 0; e < rows.size(); ++e) rows[e] = e;
  for (std::size_t f = 0; f < ds->edge_props.fields.size(); ++f) {
    const auto& def = ds->edge_props.fields[f];
    out.fields.push_back(def.name + ":" + std::string(store::schema::kind_text(def.type.kind())));
    auto values = store::props::read_values(ds->edge_props, f, rows);
    EXPECT_TRUE(values.has_value());
    std::vector<std::string> col;
    if (values)
      for (auto& [row, text] : *values) col.push_back(text.value_or("-"));
    // Pushed even when the values could not be read, so that `cells` keeps one column for each
    // entry of `fields`.
    out.cells.push_back(col);
  }
  return out;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare the whole folder with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

pipeline::ReportResult import_file(const std::filesystem::path& input, const std::filesystem::path& dest,
                                   ImportOptions options = {}) {
  return pipeline::run(FileSource{input}, dest, options);
}

// Detection types columns from the first 20,000 lines.
constexpr std::size_t kPastSample = 20'100;

// Integer lines "i,i+1,3" past the detection sample, then `tail`.
std::string long_prefix(std::size_t lines, std::string_view tail) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) s += std::to_string(i) + "," + std::to_string(i + 1) + ",3\n";
  s += tail;
  return s;
}

// One input text and the bundle expected from it. Where `nodes` is empty, as for the long
// generated input, the test compares just the ID type and the report's format, join and first
// note.
struct Case {
  const char* name;
  const char* file;
  std::string text;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> cells;
  std::string id_type;
};

TEST(EdgeListImport, DialectsBecomeBundles) {
  // Expected texts are those the store renders, so the float column 1.5 and 2 reads back as "1.5"
  // and "2". A blank cell reads back as "-". 18446744073709551615 is above the largest signed
  // 64-bit integer, 9223372036854775807, which turns the whole ID column of its file into text,
  // the 1 and 2 included.
  const std::vector<Case> cases = {
      {"csv with header and a float weight", "w.csv", "source,target,weight\na,b,1.5\nb,c,2\n",
       {"a", "b", "c"}, {"a>b", "b>c"}, {"weight:f64"}, {{"1.5", "2"}}, "utf8"},
      {"tsv without header, integer IDs", "t.tsv", "1\t2\n2\t3\n3\t1\n",
       {"1", "2", "3"}, {"1>2", "2>3", "3>1"}, {}, {}, "i64"},
      {"whitespace with comment and blank lines", "g.txt", "# made by hand\n% second kind\n10 20\n\n  # indented\n20   30\n",
       {"10", "20", "30"}, {"10>20", "20>30"}, {}, {}, "i64"},
      {"semicolon", "s.csv", "x;y\ny;z\nz;x\n", {"x", "y", "z"}, {"x>y", "y>z", "z>x"}, {}, {}, "utf8"},
      {"quoted fields with delimiters and doubled quotes", "q.csv",
       "source,target,label\n\"a,1\",b,\"say \"\"hi\"\"\"\nb,\"a,1\",plain\n",
       {"a,1", "b"}, {"a,1>b", "b>a,1"}, {"label:utf8"}, {{"say \"hi\"", "plain"}}, "utf8"},
      {"boolean and integer extra columns", "p.csv", "from,to,flag,n\na,b,true,1\nb,a,false,-2\na,a,,\n",
       {"a", "b"}, {"a>b", "b>a", "a>a"}, {"flag:bool", "n:i64"}, {{"true", "false", "-"}, {"1", "-2", "-"}}, "utf8"},
      {"negative and large IDs stay integers", "n.txt", "-5 0\n9223372036854775807 -5\n",
       {"-5", "0", "9223372036854775807"}, {"-5>0", "9223372036854775807>-5"}, {}, {}, "i64"},
      {"IDs beyond the signed range are text", "u.txt", "18446744073709551615 1\n1 2\n",
       {"18446744073709551615", "1", "2"}, {"18446744073709551615>1", "1>2"}, {}, {}, "utf8"},
      {"a text ID after the sample restarts with text IDs", "r.csv", long_prefix(kPastSample, "x,y,3\n"), {}, {},
       {}, {}, "utf8"},
  };
  for (const auto& c : cases) {
    // Each text is imported plain and compressed with the same expectations, so compression may
    // change nothing but the first note.
    for (bool gz : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gz ? " (gzip)" : ""));
      // A new folder for each run, since the destination has the same name each time and an
      // existing one would be refused.
      TempDir dir;
      auto input = dir.write(std::string(c.file) + (gz ? ".gz" : ""), gz ? gzip(c.text) : c.text);
      auto report = import_file(input, dir.path() / "out.zorva");
      ASSERT_TRUE(report.has_value()) << report.error().text();
      auto got = read_back(dir.path() / "out.zorva");
      EXPECT_EQ(got.id_type, c.id_type);
      EXPECT_EQ(report->format, "edge list");
      EXPECT_EQ(report->join, pipeline::JoinMode::Hash);
      if (!c.nodes.empty()) {
        EXPECT_EQ(got.nodes, c.nodes);
        EXPECT_EQ(got.edges, c.edges);
        EXPECT_EQ(got.fields, c.fields);
        EXPECT_EQ(got.cells, c.cells);
        // The report's totals are checked against the expected lists, apart from what the bundle
        // itself says.
        EXPECT_EQ(report->nodes, c.nodes.size());
        EXPECT_EQ(report->edges, c.edges.size());
      }
      // `rfind` with position 0 is a prefix test: it returns 0 only if the note starts with the
      // given text.
      EXPECT_EQ(report->notes.front().rfind(gz ? "edge list (gzip): " : "edge list: ", 0), 0u) << report->notes.front();
    }
  }
}

// A value that contradicts the type detected from the sample makes the import start over with a
// wider type. The report has to count these restarts and say which line caused each.
TEST(EdgeListImport, WideningRestartsAreReported) {
  struct Restart {
    std::string text;
    std::uint32_t restarts;
    std::string weight_kind;
    std::string note;
  };
  const std::vector<Restart> cases = {
      {long_prefix(kPastSample, "x,y,3\n"), 1, "i64", "line 20102 has the ID `x`, so IDs are text, not integers"},
      {long_prefix(kPastSample, "1,2,2.5\n"), 1, "f64",
       "line 20102 has `2.5` in column `weight`, so it is float64 instead of int64"},
      {long_prefix(kPastSample, "1,2,2.5\n4,5,many\n"), 2, "utf8",
       "line 20103 has `many` in column `weight`, so it is utf8 instead of float64"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto input = dir.write("edges.csv", "source,target,weight\n" + c.text);
    auto report = import_file(input, dir.path() / "out.zorva");
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->restarts, c.restarts);
    EXPECT_NE(std::find(report->notes.begin(), report->notes.end(), c.note), report->notes.end())
        << ::testing::PrintToString(report->notes);
    auto got = read_back(dir.path() / "out.zorva");
    ASSERT_EQ(got.fields.size(), 1u);
    EXPECT_EQ(got.fields[0], "weight:" + c.weight_kind);
    // Rows read before a restart must not remain in the bundle next to the same rows read again.
    EXPECT_EQ(got.edges.size(), report->edges);
  }
}

// The loop writes 2100 edges over the nodes 0 to 2100, which are 2101 nodes. The lone -7 adds node
// 2102 and no edge, and the line `5 6` after it adds edge 2101 between nodes already known.
TEST(EdgeListImport, ALineWithOneIdIsAnIsolatedNode) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2100; ++i) text += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  text += "-7\n5 6\n";
  auto input = dir.write("iso.txt", text);
  auto report = import_file(input, dir.path() / "out.zorva");
  ASSERT_TRUE(report.has_value()) << report.error().text();
  auto got = read_back(dir.path() / "out.zorva");
  EXPECT_EQ(got.nodes.size(), 2102u);
  EXPECT_EQ(got.nodes.back(), "-7");
  EXPECT_EQ(got.edges.size(), 2101u);
  EXPECT_EQ(got.edges.back(), "5>6");
}

TEST(EdgeListImport, ReportCarriesDirectionSummaryAndProvenance) {
  TempDir dir;
  // The second `a b` is the one duplicate and `b b` the one self-loop; both stay, so 3 lines give
  // 3 edges over 2 nodes.
  auto input = dir.write("g.txt", "a b\na b\nb b\n");
  ImportOptions opt;
  opt.directed = false;
  auto report = import_file(input, dir.path() / "out.zorva", opt);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_FALSE(report->directed);
  EXPECT_EQ(report->self_loops, 1u);
  EXPECT_EQ(report->duplicate_edges, 1u);
  EXPECT_EQ(report->notes.back(), "2 nodes, 3 edges (1 self-loops, 1 duplicate edges; both kept)");
  EXPECT_NE(std::find(report->notes.begin(), report->notes.end(), "undirected: as requested"), report->notes.end());
  EXPECT_TRUE(report->counts.empty());
  // An import that counted no diagnostics writes no diagnostics file at all.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.zorva" / "diagnostics" / "import.jsonl"));
  auto ds = store::dataset::open(dir.path() / "out.zorva");
  ASSERT_TRUE(ds.has_value());
  const auto& prov = ds->manifest.provenance;
  EXPECT_EQ(prov.tool, "zorva-import " + std::string(version::number()));
  ASSERT_EQ(prov.sources.size(), 1u);
  EXPECT_EQ(prov.sources[0].path, input.string());
  // The recorded size is that of the file on disk.
  EXPECT_EQ(prov.sources[0].bytes, std::filesystem::file_size(input));
  EXPECT_EQ(prov.policies.at("format"), "edge list");
  EXPECT_EQ(prov.policies.at("directed"), "false (as requested)");
  EXPECT_EQ(prov.policies.at("edge_roles"), "{}");
  // The dataset is named after the input file without its extension: g.txt gives "g".
  EXPECT_EQ(ds->manifest.name, "g");
}

// The default options are enough for the role: nothing in them names the weight column. Its values
// here are whole numbers, and the role still gives them as floats.
TEST(EdgeListImport, WeightColumnBecomesTheWeightRole) {
  TempDir dir;
  auto input = dir.write("edges.csv", "source,target,weight\na,b,2\nb,c,3\n");
  auto report = import_file(input, dir.path() / "out.zorva");
  ASSERT_TRUE(report.has_value()) << report.error().text();
  auto ds = store::dataset::open(dir.path() / "out.zorva");
  ASSERT_TRUE(ds.has_value());
  ASSERT_TRUE(ds->weight.has_value());
  EXPECT_EQ(ds->weight->values()[1], 3.0f);
  EXPECT_NE(ds->manifest.provenance.policies.at("edge_roles").find("\"weight\""), std::string::npos);
  EXPECT_NE(std::find(report->notes.begin(), report->notes.end(), "columns: source, target, weight; edge weight `weight`"),
            report->notes.end())
      << ::testing::PrintToString(report->notes);
}

// Bad inputs fail with the file (and line) named, and leave only the input behind.
TEST(EdgeListImport, FailuresNameTheFileAndLeaveNothing) {
  // An input that must fail, with texts its error has to contain; "{path}" in a needle stands for
  // the path of the input, which is known only once the file is written.
  struct Bad {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<std::string> needles;
  };
  // Compressed whole here and cut to half its bytes below, so that the stream ends before its end
  // marker.
  std::string full = gzip(long_prefix(5000, ""));
  // The binary text is built with its length, 20, because a plain C string would end at its first
  // NUL byte. Its literal is in two parts because the E of "ELF" is a hex digit and would be taken
  // into the `\x7f` escape.
  const std::vector<Bad> cases = {
      {"truncated gzip", "cut.csv.gz", full.substr(0, full.size() / 2), {"format error: {path}: gzip stream: "}},
      {"binary file", "blob.bin", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0", 20) +
                                      std::string(300, '\0'),
       {"validation error: {path}: not a graph file Zorva recognises"}},
      {"empty file", "empty.csv", "", {"validation error: {path}: not a graph file Zorva recognises"}},
      {"a line with a missing endpoint", "miss.csv", "a,b\nb,c\nc,\n",
       {"validation error: {path}: line 3: an empty node ID"}},
      {"too many columns after the sample", "wide.csv", long_prefix(2100, "1,2,3,4\n"),
       {"validation error: {path}: line 2101: 4 columns where the file has 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto input = dir.write(c.file, c.bytes);
    auto report = import_file(input, dir.path() / "out.zorva");
    ASSERT_FALSE(report.has_value());
    // Taken by value, since the placeholder is replaced in the copy while the table stays const.
    for (std::string n : c.needles) {
      if (auto at = n.find("{path}"); at != std::string::npos) n.replace(at, 6, input.string());
      EXPECT_NE(report.error().text().find(n), std::string::npos) << n << "\n" << report.error().text();
    }
    // The folder holds the input and nothing else: neither a destination nor a staging folder is
    // left from the failed import.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{c.file});
  }
}

// A file holding only a row of header names is a header without data: preview and
// import read it with the one detection and refuse it alike, in one text naming the file
// as given, instead of the preview naming columns while the import makes an edge from one
// name to the other. A single row of other texts is still an edge.
TEST(EdgeListImport, AHeaderWithoutRowsIsRefusedByPreviewAndImportAlike) {
  TempDir dir;
  // The second text has a comment line, tabs, capital letters and a CR LF ending; it must still be
  // recognised as a header and not read as an edge from Source to Target.
  for (const char* text : {"src,dst\n", "# exported\nSource\tTarget\r\n"}) {
    SCOPED_TRACE(text);
    auto input = dir.write("one.csv", text);
    const std::string why = "not a graph file Zorva recognises. Read as an edge list: the file has a header row but "
                            "no data rows. Supported: " + std::string(sources::kSupportedFormats);
    auto preview = sources::inspect(input, {}, sources::kDialogScanLimit);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error().text(), "validation error: " + input.string() + ": " + why);
    auto report = import_file(input, dir.path() / "out.zorva");
    ASSERT_FALSE(report.has_value());
    // Compared with the preview's own text, so the two cannot drift apart in wording.
    EXPECT_EQ(report.error().text(), preview.error().text());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"one.csv"});
  }
  // `ann` and `bob` are not header names, so the same shape of file, one row of two texts, gives
  // one edge.
  auto pair = import_file(dir.write("pair.csv", "ann,bob\n"), dir.path() / "pair.zorva");
  ASSERT_TRUE(pair.has_value()) << pair.error().text();
  EXPECT_EQ(read_back(dir.path() / "pair.zorva").edges, std::vector<std::string>{"ann>bob"});
}

// A first data row longer than the 4 MiB head is read whole by detection, for the
// preview and the import alike; one longer than the longest line the reader takes is
// that line's limit error, in one text for both.
TEST(EdgeListImport, DetectionReadsALongFirstRowWhole) {
  TempDir dir;
  // 8 MiB is twice the 4 MiB head, and 65 MiB is just past the 64 MB line limit. Compressed, such
  // a run of one letter takes little space on disk.
  const std::string eight(8 << 20, 'a'), past(65 << 20, 'a');
  struct Long {
    const char* file;
    std::string bytes;
    std::string error;  // {path} for the input; empty: imports
  };
  const Long cases[] = {
      {"long.csv", "src,dst\n" + eight + ",b\nb,c\nc,d\n", ""},
      {"long.csv.gz", gzip("src,dst\n" + eight + ",b\nb,c\nc,d\n"), ""},
      {"past.csv.gz", gzip("src,dst\n" + past + ",b\nb,c\n"), "limit exceeded: {path}: a line longer than 64 MB"},
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(c.file);
    const auto input = dir.write(c.file, c.bytes);
    auto preview = sources::inspect(input, {}, sources::kDialogScanLimit);
    auto report = import_file(input, dir.path() / "out.zorva");
    if (!c.error.empty()) {
      std::string want = c.error;
      // Relies on each error in the table containing the placeholder: `find` would otherwise give
      // npos, and `replace` throws for a position past the end.
      want.replace(want.find("{path}"), 6, input.string());
      ASSERT_FALSE(preview.has_value());
      EXPECT_EQ(preview.error().text(), want);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().text(), want);
      // The checks below are for inputs that import.
      continue;
    }
    ASSERT_TRUE(preview.has_value()) << preview.error().text();
    // `std::get` throws if the preview is of another format, which would fail the test as well.
    const auto& d = std::get<sources::EdgeListPreview>(*preview).dialect;
    EXPECT_EQ(d.header, (std::vector<std::string>{"src", "dst"}));
    // The three data rows are the long one, `b,c` and `c,d`; the header is not counted.
    EXPECT_EQ(d.sampled_rows, 3u);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(read_back(dir.path() / "out.zorva").edges, (std::vector<std::string>{eight + ">b", "b>c", "c>d"}));
    // The cases share one folder and one destination, and without `overwrite` the next import
    // would be refused because the bundle exists.
    std::filesystem::remove_all(dir.path() / "out.zorva");
  }
}

// Columns a requested time role names are read as timestamps, ISO-8601 texts and
// integer seconds alike, whatever type detection guessed for them (text for dates,
// integers for seconds); a value that is neither names its line and column.
TEST(EdgeListImport, TimeRoleColumnsAreReadAsTimestamps) {
  ImportOptions timed;
  // `roles` is optional and empty by default; it has to be given a value before `time` can be set.
  timed.roles.emplace();
  timed.roles->time = store::roles::TimeDecl{"when", "until", store::roles::TimeSemantics::ValidInterval};
  struct Case {
    const char* name;
    std::string text;
    std::int64_t min_us, max_us;
  };
  // Limits are in microseconds since 1970, taken over both columns. In the first case the earliest
  // time is 12:00 at +01:00, which is 11:00 UTC on 2024-01-01, or 1704106800 s, and the latest is
  // the `until` of the first row, 1704240030 s. In the last case 1704067200 s is midnight on
  // 2024-01-01 and 1704240000 s midnight two days later.
  const Case cases[] = {
      {"ISO dates", "source,target,when,until\nx,y,2024-01-02,2024-01-03T00:00:30Z\ny,z,2024-01-01T12:00:00+01:00,\n",
       1'704'106'800'000'000, 1'704'240'030'000'000},
      {"Unix seconds", "source,target,when,until\nx,y,1700000000,1700000500\ny,z,1600000000,1600000001\n",
       1'600'000'000'000'000, 1'700'000'500'000'000},
      {"both in one column", "from\tto\twhen\tuntil\nx\ty\t2024-01-02\t1704240000\ny\tz\t1704067200\t\n",
       1'704'067'200'000'000, 1'704'240'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto report = import_file(dir.write("timed.csv", c.text), dir.path() / "out.zorva", timed);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    auto ds = store::dataset::open(dir.path() / "out.zorva");
    ASSERT_TRUE(ds.has_value()) << ds.error().text();
    const auto& time = ds->manifest.edge_semantics.time;
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->start, "when");
    EXPECT_EQ(time->end, "until");
    EXPECT_EQ(time->semantics, store::roles::TimeSemantics::ValidInterval);
    // Two of the inputs leave an `until` cell blank, and the count is still 0: a missing end is
    // not counted here.
    EXPECT_EQ(time->nulls, 0u);
    EXPECT_EQ(time->min_us, c.min_us);
    EXPECT_EQ(time->max_us, c.max_us);
    // The stored columns themselves are timestamps; the role does not merely point at text or
    // integers.
    EXPECT_EQ(read_back(dir.path() / "out.zorva").fields, (std::vector<std::string>{"when:timestamp", "until:timestamp"}));
  }
  TempDir dir;
  auto input = dir.write("bad.csv", "source,target,when,until\nx,y,2024-01-02,2024-01-03\ny,z,soon,2024-01-03\n");
  auto bad = import_file(input, dir.path() / "out.zorva", timed);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "validation error: " + input.string() +
                                    ": line 3: column `when`: `soon` is not an integer or ISO-8601 timestamp");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bad.csv"});
}

// A small gzip file that expands to a million copies of one edge looks like a thousand
// lines from its size: its working memory is admitted as its lines arrive, so the import
// is refused while reading, saying what to lower, and leaves no staging folder behind.
// Within a budget that holds it, the same file imports. The budgets count no memory the
// process spends, so that the lines alone decide.
TEST(EdgeListImport, AnInputLargerThanItsFileLooksIsRefusedAsItGrows) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 1'000'000; ++i) lines += "1,2\n";
  auto input = dir.write("bomb.csv.gz", gzip(lines));
  // Checks the premise of the test: 4 MB of lines must fit in less than 16 KiB, or the file size
  // would already give the growth away.
  ASSERT_LT(std::filesystem::file_size(input), 16'384u);
  const auto spends_nothing = [] { return std::uint64_t{0}; };
  ImportOptions small;
  // 64 MiB is 0.0625 GiB, which the message rounds to the 0.06 GiB expected below.
  small.budget = budget::MemoryBudget::make(64u << 20, spends_nothing);
  auto refused = import_file(input, dir.path() / "out.zorva", small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  // A pattern and not a fixed text, because the amount needed and the nodes and edges held at the
  // refusal depend on how far reading had come.
  EXPECT_TRUE(std::regex_match(
      refused.error().text(),
      std::regex("admission refused: the import of " + input.string() +
                 " needs 0\\.[0-9]{2} GiB where 0\\.06 GiB is free \\(it holds 0\\.00 GiB after [0-9]+ nodes and "
                 "[0-9]+ edges\\); import a part of the input, with fewer edges, nodes or columns, or run it where more "
                 "memory is free")))
      << refused.error().text();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bomb.csv.gz"}) << "no staging folder is left";
  // A refused import has to give back what it reserved, or later work sharing this budget would
  // find less free.
  EXPECT_EQ(small.budget->reserved(), 0u);

  ImportOptions enough;
  enough.budget = budget::MemoryBudget::make(1u << 30, spends_nothing);
  auto report = import_file(input, dir.path() / "out.zorva", enough);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->edges, 1'000'000u);
  // The peak must reach at least the store's own figure for finishing 2 nodes and 1,000,000 edges;
  // a lower one would mean that edges were held without being admitted.
  EXPECT_GE(enough.budget->peak(), store::builder::finish_memory(2, 1'000'000, false)) << "the edges were admitted";
  EXPECT_EQ(enough.budget->reserved(), 0u);
}

// The import's own budget is the machine's memory, not a fixed figure above it.
TEST(EdgeListImport, TheDefaultBudgetIsWhatTheMachineHasFree) {
  const auto limit = ImportOptions{}.budget->limit();
  EXPECT_LE(limit, budget::total_memory());
  // Free memory is read again here, after the limit was set, and may have dropped meanwhile, so
  // 256 MiB of slack is allowed. Where it cannot be read, `value_or(limit)` makes the check hold
  // by itself.
  EXPECT_LE(limit, budget::available_memory().value_or(limit) + (256u << 20));
}

TEST(EdgeListImport, CancelledImportLeavesNothing) {
  TempDir dir;
  auto input = dir.write("g.txt", "1 2\n2 3\n");
  ImportOptions opt;
  // Set before the import starts, so the result does not depend on timing.
  opt.cancel->store(true);
  auto report = import_file(input, dir.path() / "out.zorva", opt);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"g.txt"});
}

TEST(EdgeListImport, ExistingDestinationNeedsForceAndForceOnlyReplacesBundles) {
  TempDir dir;
  auto input = dir.write("g.txt", "1 2\n");
  auto dest = dir.path() / "out.zorva";
  ASSERT_TRUE(import_file(input, dest).has_value());

  // The destination now exists and the options are the defaults, so the import must stop with the
  // hint about --force.
  auto again = import_file(input, dest);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(),
            "validation error: " + dest.string() +
                " already exists. Choose another destination, or allow replacing it (--force); replacing discards "
                "its analyses and layouts");

  // The new input has two edges where the first had one, so the edge count tells the replaced
  // bundle from the old one.
  dir.write("g.txt", "1 2\n2 3\n");
  ImportOptions force;
  force.overwrite = true;
  auto replaced = import_file(input, dest, force);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  EXPECT_EQ(replaced->edges, 2u);
  // The exact listing also shows that replacing leaves neither the old bundle under another name
  // nor a staging folder.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"g.txt", "out.zorva"}));

  // A forced import that fails keeps the bundle it would have replaced.
  auto bad = dir.write("bad.csv", "a,b\nb,\n");
  ASSERT_FALSE(import_file(bad, dest, force).has_value());
  // Removed so that the listing below can be compared with just the input and the bundle.
  std::filesystem::remove(bad);
  auto kept = store::dataset::open(dest);
  ASSERT_TRUE(kept.has_value());
  // Two edges: still the bundle from the forced import above.
  EXPECT_EQ(kept->edge_count(), 2u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"g.txt", "out.zorva"}));

  // A folder of something else is never deleted, with or without force.
  auto other = dir.path() / "photos";
  std::filesystem::create_directories(other);
  dir.write("photos/keep.jpg", "x");
  auto refused = import_file(input, other, force);
  ASSERT_FALSE(refused.has_value());
  // Force allows replacing a dataset bundle; it does not extend to a folder with other contents.
  EXPECT_NE(refused.error().text().find("not a Zorva dataset bundle"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(other / "keep.jpg"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"g.txt", "out.zorva", "photos"}));

  // An empty folder is free.
  auto empty = dir.path() / "empty.zorva";
  std::filesystem::create_directories(empty);
  // Uses the default options: an existing folder with nothing in it counts as a free destination
  // and needs no force.
  EXPECT_TRUE(import_file(input, empty).has_value());
}

// Imports the same input with one thread and with eight and compares the bundles file by file. The
// input has 120,000 rows over at most 20,000 IDs, so nodes repeat often and the order in which
// they are first met matters.
TEST(EdgeListImport, BundleBytesDoNotDependOnThreads) {
  TempDir dir;
  std::string text = "source,target,weight,kind\n";
  std::uint64_t x = 12345;
  for (int i = 0; i < 120'000; ++i) {
    // A generator with a fixed seed: unsigned arithmetic wraps at 2^64 by definition, so the text
    // is the same in each run and on each platform. Different shifts of `x` give source, target
    // and weight.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    text += "n" + std::to_string((x >> 33) % 20000) + ",n" + std::to_string((x >> 13) % 20000) + "," +
            std::to_string((x >> 40) % 100) + "." + std::to_string(i % 10) + "," + (i % 3 ? "friend" : "work") + "\n";
  }
  for (bool gz : {false, true}) {
    auto input = dir.write(gz ? "e.csv.gz" : "e.csv", gz ? gzip(text) : text);
    // Starts empty for each input file, so plain and compressed imports are not compared with each
    // other; their provenance names different sources.
    std::map<std::string, std::string> first;
    for (int threads : {1, 8}) {
      // One destination for each combination, since an existing bundle would be refused.
      auto dest = dir.path() / ("t" + std::to_string(threads) + (gz ? "gz" : "") + ".zorva");
      // Limits the TBB work started inside `execute` to this number of threads; the import is
      // called in there for that reason.
      tbb::task_arena arena(threads);
      pipeline::ReportResult report;
      arena.execute([&] { report = import_file(input, dest); });
      ASSERT_TRUE(report.has_value()) << report.error().text();
      EXPECT_EQ(report->edges, 120'000u);
      auto files = testing::bundle_bytes(dest);
      // The single-threaded run comes first and becomes the reference for the other.
      if (first.empty()) {
        first = files;
      } else {
        // Equal sizes together with finding each name of the reference mean that both bundles have
        // the same set of files.
        ASSERT_EQ(files.size(), first.size());
        // Compared as a bool and reported by name, since EXPECT_EQ would print the contents of
        // both files.
        for (const auto& [name, bytes] : first) EXPECT_TRUE(files.at(name) == bytes) << name;
      }
    }
  }
}

}  // namespace
}  // namespace zorva::import
