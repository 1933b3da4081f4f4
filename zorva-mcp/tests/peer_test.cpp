// The official TypeScript MCP client (its stdio transport and schema checks) talks to
// zorva-mcp, which relays to a fake window on a real socket: initialise, the lists, tool
// calls, resource reads and a preview with its picture. The peer is installed by
// scripts/setup.sh --test-peers (npm ci in tests/mcp-peer). Without it the test fails,
// except in a developer's git worktree, where it is skipped with the command to run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_window.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/testkit/process.h"

namespace zorva::mcp {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kPeer = stdfs::path(ZORVA_SOURCE_DIR) / "zorva-mcp" / "tests" / "mcp-peer";
// A 1×1 PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// What a window with one session answers, each answer a record of its tool's type.
json::Value window_answer(const test::FakeWindow& w, const std::string& tool) {
  const std::string sid = w.session_id();
  agent::ArtifactInfo artifact;
  artifact.artifact_id = "art_1";
  artifact.kind = "preview";
  artifact.media_type = "image/png";
  artifact.bytes = 70;
  artifact.width = 1;
  artifact.height = 1;
  artifact.created = "2026-12-18T05:00:00Z";
  artifact.provenance = json::Value::object({{"view_revision", 7}});
  if (tool == "zorva_sessions") {
    agent::SessionInfo s{sid, "desktop", w.record().instance_id, "flights", "fp_0123", 10, 20, true, 7, 3,
                         "ready", "assist", true};
    return test::ok_envelope(sid, agent::encode(agent::SessionsData{{s}, {}}));
  }
  if (tool == "zorva_inspect") return test::ok_envelope(sid, agent::encode(agent::InspectData{}));
  if (tool == "zorva_view_preview") {
    return test::ok_envelope(sid, agent::encode(agent::PreviewData{"job_1", agent::JobStateName::Queued, std::nullopt}));
  }
  if (tool == "zorva_jobs") {
    agent::JobInfo job;
    job.job_id = "job_1";
    job.kind = "preview";
    job.label = "preview";
    job.state = agent::JobStateName::Completed;
    job.artifacts = {"art_1"};
    return test::ok_envelope(sid, agent::encode(agent::JobsData{{job}, false}));
  }
  if (tool == "zorva_artifact_read") return test::ok_envelope(sid, agent::encode(agent::ArtifactData{artifact, kPng}));
  return test::error_envelope(sid, agent::ControlError::make(agent::ErrorCode::Internal, "not in this test: " + tool));
}

TEST(McpPeer, TheOfficialClientAcceptsEveryMessage) {
  if (!stdfs::exists(kPeer / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
    const std::string how = "the MCP client peer is not installed: run `npm ci` in " + kPeer.string() +
                            " (scripts/setup.sh --test-peers does it)";
    FAIL() << how;
  }
  test::AgentEnv env;
  env.make_credential();
  test::FakeWindow w(env, "ab01");
  w.handler = [&w](const std::string& tool, const json::Value&) { return window_answer(w, tool); };

  testkit::ProcessRun run = testkit::run_process(
      {"node", (kPeer / "client.mjs").string(), ZORVA_PROGRAM, w.session_id(), kPng}, env.child_env());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" checks, 0 failures\n"), std::string::npos) << run.out << run.err;

  // The calls reached the window, the preview's three on one connection.
  std::vector<std::string> tools = w.tools_called();
  for (const char* t : {"zorva_sessions", "zorva_inspect", "zorva_view_preview", "zorva_jobs", "zorva_artifact_read"}) {
    EXPECT_NE(std::find(tools.begin(), tools.end(), t), tools.end()) << t;
  }
  EXPECT_EQ(std::find(tools.begin(), tools.end(), "zorva_query"), tools.end()) << "refused arguments reach no window";
}

}  // namespace
}  // namespace zorva::mcp
