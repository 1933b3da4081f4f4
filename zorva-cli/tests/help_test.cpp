// The help screens, compared with the golden files under tests/data/help. Set
// ZORVA_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change, then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli_test_util.h"
#include "parser.h"
#include "command_tree.h"

namespace zorva::cli {
namespace {

using testing::decide_args;

std::string golden_path(const std::string& name) {
  return std::string(ZORVA_TEST_DATA) + "/help/" + name + ".txt";
}

// Compares byte for byte, in binary mode so that line ends count too. The update mode depends only
// on the variable being set, so even an empty value or 0 rewrites the file, and nothing is
// compared in that run. A missing file ends only this helper; the calling test goes on.
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = golden_path(name);
  if (std::getenv("ZORVA_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "help of " << name << " differs from " << path;
}

TEST(Help, RootHelpIsRequestedOutput) {
  const Decision d = decide_args({"--help"});
  EXPECT_FALSE(d.command);
  EXPECT_TRUE(d.to_stdout);
  EXPECT_EQ(d.exit_code, 0);
  expect_golden("root", d.text);
  EXPECT_EQ(decide_args({"-h"}).text, d.text);
  EXPECT_EQ(decide_args({"help"}).text, d.text);
}

// The text is the same as for --help, but it goes with exit code 2 and not to standard output, so
// a script can tell a bare call from a request for help.
TEST(Help, EmptyCommandLineShowsRootHelpAsUsageError) {
  const Decision d = decide_args({});
  EXPECT_FALSE(d.command);
  EXPECT_FALSE(d.to_stdout);
  EXPECT_EQ(d.exit_code, 2);
  EXPECT_EQ(d.text, decide_args({"--help"}).text);
}

class SubcommandHelp : public ::testing::TestWithParam<std::string> {};

TEST_P(SubcommandHelp, MatchesGoldenInEveryForm) {
  const std::string& name = GetParam();
  const Decision long_form = decide_args({name, "--help"});
  EXPECT_TRUE(long_form.to_stdout);
  EXPECT_EQ(long_form.exit_code, 0);
  expect_golden(name, long_form.text);
  EXPECT_EQ(decide_args({name, "-h"}).text, long_form.text);
  EXPECT_EQ(decide_args({"help", name}).text, long_form.text);
  // Help is answered even when the rest of the line would be refused.
  EXPECT_EQ(decide_args({name, "--help", "--no-such-option"}).text, long_form.text);
}

// Read from the command tree itself, so a new subcommand gets its test case without a change here,
// and needs a golden file of its own name.
std::vector<std::string> subcommand_names() {
  std::vector<std::string> names;
  for (const auto& c : Cli().subcommands) names.push_back(c.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(All, SubcommandHelp, ::testing::ValuesIn(subcommand_names()),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so dashes are replaced. Two subcommands differing only in that
                           // character would collide.
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(Help, HelpSubcommandHasItsOwnHelp) {
  const Decision d = decide_args({"help", "help"});
  EXPECT_EQ(d.exit_code, 0);
  expect_golden("help", d.text);
}

TEST(Help, RootListsEverySubcommandWithItsAboutInOrder) {
  const Command root = Cli();
  const std::string text = decide_args({"--help"}).text;
  std::size_t at = 0;
  for (const Command& c : root.subcommands) {
    // The search resumes at the end of the previous match's line, which is what enforces the
    // order. The spaces around the name keep a longer name that starts with it from matching.
    const std::size_t found = text.find("  " + c.name + " ", at);
    ASSERT_NE(found, std::string::npos) << c.name << " missing or out of order";
    const std::size_t eol = text.find('\n', found);
    // The about text must stand unbroken on the same line as the name.
    EXPECT_NE(text.substr(found, eol - found).find(c.about), std::string::npos) << c.name;
    at = eol;
  }
}

TEST(Help, HiddenOptionIsLeftOutButAccepted) {
  EXPECT_EQ(decide_args({"import", "--help"}).text.find("nodelink"), std::string::npos);
  // The rest of the line is complete, so the command is accepted only if the parser knows the
  // hidden option.
  EXPECT_TRUE(decide_args({"import", "f", "--out", "o", "--nodelink"}).command);
}

// The words must appear in exactly this order, with no line break inside the list. For render the
// list directly follows the description, with no default before it, and the closing line feed
// shows that nothing comes after it.
TEST(Help, EnumeratedOptionsListTheirWordsAfterTheDefault) {
  const std::string text = decide_args({"generate", "--help"}).text;
  EXPECT_NE(text.find("[default: mixed] [possible values: mixed, sbm, hubs, chain, grid, dense, "
                      "dag, scc-chain, isolates, core-periphery, bow-tie, bipartite, temporal]"),
            std::string::npos);
  EXPECT_NE(decide_args({"render", "--help"})
                .text.find("`.png` or `.svg`) [possible values: png, svg]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zorva::cli
