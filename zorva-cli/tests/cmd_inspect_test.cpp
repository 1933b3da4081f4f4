// info's text, its degree and time helpers, and the import option readers.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "commands/import.h"
#include "commands/inspect.h"

namespace zorva::cli {
namespace {

using store::manifest::Manifest;
namespace sem = store::semantics;

// Finds the first line that starts with prefix and returns it without its newline. Searching for a
// newline plus the prefix ties the match to a line start, so "weight" inside another line is not
// picked up.
std::string line_of(const std::string& text, std::string_view prefix) {
  std::size_t at = text.find(std::string("\n") + std::string(prefix));
  // The first line has no newline before it, so it is checked separately and wins over a later
  // hit. Otherwise the index is moved past the newline that was matched.
  if (text.rfind(prefix, 0) == 0) at = 0;
  else if (at != std::string::npos) ++at;
  // A visible marker instead of an exception lets the calling EXPECT_EQ print what was expected.
  if (at == std::string::npos) return "(missing)";
  // If the last line has no newline, find gives npos and the oversized count is cut by substr at
  // the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

// Both lists are running offsets with one entry more than there are nodes: the degree of node i is
// entry i+1 minus entry i, added up over out and in. For node 0 that is (1-0) + (1-0) = 2.
TEST(MaxIncidentDegree, CountsBothDirectionsAndALoopTwice) {
  // Node 0 has a loop (one out, one in); node 1 has nothing.
  const std::vector<std::uint64_t> out{0, 1, 1}, in{0, 1, 1};
  EXPECT_EQ(max_incident_degree(out, in, 2), 2u);
  // With zero nodes even the leading 0 offset may be absent, and the result is 0.
  EXPECT_EQ(max_incident_degree({}, {}, 0), 0u);
  // Edges 0->1, 2->1: node 1 has in-degree 2.
  const std::vector<std::uint64_t> out3{0, 1, 1, 2}, in3{0, 0, 2, 2};
  // Counting outgoing edges alone would give 1 here, so the 2 has to come from the in offsets.
  EXPECT_EQ(max_incident_degree(out3, in3, 3), 2u);
}

// Input is in microseconds and the text shows whole seconds, rounded down. 999,999 therefore stays
// in second 0, while -1 falls into the last second of 1969 rather than being cut to zero. The two
// extreme values lie far outside four-digit years and come back as the plain number.
TEST(FormatTimestamp, Cases) {
  struct Case {
    std::int64_t us;
    const char* text;
  };
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{999'999, "1970-01-01T00:00:00Z"},
                        Case{-1, "1969-12-31T23:59:59Z"}, Case{1'700'000'000'123'456, "2023-11-14T22:13:20Z"},
                        Case{951'782'400'000'000, "2000-02-29T00:00:00Z"},
                        Case{INT64_MAX, "9223372036854775807"}, Case{INT64_MIN, "-9223372036854775808"}}) {
    EXPECT_EQ(format_timestamp(c.us), c.text) << c.us;
  }
}

// An undirected manifest with no roles declared. The statistics are set by hand and need not fit a
// real graph; mostly distinct numbers show which field a line was taken from.
Manifest sample() {
  Manifest m;
  m.name = "village";
  m.dataset_id = "abc";
  m.directed = false;
  m.node_count = 3;
  m.edge_count = 1;
  m.stats.self_loops = 1;
  m.stats.isolated_nodes = 2;
  m.stats.sym_arcs = 7;
  m.stats.max_sym_degree = 4;
  // The first number is the size in bytes: 1,500,000 + 60,000 = 1,560,000, printed as 1.6 MB.
  // Units of 1024 would give 1.5.
  m.files["a"] = {1'500'000, 1};
  m.files["b"] = {60'000, 2};
  return m;
}

TEST(InfoText, WholeTextWithoutRoles) {
  // The 2 passed in is the "max degree" of an undirected graph; the 4 on the next line comes from
  // the manifest. Comparing the whole text also fixes line order, column width and the blank left
  // after an empty field list.
  EXPECT_EQ(info_text(sample(), 2),
            "name        village\n"
            "dataset id  abc\n"
            "directed    false\n"
            "nodes       3\n"
            "edges       1\n"
            "self loops  1\n"
            "isolated    2\n"
            "max degree  2 (incident edges; a loop counts twice)\n"
            "symmetric   3 neighbour pairs, max degree 4\n"
            "edge types  (not declared)\n"
            "weight      (not declared)\n"
            "time        (not declared)\n"
            "node fields \n"
            "edge fields \n"
            "files       2 (1.6 MB)\n");
}

// Checks single lines, so a change to an unrelated line does not break this test.
TEST(InfoText, RoleLines) {
  Manifest m = sample();
  m.directed = true;
  m.stats.max_out_degree = 5;
  m.stats.max_in_degree = 6;
  m.edge_semantics.type = sem::EdgeTypeInfo{"kind", {"a", "b"}, {1, 1}, 3};
  m.edge_semantics.weight = sem::WeightInfo{"w", sem::WeightKind::Distance, sem::DistanceRule::Identity, 0, 1.0, 2.0};
  // No end field and no latest time: one name is printed, and nothing stands between ".." and the
  // comma.
  m.edge_semantics.time = sem::TimeInfo{"t", std::nullopt, sem::TimeSemantics::ObservedFirst, 4, 0, std::nullopt};
  m.nodes.fields = {{"label", store::schema::PropType::of(store::schema::PropType::Kind::Utf8), true}, {"age", store::schema::PropType::of(store::schema::PropType::Kind::I64), true}};
  // With directed set, the degree line is "max out/in" and takes 5 and 6 from the manifest, not
  // the 99 passed here.
  const std::string t = info_text(m, 99);
  EXPECT_EQ(line_of(t, "max out/in"), "max out/in  5 / 6");
  EXPECT_EQ(line_of(t, "edge types"), "edge types  `kind`: 2 types, 3 null");
  EXPECT_EQ(line_of(t, "weight"), "weight      `w` as Distance, distance by Identity, range Some(1.0)..Some(2.0), 0 null");
  EXPECT_EQ(line_of(t, "time"), "time        `t` as ObservedFirst, 1970-01-01T00:00:00Z .. , 4 null");
  EXPECT_EQ(line_of(t, "node fields"), "node fields label, age");

  // The empty braces leave both ends of the range unset, which prints as None..None.
  m.edge_semantics.weight = sem::WeightInfo{"w", sem::WeightKind::Count, sem::DistanceRule::Inverse, 2, {}, {}};
  // Here the latest time is 0, a real value that prints as the epoch, unlike the unset one above.
  m.edge_semantics.time = sem::TimeInfo{"t0", "t1", sem::TimeSemantics::ValidInterval, 0, -1, 0};
  const std::string u = info_text(m, 0);
  EXPECT_EQ(line_of(u, "weight"), "weight      `w` as Count, distance by Inverse, range None..None, 2 null");
  EXPECT_EQ(line_of(u, "time"),
            "time        `t0` \u2013 `t1` as ValidInterval, 1969-12-31T23:59:59Z .. 1970-01-01T00:00:00Z, 0 null");
}

using testing::accepted_as;

TEST(ImportOptions, RolesFromOptionTexts) {
  // The weight text is split at its last colon, so "a:b:count" gives field "a:b" and kind count.
  auto roles = import_roles(accepted_as<cmd::Import>(
      {"import", "f", "--out", "o", "--weight", "a:b:count", "--time", "t0:t1:valid-interval", "--edge-type", "rel"}));
  ASSERT_TRUE(roles);
  // Two layers: the outer one tells success from a bad option text, the inner one whether a role
  // was declared.
  ASSERT_TRUE(roles->has_value());
  const auto& r = **roles;
  EXPECT_EQ(r.type, "rel");
  EXPECT_EQ(r.weight, (store::roles::WeightDecl{"a:b", sem::WeightKind::Count}));
  EXPECT_EQ(r.time, (store::roles::TimeDecl{"t0", "t1", sem::TimeSemantics::ValidInterval}));

  // No role options is a success with an empty inner value, not an error.
  auto none = import_roles(accepted_as<cmd::Import>({"import", "f", "--out", "o"}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The weight is read first, so with both wrong only its error shows.
  auto bad = import_roles(accepted_as<cmd::Import>({"import", "f", "--out", "o", "--weight", "score", "--time", "x"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "--weight takes `field:kind`");
}

// Without a flag, kind and direction stay unset and the header is Detect, which keeps "not said"
// apart from an explicit choice. In the second case --nodelink wins over --format gml.
TEST(ImportOptions, SourceFlagsAndDirection) {
  using K = import::sources::InputKind;
  using H = import::dialect::HeaderChoice;
  struct Case {
    std::vector<std::string> extra;
    std::optional<K> kind;
    H header;
    std::optional<bool> directed;
  };
  for (const Case& c : {Case{{}, std::nullopt, H::Detect, std::nullopt},
                        Case{{"--nodelink", "--format", "gml"}, K::NodeLinkJson, H::Detect, std::nullopt},
                        Case{{"--format", "pajek", "--no-header"}, K::Pajek, H::No, std::nullopt},
                        Case{{"--header"}, std::nullopt, H::Yes, std::nullopt},
                        Case{{"--directed"}, std::nullopt, H::Detect, true},
                        Case{{"--undirected"}, std::nullopt, H::Detect, false}}) {
    std::vector<std::string> args{"import", "f", "--out", "o"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto command = accepted_as<cmd::Import>(args);
    auto src = import_source(command);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->kind, c.kind) << args.size();
    EXPECT_EQ(src->header, c.header);
    EXPECT_EQ(import_direction(command), c.directed);
  }
  auto semi = import_source(accepted_as<cmd::Import>({"import", "f", "--out", "o", "--delimiter", "semicolon"}));
  ASSERT_TRUE(semi);
  EXPECT_EQ(semi->delimiter, import::dialect::Delimiter::Semicolon);
  // "Tab" gets through the command parser and is refused only by import_source, which matches
  // delimiter names with their case.
  auto tab = import_source(accepted_as<cmd::Import>({"import", "f", "--out", "o", "--delimiter", "Tab"}));
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().text(), "--delimiter `Tab`: use tab, comma, semicolon, pipe or space");
}

}  // namespace
}  // namespace zorva::cli
