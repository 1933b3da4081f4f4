#pragma once
// A scripted window for the control service: a fake host whose view is a map of script
// lines (one per command keyword), with an undo stack, a camera, positions, a writer lock
// and notices, and an agent that queues requests and reads the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bundle.h"
#include "server_fixture.h"
#include "zorva/base/json.h"
#include "zorva/control/service/service.h"
#include "zorva/store/dataset.h"

namespace zorva::control::testing {

class FakeHost : public AgentHost {
 public:
  using View = std::map<std::string, std::string>;

  store::dataset::DatasetHandle ds;
  View view;
  std::vector<View> undo_stack, redo_stack;
  // Each view's number as it was recorded, in step with `view` and the stacks.
  std::uint64_t current_number = 0;
  std::vector<std::uint64_t> undo_numbers, redo_numbers;
  // Input of the user's the window has not applied yet: a closed step's answer waits for it.
  bool input_waiting = false;
  std::vector<HistoryStep> steps;
  std::array<double, 4> camera_rect{0, 0, 1, 1};
  std::optional<std::vector<std::array<float, 2>>> xy;
  bool busy = false;
  // Why the window cannot write into the bundle; none when it can.
  std::optional<DatasetError> lock_refusal;
  // Command keywords whose effect a job of the window lands later ("path", "layout"): held
  // until land().
  std::set<std::string> late;
  bool filtered = false;
  agent::Readiness ready{true, true, true, true, true, true, false};
  std::vector<std::string> notices;
  std::vector<std::string> completed;
  std::size_t tracked = 0;
  std::optional<std::string> fail_on;  // a command line that the window refuses
  std::optional<View> seen;

  std::string host_kind() const override { return "desktop"; }
  std::shared_ptr<const store::dataset::Dataset> dataset() const override { return ds; }
  bool view_changed() override {
    if (!ds) {
      const bool had = seen.has_value();
      seen.reset();
      return had;
    }
    View now = current();
    if (seen == now) return false;
    seen = std::move(now);
    return true;
  }
  bool user_is_changing_view() const override { return busy; }
  std::optional<agent::ViewState> describe_view() const override {
    if (!ds || !xy) return std::nullopt;
    agent::ViewState v;
    v.readiness = ready;
    v.style.label_field = label_field();
    return v;
  }
  agent::Readiness readiness() const override { return ds ? ready : agent::Readiness{}; }
  std::optional<agent::CameraState> camera() const override {
    if (!ds || !xy) return std::nullopt;
    agent::CameraState c;
    c.center = {(camera_rect[0] + camera_rect[2]) / 2, (camera_rect[1] + camera_rect[3]) / 2};
    return c;
  }
  std::optional<std::string> label_field() const override {
    if (!ds) return std::nullopt;
    if (auto it = view.find("label-field"); it != view.end()) return it->second.substr(12);
    return ds->manifest.nodes.label_field;
  }
  bool display_is_filtered() const override { return filtered; }
  Result<DisplayNodes, agent::ControlError> display_nodes() const override {
    return DisplayNodes{"the display (no node filters: every node)", std::nullopt, 0};
  }
  std::optional<ViewEdgeSelection> edge_selection() const override {
    if (!ds) return std::nullopt;
    return ViewEdgeSelection{};
  }
  Result<SelectionNodes, agent::ControlError> selection_nodes() const override {
    return fail(agent::ControlError::invalid_argument("source", "no node is selected and there is no node set"));
  }
  std::optional<NodePositions> positions() const override {
    if (!ds || !xy) return std::nullopt;
    return NodePositions{nullptr, *xy};
  }
  std::vector<HostLayoutSlot> layout_slots() const override { return {}; }
  std::vector<HistoryStep> history() const override { return steps; }
  std::vector<std::string> view_script() const override {
    std::vector<std::string> out;
    for (const auto& [k, line] : view) {
      if (k != "camera") out.push_back(line);
    }
    return out;
  }
  Result<void, std::string> apply_commands(std::span<const script::ScriptCommand> commands,
                                           std::string_view description) override {
    View next = view;
    View later;
    for (const auto& c : commands) {
      const std::string line = script::format_command(c);
      if (fail_on && line == *fail_on) return fail(line + ": refused");
      std::string key = line.substr(0, line.find(' '));
      if (key == "show" || key == "hide") key = "layer " + line.substr(line.find(' ') + 1);
      (late.contains(key) ? later : next)[key] = line;
    }
    open_ = Open{view, std::move(later), fmt::format("# agent {}", description), true};
    view = std::move(next);
    return {};
  }
  // An open step lands what its jobs left; once closed, its answer waits for the input.
  bool edit_landing() const override { return open_ ? ds && !open_->landing.empty() : input_waiting; }
  Result<LandedStep, std::string> finish_edit() override {
    if (!open_) return LandedStep{};
    Open o = std::move(*open_);
    open_.reset();
    if (!ds) return fail(std::string("no dataset is open"));
    if (o.failed) {
      if (o.record) view = std::move(o.before);
      return fail(std::move(*o.failed));
    }
    std::vector<std::string> diff;
    for (const auto& [k, line] : view) {
      if (o.before.find(k) == o.before.end() || o.before.at(k) != line) diff.push_back(line);
    }
    const bool recorded = o.record && !diff.empty();
    if (recorded) record(std::move(o.before), std::move(o.note));
    return LandedStep{std::move(diff), recorded ? std::optional(current_number) : std::nullopt};
  }
  // The window's jobs land what the open step left to them; with `failure` they do not, and
  // the step closes with it ("{line}: {what happened}").
  void land(std::optional<std::string> failure = std::nullopt) {
    if (!open_) return;
    if (!failure) {
      for (auto& [k, line] : open_->landing) view[k] = line;
    }
    open_->failed = std::move(failure);
    open_->landing.clear();
  }
  Result<std::optional<std::uint64_t>, std::string> frame_view(std::array<double, 4> rect, double) override {
    if (!ds) return fail(std::string("no dataset is open"));
    camera_rect = rect;
    View next = view;
    next["camera"] = fmt::format("look {} {}", rect[0], rect[1]);
    if (next == view) return std::optional<std::uint64_t>();
    push(std::move(next), "# agent frame view");
    return std::optional(current_number);
  }
  Result<void, std::string> undo() override {
    if (undo_stack.empty()) return fail(std::string("nothing to undo"));
    View restored = step_back();
    steps.push_back({0.0, "undo"});
    // What a job restores (a layout) keeps its current value until it lands.
    View later;
    for (const auto& key : late) {
      const auto was = restored.find(key);
      const auto now = view.find(key);
      if (was == restored.end() || (now != view.end() && now->second == was->second)) continue;
      later[key] = was->second;
      if (now != view.end()) {
        restored[key] = now->second;
      } else {
        restored.erase(key);
      }
    }
    view = std::move(restored);
    open_ = Open{view, std::move(later), "undo", false};
    return {};
  }
  std::uint64_t undo_depth() const override { return undo_stack.size(); }
  StepPlace step_place(std::uint64_t step) const override {
    if (step == current_number) return StepPlace::Newest;
    if (std::find(redo_numbers.begin(), redo_numbers.end(), step) != redo_numbers.end()) return StepPlace::UndoneByUser;
    return StepPlace::UnderLaterChanges;
  }
  Result<std::filesystem::path, std::string> save_view(std::string_view name) override {
    const auto dir = ds->path / "views";
    std::filesystem::create_directories(dir);
    const auto file = dir / (std::string(name) + ".json");
    std::ofstream(file) << fmt::format(R"({{"name":"{}","lines":{},"fingerprints":{{"layout":"abc"}}}})", name,
                                       view.size());
    return file;
  }
  void track_job(const analysis::progress::JobHandle&) override { ++tracked; }
  void analysis_completed(std::string_view result_name) override { completed.emplace_back(result_name); }
  Result<void, DatasetError> holds_writer_lock() const override {
    if (lock_refusal) return fail(*lock_refusal);
    return {};
  }
  void notify(std::string text) override { notices.push_back(std::move(text)); }

