// Every kind of job the window starts, from the list of kinds, started as the window starts
// it and cancelled at each step it reaches: as it starts, at its first stage, and just before
// it commits (a job that writes: the moment before its files or result are put in place; one
// that only hands a result to the window: once it has sent it, before the tick takes it).
// Cancelled, nothing is written or installed and the job ends cancelled without a notice;
// not cancelled, the same start writes or installs what it makes. A job that writes and has
// sent its result has committed: a cancel then is refused, and the job ends done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "fake_render_engine.h"
#include "workbench_fixture.h"
#include "zorva/analysis/result.h"
#include "zorva/core/progress.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/kinds.h"
#include "zorva/workbench/render_tab/pane.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/updates.h"

namespace zorva::workbench::testing {
namespace {

using jobs::JobKind;
using progress::JobPhase;
using progress::RunStep;

// The kinds whose job no cancel can keep from installing what it makes, and why.
const std::pair<JobKind, const char*> kNotCancelled[] = {
    {JobKind::AggregateEdges,
     "its counts go into the layout's shared cache as they are computed, exact whatever comes after; a cancel drops "
     "only its word that they are there (AggregateEdges.CountsIntoTheLayoutsCacheAndSendsNoData)"},
};

// The kinds whose job is not admitted in the window's budget, and why.
const std::pair<JobKind, const char*> kNotAdmittedInTheWindow[] = {
    {JobKind::CommunityRegions, "a grid of at most 400 x 400 cells over the scene's codes the window holds"},
    {JobKind::MetaNodeEdges, "counts between at most 64 node sets the window holds"},
    {JobKind::OpenDataset, "maps the bundle's files; drawing it is admitted when the tick takes it"},
    {JobKind::Search,
     "admits, in the window's budget, only the copy a compressed or foreign column makes; the fixture's columns "
     "are read in place (the props readers' own test shows that copy admitted)"},
    {JobKind::CheckUpdates, "reads a feed of a few bytes"},
};

struct Case {
  JobKind kind;
  std::string label;  // the job's label, when not the kind's fixed one
  // Sets up what the job needs (not watched); then starts it as the window does.
  std::function<void()> prepare = [] {};
  std::function<void()> start;
  // Whether what the job makes was written or installed.
  std::function<bool()> made;
  bool commits = false;  // it writes: files, a bundle, a stored result
  bool stages = true;    // it sets a stage (the update check sets none)
  // How the window's notice of its refusal starts, when not "{label}: admission refused: ".
  std::string refused = "";
  // Where the window shows its refusal instead of a notice: the composition's own words.
  std::function<std::string()> shown_refusal = {};
  // What the refusal advises.
  std::string advice = "run it where more memory is free";
};

enum class Moment { Never, AsItStarts, AtItsFirstStage, JustBeforeItsCommit, OnceItHasSentItsResult };

class JobKinds : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    stand_in_curl(bin_.path());
    testkit::write_text(bin_.path() / "curl.feed", "{\"version\": \"99.0.0\", \"url\": \"https://example.invalid/get\"}");
    bundle_ = small_bundle("kinds.zorva", true);
    other_ = small_bundle("other.zorva");
    testkit::write_text(dir_ / "edges.csv", "source,target\na,b\nb,c\nc,a\n");
    state_->render_tab.engine = engine_;
    open(bundle_);
    // The stored results the jobs read: an embedding and the temporal slices.
    for (const char* name : {"fastrp", "temporal"}) {
      state::start_analysis_job(*state_, analysis::registry::RunRequest::make(name));
      settle();
    }
    pristine_ = dir_ / "pristine.zorva";
    fs::copy(bundle_, pristine_, fs::copy_options::recursive);
  }
  window::OpenView& view() { return *state_->view; }
  render_tab::RenderTab& tab() { return state_->render_tab; }
  bool notice_starts(std::string_view text) const {
    for (const auto& n : state_->notices)
      if (n.text.starts_with(text)) return true;
    return false;
  }
  // The window and its bundle as SetUp left them, every result forgotten.
  void reset() {
    render_tab::set_workspace(*state_, render_tab::Workspace::Workbench);
    open(other_);
    fs::remove_all(bundle_);
    fs::copy(pristine_, bundle_, fs::copy_options::recursive);
    open(bundle_);
    state_->notices.clear();
    state_->panels = {};
    state_->pending_color_source.reset();
    state_->updates.release.reset();
    tab().last_output.reset();
    engine_->committed = 0;
  }
  void settle_all() {
    settle();
    render_tab::watch_render_job(tab());
    settle();
  }
  // A fresh path below the test's folder.
  fs::path fresh(std::string_view what) { return dir_ / fmt::format("{}-{}", ++outputs_, what); }
  void open_render() {
    render_tab::set_workspace(*state_, render_tab::Workspace::Render);
    ASSERT_TRUE(tab().composition);
    render_tab::prepare_if_needed(*state_);
    settle();
    ASSERT_TRUE(render_tab::ready_scene(tab()));
  }

