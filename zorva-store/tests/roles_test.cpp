/*
 * Checks how the role declarations are read from JSON and written back, by comparing whole result
 * lines with tables of expected text. Each table row names a type, and run picks the matching
 * reader, which either reads the text directly or parses it into a value first. The accepted rows
 * go through both routes and must give the same line, while refusals have one table per route
 * because only errors from text carry a line and column. The last test builds a record in code and
 * checks its compact form and the trip back.
 */
#include "zorva/store/roles.h"

#include <gtest/gtest.h>

#include "schema_json_case.h"

namespace zorva::store::roles {
namespace {

using testing::read_case;
using testing::read_value_case;

struct Case {
  const char* type;
  const char* input;
  const char* expected;
};

// The readers are templates, so the type name in a row has to be mapped to a type here. A name
// with no branch yields "no such type", which has neither the OK nor the ERR prefix and so fails
// the row instead of skipping it.
std::string run(std::string_view type, std::string_view input, bool from_value) {
  if (type == "EdgeRoles") return from_value ? read_value_case<EdgeRoles>(input) : read_case<EdgeRoles>(input);
  if (type == "WeightDecl") return from_value ? read_value_case<WeightDecl>(input) : read_case<WeightDecl>(input);
  if (type == "TimeDecl") return from_value ? read_value_case<TimeDecl>(input) : read_case<TimeDecl>(input);
  return "no such type";
}

// Accepted the same way from text and from a parsed value.
const Case kAccepted[] = {
    {"EdgeRoles", "{}", "OK {}"},
    {"EdgeRoles", "[]", "OK {}"},
    {"EdgeRoles", R"({"type":null})", "OK {}"},
    {"EdgeRoles", R"({"type":"kind","note":{"a":[1]}})", R"(OK {"type":"kind"})"},
    {"EdgeRoles", R"(["kind"])", R"(OK {"type":"kind"})"},
    {"EdgeRoles", R"({"time":{"start":"t0","semantics":"event"},"weight":{"field":"w","kind":"cost"}})",
     R"(OK {"weight":{"field":"w","kind":"cost"},"time":{"start":"t0","semantics":"event"}})"},
    {"TimeDecl", R"(["t0",null,"event"])", R"(OK {"start":"t0","semantics":"event"})"},
    {"TimeDecl", R"({"start":"t0","end":"t1","semantics":{"observed-first":null}})",
     R"(OK {"start":"t0","end":"t1","semantics":"observed-first"})"},
    {"WeightDecl", R"(["w","similarity"])", R"(OK {"field":"w","kind":"similarity"})"},
};

// Output follows member order, not input order: the row that gives time before weight is written
// with weight first. Unknown keys such as note are dropped, and a null role is the same as an
// absent one.
TEST(RolesJson, ReadFromTextAndFromAParsedValue) {
  for (const Case& c : kAccepted) {
    EXPECT_EQ(run(c.type, c.input, false), c.expected) << c.input;
    EXPECT_EQ(run(c.type, c.input, true), c.expected) << c.input;
  }
}

// Columns count from 1 and point at where reading stopped. {"field":"w"} has 13 characters, so the
// missing kind is noticed at the closing brace, column 13. With four nulls, the three EdgeRoles
// members are filled and column 17 is the start of the fourth.
const Case kRefusedText[] = {
    {"WeightDecl", "{}", "ERR missing field `field` at line 1 column 2"},
    {"WeightDecl", R"({"field":"w"})", "ERR missing field `kind` at line 1 column 13"},
    {"WeightDecl", R"({"field":"w","field":"w","kind":"count"})", "ERR duplicate field `field` at line 1 column 20"},
    {"WeightDecl", R"({"field":"w","kind":"Count"})",
     "ERR unknown variant `Count`, expected one of `count`, `similarity`, `strength`, `distance`, `cost` at line 1 "
     "column 27"},
    {"WeightDecl", R"(["w"])", "ERR invalid length 1, expected struct WeightDecl with 2 elements at line 1 column 5"},
    {"TimeDecl", R"(["t0"])", "ERR invalid length 1, expected struct TimeDecl with 3 elements at line 1 column 6"},
    {"TimeDecl", R"({"semantics":"event"})", "ERR missing field `start` at line 1 column 21"},
    {"TimeDecl", R"({"start":"t0","semantics":{"event":1}})", "ERR invalid type: integer `1`, expected unit at line 1 column 36"},
    {"EdgeRoles", R"([null,null,null,null])", "ERR trailing characters at line 1 column 17"},
    {"EdgeRoles", R"({"weight":{"field":"w"}})", "ERR missing field `kind` at line 1 column 23"},
};

TEST(RolesJson, RefusalsFromTextCarryPositions) {
  for (const Case& c : kRefusedText) EXPECT_EQ(run(c.type, c.input, false), c.expected) << c.input;
}

// No positions here, since the reader walks an already parsed value. An enum given as a map must
// have exactly one key, so both {} and a two-key map are refused with the same message.
const Case kRefusedValue[] = {
    {"TimeDecl", R"({"start":"t0","semantics":5})", "ERR invalid type: integer `5`, expected string or map"},
    {"TimeDecl", R"({"start":"t0","semantics":{}})", "ERR invalid value: map, expected map with a single key"},
    {"TimeDecl", R"({"start":"t0","semantics":{"event":null,"unknown":null}})",
     "ERR invalid value: map, expected map with a single key"},
    {"WeightDecl", R"({"field":"w"})", "ERR missing field `kind`"},
};

TEST(RolesJson, RefusalsFromAParsedValue) {
  for (const Case& c : kRefusedValue) EXPECT_EQ(run(c.type, c.input, true), c.expected) << c.input;
}

TEST(RolesJson, WritesCompactWithAbsentRolesLeftOut) {
  EXPECT_EQ(json::to_compact(EdgeRoles{}), "{}");
  EXPECT_TRUE(empty(EdgeRoles{}));
  EdgeRoles r;
  r.type = "kind";
  r.weight = WeightDecl{"w", WeightKind::Distance};
  r.time = TimeDecl{"t0", "t1", TimeSemantics::ValidInterval};
  EXPECT_FALSE(empty(r));
  std::string text = json::to_compact(r);
  EXPECT_EQ(text, R"({"type":"kind","weight":{"field":"w","kind":"distance"},)"
                  R"("time":{"start":"t0","end":"t1","semantics":"valid-interval"}})");
  // Equality after rereading shows that the text holds everything the comparison looks at.
  auto back = json::from_text<EdgeRoles>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // Clearing end while time stays set shows that absence is handled at both levels: the end key
  // vanishes inside time, and the type key vanishes from the outer object.
  r.time->end.reset();
  r.type.reset();
  EXPECT_EQ(json::to_compact(r),
            R"({"weight":{"field":"w","kind":"distance"},"time":{"start":"t0","semantics":"valid-interval"}})");
}

}  // namespace
}  // namespace zorva::store::roles
