// The window's host interface before any dataset is open, the facts it reads from the main
// window (the user changing the view, the presented frame), the view operations agents use
// (patches as undo steps, undo, framing, saving, replay lines) and the writer-lock texts.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "agent/access.h"
#include "agent/host.h"
#include "panels_fixture.h"
#include "service_calls.h"
#include "ui/window_ui.h"
#include "zorva/base/channel.h"
#include "zorva/base/json.h"
#include "zorva/control/service/service.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/scene/scene.h"
#include "zorva/script/command.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::agent_host_test {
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
    env_.set("ZORVA_AGENT_RUNTIME_DIR", runtime_.path().string());
  }
  // The history's first view, as the window's idle step records it.
  void record_first_view() { workbench::session::tick(*state_); }
  // The host over the open window once it has settled and recorded its first view.
  agent::WindowHost recorded_host() {
    settle();
    record_first_view();
    return agent::WindowHost(*state_, access_);
  }

  testkit::TempDir runtime_{"zorva-agent-run", testkit::kForSockets};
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
      {"lasso being drawn", ui::Lasso{script::SetOp::Add, {{10, 10}, {20, 10}}}, now - std::chrono::seconds(1), true},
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

// A saved layout that cannot be read does not leave an agent waiting: the window computes
// one in its place, and the scene and the mapping come ready as for a bundle without any.
TEST_F(HostFacts, ADamagedSavedLayoutComesReady) {
  open_graph(true);
  const auto bundle = state_->view->dataset->path;
  state_->view.reset();
  std::filesystem::resize_file(bundle / "derived" / "layout" / "multilevel" / "positions.f32", 10);
  open(bundle);
  settle();
  agent::WindowHost host(*state_, access_);
  const auto r = host.readiness();
  EXPECT_TRUE(r.state_committed);
  EXPECT_TRUE(r.scene_ready);
  EXPECT_TRUE(r.mapping_ready);
  EXPECT_TRUE(host.camera());
  ASSERT_TRUE(state_->view->fallback_error);
  EXPECT_NE(state_->view->fallback_error->find("positions.f32"), std::string::npos) << *state_->view->fallback_error;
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
  EXPECT_EQ(blocked.error(), "the view was not written (see the app's messages)");
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_TRUE(state_->notices.back().is_error);  // the reason, for the user
  EXPECT_TRUE(state_->notices.back().text.starts_with("save view: ")) << state_->notices.back().text;
  // Eight notices already shown: the newest replaces the oldest, and is still read.
  for (int i = 0; i < 8; ++i) host.notify("filler");
  EXPECT_TRUE(host.save_view("v3"));
  EXPECT_FALSE(host.save_view("v2"));
}

// A patch is one undo step or nothing: the lines say what changed, a command whose effect
// is in place adds none, and a failure rolls the earlier commands back without a trace.
TEST_F(HostFacts, AppliedCommandsAreOneUndoStepOrNone) {
  open_graph(true);
  auto host = recorded_host();
  namespace cmd = script::cmd;
  const float px = state_->view->style.base_node_px;
  const auto depth = host.undo_depth();
  const auto steps = state_->session.steps.size();

  const script::ScriptCommand refused = cmd::Select{"no-such-node"};
  const std::vector<script::ScriptCommand> failing = {cmd::NodePx{px + 3}, refused, cmd::EdgeWidth{2}};
  auto failed = host.apply_commands(failing, "three");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(script::format_command(refused) + ": ")) << failed.error();
  EXPECT_EQ(state_->view->style.base_node_px, px);  // the first command's effect is gone
  EXPECT_EQ(host.undo_depth(), depth);
  EXPECT_EQ(state_->session.steps.size(), steps);
  settle();

  const std::vector<script::ScriptCommand> bigger = {cmd::NodePx{px + 3}};
  auto applied = host.apply_commands(bigger, "bigger");
  ASSERT_TRUE(applied) << applied.error();
  // Nothing of it waits for a job, whatever other workers have said meanwhile (the packet
  // of the new size, say).
  state_->jobs.sender.send(workbench::jobs::JobMessage{workbench::jobs::msg::Info{"elsewhere"}});
  EXPECT_FALSE(host.edit_landing());
  const auto lines = host.finish_edit();
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines->diff, std::vector<std::string>{script::format_command(bigger[0])});
  EXPECT_TRUE(lines->step);
  EXPECT_EQ(host.undo_depth(), depth + 1);
  EXPECT_GT(state_->session.steps.size(), steps);

  auto again = host.apply_commands(bigger, "bigger");
  ASSERT_TRUE(again) << again.error();
  const auto same = host.finish_edit();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->diff, std::vector<std::string>{});
  EXPECT_FALSE(same->step);
  EXPECT_EQ(host.undo_depth(), depth + 1);

  // The replay lines rebuild the view from the default one; the camera is never among them.
  const auto replay = host.view_script();
  EXPECT_NE(std::find(replay.begin(), replay.end(), lines->diff.front()), replay.end());
  state_->view->camera.center[0] += 3;
  EXPECT_EQ(host.view_script(), replay);
}

