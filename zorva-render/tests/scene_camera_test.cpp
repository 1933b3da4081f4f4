// The shared camera: fitting bounds into a frame, including bounds and frames that allow no
// fit, and the world-screen mapping both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/render/scene/camera.h"

namespace zorva::render::camera {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");
// The floor on an extent, as the 32-bit float it is.
constexpr double kFloor = static_cast<double>(0.001f);

TEST(CameraFit, CentreAndZoomOfBoundsInAFrame) {
  struct Case {
    const char* what;
    geometry::Rect bounds;
    std::array<double, 2> size;
    std::array<double, 2> centre;
    double zoom;
  };
  const Case cases[] = {
      {"square bounds, wide frame: the height decides", {0, 0, 100, 100}, {800, 600}, {50, 50}, 6 * 0.92},
      {"wide bounds: the width decides", {-10, 0, 190, 10}, {800, 600}, {90, 5}, 4 * 0.92},
      {"one point: both extents floored", {3, 3, 3, 3}, {800, 600}, {3, 3}, 600 / kFloor * 0.92},
      {"a flat line: one extent floored", {5, 0, 5, 100}, {800, 600}, {5, 50}, 6 * 0.92},
      {"no positions: floored extents, centred on 0", {kInf, kInf, -kInf, -kInf}, {800, 600}, {0, 0},
       600 / kFloor * 0.92},
      // The extent is a 32-bit difference: 2^24 - 0.1 rounds to 2^24.
      {"extent rounded to 32 bits", {0.1f, 0, 16777216.0f, 1e7f}, {800, 600}, {(static_cast<double>(0.1f) + 16777216.0) / 2, 5e6},
       800 / 16777216.0 * 0.92},
      // The centre is a 64-bit sum: 1 + 2^24 would round away the half in 32 bits.
      {"centre summed in 64 bits", {1, 0, 16777216.0f, 2}, {800, 600}, {8388608.5, 1}, 800 / 16777215.0 * 0.92},
      {"NaN on x: y decides, x centred on 0", {kNaN, 0, 10, 20}, {800, 600}, {0, 10}, 600 / 20.0 * 0.92},
      {"NaN on y: x decides", {0, 0, 10, kNaN}, {800, 600}, {5, 0}, 800 / 10.0 * 0.92},
      {"NaN on both axes: zoom 1", {kNaN, kNaN, kNaN, kNaN}, {800, 600}, {0, 0}, 1},
      {"a point at infinity on x: y decides", {kInf, 0, kInf, 10}, {800, 600}, {0, 5}, 600 / 10.0 * 0.92},
      {"an infinite extent: zoom 1", {0, 0, kInf, 10}, {800, 600}, {0, 5}, 1},
      {"zero frame: zoom 1", {0, 0, 100, 100}, {0, 0}, {50, 50}, 1},
      {"frame of zero height: zoom 1", {0, 0, 100, 100}, {800, 0}, {50, 50}, 1},
  };
  for (const Case& c : cases) {
    const Camera cam = fit(c.bounds, c.size);
    EXPECT_EQ(cam.center, c.centre) << c.what;
    EXPECT_DOUBLE_EQ(cam.zoom, c.zoom) << c.what;
    EXPECT_EQ(fit_zoom(c.bounds, c.size), cam.zoom) << c.what;
    EXPECT_EQ(fit_centre(c.bounds), cam.center) << c.what;
  }
}

TEST(CameraMapping, WorldAndScreenPointsMapBothWays) {
  // Centre (10, 20) at 2 pixels per unit in a 400 x 300 frame; screen y grows downwards.
  const Camera cam{{10, 20}, 2};
  const std::array<double, 2> size{400, 300};
  struct Case {
    std::array<double, 2> world, screen;
  };
  const Case cases[] = {
      {{10, 20}, {200, 150}},     // the camera's centre lands on the frame's centre
      {{15, 25}, {210, 140}},     // up in the world is up on the screen
      {{-90, -55}, {0, 300}},     // the bottom-left corner
      {{110, 95}, {400, 0}},      // the top-right corner
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_to_screen(cam, size, c.world), c.screen) << c.world[0] << "," << c.world[1];
    EXPECT_EQ(screen_to_world(cam, size, c.screen), c.world) << c.screen[0] << "," << c.screen[1];
  }
  // The frame's world rectangle has the screen's corners as its corners.
  const geometry::Rect r = world_rect(cam, size);
  EXPECT_EQ(r, (geometry::Rect{-90, -55, 110, 95}));
  EXPECT_EQ(world_to_screen(cam, size, {r.min_x, r.max_y}), (std::array<double, 2>{0, 0}));
}

// The rectangle is summed in 64 bits and rounded once: past 2^24, where 32-bit floats step
// by 2, the centre's odd unit and a half-width of 0.625 both count before the rounding.
TEST(CameraMapping, TheWorldRectangleIsRoundedOnceFromDoubles) {
  const Camera far{{16777216.0 + 1.0, -3.0}, 0.8};
  const geometry::Rect r = world_rect(far, {1.0, 1000.0});  // half-width 0.625 units
  EXPECT_EQ(r.min_x, static_cast<float>(16777217.0 - 0.625));
  EXPECT_EQ(r.max_x, static_cast<float>(16777217.0 + 0.625));
  EXPECT_LT(r.min_x, r.max_x);
  EXPECT_EQ(r.min_y, static_cast<float>(-3.0 - 625.0));
  EXPECT_EQ(r.max_y, static_cast<float>(-3.0 + 625.0));
}

}  // namespace
}  // namespace zorva::render::camera
