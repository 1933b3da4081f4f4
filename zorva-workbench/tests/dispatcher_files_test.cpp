// The command dispatcher's commands that touch files: scripts that write and ask first,
// saved views, the writer lock, linked or replaced bundles, and scripts given while a
// bundle or its first layout is still coming.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "dispatcher_fixture.h"
#include "workbench_fixture.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/base/json/codec.h"
#include "zorva/layout/driver/params.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/requests.h"

namespace zorva::workbench::testing {
namespace {

TEST_F(Dispatcher, ScriptFilesThatWriteAskFirst) {
  const auto quiet = dir_.write("quiet.zorva-script", "zoom 2\nselect 3\n");
  ASSERT_TRUE(state::run_script_file(*state_, quiet));
  EXPECT_FALSE(state_->script_confirmation);
  EXPECT_EQ(state_->command_queue.size(), 2u);
  run_queue();
  const auto writing = dir_.write("writing.zorva-script",
                                  "zoom 2\nsaveview mine\nexport-positions /tmp/p.csv\nexport-image /tmp/notes.png\n");
  ASSERT_TRUE(state::run_script_file(*state_, writing));
  ASSERT_TRUE(state_->script_confirmation);
  EXPECT_TRUE(state_->command_queue.empty());
  EXPECT_EQ(state_->script_confirmation->source, "writing.zorva-script");
  // Every file it writes is named, what goes beside an export's file too.
  EXPECT_EQ(state_->script_confirmation->writes,
            (std::vector<std::string>{"saveview mine \u2192 " + view().dataset->path.string(),
                                      "export-positions /tmp/p.csv + /tmp/p.meta.json",
                                      "export-image /tmp/notes.png + /tmp/notes.json"}));
  state::answer_script_confirmation(*state_, false);
  EXPECT_FALSE(state_->script_confirmation);
  EXPECT_TRUE(state_->command_queue.empty());
  ASSERT_TRUE(state::run_script_file(*state_, writing));
  state::answer_script_confirmation(*state_, true);
  EXPECT_EQ(state_->command_queue.size(), 4u);
}

// Every file a script writes is decided when Run is answered: one line that would be refused
// (here the last, or one with more after it) and no line runs, nothing is written, and the
// notice names that line.
TEST_F(Dispatcher, AScriptWithARefusedOutputRunsNoLine) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  ASSERT_EQ(::mkfifo((out / "pimg.png").c_str(), 0666), 0);
  const fs::path bundle = view().dataset->path;
  const std::string writes = "export-graph " + (out / "g1.gexf").string() + "\nexport-positions " +
                             (out / "pp.csv").string() + "\n";
  struct Case {
    const char* name;
    std::string script;
    std::string notice;  // after "{file} was not run: {file}, "
  };
  const std::string fifo = (out / "pimg.png").string();
  const std::string inside = (bundle / "g2.gexf").string();
  const Case cases[] = {
      {"a pipe where a file goes beside it, lines after it",
       writes + "export-image " + fifo + "\nsaveview v1\nzoom 2\n",
       "line 3: export-image " + fifo + ": image export: " + fifo +
           " is a named pipe, where the image cannot be streamed, since " + (out / "pimg.json").string() +
           " goes beside it; give a file path"},
      {"inside the bundle, the last line", "saveview v1\n" + writes + "export-graph " + inside + "\n",
       "line 4: export-graph " + inside + ": export: " + inside + " lies inside the bundle " + bundle.string() +
           "; write the graph outside it"},
      {"a graph file of no format, the last line", writes + "saveview v1\nexport-graph " + (out / "g.txt").string() + "\n",
       "line 4: export-graph " + (out / "g.txt").string() + ": export: the file must end in .gexf or .graphml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_.write("refused.zorva-script", c.script);
    ASSERT_TRUE(state::run_script_file(*state_, file));
    ASSERT_TRUE(state_->script_confirmation);
    const auto notices = state_->notices.size();
    state::answer_script_confirmation(*state_, true);
    EXPECT_TRUE(state_->command_queue.empty());
    ASSERT_EQ(state_->notices.size(), notices + 1);
    EXPECT_TRUE(state_->notices.back().is_error);
    EXPECT_EQ(state_->notices.back().text, "refused.zorva-script was not run: refused.zorva-script, " + c.notice);
    run_queue();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pimg.png"}) << "nothing written beside the pipe either";
    EXPECT_TRUE(fs::is_fifo(out / "pimg.png"));
    EXPECT_FALSE(fs::exists(bundle / "views" / "v1.json"));
    EXPECT_FALSE(fs::exists(inside));
  }
}

// A script that is not UTF-8 runs nothing, by whichever route it comes (a file, or text
// such as the environment's replay), and its notice carries none of its bytes.
TEST_F(Dispatcher, ScriptsThatAreNotUtf8RunNothing) {
  const std::string bad_search = "search Ad\xff" "a\n", bad_word = "zoom 2\n\xff\xfe bad\n";
  struct Case {
    std::string text;
    bool file;
    window::ScriptOrigin origin;
    std::string notice;  // after the file's path for a file
  };
  const Case cases[] = {
      {bad_search, true, {}, ": not UTF-8 text"},
      {bad_word, true, {}, ": not UTF-8 text"},
      {bad_search, false, {"ZORVA_SCRIPT", "ZORVA_SCRIPT"}, "ZORVA_SCRIPT: not UTF-8 text"},
      {bad_word, false, {}, "this script: not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    const auto queued = state_->command_queue.size();
    const auto file = dir_.write("bad.zorva-script", c.text);
    const bool ran = c.file ? state::run_script_file(*state_, file) : state::run_script_text(*state_, c.text, c.origin);
    EXPECT_FALSE(ran);
    EXPECT_EQ(state_->command_queue.size(), queued);
    EXPECT_FALSE(state_->script_confirmation);
    ASSERT_FALSE(state_->notices.empty());
    EXPECT_TRUE(state_->notices.back().is_error);
    EXPECT_EQ(state_->notices.back().text, (c.file ? file.string() : "") + c.notice);
    run_queue();
    EXPECT_EQ(view().search_text, "");
  }
}

TEST_F(Dispatcher, SavedViewsReadBackAndBadFilesGiveTheirMessages) {
  ASSERT_EQ(run("color score\nselect 5\nsaveview overview"), "");
  const auto file = view().dataset->path / "views" / "overview.json";
  const std::string text = testkit::slurp(file);
  EXPECT_EQ(state_->notices.back().text, "saved view `overview`");
  ASSERT_EQ(run("saveview overview"), "");
  EXPECT_EQ(testkit::slurp(file), text) << "saving the same view again writes the same bytes";
  ASSERT_EQ(run("color none\nclear selection\nloadview overview"), "");
  EXPECT_EQ(view().style.color.source, render::style::Source::property("score"));
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{5}));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{\"dataset_id\": \"x\", \"filters\": []}", "load view: missing field `style` at line 1 column 34"},
      {"{\"dataset_id\": \"x\",", "load view: EOF while parsing a value at line 1 column 19"},
      {"\xEF\xBB\xBF{\"dataset_id\": \"x\"}",
       "load view: byte-order mark (U+FEFF) where a value should start; write the text without it at line 1 column 1"},
      {R"({"filters": [{"field": {"Analysis": "leiden", "Analysis": "louvain"}, "op": "Eq", "value": "1"}]})",
       "load view: duplicate field `Analysis` at line 1 column 56"},
  };
  for (const auto& [content, message] : bad) {
    dir_.write("bad.json", content);
    state::load_view(*state_, dir_ / "bad.json");
    EXPECT_EQ(state_->notices.back().text, message);
  }
  state_->notices.clear();  // the window keeps only its latest few
  // Posted while the script's command runs: after its line.
  EXPECT_EQ(run("loadview ../x"),
            "this script, line 1: loadview ../x: load view: `../x` is not a plain file name (no folders, `:`, `.` or `..`)");
  EXPECT_EQ(run("saveview a/b"),
            "this script, line 1: saveview a/b: save view: `a/b` is not a plain file name (no folders, `:`, `.` or `..`)");
  state::load_view(*state_, dir_ / "missing.json");
  EXPECT_EQ(state_->notices.back().text.rfind("load view: ", 0), 0u);
  // A view saved on another dataset, with a recomputed layout: one notice with both.
  auto record = state::saved_view_from_state(*state_);
  record.dataset_id = "abcdefghijklmnopq";
  record.fingerprints["layout:test"] = "0123456789abcdef";
  record.fingerprints["analysis:gone"] = "0000000000000000";
  dir_.write("other.json", *files::saved_view_json(record));
  state::load_view(*state_, dir_ / "other.json");
  EXPECT_EQ(state_->notices.back().text,
            "view: saved for dataset abcdefghijkl, this is " + view().dataset->manifest.dataset_id.substr(0, 12) +
                ": names may not resolve; analysis:gone is missing; layout:test was recomputed since the view was "
                "saved");
  EXPECT_TRUE(state_->notices.back().is_error);
  // Non-finite numbers are refused, and nothing is written.
  view().camera.zoom = std::numeric_limits<double>::infinity();
  state::save_view(*state_, "broken");
  EXPECT_EQ(state_->notices.back().text, "save view: the view holds a number that is not finite; nothing was written");
  EXPECT_FALSE(std::filesystem::exists(view().dataset->path / "views" / "broken.json"));
}

