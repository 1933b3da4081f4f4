/*
 * Follows a property-graph manifest from JSON to a usable set of tables. TableSet::from_json and
 * TableSet::from_value turn text or a parsed value into a TableSet and fill in defaults;
 * check_table_set then applies the rules that a well-formed manifest can still break;
 * load_table_set does both for a file and adds its folder as the base. Reading and checking fail
 * separately, so a manifest with an unknown format name reads without error and is refused by the
 * check. Most cases start from kMinimal and change one thing, and error texts are compared word
 * for word, so rewording a message breaks them.
 */
#include "zorva/import/tableset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace zorva::import::decl {
namespace {

// The smallest manifest that reads: format, version, direction and an edge table with path,
// format, source and target. Other tests insert text after its first brace or append to its end,
// so it must stay one object with no space around it.
constexpr const char* kMinimal =
    R"({"format":"property-graph-table-set","format_version":1,"directed":false,)"
    R"("edges":{"path":"e.csv","format":"csv","source":"s","target":"t"}})";

// A manifest with the given members after the required ones.
std::string manifest(const std::string& extra, const std::string& edges = R"("path":"e.csv")") {
  // The pieces are joined as plain text. A non-empty `extra` must end with a comma because "edges"
  // follows it directly, while `edges` must not, because a comma comes next. Passing "format" or
  // "format_version" again is how the duplicate-field cases are made.
  return R"({"format":"property-graph-table-set","format_version":1,"directed":true,)" + extra +
         R"("edges":{)" + edges + R"(,"format":"csv","source":"s","target":"t"}})";
}

TEST(TableSetRead, MinimalManifestTakesDefaults) {
  auto set = TableSet::from_json(kMinimal);
  ASSERT_TRUE(set) << set.error().text();
  // Optional members stay unset when absent, whereas the policies and id_normalization have real
  // default values: every policy rejects, and undeclared fields are ignored.
  EXPECT_FALSE(set->nodes);
  EXPECT_FALSE(set->name);
  EXPECT_EQ(set->id_normalization, "none");
  EXPECT_EQ(set->invalid_record_policy, RecordPolicy::Reject);
  EXPECT_EQ(set->missing_endpoint_policy, EndpointPolicy::Reject);
  EXPECT_EQ(set->duplicate_id_policy, DuplicatePolicy::Reject);
  const EdgeTable& e = set->edges;
  EXPECT_FALSE(e.id);
  EXPECT_FALSE(e.endpoint_id_type);
  EXPECT_TRUE(e.properties.empty());
  EXPECT_TRUE(e.null_tokens.empty());
  EXPECT_FALSE(e.delimiter);
  EXPECT_TRUE(store::roles::empty(e.roles));
  EXPECT_EQ(e.undeclared_fields, UndeclaredPolicy::Ignore);

  std::string with_nulls = kMinimal;
  // Position 1 is just after the opening brace, so the new members come first and need their
  // trailing comma. A null for `nodes` or `name` must equal leaving it out, and the unknown
  // `comment` must be skipped whole, including its nested array.
  with_nulls.insert(1, R"("nodes":null,"name":null,"comment":{"any":[1,2]},)");
  auto same = TableSet::from_json(with_nulls);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*same, *set);
}

