/*
 * Draws the inspector pane from the window's current view and turns clicks into deferred work. The
 * inspector function builds a Pass for the frame, draws the blocks that apply, then the view for
 * the selected node, edge or group, and only afterwards runs the pending action followed by the
 * queued commands. Drawing code therefore holds references into the open view, while deferred
 * closures carry plain values and look the view up again. InspectorMemory keeps what must outlast
 * a frame: typed text, ranked members, edge sums and the last aggregate request. The small text
 * and counting functions at the top take their inputs as arguments.
 */
#include "inspect/inspector.h"
#include "inspect/nodes.h"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "agent/texts.h"
#include "inspect/sections.h"
#include "kit/detail.h"
#include "kit/frames.h"
#include "kit/icons.h"
#include "kit/kit.h"
#include "ui/chrome.h"
#include "ui/format.h"
#include "views/marks_ui.h"
#include "views/views.h"
#include "zorva/analysis/query/links.h"
#include "zorva/base/utf8.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/texts.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::inspect {

namespace ws = workbench::state;

std::string spatial_cell_label(std::uint32_t group, const render::spatial::SpatialIndex& groups) {
  if (group >= groups.cells.size()) return {};
  return "group of " + display::count(groups.cells[group].node_count()) + " nodes (spatial cell)";
}

// Scans every pair once, which is why group_view keeps the result in its memory. For group 3 and
// pairs 3 to 5 with count 4, 5 to 3 with count 2 and 3 to 7 with count 1, to_others is 5 and
// from_others is 2. A group without an entry in the internal map keeps the default count.
GroupEdgeCounts group_edge_counts(const render::spatial::AggregatedEdges& aggregate, std::uint32_t group) {
  GroupEdgeCounts out;
  if (const auto found = aggregate.internal.find(group); found != aggregate.internal.end()) out.internal = found->second;
  for (const render::spatial::CellPair& p : aggregate.pairs) {
    if (p.from == group) out.to_others += p.count;
    if (p.to == group) out.from_others += p.count;
  }
  return out;
}

std::optional<double> dominant_share(const render::scene::Scene& scene, std::uint32_t group) {
  // Tested before the range, so a scene that is not categorical gives no value even for a group
  // past the list. NaN is left to mean that the colouring is categorical but this group has no
  // share.
  if (!scene.categorical) return std::nullopt;
  if (group >= scene.cell_shares.size()) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(scene.cell_shares[group]);
}

std::string node_caption(std::uint32_t node, std::string_view dataset_id) {
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut steps back until it no
  // longer splits one. If a two-byte character starts at byte 11, the cut moves from 12 to 11. An
  // identifier of 12 bytes or fewer has the cut at its size, and the size test stops the loop from
  // reading past the end.
  std::size_t cut = std::min<std::size_t>(dataset_id.size(), 12);
  while (cut > 0 && cut < dataset_id.size() && (static_cast<unsigned char>(dataset_id[cut]) & 0xC0u) == 0x80u) --cut;
  return "row " + std::to_string(node) + " · dataset " + std::string(dataset_id.substr(0, cut));
}

std::string set_op_line(const script::cmd::Set& op) {
  namespace src = script::cmd::source;
  // Lasso corners and chart ranges are the pointer's world coordinates, exact to 17 digits
  // in the script; the line shows them as measured values.
  std::string line;
  if (const auto* lasso = std::get_if<src::Lasso>(&op.source)) {
    // Formatting a lasso with no points yields the command's leading words in the script's own
    // spelling; the corners are then appended as x y pairs with display rounding. The result is
    // for reading and does not carry the exact coordinates.
    line = script::format_command(script::ScriptCommand{script::cmd::Set{op.op, src::Lasso{}}});
    for (const auto& [x, y] : lasso->points) line += " " + display::number(x) + " " + display::number(y);
  } else if (const auto* range = std::get_if<src::Range>(&op.source)) {
    // Same approach as for the lasso: an empty range gives the leading words, then each term adds
    // its field, low and high bound. The field is quoted as a script word, so one with special
    // characters still reads as the script would write it.
    line = script::format_command(script::ScriptCommand{script::cmd::Set{op.op, src::Range{}}});
    for (const auto& t : range->terms)
      line += " " + script::quote_word(t.field) + " " + display::number(t.lo) + " " + display::number(t.hi);
  } else {
    line = script::format_command(script::ScriptCommand{op});
  }
  // The cut is counted in characters but the comparison is in bytes, which is enough to tell
  // whether anything was dropped. A line of 120 characters becomes 90 plus the ellipsis; one of
  // exactly 90 stays as it is.
  std::string cut = workbench::text::take_chars(line, 90);
  if (cut.size() < line.size()) cut += "…";
  return cut;
}

