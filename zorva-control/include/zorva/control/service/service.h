#pragma once
// The control service of one window: the queue of agent requests that the control server
// fills, the session that follows the window's open dataset, the view transactions agents
// make, the agent jobs waiting to run and the previews waiting for the window to render
// them. Everything here runs on the window's main thread: once per event-loop iteration
// the window lends the service its host interface and calls handle(), which answers every
// queued request and returns at once.
//
//   service::Service svc(profile, wake);
//   service::start_agent_access(svc, profile);   // starts the server when enabled
//   ... each iteration: if (svc.handle(window_host)) request_redraw();
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/base/channel.h"
#include "zorva/base/io_error.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "zorva/core/budget.h"
#include "zorva/control/artifacts.h"
#include "zorva/control/host.h"
#include "zorva/control/jobs/runner.h"
#include "zorva/control/jobs/table.h"
#include "zorva/control/journal.h"
#include "zorva/control/profiles.h"
#include "zorva/control/scope/scope.h"
#include "zorva/control/server/listener.h"

namespace zorva::control::query {
class ResultCache;
}

namespace zorva::control::service {

using Clock = std::chrono::steady_clock;
using server::QueuedRequest;
using AnalysisCompletion = jobs::AnalysisCompleted;

inline constexpr std::size_t kActivityEntries = 40;
inline constexpr std::size_t kTransactions = 200;
// At most this many previews wait for the window at a time.
inline constexpr std::size_t kQueuedPreviews = 4;
inline constexpr std::string_view kBuildVersion = "1.4.0";

struct PendingPreview {
  std::string job_id;
  std::string session_id;
  Clock::time_point queued_at;
  std::uint64_t view_revision = 0;
  std::uint32_t max_side_px = 1024;
};

struct PendingJob {
  std::string job_id;
  jobs::JobHandle handles;
  std::function<void(jobs::JobHandle)> start;
};

struct ActivityEntry {
  Clock::time_point at;
  std::string text;
};

struct ViewTransaction {
  std::string transaction_id;
  std::uint64_t previous_view_revision = 0;
  std::uint64_t view_revision = 0;
  // The undo step the window recorded it as (AgentHost::step_place finds it again).
  std::optional<std::uint64_t> step;
  bool undoable = false;
  bool undone = false;
};

// Steps of the window's history that an agent's edit recorded: [from, to) of the host's
// history, with the transaction they belong to (an undo's, the one it undid).
struct AgentSteps {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string transaction_id;
};

struct Session {
  std::string session_id;
  std::string dataset_fingerprint;
  std::deque<ViewTransaction> transactions;
  std::deque<AgentSteps> agent_steps;
  store::dataset::DatasetHandle dataset;
  std::shared_ptr<scope::ScopeTable> scopes = std::make_shared<scope::ScopeTable>();
  // The results its queries loaded, shared with its query workers; they go with the session.
  std::shared_ptr<query::ResultCache> results;
  std::uint64_t view_revision = 1;
  std::uint64_t catalog_revision = 1;
};

// What one tool arm gives back.
struct Reply {
  std::vector<std::string> warnings;
  json::Value data;
};
struct AnsweredElsewhere {};
class Service;
// An edit whose effect the window's jobs are still landing: `finish` makes the answer once
// they have, with the host of that later call.
struct Landing;
using DispatchOutcome = std::variant<Reply, AnsweredElsewhere, agent::ControlError, Landing>;
struct Landing {
  std::function<DispatchOutcome(Service&, AgentHost&)> finish;
};

// The request of a landing edit, kept until it is answered.
struct LandingRequest {
  QueuedRequest request;
  profiles::Profile profile;
  std::optional<std::string> operation_id;
  std::string args_hash;
  Landing landing;
};

// A rendered preview, or why there is none.
struct RenderedPreview {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  json::Value description;
};
using PreviewOutcome = Result<RenderedPreview, agent::ControlError>;

class Service {
 public:
  // Opens the profile's journal and artifact cache; starts no server.
  Service(const profiles::Profile& profile, std::function<void()> waker);
  // Interrupts the session's unfinished jobs ("Zorva is closing") and stops the server.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Brings the session in step with the host, publishes finished analyses, starts the next
  // waiting analysis and answers every queued request. True when it took anything. While
  // an edit is landing, every request is answered as it comes but those that change the
  // view or name a view revision: they wait for the edit, which is answered first once it
  // has landed, so that they see the view it left.
  bool handle(AgentHost& host);
  DispatchOutcome dispatch(AgentHost& host, const QueuedRequest& queued, const profiles::Profile& profile,
                           agent::Request request);

