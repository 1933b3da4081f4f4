#include "graphfile/load_sink.h"

#include <gtest/gtest.h>

#include "values/convert.h"

namespace zorva::import::graphfile {
namespace {

using K = PropType::Kind;
using decl::IdType;

TEST(NodeKey, Table) {
  struct Case {
    std::string_view id;
    IdType type;
    std::optional<std::int64_t> int_key;  // expected key of an int64 ID
    std::string error;                     // expected message, empty when it keys
  };
  const Case cases[] = {
      {"abc", IdType::Utf8, {}, ""},
      {" 01 ", IdType::Utf8, {}, ""},
      {"", IdType::Utf8, {}, "empty node ID"},
      {"", IdType::I64, {}, "empty node ID"},
      {"42", IdType::I64, 42, ""},
      {"-9223372036854775808", IdType::I64, INT64_MIN, ""},
      // The scan judged IDs after trimming; keying them the same way keeps " 7" and "7" one node.
      {" 7\t", IdType::I64, 7, ""},
      {"12a", IdType::I64, {}, "node ID `12a` is not an integer"},
      {"007", IdType::I64, {}, "node ID `007` is not an integer"},
      {"-0", IdType::I64, {}, "node ID `-0` is not an integer"},
      {"9223372036854775808", IdType::I64, {}, "node ID `9223372036854775808` is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    std::string out = "stale";
    auto r = node_key(c.id, c.type, out);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::string want;
    if (c.int_key) convert::append_i64_key(want, *c.int_key);
    else want = std::string(c.id);
    EXPECT_EQ(out, want);
  }
}

TEST(NodeKey, Int64KeysSortNumerically) {
  std::vector<std::string> keys;
  for (std::string_view id : {"-1", "0", "1", "-9223372036854775808", "9223372036854775807"}) {
    std::string k;
    ASSERT_TRUE(node_key(id, IdType::I64, k));
    EXPECT_EQ(k.size(), 8u);
    keys.push_back(k);
  }
  EXPECT_LT(keys[3], keys[0]);
  EXPECT_LT(keys[0], keys[1]);
  EXPECT_LT(keys[1], keys[2]);
  EXPECT_LT(keys[2], keys[4]);
}

// An attribute set resolved as after a scan: age (int64, default 0), name (utf8),
// and a position attribute x that has no column.
AttrSet people() {
  AttrSet s;
  s.declare("d0", "age", PropType::of(K::I64), std::string_view("0"));
  s.declare("d1", "name", std::nullopt, std::nullopt);
  s.declare("d2", "x", PropType::of(K::F64), std::nullopt);
  std::vector<AttrValue> seen = {{"d0", "31", ValueKind::Text}, {"d1", "Ada", ValueKind::Text},
                                 {"d2", "1.5", ValueKind::Text}};
  s.observe(seen);
  std::vector<std::string> notes;
  const std::size_t excluded[] = {2};
  s.resolve(excluded, notes, "node");
  return s;
}

TEST(AttributeRow, DefaultsThenValuesLaterWins) {
  AttrSet s = people();
  ASSERT_EQ(s.columns().size(), 2u);
  struct Case {
    std::vector<AttrValue> values;
    std::vector<PropValue> row;
  };
  const Case cases[] = {
      {{}, {std::int64_t{0}, Null{}}},
      {{{"d1", "Bo", ValueKind::String}}, {std::int64_t{0}, std::string("Bo")}},
      // Unknown keys and the position attribute are skipped; the kind plays no part.
      {{{"zz", "?", ValueKind::Text}, {"d2", "9", ValueKind::Float}, {"d0", "5", ValueKind::String}},
       {std::int64_t{5}, Null{}}},
      {{{"d0", "5", ValueKind::Text}, {"d0", "6", ValueKind::Text}}, {std::int64_t{6}, Null{}}},
      // An empty integer is a null, not the default.
      {{{"d0", "", ValueKind::Text}}, {Null{}, Null{}}},
  };
  for (const Case& c : cases) {
    auto r = attribute_row(s, c.values, "node `a`");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.row);
  }
}

TEST(AttributeRow, ValueThatDoesNotConvertNamesTheRecordAndAttribute) {
  AttrSet s = people();
  std::vector<AttrValue> values = {{"d0", "old", ValueKind::Text}};
  auto r = attribute_row(s, values, "node `a`");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  EXPECT_EQ(r.error().message(), "node `a`: attribute `age`: `old` is not an integer");
}

}  // namespace
}  // namespace zorva::import::graphfile