std::string meta_node_name(std::string_view typed, std::size_t existing) {
  // With two groups present, a typed name of only spaces gives "group 3", and " hubs " gives
  // "hubs".
  const std::string_view name = utf8::trim_white_space(typed);
  if (!name.empty()) return std::string(name);
  return "group " + std::to_string(existing + 1);
}

std::string focus_caption(std::uint64_t nodes, std::uint64_t edges, bool truncated) {
  return display::count(nodes) + " nodes, " + display::count(edges) + " edges" +
         (truncated ? " (truncated by work or record limits)" : "");
}

std::vector<std::uint32_t> rank_members(std::span<const std::uint32_t> members, std::span<const float> values) {
  // The limit is applied before sorting, so a group with more members than kRankedMembers is
  // ranked among its first ones in index order, not among all of them. This bounds the cost of the
  // sort.
  std::vector<std::uint32_t> out(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(
                                                                        std::min(members.size(), kRankedMembers)));
  // IEEE 754 total order as a signed integer key: negative values have their other bits flipped.
  const auto key = [&](std::uint32_t node) {
    // A node without a value counts as 0, so an empty span gives every member the same key and the
    // stable sort leaves them in their given order.
    const float v = node < values.size() ? values[node] : 0.0f;
    const auto bits = std::bit_cast<std::int32_t>(v);
    // Negative floats grow in magnitude as their low bits grow, so flipping those bits makes the
    // integer order match the numeric one. For -0.0 the bits 0x80000000 become 0xffffffff, or -1,
    // just below the 0 of +0.0. Comparing integers also keeps the order strict when a value is
    // NaN, where comparing floats directly would break what the sort requires.
    return bits < 0 ? bits ^ 0x7fffffff : bits;
  };
  std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
  return out;
}

