// The command line, the capture delay, the conversion of captured rows and the idle hook's
// restyle rule.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "args.h"
#include "painter/ui_painter.h"
#include "zorva/gpu/platform.h"
#include "zorva/render/style/view.h"

namespace args_test {

using namespace zorva::app;

TEST(CommandLine, VersionAnywhereAndThePathAfterSkippedOptions) {
  struct Case {
    std::vector<std::string_view> args;
    bool version;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases{
      {{"some.zorva", "--version"}, true, std::nullopt},
      {{"-V"}, true, std::nullopt},
      {{"-v", "--Version", "a.zorva"}, false, "a.zorva"},
      {{"-NSDocumentRevisionsDebugMode", "YES", "data.zorva"}, false, "data.zorva"},
      {{"-AppleLanguages", "(en)", "x.zorva"}, false, "x.zorva"},
      {{"-NS", "skipped", "y.zorva"}, false, "y.zorva"},
      {{"--foo", "data.zorva"}, false, "data.zorva"},
      {{"a.zorva", "b.zorva"}, false, "a.zorva"},
      {{""}, false, ""},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandLine cl = parse_command_line(c.args);
    EXPECT_EQ(cl.version, c.version) << ::testing::PrintToString(c.args);
    if (c.path) {
      ASSERT_TRUE(cl.open_path) << ::testing::PrintToString(c.args);
      EXPECT_EQ(cl.open_path->string(), *c.path);
    } else {
      EXPECT_FALSE(cl.open_path) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(CommandLine, CaptureDelayFallsBackToThreeSeconds) {
  EXPECT_EQ(screenshot_delay(nullptr), 3.0);
  EXPECT_EQ(screenshot_delay("0.5"), 0.5);
  EXPECT_EQ(screenshot_delay("0"), 0.0);
  for (const char* bad : {"abc", "", "-1", "nan", "inf", "1e300", "2s"}) EXPECT_EQ(screenshot_delay(bad), 3.0) << bad;
}

TEST(Capture, BgraAndRgbaRowsGiveTheSameOpaqueColors) {
  namespace p = zorva::gpu::platform;
  // Two texels wide, two rows of 256 bytes; the fourth byte of each texel is ignored.
  std::vector<std::byte> rgba(512), bgra(512);
  const unsigned char px[2][2][4] = {{{10, 20, 30, 0}, {40, 50, 60, 7}}, {{70, 80, 90, 1}, {200, 210, 220, 255}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t at = static_cast<std::size_t>(y * 256 + x * 4);
        rgba[at + static_cast<std::size_t>(c)] = std::byte{px[y][x][c]};
        bgra[at + static_cast<std::size_t>(c)] = std::byte{px[y][x][c == 3 ? 3 : 2 - c]};
      }
  const auto a = rgba_rows(rgba, 2, 2, 256, p::TextureFormat::Rgba8Unorm);
  const auto b = rgba_rows(bgra, 2, 2, 256, p::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 200, 210, 220, 255}));
}

// A style that counts colours over the visible area is resolved again once the view has
// moved on enough: by zoom (a factor of 1.5 either way) or by a quarter of the canvas.
TEST(IdleHook, ATopKStyleFollowsTheViewOnceItMovedOnEnough) {
  const zorva::render::style::Camera was{{100.0, 50.0}, 2.0};
  const std::array<float, 2> canvas{800.0f, 600.0f};  // a quarter of 800 at zoom 2: 100 world units
  const struct {
    const char* what;
    std::optional<zorva::render::style::Camera> resolved;
    std::array<double, 2> center;
    double zoom;
    bool due;
  } cases[] = {
      {"never resolved for an area", std::nullopt, {100.0, 50.0}, 2.0, true},
      {"the same view", was, {100.0, 50.0}, 2.0, false},
      {"zoomed in by 1.5", was, {100.0, 50.0}, 3.0, false},
      {"zoomed in past 1.5", was, {100.0, 50.0}, 3.01, true},
      {"zoomed out past 1.5", was, {100.0, 50.0}, 1.33, true},
      {"moved a quarter of the canvas", was, {200.0, 50.0}, 2.0, false},
      {"moved past a quarter", was, {170.0, 130.0}, 2.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(restyle_due(c.resolved, {c.center, c.zoom}, canvas), c.due) << c.what;
}

}  // namespace args_test
