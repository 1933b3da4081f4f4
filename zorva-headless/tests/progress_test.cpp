// Progress lines of renders: stage lines, the percentage line by tens, the frame line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "zorva/headless/progress.h"

namespace zorva::headless {
namespace {

std::string fmt_frame(std::uint64_t n) {
  const std::string s = std::to_string(n);
  return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
}

TEST(ProgressLines, StageLine) { EXPECT_EQ(stage_line("mapping style"), "mapping style\u2026\n"); }

TEST(ProgressLines, PercentageByTensBand) {
  std::int32_t state = kNoPercentage;
  struct Step {
    float fraction;
    const char* line;  // nullptr: nothing written
  };
  const Step steps[] = {{0.0f, nullptr},  {0.05f, nullptr},         {0.099f, nullptr}, {0.1f, "\rrendering  10%"},
                        {0.155f, nullptr}, {0.2f, "\rrendering  20%"}, {1.0f, "\rrendering 100%"},
                        {0.5f, "\rrendering  50%"}};
  for (const Step& s : steps) {
    auto line = render_progress_line(state, s.fraction);
    if (s.line) {
      EXPECT_EQ(line, std::optional<std::string>(s.line)) << s.fraction;
    } else {
      EXPECT_FALSE(line) << s.fraction;
    }
  }
  std::int32_t fresh = kNoPercentage;
  EXPECT_EQ(render_progress_line(fresh, 0.37f), std::optional<std::string>("\rrendering  37%"));
  EXPECT_EQ(fresh, 37);
  std::int32_t nan = kNoPercentage;
  EXPECT_FALSE(render_progress_line(nan, std::nanf("")));
  std::int32_t big = kNoPercentage;
  EXPECT_EQ(render_progress_line(big, 1e30f), std::optional<std::string>("\rrendering 2147483647%"));
}

TEST(ProgressLines, FrameLines) {
  std::uint64_t state = kNoFrame;
  FrameProgress p;
  p.frames = 240;
  EXPECT_EQ(frame_progress_line(state, p), std::optional<std::string>("\rframe     1 of 240   "));
  EXPECT_FALSE(frame_progress_line(state, p));
  p.frame = 1;
  p.eta_seconds = 75.4;
  EXPECT_EQ(frame_progress_line(state, p), std::optional<std::string>("\rframe     2 of 240, 1:15 left   "));
  struct Eta {
    double seconds;
    const char* text;
  };
  const Eta etas[] = {{3599.4, ", 59:59 left"}, {3599.5, ", 1:00:00 left"}, {3725, ", 1:02:05 left"},
                      {-3, ", 0:00 left"},       {5, ", 0:05 left"},         {std::nan(""), ", 0:00 left"}};
  for (const Eta& e : etas) {
    ++p.frame;
    p.eta_seconds = e.seconds;
    EXPECT_EQ(*frame_progress_line(state, p), "\rframe " + fmt_frame(p.frame + 1) + " of 240" + e.text + "   ");
  }
  p.frame = 123455;
  p.eta_seconds.reset();
  EXPECT_EQ(frame_progress_line(state, p), std::optional<std::string>("\rframe 123456 of 240   "));
  FrameProgress fin = p;
  fin.finishing = true;
  const std::string finishing = "\rfinishing the video\u2026" + std::string(12, ' ');
  EXPECT_EQ(finishing.size(), 35u);
  EXPECT_EQ(frame_progress_line(state, fin), finishing);
  EXPECT_EQ(frame_progress_line(state, fin), finishing);
  EXPECT_FALSE(frame_progress_line(state, p));  // the frame printed last is still the state
}

// What the printers write on a stream, in order.
std::string written(const std::function<void(std::FILE*)>& print) {
  std::FILE* f = std::tmpfile();
  print(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int ch; (ch = std::fgetc(f)) != EOF;) out += static_cast<char>(ch);
  std::fclose(f);
  return out;
}

// The closing line overwrites the redrawn line left open, and leaves no line open.
TEST(ProgressLines, TheClosingLineOverwritesTheOpenLine) {
  EXPECT_EQ(written([](std::FILE* f) {
              std::int32_t pct = kNoPercentage;
              print_render_progress(pct, 1.0f, f);
              print_closing_line("\rwrote a.png\n", f);
              end_progress_line(f);
            }),
            "\rrendering 100%\rwrote a.png\n");
  EXPECT_EQ(written([](std::FILE* f) {
              std::uint64_t frame = kNoFrame;
              FrameProgress p;
              p.frames = 2;
              print_frame_progress(frame, p, f);
              print_closing_line("\rwrote film\n", f);
              print_stage("mapping style", f);
            }),
            "\rframe     1 of 2   \rwrote film\nmapping style\u2026\n");
}

}  // namespace
}  // namespace zorva::headless
