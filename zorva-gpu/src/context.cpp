/*
 * Opens a GPU device for the application and decides whether work fits on it. create requests a
 * device with capped limits, makes it finish a tiny clear, and returns a GpuContext whose report
 * holds the granted limits and the memory budget. classify, check_buffer and admit_drawing judge a
 * footprint against that report before buffers are made. Device callbacks put errors and device
 * loss into a shared GpuEvents, under separate mutexes, where take_errors and device_lost pick
 * them up. create installs only the device-lost handler; install_error_handler is a separate call.
 */
#include "zorva/gpu/context.h"
#include "zorva/base/utf8.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "gpu_log.h"
#include "zorva/base/threads.h"
#include "zorva/core/budget.h"

namespace zorva::gpu {

// Serves for both the adapter's and the device's limits, so the two sets in the report can be
// compared field by field.
GpuLimits GpuLimits::of(const platform::Limits& l) {
  GpuLimits g;
  g.max_buffer_size = l.max_buffer_size;
  g.max_storage_buffer_binding_size = l.max_storage_buffer_binding_size;
  g.max_storage_buffers_per_shader_stage = l.max_storage_buffers_per_shader_stage;
  g.max_compute_workgroups_per_dimension = l.max_compute_workgroups_per_dimension;
  g.max_compute_invocations_per_workgroup = l.max_compute_invocations_per_workgroup;
  g.max_compute_workgroup_storage_size = l.max_compute_workgroup_storage_size;
  g.max_texture_dimension_2d = l.max_texture_dimension_2d;
  g.min_storage_buffer_offset_alignment = l.min_storage_buffer_offset_alignment;
  g.max_bind_groups = l.max_bind_groups;
  return g;
}

namespace context {
namespace {

constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;
constexpr const char* k_target = "zorva_gpu::context";

// The budget the user set, in bytes, when the variable holds a usable number.
std::optional<std::uint64_t> budget_from_env() {
  const char* raw = std::getenv("ZORVA_GPU_MEMORY_MB");
  if (!raw) return std::nullopt;
  std::string_view v(raw);
  if (!utf8::valid(v)) return std::nullopt;
  // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 can be.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  // One leading plus is accepted, so " +512 " means 512 MiB, or 536870912 bytes, while "++512",
  // "-1" and "1.5" fail the digit test below.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t mb = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mb);
  // With only digits left, from_chars can fail only on a number past 64 bits. Zero counts as no
  // setting, so the budget is then estimated from the adapter.
  if (ec != std::errc() || end != v.data() + v.size() || mb == 0) return std::nullopt;
  // A byte count past 64 bits is as unusable as a number past 64 bits.
  if (mb > UINT64_MAX / MiB) return std::nullopt;
  return mb * MiB;
}

// What the system says when it refuses a thread now, which is why a driver that starts
// threads of its own failed or stalled; nothing while threads can be had.
std::optional<std::string> threads_refused() {
  auto probed = threads::probe("GPU driver");
  if (probed) return std::nullopt;
  return probed.error().text();
}

DatasetError refused_device(std::string why) {
  return DatasetError::unsupported(fmt::format("request_device failed: {}", why));
}

// A driver that could not start every thread it meant to (the software driver splits each
// draw among them) takes work it never finishes. So the new device clears one texel first:
// that ends at once, and while it has not, a thread the system refuses is the cause. A
// device that fails it is given up, never destroyed: that would wait for the clear.
constexpr auto k_first_light_slice = std::chrono::milliseconds(50);
constexpr int k_first_light_slices = 200;  // 10 seconds

// Returns as soon as the clear is done, so a working device pays for little more than one small
// submission.
DatasetResult<void> first_light(const platform::Device& device) {
  const auto failed = [](const platform::Error& e) { return fail(refused_device(e.message)); };
  auto texture = device.create_texture(
      {"first-light", 1, 1, platform::TextureFormat::Rgba8Unorm, platform::texture_usage::RenderAttachment});
  if (!texture) return failed(texture.error());
  platform::CommandEncoder enc = device.create_command_encoder("first-light");
  platform::RenderPassDesc pass;
  pass.label = "first-light";
  pass.color_attachments.push_back({texture->create_view(), platform::LoadOp::Clear, platform::StoreOp::Store, {}});
  // The pass draws nothing; its Clear load operation is the whole of the work.
  enc.begin_render_pass(pass).end();
  auto cb = enc.finish();
  if (!cb) return failed(cb.error());
  const platform::Queue queue = device.queue();
  auto index = queue.submit(std::move(*cb));
  if (!index) return failed(index.error());
  // Waits up to 200 slices of 50 ms. Threads are probed only after a slice ends without the clear
  // being done, so a refusal is reported early, while a device that is merely slow keeps its full
  // ten seconds.
  for (int slice = 0; slice < k_first_light_slices; ++slice) {
    auto done = queue.wait_for(*index, k_first_light_slice);
    if (!done) return failed(done.error());
    if (*done) return {};
    if (auto refused = threads_refused()) {
      device.abandon();
      return fail(refused_device(std::move(*refused)));
    }
  }
  device.abandon();
  return fail(refused_device(fmt::format("the GPU did not finish clearing one pixel within {} seconds",
                                         k_first_light_slices * k_first_light_slice.count() / 1000)));
}

// Only running out of memory and losing the device get an added explanation; other errors pass on
// the driver's message as it is.
std::string error_text(const platform::Error& e) {
  switch (e.kind) {
    case platform::Error::Kind::OutOfMemory: return fmt::format("the GPU is out of memory ({})", e.message);
    case platform::Error::Kind::DeviceLost: return fmt::format("GPU device lost: {}", e.message);
    default: return e.message;
  }
}

}  // namespace

std::uint64_t total_physical_memory() { return budget::total_memory(); }

// The user's setting wins over every estimate. The last field is true when the figure comes from
// that setting or from a share of RAM, and false when it is a fixed assumption. The basis text is
// shown to the user in the over-budget warning.
GpuBudget memory_budget(const platform::AdapterInfo& adapter, std::uint64_t total_ram) {
  if (auto bytes = budget_from_env()) return {*bytes, "set by ZORVA_GPU_MEMORY_MB", true};
  // A total of 0 means the RAM size is unknown, and 8 GiB stands in: an integrated GPU other than
  // Apple's on Metal then gets 4 GiB.
  const std::uint64_t ram = total_ram ? total_ram : 8 * GiB;
  using platform::DeviceType;
  switch (adapter.device_type) {
    case DeviceType::IntegratedGpu:
      if (adapter.backend == platform::Backend::Metal && adapter.name.starts_with("Apple"))
        return {ram / 10 * 6, "unified memory (60% of RAM)", true};
      return {ram / 2, "shared system memory (half of RAM)", true};
    case DeviceType::DiscreteGpu: return {4 * GiB, "dedicated memory, size not reported (4 GB assumed)", false};
    case DeviceType::VirtualGpu: return {2 * GiB, "virtual GPU, size not reported (2 GB assumed)", false};
    case DeviceType::Cpu: return {ram / 4, "software renderer (a quarter of RAM)", true};
    case DeviceType::Other: break;
  }
  // Placed after the switch so that a device type outside the listed cases ends here as well.
  return {2 * GiB, "unknown GPU type (2 GB assumed)", false};
}

// Megabytes round up, so one byte reads "1 MB" and a small need is never shown as zero. From 1 GiB
// on there is one decimal: 1536 MiB reads "1.5 GB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < GiB) return fmt::format("{} MB", bytes / MiB + (bytes % MiB != 0 ? 1 : 0));
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(GiB));
}