// A step whose effect a job lands (a path search, a layout load) stays open until the
// window has applied the job's result; closed, it is one undo step whose lines name that
// effect, and undoing it restores the view before it.
TEST_F(HostFacts, AStepClosesOnceItsJobsHaveLanded) {
  open_graph(true);
  workbench::testing::save_slot(*state_->view->dataset, "other", workbench::testing::circle_positions(6));
  auto host = recorded_host();
  namespace cmd = script::cmd;
  const float px = state_->view->style.base_node_px;
  const struct {
    const char* name;
    std::vector<script::ScriptCommand> commands;
    std::string line;
  } cases[] = {
      {"a path", {cmd::NodePx{px + 2}, cmd::Path{"0", "2"}}, "path 0 2"},
      {"a layout", {cmd::Layout{"other"}}, "layout other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto depth = host.undo_depth();
    const auto before = workbench::state::snapshot(*state_);
    ASSERT_TRUE(host.apply_commands(c.commands, c.name));
    EXPECT_TRUE(host.edit_landing());
    EXPECT_TRUE(agent::edit_open(access_));
    settle();
    EXPECT_FALSE(host.edit_landing());
    // What other workers say once the step's jobs are seen to have landed does not hold it open.
    state_->jobs.sender.send(workbench::jobs::JobMessage{workbench::jobs::msg::Info{"elsewhere"}});
    EXPECT_FALSE(host.edit_landing());
    const auto lines = host.finish_edit();
    EXPECT_FALSE(agent::edit_open(access_));
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_NE(std::find(lines->diff.begin(), lines->diff.end(), c.line), lines->diff.end())
        << fmt::format("{}", fmt::join(lines->diff, "; "));
    EXPECT_TRUE(lines->step);
    EXPECT_EQ(host.undo_depth(), depth + 1);
    workbench::session::tick(*state_);  // the window's own history finds nothing more to record
    EXPECT_EQ(host.undo_depth(), depth + 1);

    ASSERT_TRUE(host.undo());
    settle();
    EXPECT_FALSE(host.edit_landing());
    (void)host.finish_edit();
    EXPECT_TRUE(workbench::state::snapshot(*state_) == before);
    EXPECT_EQ(host.undo_depth(), depth);
  }
}

// A step one of whose commands does not take once its jobs have run closes with what
// happened, as "{script line}: {what}", and the view is as it was before the step: no undo
// step and no session step. A filter value its job refuses, an operator the property does
// not take, a path that is not there, a job of the step cancelled; a layout that cannot be
// made active is refused at once.
TEST_F(HostFacts, AStepWhoseCommandDoesNotTakeGoesBackWhole) {
  using K = store::schema::PropType::Kind;
  // 0 -> 1 -> 2 -> 0 and 3 -> 4 -> 5: nothing leads to 3.
  auto g = testkit::plain(6, true, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}});
  testkit::TestNodeProp followers{"followers", store::schema::PropType::of(K::I64), {}};
  testkit::TestNodeProp suspended{"suspended", store::schema::PropType::of(K::Bool), {}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    followers.cells.push_back(store::props::PropValue::i64(10 * i));
    suspended.cells.push_back(store::props::PropValue::boolean(i % 2 == 0));
  }
  g.node_props = {std::move(followers), std::move(suspended)};
  const auto bundle = dir_.path() / "f.zorva";
  auto ds = testkit::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(6));
  workbench::testing::save_slot(*ds, "broken", workbench::testing::circle_positions(6));
  std::filesystem::resize_file(bundle / "derived" / "layout" / "broken" / "positions.f32", 60);
  open(bundle);
  auto host = recorded_host();
  namespace cmd = script::cmd;
  const float px = state_->view->style.base_node_px;
  const script::ScriptCommand bigger = cmd::NodePx{px + 2};
  const script::ScriptCommand clear = cmd::Clear{script::ClearTarget::Filters};
  // A filter condition its property cannot take is refused as the batch is applied; what
  // only its jobs find (no path) when the step lands.
  const struct {
    const char* name;
    std::vector<script::ScriptCommand> commands;
    std::string said;
    bool at_once;
  } cases[] = {
      {"a value the filter refuses",
       {bigger, clear, cmd::Filter{"followers", ">", "abc"}},
       "filter followers > abc: validation error: `abc` is not a valid int64 for this comparison", true},
      {"an operator the property does not take",
       {clear, cmd::Filter{"followers", "contains", "1"}},
       "filter followers contains 1: validation error: `contains` applies to text properties", true},
      {"not a boolean", {clear, cmd::Filter{"suspended", "=", "maybe"}},
       "filter suspended = maybe: validation error: `maybe` is not a valid boolean for this comparison", true},
      {"the second of two filters", {clear, cmd::Filter{"followers", ">", "5"}, cmd::Filter{"suspended", "=", "maybe"}},
       "filter suspended = maybe: validation error: `maybe` is not a valid boolean for this comparison", true},
      {"no path between the two", {bigger, cmd::Path{"0", "3"}}, "path 0 3: no directed path from `0` to `3`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = workbench::state::snapshot(*state_);
    const auto depth = host.undo_depth();
    const auto steps = state_->session.steps.size();
    if (c.at_once) {
      const auto applied = host.apply_commands(c.commands, c.name);
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), c.said);
    } else {
      ASSERT_TRUE(host.apply_commands(c.commands, c.name));
      settle();
      EXPECT_FALSE(host.edit_landing());
      const auto closed = host.finish_edit();
      ASSERT_FALSE(closed) << fmt::format("{}", fmt::join(closed->diff, "; "));
      EXPECT_EQ(closed.error(), c.said);
    }
    EXPECT_FALSE(agent::edit_open(access_));
    settle();
    EXPECT_TRUE(workbench::state::snapshot(*state_) == before);
    EXPECT_EQ(host.undo_depth(), depth);
    EXPECT_EQ(state_->session.steps.size(), steps);
    workbench::session::tick(*state_);  // nor does the window's own history find a change
    EXPECT_EQ(host.undo_depth(), depth);
    // The display shows what it showed: its filters evaluated again, nothing left pending.
    EXPECT_TRUE(host.readiness().mask_ready);
    EXPECT_TRUE(host.display_nodes());
  }

  // A job of the step that is stopped (from the Jobs section, say).
  {
    const auto before = workbench::state::snapshot(*state_);
    ASSERT_TRUE(host.apply_commands(std::vector<script::ScriptCommand>{cmd::Path{"0", "2"}}, "path"));
    ASSERT_TRUE(access_.edit);
    state_->jobs.applying = access_.edit->origins.front();
    workbench::jobs::spawn(state_->jobs, "load layout",
                           [](const workbench::jobs::JobHandle&, const workbench::jobs::JobSender&)
                               -> DatasetResult<workbench::jobs::JobMessage> { return fail(DatasetError::cancelled()); });
    state_->jobs.applying = nullptr;
    settle();
    EXPECT_FALSE(host.edit_landing());
    const auto closed = host.finish_edit();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "path 0 2: load layout was cancelled");
    settle();
    EXPECT_TRUE(workbench::state::snapshot(*state_) == before);
  }

  // A slot whose positions cannot be read is not made active: the dispatcher says so.
  const auto active = layout::slot::active_name(*state_->view->dataset);
  const auto refused = host.apply_commands(std::vector<script::ScriptCommand>{cmd::Layout{"broken"}}, "broken");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("layout broken: activate layout: format error: ")) << refused.error();
  EXPECT_FALSE(agent::edit_open(access_));
  EXPECT_EQ(layout::slot::active_name(*state_->view->dataset), active);
}