  void sync_session(AgentHost& host);
  Result<Session*, agent::ControlError> current_session();
  Result<scope::SharedScope, agent::ControlError> find_scope(std::string_view scope_id, std::string_view field_path);
  // The new transaction's id and whether it changed anything undoable: it moved the view
  // revision and the window recorded it as an undo step of its own (`step`, the host's word;
  // the undo depth says nothing once the user has undone or the history is full). The history
  // steps recorded since the host's history was `steps_before` long are the transaction's.
  std::pair<std::string, bool> record_transaction(AgentHost& host, std::uint64_t revision_before,
                                                  std::optional<std::uint64_t> step, std::size_t steps_before);
  // Marks the host's history steps [from, to) as the transaction's.
  void note_agent_steps(std::size_t from, std::size_t to, std::string transaction_id);
  void log_activity(std::string text);
  void start_next_job(AgentHost& host);
  // Removes a waiting job (cancelled, or access switched off) so it never starts.
  void drop_pending(std::string_view job_id);

  // The session's envelope context (all none without a session).
  agent::ResponseContext context() const;

  channel::Sender<QueuedRequest> request_tx;
  channel::Receiver<QueuedRequest> request_rx;
  channel::Sender<AnalysisCompletion> completion_tx;
  channel::Receiver<AnalysisCompletion> completion_rx;
  std::string instance_id;
  std::deque<PendingJob> pending_jobs;
  std::vector<PendingPreview> pending_previews;
  std::deque<ActivityEntry> activity;
  std::optional<Session> session;
  std::optional<LandingRequest> landing_edit;
  // What waits for the landing edit (view changes and requests pinned to a view revision),
  // in arrival order.
  std::deque<QueuedRequest> waiting_for_edit;
  std::unique_ptr<server::ServerHandle> server;
  std::optional<std::string> running_job;
  journal::Journal journal;
  std::optional<std::string> last_client;
  std::set<std::string> ended_sessions;
  std::shared_ptr<profiles::ProfileTable> profiles;
  std::function<void()> waker;
  std::shared_ptr<jobs::JobTable> jobs = std::make_shared<jobs::JobTable>();
  budget::SharedBudget memory_budget;
  std::shared_ptr<artifacts::ArtifactCache> artifacts;
  std::uint64_t process_start_unix = 0;
  std::uint64_t session_counter = 0;
  // Tests shorten the server's waits.
  server::Timing server_timing;

 private:
  void answer(AgentHost& host, QueuedRequest request);
  // Sends the outcome of a dispatched request, with its receipt for a journaled tool.
  void send_outcome(QueuedRequest& request, const profiles::Profile& profile,
                    const std::optional<std::string>& operation_id, const std::string& args_hash,
                    DispatchOutcome outcome);
  bool publish_completions(AgentHost& host);
};

// Applies a profile: saves it, puts it into the profile table, and with `enabled` makes
// sure a credential exists and starts the server; without it stops the server, writes a
// new credential and cancels the analyses waiting to start.
Result<void, IoError> start_agent_access(Service& service, const profiles::Profile& profile);

// Settles a rendered (or refused) preview: removes its pending entry, stores the image as
// an artifact and completes the job, or fails the job. Nothing happens for a preview that
// is no longer pending.
void store_preview(Service& service, std::string_view job_id, PreviewOutcome outcome);

}  // namespace zorva::control::service
