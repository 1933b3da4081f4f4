/*
 * Generates the channel network and checks it twice over: in memory, as outlets and mentions, and
 * on disk, as the tables written from it. The structural rules run for three seeds, since they
 * must not depend on the random draw, while names, places and files are checked for the default
 * network. Mentions refer to outlets by index, so the sizes are settled before anything is looked
 * up.
 */
#include "channel_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "zorva/base/time.h"
#include "zorva/import/tableset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::samples {
namespace {

// For any seed: the counts the card shows, each link once, types that fit their ends, and
// outlets with readable, distinct names and ASCII IDs.
TEST(ChannelNetwork, EveryMentionFitsItsEndsForAnySeed) {
  // The window is half-open, in Unix seconds: `first` is 1,767,225,600 (midnight UTC on 1 January
  // 2026), and a mention at midnight on 1 July is already too late.
  const std::int64_t first = time::days_from_civil({2026, 1, 1}) * 86'400;
  const std::int64_t last = time::days_from_civil({2026, 7, 1}) * 86'400;
  for (const std::uint64_t seed : {kChannelSeed, std::uint64_t{1}, std::uint64_t{4242}}) {
    SCOPED_TRACE(seed);
    const ChannelNetwork net = channel_network(seed);
    ASSERT_EQ(net.outlets.size(), kChannelNodes);
    ASSERT_EQ(net.mentions.size(), kChannelEdges);
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> seen;
    std::map<std::string, std::size_t> per_type;
    for (const Mention& m : net.mentions) {
      const Outlet& s = net.outlets[m.source];
      const Outlet& t = net.outlets[m.target];
      ASSERT_NE(m.source, m.target);
      // The type is part of the key, so one outlet may both repost and cite another, and A to B
      // differs from B to A.
      ASSERT_TRUE(seen.emplace(m.source, m.target, m.type).second) << s.id << " " << m.type << " " << t.id;
      ++per_type[m.type];
      EXPECT_GE(m.weight, 1);
      EXPECT_GE(m.time, first);
      EXPECT_LT(m.time, last);
      if (m.type == "links") {
        EXPECT_EQ(t.kind, "website") << s.id << " links " << t.id;
      } else if (m.type == "reposts") {
        // Neither end of a repost may be a website. Citations carry no rule about kinds, so they
        // pass through this chain unchecked.
        EXPECT_NE(s.kind, "website") << s.id << " reposts " << t.id;
        EXPECT_NE(t.kind, "website") << s.id << " reposts " << t.id;
      }
    }
    std::set<std::string> types;
    for (const auto& entry : per_type) types.insert(entry.first);
    // Compared as a whole set because the count loop below visits just the types that occurred and
    // would not notice a missing one.
    EXPECT_EQ(types, (std::set<std::string>{"reposts", "cites", "links"}));
    for (const auto& [type, count] : per_type) EXPECT_GT(count, 100u) << type;
    EXPECT_TRUE(std::is_sorted(net.mentions.begin(), net.mentions.end(),
                               [](const Mention& a, const Mention& b) { return a.time < b.time; }));
  }
}

TEST(ChannelNetwork, OutletsAreNamedAndPlaced) {
  const ChannelNetwork net = channel_network();
  std::set<std::string> ids, kinds, countries;
  std::map<std::string, std::set<std::string>> languages;  // country -> languages
  for (const Outlet& o : net.outlets) {
    SCOPED_TRACE(o.id);
    EXPECT_TRUE(ids.insert(o.id).second);
    // Rejects spaces, control characters and non-ASCII bytes. The cast matters where char is
    // unsigned or signed alike: a byte such as 0xC3 fails one half of the test or the other.
    for (const char c : o.id) EXPECT_TRUE(c > ' ' && static_cast<unsigned char>(c) < 0x80) << o.id;
    EXPECT_FALSE(o.name.empty());
    kinds.insert(o.kind);
    countries.insert(o.country);
    languages[o.country].insert(o.language);
    EXPECT_GT(o.audience, 0);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"news channel", "website", "account"}));
  EXPECT_EQ(countries, (std::set<std::string>{"Austria", "Czechia", "Germany", "Hungary", "International", "Poland",
                                              "Slovakia", "Slovenia"}));
  for (const auto& [country, spoken] : languages) EXPECT_EQ(spoken.size(), 1u) << country;
  EXPECT_EQ(*languages["Czechia"].begin(), "Czech");
  EXPECT_EQ(*languages["Austria"].begin(), "German");
}

TEST(ChannelNetwork, TablesImportAsWritten) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_channels(channel_network(), dir / "a"));
  ASSERT_TRUE(write_channels(channel_network(), dir / "b"));
  // Two separate generations must give the same bytes. Comparing inside EXPECT_TRUE keeps a
  // mismatch from printing both files in full.
  for (const char* name : {"nodes.csv", "edges.csv", "graph.json", "README.md"})
    EXPECT_TRUE(testkit::slurp(dir / "a" / name) == testkit::slurp(dir / "b" / name)) << name;
  auto set = import::decl::load_table_set(dir / "a" / "graph.json");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->set.edges.roles.type, "type");
  ASSERT_TRUE(set->set.edges.roles.weight);
  EXPECT_EQ(set->set.edges.roles.weight->field, "weight");
  ASSERT_TRUE(set->set.edges.roles.time);
}

}  // namespace
}  // namespace zorva::samples