  // The user's Ctrl-Z, also while an agent's step is open: the history steps back over the
  // user's last step, and the open step's change is then made over the view it restored.
  void user_undo() {
    if (undo_stack.empty()) return;
    View restored = step_back();
    steps.push_back({static_cast<double>(steps.size()), "undo"});
    if (open_) open_->before = restored;
    view = std::move(restored);
  }
  // The user's redo of what the last undo took back.
  void user_redo() {
    if (redo_stack.empty()) return;
    undo_stack.push_back(std::move(view));
    undo_numbers.push_back(current_number);
    view = std::move(redo_stack.back());
    redo_stack.pop_back();
    current_number = redo_numbers.back();
    redo_numbers.pop_back();
    steps.push_back({static_cast<double>(steps.size()), "redo"});
  }

  // A change the user makes: a step of the user's own, also while an agent's step is open,
  // which then does not count it as its own change.
  void user_change(std::string key, std::string line) {
    if (open_) open_->before[key] = line;
    View next = view;
    next[std::move(key)] = std::move(line);
    push(std::move(next), "user");
  }

 private:
  View current() const { return view; }
  void push(View next, std::string note) {
    View before = std::move(view);
    view = std::move(next);
    record(std::move(before), std::move(note));
  }
  // The change from `before` to the view now as one undo step.
  void record(View before, std::string note) {
    undo_stack.push_back(std::move(before));
    undo_numbers.push_back(std::exchange(current_number, ++recorded_));
    if (undo_stack.size() > 200) undo_stack.erase(undo_stack.begin());
    if (undo_numbers.size() > 200) undo_numbers.erase(undo_numbers.begin());
    redo_stack.clear();
    redo_numbers.clear();
    steps.push_back({static_cast<double>(steps.size()), std::move(note)});
  }
  // The view the undo stack's top holds, which the view now goes onto the redo stack for.
  View step_back() {
    View restored = std::move(undo_stack.back());
    undo_stack.pop_back();
    redo_stack.push_back(view);
    redo_numbers.push_back(current_number);
    current_number = undo_numbers.empty() ? 0 : undo_numbers.back();
    if (!undo_numbers.empty()) undo_numbers.pop_back();
    return restored;
  }
  std::uint64_t recorded_ = 0;
  // The step apply_commands or undo opened: the view before it, what its jobs still land,
  // and whether it closes as an undo step.
  struct Open {
    View before;
    View landing;
    std::string note;
    bool record = true;
    std::optional<std::string> failed = {};
  };
  std::optional<Open> open_;
};

// Reads a member by a dotted path ("data.sessions.0.session_id"); fails the test when absent.
inline const json::Value& at(const json::Value& v, std::string_view path) {
  static const json::Value kMissing;
  const json::Value* cur = &v;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    if (cur->is_array()) {
      const std::size_t i = std::stoul(std::string(key));
      if (i >= cur->as_array().size()) {
        ADD_FAILURE() << "no element " << key << " in " << json::to_text(v);
        return kMissing;
      }
      cur = &cur->as_array()[i];
    } else {
      const json::Value* next = cur->is_object() ? cur->find(key) : nullptr;
      if (!next) {
        ADD_FAILURE() << "no member " << key << " in " << json::to_text(v);
        return kMissing;
      }
      cur = next;
    }
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return *cur;
}
inline std::string text_at(const json::Value& v, std::string_view path) {
  const auto& x = at(v, path);
  return x.is_string() ? x.as_string() : json::to_text(x);
}

// The agent side: queues requests under a profile and reads what the service answers.
class Agent {
 public:
  Agent(service::Service& svc, FakeHost& host) : svc_(svc), host_(host) {}

