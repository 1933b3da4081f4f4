// The script lines render's options become, and the line that reports skipped commands.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "commands/render.h"

namespace zorva::cli {
namespace {

using testing::accepted_as;

std::vector<std::string> lines(std::vector<std::string> args) {
  args.insert(args.begin(), {"render", "d", "--out", "o.svg"});
  return render_option_lines(accepted_as<cmd::Render>(args));
}

TEST(RenderOptionLines, InTheirOrderWithWordsQuoted) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines({}), V{});
  EXPECT_EQ(lines({"--zoom", "1"}), V{});
  EXPECT_EQ(lines({"--zoom", "2"}), V{"zoom 2"});
  EXPECT_EQ(lines({"--zoom", "0.5"}), V{"zoom 0.5"});
  EXPECT_EQ(lines({"--center", "1.5,-2", "--zoom", "3"}), V{"look 1.5 -2 3"});
  EXPECT_EQ(lines({"--focus", "alice", "--zoom", "3"}), (V{"center alice", "zoom 3"}));
  EXPECT_EQ(lines({"--focus", "alice", "--zoom", "3", "--center", "0,0"}), (V{"center alice", "look 0 0 3"}));
  EXPECT_EQ(lines({"--focus", "Ada Aubert", "--color", "analysis:leiden", "--size", "in-degree", "--layout", "pivot"}),
            (V{"layout pivot", "color analysis:leiden", "size in-degree", "center \"Ada Aubert\""}));
}

TEST(RenderOptionLines, SkippedLineListsTheFirstEight) {
  std::vector<std::string> skipped;
  for (int i = 0; i < 10; ++i) skipped.push_back("undo " + std::to_string(i));
  EXPECT_EQ(skipped_line(skipped),
            "skipped 10 interactive command(s): undo 0; undo 1; undo 2; undo 3; undo 4; undo 5; undo 6; undo 7\n");
  EXPECT_EQ(skipped_line({"select a"}), "skipped 1 interactive command(s): select a\n");
}

}  // namespace
}  // namespace zorva::cli
