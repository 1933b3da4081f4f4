// The shape of the command tree: subcommand order, the naming conventions of every argument
// and the few exceptions to them, and the numeric default texts.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "command_tree.h"

namespace zorva::cli {
namespace {

// Gives the long option name expected for an id: community_size becomes community-size. The string
// is taken by value, so the argument's own id stays untouched.
std::string kebab(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}
// Gives the value name expected for an id. Only the letters a to z change, so underscores stay:
// community_size becomes COMMUNITY_SIZE, not COMMUNITY-SIZE.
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
  // The root keeps one group even though it has no arguments, with an empty id list; a subcommand
  // without arguments must have no group at all. The assertion stops the test before groups[0]
  // could index an empty vector.
  ASSERT_EQ(root.groups.size(), 1u);
  EXPECT_EQ(root.groups[0].name, "Cli");
  EXPECT_TRUE(root.groups[0].ids.empty());
  std::vector<std::string> names;
  for (const Command& c : root.subcommands) names.push_back(c.name);
  // Comparing whole vectors makes order count, so a subcommand that is added, dropped or moved
  // fails here.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "gpu-report", "generate", "import", "preview", "analyze", "layout",
                       "layout-quality", "layouts", "import-positions", "export-positions",
                       "export", "similar", "knn", "diff", "index", "suggest", "share",
                       "snapshot", "compose", "render", "bench", "bench-view", "info", "verify"}));
}

TEST(Tree, NamingConventionsAndTheirExceptions) {
  const Command root = Cli();
  // Exceptions are collected over the whole tree as "subcommand id" strings and compared with
  // exact sets after the loops. A new exception therefore fails just as a lost one does.
  std::set<std::string> hidden, hyphen, multiple, conflicts;
  for (const Command& c : root.subcommands) {
    // Starts afresh for each subcommand: an id such as seed may appear in several subcommands, but
    // not twice in one.
    std::set<std::string> ids;
    for (const Arg& a : c.args) {
      EXPECT_TRUE(ids.insert(a.id).second) << c.name << " repeats " << a.id;
      const std::string where = c.name + " " + a.id;
      // The one id whose option name is not derived from it: the id is plural, while the option is
      // singular.
      if (a.id == "params") {
        EXPECT_EQ(a.long_name, "param");
        EXPECT_EQ(a.value_name, "NAME=VALUE");
      } else {
        EXPECT_EQ(a.value_name, upper(a.id)) << where;
        // Positional arguments have their value name checked above, but the long name rule applies
        // to options only.
        if (!a.positional()) {
          EXPECT_EQ(a.long_name, kebab(a.id)) << where;
        }
      }
      if (a.positional()) {
        // Positionals must be required, with the dataset of analyze as the one allowed exception.
        EXPECT_TRUE(a.required || where == "analyze dataset") << where;
      }
      if (!a.positional() && a.required) {
        // The reverse rule for options: one may be required only if its id is out, in whichever
        // subcommand, or if it is the vector of knn.
        EXPECT_TRUE(a.id == "out" || where == "knn vector") << where;
      }
      if (a.hidden) hidden.insert(where);
      if (a.allow_hyphen_values) hyphen.insert(where);
      if (a.multiple) multiple.insert(where);
      // A conflict is recorded from the argument that declares it, so "import directed undirected"
      // comes from directed. Declaring the same conflict on undirected too would add a second
      // entry and fail the comparison below.
      if (!a.conflicts_with.empty()) conflicts.insert(where + " " + a.conflicts_with);
      // Holds in both directions: an Enum argument must list its words, and an argument of another
      // kind must have none.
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
      // The group must list every argument id in declaration order, positional and hidden ones
      // included.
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
  // The hyphenated name loses its hyphens and each part gets a capital: layout-quality gives
  // LayoutQuality.
  EXPECT_EQ(root.find_subcommand("layout-quality")->groups[0].name, "LayoutQuality");
  EXPECT_EQ(root.find_subcommand("import-positions")->groups[0].name, "ImportPositions");
  EXPECT_EQ(root.find_subcommand("bench-view")->groups[0].name, "BenchView");
  EXPECT_EQ(root.find_subcommand("knn")->groups[0].name, "Knn");
}

TEST(Tree, NumericDefaultTexts) {
  // Each row holds subcommand, argument id and default text. The texts are compared as strings, so
  // a zoom default written "1.0" would not match "1".
  const std::vector<std::tuple<std::string, std::string, std::string>> expected{
      {"generate", "nodes", "100000"},       {"generate", "edges", "300000"},
      {"generate", "seed", "1"},             {"generate", "community_size", "1000"},
      {"layout", "seed", "1"},               {"layout", "skip_finest", "0"},
      {"layout", "gpu_min_nodes", "20000"},  {"layout", "gpu_iterations", "50"},
      {"layout", "anchor_weight", "0.8"},    {"layout", "category_strength", "0.5"},
      {"layout-quality", "sample", "10000"}, {"layout-quality", "seed", "1"},
      {"layout-quality", "cap", "10000"},    {"layout-quality", "k", "10"},
      {"layout-quality", "pivots", "50"},    {"similar", "k", "20"},
      {"knn", "k", "10"},                    {"index", "m", "16"},
      {"index", "ef", "200"},                {"suggest", "k", "20"},
      {"share", "max", "1000000"},           {"share", "width", "1600"},
      {"share", "height", "1000"},           {"snapshot", "size", "2048"},
      {"render", "width", "1600"},           {"render", "height", "1200"},
      {"render", "zoom", "1"},               {"bench", "nodes", "1000000"},
      {"bench", "edges", "3000000"},
  };
  const Command root = Cli();
  const Command again = Cli();
  std::size_t numeric = 0;
  for (const Command& c : root.subcommands)
    for (const Arg& a : c.args)
      if (a.default_text && (a.kind == ValueKind::U64 || a.kind == ValueKind::U32 ||
                             a.kind == ValueKind::F32 || a.kind == ValueKind::F64))
        ++numeric;
  // The loop below only goes from the table to the tree, so it cannot notice a default the table
  // lacks. Matching the counts first makes a newly added numeric default fail until it gets a row.
  ASSERT_EQ(expected.size(), numeric);
  for (const auto& [sub, id, text] : expected) {
    const std::optional<std::string>& t = root.find_subcommand(sub)->find_arg(id)->default_text;
    ASSERT_TRUE(t) << sub << " " << id;
    EXPECT_EQ(*t, text) << sub << " " << id;
    // Formatted once: the same storage every time.
    EXPECT_EQ(&*t, &*again.find_subcommand(sub)->find_arg(id)->default_text) << sub << " " << id;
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
  // The same id can differ between subcommands: format defaults to bundle in generate but has no
  // default in import, as algorithm has one in bench and none in layout.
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
  // The loop below takes its bound from the first tree and indexes both, so the sizes must agree
  // before it starts.
  ASSERT_EQ(a.subcommands.size(), b.subcommands.size());
  for (std::size_t i = 0; i < a.subcommands.size(); ++i)
    for (std::size_t j = 0; j < a.subcommands[i].args.size(); ++j)
      EXPECT_EQ(a.subcommands[i].args[j].default_text, b.subcommands[i].args[j].default_text);
}

}  // namespace
}  // namespace zorva::cli