// The doubled braces are how fmt prints a literal brace. std::get throws unless the check holds
// TooLarge, so another alternative in the variant would need its own branch before it.
std::string debug_text(const BudgetCheck& check) {
  if (std::holds_alternative<Fits>(check)) return "Fits";
  if (auto* o = std::get_if<OverBudget>(&check)) return fmt::format("OverBudget {{ need: {}, budget: {} }}", o->need, o->budget);
  const auto& t = std::get<TooLarge>(check);
  return fmt::format("TooLarge {{ what: \"{}\", bytes: {}, limit: {} }}", t.what, t.bytes, t.limit);
}

// Compares with the name that create stored from device_type_name, so the two spellings must stay
// the same. A context without a report counts as not using host memory.
bool host_memory(const GpuContext& ctx) { return ctx.report && ctx.report->device_type == "Cpu"; }

// The hard limits come before the budget because check_buffer turns TooLarge into an error but
// OverBudget only into a warning. A footprint that breaks both must be refused. A size equal to
// its limit still fits.
BudgetCheck classify(const GpuReport& report, const GpuFootprint& f) {
  const GpuLimits& g = report.granted_limits;
  if (f.largest_buffer_bytes > g.max_buffer_size) return TooLarge{"buffer", f.largest_buffer_bytes, g.max_buffer_size};
  if (f.largest_binding_bytes > g.max_storage_buffer_binding_size)
    return TooLarge{"storage binding", f.largest_binding_bytes, g.max_storage_buffer_binding_size};
  if (f.total_bytes > report.memory_budget.bytes) return OverBudget{f.total_bytes, report.memory_budget.bytes};
  return Fits{};
}

