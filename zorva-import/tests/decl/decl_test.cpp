/*
 * Checks how import declarations are read from JSON, written back and turned into store property
 * types and field definitions. Most tests are tables that pair a JSON text with either an expected
 * result or the exact error message. Reading goes through from_text for raw text or from_value for
 * JSON that is already parsed, and the typed results are then passed on to prop_type and
 * field_defs. The message texts and the order of written keys are part of what is pinned.
 */
#include "zorva/import/decl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::import::decl {
namespace {

// The error is compared in full, and an empty string marks a text that must read.
struct ReadCase {
  const char* text;
  const char* error;  // message without position; empty when the text reads
};

// Checks only whether T reads and with which message, not the value. An ASSERT in here ends this
// helper, not the calling test, so callers that go on to use a value read it again under their own
// ASSERT.
template <class T>
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = json::from_text<T>(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(from_text) << from_text.error().text();
    } else {
      ASSERT_FALSE(from_text);
      EXPECT_EQ(from_text.error().message(), c.error);
      // message() leaves the position out, so its presence is checked separately and the tables
      // need not spell out lines and columns.
      EXPECT_TRUE(from_text.error().has_position());
    }
  }
}

// A declaration reads from an object or from an array of its members in order; an array must be
// complete. Unknown keys are ignored, but a known key given twice is an error. The messages call
// the struct `IdSpec`, which differs from the C++ type name.
TEST(Declarations, IdDeclForms) {
  expect_reads<IdDecl>({
      {R"({"field":"id","type":"utf8","note":"ignored"})", ""},
      {R"({})", "missing field `field`"},
      {R"({"field":"id"})", "missing field `type`"},
      {R"({"field":"id","field":"x","type":"utf8"})", "duplicate field `field`"},
      {R"(["id","int64"])", ""},
      {R"(["id"])", "invalid length 1, expected struct IdSpec with 2 elements"},
      {R"({"field":"id","type":"Utf8"})", "unknown variant `Utf8`, expected one of `utf8`, `int64`, `uint64`"},
      // The store's words for the same types are not declaration words.
      {R"({"field":"id","type":"i64"})", "unknown variant `i64`, expected one of `utf8`, `int64`, `uint64`"},
      {R"({"field":"id","type":{"uint64":null}})", ""},
      {R"({"field":"id","type":{"uint64":1}})", "invalid type: integer `1`, expected unit"},
  });
  auto id = json::from_text<IdDecl>(R"(["id","int64"])");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (IdDecl{"id", IdType::I64}));
  // Whichever form was read, the object form is written.
  EXPECT_EQ(json::to_compact(*id), R"({"field":"id","type":"int64"})");
}