  const render::scene::SceneIndex* positions() { return view().positions.get(); }
  // The nodes coloured by their label, the groups the community jobs work on; the view then
  // counts as settled, so that its layers are asked for.
  void colour_by_label() {
    view().style.color.source = render::style::Source::property("label");
    state::start_style_job(*state_);
    settle();
    state_->interaction_until = window::Clock::now();
  }
  bool stored(const char* name) const { return analysis::result::stored(bundle_, name); }
  static bool exists(const fs::path& p) { return fs::exists(p); }

  // Every lambda holds the fixture only: the cases outlive this call.
  std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({JobKind::CommunityRegions, "",
                   [this] {
                     view().style.contours = true;
                     colour_by_label();
                   },
                   [this] { state::start_layer_jobs(*state_); }, [this] { return view().regions.data != nullptr; }});
    out.push_back({JobKind::CommunityMetaGraph, "",
                   [this] {
                     view().style.meta_graph = true;
                     colour_by_label();
                   },
                   [this] { state::start_layer_jobs(*state_); }, [this] { return view().meta_graph.data != nullptr; }});
    out.push_back({JobKind::Arrangement, "",
                   [this] { (void)state::apply_set_op(*state_, {script::SetOp::Replace, script::cmd::source::Nodes{{"1", "2"}}}); },
                   [this] { state::start_arrangement_job(*state_); },
                   [this] { return state_->panels.arrangement.data != nullptr; }});
    out.push_back({JobKind::CommunityProfile, "", [] {}, [this] { state::start_profile_job(*state_, "label", 1u); },
                   [this] { return state_->panels.profile != nullptr; }});
    out.push_back({JobKind::CommunitiesOverTime, "", [] {}, [this] { state::start_community_tracking_job(*state_); },
                   [this] { return state_->panels.tracks != nullptr; }});
    out.push_back({JobKind::FindSimilar, "", [this] { colour_by_label(); },
                   [this] { state::start_find_similar(*state_, 1, 5); },
                   [this] { return state_->panels.similar != nullptr; }});
    out.push_back({JobKind::SuggestLinks, "", [] {}, [this] { state::start_suggest_links(*state_, 1, 5); },
                   [this] { return state_->panels.suggested_node == 1u; }});
    out.push_back({JobKind::ComputeLayout, "layout: Graph neighbour embedding", [] {},
                   [this] {
                     state::start_layout_job(*state_,
                                             layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::GraphNe));
                   },
                   [this] { return exists(bundle_ / "derived/layout/graph-ne"); }, true});
    out.push_back({JobKind::SaveMarks, "",
                   [this] {
                     render::style::Mark m;
                     m.name = "m1";
                     m.nodes = render::style::NodeList({"3", "4"});
                     view().style.marks = {m};
                   },
                   [this] { ASSERT_TRUE(state::apply(*state_, script::ScriptCommand{script::cmd::SaveMarks{"picked"}})); },
                   [this] { return stored("picked"); }, true});
    out.push_back({JobKind::LoadLayout, "",
                   [this] {
                     shown_ = positions();
                     view().recent_layouts.clear();
                   },
                   [this] { state::start_load_layout(*state_, "test", true); },
                   [this] { return positions() != shown_; }});
    out.push_back({JobKind::ExportGraph, "", [] {},
                   [this] { state::export_graph(*state_, path_ = fresh("g.gexf")); },
                   [this] { return exists(path_); }, true});
    out.push_back({JobKind::Analysis, "pr", [] {},
                   [this] {
                     auto r = analysis::registry::RunRequest::make("pagerank");
                     r.name = "pr";
                     state::start_analysis_job(*state_, r);
                   },
                   [this] { return stored("pr"); }, true});
    out.push_back({JobKind::Filter, "", [this] { view().filters = {*state::parse_operator("score", ">", "10")}; },
                   [this] { state::start_filter_job(*state_); }, [this] { return view().filter_result != nullptr; }});
    out.push_back({JobKind::MetaNodeEdges, "",
                   [this] {
                     ASSERT_EQ(run("set replace nodes 1 2\nmeta-node a\nset replace nodes 5 6\nmeta-node b"), "");
                     settle();
                     view().meta_edges.reset();
                   },
                   [this] { state::start_group_edges_job(*state_); }, [this] { return view().meta_edges != nullptr; }});
    out.push_back({JobKind::ExportSubgraph, "", [this] { view().selection = window::selection::Node{1}; },
                   [this] { state::export_subgraph(*state_, path_ = fresh("sub")); },
                   [this] { return exists(path_ / "nodes.csv"); }, true});
    out.push_back({JobKind::ExportPositions, "", [] {},
                   [this] { state::export_positions(*state_, path_ = fresh("p.csv")); },
                   [this] { return exists(path_); }, true});
    out.push_back({JobKind::OpenDataset, "", [] {}, [this] { state::open_dataset(*state_, {other_, 0}); },
                   [this] { return state_->view && view().dataset->path == other_; }});
    out.push_back({JobKind::CompareVersions, "", [] {},
                   [this] { ASSERT_TRUE(state::apply(*state_, script::ScriptCommand{script::cmd::Compare{other_.string()}})); },
                   [this] { return view().comparison != nullptr; }});
    out.push_back({JobKind::Import, "import", [] {},
                   [this] {
                     jobs::ImportInput input;
                     input.destination = path_ = fresh("i.zorva");
                     input.source = import::pipeline::FileSource(dir_ / "edges.csv");
                     input.budget = state_->memory;
                     jobs::spawn(state_->jobs, "import", [input](const jobs::JobHandle& h, const jobs::JobSender&) {
                       return jobs::import(input, h);
                     });
                   },
                   [this] { return exists(path_); }, true});
    out.back().refused = "import rejected: admission refused: ";
    out.push_back({JobKind::Search, "",
                   [this] { view().search_text = "n1"; }, [this] { state::start_search_job(*state_); },
                   [this] { return !view().search_hits.empty(); }});
    out.push_back({JobKind::Style, "", [this] { styled_ = view().style_result.get(); },
                   [this] { state::start_style_job(*state_); }, [this] { return view().style_result.get() != styled_; }});
    out.push_back({JobKind::ShortestPath, "", [] {}, [this] { state::start_path_job(*state_, 0, "20"); },
                   [this] { return view().last_path.has_value(); }});
    out.push_back({JobKind::AggregateEdges, "", [] {}, [this] { state::start_aggregate_edges(*state_, 1); },
                   [this] { return render::scene::cached_aggregated_edges(*view().positions, 1, std::nullopt) != nullptr; }});
    out.push_back({JobKind::Chart, "", [] {},
                   [this] { state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"score", false}}); },
                   [this] { return state_->panels.charts.histogram != nullptr; }});
    out.push_back({JobKind::Sankey, "", [this] { colour_by_label(); },
                   [this] { state::start_sankey_job(*state_, "label", "s"); },
                   [this] { return state_->panels.flows.data != nullptr; }});
    out.push_back({JobKind::CommunityMatrix, "", [this] { colour_by_label(); },
                   [this] { state::start_member_matrix(*state_, 1); }, [this] { return state_->panels.matrix != nullptr; }});
    out.push_back({JobKind::RenderVideo, "", [this] {
                     open_render();
                     tab().composition->mode = compose::Mode::Video;
                     tab().composition->output.format = compose::VideoFormat::Frames;
                   },
                   [this] {
                     render_tab::start_render(*state_, [this](const render_tab::PickRequest&) -> std::optional<fs::path> {
                       return path_ = fresh("film");
                     });
                   },
                   [this] { return engine_->committed > 0 || tab().last_output.has_value(); }, true});
    out.back().advice = "lower the quality, the size or the glow radius";
    out.push_back({JobKind::RenderImage, "", [this] { open_render(); },
                   [this] {
                     render_tab::start_render(*state_, [this](const render_tab::PickRequest&) -> std::optional<fs::path> {
                       return path_ = fresh("still.png");
                     });
                   },
                   [this] { return engine_->committed > 0 || tab().last_output.has_value(); }, true});
    out.back().advice = "lower the quality, the size or the glow radius";
    out.push_back({JobKind::PrepareRender, "",
                   [this] {
                     render_tab::set_workspace(*state_, render_tab::Workspace::Render);
                     ASSERT_TRUE(tab().composition);
                   },
                   [this] { render_tab::prepare_if_needed(*state_); },
                   [this] { return render_tab::ready_scene(tab()) != nullptr; }});
    out.back().shown_refusal = [this] { return tab().prepare_failed ? tab().prepare_failed->text : std::string(); };
    out.push_back({JobKind::CheckUpdates, "", [] {}, [this] { updates::start_check(*state_, true); },
                   [this] { return state_->updates.release.has_value(); }, false, false});
    return out;
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  testkit::TempDir bin_{"zorva-fake-curl"};
  fs::path bundle_, other_, pristine_, path_;
  int outputs_ = 0;
  const render::scene::SceneIndex* shown_ = nullptr;
  const render::scene::Scene* styled_ = nullptr;
};

