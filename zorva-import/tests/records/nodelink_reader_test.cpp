/*
 * Checks that the two passes over a node-link JSON document, scan_read and records_read, agree
 * with each other and with values worked out by hand. Each test builds a document in a TempDir,
 * plain or gzipped; the scan yields counts, tallies and top-level metadata, while the records pass
 * hands batches of cells to a Collector that the test then inspects. Documents that cannot be
 * parsed go through both passes, which must give the same error text. Several expectations rest on
 * exact byte positions and on batches of 32,768 records, so changing a document's spacing or size
 * means working its numbers out again.
 */
#include "records/nodelink_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace zorva::import::nodelink {
namespace {

using table::Cell;
using table::Entity;
using testing::TempDir;

// Small document with one instance of many edge cases: a null ID, a record with no ID, entries
// that are not objects, a value held in "properties", and "properties" that is an array or null.
// The raw string opens directly with the brace, so offsets into kDoc are also offsets into the
// plain file written from it.
constexpr const char* kDoc = R"({
  "directed": true, "multigraph": null, "schema_version": 1,
  "graph": {"name": "g"}, "extra": [1], "empty": [],
  "property_types": {"nodes": {"w": {"type": "f64"}}},
  "nodes": [
    {"id": 1, "name": "a", "w": 1},
    {"id": null},
    {},
    5,
    {"id": "x", "properties": {"w": 2.5, "score": null}, "tag": {"a": 1}}
  ],
  "links": [
    {"source": 1, "target": "x", "w": "heavy", "properties": [1, 2]},
    3,
    {"source": "x", "target": 1, "id": 7, "properties": null}
  ]
})";

// Keeps everything handed over, in order. Nodes go to one list and any other entity to links,
// while batches records the entity and size of each call, so a test can check both contents and
// batch boundaries.
struct Collector : table::RecordReceiver {
  std::vector<std::pair<Entity, std::size_t>> batches;
  std::vector<table::RecordEntry> nodes, links;
  // When set, accept returns this error before storing anything, so batches, nodes and links stay
  // empty.
  std::optional<DatasetError> fail_with;
  DatasetResult<void> accept(Entity e, std::vector<table::RecordEntry>& batch) override {
    if (fail_with) return zorva::fail(*fail_with);
    // The size is noted before the loop below moves the records out of the caller's batch.
    batches.emplace_back(e, batch.size());
    auto& into = e == Entity::Nodes ? nodes : links;
    for (auto& r : batch) into.push_back(std::move(r));
    return {};
  }
  void note_undeclared_field(std::string_view, std::string_view, std::uint64_t) override {}
};

// The error of the records pass over a faulty document, reading the nodes' IDs.
std::string records_error(const std::filesystem::path& path, Collector& got) {
  RecordsRead read;
  read.path = path;
  read.node_fields = {"id"};
  auto rec = records_read(read, got);
  EXPECT_FALSE(rec);
  // EXPECT_FALSE does not stop the function, so an unexpected success still has to return
  // something; reading error() is only valid on a failed result.
  return rec ? std::string("no error") : rec.error().text();
}