// A saved view or a script the memory cannot hold is refused before it is read, with the
// admission's message, and the view is left as it was; with room, the same file loads.
TEST_F(Dispatcher, AViewOrScriptTheMemoryCannotHoldIsRefusedAndChangesNothing) {
  auto record = state::saved_view_from_state(*state_);
  std::vector<std::string> ids;
  for (int i = 0; i < 200'000; ++i) ids.push_back(fmt::format("missing-node-{}", i));
  render::style::Mark mark;
  mark.name = "many";
  mark.nodes = render::style::NodeList(std::move(ids));
  record.style.marks.push_back(std::move(mark));
  dir_.write("big.json", *files::saved_view_json(record));
  std::string script;
  for (int i = 0; i < 200'000; ++i) script += "zoom 1\n";
  const auto marks = view().style.marks.size();
  const auto budget_of = [](std::uint64_t limit) {
    return budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
  };

  state_->memory = budget_of(std::uint64_t{1} << 20);
  state::load_view(*state_, dir_ / "big.json");
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_EQ(state_->notices.back().text.rfind("load view: admission refused: the view " + (dir_ / "big.json").string(), 0), 0u)
      << state_->notices.back().text;
  EXPECT_NE(state_->notices.back().text.find("; load it where more memory is free"), std::string::npos);
  EXPECT_EQ(view().style.marks.size(), marks);
  EXPECT_FALSE(state::run_script_text(*state_, script, {"big.txt", ""}));
  EXPECT_EQ(state_->notices.back().text.rfind("admission refused: the script big.txt (200000 commands) needs ", 0), 0u)
      << state_->notices.back().text;
  EXPECT_EQ(state_->memory->reserved(), 0u) << "a refusal holds nothing";

  state_->memory = budget_of(std::uint64_t{1} << 30);
  state::load_view(*state_, dir_ / "big.json");
  ASSERT_EQ(view().style.marks.size(), marks + 1) << state_->notices.back().text;
  EXPECT_EQ(view().style.marks.back().nodes.size(), 200'000u);
  EXPECT_TRUE(state::run_script_text(*state_, script, {"big.txt", ""}));
  state_->memory.reset();
}

// Whether another process could take the bundle's writer lock now (as the command line
// would): a lock of this process's own is refused by whatever the window holds as another
// process's is, and is taken here, never in a child forked beside the window's threads.
bool free_for_another_process(const std::filesystem::path& bundle) {
  return store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze").has_value();
}

// Every write of the window takes the bundle's lock for itself: while the command line
// holds it each one is refused naming the holder and nothing is written, and once it is
// gone the window writes again (the tick learns it first) and holds nothing between writes.
TEST_F(Dispatcher, EveryWriteTakesTheWriterLock) {
  const auto bundle = view().dataset->path;
  ASSERT_TRUE(free_for_another_process(bundle)) << "an open bundle is not held";
  auto cli = store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze");
  ASSERT_TRUE(cli);
  const std::string busy = fmt::format(
      "writer busy: zorva-graph analyze (pid {}) is writing to {}; close it there or wait for it to finish", ::getpid(),
      bundle.string());
  struct Case {
    const char* script;
    std::string refusal;
    std::filesystem::path untouched;
  };
  const Case cases[] = {
      {"analyze degree name=deg", busy, analysis::result::result_dir(bundle, "deg")},
      {"saveview mine", "save view: " + busy, bundle / "views" / "mine.json"},
      {"mark-nodes m1 n3\nsave-marks picked", busy, analysis::result::result_dir(bundle, "picked")},
      {"layout other", "activate layout: " + busy, {}},
      {"compute default seed=3", busy, {}},
  };
  for (const auto& c : cases) {
    const std::string said = run(c.script);
    EXPECT_TRUE(said.ends_with(c.refusal)) << c.script << ": " << said;
    if (!c.untouched.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.untouched)) << c.script;
    }
    EXPECT_EQ(jobs::busy_writer(), busy) << c.script;
  }
  EXPECT_EQ(layout::slot::active_name(*view().dataset), "test");
  EXPECT_EQ(layout::slot::list(*view().dataset).size(), 2u) << "no slot was saved";
  cli->release();
  state_->writer_retry_at = {};
  settle();
  EXPECT_FALSE(jobs::busy_writer()) << "the tick tries the lock again";
  EXPECT_EQ(run("analyze degree name=deg\nsaveview mine\nlayout other"), "");
  EXPECT_TRUE(std::filesystem::exists(analysis::result::result_dir(bundle, "deg")));
  EXPECT_TRUE(std::filesystem::exists(bundle / "views" / "mine.json"));
  EXPECT_EQ(layout::slot::active_name(*view().dataset), "other");
  EXPECT_TRUE(free_for_another_process(bundle)) << "the window keeps the lock only while it writes";
}

// The window's writes never go through a linked folder of the bundle: each is refused
// naming the link, and nothing lands where it leads.
TEST_F(Dispatcher, LinkedFoldersOfTheBundleAreNotWrittenThrough) {
  const auto bundle = view().dataset->path;
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* rel;
    const char* script;
  };
  const Case cases[] = {
      {"views", "saveview mine"},
      {"derived/analysis", "analyze degree name=deg"},
      {"derived", "analyze degree name=deg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path linked = bundle / c.rel;
    const fs::path aside = dir_ / "aside";
    if (fs::exists(linked)) fs::rename(linked, aside);
    fs::create_directory_symlink(outside, linked);
    const std::string said = run(c.script);
    fs::remove(linked);
    if (fs::exists(aside)) fs::rename(aside, linked);
    EXPECT_TRUE(said.ends_with(linked.string() + " is a symbolic link inside the bundle " + bundle.string() +
                               "; Zorva writes only into the bundle's own folders, never through a link (replace the "
                               "link with a real folder)"))
        << said;
    EXPECT_TRUE(fs::is_empty(outside));
  }
  EXPECT_EQ(run("analyze degree name=deg\nsaveview mine"), "");
  EXPECT_TRUE(fs::exists(bundle / "views" / "mine.json"));
}

// Another import replaces the open bundle with different data (as `import --force` does):
// the window still shows what it opened, but each of its writes is refused, saying so (a
// script command before it starts, as every command that reads the bundle), and the new
// bundle gets nothing computed from the old data.
TEST_F(Dispatcher, WritesIntoABundleReplacedSinceItOpenedAreRefused) {
  const auto bundle = view().dataset->path;
  const std::string opened_id = view().dataset->manifest.dataset_id;
  {
    auto replaced = testkit::build_graph(bundle, testkit::plain(12, true, {{0, 1}, {1, 2}, {2, 0}}));
    ASSERT_TRUE(replaced);
    ASSERT_NE(replaced->manifest.dataset_id, opened_id);
  }
  const std::string refusal = fmt::format(
      "{} is no longer the bundle that was opened (it was replaced, moved or removed since), so nothing was written "
      "to it; open it again to work on what is there now",
      bundle.string());
  struct Case {
    const char* script;
    std::filesystem::path untouched;
  };
  const Case cases[] = {
      {"analyze degree name=deg", analysis::result::result_dir(bundle, "deg")},
      {"saveview mine", bundle / "views" / "mine.json"},
      {"mark-nodes m1 n3\nsave-marks picked", analysis::result::result_dir(bundle, "picked")},
      {"compute default seed=3", bundle / "derived" / "layout"},
  };
  const std::string refused_first = fmt::format(
      "{} is no longer the bundle that was opened (it was replaced, moved or removed since); open it again to work on "
      "what is there now",
      bundle.string());
  for (const auto& c : cases) {
    const std::string said = run(c.script);
    EXPECT_TRUE(said.ends_with(refused_first)) << c.script << ": " << said;
    EXPECT_FALSE(std::filesystem::exists(c.untouched)) << c.script;
  }
  render_tab::set_workspace(*state_, render_tab::Workspace::Render);
  EXPECT_EQ(state_->notices.back().text, "save composition: " + refusal);
  EXPECT_FALSE(std::filesystem::exists(bundle / "renders"));
  EXPECT_EQ(view().dataset->manifest.dataset_id, opened_id) << "the window keeps what it opened";
  EXPECT_FALSE(jobs::busy_writer()) << "a replaced bundle is not a busy one";
}

// A stored layout that no longer loads is never made the bundle's active one, whichever way
// it is asked for (an undo back to it, a saved view naming it, picked): the layout shown
// stays, and stays the active one, which the next opening of the bundle starts from.
TEST_F(Dispatcher, ALayoutThatDoesNotLoadIsNeverMadeActive) {
  save_slot(*view().dataset, "third", circle_positions(40));
  ASSERT_EQ(run("layout other"), "");
  ASSERT_EQ(run("saveview on-other"), "");
  // Two more layouts shown after it: the window keeps none of its positions in memory.
  ASSERT_EQ(run("layout third"), "");
  ASSERT_EQ(run("layout test"), "");
  const fs::path positions = bundle_ / "derived" / "layout" / "other" / "positions.f32";
  fs::resize_file(positions, 100);
  const std::string damage = positions.string() + ": file is 100 bytes but header declares 384";
  for (const char* script : {"undo\nundo", "loadview on-other", "layout other"}) {
    state_->notices.clear();
    const std::string said = run(script);
    EXPECT_NE(said.find(damage), std::string::npos) << script << ": " << said;
    const auto active = layout::slot::active_name(*view().dataset);
    EXPECT_NE(active, "other") << script;
    EXPECT_EQ(active, view().layout_name) << script << ": the layout shown is the bundle's active one";
  }
}

// The open bundle's files changed in place under the window: another dataset copied over
// it (cp -r other.zorva/. small.zorva/), or a mapped array shrunk. Nothing reads the changed
// files (a shrunk one would fault) and nothing is written: each write and each job says
// why, naming the bundle or the file, and the bundle is left as it is.
TEST_F(Dispatcher, WorkOnABundleChangedInPlaceUnderTheWindowIsRefused) {
  // What the bundle holds, each entry with its size and time; the session script only when
  // `sessions` (it goes on recording what is asked while the bundle is still the one opened).
  const auto listing = [](const fs::path& root, bool sessions) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!sessions && fs::relative(e.path(), root).string().starts_with("derived/sessions")) continue;
      const auto at = fs::last_write_time(e.path()).time_since_epoch().count();
      out.push_back(fmt::format("{} {} {}", fs::relative(e.path(), root).string(),
                                e.is_regular_file() ? e.file_size() : 0, at));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Change {
    const char* label;
    std::function<std::string(const fs::path&)> change;  // the reason each refusal gives
    bool recording_stops;
  };
  const Change changes[] = {
      {"another dataset copied over it",
       [&](const fs::path& b) {
         const fs::path other = b.parent_path() / "other.zorva";
         EXPECT_TRUE(testkit::build_graph(other, testkit::plain(12, true, {{0, 1}, {1, 2}, {2, 0}})));
         testkit::copy_into(other, b);
         return b.string() + " is no longer the bundle that was opened (it was replaced, moved or removed since)";
       },
       true},
      {"a mapped array shrunk",
       [&](const fs::path& b) {
         const fs::path file = b / "topology/out.nbr.u32";
         const auto was = fs::file_size(file);
         fs::resize_file(file, 0);
         return fmt::format("{}: changed on disk since the bundle was opened (0 bytes now, {} when it was opened)",
                            file.string(), was);
       },
       false},
  };
  const char* const scripts[] = {
      "analyze degree name=deg", "saveview mine",      "mark-nodes m1 n3\nsave-marks picked",
      "compute default seed=3",  "layout other",       "filter score >= 30",
      "path 1 4",
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    const fs::path bundle = small_bundle(fmt::format("changed-{}.zorva", &c - changes));
    {
      auto ds = store::dataset::open(bundle);
      ASSERT_TRUE(ds);
      save_slot(*ds, "other", circle_positions(40));
      ASSERT_TRUE(layout::slot::set_active(*ds, "test"));
    }
    open(bundle);
    const std::string reason = c.change(bundle);
    const auto before = listing(bundle, c.recording_stops);
    for (const char* script : scripts) {
      state_->notices.clear();
      const std::string said = run(script);
      EXPECT_NE(said.find(reason), std::string::npos) << script << ": " << said;
      EXPECT_EQ(listing(bundle, c.recording_stops), before) << script;
    }
    ASSERT_TRUE(state_->view) << "the window keeps what it opened";
  }
}