  profiles::Profile profile = [] {
    profiles::Profile p = profiles::default_profile("desktop");
    p.enabled = true;
    return p;
  }();

  // Queues the call, runs one step of the window and waits for the answer.
  json::Value call(std::string tool, json::Value args) {
    std::vector<std::pair<std::string, json::Value>> one;
    one.emplace_back(std::move(tool), std::move(args));
    return std::move(calls(std::move(one)).front());
  }

  // Queues the calls, answers them all in one window step (nothing finishing in between is
  // published before the last is answered) and waits for each answer.
  std::vector<json::Value> calls(std::vector<std::pair<std::string, json::Value>> batch) {
    std::vector<channel::Receiver<json::Value>> replies;
    for (auto& [tool, args] : batch) replies.push_back(send(std::move(tool), std::move(args)));
    svc_.handle(host_);
    std::vector<json::Value> answers;
    for (auto& rx : replies) {
      auto value = answer(rx, std::chrono::seconds(20));
      EXPECT_TRUE(value);
      answers.push_back(value ? std::move(*value) : json::Value());
    }
    return answers;
  }

  // Queues the call without a window step; the answer comes on the receiver.
  channel::Receiver<json::Value> send(std::string tool, json::Value args) {
    auto [tx, rx] = channel::make<json::Value>();
    server::QueuedRequest q;
    q.request_id = fmt::format("req_{}", ++counter_);
    q.tool = std::move(tool);
    q.args = std::move(args);
    q.client = "test-agent";
    q.profile = std::make_shared<const profiles::Profile>(profile);
    q.reply = std::move(tx);
    svc_.request_tx.send(std::move(q));
    return std::move(rx);
  }
  // The answer, when one comes within `wait`.
  static std::optional<json::Value> answer(channel::Receiver<json::Value>& rx, std::chrono::milliseconds wait) {
    auto [status, value] = rx.receive_until(std::chrono::steady_clock::now() + wait);
    if (status != channel::RecvStatus::Received || !value) return std::nullopt;
    return std::move(*value);
  }

  // The session's id and revision as the service reports them.
  std::string session() const { return svc_.session ? svc_.session->session_id : std::string(); }
  std::uint64_t revision() const { return svc_.session ? svc_.session->view_revision : 0; }

  json::Value with_session(json::Value args) const {
    args.insert("session_id", session());
    return args;
  }
  std::string next_op() { return fmt::format("op-{}", ++ops_); }

 private:
  service::Service& svc_;
  FakeHost& host_;
  int counter_ = 0;
  int ops_ = 0;
};

// The error record of a refusal.
inline std::string error_line(const json::Value& envelope) {
  const json::Value* e = envelope.find("error");
  if (!e) return "(no error) " + json::to_text(envelope);
  std::string line = text_at(*e, "code") + " " + text_at(*e, "message");
  if (const auto* p = e->find("field_path")) line += " @" + p->as_string();
  return line;
}

}  // namespace zorva::control::testing
