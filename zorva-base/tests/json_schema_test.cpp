// The JSON Schema generator: the null rule, references and their escaping, numbered
// names for clashing definitions, recursion, and the inline setting.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "json_test_types.h"
#include "zorva/base/json/schema.h"

namespace zorva::json_test {
namespace {

namespace schema = json::schema;

// The parse result is dereferenced unchecked, so t has to be valid JSON.
json::Value j(std::string_view t) { return *json::parse(t); }

TEST(JsonSchema, NullRule) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The rule depends on the shape. true already admits null and stays; false becomes null alone. A
  // type gains "null" unless it lists it, an enum gains null next to its type, and a const turns
  // into an enum of two. A reference is wrapped in anyOf. An anyOf that has a null branch is left
  // alone if it is the sole member, but one with a description beside it is wrapped again. That
  // result is a bare anyOf with null, which is why a second call changes nothing.
  const Row rows[] = {
      {"true", "true"},
      {"false", R"({"type":"null"})"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}],"description":"d"})",
       R"({"anyOf":[{"anyOf":[{"type":"string"},{"type":"null"}],"description":"d"},{"type":"null"}]})"},
      {R"({"type":"boolean"})", R"({"type":["boolean","null"]})"},
      {R"({"type":["integer","null"]})", R"({"type":["integer","null"]})"},
      {R"({"type":["integer","string"]})", R"({"type":["integer","string","null"]})"},
      {R"({"$ref":"#/$defs/JobProgress"})", R"({"anyOf":[{"$ref":"#/$defs/JobProgress"},{"type":"null"}]})"},
      {R"({"const":5})", R"({"enum":[5,null]})"},
      {R"({"enum":["a","b"],"type":"string"})", R"({"enum":["a","b",null],"type":["string","null"]})"},
      {R"({"format":"uint64","minimum":0,"type":"integer"})", R"({"format":"uint64","minimum":0,"type":["integer","null"]})"},
  };
  for (const Row& r : rows) {
    json::Value v = j(r.in);
    // Changes v in place, so the second call below works on the result of the first.
    schema::Generator::make_nullable(v);
    EXPECT_EQ(json::to_text(v), r.out) << r.in;
    schema::Generator::make_nullable(v);  // idempotent
    EXPECT_EQ(json::to_text(v), r.out) << r.in;
  }
}

TEST(JsonSchema, ReferenceEscaping) {
  schema::Generator g;
  EXPECT_EQ(g.reference_text("ControlError"), "#/$defs/ControlError");
  // Two escapes, in this order: the JSON Pointer one turns / into ~1 and ~ into ~0, then
  // percent-encoding covers what a URI fragment may not hold. The é becomes its two UTF-8 bytes,
  // %C3%A9.
  EXPECT_EQ(g.reference_text("a/b~c d\"é"), "#/$defs/a~1b~0c%20d%22%C3%A9");
  // These characters are allowed in a fragment and must stay as they are.
  EXPECT_EQ(g.reference_text("x@-._:?!$&'()*+,;=9"), "#/$defs/x@-._:?!$&'()*+,;=9");
}

// Two types described under one name, and a type that reaches itself.
struct A1 {
  std::uint32_t n = 0;
};
constexpr auto describe(json::Tag<A1>) { return json::record<A1>("Same", json::field("n", &A1::n)); }
struct A2 {
  std::string s;
};
constexpr auto describe(json::Tag<A2>) { return json::record<A2>("Same", json::field("s", &A2::s)); }
struct A3 {
  bool b = false;
};
constexpr auto describe(json::Tag<A3>) { return json::record<A3>("Same", json::field("b", &A3::b)); }
// first and again share one type and so must share one definition; the other two members bring in
// the clashing ones, through an array and an optional.
struct Both {
  A1 first;
  std::vector<A2> second;
  std::optional<A3> third;
  A1 again;
};
constexpr auto describe(json::Tag<Both>) {
  return json::record<Both>("Both", json::field("first", &Both::first), json::field("second", &Both::second),
                            json::field("third", &Both::third), json::field("again", &Both::again));
}
struct Tree {
  // A vector of the type being defined is allowed, since std::vector accepts an incomplete element
  // type here.
  std::vector<Tree> children;
  std::optional<std::string> label;
};
constexpr auto describe(json::Tag<Tree>) {
  // The defaults make both members optional, so the schema of Tree has no "required" list.
  return json::record<Tree>("Tree", json::field("children", &Tree::children).with_default(),
                            json::field("label", &Tree::label).with_default())
      .deny_unknown_fields();
}
// Reaches Tree from outside, so that Tree is a definition and not the root of the document.
struct Forest {
  std::vector<Tree> trees;
};
constexpr auto describe(json::Tag<Forest>) { return json::record<Forest>("Forest", json::field("trees", &Forest::trees)); }

