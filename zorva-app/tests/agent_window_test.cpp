// The Agent access window: its texts, applying the settings, and drawing it in a toolkit
// frame without a display.
#include <gtest/gtest.h>
#include <imgui.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/window.h"
#include "kit_headless.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/server/listener.h"
#include "zorva/control/service/service.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::agent_window_test {
namespace {

namespace profiles = control::profiles;

// Points the agent folders at a fresh temporary folder for the test's life.
class AgentWindow : public ::testing::Test {
 protected:
  // The old values are saved before they are overwritten, so that TearDown can put them back for
  // the tests that run later in the same process.
  void SetUp() override {
    for (const char* name : {"ZORVA_AGENT_DIR", "ZORVA_AGENT_RUNTIME_DIR"}) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("ZORVA_AGENT_DIR", (dir_ / "agent").c_str(), 1);
    ::setenv("ZORVA_AGENT_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    // Made after both variables are set, so whatever the profile or the service reads from the
    // environment already names the temporary folder.
    access_.profile = profiles::default_profile("desktop");
    access_.service = std::make_unique<control::service::Service>(*access_.profile, [] {});
  }
  // The service goes first, while the variables still name the temporary folder. A variable that
  // was unset before the test is unset again rather than left as an empty string.
  void TearDown() override {
    access_.service.reset();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Declared first and so destroyed last: members go in reverse order, and the state and the
  // access are gone before the folder is.
  testkit::TempDir dir_{"zorva-agent-window", testkit::kForSockets};
  // An empty optional marks a variable that was not set, as distinct from one set to an empty
  // string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<workbench::state::WindowState> state_ = workbench::state::make_window_state();
  agent::Access access_;
};

// One draft is applied three times: switched on, switched off, then with a name that cannot be
// saved. Each step starts from the state the step before it left, so their order matters.
TEST_F(AgentWindow, ApplyingSettingsSwitchesTheServer) {
  auto& svc = *access_.service;
  EXPECT_EQ(agent::listening_text(svc), "Not listening.");
  EXPECT_FALSE(agent::session_text(svc, access_.writer_lock));
  profiles::Profile draft = *access_.profile;
  draft.enabled = true;
  draft.access = profiles::Access::Inspect;
  agent::apply_profile(access_, *state_, draft);
  EXPECT_EQ(state_->notices.back().text, "agent access on (inspect access)");
  EXPECT_FALSE(access_.error);
  EXPECT_EQ(access_.profile, draft);
  EXPECT_EQ(agent::listening_text(svc), "Listening (user-local socket) · 0 connection(s)");
  // Set by hand, since no client connects here: the count stays at 0 while the reported name is
  // added to the line.
  svc.last_client = "some agent";
  EXPECT_EQ(agent::listening_text(svc),
            "Listening (user-local socket) · 0 connection(s) · last client: some agent (as reported)");
  draft.enabled = false;
  agent::apply_profile(access_, *state_, draft);
  EXPECT_EQ(state_->notices.back().text, "agent access off; the connection credential was revoked");
  EXPECT_EQ(agent::listening_text(svc), "Not listening.");
  // A profile that cannot be saved leaves its error on show, and the draft stays.
  draft.name = "bad/name";
  // Counted before the attempt, because a failed save must add no notice; the error alone tells of
  // it.
  const auto notices = state_->notices.size();
  agent::apply_profile(access_, *state_, draft);
  EXPECT_TRUE(access_.error);
  EXPECT_EQ(state_->notices.size(), notices);
  EXPECT_EQ(access_.profile->name, "bad/name");
}

TEST_F(AgentWindow, CommandsAndActivityLines) {
  // The registration of each client program and the check, the adapter quoted when it
  // holds a space and the bare name without one.
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(agent::connect_commands(std::filesystem::path("/opt/my apps/zorva-mcp")),
            (Lines{{"Claude Code",
                    "claude mcp add --transport stdio --scope user zorva -- \"/opt/my apps/zorva-mcp\" --profile desktop"},
                   {"Codex", "codex mcp add zorva -- \"/opt/my apps/zorva-mcp\" --profile desktop"},
                   {"Check", "\"/opt/my apps/zorva-mcp\" doctor --profile desktop"}}));
  // With no adapter path the commands use the bare program name, which the shell then looks up
  // itself.
  EXPECT_EQ(agent::connect_commands(std::nullopt),
            (Lines{{"Claude Code", "claude mcp add --transport stdio --scope user zorva -- zorva-mcp --profile desktop"},
                   {"Codex", "codex mcp add zorva -- zorva-mcp --profile desktop"},
                   {"Check", "zorva-mcp doctor --profile desktop"}}));
  auto& svc = *access_.service;
  // The entries and the lines are measured from this one instant, so the ages do not depend on how
  // fast the test runs.
  const auto now = control::service::Clock::now();
  // Entry a0 is 20 s old and a9 is 20 - 9 = 11 s old; the list runs from oldest to newest, as it
  // would when entries are appended.
  for (int i = 0; i < 10; ++i) svc.activity.push_back({now - std::chrono::seconds(20 - i), fmt::format("a{}", i)});
  svc.activity.push_back({now - std::chrono::milliseconds(3600), "view edit `x` (txn_1)"});
  auto lines = agent::activity_lines(svc, now);
  // Eleven entries give eight lines, newest first, so the oldest three are left out. The age of
  // 3600 ms reads as 4 s, and ages are padded on the left to line up.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "   4 s ago  view edit `x` (txn_1)");
  EXPECT_EQ(lines[1], "  11 s ago  a9");
}

TEST_F(AgentWindow, DrawsWithTheKit) {
  testing::Headless ui({560.0f, 700.0f});
  const std::string shown = ui.shown_text([&] { agent::window(access_, *state_); });
  EXPECT_GT(ui.last_draw_list()->VtxBuffer.Size, 100);
  for (const char* text : {"Let a local AI agent (Codex, Claude Code) inspect this window's dataset, run analyses and "
                           "edit the view while you watch. Every change is undoable."})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  // The flag is changed directly, not through apply_profile, so the window is drawn as enabled
  // without a server being started.
  access_.profile->enabled = true;
  access_.service->log_activity("undo txn_1");
  ui.frame([&] { agent::window(access_, *state_); });
  EXPECT_GT(ui.last_draw_list()->VtxBuffer.Size, 100);
  // Without a profile only the note is drawn.
  access_.profile.reset();
  ui.frame([&] { agent::window(access_, *state_); });
}


// The window's texts in each state it can be in: without agent support, with access off, on,
// and with an agent job running and recent activity.
TEST_F(AgentWindow, ShowsEachStatesTexts) {
  testing::Headless ui({560.0f, 900.0f});
  auto& svc = *access_.service;
  // Expected whenever there is a profile, with access on or off. "Not listening." holds in the
  // enabled cases too, because they only set the flag and start no server.
  const std::vector<std::string> settings{
      "Let a local AI agent (Codex, Claude Code) inspect this window's dataset, run analyses and edit the view while "
      "you watch. Every change is undoable.",
      "Tool results travel to the agent's model provider: what the agent reads leaves this computer. Choose what it "
      "may do.",
      "Allow agent access", "Access", "Inspect", "Assist", "Allow preview images", "Not listening."};
  // The commands are cut around the adapter, whose path depends on where the test runs; only the
  // parts before and after it are compared.
  const std::vector<std::string> connect{"Connect a client (run once in a terminal):", "Claude Code", "Codex", "Check",
                                         "Copy", "claude mcp add --transport stdio --scope user zorva -- ",
                                         "codex mcp add zorva -- ", " doctor --profile desktop"};
  struct Case {
    const char* state;
    std::function<void()> set;
    std::vector<const std::vector<std::string>*> lists;
    std::vector<std::string> texts, absent;
  };
  // The cases build on each other: the job case relies on access having been switched on by the
  // one before it, and the last drops the profile that the others dereference, so it must stay
  // last.
  const Case cases[] = {
      {"with access off", [&] { access_.profile->enabled = false; }, {&settings}, {},
       {"Connect a client", "Agent jobs", "Recent agent activity", "Undo last change"}},
      {"with access on", [&] { access_.profile->enabled = true; }, {&settings, &connect}, {},
       {"Agent jobs", "Recent agent activity", "Undo last change", "not available"}},
      {"with a job and recent activity",
       [&] {
         control::jobs::JobEntry job;
         job.job_id = "job_1";
         job.owner = "s1";
         job.kind = "analysis";
         job.label = "pagerank";
         // The job goes straight into the service's table, so its label and Stop button can be
         // shown without running an analysis.
         svc.jobs->insert(std::move(job));
         svc.log_activity("undo txn_1");
       },
       {&settings, &connect},
       {"Agent jobs", "pagerank", "Stop", "Recent agent activity", "0 s ago undo txn_1", "Undo last change"},
       {}},
      {"without agent support", [&] { access_.profile.reset(); }, {},
       {"Agent access is not available in this build."},
       {"Allow agent access", "Not listening."}},
  };
  for (const Case& c : cases) {
    c.set();
    const std::string shown = ui.shown_text([&] { agent::window(access_, *state_); });
    std::vector<std::string> texts;
    for (const auto* list : c.lists) texts.insert(texts.end(), list->begin(), list->end());
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    // A text counts as present if it is in the drawn text or if the headless kit reports it; the
    // absent texts are checked against the drawn text alone.
    for (const std::string& t : texts)
      EXPECT_TRUE(shown.find(t) != std::string::npos || ui.has(t)) << "\"" << t << "\" missing " << c.state << ":\n" << shown;
    for (const std::string& t : c.absent)
      EXPECT_EQ(shown.find(t), std::string::npos) << "\"" << t << "\" shown " << c.state << ":\n" << shown;
  }
}

// A runtime folder too deep for a socket's address: agent access does not start, and the
// window names the socket's path and what to set, from start-up until settings that start.
TEST_F(AgentWindow, ARuntimeFolderTooDeepForTheSocketIsNamedUntilAccessStarts) {
  // A Unix socket address has room for about a hundred bytes of path (108 on Linux). A folder name
  // of 100 characters, with the temporary folder before it and the socket's file name after it,
  // exceeds that.
  const std::filesystem::path deep = dir_ / std::string(100, 'r');
  ::setenv("ZORVA_AGENT_RUNTIME_DIR", deep.c_str(), 1);
  profiles::Profile on = profiles::default_profile("desktop");
  on.enabled = true;
  // start_server is handed only the window state, so the enabled profile has to reach it through
  // the saved copy.
  ASSERT_TRUE(profiles::save(on));
  // This access is separate from the fixture's and lives in the test body, so it is destroyed
  // before TearDown restores the variables.
  const std::unique_ptr<agent::Access> started = agent::start_server(*state_);
  // The file name comes from the service's instance id, so the path can be worked out only after
  // the start; the service exists even though its server could not listen.
  const std::string socket = (deep / control::server::socket_file_name(started->service->instance_id)).string();
  const std::string why = "socket path " + socket + " is too long for a Unix socket; set ZORVA_AGENT_RUNTIME_DIR";
  EXPECT_EQ(started->error, "agent access could not start: " + why);
  EXPECT_EQ(agent::listening_text(*started->service), "Not listening.");
  testing::Headless ui({560.0f, 900.0f});
  const std::string shown = ui.shown_text([&] { agent::window(*started, *state_); });
  EXPECT_NE(shown.find("agent access could not start: socket path "), std::string::npos) << shown;
  // Switched on again with the folder still too deep, then with a folder that has room.
  agent::apply_profile(*started, *state_, on);
  // Applying settings reports the bare reason, without the "agent access could not start: " that
  // start-up puts before it.
  EXPECT_EQ(started->error, why);
  EXPECT_EQ(agent::listening_text(*started->service), "Not listening.");
  ::setenv("ZORVA_AGENT_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  agent::apply_profile(*started, *state_, on);
  // The same access and the same settings now succeed: the folder is looked up again on each
  // attempt, and success clears the earlier error.
  EXPECT_FALSE(started->error);
  EXPECT_EQ(agent::listening_text(*started->service), "Listening (user-local socket) · 0 connection(s)");
}

}  // namespace
}  // namespace zorva::app::agent_window_test