// A job of the step that ends at once is the step's however soon the window's list lets it
// go: six of the user's jobs that end after it push it out of the list before the step
// looks, and the step still closes with how it ended.
TEST_F(HostFacts, AStepKnowsHowItsJobsEndedOnceTheListHasLetThemGo) {
  open_graph(true);
  auto host = recorded_host();
  using workbench::jobs::JobHandle;
  using workbench::jobs::JobMessage;
  using workbench::jobs::JobSender;
  const struct {
    const char* name;
    bool under_a_job;  // started while applying what a job of the step sent, or by the command
    DatasetError error;
    std::string said;
  } cases[] = {
      {"failed, started by the command", false, DatasetError::other("the slot is gone"),
       "path 0 2: check: the slot is gone"},
      {"cancelled, started by a result of the step", true, DatasetError::cancelled(), "path 0 2: check was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = workbench::state::snapshot(*state_);
    ASSERT_TRUE(host.apply_commands(std::vector<script::ScriptCommand>{script::cmd::Path{"0", "2"}}, "path"));
    ASSERT_TRUE(access_.edit);
    ASSERT_FALSE(access_.edit->jobs->jobs.empty());  // the path search
    state_->jobs.applying = c.under_a_job ? std::shared_ptr<const void>(access_.edit->jobs->jobs.front().handle.state)
                                          : access_.edit->origins.front();
    workbench::jobs::spawn(state_->jobs, "check",
                           [&c](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { return fail(c.error); });
    state_->jobs.applying = nullptr;
    for (int i = 0; i < 6; ++i) {
      workbench::jobs::spawn(state_->jobs, "user's job", [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
        return JobMessage{workbench::jobs::msg::Info{""}};
      });
    }
    settle();
    ASSERT_TRUE(std::none_of(state_->jobs.handles.begin(), state_->jobs.handles.end(),
                             [](const JobHandle& h) { return h.state->snapshot().label == "check"; }));
    EXPECT_FALSE(host.edit_landing());
    const auto closed = host.finish_edit();
    ASSERT_FALSE(closed) << fmt::format("{}", fmt::join(closed->diff, "; "));
    EXPECT_EQ(closed.error(), c.said);
    settle();
    EXPECT_TRUE(workbench::state::snapshot(*state_) == before);
  }
}

// Only what the step started holds it open: a job the user starts meanwhile, however long,
// neither holds it nor is part of it, while what applying the step's own results starts (a
// loaded layout's style) is.
TEST_F(HostFacts, AJobTheStepDidNotStartDoesNotHoldIt) {
  open_graph(true);
  workbench::testing::save_slot(*state_->view->dataset, "other", workbench::testing::circle_positions(6));
  auto host = recorded_host();
  ASSERT_TRUE(host.apply_commands(std::vector<script::ScriptCommand>{script::cmd::Layout{"other"}}, "other"));
  EXPECT_TRUE(host.edit_landing());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto user = workbench::jobs::spawn(
      state_->jobs, "user's job",
      [released](const workbench::jobs::JobHandle&,
                 const workbench::jobs::JobSender&) -> DatasetResult<workbench::jobs::JobMessage> {
        released.wait();
        return workbench::jobs::JobMessage{workbench::jobs::msg::Info{"the user's job is done"}};
      });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host.edit_landing() && std::chrono::steady_clock::now() < limit) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(host.edit_landing()) << "the step waits for the user's job";
  EXPECT_TRUE(zorva::progress::is_active(user.state->snapshot().phase));
  // What the step's load started has landed with it: the style of the layout it shows.
  ASSERT_TRUE(state_->view->style_result);
  EXPECT_EQ(state_->view->style_result->style_generation, state_->view->style_generation);
  EXPECT_FALSE(state_->view->style_pending);
  const auto lines = host.finish_edit();
  release.set_value();
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_NE(std::find(lines->diff.begin(), lines->diff.end(), "layout other"), lines->diff.end())
      << fmt::format("{}", fmt::join(lines->diff, "; "));
  settle();
}

// The agent's requests answered by the service with the window as its host, the window's
// jobs landing between its turns as the window's frames land them.
class AgentTurns : public HostFacts {
 protected:
  void SetUp() override {
    HostFacts::SetUp();
    agent_.start();
  }
  void TearDown() override {
    agent_.stop();
    HostFacts::TearDown();
  }
  channel::Receiver<json::Value> ask(const std::string& tool, json::Value args) { return agent_.ask(tool, std::move(args)); }
  json::Value answer(channel::Receiver<json::Value>& rx) { return agent_.answer(rx); }
  json::Value call(const std::string& tool, json::Value args) { return agent_.call(tool, std::move(args)); }
  std::string session() const { return agent_.session(); }
  std::uint64_t revision() const { return agent_.revision(); }
  // The arguments of an edit that sets the node size and focuses the path from 0 to 2, whose
  // search holds the edit open until it lands.
  json::Value path_edit(const std::string& operation, std::uint64_t rev, float node_px) const {
    return json::Value::object(
        {{"session_id", session()},
         {"operation_id", operation},
         {"expected_view_revision", rev},
         {"patch", json::Value::object(
                       {{"node_px", node_px},
                        {"focus", json::Value::object({{"kind", "path"}, {"from", "0"}, {"to", "2"}})}})}});
  }
  // The arguments of the undo of the agent's transaction `txn`.
  json::Value undo_of(const std::string& operation, const std::string& txn, std::uint64_t rev) const {
    return json::Value::object({{"session_id", session()},
                                {"operation_id", operation},
                                {"transaction_id", txn},
                                {"expected_view_revision", rev}});
  }

  testing::ServiceCalls agent_{access_, state_, [this] { settle(); }};
};

using testing::at;
using testing::text_at;
std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& t : list.as_array()) out.push_back(t.is_string() ? t.as_string() : json::to_text(t));
  return out;
}

