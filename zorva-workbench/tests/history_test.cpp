// When a view change becomes a history step, what restoring a snapshot restarts, the focus
// builders' descriptions, and the window from construction to a settled view.
#include <gtest/gtest.h>

#include "workbench_fixture.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/layout/driver/params.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"

namespace zorva::workbench::testing {
namespace {

using namespace std::chrono_literals;

class History : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open(small_bundle("small.zorva", true));
    t_ = window::Clock::now();
    session::tick(*state_, t_);  // the first view: steps, no undo entry
  }
  window::OpenView& view() { return *state_->view; }
  bool tick_at(std::chrono::milliseconds after) { return session::tick(*state_, t_ + after); }
  window::Clock::time_point t_;
};

TEST_F(History, AChangeIsRecordedOnceItHasSettled) {
  ASSERT_TRUE(state_->session.current);
  EXPECT_TRUE(state_->session.undo_stack.empty());
  EXPECT_FALSE(state_->session.steps.empty());
  // A pan that goes on for two seconds, then stops: one step, 400 ms after the last move
  // and not before the hold-off of the last interaction.
  for (int ms = 0; ms <= 2000; ms += 50) {
    view().camera.center[0] += 0.5;
    state::note_view_moved(*state_, t_ + std::chrono::milliseconds(ms));
    EXPECT_TRUE(tick_at(std::chrono::milliseconds(ms)));
  }
  EXPECT_TRUE(state_->interacting->load()) << "layout jobs see the user moving the view";
  EXPECT_TRUE(tick_at(2399ms));
  EXPECT_TRUE(state_->session.undo_stack.empty());
  state::note_view_moved(*state_, t_ + 2150ms);  // a touch that moved nothing holds it until 2500 ms
  EXPECT_TRUE(tick_at(2450ms)) << "still inside the interaction hold-off";
  EXPECT_TRUE(tick_at(2499ms));
  EXPECT_FALSE(tick_at(2500ms));
  EXPECT_EQ(state_->session.undo_stack.size(), 1u);
  EXPECT_EQ(script::format_command(state_->session.steps.back().command).rfind("look ", 0), 0u);
  // A change undone before it settles records nothing.
  const auto steps = state_->session.steps.size();
  const double x = view().camera.center[0];
  view().camera.center[0] = x + 5;
  EXPECT_TRUE(tick_at(3000ms));
  view().camera.center[0] = x;
  EXPECT_FALSE(tick_at(3100ms));
  EXPECT_FALSE(tick_at(4000ms));
  EXPECT_EQ(state_->session.steps.size(), steps);
}

TEST_F(History, UndoCommitsARecentChangeFirstAndRedoDoesNot) {
  run("color score");  // the queue commits it as a step
  const auto colored = *state::snapshot(*state_);
  // A change made just now is committed by undo, then undone.
  view().camera.center[0] += 3;
  state::undo(*state_);
  settle();
  EXPECT_EQ(*state::snapshot(*state_), colored);
  state::redo(*state_);
  settle();
  EXPECT_EQ(state::snapshot(*state_)->camera.center[0], colored.camera.center[0] + 3);
  // Redo within the settling time, with a redo entry, loses the unrecorded change.
  state::undo(*state_);
  settle();
  view().camera.zoom *= 2;
  state::redo(*state_);
  settle();
  EXPECT_EQ(state::snapshot(*state_)->camera.zoom, colored.camera.zoom);
  // A new step empties the redo list.
  state::undo(*state_);
  run("zoom 3");
  state::redo(*state_);
  EXPECT_EQ(state_->notices.back().text, "nothing to redo");
}

TEST_F(History, TwoHundredStepsAreKept) {
  for (int i = 0; i < 201; ++i) {
    view().camera.zoom *= 1.01;
    state::commit_view(*state_);
  }
  int undone = 0;
  for (int i = 0; i < 201; ++i) {
    const auto n = state_->notices.size();
    state::undo(*state_);
    if (state_->notices.size() == n || state_->notices.back().text != "nothing to undo") ++undone;
  }
  EXPECT_EQ(undone, 200);
  EXPECT_EQ(state_->notices.back().text, "nothing to undo");
  settle();
}

