// The import's heartbeat on a real import: the pipeline and the heartbeat share one progress
// record, so the lines follow the pipeline's stages and counters. The interval is shortened
// to a millisecond and the lines collected instead of printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "cli_test_util.h"
#include "commands/import.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::cli {
namespace {

namespace fs = std::filesystem;

class ImportProgress : public ::testing::Test {
 protected:
  // The lines the heartbeat wrote, without their line feeds.
  std::vector<std::string> import_lines(const std::vector<std::string>& args) {
    std::mutex mu;
    std::vector<std::string> lines;
    heartbeat::HeartbeatConfig beat{std::chrono::milliseconds(1), [&](std::string_view line) -> Result<void, std::string> {
                                     std::lock_guard lock(mu);
                                     lines.emplace_back(line.substr(0, line.size() - 1));
                                     return {};
                                   }};
    const auto c = testing::accepted_as<cmd::Import>(args);
    auto out = store::output::check({c.out, store::output::Writes::Bundle});
    if (!out) {
      ADD_FAILURE() << out.error().text("bundle");
      return {};
    }
    auto report = import_under_heartbeat(c, *out, std::move(beat));
    EXPECT_TRUE(report) << (report ? "" : report.error().report());
    std::lock_guard lock(mu);
    return lines;
  }

  testkit::TempDir tmp_{"zorva-import-progress"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(ImportProgress, LinesFollowThePipelinesStagesAndCounters) {
  const fs::path input = dir_ / "edges.txt";
  {
    std::ofstream out(input, std::ios::binary);
    std::string chunk;
    for (std::uint32_t i = 0; i < 2'000'000; ++i) {
      chunk += std::to_string(i * 2654435761u % 100'003) + ' ' + std::to_string(i % 99'991) + '\n';
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
  }
  const auto lines = import_lines({"import", input.string(), "--out", (dir_ / "g.zorva").string()});
  ASSERT_GE(lines.size(), 2u);
  const std::regex shape(R"(\[ *\d+\.\ds\] ([a-z /+]+?)( (\d+)(%?))?)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]);

  // It starts at the command's label and ends at the pipeline's last stage.
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(\[ *\d+\.\ds\] import 0)"))) << lines.front();
  EXPECT_EQ(lines.back().find("] import"), std::string::npos) << lines.back();

  // The reading stage counts bytes against the file's size: its percentages never fall or
  // pass 100 (how many a run shows depends on how fast it reads; that the counts reach the
  // record while the stage runs is the byte reporter's own test).
  int highest = -1;
  int previous = -1;
  for (const auto& l : lines) {
    std::smatch m;
    if (!std::regex_match(l, m, shape) || m[1] != "read edge list") continue;
    ASSERT_TRUE(m[3].matched) << l;
    EXPECT_EQ(m[4], "%") << l;
    const int pct = std::stoi(m[3]);
    EXPECT_GE(pct, previous) << l;
    previous = pct;
    highest = std::max(highest, pct);
  }
  EXPECT_LE(highest, 100) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace zorva::cli
