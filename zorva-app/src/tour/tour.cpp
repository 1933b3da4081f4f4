/*
 * Runs the guided tour: a fixed table of steps, each with its text and, for some, a function to
 * prepare the window, a test for the task and a function that does it for the user. start_with
 * opens or resets the sample and marks the tour active; from then on card is called once a frame,
 * waits for the sample, prepares a new step, tests its task, draws it through card_frame and acts
 * on the clicks. go_to changes the step or finishes. Progress lives in the panels area's
 * TourState, while the areas to highlight pass through the toolkit's memory: panels record them
 * and card_frame reads them later in the same frame.
 */
#include "tour/tour.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "ui/menu_table.h"
#include "ui/window_ui.h"
#include "welcome/welcome.h"
#include "zorva/analysis/result.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/utf8.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/render_area.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::tour {

namespace ws = workbench::state;
namespace fs = std::filesystem;
using workbench::render_tab::Workspace;

namespace {

// ---- what steps do to the window -----------------------------------------------------------

void controls_on(StepContext& c, ui::ControlsTab tab) {
  ui::set_panel_flag(c.ui, "controls", true);
  c.ui.controls_tab = tab;
}
// The nodes table and the timeline share the bottom panel, so showing one means opening the panel
// and switching the other off.
void nodes_tab(StepContext& c) {
  ui::set_panel_flag(c.ui, "table", true);
  c.ui.timeline_tab = false;
}
using Commands = std::vector<script::ScriptCommand>;
using script::ClearTarget;

// The commands are queued, not carried out here, so code after this call still sees the old view.
void run(StepContext& c, Commands commands) { ws::queue_script(c.state, std::move(commands), workbench::window::ScriptOrigin{"the tour", {}}); }

// True only for a single selected node with the account's ID. The index is compared with the node
// count before the lookup, so a selection that does not fit the dataset reads as not selected.
bool account_selected(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  if (!v.view || !v.view->selection) return false;
  const auto* node = std::get_if<workbench::window::selection::Node>(&*v.view->selection);
  return node && node->node < v.view->dataset->node_count() &&
         store::ids::node_id_text(*v.view->dataset, node->node) == kAccountId;
}
// Fit shows the whole graph again, so it has to come before Center and Zoom or it would undo them.
Commands select_account() {
  const std::string id(kAccountId);
  return {script::cmd::Select{id}, script::cmd::Fit{}, script::cmd::Center{id}, script::cmd::Zoom{2.4}};
}

void enter_style(StepContext& c) { controls_on(c, ui::ControlsTab::Style); }
void enter_inspector(StepContext& c) { ui::set_panel_flag(c.ui, "inspector", true); }
// Clears what the steps before it leave behind (a search, a selection, a focus), so the colours
// are seen on the whole graph.
void enter_color(StepContext& c) {
  controls_on(c, ui::ControlsTab::Style);
  run(c, {script::cmd::Clear{ClearTarget::Focus}, script::cmd::Clear{ClearTarget::Selection},
          script::cmd::Clear{ClearTarget::Search}, script::cmd::Fit{}});
}
void enter_statistics(StepContext& c) { controls_on(c, ui::ControlsTab::Statistics); }
void enter_filter(StepContext& c) { controls_on(c, ui::ControlsTab::Filter); }
// The coordination step before this one may have left a filter on; it is cleared so that the whole
// graph is back when the user picks a time window.
void enter_time(StepContext& c) {
  ui::set_panel_flag(c.ui, "table", true);
  c.ui.timeline_tab = true;
  run(c, {script::cmd::Clear{ClearTarget::Filters}, script::cmd::Clear{ClearTarget::Selection}, script::cmd::Fit{}});
}

// Measured against the zoom when the step began, so the start does not matter: from 0.5 the user
// has to reach 0.9.
bool zoomed_in(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  return v.view && v.view->camera.zoom >= 1.8 * ws::panels_area(s).tour.zoom_at_step;
}
// Looks for the first name anywhere in the search, ignoring ASCII case, so the full name typed by
// hand and the one search_account sends both pass.
bool searched(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  return v.view && utf8::ascii_lower(v.view->search_text).find(utf8::ascii_lower(kFirstName)) != std::string::npos;
}
// Accepts either kind of focus around a node; "Show me" sends the Doi command.
bool focused_on_neighbours(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  return v.view && v.view->focus &&
         (std::holds_alternative<workbench::window::focus::Neighborhood>(v.view->focus->definition) ||
          std::holds_alternative<workbench::window::focus::Doi>(v.view->focus->definition));
}
// A colour source that is not an analysis gives no reference and fails. Only the first part of the
// reference is compared.
bool colored_by_leiden(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  if (!v.view) return false;
  const std::string* ref = v.view->style.color.source.analysis_reference();
  return ref && analysis::result::split_column_ref(*ref).first == "leiden";
}
// Any applied filter completes the task, not just the one the step asks for. windowed below is as
// lenient about the time window.
bool filtered(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  return v.view && !v.view->applied_filters.empty();
}
bool windowed(const WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  return v.view && v.view->edges.window.has_value();
}
bool in_render(const WindowState& s) { return ws::render_area(s).render_tab.workspace == Workspace::Render; }

void zoom_in(StepContext& c) { run(c, {script::cmd::Zoom{2.6}}); }
void search_account(StepContext& c) {
  nodes_tab(c);
  run(c, {script::cmd::Search{std::string(kDisplayName)}});
}
void select_it(StepContext& c) { run(c, select_account()); }
// The Doi command carries no node ID, so the account has to be selected first. That is skipped
// when it already is, which leaves the camera where the user put it. One hop and 300 nodes match
// what the step's text says.
void neighbours(StepContext& c) {
  Commands commands = account_selected(c.state) ? Commands{} : select_account();
  commands.emplace_back(script::cmd::Doi{script::Direction::Both, 1, 300, std::nullopt});
  run(c, std::move(commands));
}
void color_it(StepContext& c) { run(c, {script::cmd::Color{"analysis:leiden"}}); }
// The 40 must agree with the step's text and its task label. Fit comes before Center and Zoom so
// that the camera ends on the second account.
void keep_core(StepContext& c) {
  run(c, {script::cmd::Filter{"analysis:cores", ">=", "40"}, script::cmd::Fit{},
          script::cmd::Center{std::string(kSecondId)}, script::cmd::Zoom{12}});
}
// Both dates are dereferenced without a test, so the literals must stay in a form that parse_time
// accepts. The range matches the five days the step's text speaks of.
void keep_july(StepContext& c) {
  const script::TimeRange july{*script::parse_time("2026-07-14"), *script::parse_time("2026-07-19")};
  run(c, {script::cmd::Window{july}, script::cmd::Select{std::string(kAccountId)}});
}
// Compositions are loaded only when none is chosen, so one the user already has open is left
// alone.
void open_render(StepContext& c) {
  const workbench::window::RenderArea& r = ws::render_area(c.state);
  workbench::render_tab::set_workspace(c.state, Workspace::Render);
  if (!r.render_tab.composition) workbench::render_tab::reload_compositions(c.state);
}

// Indexed by a step's chapter number, so the order matters. The chapter bar draws four segments
// and needs changing along with this list.
constexpr std::array<std::string_view, 4> kChapters = {"The window", "Find and inspect", "Ask questions",
                                                       "Keep and share"};

// Fields run: title, two paragraphs, chapter, area, enter, task, check, show_me. A step's position
// is its number, and positions 1, 9 and 14 are written out in other code, so moving a step means
// changing those too. Steps of one chapter must stay together and in rising order, because a jump
// goes to the chapter's first step. A step without a task has an empty label and no check or
// show_me.
const std::array<Step, 17> kSteps = {{
    {"Welcome to Arvenia",
     {"This is six months of social media in Arvenia, a fictional country: about 9,000 channels on eight platforms, "
      "joined by 229,000 shares, mentions and links. Colour shows the platform, and size shows PageRank, a measure "
      "of influence.",
      "In about five minutes you'll learn your way around the window, then use it to follow a rumour and to find a "
      "network of coordinated accounts."},
     0, std::nullopt, nullptr, {}, nullptr, nullptr},
    {"The canvas",
     {"The graph fills the window, and the panels float over it. Drag to pan, scroll to zoom at the pointer, "
      "and press F to fit the whole graph again. The buttons at the bottom right do the same.",
      "A drawing is a map, not evidence: nodes close together are not necessarily related. The inspector and the "
      "analyses answer from the graph itself."},
     0, area::Canvas, nullptr, "Zoom in on a cluster", zoomed_in, zoom_in},
    {"The top bar",
     {"The menus, the dataset's name and size, the Workbench and Render workspaces, search, and three buttons that "
      "show or hide the controls, the bottom panel and the inspector.",
      {}},
     0, area::TopBar, nullptr, {}, nullptr, nullptr},
    {"Controls",
     {"Everything that changes the canvas is on the left, in five tabs.",
      "Layout computes positions. Style maps colour, size, edges and labels. Filter hides what you don't need. "
      "Statistics runs analyses and shows their results. Data describes the bundle and lists its jobs."},
     0, area::Controls, enter_style, {}, nullptr, nullptr},
    {"The inspector",
     {"Everything about the current selection is on the right: a node's properties and analysis values, its "
      "neighbours, and one-click questions about it, such as its neighbourhood, shortest paths and similar nodes.",
      "It stays empty until you select something."},
     0, area::Inspector, enter_inspector, {}, nullptr, nullptr},
    {"The bottom panel",
     {"Nodes lists every node with its properties, or the hits of a search: click a row to go to it. Timeline "
      "shows the edges over time, when they have times, as these do.",
      "Drag the panel's top edge to resize it."},
     0, area::BottomPanel, nodes_tab, {}, nullptr, nullptr},
    {"The status bar",
     {"What is drawn: how many nodes and edges, whether dense areas are gathered into groups, what a filter "
      "leaves, and how long each frame takes.",
      "Read it whenever you are unsure what you are looking at."},
     0, area::StatusBar, nullptr, {}, nullptr, nullptr},
    {"Search",
     {"On 14 July a chemical spill hit Lake Seren. The next day a TikTok video claimed a cover-up, and within "
      "three days it was linked from every platform.",
      "Press / or \u2318F and type a name, an ID or any text. Hits are listed in the bottom panel and labelled on "
      "the canvas."},
     1, area::SearchBox, nodes_tab, "Search for {first}, the video's author", searched, search_account},
    {"Select and inspect",
     {"Click a row in the table, or a node on the canvas, to select it. The inspector shows the account: 340 "
      "followers, a profile from 2023, and an in-degree of 405. Her video was shared or linked 405 times.",
      {}},
     1, area::Inspector, enter_inspector, "Select {name}", account_selected, select_it},
    {"Her neighbourhood",
     {"Press N to focus on the selected node: its 300 most interesting neighbours, with +k badges where more are "
      "hidden. \u21e7N reaches two hops, and Esc clears the focus.",
      "Her video travelled everywhere: conspiracy channels, nationalists, look-alike local news sites, mainstream "
      "media, and the fact-checkers who debunked it."},
     1, area::Canvas, nullptr, "Press N with {first} selected", focused_on_neighbours, neighbours},
    {"Colour by community",
     {"Style maps any property or analysis result to colour and size. Leiden, a community detection, has already "
      "run on this graph: colour by it to see who talks to whom.",
      "The legend at the bottom left explains the mapping; click a swatch to give a category a colour of its own."},
     2, area::Controls, enter_color, "Set Color based on to analysis: leiden", colored_by_leiden, color_it},
    {"Analyses",
     {"Statistics holds the graph's overview and the analysis catalogue: degrees, components, cores, centralities, "
      "communities, embeddings and more.",
      "Every result becomes a column you can colour, size, filter and export by. The standard set ran when this "
      "sample was built."},
     2, area::Controls, enter_statistics, {}, nullptr, nullptr},
    {"Find coordination",
     {"A filter hides the nodes that don't pass, without changing the graph or its analyses. Keep the k-core of "
      "40: the nodes with at least 40 neighbours inside it.",
      "216 channels remain: two cells of young, hyperactive bot accounts on X, a network of Facebook pages and "
      "look-alike news sites, and the few politicians and foreign state media they all amplify."},
     2, area::Controls, enter_filter, "Add the condition analysis: cores \u2265 40 and Apply", filtered, keep_core},
    {"Time",
     {"Every edge here has a time, and the timeline counts them. Drag across it to keep only that window; All "
      "times brings everything back.",
      "The spike in mid-July is the rumour. Keep 14 to 19 July and select {first}: in five days her video reached "
      "every platform."},
     2, area::BottomPanel, enter_time, "Drag across mid-July on the timeline", windowed, keep_july},
    {"Render",
     {"The Render workspace turns the graph into images and films: compositions with their own look, light and "
      "camera moves, exported as stills or video.",
      "This sample comes with one. Come back with Workbench."},
     3, area::WorkspaceSwitch, nullptr, "Open the Render workspace", in_render, open_render},
    {"Undo, history and views",
     {"Every change to the view is recorded. \u2318Z undoes it and \u21e7\u2318Z redoes it; Edit \u25b8 Session "
      "history lists the session as a script you can replay, save or share.",
      "File \u25b8 Save view keeps a view in the bundle, and File \u25b8 Export writes the graph, an image, the "
      "positions or an offline viewer."},
     3, std::nullopt, nullptr, {}, nullptr, nullptr},
    {"You're ready",
     {"Keep exploring Arvenia: who connects the camps, which accounts were suspended, what changed after the "
      "election. Or bring your own data: open a bundle, or import nodes and edges from CSV or JSONL tables.",
      "Take the tour again any time from the welcome screen or Help \u25b8 Product tour."},
     3, std::nullopt, nullptr, {}, nullptr, nullptr},
}};

// Replaces each placeholder wherever it occurs. The search goes on after the inserted value, so a
// value that contained its own key could not loop forever. In "Search for {first}, the video's
// author" the key is found at 11 and the next search starts at 11 plus the name's length.
std::string fill_names(std::string_view text) {
  std::string out(text);
  for (const auto& [key, value] : {std::pair{std::string_view("{first}"), kFirstName}, {"{name}", kDisplayName}})
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  return out;
}

// Reads the ID straight from the bundle's manifest, without opening the dataset. A file that
// cannot be read within the 16 MiB limit, text that does not parse, or a missing or non-string ID
// all give an empty string.
std::string manifest_dataset_id(const fs::path& bundle) {
  const auto text = zorva::fs::read_user_file(bundle / "manifest.json", std::size_t{16} << 20);
  if (!text) return {};
  const auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return {};
  const json::Value* id = doc->find("dataset_id");
  return id && id->is_string() ? std::string(id->as_string()) : std::string();
}

// Tells the sample from other bundles by its dataset ID, not its path. An empty ID matches
// nothing.
bool sample_open(const workbench::window::ViewArea& v, const workbench::window::PanelsArea& p) {
  return v.view && !p.tour.dataset_id.empty() && v.view->dataset->manifest.dataset_id == p.tour.dataset_id;
}

// The card waits until the sample has positions, a style and a packet to draw. Before a step is
// entered the command queue must be empty too, so the reset from start_with has been taken up
// first. Afterwards the queue is ignored, or the card would vanish while the step's own commands
// wait.
bool sample_ready(const workbench::window::ViewArea& v, const workbench::window::PanelsArea& p, const workbench::window::AgentArea& a) {
  return sample_open(v, p) && v.view->positions && v.view->style_result && v.view->packet &&
         (p.tour.step_entered || a.command_queue.empty());
}

}  // namespace

