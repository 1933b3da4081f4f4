// The welcome screen in the real window on a virtual display, driven by synthetic input:
// the tour offer hides the card under it and its moving mark draws at a bounded rate; the
// Recent list scrolls under the wheel and stays inside its card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/testkit/graph_fixture.h"

namespace welcome_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFocus = "\nfocus_window\n";

}  // namespace

// The offer over the welcome card: the card's texts ("Welcome to Zorva" and the rest) do not
// show through it. Pixels of the offer's box where the card, once the offer is gone, has its
// bright text are the offer's plain fill as often as anywhere else in the offer. With the
// offer shown and the pointer still, the mark in its title draws at most 30 frames a second.
TEST(WelcomeWindow, TheTourOfferHidesTheCardAndItsMarkMovesAtABoundedRate) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("welcome-offer");
  const fs::path program = program_with_sample(window.dir(), ZORVA_PROGRAM);
  const std::string steps = std::string(kFocus) + R"SH(
wait_for "^widget Take the tour: " || fail
xdotool mousemove --sync 5 400
settle; keep offer; shoot offer
# The frames and processor time of a spell with the offer shown: the window's own count and
# the kernel's, over however long the spell really took.
cpu() { awk '{print $14 + $15}' /proc/$pid/stat; }
t0=$(date +%s%N); f0=$(value frames); c0=$(cpu)
sleep 4
t1=$(date +%s%N); f1=$(value frames); c1=$(cpu)
echo "$t0 $t1 $f0 $f1 $c0 $c1 $(getconf CLK_TCK)" > "$D/rate.txt"
click "Explore on my own"
wait_for "^widget Start: " || fail
xdotool mousemove --sync 5 400
settle; keep card; shoot card
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(program.c_str(), {}, steps, Capture::Each));
  const std::string offer = window.step("offer");
  const auto sheet = dump_numbers(offer, "box welcome-sheet");
  ASSERT_EQ(sheet.size(), 6u) << offer;
  const Image shown = window.shot("offer"), card = window.shot("card");
  ASSERT_GT(shown.width, 0u);
  ASSERT_EQ(shown.width, card.width);
  // The offer's plain fill, and how often the offer shows it: at every pixel of its box,
  // and at the pixels where the card under it has bright text.
  const int fill = 14 + 14 + 15;
  int plain = 0, all = 0, plain_over_text = 0, over_text = 0;
  for (int y = sheet[2] + 2; y < sheet[4] - 2; ++y)
    for (int x = sheet[1] + 2; x < sheet[3] - 2; ++x) {
      const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
      const bool is_plain = std::abs(shown.sum(ux, uy) - fill) <= 6;
      ++all;
      plain += is_plain;
      if (card.sum(ux, uy) > 450) {
        ++over_text;
        plain_over_text += is_plain;
      }
    }
  ASSERT_GT(over_text, 200) << "the card has text under the offer";
  ASSERT_GT(plain, all / 10) << "the offer has a plain fill";
  EXPECT_GT(static_cast<double>(plain_over_text) / over_text, 0.7 * plain / all)
      << "the card's text shows through the offer";

  long long t0 = 0, t1 = 0, f0 = 0, f1 = 0, c0 = 0, c1 = 0, tick = 0;
  ASSERT_EQ(std::sscanf(read_text(window.dir() / "rate.txt").c_str(), "%lld %lld %lld %lld %lld %lld %lld", &t0, &t1,
                        &f0, &f1, &c0, &c1, &tick),
            7);
  const double seconds = static_cast<double>(t1 - t0) / 1e9;
  ASSERT_GT(seconds, 3.0);
  const double fps = static_cast<double>(f1 - f0) / seconds;
  EXPECT_GT(f1, f0) << "the mark moves";
  EXPECT_LE(fps, 32.0) << "frames a second with the offer shown";
  std::printf("offer shown: %.1f frames/s, %.0f%% of a core\n", fps,
              100.0 * static_cast<double>(c1 - c0) / static_cast<double>(tick) / seconds);
}

// Thirty recent bundles, more than the card has room for in a short window: the list shows
// the first five, the last of them below the window's bottom at first; the wheel over the
// list brings it into view, inside the card, and moves the list's rows.
TEST(WelcomeWindow, TheRecentListScrollsUnderTheWheelInsideItsCard) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("welcome-recent");
  const fs::path program = program_with_sample(window.dir(), ZORVA_PROGRAM);
  std::string recent;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "recent-%02d.zorva", i);
    fs::create_directories(window.dir() / "bundles" / name);
    recent += std::string(recent.empty() ? "" : ", ") + "\"" + (window.dir() / "bundles" / name).string() + "\"";
  }
  write_prefs(window.dir(), "{\"recent\": [" + recent + "], \"tour_offered\": true, \"update_checks\": false}");
  const std::string steps = std::string(kFocus) + R"SH(
wait_for "^widget recent-04.zorva: " || fail
set -- $(value "widget Start")
xdotool mousemove --sync $1 $(($2 + 40))
settle; keep top; shoot top
for k in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; settle; done
settle; keep scrolled; shoot scrolled
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.screen = "1280x720x24";
  ASSERT_NO_FATAL_FAILURE(window.drive(program.c_str(), {}, steps, how));
  const std::string top = window.step("top"), scrolled = window.step("scrolled");
  EXPECT_TRUE(dump_value(top, "widget recent-05.zorva").empty()) << "five rows at most";
  const auto last_before = dump_numbers(top, "widget recent-04.zorva");
  const auto last_after = dump_numbers(scrolled, "widget recent-04.zorva");
  const auto area = dump_numbers(top, "canvas");
  ASSERT_EQ(last_before.size(), 6u) << top;
  ASSERT_EQ(last_after.size(), 6u) << scrolled;
  ASSERT_EQ(area.size(), 4u) << top;
  const int bottom = area[3];  // the status bar's top
  EXPECT_GT(last_before[5], bottom) << "the last row starts out of view";
  EXPECT_LT(last_after[5], bottom) << "the wheel brought the last row into view";
  EXPECT_GT(last_after[3], 44) << "below the top bar";
  // The picture: the last row's title is drawn where the dump puts it, and the status bar
  // under the card is as it was (the list does not spill over it).
  const Image before = window.shot("top"), after = window.shot("scrolled");
  ASSERT_GT(after.width, 0u);
  int lit = 0;
  for (int y = last_after[3]; y < last_after[5]; ++y)
    for (int x = last_after[2]; x < last_after[4]; ++x)
      lit += after.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 450;
  EXPECT_GT(lit, 20) << "the last row's title is drawn";
  int status_changed = 0;
  ASSERT_EQ(before.height, after.height);
  for (int y = bottom + 1; y < static_cast<int>(after.height); ++y)
    for (int x = 0; x < static_cast<int>(after.width) * 6 / 10; ++x) {  // the frame time at its right end moves
      const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
      status_changed += std::abs(before.sum(ux, uy) - after.sum(ux, uy)) > 24;
    }
  EXPECT_EQ(status_changed, 0) << "the list stays inside its card, above the status bar";
}

}  // namespace welcome_window_test
