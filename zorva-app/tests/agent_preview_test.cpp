// Previews rendered by the window for agents (lavapipe, validation layer), driven through
// the service as an agent's requests reach it: the picture is drawn from a packet built for
// its own camera, not from the canvas's installed packet, which goes back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/access.h"
#include "agent/host.h"
#include "canvas_gpu_fixture.h"
#include "window_fixture.h"
#include "zorva/base/base64.h"
#include "zorva/base/channel.h"
#include "service_calls.h"
#include "zorva/control/service/service.h"
#include "zorva/render/packet/packet.h"
#include "zorva/script/command.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::app::agent_preview_test {
namespace {

namespace fs = std::filesystem;

class AgentPreview : public testing::CanvasGpuTest {
 protected:
  void SetUp() override {
    CanvasGpuTest::SetUp();
    env_.set("ZORVA_AGENT_DIR", (dir_.path() / "agent").string());
    env_.set("ZORVA_AGENT_RUNTIME_DIR", (dir_.path() / "run").string());
    agent_.start();
  }
  void TearDown() override {
    agent_.stop();
    CanvasGpuTest::TearDown();
  }

  json::Value call(const std::string& tool, json::Value args) { return agent_.call(tool, std::move(args)); }
  std::string session() const { return agent_.session(); }
  std::uint64_t revision() const { return agent_.revision(); }
  void render() { agent::render_previews(access_, *state_, ctx_, *renderer_, format_, plain_params); }

  testkit::EnvGuard env_;
  testkit::TempDir dir_{"zorva-agent-preview", testkit::kForSockets};  // the agent's socket is in it
  agent::Access access_;
  testing::ServiceCalls agent_{access_, state_, [this] { settle(); }};
};

using testing::at;
using testing::text_at;

// The canvas looks at node 0 of the ring and its packet holds only the nodes there; the
// camera then moves to node 30, on the far side, before a new packet is built. A preview
// of that view shows node 30 in its middle: it was drawn from a packet of its own camera.
TEST_F(AgentPreview, APreviewDrawsAPacketOfItsOwnCamera) {
  open(app_test::ring_bundle(dir_.path()));
  auto& v = *state_->view;
  state_->canvas_size = state_->visible_size = {400.0f, 300.0f};
  v.camera.center = {100.0, 0.0};  // node 0
  v.camera.zoom = 400.0;
  v.force_packet = true;
  settle();
  ASSERT_TRUE(v.packet);
  const auto canvas_packet = v.packet;
  const auto& ids = canvas_packet->node_ids;
  ASSERT_NE(std::find(ids.begin(), ids.end(), 0u), ids.end());
  ASSERT_EQ(std::find(ids.begin(), ids.end(), 30u), ids.end()) << "the canvas's packet should not reach node 30";
  upload();

  call("zorva_sessions", json::Value::object());
  ASSERT_FALSE(session().empty());
  v.camera.center = {-100.0, 0.0};  // node 30; the canvas's packet still shows node 0
  call("zorva_sessions", json::Value::object());  // the service sees the view change
  const std::uint64_t rev = revision();
  auto queued = call("zorva_view_preview", json::Value::object({{"session_id", session()},
                                                               {"view_revision", rev},
                                                               {"max_side_px", 200}}));
  ASSERT_TRUE(at(queued, {"ok"}).is_bool() && at(queued, {"ok"}).as_bool()) << json::to_text(queued);
  const std::string job = text_at(queued, {"data", "job_id"});
  render();
  EXPECT_TRUE(access_.service->pending_previews.empty());
  EXPECT_EQ(v.packet, canvas_packet) << "the canvas keeps its own packet";

  auto jobs = call("zorva_jobs", json::Value::object({{"session_id", session()}, {"job_ids", json::Value::array({job})}}));
  ASSERT_TRUE(at(jobs, {"data", "jobs"}).is_array()) << json::to_text(jobs);
  const auto& entry = at(jobs, {"data", "jobs"}).as_array().at(0);
  ASSERT_EQ(text_at(entry, {"state"}), "completed") << json::to_text(entry);
  const std::string artifact = at(entry, {"artifacts"}).as_array().at(0).as_string();
  auto read = call("zorva_artifact_read", json::Value::object({{"session_id", session()},
                                                              {"artifact_id", artifact},
                                                              {"representation", "image"}}));
  ASSERT_TRUE(at(read, {"ok"}).is_bool() && at(read, {"ok"}).as_bool()) << json::to_text(read);
  const auto& drawn = at(read, {"data", "artifact", "provenance"});
  EXPECT_EQ(json::to_text(at(drawn, {"camera", "center"})), "[-100.0,0.0]") << json::to_text(drawn);
  EXPECT_DOUBLE_EQ(at(drawn, {"camera", "zoom"}).number_as_f64(), 400.0 * 200.0 / 400.0);
  EXPECT_EQ(json::to_text(at(drawn, {"pixels"})), "[200,150]");
  EXPECT_GT(at(drawn, {"nodes_drawn"}).as_u64(), 0u);

  auto png = base64::decode(text_at(read, {"data", "image_base64"}));
  ASSERT_TRUE(png);
  const fs::path file = dir_.path() / "preview.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  if (const char* keep = std::getenv("ZORVA_TEST_KEEP"))
    fs::copy_file(file, fs::path(keep) / "agent-preview-own-camera.png", fs::copy_options::overwrite_existing);
  const app_test::Image img = app_test::read_png(file);
  ASSERT_EQ(img.width, 200u);
  ASSERT_EQ(img.height, 150u);
  // Node 30 sits in the middle.
  std::size_t lit = 0;
  double sx = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.sum(x, y) > 150) ++lit, sx += x;
  ASSERT_GT(lit, 0u) << "the preview shows nothing: it drew the canvas's packet of node 0";
  EXPECT_GT(img.sum(100, 75), 150);
  EXPECT_NEAR(sx / static_cast<double>(lit), 100.0, 30.0);
}