// The canvas asks for a depth's group edges at every packet that lacks them: once refused,
// the request is not made again until the positions or the selection change, so the
// window says so once.
TEST_F(JobKinds, ARefusedGroupEdgeCountIsSaidOnce) {
  state_->memory = budget::MemoryBudget::make(1, [] { return std::uint64_t{0}; });
  state_->notices.clear();
  const auto refusals = [&] {
    return std::count_if(state_->notices.begin(), state_->notices.end(), [](const auto& n) {
      return n.is_error && n.text.starts_with("aggregate edges: admission refused: the group edges at depth 1 needs ");
    });
  };
  for (int packet = 0; packet < 3; ++packet) {
    state::start_aggregate_edges(*state_, 1);
    settle();
  }
  EXPECT_EQ(refusals(), 1);
  EXPECT_EQ(render::scene::cached_aggregated_edges(*view().positions, 1, std::nullopt), nullptr);
  state_->memory.reset();
}

TEST_F(JobKinds, EveryKindCancelledAtAnyStepBeforeItsCommitWritesAndInstallsNothing) {
  std::vector<Case> all = cases();
  const auto& kinds = describe(json::Tag<JobKind>{}).items;
  const auto exempt = [](JobKind kind) {
    return std::any_of(std::begin(kNotCancelled), std::end(kNotCancelled),
                       [&](const auto& e) { return e.first == kind; });
  };
  for (const auto& item : kinds) {
    const auto n = std::count_if(all.begin(), all.end(), [&](const Case& c) { return c.kind == item.value; });
    EXPECT_TRUE(n == 1 || (n == 0 && exempt(item.value)))
        << item.text << ": every kind has its case, or is said above to need none";
  }
  for (Case& c : all) {
    if (exempt(c.kind)) continue;
    if (c.label.empty()) c.label = std::string(jobs::fixed_label(c.kind));
    for (const Moment moment : {Moment::Never, Moment::AsItStarts, Moment::AtItsFirstStage,
                                Moment::JustBeforeItsCommit, Moment::OnceItHasSentItsResult}) {
      const char* const when[] = {"not cancelled", "cancelled as it starts", "cancelled at its first stage",
                                  "cancelled just before its commit", "cancelled once it has sent its result"};
      // For a job that only hands a result to the window, its commit is the tick's taking it.
      if (moment == Moment::OnceItHasSentItsResult && !c.commits) continue;
      SCOPED_TRACE(c.label + ", " + when[static_cast<int>(moment)]);
      if (moment == Moment::AtItsFirstStage && !c.stages) continue;
      reset();
      c.prepare();
      settle_all();
      state_->notices.clear();
      // The case's job, and whether the moment to cancel it came.
      std::mutex mutex;
      std::optional<jobs::JobHandle> job;
      std::atomic<bool> came{false};
      const RunStep step = moment == Moment::AsItStarts        ? RunStep::Started
                           : moment == Moment::AtItsFirstStage ? RunStep::Staged
                                                               : RunStep::Committing;
      const bool after_result =
          moment == Moment::OnceItHasSentItsResult || (moment == Moment::JustBeforeItsCommit && !c.commits);
      const bool at_step = moment != Moment::Never && !after_result;
      state_->jobs.watch_steps = [&](const jobs::JobHandle& h, RunStep reached) {
        std::lock_guard lock(mutex);
        if (!job && h.state->snapshot().label == c.label) job = h;
        if (!job || job->state != h.state || reached != step || !at_step || came.exchange(true)) return;
        jobs::cancel(h);
      };
      c.start();
      if (after_result) {
        // A result sent and not yet taken by the tick.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
          {
            std::lock_guard lock(mutex);
            if (job && !progress::is_active(job->state->snapshot().phase)) break;
          }
          ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the job did not end";
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(mutex);
        ASSERT_EQ(job->state->snapshot().phase, JobPhase::Done);
        jobs::cancel(*job);
        came = true;
      }
      settle_all();
      state_->jobs.watch_steps = nullptr;
      ASSERT_TRUE(job) << "no job labelled " << c.label << " started";
      if (moment == Moment::Never || moment == Moment::OnceItHasSentItsResult) {
        EXPECT_TRUE(c.made()) << "not written or installed";
        EXPECT_EQ(job->state->snapshot().phase, JobPhase::Done) << job->state->snapshot().detail.value_or("");
        continue;
      }
      EXPECT_TRUE(came) << "the job never reached that step";
      EXPECT_FALSE(c.made()) << "written or installed";
      EXPECT_EQ(job->state->snapshot().phase, JobPhase::Cancelled);
      for (const auto& notice : state_->notices)
        if (notice.is_error) ADD_FAILURE() << "notice: " << notice.text;
    }
  }
}