// A command the user gives while an agent's edit lands (a path the window searches for) is
// the user's own step, recorded at once, whether the path has landed yet or not: the agent
// is told of its own change alone, the history names the agent beside its own lines only,
// and undoing the agent's transaction takes back its change and leaves the user's.
TEST_F(AgentTurns, WhatTheUserDoesWhileAnAgentsEditLandsIsTheUsersOwnStep) {
  open_graph(true, true);
  settle();
  record_first_view();
  namespace cmd = script::cmd;
  const float px = state_->view->style.base_node_px;
  using Snapshot = workbench::window::Snapshot;
  const struct {
    const char* name;
    std::optional<script::ScriptCommand> user;  // none: nobody else changes the view
    bool after_the_path_lands;
    std::function<bool(const Snapshot&)> users;  // the user's change is in the view
    bool scripted = false;  // a line of the user's script, which waits for the path search to end
  } cases[] = {
      {"nobody else", std::nullopt, false, [](const Snapshot&) { return true; }},
      {"a script's search after it lands", cmd::Search{"b"}, true, [](const Snapshot& v) { return v.search == "b"; },
       true},
      {"a search before the path lands", cmd::Search{"b"}, false, [](const Snapshot& v) { return v.search == "b"; }},
      {"a search after it lands", cmd::Search{"b"}, true, [](const Snapshot& v) { return v.search == "b"; }},
      {"a filter before the path lands", cmd::Filter{"label", "=", "a"}, false,
       [](const Snapshot& v) { return v.filters.size() == 1; }},
      {"a filter after it lands", cmd::Filter{"label", "=", "a"}, true,
       [](const Snapshot& v) { return v.filters.size() == 1; }},
      {"an edge width before the path lands", cmd::EdgeWidth{3}, false,
       [](const Snapshot& v) { return v.style.edge_px == 3; }},
      {"an edge width after it lands", cmd::EdgeWidth{3}, true, [](const Snapshot& v) { return v.style.edge_px == 3; }},
  };
  std::vector<std::string> agents_lines;  // the edit's lines with nobody else about
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call("zorva_sessions", json::Value::object());  // the service sees the view as it is
    const auto start = *workbench::state::snapshot(*state_);
    const std::uint64_t rev = revision();
    const std::size_t earlier = state_->session.steps.size();  // the history lines of the cases before
    auto edit = ask("zorva_view_apply", path_edit("edit-" + std::to_string(++n), rev, px + 3));
    ASSERT_TRUE(agent::edit_open(access_)) << "the path search holds the edit open";
    std::string users_line;
    if (c.user) {
      if (c.after_the_path_lands) {
        settle();
        ASSERT_TRUE(state_->view->focus) << "the path has landed";
      }
      ASSERT_TRUE(agent::edit_open(access_));
      if (c.scripted) {
        state_->command_queue.push_back({*c.user, {}});
        ASSERT_TRUE(workbench::state::run_queued_commands(*state_));
      } else {
        ASSERT_TRUE(workbench::state::apply(*state_, *c.user));
      }
      users_line = script::format_command(*c.user);
      // Recorded at once, without the agent's change.
      ASSERT_TRUE(state_->session.current);
      EXPECT_TRUE(c.users(*state_->session.current));
      EXPECT_EQ(state_->session.current->style.base_node_px, px);
      EXPECT_FALSE(state_->session.current->focus);
    }
    const json::Value applied = answer(edit);
    ASSERT_EQ(at(applied, {"ok"}), json::Value(true)) << json::to_text(applied);
    const auto diff = texts(at(applied, {"data", "diff"}));
    if (agents_lines.empty()) agents_lines = diff;
    EXPECT_EQ(diff, agents_lines);
    EXPECT_NE(std::find(diff.begin(), diff.end(), "path 0 2"), diff.end()) << fmt::format("{}", fmt::join(diff, "; "));
    EXPECT_EQ(at(applied, {"data", "view_revision"}), json::Value(rev + 1));
    EXPECT_EQ(at(applied, {"data", "undoable"}), json::Value(true));
    const std::string txn = at(applied, {"data", "transaction_id"}).as_string();

    const json::Value history = call(
        "zorva_inspect", json::Value::object({{"session_id", session()}, {"sections", json::Value::array({"history"})},
                                              {"limit", 200}}));
    std::vector<std::string> agents, users;
    const auto& entries = at(history, {"data", "history"}).as_array();
    for (std::size_t i = earlier; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const std::string line = at(e, {"command"}).as_string();
      if (at(e, {"actor"}) == json::Value("agent:" + txn)) agents.push_back(line);
      if (line == users_line && at(e, {"actor"}).is_null()) users.push_back(line);
    }
    EXPECT_EQ(agents, agents_lines);
    EXPECT_EQ(users.size(), c.user ? 1u : 0u) << json::to_text(history);

    const json::Value undone = call("zorva_view_undo", undo_of("undo-" + std::to_string(n), txn, rev + 1));
    ASSERT_EQ(at(undone, {"ok"}), json::Value(true)) << json::to_text(undone);
    settle();
    const auto now = *workbench::state::snapshot(*state_);
    EXPECT_EQ(now.style.base_node_px, px);
    EXPECT_FALSE(now.focus);
    EXPECT_TRUE(c.users(now)) << "the user's change stays";
    // Back to the view the case started from, for the next one.
    if (c.user) {
      ASSERT_TRUE(workbench::state::apply(*state_, cmd::Undo{}));
      settle();
    }
    EXPECT_TRUE(*workbench::state::snapshot(*state_) == start);
  }
}

