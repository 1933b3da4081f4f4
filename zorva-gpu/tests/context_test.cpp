// Device context: report, memory budget, workload checks, error and loss events, and the
// GPU layer's own refusals.
#include "zorva/gpu/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/refused_threads.h"
#include "gpu_log.h"
#include "platform/vulkan.h"

namespace zorva::gpu {
namespace {

using testkit::GpuTest;
using testing::LogCapture;
constexpr std::uint64_t GiB = 1073741824;

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  // An empty optional removes the variable, while an empty string sets it to empty; the budget
  // cases need both. The old value is copied into a string because the pointer from getenv may not
  // survive the setenv that follows.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Puts back the earlier state, including "not set at all". Nested instances unwind in reverse
  // order, so each restores what it found.
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed in
  // these tests do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(MemoryBudget, FollowsTheVariableThenTheDeviceType) {
  using platform::Backend;
  using platform::DeviceType;
  struct Case {
    std::optional<std::string> env;
    DeviceType type;
    Backend backend;
    const char* name;
    std::uint64_t ram;
    std::uint64_t bytes;
    const char* basis;
    // False where the size is an assumption instead of something derived from the variable or from
    // RAM.
    bool known;
  };
  const char* by_env = "set by ZORVA_GPU_MEMORY_MB";
  const char* quarter = "software renderer (a quarter of RAM)";
  // Blanks around the number and a leading plus are accepted: 512 means 512 * 1048576 = 536870912
  // bytes. Zero, signs, fractions, units and overflowing numbers are ignored, and the device type
  // decides as if the variable were not set. With RAM reported as 0, the integrated and software
  // cases expect what 8 GiB would give, 4 and 2 GiB. The 60% case divides before it multiplies,
  // and this order matters: 16 GiB / 10 * 6 is 10307921508, while multiplying first would give
  // 10307921510.
  const Case cases[] = {
      {" 512 ", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 536870912, by_env, true},
      {"+1024", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, GiB, by_env, true},
      {"0", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"-5", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"1.5", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"64MB", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"99999999999999999999", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {"\xff", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      // Fits 64 bits as a number but not as bytes.
      {"18446744073709551615", DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {std::nullopt, DeviceType::DiscreteGpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB,
       "dedicated memory, size not reported (4 GB assumed)", false},
      {std::nullopt, DeviceType::IntegratedGpu, Backend::Vulkan, "x", 16 * GiB, 8 * GiB,
       "shared system memory (half of RAM)", true},
      {std::nullopt, DeviceType::IntegratedGpu, Backend::Vulkan, "x", 0, 4 * GiB, "shared system memory (half of RAM)",
       true},
      {std::nullopt, DeviceType::IntegratedGpu, Backend::Metal, "Apple M2", 16 * GiB, 16 * GiB / 10 * 6,
       "unified memory (60% of RAM)", true},
      {std::nullopt, DeviceType::IntegratedGpu, Backend::Vulkan, "Apple M2", 16 * GiB, 8 * GiB,
       "shared system memory (half of RAM)", true},
      {std::nullopt, DeviceType::VirtualGpu, Backend::Vulkan, "x", 16 * GiB, 2 * GiB,
       "virtual GPU, size not reported (2 GB assumed)", false},
      {std::nullopt, DeviceType::Cpu, Backend::Vulkan, "x", 16 * GiB, 4 * GiB, quarter, true},
      {std::nullopt, DeviceType::Cpu, Backend::Vulkan, "x", 0, 2 * GiB, quarter, true},
      {std::nullopt, DeviceType::Other, Backend::Vulkan, "x", 16 * GiB, 2 * GiB, "unknown GPU type (2 GB assumed)",
       false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, also when the case has no value, so that a variable set in the
    // tester's shell cannot change the result.
    EnvVar env("ZORVA_GPU_MEMORY_MB", c.env);
    platform::AdapterInfo info;
    info.name = c.name;
    info.backend = c.backend;
    info.device_type = c.type;
    GpuBudget b = context::memory_budget(info, c.ram);
    EXPECT_EQ(b, (GpuBudget{c.bytes, c.basis, c.known})) << (c.env ? "env '" + *c.env + "'" : "no env") << ", "
                                                          << platform::device_type_name(c.type);
  }
}

// Below 1 GiB the text rounds up to whole megabytes, so one byte reads "1 MB" and never "0 MB".
// One byte short of 1 GiB therefore gives "1024 MB"; from 1 GiB on, the unit changes and one
// decimal is shown.
TEST(SizeText, MebibytesRoundedUpBelowOneGibibyte) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 MB"},          {1, "1 MB"},           {1048576, "1 MB"},     {1048577, "2 MB"},
      {536870912, "512 MB"}, {1073741823, "1024 MB"}, {1073741824, "1.0 GB"}, {4294967296, "4.0 GB"},
      {1610612736, "1.5 GB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(context::size_text(bytes), text) << bytes;
}

// Small limits that are easy to tell apart: 1000 for a buffer, 500 for a storage binding and 2000
// for the whole budget. The classification cases below are built around these three numbers.
GpuReport fake_report() {
  GpuReport r;
  r.adapter_name = "Test GPU";
  r.granted_limits.max_buffer_size = 1000;
  r.granted_limits.max_storage_buffer_binding_size = 500;
  r.memory_budget = {2000, "test basis", true};
  return r;
}

TEST(BudgetCheck, ClassifiesBufferThenBindingThenBudget) {
  const GpuReport r = fake_report();
  struct Case {
    GpuFootprint f;
    BudgetCheck want;
  };
  // A footprint lists the total, the largest buffer and the largest storage binding, in that
  // order. A value equal to its limit still fits. When several limits are passed, the buffer is
  // reported before the binding and the binding before the budget, because a hard limit cannot be
  // exceeded while a budget can.
  const Case cases[] = {
      {{2000, 1000, 500}, Fits{}},  // every value exactly at its limit
      {{2001, 10, 10}, OverBudget{2001, 2000}},
      {{3000, 1001, 10}, TooLarge{"buffer", 1001, 1000}},  // too large wins over budget
      {{10, 10, 501}, TooLarge{"storage binding", 501, 500}},
      {{10, 1001, 501}, TooLarge{"buffer", 1001, 1000}},
  };
  for (const Case& c : cases) EXPECT_EQ(context::classify(r, c.f), c.want) << context::debug_text(c.want);
}

TEST(BudgetCheck, DebugText) {
  EXPECT_EQ(context::debug_text(Fits{}), "Fits");
  EXPECT_EQ(context::debug_text(OverBudget{600, 500}), "OverBudget { need: 600, budget: 500 }");
  EXPECT_EQ(context::debug_text(TooLarge{"storage binding", 8589934592, 1073741824}),
            "TooLarge { what: \"storage binding\", bytes: 8589934592, limit: 1073741824 }");
}

TEST(BudgetCheck, MessagesOfCheckBuffer) {
  // Only the report is filled in, with no device behind it, so this test runs on machines without
  // a GPU.
  GpuContext ctx;
  auto r = std::make_shared<GpuReport>(fake_report());
  r->granted_limits.max_buffer_size = 2 * GiB;
  r->granted_limits.max_storage_buffer_binding_size = GiB;
  r->memory_budget = {536870912, "set by ZORVA_GPU_MEMORY_MB", true};
  ctx.report = r;

  // The total equals the budget of 512 MB exactly, which fits: the call succeeds and carries no
  // warning.
  auto fits = context::check_buffer(ctx, {536870912, 1, 1}, "Drawing this graph");
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->has_value());

  // Going over the budget is no error. The call succeeds with a warning text inside, hence the
  // double dereference below: one for the result, one for the optional.
  auto warn = context::check_buffer(ctx, {GiB + GiB / 2, 1, 1}, "Drawing this graph");
  ASSERT_TRUE(warn && warn->has_value());
  EXPECT_EQ(**warn,
            "Drawing this graph needs about 1.5 GB of GPU memory; this GPU (Test GPU) has about 512 MB (set by "
            "ZORVA_GPU_MEMORY_MB). It may be slow or fail with an out-of-memory error.");

  // A binding or buffer above the device limit is an error of kind Limit, since no amount of free
  // memory would help. The total here is 1 byte, so the budget plays no part.
  auto big = context::check_buffer(ctx, {1, 1, 8 * GiB}, "Drawing this graph");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), DatasetError::Kind::Limit);
  EXPECT_EQ(big.error().message(),
            "Drawing this graph needs a GPU storage binding of 8.0 GB, more than this GPU (Test GPU) allows (1.0 GB)");

  auto buf = context::check_buffer(ctx, {1, 3 * GiB, 1}, "Laying out");
  ASSERT_FALSE(buf);
  EXPECT_EQ(buf.error().message(), "Laying out needs a GPU buffer of 3.0 GB, more than this GPU (Test GPU) allows (2.0 GB)");
}

TEST(GpuEvents, KeepsSixteenErrorsAndLogsEveryOne) {
  LogCapture log(log::Level::Error);
  GpuEvents ev;
  // Seventeen errors, e0 to e16, are one more than the list keeps, and the out-of-memory error
  // comes on top. All 18 reach the log, but the stored list stops at e15: the oldest errors are
  // kept and later ones dropped.
  for (int i = 0; i < 17; ++i) context::on_gpu_error(ev, platform::ErrorFilter::Validation, "e" + std::to_string(i));
  context::on_gpu_error(ev, platform::ErrorFilter::OutOfMemory, "no room");
  EXPECT_EQ(log.lines.size(), 18u);
  EXPECT_EQ(log.lines[16], "zorva_gpu::context GPU error: e16");
  EXPECT_EQ(log.lines[17], "zorva_gpu::context GPU error: the GPU is out of memory (no room)");
  auto taken = context::take_errors(ev);
  ASSERT_EQ(taken.size(), 16u);
  EXPECT_EQ(taken[15], "e15");
  // Taking the errors empties the list, which makes room again, so the next error is stored.
  // Out-of-memory errors get a readable prefix, while validation messages pass through as they
  // are.
  EXPECT_TRUE(context::take_errors(ev).empty());
  context::on_gpu_error(ev, platform::ErrorFilter::OutOfMemory, "no room");
  EXPECT_EQ(context::take_errors(ev), std::vector<std::string>{"the GPU is out of memory (no room)"});
}

TEST(GpuEvents, DeviceLossIsRecordedOnceAndStays) {
  LogCapture log(log::Level::Error);
  GpuEvents ev;
  // A device that was destroyed on purpose is not a loss: nothing is stored and nothing is logged.
  context::on_device_lost(ev, platform::LostReason::Destroyed, "released");
  EXPECT_FALSE(context::device_lost(ev).has_value());
  EXPECT_TRUE(log.lines.empty());
  // An empty message falls back to the name of the reason. A later report that has a message
  // replaces it, as the next check shows.
  context::on_device_lost(ev, platform::LostReason::Unknown, "");
  EXPECT_EQ(context::device_lost(ev), "Unknown");
  context::on_device_lost(ev, platform::LostReason::Unknown, "driver reset");
  EXPECT_EQ(context::device_lost(ev), "driver reset");
  // Read a second time on purpose: unlike take_errors, device_lost does not clear what it returns.
  EXPECT_EQ(context::device_lost(ev), "driver reset");
  EXPECT_EQ(log.lines.back(), "zorva_gpu::context GPU device lost (Unknown): driver reset");
}

TEST(NoGpu, AMachineWithoutAVulkanDriverGetsAnErrorNotACrash) {
  // Both variables are set because Vulkan loaders differ in which one they read. The path does not
  // exist, so no driver can be found even where one is installed.
  EnvVar files("VK_DRIVER_FILES", "/nonexistent/zorva-no-driver.json");
  EnvVar icds("VK_ICD_FILENAMES", "/nonexistent/zorva-no-driver.json");
  // Depending on the loader, the instance or the adapter request is what fails.
  auto inst = context::create_instance();
  // A failed instance is turned into the same result type as a failed context, so the checks below
  // cover both ways of failing.
  auto ctx = inst ? context::create_for_app(*inst) : DatasetResult<GpuContext>(fail(inst.error()));
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().kind(), DatasetError::Kind::Unsupported);
  EXPECT_TRUE(ctx.error().text().starts_with("unsupported: no GPU adapter: ")) << ctx.error().text();
}

// The device request of a process out of threads ends, saying that the limit on threads is
// why, and the context that was not made leaves nothing for the process's exit to wait for.
void expect_refused_for_threads() {
  auto inst = context::create_instance();
  ASSERT_TRUE(inst) << inst.error().text();
  auto ctx = context::create_for_app(*inst);
  // Called before the first assertion on ctx, since a failing ASSERT would return and skip it.
  testkit::pin_driver_libraries();
  ASSERT_FALSE(ctx);
  const std::string text = ctx.error().text();
  // The text has to name the step that failed, the thread that could not start and the shell
  // limits to look at, so that a user can act on it.
  EXPECT_TRUE(text.starts_with("unsupported: request_device failed: ")) << text;
  EXPECT_NE(text.find("could not start a thread (GPU driver): "), std::string::npos) << text;
  EXPECT_NE(text.find("(ulimit -u, ulimit -v)"), std::string::npos) << text;
}

// No thread at all: the driver refuses the device.
TEST(RefusedThreads, ADeviceWithoutThreadsIsRefusedNamingTheLimit) {
  // Only the process for which this returns true goes on to the check; for any other the test ends
  // here.
  if (!testkit::in_child_refusing_threads()) return;
  expect_refused_for_threads();
}

// A few of the driver's threads: the software driver makes the device, and then never
// finishes a draw, waiting for its threads that did not start.
TEST(RefusedThreads, ADeviceWithSomeOfItsThreadsIsRefusedNamingTheLimit) {
  std::string skip;
  // False has two meanings here: with a text in skip the test could not be run and is reported as
  // skipped, and without one there is nothing left to do in this process.
  if (!testkit::in_child_with_thread_limit(4, skip)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  // The software driver's drawing threads (as many again for compute), far more than the
  // limit leaves on any machine.
  ::setenv("LP_NUM_THREADS", "8", 1);
  // The thread count above is set before the instance exists, so the driver finds it when it
  // starts.
  auto inst = context::create_instance();
  ASSERT_TRUE(inst) << inst.error().text();
  auto adapter = inst->request_adapter({});
  ASSERT_TRUE(adapter) << adapter.error().message;
  // The thread count is a setting of the software driver. On any other adapter it changes nothing,
  // so the limit of 4 would prove nothing and the test is skipped.
  if (adapter->info().device_type != platform::DeviceType::Cpu) GTEST_SKIP() << "the adapter is not the software one";
  expect_refused_for_threads();
}

class ContextTest : public GpuTest {};

TEST_F(ContextTest, ReportDescribesTheAdapterAndTheGrantedLimits) {
  const GpuReport& r = *ctx_.report;
  EXPECT_EQ(r.backend, "Vulkan");
  EXPECT_FALSE(r.adapter_name.empty());
  const platform::Limits& a = ctx_.adapter.limits();
  const GpuLimits& g = r.granted_limits;
  // A granted limit is the smaller of what the adapter offers and what the program asks for. An
  // adapter with 4 GiB buffers is granted 2 GiB, and one with 1 GiB keeps 1 GiB.
  EXPECT_EQ(g.max_buffer_size, std::min<std::uint64_t>(a.max_buffer_size, 2 * GiB));
  EXPECT_EQ(g.max_storage_buffer_binding_size, std::min<std::uint64_t>(a.max_storage_buffer_binding_size, GiB));
  EXPECT_EQ(g.max_storage_buffers_per_shader_stage, std::min(a.max_storage_buffers_per_shader_stage, 16u));
  // No minimum is taken here, because every Vulkan device supports at least 65535 workgroups per
  // dimension. The same goes for the 4 bind groups below, and an offset alignment of 256 is the
  // strictest a Vulkan device may ask for.
  EXPECT_EQ(g.max_compute_workgroups_per_dimension, 65535u);
  EXPECT_EQ(g.max_compute_invocations_per_workgroup, std::min(a.max_compute_invocations_per_workgroup, 256u));
  EXPECT_EQ(g.max_compute_workgroup_storage_size, std::min(a.max_compute_workgroup_storage_size, 32768u));
  EXPECT_EQ(g.max_texture_dimension_2d, std::min(a.max_texture_dimension_2d, 16384u));
  EXPECT_EQ(g.min_storage_buffer_offset_alignment, 256u);
  EXPECT_EQ(g.max_bind_groups, 4u);
  EXPECT_EQ(r.adapter_limits, GpuLimits::of(a));
  EXPECT_EQ(r.timestamp_query, ctx_.adapter.has_feature(platform::Feature::TimestampQuery));
  // Large points are enabled wherever the adapter has them, with its largest side.
  const auto& on = ctx_.device.features();
  const bool large = std::find(on.begin(), on.end(), platform::Feature::LargePoints) != on.end();
  EXPECT_EQ(large, ctx_.adapter.has_feature(platform::Feature::LargePoints));
  EXPECT_EQ(ctx_.device.limits().max_point_size, large ? a.max_point_size : 1u);
  // Ties the feature to the limit in both directions: an adapter without large points must report
  // a largest size of 1, and one with them must report more.
  EXPECT_EQ(a.max_point_size > 1, large);
  for (const std::string& f : r.features)
    for (char c : f) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << f;
  if (ctx_.adapter.info().device_type == platform::DeviceType::Cpu) {
    EXPECT_EQ(r.device_type, "Cpu");
  }
}

TEST_F(ContextTest, ReportJsonKeepsTheFieldOrderAndReadsBack) {
  const std::string text = json::to_compact(*ctx_.report);
  const char* keys[] = {"\"adapter_name\"", "\"backend\"", "\"device_type\"", "\"driver\"",
                        "\"driver_info\"", "\"adapter_limits\"", "\"granted_limits\"",
                        "\"timestamp_query\"", "\"subgroups\"", "\"features\"", "\"memory_budget\""};
  std::size_t at = 0;
  // Each search starts where the last key was found, so a key that moved ahead of its predecessor
  // is no longer found and the test fails. This checks the order without fixing the values in
  // between.
  for (const char* k : keys) {
    std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in " << text;
    at = found;
  }
  EXPECT_NE(text.find("\"backend\":\"Vulkan\""), std::string::npos);
  // The brace directly before the name shows that max_buffer_size is the first field of a limits
  // object.
  EXPECT_NE(text.find("{\"max_buffer_size\":"), std::string::npos);
  auto back = json::from_text<GpuReport>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->granted_limits, ctx_.report->granted_limits);
  EXPECT_EQ(back->memory_budget, ctx_.report->memory_budget);
  EXPECT_EQ(back->features, ctx_.report->features);
}

TEST_F(ContextTest, CreateLogsTheBudgetAndDroppingTheDeviceIsNoLoss) {
  LogCapture log(log::Level::Info);
  // Must be set before the context is created, because the budget is worked out then.
  EnvVar env("ZORVA_GPU_MEMORY_MB", "512");
  std::shared_ptr<GpuEvents> events;
  {
    auto c = context::create(ctx_.instance, ctx_.adapter);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->report->memory_budget, (GpuBudget{536870912, "set by ZORVA_GPU_MEMORY_MB", true}));
    // The events are shared, so this copy outlives the context, which ends with the block. That
    // lets the test see whether letting go of the device was recorded as a loss.
    events = c->events;
  }
  // Exactly one line: creation logs the budget, and the release of the device adds nothing.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "zorva_gpu::context GPU memory budget: 512 MB (set by ZORVA_GPU_MEMORY_MB)");
  EXPECT_FALSE(context::device_lost(*events).has_value());
}

