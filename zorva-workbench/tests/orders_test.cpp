// The workbench's fixed sort orders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/testkit/graph_fixture.h"
#include "jobs/orders.h"

namespace zorva::workbench::jobs::orders {
namespace {

namespace at = testkit;

TEST(Orders, TotalDegreeDescendingThenNodeInBothSorts) {
  at::TempDir dir;
  // 0: a self-loop only (degree 2); 1 and 3: degree 1; 2: degree 4 (its self-loop counts twice).
  auto ds = at::build_graph(dir / "g.zorva", at::plain(5, true, {{0, 0}, {1, 2}, {2, 3}, {2, 2}}));
  ASSERT_TRUE(ds);
  const TotalDegree degree(*ds);
  EXPECT_EQ(degree(0), 2u);
  EXPECT_EQ(degree(2), 4u);
  // The lists start in reverse, so nodes 1 and 3, tied at degree 1, begin as 3, 1. They must end
  // as 1, 3, which takes a tie-break on the node; with it no two nodes compare equal, so the
  // unstable std::sort has just one possible result too.
  std::vector<std::uint32_t> stable = {4, 3, 2, 1, 0}, parallel = stable;
  std::stable_sort(stable.begin(), stable.end(), ByTotalDegree(*ds));
  std::sort(parallel.begin(), parallel.end(), ByTotalDegree(*ds));
  EXPECT_EQ(stable, (std::vector<std::uint32_t>{2, 0, 1, 3, 4}));
  EXPECT_EQ(parallel, stable);
  // The jobs' sort, each degree read once, gives the same list either way.
  for (const bool on_pool : {false, true}) {
    std::vector<std::uint32_t> keyed = {4, 3, 2, 1, 0};
    sort_by_total_degree(keyed, *ds, on_pool);
    EXPECT_EQ(keyed, stable) << on_pool;
  }
}

TEST(Orders, CountsThenCodes) {
  // An unordered_map iterates in no fixed order, so codes 1 and 3, both counted 5, come out
  // predictably only because the smaller code wins the tie.
  std::unordered_map<std::uint32_t, std::uint64_t> counts{{3, 5}, {1, 5}, {7, 9}};
  const auto sorted = sorted_by_count(counts);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].first, 7u);
  EXPECT_EQ(sorted[1].first, 1u);
  EXPECT_EQ(sorted[2].first, 3u);
}

TEST(Orders, EqualShareRatiosKeepTheirOrder) {
  struct Entry {
    int id;
    double here, overall;
  };
  // The ratios here / overall are 1, 4, 1 and 4. They are exact ties in doubles as well, since
  // each pair differs by a power of two, so the order within a tie comes from the stable sort
  // alone.
  std::vector<Entry> v{{0, 0.1, 0.1}, {1, 0.4, 0.1}, {2, 0.2, 0.2}, {3, 0.2, 0.05}};
  std::stable_sort(v.begin(), v.end(), by_share_ratio<Entry>);
  EXPECT_EQ((std::vector<int>{v[0].id, v[1].id, v[2].id, v[3].id}), (std::vector<int>{1, 3, 0, 2}));
}

TEST(Orders, NodeFilesFirstInDropOrder) {
  std::vector<std::filesystem::path> dropped{"/d/edges.csv", "/d/PEOPLE-NODES.CSV.GZ", "/d/readme.txt", "/x/node/e.csv"};
  std::stable_sort(dropped.begin(), dropped.end(), node_files_first);
  EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{"/d/PEOPLE-NODES.CSV.GZ", "/d/edges.csv", "/d/readme.txt",
                                                         "/x/node/e.csv"}));
  EXPECT_FALSE(is_node_file("/node/e.csv"));  // only the file's own name counts
  EXPECT_TRUE(is_node_file("Nodes.gz"));
}