// Has three outcomes: an error when a device limit is exceeded, a warning text when only the
// budget is, and an empty optional when the footprint fits. ctx.report must be set.
DatasetResult<std::optional<std::string>> check_buffer(const GpuContext& ctx, const GpuFootprint& footprint,
                                                       std::string_view what) {
  const GpuReport& r = *ctx.report;
  BudgetCheck c = classify(r, footprint);
  if (auto* o = std::get_if<OverBudget>(&c))
    return fmt::format(
        "{} needs about {} of GPU memory; this GPU ({}) has about {} ({}). It may be slow or fail with an "
        "out-of-memory error.",
        what, size_text(o->need), r.adapter_name, size_text(o->budget), r.memory_budget.basis);
  if (auto* t = std::get_if<TooLarge>(&c))
    return fail(DatasetError::limit(fmt::format("{} needs a GPU {} of {}, more than this GPU ({}) allows ({})", what,
                                                t->what, size_text(t->bytes), r.adapter_name, size_text(t->limit))));
  return std::optional<std::string>{};
}

// Checks the GPU side first, then admits the host bytes. With 100 MB of host data and 300 MB of
// buffers, a software renderer is charged 400 MB and a hardware GPU 100 MB. A null ctx means no
// GPU check, and only host is charged.
DatasetResult<DrawingAdmission> admit_drawing(const GpuContext* ctx, const budget::SharedBudget& memory,
                                              const GpuFootprint& gpu, std::uint64_t host, std::string_view what) {
  DrawingAdmission out;
  std::uint64_t bytes = host;
  if (ctx) {
    // A footprint beyond the device's limits returns here, before anything is taken from the
    // shared budget.
    auto check = check_buffer(*ctx, gpu, what);
    if (!check) return fail(check.error());
    out.warning = std::move(*check);
    // A software driver's buffers are the process's memory: admitted like any other.
    if (host_memory(*ctx)) bytes += gpu.total_bytes;
  }
  std::string label(what);
  // Only an ASCII capital is changed, so a label that starts with any other byte stays as given.
  if (!label.empty() && label[0] >= 'A' && label[0] <= 'Z') label[0] = static_cast<char>(label[0] - 'A' + 'a');
  auto held = budget::MemoryBudget::admit(memory, bytes, label);
  if (!held) return fail(held.error());
  out.held = std::move(*held);
  return out;
}

// The returned index identifies this submission; readback_bytes passes it to the queue's wait.
DatasetResult<std::uint64_t> submit(const GpuContext& ctx, platform::CommandBuffer cb) {
  // The queue holds the device lock for reading (set up in create).
  auto r = ctx.queue.submit(std::move(cb));
  if (!r) return fail(gpu_error(r.error()));
  return *r;
}