TEST(NodeLinkScan, CountsTalliesAndMetadata) {
  TempDir dir;
  // The same expectations run over the plain and the gzipped form, so decompression must change
  // nothing but the byte count checked at the end.
  for (const auto& path : {dir.write("g.json", kDoc), dir.write("g.json.gz", testing::gzip(kDoc))}) {
    SCOPED_TRACE(path.filename().string());
    auto counter = sources::make_counter();
    auto scan = scan_read(path, counter);
    ASSERT_TRUE(scan) << scan.error().text();
    EXPECT_EQ(scan->node_count, 5u);
    // These are {"id": null} and {}. The bare 5 counts as a node above but not here, since it is
    // not an object that could lack an ID.
    EXPECT_EQ(scan->nodes_without_id, 2u);
    EXPECT_EQ(scan->link_count, 3u);
    EXPECT_EQ(scan->node_ids.count(), 2u);
    EXPECT_FALSE(scan->node_ids.canonical_flag());  // "x"
    // Two endpoints from each of the two links that are objects. The first link counts even though
    // its "properties" is an array; the bare 3 adds nothing.
    EXPECT_EQ(scan->endpoints.count(), 4u);
    EXPECT_EQ(scan->link_member, "links");
    EXPECT_EQ(scan->link_arrays, 1u);
    EXPECT_TRUE(scan->nodes_seen);
    EXPECT_FALSE(scan->links_before_nodes);
    // "empty" is an array too but is not listed, nor are "nodes" and "links".
    EXPECT_EQ(scan->array_members, (std::vector<std::string>{"extra"}));
    EXPECT_EQ(scan->directed, json::Value(true));
    EXPECT_EQ(scan->multigraph, json::Value(nullptr));
    EXPECT_EQ(scan->schema_version, json::Value(1));
    ASSERT_TRUE(scan->property_types);
    EXPECT_TRUE(scan->property_types->find("nodes"));

    std::vector<std::string> node_attrs, link_attrs;
    for (const auto& [k, v] : scan->node_attributes) node_attrs.push_back(k);
    for (const auto& [k, v] : scan->link_attributes) link_attrs.push_back(k);
    EXPECT_EQ(node_attrs, (std::vector<std::string>{"name", "tag", "w"}));  // score is only ever null
    EXPECT_EQ(link_attrs, (std::vector<std::string>{"w"}));                 // properties [1,2] ignored
    // The same name is numeric on nodes and text on links; each entity keeps its own.
    const auto& node_w = scan->node_attributes.at("w");
    // The two values are 1 at the top level of the first node and 2.5 inside the last node's
    // "properties". Together they can be read as floats but not as integers.
    EXPECT_EQ(node_w.count(), 2u);
    EXPECT_TRUE(node_w.float_flag());
    EXPECT_FALSE(node_w.integer_flag());
    EXPECT_FALSE(scan->link_attributes.at("w").float_flag());
    EXPECT_FALSE(scan->node_attributes.at("tag").float_flag());
    // Progress is counted in bytes of the file on disk, so for the gzipped form the total is the
    // compressed size, not the length of kDoc.
    EXPECT_EQ(counter->load(), std::filesystem::file_size(path));
  }
}

TEST(NodeLinkScan, ValueClassification) {
  using K = convert::ValueKind;
  struct Case {
    const char* json;
    std::optional<std::pair<K, std::string>> want;
  };
  // Null gives no observation at all. Other texts are rendered from the parsed value, not copied
  // from the source: 1e2 becomes "100.0", and objects and arrays become compact JSON classed as
  // strings.
  for (const Case& c : std::vector<Case>{{"null", std::nullopt},
                                         {"true", std::pair{K::Boolean, std::string("true")}},
                                         {"3", std::pair{K::Integer, std::string("3")}},
                                         {"-3", std::pair{K::Integer, std::string("-3")}},
                                         {"3.0", std::pair{K::Float, std::string("3.0")}},
                                         {"1e2", std::pair{K::Float, std::string("100.0")}},
                                         {"\"s\"", std::pair{K::String, std::string("s")}},
                                         {"{\"a\": 1}", std::pair{K::String, std::string("{\"a\":1}")}},
                                         {"[1, [2]]", std::pair{K::String, std::string("[1,[2]]")}}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(classify_value(*json::parse(c.json)), c.want);
  }
  EXPECT_EQ(value_text(*json::parse("[1, 2]")), json::Value("[1,2]"));
  // Null stays a JSON null and does not turn into the text "null".
  EXPECT_EQ(value_text(json::Value(nullptr)), json::Value(nullptr));
}

TEST(NodeLinkScan, DocumentFaults) {
  TempDir dir;
  struct Case {
    const char* doc;
    const char* message;  // after "validation error: {path}: "
  };
  // Columns count from 1 and point at the byte where parsing stopped. In {"nodes": {"a": 1}} the
  // inner brace is byte 11; for input that ends early the column is that of the last byte read,
  // hence 20 for the 20-byte unclosed list and 0 for the empty file.
  for (const Case& c : std::vector<Case>{
           {"[1, 2]", "invalid type: sequence, expected a node-link graph object at line 1 column 1"},
           {"\"graph\"", "invalid type: string \"graph\", expected a node-link graph object at line 1 column 1"},
           {R"({"nodes": {"a": 1}})", "invalid type: map, expected an array of records at line 1 column 11"},
           {R"({"links": 3})", "invalid type: integer `3`, expected an array of records at line 1 column 11"},
           {"{\n  \"nodes\": [\n    {\"id\": 1,}\n  ]\n}", "trailing comma at line 3 column 14"},
           {R"({"nodes": [{"id": 1}] x)", "expected `,` or `}` at line 1 column 23"},
           {R"({"nodes": [{"id": 1} {"id": 2}]})", "expected `,` or `]` at line 1 column 22"},
           {R"({"nodes": []} {})", "trailing characters at line 1 column 15"},
           {R"({"nodes": [{"id": 1})", "EOF while parsing a list at line 1 column 20"},
           {R"({"nodes": [{"id": "abc)", "EOF while parsing a string at line 1 column 22"},
           {"", "EOF while parsing a value at line 1 column 0"},
       }) {
    SCOPED_TRACE(c.doc);
    auto path = dir.write("bad.json", c.doc);
    auto scan = scan_read(path, sources::make_counter());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().text(), "validation error: " + path.string() + ": " + c.message);
    Collector got;
    // No fields are requested, yet the records pass must still find the same fault at the same
    // place as the scan.
    RecordsRead read;
    read.path = path;
    auto rec = records_read(read, got);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text(), scan.error().text());
  }
  auto missing = scan_read(dir.path() / "none.json", sources::make_counter());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);
}