namespace {

// Shared by framed_block and block_right; both must use the same padding for right-aligned buttons
// to end at the inner edge of the box.
constexpr float kBlockPad = 10.0f;

// A full-width box (fill white at 9, outline at 13, radius 3) around rows 6 points apart.
void framed_block(const std::function<void()>& body) {
  ImDrawList& dl = kit::painter();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = kit::detail::available_width();
  // The box's height is known only after its rows are laid out, yet it has to lie beneath them.
  // Rows go to channel 1, the box is drawn into channel 0 afterwards, and merging puts channel 0
  // first. ImGui's channel splits do not nest on one draw list, so a body must not split this one
  // again.
  dl.ChannelsSplit(2);
  dl.ChannelsSetCurrent(1);
  // ImGui adds the item spacing after the dummy, so it is subtracted here for a top padding of
  // kBlockPad in total.
  ImGui::Dummy({0.0f, kBlockPad - ImGui::GetStyle().ItemSpacing.y});
  ImGui::Indent(kBlockPad);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
  ImGui::PushItemWidth(width - 2.0f * kBlockPad);
  // Long texts (a focus description, a node set's note) wrap inside the box.
  ImGui::PushTextWrapPos(start.x + width - kBlockPad - ImGui::GetWindowPos().x);
  // The group makes all rows count as one item, so that GetItemRectMax below returns the bottom of
  // the whole body. No other item may be submitted between EndGroup and that call.
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
  ImGui::Unindent(kBlockPad);
  const float bottom = ImGui::GetItemRectMax().y + kBlockPad;
  // Moves to the box's lower edge and submits an empty item there, so the layout continues below
  // the padding. With rows ending at y 180, the box ends at 190.
  ImGui::SetCursorScreenPos({start.x, bottom});
  ImGui::Dummy({width, 0.0f});
  dl.ChannelsSetCurrent(0);
  const kit::Rect box{start.x, start.y, start.x + width, bottom};
  kit::detail::fill(dl, box, 3.0f, kit::veil(9));
  kit::detail::outline_inside(dl, box, 3.0f, kit::veil(13));
  dl.ChannelsMerge();
}

// The right edge of the block's rows.
float block_right() { return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - kBlockPad; }

// Texts the tests find by their words.
void noted(const kit::Response& r, std::string_view text) { kit::current().note(text, r.rect); }
// One line, cut to the pane's width: a label of any length costs the frame one line.
void heading(std::string_view text, float size) {
  // The noted text is the line as shown, possibly shortened; the full text is offered on hover
  // only when something was cut.
  const kit::Fitted line = kit::fit_line(kit::Family::Medium, size, text, ImGui::GetContentRegionAvail().x);
  const kit::Response r = kit::label({line.text, kit::Family::Medium, size, kit::ink::bright});
  noted(r, line.text);
  if (line.cut) r.hover_text(text);
}
void caption(const std::string& text) { noted(kit::caption(text), text); }

void small_icon(kit::IconKind kind) {
  kit::icon(kind, 13.0f, kit::ink::bright);
  ImGui::SameLine();
}

// A compact quiet button ending at the block's right edge on the current line.
kit::Response right_button(const std::string& label) {
  const kit::Button b{label, kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}};
  // The width is measured with the button's own size and font before drawing, because the position
  // depends on it.
  const float w = kit::button_width(b.size, kit::text_size(kit::Family::Proportional, 11, label).x, false);
  ImGui::SameLine();
  // Taking the larger x keeps the button from covering what is already on the line; when room is
  // short it starts right after that content instead of ending at the edge.
  const float x = std::max(ImGui::GetCursorScreenPos().x, block_right() - w);
  ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
  return kit::button(b);
}

}  // namespace

void meta_nodes_block(std::span<const workbench::window::MetaNode> groups, Pass& pass) {
  // The click is remembered by name and handed to the pass after the box is complete. The closure
  // owns its copy of the name, since running it changes the list the names come from.
  std::optional<std::string> remove;
  framed_block([&] {
    heading("Meta-nodes", 12);
    ImGui::SameLine();
    caption(std::to_string(groups.size()));
    for (const workbench::window::MetaNode& g : groups) {
      // Every row has the same close icon, so the element's address gives each its own ImGui ID.
      ImGui::PushID(&g);
      kit::label({g.name, kit::Family::Proportional, 12, kit::ink::bright});
      ImGui::SameLine();
      caption(display::count(g.count) + " nodes");
      ImGui::SameLine();
      // Leaves 22 points for the icon at the right edge, but never moves back over a long name.
      ImGui::SetCursorScreenPos({std::max(ImGui::GetCursorScreenPos().x, block_right() - 22.0f), ImGui::GetCursorScreenPos().y});
      const kit::Response r = kit::icon_button(kit::IconKind::Close, false, "Remove this meta-node");
      kit::current().note("remove " + g.name, r.rect);
      if (r.clicked) remove = g.name;
      ImGui::PopID();
    }
  });
  if (remove) pass.set([name = *remove](ws::WindowState& s) { ws::apply_or_notify(s, script::cmd::MetaNodeRemove{name}); });
}

