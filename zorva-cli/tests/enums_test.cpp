// The word lists of the enumerated options: exact words, order, and exact matching.
#include <gtest/gtest.h>

#include "enums.h"

namespace zorva::cli {
namespace {

// Copies the words that enum_possible_values yields for one enum into owned strings, so that a
// whole list can be compared with a literal one in a single check. The tests after it go from word
// to value with from_word, back with word, and from a run of values to names with
// possible_value_names. They share no state and may run in any order.
template <class E>
std::vector<std::string> words() {
  std::vector<std::string> out;
  for (std::string_view w : enum_possible_values<E>()) out.emplace_back(w);
  return out;
}

using V = std::vector<std::string>;

// Vectors compare by length, order and spelling, so a word added, dropped, renamed or moved fails
// until the list here changes too.
TEST(Enums, WordsInDeclarationOrder) {
  EXPECT_EQ(words<GenProfile>(), (V{"node-scale", "edge-scale"}));
  EXPECT_EQ(words<Topology>(),
            (V{"mixed", "sbm", "hubs", "chain", "grid", "dense", "dag", "scc-chain", "isolates",
               "core-periphery", "bow-tie", "bipartite", "temporal"}));
  EXPECT_EQ(words<GenFormat>(), (V{"bundle", "csv", "jsonl", "node-link"}));
  EXPECT_EQ(words<ImportFormat>(),
            (V{"edge-list", "graphml", "gexf", "gml", "pajek", "node-link", "table-set"}));
  EXPECT_EQ(words<JoinMode>(), (V{"auto", "hash", "external"}));
  EXPECT_EQ(words<AlgorithmId>(), (V{"multilevel", "snap-tfdp", "graph-ne", "community-first"}));
  EXPECT_EQ(words<InitMode>(), (V{"pmds", "random"}));
  EXPECT_EQ(words<RadialMode>(), (V{"out-share", "depth"}));
  EXPECT_EQ(words<Repulsion>(), (V{"unit", "linear", "fa2"}));
  EXPECT_EQ(words<GraphExportFormat>(), (V{"gexf", "graphml"}));
  EXPECT_EQ(words<KnnMetric>(), (V{"cosine", "euclidean"}));
  EXPECT_EQ(words<RenderFormat>(), (V{"png", "svg"}));
}

TEST(Enums, PositionIsTheValue) {
  // CommunityFirst is fourth in its word list, so counting from zero gives 3.
  EXPECT_EQ(static_cast<int>(AlgorithmId::CommunityFirst), 3);
  EXPECT_EQ(word(Topology::CorePeriphery), "core-periphery");
  EXPECT_EQ(from_word<Topology>("temporal"), Topology::Temporal);
  // Two enums share this word; the template argument decides which value comes back.
  EXPECT_EQ(from_word<ImportFormat>("node-link"), ImportFormat::NodeLink);
  EXPECT_EQ(from_word<GenFormat>("node-link"), GenFormat::NodeLink);
  EXPECT_EQ(from_word<RenderFormat>("svg"), RenderFormat::Svg);
}

TEST(Enums, MatchingIsExact) {
  for (std::string_view refused : {"Mixed", "mixed ", " mixed", "mix", "MIXED", ""})
    EXPECT_FALSE(from_word<Topology>(refused)) << refused;
  EXPECT_FALSE(from_word<RenderFormat>("PNG"));
  EXPECT_FALSE(from_word<AlgorithmId>("graph_ne"));
  EXPECT_FALSE(from_word<AlgorithmId>("imported"));
  EXPECT_FALSE(from_word<ImportFormat>("GraphML"));
}

TEST(Enums, PossibleValueNamesFollowTheRun) {
  // Svg comes first, against declaration order, so a result put back in that order would fail.
  const std::array run{RenderFormat::Svg, RenderFormat::Png};
  EXPECT_EQ(possible_value_names<RenderFormat>(run), (V{"svg", "png"}));
  EXPECT_TRUE(possible_value_names<RenderFormat>({}).empty());
}

}  // namespace
}  // namespace zorva::cli