// What drawing a preview holds is admitted in the window's budget first: short of it, the
// job fails with what the preview of that size needs, and nothing stays reserved.
TEST_F(AgentPreview, APreviewIsAdmittedInTheWindowsBudget) {
  open(app_test::ring_bundle(dir_.path()));
  state_->canvas_size = state_->visible_size = {400.0f, 300.0f};
  settle();
  upload();
  call("zorva_sessions", json::Value::object());
  state_->memory = budget::MemoryBudget::make(4096, [] { return std::uint64_t{0}; });
  auto queued = call("zorva_view_preview", json::Value::object({{"session_id", session()},
                                                               {"view_revision", revision()},
                                                               {"max_side_px", 200}}));
  ASSERT_TRUE(at(queued, {"ok"}).is_bool() && at(queued, {"ok"}).as_bool()) << json::to_text(queued);
  render();
  auto jobs = call("zorva_jobs", json::Value::object({{"session_id", session()},
                                                     {"job_ids", json::Value::array({text_at(queued, {"data", "job_id"})})}}));
  const auto& job = at(jobs, {"data", "jobs"}).as_array().at(0);
  EXPECT_EQ(text_at(job, {"state"}), "failed") << json::to_text(jobs);
  EXPECT_EQ(text_at(job, {"error", "message"}).rfind("admission refused: a preview of 200 x 150 pixels needs ", 0), 0u)
      << json::to_text(job);
  EXPECT_EQ(state_->memory->reserved(), 0u);
  state_->memory.reset();
}

// A preview of the view before an agent's edit is not drawn while the edit lands (the canvas
// shows the edit, the revision is still the one before it): once it has landed, the preview
// says the view moved on.
TEST_F(AgentPreview, NoPreviewIsDrawnWhileAnEditLands) {
  open(app_test::ring_bundle(dir_.path()));
  state_->canvas_size = state_->visible_size = {400.0f, 300.0f};
  settle();
  upload();
  call("zorva_sessions", json::Value::object());
  const std::uint64_t rev = revision();
  auto queued = call("zorva_view_preview", json::Value::object({{"session_id", session()}, {"view_revision", rev}}));
  ASSERT_TRUE(at(queued, {"ok"}).is_bool() && at(queued, {"ok"}).as_bool()) << json::to_text(queued);
  auto edit = agent_.ask(
      "zorva_view_apply",
      json::Value::object({{"session_id", session()},
                           {"operation_id", "landing"},
                           {"expected_view_revision", rev},
                           {"patch", json::Value::object({{"node_px", 9.0},
                                                          {"focus", json::Value::object({{"kind", "path"}, {"from", "0"}, {"to", "30"}})}})}}));
  ASSERT_TRUE(agent::edit_open(access_));
  // The window draws what the edit has done so far; the service has not closed it yet.
  settle();
  ASSERT_TRUE(agent::edit_open(access_));
  render();
  EXPECT_EQ(access_.service->pending_previews.size(), 1u) << "drawn from the edit's view as the revision before it";
  agent::attach_dataset(access_, *state_);
  auto [status, answer] = edit.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(answer) << "the edit was not answered";
  EXPECT_EQ(at(*answer, {"data", "view_revision"}).as_u64(), rev + 1) << json::to_text(*answer);
  render();
  EXPECT_TRUE(access_.service->pending_previews.empty());
  auto jobs = call("zorva_jobs", json::Value::object({{"session_id", session()},
                                                     {"job_ids", json::Value::array({text_at(queued, {"data", "job_id"})})}}));
  EXPECT_EQ(text_at(at(jobs, {"data", "jobs"}).as_array().at(0), {"error", "code"}), "STALE_REVISION") << json::to_text(jobs);
}

