// The window's host interface before any dataset is open, and the writer-lock texts.
#include <gtest/gtest.h>

#include "agent/host.h"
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

TEST(WindowHost, WriterLockTexts) {
  EXPECT_EQ(agent::writer_lock_text(std::monostate{}), "-");
  EXPECT_EQ(agent::writer_lock_text(agent::LockFailed{"busy"}), "unavailable (busy)");
}

}  // namespace
}  // namespace zorva::app