TEST_F(ContextTest, SubmissionsFromSeveralThreadsAndSurfaceConfigurationInterleaveSafely) {
  const auto& k = testkit::shared_kernels();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Every thread has its own buffer and encoder; the context and the kernels are what they
      // share. A failed step returns early instead of asserting, and shows up as a count below 4 *
      // 10 = 40 at the end.
      for (int i = 0; i < 10; ++i) {
        std::vector<std::uint32_t> v(1000, static_cast<std::uint32_t>(t + 1));
        auto b = ctx_.device.create_buffer_init("t", platform::usage::Storage | platform::usage::CopySrc,
                                                std::as_bytes(std::span<const std::uint32_t>(v)));
        platform::CommandEncoder enc = ctx_.device.create_command_encoder("t");
        if (!b || !compute::exclusive_scan(k, enc, *b, 1000)) return;
        auto cb = enc.finish();
        if (!cb || !context::submit(ctx_, std::move(*cb))) return;
        auto r = compute::readback<std::uint32_t>(ctx_, *b, 1000);
        // An exclusive scan of 1000 equal values leaves 999 times the value in the last place; for
        // t = 2 that is 2997. A result mixed up between threads would not match.
        if (r && (*r)[999] == 999u * (t + 1)) ok.fetch_add(1);
      }
    });
  // The main thread takes the device lock again and again while the workers submit, in the way a
  // window does when it configures its surface.
  for (int i = 0; i < 20; ++i) with_device_lock(ctx_, [] { std::this_thread::yield(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST_F(ContextTest, SurfaceConfigurationHoldsSubmissionsBack) {
  std::atomic<bool> submitted{false};
  // Zero stands for a worker that has not started yet, so the wait below does not look up a thread
  // that is not there.
  std::atomic<pid_t> worker_id{0};
  std::thread worker;
  with_device_lock(ctx_, [&] {
    worker = std::thread([&] {
      worker_id = testkit::this_thread_id();
      platform::CommandEncoder enc = ctx_.device.create_command_encoder("held");
      auto cb = enc.finish();
      if (cb && context::submit(ctx_, std::move(*cb))) submitted.store(true);
    });
    // The worker either submits (wrongly) or comes to wait for the configuration to end.
    EXPECT_TRUE(testkit::wait_until(
        [&] { return submitted.load() || (worker_id != 0 && testkit::thread_sleeps_in_futex(worker_id)); }));
    // The lock is still held here, so the submission must not have gone through. Asking only once
    // the worker sleeps or has submitted keeps a slow start from passing as waiting.
    EXPECT_FALSE(submitted.load());
  });
  // Joined only after the lock is released. A join inside the block would never return, as the
  // worker waits for that same lock.
  worker.join();
  EXPECT_TRUE(submitted.load());
}

TEST_F(ContextTest, TheLayerRefusesInvalidRequestsWithAnError) {
  const platform::Device& d = ctx_.device;
  const std::uint64_t max = d.limits().max_buffer_size;
  // One byte above the device limit; the refusal has to arrive as an error value, not as a crash
  // in the driver.
  auto huge = d.create_buffer("huge", max + 1, platform::usage::Storage);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, platform::Error::Kind::Validation);

  const auto& k = testkit::shared_kernels();
  auto b = d.create_buffer("b", 1024, platform::usage::Storage);
  auto u = d.create_buffer("u", 16, platform::usage::Uniform);
  ASSERT_TRUE(b && u);
  const PipelineRecord& scan = k[Kernel::ScanLocal];
  struct Case {
    const char* name;
    std::vector<platform::BufferBinding> entries;
  };
  // The scan pipeline takes one uniform and two storage buffers, the shape used for the valid
  // bindings further down. In the last case the offset of 512 is a multiple of 256 and so is
  // aligned, but 512 + 1024 = 1536 runs past the 1024 bytes of the buffer.
  const Case cases[] = {
      {"too few entries", {{*u}, {*b}}},
      {"storage buffer as uniform", {{*b}, {*b}, {*b}}},
      {"uniform buffer as storage", {{*u}, {*u}, {*b}}},
      {"unaligned offset", {{*u}, {*b, 4, 16}}},
      {"range past the end", {{*u}, {*b, 512, 1024}, {*b}}},
  };
  for (const Case& c : cases) {
    auto g = compute::bind_group(k, scan, c.entries);
    EXPECT_FALSE(g.has_value()) << c.name;
  }

  // A dispatch past the per-dimension limit fails when the encoder finishes.
  platform::CommandEncoder enc = d.create_command_encoder("bad");
  const platform::BufferBinding ok[] = {{*u}, {*b}, {*b}};
  // Recording succeeds even though 70000 is above 65535. The bindings are valid, so the grid is
  // the only reason for finish to fail.
  ASSERT_TRUE(compute::dispatch(k, enc, Kernel::ScanLocal, ok, {70000, 1}));
  auto cb = enc.finish();
  ASSERT_FALSE(cb);
  EXPECT_EQ(cb.error().kind, platform::Error::Kind::Validation);
}

// A texture copied into another holds the same texels; copies the textures cannot take
// fail when the encoder finishes, not on the GPU.
TEST_F(ContextTest, TextureToTextureCopiesTexelsAndRefusesBadCopies) {
  namespace pf = platform;
  const pf::Device& d = ctx_.device;
  // Returns an empty texture when creation fails, because an ASSERT cannot be used in a function
  // that returns a value.
  auto texture = [&](std::uint32_t w, std::uint32_t h, pf::TextureFormat f, std::uint32_t use) {
    pf::TextureDesc td;
    td.label = "copy";
    td.width = w;
    td.height = h;
    td.format = f;
    td.usage = use;
    auto t = d.create_texture(td);
    EXPECT_TRUE(t);
    return t ? *t : pf::Texture{};
  };
  constexpr auto kSrc = pf::texture_usage::CopySrc | pf::texture_usage::CopyDst;
  // Four rows with a stride of 256 bytes. A row of 8 texels at 4 bytes each fills only the first
  // 32 bytes, and the rest is padding.
  std::vector<std::byte> rows(256 * 4);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::byte>(i * 7 + 3);
  auto upload = d.create_buffer_init("rows", pf::usage::CopySrc, rows);
  auto back = d.create_buffer("back", 256 * 4, pf::usage::MapRead | pf::usage::CopyDst);
  ASSERT_TRUE(upload && back);
  const pf::Texture a = texture(8, 4, pf::TextureFormat::Rgba8Unorm, kSrc);
  const pf::Texture b = texture(8, 4, pf::TextureFormat::Rgba8Unorm, kSrc);
  // The texels go from the buffer into a, from a into b and from b back to a buffer. Only b is
  // read, so the bytes can match only if the copy between the textures worked.
  pf::CommandEncoder enc = d.create_command_encoder("copy");
  enc.copy_buffer_to_texture({*upload, 0, 256, 4}, a, 0, 0, 8, 4);
  enc.copy_texture_to_texture(a, b, 8, 4);
  enc.copy_texture_to_buffer(b, 0, 0, {*back, 0, 256, 4}, 8, 4);
  auto cb = enc.finish();
  ASSERT_TRUE(cb) << cb.error().message;
  ASSERT_TRUE(context::submit(ctx_, std::move(*cb)));
  ASSERT_TRUE(ctx_.queue.wait());
  auto mapped = back->map_read();
  ASSERT_TRUE(mapped);
  // Compares just the 32 texel bytes of each row; the padding up to the stride is not part of the
  // copy.
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 32; ++x) EXPECT_EQ((*mapped)[y * 256 + x], rows[y * 256 + x]) << x << ", " << y;

  struct Case {
    const char* name;
    pf::Texture src, dst;
    std::uint32_t w, h;
  };
  // Each case changes one property of a copy that is otherwise valid: the format, the usage of
  // either side, or the size, where 8 texels do not fit a width of 4.
  const Case cases[] = {
      {"another format", a, texture(8, 4, pf::TextureFormat::Rgba16Float, kSrc), 8, 4},
      {"no copy-source usage", texture(8, 4, pf::TextureFormat::Rgba8Unorm, pf::texture_usage::CopyDst), b, 8, 4},
      {"no copy-destination usage", a, texture(8, 4, pf::TextureFormat::Rgba8Unorm, pf::texture_usage::CopySrc), 8, 4},
      {"larger than the destination", a, texture(4, 4, pf::TextureFormat::Rgba8Unorm, kSrc), 8, 4},
  };
  for (const Case& c : cases) {
    pf::CommandEncoder bad = d.create_command_encoder("bad-copy");
    bad.copy_texture_to_texture(c.src, c.dst, c.w, c.h);
    // The copy call itself reports nothing, so finish is the first place where the error can be
    // seen.
    auto r = bad.finish();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, pf::Error::Kind::Validation) << c.name;
  }
}

TEST_F(ContextTest, ValidationLayerIsLoadedAndItsMessagesReachTheEvents) {
  // Captures the error that this test provokes, so the check below can confirm that it was logged.
  LogCapture quiet(log::Level::Error);
  // Break a Vulkan rule behind the layer's back: a buffer without usage bits.
  auto& dev = *ctx_.device.impl_->shared;
  VkBufferCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  ci.size = 16;
  ci.usage = 0;
  VkBuffer buf = VK_NULL_HANDLE;
  VkResult r = vkCreateBuffer(dev.device, &ci, nullptr, &buf);
  // The validation layer reports the broken rule but need not stop the call, so the driver may
  // still hand out a buffer that has to be destroyed.
  if (r == VK_SUCCESS) vkDestroyBuffer(dev.device, buf, nullptr);
  EXPECT_GT(ctx_.instance.validation_message_count(), messages_before_);
  EXPECT_FALSE(context::take_errors(*ctx_.events).empty());
  EXPECT_FALSE(quiet.lines.empty());
  // Moves the baseline past the message provoked here, so that it does not count as a new one
  // afterwards.
  messages_before_ = ctx_.instance.validation_message_count();
}

}  // namespace
}  // namespace zorva::gpu
