/*
 * Checks how a Manifest is written as JSON, read back and refused, mostly by comparing exact text.
 * One hand-built sample feeds most of the tests: it is compared with a pretty-printed literal, or
 * written compactly, altered in one place and parsed again. Each parse result is reduced to a
 * single string, so that the message, line and column are pinned together. Those positions are
 * byte counts into the sample's text, so changing the sample's values moves many expected columns
 * and the pretty literal as well. The remaining tests cover map order, nesting depth, records
 * given as arrays, and which file keys count as inside the bundle.
 */
#include "zorva/store/manifest.h"

#include <gtest/gtest.h>

#include "schema_json_case.h"

namespace zorva::store::manifest {
namespace {

// The values are picked to be awkward: a name with quotes and a non-ASCII letter, an empty shard
// list, a source without a modification time, and map entries listed out of order. Fields not set
// here, such as the format version and index width, come from Manifest's defaults.
Manifest sample() {
  Manifest m;
  m.dataset_id = "0123456789abcdef0123456789abcdef";
  m.name = "Les \"Mis\"\u00e9rables";
  m.directed = true;
  m.node_count = 3;
  m.edge_count = 2;
  m.nodes.id_type = schema::IdType::Utf8;
  m.nodes.fields = {{"label", schema::PropType::of(schema::PropType::Kind::Utf8), true}};
  m.nodes.shards = {{"props/nodes/part-00000.arrow", 0, 3}};
  m.nodes.label_field = "label";
  m.edges.id_type = schema::IdType::U64;
  m.edges.fields = {{"w", schema::PropType::of(schema::PropType::Kind::F64), false}};
  m.edges.shards = {};
  m.edge_ids = EdgeIdSource::Explicit;
  semantics::WeightInfo w{"w", semantics::WeightKind::Count, semantics::DistanceRule::Inverse, 0, 1.0, 1e20};
  m.edge_semantics.weight = w;
  m.stats = {1, 2, 1, 0, 4, 2};
  // This checksum is 2^64-1, which a double cannot hold exactly, so it survives only if integers
  // are never routed through floating point.
  m.files["topology/src.u32"] = {72, 18446744073709551615ull};
  m.files["ids/nodes.utf8"] = {10, 7};
  m.files["ids"] = {1, 2};  // a prefix sorts first
  m.provenance.created_unix = 1700000000;
  m.provenance.tool = "zorva-import 1.4.0";
  m.provenance.sources = {{"edges.csv", 120, 1690000000}, {"nodes.csv", 0, std::nullopt}};
  // Listed out of order on purpose: "Ids" must be written before "join", because 'I' (0x49) is a
  // smaller byte than 'j' (0x6A).
  m.provenance.policies = {{"join", "hash"}, {"Ids", "trim"}};
  m.provenance.repairs = {{"trimmed_ids", 2}};
  return m;
}

// Unset optionals are not all written alike: label_field, modified_unix and generator appear as
// null, while edge_semantics shows only the member that is set. The weight's max is written 1e+20,
// with a plus sign.
const char* const kSamplePretty = R"({
  "format": "zorva-dataset",
  "format_version": 2,
  "dataset_id": "0123456789abcdef0123456789abcdef",
  "name": "Les \"Mis\"érables",
  "directed": true,
  "node_count": 3,
  "edge_count": 2,
  "index_width": 32,
  "nodes": {
    "id_type": "utf8",
    "fields": [
      {
        "name": "label",
        "type": {
          "kind": "utf8"
        },
        "nullable": true
      }
    ],
    "shards": [
      {
        "path": "props/nodes/part-00000.arrow",
        "row_start": 0,
        "rows": 3
      }
    ],
    "label_field": "label"
  },
  "edges": {
    "id_type": "u64",
    "fields": [
      {
        "name": "w",
        "type": {
          "kind": "f64"
        },
        "nullable": false
      }
    ],
    "shards": [],
    "label_field": null
  },
  "edge_ids": "explicit",
  "edge_semantics": {
    "weight": {
      "field": "w",
      "kind": "count",
      "distance": "inverse",
      "nulls": 0,
      "min": 1.0,
      "max": 1e+20
    }
  },
  "stats": {
    "self_loops": 1,
    "max_out_degree": 2,
    "max_in_degree": 1,
    "isolated_nodes": 0,
    "sym_arcs": 4,
    "max_sym_degree": 2
  },
  "files": {
    "ids": {
      "bytes": 1,
      "checksum": 2
    },
    "ids/nodes.utf8": {
      "bytes": 10,
      "checksum": 7
    },
    "topology/src.u32": {
      "bytes": 72,
      "checksum": 18446744073709551615
    }
  },
  "provenance": {
    "created_unix": 1700000000,
    "tool": "zorva-import 1.4.0",
    "sources": [
      {
        "path": "edges.csv",
        "bytes": 120,
        "modified_unix": 1690000000
      },
      {
        "path": "nodes.csv",
        "bytes": 0,
        "modified_unix": null
      }
    ],
    "policies": {
      "Ids": "trim",
      "join": "hash"
    },
    "repairs": {
      "trimmed_ids": 2
    },
    "generator": null
  }
})";

