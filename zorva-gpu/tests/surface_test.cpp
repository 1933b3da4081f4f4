// Window surfaces on a virtual display: a surface and its swapchain go in Vulkan's order, and
// a device given up keeps both.
#include "zorva/gpu/surface.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>
#include <xcb/xcb.h>
// After vulkan.h and xcb.h, which declare what the surface's description names.
#include <vulkan/vulkan_xcb.h>

#include <optional>
#include <string>

#include "log_capture.h"
#include "zorva/gpu/context.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/refused_threads.h"
#include "platform/vulkan.h"

namespace zorva::gpu {
namespace {

namespace pf = platform;

// An X display of the test's own, with one window on it.
class XWindow {
 public:
  XWindow() {
    xvfb_ = testkit::start_process({"Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
    if (xvfb_.pid <= 0) {
      error = "Xvfb did not start (package xvfb): " + xvfb_.error;
      return;
    }
    std::string display;
    char c = 0;
    while (::read(xvfb_.out_fd, &c, 1) == 1 && c != '\n') display.push_back(c);
    if (display.empty()) {
      error = "Xvfb named no display";
      return;
    }
    connection = xcb_connect((":" + display).c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
      error = "no connection to display :" + display;
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 240, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    xcb_flush(connection);
  }
  ~XWindow() {
    // A swapchain kept for a given-up device may still use the connection: it stays open.
    if (connection && !keep_connection) xcb_disconnect(connection);
    if (xvfb_.pid > 0) {
      ::kill(xvfb_.pid, SIGTERM);
      (void)testkit::finish_process(xvfb_);
    }
  }
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  // A surface of the window, made as the window's own code makes one.
  pf::PResult<pf::Surface> surface(const pf::Instance& instance) const {
    return pf::Surface::create(instance, [&](void* vk) -> std::uint64_t {
      auto create = reinterpret_cast<PFN_vkCreateXcbSurfaceKHR>(
          vkGetInstanceProcAddr(static_cast<VkInstance>(vk), "vkCreateXcbSurfaceKHR"));
      VkXcbSurfaceCreateInfoKHR ci{};
      ci.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
      ci.connection = connection;
      ci.window = window;
      VkSurfaceKHR s = VK_NULL_HANDLE;
      if (!create || create(static_cast<VkInstance>(vk), &ci, nullptr, &s) != VK_SUCCESS) return 0;
      return reinterpret_cast<std::uint64_t>(s);
    });
  }

  std::string error;
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  bool keep_connection = false;

 private:
  testkit::StartedProcess xvfb_;
};

pf::SurfaceConfig config_for(const pf::Surface& surface, const GpuContext& ctx) {
  pf::SurfaceConfig config;
  const auto formats = surface.formats(ctx.adapter);
  EXPECT_FALSE(formats.empty());
  if (!formats.empty()) config.format = formats.front();
  config.width = 320;
  config.height = 240;
  config.usage = pf::texture_usage::RenderAttachment;
  return config;
}

// Makes a surface of a window of its own and configures it on a device of its own, gives the
// device up when asked, and lets the surface go: nothing the validation layer objects to.
// A working device destroys both the swapchain and the surface (the window takes a new
// swapchain after); a device given up keeps its swapchain, so the surface under it too, and
// configures nothing more.
void surface_goes_in_order(bool given_up) {
  XWindow x;
  ASSERT_TRUE(x.error.empty()) << x.error;
  x.keep_connection = given_up;
  auto inst = pf::Instance::create({.validation = true, .extensions = {"VK_KHR_surface", "VK_KHR_xcb_surface"}});
  ASSERT_TRUE(inst) << inst.error().message;
  testkit::pin_driver_libraries();
  auto ctx = context::create_for_app(*inst);
  ASSERT_TRUE(ctx) << ctx.error().text();
  context::install_error_handler(*ctx);
  const auto complaints = [&] {
    std::string out;
    for (const std::string& e : context::take_errors(*ctx->events)) out += "\n" + e;
    return out;
  };
  std::optional<testing::LogCapture> quiet;
  {
    auto surface = x.surface(*inst);
    ASSERT_TRUE(surface) << surface.error().message;
    ASSERT_TRUE(surface->can_present(ctx->adapter));
    const pf::SurfaceConfig config = config_for(*surface, *ctx);
    ASSERT_TRUE(surface->configure(ctx->adapter, ctx->device, config));
    if (given_up) {
      quiet.emplace(log::Level::Error);  // the loss it reports
      ctx->device.abandon();
      auto again = surface->configure(ctx->adapter, ctx->device, config);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().kind, pf::Error::Kind::DeviceLost);
    }
  }
  EXPECT_EQ(inst->validation_message_count(), 0u) << complaints();
  if (given_up) return;
  auto next = x.surface(*inst);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->configure(ctx->adapter, ctx->device, config_for(*next, *ctx)));
  EXPECT_EQ(inst->validation_message_count(), 0u) << complaints();
}

TEST(Surface, GoesAfterItsSwapchain) { surface_goes_in_order(false); }

// In a process of its own: what a device given up keeps lasts to the process's end, where the
// validation layer frees its map of the kept handles before the leak check would find them.
TEST(Surface, IsKeptWithTheSwapchainOfADeviceGivenUp) {
  if (!testkit::in_own_process({"LSAN_OPTIONS=detect_leaks=0"})) return;
  surface_goes_in_order(true);
}

}  // namespace
}  // namespace zorva::gpu