void on_gpu_error(GpuEvents& events, platform::ErrorFilter filter, std::string text) {
  if (filter == platform::ErrorFilter::OutOfMemory) text = fmt::format("the GPU is out of memory ({})", text);
  record_error(events, std::move(text));
}

// Every error is logged, but the pending list stops growing at k_max_pending_errors until
// take_errors empties it, so the earliest errors are the ones kept. Logging happens before the
// lock is taken, which keeps the locked section short.
void record_error(GpuEvents& events, std::string text) {
  log::write(log::Level::Error, k_target, fmt::format("GPU error: {}", text));
  std::lock_guard lock(events.errors_mu);
  if (events.errors.size() < k_max_pending_errors) events.errors.push_back(std::move(text));
}

// A device destroyed on purpose is not a loss and leaves no trace. An empty message is stored as
// "Unknown", so readers always get some text.
void on_device_lost(GpuEvents& events, platform::LostReason reason, std::string message) {
  if (reason == platform::LostReason::Destroyed) return;
  log::write(log::Level::Error, k_target, fmt::format("GPU device lost ({}): {}", "Unknown", message));
  std::lock_guard lock(events.lost_mu);
  events.lost = message.empty() ? std::string("Unknown") : std::move(message);
}

// Returns a copy and clears nothing, so once a loss is recorded every later call reports it too.
std::optional<std::string> device_lost(const GpuEvents& events) {
  std::lock_guard lock(events.lost_mu);
  return events.lost;
}

// Takes the list and leaves an empty one under a single lock, so an error that arrives meanwhile
// lands in the next batch and is not lost.
std::vector<std::string> take_errors(GpuEvents& events) {
  std::lock_guard lock(events.errors_mu);
  return std::exchange(events.errors, {});
}

// The handler keeps only a weak reference, so it does not prolong the life of the events. Once
// they are gone, a late callback does nothing.
void install_error_handler(const GpuContext& ctx) {
  std::weak_ptr<GpuEvents> weak = ctx.events;
  platform::Device device = ctx.device;
  device.set_uncaptured_error_handler([weak](platform::ErrorFilter f, std::string text) {
    if (auto ev = weak.lock()) on_gpu_error(*ev, f, std::move(text));
  });
}

// The platform error's kind survives only in the wording; the result is always the general kind of
// DatasetError.
DatasetError gpu_error(const platform::Error& e) { return DatasetError::other(error_text(e)); }

DatasetResult<platform::Instance> create_instance(const platform::InstanceDesc& desc) {
  auto inst = platform::Instance::create(desc);
  if (!inst) return fail(DatasetError::unsupported(fmt::format("no GPU adapter: {}", inst.error().message)));
  return *inst;
}

// Not forcing a fallback adapter does not rule out a software one, which is why the budget and
// admission code handle the Cpu type.
DatasetResult<GpuContext> create_for_app(const platform::Instance& instance) {
  platform::RequestAdapterOptions options;
  options.power_preference = platform::PowerPreference::HighPerformance;
  options.force_fallback_adapter = false;
  auto adapter = instance.request_adapter(options);
  if (!adapter) return fail(DatasetError::unsupported(fmt::format("no GPU adapter: {}", adapter.error().message)));
  return create(instance, *adapter);
}