// The user's Ctrl-Z while an agent's edit lands steps the history back over the user's own
// last step, and with it what of the edit was applied already; the path that lands after it
// is the edit's own step, which stays undoable although the undo depth ends where it began.
TEST_F(AgentTurns, AUsersUndoWhileAnAgentsEditLandsLeavesTheEditUndoable) {
  open_graph(true, true);
  settle();
  record_first_view();
  namespace cmd = script::cmd;
  const float px = state_->view->style.base_node_px;
  const float edge_px = state_->view->style.edge_px;
  ASSERT_TRUE(workbench::state::apply(*state_, cmd::EdgeWidth{edge_px + 2}));
  workbench::state::commit_view(*state_);
  call("zorva_sessions", json::Value::object());
  const std::uint64_t rev = revision();
  const auto depth = state_->session.undo_stack.size();
  auto edit = ask("zorva_view_apply", path_edit("edit-undone-meanwhile", rev, px + 3));
  ASSERT_TRUE(agent::edit_open(access_)) << "the path search holds the edit open";
  ASSERT_TRUE(workbench::state::apply(*state_, cmd::Undo{}));  // the user's Ctrl-Z
  const json::Value applied = answer(edit);
  ASSERT_EQ(at(applied, {"ok"}), json::Value(true)) << json::to_text(applied);
  EXPECT_EQ(texts(at(applied, {"data", "diff"})), std::vector<std::string>{"path 0 2"});
  EXPECT_EQ(at(applied, {"data", "undoable"}), json::Value(true)) << json::to_text(applied);
  EXPECT_EQ(state_->session.undo_stack.size(), depth);
  const std::string txn = at(applied, {"data", "transaction_id"}).as_string();
  const json::Value history = call(
      "zorva_inspect", json::Value::object({{"session_id", session()}, {"sections", json::Value::array({"history"})}}));
  const auto& entries = at(history, {"data", "history"}).as_array();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(at(entries[entries.size() - 2], {"command"}), json::Value("undo"));
  EXPECT_TRUE(at(entries[entries.size() - 2], {"actor"}).is_null());
  EXPECT_EQ(at(entries.back(), {"command"}), json::Value("path 0 2"));
  EXPECT_EQ(at(entries.back(), {"actor"}), json::Value("agent:" + txn));

  const json::Value undone = call("zorva_view_undo", undo_of("undo-undone-meanwhile", txn, rev + 1));
  ASSERT_EQ(at(undone, {"ok"}), json::Value(true)) << json::to_text(undone);
  settle();
  const auto now = *workbench::state::snapshot(*state_);
  EXPECT_FALSE(now.focus);
  EXPECT_EQ(now.style.base_node_px, px);
  EXPECT_EQ(now.style.edge_px, edge_px) << "the user's Ctrl-Z stays";
}