// An agent's step open while what it started lands: what its own commands and the results
// of its jobs set is its step, closed later; what the user does meanwhile is the user's, a
// command recorded at once, a pan once it has settled after the step. A step that goes back
// takes back only its own parts.
TEST_F(History, AnOpenAgentStepHoldsWhatItsOwnSourcesSetAndNothingOfTheUsers) {
  const auto command = [](std::string_view line) { return std::move(script::parse_script(line).value().front()); };
  const auto lines_from = [&](std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < state_->session.steps.size(); ++i)
      out.push_back(script::format_command(state_->session.steps[i].command));
    return out;
  };
  using Lines = std::vector<std::string>;
  const float px = view().style.base_node_px;
  const struct {
    const char* name;
    Lines agent;                        // applied as the agent's commands
    std::function<void()> user;         // while the step is open
    state::AgentStepEnd end;
    Lines users;                        // recorded while the step is open
    Lines agents;                       // recorded as it closes
    std::function<bool(const window::Snapshot&)> shown;  // the view after it closed
    std::string left;                   // the start of what the history records afterwards
  } cases[] = {
      {"the user's node size beside the agent's colour", {"color score"},
       [&] { ASSERT_TRUE(state::apply(*state_, command("node-px 9"))); }, state::AgentStepEnd::Record, {"node-px 9"},
       {"color score"}, [](const window::Snapshot& v) { return v.style.base_node_px == 9; }, ""},
      {"the user takes over the agent's own part", {"node-px 7"},
       [&] { ASSERT_TRUE(state::apply(*state_, command("node-px 9"))); }, state::AgentStepEnd::Record, {"node-px 9"},
       {}, [](const window::Snapshot& v) { return v.style.base_node_px == 9; }, ""},
      {"a search while the agent's path is searched", {"path 0 5"},
       [&] { ASSERT_TRUE(state::apply(*state_, command("search n3"))); }, state::AgentStepEnd::Record, {"search n3"},
       {"path 0 5"}, [](const window::Snapshot& v) { return v.search == "n3" && v.focus; }, ""},
      {"a pan while it lands", {"node-px 7"}, [&] { view().camera.center[0] += 3; }, state::AgentStepEnd::Record, {},
       {"node-px 7"}, [](const window::Snapshot& v) { return v.style.base_node_px == 7; }, "look "},
      {"a search beside a step that goes back", {"node-px 7", "path 0 5"},
       [&] { ASSERT_TRUE(state::apply(*state_, command("search n3"))); }, state::AgentStepEnd::Revert, {"search n3"},
       {}, [&](const window::Snapshot& v) { return v.search == "n3" && v.style.base_node_px == px && !v.focus; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::commit_view(*state_);
    const auto start = *state::snapshot(*state_);
    auto lineage = std::make_shared<jobs::Lineage>();
    lineage->roots.push_back(std::make_shared<const std::string>("the agent's edit"));
    jobs::follow(state_->jobs, lineage);
    state_->jobs.applying = lineage->roots.front();
    for (const auto& line : c.agent) ASSERT_TRUE(state::apply(*state_, command(line)));
    state_->jobs.applying = nullptr;
    state::open_agent_step(*state_, lineage);
    const std::size_t opened = state_->session.steps.size();
    c.user();
    settle();  // the agent's path lands
    EXPECT_EQ(lines_from(opened), c.users);
    const std::size_t closing = state_->session.steps.size();
    state::close_agent_step(*state_, c.end);
    EXPECT_FALSE(state::agent_step_open(*state_));
    settle();
    EXPECT_EQ(lines_from(closing), c.agents);
    const auto shown = *state::snapshot(*state_);
    EXPECT_TRUE(c.shown(shown)) << window::debug_text(shown);
    // What is left to record is the user's, recorded by the window's own history.
    const std::size_t closed = state_->session.steps.size();
    const auto later = window::Clock::now() + 10s;
    session::tick(*state_, later);
    session::tick(*state_, later + 1s);
    const auto left = lines_from(closed);
    if (c.left.empty()) {
      EXPECT_EQ(left, Lines{});
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with(c.left)) << left[0];
    }
    EXPECT_TRUE(*state_->session.current == shown);
    state::restore_snapshot(*state_, start);
    settle();
  }
}