// Every route queues through one question when the text writes files, and the queue
// belongs to the bundle it was given for.
TEST_F(Dispatcher, ScriptsThatWriteAskAndForeignQueuesAreDropped) {
  struct Case {
    const char* text;
    bool asks;
  };
  const Case cases[] = {
      {"zoom 2", false},
      {"fit; export-graph /tmp/never.graphml", true},
      {"analyze degree", true},
      {"mark-nodes m n1\nsave-marks m", true},
  };
  for (const auto& c : cases) {
    const auto notices = state_->notices.size();
    ASSERT_TRUE(state::run_script_text(*state_, c.text, {"the preset “p”", "the preset “p”"}));
    EXPECT_EQ(bool(state_->script_confirmation), c.asks) << c.text;
    const bool said = state_->notices.size() > notices && state_->notices.back().text == "running the preset “p”";
    EXPECT_EQ(said, !c.asks) << c.text << ": running is said only once it is queued";
    if (c.asks) {
      EXPECT_EQ(state_->script_confirmation->source, "the preset “p”");
      EXPECT_TRUE(state_->command_queue.empty()) << c.text;
      state::answer_script_confirmation(*state_, false);
    }
    state_->command_queue.clear();
  }
  // A history step that writes asks as well.
  state::queue_script(*state_, {script::cmd::SaveView{"again"}}, {"the history step", {}});
  EXPECT_TRUE(state_->script_confirmation);
  state::answer_script_confirmation(*state_, false);

  // Queued for this bundle, then another opens: dropped with a notice, nothing runs there.
  const auto other = small_bundle("other.zorva");
  ASSERT_TRUE(state::run_script_text(*state_, "zoom 2\nselect 3"));
  state::open_dataset(*state_, {other, 0});
  settle();
  ASSERT_EQ(view().dataset->path, other);
  EXPECT_TRUE(state_->command_queue.empty());
  EXPECT_TRUE(std::any_of(state_->notices.begin(), state_->notices.end(), [](const auto& n) { return n.text == "a queued script was given for small.zorva: not run on other.zorva"; }));
  // A question left open for the old bundle goes too.
  ASSERT_TRUE(state::run_script_text(*state_, "saveview x"));
  state::open_dataset(*state_, {dir_ / "small.zorva", 0});
  settle();
  EXPECT_FALSE(state_->script_confirmation);
  // Given while a bundle is being opened, it runs there.
  state::open_dataset(*state_, {other, 0});
  ASSERT_TRUE(state::run_script_text(*state_, "select 4"));
  settle();
  ASSERT_EQ(state_->command_queue.size(), 1u);
  run_queue();
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{4}));
}