// Needs an open view, which it dereferences without a test; inspector calls it only when there is
// a view with a node set.
void node_set_block(ws::WindowState& s, InspectorMemory& memory, Pass& pass) {
  const workbench::window::ViewArea& va = ws::view_area(s);
  const workbench::window::OpenView& v = *va.view;
  framed_block([&] {
    small_icon(kit::IconKind::Lasso);
    heading("Node set", 12);
    ImGui::SameLine();
    caption(display::count(v.node_set ? v.node_set->count : 0) + " nodes");
    if (right_button("Clear").clicked) pass.set([](ws::WindowState& w) { ws::apply_or_notify(w, script::cmd::SetClear{}); });
    for (const workbench::window::SetOp& op : v.set_ops)
      noted(kit::label({set_op_line(op), kit::Family::Proportional, 12, kit::ink::dim}), set_op_line(op));
    const std::string note =
        "Shift-drag on the canvas lassoes (⌘ adds, ⌥ subtracts); Shift-click adds or removes a node. Exports take the "
        "set as their scope.";
    const std::string shown = ui::platform_shortcut_text(note).value_or(note);
    kit::label({shown, kit::Family::Proportional, 11, kit::ink::caption});
    views::mark_menu(va, std::nullopt, pass.commands);
    ImGui::SameLine();
    kit::caption("highlight the set with a colour and size of its own");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 6.0f));
    // Leaves 110 points for the button and its gap; the lower bound keeps the width positive in a
    // very narrow pane.
    kit::text_input(memory.meta_node_name, "name", std::max(1.0f, kit::detail::available_width() - 110.0f));
    ImGui::SameLine();
    const kit::Response make = kit::button({"Make meta-node", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}});
    make.hover_text("keep this set as a named disc on the canvas, with its connections to other meta-nodes");
    ImGui::PopStyleVar();
    if (make.clicked) {
      // The name is settled before the field is cleared, and the group count used for a default
      // name is the one at the click. Only the command itself waits for the end of the pass.
      std::string name = meta_node_name(memory.meta_node_name, v.groups.size());
      memory.meta_node_name.clear();
      pass.set([name = std::move(name)](ws::WindowState& w) {
        ws::apply_or_notify(w, script::cmd::MetaNode{name});
      });
    }
  });
}

void focus_block(const workbench::window::FocusState& focus, Pass& pass) {
  framed_block([&] {
    small_icon(kit::IconKind::Target);
    // Whole, over as many lines as it takes: its end says how far the focus was expanded.
    noted(kit::label({focus.description, kit::Family::Medium, 12, kit::ink::bright}), focus.description);
    caption(focus_caption(focus.entries.size(), focus.edges.size(), focus.truncated));
    const kit::Response r = kit::button({"Clear focus", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}});
    // Queued as a command rather than set as the action, so it does not displace an action chosen
    // earlier in the frame.
    if (r.clicked) pass.commands.emplace_back(script::cmd::Clear{script::ClearTarget::Focus});
  });
}

namespace {

// Selects a node and, when asked, centres the camera on it.
PendingAction inspect_node(std::uint32_t node, bool centre) {
  // Node and flag are captured by value because this runs after drawing. The view is looked up
  // anew at that point, and nothing happens if none is open.
  return [node, centre](ws::WindowState& w) {
    const workbench::window::ViewArea& va = ws::view_area(w);
    if (!va.view) return;
    ws::apply_or_notify(w, ws::select_node(w, node));
    if (!centre) return;
    ws::apply_or_notify(w, script::cmd::Center{store::ids::node_id_text(*va.view->dataset, node), node});
  };
}

// Expects an open view. The sections report clicks through local optionals, which become pending
// actions here; the neighbour click is handled last and so replaces an action set further up.
void node_view(workbench::window::ViewArea& s, InspectorMemory& memory, Pass& pass, std::uint32_t n,
               const budget::SharedBudget& reads) {
  workbench::window::OpenView& v = *s.view;
  const store::dataset::Dataset& ds = *v.dataset;
  heading(node_display_name(s, n), 13);
  caption(node_caption(n, ds.manifest.dataset_id));
  views::node_marks(s, n);
  views::mark_menu(s, n, pass.commands);
  if (v.style_result && v.style_result->categorical) {
    const std::string source = v.style.color.source.to_text();
    const kit::Response r =
        kit::button({"Profile its group in " + source, kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}});
    // Noted under a fixed text, so it can be found whatever colour source the label names.
    kit::current().note("Profile its group", r.rect);
    if (r.clicked)
      pass.set([source, n](ws::WindowState& w) { ws::start_profile_job(w, source, workbench::jobs::ProfileNode{n}); });
  }
  ImGui::Dummy({0.0f, 4.0f});
  const auto name_of = [&](std::uint32_t node) { return node_display_name(s, node); };
  std::optional<std::uint32_t> inspect;
  kit::Section("Properties").id_key("insp-props").show([&] { ui::node_properties_section(v.dataset, v.results, n, memory.properties, reads); });
  kit::Section("Explore").id_key("insp-explore").show([&] {
    std::optional<ui::ExploreRequest> request;
    ui::explore_section(ds.directed(), memory.path_target, ui::path_answer(s, n), request);
    if (request) pass.set([n, r = *request](ws::WindowState& w) { ui::run_explore(w, n, r); });
  });
  ui::NeighbourPage page;
  page.start = v.neighbour_page;
  // Fetched before the section is drawn because its subtitle shows the total. If the query gives
  // no result, the page keeps its defaults and has no items.
  if (auto p = analysis::query::neighbours_page(ds, n, memory.direction, v.neighbour_page, ui::kNeighbourPage)) {
    page.total = p->total;
    for (const auto& e : p->entries) page.items.push_back({e.neighbour, e.edge, e.outgoing});
  }
  kit::Section("Neighbours").id_key("insp-nb").subtitle(display::count(page.total)).show([&] {
    ui::neighbours_section(ds.directed(), memory.direction, v.neighbour_page, page, name_of,
                           [&](std::uint32_t e) { return store::ids::edge_id_text(ds, e); }, inspect);
  });
  if (inspect) pass.set(inspect_node(*inspect, true));
}