const std::array<Step, 17>& steps() { return kSteps; }
// Throws for a chapter of 4 or more.
std::string_view chapter_name(std::uint8_t chapter) { return kChapters.at(chapter); }

// Finds the first step of the chapter: 0, 7, 10 and 14 for the four chapters. An unknown chapter
// gives 0.
std::uint32_t chapter_start(std::uint8_t chapter) {
  for (std::uint32_t i = 0; i < kSteps.size(); ++i)
    if (kSteps[i].chapter == chapter) return i;
  return 0;
}

std::vector<std::string> paragraphs(const Step& step) {
  std::vector<std::string> out;
  // Some steps leave their second paragraph empty; skipping it keeps the card from showing a blank
  // gap.
  for (std::string_view p : step.body)
    if (!p.empty()) out.push_back(fill_names(p));
  return out;
}

std::string action_label(const Step& step) { return fill_names(step.action); }

void start_with(WindowState& state, const Result<fs::path, std::string>& sample) {
  const workbench::window::ViewArea& v = ws::view_area(state);
  workbench::window::PanelsArea& p = ws::panels_area(state);
  const workbench::window::RenderArea& r = ws::render_area(state);
  // Returns before anything is changed, so neither the preferences nor a running tour are touched
  // and the one-time offer can still be made.
  if (!sample) {
    ws::notify(p, fmt::format("the tour needs the Social Media sample: {}", sample.error()), true);
    return;
  }
  const std::string id = manifest_dataset_id(*sample);
  p.prefs.tour_offered = true;
  p.prefs.save();
  // The sample is already open, so it is put back to its default view by script instead of being
  // loaded again: everything cleared, no time window, the "default" view.
  if (v.view && !id.empty() && v.view->dataset->manifest.dataset_id == id)
    ws::queue_script(state,
                     {script::cmd::Clear{ClearTarget::All}, script::cmd::Window{std::nullopt},
                      script::cmd::LoadView{"default"}},
                     {});
  else
    ws::open_dataset(state, {*sample, 0});
  // The first steps describe the Workbench, so the tour does not begin in Render.
  if (r.render_tab.workspace == Workspace::Render) workbench::render_tab::set_workspace(state, Workspace::Workbench);
  // Wipes the step, the finished tasks, the spotlight and the clocks of an earlier tour. It also
  // wipes offer_answered, so the assignments must come after it.
  p.tour = {};
  p.tour.dataset_id = id;
  p.tour.active = true;
  p.tour.offer_answered = true;
}