TEST(JsonSchema, ClashingNamesAreNumbered) {
  json::Value doc = schema::Generator::document<Both>();
  // Numbers follow the order in which the types are met: first gives Same, second Same2, third
  // Same3. The properties are printed by name, which is why again comes first.
  EXPECT_EQ(json::to_text(*doc.find("properties")),
            R"({"again":{"$ref":"#/$defs/Same"},"first":{"$ref":"#/$defs/Same"},"second":{"items":{"$ref":"#/$defs/Same2"},"type":"array"},)"
            R"("third":{"anyOf":[{"$ref":"#/$defs/Same3"},{"type":"null"}]}})");
  EXPECT_EQ(json::to_text(*doc.find("$defs")->find("Same3")),
            R"({"properties":{"b":{"type":"boolean"}},"required":["b"],"type":"object"})");
}

TEST(JsonSchema, RecursionEndsInAReference) {
  // The root type has no entry under $defs, so a reference back to it is "#".
  json::Value root = schema::Generator::document<Tree>();
  EXPECT_EQ(json::to_text(root),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
            R"("properties":{"children":{"default":[],"items":{"$ref":"#"},"type":"array"},"label":{"default":null,"type":["string","null"]}},)"
            R"("title":"Tree","type":"object"})");
  json::Value forest = schema::Generator::document<Forest>();
  EXPECT_EQ(json::to_text(*forest.find("$defs")->find("Tree")->find("properties")->find("children")),
            R"({"default":[],"items":{"$ref":"#/$defs/Tree"},"type":"array"})");
  // With the inline setting a type is written in place at its first use and referred to
  // inside itself.
  schema::Settings s;
  // Inlining cannot be complete for a type that contains itself: the inner children still need a
  // reference.
  s.inline_subschemas = true;
  json::Value inl = schema::Generator::document<Forest>(s);
  EXPECT_EQ(json::to_text(*inl.find("properties")->find("trees")->find("items")->find("properties")->find("children")),
            R"({"default":[],"items":{"$ref":"#/$defs/Tree"},"type":"array"})");
  // The definition has to be present even here, or that inner reference would lead nowhere.
  EXPECT_TRUE(inl.find("$defs")->find("Tree"));
}

// back() and begin() pick timestamp and bool, the last and first cases. unit is required, the
// optional tz is not.
TEST(JsonSchema, DescribedShapes) {
  // An internally tagged variant with unit and struct cases, an enumeration, an optional
  // defaulted field.
  EXPECT_EQ(json::to_text(schema::Generator::document<PropType>().find("oneOf")->as_array().back()),
            R"({"properties":{"kind":{"const":"timestamp","type":"string"},"tz":{"description":"time zone name","type":["string","null"]},)"
            R"("unit":{"description":"time unit: s, ms, us or ns","type":"string"}},)"
            R"("required":["kind","unit"],"type":"object"})");
  EXPECT_EQ(json::to_text(*schema::Generator::document<FieldDef>().find("$defs")->find("PropType")->find("oneOf")->as_array().begin()),
            R"({"properties":{"kind":{"const":"bool","type":"string"}},"required":["kind"],"type":"object"})");
  schema::Generator g;
  (void)g.schema_of<Both>();
  // Describing Both also calls for its member types; none of them may be left waiting when
  // schema_of returns.
  EXPECT_EQ(g.pending_count(), 0u);
}

}  // namespace
}  // namespace zorva::json_test
