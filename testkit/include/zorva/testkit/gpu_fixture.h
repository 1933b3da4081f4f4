#pragma once
// One GPU context for the whole test program, on the machine's adapter (lavapipe where
// there is no GPU), with the Khronos validation layer loaded. A test that leaves a
// validation message or a GPU error behind fails.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zorva/gpu/compute.h"
#include "zorva/gpu/context.h"

namespace zorva::testkit {

using gpu::GpuContext;
using gpu::GpuKernels;

// Keeps the Vulkan driver and layer libraries mapped to the end of the process. The loader
// unloads them when the instance goes; the leak checker then finds blocks that only
// their (unmapped) globals pointed to and reports them as leaks of an unknown module.
inline void pin_driver_libraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("libvulkan_") != std::string::npos || name.find("libVkLayer_") != std::string::npos) static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &names);
  for (const std::string& n : names) dlopen(n.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

inline const GpuContext& shared_context() {
  static const GpuContext ctx = [] {
    // Synchronisation checks too: a missing barrier between passes is a fault.
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
    auto inst = gpu::platform::Instance::create({.validation = true, .extensions = {}});
    if (!inst) {
      ADD_FAILURE() << "Vulkan instance: " << inst.error().message;
      std::abort();
    }
    auto c = gpu::context::create_for_app(*inst);
    if (!c) {
      ADD_FAILURE() << c.error().text();
      std::abort();
    }
    gpu::context::install_error_handler(*c);
    return *c;
  }();
  return ctx;
}

inline const GpuKernels& shared_kernels() {
  static const GpuKernels k = [] {
    auto r = gpu::compute::build_kernels(shared_context(), 20000);
    if (!r) {
      ADD_FAILURE() << r.error().text();
      std::abort();
    }
    return *r;
  }();
  return k;
}

// The bytes of a texture of 4-byte texels, rows top to bottom, after all work so far.
inline std::vector<std::uint8_t> read_back(const GpuContext& ctx, const gpu::platform::Texture& t) {
  namespace pf = gpu::platform;
  const std::uint32_t w = t.width(), h = t.height();
  const std::uint32_t pitch = (w * 4 + 255) / 256 * 256;
  auto buf = ctx.device.create_buffer("test-read", std::uint64_t{pitch} * h, pf::usage::MapRead | pf::usage::CopyDst);
  EXPECT_TRUE(buf);
  if (!buf) return {};
  pf::CommandEncoder enc = ctx.device.create_command_encoder("test-read");
  enc.copy_texture_to_buffer(t, 0, 0, {*buf, 0, pitch, h}, w, h);
  auto cb = enc.finish();
  EXPECT_TRUE(cb) << cb.error().message;
  if (!cb) return {};
  EXPECT_TRUE(ctx.queue.submit(std::move(*cb)));
  EXPECT_TRUE(ctx.queue.wait());
  auto mapped = buf->map_read();
  EXPECT_TRUE(mapped);
  if (!mapped) return {};
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(out.data() + std::size_t{y} * w * 4, mapped->data() + std::size_t{y} * pitch, std::size_t{w} * 4);
  return out;
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = shared_context();
    messages_before_ = ctx_.instance.validation_message_count();
  }
  void TearDown() override {
    pin_driver_libraries();
    // Let every queued command finish so late validation messages are counted here.
    ASSERT_TRUE(ctx_.queue.wait().has_value());
    EXPECT_EQ(ctx_.instance.validation_message_count(), messages_before_) << "the validation layer complained";
    for (const std::string& e : gpu::context::take_errors(*ctx_.events)) ADD_FAILURE() << "GPU error: " << e;
    EXPECT_FALSE(gpu::context::device_lost(*ctx_.events).has_value());
  }

  GpuContext ctx_;
  std::uint64_t messages_before_ = 0;
};

}  // namespace zorva::testkit