// Members that an object may leave out must still have a place in the array: `{"type":"f64"}`
// reads, `[null,"i64"]` does not. Leaving out `nullable` gives true, whereas an explicit null is
// refused. A sixth element is reported as trailing characters.
TEST(Declarations, PropDeclForms) {
  expect_reads<PropDecl>({
      {R"({"type":"f64"})", ""},
      {R"({"field":"s"})", "missing field `type`"},
      {R"({"type":"f64","nullable":null})", "invalid type: null, expected a boolean"},
      {R"([null,"i64"])", "invalid length 2, expected struct PropSpec with 5 elements"},
      {R"([null,"i64",false,null,null])", ""},
      {R"([null,"i64",false,null,null,1])", "trailing characters"},
  });
  auto p = json::from_text<PropDecl>(R"({"type":"f64"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PropDecl{std::nullopt, "f64", true, std::nullopt, std::nullopt}));
  auto q = json::from_text<PropDecl>(R"([null,"i64",false,null,null])");
  ASSERT_TRUE(q);
  // The third array element must win over the default of true.
  EXPECT_FALSE(q->nullable);
}

TEST(Declarations, EnumerationsFromParsedValues) {
  // Dereferences the parse result unchecked, so the table may hold only valid JSON.
  auto pv = [](const char* text) { return *json::parse(text); };
  struct Case {
    const char* value;
    const char* error;
  };
  // An enumeration reads from a string or from an object whose single key is the name and whose
  // value is null. Two keys or none fail alike.
  for (const Case& c : std::vector<Case>{
           {R"("jsonl")", ""},
           {R"({"jsonl":null})", ""},
           {R"("xml")", "unknown variant `xml`, expected `csv` or `jsonl`"},
           {R"({"csv":null,"jsonl":null})", "invalid value: map, expected map with a single key"},
           {R"(3)", "invalid type: integer `3`, expected string or map"},
           {R"({})", "invalid value: map, expected map with a single key"},
       }) {
    SCOPED_TRACE(c.value);
    auto r = json::from_value<SourceFormat>(pv(c.value));
    if (*c.error == '\0') {
      ASSERT_TRUE(r);
      // All texts that read are expected to give Jsonl, so a case that reads as another format
      // would need a field for its value.
      EXPECT_EQ(*r, SourceFormat::Jsonl);
    } else {
      ASSERT_FALSE(r);
      // text() equals the bare message here, because a parsed value no longer knows its position
      // in the text.
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // Names are spelled in lower case with hyphens and must match in full: `drop` is not taken for
  // `drop-edge`, nor `Review` for `review`. The message joins two choices with `or` and lists
  // three or more after `one of`.
  auto policy = json::from_text<RecordPolicy>(R"("null-value")");
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, RecordPolicy::NullValue);
  auto endpoint = json::from_text<EndpointPolicy>(R"("drop")");
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error().message(),
            "unknown variant `drop`, expected one of `reject`, `drop-edge`, `placeholder`");
  auto dup = json::from_text<DuplicatePolicy>(R"({"keep-first":null})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup, DuplicatePolicy::KeepFirst);
  auto und = json::from_text<UndeclaredPolicy>(R"("Review")");
  ASSERT_FALSE(und);
  EXPECT_EQ(und.error().message(), "unknown variant `Review`, expected `ignore` or `review`");
}

// All roles are optional, so even an empty array reads, and null means the same as absent. Absent
// roles are left out when writing, and keys come out in a fixed order: `type` precedes `weight`
// even when read after it. The nested declarations are stricter: a time array needs all three
// elements, with null in the middle for no end.
TEST(Declarations, EdgeRolesReadAndWrite) {
  struct Case {
    const char* text;
    const char* written;  // compact form after reading; empty for an error
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {R"([])", "{}", ""},
           {R"({"type":null})", "{}", ""},
           {R"({"weight":{"field":"w","kind":"distance"},"type":"kind"})",
            R"({"type":"kind","weight":{"field":"w","kind":"distance"}})", ""},
           {R"({"time":["t0",null,"event"]})", R"({"time":{"start":"t0","semantics":"event"}})", ""},
           {R"({"time":{"start":"t0","end":"t1","semantics":"valid-interval"}})",
            R"({"time":{"start":"t0","end":"t1","semantics":"valid-interval"}})", ""},
           {R"({"time":["t0"]})", "", "invalid length 1, expected struct TimeDecl with 3 elements"},
           {R"({"weight":["w"]})", "", "invalid length 1, expected struct WeightDecl with 2 elements"},
           {R"({"weight":{"kind":"count"}})", "", "missing field `field`"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = json::from_text<EdgeRoles>(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(serialize(*r), c.written);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Several spellings lead to one kind, for example `text` and `string` to Utf8. The match is exact,
// so capitals, a leading blank or an empty name are refused, and the message repeats the name as
// given.
TEST(Declarations, TypeNames) {
  using store::schema::PropType;
  using K = PropType::Kind;
  struct Case {
    const char* name;
    K kind;
  };
  for (const Case& c : std::vector<Case>{{"bool", K::Bool},
                                         {"boolean", K::Bool},
                                         {"int64", K::I64},
                                         {"uint64", K::U64},
                                         {"float32", K::F32},
                                         {"double", K::F64},
                                         {"text", K::Utf8},
                                         {"string", K::Utf8},
                                         {"category", K::Categorical},
                                         {"categorical", K::Categorical}}) {
    PropDecl p;
    p.type = c.name;
    p.unit = "s";  // ignored for every type but timestamp
    auto t = p.prop_type();
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(*t, PropType::of(c.kind)) << c.name;
  }
  for (const char* bad : {"Double", "int", "decimal", " f64", ""}) {
    PropDecl p;
    p.type = bad;
    auto t = p.prop_type();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), std::string("unsupported: property type `") + bad + "`");
  }
  // Without a unit a timestamp is in milliseconds, and the time zone is optional.
  PropDecl ts;
  ts.type = "timestamp";
  EXPECT_EQ(*ts.prop_type(), PropType::timestamp("ms"));
  ts.unit = "s";
  ts.tz = "UTC";
  EXPECT_EQ(*ts.prop_type(), PropType::timestamp("s", "UTC"));
}

// Definitions come out sorted by property name, whatever the order of insertion. Each is paired
// with the source field it reads, which is the property's own name unless `field` is set: hence
// `score<s` beside `age<age`.
TEST(Declarations, FieldDefsOrderAndSources) {
  PropMap props;
  props["zip"].type = "utf8";
  props["age"].type = "i64";
  props["name"].type = "text";
  props["name"].nullable = false;
  props["score"].type = "f64";
  props["score"].field = "s";
  auto names = [](const std::vector<SourcedField>& v) {
    std::vector<std::string> out;
    for (const auto& [def, source] : v) out.push_back(def.name + "<" + source);
    return out;
  };
  auto plain = field_defs(props);
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"age<age", "name<name", "score<s", "zip<zip"}));
  // The named property moves to the front and the others keep their sorted order. A name that is
  // not declared changes nothing and is no error.
  auto labelled = field_defs(props, "score");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(names(*labelled), (std::vector<std::string>{"score<s", "age<age", "name<name", "zip<zip"}));
  // Index 2 is `name`, after `score` and `age`; its nullable flag must move along with it.
  EXPECT_FALSE((*labelled)[2].first.nullable);
  auto absent = field_defs(props, "nope");
  ASSERT_TRUE(absent);
  EXPECT_EQ(names(*absent), names(*plain));

  // Two types are unknown, and the error names the first in name order: `a` passes, `b` fails with
  // `decimal`, and `money` is never reported.
  PropMap bad;
  bad["a"].type = "i64";
  bad["b"].type = "decimal";
  bad["c"].type = "money";
  auto err = field_defs(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "unsupported: property type `decimal`");
}

// Property names are free keys of a map, so a repeated one replaces the earlier declaration,
// unlike a repeated struct member, which is an error.
TEST(Declarations, PropertyMapKeepsLastDeclaration) {
  auto m = json::from_text<PropMap>(R"({"a":{"type":"i64"},"a":{"type":"f64"}})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at("a").type, "f64");
}

}  // namespace
}  // namespace zorva::import::decl