// The order matters: the device must pass first_light before the context is filled in, and the
// report is built last from the limits the device really has.
DatasetResult<GpuContext> create(const platform::Instance& instance, const platform::Adapter& adapter) {
  const platform::AdapterInfo& info = adapter.info();
  const platform::Limits& have = adapter.limits();

  platform::DeviceDesc desc;
  desc.label = "zorva-device";
  // Optional features are requested only where the adapter has them, because a device request
  // fails if it names a feature the adapter lacks.
  if (adapter.has_feature(platform::Feature::TimestampQuery))
    desc.required_features.push_back(platform::Feature::TimestampQuery);
  if (adapter.has_feature(platform::Feature::Float32Blendable))
    desc.required_features.push_back(platform::Feature::Float32Blendable);
  platform::Limits& want = desc.required_limits;  // starts at the WebGPU defaults
  if (adapter.has_feature(platform::Feature::LargePoints)) {
    desc.required_features.push_back(platform::Feature::LargePoints);
    want.max_point_size = have.max_point_size;
  }
  // Each limit is the smaller of what the adapter offers and a cap: an adapter with 32768 texels
  // gets 16384, one with 8192 keeps 8192. Asking for more than the adapter has would make the
  // request fail.
  const std::uint32_t tex = std::min<std::uint32_t>(have.max_texture_dimension_2d, 16384);
  want.max_texture_dimension_1d = tex;
  want.max_texture_dimension_2d = tex;
  want.max_storage_buffers_per_shader_stage = std::min<std::uint32_t>(have.max_storage_buffers_per_shader_stage, 16);
  // The binding cap is half the buffer cap below, so a 1.5 GiB buffer can be allowed while binding
  // all of it as storage is TooLarge.
  want.max_storage_buffer_binding_size = std::min<std::uint64_t>(have.max_storage_buffer_binding_size, GiB);
  want.max_buffer_size = std::min<std::uint64_t>(have.max_buffer_size, 2 * GiB);
  want.max_compute_workgroup_storage_size = std::min<std::uint32_t>(have.max_compute_workgroup_storage_size, 32768);
  want.max_compute_invocations_per_workgroup = std::min<std::uint32_t>(have.max_compute_invocations_per_workgroup, 256);
  want.max_compute_workgroup_size_x = std::min<std::uint32_t>(have.max_compute_workgroup_size_x, 256);

  auto device = adapter.request_device(desc);
  if (!device) {
    std::string why = device.error().message;
    // Threads are probed only after the request has failed, and a refusal is added to the driver's
    // own message.
    if (auto refused = threads_refused()) why += "; " + *refused;
    return fail(refused_device(std::move(why)));
  }
  if (auto lit = first_light(*device); !lit) return fail(std::move(lit.error()));

  GpuContext ctx;
  ctx.instance = instance;
  ctx.adapter = adapter;
  ctx.device = *device;
  ctx.queue = device->queue();
  ctx.events = std::make_shared<GpuEvents>();
  std::weak_ptr<GpuEvents> weak = ctx.events;
  // Set only after first_light, whose failures go straight back to the caller instead of into the
  // events.
  ctx.device.set_device_lost_handler([weak](platform::LostReason reason, std::string message) {
    if (auto ev = weak.lock()) on_device_lost(*ev, reason, std::move(message));
  });

  GpuBudget budget = memory_budget(info, total_physical_memory());
  // The budget is logged here because it is moved into the report further down.
  if (log::enabled(log::Level::Info, k_target))
    log::write(log::Level::Info, k_target, fmt::format("GPU memory budget: {} ({})", size_text(budget.bytes), budget.basis));

  auto report = std::make_shared<GpuReport>();
  report->adapter_name = info.name;
  report->backend = std::string(platform::backend_name(info.backend));
  report->device_type = std::string(platform::device_type_name(info.device_type));
  report->driver = info.driver;
  report->driver_info = info.driver_info;
  report->adapter_limits = GpuLimits::of(have);
  // Read back from the device, not copied from the request. classify and workgroup_grid rely on
  // these values, not on the adapter's.
  report->granted_limits = GpuLimits::of(ctx.device.limits());
  report->timestamp_query = adapter.has_feature(platform::Feature::TimestampQuery);
  // Subgroups are only reported here; the device request above does not ask for them.
  report->subgroups = adapter.has_feature(platform::Feature::Subgroups);
  for (platform::Feature f : adapter.features()) report->features.emplace_back(platform::feature_name(f));
  report->memory_budget = std::move(budget);
  ctx.report = std::move(report);
  ctx.device_lock = std::make_shared<std::shared_mutex>();
  // Connects the lock before the context is handed out, so submissions made through it are covered
  // from the first one.
  ctx.device.set_submission_lock(ctx.device_lock);
  return ctx;
}

}  // namespace context
}  // namespace zorva::gpu