void start(WindowState& state) { start_with(state, welcome::sample_path(kSampleFolder)); }

void go_to(WindowState& state, std::uint32_t n, double now) {
  workbench::window::PanelsArea& p = ws::panels_area(state);
  workbench::window::TourState& t = p.tour;
  // "Next" on the last step arrives here as one past the end. That is what finishing means, and it
  // is recorded in the preferences.
  if (n > kLastStep) {
    t.active = false;
    p.prefs.tour_done = true;
    p.prefs.save();
    return;
  }
  t.step = n;
  // Makes card prepare the new step on its next frame. The finished tasks stay, so going back
  // shows them as done, and started_at stays, so the shade does not fade in again.
  t.step_entered = false;
  t.previous_spotlight = t.spotlight;
  t.step_started_at = now;
}

// Does nothing unless a tour is active. It must run after the panels have recorded their areas for
// this frame.
void card(WindowState& state, ui::WindowUi& ui, bool focused) {
  const workbench::window::ViewArea& v = ws::view_area(state);
  workbench::window::PanelsArea& p = ws::panels_area(state);
  const workbench::window::RenderArea& r = ws::render_area(state);
  workbench::window::TourState& t = p.tour;
  if (!t.active) return;
  const bool open = sample_open(v, p);
  // Applies only once the sample has been seen; before that, its absence just means that it is
  // still loading. With no job running, the tour ends without a message.
  if (t.sample_seen && !open) {
    // The sample may be reopening; otherwise another bundle took its place.
    if (!workbench::jobs::any_running(ws::jobs_area(state).jobs)) t.active = false;
    return;
  }
  if (!sample_ready(v, p, ws::agent_area(state))) return;
  const double now = ImGui::GetTime();
  // The clocks start on the first frame that can show the card, so the opening animation is not
  // used up while the sample loads.
  if (!t.sample_seen) {
    t.sample_seen = true;
    t.started_at = t.step_started_at = now;
  }
  const Step& step = kSteps.at(t.step);
  StepContext context{state, ui};
  // Runs once per step, before the first drawing of its card. go_to clears the flag, so coming
  // back to a step prepares the window again.
  if (!t.step_entered) {
    // Every step but the Render one is about the Workbench. Step 14 is left out so that it does
    // not undo the switch its own task asks for.
    if (t.step != 14 && r.render_tab.workspace == Workspace::Render)
      workbench::render_tab::set_workspace(state, Workspace::Workbench);
    if (step.enter) step.enter(context);
    t.zoom_at_step = v.view->camera.zoom;
    t.step_entered = true;
  }
  // The bit is set and never cleared here, so a task stays done when the user later undoes it.
  // Testing before the card is drawn lets "Done" appear in the same frame.
  if (step.check && step.check(state)) t.done |= std::uint64_t{1} << t.step;

  const Controls c = card_frame(state, focused);
  // Does not mark the task as done itself: the step's check sees the result on a later frame, just
  // as if the user had done it.
  if (c.show_me && step.show_me) step.show_me(context);
  // One navigation answer is taken per frame, and ending comes first. Ending early does not set
  // tour_done, unlike finishing.
  if (c.end) {
    t.active = false;
    ws::notify_str(p, "Tour ended. Take it again from Help \u25b8 Product tour.", false);
  } else if (t.step == kLastStep && (c.open_bundle || c.import_data)) {
    // Opening or importing data from the last step counts as finishing the tour.
    t.active = false;
    p.prefs.tour_done = true;
    p.prefs.save();
    // The menu's own File actions: the folder picker, or the import window.
    ui.menu_request = c.open_bundle ? ui::MenuAction::OpenBundle : ui::MenuAction::Import;
  } else if (c.jump) {
    go_to(state, *c.jump, now);
  } else if (c.back && t.step > 0) {
    // The test for a step above 0 keeps the unsigned number from wrapping to a huge one, which
    // go_to would take as the end of the tour.
    go_to(state, t.step - 1, now);
  } else if (c.next) {
    go_to(state, t.step + 1, now);
  }
}

