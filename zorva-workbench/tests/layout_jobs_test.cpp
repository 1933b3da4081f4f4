// Computing and loading layouts on a real bundle: what is stored and made active, the
// order of two quick requests, cancelling, and the loading progress.
#include <gtest/gtest.h>

#include "job_fixture.h"
#include "workbench_fixture.h"
#include "zorva/core/progress.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using layout::meta::AlgorithmId;
using progress::JobPhase;

class LayoutJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ring;
    for (std::uint32_t i = 0; i < 30; ++i) ring.emplace_back(i, (i + 1) % 30);
    ds_ = at::build_graph(dir_ / "g.zorva", at::plain(30, false, ring));
    ASSERT_TRUE(ds_);
  }
  ComputeLayoutInput request(std::string slot, std::uint64_t generation, std::shared_ptr<LayoutOrder> order) {
    layout::LayoutParams params = layout::LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    params.slot_name = std::move(slot);
    return ComputeLayoutInput{params, ds_, generation, generation, nullptr, nullptr, std::move(order)};
  }
  JobRun compute(const ComputeLayoutInput& input, bool cancel = false) {
    return run_job("layout: Multilevel force-directed",
                   [&](const JobHandle& h, const JobSender&) { return compute_layout(input, h); }, cancel);
  }
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(LayoutJobs, ComputesStoresActivatesAndIndexes) {
  const auto run = compute(request("mine", 7, nullptr));
  const auto* ready = run.find<msg::LayoutReady>();
  ASSERT_TRUE(ready) << run.error();
  EXPECT_EQ(ready->generation, 7u);
  ASSERT_TRUE(ready->stored);
  EXPECT_EQ(ready->stored->meta.slot, "mine");
  EXPECT_EQ(ready->positions->layout_key, 7u);
  EXPECT_EQ(ready->positions->positions->size(), 30u);
  EXPECT_EQ(layout::slot::active_name(*ds_), "mine");
  EXPECT_EQ(run.handle.state->snapshot().stage, "build spatial index");
}

TEST_F(LayoutJobs, ACancelledRunStoresNothing) {
  ASSERT_TRUE(compute(request("kept", 1, nullptr)).find<msg::LayoutReady>());
  const auto run = compute(request("dropped", 2, nullptr), true);
  EXPECT_EQ(run.phase(), JobPhase::Cancelled);
  EXPECT_EQ(run.messages.size(), 1u);
  EXPECT_FALSE(layout::slot::exists(*ds_, "dropped"));
  EXPECT_EQ(layout::slot::active_name(*ds_), "kept");
}

// Two quick requests whose jobs end in the other order: both slots are stored, and the
// active one is the newer request's, the one the window shows.
TEST_F(LayoutJobs, TheNewestRequestKeepsTheActiveSlotWhateverOrderTheJobsEnd) {
  auto order = std::make_shared<LayoutOrder>();
  order->note(1);
  order->note(2);  // both started by the window before either ends
  ASSERT_TRUE(compute(request("newer", 2, order)).find<msg::LayoutReady>());
  ASSERT_TRUE(compute(request("older", 1, order)).find<msg::LayoutReady>());
  EXPECT_TRUE(layout::slot::exists(*ds_, "older"));
  EXPECT_EQ(layout::slot::active_name(*ds_), "newer");
  // In the usual order the newer one ends last and takes the pointer itself.
  ASSERT_TRUE(compute(request("third", 3, order)).find<msg::LayoutReady>());
  EXPECT_EQ(layout::slot::active_name(*ds_), "third");
  // A job noting its request when it starts is enough for a later one.
  ASSERT_TRUE(compute(request("late", 1, order)).find<msg::LayoutReady>());
  EXPECT_EQ(layout::slot::active_name(*ds_), "third");
}

// With the window's GPU context handed in, the job builds its GPU solvers (none on a
// software adapter, where the processor is faster; a small graph is declined by the force
// kernels) and lays out as without it, the user moving the view meanwhile.
class GpuLayoutJob : public testkit::GpuTest {};