// A node set built from a long line of IDs is held once however many history steps keep
// it: every step after it shares the recipe's list (a copy per step made a 20,000-step
// script hold it 200 times), and undo still rebuilds the set from it.
TEST_F(History, ALongNodeRecipeIsSharedByTheStepsThatKeepIt) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20000; ++i) ids.push_back(std::to_string(i % 3));
  ASSERT_TRUE(state::apply_set_op(*state_, {script::SetOp::Replace, script::cmd::source::Nodes{std::move(ids)}}));
  state::commit_view(*state_);
  for (int i = 0; i < 5; ++i) {
    view().camera.zoom *= 1.01;
    state::commit_view(*state_);
  }
  const auto& undo = state_->session.undo_stack;
  ASSERT_GE(undo.size(), 5u);
  // Where a step's first ID lives: the same place for every step that shares the list.
  const auto first_id = [](const window::Snapshot& s) -> const std::string* {
    const auto& ids = std::get<script::cmd::source::Nodes>(s.set_ops.at(0).source).ids;
    return ids.size() == 20000 ? &*ids.begin() : nullptr;
  };
  const std::string* first = first_id(undo[undo.size() - 5]);
  ASSERT_NE(first, nullptr);
  for (std::size_t i = undo.size() - 4; i < undo.size(); ++i) EXPECT_EQ(first_id(undo[i]), first) << i;
  EXPECT_EQ(first_id(*state_->session.current), first);
  for (int i = 0; i < 5; ++i) state::undo(*state_);
  settle();
  ASSERT_TRUE(view().node_set);
  EXPECT_EQ(view().node_set->count, 3u);
}

TEST_F(History, RestoringRestartsOnlyWhatChanged) {
  run("label-field label");
  const auto base = *state::snapshot(*state_);
  // Only the selection differs: no job, the labels are asked for.
  auto other = base;
  other.selection = window::selection::Node{4};
  view().label_cache.clear();
  const auto jobs_before = state_->jobs.handles.size();
  const auto generation = view().style_generation;
  state::restore_snapshot(*state_, other);
  EXPECT_EQ(state_->jobs.handles.size(), jobs_before);
  EXPECT_EQ(view().style_generation, generation);
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{4}));
  EXPECT_TRUE(view().labels_pending.count(4));
  settle();
  // Two meta-nodes, one whose recipe no longer resolves: one notice, the other kept.
  auto groups = base;
  groups.groups = {{"good", {{script::SetOp::Replace, script::cmd::source::Nodes{{"1", "2"}}}}},
                   {"bad", {{script::SetOp::Replace, script::cmd::source::Where{"gone", "=", "x"}}}}};
  const auto notices = state_->notices.size();
  state::restore_snapshot(*state_, groups);
  ASSERT_EQ(state_->notices.size(), notices + 1);
  EXPECT_EQ(state_->notices.back().text.rfind("group `bad`: ", 0), 0u) << state_->notices.back().text;
  ASSERT_EQ(view().groups.size(), 1u);
  EXPECT_EQ(view().groups[0].count, 2u);
  settle();
  // Equal set operations leave the node set's bits alone, even if their search changed.
  run("search n1\nset replace search");
  const auto set = view().node_set->members;
  run("search n2");
  auto same_sets = *state::snapshot(*state_);
  state::restore_snapshot(*state_, same_sets);
  EXPECT_EQ(view().node_set->members, set);
  // No focus over a degree-of-interest focus: cleared, nothing recomputed.
  run("doi out 1 300 3");
  ASSERT_TRUE(view().focus);
  auto no_focus = *state::snapshot(*state_);
  no_focus.focus.reset();
  state::restore_snapshot(*state_, no_focus);
  EXPECT_FALSE(view().focus);
  settle();
}

