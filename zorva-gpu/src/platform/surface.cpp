// Window surfaces and their swapchains. Frames are acquired with a fence and presented
// after the queue has finished, so the frame needs no semaphores of its own.
#include "zorva/gpu/surface.h"

#include <fmt/core.h>

#include <algorithm>

#include "platform/vulkan.h"

namespace zorva::gpu::platform {
namespace {

// DeviceLost is kept apart so callers can tell a dead device from a failed call. Any other result
// becomes Internal with its number in the text, so a result of -3 gives "X failed: VkResult -3".
Error vk_fail(std::string_view what, VkResult r) {
  return Error{r == VK_ERROR_DEVICE_LOST ? Error::Kind::DeviceLost : Error::Kind::Internal,
               fmt::format("{} failed: VkResult {}", what, static_cast<int>(r))};
}

// Undoes vk_format() for the four 8-bit formats it lists. Any other format gives nullopt, which
// formats() uses to leave that entry out.
std::optional<TextureFormat> from_vk(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
    default: return std::nullopt;
  }
}

}  // namespace

// The state behind a Surface handle. The surface comes from create(); device, swapchain, fence,
// images and config are filled by configure(), and acquire() and present() then use them. While
// device is null, nothing but the surface needs destroying.
struct Surface::Impl {
  // Shared ownership keeps the VkInstance alive until the destructor has destroyed the surface
  // made from it.
  std::shared_ptr<InstanceShared> inst;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::shared_ptr<Device::Impl> device;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // Signalled by vkAcquireNextImageKHR when the image is ready. It is made once and kept across
  // reconfigurations, so it must be unsignalled again whenever acquire() returns.
  VkFence fence = VK_NULL_HANDLE;
  std::vector<Texture> images;
  SurfaceConfig config;

  std::vector<bool> fresh;  // images not yet moved into the present layout

  // What a device given up keeps: its swapchain, since destroying that waits for the
  // presentation, and so the surface under it (which must outlive it) and the fence.
  struct Kept {
    std::shared_ptr<InstanceShared> inst;
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;
    VkFence fence;
  };

  // Waits for the device, then destroys the swapchain; false, keeping it, when the device
  // is given up (before or during the wait).
  bool drop_swapchain() {
    // No device means configure() has not got far enough to make a swapchain, so there is nothing
    // to wait for.
    if (!device) return true;
    VkDevice d = device->shared->device;
    // Through the queue's own wait: another thread may be submitting meanwhile.
    Device dev;
    // A temporary handle around the shared device state, made just to reach Queue::wait(). Its
    // result can be ignored because the abandoned flag, read below, tells whether the wait gave
    // the device up.
    dev.impl_ = device;
    (void)dev.queue().wait();
    // The textures refer to images that belong to the swapchain, so they go first. A frame texture
    // handed out earlier must not be used once the swapchain is destroyed.
    images.clear();
    // Read after the wait and not before it, since a wait that runs out of time is itself what
    // abandons the device.
    if (device->abandoned.load()) return false;
    if (swapchain) vkDestroySwapchainKHR(d, swapchain, nullptr);
    // Reset so that a configure() failing further on leaves a null handle, which acquire() reports
    // as Outdated, and not a destroyed one.
    swapchain = VK_NULL_HANDLE;
    return true;
  }
  ~Impl() {
    if (!drop_swapchain()) {
      // The handles are parked for the rest of the process and not destroyed. Kept has no
      // destructor of its own, and its inst reference keeps the VkInstance from being destroyed
      // under them.
      keep_to_the_end(std::make_shared<const Kept>(Kept{inst, surface, swapchain, fence}));
      return;
    }
    // A fence exists only after configure() has set device, so the pointer is valid here. The
    // surface follows last because the swapchain made on it must be gone by then.
    if (fence) vkDestroyFence(device->shared->device, fence, nullptr);
    if (surface) vkDestroySurfaceKHR(inst->instance, surface, nullptr);
  }
};

// The make callback gets the VkInstance as a plain pointer and returns a VkSurfaceKHR as an
// integer, with 0 for failure. On success the surface belongs to Impl, whose destructor destroys
// it, so the caller must not.
PResult<Surface> Surface::create(const Instance& instance, const std::function<std::uint64_t(void*)>& make) {
  auto impl = std::make_shared<Impl>();
  impl->inst = instance.impl_->shared;
  const std::uint64_t handle = make(static_cast<void*>(impl->inst->instance));
  if (handle == 0) return fail(Error{Error::Kind::Internal, "the window's surface could not be made"});
  impl->surface = reinterpret_cast<VkSurfaceKHR>(handle);
  Surface out;
  out.impl_ = std::move(impl);
  return out;
}