TEST(Orders, ShiftShortcutsFirstThenPrimaryThenNone) {
  using M = ShortcutModifier;
  // Three tiers: c and e, then a and d, then b. Within a tier the input order stays, which needs a
  // stable sort.
  std::vector<Shortcut> s{{"a", 'O', M::Primary},
                          {"b", 0, M::None},
                          {"c", 'O', M::PrimaryShift},
                          {"d", 'S', M::Primary},
                          {"e", 'S', M::PrimaryShift}};
  std::stable_sort(s.begin(), s.end(), shift_shortcuts_first);
  std::string order;
  for (const auto& x : s) order += x.action;
  EXPECT_EQ(order, "ceadb");
}

TEST(Orders, LabelColumnFirst) {
  const std::vector<std::pair<std::size_t, std::string>> columns{{1, "city"}, {4, "name"}, {6, "title"}};
  // The label column moves from the back to the front and the others close up behind it. Swapping
  // it with the first would give title, name, city instead.
  EXPECT_EQ(label_column_first(columns, std::string("title")),
            (std::vector<std::pair<std::size_t, std::string>>{{6, "title"}, {1, "city"}, {4, "name"}}));
  EXPECT_EQ(label_column_first(columns, std::nullopt), columns);
}

TEST(Orders, FloatsByTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> times{4, 1, nan, 3, -0.0f, 2, 0.0f};
  // A plain < on floats is no valid sort order once a NaN is present. This order puts -0.0 before
  // 0.0 and the positive NaN last, and signbit and isnan check that because == can't.
  std::stable_sort(times.begin(), times.end(), frame_times_ascending);
  EXPECT_TRUE(std::signbit(times[0]));
  EXPECT_EQ(times[1], 0.0f);
  EXPECT_FALSE(std::signbit(times[1]));
  EXPECT_EQ((std::vector<float>(times.begin() + 2, times.begin() + 6)), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(std::isnan(times[6]));
  EXPECT_TRUE(total_less(-std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()));
}

TEST(Orders, BadgesAndArrangementRows) {
  const std::vector<std::uint64_t> focus_counts{3, 9, 3, 1};
  std::vector<std::uint64_t> members{0, 1, 2, 3};
  // The sorted values are indices into the counts. Members 0 and 2 tie at 3 and keep their order.
  std::stable_sort(members.begin(), members.end(), FocusBadges{focus_counts});
  EXPECT_EQ(members, (std::vector<std::uint64_t>{1, 0, 2, 3}));

  const std::vector<std::uint32_t> node_counts{5, 2, 5, 0};
  std::vector<std::uint32_t> nodes{0, 1, 2, 3};
  std::stable_sort(nodes.begin(), nodes.end(), NodeBadges{node_counts});
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{3, 1, 0, 2}));

  const std::vector<std::uint64_t> edges_at{2, 7, 7, 0};
  std::vector<std::uint64_t> rows{3, 2, 1, 0};
  // Descending, with ties going to the lower row: rows 1 and 2 both have 7, and 2 stood first in
  // the input.
  std::stable_sort(rows.begin(), rows.end(), ByArrangementDegree{edges_at});
  EXPECT_EQ(rows, (std::vector<std::uint64_t>{1, 2, 0, 3}));
  // Ascending this time, starting from the rows as the previous sort left them.
  std::stable_sort(rows.begin(), rows.end(), ByAxisWeight{edges_at});
  EXPECT_EQ(rows, (std::vector<std::uint64_t>{3, 0, 1, 2}));

  const std::vector<float> degree{1.0f, std::numeric_limits<float>::quiet_NaN(), 5.0f, 1.0f};
  std::vector<std::uint32_t> group{0, 1, 2, 3};
  // Descending by total order, so the NaN of node 1 ranks above 5 and comes first.
  std::stable_sort(group.begin(), group.end(), MembersByDegreeValue{degree});
  EXPECT_EQ(group, (std::vector<std::uint32_t>{1, 2, 0, 3}));
}

}  // namespace
}  // namespace zorva::workbench::jobs::orders