// "Run this script?" is asked for a script of one command exactly when that command writes
// files, one row per command: into the bundle (named after the command) or to the path it
// names, with what it writes beside that. The rows cover every command of the language.
TEST_F(Dispatcher, EachCommandIsAskedAboutExactlyWhenItWrites) {
  enum Asks { No, Bundle, Path };
  const struct {
    const char* statement;
    Asks asks;
    const char* beside = "";  // what the question adds to the line
  } rows[] = {
      {"look 0 0 1", No}, {"zoom 2", No}, {"center n1", No}, {"fit", No}, {"select n1", No},
      {"select-edge 0", No}, {"select-group 0", No}, {"group", No}, {"clear all", No}, {"focus out 1", No},
      {"path n1 n2", No}, {"doi in 2 300", No}, {"expand n1", No}, {"reach in", No}, {"search x", No},
      {"color score", No}, {"size score", No}, {"scale log", No}, {"size-scale sqrt", No},
      {"palette viridis", No}, {"groups max", No}, {"domain 0 1", No}, {"hide labels", No},
      {"label-field none", No}, {"node-px 4", No}, {"size-range 2 8", No}, {"edge-width 1", No},
      {"edge-alpha 0.5", No}, {"edge-norm length", No}, {"top-k 3", No}, {"cvd-sim protan", No},
      {"classes jenks 5", No}, {"window 0 10", No}, {"baseline 0 10", No}, {"edge-types all", No},
      {"node-color #e8553f", No}, {"edge-color nodes", No}, {"category-color a auto", No},
      {"class-color 1 auto", No}, {"mark m", No}, {"mark-nodes m n1", No}, {"mark-remove m", No},
      {"mark-rename m k", No}, {"mark-order m", No}, {"dim-unmarked off", No}, {"save-marks m", Bundle},
      {"filter degree >= 1", No}, {"analyze degree", Bundle}, {"compute multilevel", Bundle},
      {"layout other", Bundle}, {"set replace focus", No}, {"set clear", No}, {"meta-node g", No},
      {"meta-node-remove g", No}, {"lens fisheye", No}, {"lens-at off", No}, {"compare off", No},
      {"similar n1", No}, {"suggest n1", No}, {"profile off", No}, {"saveview mine", Bundle},
      {"loadview mine", No}, {"exportsub /tmp/sub", Path,
       " + /tmp/sub/nodes.csv + /tmp/sub/edges.csv + /tmp/sub/manifest.json + /tmp/sub/provenance.json"}, {"export-graph /tmp/g.graphml", Path},
      {"export-image /tmp/v.png", Path, " + /tmp/v.json"}, {"export-positions /tmp/p.csv", Path, " + /tmp/p.meta.json"},
      {"wait 2", No},
      {"undo", No}, {"redo", No},
  };
  std::set<std::size_t> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.statement);
    auto parsed = script::parse_script(row.statement);
    ASSERT_TRUE(parsed && parsed->size() == 1u);
    covered.insert(parsed->front().index());
    state::queue_script(*state_, std::move(*parsed), {"the row", {}});
    if (row.asks == No) {
      EXPECT_FALSE(state_->script_confirmation);
      EXPECT_EQ(state_->command_queue.size(), 1u);
    } else {
      ASSERT_TRUE(state_->script_confirmation);
      EXPECT_TRUE(state_->command_queue.empty());
      const std::string bundle = view().dataset->path.string();
      const std::string line =
          row.asks == Bundle ? fmt::format("{} \u2192 {}", row.statement, bundle) : row.statement + std::string(row.beside);
      EXPECT_EQ(state_->script_confirmation->writes, std::vector<std::string>{line});
      state::answer_script_confirmation(*state_, false);
    }
    state_->command_queue.clear();
  }
  EXPECT_EQ(covered.size(), std::variant_size_v<script::ScriptCommand::variant>);
}