void edge_view(const workbench::window::ViewArea& s, InspectorMemory& memory, Pass& pass, std::uint32_t e,
               const budget::SharedBudget& reads) {
  const store::dataset::Dataset& ds = *s.view->dataset;
  // A selected edge row beyond the dataset draws nothing, which protects the lookups below.
  if (e >= ds.edge_count()) return;
  // An undirected edge's ends in ID order: its file's order is no direction.
  const std::pair<std::uint32_t, std::uint32_t> ends = store::dataset::meant_ends(ds, e);
  heading("Edge " + store::ids::edge_id_text(ds, e), 13);
  caption("row " + std::to_string(e) + " · " + (ds.directed() ? "directed" : "undirected"));
  ImGui::Dummy({0.0f, 4.0f});
  std::optional<std::uint32_t> inspect;
  kit::Section("Endpoints").id_key("insp-ends").show([&] {
    ui::edge_endpoints_section(ends.first, ends.second, ds.directed(),
                               [&](std::uint32_t node) { return node_display_name(s, node); }, inspect);
  });
  kit::Section("Properties").id_key("insp-eprops").last().show([&] { ui::edge_properties_section(s.view->dataset, e, memory.properties, reads); });
  // Going to an endpoint selects it without moving the camera, unlike a click on a neighbour in
  // node_view.
  if (inspect) pass.set(inspect_node(*inspect, false));
}