// Panels call this while they draw. The frame number is stored with the four edges, so an area
// that is no longer drawn goes stale by itself and nobody has to remove it.
void record_anchor(std::uint8_t area, const kit::Rect& rect) {
  ImGuiStorage& m = kit::current().memory;
  const std::string key = fmt::format("{}", area);
  m.SetFloat(kit::pair_id("tour-anchors", key + ".x0"), rect.min_x);
  m.SetFloat(kit::pair_id("tour-anchors", key + ".y0"), rect.min_y);
  m.SetFloat(kit::pair_id("tour-anchors", key + ".x1"), rect.max_x);
  m.SetFloat(kit::pair_id("tour-anchors", key + ".y1"), rect.max_y);
  m.SetInt(kit::pair_id("tour-anchors", key + ".frame"), ImGui::GetFrameCount());
}

std::optional<kit::Rect> anchor(std::uint8_t area) {
  ImGuiStorage& m = kit::current().memory;
  const std::string key = fmt::format("{}", area);
  // An area that was never recorded gives -1, which no frame count equals, so it is treated like
  // one recorded in an earlier frame.
  if (m.GetInt(kit::pair_id("tour-anchors", key + ".frame"), -1) != ImGui::GetFrameCount()) return std::nullopt;
  return kit::Rect{
      m.GetFloat(kit::pair_id("tour-anchors", key + ".x0")), m.GetFloat(kit::pair_id("tour-anchors", key + ".y0")),
      m.GetFloat(kit::pair_id("tour-anchors", key + ".x1")), m.GetFloat(kit::pair_id("tour-anchors", key + ".y1"))};
}

}  // namespace zorva::app::tour
