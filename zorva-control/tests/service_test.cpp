// The control service driven through its host interface by scripted agent sessions:
// sessions following the window's dataset, access and session checks, the journal, the
// read tools, view patches applied and undone, framing and saving, scopes and queries on
// their workers, analyses as jobs, previews as artifacts, and every refusal's record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "service_host.h"
#include "zorva/analysis/result.h"
#include "zorva/base/base64.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/handles.h"
#include "service/tools.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/tree.h"

namespace zorva::control {
namespace {

using namespace testing;
using json::Value;
using namespace std::chrono_literals;

// Fixture that drives the service directly with a FakeHost as the window and an Agent as the
// client. Requests wait in the service's queue until handle(host_) runs, so one handle() call is
// one step of the window, and a test decides what the user and the window's jobs do between two
// steps. Helpers built on call() run a step and wait for the answer; the send_ ones run a step and
// hand back the open reply, so that a test can act while an edit or an undo is still landing.
class ServiceTest : public ::testing::Test {
 protected:
  // The wake callback owns a copy of the shared pointer and nothing else of the fixture, so a
  // thread that calls it late still finds a living counter. PreviewsBecomeArtifacts also reads the
  // counter, to count how often the service asked for a window step.
  void SetUp() override {
    // Analysis threads may wake the window after the test has ended.
    svc_ = std::make_unique<service::Service>(profiles::default_profile("desktop"), [w = wakes_] { ++*w; });
    // Agent holds references to the service and the host, so the service has to exist before it is
    // made.
    agent_ = std::make_unique<Agent>(*svc_, host_);
  }

  // Six nodes in a directed ring plus a chord, with a label, a score and a secret field.
  store::dataset::DatasetHandle make(const std::string& name) {
    using K = store::schema::PropType::Kind;
    Spec g;
    g.n = 6;
    // For i = 5 the modulo closes the ring with the edge 5→0. With the chord 0→3 added below, the
    // graph has 7 edges for 6 nodes, and these two numbers size the columns
    // ResultSourcesSayWhereTheyWereMeasured writes: 7 values for an edge column, 6 for a node
    // column.
    for (std::uint32_t i = 0; i < 6; ++i) g.edges.push_back({i, (i + 1) % 6});
    g.edges.push_back({0, 3});
    Prop label{"name", store::schema::PropType::of(K::Utf8), {}};
    Prop score{"score", store::schema::PropType::of(K::F64), {}};
    Prop secret{"secret", store::schema::PropType::of(K::Utf8), {}};
    // Cells go in by node order: node i gets the label `node-i` and the score i × 1.5, so the
    // scores run from 0 to 7.5. The secret is the same for each node, because the tests look at
    // whether the field's name leaks, not at its values.
    for (std::uint32_t i = 0; i < 6; ++i) {
      label.cells.push_back(g.text(fmt::format("node-{}", i)));
      score.cells.push_back(store::props::PropValue::f64(i * 1.5));
      secret.cells.push_back(g.text("s"));
    }
    g.props = {std::move(label), std::move(score), std::move(secret)};
    // FakeHost::label_field() falls back on the dataset's label field while the view has no
    // `label-field` line. The schema and state checks that withhold `name` depend on this default.
    g.label_field = "name";
    // The name is the bundle's folder inside the test's temporary directory. A test that needs a
    // second bundle at its own path has to pass a different name.
    return build(dir_ / name, g);
  }

  // Opens a dataset in the window with a layout shown.
  void open(const std::string& name = "a") {
    // Replaces the dataset, the layout, the view and both undo stacks, then runs one step so that
    // the service starts a session for what is now open. The host's steps, notices, late keys,
    // filter flag and step numbers stay as they were, so a test that reopens in a loop has to
    // compare the tail of the history, or a difference in counts, rather than totals.
    host_.ds = make(name);
    // One position per node, in node order. Nodes 0 to 4 lie in a 10 × 10 square; node 5 has no
    // usable position, which gives the framing tests a node that exists in the data but cannot be
    // placed.
    host_.xy = std::vector<std::array<float, 2>>{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {NAN, NAN}};
    host_.view.clear();
    host_.undo_stack.clear();
    host_.undo_numbers.clear();
    host_.redo_stack.clear();
    host_.redo_numbers.clear();
    svc_->handle(host_);
  }

  Value call(const std::string& tool, Value args = Value::object()) {
    // Uses the id of the session open at this moment, or an empty one when there is none. A test
    // that wants to name an ended, foreign or invented session has to go through agent_->call()
    // instead.
    return agent_->call(tool, agent_->with_session(std::move(args)));
  }
  Value apply(Value patch, std::optional<std::uint64_t> rev = std::nullopt) {
    // Each call takes a new operation id, so sending the same patch twice runs it twice instead of
    // replaying the first answer from the journal. Without `rev` the patch names the service's
    // current revision, which has to be up to date: after a change made on the host, run a step
    // first.
    return call("zorva_view_apply", Value::object({{"operation_id", agent_->next_op()},
                                                   {"expected_view_revision", rev.value_or(agent_->revision())},
                                                   {"patch", std::move(patch)}}));
  }
  // Sends a patch that focuses the path from `from` to `to`, at the current revision, and
  // runs one window step: the service has taken it, and it lands once the host says so.
  channel::Receiver<Value> send_path_focus(const std::string& from, const std::string& to) {
    const Value focus = Value::object({{"kind", "path"}, {"from", from}, {"to", to}});
    auto reply = agent_->send("zorva_view_apply",
                              agent_->with_session(Value::object({{"operation_id", agent_->next_op()},
                                                                  {"expected_view_revision", agent_->revision()},
                                                                  {"patch", Value::object({{"focus", focus}})}})));
    // The step hands the patch to the host. With `path` in host_.late the host keeps the edit
    // open, so the returned receiver has no answer until a test calls host_.land() and runs
    // another step.
    svc_->handle(host_);
    return reply;
  }
  // The dataset open with the path from 0 to 3 the user focused, paths landing later.
  void open_on_a_path() {
    open();
    host_.late = {"path"};
    // The user's change goes straight into the view although `path` is a late key: only what comes
    // through apply_commands() or undo() is held back. The step that follows lets the service
    // count this change as a revision of its own, before an edit names the revision it expects.
    host_.user_change("path", "path 0 3");
    svc_->handle(host_);
  }
  // The same edit landed: its answer.
  std::optional<Value> landed_path_focus(const std::string& from, const std::string& to) {
    auto reply = send_path_focus(from, to);
    // land() changes the host alone. The service learns of it in the next step, which closes the
    // edit and sends its answer.
    host_.land();
    svc_->handle(host_);
    return Agent::answer(reply, 20s);
  }
  Value undo_args(const std::string& txn) {
    // The revision is read when the arguments are built, so an undo built before a step that
    // counts a change would arrive stale.
    return Value::object(
        {{"operation_id", agent_->next_op()}, {"transaction_id", txn}, {"expected_view_revision", agent_->revision()}});
  }
  // One step settles this as long as the restored view leaves nothing to land. When a late key has
  // to come back with another value, the undo stays open and this call would wait in vain; such
  // tests use send_undo(), host_.land() and a further step.
  Value undo(const std::string& txn) { return call("zorva_view_undo", undo_args(txn)); }
  // The undo sent, and one window step run.
  channel::Receiver<Value> send_undo(const std::string& txn) {
    auto reply = agent_->send("zorva_view_undo", agent_->with_session(undo_args(txn)));
    svc_->handle(host_);
    return reply;
  }
  // A scope over the listed nodes; none of the workers' answers is lost.
  std::string scope(std::vector<std::string> ids) {
    Value::Array list;
    for (auto& id : ids) list.emplace_back(id);
    // The answer is made on a worker after the step has returned, so it is call()'s wait on the
    // receiver, not the step itself, that brings it here.
    auto r = call("zorva_scope_create",
                  Value::object({{"source", Value::object({{"kind", "nodes"}, {"ids", Value(list)}})},
                                 {"edges", Value::object({{"kind", "all"}})}}));
    // An EXPECT, because a function that returns a value cannot use ASSERT. After a refusal the
    // caller goes on with whatever text_at() gives for the missing id, and the refusal itself is
    // printed here.
    EXPECT_TRUE(at(r, "ok").as_bool()) << json::to_text(r);
    return text_at(r, "data.scope_id");
  }

  // The job's record once it has ended, the window stepping meanwhile.
  Value ended(const std::string& job) {
    // Asks up to 200 times, each time letting the service hold the question for up to 100 ms. A
    // job becomes `completed` through a window step that publishes its result, so polling without
    // steps would not get there. An `interrupted` job is not among the ends accepted here and
    // would run into the failure below.
    Value last;
    for (int i = 0; i < 200; ++i) {
      last = call("zorva_jobs", Value::object({{"job_ids", Value::array({job})}, {"wait_ms", 100}}));
      const std::string state = text_at(last, "data.jobs.0.state");
      if (state == "completed" || state == "failed" || state == "cancelled") return at(last, "data.jobs.0");
      // call() has run a step already, but before it waited for the answer. This one picks up what
      // finished during the wait.
      svc_->handle(host_);
    }
    ADD_FAILURE() << "the job did not end: " << json::to_text(last);
    return Value();
  }