// Every kind that reads the open dataset, started as the window starts it under the
// window's budget: a roomy one gives its result and holds nothing once it ends; one byte
// short of what it reserved there refuses it, naming what and how much, before it makes
// anything, and holds nothing either.
TEST_F(JobKinds, EveryKindThatReadsTheDatasetIsAdmittedInTheWindowsBudget) {
  std::vector<Case> all = cases();
  const auto exempt = [](JobKind kind) {
    return std::any_of(std::begin(kNotAdmittedInTheWindow), std::end(kNotAdmittedInTheWindow),
                       [&](const auto& e) { return e.first == kind; });
  };
  std::size_t admitted = 0;
  for (const auto& item : describe(json::Tag<JobKind>{}).items) {
    const bool has_case = std::any_of(all.begin(), all.end(), [&](const Case& c) { return c.kind == item.value; });
    EXPECT_TRUE(has_case || exempt(item.value))
        << item.text << ": every kind has its case, or is said above to need none";
    admitted += has_case && !exempt(item.value);
  }
  EXPECT_GE(admitted, 8u);
  const auto reserving_only = [](std::uint64_t limit) {
    return budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
  };
  for (Case& c : all) {
    if (exempt(c.kind)) continue;
    if (c.label.empty()) c.label = std::string(jobs::fixed_label(c.kind));
    SCOPED_TRACE(c.label);
    // What the job reserves when the memory is there.
    state_->memory.reset();
    reset();
    c.prepare();
    settle_all();
    state_->notices.clear();
    const auto roomy = reserving_only(std::uint64_t{1} << 40);
    state_->memory = roomy;
    c.start();
    settle_all();
    EXPECT_TRUE(c.made()) << "not installed under a roomy budget";
    for (const auto& notice : state_->notices)
      if (notice.is_error) ADD_FAILURE() << "notice: " << notice.text;
    EXPECT_EQ(roomy->reserved(), 0u) << "held after the job ended";
    const std::uint64_t need = roomy->peak();
    EXPECT_GT(need, 0u) << "nothing admitted";
    if (need == 0) continue;
    // One byte short.
    state_->memory.reset();
    reset();
    c.prepare();
    settle_all();
    state_->notices.clear();
    const auto narrow = reserving_only(need - 1);
    state_->memory = narrow;
    c.start();
    settle_all();
    EXPECT_FALSE(c.made()) << "installed although refused";
    EXPECT_EQ(narrow->reserved(), 0u) << "held after the refusal";
    if (c.shown_refusal) {
      const std::string text = c.shown_refusal();
      EXPECT_TRUE(text.starts_with("admission refused: ") && text.find(" needs ") != std::string::npos) << text;
      continue;
    }
    // What the window adds after the refusal (the layout shown stays) may follow it.
    const std::string start = c.refused.empty() ? c.label + ": admission refused: " : c.refused;
    const bool refused = std::any_of(state_->notices.begin(), state_->notices.end(), [&](const auto& n) {
      return n.is_error && n.text.starts_with(start) && n.text.find(" needs ") != std::string::npos &&
             n.text.find(c.advice) != std::string::npos;
    });
    EXPECT_TRUE(refused) << "no refusal among " << state_->notices.size() << " notices"
                         << (state_->notices.empty() ? "" : ", the last: " + state_->notices.back().text);
  }
  state_->memory.reset();
}