TEST(ManifestJson, WritesTheDeclaredLayoutAndReadsBackByteForByte) {
  Manifest m = sample();
  std::string text = m.to_pretty_json();
  EXPECT_EQ(text, kSamplePretty);
  auto back = Manifest::parse(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  // Writing the parsed value again also catches a loss that Manifest's own equality might not
  // compare.
  EXPECT_EQ(back->to_pretty_json(), text);
}

TEST(ManifestJson, EmptyMapsAndListsAndDefaultsWrite) {
  Manifest m;
  m.dataset_id = "x";
  std::string text = m.to_pretty_json();
  EXPECT_NE(text.find("\n  \"files\": {},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    \"sources\": [],\n    \"policies\": {},\n    \"repairs\": {},\n    \"generator\": null\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  \"edge_ids\": \"generated\",\n  \"edge_semantics\": {},\n"), std::string::npos) << text;
  // The text ends at the root's closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  auto back = Manifest::parse(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
}

TEST(ManifestJson, GeneratorKeepsAnyValueWithSortedKeysAndUsualNumbers) {
  Manifest m = sample();
  // Keys are given unsorted at both levels, and the list mixes a negative integer, a boolean, null
  // and an object. Sorting must reach the nested object while the list keeps its order.
  auto gen = json::parse(R"({"seed":1,"model":"ba","scale":1e20,"p":0.5,"list":[-3,true,null,{"b":1,"a":2}]})");
  ASSERT_TRUE(gen);
  m.provenance.generator = *gen;
  std::string text = m.to_pretty_json();
  // Here 1e20 is written without the plus sign that the weight's max gets, so generator numbers
  // follow a different format from typed fields. The closing braces in the expected text also pin
  // the generator as the last member of provenance, and provenance as the last of the root.
  EXPECT_NE(text.find("    \"generator\": {\n"
                      "      \"list\": [\n"
                      "        -3,\n"
                      "        true,\n"
                      "        null,\n"
                      "        {\n"
                      "          \"a\": 2,\n"
                      "          \"b\": 1\n"
                      "        }\n"
                      "      ],\n"
                      "      \"model\": \"ba\",\n"
                      "      \"p\": 0.5,\n"
                      "      \"scale\": 1e20,\n"
                      "      \"seed\": 1\n"
                      "    }\n"
                      "  }\n"
                      "}"),
            std::string::npos)
      << text;
  auto back = Manifest::parse(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->to_pretty_json(), text);
}

// The sample in compact form with one piece replaced.
std::string variant_of(std::string_view from, std::string_view to) {
  std::string text = json::to_compact(sample());
  // Only the first occurrence is replaced, so a piece that appears more than once must be given
  // with enough context to hit the intended one.
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Without this guard a piece that is not found would make replace throw std::out_of_range. As it
  // is, the failure is recorded and the unaltered text is returned.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Success and failure share one string form, so a table row can expect either. The parsed value is
// dropped, so "OK" says only that the text was accepted.
std::string outcome(const std::string& text) {
  auto r = Manifest::parse(text);
  if (!r) return "ERR " + r.error().text();
  return "OK";
}

TEST(ManifestJson, RefusalsNameTheFaultAndItsPosition) {
  struct Case {
    std::string_view from, to;
    std::string expected;
  };
  // Columns count bytes from 1 and usually point at the last byte read. The version's value starts
  // at column 44, so the ten digits of 4294967296 (2^32, one past u32) end at 53. The é in the
  // name counts as two, which puts the 1 given for "directed" at 134. A missing field is reported
  // at its record's closing brace. Version 99 passes because parsing checks the number's range,
  // not whether the version is supported. Rows that add "x" hand the old value to an unknown key,
  // keeping the rest valid JSON.
  const Case cases[] = {
      {R"("name":"Les)", R"("name":"a","name":"Les)", "ERR duplicate field `name` at line 1 column 110"},
      {R"("edge_ids":"explicit",)", "", "ERR missing field `edge_ids` at line 1 column 1144"},
      {R"("format_version":2,)", R"("format_version":99,)", "OK"},
      {R"("format_version":2,)", R"("format_version":4294967296,)",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
      {R"("node_count":3)", R"("node_count":-1)", "ERR invalid value: integer `-1`, expected u64 at line 1 column 153"},
      {R"("checksum":7)", R"("checksum":1.0)", "ERR invalid type: floating point `1.0`, expected u64 at line 1 column 823"},
      {R"("checksum":7)", R"("checksum":"7")", "ERR invalid type: string \"7\", expected u64 at line 1 column 823"},
      {R"("edge_ids":"explicit")", R"("edge_ids":"Explicit")",
       "ERR unknown variant `Explicit`, expected `explicit` or `generated` at line 1 column 516"},
      {R"("edge_ids":"explicit")", R"("edge_ids":{"generated":null})", "OK"},
      {R"("edge_ids":"explicit")", R"("edge_ids":{"generated":null,"explicit":null})",
       "ERR invalid value: map, expected map with a single key at line 1 column 534"},
      {R"("directed":true)", R"("directed":1)", "ERR invalid type: integer `1`, expected a boolean at line 1 column 134"},
      {R"("bytes":120)", R"("bytes":null)", "ERR invalid type: null, expected u64 at line 1 column 999"},
      {R"("stats":{"self_loops":1,)", R"("stats":{)", "ERR missing field `self_loops` at line 1 column 724"},
      {R"("stats":{)", R"("stats":[1,2,1,0,4],"x":{)",
       "ERR invalid length 5, expected struct TopologyStats with 6 elements at line 1 column 646"},
      {R"({"kind":"f64"})", R"({"kind":"timestamp"})", "ERR missing field `unit` at line 1 column 449"},
      {R"("rows":3})", R"("rows":3,"rows":3})", "ERR duplicate field `rows` at line 1 column 356"},
      {R"("id_type":"u64")", R"("id_type":"U64")",
       "ERR unknown variant `U64`, expected one of `utf8`, `i64`, `u64` at line 1 column 399"},
      {R"("weight":{)", R"("weight":{"kind":"count",)", "ERR duplicate field `kind` at line 1 column 578"},
      {R"("provenance":{)", R"("provenance":[1,"t",[],{},{}],"x":{)",
       "ERR invalid length 5, expected struct Provenance with 6 elements at line 1 column 917"},
      {R"("tool":"zorva-import 1.4.0",)", "", "ERR missing field `tool` at line 1 column 1137"},
      {"\"provenance\":", "\"provenance\":\"p\",\"x\":",
       "ERR invalid type: string \"p\", expected struct Provenance at line 1 column 904"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(variant_of(c.from, c.to)), c.expected) << c.from << " -> " << c.to;
  }
}

TEST(ManifestJson, TextAroundTheRootRecord) {
  std::string text = json::to_compact(sample());
  EXPECT_EQ(outcome(text + " \n\t\r\n"), "OK");
  EXPECT_EQ(outcome("\n " + text), "OK");
  // The blank is skipped and the x itself is reported, two bytes past the end of the record. The
  // extra brace below follows directly, so it is one past.
  EXPECT_EQ(outcome(text + " x"), "ERR trailing characters at line 1 column " + std::to_string(text.size() + 2));
  EXPECT_EQ(outcome(text + "}"), "ERR trailing characters at line 1 column " + std::to_string(text.size() + 1));
  EXPECT_EQ(outcome("\xEF\xBB\xBF" + text),
            "ERR byte-order mark (U+FEFF) where a value should start; write the text without it at line 1 column 1");
  EXPECT_EQ(outcome(""), "ERR EOF while parsing a value at line 1 column 0");
  // The first 40 bytes end inside the key "format_version", hence the unfinished string. The
  // column equals the number of bytes available, as it does with 0 for the empty text.
  EXPECT_EQ(outcome(text.substr(0, 40)), "ERR EOF while parsing a string at line 1 column 40");
  EXPECT_EQ(outcome(R"("zorva")"), "ERR invalid type: string \"zorva\", expected struct Manifest at line 1 column 7");
  // An array is a legal form for the root, so an empty one is refused for its length and not for
  // its type.
  EXPECT_EQ(outcome("[]"), "ERR invalid length 0, expected struct Manifest with 15 elements at line 1 column 2");
}

TEST(ManifestJson, PositionsCountLinesOfThePrettyText) {
  std::string text = sample().to_pretty_json();
  std::string bad = text;
  // The 15 is the length of the piece searched for and must change with it. The new line has two
  // blanks, the 12-byte quoted key, a colon, a blank and 2.5, which makes 19 columns.
  bad.replace(bad.find("\"edge_count\": 2"), 15, "\"edge_count\": 2.5");
  EXPECT_EQ(outcome(bad), "ERR invalid type: floating point `2.5`, expected u64 at line 8 column 19");
  bad = text;
  bad.replace(bad.find("\"kind\": \"count\""), 15, "\"kind\": \"weight\"");
  EXPECT_EQ(outcome(bad),
            "ERR unknown variant `weight`, expected one of `count`, `similarity`, `strength`, `distance`, `cost` at "
            "line 48 column 22");
}

TEST(ManifestJson, KeysInAnyOrderAndUnknownKeysAreDropped) {
  // Root fields reversed, unknown keys at every level.
  std::string text = R"({"later":{"deep":[[[{"x":1}]]]},"provenance":{"repairs":{},"policies":{"b":"2","a":"1","b":"3"},
    "sources":[{"modified_unix":null,"bytes":5,"path":"in.csv","future":1}],"tool":"t","created_unix":9,"extra":[]},
    "files":{"b":{"checksum":2,"bytes":1,"hash":"x"},"a":{"bytes":3,"checksum":4},"b":{"bytes":5,"checksum":6}},
    "stats":{"max_sym_degree":6,"sym_arcs":5,"isolated_nodes":4,"max_in_degree":3,"max_out_degree":2,"self_loops":1,"more":0},
    "edge_semantics":{"time":null},"edge_ids":"generated",
    "edges":{"label_field":null,"shards":[],"fields":[],"id_type":"i64"},
    "nodes":{"shards":[],"fields":[],"id_type":"utf8"},
    "index_width":32,"edge_count":0,"node_count":0,"directed":false,"name":"n","dataset_id":"d",
    "format_version":2,"format":"zorva-dataset"})";
  auto m = Manifest::parse(text);
  ASSERT_TRUE(m) << m.error().text();
  // A generator key that is absent reads as unset, whereas a record without "tool" is refused.
  EXPECT_EQ(m->provenance.generator, std::nullopt);
  EXPECT_EQ(m->provenance.sources.at(0).modified_unix, std::nullopt);
  // In a map a repeated key replaces the earlier value, so "b" ends as 3 and not 2. In a record a
  // repeated field is an error.
  EXPECT_EQ(m->provenance.policies, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(m->files.at("b"), (FileEntry{5, 6}));  // the later entry wins
  EXPECT_EQ(m->files.size(), 2u);
  // The input lists these in reverse with six different values, so a reader that went by position
  // instead of by name would show here.
  EXPECT_EQ(m->stats, (TopologyStats{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m->edges.id_type, schema::IdType::I64);
  std::string written = m->to_pretty_json();
  EXPECT_EQ(written.find("later"), std::string::npos);
  EXPECT_EQ(written.find("future"), std::string::npos);
  EXPECT_EQ(written.find("hash"), std::string::npos);
  EXPECT_EQ(written.find("more"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // declared order returns although the input was reversed.
  EXPECT_EQ(written.rfind("{\n  \"format\": \"zorva-dataset\",\n  \"format_version\": 2,\n", 0), 0u);
  EXPECT_NE(written.find("\"files\": {\n    \"a\": {\n      \"bytes\": 3,\n      \"checksum\": 4\n    },\n    \"b\""),
            std::string::npos);
  auto again = Manifest::parse(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *m);
}

TEST(ManifestJson, GeneratorNestingIsLimitedButSkippedValuesAreNot) {
  // The root is level 1 and "provenance" level 2, so the generator may open 125 more.
  auto with_generator = [](int depth, const char* key) {
    // Builds arrays nested to the given depth. The unknown key sits beside the generator inside
    // provenance, and its value is skipped rather than kept, so 500 levels pass.
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    return variant_of(R"("generator":null)", std::string("\"generator\":null,\"") + key + "\":" + nested);
  };
  EXPECT_EQ(outcome(with_generator(500, "unknown")), "OK");
  auto deep = [](int depth) {
    return variant_of(R"("generator":null)",
                      "\"generator\":" + std::string(depth, '[') + std::string(depth, ']'));
  };
  EXPECT_EQ(outcome(deep(125)), "OK");
  // With the two enclosing levels, 125 arrays reach level 127 and pass, while 126 reach level 128
  // and are refused.
  std::string too_deep = deep(126);
  std::string got = outcome(too_deep);
  // Only the start of the message is compared, which leaves the column open.
  EXPECT_EQ(got.rfind("ERR recursion limit exceeded at line 1 column ", 0), 0u) << got;
}

TEST(ManifestJson, PositionalFormReadsWithEveryFieldPresent) {
  Manifest m = sample();
  // Each record as an array of its values in declared order.
  std::string text =
      R"(["zorva-dataset",2,"0123456789abcdef0123456789abcdef","n",true,3,2,32,)"
      R"(["utf8",[["label",["utf8"],true]],[["props/nodes/part-00000.arrow",0,3]],"label"],)"
      R"(["u64",[],[],null],"explicit",[null,["w","count","inverse",0,1,1e20]],[1,2,1,0,4,2],)"
      R"({"ids":[1,2]},[1700000000,"zorva-import 1.4.0",[["edges.csv",120,null]],{},{},null]])";
  auto r = Manifest::parse(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->nodes, m.nodes);
  // The text gives the weight's minimum as the integer 1, and it must equal the sample's 1.0: a
  // floating-point field takes an integer, though an integer field refuses 1.0.
  EXPECT_EQ(r->edge_semantics, m.edge_semantics);
  // Files stays an object even in this form, because its keys are data. Only the record under each
  // key turns into an array, here bytes then checksum.
  EXPECT_EQ(r->files.at("ids"), (FileEntry{1, 2}));
  EXPECT_EQ(r->provenance.sources.at(0), (SourceFile{"edges.csv", 120, std::nullopt}));
  // The inner bracket is the second byte but column 1 is reported: a wrongly placed array is
  // refused before its bracket is consumed, while a wrong scalar is reported at its last byte.
  EXPECT_EQ(outcome(R"([["a",1]])"), "ERR invalid type: sequence, expected a string at line 1 column 1");
  std::string short_source = text;
  // The 22 is the length of the piece replaced. Dropping the final null is an error, since an
  // array must spell out every value, unset ones too.
  short_source.replace(short_source.find(R"(["edges.csv",120,null])"), 22, R"(["edges.csv",120])");
  EXPECT_EQ(outcome(short_source),
            "ERR invalid length 2, expected struct SourceFile with 3 elements at line 1 column 301");
}

}  // namespace
}  // namespace zorva::store::manifest

namespace zorva::store::manifest {
namespace {

TEST(ManifestFiles, KeysMustStayInsideTheBundle) {
  struct Case {
    const char* key;
    bool inside;
  };
  // Dots inside a longer name are harmless, as in "a..b/..c"; it is a whole ".." component that
  // counts. "a/.." is refused even though it climbs no higher than the bundle itself.
  const Case cases[] = {{"topology/src.u32", true}, {"props/nodes-00000.arrow", true}, {"a..b/..c", true},
                        {"ids", true},              {"../x", false},                  {"a/../../x", false},
                        {"a/..", false},            {"..", false},                    {"/etc/passwd", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_bundle_relative(c.key), c.inside) << c.key;

  Manifest m;
  m.files["a"] = {1, 1};
  EXPECT_TRUE(check_file_keys(m));
  // One step down and three up ends two levels above the bundle. The good key "a" stays in the
  // map, so a single bad key is enough to fail the check, and the error names that key.
  m.files["topology/../../../etc/x"] = {1, 1};
  auto r = check_file_keys(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "format error: file `topology/../../../etc/x` of the manifest is not a path inside the bundle");
}

}  // namespace
}  // namespace zorva::store::manifest

namespace zorva::store::manifest {
namespace {

TEST(ManifestJson, MapsSortByBytesAndTextsEscapeOnlyWhatTheyMust) {
  Manifest m;
  m.name = "tab\there \x01 \xE2\x82\xAC";
  // The first byte, 0xC3, is above 'z' (0x7A) only when bytes compare as unsigned. Compared as
  // signed, this key would come first instead of last.
  m.files["\xC3\xA9t\xC3\xA9"] = {1, 1};
  m.files["z"] = {2, 2};
  m.files["Z"] = {3, 3};
  // Sorted by byte these become B, a, b (0x42, 0x61, 0x62); an order that ignored case would put a
  // first.
  m.provenance.repairs = {{"b", 1}, {"a", 2}, {"B", 3}};
  std::string text = json::to_compact(m);
  EXPECT_NE(text.find(R"("name":"tab\there \u0001 €")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("files":{"Z":{"bytes":3,"checksum":3},"z":{"bytes":2,"checksum":2},"été":)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("repairs":{"B":3,"a":2,"b":1})"), std::string::npos) << text;
  auto back = Manifest::parse(m.to_pretty_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace zorva::store::manifest
