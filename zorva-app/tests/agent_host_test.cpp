// The window's host interface before any dataset is open, the facts it reads from the main
// window (the user changing the view, the presented frame), and the writer-lock texts.
#include <gtest/gtest.h>

#include "agent/host.h"
#include "panels_fixture.h"
#include "window/ui_state.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app {
namespace {

TEST(WindowHost, WithoutADatasetAnswersEmpty) {
  auto state = workbench::state::make_window_state();
  agent::Access access;
  agent::WindowHost host(*state, access);
  EXPECT_EQ(host.host_kind(), "desktop");
  EXPECT_FALSE(host.dataset());
  EXPECT_FALSE(host.positions());
  EXPECT_FALSE(host.describe_view());
  EXPECT_FALSE(host.camera());
  EXPECT_TRUE(host.layout_slots().empty());
  EXPECT_FALSE(host.view_changed());
  EXPECT_FALSE(host.view_changed());
  EXPECT_EQ(host.readiness(), zorva::agent::Readiness{});
  EXPECT_EQ(host.display_nodes().error().message, "no dataset is open");
  EXPECT_EQ(host.frame_view({0, 0, 1, 1}, 0.1).error(), "no dataset is open");
  EXPECT_EQ(host.save_view("v").error(), "no dataset is open");
  EXPECT_EQ(host.undo().error(), "nothing to undo");
  EXPECT_FALSE(host.holds_writer_lock());
  host.notify("Agent framed the view");
  ASSERT_FALSE(state->notices.empty());
  EXPECT_EQ(state->notices.back().text, "Agent framed the view");
  EXPECT_FALSE(state->notices.back().is_error);
  EXPECT_FALSE(agent::attach_dataset(access, *state));  // no service yet
}

class HostFacts : public testing::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    env_.set("ZORVA_AGENT_DIR", (dir_.path() / "agent").string());
    env_.set("ZORVA_AGENT_RUNTIME_DIR", (dir_.path() / "run").string());
  }
  testkit::EnvGuard env_;
  agent::Access access_;
};

TEST_F(HostFacts, ALassoOrAMovingCameraIsTheUserChangingTheView) {
  open_graph(true);
  settle();
  agent::WindowHost host(*state_, access_);
  ui::WindowUi u;
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::optional<ui::Lasso> lasso;
    std::chrono::steady_clock::time_point busy_until;
    bool changing;
  };
  const Case cases[] = {
      {"idle", std::nullopt, now - std::chrono::seconds(1), false},
      {"lasso being drawn", ui::Lasso{1, {{10, 10}, {20, 10}}}, now - std::chrono::seconds(1), true},
      {"camera moved just now", std::nullopt, now + std::chrono::minutes(1), true},
  };
  EXPECT_FALSE(host.user_is_changing_view());  // no main window known
  access_.ui = &u;
  for (const auto& c : cases) {
    u.lasso = c.lasso;
    u.view_busy_until = c.busy_until;
    EXPECT_EQ(host.user_is_changing_view(), c.changing) << c.name;
  }
}

TEST_F(HostFacts, WindowPresentedFollowsTheLastPresentedRevision) {
  open_graph(true);
  settle();
  access_.profile = control::profiles::default_profile("desktop");
  access_.service = std::make_unique<control::service::Service>(*access_.profile, [] {});
  agent::WindowHost host(*state_, access_);
  agent::frame_presented(access_);  // before a session: nothing to show
  EXPECT_FALSE(access_.presented_revision);
  access_.service->sync_session(host);
  ASSERT_TRUE(access_.service->session);
  EXPECT_FALSE(host.readiness().window_presented);
  agent::frame_presented(access_);
  EXPECT_TRUE(host.readiness().window_presented);
  ++access_.service->session->view_revision;  // an agent's edit, not drawn yet
  EXPECT_FALSE(host.readiness().window_presented);
  agent::frame_presented(access_);
  EXPECT_TRUE(host.readiness().window_presented);
  // During a request the service is lent out of the access record.
  auto lent = std::move(access_.service);
  EXPECT_FALSE(host.readiness().window_presented);
  access_.service = std::move(lent);
  EXPECT_TRUE(host.readiness().window_presented);
  access_.service.reset();
}

// A save is judged by its own write: saving a name again succeeds although the file exists
// already, and a write that fails is a failure even when an older file of that name stands.
TEST_F(HostFacts, SavingAViewReportsItsOwnWrite) {
  open_graph(true);
  settle();
  agent::WindowHost host(*state_, access_);
  const auto views = state_->view->dataset->path / "views";
  auto first = host.save_view("v1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, views / "v1.json");
  EXPECT_TRUE(std::filesystem::is_regular_file(*first));
  // Within the same second as the first save: a modification time could not tell them apart.
  EXPECT_TRUE(host.save_view("v1"));
  // A folder where the file should go: the write fails whatever stands beside it.
  std::filesystem::create_directories(views / "v2.json");
  auto blocked = host.save_view("v2");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error(), "the view was not written (see the app's messages)") << blocked.error();
  EXPECT_FALSE(blocked.error().starts_with("save view: ")) << blocked.error();
  // Eight notices already shown: the newest replaces the oldest, and is still read.
  for (int i = 0; i < 8; ++i) host.notify("filler");
  EXPECT_TRUE(host.save_view("v3"));
  EXPECT_FALSE(host.save_view("v2"));
}

TEST(WindowHost, WriterLockTexts) {
  EXPECT_EQ(agent::writer_lock_text(std::monostate{}), "-");
  EXPECT_EQ(agent::writer_lock_text(agent::LockFailed{"busy"}), "unavailable (busy)");
}

}  // namespace
}  // namespace zorva::app
