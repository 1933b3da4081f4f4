// The script commands render's options become, and the line that reports skipped commands.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "commands/render.h"

namespace zorva::cli {
namespace {

using testing::accepted_as;

namespace sc = script::cmd;
using Commands = std::vector<script::ScriptCommand>;

// Puts the required dataset and --out in front, so each test lists only the options it is about.
Commands commands(std::vector<std::string> args) {
  args.insert(args.begin(), {"render", "d", "--out", "o.svg"});
  return render_option_commands(accepted_as<cmd::Render>(args));
}

TEST(RenderOptionCommands, InTheirOrderWithValuesAsGiven) {
  EXPECT_EQ(commands({}), Commands{});
  // A zoom of 1 changes nothing, so it gives no command, just like leaving the option out.
  EXPECT_EQ(commands({"--zoom", "1"}), Commands{});
  EXPECT_EQ(commands({"--zoom", "2"}), Commands{sc::Zoom{2}});
  EXPECT_EQ(commands({"--zoom", "0.5"}), Commands{sc::Zoom{0.5}});
  // A centre and a zoom merge into a single Look. The inner parentheses keep the commas in its
  // braces from splitting the macro's arguments.
  EXPECT_EQ(commands({"--center", "1.5,-2", "--zoom", "3"}), Commands{(sc::Look{1.5, -2, 3})});
  EXPECT_EQ(commands({"--focus", "alice", "--zoom", "3"}), (Commands{sc::Center{"alice"}, sc::Zoom{3}}));
  // With both a focus and a centre, the zoom moves into the Look, so it is not applied twice, and
  // the Look comes after the Center.
  EXPECT_EQ(commands({"--focus", "alice", "--zoom", "3", "--center", "0,0"}),
            (Commands{sc::Center{"alice"}, sc::Look{0, 0, 3}}));
  // Words that a script line would quote are kept as they are.
  EXPECT_EQ(commands({"--focus", "Ada \"A\" Aubert", "--color", "analysis:leiden", "--size", "in-degree", "--layout",
                      "my pivot;2"}),
            (Commands{sc::Layout{"my pivot;2"}, sc::Color{"analysis:leiden"}, sc::Size{"in-degree"},
                      sc::Center{"Ada \"A\" Aubert"}}));
}

TEST(RenderOptionCommands, SkippedLineListsTheFirstEight) {
  headless::SkippedLines skipped;
  // Ten entries are two more than the line shows, while the number in front must still be 10.
  for (int i = 0; i < 10; ++i) skipped.add("undo " + std::to_string(i));
  EXPECT_EQ(skipped_line(skipped),
            "skipped 10 interactive command(s): undo 0; undo 1; undo 2; undo 3; undo 4; undo 5; undo 6; undo 7\n");
  headless::SkippedLines one;
  one.add("select a");
  EXPECT_EQ(skipped_line(one), "skipped 1 interactive command(s): select a\n");
}

}  // namespace
}  // namespace zorva::cli
