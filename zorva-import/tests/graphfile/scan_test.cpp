/*
 * Tests how attributes met while scanning a graph file become typed columns, and how the scan
 * counts, limits and refuses rows. The attribute tests declare keys and observe values, then call
 * `resolve`, and only after that compare columns, defaults and notes. The sink tests push nodes
 * and edges through a `ScanSink` and read the totals from the `GraphFileScan` it was built on, so
 * the scan has to outlive the sink.
 */
#include "graphfile/scan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorva::import::graphfile {
namespace {

using K = PropType::Kind;

// One call gives all its pairs the same kind, so a test that mixes kinds calls `observe` once for
// each kind.
std::vector<AttrValue> vals(std::initializer_list<std::pair<const char*, const char*>> kv,
                            ValueKind kind = ValueKind::Text) {
  std::vector<AttrValue> out;
  for (auto& [k, v] : kv) out.push_back(AttrValue{k, v, kind});
  return out;
}

// Flattens each column to "name:type", so one comparison covers names, types and column order.
std::vector<std::string> cols(const AttrSet& s) {
  std::vector<std::string> out;
  for (const Column& c : s.columns()) out.push_back(c.name + ":" + std::string(type_name(c.type)));
  return out;
}

TEST(AttrSet, ColumnNamesAndTypes) {
  AttrSet s;
  s.declare("d0", "w", PropType::of(K::F64), std::nullopt);
  s.declare("d1", "w", std::nullopt, std::nullopt);
  s.declare("d2", "w", PropType::of(K::I64), std::nullopt);
  s.declare("@hidden", "hidden", PropType::of(K::Utf8), std::nullopt);
  s.declare("", "blank", std::nullopt, std::nullopt);
  // `d1` has no declared type and gets int64 from "1" and "2". `d2` is declared int64, but "2.5"
  // does not fit, so it widens to float64 and leaves a note. `free` was never declared and is
  // placed after the declared keys.
  s.observe(vals({{"d1", "1"}, {"d1", "2"}, {"free", "x"}, {"d2", "2.5"}, {"d2", "3"}}));
  std::vector<std::string> notes;
  s.resolve({}, notes, "edge");
  EXPECT_EQ(cols(s), (std::vector<std::string>{"w:float64", "w_2:int64", "w_3:float64",
                                               "blank:utf8", "free:utf8"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "edge attribute `w` is declared int64 but holds other values, so it is float64"}));
  EXPECT_FALSE(s.attributes()[3].column);  // "@hidden" carried by nothing
  // Attributes and columns are numbered separately. They agree up to index 2, but `@hidden` takes
  // attribute index 3 and no column, so the next attribute sits at index 4 and fills column 3.
  EXPECT_EQ(s.attributes()[2].column, 2u);
  EXPECT_EQ(s.attributes()[2].resolved, PropType::of(K::F64));
}

// A repeated name takes the first free suffix, also when a suffixed name is an
// attribute's own, before or after the repeats.
TEST(AttrSet, RepeatedNamesTakeTheFirstFreeSuffix) {
  AttrSet s;
  const char* names[] = {"a", "a_2", "a", "a", "a_3", "a"};
  // Traced in order: `a` and `a_2` keep their names, the third key finds `a_2` taken and becomes
  // `a_3`, and the fourth becomes `a_4`. The key really named `a_3` then collides and becomes
  // `a_3_2`, and the last `a` takes `a_5`.
  for (int k = 0; k < 6; ++k) s.declare("k" + std::to_string(k), names[k], std::nullopt, std::nullopt);
  std::vector<std::string> notes;
  s.resolve({}, notes, "node");
  EXPECT_EQ(cols(s), (std::vector<std::string>{"a:utf8", "a_2:utf8", "a_3:utf8", "a_4:utf8", "a_3_2:utf8",
                                               "a_5:utf8"}));
}

TEST(AttrSet, ReservedKeyWithValuesGetsAColumn) {
  AttrSet s;
  s.declare("@label", "label", PropType::of(K::Utf8), std::nullopt);
  // One observed value is enough to give this key a column, unlike `@hidden` above, yet its
  // `declared` flag stays false.
  s.observe(vals({{"@label", "a"}}, ValueKind::String));
  std::vector<std::string> notes;
  s.resolve({}, notes, "node");
  EXPECT_EQ(cols(s), (std::vector<std::string>{"label:utf8"}));
  EXPECT_FALSE(s.attributes()[0].declared);
}

TEST(AttrSet, RedeclarationKeepsNameTypeAndFlag) {
  AttrSet s;
  // Observing comes first, so the attribute is named after its key, and neither later declaration
  // renames it. The first adds the type and the second adds only a default: a declaration without
  // a type does not erase the earlier one.
  s.observe(vals({{"k", "5"}}));
  s.declare("k", "other", PropType::of(K::I64), std::nullopt);
  s.declare("k", "again", std::nullopt, std::string_view("7"));
  const AttrDecl& a = s.attributes()[0];
  EXPECT_EQ(a.name, "k");
  EXPECT_FALSE(a.declared);
  EXPECT_EQ(a.declared_type, PropType::of(K::I64));
  EXPECT_EQ(a.default_text, "7");
  std::vector<std::string> notes;
  s.resolve({}, notes, "node");
  ASSERT_EQ(s.defaults().size(), 1u);
  // The default is kept as text until `resolve`, which converts it to the column's type, here
  // int64.
  EXPECT_EQ(s.defaults()[0], PropValue(std::int64_t{7}));
}

TEST(AttrSet, DefaultsAndExclusions) {
  AttrSet s;
  s.declare("a", "a", PropType::of(K::F64), std::string_view("abc"));  // does not convert
  s.declare("b", "b", PropType::of(K::Bool), std::string_view("true"));
  s.declare("x", "x", std::nullopt, std::nullopt);
  s.observe(vals({{"x", "1"}, {"a", "1.5"}}));
  std::vector<std::string> notes;
  // Exclusions are attribute indexes, not column indexes: 2 is `x`, which gets no column although
  // it has a value.
  std::size_t excluded[] = {2};
  s.resolve(excluded, notes, "node");
  EXPECT_EQ(cols(s), (std::vector<std::string>{"a:float64", "b:bool"}));
  // Defaults line up with the columns. A default that does not convert is dropped without a note,
  // and the column keeps its declared type.
  EXPECT_EQ(s.defaults()[0], std::nullopt);
  EXPECT_EQ(s.defaults()[1], PropValue(true));
  EXPECT_FALSE(s.attributes()[2].column);
  EXPECT_TRUE(notes.empty());
}

// The kind can outrank the look of the text: "1" is float64 when it arrives as Float and utf8 when
// it arrives as String.
TEST(AttrSet, ValueKindsShapeTheType) {
  AttrSet s;
  s.observe(vals({{"i", "1"}, {"i", "2"}}, ValueKind::Integer));
  s.observe(vals({{"f", "1"}}, ValueKind::Float));
  s.observe(vals({{"s", "1"}}, ValueKind::String));
  s.observe(vals({{"e", ""}}, ValueKind::Text));
  std::vector<std::string> notes;
  s.resolve({}, notes, "node");
  EXPECT_EQ(cols(s), (std::vector<std::string>{"i:int64", "f:float64", "s:utf8"}));
}

TEST(DescribeColumns, JoinsNamesAndTypes) {
  std::vector<Column> c = {{"name", PropType::of(K::Utf8)}, {"age", PropType::of(K::I64)}};
  EXPECT_EQ(describe_columns(c), "name (utf8), age (int64)");
  EXPECT_EQ(describe_columns({}), "");
}

TEST(ScanSink, CountsAndChecks) {
  GraphFileScan scan;
  ScanSink sink(scan);
  // A position with one NaN coordinate still counts as positioned; this node alone makes
  // `positioned_nodes` 1.
  EXPECT_TRUE(sink.node("1", vals({{"k", "v"}}), geometry::Position64{NAN, 5}));
  EXPECT_TRUE(sink.node("2", {}, std::nullopt));
  EXPECT_TRUE(sink.edge("1", "2", std::string_view("a"), {}, EdgeDirection::Directed));
  EXPECT_TRUE(sink.edge("1", "2", std::string_view("b"), {}, EdgeDirection::Unspecified));
  EXPECT_TRUE(sink.edge("1", "2", std::nullopt, {}, EdgeDirection::Undirected));
  EXPECT_TRUE(sink.edge("1", "2", std::string_view(""), {}, EdgeDirection::Undirected));
  EXPECT_FALSE(scan.edge_ids_repeat);
  EXPECT_TRUE(sink.edge("1", "2", std::string_view("a"), {}, EdgeDirection::Directed));
  EXPECT_TRUE(scan.edge_ids_repeat);
  // The hashes serve to find a repeated edge ID, so they are dropped at the first repeat. The edge
  // `c` pushed afterwards does not start the set again.
  EXPECT_TRUE(scan.edge_id_hashes.empty());
  EXPECT_TRUE(sink.edge("3", "4", std::string_view("c"), {}, EdgeDirection::Directed));
  EXPECT_TRUE(scan.edge_id_hashes.empty());
  EXPECT_EQ(scan.nodes, 2u);
  EXPECT_EQ(scan.edges, 6u);
  EXPECT_EQ(scan.positioned_nodes, 1u);
  EXPECT_EQ(scan.edges_with_id, 4u);
  // Edges of unspecified direction are in neither total, so 3 directed and 2 undirected leave one
  // of the six.
  EXPECT_EQ(scan.directed_edges, 3u);
  EXPECT_EQ(scan.undirected_edges, 2u);
  // Each edge adds both of its endpoints to the node ID statistics: 2 nodes plus 6 edges with 2
  // ends each.
  EXPECT_EQ(scan.node_ids.count(), 2u + 12u);
  EXPECT_TRUE(scan.node_ids.canonical_flag());

  sink.file_direction(false, "first");
  sink.file_direction(true, "second");
  // The first direction given for the file wins; later calls change neither the flag nor the text.
  EXPECT_EQ(scan.file_direction, (std::pair<bool, std::string>{false, "first"}));
  sink.note("n1");
  sink.note("n2");
  sink.note("n1");
  EXPECT_EQ(scan.notes, (std::vector<std::string>{"n1", "n2"}));
  sink.attribute(Entity::Edge, "w", "weight", std::nullopt, std::nullopt);
  EXPECT_TRUE(scan.edge_attrs.find("w"));
  EXPECT_FALSE(scan.node_attrs.find("w"));
}

// What the scan holds, the hashes of its edge IDs included, is measured as its counts
// grow: rows within a step cost no look, and past the budget the scan is refused, naming
// the file.
TEST(ScanSink, WhatTheScanHoldsIsAdmittedAsItGrows) {
  std::uint64_t spent = 0;
  int looks = 0;
  GraphFileScan scan;
  // The budget is 256 MiB, and the callback stands for measured use: it reports `spent` and counts
  // how often it is asked.
  scan.budget = budget::MemoryBudget::make(256u << 20, [&] {
    ++looks;
    return spent;
  });
  WorkingMemory memory(scan.budget, "g.gml");
  scan.memory = &memory;
  scan.source = "g.gml";
  ScanSink sink(scan);
  // The first row's look covers the next 65,536.
  for (int i = 0; i < 65'537; ++i) {
    ASSERT_TRUE(sink.edge("1", "2", std::to_string(i), {}, EdgeDirection::Directed));
  }
  EXPECT_EQ(looks, 1);
  // 300 MiB is over the budget. The next edge, number 65,538, is the first beyond the covered
  // rows, so it triggers the second look and is refused. In the message 256 MiB reads as 0.25 GiB
  // and 300 MiB as 0.29 GiB.
  spent = 300u << 20;
  auto r = sink.edge("1", "2", std::string_view("one more"), {}, EdgeDirection::Directed);
  ASSERT_FALSE(r);
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
  EXPECT_EQ(r.error().text().rfind("admission refused: the import of g.gml needs ", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find(" GiB where 0.25 GiB is free (it holds 0.29 GiB after 0 nodes and 65538 edges)"),
            std::string::npos)
      << r.error().text();
}

TEST(ScanSink, MissingIdsFailWithTheOrdinal) {
  GraphFileScan scan;
  ScanSink sink(scan);
  auto n = sink.node("", {}, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "validation error: node 1 has no ID");
  ASSERT_TRUE(sink.edge("a", "b", std::nullopt, {}, EdgeDirection::Unspecified));
  auto e = sink.edge("a", "", std::nullopt, {}, EdgeDirection::Unspecified);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "validation error: edge 2 lacks a source or target");
  // The refused edge before this one used up ordinal 2, so this one is reported as edge 3.
  auto s = sink.edge("", "b", std::nullopt, {}, EdgeDirection::Unspecified);
  EXPECT_EQ(s.error().text(), "validation error: edge 3 lacks a source or target");
}

TEST(ScanSink, CancelIsNoticedWithinABlockOfRecords) {
  // The flag is set before the first row, yet 65,535 rows pass and the 65,536th is refused. A
  // reader may therefore push that many rows after a cancel.
  std::atomic<bool> cancel{true};
  GraphFileScan scan;
  scan.cancel = &cancel;
  ScanSink sink(scan);
  for (int i = 1; i < 65'536; ++i) ASSERT_TRUE(sink.node("n", {}, std::nullopt));
  auto r = sink.node("n", {}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  // After the refusal, edges get the same allowance of 65,535 rows before the next look at the
  // flag.
  for (int i = 1; i < 65'536; ++i) ASSERT_TRUE(sink.edge("a", "b", std::nullopt, {}, EdgeDirection::Unspecified));
  EXPECT_FALSE(sink.edge("a", "b", std::nullopt, {}, EdgeDirection::Unspecified));
}

}  // namespace
}  // namespace zorva::import::graphfile