// The user's Ctrl-Z that came before an agent's edit closed (it waits in the window's input)
// is applied before the edit is answered: it undoes the edit's own step, the answer says the
// edit cannot be undone, and the agent's undo says the user undid it. Redone after the
// answer, the step is the newest again, but the view moved away and back since.
TEST_F(AgentTurns, AUsersCtrlZBeforeAnEditIsAnsweredUndoesItAndTheAnswerSaysSo) {
  open_graph(true, true);
  settle();
  record_first_view();
  std::uint64_t arrived = 0, taken = 0;
  access_.input_arrived = [&] { return arrived; };
  access_.input_taken = [&] { return taken; };
  call("zorva_sessions", json::Value::object());
  const float px = state_->view->style.base_node_px;
  arrived = 1;  // the Ctrl-Z, not yet taken by a frame
  auto edit = ask("zorva_view_apply", json::Value::object({{"session_id", session()},
                                                          {"operation_id", "bigger"},
                                                          {"expected_view_revision", revision()},
                                                          {"patch", json::Value::object({{"node_px", px + 3}})}}));
  agent::attach_dataset(access_, *state_);
  // Edits are answered on the window's thread, in the step just taken.
  EXPECT_FALSE(edit.try_receive()) << "answered before the user's input was applied";
  ASSERT_FALSE(agent::edit_open(access_)) << "the edit has closed";
  ASSERT_EQ(state_->view->style.base_node_px, px + 3);
  ASSERT_TRUE(workbench::state::apply(*state_, script::cmd::Undo{}));  // the frame takes the Ctrl-Z
  taken = 1;
  const json::Value applied = answer(edit);
  ASSERT_EQ(at(applied, {"ok"}), json::Value(true)) << json::to_text(applied);
  EXPECT_EQ(at(applied, {"data", "undoable"}), json::Value(false)) << json::to_text(applied);
  EXPECT_EQ(state_->view->style.base_node_px, px) << "the Ctrl-Z undid the agent's edit";
  const std::string txn = at(applied, {"data", "transaction_id"}).as_string();
  const json::Value refused = call("zorva_view_undo", undo_of("undo-undone", txn, revision()));
  EXPECT_EQ(text_at(refused, {"error", "code"}), "INVALID_ARGUMENT") << json::to_text(refused);
  EXPECT_EQ(text_at(refused, {"error", "message"}), "already undone: the user undid it in the window");

  ASSERT_TRUE(workbench::state::apply(*state_, script::cmd::Redo{}));
  settle();
  EXPECT_EQ(state_->view->style.base_node_px, px + 3);
  call("zorva_sessions", json::Value::object());  // the agent reads the revision the redo made
  const json::Value stale = call("zorva_view_undo", undo_of("undo-redone", txn, revision()));
  EXPECT_EQ(text_at(stale, {"error", "code"}), "STALE_REVISION") << json::to_text(stale);
  EXPECT_EQ(text_at(stale, {"error", "message"}),
            "the view changed after this transaction and then came back to what it left; only an edit the view has not "
            "moved on from is undone");
}

