/*
 * Pins down the JSON form of the entity schema and its parts, along with the small lookups made on
 * a schema. A table of inputs is sent through run, which reads each as the named type and renders
 * one line to compare, so error wording and positions are checked exactly. A sample schema built
 * in code is shared by the exact pretty-printing test and the row count test. The remaining tests
 * cover field lookup by name and the link between type kinds, their numbers and their texts.
 */
#include "zorva/store/schema.h"

#include <gtest/gtest.h>

#include "schema_json_case.h"

namespace zorva::store::schema {
namespace {

using testing::read_case;

// Only the text route is used here, so a missing position in an expected error comes from how the
// type is read, not from the route. An unlisted name gives a line that matches no expected result.
std::string run(std::string_view type, std::string_view input) {
  if (type == "PropType") return read_case<PropType>(input);
  if (type == "FieldDef") return read_case<FieldDef>(input);
  if (type == "ShardEntry") return read_case<ShardEntry>(input);
  if (type == "EntitySchema") return read_case<EntitySchema>(input);
  if (type == "IdType") return read_case<IdType>(input);
  return "no such type";
}

struct Case {
  const char* type;
  const char* input;
  const char* expected;
};

// Errors about the kind tag carry a position, but those about the members of a timestamp do not.
// In array form the tag is not counted: ["timestamp","us"] is reported as length 1 where 2 are
// expected. Object form may leave out tz or label_field, which then read as null, while array form
// needs an explicit null in that place. Unknown keys are ignored, yet a repeated known key is an
// error. The rows value 18446744073709551615 is the largest u64, so it must survive without
// passing through a floating point number.
const Case kCases[] = {
    // PropType: the tag may stand anywhere; members of unit kinds are ignored.
    {"PropType", R"({"kind":"timestamp","unit":"us"})", R"(OK {"kind":"timestamp","unit":"us","tz":null})"},
    {"PropType", R"({"unit":"us","kind":"timestamp"})", R"(OK {"kind":"timestamp","unit":"us","tz":null})"},
    {"PropType", R"({"kind":"timestamp","unit":"days","tz":"UTC"})",
     R"(OK {"kind":"timestamp","unit":"days","tz":"UTC"})"},
    {"PropType", R"({"kind":"bool","unit":"s"})", R"(OK {"kind":"bool"})"},
    {"PropType", R"({"comment":[1,{"x":2}],"kind":"categorical"})", R"(OK {"kind":"categorical"})"},
    {"PropType", R"({"kind":"timestamp","unit":"s","comment":1})", R"(OK {"kind":"timestamp","unit":"s","tz":null})"},
    {"PropType", R"(["f64"])", R"(OK {"kind":"f64"})"},
    {"PropType", R"(["timestamp","ns",null])", R"(OK {"kind":"timestamp","unit":"ns","tz":null})"},
    {"PropType", R"({"kind":"Bool"})",
     "ERR unknown variant `Bool`, expected one of `bool`, `i64`, `u64`, `f32`, `f64`, `utf8`, `categorical`, "
     "`timestamp` at line 1 column 14"},
    {"PropType", R"("bool")",
     "ERR invalid type: string \"bool\", expected internally tagged enum PropType at line 1 column 6"},
    {"PropType", R"({"kind":1})", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 9"},
    {"PropType", R"({"unit":"s"})", "ERR missing field `kind` at line 1 column 12"},
    {"PropType", R"({"kind":"i64","kind":"i64"})", "ERR duplicate field `kind` at line 1 column 20"},
    {"PropType", R"({"kind":"timestamp"})", "ERR missing field `unit`"},
    {"PropType", R"({"kind":"timestamp","unit":"s","unit":"s"})", "ERR duplicate field `unit`"},
    {"PropType", R"(["timestamp","us"])",
     "ERR invalid length 1, expected struct variant PropType::Timestamp with 2 elements"},
    {"PropType", R"({"kind":"timestamp","unit":5})", "ERR invalid type: integer `5`, expected a string"},
    {"PropType", R"(["bool","x"])", "ERR invalid length 1, expected 0 elements in sequence"},

    // IdType
    {"IdType", R"("u64")", R"(OK "u64")"},
    {"IdType", R"({"i64":null})", R"(OK "i64")"},
    {"IdType", R"("int64")", "ERR unknown variant `int64`, expected one of `utf8`, `i64`, `u64` at line 1 column 7"},

    // FieldDef
    {"FieldDef", R"({"name":"age","type":{"kind":"u64"},"nullable":false})",
     R"(OK {"name":"age","type":{"kind":"u64"},"nullable":false})"},
    {"FieldDef", R"({"nullable":true,"comment":"x","type":{"kind":"utf8"},"name":"n"})",
     R"(OK {"name":"n","type":{"kind":"utf8"},"nullable":true})"},
    {"FieldDef", R"(["n",{"kind":"f32"},true])", R"(OK {"name":"n","type":{"kind":"f32"},"nullable":true})"},
    {"FieldDef", R"({"name":"a","type":"bool","nullable":true})",
     "ERR invalid type: string \"bool\", expected internally tagged enum PropType at line 1 column 25"},
    {"FieldDef", R"({"name":"a","type":{"kind":"bool"},"nullable":1})",
     "ERR invalid type: integer `1`, expected a boolean at line 1 column 47"},
    {"FieldDef", R"({"name":"a","type":{"kind":"bool"}})", "ERR missing field `nullable` at line 1 column 35"},
    {"FieldDef", R"({"name":"a","name":"b"})", "ERR duplicate field `name` at line 1 column 18"},
    {"FieldDef", R"(["a",{"kind":"bool"}])", "ERR invalid length 2, expected struct FieldDef with 3 elements at line 1 column 21"},
    {"FieldDef", R"(["a",{"kind":"bool"},true,1])", "ERR trailing characters at line 1 column 27"},
    {"FieldDef", R"(3)", "ERR invalid type: integer `3`, expected struct FieldDef at line 1 column 1"},

    // ShardEntry
    {"ShardEntry", R"({"path":"props/nodes/part-00000.arrow","row_start":0,"rows":18446744073709551615})",
     R"(OK {"path":"props/nodes/part-00000.arrow","row_start":0,"rows":18446744073709551615})"},
    {"ShardEntry", R"({"path":"p","row_start":-1,"rows":1})",
     "ERR invalid value: integer `-1`, expected u64 at line 1 column 26"},
    {"ShardEntry", R"({"path":"p","row_start":1.5,"rows":1})",
     "ERR invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
    {"ShardEntry", R"({"path":"p","row_start":"1","rows":1})",
     "ERR invalid type: string \"1\", expected u64 at line 1 column 27"},
    {"ShardEntry", R"({"path":"p","row_start":0})", "ERR missing field `rows` at line 1 column 26"},
    {"ShardEntry", R"(["p",0])", "ERR invalid length 2, expected struct ShardEntry with 3 elements at line 1 column 7"},

    // EntitySchema
    {"EntitySchema", R"({"id_type":"utf8","fields":[],"shards":[]})",
     R"(OK {"id_type":"utf8","fields":[],"shards":[],"label_field":null})"},
    {"EntitySchema", R"({"id_type":"utf8","fields":[],"shards":[],"label_field":"name","comment":{}})",
     R"(OK {"id_type":"utf8","fields":[],"shards":[],"label_field":"name"})"},
    {"EntitySchema", R"({"shards":[]})", "ERR missing field `id_type` at line 1 column 13"},
    {"EntitySchema", R"({"id_type":"int64","fields":[],"shards":[]})",
     "ERR unknown variant `int64`, expected one of `utf8`, `i64`, `u64` at line 1 column 18"},
    {"EntitySchema", R"({"id_type":"u64","fields":{},"shards":[]})",
     "ERR invalid type: map, expected a sequence at line 1 column 26"},
    {"EntitySchema", R"({"id_type":"u64","fields":[],"shards":[],"label_field":7})",
     "ERR invalid type: integer `7`, expected a string at line 1 column 56"},
    {"EntitySchema", R"(["u64",[],[],null])", R"(OK {"id_type":"u64","fields":[],"shards":[],"label_field":null})"},
    {"EntitySchema", R"(["u64",[],[]])",
     "ERR invalid length 3, expected struct EntitySchema with 4 elements at line 1 column 13"},
    {"EntitySchema", R"("utf8")", "ERR invalid type: string \"utf8\", expected struct EntitySchema at line 1 column 6"},
};

TEST(SchemaJson, ReadsAndRefusesAsTheBundleRulesSay) {
  for (const Case& c : kCases) {
    // A failed EXPECT does not stop the loop, so one run reports every mismatching row; the type
    // is printed as well because the same input could be read as several types.
    EXPECT_EQ(run(c.type, c.input), c.expected) << c.type << " " << c.input;
  }
}

// Shared by the pretty-printing and row count tests: a change here must be matched in the long
// literal and in the expected count of 5.
EntitySchema sample_schema() {
  EntitySchema s;
  s.id_type = IdType::I64;
  // Covers a timestamp with a zone, one without, and kinds that have no members, so that each
  // written shape of a type appears in the output.
  s.fields = {
      {"name", PropType::of(PropType::Kind::Utf8), true},
      {"seen", PropType::timestamp("ms", "Europe/Paris"), false},
      {"born", PropType::timestamp("s"), true},
      {"group", PropType::of(PropType::Kind::Categorical), true},
  };
  // The shards are contiguous: the first covers rows 0 to 2, and the second starts at 3 and covers
  // rows 3 and 4.
  s.shards = {{"props/nodes/part-00000.arrow", 0, 3}, {"props/nodes/part-00001.arrow", 3, 2}};
  s.label_field = "name";
  return s;
}

TEST(SchemaJson, WritesPrettyInMemberOrderAndReadsBackEqual) {
  EntitySchema s = sample_schema();
  std::string text = json::to_pretty(s);
  // The literal fixes the two-space indent, the member order and the absence of a final newline.
  // The born field has no zone, yet tz is still written as null, unlike the roles, whose absent
  // members are left out.
  EXPECT_EQ(text,
            "{\n"
            "  \"id_type\": \"i64\",\n"
            "  \"fields\": [\n"
            "    {\n"
            "      \"name\": \"name\",\n"
            "      \"type\": {\n"
            "        \"kind\": \"utf8\"\n"
            "      },\n"
            "      \"nullable\": true\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"seen\",\n"
            "      \"type\": {\n"
            "        \"kind\": \"timestamp\",\n"
            "        \"unit\": \"ms\",\n"
            "        \"tz\": \"Europe/Paris\"\n"
            "      },\n"
            "      \"nullable\": false\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"born\",\n"
            "      \"type\": {\n"
            "        \"kind\": \"timestamp\",\n"
            "        \"unit\": \"s\",\n"
            "        \"tz\": null\n"
            "      },\n"
            "      \"nullable\": true\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"group\",\n"
            "      \"type\": {\n"
            "        \"kind\": \"categorical\"\n"
            "      },\n"
            "      \"nullable\": true\n"
            "    }\n"
            "  ],\n"
            "  \"shards\": [\n"
            "    {\n"
            "      \"path\": \"props/nodes/part-00000.arrow\",\n"
            "      \"row_start\": 0,\n"
            "      \"rows\": 3\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"props/nodes/part-00001.arrow\",\n"
            "      \"row_start\": 3,\n"
            "      \"rows\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"label_field\": \"name\"\n"
            "}");
  auto back = json::from_text<EntitySchema>(text);
  // Must be an ASSERT, because the next lines dereference the result; on failure the error text is
  // printed.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  // Writing the reread schema must give the same bytes, so a load and save cycle does not alter
  // the text.
  EXPECT_EQ(json::to_pretty(*back), text);

  // A default schema has id type utf8, no label field and empty lists. Empty lists print as [] on
  // one line rather than being opened over several.
  EntitySchema empty;
  EXPECT_EQ(json::to_pretty(empty),
            "{\n  \"id_type\": \"utf8\",\n  \"fields\": [],\n  \"shards\": [],\n  \"label_field\": null\n}");
  auto empty_back = json::from_text<EntitySchema>(json::to_pretty(empty));
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(*empty_back, empty);
}

// The name ab appears at positions 1 and 3 with different types, so the result shows which one
// wins: index 1, the F64 field.
TEST(SchemaFields, FieldIndexFindsTheFirstExactName) {
  EntitySchema s;
  s.fields = {{"a", PropType::of(PropType::Kind::I64), true},
              {"ab", PropType::of(PropType::Kind::F64), true},
              {"b", PropType::of(PropType::Kind::Bool), true},
              {"ab", PropType::of(PropType::Kind::Utf8), true}};
  auto m = field_index(s, "ab");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 1u);
  // Compares addresses, not contents: def points at the element inside s.fields. A match is
  // therefore only usable while that schema lives and its vector has not been reallocated.
  EXPECT_EQ(m->def, &s.fields[1]);
  EXPECT_EQ(m->def->type.kind(), PropType::Kind::F64);
  EXPECT_EQ(field_index(s, "b")->index, 2u);
  // Names are compared exactly, with no case folding or trimming. An empty name finds nothing
  // here, since no field has one.
  EXPECT_FALSE(field_index(s, "A"));
  EXPECT_FALSE(field_index(s, "a "));
  EXPECT_FALSE(field_index(s, ""));
  // Only the truth of the result is used, within the same expression, so nothing refers to the
  // temporary schema after it is gone.
  EXPECT_FALSE(field_index(EntitySchema{}, "a"));
}

// With no shards the count is 0. For the sample, the last shard starts at 3 and holds 2 rows,
// giving 5; as the shards touch, the sum of their row counts is the same.
TEST(SchemaFields, PropertyRowsEndAtTheLastShard) {
  EntitySchema s;
  EXPECT_EQ(property_rows(s), 0u);
  s = sample_schema();
  EXPECT_EQ(property_rows(s), 5u);
}

// The order of texts must follow the numeric values of Kind, because the loop index serves as
// enumerator, as expected index() and as position in the array. Inserting or reordering a kind
// breaks these checks.
TEST(SchemaTypes, KindsNumberAndNameTheEightTypes) {
  const char* texts[] = {"bool", "i64", "u64", "f32", "f64", "utf8", "categorical", "timestamp"};
  for (int i = 0; i < 8; ++i) {
    auto k = static_cast<PropType::Kind>(i);
    PropType t = PropType::of(k);
    EXPECT_EQ(t.index(), static_cast<std::size_t>(i));
    EXPECT_EQ(kind_text(k), texts[i]);
    // Calling rfind with position 0 can only match at the very start, so a result of 0 means the
    // text begins with this prefix. A full comparison would not fit all kinds, as a timestamp
    // writes unit and tz after its kind.
    EXPECT_EQ(json::to_compact(t).rfind(std::string("{\"kind\":\"") + texts[i] + "\"", 0), 0u);
  }
  EXPECT_EQ(id_type_text(IdType::Utf8), "utf8");
  EXPECT_EQ(id_type_text(IdType::I64), "i64");
  EXPECT_EQ(id_type_text(IdType::U64), "u64");
  // An id type is written as a bare string, whereas a property type is an object with a kind key.
  EXPECT_EQ(json::to_compact(IdType::U64), "\"u64\"");
}

}  // namespace
}  // namespace zorva::store::schema