// A node set chosen by value reads its column on the window's thread: admitted in the same
// budget, refused one byte short of what it reserved with room, and holding nothing after.
TEST_F(JobKinds, ANodeSetByValueIsAdmittedInTheWindowsBudget) {
  using namespace script::cmd::source;
  const std::pair<const char*, script::cmd::SetSource> sources[] = {
      {"where", Where{"score", ">", "10"}},
      {"range", Range{{{"score", 1, 30}}}},
  };
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    std::uint64_t need = 0;
    for (const bool fits : {true, false}) {
      view().node_set.reset();
      const auto budget = budget::MemoryBudget::make(fits ? std::uint64_t{1} << 40 : need - 1,
                                                     [] { return std::uint64_t{0}; });
      state_->memory = budget;
      const auto done = state::apply_set_op(*state_, {script::SetOp::Replace, source});
      state_->memory.reset();
      EXPECT_EQ(budget->reserved(), 0u);
      if (fits) {
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(view().node_set);
        need = budget->peak();
        ASSERT_GT(need, 0u) << "nothing admitted";
        continue;
      }
      ASSERT_FALSE(done);
      EXPECT_FALSE(view().node_set);
      EXPECT_TRUE(done.error().starts_with("admission refused: the node set of ")) << done.error();
      EXPECT_TRUE(done.error().ends_with("; run it where more memory is free")) << done.error();
    }
  }
}

}  // namespace
}  // namespace zorva::workbench::testing