TEST_F(GpuLayoutJob, LaysOutAndStoresWithTheWindowsGpuContext) {
  at::TempDir dir;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ring;
  for (std::uint32_t i = 0; i < 30; ++i) ring.emplace_back(i, (i + 1) % 30);
  auto ds = at::build_graph(dir / "g.zorva", at::plain(30, false, ring));
  ASSERT_TRUE(ds);
  for (const auto algorithm : {AlgorithmId::Multilevel, AlgorithmId::GraphNe}) {
    ComputeLayoutInput input{layout::LayoutParams::for_algorithm(algorithm), ds, 1, 1,
                             std::make_shared<const gpu::GpuContext>(testkit::shared_context()),
                             std::make_shared<std::atomic<bool>>(true)};
    const auto run = run_job("layout", [&](const JobHandle& h, const JobSender&) { return compute_layout(input, h); });
    const auto* ready = run.find<msg::LayoutReady>();
    ASSERT_TRUE(ready) << run.error();
    EXPECT_EQ(ready->positions->positions->size(), 30u);
    EXPECT_TRUE(layout::slot::exists(*ds, ready->stored->meta.slot));
  }
}

// The window's own requests: a layout computed while the user goes back to a stored slot
// is saved, but the slot shown stays the bundle's active one, wherever the job's save falls
// against the user's switch.
enum class SaveFalls { BeforeTheSwitch, WhileSwitching, AfterTheSwitch };

class LayoutRequests : public workbench::testing::WindowTest, public ::testing::WithParamInterface<SaveFalls> {
 protected:
  bool layout_job_ended() { return !jobs::any_running(state_->jobs); }
};

TEST_P(LayoutRequests, AnOvertakenLayoutJobLeavesTheShownSlotActive) {
  open(small_bundle());
  ASSERT_EQ(state_->view->layout_name, "test");
  LayoutOrder& order = *state_->view->layout_order;
  testkit::Gate may_save;
  order.before_saving = [&] { EXPECT_TRUE(may_save.wait()); };
  if (GetParam() == SaveFalls::WhileSwitching)
    order.switching = [&] {
      may_save.open();
      EXPECT_TRUE(testkit::wait_until([&] { return layout_job_ended(); }));
    };
  state::start_layout_job(*state_, layout::LayoutParams::for_algorithm(AlgorithmId::Multilevel));
  if (GetParam() == SaveFalls::BeforeTheSwitch) {
    may_save.open();
    ASSERT_TRUE(testkit::wait_until([&] { return layout_job_ended(); }));
  }
  ASSERT_TRUE(state::activate_layout(*state_, "test"));
  may_save.open();
  settle();
  order.before_saving = order.switching = nullptr;
  const auto& v = *state_->view;
  EXPECT_EQ(v.layout_name, "test");
  EXPECT_EQ(layout::slot::active_name(*v.dataset), "test");
  EXPECT_TRUE(layout::slot::exists(*v.dataset, "multilevel")) << "the overtaken layout is still stored";
}

std::string order_name(const ::testing::TestParamInfo<SaveFalls>& info) {
  switch (info.param) {
    case SaveFalls::BeforeTheSwitch: return "BeforeTheSwitch";
    case SaveFalls::WhileSwitching: return "WhileSwitching";
    case SaveFalls::AfterTheSwitch: return "AfterTheSwitch";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Orders, LayoutRequests,
                         ::testing::Values(SaveFalls::BeforeTheSwitch, SaveFalls::WhileSwitching,
                                           SaveFalls::AfterTheSwitch),
                         order_name);

TEST_F(LayoutJobs, LoadsASlotCountingToAThousandOrFailsWithTheStoresSentence) {
  ASSERT_TRUE(compute(request("stored", 1, nullptr)).find<msg::LayoutReady>());
  const auto load = [&](std::string slot) {
    return run_job("load layout", [&, slot](const JobHandle& h, const JobSender&) {
      return load_layout(LoadLayoutInput{slot, ds_, 11, 12}, h);
    });
  };
  const auto run = load("stored");
  const auto* ready = run.find<msg::LayoutReady>();
  ASSERT_TRUE(ready) << run.error();
  EXPECT_EQ(ready->generation, 12u);
  EXPECT_EQ(ready->positions->layout_key, 11u);
  EXPECT_EQ(ready->stored->meta.slot, "stored");
  const auto snap = run.handle.state->snapshot();
  EXPECT_EQ(snap.stage, "build spatial index");
  EXPECT_EQ(snap.total, 1000u);
  EXPECT_EQ(snap.done, 1000u);

  const auto missing = load("absent");
  EXPECT_EQ(missing.phase(), JobPhase::Failed);
  EXPECT_TRUE(missing.error().starts_with("load layout: ")) << missing.error();
}

}  // namespace
}  // namespace zorva::workbench::jobs