TEST(TableSetRead, FullManifest) {
  // Uses the longer spellings too: a policy written as a map with a null value, an ID written once
  // as a map and once as a two-element array, and a role given either as a map or as a bare field
  // name.
  auto set = TableSet::from_json(R"({
    "format": "property-graph-table-set", "format_version": 1, "directed": true,
    "invalid_record_policy": "drop", "missing_endpoint_policy": {"placeholder": null},
    "duplicate_id_policy": "keep-first", "name": "",
    "nodes": {"path": "n.jsonl", "format": "jsonl", "id": {"field": "id", "type": "int64"},
              "properties": {"name": {"type": "text"}, "age": {"type": "i64", "field": "years"}},
              "label": "name", "null_tokens": ["NA", ""], "undeclared_fields": "review"},
    "edges": {"path": "data/e.tsv", "format": "csv", "source": "s", "target": "t", "delimiter": "\\t",
              "endpoint_id_type": "int64", "id": ["eid", "utf8"],
              "roles": {"weight": {"field": "w", "kind": "strength"}, "type": "kind"}}
  })");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->invalid_record_policy, RecordPolicy::Drop);
  EXPECT_EQ(set->missing_endpoint_policy, EndpointPolicy::Placeholder);
  EXPECT_EQ(set->duplicate_id_policy, DuplicatePolicy::KeepFirst);
  // An empty name is still a name: it must not collapse into the unset state that null or a
  // missing member gives.
  EXPECT_EQ(set->name, "");
  ASSERT_TRUE(set->nodes);
  EXPECT_EQ(set->nodes->id, (IdDecl{"id", IdType::I64}));
  // The map key `age` is the property's name and `field` is the column it is read from, so the two
  // may differ.
  EXPECT_EQ(set->nodes->properties.at("age").field, "years");
  EXPECT_EQ(set->nodes->label, "name");
  EXPECT_EQ(set->nodes->null_tokens, (std::vector<std::string>{"NA", ""}));
  EXPECT_EQ(set->nodes->undeclared_fields, UndeclaredPolicy::Review);
  // The raw string holds two backslashes, which JSON reads as one, so the delimiter is kept as the
  // two characters backslash and t. Reading does not turn it into a tab.
  EXPECT_EQ(set->edges.delimiter, "\\t");
  EXPECT_EQ(set->edges.id, (IdDecl{"eid", IdType::Utf8}));
  EXPECT_EQ(set->edges.endpoint_id_type, IdType::I64);
  // Roles are written in a fixed order, not that of the input: `weight` comes first in the
  // manifest but `type` comes first here.
  EXPECT_EQ(serialize(set->edges.roles), R"({"type":"kind","weight":{"field":"w","kind":"strength"}})");
  // Passes with path checks on because both paths are relative and the endpoint type equals the
  // node ID type, int64.
  EXPECT_TRUE(check_table_set(*set, true));
}