// What the user does while an agent's undo lands (the layout it restores loading again) is
// the user's own step: the history names the agent beside the undo's line only.
TEST_F(AgentTurns, WhatTheUserDoesWhileAnAgentsUndoLandsIsTheUsersOwnStep) {
  open_graph(true);
  workbench::testing::save_slot(*state_->view->dataset, "other", workbench::testing::circle_positions(6));
  settle();
  record_first_view();
  call("zorva_sessions", json::Value::object());
  const auto shown = state_->view->layout_name;
  std::string other;
  const json::Value layouts = call("zorva_inspect", json::Value::object({{"session_id", session()},
                                                                         {"sections", json::Value::array({"layouts"})}}));
  for (const auto& l : at(layouts, {"data", "layouts"}).as_array())
    if (at(l, {"slot"}) == json::Value("other")) other = at(l, {"layout_id"}).as_string();
  ASSERT_FALSE(other.empty()) << json::to_text(layouts);
  const json::Value applied =
      call("zorva_view_apply", json::Value::object({{"session_id", session()},
                                                    {"operation_id", "other"},
                                                    {"expected_view_revision", revision()},
                                                    {"patch", json::Value::object({{"layout_id", other}})}}));
  ASSERT_EQ(at(applied, {"ok"}), json::Value(true)) << json::to_text(applied);
  const std::string txn = at(applied, {"data", "transaction_id"}).as_string();
  const std::size_t earlier = state_->session.steps.size();
  auto undo = ask("zorva_view_undo", undo_of("back", txn, revision()));
  ASSERT_TRUE(agent::edit_open(access_)) << "the restored layout is still to land";
  ASSERT_TRUE(workbench::state::apply(*state_, script::cmd::Search{"b"}));
  const json::Value undone = answer(undo);
  ASSERT_EQ(at(undone, {"ok"}), json::Value(true)) << json::to_text(undone);
  settle();
  EXPECT_EQ(state_->view->layout_name, shown);
  EXPECT_EQ(state_->view->search_query, "b");
  const json::Value history = call(
      "zorva_inspect", json::Value::object({{"session_id", session()}, {"sections", json::Value::array({"history"})}}));
  std::vector<std::string> agents, users;
  const auto& entries = at(history, {"data", "history"}).as_array();
  for (std::size_t i = earlier; i < entries.size(); ++i) {
    const std::string line = at(entries[i], {"command"}).as_string();
    (at(entries[i], {"actor"}) == json::Value("agent:" + txn) ? agents : users).push_back(line);
  }
  EXPECT_EQ(agents, std::vector<std::string>{"undo"}) << json::to_text(history);
  EXPECT_EQ(users, std::vector<std::string>{"search b"}) << json::to_text(history);
}

// The layouts an agent is told of are those the bundle holds: a slot another program stores
// while the window is open (and makes active) is listed, and the slot on screen is the one
// the window shows, whichever is active.
TEST_F(HostFacts, LayoutSlotsAreWhatTheBundleHoldsNow) {
  open_graph(true);
  settle();
  agent::WindowHost host(*state_, access_);
  const auto shown = state_->view->layout_name;
  ASSERT_TRUE(shown);
  workbench::testing::save_slot(*state_->view->dataset, "later", workbench::testing::circle_positions(6));
  ASSERT_TRUE(layout::slot::set_active(*state_->view->dataset, "later"));
  std::vector<std::string> listed;
  for (const auto& slot : host.layout_slots()) {
    listed.push_back(fmt::format("{}{}{}", slot.slot, slot.active ? " active" : "", slot.shown ? " shown" : ""));
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"later active", *shown + " shown"})) << fmt::format("{}", fmt::join(listed, "; "));
}

// An agent's edit that arrives before the window's idle step has recorded the first view is
// an undo step all the same, and undoing it brings back the view it changed.
TEST_F(HostFacts, AnEditBeforeTheFirstRecordedViewIsAnUndoStep) {
  open_graph(true);
  settle();
  ASSERT_FALSE(state_->session.current);  // the idle step has not come round yet
  agent::WindowHost host(*state_, access_);
  const float px = state_->view->style.base_node_px;
  ASSERT_TRUE(host.apply_commands(std::vector<script::ScriptCommand>{script::cmd::NodePx{px + 3}}, "bigger"));
  (void)host.finish_edit();
  EXPECT_EQ(host.undo_depth(), 1u);
  record_first_view();  // the idle step now finds the history started and the edit recorded
  EXPECT_EQ(host.undo_depth(), 1u);
  ASSERT_TRUE(host.undo());
  EXPECT_EQ(state_->view->style.base_node_px, px);
}

// The user's pan is committed as a step of its own before the newest step is undone, so the
// undo takes back the pan and the agent's earlier edit stays.
TEST_F(HostFacts, UndoCommitsThePendingPanFirst) {
  open_graph(true);
  auto host = recorded_host();
  const float px = state_->view->style.base_node_px;
  const std::vector<script::ScriptCommand> bigger = {script::cmd::NodePx{px + 3}};
  ASSERT_TRUE(host.apply_commands(bigger, "bigger"));
  (void)host.finish_edit();
  const auto depth = host.undo_depth();
  const auto centre = state_->view->camera.center;
  state_->view->camera.center[0] += 5;  // moved, not yet recorded
  ASSERT_TRUE(host.undo());
  EXPECT_EQ(host.undo_depth(), depth);
  EXPECT_EQ(state_->view->camera.center, centre);
  EXPECT_EQ(state_->view->style.base_node_px, px + 3);
}