TEST_F(History, FocusDescriptionsAndReachBands) {
  run("doi out 1 300 3");
  EXPECT_EQ(view().focus->description.substr(view().focus->description.find("within")), "within 1 hop (Out) of 3");
  EXPECT_EQ(window::debug_text(*state::snapshot(*state_)).find("focus: Some(Doi { seed: 3, dir: Out, hops: 1, keep: 300, "
                                                              "expanded: [] })") != std::string::npos,
            true)
      << window::debug_text(*state::snapshot(*state_));
  run("doi both 2 300 3\nexpand 5\nexpand 5");
  EXPECT_NE(view().focus->description.find("within 2 hops (Both) of 3 · 2 expanded"), std::string::npos)
      << view().focus->description;
  // Without "pagerank" the interest is the total degree; with it, the rank times n.
  EXPECT_EQ(state::interest_score(*state_, 0), 3.0);
  run("analyze pagerank");
  EXPECT_NEAR(state::interest_score(*state_, 0), 1.0, 0.9);
  // A reach that starts after every edge visits only the seed: count 0, band 0.
  view().edges.window = std::pair<std::int64_t, std::int64_t>{1000000, 2000000};
  ASSERT_TRUE(state::describe_reach(*state_, 39, true));
  view().edges.window.reset();
  EXPECT_EQ(view().focus->description.rfind("0 nodes reachable from 39 by time-respecting paths", 0), 0u);
  ASSERT_EQ(view().focus->entries.size(), 1u);
  EXPECT_EQ(view().focus->entries[0].second, 0u);
  // Bands run 0..7 over the nodes shown in the query's order.
  ASSERT_TRUE(state::describe_reach(*state_, 0, true));
  const auto& e = view().focus->entries;
  ASSERT_GE(e.size(), 16u);
  EXPECT_EQ(e.front().second, 0u);
  EXPECT_EQ(e.back().second, 7u);
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].second, 8 * i / e.size());
  EXPECT_EQ(state::expand_focus(*state_, 1).error(), "expand needs a DOI focus (`doi`)");
}

TEST_F(History, ASnapshotIsNoneWhileTheViewLoads) {
  EXPECT_TRUE(state::snapshot(*state_));
  view().style_result.reset();
  EXPECT_FALSE(state::snapshot(*state_));
  EXPECT_FALSE(session::tick(*state_));
  settle();
}

TEST(Window, ConstructionDefaultsAndFootprint) {
  testkit::EnvGuard env;
  testkit::TempDir home;
  env.set("XDG_DATA_HOME", home.path().string());
  auto s = state::make_window_state();
  EXPECT_FALSE(s->view);
  EXPECT_EQ(s->canvas_size, (std::array<float, 2>{1, 1}));
  EXPECT_EQ(s->pixels_per_point, 1.0f);
  EXPECT_EQ(s->lens.radius, 140.0f);
  EXPECT_EQ(s->lens.magnification, 3.0f);
  EXPECT_FALSE(s->panels.profile || s->panels.similar || s->panels.charts.histogram);
  EXPECT_EQ(s->panels.charts.columns[2], "out-degree");
  EXPECT_EQ(s->prefs, prefs::Prefs{});
  EXPECT_EQ(state::drawing_footprint(1000), (std::pair<std::uint64_t, std::uint64_t>{2 * 32768 + 201326592ull, 8192}));
  EXPECT_EQ(state::duration_text(1.25), "1.25s");
  EXPECT_TRUE(state::newer_version("1.4.1"));
  EXPECT_TRUE(state::newer_version("2"));
  EXPECT_FALSE(state::newer_version("1.4.0"));
  EXPECT_FALSE(state::newer_version("1.3.9"));
  EXPECT_FALSE(state::newer_version("1.x"));
}