  // Members are destroyed from the last one up: the agent before the service it refers to, the
  // service before the host with its dataset, and the temporary folder after all of these. Moving
  // dir_ below them would take the bundle's files away while they are still in use.
  AgentFolders folders_;
  testkit::TempDir dir_{"zorva-service"};
  FakeHost host_;
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<service::Service> svc_;
  std::unique_ptr<Agent> agent_;
};

// Follows one service through no dataset, a first dataset, its closing and a second one. Refusals
// about sessions are asked for with agent_->call(), as the fixture's call() would put the current
// session's id over the one under test.
TEST_F(ServiceTest, SessionsFollowTheWindowsDataset) {
  // Nothing open: capabilities answer, inspect has no session.
  auto caps = agent_->call("zorva_capabilities", Value::object());
  EXPECT_TRUE(at(caps, "ok").as_bool());
  EXPECT_TRUE(at(caps, "data.host_connected").as_bool());
  EXPECT_EQ(text_at(caps, "data.build_version"), "1.4.0");
  // With no dataset open the envelope leaves session_id out altogether rather than sending it
  // empty.
  EXPECT_FALSE(caps.find("session_id"));
  EXPECT_EQ(error_line(agent_->call("zorva_inspect", Value::object({{"session_id", "ses_x_1"}}))),
            "NO_SESSION no session `ses_x_1` @session_id");
  // handle() reports whether it found anything to do, and the calls above have already emptied the
  // request queue.
  EXPECT_FALSE(svc_->handle(host_));  // both queues empty

  open();
  const std::string first = agent_->session();
  // The id joins the service's instance id with a running number. The number goes on when a
  // dataset is closed and another opened, so the second session below ends in 2 and an old id
  // cannot come to mean a new session.
  EXPECT_EQ(first, fmt::format("ses_{}_1", svc_->instance_id));
  EXPECT_EQ(svc_->instance_id.size(), 16u);
  auto sessions = call("zorva_sessions");
  EXPECT_EQ(text_at(sessions, "data.sessions.0.session_id"), first);
  EXPECT_EQ(text_at(sessions, "data.sessions.0.readiness"), "ready");
  // Both revisions start at 1, which is why later tests can write the expected revision 1 right
  // after open().
  EXPECT_EQ(at(sessions, "data.sessions.0.view_revision").as_u64(), 1u);
  EXPECT_EQ(at(sessions, "data.sessions.0.catalog_revision").as_u64(), 1u);
  EXPECT_EQ(text_at(sessions, "data.sessions.0.access"), "assist");

  // A user change between two steps counts one revision.
  host_.user_change("color", "color score");
  // The host compares the whole view with the one it last showed the service. However many changes
  // lie between two steps, view_changed() is true once, so these two take the revision from 1 to 2
  // and not to 3.
  host_.user_change("palette", "palette ice");
  svc_->handle(host_);
  EXPECT_EQ(agent_->revision(), 2u);

  // Reopened: a new session; the old id is reported as ended, a made-up one as unknown.
  host_.ds.reset();
  // The step between closing and reopening is where the service sees that no dataset is open and
  // ends the session.
  svc_->handle(host_);
  open("b");
  EXPECT_EQ(agent_->session(), fmt::format("ses_{}_2", svc_->instance_id));
  EXPECT_EQ(agent_->revision(), 1u);
  EXPECT_EQ(error_line(agent_->call("zorva_inspect", Value::object({{"session_id", first}}))),
            "HANDLE_EXPIRED that session ended (the dataset was closed or replaced) @session_id");
  auto ended_caps = agent_->call("zorva_capabilities", Value::object({{"session_id", first}}));
  EXPECT_EQ(text_at(ended_caps, "error.code"), "HANDLE_EXPIRED");
  // Capabilities tell an ended id from an unknown one: the ended one is refused, so that an agent
  // holding it learns that its handles are gone, while an unknown one is answered as if none had
  // been given.
  auto unknown_caps = agent_->call("zorva_capabilities", Value::object({{"session_id", "ses_nope_9"}}));
  EXPECT_TRUE(at(unknown_caps, "ok").as_bool());
  // A profile limited to other datasets sees no session and may not use this one.
  agent_->profile.datasets = {"elsewhere"};
  EXPECT_TRUE(at(agent_->call("zorva_sessions", Value::object()), "data.sessions").as_array().empty());
  EXPECT_EQ(error_line(call("zorva_inspect")), "ACCESS_DENIED this profile is not authorized for the open dataset");
}

// The request is wrong in several ways at once: no such session, no dataset open and an empty
// patch. The refusal still speaks of the access level alone, which shows that this check runs
// first and that a profile without the right learns nothing about sessions.
TEST_F(ServiceTest, AccessLevelsComeBeforeEverythingElse) {
  agent_->profile.access = profiles::Access::Inspect;
  auto r = agent_->call("zorva_view_apply", Value::object({{"session_id", "nobody"},
                                                           {"operation_id", "x"},
                                                           {"expected_view_revision", 1},
                                                           {"patch", Value::object()}}));
  EXPECT_EQ(error_line(r), "ACCESS_DENIED `zorva_view_apply` needs assist access; profile `desktop` grants inspect");
  EXPECT_EQ(text_at(r, "error.recovery"), "The user can raise the access level in Zorva (File ▸ Agent Access).");
  // Parse errors are answered unchanged.
  EXPECT_EQ(text_at(agent_->call("zorva_frobnicate", Value::object()), "error.code"), "UNSUPPORTED_CAPABILITY");
}

TEST_F(ServiceTest, CapabilitiesSections) {
  // No dataset is open in this test, so the list of analyses cannot depend on a session. The
  // outputs per dataset are checked in TheOutputsOfferedAreTheColumnsARunStores.
  auto analyses = agent_->call("zorva_capabilities", Value::object({{"section", "analyses"}}));
  const auto& list = at(analyses, "data.analyses").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(text_at(list[0], "id"), "degree");
  EXPECT_TRUE(at(list[0], "parameters").as_array().empty());
  EXPECT_FALSE(list[0].find("requires"));
  EXPECT_EQ(text_at(list[1], "id"), "ppr");
  auto ppr = agent_->call("zorva_capabilities", Value::object({{"section", "analyses"}, {"analysis", "ppr"}}));
  EXPECT_EQ(at(ppr, "data.analyses").as_array().size(), 1u);
  EXPECT_EQ(error_line(agent_->call("zorva_capabilities",
                                    Value::object({{"section", "analyses"}, {"analysis", "pagerank"}}))),
            "UNSUPPORTED_CAPABILITY analysis `pagerank` is not available to agents (available: degree, ppr) @analysis");
  // The number pins the published list of error codes: adding or dropping a code has to change it
  // here as well.
  EXPECT_EQ(at(agent_->call("zorva_capabilities", Value::object({{"section", "errors"}})), "data.error_codes")
                .as_array()
                .size(),
            21u);
}

TEST_F(ServiceTest, InspectSections) {
  open();
  // Without `sections` the answer holds the state and not the schema, so an agent has to ask for
  // the schema by name.
  EXPECT_TRUE(call("zorva_inspect").find("data")->find("state"));
  EXPECT_FALSE(call("zorva_inspect").find("data")->find("schema"));
  // The fields are given in one order and expected back in another: the withheld names come out
  // sorted. `name` is also the label field, so hiding it has to blank it in two further places, as
  // null in the schema and as `(withheld)` in the state's style.
  agent_->profile.hidden_fields = {"secret", "name"};
  auto schema = call("zorva_inspect", Value::object({{"sections", Value::array({"schema", "state"})}}));
  EXPECT_TRUE(at(schema, "data.schema.label_field").is_null());
  EXPECT_EQ(json::to_text(at(schema, "data.schema.withheld_fields")), R"(["name","secret"])");
  EXPECT_EQ(text_at(schema, "data.schema.node_fields.0.name"), "score");
  EXPECT_EQ(text_at(schema, "data.schema.node_fields.0.type"), "f64");
  EXPECT_TRUE(at(schema, "data.schema.node_fields.0.numeric").as_bool());
  EXPECT_EQ(text_at(schema, "data.schema.node_id_type"), "i64");
  EXPECT_EQ(text_at(schema, "data.state.style.label_field"), "(withheld)");

  // The user's steps, then an agent's edit, its frame and the undo of the frame: the
  // agent's steps name their transaction, the user's none.
  for (int i = 0; i < 120; ++i) host_.steps.push_back({double(i), fmt::format("node-px {}", i)});
  auto edit = call("zorva_view_apply", Value::object({{"operation_id", agent_->next_op()},
                                                      {"expected_view_revision", agent_->revision()},
                                                      {"patch", Value::object({{"node_px", 7.0}})}}));
  auto framed = call("zorva_view_frame", Value::object({{"operation_id", agent_->next_op()},
                                                        {"expected_view_revision", agent_->revision()},
                                                        {"target", Value::object({{"kind", "all"}})}}));
  ASSERT_TRUE(at(framed, "ok").as_bool()) << json::to_text(framed);
  ASSERT_TRUE(at(undo(text_at(framed, "data.transaction_id")), "ok").as_bool());
  auto history = call("zorva_inspect", Value::object({{"sections", Value::array({"history"})}}));
  EXPECT_EQ(json::to_text(at(history, "warnings")), R"(["history shows the last 50 of 123 commands"])");
  const auto& entries = at(history, "data.history").as_array();
  ASSERT_EQ(entries.size(), 50u);
  // The user's entry has no actor member at all, rather than an empty one.
  EXPECT_FALSE(entries[46].find("actor")) << json::to_text(entries[46]);
  EXPECT_EQ(text_at(entries[47], "actor"), "agent:" + text_at(edit, "data.transaction_id"));
  EXPECT_EQ(text_at(entries[48], "actor"), "agent:" + text_at(framed, "data.transaction_id"));
  EXPECT_EQ(text_at(entries[49], "command"), "undo");
  // The undo carries the id of the transaction it took back, not one of its own, so entries 48 and
  // 49 name the same transaction.
  EXPECT_EQ(text_at(entries[49], "actor"), "agent:" + text_at(framed, "data.transaction_id"));

  // Without positions the host can describe no view. The session lives on, and the refusal still
  // carries its current revision, so the agent can retry without looking the session up again.
  host_.xy.reset();
  auto not_ready = call("zorva_inspect");
  EXPECT_EQ(error_line(not_ready), "NOT_READY no layout is shown yet");
  EXPECT_TRUE(at(not_ready, "error.retryable").as_bool());
  EXPECT_EQ(at(not_ready, "error.current_view_revision").as_u64(), agent_->revision());
}

// Revisions in this test: edit a makes 2, the repeated patch leaves 2, edit b makes 3, and the
// undo of b makes 4. An undo moves the revision forward, so a number that an agent has seen is not
// used again for another view.
TEST_F(ServiceTest, PatchesAppliedAndUndone) {
  open();
  auto a = apply(Value::object({{"color", Value::object({{"palette", "ice"}})}}));
  ASSERT_TRUE(at(a, "ok").as_bool()) << json::to_text(a);
  EXPECT_EQ(at(a, "view_revision").as_u64(), 2u);  // the envelope shows the edit's own revision
  EXPECT_EQ(at(a, "data.previous_view_revision").as_u64(), 1u);
  EXPECT_EQ(json::to_text(at(a, "data.diff")), R"(["palette ice"])");
  EXPECT_TRUE(at(a, "data.undoable").as_bool());
  EXPECT_TRUE(at(a, "data.readiness.state_committed").as_bool());
  EXPECT_EQ(host_.notices.back(), "Agent: view edit");

  // The same patch again changes nothing and cannot be undone.
  auto same = apply(Value::object({{"color", Value::object({{"palette", "ice"}})}}));
  EXPECT_EQ(at(same, "data.view_revision").as_u64(), 2u);
  EXPECT_FALSE(at(same, "data.undoable").as_bool());
  EXPECT_EQ(json::to_text(at(same, "warnings")), R"(["the patch matched the current view: nothing changed"])");
  EXPECT_EQ(error_line(undo(text_at(same, "data.transaction_id"))),
            "INVALID_ARGUMENT that transaction changed nothing undoable @transaction_id");

  // Two edits: the older is stale (with the newest history first), the newer undoes.
  auto b = apply(Value::object({{"node_px", 7.0}}));
  const std::string ta = text_at(a, "data.transaction_id");
  const std::string tb = text_at(b, "data.transaction_id");
  auto stale = undo(ta);
  EXPECT_EQ(error_line(stale),
            "STALE_REVISION the view changed after this transaction; undoing it now would also roll back later edits "
            "@transaction_id");
  // The details say which revision the transaction made and which commands came last, newest
  // first. The repeated patch left no step, so the history holds two lines, one for a and one for
  // b.
  EXPECT_EQ(at(stale, "error.details.transaction_revision").as_u64(), 2u);
  EXPECT_EQ(text_at(stale, "error.details.recent_history.0"), "# agent view edit");
  EXPECT_EQ(at(stale, "error.details.recent_history").as_array().size(), 2u);
  EXPECT_EQ(at(stale, "error.current_view_revision").as_u64(), 3u);
  auto undone = undo(tb);
  ASSERT_TRUE(at(undone, "ok").as_bool()) << json::to_text(undone);
  EXPECT_EQ(json::to_text(at(undone, "data.diff")), R"(["restored the view of revision 2"])");
  EXPECT_EQ(at(undone, "data.view_revision").as_u64(), 4u);
  EXPECT_EQ(host_.view.count("node-px"), 0u);
  EXPECT_EQ(host_.notices.back(), "Agent undid its last edit");
  EXPECT_EQ(error_line(undo(tb)), "INVALID_ARGUMENT already undone @transaction_id");
  // With b undone the view is again what a left, and the host's step numbers would call a's step
  // the newest. The answer is stale nevertheless, because the revision has moved on to 4 since a
  // made 2: a view that merely came back is not treated as one that has not moved.
  EXPECT_EQ(text_at(undo(ta), "error.code"), "STALE_REVISION");
  EXPECT_EQ(error_line(undo("txn_000000000000")),
            "HANDLE_EXPIRED no transaction `txn_000000000000` in this session @transaction_id");

  // A user change after an edit makes it stale; so does a wrong expected revision.
  auto c = apply(Value::object({{"node_px", 9.0}}));
  host_.user_change("search", "search x");
  svc_->handle(host_);
  EXPECT_EQ(text_at(undo(text_at(c, "data.transaction_id")), "error.code"), "STALE_REVISION");
  auto wrong = apply(Value::object({{"node_px", 3.0}}), 1);
  EXPECT_EQ(error_line(wrong), "STALE_REVISION The view changed after revision 1. @expected_view_revision");
  EXPECT_EQ(at(wrong, "error.current_view_revision").as_u64(), agent_->revision());

  // The window refuses a command: nothing changed, the error names it.
  host_.fail_on = "node-px 4";
  const auto depth = host_.undo_depth();
  auto refused = apply(Value::object({{"node_px", 4.0}}));
  EXPECT_EQ(error_line(refused), "INVALID_ARGUMENT node-px 4: refused @patch");
  EXPECT_EQ(text_at(refused, "error.recovery"), "Nothing was changed.");
  EXPECT_EQ(host_.undo_depth(), depth);

  // The user dragging the view.
  host_.busy = true;
  auto busy = apply(Value::object({{"node_px", 5.0}}));
  EXPECT_EQ(error_line(busy), "NOT_READY the user is changing the view right now");
  EXPECT_TRUE(at(busy, "error.retryable").as_bool());
}

// A patch whose effect a job of the window lands later (a path search, a layout load) is
// answered once it has landed: with what it changed, the one revision it produced and as
// one undo step. A read queued behind it is answered meanwhile, at the revision before; a
// retry of it waits and gets its answer.
TEST_F(ServiceTest, AnEditIsAnsweredOnceItsJobsHaveLanded) {
  open();
  host_.late = {"path"};
  const struct {
    const char* name;
    const char* patch;
    const char* diff;
  } cases[] = {
      {"a path alone", R"({"focus":{"kind":"path","from":"0","to":"3"}})", R"(["path 0 3"])"},
      {"a palette at once, a path later", R"({"color":{"palette":"ice"},"focus":{"kind":"path","from":"1","to":"4"}})",
       R"(["palette ice","path 1 4"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t rev = agent_->revision();
    const std::uint64_t depth = host_.undo_depth();
    // The edit and its retry share these arguments, operation id included. The retry arrives while
    // the first is still landing, when the journal has no receipt yet, so it has to wait for the
    // first one's answer instead of starting a second edit.
    const Value args = agent_->with_session(Value::object(
        {{"operation_id", agent_->next_op()}, {"expected_view_revision", rev}, {"patch", *json::parse(c.patch)}}));
    auto edit = agent_->send("zorva_view_apply", args);
    auto inspect = agent_->send("zorva_inspect", agent_->with_session(Value::object()));
    auto retry = agent_->send("zorva_view_apply", args);
    // Two steps, to show that stepping alone does not close the edit while the host says that
    // something is still landing.
    svc_->handle(host_);
    svc_->handle(host_);
    // Nothing can signal that no answer is coming, so the test waits a short while for one. After
    // these 50 ms a wait of 0 is enough for the retry.
    EXPECT_FALSE(Agent::answer(edit, 50ms));
    EXPECT_FALSE(Agent::answer(retry, 0ms));
    auto seen = Agent::answer(inspect, 20s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(at(*seen, "view_revision").as_u64(), rev);
    // In the second case `palette ice` is already in the host's view at this point, yet the
    // revision has not moved: a half-landed edit is not shown to anybody as a revision.
    EXPECT_EQ(agent_->revision(), rev);
    host_.land();
    svc_->handle(host_);
    auto a = Agent::answer(edit, 20s);
    ASSERT_TRUE(a);
    // The diff follows the order of the host's map and not that of the patch: `palette` sorts
    // before `path`. It joins what was applied at once with what landed later.
    EXPECT_EQ(json::to_text(at(*a, "data.diff")), c.diff) << json::to_text(*a);
    EXPECT_EQ(at(*a, "data.previous_view_revision").as_u64(), rev);
    EXPECT_EQ(at(*a, "data.view_revision").as_u64(), rev + 1);
    EXPECT_EQ(at(*a, "view_revision").as_u64(), rev + 1);
    EXPECT_TRUE(at(*a, "data.undoable").as_bool());
    EXPECT_FALSE(a->find("warnings")) << json::to_text(*a);
    EXPECT_EQ(host_.undo_depth(), depth + 1);
    auto again = Agent::answer(retry, 20s);
    ASSERT_TRUE(again);
    // The texts are equal down to the request id, so the retry was given the stored answer of the
    // first call.
    EXPECT_EQ(json::to_text(*again), json::to_text(*a));  // the receipt, not a second edit
    // A further step must not take the landed change for a change of the user's and count it a
    // second time.
    svc_->handle(host_);
    EXPECT_EQ(agent_->revision(), rev + 1);
    // This undo is settled in one step although `path` is a late key: the view before the edit had
    // no path, so the host has nothing to search again. It also empties the view for the next
    // case.
    auto undone = undo(text_at(*a, "data.transaction_id"));
    ASSERT_TRUE(at(undone, "ok").as_bool()) << json::to_text(undone);
    EXPECT_EQ(json::to_text(at(undone, "data.diff")), fmt::format(R"(["restored the view of revision {}"])", rev));
  }

  // An undo whose restored path is searched again is answered once the search has landed.
  host_.user_change("path", "path 0 3");
  svc_->handle(host_);
  auto m = landed_path_focus("1", "4");
  ASSERT_TRUE(m);
  const std::uint64_t rev = agent_->revision();
  auto undoing = send_undo(text_at(*m, "data.transaction_id"));
  EXPECT_FALSE(Agent::answer(undoing, 50ms));
  // While the restored path is being searched the host keeps the current one: the view shows `path
  // 1 4` until land() brings `path 0 3` back. The undo then counts as one revision, like an edit.
  EXPECT_EQ(host_.view.at("path"), "path 1 4");
  host_.land();
  svc_->handle(host_);
  auto u = Agent::answer(undoing, 20s);
  ASSERT_TRUE(u);
  EXPECT_TRUE(at(*u, "ok").as_bool()) << json::to_text(*u);
  EXPECT_EQ(at(*u, "data.view_revision").as_u64(), rev + 1);
  EXPECT_EQ(host_.view.at("path"), "path 0 3");

  // The dataset closed while the edit landed: answered at once, saying so.
  auto orphan = send_path_focus("2", "5");
  // Without a dataset the host no longer reports the edit as landing, so no land() is needed to
  // get the answer. It is not retryable, since the session that the request named is gone.
  host_.ds.reset();
  svc_->handle(host_);
  auto o = Agent::answer(orphan, 20s);
  ASSERT_TRUE(o);
  EXPECT_EQ(error_line(*o),
            "HANDLE_EXPIRED the dataset was closed before the edit landed: nothing was changed @session_id");
  EXPECT_FALSE(at(*o, "error.retryable").as_bool());
  EXPECT_FALSE(svc_->session);
}

// What the user does while an edit or an undo lands is the user's own step: the agent is
// told of its own change alone, and the history names it beside the lines its edit and its
// undo recorded, not beside the user's.
TEST_F(ServiceTest, WhatTheUserDoesWhileAnEditLandsIsNotTheAgents) {
  open_on_a_path();
  auto edit = send_path_focus("1", "4");
  host_.user_change("search", "search x");
  host_.land();
  svc_->handle(host_);
  auto a = Agent::answer(edit, 20s);
  ASSERT_TRUE(a);
  EXPECT_EQ(json::to_text(at(*a, "data.diff")), R"(["path 1 4"])") << json::to_text(*a);
  const std::string txn = text_at(*a, "data.transaction_id");
  auto undoing = send_undo(txn);  // the restored path is searched again
  host_.user_change("selection", "select 2");
  host_.land();
  svc_->handle(host_);
  auto u = Agent::answer(undoing, 20s);
  ASSERT_TRUE(u);
  ASSERT_TRUE(at(*u, "ok").as_bool()) << json::to_text(*u);
  auto history = call("zorva_inspect", Value::object({{"sections", Value::array({"history"})}}));
  std::vector<std::string> lines;
  for (const auto& e : at(history, "data.history").as_array())
    lines.push_back(fmt::format("{} {}", text_at(e, "command"), e.find("actor") ? text_at(e, "actor") : "-"));
  // The order follows from when each line is recorded. The search made during the edit comes
  // before the edit's line, because the edit is recorded at its close; the selection made during
  // the undo comes after the undo's line, because an undo is recorded at its start.
  const std::vector<std::string> expected = {"user -", "user -", "# agent view edit agent:" + txn, "undo agent:" + txn,
                                             "user -"};
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()), expected)
      << json::to_text(history);
}

// An edit whose own change lands as an undo step stays undoable whatever the user does
// while it lands: a change of the user's own, or a Ctrl-Z that steps the history back over
// the user's last step (the undo depth then ends where it began). The agent is told of its
// own change, the history names it beside its own line alone, and its undo restores the view
// the user left.
TEST_F(ServiceTest, AnEditStaysUndoableWhateverTheUserDoesWhileItLands) {
  // In the first case the user's change adds a step, so the undo depth goes from 1 to 2 and the
  // edit makes it 3. In the second, Ctrl-Z takes the depth from 1 to 0 and the edit brings it back
  // to 1. A service that compared depths before and after would wrongly call the second edit not
  // undoable; the host's step number tells the two apart.
  const struct {
    const char* name;
    std::function<void(FakeHost&)> meanwhile;
    const char* users_line;
    FakeHost::View left;  // what the user's step left, and the agent's undo restores
  } cases[] = {
      {"a change of the user's", [](FakeHost& h) { h.user_change("search", "search x"); }, "user",
       {{"path", "path 0 3"}, {"search", "search x"}}},
      {"the user's Ctrl-Z", [](FakeHost& h) { h.user_undo(); }, "undo", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_on_a_path();
    auto edit = send_path_focus("1", "4");
    c.meanwhile(host_);
    host_.land();
    svc_->handle(host_);
    auto a = Agent::answer(edit, 20s);
    ASSERT_TRUE(a);
    ASSERT_TRUE(at(*a, "ok").as_bool()) << json::to_text(*a);
    EXPECT_EQ(json::to_text(at(*a, "data.diff")), R"(["path 1 4"])");
    EXPECT_TRUE(at(*a, "data.undoable").as_bool()) << json::to_text(*a);
    const std::string txn = text_at(*a, "data.transaction_id");
    auto history = call("zorva_inspect", Value::object({{"sections", Value::array({"history"})}}));
    std::vector<std::string> lines;
    for (const auto& e : at(history, "data.history").as_array())
      lines.push_back(fmt::format("{} {}", text_at(e, "command"), e.find("actor") ? text_at(e, "actor") : "-"));
    ASSERT_GE(lines.size(), 2u);
    // Only the last two lines are compared, because open() keeps the host's history from the case
    // before. The user's own `undo` has no actor, although an agent's undo is recorded with the
    // same command word.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{std::string(c.users_line) + " -", "# agent view edit agent:" + txn}));
    auto undoing = send_undo(txn);  // a restored path is searched again
    // In the Ctrl-Z case the view to restore is empty, so there is no path to search and this
    // land() has nothing to bring in.
    host_.land();
    svc_->handle(host_);
    auto u = Agent::answer(undoing, 20s);
    ASSERT_TRUE(u);
    ASSERT_TRUE(at(*u, "ok").as_bool()) << json::to_text(*u);
    auto left = c.left;
    EXPECT_EQ(host_.view, left);
  }
}

// An edit closed while the user's input has still to be applied is answered once it has:
// `undoable` says what holds when the answer goes out, and a refused undo says why. The
// user's Ctrl-Z then undoes the agent's step; redone after the answer, the step is the
// newest again, but the view moved away and back since.
TEST_F(ServiceTest, AnEditsAnswerSaysWhatTheUsersInputBeforeItLeft) {
  using Act = std::function<void(FakeHost&)>;
  const Act nothing = [](FakeHost&) {};
  const Act ctrl_z = [](FakeHost& h) { h.user_undo(); };
  // The two redo cases differ in the step between undo and redo. Undone and redone before the
  // answer, the view is the same when the service next looks, and the edit stays undoable. When
  // the answer goes out in between, the service has counted the undone view, so the redo makes a
  // further revision and the edit is stale, although its step is the newest again.
  const struct {
    const char* name;
    Act meanwhile, after;  // before the answer, and between it and the agent's undo
    bool undoable;
    const char* refusal;  // of the agent's undo; none when it undoes
  } cases[] = {
      {"no input", nothing, nothing, true, nullptr},
      {"a change of the user's", [](FakeHost& h) { h.user_change("search", "search x"); }, nothing, false,
       "STALE_REVISION the view changed after this transaction; undoing it now would also roll back later edits "
       "@transaction_id"},
      {"the user's Ctrl-Z", ctrl_z, nothing, false,
       "INVALID_ARGUMENT already undone: the user undid it in the window @transaction_id"},
      {"the user's Ctrl-Z and redo", [](FakeHost& h) { h.user_undo(), h.user_redo(); }, nothing, true, nullptr},
      {"the user's Ctrl-Z, the redo after the answer", ctrl_z, [](FakeHost& h) { h.user_redo(); }, false,
       "STALE_REVISION the view changed after this transaction and then came back to what it left; only an edit the "
       "view has not moved on from is undone @transaction_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    const std::uint64_t before = agent_->revision();
    // Once no step is open the host's edit_landing() returns this flag, so the service closes the
    // edit in the coming step but keeps its answer.
    host_.input_waiting = true;
    auto edit = agent_->send(
        "zorva_view_apply",
        agent_->with_session(Value::object({{"operation_id", agent_->next_op()},
                                            {"expected_view_revision", before},
                                            {"patch", Value::object({{"color", Value::object({{"palette", "ice"}})}})}})));
    svc_->handle(host_);
    EXPECT_FALSE(Agent::answer(edit, 50ms)) << "answered before the user's input was applied";
    EXPECT_EQ(host_.steps.back().command, "# agent view edit") << "the edit has closed";
    c.meanwhile(host_);
    host_.input_waiting = false;
    svc_->handle(host_);
    auto a = Agent::answer(edit, 20s);
    ASSERT_TRUE(a);
    ASSERT_TRUE(at(*a, "ok").as_bool()) << json::to_text(*a);
    // The answer gives the revision the edit made, even where the user's change has moved the view
    // on by the time it is sent. What the user did shows in `undoable`.
    EXPECT_EQ(at(*a, "data.view_revision").as_u64(), before + 1) << "the edit's own revision";
    EXPECT_EQ(at(*a, "data.undoable").as_bool(), c.undoable) << json::to_text(*a);
    c.after(host_);
    // Lets the service see what `after` did, so that the undo below names the current revision and
    // is judged by the state of the edit's step.
    svc_->handle(host_);
    auto undone = undo(text_at(*a, "data.transaction_id"));
    if (c.refusal) {
      EXPECT_EQ(error_line(undone), c.refusal);
    } else {
      EXPECT_TRUE(at(undone, "ok").as_bool()) << json::to_text(undone);
    }
  }
}

// While the view loads (sessions say `loading`) its changes are neither counted nor
// recorded, so an agent's change of it, a scope captured from it or a save of it is refused
// as not ready, retryably, and changes nothing; once loaded, the same edit gets its own
// revision, can be undone and is named in the history.
TEST_F(ServiceTest, AnEditWaitsForTheViewToLoad) {
  open();
  // Made while the view is still ready, so that the undo among the calls below names a real
  // transaction at the current revision. Otherwise it could be refused for its id, and the loading
  // check would go untested.
  const auto first = apply(Value::object({{"color", Value::object({{"palette", "ice"}})}}));
  ASSERT_TRUE(at(first, "ok").as_bool()) << json::to_text(first);
  const std::string txn = text_at(first, "data.transaction_id");
  const Value display = Value::object({{"source", Value::object({{"kind", "display"}})},
                                       {"edges", Value::object({{"kind", "all"}})}});
  // Either flag alone keeps the session `loading`: positions without colours are no more ready
  // than colours without positions.
  const struct {
    const char* name;
    bool scene, mapping;
  } states[] = {{"no layout yet", false, true}, {"no colours yet", true, false}};
  // The arguments come from functions and not from fixed values, because each call needs a new
  // operation id and the revision of the moment. The tools listed are the ones that change,
  // capture or save the view; the first is used again at the end for the edit that goes through.
  const struct {
    const char* tool;
    std::function<Value(std::uint64_t)> args;
  } calls[] = {
      {"zorva_view_apply",
       [&](std::uint64_t rev) {
         return Value::object({{"operation_id", agent_->next_op()}, {"expected_view_revision", rev},
                               {"patch", Value::object({{"color", Value::object({{"palette", "magma"}})}})}});
       }},
      {"zorva_view_undo",
       [&](std::uint64_t rev) {
         return Value::object({{"operation_id", agent_->next_op()}, {"transaction_id", txn}, {"expected_view_revision", rev}});
       }},
      {"zorva_view_frame",
       [&](std::uint64_t rev) {
         return Value::object({{"operation_id", agent_->next_op()}, {"expected_view_revision", rev},
                               {"target", Value::object({{"kind", "all"}})}});
       }},
      {"zorva_scope_create",
       [&](std::uint64_t rev) {
         Value a = display;
         a.insert("expected_view_revision", rev);
         return a;
       }},
      {"zorva_view_save",
       [&](std::uint64_t rev) {
         return Value::object({{"operation_id", agent_->next_op()}, {"view_revision", rev}, {"name", "loading"}});
       }},
  };
  for (const auto& st : states) {
    host_.ready.scene_ready = st.scene;
    host_.ready.mapping_ready = st.mapping;
    EXPECT_EQ(text_at(call("zorva_sessions"), "data.sessions.0.readiness"), "loading");
    for (const auto& c : calls) {
      SCOPED_TRACE(fmt::format("{}: {}", st.name, c.tool));
      // Everything a refused call might have touched is noted first: revision, view, history,
      // notices and transactions. Comparing the error alone would miss a call that changed the
      // host before it was refused.
      const std::uint64_t rev = agent_->revision();
      const auto view = host_.view;
      const auto steps = host_.steps.size();
      const auto notices = host_.notices.size();
      const auto transactions = svc_->session->transactions.size();
      auto r = call(c.tool, c.args(rev));
      EXPECT_EQ(error_line(r), "NOT_READY the view is still loading");
      EXPECT_TRUE(at(r, "error.retryable").as_bool());
      EXPECT_EQ(text_at(r, "error.recovery"),
                "Wait until zorva_sessions reports readiness `ready`, then re-inspect the state.");
      EXPECT_EQ(agent_->revision(), rev);
      EXPECT_EQ(host_.view, view);
      EXPECT_EQ(host_.steps.size(), steps);
      EXPECT_EQ(host_.notices.size(), notices);
      EXPECT_EQ(svc_->session->transactions.size(), transactions);
    }
  }
  // The save has to be refused before the host writes its file, so not even an empty one may be
  // there.
  EXPECT_FALSE(std::filesystem::exists(host_.ds->path / "views" / "loading.json"));
  host_.ready.scene_ready = host_.ready.mapping_ready = true;
  const std::uint64_t rev = agent_->revision();
  auto later = call("zorva_view_apply", calls[0].args(rev));
  ASSERT_TRUE(at(later, "ok").as_bool()) << json::to_text(later);
  EXPECT_EQ(at(later, "data.view_revision").as_u64(), rev + 1);
  EXPECT_TRUE(at(later, "data.undoable").as_bool());
  auto history = call("zorva_inspect", Value::object({{"sections", Value::array({"history"})}}));
  const auto& entries = at(history, "data.history").as_array();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(text_at(entries.back(), "actor"), "agent:" + text_at(later, "data.transaction_id"));
}

// A patch one of whose commands does not take once the window's jobs have run (a filter
// value the filter job refuses, a path that is not there) is a refused patch: the window
// has put the view back, and the answer names the command and what happened. Nothing is
// recorded, no notice is shown, and the same operation runs again when repeated.
TEST_F(ServiceTest, AnEditWhoseJobsDoNotLandIsRefused) {
  open();
  // Both keys land late, so each patch is accepted at first and fails afterwards, which is a
  // different road from the refusal by fail_on in PatchesAppliedAndUndone.
  host_.late = {"filter", "path"};
  const struct {
    const char* name;
    const char* patch;
    const char* failure;
  } cases[] = {
      {"a filter its job refuses", R"({"filters":[{"field":"score","op":">","value":"abc"}]})",
       "filter score > abc: filter: validation error: `abc` is not a valid number for this comparison"},
      {"a path that is not there", R"({"color":{"palette":"ice"},"focus":{"kind":"path","from":"3","to":"0"}})",
       "path 3 0: no directed path from `3` to `0`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t rev = agent_->revision();
    const std::uint64_t depth = host_.undo_depth();
    const auto view = host_.view;
    const auto notices = host_.notices.size();
    const auto transactions = svc_->session->transactions.size();
    const std::string op = agent_->next_op();
    const Value args = agent_->with_session(
        Value::object({{"operation_id", op}, {"expected_view_revision", rev}, {"patch", *json::parse(c.patch)}}));
    auto edit = agent_->send("zorva_view_apply", args);
    svc_->handle(host_);
    EXPECT_FALSE(Agent::answer(edit, 50ms));
    // With a failure the host drops what was still to land and keeps the text. The view goes back
    // when the service closes the step, so the palette of the second case, which was in the view
    // already, is gone again by the time it is compared below.
    host_.land(c.failure);
    svc_->handle(host_);
    auto a = Agent::answer(edit, 20s);
    ASSERT_TRUE(a);
    EXPECT_EQ(error_line(*a), std::string("INVALID_ARGUMENT ") + c.failure + " @patch");
    EXPECT_EQ(text_at(*a, "error.recovery"), "Nothing was changed.");
    EXPECT_FALSE(at(*a, "error.retryable").as_bool());
    // The revision has not moved, which is why the identical arguments, with the same expected
    // revision, are still valid for the repetition below.
    EXPECT_EQ(at(*a, "view_revision").as_u64(), rev);
    EXPECT_EQ(host_.view, view);
    EXPECT_EQ(host_.undo_depth(), depth);
    EXPECT_EQ(host_.notices.size(), notices);
    EXPECT_EQ(svc_->session->transactions.size(), transactions);
    // Not journaled: the same operation runs again, and lands this time.
    auto again = agent_->send("zorva_view_apply", args);
    svc_->handle(host_);
    host_.land();
    svc_->handle(host_);
    auto b = Agent::answer(again, 20s);
    ASSERT_TRUE(b);
    EXPECT_TRUE(at(*b, "ok").as_bool()) << json::to_text(*b);
    // Undone so that the next case starts from the same empty view and is not stopped by this
    // one's filter.
    auto undone = undo(text_at(*b, "data.transaction_id"));
    ASSERT_TRUE(at(undone, "ok").as_bool()) << json::to_text(undone);
  }
}

// An undo whose restored view a job of the window cannot land in full (a path searched again
// is stopped, a layout no longer loads) still undoes: the answer says what was not restored.
TEST_F(ServiceTest, AnUndoSaysWhatOfTheViewItCouldNotRestore) {
  open_on_a_path();
  auto a = landed_path_focus("1", "4");
  ASSERT_TRUE(a);
  ASSERT_TRUE(at(*a, "data.undoable").as_bool()) << json::to_text(*a);
  auto undoing = send_undo(text_at(*a, "data.transaction_id"));
  // A failed undo is treated differently from a failed edit. The host does not put the view back,
  // since an undo opens its step with `record` false: what could be restored stays restored, and
  // the path keeps its current value `1 4`. The answer is therefore a success with a warning.
  host_.land("undo: shortest path was cancelled");
  svc_->handle(host_);
  auto u = Agent::answer(undoing, 20s);
  ASSERT_TRUE(u);
  EXPECT_TRUE(at(*u, "ok").as_bool()) << json::to_text(*u);
  EXPECT_EQ(json::to_text(at(*u, "warnings")),
            R"(["undo: shortest path was cancelled; the rest of that view was restored"])");
  // Although incomplete, the undo is final: the transaction cannot be undone a second time to try
  // the path again.
  EXPECT_EQ(error_line(undo(text_at(*a, "data.transaction_id"))), "INVALID_ARGUMENT already undone @transaction_id");
}

// A step waits only for its own work: while an edit lands, what any agent asks is answered
// as it comes (reads, scopes of listed nodes, job lists), while what changes the view or
// names a view revision waits for the edit and then sees the view it left, in order.
TEST_F(ServiceTest, WhileAnEditLandsEveryOtherRequestIsAnswered) {
  open();
  Agent other(*svc_, host_);
  // A second client with a profile of its own name, to show that the waiting depends on what a
  // request does and not on who sends it.
  other.profile.name = "other";
  host_.late = {"path"};
  const std::uint64_t rev = agent_->revision();
  auto landing = send_path_focus("0", "3");
  // The edit has to be open before the other requests arrive; without this check the test could
  // pass with nothing landing at all.
  ASSERT_TRUE(svc_->landing_edit);
  struct Asked {
    const char* tool;
    Value args;
    channel::Receiver<Value> rx;
  };
  std::vector<Asked> answered_meanwhile;
  for (auto& [tool, args] : std::vector<std::pair<const char*, Value>>{
           {"zorva_sessions", Value::object()},
           {"zorva_capabilities", Value::object()},
           {"zorva_inspect", other.with_session(Value::object({{"sections", Value::array({"state", "history"})}}))},
           {"zorva_scope_create", other.with_session(Value::object({{"source", Value::object({{"kind", "all"}})},
                                                                      {"edges", Value::object({{"kind", "all"}})}}))},
           {"zorva_jobs", other.with_session(Value::object())},
       }) {
    answered_meanwhile.push_back({tool, args, other.send(tool, args)});
  }
  // Three requests that must wait, each with a revision chosen to show which view it met. The
  // frame names `rev`, which is right now and stale once the edit has landed. The preview and the
  // display scope name rev + 1, which does not exist yet and would be refused if they were
  // answered at once.
  auto frame = other.send("zorva_view_frame", other.with_session(Value::object({{"operation_id", "other-frame"},
                                                                                {"expected_view_revision", rev},
                                                                                {"target", Value::object({{"kind", "all"}})}})));
  auto preview = other.send("zorva_view_preview", other.with_session(Value::object({{"view_revision", rev + 1}})));
  auto display = other.send("zorva_scope_create",
                            other.with_session(Value::object({{"source", Value::object({{"kind", "display"}})},
                                                              {"edges", Value::object({{"kind", "all"}})},
                                                              {"expected_view_revision", rev + 1}})));
  svc_->handle(host_);
  for (auto& a : answered_meanwhile) {
    SCOPED_TRACE(a.tool);
    auto v = Agent::answer(a.rx, 20s);
    ASSERT_TRUE(v);
    EXPECT_TRUE(at(*v, "ok").as_bool()) << json::to_text(*v);
    // Answers given meanwhile speak of the revision before the edit. Some have no revision or a
    // null one, so it is compared where there is one.
    if (v->find("view_revision") && !at(*v, "view_revision").is_null()) {
      EXPECT_EQ(at(*v, "view_revision").as_u64(), rev);
    }
  }
  // All of these were in the queue for the step that answered the others, so by now a missing
  // answer means waiting and no further delay is needed.
  EXPECT_FALSE(Agent::answer(landing, 0ms));
  EXPECT_FALSE(Agent::answer(frame, 0ms));
  EXPECT_FALSE(Agent::answer(preview, 0ms));
  EXPECT_FALSE(Agent::answer(display, 0ms));
  host_.land();
  svc_->handle(host_);
  auto l = Agent::answer(landing, 20s);
  ASSERT_TRUE(l);
  EXPECT_EQ(at(*l, "data.view_revision").as_u64(), rev + 1) << json::to_text(*l);
  // What waited is answered against the view the edit left: the frame named the revision
  // before it, the preview and the display scope the one it made.
  auto f = Agent::answer(frame, 20s);
  ASSERT_TRUE(f);
  EXPECT_EQ(text_at(*f, "error.code"), "STALE_REVISION") << json::to_text(*f);
  auto p = Agent::answer(preview, 20s);
  ASSERT_TRUE(p);
  EXPECT_TRUE(at(*p, "ok").as_bool()) << json::to_text(*p);
  auto d = Agent::answer(display, 20s);
  ASSERT_TRUE(d);
  EXPECT_TRUE(at(*d, "ok").as_bool()) << json::to_text(*d);
}

TEST_F(ServiceTest, LongLabelsAreCutAndUndoAtTheCapStaysPossible) {
  open();
  const std::string long_label(600, 'x');
  // Fills the host's undo stack to its limit of 200. The agent's edit then pushes the oldest step
  // out and the depth stays at 200, so a service that looked for a growing depth would report this
  // edit as not undoable.
  for (int i = 0; i < 200; ++i) host_.user_change("k" + std::to_string(i), "v");
  svc_->handle(host_);
  ASSERT_EQ(host_.undo_depth(), 200u);
  auto r = call("zorva_view_apply", Value::object({{"operation_id", "long"},
                                                   {"expected_view_revision", agent_->revision()},
                                                   {"label", long_label},
                                                   {"patch", Value::object({{"node_px", 6.0}})}}));
  EXPECT_TRUE(at(r, "data.undoable").as_bool());
  // The label of 600 characters is cut to its first 512, and the ellipsis shows that something is
  // missing.
  EXPECT_EQ(host_.notices.back(), "Agent: " + std::string(512, 'x') + "…");
  EXPECT_TRUE(at(undo(text_at(r, "data.transaction_id")), "ok").as_bool());
}

TEST_F(ServiceTest, TransactionsKeepTheNewestTwoHundred) {
  open();
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) {
    // The sizes run from 1.0 to 21.0 in steps of 0.1, within the accepted 0.5 to 40. Each differs
    // from the one before, so each edit really changes the view and makes a transaction.
    auto r = apply(Value::object({{"node_px", 1.0 + 0.1 * i}}));
    ASSERT_TRUE(at(r, "ok").as_bool()) << json::to_text(r);
    ids.push_back(text_at(r, "data.transaction_id"));
  }
  ASSERT_EQ(svc_->session->transactions.size(), 200u);
  // The 201st edit pushes out the first, so the oldest one kept is ids[1], and ids[0] is answered
  // like an id that never was.
  EXPECT_EQ(svc_->session->transactions.front().transaction_id, ids[1]);
  EXPECT_EQ(error_line(undo(ids[0])),
            fmt::format("HANDLE_EXPIRED no transaction `{}` in this session @transaction_id", ids[0]));
  EXPECT_TRUE(at(undo(ids.back()), "ok").as_bool());
}

TEST_F(ServiceTest, JournalReplaysAndRefusesReusedOperations) {
  open();
  Value args = agent_->with_session(Value::object({{"operation_id", "same"},
                                                   {"expected_view_revision", 1},
                                                   {"patch", Value::object({{"node_px", 8.0}})}}));
  auto first = agent_->call("zorva_view_apply", args);
  // Moves the view on, so that running the operation again would be refused as stale. The
  // identical answer below can therefore come from the stored receipt alone.
  host_.user_change("search", "search y");
  svc_->handle(host_);
  auto again = agent_->call("zorva_view_apply", args);
  EXPECT_EQ(json::to_text(first), json::to_text(again));  // request id and revisions of the first answer
  Value other = args;
  // The operation id stays and the arguments differ. Replaying would answer a question that was
  // not asked, so the reuse is refused.
  other.insert("label", "different");
  auto conflict = agent_->call("zorva_view_apply", other);
  EXPECT_EQ(error_line(conflict),
            "IDEMPOTENCY_CONFLICT this operation_id was already used with different arguments @operation_id");
  // A failed operation leaves no receipt: repeating it runs it again.
  Value failing = agent_->with_session(Value::object({{"operation_id", "fails"},
                                                      {"expected_view_revision", 1},
                                                      {"patch", Value::object({{"node_px", 8.5}})}}));
  EXPECT_EQ(text_at(agent_->call("zorva_view_apply", failing), "error.code"), "STALE_REVISION");
  // The arguments change under the same operation id, which would be a conflict if the failed
  // attempt had left a receipt. Correcting the revision and sending the operation again is thus an
  // ordinary way to recover.
  failing.insert("expected_view_revision", agent_->revision());
  EXPECT_TRUE(at(agent_->call("zorva_view_apply", failing), "ok").as_bool());
  // The revision is stale and the patch empty as well, so this also shows that the operation id is
  // checked before either of them.
  EXPECT_EQ(error_line(agent_->call("zorva_view_apply",
                                    agent_->with_session(Value::object({{"operation_id", ""},
                                                                        {"expected_view_revision", 1},
                                                                        {"patch", Value::object()}})))),
            "INVALID_ARGUMENT operation_id must be 1–128 characters (a UUID) @operation_id");
}

// Each patch refused with its record, and the window left as it was.
TEST_F(ServiceTest, PatchValidationRefusals) {
  open();
  agent_->profile.hidden_fields = {"secret"};
  // Each row is a patch and its whole error line, with the path of the field at fault. A row
  // without an error expects UNKNOWN_FIELD from the reader, whose message is not compared. Some
  // rows place a valid part before the bad one: in the row with two filters the first is right,
  // and the path has to point at `filters[1]`.
  const struct {
    const char* patch;
    const char* error;
  } cases[] = {
      {R"({})", "INVALID_ARGUMENT the patch changes nothing @patch"},
      {R"({"color":{"clear":false},"labels":{"clear_field":false}})", "INVALID_ARGUMENT the patch changes nothing @patch"},
      {R"({"color":{"clear":true,"source":{"kind":"degree","direction":"in"}}})",
       "INVALID_ARGUMENT give either source or clear @patch.color"},
      {R"({"color":{"palette":"Viridis","node_px":1}})", nullptr},
      {R"({"color":{"palette":"Viridis"}})",
       "INVALID_ARGUMENT unknown palette `Viridis` (known: ember, ice, ash, viridis, plasma, magma, inferno, "
       "categorical, stellar) @patch.color.palette"},
      {R"({"color":{"scale":"ln"}})",
       "INVALID_ARGUMENT unknown scale `ln` (known: auto, lin, log, sqrt, quantile) @patch.color.scale"},
      {R"({"color":{"domain":[1,1]}})", "INVALID_ARGUMENT domain must be [min, max] with min < max @patch.color.domain"},
      {R"({"color":{"domain":[0,1],"auto_domain":true}})",
       "INVALID_ARGUMENT give either domain or auto_domain @patch.color.domain"},
      {R"({"color":{"node_color":"#abcd"}})", "INVALID_ARGUMENT `#abcd` is not a colour (#rrggbb) @patch.color.node_color"},
      {R"({"color":{"node_color":"xyz"}})", "INVALID_ARGUMENT `xyz` is not a colour (#rrggbb) @patch.color.node_color"},
      {R"({"color":{"node_color":"#"}})", "INVALID_ARGUMENT `#` is not a colour (#rrggbb) @patch.color.node_color"},
      {R"({"edges":{"color":" #abc"}})", "INVALID_ARGUMENT ` #abc` is not a colour (#rrggbb) @patch.edges.color"},
      {R"({"color":{"source":{"kind":"property","name":"secret"}}})",
       "ACCESS_DENIED field `secret` is withheld by this profile @patch.color.source.name"},
      {R"({"color":{"source":{"kind":"property","name":"nope"}}})",
       "INVALID_ARGUMENT no node property `nope` @patch.color.source.name"},
      {R"({"size":{"source":{"kind":"degree","direction":"total"}}})",
       "UNSUPPORTED_CAPABILITY the view maps in- or out-degree; for total degree run analysis `degree` and map its "
       "column @patch.size.source"},
      {R"({"size":{"scale":"ln"}})", "INVALID_ARGUMENT unknown scale `ln` @patch.size.scale"},
      {R"({"size":{"range_px":[0.05,5]}})", "INVALID_ARGUMENT must be between 0.1 and 100 @patch.size.range_px"},
      {R"({"size":{"range_px":[6,5]}})", "INVALID_ARGUMENT range is [smallest, largest] @patch.size.range_px"},
      {R"({"labels":{"field":"name","clear_field":true}})", "INVALID_ARGUMENT give either field or clear_field @patch.labels"},
      {R"({"labels":{"field":"secret","show":true}})",
       "ACCESS_DENIED field `secret` is withheld by this profile @patch.labels.field"},
      {R"({"edges":{"width_px":21}})", "INVALID_ARGUMENT must be between 0 and 20 @patch.edges.width_px"},
      {R"({"edges":{"alpha":1.5}})", "INVALID_ARGUMENT must be between 0 and 1 @patch.edges.alpha"},
      {R"({"edges":{"color":"#fff","clear_color":true}})", "INVALID_ARGUMENT give either color or clear_color @patch.edges"},
      {R"({"node_px":0.4})", "INVALID_ARGUMENT must be between 0.5 and 40 @patch.node_px"},
      {R"({"filters":[{"field":"score","op":"~","value":"1"}]})",
       "INVALID_ARGUMENT unknown operator `~` (known: = != < <= > >= contains) @patch.filters[0].op"},
      {R"({"filters":[{"field":"score","op":">","value":"1"},{"field":"indeg","op":">","value":"x"}]})",
       "INVALID_ARGUMENT degree filters compare with a number @patch.filters[1].value"},
      {R"({"filters":[{"field":"secret","op":"=","value":"1"}]})",
       "ACCESS_DENIED field `secret` is withheld by this profile @patch.filters[0].field"},
      {R"({"layout_id":"nope"})", "INVALID_ARGUMENT `nope` is not a layout_id @patch.layout_id"},
      {R"({"selection":{"kind":"node","id":"abc"}})", "INVALID_ARGUMENT no node with ID `abc` @patch.selection.id"},
      {R"({"focus":{"kind":"neighborhood","id":"1","direction":"out","hops":5}})",
       "INVALID_ARGUMENT hops is 1–4 @patch.focus.hops"},
      {R"({"focus":{"kind":"path","from":"1","to":"99"}})", "INVALID_ARGUMENT no node with ID `99` @patch.focus.to"},
      {R"({"color":{"source":{"kind":"result","result_id":"res_x"}}})",
       "INVALID_ARGUMENT `res_x` is not a result_id @patch.color.source.result_id"},
  };
  for (const auto& c : cases) {
    auto patch = json::parse(c.patch);
    ASSERT_TRUE(patch) << c.patch;
    // Taken anew for each row, so that a patch that is refused only after part of it was applied
    // is caught in the row where it happens.
    const auto before = host_.view;
    auto r = apply(std::move(*patch));
    if (!c.error) {
      EXPECT_EQ(text_at(r, "error.code"), "UNKNOWN_FIELD") << c.patch;  // node_px is no colour field
      continue;
    }
    EXPECT_EQ(error_line(r), c.error) << c.patch;
    EXPECT_EQ(host_.view, before) << c.patch;
  }
  // The label field the view shows, though not named, is checked when labels go on.
  host_.view["label-field"] = "label-field secret";
  svc_->handle(host_);
  EXPECT_EQ(error_line(apply(Value::object({{"labels", Value::object({{"show", true}})}}))),
            "ACCESS_DENIED labels would show the withheld field `secret` @patch.labels.show");
}

// A stored result as a colour or size source: whether it was measured on what the view
// shows decides between a refusal, a warning and silence; its status adds a warning.
TEST_F(ServiceTest, ResultSourcesSayWhereTheyWereMeasured) {
  open();
  namespace result = analysis::result;
  // Stores a small result in the open bundle and returns its id. `scope` and `typed` decide
  // whether the result counts as measured on the whole dataset: restricting the edge types makes
  // it a scoped one even when the scope text says `full graph`.
  auto store = [&](std::string name, std::string scope, result::ResultStatus status, bool typed, bool columns) {
    auto r = result::AnalysisResult::make("degree", "test", "out");
    r.meta.name = name;
    r.meta.dataset_id = host_.ds->manifest.dataset_id;
    r.meta.scope = std::move(scope);
    r.meta.status = std::move(status);
    if (typed) r.meta.edges.types = std::vector<std::string>{"follows"};
    if (columns) {
      // The edge column goes in first on purpose. A patch that names no column gets this first
      // one, and since a node colour cannot come from an edge column, the answer has to say so
      // instead of moving on to `value`.
      r.add_column("per_edge", result::EntityKind::Edge, result::Numeric{}, "", std::vector<double>(7, 1.0));
      r.add_column("value", result::EntityKind::Node, result::Numeric{}, "", std::vector<double>(6, 1.0));
    }
    EXPECT_TRUE(result::write(*host_.ds, r)) << name;
    return *handles::result_id(*host_.ds, name);
  };
  const std::string whole = store("whole", "full graph", result::Completed{}, false, true);
  const std::string typed = store("typed", "full graph", result::Completed{}, true, true);
  const std::string rough = store("rough", "full graph", result::NotConverged{0.001, 100}, false, true);
  const std::string bare = store("bare", "full graph", result::Completed{}, false, false);
  // The reason contains quotation marks, so that the warning, which quotes the reason again, has
  // to escape them. The expected text below therefore has a backslash before each inner quote.
  const std::string part = store("part", "2 listed nodes [scp_x]", result::Partial{"stopped \"early\""}, false, true);

  struct Case {
    std::string result_id;
    std::optional<std::string> column;
    bool filtered, allow;
    std::string outcome;  // the error line, or the warnings joined by " | "
  };
  // For a whole-dataset result a filtered view brings a warning, and an unfiltered one nothing.
  // For a scoped result the mapping is refused unless allow_context_result is set, and then gives
  // a warning. A status other than completed adds its own warning, so `part` collects two.
  const Case cases[] = {
      {whole, "value", false, false, ""},
      {whole, "value", true, false, "`whole` was measured on the whole dataset; the view shows a filtered subset"},
      {whole, std::nullopt, false, false, "INVALID_ARGUMENT `per_edge` is not a node column @patch.color.source.column"},
      {bare, std::nullopt, false, false, "INVALID_ARGUMENT result `bare` has no column `` @patch.color.source.column"},
      {typed, "value", false, false,
       "SCOPE_MISMATCH result `typed` was computed on full graph (types follows); nodes outside that scope have no "
       "meaningful value in this view @patch.color.source"},
      {typed, "value", true, true, "`typed` is a scoped measurement (full graph) shown on the whole view"},
      {rough, "value", false, false, "`rough` is not a completed result (NotConverged { residual: 0.001, iterations: 100 })"},
      {part, "value", true, true,
       "`part` is a scoped measurement (2 listed nodes [scp_x]) shown on the whole view | `part` is not a completed "
       "result (Partial { reason: \"stopped \\\"early\\\"\" })"},
  };
  for (const auto& c : cases) {
    host_.filtered = c.filtered;
    Value source = Value::object({{"kind", "result"}, {"result_id", c.result_id}});
    if (c.column) source.insert("column", *c.column);
    auto r = call("zorva_view_apply",
                  Value::object({{"operation_id", agent_->next_op()},
                                 {"expected_view_revision", agent_->revision()},
                                 {"allow_context_result", c.allow},
                                 {"patch", Value::object({{"color", Value::object({{"source", source}})}})}}));
    std::string outcome;
    if (!at(r, "ok").as_bool()) {
      outcome = error_line(r);
    } else if (const Value* warnings = r.find("warnings")) {
      for (const auto& w : warnings->as_array()) {
        // Several rows map the same column of the same result, so the second time the view does
        // not change and the service adds this remark. It says nothing about where the result was
        // measured and is left out.
        if (w.as_string() == "the patch matched the current view: nothing changed") continue;
        outcome += (outcome.empty() ? "" : " | ") + w.as_string();
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.result_id << " " << c.column.value_or("(primary)");
  }
}

TEST_F(ServiceTest, PatchesBecomeScriptCommands) {
  open();
  // An empty filter list clears the filters and nothing else.
  auto clear = apply(*json::parse(R"({"filters":[]})"));
  EXPECT_EQ(json::to_text(at(clear, "data.diff")), R"(["clear filters"])");
  // One patch that touches each part of the view and sits on several limits that are still
  // accepted: node_px 40, hops 4 and a size range whose two ends are equal. Colours come in three
  // digits without `#` and in capitals, and leave in the one form `#rrggbb` in lower case.
  auto r = apply(*json::parse(
      R"({"color":{"source":{"kind":"degree","direction":"in"},"palette":"viridis","scale":"linear","domain":[0,2],"node_color":"ABC"},
          "size":{"clear":true,"range_px":[5,5]},"labels":{"clear_field":true,"show":true},
          "edges":{"show":false,"color":"#FF0000","arrows":true},"node_px":40,
          "filters":[{"field":"indeg","op":">","value":" 3 "}],"selection":{"kind":"node","id":"2"},
          "focus":{"kind":"neighborhood","id":"1","direction":"both","hops":4}})"));
  ASSERT_TRUE(at(r, "ok").as_bool()) << json::to_text(r);
  const auto& v = host_.view;
  EXPECT_EQ(v.at("color"), "color in-degree");
  EXPECT_EQ(v.at("scale"), "scale linear");
  EXPECT_EQ(v.at("node-color"), "node-color #aabbcc");
  EXPECT_EQ(v.at("edge-color"), "edge-color #ff0000");
  EXPECT_EQ(v.at("size"), "size none");
  EXPECT_EQ(v.at("label-field"), "label-field none");
  // The host files show and hide lines under `layer` and the layer's name, so that `hide edges`
  // replaces an earlier `show edges` instead of standing beside it.
  EXPECT_EQ(v.at("layer labels"), "show labels");
  EXPECT_EQ(v.at("layer edges"), "hide edges");
  EXPECT_EQ(v.at("select"), "select 2");
  // The blanks around the 3 are kept and the value is quoted; unquoted, the script line would read
  // back as a different value.
  EXPECT_EQ(v.at("filter"), "filter indeg > \" 3 \"");
  EXPECT_TRUE(v.count("focus"));
}

TEST_F(ServiceTest, FramingTargets) {
  open();
  auto frame = [&](Value target, std::optional<double> padding = std::nullopt) {
    Value args = Value::object({{"operation_id", agent_->next_op()},
                                {"expected_view_revision", agent_->revision()},
                                {"target", std::move(target)}});
    if (padding) args.insert("padding_fraction", *padding);
    return call("zorva_view_frame", std::move(args));
  };
  // One value just outside each end. The ends themselves, 0 and 0.45, are used further down and
  // accepted.
  for (double bad : {-0.01, 0.46}) {
    EXPECT_EQ(error_line(frame(Value::object({{"kind", "all"}}), bad)),
              "INVALID_ARGUMENT between 0 and 0.45 @padding_fraction");
  }
  auto one = frame(Value::object({{"kind", "node"}, {"id", "4"}}));
  ASSERT_TRUE(at(one, "ok").as_bool()) << json::to_text(one);
  // Node 4 lies at (5, 5). A single point has no extent of its own, so it gets 2 % of the
  // layout's, which is 0.2 of 10, or 0.1 to each side: 4.9 to 5.1.
  EXPECT_EQ(json::to_text(at(one, "data.frame.bounds")), "[4.9,4.9,5.1,5.1]");
  EXPECT_EQ(text_at(one, "data.frame.policy"),
            "all placed target nodes, 10 % margin; single points get 2 % of the layout extent");
  EXPECT_TRUE(at(one, "data.undoable").as_bool());
  EXPECT_EQ(host_.notices.back(), "Agent framed the view");
  // Node 1 is listed twice and counts once, so there are two targets. Node 5 has no position, so
  // the frame is made around node 1 and the other is reported; when node 5 is the sole target, as
  // below, there is nothing left to frame and the call is refused.
  auto two = frame(Value::object({{"kind", "nodes"}, {"ids", Value::array({"1", "5", "1"})}}), 0.45);
  EXPECT_EQ(at(two, "data.frame.target_nodes").as_u64(), 2u);
  EXPECT_EQ(at(two, "data.frame.unplaced").as_u64(), 1u);
  EXPECT_EQ(json::to_text(at(two, "warnings")), R"(["1 target nodes have no position and were left out"])");
  EXPECT_EQ(error_line(frame(Value::object({{"kind", "nodes"}, {"ids", Value::array({"5"})}}))),
            "INVALID_ARGUMENT none of the target nodes has a position in the shown layout @target");
  EXPECT_EQ(error_line(frame(Value::object({{"kind", "node"}, {"id", "77"}}))),
            "INVALID_ARGUMENT no node with ID `77` @target.id");
  EXPECT_EQ(error_line(frame(Value::object({{"kind", "scope"}, {"scope_id", "scp_000000000000"}}))),
            "HANDLE_EXPIRED no scope `scp_000000000000` in this session @target.scope_id");
  const std::string s = scope({"0", "2"});
  // Nodes 0 and 2 are opposite corners of the layout, at (0, 0) and (10, 10). Without padding the
  // bounds are exactly theirs.
  EXPECT_EQ(json::to_text(at(frame(Value::object({{"kind", "scope"}, {"scope_id", s}}), 0.0), "data.frame.bounds")),
            "[0.0,0.0,10.0,10.0]");
  // Frames undo like edits.
  auto last = frame(Value::object({{"kind", "node"}, {"id", "2"}}));
  EXPECT_TRUE(at(undo(text_at(last, "data.transaction_id")), "ok").as_bool());
  host_.xy.reset();
  auto none = frame(Value::object({{"kind", "all"}}));
  EXPECT_EQ(error_line(none), "NOT_READY no layout is shown yet");
  EXPECT_TRUE(at(none, "error.retryable").as_bool());
}

TEST_F(ServiceTest, SavingViewsGuardedByFingerprints) {
  open();
  // Passes the current revision with each save, so that the refusals below come from the name, the
  // fingerprint or the lock, and not from a stale view.
  auto save = [&](std::string name, std::optional<std::string> replace = std::nullopt) {
    Value args = Value::object({{"operation_id", agent_->next_op()},
                                {"view_revision", agent_->revision()},
                                {"name", std::move(name)}});
    if (replace) args.insert("replace_fingerprint", *replace);
    return call("zorva_view_save", std::move(args));
  };
  // Set without an undo step, then counted by the step below. It is the one line in the view, so
  // the replay in the answer can be compared in full.
  host_.view["palette"] = "palette ember";
  svc_->handle(host_);
  auto first = save("mine");
  ASSERT_TRUE(at(first, "ok").as_bool()) << json::to_text(first);
  EXPECT_EQ(text_at(first, "data.path"), "views/mine.json");
  const std::string fp = text_at(first, "data.fingerprint");
  EXPECT_EQ(fp.size(), 16u);
  // The dependencies are the fingerprints that the host wrote into the saved file, so this shows
  // that the service reads the file back after the save.
  EXPECT_EQ(json::to_text(at(first, "data.dependencies")), R"({"layout":"abc"})");
  EXPECT_EQ(json::to_text(at(first, "data.replay")), R"(["palette ember"])");
  EXPECT_EQ(host_.notices.back(), "Agent saved view `mine`");

  auto exists = save("mine");
  EXPECT_EQ(error_line(exists), "OUTPUT_EXISTS a saved view `mine` exists @name");
  // The refusal hands out the fingerprint of the existing file, which is what the agent needs to
  // replace it deliberately: the save with `fp` below succeeds where the one with a wrong value is
  // refused.
  EXPECT_EQ(text_at(exists, "error.details.fingerprint"), fp);
  EXPECT_EQ(error_line(save("mine", "0000000000000000")),
            "STALE_INPUT the saved view changed since its fingerprint was read @replace_fingerprint");
  EXPECT_TRUE(at(save("mine", fp), "ok").as_bool());
  // No view of this name exists, so there is nothing to compare the fingerprint with and it does
  // not stand in the way.
  EXPECT_TRUE(at(save("fresh", "anything"), "ok").as_bool());
  for (const char* bad : {"-x", "", "a b", "é"}) {
    EXPECT_EQ(error_line(save(bad)),
              "INVALID_ARGUMENT a name is 1–64 letters, digits, `-` or `_`, not starting with `-` @name")
        << bad;
  }
  // The longest name allowed; with 65 letters, on the next line, the same save is refused.
  EXPECT_EQ(text_at(save(std::string(64, 'a')), "ok"), "true");
  EXPECT_EQ(text_at(save(std::string(65, 'a')), "error.code"), "INVALID_ARGUMENT");
  host_.lock_refusal = DatasetError::writer_busy("zorva-graph analyze (pid 7) is writing to a");
  auto busy = save("other");
  EXPECT_EQ(error_line(busy), "WRITER_BUSY another process holds this bundle's writer lock");
  EXPECT_TRUE(at(busy, "error.retryable").as_bool());
  // The lock is still refused at this point, so the answer also shows that the revision is checked
  // before the writer lock.
  EXPECT_EQ(error_line(call("zorva_view_save", Value::object({{"operation_id", "o"}, {"view_revision", 99}, {"name", "x"}}))),
            "STALE_REVISION The view changed after revision 99. @view_revision");
}

// Another writer holding the bundle's lock, and something planted at the lock's name or
// among the bundle's folders, are WRITER_BUSY and retryable, the planted thing with what to
// do about it; when the window cannot write for any other cause, the agent reads that
// cause, not retryable.
TEST_F(ServiceTest, AWriteRefusedByTheBundleSaysWhy) {
  open();
  const std::string link = "validation error: /b/views is a symbolic link inside the bundle /b; Zorva writes only "
                           "into the bundle's own folders, never through a link (replace the link with a real folder)";
  // What the store says of a link planted where the lock file belongs.
  const DatasetError planted = [&] {
    const auto lock = store::dataset::lock_path(host_.ds->path);
    EXPECT_TRUE(lock);
    std::filesystem::create_symlink("/etc/passwd", *lock);
    auto taken = store::dataset::acquire_writer_lock(host_.ds->path, "test");
    std::filesystem::remove(*lock);
    EXPECT_FALSE(taken);
    return taken ? DatasetError::other("taken") : taken.error();
  }();
  // For a second writer the two tools word the refusal themselves, and the run adds that results
  // cannot be stored. In the other cases both pass the cause on unchanged. `link` starts with the
  // 18 characters `validation error: `, which DatasetError::validation() puts in front again,
  // hence the substr(18).
  const struct {
    const char* name;
    DatasetError refusal;
    std::string save, run;
    bool retryable;
  } cases[] = {
      {"another writer", DatasetError::writer_busy("zorva-graph analyze (pid 7) is writing to /b; close it there"),
       "WRITER_BUSY another process holds this bundle's writer lock",
       "WRITER_BUSY another process holds this bundle's writer lock; results cannot be stored", true},
      {"a linked folder", DatasetError::validation(link.substr(18)), "WRITER_BUSY " + link, "WRITER_BUSY " + link, true},
      {"a planted lock", planted, "WRITER_BUSY " + planted.text(), "WRITER_BUSY " + planted.text(), true},
      {"a replaced bundle", DatasetError::other("/b is no longer the bundle that was opened"),
       "INTERNAL /b is no longer the bundle that was opened", "INTERNAL /b is no longer the bundle that was opened",
       false},
      {"a read-only folder", DatasetError::io("/.b.writer-lock", IoError::from_errno(EROFS)),
       "INTERNAL " + DatasetError::io("/.b.writer-lock", IoError::from_errno(EROFS)).text(),
       "INTERNAL " + DatasetError::io("/.b.writer-lock", IoError::from_errno(EROFS)).text(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.lock_refusal = c.refusal;
    auto save = call("zorva_view_save", Value::object({{"operation_id", agent_->next_op()},
                                                       {"view_revision", agent_->revision()},
                                                       {"name", "v"}}));
    EXPECT_EQ(error_line(save), c.save);
    EXPECT_EQ(at(save, "error.retryable").as_bool(), c.retryable);
    // The scope id does not exist, yet the answer is about the lock: whether results can be stored
    // is checked before the scope is looked up.
    auto run = call("zorva_analysis_run", Value::object({{"operation_id", agent_->next_op()},
                                                         {"analysis", "degree"},
                                                         {"scope_id", "scp_000000000000"}}));
    EXPECT_EQ(error_line(run), c.run);
    EXPECT_EQ(at(run, "error.retryable").as_bool(), c.retryable);
    // Advice on how to recover goes with the refusals worth retrying; the others have none, since
    // the agent can do nothing about them.
    EXPECT_EQ(run.find("error")->find("recovery") != nullptr, c.retryable) << json::to_text(run);
    if (c.refusal.kind() == DatasetError::Kind::Validation) {
      EXPECT_EQ(text_at(save, "error.recovery"), text_at(run, "error.recovery"));
      EXPECT_EQ(text_at(run, "error.recovery"),
                "Ask the user to remove what the message names (its owner or an administrator can); no one can write "
                "to this bundle until then.");
    }
    auto sessions = call("zorva_sessions");
    // The session listing shows the same state beforehand, so an agent can see that writing is not
    // possible without trying it.
    EXPECT_FALSE(at(sessions, "data.sessions.0.writer").as_bool());
  }
  host_.lock_refusal.reset();
  EXPECT_TRUE(at(call("zorva_sessions"), "data.sessions.0.writer").as_bool());
}

TEST_F(ServiceTest, ScopesAndQueriesOnTheirWorkers) {
  open();
  const std::string s = scope({"0", "1", "2"});
  EXPECT_EQ(s.size(), 16u);
  auto q = call("zorva_query", Value::object({{"scope_id", s},
                                              {"query", *json::parse(R"({"kind":"node","id":"1"})")}}));
  ASSERT_TRUE(at(q, "ok").as_bool()) << json::to_text(q);
  EXPECT_EQ(text_at(q, "data.scope_id"), s);
  EXPECT_EQ(text_at(q, "session_id"), agent_->session());
  // View-dependent scopes need the revision they were seen at.
  auto display = [&](Value args) {
    args.insert("source", Value::object({{"kind", "display"}}));
    args.insert("edges", Value::object({{"kind", "all"}}));
    return call("zorva_scope_create", std::move(args));
  };
  EXPECT_EQ(error_line(display(Value::object())),
            "INVALID_ARGUMENT display and selection scopes are captured at an explicit view revision "
            "@expected_view_revision");
  // The revision is compared before the drag is considered below, and there the right revision is
  // passed, so each refusal has one possible cause.
  EXPECT_EQ(text_at(display(Value::object({{"expected_view_revision", 7}})), "error.code"), "STALE_REVISION");
  auto shown = display(Value::object({{"expected_view_revision", agent_->revision()}}));
  EXPECT_EQ(text_at(shown, "data.definition.description"), "the display (no node filters: every node)");
  host_.busy = true;
  EXPECT_EQ(text_at(display(Value::object({{"expected_view_revision", agent_->revision()}})), "error.code"),
            "NOT_READY");
  host_.busy = false;
  auto sel = call("zorva_scope_create", Value::object({{"source", Value::object({{"kind", "selection"}})},
                                                       {"edges", Value::object({{"kind", "all"}})},
                                                       {"expected_view_revision", agent_->revision()}}));
  // The host's own words and its field `source` come through to the agent unchanged.
  EXPECT_EQ(error_line(sel), "INVALID_ARGUMENT no node is selected and there is no node set @source");
  // A stale revision on a scope that does not depend on the view is ignored.
  auto nodes = call("zorva_scope_create", Value::object({{"source", *json::parse(R"({"kind":"nodes","ids":["1","2","3"]})")},
                                                         {"edges", Value::object({{"kind", "all"}})},
                                                         {"expected_view_revision", 99}}));
  EXPECT_EQ(text_at(nodes, "data.definition.description"), "3 listed nodes");
  // A node listed twice, by the same ID or by another spelling of it, is one node of the
  // scope: the description counts what the scope holds, and the repeats are named.
  const struct {
    const char* ids;
    const char* description;
    std::uint64_t nodes;
    const char* warning;
  } listed[] = {
      {R"(["1","2","3","1"])", "3 listed nodes", 3, "listed more than once, counted once: `1`"},
      {R"(["1","2","01","2"])", "2 listed nodes", 2, "listed more than once, counted once: `01`, `2`"},
  };
  for (const auto& c : listed) {
    auto twice = call("zorva_scope_create", Value::object({{"source", Value::object({{"kind", "nodes"}, {"ids", *json::parse(c.ids)}})},
                                                           {"edges", Value::object({{"kind", "all"}})}}));
    ASSERT_TRUE(at(twice, "ok").as_bool()) << json::to_text(twice);
    EXPECT_EQ(text_at(twice, "data.definition.description"), c.description) << c.ids;
    EXPECT_EQ(at(twice, "data.definition.nodes").as_u64(), c.nodes) << c.ids;
    EXPECT_EQ(json::to_text(at(twice, "warnings")), json::to_text(Value::array({c.warning}))) << c.ids;
  }
  // A scope of a closed dataset is gone.
  host_.ds.reset();
  svc_->handle(host_);
  open("b");
  // The new dataset has the same nodes, and its own session. A scope belongs to the session that
  // made it, so the id is refused instead of being applied to other data.
  EXPECT_EQ(error_line(call("zorva_query", Value::object({{"scope_id", s}, {"query", *json::parse(R"({"kind":"node","id":"1"})")}}))),
            fmt::format("HANDLE_EXPIRED no scope `{}` in this session @scope_id", s));
}

// The results a session's queries loaded are kept for its next queries and go with it: once
// the window closes the dataset, none of their files is still mapped.
TEST_F(ServiceTest, TheResultsASessionLoadedGoWithTheSession) {
  open();
  namespace result = analysis::result;
  auto r = result::AnalysisResult::make("degree", "test", "out");
  r.meta.name = "ranked";
  r.meta.dataset_id = host_.ds->manifest.dataset_id;
  r.add_column("value", result::EntityKind::Node, result::Numeric{}, "", std::vector<double>{5, 4, 3, 2, 1, 0});
  ASSERT_TRUE(result::write(*host_.ds, r));
  const std::string id = *handles::result_id(*host_.ds, "ranked");
  // The slash at the end keeps the search from matching another result whose name merely begins
  // with `ranked`.
  const std::string folder = result::result_dir(host_.ds->path, "ranked").string() + "/";
  // Asks the system which files this process has mapped, which works on Linux. It sees a mapping
  // whoever holds it, so it does not depend on the service's own account of its cache.
  const auto mapped = [&] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find(folder) != std::string::npos) return true;
    return false;
  };
  const std::string s = scope({"0", "1", "2", "3", "4", "5"});
  Value column = Value::object({{"kind", "result"}, {"result_id", id}});
  auto top = call("zorva_query", Value::object({{"scope_id", s},
                                                {"query", Value::object({{"kind", "top_k"}, {"column", column}, {"k", 2}})}}));
  ASSERT_TRUE(at(top, "ok").as_bool()) << json::to_text(top);
  // Needed for the check at the end to mean something: if the query had not left the file mapped,
  // its absence later would prove nothing.
  EXPECT_TRUE(mapped()) << "kept for the session's next query";
  host_.ds.reset();
  svc_->handle(host_);
  EXPECT_FALSE(svc_->session);
  EXPECT_FALSE(mapped()) << "still mapped after the session ended";
}

// Goes through the refusals of a run first, then follows two runs from their start to the
// published result, the use of that result as a colour source, and the cancels. Results are
// published in a window step, so the test controls when that happens by when it calls handle().
TEST_F(ServiceTest, AnalysesRunAsJobsAndArePublished) {
  open();
  const std::string all = scope({"0", "1", "2", "3", "4", "5"});
  // Adds a new operation id and the scope of all six nodes to each call, so the rows below state
  // nothing but what they are about.
  auto run = [&](Value args) {
    args.insert("operation_id", agent_->next_op());
    args.insert("scope_id", all);
    return call("zorva_analysis_run", std::move(args));
  };
  EXPECT_EQ(error_line(run(Value::object({{"analysis", "pagerank"}}))),
            "UNSUPPORTED_CAPABILITY analysis `pagerank` is not available to agents yet (available: degree, ppr) "
            "@analysis");
  // The reader's faults first; then ppr's ranges, each under its own path, damping first.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"damping":1,"dampng":0.5})", "INVALID_ARGUMENT validation error: `ppr` has no parameter `dampng` @parameters"},
      {R"({"damping":"high"})", "INVALID_ARGUMENT validation error: `damping` takes a number @parameters"},
      {R"({"damping":1.5,"epsilon":0})", "INVALID_ARGUMENT damping is in (0, 1) @parameters.damping"},
      {R"({"damping":1})", "INVALID_ARGUMENT damping is in (0, 1) @parameters.damping"},
      {R"({"epsilon":0,"hub_cap":0})", "INVALID_ARGUMENT epsilon is in (0, 1) @parameters.epsilon"},
      {R"({"epsilon":1})", "INVALID_ARGUMENT epsilon is in (0, 1) @parameters.epsilon"},
      {R"({"hub_cap":0})", "INVALID_ARGUMENT hub_cap is at least 1 @parameters.hub_cap"},
      {R"({"hub_cap":-3})", "INVALID_ARGUMENT hub_cap is at least 1 @parameters.hub_cap"},
      {R"({"hub_cap":2.5})", "INVALID_ARGUMENT validation error: `hub_cap` takes an integer @parameters"},
  };
  for (const auto& [params, error] : refused) {
    EXPECT_EQ(error_line(run(*json::parse(fmt::format(R"({{"analysis":"ppr","parameters":{}}})", params)))), error)
        << params;
  }
  EXPECT_EQ(error_line(run(*json::parse(R"({"analysis":"ppr"})"))),
            "INVALID_ARGUMENT give at least one node ID @parameters.seeds");
  // A scope without node 4, although the dataset has it: a seed has to lie in the scope, not just
  // in the data.
  const std::string part = scope({"0", "1"});
  auto outside = call("zorva_analysis_run", *json::parse(fmt::format(
                                                R"({{"session_id":"{}","operation_id":"p","analysis":"ppr","scope_id":"{}","parameters":{{"seeds":["0","4"]}}}})",
                                                agent_->session(), part)));
  EXPECT_EQ(error_line(outside), fmt::format("SCOPE_MISMATCH node `4` is not in scope {} @parameters.seeds", part));
  EXPECT_EQ(error_line(run(*json::parse(R"({"analysis":"degree","limits":{"memory_bytes":"abc"}})"))),
            "INVALID_ARGUMENT a decimal byte count @limits.memory_bytes");
  // One byte above the allowed 8589934592. It is not retryable, because the limit comes from the
  // profile and waiting does not change it.
  auto over = run(*json::parse(R"({"analysis":"degree","limits":{"memory_bytes":"8589934593"}})"));
  EXPECT_EQ(error_line(over), "RESOURCE_LIMIT the profile allows at most 8589934592 bytes @limits.memory_bytes");
  EXPECT_FALSE(at(over, "error.retryable").as_bool());
  EXPECT_EQ(error_line(run(*json::parse(R"({"analysis":"degree","limits":{"wall_seconds":0}})"))),
            "INVALID_ARGUMENT a positive number @limits.wall_seconds");
  host_.lock_refusal = DatasetError::writer_busy("zorva-graph analyze (pid 7) is writing to a");
  EXPECT_EQ(text_at(run(Value::object({{"analysis", "degree"}})), "error.code"), "WRITER_BUSY");
  host_.lock_refusal.reset();

  // Both in one window step, so the first cannot be published before the second is answered.
  auto with_scope = [&](Value args) {
    args.insert("operation_id", agent_->next_op());
    args.insert("scope_id", all);
    return std::pair<std::string, Value>("zorva_analysis_run", agent_->with_session(std::move(args)));
  };
  std::vector<std::pair<std::string, Value>> both;
  both.push_back(with_scope(Value::object({{"analysis", "degree"}, {"result_name", "deg"}})));
  both.push_back(with_scope(Value::object({{"analysis", "degree"}, {"result_name", "deg2"}})));
  auto answers = agent_->calls(std::move(both));
  const Value& started = answers[0];
  ASSERT_TRUE(at(started, "ok").as_bool()) << json::to_text(started);
  const std::string job = text_at(started, "data.job_id");
  EXPECT_EQ(text_at(started, "data.state"), "running");
  EXPECT_EQ(text_at(started, "data.next.tool"), "zorva_jobs");
  // The host has been handed one job, the one that runs. The second is queued and is tracked once
  // it starts.
  EXPECT_EQ(host_.tracked, 1u);
  // Both runs gave a notice in the same step, so the first one's is the last but one.
  EXPECT_EQ(host_.notices.end()[-2], "Agent started agent: degree → deg");
  // A second run waits for the first.
  const Value& second = answers[1];
  EXPECT_EQ(text_at(second, "data.state"), "queued");
  // A name that a queued (or by now running) run will store under is taken already.
  EXPECT_EQ(error_line(run(Value::object({{"analysis", "degree"}, {"result_name", "deg2"}}))),
            fmt::format("OUTPUT_EXISTS job `{}` will store a result named `deg2`; agent runs never overwrite "
                        "@result_name",
                        text_at(second, "data.job_id")));

  // Follow the first with waits until it is published by a window step.
  std::string state;
  // No window step after the first is seen published: another could publish the second too.
  for (int i = 0; i < 200; ++i) {
    // call() runs a window step before it waits, so the loop can publish the job without the
    // handle() below. That one takes up what ended during the wait.
    auto jobs = call("zorva_jobs", Value::object({{"job_ids", Value::array({job})}, {"wait_ms", 100}}));
    state = text_at(jobs, "data.jobs.0.state");
    if (state == "completed") break;
    svc_->handle(host_);
  }
  ASSERT_EQ(state, "completed");
  EXPECT_EQ(host_.completed, std::vector<std::string>{"deg"});
  // The catalogue revision goes from 1 to 2 with the published result, which tells agents that
  // there is something new to list; the view's revision is a separate count.
  EXPECT_EQ(svc_->session->catalog_revision, 2u);
  EXPECT_EQ(host_.tracked, 2u);  // the queued run started once the first was published
  auto jobs = call("zorva_jobs", Value::object({{"job_ids", Value::array({job})}}));
  EXPECT_EQ(text_at(jobs, "data.jobs.0.result.name"), "deg");
  EXPECT_EQ(text_at(jobs, "data.jobs.0.result.result_status"), "completed");
  EXPECT_FALSE(at(jobs, "data.waited_without_change").as_bool());
  // An unknown job id is refused as such rather than being left out of the list.
  EXPECT_EQ(error_line(call("zorva_jobs", Value::object({{"job_ids", Value::array({"job_nope"})}}))),
            "HANDLE_EXPIRED no job `job_nope` in this session @job_ids");
  EXPECT_EQ(error_line(run(Value::object({{"analysis", "degree"}, {"result_name", "deg"}}))),
            "OUTPUT_EXISTS a result named `deg` exists; agent runs never overwrite @result_name");

  // The stored result is listed and can colour the view.
  auto results = call("zorva_inspect", Value::object({{"sections", Value::array({"results"})}}));
  const std::string rid = text_at(results, "data.results.items.0.result_id");
  EXPECT_EQ(text_at(results, "data.results.items.0.edges"), "all edges");
  EXPECT_TRUE(at(results, "data.results.items.0.status_detail").is_null());
  // It was measured on a scope: mapping it needs the agent's explicit permission.
  const std::string by_result = fmt::format(R"({{"color":{{"source":{{"kind":"result","result_id":"{}"}}}}}})", rid);
  // The scope lists all six nodes of the dataset, yet the result counts as scoped: what matters is
  // how it was measured, not whether the list happens to be complete.
  EXPECT_EQ(text_at(apply(*json::parse(by_result)), "error.code"), "SCOPE_MISMATCH");
  auto colored = call("zorva_view_apply", Value::object({{"operation_id", "by-result"},
                                                         {"expected_view_revision", agent_->revision()},
                                                         {"allow_context_result", true},
                                                         {"patch", *json::parse(by_result)}}));
  ASSERT_TRUE(at(colored, "ok").as_bool()) << json::to_text(colored);
  EXPECT_EQ(text_at(colored, "warnings.0"),
            fmt::format("`deg` is a scoped measurement (6 listed nodes [{}]) shown on the whole view", all));
  // The patch names no column, so the result's first one is used, which for a degree run on this
  // directed dataset is `out`.
  EXPECT_EQ(host_.view.at("color"), "color analysis:deg/out");
  auto missing = apply(*json::parse(fmt::format(
      R"({{"size":{{"source":{{"kind":"result","result_id":"{}","column":"zz"}}}}}})", rid)));
  EXPECT_EQ(error_line(missing), "INVALID_ARGUMENT result `deg` has no column `zz` @patch.size.source.column");

  // Cancels: the queued second run may have started meanwhile; a finished job stays.
  auto cancel = [&](std::string id) {
    return call("zorva_job_cancel", Value::object({{"operation_id", agent_->next_op()}, {"job_id", std::move(id)}}));
  };
  // Cancelling a job that has ended is no error; the answer gives the state it ended in.
  EXPECT_EQ(text_at(cancel(job), "data.state"), "completed");
  EXPECT_EQ(error_line(cancel("job_other")), "HANDLE_EXPIRED no job `job_other` in this session @job_id");

  // The second run stores its result from a thread of its own: it is followed to its end, so
  // that the test's folder is not removed under it (which leaves the folder behind).
  const std::string second_job = text_at(second, "data.job_id");
  // A job the registry no longer knows counts as ended too, since there is nothing left to wait
  // for.
  const auto ended = [&] {
    const auto s = svc_->jobs->state_of(second_job);
    return !s || agent::is_final(*s);
  };
  // Up to 1200 rounds of 100 ms, far more than the other waits here, because giving up early would
  // let the folder be removed while the run still writes. The EXPECT below reports a run that
  // outlasts even this.
  for (int i = 0; i < 1200 && !ended(); ++i) {
    call("zorva_jobs", Value::object({{"job_ids", Value::array({second_job})}, {"wait_ms", 100}}));
    svc_->handle(host_);
  }
  EXPECT_TRUE(ended());
}

// The outputs the capabilities offer are the columns a run stores on the open dataset: a
// query names them as listed.
TEST_F(ServiceTest, TheOutputsOfferedAreTheColumnsARunStores) {
  Spec undirected;
  undirected.n = 4;
  undirected.directed = false;
  undirected.edges = {{0, 1}, {1, 2}, {2, 3}};
  Spec weighted;
  weighted.n = 4;
  weighted.weights = true;
  weighted.edges = {{0, 1, std::nullopt, 2.0}, {1, 2, std::nullopt, 1.5}, {2, 0, std::nullopt, 1.0}};
  // The degree columns follow from the dataset: one `degree` when undirected, `out` and `in` when
  // directed, and the two strengths in addition when edges have weights.
  const struct {
    const char* name;
    std::optional<Spec> spec;  // none: the fixture's directed ring
    const char* degree;
  } cases[] = {
      {"directed", std::nullopt, R"(["out","in"])"},
      {"undirected", undirected, R"(["degree"])"},
      {"directed with weights", weighted, R"(["out","in","out_strength","in_strength"])"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("outputs-{}", ++n);
    if (c.spec) {
      host_.ds = build(dir_ / name, *c.spec);
      // One position per node of this dataset. The layout left by the case before has six, which
      // would not fit these four nodes.
      host_.xy = std::vector<std::array<float, 2>>(c.spec->n, {0, 0});
      svc_->handle(host_);
    } else {
      open(name);
    }
    auto caps = call("zorva_capabilities", Value::object({{"section", "analyses"}}));
    const auto& offered = at(caps, "data.analyses").as_array();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(json::to_text(at(offered[0], "outputs")), c.degree);
    EXPECT_EQ(json::to_text(at(offered[1], "outputs")), R"(["ppr"])");
    const std::string all = text_at(call("zorva_scope_create", Value::object({{"source", Value::object({{"kind", "all"}})},
                                                                              {"edges", Value::object({{"kind", "all"}})}})),
                                    "data.scope_id");
    for (std::size_t i = 0; i < offered.size(); ++i) {
      const std::string id = text_at(offered[i], "id");
      Value args = Value::object({{"operation_id", agent_->next_op()}, {"analysis", id}, {"scope_id", all}});
      // ppr cannot run without seeds; degree takes no parameters.
      if (id == "ppr") args.insert("parameters", Value::object({{"seeds", "0"}}));
      auto started = call("zorva_analysis_run", std::move(args));
      ASSERT_TRUE(at(started, "ok").as_bool()) << json::to_text(started);
      const Value job = ended(text_at(started, "data.job_id"));
      Value::Array stored;
      for (const auto& column : at(job, "result.columns").as_array()) stored.emplace_back(text_at(column, "name"));
      // Compared as text, so the order of the columns has to agree with the offer as well as their
      // names.
      EXPECT_EQ(json::to_text(Value(stored)), json::to_text(at(offered[i], "outputs"))) << id;
      // Takes the name from the offer and not from the stored result, as an agent would, and uses
      // it in a query. This shows that the offered name is the one the query accepts.
      const std::string first = text_at(offered[i], "outputs.0");
      auto top = call("zorva_query", Value::object({{"scope_id", all},
                                                    {"query", Value::object({{"kind", "top_k"},
                                                                             {"column", Value::object({{"kind", "result"},
                                                                                                      {"result_id", text_at(job, "result.result_id")},
                                                                                                      {"column", first}})},
                                                                             {"k", 2}})}}));
      EXPECT_TRUE(at(top, "ok").as_bool()) << json::to_text(top);
    }
    // Ends the session before the next dataset is built, so that each case starts with its own.
    host_.ds.reset();
    svc_->handle(host_);
  }
}

// A run refused its memory can pass on a retry only when other work holds part of the
// budget and may give it back; the answer gives the limit and what others hold in bytes.
TEST_F(ServiceTest, AMemoryRefusalIsRetryableOnlyWhileOthersHoldMemory) {
  open();
  const std::string all = scope({"0", "1", "2", "3", "4", "5"});
  // Returns the job's final record and not the answer to the call: the run is accepted, and the
  // memory is refused when the job starts its work. Null limits are left out of the request, so
  // the run may use the whole budget.
  auto run = [&](Value limits) {
    Value args = Value::object({{"operation_id", agent_->next_op()},
                                {"analysis", "ppr"},
                                {"scope_id", all},
                                {"parameters", Value::object({{"seeds", "0"}})}});
    if (!limits.is_null()) args.insert("limits", std::move(limits));
    auto started = call("zorva_analysis_run", std::move(args));
    EXPECT_TRUE(at(started, "ok").as_bool()) << json::to_text(started);
    return ended(text_at(started, "data.job_id"));
  };
  // The run's own limit of 1 byte can never be enough, whoever else is running, so a retry is
  // pointless and the message says that nobody else holds any.
  const Value alone = run(Value::object({{"memory_bytes", "1"}}));
  EXPECT_EQ(text_at(alone, "error.code"), "RESOURCE_LIMIT");
  EXPECT_FALSE(at(alone, "error.retryable").as_bool()) << json::to_text(alone);
  EXPECT_TRUE(text_at(alone, "error.message").ends_with("(the limit is 1 bytes, and nothing else holds any of it)"))
      << json::to_text(alone);
  const std::uint64_t limit = svc_->memory_budget->limit();
  Value crowded;
  {
    // Leaves 1 byte of the shared budget free, as little as in the case before. The one difference
    // is that this time someone else holds the rest and can return it. The block ends the hold,
    // and the answer, declared outside, is examined afterwards.
    auto held = budget::MemoryBudget::admit(svc_->memory_budget, limit - 1, "other work");
    ASSERT_TRUE(held);
    crowded = run(Value());
  }
  EXPECT_EQ(text_at(crowded, "error.code"), "RESOURCE_LIMIT");
  EXPECT_TRUE(at(crowded, "error.retryable").as_bool()) << json::to_text(crowded);
  EXPECT_TRUE(text_at(crowded, "error.message")
                  .ends_with(fmt::format("(the limit is {} bytes, of which other work holds {})", limit, limit - 1)))
      << json::to_text(crowded);
  EXPECT_EQ(text_at(crowded, "error.recovery"), "Retry once the other analyses have finished.");
}

// A bundle changed under the window (another dataset's files copied over it, or the bundle
// moved away and another put at its path) is the same refusal from every tool that reads
// it: STALE_INPUT, not retryable, saying why; the session is no longer listed as ready.
TEST_F(ServiceTest, ABundleChangedUnderTheWindowIsOneRefusalForEveryTool) {
  // Two ways in which the path can come to mean another dataset. In the first the folder stays and
  // its files are overwritten; in the second the opened folder lives on under `.old` and a
  // different one stands in its place. The service has to notice both.
  const struct {
    const char* label;
    void (*change)(const std::filesystem::path& other, const std::filesystem::path& bundle);
  } changes[] = {
      {"copied over", [](const auto& other, const auto& bundle) { testkit::copy_into(other, bundle); }},
      {"moved away and replaced",
       [](const auto& other, const auto& bundle) {
         std::filesystem::rename(bundle, bundle.parent_path() / (bundle.filename().string() + ".old"));
         std::filesystem::copy(other, bundle, std::filesystem::copy_options::recursive);
       }},
  };
  Spec other;
  other.n = 3;
  other.edges = {{0, 1}, {1, 2}};
  ASSERT_TRUE(build(dir_ / "other.zorva", other));
  for (const auto& c : changes) {
    SCOPED_TRACE(c.label);
    // The position in the table makes a folder name for each case, as the bundle of the case
    // before has been altered.
    const std::string name = std::string("changed-") + std::to_string(&c - changes);
    open(name);
    // Made while the bundle is still the one that was opened, so that the query and the run below
    // name a scope that exists and can be refused for the bundle alone.
    const std::string all = scope({"0", "1"});
    const std::uint64_t rev = agent_->revision();
    c.change(dir_ / "other.zorva", dir_ / name);
    const std::string why = (dir_ / name).string() +
                            " is no longer the bundle that was opened (it was replaced, moved or removed since); open "
                            "it again to work on what is there now";
    // Each call is otherwise valid, with the current revision and a known scope. The bundle is
    // therefore the one thing left to refuse, and all eight have to give the same text.
    const std::pair<const char*, Value> calls[] = {
        {"zorva_inspect", Value::object()},
        {"zorva_view_apply", Value::object({{"operation_id", "a"}, {"expected_view_revision", rev}, {"patch", Value::object({{"node_px", 5.0}})}})},
        {"zorva_view_frame", Value::object({{"operation_id", "f"}, {"expected_view_revision", rev}, {"target", Value::object({{"kind", "all"}})}})},
        {"zorva_view_save", Value::object({{"operation_id", "s"}, {"view_revision", rev}, {"name", "v"}})},
        {"zorva_view_preview", Value::object({{"view_revision", rev}})},
        {"zorva_scope_create", Value::object({{"source", Value::object({{"kind", "all"}})}, {"edges", Value::object({{"kind", "all"}})}})},
        {"zorva_query", Value::object({{"scope_id", all}, {"query", *json::parse(R"({"kind":"node","id":"1"})")}})},
        {"zorva_analysis_run", Value::object({{"operation_id", "r"}, {"analysis", "degree"}, {"scope_id", all}})},
    };
    for (const auto& [tool, args] : calls) {
      auto refused = call(tool, args);
      EXPECT_EQ(error_line(refused), "STALE_INPUT " + why) << tool;
      EXPECT_FALSE(at(refused, "error.retryable").as_bool()) << tool;
    }
    // None of the refused calls reached the point of telling the user about a change.
    EXPECT_TRUE(host_.notices.empty());
    // What names the session without reading the bundle still answers.
    const Value sessions = call("zorva_sessions");
    EXPECT_TRUE(at(sessions, "ok").as_bool());
    EXPECT_EQ(text_at(sessions, "data.sessions.0.readiness"), "stale") << json::to_text(sessions);
    EXPECT_TRUE(at(call("zorva_jobs"), "ok").as_bool());
  }
}

// `seeds` given as its help says, one text of comma-separated IDs: read as a list, and every
// fault in it is reported at the field.
TEST_F(ServiceTest, PprSeedsAsOneTextOfCommaSeparatedIds) {
  open();
  const std::string all = scope({"0", "1", "2", "3", "4", "5"});
  const std::string part = scope({"0", "1"});
  auto run = [&](const std::string& scope_id, Value seeds) {
    return call("zorva_analysis_run", Value::object({{"operation_id", agent_->next_op()},
                                                     {"analysis", "ppr"},
                                                     {"scope_id", scope_id},
                                                     {"parameters", Value::object({{"seeds", std::move(seeds)}})}}));
  };
  // `part` holds nodes 0 and 1. Blanks around an id are cut off, so `0, nine` fails on `nine` and
  // not on ` nine`, and a text of commas and blanks holds no id at all. The number 7 is refused
  // for its type, which is reported at `parameters` like other type faults.
  const struct {
    const std::string& scope_id;
    Value seeds;
    std::string error;
  } refused[] = {
      {part, Value("0,4"), fmt::format("SCOPE_MISMATCH node `4` is not in scope {} @parameters.seeds", part)},
      {all, Value("0, nine"), "INVALID_ARGUMENT validation error: unknown node ID `nine` @parameters.seeds"},
      {all, Value(" , "), "INVALID_ARGUMENT give at least one node ID @parameters.seeds"},
      {all, Value(""), "INVALID_ARGUMENT give at least one node ID @parameters.seeds"},
      {all, Value(7), "INVALID_ARGUMENT validation error: `seeds` takes a list of node ID strings @parameters"},
  };
  for (const auto& c : refused) EXPECT_EQ(error_line(run(c.scope_id, c.seeds)), c.error) << json::to_text(c.seeds);

  auto started = run(part, Value(" 1, 0 "));
  ASSERT_TRUE(at(started, "ok").as_bool()) << json::to_text(started);
  // The text is echoed as it was sent, blanks and order included; splitting it concerns the run
  // alone.
  EXPECT_EQ(text_at(started, "data.parameters.seeds"), " 1, 0 ");
  const std::string job = text_at(started, "data.job_id");
  std::string state;
  for (int i = 0; i < 200 && state != "completed" && state != "failed"; ++i) {
    auto jobs = call("zorva_jobs", Value::object({{"job_ids", Value::array({job})}, {"wait_ms", 100}}));
    state = text_at(jobs, "data.jobs.0.state");
    // Skipped once the job is completed, since the result has then been published. The loop also
    // ends on `failed`, so that the ASSERT shows the wrong state at once instead of after 200
    // rounds.
    if (state != "completed") svc_->handle(host_);
  }
  ASSERT_EQ(state, "completed");
  // No result name was given, so the one the service chose is taken from the answer.
  EXPECT_EQ(host_.completed, std::vector<std::string>{text_at(started, "data.result_name")});
}

TEST_F(ServiceTest, AnalysesOfAnEndedSessionAreNotPublishedToTheWindow) {
  open();
  const std::string old_session = agent_->session();
  // Put into the registry by hand, as a run of the first session that has no thread behind it. The
  // test then decides when its completion arrives.
  jobs::JobEntry e;
  e.job_id = "job_late";
  e.owner = old_session;
  svc_->jobs->insert(std::move(e));
  auto meta = std::make_shared<analysis::result::Meta>();
  meta->name = "late";
  meta->status = analysis::result::Partial{"stopped"};
  host_.ds.reset();
  svc_->handle(host_);
  EXPECT_EQ(svc_->jobs->state_of("job_late"), agent::JobStateName::Interrupted);
  open("b");
  // The completion arrives after another dataset was opened, and it names the dataset of the new
  // window. What keeps it out of the window is the session it belongs to, which is no longer the
  // open one.
  svc_->completion_tx.send({"job_late", old_session, "late", host_.ds, meta});
  EXPECT_TRUE(svc_->handle(host_));
  // The window is not told and the new session's catalogue does not move, but the job's record is
  // corrected from interrupted to completed, because the result was in fact stored.
  EXPECT_TRUE(host_.completed.empty());
  EXPECT_EQ(svc_->session->catalog_revision, 1u);
  EXPECT_EQ(svc_->jobs->state_of("job_late"), agent::JobStateName::Completed);
  // Asked with the id of the ended session, which still owns the job.
  auto listed = svc_->jobs->list(old_session, {"job_late"});
  const auto& info = std::get<std::vector<agent::JobInfo>>(listed).at(0);
  EXPECT_EQ(info.warnings, std::vector<std::string>{"the result is partial: check status_detail before using it"});
  EXPECT_EQ(svc_->activity.back().text, "analysis `late` published");
}

TEST_F(ServiceTest, CancellingAWaitingJobKeepsItFromStarting) {
  open();
  const std::string all = scope({"0", "1"});
  auto run = [&](std::string name) {
    return call("zorva_analysis_run", Value::object({{"operation_id", agent_->next_op()},
                                                     {"scope_id", all},
                                                     {"analysis", "degree"},
                                                     {"result_name", std::move(name)}}));
  };
  // Marks a run as active without starting one, so the runs below have to queue and none of them
  // can finish before it is cancelled.
  svc_->running_job = "job_held";  // a run that has not ended yet holds the queue
  jobs::JobEntry held;
  held.job_id = "job_held";
  held.owner = agent_->session();
  svc_->jobs->insert(std::move(held));
  // The registry has to know the job as running as well, to agree with running_job above.
  svc_->jobs->start_running("job_held", jobs::JobHandle::make("held"));
  auto waiting = run("w");
  EXPECT_EQ(text_at(waiting, "data.state"), "queued");
  auto c = call("zorva_job_cancel",
                Value::object({{"operation_id", "c1"}, {"job_id", text_at(waiting, "data.job_id")}}));
  EXPECT_EQ(text_at(c, "data.state"), "cancelled");
  // The entry has to leave the queue too. If only the job's state changed, it would still be
  // started when its turn came.
  EXPECT_TRUE(svc_->pending_jobs.empty());
  // Switching access off cancels every waiting job.
  auto another = run("w2");
  ASSERT_EQ(svc_->pending_jobs.size(), 1u);
  profiles::Profile off = profiles::default_profile("desktop");
  ASSERT_TRUE(service::start_agent_access(*svc_, off));
  EXPECT_TRUE(svc_->pending_jobs.empty());
  // The test's agent puts requests straight into the service's queue and not through the server,
  // so it can still ask after access was switched off.
  auto listed = call("zorva_jobs", Value::object({{"job_ids", Value::array({text_at(another, "data.job_id")})}}));
  EXPECT_EQ(text_at(listed, "data.jobs.0.state"), "cancelled");
  EXPECT_EQ(text_at(listed, "data.jobs.0.error.message"), "agent access was disabled");
}

// The service does not draw previews itself: it queues them and wakes the window, and the window
// hands back an image or an error through store_preview(). The test plays the window's part.
TEST_F(ServiceTest, PreviewsBecomeArtifacts) {
  open();
  auto preview = [&](Value args) {
    args.insert("view_revision", agent_->revision());
    return call("zorva_view_preview", std::move(args));
  };
  for (std::uint32_t bad : {63u, 1281u}) {
    EXPECT_EQ(error_line(preview(Value::object({{"max_side_px", bad}}))), "INVALID_ARGUMENT 64–1280 @max_side_px");
  }
  EXPECT_EQ(error_line(call("zorva_view_preview", Value::object({{"view_revision", 9}}))),
            "STALE_REVISION The view changed after revision 9. @view_revision");
  // Noted after the refused calls, so that the difference below counts the four accepted ones:
  // each queued preview wakes the window once, and a refused one does not.
  const int wakes = *wakes_;
  std::vector<std::string> queued;
  // 64 and 1280 are the ends of the accepted range, next to the 63 and 1281 refused above. Four
  // previews fill the queue, so the fifth is refused, retryably, since the window will empty it.
  for (std::uint32_t side : {64u, 1280u, 100u, 200u}) {
    auto r = preview(Value::object({{"max_side_px", side}}));
    ASSERT_TRUE(at(r, "ok").as_bool()) << json::to_text(r);
    EXPECT_EQ(text_at(r, "data.state"), "queued");
    queued.push_back(text_at(r, "data.job_id"));
  }
  EXPECT_EQ(*wakes_ - wakes, 4);
  EXPECT_EQ(svc_->pending_previews.front().max_side_px, 64u);
  auto full = preview(Value::object());
  EXPECT_EQ(error_line(full), "RESOURCE_LIMIT previews are already queued; wait for them");
  EXPECT_TRUE(at(full, "error.retryable").as_bool());

  // The window settles them: one image, one refusal, one cancellation.
  const std::string png = "\x89PNG fake bytes";
  service::store_preview(*svc_, queued[0],
                         service::RenderedPreview{png, 64, 36, Value::object({{"renderer", "test"}})});
  service::store_preview(*svc_, queued[1],
                         fail(agent::ControlError::make(agent::ErrorCode::NotReady, "the canvas has no size yet")));
  service::store_preview(*svc_, queued[2], fail(agent::ControlError::make(agent::ErrorCode::Cancelled, "stop")));
  // Comes after the job has its image. If it were taken, the artifact read below would have no
  // bytes and no renderer.
  service::store_preview(*svc_, queued[0], service::RenderedPreview{});  // settled already: ignored
  // Each settled preview has left the queue, whether it gave an image, an error or a cancellation.
  // The fourth, 200 pixels wide at most, still waits and is used for the end of the session below.
  EXPECT_EQ(svc_->pending_previews.size(), 1u);
  EXPECT_EQ(svc_->pending_previews.front().max_side_px, 200u);
  auto jobs = call("zorva_jobs", Value::object({{"job_ids", Value::array({queued[0], queued[1], queued[2]})}}));
  EXPECT_EQ(text_at(jobs, "data.jobs.0.state"), "completed");
  EXPECT_EQ(text_at(jobs, "data.jobs.1.state"), "failed");
  EXPECT_EQ(text_at(jobs, "data.jobs.2.state"), "cancelled");
  const std::string art = text_at(jobs, "data.jobs.0.artifacts.0");
  EXPECT_EQ(art.size(), 20u);
  EXPECT_EQ(text_at(jobs, "data.jobs.0.result.media_type"), "image/png");

  auto meta = call("zorva_artifact_read", Value::object({{"artifact_id", art}}));
  EXPECT_EQ(at(meta, "data.artifact.bytes").as_u64(), png.size());
  EXPECT_EQ(text_at(meta, "data.artifact.kind"), "workbench_preview");
  EXPECT_EQ(text_at(meta, "data.artifact.provenance.renderer"), "test");
  // Reading an artifact gives its description unless the image is asked for, so an agent does not
  // receive the bytes by accident.
  EXPECT_FALSE(at(meta, "data").find("image_base64"));
  auto image = call("zorva_artifact_read", Value::object({{"artifact_id", art}, {"representation", "image"}}));
  EXPECT_EQ(text_at(image, "data.image_base64"), base64::encode(png));
  // The setting is checked when the artifact is read, not just when the preview is ordered: an
  // image made earlier is withheld, while its description can still be read.
  agent_->profile.previews = false;
  EXPECT_TRUE(at(call("zorva_artifact_read", Value::object({{"artifact_id", art}})), "ok").as_bool());
  EXPECT_EQ(error_line(call("zorva_artifact_read", Value::object({{"artifact_id", art}, {"representation", "image"}}))),
            "ACCESS_DENIED this profile does not return images");
  EXPECT_EQ(error_line(preview(Value::object())), "ACCESS_DENIED this profile does not allow image previews");
  agent_->profile.previews = true;
  EXPECT_EQ(error_line(call("zorva_artifact_read", Value::object({{"artifact_id", "nope"}}))),
            "INVALID_ARGUMENT not an artifact_id @artifact_id");
  // The artifact exists, but the request names another session, and that is refused before the
  // artifact is looked at.
  auto foreign = agent_->call("zorva_artifact_read", Value::object({{"session_id", "ses_other_1"}, {"artifact_id", art}}));
  EXPECT_EQ(text_at(foreign, "error.code"), "NO_SESSION");

  // A preview whose session ends is dropped with its job interrupted.
  host_.ds.reset();
  svc_->handle(host_);
  EXPECT_TRUE(svc_->pending_previews.empty());
  EXPECT_EQ(svc_->jobs->state_of(queued[3]), agent::JobStateName::Interrupted);
  // Built and opened by hand instead of with open(), and the layout is then removed, so that the
  // session exists and the missing layout is the one reason left for the refusal.
  host_.ds = make("c");
  svc_->handle(host_);
  host_.xy.reset();
  EXPECT_EQ(error_line(preview(Value::object())), "NOT_READY no layout is shown yet");
}

TEST_F(ServiceTest, AgentAccessStartsAndStopsTheServer) {
  profiles::Profile on = profiles::default_profile("desktop");
  on.enabled = true;
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
  ASSERT_TRUE(svc_->server);
  // A copy, because the server that owns the path is gone by the time the path is checked again.
  const auto socket = svc_->server->socket_path();
  EXPECT_TRUE(std::filesystem::exists(socket));
  auto key = credentials::read("desktop");
  ASSERT_TRUE(key);
  EXPECT_EQ(profiles::load("desktop"), on);
  // A level change keeps the same server.
  on.access = profiles::Access::Inspect;
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
  // The same path shows that the server was kept, so clients that are connected stay so; the new
  // level reaches them through the profiles, which the next line reads.
  EXPECT_EQ(svc_->server->socket_path(), socket);
  EXPECT_EQ(svc_->profiles->get("desktop")->access, profiles::Access::Inspect);
  // Off: the server goes, the key is replaced; twice in a row still succeeds.
  on.enabled = false;
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
  EXPECT_FALSE(svc_->server);
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto rotated = credentials::read("desktop");
  ASSERT_TRUE(rotated);
  // Replacing the key when access is switched off makes the old one useless to whoever still has
  // it. Switching off a second time replaces it again, though no server was running.
  EXPECT_NE(*rotated, *key);
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
  EXPECT_NE(*credentials::read("desktop"), *rotated);
  // A profile that cannot be saved changes nothing.
  profiles::Profile bad = on;
  // The slash makes the name unusable as a file name, so the profile cannot be saved.
  bad.name = "no/such";
  EXPECT_FALSE(service::start_agent_access(*svc_, bad));
}

// Agent access makes a fresh private key wherever the one at the key's name is not a key
// as Zorva leaves it: nothing is read or written through a link, and a file of another
// user or one others may read is not taken as the secret.
TEST_F(ServiceTest, AgentAccessReplacesAKeyItDidNotLeave) {
  profiles::Profile on = profiles::default_profile("desktop");
  on.enabled = true;
  const auto file = *credentials::key_path("desktop");
  const auto elsewhere = file.parent_path().parent_path() / "readable.txt";
  // As long as a real key, which has 64 characters, so the length alone does not give it away. It
  // has to be turned down for what the file is, not for what it contains.
  const std::string planted_text = std::string(64, 'e');
  // Each entry plants something at the key's path. The functions return nothing, which the ASSERT
  // macros inside them need. The hard link is the least obvious case: the file is private and
  // belongs to the user, and differs from a proper key in that it has a second name elsewhere.
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a readable file", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a link to the password file", [&] { std::filesystem::create_symlink("/etc/passwd", file); }},
      {"a second name of the user's private file",
       [&] {
         ::chmod(elsewhere.c_str(), 0600);
         ASSERT_EQ(::link(elsewhere.c_str(), file.c_str()), 0);
       }},
      {"mode 0644", [&] { std::ofstream(file) << planted_text; ::chmod(file.c_str(), 0644); }},
      {"another user's file",
       [&] {
         std::ofstream(file) << planted_text;
         ::chmod(file.c_str(), 0600);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "another user's file" && ::geteuid() != 0) continue;  // only root gives a file away
    // Written anew for each case, so that the comparison at the end of the loop shows whether this
    // case wrote through the link.
    std::ofstream(elsewhere, std::ios::trunc) << planted_text;
    // Removes the name alone: for a link the file behind it stays. From the second case on, this
    // is the key made in the case before.
    std::filesystem::remove(file);
    c.plant();
    ASSERT_TRUE(service::start_agent_access(*svc_, on));
    struct stat st {};
    // lstat() looks at the name itself. stat() would follow a link that was left in place and
    // report the file behind it as regular.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask takes in the special bits as well as the permissions, so anything beyond reading
    // and writing by the owner is noticed.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    auto key = credentials::read("desktop");
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_NE(*key, planted_text);
    EXPECT_EQ(key->size(), 64u);
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), planted_text);
  }
  // Access goes off first, so that switching it on below has to deal with the key's place from the
  // start.
  on.enabled = false;
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
  // A folder may hold the user's files: it is named with what to do, and left.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  on.enabled = true;
  auto refused = service::start_agent_access(*svc_, on);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            file.string() + " is a folder where agent access keeps its key file; move the folder away or remove it, "
                            "then turn agent access on again (File ▸ Agent Access)");
  // Unlike a planted file or link, which is replaced, a folder is left where it is, even though
  // this one is empty.
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // The folder has to go before access is switched off, because that writes a new key at the same
  // path.
  std::filesystem::remove(file);
  on.enabled = false;
  ASSERT_TRUE(service::start_agent_access(*svc_, on));
}

TEST_F(ServiceTest, ActivityLogKeepsTheNewest) {
  // Of the 45 entries 0 to 44 the newest 40 are kept, so the five oldest are dropped and the first
  // one left is 5.
  for (int i = 0; i < 45; ++i) svc_->log_activity(std::to_string(i));
  ASSERT_EQ(svc_->activity.size(), 40u);
  EXPECT_EQ(svc_->activity.front().text, "5");
}

// The helpers that need no window, called directly and without the fixture.
TEST(ServiceTools, SummariesAndData) {
  EXPECT_FALSE(service::take_fingerprints(Value::array()));
  EXPECT_FALSE(service::take_fingerprints(Value::object({{"x", 1}})));
  // A member that is there but null counts as present and gives a null value; without the member,
  // or when the text is no object, there is no value at all.
  EXPECT_EQ(service::take_fingerprints(Value::object({{"fingerprints", nullptr}})), Value());
  // A valid value followed by more text is refused, not read up to where it ends.
  EXPECT_FALSE(service::parse_json_text("{} x"));
  analysis::result::Meta meta;
  meta.name = "r";
  meta.status = analysis::result::NotConverged{0.25, 300};
  // A minimum weight restricts the edges even when no types are named, so the result must not be
  // described as measured on all edges.
  meta.edges.min_weight = 2.0f;
  EXPECT_EQ(service::result_status_word(meta), "not_converged");
  EXPECT_NE(service::result_edges_text(meta), "all edges");
  // A thread that cannot start: the system's words and its code; our own sentences alone.
  EXPECT_EQ(service::io_error(IoError::from_errno(EAGAIN)).message,
            std::error_code(EAGAIN, std::generic_category()).message() + " (os error 11)");
  EXPECT_EQ(service::io_error(IoError::other("no threads left")).message, "no threads left");
  // The helper puts `parameters.` in front of the name, so that the path leads to the place in the
  // request, and keeps the error's own text.
  const auto damping = service::parameter_error("damping", DatasetError::validation("too high"));
  EXPECT_EQ(damping.field_path, "parameters.damping");
  EXPECT_EQ(damping.message, "validation error: too high");
}

}  // namespace
}  // namespace zorva::control
