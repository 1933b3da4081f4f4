/*
 * Checks a logger from the layout of one line, through the choice of level for a target, to the
 * file it writes and the rotation of that file. init installs a filter and an output that the free
 * functions info, debug, warn and error then share, and shutdown ends this. That state and the
 * environment variable belong to the whole process, so the tests must undo what they set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "zorva/base/log.h"
#include "zorva/base/fs.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::log {
namespace {

namespace stdfs = std::filesystem;

// Level names fill five columns, so INFO and WARN get a second space before the target.
TEST(LogLine, Layout) {
  EXPECT_EQ(format_line("2026-03-01 08:05:09.042Z", Level::Info, "zorva_store::bundle", "hi"),
            "2026-03-01 08:05:09.042Z INFO  zorva_store::bundle: hi");
  EXPECT_EQ(format_line("T", Level::Error, "a", "m"), "T ERROR a: m");
  EXPECT_EQ(format_line("T", Level::Warn, "a", "m"), "T WARN  a: m");
  EXPECT_EQ(format_line("T", Level::Debug, "a", "m"), "T DEBUG a: m");
  EXPECT_EQ(format_line("T", Level::Trace, "a", "m"), "T TRACE a: m");
}

TEST(LogFilter, Directives) {
  struct Case {
    const char* filter;
    const char* target;
    Level level;
  };
  // The longest matching directive decides: zorva_gpu::device fits both zorva and zorva_gpu and
  // gets Trace. zorva also covers zorva_store, so a match is a plain prefix, not a whole path
  // segment.
  const Case cases[] = {
      {"info,vulkan=warn", "zorva_app::state", Level::Info},
      {"info,vulkan=warn", "vulkan", Level::Warn},
      {"info,vulkan=warn", "vulkan::validation", Level::Warn},
      {"", "anything", Level::Error},
      {"debug", "zorva_gpu", Level::Debug},
      {"warn,zorva=info,zorva_gpu=trace", "zorva_gpu::device", Level::Trace},
      {"warn,zorva=info,zorva_gpu=trace", "zorva_store", Level::Info},
      {"warn,zorva=info,zorva_gpu=trace", "other", Level::Warn},
      {"zorva_store", "zorva_store::ids", Level::Trace},  // bare target means all levels
      {"OFF", "x", Level::Off},
      {"x=loud,info", "x", Level::Info},                    // bad directive skipped
      {" warn , x = debug ", "x::y", Level::Debug},
      {"x=debug,x=error", "x", Level::Error},               // later directive wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.filter).level_for(c.target), c.level)
        << c.filter << " / " << c.target;
  }
  const auto f = Filter::parse("info");
  EXPECT_TRUE(f.enabled(Level::Error, "t"));
  EXPECT_TRUE(f.enabled(Level::Info, "t"));
  EXPECT_FALSE(f.enabled(Level::Debug, "t"));
  // Off is a filter setting, not a level for messages, so even trace does not enable it.
  EXPECT_FALSE(Filter::parse("trace").enabled(Level::Off, "t"));
}

TEST(LogFilter, EnvironmentOverridesDefault) {
  ::setenv(kFilterVariable, "debug", 1);
  EXPECT_EQ(Filter::from_env(kDefaultFilter).level_for("vulkan"), Level::Debug);
  ::setenv(kFilterVariable, "", 1);  // empty counts as unset
  EXPECT_EQ(Filter::from_env(kDefaultFilter).level_for("vulkan"), Level::Warn);
  ::unsetenv(kFilterVariable);
  EXPECT_EQ(Filter::from_env(kDefaultFilter).level_for("zorva_app"), Level::Info);
}

class LogFileTest : public ::testing::Test {
 protected:
  // Runs before tmp_ is destroyed, so logging stops before its folder is removed.
  void TearDown() override { shutdown(); }
  static std::string slurp(const stdfs::path& p) { return zorva::fs::read_whole(p).value_or(std::string()); }
  zorva::testkit::TempDir tmp_{"zorva-log-test"};
  const stdfs::path dir_ = tmp_.path();
};

TEST_F(LogFileTest, WritesFilteredLinesToFile) {
  const auto file = dir_ / "zorva.log";
  ASSERT_TRUE(
      init({.filter = Filter::parse("info,vulkan=warn"), .to_stderr = false, .file = file}));
  info("zorva_store::bundle", "committed {} files", 3);
  debug("zorva_store::bundle", "hidden");
  info("vulkan", "hidden too");
  warn("vulkan", "shown");
  const std::string text = slurp(file);
  // regex_match must cover the whole text, so a single line from the hidden calls would fail the
  // test.
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z INFO  zorva_store::bundle: committed 3 files
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z WARN  vulkan: shown
)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  shutdown();
  error("x", "after shutdown");
  EXPECT_EQ(slurp(file), text);
}

TEST_F(LogFileTest, InitReportsUnopenableFile) {
  auto r = init({.filter = Filter::parse("info"), .to_stderr = false,
                 .file = dir_ / "missing" / "zorva.log"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(LogFileTest, RotatesOnlyAboveEightMiB) {
  const auto file = dir_ / "zorva.log";
  const auto old = dir_ / "zorva.1.log";
  EXPECT_TRUE(rotate(file).has_value());  // nothing there yet
  // The comma expression creates the file before resize_file stretches it to exactly the limit, a
  // size that must not rotate yet.
  stdfs::resize_file((std::ofstream(file), file), kRotateBytes);
  ASSERT_TRUE(rotate(file).has_value());
  EXPECT_TRUE(stdfs::exists(file));
  EXPECT_FALSE(stdfs::exists(old));
  std::ofstream(old) << "older";
  stdfs::resize_file(file, kRotateBytes + 1);
  ASSERT_TRUE(rotate(file).has_value());
  EXPECT_FALSE(stdfs::exists(file));
  // The size tells the moved file from the five bytes of "older" that it replaced.
  EXPECT_EQ(stdfs::file_size(old), kRotateBytes + 1);
}

}  // namespace
}  // namespace zorva::log