std::vector<TextureFormat> Surface::formats(const Adapter& adapter) const {
  VkPhysicalDevice pd = adapter.impl_->physical;
  std::uint32_t n = 0;
  // The first call asks only for the count and the second fills the array. If the count stays 0,
  // the result is an empty list.
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, impl_->surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> fs(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(pd, impl_->surface, &n, fs.data());
  std::vector<TextureFormat> out;
  for (const VkSurfaceFormatKHR& f : fs)
    if (auto tf = from_vk(f.format); tf && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) out.push_back(*tf);
  return out;
}

// Translates the surface's Vulkan usage flags into texture_usage bits. A failed query gives 0, the
// same answer as a surface that supports none of the three.
std::uint32_t Surface::usages(const Adapter& adapter) const {
  VkSurfaceCapabilitiesKHR caps{};
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter.impl_->physical, impl_->surface, &caps) != VK_SUCCESS)
    return 0;
  std::uint32_t out = 0;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) out |= texture_usage::RenderAttachment;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out |= texture_usage::CopySrc;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out |= texture_usage::CopyDst;
  return out;
}

// Asks about the one queue family the adapter chose, since present() uses that queue. A query that
// fails leaves ok at VK_FALSE.
bool Surface::can_present(const Adapter& adapter) const {
  VkBool32 ok = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(adapter.impl_->physical, adapter.impl_->queue_family, impl_->surface, &ok);
  return ok == VK_TRUE;
}

// After a successful configure() the width and height here are those of the swapchain, which can
// differ from those requested.
const SurfaceConfig& Surface::config() const { return impl_->config; }