// Preferences that did not read whole are said when the window comes up, with what was
// kept of them, never dropped without a word.
TEST(Window, PreferencesThatDidNotReadAreSaid) {
  testkit::EnvGuard env;
  testkit::TempDir home;
  env.set("XDG_DATA_HOME", home.path().string());
  std::filesystem::create_directories(home.path() / "zorva");
  const auto file = home.write("zorva/prefs.json", R"({"recent": ["/d/a.zorva"], "record_sessions": "yes"})");
  auto s = state::make_window_state();
  EXPECT_EQ(s->prefs.recent, std::vector<std::string>{"/d/a.zorva"});
  ASSERT_FALSE(s->notices.empty());
  EXPECT_TRUE(s->notices.back().is_error);
  EXPECT_EQ(s->notices.back().text, file.string() + ": `record_sessions` was not read (invalid type: string \"yes\", "
                                                    "expected a boolean), so it has its default");
}

// A window whose workers the system refuses still comes up, and says why it cannot draw
// or label.
TEST(Window, RefusedWorkersLeaveTheWindowUpWithNotices) {
  if (!testkit::in_child_refusing_threads()) return;
  testkit::EnvGuard env;
  testkit::TempDir home;
  env.set("XDG_DATA_HOME", home.path().string());
  auto s = state::make_window_state();
  ASSERT_EQ(s->notices.size(), 2u);
  EXPECT_TRUE(s->notices[0].is_error);
  EXPECT_EQ(s->notices[0].text.rfind("could not start a thread (packet-builder): ", 0), 0u) << s->notices[0].text;
  EXPECT_EQ(s->notices[1].text.rfind("could not start a thread (label-reader): ", 0), 0u) << s->notices[1].text;
}

// The packet builder and the label reader refused: the window says so, and its tick does
// their work, so that it still draws and labels what it shows.
class RefusedWorkers : public WindowTest {
 protected:
  void SetUp() override {
    env_.set("ZORVA_TEST_REFUSE_THREADS", "packet-builder,label-reader");
    WindowTest::SetUp();
  }
};

TEST_F(RefusedWorkers, TheWindowBuildsItsPacketsAndReadsItsLabelsOnItsOwnThread) {
  ASSERT_EQ(state_->notices.size(), 2u);
  EXPECT_EQ(state_->notices[0].text.rfind("could not start a thread (packet-builder): ", 0), 0u);
  EXPECT_EQ(state_->notices[1].text.rfind("could not start a thread (label-reader): ", 0), 0u);
  open(small_bundle());
  ASSERT_TRUE(window::view_packet(*state_->view).packet);
  EXPECT_NE(std::find(canvas_.calls.begin(), canvas_.calls.end(), "packet"), canvas_.calls.end());
  EXPECT_EQ(run("label-field label"), "");
  EXPECT_EQ(state_->view->label_cache.size(), 40u);
  EXPECT_TRUE(state_->view->labels_pending.empty());
}

class Opening : public WindowTest {};

