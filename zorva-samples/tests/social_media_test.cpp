/*
 * Checks the generated social graph in three ways: the tables written from it, the fixed accounts
 * that must come out alike for two seeds, and the form of the complete channel and post lists.
 * Posts name their channels by position in g.channels, so index_of turns an ID into the number
 * that a post's source and target hold. The bounds on post times come from day.
 */
#include "social_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>

#include "zorva/base/time.h"
#include "zorva/import/tableset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::samples {
namespace {

// Start of a day in 2026, in seconds: the day number times 86'400, so day(7, 19) - day(7, 15) is
// 345'600.
std::int64_t day(unsigned month, unsigned d) { return time::days_from_civil({2026, month, d}) * 86'400; }

std::uint32_t index_of(const SocialGraph& g, std::string_view id) {
  const auto it = std::find_if(g.channels.begin(), g.channels.end(), [&](const Channel& c) { return c.id == id; });
  EXPECT_NE(it, g.channels.end()) << id;
  return static_cast<std::uint32_t>(it - g.channels.begin());
}

TEST(SocialMedia, SameSeedWritesTheSameBytes) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_tables(social_media(kDefaultSeed), dir / "a"));
  ASSERT_TRUE(write_tables(social_media(kDefaultSeed), dir / "b"));
  ASSERT_TRUE(write_tables(social_media(kDefaultSeed + 1), dir / "c"));
  for (const char* name : {"nodes.csv", "edges.csv", "graph.json"}) {
    SCOPED_TRACE(name);
    const std::string a = testkit::slurp(dir / "a" / name);
    // Two empty texts would compare equal, so emptiness is ruled out first.
    ASSERT_FALSE(a.empty());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on a mismatch.
    EXPECT_TRUE(a == testkit::slurp(dir / "b" / name));
  }
  EXPECT_FALSE(testkit::slurp(dir / "a" / "edges.csv") == testkit::slurp(dir / "c" / "edges.csv"));

  // The importer takes the table set as written.
  auto set = import::decl::load_table_set(dir / "a" / "graph.json");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_TRUE(set->set.directed);
  // Fatal on failure, since the next line dereferences the role.
  ASSERT_TRUE(set->set.edges.roles.time);
  EXPECT_EQ(set->set.edges.roles.time->start, "time");
  EXPECT_EQ(set->set.edges.roles.type, "kind");
  // The header is 23 characters and the line end makes 24, so the column order is pinned too.
  EXPECT_EQ(testkit::slurp(dir / "a" / "edges.csv").substr(0, 24), "source,target,kind,time\n");
}

// What the tour tells about the sample holds whatever the seed.
TEST(SocialMedia, TourAccountsAndNumbersHoldForAnySeed) {
  static_assert(kAuthorId.size() == 22);
  for (const std::uint64_t seed : {kDefaultSeed, std::uint64_t{11}}) {
    SCOPED_TRACE(seed);
    const SocialGraph g = social_media(seed);
    const std::uint32_t lena = index_of(g, kAuthorId);
    const Channel& author = g.channels[lena];
    EXPECT_EQ(author.label, kAuthorName);
    EXPECT_EQ(author.platform, "TikTok");
    EXPECT_EQ(author.followers, kAuthorFollowers);
    EXPECT_EQ(author.created, kAuthorCreated);
    EXPECT_FALSE(author.suspended);
    // The space ends the first name: a label such as "Lenard" would not count.
    EXPECT_EQ(std::count_if(g.channels.begin(), g.channels.end(),
                            [](const Channel& c) { return c.label.starts_with("Lena "); }),
              1);

    std::size_t in = 0;
    std::set<std::string> from_platforms;
    for (const Post& p : g.posts) {
      if (p.target != lena) continue;
      ++in;
      from_platforms.insert(g.channels[p.source].platform);
      // The range is half-open and spans four days: a post at exactly day(7, 19) fails.
      EXPECT_GE(p.time, day(7, 15));
      EXPECT_LT(p.time, day(7, 19));
    }
    EXPECT_EQ(in, kAuthorInDegree);
    EXPECT_EQ(from_platforms.size(), 8u);

    const Channel& bot = g.channels[index_of(g, kBotId)];
    EXPECT_EQ(bot.platform, "X");
    EXPECT_TRUE(bot.core);
    EXPECT_FALSE(bot.suspended);
    EXPECT_EQ(bot.created, 2026);
    EXPECT_EQ(std::count_if(g.channels.begin(), g.channels.end(), [](const Channel& c) { return c.core; }),
              static_cast<std::ptrdiff_t>(kCoreSize));
  }
}

TEST(SocialMedia, ChannelsAndPostsAreWellFormed) {
  const SocialGraph g = social_media(kDefaultSeed);
  EXPECT_GT(g.channels.size(), 8500u);
  EXPECT_LT(g.channels.size(), 9500u);
  EXPECT_EQ(g.posts.size(), kEdgeCount);

  std::unordered_set<std::string> ids;
  std::set<std::string> platforms_used;
  std::size_t suspended = 0;
  for (const Channel& c : g.channels) {
    // insert gives false in second when the ID is already in the set.
    EXPECT_TRUE(ids.insert(c.id).second) << "twice: " << c.id;
    // The CSV is written without quoting.
    EXPECT_EQ(c.id.find_first_of(",\"\n"), std::string::npos) << c.id;
    EXPECT_EQ(c.label.find_first_of(",\"\n"), std::string::npos) << c.label;
    platforms_used.insert(c.platform);
    suspended += c.suspended;
  }
  // Equal sets rule out both an unlisted platform and a listed one that no channel uses.
  EXPECT_EQ(platforms_used, std::set<std::string>(platforms().begin(), platforms().end()));
  EXPECT_EQ(platforms().size(), 8u);
  EXPECT_GT(suspended, 30u);

  std::set<std::string_view> kinds;
  for (std::size_t i = 0; i < g.posts.size(); ++i) {
    const Post& p = g.posts[i];
    // Fatal, because source indexes g.channels further down.
    ASSERT_LT(p.source, g.channels.size());
    ASSERT_LT(p.target, g.channels.size());
    EXPECT_NE(p.source, p.target);
    ASSERT_GE(p.time, day(4, 1));
    ASSERT_LT(p.time, day(10, 1));
    // The first post has no predecessor, and i - 1 would wrap at 0. Equal times are accepted.
    if (i > 0) {
      ASSERT_LE(g.posts[i - 1].time, p.time) << "posts out of time order at " << i;
    }
    const Channel& s = g.channels[p.source];
    if (s.suspended) {
      ASSERT_LT(p.time, s.suspended_at) << s.id << " posts after its suspension";
    }
    kinds.insert(p.kind);
  }
  // The extra parentheses keep the macro from splitting its argument at the commas in the braces.
  EXPECT_EQ(kinds, (std::set<std::string_view>{"link", "mention", "share"}));
}

}  // namespace
}  // namespace zorva::samples
