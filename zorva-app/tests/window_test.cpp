// The workbench window end to end, on a virtual display with the software Vulkan driver
// and the validation layer: it opens a bundle given on the command line, draws the graph,
// captures a frame, writes the state dump and closes by itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::app_test;


TEST(Window, OpensABundleCapturesItsCanvasAndCloses) {
  if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  testkit::TempDir dir{"zorva-app-window"};
  const fs::path bundle = ring_bundle(dir.path());
  const fs::path shot = dir.path() / "shot.png", dump = dir.path() / "state.txt";
  std::vector<std::string> env = app_env(dir.path());
  for (std::string v : {"ZORVA_SCREENSHOT=" + shot.string(), std::string("ZORVA_SCREENSHOT_AFTER=1"),
                        std::string("ZORVA_SCREENSHOT_EXIT=1"), "ZORVA_STATE_OUT=" + dump.string()})
    env.push_back(std::move(v));
  // Generous: a loaded 2-core machine runs the software driver slowly.
  const auto run = testkit::run_process({"timeout", "600", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                         ZORVA_PROGRAM, bundle.string()},
                                        env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string output = run.out + run.err;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  EXPECT_EQ(output.find("GPU: "), std::string::npos) << output;

  const Image img = read_png(shot);
  ASSERT_GT(img.width, 0u) << output;
  ASSERT_GT(img.height, 0u);
  const std::string state = read_text(dump);
  // The canvas is the rectangle between the panels; it is black where nothing is drawn and
  // the graph's nodes and edges show in their colours; every pixel is opaque.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(dump_value(state, "canvas").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1), 4) << state;
  ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= static_cast<int>(img.width) && y1 <= static_cast<int>(img.height) &&
              x1 - x0 > 100 && y1 - y0 > 100)
      << state;
  bool opaque = true;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) opaque = opaque && img.rgba[i] == 255;
  EXPECT_TRUE(opaque);
  std::size_t black = 0, drawn = 0;
  std::array<std::size_t, 4> quadrant{};
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int v = img.sum(x, y);
      if (v < 24) ++black;
      if (v > 150) {
        ++drawn;
        ++quadrant[(y < cy ? 0 : 2) + (x < cx ? 0 : 1)];
      }
    }
  const std::size_t pixels = static_cast<std::size_t>(x1 - x0) * (y1 - y0);
  EXPECT_GT(black, pixels / 2) << "the background is not the canvas's black";
  EXPECT_GT(drawn, 200u) << "the graph is not drawn\n" << output;
  // The ring's centre stays empty; the graph spreads around it.
  for (std::size_t q : quadrant) EXPECT_GT(q, 20u) << "a quarter of the canvas shows none of the ring";
  // The panels frame the canvas: the pixels left of it are not the canvas's picture.
  EXPECT_GT(x0, 300) << "the controls panel is missing";

  EXPECT_NE(state.find("Snapshot"), std::string::npos) << state;
  EXPECT_NE(state.find("ring"), std::string::npos) << "the dump does not name the open layout\n" << state;
  EXPECT_NE(output.find("screenshot saved to"), std::string::npos) << output;
}

TEST(Window, WithoutADisplayItEndsWithTheStartFailure) {
  testkit::TempDir dir{"zorva-app-nodisplay"};
  const auto run = testkit::run_process(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZORVA_PROGRAM},
      {"XDG_STATE_HOME=" + (dir.path() / "state").string(), "XDG_DATA_HOME=" + (dir.path() / "data").string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Zorva could not open its window"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("If this keeps happening, please send the log from " +
                         (dir.path() / "state" / "zorva" / "zorva.log").string() + " to Tovrimen."),
            std::string::npos)
      << run.err;
}
