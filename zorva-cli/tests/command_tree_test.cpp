// The shape of the command tree: subcommand order, the naming conventions of every argument
// and the few exceptions to them, and the numeric default texts.
#include <gtest/gtest.h>

#include <set>

#include "command_tree.h"

namespace zorva::cli {
namespace {

std::string kebab(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(Tree, RootAndSubcommandOrder) {
  const Command root = Cli();
  EXPECT_EQ(root.name, "zorva-graph");
  EXPECT_EQ(root.about, "Zorva large-scale graph engine (headless)");
  EXPECT_TRUE(root.args.empty());
  EXPECT_TRUE(root.subcommand_required);
  EXPECT_TRUE(root.help_on_empty);
  ASSERT_EQ(root.groups.size(), 1u);
  EXPECT_EQ(root.groups[0].name, "Cli");
  EXPECT_TRUE(root.groups[0].ids.empty());
  std::vector<std::string> names;
  for (const Command& c : root.subcommands) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "gpu-report", "generate", "import", "preview", "analyze", "layout",
                       "layout-quality", "layouts", "import-positions", "export-positions",
                       "export", "similar", "knn", "diff", "index", "suggest", "share",
                       "snapshot", "compose", "render", "bench", "bench-view", "info", "verify"}));
}

TEST(Tree, NamingConventionsAndTheirExceptions) {
  const Command root = Cli();
  std::set<std::string> hidden, hyphen, multiple, conflicts;
  for (const Command& c : root.subcommands) {
    std::set<std::string> ids;
    for (const Arg& a : c.args) {
      EXPECT_TRUE(ids.insert(a.id).second) << c.name << " repeats " << a.id;
      const std::string where = c.name + " " + a.id;
      if (a.id == "params") {
        EXPECT_EQ(a.long_name, "param");
        EXPECT_EQ(a.value_name, "NAME=VALUE");
      } else {
        EXPECT_EQ(a.value_name, upper(a.id)) << where;
        if (!a.positional()) {
          EXPECT_EQ(a.long_name, kebab(a.id)) << where;
        }
      }
      if (a.positional()) {
        EXPECT_TRUE(a.required || where == "analyze dataset") << where;
      }
      if (!a.positional() && a.required) {
        EXPECT_TRUE(a.id == "out" || where == "knn vector") << where;
      }
      if (a.hidden) hidden.insert(where);
      if (a.allow_hyphen_values) hyphen.insert(where);
      if (a.multiple) multiple.insert(where);
      if (!a.conflicts_with.empty()) conflicts.insert(where + " " + a.conflicts_with);
      EXPECT_EQ(a.kind == ValueKind::Enum, !a.words.empty()) << where;
      if (a.kind == ValueKind::Flag) {
        EXPECT_FALSE(a.default_text) << where;
      }
    }
    if (c.args.empty()) {
      EXPECT_TRUE(c.groups.empty());
    } else {
      ASSERT_EQ(c.groups.size(), 1u) << c.name;
      std::vector<std::string> in_order;
      for (const Arg& a : c.args) in_order.push_back(a.id);
      EXPECT_EQ(c.groups[0].ids, in_order) << c.name;
    }
  }
  EXPECT_EQ(hidden, (std::set<std::string>{"import nodelink"}));
  EXPECT_EQ(hyphen, (std::set<std::string>{"render center"}));
  EXPECT_EQ(multiple, (std::set<std::string>{"analyze params"}));
  EXPECT_EQ(conflicts,
            (std::set<std::string>{"import directed undirected", "import header no_header"}));
}

TEST(Tree, GroupsAreNamedAfterTheirVariants) {
  const Command root = Cli();
  EXPECT_EQ(root.find_subcommand("layout-quality")->groups[0].name, "LayoutQuality");
  EXPECT_EQ(root.find_subcommand("import-positions")->groups[0].name, "ImportPositions");
  EXPECT_EQ(root.find_subcommand("bench-view")->groups[0].name, "BenchView");
  EXPECT_EQ(root.find_subcommand("knn")->groups[0].name, "Knn");
}