TEST(NodeLinkRecords, CellsAndErrorEntries) {
  TempDir dir;
  auto path = dir.write("g.json", kDoc);
  RecordsRead read;
  read.path = path;
  read.node_fields = {"id", "w", "tag"};
  read.link_fields = {"source", "target", "id", "w"};
  // Makes the object in "tag" come out as its compact JSON text.
  read.node_options.text_properties = {"tag"};
  read.link_options.entity = Entity::Edges;
  // Turns numeric IDs into strings: the last link's target 1 and id 7 are expected below as "1"
  // and "7".
  read.link_options.ids_as_text = true;
  Collector got;
  ASSERT_TRUE(records_read(read, got));
  // Sizes include the entries that carry an error, so a bad record keeps its place and does not
  // shift the ordinals of those after it.
  EXPECT_EQ(got.batches, (std::vector<std::pair<Entity, std::size_t>>{{Entity::Nodes, 5}, {Entity::Edges, 3}}));
  auto js = [](json::Value v) { return Cell::of_json(std::move(v)); };
  ASSERT_EQ(got.nodes.size(), 5u);
  EXPECT_EQ(got.nodes[0].cells, (std::vector<Cell>{js(1), js(1), Cell::missing()}));
  // An explicit null is a JSON null cell, whereas a member that is absent is Cell::missing(); the
  // two must stay distinct.
  EXPECT_EQ(got.nodes[1].cells, (std::vector<Cell>{js(nullptr), Cell::missing(), Cell::missing()}));
  EXPECT_EQ(got.nodes[3].error, std::optional<std::string>("record is not an object"));
  EXPECT_EQ(got.nodes[3].ordinal, 3u);
  // The search text starts with four spaces, so adding 4 lands on the digit itself.
  EXPECT_EQ(got.nodes[3].location, std::string_view(kDoc).find("    5,") + 4) << "the offset of its first byte";
  EXPECT_EQ(got.nodes[4].cells, (std::vector<Cell>{js("x"), js(2.5), js(R"({"a":1})")}));
  ASSERT_EQ(got.links.size(), 3u);
  // Odd "properties" spoils only this record. The read goes on and succeeds, and the scan merely
  // ignores the array.
  EXPECT_EQ(got.links[0].error, std::optional<std::string>("`properties` must be an object"));
  EXPECT_EQ(got.links[1].error, std::optional<std::string>("record is not an object"));
  EXPECT_EQ(got.links[2].cells, (std::vector<Cell>{js("x"), js("1"), js("7"), Cell::missing()}));
}