TEST(TableSetRead, Errors) {
  struct Case {
    std::string text;
    const char* message;  // without the position
  };
  // Everything required except `edges`, so the first two cases can tell a null edge table, which
  // is a type error, from a missing one.
  const std::string required = R"("format":"property-graph-table-set","format_version":1,"directed":false)";
  for (const Case& c : std::vector<Case>{
           {"{" + required + R"(,"edges":null})", "invalid type: null, expected struct EdgeTable"},
           {"{" + required + "}", "missing field `edges`"},
           {R"({"format_version":1,"directed":false})", "missing field `format`"},
           {R"({"format":"other","format_version":1,"directed":false})", "missing field `edges`"},
           {R"({"directed":true,"directed":true})", "duplicate field `directed`"},
           {manifest(R"("format_version":1,)"), "duplicate field `format_version`"},
           {R"({"format":"x","format_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
           {R"({"format":"x","format_version":-1})", "invalid value: integer `-1`, expected u32"},
           {R"({"format":"x","format_version":"1"})", "invalid type: string \"1\", expected u32"},
           {R"({"format":"x","format_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {manifest(R"("id_normalization":null,)"), "invalid type: null, expected a string"},
           {manifest("", R"("path":"e.csv","properties":[])"), "invalid type: sequence, expected a map"},
           {manifest("", R"("path":"e.csv","properties":null)"), "invalid type: null, expected a map"},
           {manifest("", R"("path":"e.csv","null_tokens":"NA")"), "invalid type: string \"NA\", expected a sequence"},
           {manifest("", R"("path":"e.csv","format":"csv")"), "duplicate field `format`"},
           {manifest(R"("nodes":3,)"), "invalid type: integer `3`, expected struct NodeTable"},
           {manifest(R"("nodes":{"path":"n.csv","format":"csv"},)"), "missing field `id`"},
           {"[]", "invalid length 0, expected struct TableSet with 10 elements"},
           {"\"manifest\"", "invalid type: string \"manifest\", expected struct TableSet"},
           {std::string(kMinimal) + " x", "trailing characters"},
           {std::string(kMinimal) + "{}", "trailing characters"},
           {R"({"format":)", "EOF while parsing a value"},
       }) {
    // Errors surface in reading order. A wrong value or a repeated member is reported where it is
    // met, ahead of members that are missing: two `directed` members give the duplicate error
    // although `format` is absent too. The version must be a whole number in u32 range, so 1.0,
    // "1", -1 and 4294967296 (one past the maximum) all fail, with different messages for a wrong
    // type and a wrong value.
    SCOPED_TRACE(c.text);
    auto r = TableSet::from_json(c.text);
    ASSERT_FALSE(r);
    // message() leaves out the position that text() appends, which keeps the table independent of
    // columns.
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().has_position());
  }
  auto edges_null = TableSet::from_json(R"({"format":"a","format_version":1,"directed":false,"edges":null})");
  ASSERT_FALSE(edges_null);
  // Column 62 is the last letter of `null`: the value starts at column 59, and the position is
  // taken once it has been read, not where it starts.
  EXPECT_EQ(edges_null.error().text(), "invalid type: null, expected struct EdgeTable at line 1 column 62");
}

TEST(TableSetRead, ArrayForms) {
  // Six elements of the eleven an edge table can have. The remaining five may be left off, but not
  // the sixth, even though it is null here: the last case stops at five and is refused.
  const std::string edge = R"(["e.csv","csv",null,"s","t",null])";
  // The first seven of the ten top-level elements, in order, with no brackets. A case adds the
  // node table, the edge table and one last element, and that last one is required even when null:
  // nine elements fail.
  const std::string head = R"("property-graph-table-set",1,false,"none","reject","reject","reject")";
  struct Case {
    std::string text;
    const char* message;  // empty: reads
  };
  for (const Case& c : std::vector<Case>{
           {"[" + head + ",null," + edge + ",null]", ""},
           {"[" + head + ",null," + edge + "]", "invalid length 9, expected struct TableSet with 10 elements"},
           {R"(["property-graph-table-set",1,false])", "invalid length 3, expected struct TableSet with 10 elements"},
           {"[" + head + ",null," + edge + ",null,1]", "trailing characters"},
           {"[" + head + R"(,["n.csv","csv",["id","utf8"]],)" + edge + ",null]",
            "invalid length 3, expected struct NodeTable with 8 elements"},
           {"[" + head + R"(,["n.csv","csv",["id","utf8"],{},null],)" + edge + ",null]", ""},
           {"[" + head + R"(,null,["e.csv","csv",null,"s","t"],null])",
            "invalid length 5, expected struct EdgeTable with 11 elements"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = TableSet::from_json(c.text);
    if (*c.message == '\0') {
      ASSERT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  auto nodes = TableSet::from_json("[" + head + R"(,["n.csv","csv",["id","utf8"],{},null],)" + edge + ",null]");
  ASSERT_TRUE(nodes);
  // This node array stops after five of eight elements, so these values come from the defaults and
  // not from the text.
  EXPECT_EQ(nodes->nodes->undeclared_fields, UndeclaredPolicy::Ignore);
  EXPECT_FALSE(nodes->nodes->delimiter);
}

TEST(TableSetRead, FromParsedValue) {
  auto value = json::parse(kMinimal);
  ASSERT_TRUE(value);
  // The second way in, for JSON that is already parsed. It must give the same set as the text
  // does.
  auto set = TableSet::from_value(*value);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, *TableSet::from_json(kMinimal));

  // Eleven elements, one too many. Read from text, the same excess is reported as trailing
  // characters; from a value the full length is known, so the message names it.
  auto longer = json::parse(R"(["property-graph-table-set",1,false,"none","reject","reject","reject",null,)"
                            R"(["e.csv","csv",null,"s","t",null],null,7])");
  auto r = TableSet::from_value(*longer);
  ASSERT_FALSE(r);
  // text() has no "at line" part here, since a parsed value carries no position.
  EXPECT_EQ(r.error().text(), "invalid length 11, expected fewer elements in array");
  auto wrong = TableSet::from_value(json::Value(true));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid type: boolean `true`, expected struct TableSet");
}

TableSet base_set() {
  // Dereferenced unchecked, so kMinimal has to read. Each call returns a fresh set, which lets a
  // case edit its own without affecting the next.
  TableSet s = *TableSet::from_json(kMinimal);
  return s;
}

TEST(TableSetCheck, RulesInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(TableSet&);
    bool check_paths;
    const char* error;  // empty: passes
  };
  // Static so that the capture-free lambdas below can call it; as an ordinary local it would have
  // to be captured, and they would no longer convert to function pointers.
  static auto with_nodes = [](TableSet& s, const char* path, IdType type) {
    NodeTable n;
    n.path = path;
    n.id = IdDecl{"id", type};
    s.nodes = n;
  };
  for (const Case& c : std::vector<Case>{
           {"minimal", [](TableSet&) {}, true, ""},
           {"version 2", [](TableSet& s) { s.format_version = 2; }, true,
            "unsupported: table-set format property-graph-table-set v2"},
           {"format case", [](TableSet& s) { s.format = "Property-Graph-Table-Set"; }, true,
            "unsupported: table-set format Property-Graph-Table-Set v1"},
           {"format before normalisation",
            [](TableSet& s) {
              // Two rules are broken at once and the format error must win, which fixes the order
              // of the checks. Format and version are judged together, by exact spelling and case.
              s.format = "x";
              s.id_normalization = "lowercase";
            },
            true, "unsupported: table-set format x v1"},
           {"normalisation", [](TableSet& s) { s.id_normalization = "lowercase"; }, true,
            "unsupported: id_normalization `lowercase`"},
           {"endpoint type differs",
            [](TableSet& s) {
              with_nodes(s, "n.csv", IdType::I64);
              // The endpoint type is compared with the node ID type only when there is a node
              // table; without one, a later case accepts U64 on its own.
              s.edges.endpoint_id_type = IdType::Utf8;
            },
            true, "validation error: endpoint_id_type must equal the node ID type"},
           {"endpoint type equal",
            [](TableSet& s) {
              with_nodes(s, "n.csv", IdType::I64);
              s.edges.endpoint_id_type = IdType::I64;
            },
            true, ""},
           {"endpoint type without nodes", [](TableSet& s) { s.edges.endpoint_id_type = IdType::U64; }, true,
            ""},
           {"nested relative path", [](TableSet& s) { s.edges.path = "data/edges.csv"; }, true, ""},
           {"parent folder", [](TableSet& s) { s.edges.path = "../edges.csv"; }, true,
            "validation error: table path `../edges.csv` must be relative to the manifest directory"},
           {"inner parent folder", [](TableSet& s) { s.edges.path = "data/../../x.csv"; }, true,
            "validation error: table path `data/../../x.csv` must be relative to the manifest directory"},
           {"two dots in a name", [](TableSet& s) { s.edges.path = "a..b.csv"; }, true,
            "validation error: table path `a..b.csv` must be relative to the manifest directory"},
           {"absolute", [](TableSet& s) { s.edges.path = "/tmp/edges.csv"; }, true,
            "validation error: table path `/tmp/edges.csv` must be relative to the manifest directory"},
           {"backslash", [](TableSet& s) { s.edges.path = "\\edges.csv"; }, true,
            "validation error: table path `\\edges.csv` must be relative to the manifest directory"},
           {"share", [](TableSet& s) { s.edges.path = "\\\\host\\share\\e.csv"; }, true,
            "validation error: table path `\\\\host\\share\\e.csv` must be relative to the manifest directory"},
           {"drive", [](TableSet& s) { s.edges.path = "C:\\edges.csv"; }, true,
            "validation error: table path `C:\\edges.csv` must be relative to the manifest directory"},
           {"drive relative", [](TableSet& s) { s.edges.path = "c:edges.csv"; }, true,
            "validation error: table path `c:edges.csv` must be relative to the manifest directory"},
           {"node path named first",
            [](TableSet& s) {
              // Both paths are bad, and the node table's is the one reported. The path rule works
              // on the text: two dots are refused even inside a name such as `a..b.csv`, and so
              // are backslash and drive forms, whatever the platform.
              with_nodes(s, "/n.csv", IdType::Utf8);
              s.edges.path = "../e.csv";
            },
            true, "validation error: table path `/n.csv` must be relative to the manifest directory"},
           {"in memory skips paths",
            [](TableSet& s) {
              // Absolute paths pass when path checks are off, but the next case shows that the
              // format rule still applies then.
              with_nodes(s, "/home/u/n.csv", IdType::Utf8);
              s.edges.path = "/home/u/e.csv";
            },
            false, ""},
           {"in memory still checks format", [](TableSet& s) { s.format_version = 0; }, false,
            "unsupported: table-set format property-graph-table-set v0"},
       }) {
    SCOPED_TRACE(c.name);
    TableSet s = base_set();
    c.edit(s);
    auto r = check_table_set(s, c.check_paths);
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
    // validate takes the opposite flag, true meaning that paths are skipped, hence the negation.
    // It has to agree with check_table_set on pass or fail; its text is not compared.
    EXPECT_EQ(static_cast<bool>(s.validate(!c.check_paths)), static_cast<bool>(r));
  }
}

TEST(TableSetLoad, FilesAndFolders) {
  testing::TempDir dir;
  auto good = dir.write("graph.json", kMinimal);
  auto loaded = load_table_set(good);
  ASSERT_TRUE(loaded) << loaded.error().text();
  // The base is the folder holding the manifest, not the manifest itself.
  EXPECT_EQ(loaded->base, dir.path());
  EXPECT_EQ(loaded->set, base_set());

  // A bare file name gives an empty path, not a dot. The dot is returned for the empty path and
  // for the root.
  EXPECT_EQ(manifest_dir("graph.json"), std::filesystem::path());
  EXPECT_EQ(manifest_dir("dir/graph.json"), std::filesystem::path("dir"));
  EXPECT_EQ(manifest_dir(""), std::filesystem::path("."));
  EXPECT_EQ(manifest_dir("/"), std::filesystem::path("."));

  auto missing = load_table_set(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(missing.error().text(),
            "I/O error at " + (dir.path() / "none.json").string() + ": No such file or directory");

  // One byte over the limit (a sparse file, so nothing large is written).
  auto huge = dir.path() / "huge.json";
  // The content would not parse either, so the Limit kind below shows that the size is judged
  // before the JSON is.
  std::filesystem::resize_file(dir.write("huge.json", "{"), kMaxManifestBytes + 1);
  auto h = load_table_set(huge);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), DatasetError::Kind::Limit);
  EXPECT_NE(h.error().text().find(huge.string() + ": a table-set manifest larger than 64 MB"), std::string::npos);

  auto broken = dir.write("broken.json", "{\n  \"format\": 1,\n}");
  auto b = load_table_set(broken);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(),
            "validation error: " + broken.string() + ": invalid type: integer `1`, expected a string at line 2 column 13");

  auto trailing = dir.write("trailing.json", std::string(kMinimal) + "\n}");
  auto t = load_table_set(trailing);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "validation error: " + trailing.string() + ": trailing characters at line 2 column 1");

  // Loading runs the path rules as well as the reader. This error names the table path alone,
  // without the manifest file that prefixes parse errors.
  auto escaping = dir.write("escape.json", manifest("", R"("path":"../e.csv")"));
  auto e = load_table_set(escaping);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "validation error: table path `../e.csv` must be relative to the manifest directory");

  // The byte e9 followed by a quote is not valid UTF-8. That counts as an I/O error, not as a
  // validation error like broken JSON.
  auto latin1 = dir.write("latin1.json", "{\"name\":\"caf\xe9\"}");
  auto l = load_table_set(latin1);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind(), DatasetError::Kind::Io);

  // Opened as every input is: a named pipe is refused at once, not waited on.
  const auto pipe = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto p = testing::without_waiting_on(pipe, [&] { return load_table_set(pipe); });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "validation error: " + pipe.string() + " is a device, pipe or socket, not a file to import");

  auto zipped = dir.write("graph.json.gz", testing::gzip(kMinimal));
  EXPECT_FALSE(load_table_set(zipped));  // read as stored, never decompressed

  auto folder = load_table_set(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "validation error: " + dir.path().string() + " is a folder, not a file to import");
}

}  // namespace
}  // namespace zorva::import::decl
