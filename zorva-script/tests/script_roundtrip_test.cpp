#include <gtest/gtest.h>

#include "script_random.h"

namespace zorva::script {
namespace {

// Printed and parsed back, a command is the same command; a whole recorded session of
// them reads back as the same list.
TEST(ScriptRoundTrip, RandomCommandsPrintAndParseBack) {
  testing::RandomCommands gen(20261217);
  std::vector<ScriptCommand> all;
  std::string session = "# recorded session\n";
  for (int i = 0; i < 20000; ++i) {
    ScriptCommand c = i < 69 * 20 ? gen.make(static_cast<std::size_t>(i % 69)) : gen.next();
    const std::string line = format_command(c);
    auto back = parse_script(line);
    ASSERT_TRUE(back) << line << ": " << back.error().text();
    ASSERT_EQ(back->size(), 1u) << line;
    ASSERT_TRUE((*back)[0] == c) << line << " reads back as " << format_command((*back)[0]);
    session += line;
    session += '\n';
    all.push_back(std::move(c));
  }
  auto whole = parse_script(session);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole == all);
}

}  // namespace
}  // namespace zorva::script