TEST(Tree, NumericDefaultTexts) {
  const std::vector<std::pair<DefaultSlot, std::string>> expected{
      {DefaultSlot::GenerateNodes, "100000"},  {DefaultSlot::GenerateEdges, "300000"},
      {DefaultSlot::GenerateSeed, "1"},        {DefaultSlot::GenerateCommunitySize, "1000"},
      {DefaultSlot::LayoutSeed, "1"},          {DefaultSlot::LayoutSkipFinest, "0"},
      {DefaultSlot::LayoutGpuMinNodes, "20000"}, {DefaultSlot::LayoutGpuIterations, "50"},
      {DefaultSlot::LayoutAnchorWeight, "0.8"}, {DefaultSlot::LayoutCategoryStrength, "0.5"},
      {DefaultSlot::QualitySample, "10000"},   {DefaultSlot::QualitySeed, "1"},
      {DefaultSlot::QualityCap, "10000"},      {DefaultSlot::QualityK, "10"},
      {DefaultSlot::QualityPivots, "50"},      {DefaultSlot::SimilarK, "20"},
      {DefaultSlot::KnnK, "10"},               {DefaultSlot::IndexM, "16"},
      {DefaultSlot::IndexEf, "200"},           {DefaultSlot::SuggestK, "20"},
      {DefaultSlot::ShareMax, "1000000"},      {DefaultSlot::ShareWidth, "1600"},
      {DefaultSlot::ShareHeight, "1000"},      {DefaultSlot::SnapshotSize, "2048"},
      {DefaultSlot::RenderWidth, "1600"},      {DefaultSlot::RenderHeight, "1200"},
      {DefaultSlot::RenderZoom, "1"},          {DefaultSlot::BenchNodes, "1000000"},
      {DefaultSlot::BenchEdges, "3000000"},
  };
  ASSERT_EQ(expected.size(), kDefaultSlots);
  for (const auto& [slot, text] : expected) {
    EXPECT_EQ(default_text_init(slot), text) << static_cast<int>(slot);
    // Formatted once: the same storage every time.
    EXPECT_EQ(&default_text_init(slot), &default_text_init(slot));
  }
}

TEST(Tree, DefaultsAsTheTreeHoldsThem) {
  const Command root = Cli();
  auto def = [&](std::string_view sub, std::string_view id) {
    return root.find_subcommand(sub)->find_arg(id)->default_text.value_or("<none>");
  };
  EXPECT_EQ(def("generate", "topology"), "mixed");
  EXPECT_EQ(def("generate", "format"), "bundle");
  EXPECT_EQ(def("generate", "profile"), "<none>");
  EXPECT_EQ(def("import", "join"), "auto");
  EXPECT_EQ(def("import", "format"), "<none>");
  EXPECT_EQ(def("layout", "init"), "pmds");
  EXPECT_EQ(def("layout", "repulsion"), "unit");
  EXPECT_EQ(def("layout", "algorithm"), "<none>");
  EXPECT_EQ(def("knn", "metric"), "cosine");
  EXPECT_EQ(def("bench", "algorithm"), "multilevel");
  EXPECT_EQ(def("layout", "anchor_weight"), "0.8");
  EXPECT_EQ(def("render", "zoom"), "1");
  EXPECT_EQ(def("compose", "canvas"), "2550x1820");
  EXPECT_EQ(def("compose", "width"), "<none>");
  EXPECT_EQ(def("bench", "work"), "data/bench");
}

TEST(Tree, BuildingTwiceGivesTheSameTree) {
  const Command a = Cli();
  const Command b = Cli();
  ASSERT_EQ(a.subcommands.size(), b.subcommands.size());
  for (std::size_t i = 0; i < a.subcommands.size(); ++i)
    for (std::size_t j = 0; j < a.subcommands[i].args.size(); ++j)
      EXPECT_EQ(a.subcommands[i].args[j].default_text, b.subcommands[i].args[j].default_text);
}

}  // namespace
}  // namespace zorva::cli
