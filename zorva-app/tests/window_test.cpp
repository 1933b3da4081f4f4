// The workbench window end to end, on a virtual display with the software Vulkan driver
// and the validation layer: it opens a bundle given on the command line, draws the graph,
// captures a frame, writes the state dump and closes by itself.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/layout/slots/slot.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorva;

namespace {

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Image read_png(const fs::path& path) {
  Image img;
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return img;
  pi.format = PNG_FORMAT_RGBA;
  img.width = pi.width;
  img.height = pi.height;
  img.rgba.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) img = {};
  return img;
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool on_path(const char* program) {
  return testkit::run_process({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

// 60 nodes on a ring with chords, laid out on a circle, saved as the active layout.
fs::path ring_bundle(const fs::path& dir) {
  testkit::TestGraph g;
  g.n = 60;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    g.edges.push_back({i, (i + 1) % g.n});
    if (i % 4 == 0) g.edges.push_back({i, (i + 17) % g.n});
  }
  const fs::path dest = dir / "ring.zorva";
  auto ds = testkit::build_graph(dest, g);
  EXPECT_TRUE(ds);
  if (!ds) return dest;
  std::vector<std::array<float, 2>> xy;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    const double a = 6.283185307179586 * i / g.n;
    xy.push_back({static_cast<float>(100.0 * std::cos(a)), static_cast<float>(100.0 * std::sin(a))});
  }
  auto slot = layout::slot::from_positions(*ds, std::move(xy), "ring", "test");
  EXPECT_TRUE(slot) << slot.error().text();
  if (slot) {
    auto saved = layout::slot::save(*ds, *slot);
    EXPECT_TRUE(saved) << saved.error().text();
  }
  return dest;
}

}  // namespace

TEST(Window, OpensABundleCapturesItsCanvasAndCloses) {
  if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  testkit::TempDir dir{"zorva-app-window"};
  const fs::path bundle = ring_bundle(dir.path());
  const fs::path shot = dir.path() / "shot.png", dump = dir.path() / "state.txt";
  const std::vector<std::string> env{
      "XDG_DATA_HOME=" + (dir.path() / "data").string(),
      "XDG_STATE_HOME=" + (dir.path() / "state").string(),
      "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
      "ZORVA_LOCK_DIR=" + (dir.path() / "locks").string(),
      "ZORVA_SCREENSHOT=" + shot.string(),
      "ZORVA_SCREENSHOT_AFTER=1",
      "ZORVA_SCREENSHOT_EXIT=1",
      "ZORVA_STATE_OUT=" + dump.string(),
      "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
      "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      // The Vulkan loader unloads the driver and layer before the leak check runs, so
      // their allocations cannot be told from ours (under a sanitizer build only).
      "LSAN_OPTIONS=detect_leaks=0",
  };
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
  // The canvas is black where nothing is drawn; the graph's nodes and edges show in their
  // colours, and every pixel is opaque.
  std::size_t black = 0, drawn = 0;
  bool opaque = true;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const int r = img.rgba[i], g = img.rgba[i + 1], b = img.rgba[i + 2];
    opaque = opaque && img.rgba[i + 3] == 255;
    if (r + g + b < 24)
      ++black;
    else if (r + g + b > 150)
      ++drawn;
  }
  const std::size_t pixels = img.rgba.size() / 4;
  EXPECT_TRUE(opaque);
  EXPECT_GT(black, pixels / 2) << "the background is not the canvas's black";
  EXPECT_GT(drawn, 200u) << "the graph is not drawn\n" << output;
  // The ring's centre stays empty; the graph spreads around it.
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return img.rgba[i] + img.rgba[i + 1] + img.rgba[i + 2];
  };
  std::array<std::size_t, 4> quadrant{};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (at(x, y) > 150) ++quadrant[(y < img.height / 2 ? 0 : 2) + (x < img.width / 2 ? 0 : 1)];
  for (std::size_t q : quadrant) EXPECT_GT(q, 20u) << "a quarter of the canvas shows none of the ring";

  const std::string state = read_text(dump);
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