TEST(NodeLinkRecords, BothLinkArraysBatchesCancelAndReceiverErrors) {
  TempDir dir;
  std::string doc = R"({"edges": [{"source": 0, "target": 1}], "nodes": [)";
  // One node more than a full batch of 32,768, so the node array must be split into two batches.
  for (int i = 0; i < 32'769; ++i) doc += (i ? ",{}" : "{}");
  doc += R"(], "links": [{"source": 1, "target": 0}]})";
  auto path = dir.write("big.json", doc);

  auto scan = scan_read(path, sources::make_counter());
  ASSERT_TRUE(scan);
  // With both arrays present, the member reported is the one met first in the document, while
  // link_count sums the two.
  EXPECT_EQ(scan->link_member, "edges");
  EXPECT_EQ(scan->link_arrays, 2u);
  EXPECT_TRUE(scan->links_before_nodes);
  EXPECT_EQ(scan->link_count, 2u);

  RecordsRead read;
  read.path = path;
  read.node_fields = {"id"};
  // Nodes take their position in the array as ID, which gives these empty records an ID cell.
  read.node_options.nodes_by_index = true;
  read.link_fields = {"source"};
  read.link_options.entity = Entity::Edges;
  Collector got;
  ASSERT_TRUE(records_read(read, got));
  // A batch never spans two arrays: the single edge is handed over before the nodes start, and the
  // last node goes out alone before "links" begins.
  EXPECT_EQ(got.batches, (std::vector<std::pair<Entity, std::size_t>>{
                             {Entity::Edges, 1}, {Entity::Nodes, 32'768}, {Entity::Nodes, 1}, {Entity::Edges, 1}}));
  // Ordinals run on across batches, so the 32,769th node, counted from zero, gets ID 32,768.
  EXPECT_EQ(got.nodes.back().cells[0], Cell::of_json(json::Value(std::uint64_t{32'768})));

  // The flag is already set when the read starts, yet the first short array is still delivered;
  // cancelling stops the pass at a later check, not before any work.
  std::atomic<bool> cancel{true};
  read.cancel = &cancel;
  Collector stopped;
  auto c = records_read(read, stopped);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_EQ(stopped.batches.size(), 1u);  // the one-link array before the nodes

  read.cancel = nullptr;
  Collector failing;
  // A receiver's error ends the read and comes back with its text unchanged, with no file path
  // added.
  failing.fail_with = DatasetError::validation("edges: endpoint missing");
  auto f = records_read(read, failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "validation error: edges: endpoint missing");
}

TEST(NodeLinkRecords, RecordSizeIsBounded) {
  TempDir dir;
  // The wrapping {"id": "..."} adds 10 bytes to kMaxRecordBytes, so the record as a whole is over
  // the limit.
  const std::string huge = R"({"id": ")" + std::string(kMaxRecordBytes, 'a') + R"("})";
  // The record over the limit is named by the line and column of its first byte.
  const std::pair<std::string, std::string> docs[] = {
      {R"({"nodes": [)" + huge + "]}", "line 1 column 12"},
      {"{\n  \"nodes\": [\n    {\"id\": 1},\n    " + huge + "]}", "line 4 column 5"},
  };
  for (const auto& [doc, at] : docs) {
    SCOPED_TRACE(at);
    auto path = dir.write("huge.json", doc);
    auto scan = scan_read(path, sources::make_counter());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().text(), "limit exceeded: " + path.string() + ": a value starting at " + at + " exceeds " +
                                       std::to_string(kMaxRecordBytes) + " bytes");
    Collector got;
    EXPECT_EQ(records_error(path, got), scan.error().text());
  }
  // Skipped members may be of any size: they are never held.
  std::string skipped = R"({"graph": ")" + std::string(kMaxRecordBytes + 10, 'b') + R"(", "nodes": [{"id": 1}]})";
  auto ok = scan_read(dir.write("skip.json", skipped), sources::make_counter());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->node_count, 1u);
}

// Records are read member by member unless something calls for the whole-record parse
// (repeated or escaped keys, odd `properties`); both ways must give the same cells.
TEST(NodeLinkRecords, MemberReadingMatchesWholeRecords) {
  struct Case {
    const char* record;
    std::vector<Cell> want;  // id, w, tag
  };
  auto js = [](json::Value v) { return Cell::of_json(std::move(v)); };
  const std::vector<Case> cases = {
      {R"({"id": 1, "w": 2, "tag": "a"})", {js(1), js(2), js("a")}},
      {R"({"id": 1, "w": 2, "w": 3})", {js(1), js(3), Cell::missing()}},
      {R"({"i\u0064": 4, "w": 2})", {js(4), js(2), Cell::missing()}},
      {R"({"id": 1, "w": 2, "properties": {"w": 5, "id": 9}})", {js(1), js(5), Cell::missing()}},
      {R"({"id": 1, "properties": {"w": 5, "w": 6}, "w": 2})", {js(1), js(6), Cell::missing()}},
      {R"({"id": 1, "properties": null, "w": 2})", {js(1), js(2), Cell::missing()}},
      {R"({"properties": {"w": 1}, "properties": {"tag": [1, {"b": 2}]}, "id": "x"})",
       {js("x"), Cell::missing(), js(R"([1,{"b":2}])")}},
      {R"({"tag": {"z": 1, "a": [true, null]}, "id": -3, "w": 1.5e0})", {js(-3), js(1.5), js(R"({"a":[true,null],"z":1})")}},
      {R"({"id": null, "w": null, "tag": null, "other": [1, {"deep": [[]]}]})", {js(nullptr), js(nullptr), js(nullptr)}},
  };
  TempDir dir;
  std::string doc = R"({"nodes": [)";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i) doc += ",\n";
    doc += cases[i].record;
  }
  doc += "]}";
  RecordsRead read;
  read.path = dir.write("g.json", doc);
  read.node_fields = {"id", "w", "tag"};
  read.node_options.text_properties = {"tag"};
  Collector got;
  ASSERT_TRUE(records_read(read, got));
  ASSERT_EQ(got.nodes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].record);
    EXPECT_EQ(got.nodes[i].cells, cases[i].want);
    EXPECT_FALSE(got.nodes[i].error);
  }
  auto scan = scan_read(read.path, sources::make_counter());
  ASSERT_TRUE(scan) << scan.error().text();
  // Nine records, less the one whose ID is null.
  EXPECT_EQ(scan->node_ids.count(), 8u);
  EXPECT_EQ(scan->nodes_without_id, 1u);
  // "w" observed wherever it is, top level and in `properties`, the last of repeated
  // keys only: 2, 3, 2, 2 and 5, 2 and 6, 2, 1.5.
  EXPECT_EQ(scan->node_attributes.at("w").count(), 9u);
  EXPECT_EQ(scan->node_attributes.at("id").count(), 1u);  // the one inside `properties`
}

// Faults are reported in document order, whichever batch they fall in and whether they
// are a record's own or the document's; batches before the fault reach the receiver,
// the one holding it does not.
TEST(NodeLinkRecords, FaultsInLaterBatches) {
  TempDir dir;
  struct Case {
    std::size_t bad;        // record replaced by `record`
    const char* record;
    const char* tail;       // after the last record
    const char* message;
    std::size_t batches;    // handed before the fault
  };
  // At 32,768 records a batch this makes nine full batches and a tenth of 5,088.
  constexpr std::size_t kCount = 300'000;
  const std::vector<Case> cases = {
      {40'000, R"({"id": tru})", "]}", "expected ident at line 40002 column 11", 1},
      {40'000, R"({"id": 1,})", "] x", "trailing comma at line 40002 column 10", 1},
      {280'000, R"({"id": "\q"})", "]}", "invalid escape at line 280002 column 10", 8},
      {kCount - 1, R"({"id": [1})", "]}", "expected `,` or `]` at line 300001 column 10", 9},
      {kCount, "", "] ]", "expected `,` or `}` at line 300002 column 3", 10},
      {kCount, "", "", "EOF while parsing a list at line 300002 column 0", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string doc = "{\"nodes\": [\n";
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i) doc += ",\n";
      doc += i == c.bad ? std::string(c.record) : "{\"id\": " + std::to_string(i) + "}";
    }
    doc += "\n";
    doc += c.tail;
    auto path = dir.write("g.json", doc);
    const std::string want = "validation error: " + path.string() + ": " + c.message;
    auto scan = scan_read(path, sources::make_counter());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().text(), want);
    Collector got;
    EXPECT_EQ(records_error(path, got), want);
    EXPECT_EQ(got.batches.size(), c.batches);
    // The cap matters only when all ten batches arrive: 10 * 32,768 is 327,680, but there are just
    // 300,000 records.
    EXPECT_EQ(got.nodes.size(), std::min(kCount, c.batches * table::kBatchRecords));
    if (!got.nodes.empty()) {
      EXPECT_EQ(got.nodes.back().ordinal, got.nodes.size() - 1);
    }
  }
}

// A damaged gzip stream is an error of its own, unless a record before the damage is at
// fault.
TEST(NodeLinkRecords, ReadErrorsAfterRecordFaults) {
  TempDir dir;
  std::string doc = "{\"nodes\": [";
  for (int i = 0; i < 200'000; ++i) {
    if (i) doc += ',';
    doc += i == 10 ? "{\"id\": x}" : "{\"id\": 1}";
  }
  doc += "]}";
  std::string bad_early = testing::gzip(doc);
  std::string clean = doc;
  // The replacement is also 9 bytes long, so the two documents differ in that one record and keep
  // the same length.
  clean.replace(clean.find("{\"id\": x}"), 9, "{\"id\": 2}");
  std::string truncated = testing::gzip(clean);
  // Cutting the compressed bytes in half leaves record 10, near the very start, still readable,
  // while the end of the stream is lost in both files.
  bad_early.resize(bad_early.size() / 2);
  truncated.resize(truncated.size() / 2);
  auto early = dir.write("early.json.gz", bad_early);
  auto cut = dir.write("cut.json.gz", truncated);
  for (bool fault_first : {true, false}) {
    auto path = fault_first ? early : cut;
    auto scan = scan_read(path, sources::make_counter());
    ASSERT_FALSE(scan);
    Collector got;
    EXPECT_EQ(records_error(path, got), scan.error().text());
    if (fault_first) {
      EXPECT_EQ(scan.error().text(),
                "validation error: " + path.string() + ": expected value at line 1 column 119");
    } else {
      EXPECT_EQ(scan.error().kind(), DatasetError::Kind::Format);
    }
  }
}

// The scan reads runs of records in parallel; its tallies must be those of observing
// every value in order. Distinct texts are kept up to 1,001: a column stays within that
// only if its 1,001st distinct text is its last value.
TEST(NodeLinkScan, TalliesMatchOneByOneObservation) {
  TempDir dir;
  auto doc_with = [](std::size_t n, auto&& value) {
    std::string doc = "{\"nodes\": [";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) doc += ',';
      doc += "{\"id\": 1, \"c\": ";
      doc += value(i);
      doc += '}';
    }
    return doc + "]}";
  };
  struct Case {
    const char* name;
    std::string doc;
  };
  // 40,000 values spread over several runs; the distinct texts first met late.
  auto cyc = [](std::size_t i) { return "\"v" + std::to_string(i % 1000) + "\""; };
  const std::vector<Case> cases = {
      {"1001st last", doc_with(40'001, [&](std::size_t i) { return i == 40'000 ? std::string("\"new\"") : cyc(i); })},
      {"1001st second last",
       doc_with(40'001, [&](std::size_t i) { return i == 39'999 ? std::string("\"new\"") : cyc(i); })},
      {"same text, other kinds",
       doc_with(40'000, [](std::size_t i) { return std::vector<std::string>{"1", "\"1\"", "1.0", "true"}[i % 4]; })},
      {"empty strings", doc_with(20'000, [](std::size_t i) { return i % 2 ? std::string("\"\"") : std::to_string(i % 7); })},
      {"many distinct", doc_with(40'000, [](std::size_t i) { return std::to_string(i); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scan = scan_read(dir.write("g.json", c.doc), sources::make_counter());
    ASSERT_TRUE(scan) << scan.error().text();
    // The same observations, one by one.
    std::map<std::string, convert::TypeTally, std::less<>> want;
    // The parsed document is a temporary that ends with this statement, so nodes is declared as an
    // object of its own with auto; a reference into the document would dangle in the loop below.
    auto nodes = json::parse(c.doc)->find("nodes")->as_array();
    for (const auto& n : nodes) observe_attribute(want, "c", *n.find("c"));
    const auto& got = scan->node_attributes.at("c");
    const auto& w = want.at("c");
    EXPECT_EQ(got.count(), w.count());
    EXPECT_EQ(got.distinct(), w.distinct());
    EXPECT_EQ(got.overflow(), w.overflow());
    EXPECT_EQ(got.bool_flag(), w.bool_flag());
    EXPECT_EQ(got.canonical_flag(), w.canonical_flag());
    EXPECT_EQ(got.integer_flag(), w.integer_flag());
    EXPECT_EQ(got.float_flag(), w.float_flag());
    // Compares the final type choice as well, since that is what the tallies are used for here.
    EXPECT_EQ(convert::decide_type(got, std::nullopt).type, convert::decide_type(w, std::nullopt).type);
  }
}

}  // namespace
}  // namespace zorva::import::nodelink