// A script given while its bundle opens (a session log replayed at start-up) is decided once
// the bundle is open: the layout it already shows writes nothing, so the script is queued
// without a question; any other layout is asked about then. A script that writes, given
// while a question is open, replaces it and the notice names the one not run.
TEST_F(WindowTest, AScriptGivenWhileItsBundleOpensIsDecidedOnceItIsOpen) {
  const auto bundle = small_bundle("replay.zorva");
  struct Case {
    std::string text;
    std::vector<std::string> writes;  // none: queued without a question
  };
  const Case cases[] = {
      {"layout test\nzoom 2\n", {}},
      {"layout other\n", {"layout other \u2192 " + bundle.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    state::open_dataset(*state_, {bundle, 0});
    ASSERT_TRUE(state::run_script_text(*state_, c.text, {"replay.zorva-script", {}}));
    EXPECT_FALSE(state_->script_confirmation) << "not asked before the bundle is open";
    settle();
    ASSERT_TRUE(state_->view);
    EXPECT_FALSE(state_->script_until_open);
    if (c.writes.empty()) {
      EXPECT_FALSE(state_->script_confirmation);
      EXPECT_FALSE(state_->command_queue.empty());
    } else {
      ASSERT_TRUE(state_->script_confirmation);
      EXPECT_EQ(state_->script_confirmation->writes, c.writes);
    }
    run_queue();
  }
  ASSERT_TRUE(state_->script_confirmation);
  ASSERT_TRUE(state::run_script_text(*state_, "saveview mine\n", {"second.zorva-script", {}}));
  ASSERT_TRUE(state_->script_confirmation);
  EXPECT_EQ(state_->script_confirmation->source, "second.zorva-script");
  EXPECT_EQ(state_->notices.back().text,
            "replay.zorva-script was not run: second.zorva-script was given after it and is asked about instead");
}

// A replay given once the view exists but while it still reads its saved layout, or makes
// the all-node layout of a bundle that has none, is decided once that layout is in: the
// slot it leaves active writes nothing and is not asked about; another slot, or an export
// beside it, still is.
TEST_F(WindowTest, AScriptGivenWhileTheFirstLayoutComesIsDecidedOnceItIsIn) {
  enum Layouts { None, Saved, TwoSaved };
  const fs::path positions = dir_ / "p.csv";
  struct Case {
    const char* name;
    Layouts layouts;
    std::string text;
    std::vector<std::string> writes;  // "{bundle}" stands for the bundle; none: not asked
    std::string shows;                // the layout shown once the script ran
  };
  const Case cases[] = {
      {"reads", Saved, "layout test\nzoom 2\n", {}, "test"},
      {"makes", None, "layout graph-ne\nzoom 2\n", {}, "graph-ne"},
      {"other-slot", TwoSaved, "layout other\n", {"layout other \u2192 {bundle}"}, "test"},
      {"export", None, "layout graph-ne\nexport-positions " + positions.string() + "\n",
       {"export-positions " + positions.string() + " + " + (dir_ / "p.meta.json").string()}, "graph-ne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = small_bundle(c.name + std::string(".zorva"));
    {
      auto ds = store::dataset::open(bundle);
      ASSERT_TRUE(ds);
      if (c.layouts == None) fs::remove_all(bundle / "derived" / "layout");
      if (c.layouts == TwoSaved) {
        save_slot(*ds, "other", circle_positions(static_cast<std::uint32_t>(ds->node_count())));
        ASSERT_TRUE(layout::slot::set_active(*ds, "test"));
      }
    }
    state::open_dataset(*state_, {bundle, 0});
    // The window's messages one at a time, up to the view: its layout is not in yet.
    while (!state_->view || state_->view->dataset->path != bundle) {
      std::optional<jobs::JobMessage> m;
      ASSERT_TRUE(testkit::wait_until([&] { return (m = state_->job_rx.try_receive()).has_value(); }));
      state::apply_message(*state_, std::move(*m));
    }
    ASSERT_FALSE(state_->view->positions);
    ASSERT_TRUE(state::run_script_text(*state_, c.text, {"replay.zorva-script", {}}));
    EXPECT_FALSE(state_->script_confirmation) << "not asked before the layout is in";
    settle();
    ASSERT_TRUE(state_->view->positions);
    EXPECT_FALSE(state_->script_until_open);
    if (c.writes.empty()) {
      EXPECT_FALSE(state_->script_confirmation);
      run_queue();
    } else {
      ASSERT_TRUE(state_->script_confirmation);
      std::vector<std::string> writes = c.writes;
      for (std::string& w : writes)
        if (const auto at = w.find("{bundle}"); at != std::string::npos) w.replace(at, 8, bundle.string());
      EXPECT_EQ(state_->script_confirmation->writes, writes);
      state::answer_script_confirmation(*state_, false);
    }
    EXPECT_EQ(state_->view->layout_name, c.shows);
    EXPECT_EQ(layout::slot::active_name(*state_->view->dataset), c.shows);
  }
}

// Before any bundle is open, a queued script must not run on the first one opened.
TEST_F(WindowTest, AScriptGivenBeforeAnyBundleIsDropped) {
  const auto bundle = small_bundle("first.zorva");
  ASSERT_TRUE(state::run_script_text(*state_, "select 2"));
  state::open_dataset(*state_, {bundle, 0});
  settle();
  ASSERT_TRUE(state_->view);
  EXPECT_TRUE(state_->command_queue.empty());
  EXPECT_TRUE(std::any_of(state_->notices.begin(), state_->notices.end(), [](const auto& n) { return n.text == "a queued script was given before any dataset was open: not run on first.zorva"; }));
}

// A long script counts what it has run, and a cancel drops the rest and says how much:
// nothing more of it runs, and the next script counts from the start.
TEST_F(Dispatcher, AScriptCountsItsProgressAndCanBeCancelled) {
  ASSERT_TRUE(state::run_script_text(*state_, "select 1\nselect 2\nselect 3\nselect 4"));
  settle();
  ASSERT_TRUE(state::run_queued_commands(*state_));
  settle();
  ASSERT_TRUE(state::run_queued_commands(*state_));
  EXPECT_EQ(state_->script_done, 2u);
  EXPECT_EQ(state_->command_queue.size(), 2u);
  state::cancel_script(*state_);
  EXPECT_TRUE(state_->command_queue.empty());
  EXPECT_EQ(state_->script_done, 0u);
  EXPECT_EQ(state_->notices.back().text, "script cancelled: 2 commands not run");
  settle();
  EXPECT_FALSE(state::run_queued_commands(*state_));
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{2}));
  ASSERT_TRUE(state::run_script_text(*state_, "select 5\nselect 6"));
  settle();
  ASSERT_TRUE(state::run_queued_commands(*state_));
  EXPECT_EQ(state_->script_done, 1u);
  run_queue();
  EXPECT_EQ(state_->script_done, 0u);
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{6}));
}

}  // namespace
}  // namespace zorva::workbench::testing