PResult<void> Surface::configure(const Adapter& adapter, const Device& device, const SurfaceConfig& config) {
  Impl& s = *impl_;
  // The fence and swapchain belong to the first device and are destroyed through it, so a later
  // call must name the same one.
  if (s.device && s.device != device.impl_)
    return fail(Error{Error::Kind::Validation, "a surface is configured for one device only"});
  // A lost device makes nothing more, and one given up keeps the swapchain it has.
  if (device.impl_->lost.load() || !s.drop_swapchain())
    return fail(Error{Error::Kind::DeviceLost, "the GPU device was lost"});
  s.device = device.impl_;
  DeviceShared& d = *s.device->shared;
  // The fence survives reconfiguration, so only the first successful pass creates it.
  if (!s.fence) {
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (VkResult r = vkCreateFence(d.device, &fi, nullptr, &s.fence); r != VK_SUCCESS)
      return fail(vk_fail("vkCreateFence", r));
  }
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter.impl_->physical, s.surface, &caps);
      r != VK_SUCCESS)
    return fail(vk_fail("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r));
  VkExtent2D extent{config.width, config.height};
  // Vulkan uses 0xFFFFFFFF to say that the swapchain decides the size. With any other value the
  // window decides, and the requested width and height are ignored.
  if (caps.currentExtent.width != 0xFFFFFFFFu) extent = caps.currentExtent;
  // Keeps the extent within the surface's range and at least 1 wide. With limits 1 to 4096, a
  // requested 5000 x 0 becomes 4096 x 1.
  extent.width = std::clamp(extent.width, std::max(caps.minImageExtent.width, 1u), caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, std::max(caps.minImageExtent.height, 1u), caps.maxImageExtent.height);
  // At least two images, so one can be drawn while another is shown, unless the surface allows
  // fewer. A maximum of 0 means no upper limit: minimum 3, maximum 0 gives 3, while minimum 1,
  // maximum 1 gives 1.
  std::uint32_t count = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
  // Takes the first supported mode in this order, with opaque preferred so the window's alpha does
  // not show what lies behind it.
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  for (VkCompositeAlphaFlagBitsKHR a : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                                        VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                        VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
    if (caps.supportedCompositeAlpha & a) {
      alpha = a;
      break;
    }

  VkSwapchainCreateInfoKHR ci{};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = s.surface;
  ci.minImageCount = count;
  ci.imageFormat = vk_format(config.format);
  ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  // Drawing is allowed whatever config.usage says, and the textures made below add
  // RenderAttachment to match.
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (config.usage & texture_usage::CopySrc) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (config.usage & texture_usage::CopyDst) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = alpha;
  // FIFO is the one present mode Vulkan requires wherever presentation is supported, so no query
  // is needed.
  ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  ci.clipped = VK_TRUE;
  if (VkResult r = vkCreateSwapchainKHR(d.device, &ci, nullptr, &s.swapchain); r != VK_SUCCESS)
    return fail(vk_fail("vkCreateSwapchainKHR", r));

  std::uint32_t n = 0;
  vkGetSwapchainImagesKHR(d.device, s.swapchain, &n, nullptr);
  std::vector<VkImage> images(n);
  vkGetSwapchainImagesKHR(d.device, s.swapchain, &n, images.data());
  s.config = config;
  // Records the size really used, after the window and the limits have had their say.
  s.config.width = extent.width;
  s.config.height = extent.height;
  // Every image rests in the present layout; acquire() moves each there on first use,
  // since configuring runs under the device lock and must not submit.
  for (VkImage image : images) {
    auto t = std::make_shared<Texture::Impl>();
    t->dev = s.device->shared;
    t->image = image;
    // The swapchain owns the image, so the Texture destructor must not destroy it.
    t->owned = false;
    t->vk_format = ci.imageFormat;
    t->format = config.format;
    t->width = extent.width;
    t->height = extent.height;
    t->usage = config.usage | texture_usage::RenderAttachment;
    t->label = "surface";
    t->resting = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    Texture tex;
    tex.impl_ = std::move(t);
    s.images.push_back(std::move(tex));
  }
  // One flag for each image, so the index check in acquire() covers both vectors.
  s.fresh.assign(s.images.size(), true);
  return {};
}

// Waits up to one second for an image, then for the fence, so the caller can draw straight away
// without a semaphore. The texture is set only when the status is Optimal or Suboptimal, and
// frame.index is what present() needs later.
SurfaceTexture Surface::acquire() const {
  Impl& s = *impl_;
  SurfaceTexture out;
  // Happens before the first configure() or after one that failed having dropped the old
  // swapchain. Outdated tells the caller to configure.
  if (!s.swapchain) {
    out.status = AcquireStatus::Outdated;
    return out;
  }
  VkDevice d = s.device->shared->device;
  VkResult r = vkAcquireNextImageKHR(d, s.swapchain, 1000000000ull, VK_NULL_HANDLE, s.fence, &out.index);
  switch (r) {
    case VK_SUCCESS: out.status = AcquireStatus::Optimal; break;
    // Suboptimal still hands over an image and signals the fence, so it must go on to the wait
    // below. The failing cases return early because no image was acquired and the fence will not
    // be signalled.
    case VK_SUBOPTIMAL_KHR: out.status = AcquireStatus::Suboptimal; break;
    case VK_ERROR_OUT_OF_DATE_KHR: out.status = AcquireStatus::Outdated; return out;
    case VK_ERROR_SURFACE_LOST_KHR: out.status = AcquireStatus::Lost; return out;
    case VK_TIMEOUT:
    case VK_NOT_READY: out.status = AcquireStatus::Timeout; return out;
    default: out.status = AcquireStatus::Other; return out;
  }
  vkWaitForFences(d, 1, &s.fence, VK_TRUE, UINT64_MAX);
  // The next acquire needs an unsignalled fence.
  vkResetFences(d, 1, &s.fence);
  if (out.index >= s.images.size()) {
    out.status = AcquireStatus::Lost;
    return out;
  }
  out.texture = s.images[out.index];
  // A new swapchain image has an undefined layout, while the rest of the code expects it in its
  // resting layout. Coming from UNDEFINED discards the contents, which is harmless before the
  // first drawing.
  if (s.fresh[out.index]) {
    Device dev;
    dev.impl_ = s.device;
    CommandEncoder enc = dev.create_command_encoder("surface-layout");
    enc.impl_->transition(*out.texture.impl_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                          VK_ACCESS_MEMORY_READ_BIT);
    auto cb = enc.finish();
    if (!cb || !dev.queue().submit(std::move(*cb))) {
      out.status = AcquireStatus::Other;
      out.texture = {};
      return out;
    }
    // Cleared only after the submission succeeded, so a failure leaves the image to be moved at
    // its next acquire.
    s.fresh[out.index] = false;
  }
  return out;
}

PResult<void> Surface::present(const Queue& queue, const SurfaceTexture& frame) const {
  Impl& s = *impl_;
  // Waiting for the queue's submitted work stands in for a wait semaphore, so the present info
  // names none. A failed wait returns before anything is presented.
  if (auto w = queue.wait(); !w) return w;
  Device::Impl& d = *queue.impl_->dev;
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.swapchainCount = 1;
  pi.pSwapchains = &s.swapchain;
  pi.pImageIndices = &frame.index;
  VkResult r;
  {
    // Vulkan wants calls on one queue serialized, and submit() takes the same mutex.
    std::lock_guard lock(d.queue_mu);
    r = vkQueuePresentKHR(d.queue, &pi);
  }
  // Suboptimal and out-of-date count as success here, since a resized window is normal and
  // acquire() has statuses for both.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR && r != VK_ERROR_OUT_OF_DATE_KHR)
    return fail(vk_fail("vkQueuePresentKHR", r));
  return {};
}

}  // namespace zorva::gpu::platform