// Framing: the rectangle spans the fraction 1 - 2 padding (at least a tenth) of the side that
// fits it, around its centre; a single point is framed at the cap 4 / (d 2^-23) when that is
// the smaller zoom, d being the layout's larger extent.
TEST_F(HostFacts, FramingSpansThePaddedFractionAndCapsTheZoom) {
  auto g = testkit::plain(6, false, {{0, 1}, {1, 2}, {3, 4}});
  const auto bundle = dir_.path() / "wide.zorva";
  auto ds = testkit::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  auto positions = workbench::testing::circle_positions(6);
  for (auto& p : positions) p = {p[0] * 100, p[1] * 100};
  workbench::testing::save_slot(*ds, "wide", positions);
  open(bundle);
  record_first_view();
  agent::WindowHost host(*state_, access_);
  ASSERT_EQ(state_->canvas_size, (std::array<float, 2>{800.0f, 600.0f}));  // the height fits first

  // The share of the canvas height the rectangle takes; 0.49 frames as 0.45 did, so the
  // view stays as it was and no undo step is added.
  const struct {
    double padding, spans;
    bool new_step;
  } cases[] = {{0.0, 1.0, true}, {0.1, 0.8, true}, {0.3, 0.4, true}, {0.45, 0.1, true}, {0.49, 0.1, false}};
  for (const auto& c : cases) {
    const auto depth = host.undo_depth();
    const auto framed = host.frame_view({100, 200, 110, 210}, c.padding);
    ASSERT_TRUE(framed) << c.padding;
    EXPECT_EQ(framed->has_value(), c.new_step) << c.padding;
    EXPECT_NEAR(10 * state_->view->camera.zoom / 600, c.spans, 1e-5) << c.padding;
    EXPECT_NEAR(state_->view->camera.center[0], 105, 1e-4) << c.padding;
    EXPECT_NEAR(state_->view->camera.center[1], 205, 1e-4) << c.padding;
    EXPECT_EQ(host.undo_depth(), depth + (c.new_step ? 1 : 0)) << c.padding;
  }

  const auto& b = state_->view->positions->bounds;
  const double d = std::max({std::abs(double(b.max_x) - b.min_x), std::abs(double(b.max_y) - b.min_y), 1.0});
  const double cap = 4 / (d * 1.1920929e-7);
  const double uncapped = 600 / double(0.001f) * 0.92;
  ASSERT_LT(cap, uncapped);
  ASSERT_TRUE(host.frame_view({7, 7, 7, 7}, 0.1));
  EXPECT_NEAR(state_->view->camera.zoom / cap, 1, 1e-6);
  EXPECT_EQ(state_->view->camera.center, (std::array<double, 2>{7, 7}));
}

TEST(WindowHost, WriterLockTexts) {
  EXPECT_EQ(agent::writer_lock_text(std::monostate{}), "-");
  EXPECT_EQ(agent::writer_lock_text(agent::LockFailed{"busy"}), "unavailable (busy)");
  EXPECT_EQ(agent::writer_lock_text(agent::LockHeld{}), "held");
}

// The session line's writer-lock state follows the bundle's lock at each step: "-" while
// nobody writes, "held" while a write of the window holds it, and "unavailable (…)" with the
// holder's name while another writer has it, until a write of the window gets it again.
TEST_F(HostFacts, TheWriterLockStateFollowsWhoWrites) {
  open_graph(true);
  settle();
  const auto bundle = state_->view->dataset->path;
  const auto state_text = [&] {
    agent::attach_dataset(access_, *state_);
    return agent::writer_lock_text(access_.writer_lock);
  };
  EXPECT_EQ(state_text(), "-");
  {
    auto write = workbench::jobs::hold_for_write(bundle);
    ASSERT_TRUE(write) << write.error().text();
    EXPECT_EQ(state_text(), "held");
  }
  EXPECT_EQ(state_text(), "-");
  auto other = store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze");
  ASSERT_TRUE(other) << other.error().text();
  ASSERT_FALSE(workbench::jobs::hold_for_write(bundle));
  const std::string refused = state_text();
  EXPECT_EQ(refused.rfind("unavailable (", 0), 0u) << refused;
  EXPECT_NE(refused.find("zorva-graph analyze (pid"), std::string::npos) << refused;
  other->release();
  ASSERT_TRUE(workbench::jobs::retry_busy_writer(bundle));
  EXPECT_EQ(state_text(), "-");
}

// What keeps the window from writing reaches the agent side as itself: another writer as
// WriterBusy naming it, a link inside the bundle as that link.
TEST_F(HostFacts, TheWriterLockRefusalIsItsCause) {
  open_graph(true);
  settle();
  agent::WindowHost host(*state_, access_);
  const auto bundle = state_->view->dataset->path;
  EXPECT_TRUE(host.holds_writer_lock());
  {
    auto other = store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze");
    ASSERT_TRUE(other) << other.error().text();
    auto busy = host.holds_writer_lock();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), DatasetError::Kind::WriterBusy);
    EXPECT_NE(busy.error().text().find("zorva-graph analyze (pid"), std::string::npos) << busy.error().text();
  }
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  std::filesystem::remove_all(bundle / "views");
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", bundle / "views");
  auto linked = host.holds_writer_lock();
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().kind(), DatasetError::Kind::WriterBusy);
  EXPECT_NE(linked.error().text().find("views is a symbolic link inside the bundle"), std::string::npos)
      << linked.error().text();
}

}  // namespace
}  // namespace zorva::app::agent_host_test