// Display filters whose job refuses them (a value the property does not take) give no mask
// however long one waits: a scope of the display and a preview say why at once, not
// retryable, and both work again once the filters change.
TEST_F(AgentPreview, FiltersThatCannotBeEvaluatedAreSaidNotWaitedFor) {
  testkit::TestNodeProp followers{"followers", store::schema::PropType::of(store::schema::PropType::Kind::I64), {}};
  for (std::int64_t i = 0; i < 60; ++i) followers.cells.push_back(store::props::PropValue::i64(i));
  open(app_test::ring_bundle(dir_.path(), false, {std::move(followers)}));
  state_->canvas_size = state_->visible_size = {400.0f, 300.0f};
  settle();
  upload();
  // The dispatcher refuses such a condition as a command; a view restored from a step or a
  // saved view can still carry one to the filter job.
  ASSERT_FALSE(workbench::state::apply(*state_, script::cmd::Filter{"followers", ">", "abc"}));
  state_->view->filters.push_back({render::style::PropName{"followers"}, render::style::Op::Gt, "abc"});
  workbench::state::start_filter_job(*state_);
  settle();
  call("zorva_sessions", json::Value::object());
  const std::string said =
      "the display's filters cannot be evaluated (filter: validation error: `abc` is not a valid int64 for this "
      "comparison)";
  auto display_scope = [&] {
    return call("zorva_scope_create", json::Value::object({{"session_id", session()},
                                                          {"expected_view_revision", revision()},
                                                          {"source", json::Value::object({{"kind", "display"}})},
                                                          {"edges", json::Value::object({{"kind", "all"}})}}));
  };
  auto refused = display_scope();
  EXPECT_EQ(text_at(refused, {"error", "code"}), "INVALID_ARGUMENT") << json::to_text(refused);
  EXPECT_EQ(text_at(refused, {"error", "message"}), said);
  EXPECT_EQ(text_at(refused, {"error", "field_path"}), "source");
  EXPECT_FALSE(at(refused, {"error", "retryable"}).as_bool());
  auto queued = call("zorva_view_preview", json::Value::object({{"session_id", session()}, {"view_revision", revision()}}));
  ASSERT_TRUE(at(queued, {"ok"}).is_bool() && at(queued, {"ok"}).as_bool()) << json::to_text(queued);
  render();
  EXPECT_TRUE(access_.service->pending_previews.empty()) << "the preview waits for a mask that never comes";
  auto jobs = call("zorva_jobs", json::Value::object({{"session_id", session()},
                                                     {"job_ids", json::Value::array({text_at(queued, {"data", "job_id"})})}}));
  const auto& job = at(jobs, {"data", "jobs"}).as_array().at(0);
  EXPECT_EQ(text_at(job, {"state"}), "failed") << json::to_text(jobs);
  EXPECT_EQ(text_at(job, {"error", "message"}), said);
  EXPECT_FALSE(at(job, {"error", "retryable"}).as_bool());

  ASSERT_TRUE(workbench::state::apply(*state_, script::cmd::Clear{script::ClearTarget::Filters}));
  ASSERT_TRUE(workbench::state::apply(*state_, script::cmd::Filter{"followers", ">", "5"}));
  settle();
  call("zorva_sessions", json::Value::object());
  auto scoped = display_scope();
  EXPECT_TRUE(at(scoped, {"ok"}).as_bool()) << json::to_text(scoped);
}

}  // namespace
}  // namespace zorva::app::agent_preview_test