void group_view(const workbench::window::ViewArea& s, InspectorMemory& memory, Pass& pass, std::uint32_t g) {
  const workbench::window::OpenView& v = *s.view;
  // Positions, their spatial index and the cell must all exist before the references below are
  // taken; otherwise the group's sections are left out.
  if (!v.positions || !v.positions->spatial || g >= v.positions->spatial->cells.size()) return;
  const render::spatial::SpatialIndex& index = *v.positions->spatial;
  const render::spatial::SpatialCell& cell = index.cells[g];
  heading("Overview group", 13);
  caption("A render cell grouping nodes by drawn position, not a community or layout cluster.");
  ImGui::Dummy({0.0f, 4.0f});
  // The index stores node rows grouped by cell, so a group's members are one contiguous slice:
  // start 40 with 5 nodes means entries 40 to 44. The span refers to the index and is valid only
  // while these positions live.
  const std::span<const std::uint32_t> members(index.order.data() + cell.node_start, cell.node_count());
  ui::GroupFacts facts;
  facts.members = cell.node_count();
  facts.depth = cell.depth;
  if (v.filter_result) {
    std::uint64_t shown = 0;
    for (const std::uint32_t m : members) shown += ws::shown_by_filter(v.filter_result, m) ? 1 : 0;
    facts.shown_by_filter = shown;
  }
  // Exact counts once the aggregate of the group's own depth and the filter is cached; the
  // canvas's drawing may be at another depth, so the inspector asks for it itself.
  std::optional<render::filter::WindowSelection> filter;
  if (v.filter_result) filter = *v.filter_result;
  if (const auto aggregate = render::scene::cached_aggregated_edges(*v.positions, cell.depth, filter)) {
    InspectorMemory::EdgeSums& sums = memory.edge_sums;
    // Summing walks all pairs of the aggregate, so the result is kept and recomputed only when the
    // aggregate or the group differs from the remembered one.
    if (sums.aggregate != aggregate.get() || sums.group != g) sums = {aggregate.get(), g, group_edge_counts(*aggregate, g)};
    facts.edges = ui::GroupFacts::Edges{sums.counts.internal, sums.counts.to_others, sums.counts.from_others,
                                        v.dataset->directed()};
  } else if (const InspectorMemory::AskedDepth asked{v.positions.get(), v.filter_result.get(), cell.depth};
             memory.asked_depth != asked && !pass.action) {
    // Remembering positions, filter and depth keeps later frames from asking again while the
    // result is not yet cached. If an earlier block already set an action, this branch is skipped
    // and nothing is remembered, so that action survives and a later frame can ask.
    memory.asked_depth = asked;
    pass.set([depth = cell.depth](ws::WindowState& st) { ws::start_aggregate_edges(st, depth); });
  }
  if (v.style_result) facts.dominant_share = dominant_share(*v.style_result, g);
  kit::Section("Group").id_key("insp-group").show([&] { ui::group_section(facts); });
  // Ranked once per group, index and ranking values, not every frame.
  const std::vector<float>* values = v.node_degrees.get();
  InspectorMemory::Ranking& r = memory.ranking;
  if (r.index != &index || r.values != values || r.group != g) {
    // Until degrees are available the span is empty and members stay in index order. When they
    // arrive, the values pointer changes and the ranking is made again.
    r = {&index, values, g, rank_members(members, values ? std::span<const float>(*values) : std::span<const float>())};
    ++memory.rankings_made;
  }
  std::optional<std::uint32_t> inspect;
  bool zoom = false;
  kit::Section("Highest-degree members").id_key("insp-members").last().show([&] {
    ui::group_members_section(r.members, [&](std::uint32_t node) { return node_display_name(s, node); }, inspect, zoom);
  });
  const float side = cell.side;
  // A cell's x and y are its lower corner, so half a side is added: x 10 with side 4 gives centre
  // 12.
  const std::array<double, 2> centre{static_cast<double>(cell.x + side / 2.0f), static_cast<double>(cell.y + side / 2.0f)};
  if (zoom) {
    // Centre and side are copied, not read from the cell later. The canvas size is taken when the
    // action runs, so the zoom fits the canvas as it is then.
    pass.set([centre, side](ws::WindowState& w) {
      const workbench::window::ViewArea& va = ws::view_area(w);
      if (!va.view) return;
      const workbench::window::Camera framed{centre, ui::group_zoom(va.canvas_size[0], va.canvas_size[1], side)};
      ws::apply_or_notify(w, ws::look_at(w, framed));
    });
  }
  // Set after the zoom, so selecting a member wins if both were requested in one frame.
  if (inspect) pass.set([node = *inspect](ws::WindowState& w) { show_node(w, node); });
}