TEST_F(Opening, TheDefaultViewRunsOnceTheViewIsReadyAndAFolderIsNotOne) {
  const auto bundle = small_bundle();
  std::filesystem::create_directories(bundle / "views" / "default.json");
  open(bundle);
  EXPECT_TRUE(state_->command_queue.empty());
  // Upload order of a fresh view.
  const auto at = std::find(canvas_.calls.begin(), canvas_.calls.end(), "positions");
  ASSERT_NE(at, canvas_.calls.end());
  EXPECT_EQ(*(at + 1), "inverse_out_degrees");
  EXPECT_NE(std::find(canvas_.calls.begin(), canvas_.calls.end(), "packet"), canvas_.calls.end());
  EXPECT_EQ(canvas_.draw_count, 40u);
  // A real default view applies over the layout and style that load first.
  ASSERT_TRUE(state::run_script_text(*state_, "color score\nsaveview again"));
  state::answer_script_confirmation(*state_, true);
  run_queue();
  std::filesystem::remove_all(bundle / "views" / "default.json");
  std::filesystem::rename(bundle / "views" / "again.json", bundle / "views" / "default.json");
  state::open_dataset(*state_, {bundle, 0});
  settle();
  ASSERT_EQ(state_->command_queue.size(), 1u);
  EXPECT_EQ(script::format_command(state_->command_queue.front().command), "loadview default");
  run_queue();
  EXPECT_EQ(state_->view->style.color.source, render::style::Source::property("score"));
  // The recent list now names the bundle first.
  EXPECT_EQ(state_->prefs.recent.front(), std::filesystem::canonical(bundle).string());
  EXPECT_TRUE(state_->recent_changed);
  // The controls offer the sources of this dataset.
  const auto sources = state::describe_source(*state_);
  std::vector<std::string> labels;
  for (const auto& [label, src] : sources) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"none", "in-degree", "out-degree", "property: label", "property: score"}));
}

TEST_F(Opening, SaveViewThroughTheDialog) {
  open(small_bundle());
  const auto views = state_->view->dataset->path / "views";
  std::filesystem::create_directories(views);
  state::save_view_as(*state_, views / "overview.json");
  EXPECT_EQ(state_->notices.back().text, "saved view `overview`");
  const auto steps = state_->session.steps.size();
  // Any other file there would be written into the bundle past the store: refused, and
  // nothing written.
  state::save_view_as(*state_, views / "overview.JSON");
  EXPECT_EQ(state_->notices.back().text, "save view: " + (views / "overview.JSON").string() + " lies inside the bundle " +
                                             state_->view->dataset->path.string() + "; write the view outside it");
  EXPECT_FALSE(std::filesystem::exists(views / "overview.JSON"));
  state::save_view_as(*state_, dir_ / "elsewhere.json");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere.json"));
  EXPECT_EQ(state_->session.steps.size(), steps);
}

TEST(LayoutRequestReader, RulesOfTheWorkbenchRecords) {
  using layout::LayoutParams;
  auto minimal = LayoutParams::from_text(R"({"seed": 1, "small_component": 0})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->algorithm.id(), layout::meta::AlgorithmId::Multilevel);
  EXPECT_FALSE(minimal->anchor || minimal->slot_name || minimal->weight_field);
  EXPECT_EQ(minimal->fringe.connector_max_degree, 64u);
  EXPECT_EQ(minimal->fringe.leaf_spacing, 0.25f);
  const std::pair<const char*, const char*> refused[] = {
      {R"({"small_component": 0})", "missing field `seed`"},
      {R"({"seed": -1, "small_component": 0})", "invalid value"},
      {R"({"seed": 1.5, "small_component": 0})", "invalid type"},
      {R"([1, null])", "invalid length 2, expected struct LayoutParams with 8 elements"},
      {R"({"seed": 1, "small_component": 0, "anchor": {"bundle": "b", "slot": "s"}})", "missing field `weight`"},
      {R"({"seed": 1, "small_component": 0} {})", "trailing characters"},
  };
  for (const auto& [text, message] : refused) {
    auto r = LayoutParams::from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().text().find(message), std::string::npos) << text << " -> " << r.error().text();
  }
  auto anchor = LayoutParams::from_text(R"({"seed": 1, "small_component": 0, "anchor": {"slot": "s", "weight": 1}})");
  ASSERT_TRUE(anchor);
  EXPECT_FALSE(anchor->anchor->bundle);
}

}  // namespace
}  // namespace zorva::workbench::testing
