/*
 * Generates graphs into scratch folders and checks what lands on disk: exact bytes, refusals, and
 * output that does not depend on the thread count. Runs meant to succeed go through the fixture's
 * run(), which writes one graph in one format and hands back the bytes by file name; refusals are
 * provoked by calling generate() or build_bundle() directly, then looking at the error and at what
 * the folder holds. The agreement test rebuilds each row with node_record() and edge_record() from
 * the same parameters, so the three formats are held against one reference. small() fixes the
 * seed, which makes runs repeatable.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gen_test_dir.h"
#include "zorva/base/json.h"
#include "zorva/base/time.h"
#include "zorva/gen/bundle.h"
#include "zorva/gen/files.h"
#include "disk.h"
#include "declarations.h"
#include "edges.h"

namespace zorva::gen {
namespace {

namespace stdfs = std::filesystem;
using testing::GenDir;

class Files : public GenDir {
 protected:
  // Sorted because directory_iterator gives no fixed order, and callers compare with literal
  // lists. The folder must exist, or the iterator throws.
  std::vector<std::string> names(const stdfs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every output file of a run, by name, with its bytes.
  std::map<std::string, std::string> run(const GeneratorParams& p, GenFileFormat f, const stdfs::path& folder,
                                         bool replace = false) {
    GenOptions o;
    o.replace = replace;
    auto r = generate(p, folder, f, o);
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that has a
    // result. The streamed error text is evaluated only when the check fails.
    EXPECT_TRUE(r.has_value()) << r.error().text();
    std::map<std::string, std::string> out;
    // A failed run yields an empty map, so a later at() throws and fails the test there.
    if (!r) return out;
    EXPECT_EQ(r->size(), output_names(f).size());
    // Keyed by bare file name, so maps of runs into different folders can be compared directly.
    for (const auto& path : *r) out[path.filename()] = slurp(path);
    return out;
  }
};

GeneratorParams small(Topology t = Topology::Mixed, std::uint64_t n = 300, std::uint64_t m = 2000) {
  GeneratorParams p;
  p.topology = t;
  p.nodes = n;
  p.edges = m;
  p.community_size = 20;
  p.seed = 5;
  return p;
}

constexpr GenFileFormat kFormats[] = {GenFileFormat::Csv, GenFileFormat::Jsonl, GenFileFormat::NodeLink};

// With no rows the CSV tables keep their header line, the JSONL tables are zero bytes long, and
// the node-link file is still a whole document with two empty arrays.
TEST_F(Files, EmptyGraphWritesHeadersAndEmptyDocuments) {
  const auto csv = run(small(Topology::Mixed, 0, 0), GenFileFormat::Csv, dir_ / "csv");
  EXPECT_EQ(csv.at("nodes.csv"), "id,label,weight,score,x2,x3,kind,region,planted_block\n");
  EXPECT_EQ(csv.at("edges.csv"), "id,source,target,weight,score,x2,x3,kind,region,time\n");
  EXPECT_TRUE(csv.at("graph.json").starts_with("{\n  \"directed\": true,\n"));
  EXPECT_FALSE(csv.at("graph.json").ends_with("\n"));
  const auto jsonl = run(small(Topology::Mixed, 0, 0), GenFileFormat::Jsonl, dir_ / "jsonl");
  EXPECT_EQ(jsonl.at("nodes.jsonl"), "");
  EXPECT_EQ(jsonl.at("edges.jsonl"), "");
  const auto nl = run(small(Topology::Mixed, 0, 0), GenFileFormat::NodeLink, dir_ / "nl");
  // Comparing the whole text pins the key order and the lack of white space. The property types
  // are taken from property_types(), so a change there does not need a second edit here.
  EXPECT_EQ(nl.at("graph.nodelink.json"), R"({"schema_version":1,"directed":true,"edges":[],"property_types":)" +
                                              json::to_text(property_types()) + R"(,"nodes":[]})");
}

// The output folder, parents included, is created before the size and budget checks refuse, and it
// stays behind empty. The disk check in the next test is different: it leaves no new folder.
TEST_F(Files, RefusedSizesWriteNothingButTheFolder) {
  GeneratorParams p = small(Topology::Mixed, 0, 1);
  auto r = generate(p, dir_ / "a" / "b", GenFileFormat::Csv);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "validation error: cannot generate edges without nodes");
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "b"));
  EXPECT_TRUE(names(dir_ / "a" / "b").empty());

  GenOptions o;
  // Two 4-byte endpoints an edge make 16000 bytes for the 2000 edges of small(), far above this
  // budget of 1024.
  o.budget = budget::MemoryBudget::make(1024);
  r = generate(small(), dir_ / "c", GenFileFormat::Jsonl, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
  EXPECT_TRUE(names(dir_ / "c").empty());
}

// A graph whose output cannot fit in the free space is refused before a row is made, in
// every format and wherever the output is named from: nothing appears, neither the folders
// made for the files nor a bundle or staging folder, and a folder that was there stays.
TEST_F(Files, OutputsLargerThanTheFreeDiskAreRefusedBeforeAnyRow) {
  // As many nodes and edges as a bundle holds.
  GeneratorParams p = small(Topology::Mixed, 4294967294ull, 4294967294ull);
  const auto free = budget::free_disk_bytes(dir_);
  ASSERT_TRUE(free.has_value());
  // With this much room the refusal cannot be provoked, and going on would really write billions
  // of rows, so the test is skipped.
  if (*free >= disk_need(p, std::nullopt)) GTEST_SKIP() << "more free disk than the largest graph needs";
  // The path and both sizes depend on the machine and are matched by pattern; the remaining
  // wording is fixed, because regex_match has to cover the whole text.
  const std::regex refusal(R"(limit exceeded: insufficient disk for this graph at .*: need ≈[0-9]+\.[0-9] GB, )"
                           R"([0-9]+\.[0-9] GB free \(free space, generate fewer nodes or edges, or write it to )"
                           R"(another volume\))");
  const stdfs::path out = dir_ / "out";
  struct Case {
    std::optional<GenFileFormat> format;  // none: a bundle
    stdfs::path path;                     // relative ones are taken from `out`
    std::vector<std::string> left;        // what `out` holds afterwards
  };
  // The paths differ in what would have to be created: a new folder, nested folders with a
  // trailing slash, a folder that is already there, and names relative to the working directory.
  // The last one passes through "x", which does not exist and must not appear either.
  const Case cases[] = {{GenFileFormat::Csv, out / "files", {}},
                        {GenFileFormat::Jsonl, out / "a" / "b" / "", {}},
                        {GenFileFormat::NodeLink, out / "files", {}},
                        {GenFileFormat::Csv, out / "existing", {"existing"}},
                        {std::nullopt, out / "g.zorva", {}},
                        {std::nullopt, "g.zorva", {}},
                        {GenFileFormat::Csv, "x/../files", {}}};
  const stdfs::path home = stdfs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.format ? output_names(*c.format).front().string() : "bundle") + " at " + c.path.string());
    // Made anew for each case, because the end of the loop body removes it.
    stdfs::create_directories(out);
    for (const std::string& name : c.left) stdfs::create_directory(out / name);
    // Relative paths now resolve inside `out`, where the listing below would show anything left
    // behind.
    stdfs::current_path(out);
    // build_bundle() returns a single path; transform() wraps it in a vector so that both arms of
    // the conditional have the same type.
    auto r = c.format ? generate(p, c.path, *c.format) : build_bundle(p, c.path).transform([](auto path) {
      return std::vector<stdfs::path>{path};
    });
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the process in the scratch folder.
    stdfs::current_path(home);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Limit);
    EXPECT_TRUE(std::regex_match(r.error().text(), refusal)) << r.error().text();
    EXPECT_EQ(names(out), c.left);
    stdfs::remove_all(out);
  }
}

TEST_F(Files, ExistingFilesAreReplacedOnlyWhenAsked) {
  const stdfs::path folder = dir_ / "out";
  stdfs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // generate() looks.
  std::ofstream(folder / "edges.csv") << "mine";
  auto refused = generate(small(), folder, GenFileFormat::Csv);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Validation);
  EXPECT_NE(refused.error().text().find("edges.csv already exists"), std::string::npos) << refused.error().text();
  // Only edges.csv was in the way, yet nodes.csv and graph.json were not written either: the
  // refusal comes before the first file.
  EXPECT_EQ(names(folder), std::vector<std::string>{"edges.csv"});
  EXPECT_EQ(slurp(folder / "edges.csv"), "mine");

  run(small(), GenFileFormat::Csv, folder, true);
  EXPECT_NE(slurp(folder / "edges.csv"), "mine");
  // A second format into the same folder: graph.json is taken, so only with replacing;
  // both tables stay and graph.json describes the last run.
  EXPECT_FALSE(generate(small(), folder, GenFileFormat::Jsonl).has_value());
  run(small(), GenFileFormat::Jsonl, folder, true);
  EXPECT_EQ(names(folder), (std::vector<std::string>{"edges.csv", "edges.jsonl", "graph.json", "nodes.csv",
                                                     "nodes.jsonl"}));
  EXPECT_NE(slurp(folder / "graph.json").find("\"nodes.jsonl\""), std::string::npos);
  // A node-link file has no name in common with the tables.
  run(small(), GenFileFormat::NodeLink, folder);
}

// Splits a CSV line of unquoted fields.
std::vector<std::string> fields(const std::string& line) {
  // Starts with one empty field and adds one at each comma, so "a,,b" gives "a", "" and "b", and a
  // trailing comma gives a last empty field.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// A CSV cell against the record's value: empty for null, texts equal, numbers the same
// double in plain notation, times as RFC 3339.
void expect_cell(const std::string& cell, const json::Value& v, const std::string& where) {
  if (v.is_null()) {
    EXPECT_EQ(cell, "") << where;
  } else if (v.is_string()) {
    EXPECT_EQ(cell, v.as_string()) << where;
  } else if (v.is_f64()) {
    EXPECT_EQ(cell.find_first_of("eE"), std::string::npos) << where << " " << cell;
    // Exact equality on purpose: the decimal text must carry enough digits to read back as the
    // same double.
    EXPECT_EQ(std::strtod(cell.c_str(), nullptr), v.as_f64()) << where;
  } else {
    EXPECT_EQ(cell, json::to_text(v)) << where;
  }
}

// Takes the records as the reference: each JSONL line must be the record's text, each CSV cell
// must match the value under its key, and the node-link elements are checked for count, order and
// a sample node.
TEST_F(Files, CsvRowsJsonRecordsAndNodeLinkElementsAgree) {
  const GeneratorParams p = small(Topology::BowTie, 100, 250);
  const auto csv = run(p, GenFileFormat::Csv, dir_ / "csv");
  const auto jsonl = run(p, GenFileFormat::Jsonl, dir_ / "jsonl");
  const auto nl = run(p, GenFileFormat::NodeLink, dir_ / "nl");
  // The same parameters give the same endpoints as the writers used, which edge_record() needs to
  // rebuild a row.
  auto arrays = edge_arrays(p);
  ASSERT_TRUE(arrays.has_value());

  std::istringstream csv_nodes(csv.at("nodes.csv")), jsonl_nodes(jsonl.at("nodes.jsonl"));
  std::string line, record;
  std::getline(csv_nodes, line);
  // In the order of the CSV header, because cell i is compared with key i. Each key must be
  // present in the record even when its value is null, as find() is dereferenced.
  const char* node_keys[] = {"id", "label", "weight", "score", "x2", "x3", "kind", "region", "planted_block"};
  for (std::uint64_t k = 0; k < p.nodes; ++k) {
    ASSERT_TRUE(std::getline(csv_nodes, line));
    ASSERT_TRUE(std::getline(jsonl_nodes, record));
    const json::Value v = node_record(p, k);
    EXPECT_EQ(record, json::to_text(v));
    const auto cells = fields(line);
    ASSERT_EQ(cells.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) expect_cell(cells[i], *v.find(node_keys[i]), line);
  }
  // getline() also accepts a last line without a newline, so the final one is checked separately.
  EXPECT_TRUE(jsonl.at("nodes.jsonl").ends_with("\n"));

  std::istringstream csv_edges(csv.at("edges.csv")), jsonl_edges(jsonl.at("edges.jsonl"));
  std::getline(csv_edges, line);
  // The tenth column, time, is left out: the record holds seconds and the CSV holds text, so it is
  // converted and compared below.
  const char* edge_keys[] = {"id", "source", "target", "weight", "score", "x2", "x3", "kind", "region"};
  for (std::uint64_t k = 0; k < p.edges; ++k) {
    ASSERT_TRUE(std::getline(csv_edges, line));
    ASSERT_TRUE(std::getline(jsonl_edges, record));
    const json::Value v = edge_record(p, arrays->sources, arrays->targets, k);
    EXPECT_EQ(record, json::to_text(v));
    const auto cells = fields(line);
    ASSERT_EQ(cells.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) expect_cell(cells[i], *v.find(edge_keys[i]), line);
    std::string when;
    const auto seconds = static_cast<std::int64_t>(v.find("time")->as_u64());
    zorva::time::append_seconds_text(when, seconds, zorva::time::TextStyle::rfc3339());
    EXPECT_EQ(cells[9], when);
    EXPECT_TRUE(cells[9].starts_with("2025-")) << line;
  }

  // The node-link document parses, edges first, IDs and properties split off.
  const std::string& doc = nl.at("graph.nodelink.json");
  EXPECT_TRUE(doc.starts_with(R"({"schema_version":1,"directed":true,"edges":[{"id":"e0000000000000000000000","properties":{)"));
  EXPECT_FALSE(doc.ends_with("\n"));
  auto parsed = json::parse(doc);
  ASSERT_TRUE(parsed.has_value());
  const auto& edges = parsed->find("edges")->as_array();
  const auto& nodes = parsed->find("nodes")->as_array();
  ASSERT_EQ(edges.size(), p.edges);
  ASSERT_EQ(nodes.size(), p.nodes);
  EXPECT_EQ(*parsed->find("property_types"), property_types());
  json::Value seventh = node_record(p, 7);
  EXPECT_EQ(nodes[7].find("id")->as_string(), "n0000000000000000000007");
  // In node-link form the ID stands beside the properties, so it is removed from the record before
  // the two are compared.
  seventh.as_object().erase(seventh.as_object().begin() + 0);  // "id" sorts first
  EXPECT_EQ(*nodes[7].find("properties"), seventh);
  // For a bow tie the planted block is the region; with 100 nodes the last region starts at node
  // 90 and has index 6.
  EXPECT_EQ(nodes[90].find("properties")->find("planted_block")->as_u64(), 6u);
}

// Past one chunk of edge slots, in every format: the Release lane's. Under the sanitizers the
// chunks themselves are covered by the topology tests, and the writers by the cases above.
class FilesAtScale : public Files {};

TEST_F(FilesAtScale, SameBytesOnOneThreadAndOnEightAndASeedChangesThem) {
  for (GenFileFormat f : kFormats) {
    std::map<std::string, std::string> one, eight;
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      // Ten slots more than a chunk, so the edges take a second, nearly empty chunk. The thread
      // limit lasts until the end of the enclosing block.
      one = run(small(Topology::Temporal, 3000, kChunkSlots + 10), f, dir_ / "one");
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      eight = run(small(Topology::Temporal, 3000, kChunkSlots + 10), f, dir_ / "eight");
    }
    EXPECT_EQ(one, eight);
    GeneratorParams p = small(Topology::Temporal, 300, 2000), other = p;
    other.seed = 6;
    const auto first = run(p, f, dir_ / "first");
    const auto changed = run(other, f, dir_ / "other");
    for (const auto& [name, bytes] : changed) {
      // The tables must change with the seed; nothing is asked of graph.json here.
      if (name != "graph.json") {
        EXPECT_NE(bytes, first.at(name)) << name;
      }
    }
    // The next format uses the same folder names, and without replacing, a graph.json left by the
    // CSV run would make the JSONL run fail.
    stdfs::remove_all(dir_ / "first");
    stdfs::remove_all(dir_ / "one");
    stdfs::remove_all(dir_ / "eight");
    stdfs::remove_all(dir_ / "other");
  }
}

}  // namespace
}  // namespace zorva::gen