void nothing_selected() {
  ImGui::Dummy({0.0f, 28.0f});
  const float width = kit::detail::available_width();
  const float left = ImGui::GetCursorPosX();
  // Offsets from the left position saved at the start, as each item moves the cursor. In a width
  // of 300, the 22-point icon starts 139 points in; text wider than the pane starts at the left
  // edge.
  const auto centred = [&](float w) { ImGui::SetCursorPosX(left + std::max(0.0f, (width - w) / 2.0f)); };
  centred(22.0f);
  kit::icon(kit::IconKind::Pointer, 22.0f, kit::ink::caption);
  ImGui::Dummy({0.0f, 4.0f});
  const auto line = [&](std::string_view text, float size, kit::Rgba ink) {
    centred(kit::text_size(kit::Family::Proportional, size, text).x);
    noted(kit::label({std::string(text), kit::Family::Proportional, size, ink}), text);
  };
  line("Nothing selected", 12, kit::ink::dim);
  line("Click a node, edge or overview group,", 11, kit::ink::caption);
  line("or search above.", 11, kit::ink::caption);
}

}  // namespace

void inspector(ws::WindowState& s, InspectorMemory& memory) {
  workbench::window::ViewArea& va = ws::view_area(s);
  ImGui::Dummy({0.0f, 10.0f});
  if (!va.view) {
    ImGui::Dummy({0.0f, 12.0f});
    return;
  }
  // Lives for one frame only, so a click not carried out at the end of this call does not linger
  // into the next.
  Pass pass;
  const workbench::window::OpenView& v = *va.view;
  if (!v.groups.empty()) {
    meta_nodes_block(v.groups, pass);
    ImGui::Dummy({0.0f, 4.0f});
  }
  if (v.node_set) {
    node_set_block(s, memory, pass);
    ImGui::Dummy({0.0f, 4.0f});
  }
  if (v.focus) {
    focus_block(*v.focus, pass);
    ImGui::Dummy({0.0f, 4.0f});
  }
  // Holds the row by value so that it can be compared with the selection after the action and
  // commands have run.
  std::optional<std::uint32_t> similar_for;
  if (!v.selection) {
    nothing_selected();
  } else if (const auto* n = std::get_if<workbench::window::selection::Node>(&*v.selection)) {
    node_view(va, memory, pass, n->node, ws::jobs_area(s).memory);
    similar_for = n->node;
  } else if (const auto* e = std::get_if<workbench::window::selection::Edge>(&*v.selection)) {
    edge_view(va, memory, pass, e->edge, ws::jobs_area(s).memory);
  } else if (const auto* g = std::get_if<workbench::window::selection::Group>(&*v.selection)) {
    group_view(va, memory, pass, g->group);
  }
  // From here on the reference v must not be used, since the action may replace or close the view.
  // The test below therefore goes through va.view again and draws the similar panel only if the
  // same node is still selected.
  if (pass.action) (*pass.action)(s);
  if (!pass.commands.empty()) ws::apply_commands(s, std::move(pass.commands));
  // The action may have closed the dataset or changed the selection.
  if (similar_for && va.view && va.view->selection == workbench::window::Selection{workbench::window::selection::Node{*similar_for}})
    kit::Section("Similar and suggested").id_key("insp-like").default_open(false).last().show([&] {
      views::similar_panel(s, *similar_for);
    });
  ImGui::Dummy({0.0f, 12.0f});
}

void clear_selection(ws::WindowState& s) {
  workbench::window::ViewArea& va = ws::view_area(s);
  if (va.view) {
    ws::apply_commands(s, {script::cmd::Clear{script::ClearTarget::Focus}, script::cmd::Clear{script::ClearTarget::Selection}});
    // node_view starts its neighbour query at this position, so zero returns to the first page.
    va.view->neighbour_page = 0;
  }
  ws::request_labels(s);
}

namespace {

// The inspector's and the charts' scroll area.
void pane_scroll_area(const char* id, const std::function<void()>& body) {
  // No fill of its own: the pane's glass shows through.
  ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  body();
  ImGui::EndChild();
}

}  // namespace

void charts_pane(ws::WindowState& s) {
  pane_scroll_area("charts", [&] { views::charts_window(s); });
}

void inspector_pane(ws::WindowState& s, InspectorMemory& memory) {
  // Drawn before the scroll area opens, so the frame and its subtitle are not part of the scrolled
  // content.
  ui::inspector_frame("Inspector", ui::inspector_subtitle(ws::view_area(s)));
  pane_scroll_area("insp", [&] { inspector(s, memory); });
}

}  // namespace zorva::app::inspect
