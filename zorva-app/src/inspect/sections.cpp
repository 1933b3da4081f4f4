/*
 * Draws the inspector's sections with ImGui, anew on each call, and works out the texts and zooms
 * they show. Property rows are read from the store into a PropertyRows that the caller keeps, and
 * later calls draw from it until the dataset, table or row changes. Clicks go back through
 * reference parameters, as a node to inspect, a page start, a zoom flag or an ExploreRequest.
 * run_explore then turns an ExploreRequest into a command on the window, and path_answer words the
 * outcome of a path search for explore_section to show.
 */
#include "inspect/sections.h"

#include <imgui.h>

#include <array>
#include <cmath>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/text.h"
#include <algorithm>

#include "panels/statistics.h"
#include "ui/format.h"
#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/store/props.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {
namespace {

// An error and rows are not shown together: with an error set this returns before the rows, and
// `show_error` settles whether the message is drawn. `empty_note` matters just when the read
// worked and gave no rows.
void property_rows(const inspect::PropertyRows& shown, bool show_error, bool empty_note) {
  if (shown.error) {
    if (show_error) kit::value_row("Properties", *shown.error);
    return;
  }
  if (shown.rows.empty() && empty_note) kit::muted("No properties.");
  kit::rows_in_view(shown.rows.size(), [&](std::size_t i) {
    const inspect::ShownProperty& p = shown.rows[i];
    const kit::Response r = kit::value_row(p.name, p.value);
    // `stored` is set for values that were reformatted by their field's type, so hovering gives
    // the text as it was read. Nulls and untyped values have none.
    if (p.stored) r.hover_text(*p.stored);
  });
}

}  // namespace

// Returns one entry per column, at the column's own index, so the caller can use i for both lists.
// `is_node` must be at least as long as `column_names`. A result "r" with the single column "a"
// gives "r"; with node columns "a" and "b" it gives "r/a" and "r/b". If "a" is an edge column and
// "b" a node column, the entries are empty and "r/b", because the short form needs index 0.
std::vector<std::optional<std::string>> result_column_labels(const std::string& result,
                                                             const std::vector<std::string>& column_names,
                                                             const std::vector<bool>& is_node) {
  const auto n = std::count(is_node.begin(), is_node.end(), true);
  std::vector<std::optional<std::string>> out(column_names.size());
  for (std::size_t i = 0; i < column_names.size(); ++i) {
    if (!is_node[i]) continue;
    out[i] = i == 0 && n <= 1 ? result : result + "/" + column_names[i];
  }
  return out;
}

void read_properties(inspect::PropertyRows& shown, const std::shared_ptr<const store::dataset::Dataset>& dataset,
                     bool edges, std::uint64_t row, const budget::SharedBudget& memory) {
  // Locking the weak pointer keeps a new dataset from matching a freed one that had the same
  // address. The `edges` flag keeps node 7 and edge 7 apart when one PropertyRows serves both. An
  // earlier failure counts as read too, so its error stays and the read is not repeated on each
  // frame.
  if (shown.read && shown.edges == edges && shown.row == row && shown.dataset.lock() == dataset) return;
  shown.dataset = dataset;
  shown.edges = edges;
  shown.row = row;
  shown.read = true;
  // Both the old error and the old rows go before the read, so a failure can't leave the previous
  // row's values on show.
  shown.error.reset();
  shown.rows.clear();
  ++shown.reads;
  const store::props::PropTable& table = edges ? dataset->edge_props : dataset->node_props;
  // text::kShownBytes limits how much of a value is read, and SIZE_MAX leaves the number of
  // columns open, where the table's read limits both.
  auto values = store::props::row_values(table, row, text::kShownBytes, SIZE_MAX,
                                         {budget::MemoryBudget::given_or_available(memory), "the inspector's row"});
  if (!values) {
    shown.error = values.error().text();
    return;
  }
  shown.rows.reserve(values->size());
  // The values come in the fields' order.
  for (std::size_t j = 0; j < values->size(); ++j) {
    // These are references into the local result, so the moves below take the strings out of it
    // without a copy.
    auto& [name, text] = (*values)[j];
    inspect::ShownProperty p{std::move(name), {}, {}};
    if (!text) {
      p.value = kNullText;
    } else if (j < table.fields.size()) {
      // The display form has to be built first, as the next line moves the text away.
      p.value = display::stored_value(table.fields[j].type, *text);
      p.stored = std::move(*text);
    } else {
      // A value past the end of the field list has no type to format by, so it is shown as read.
      p.value = std::move(*text);
    }
    shown.rows.push_back(std::move(p));
  }
}

// Shows degrees first, then properties, then a row for each node column of the loaded results.
// `node` must be a valid index of the dataset, since it serves as the row in the property table
// and in the result columns alike.
void node_properties_section(const std::shared_ptr<const store::dataset::Dataset>& dataset,
                             const std::vector<workbench::window::LoadedResult>& results, std::uint32_t node,
                             inspect::PropertyRows& shown, const budget::SharedBudget& memory) {
  const store::dataset::Dataset& ds = *dataset;
  read_properties(shown, dataset, false, node, memory);
  // No vertical spacing, so the rows sit flush. The push needs the PopStyleVar at the end, so a
  // return added in between would have to pop as well.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  using store::dataset::DegreeKind;
  if (ds.directed()) {
    kit::value_row("Out-degree", display::count(store::dataset::degree(ds, DegreeKind::Out, node)));
    kit::value_row("In-degree", display::count(store::dataset::degree(ds, DegreeKind::In, node)));
  } else {
    kit::value_row("Degree", display::count(store::dataset::degree(ds, DegreeKind::Total, node)));
  }
  property_rows(shown, true, false);
  for (const workbench::window::LoadedResult& r : results) {
    // An entry can be listed without its data, and there is nothing to show for it then.
    if (!r.result) continue;
    std::vector<std::string> names;
    std::vector<bool> is_node;
    for (const auto& c : r.result->columns) {
      names.push_back(c.meta.name);
      is_node.push_back(c.meta.entity == analysis::result::EntityKind::Node);
    }
    // The labels keep the order of the columns, which is what lets the loop below fetch column i
    // for label i. Edge columns come back without a label and are passed over.
    const auto labels = result_column_labels(r.name, names, is_node);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (!labels[i]) continue;
      const auto& c = r.result->columns[i];
      kit::value_row(*labels[i], display::result_value(c.data, node, c.meta.kind))
          .hover_text(c.meta.description);
    }
  }
  ImGui::PopStyleVar();
}

// Draws the two ends with the same row code. Without a click `inspect_request` is left as it came,
// so the caller clears it between uses.
void edge_endpoints_section(std::uint32_t source, std::uint32_t target, bool directed,
                            const std::function<std::string(std::uint32_t)>& name_of,
                            std::optional<std::uint32_t>& inspect_request) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  for (const auto& [label, node] : {std::pair{directed ? "Source" : "One end", source},
                                    std::pair{directed ? "Target" : "Other end", target}}) {
    const std::string name = name_of(node);
    // The row takes its full width and 24 points of height before anything is painted, so a click
    // counts anywhere on the strip and not just on the text.
    kit::Response row = kit::detail::allocate({kit::detail::available_width(), 24.0f}, kit::detail::Sense::Click);
    kit::current().note(label, row.rect);
    ImDrawList& dl = kit::painter();
    if (row.hovered) kit::detail::fill(dl, row.rect, 3.0f, kit::veil(13));
    const float cy = row.rect.center()[1];
    const float lw = kit::detail::paint_left_centred(dl, kit::Family::Proportional, 11, {row.rect.min_x + 6.0f, cy},
                                                     kit::ink::caption, label);
    // The name starts after the measured label and gets the width left before a 6-point margin. In
    // a row 200 wide with a label of 40 and a spacing of 8, it starts at 6 + 40 + 8 = 54 and may
    // take 200 - 6 - 54 = 140.
    const float left = row.rect.min_x + 6.0f + lw + ImGui::GetStyle().ItemSpacing.x;
    const kit::Fitted fitted = kit::fit_line(kit::Family::Proportional, 12, name, row.rect.max_x - 6.0f - left);
    kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {left, cy}, kit::ink::bright, fitted.text);
    // The painted name may be shortened to fit, so the hover text carries the whole of it.
    row.hover_text(name);
    if (row.clicked) inspect_request = node;
  }
  ImGui::PopStyleVar();
}

// `start` counts from zero and the caption from one: a start of 25 with 25 items out of 60 reads
// "26–50 of 60". With no neighbours at all it reads "0–0 of 0" instead of starting at 1.
std::string neighbours_caption(const NeighbourPage& page) {
  const std::uint64_t first = page.total >= 1 ? page.start + 1 : page.start;
  const std::uint64_t last = page.start + page.items.size();
  return std::to_string(first) + "–" + std::to_string(last) + " of " + display::count(page.total);
}

// Moves `start` by whole pages of 25 and draws no rows itself. A button is disabled where its step
// would leave the list.
void neighbours_pager(std::uint64_t& start, std::uint64_t total) {
  ImGui::BeginDisabled(start == 0);
  if (kit::button({"Previous", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, kit::IconKind::ChevronLeft}).clicked) {
    // The value is unsigned, so a start below one page goes to 0; a plain subtraction from 10
    // would wrap round to a huge number.
    start = start < kNeighbourPage ? 0 : start - kNeighbourPage;
  }
  ImGui::EndDisabled();
  const kit::Button next{"Next", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, kit::IconKind::ChevronRight};
  // The width is worked out before the button is drawn, because the cursor has to be placed for
  // right alignment first.
  const float w =
      kit::button_width(next.size, kit::text_size(kit::Family::Proportional, 11, next.label).x, true);
  ImGui::SameLine();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // Next moves to the right edge when there is room. In a narrow pane it stays where SameLine put
  // it, so it can't be drawn over Previous.
  if (right - w > ImGui::GetCursorScreenPos().x) ImGui::SetCursorScreenPos({right - w, ImGui::GetCursorScreenPos().y});
  // Next needs at least one item beyond this page: with a total of 50, a start of 25 gives 50 < 50
  // and disables it. The sum avoids `total - kNeighbourPage`, which would wrap for totals below
  // 25.
  ImGui::BeginDisabled(!(start + kNeighbourPage < total));
  if (kit::button(next).clicked) start += kNeighbourPage;
  ImGui::EndDisabled();
}

// The rows come from `page` as the caller built it. A changed direction or page start therefore
// does not alter the rows drawn in this call, and the caller must fetch a new page for it.
void neighbours_section(bool directed, analysis::view::NeighbourDirection& direction, std::uint64_t& page_start,
                        const NeighbourPage& page, const std::function<std::string(std::uint32_t)>& name_of,
                        const std::function<std::string(std::uint32_t)>& edge_id_of,
                        std::optional<std::uint32_t>& inspect_request) {
  using analysis::view::NeighbourDirection;
  const std::array<kit::SegmentOption<NeighbourDirection>, 2> directions{
      {{"Outgoing", NeighbourDirection::Out, ""}, {"Incoming", NeighbourDirection::In, ""}}};
  // An undirected node has one neighbourhood: no side to choose, and no arrow on its rows.
  if (directed && kit::segmented(direction, directions).changed) page_start = 0;
  kit::muted(neighbours_caption(page));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  for (const NeighbourItem& item : page.items) {
    const std::string name = name_of(item.node);
    kit::Response row = kit::detail::allocate({kit::detail::available_width(), 24.0f}, kit::detail::Sense::Click);
    kit::current().note(name, row.rect);
    ImDrawList& dl = kit::painter();
    if (row.hovered) kit::detail::fill(dl, row.rect, 3.0f, kit::veil(13));
    const float cy = row.rect.center()[1];
    float left = row.rect.min_x + 6.0f;
    if (directed) {
      // The arrow's measured width and a gap push the name to the right. On an undirected dataset
      // the name starts at the 6-point margin instead.
      left += kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {left, cy}, kit::ink::caption,
                                              item.outgoing ? "→" : "←") +
              ImGui::GetStyle().ItemSpacing.x;
    }
    const kit::Fitted fitted = kit::fit_line(kit::Family::Proportional, 12, name, row.rect.max_x - 6.0f - left);
    kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {left, cy}, kit::ink::bright, fitted.text);
    row.hover_text(name + "\nedge " + edge_id_of(item.edge));
    if (row.clicked) inspect_request = item.node;
  }
  ImGui::PopStyleVar();
  ImGui::Dummy({0.0f, 6.0f});
  neighbours_pager(page_start, page.total);
}

// The optional facts drop their rows when unset, so a missing count is not mistaken for zero.
void group_section(const GroupFacts& f) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  kit::value_row("Members", display::count(f.members));
  if (f.shown_by_filter) kit::value_row("Shown by filter", display::count(*f.shown_by_filter));
  kit::value_row("Depth", std::to_string(f.depth));
  if (f.edges) {
    kit::value_row("Internal edges", display::count(f.edges->internal));
    if (f.edges->directed) {
      kit::value_row("To other groups", display::count(f.edges->to_others));
      kit::value_row("From other groups", display::count(f.edges->from_others));
    } else {
      // The two sides are added into one row: 3 to others and 4 from others show as 7.
      kit::value_row("Edges to other groups", display::count(f.edges->to_others + f.edges->from_others));
    }
  }
  if (f.dominant_share) {
    // NaN gets its own text instead of going through the number formatter. A share of 0.437
    // becomes 43.7 and shows as "44%".
    kit::value_row("Dominant category share",
                   std::isnan(*f.dominant_share) ? std::string("NaN%") : format::fixed(*f.dominant_share * 100.0, 0) + "%");
  }
  ImGui::PopStyleVar();
}

// Takes the first 12 members as they come and does not sort, so the caller must pass them with the
// highest degrees first. `zoom_request` is set on a click and not reset here, so the caller clears
// it once it has acted.
void group_members_section(std::span<const std::uint32_t> members,
                           const std::function<std::string(std::uint32_t)>& name_of,
                           std::optional<std::uint32_t>& inspect_request, bool& zoom_request) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  for (std::size_t i = 0; i < members.size() && i < 12; ++i) {
    const std::string name = name_of(members[i]);
    const kit::Response row = kit::detail::allocate({kit::detail::available_width(), 24.0f}, kit::detail::Sense::Click);
    kit::current().note(name, row.rect);
    ImDrawList& dl = kit::painter();
    if (row.hovered) kit::detail::fill(dl, row.rect, 3.0f, kit::veil(13));
    // Leaves 6 points free on both sides, which makes the 12 taken from the width.
    const kit::Fitted fitted = kit::fit_line(kit::Family::Proportional, 12, name, row.rect.width() - 12.0f);
    kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {row.rect.min_x + 6.0f, row.rect.center()[1]},
                                    kit::ink::bright, fitted.text);
    if (row.clicked) inspect_request = members[i];
  }
  ImGui::PopStyleVar();
  ImGui::Dummy({0.0f, 8.0f});
  if (kit::button({"Zoom into group", kit::ButtonSize::Regular, true, kit::ButtonKind::Secondary, kit::IconKind::FrameCorners})
          .clicked) {
    zoom_request = true;
  }
}

// Fits a square of `side` layout units into the shorter side of the viewport with a tenth to
// spare. A viewport of 800 by 600 and a side of 1200 give 600 / 1200 × 0.9 = 0.45. `side` must be
// above zero.
double group_zoom(float viewport_width, float viewport_height, float side) {
  return static_cast<double>(std::min(viewport_width, viewport_height)) / static_cast<double>(side) * 0.9;
}

double member_zoom(double current, float viewport_width, double extent) {
  // With a width of 1200, an extent of 100000 gives 1200 / 200 = 6. An extent of 5000 would give
  // 10 units, so the floor of 30 applies and the target is 40. The floor also keeps the divisor
  // above zero for a layout of a single point.
  const double target = static_cast<double>(viewport_width) / std::max(0.002 * extent, 30.0);
  // std::max returns its first argument when a NaN is compared, so a NaN extent passes the floor
  // of 30 and ends up here, where the current zoom is kept.
  if (std::isnan(target)) return current;
  return std::max(current, target);
}

namespace {

// Equal columns of buttons side by side.
template <std::size_t N>
void button_columns(const std::array<std::pair<const char*, const char*>, N>& buttons, std::size_t count,
                    const std::function<void(std::size_t)>& on_click) {
  // The gaps come off the width before it is shared: 316 points with a spacing of 8 and three
  // buttons give (316 - 16) / 3 = 100 each. `count` must be at least 1 and no more than N.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float w = (ImGui::GetContentRegionAvail().x - static_cast<float>(count - 1) * spacing) / static_cast<float>(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::PushItemWidth(w);
    // The child IDs are just "1", "2" and so on, hashed with the ID stack. A second row in the
    // same window therefore needs a PushID of its own around the call, or its children would share
    // IDs with the first row's.
    ImGui::BeginChild(ImGui::GetID(std::to_string(i + 1).c_str()), {w, 20.0f}, false, ImGuiWindowFlags_NoScrollbar);
    const kit::Response r = kit::button({buttons[i].first, kit::ButtonSize::Compact, true, kit::ButtonKind::Secondary, {}});
    kit::current().note(buttons[i].first, r.rect);
    r.hover_text(buttons[i].second);
    if (r.clicked) on_click(i);
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
  }
}

}  // namespace

// `path_target` is the text field's buffer, so the caller keeps it from frame to frame. A click
// fills `request` and runs nothing here; without one `request` stays untouched.
void explore_section(bool directed, std::string& path_target, const std::optional<std::string>& answer,
                     std::optional<ExploreRequest>& request) {
  using K = ExploreRequest::Kind;
  kit::field_label("Flow (personalised PageRank)");
  const std::array<std::pair<const char*, const char*>, 2> flows{
      {{"Where it flows", "personalised PageRank from this node along edges"},
       {"What feeds it", "personalised PageRank from this node against edges"}}};
  ImGui::PushID("flow");
  // An undirected dataset gets just the first button, which asks for "forward", as edges without a
  // direction give no second flow.
  button_columns(flows, directed ? 2 : 1, [&](std::size_t i) {
    request = ExploreRequest{K::Flow, i == 0 ? "forward" : "reverse", script::Direction::Out, 0, {}};
  });
  ImGui::PopID();
  kit::field_label("Neighbourhood");
  constexpr const char* kHopsHelp = "every node within the hops (up to 20 000)";
  const std::array<std::pair<const char*, const char*>, 3> hoods{
      {{"Out 1-hop", kHopsHelp}, {"In 1-hop", kHopsHelp}, {"Both 2-hop", kHopsHelp}}};
  // An undirected edge has no out or in side: its node has one neighbourhood, one or two hops
  // deep, and one degree-of-interest focus.
  const std::array<std::pair<const char*, const char*>, 2> undirected_hoods{{{"1-hop", kHopsHelp}, {"2-hop", kHopsHelp}}};
  // The Out, In and Both buttons of the two rows below, in order.
  constexpr script::Direction kDirections[] = {script::Direction::Out, script::Direction::In, script::Direction::Both};
  ImGui::PushID("hops");
  if (directed) {
    // The buttons stand in the order of kDirections, so the index picks the direction. Index 2 is
    // Both and asks for two hops, the others for one. Reordering the buttons means reordering that
    // array too.
    button_columns(hoods, 3, [&](std::size_t i) {
      request = ExploreRequest{K::Hops, {}, kDirections[i], i == 2 ? 2u : 1u, {}};
    });
  } else {
    button_columns(undirected_hoods, 2, [&](std::size_t i) {
      request = ExploreRequest{K::Hops, {}, script::Direction::Both, i == 1 ? 2u : 1u, {}};
    });
  }
  ImGui::PopID();
  kit::field_label("Degree-of-interest focus");
  constexpr const char* kDoiHelp =
      "the 300 most interesting nodes within 2 hops (PageRank or degree, node-set members first, nearer first); click "
      "a +k badge to show more";
  const std::array<std::pair<const char*, const char*>, 3> dois{{{"Out", kDoiHelp}, {"In", kDoiHelp}, {"Both", kDoiHelp}}};
  const std::array<std::pair<const char*, const char*>, 1> undirected_dois{{{"Within 2 hops", kDoiHelp}}};
  ImGui::PushID("doi");
  if (directed)
    button_columns(dois, 3, [&](std::size_t i) { request = ExploreRequest{K::Interest, {}, kDirections[i], 2, {}}; });
  else
    button_columns(undirected_dois, 1, [&](std::size_t) {
      request = ExploreRequest{K::Interest, {}, script::Direction::Both, 2, {}};
    });
  ImGui::PopID();
  kit::field_label("Shortest path to");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, ImGui::GetStyle().ItemSpacing.y));
  // Keeps 52 points free for the gap and the Find button. The lower limit of 1 holds the width
  // above zero in a pane narrower than that.
  kit::text_input(path_target, "node ID", std::max(1.0f, ImGui::GetContentRegionAvail().x - 52.0f));
  // Must stay right after the text field, as ImGui answers for the last item drawn. Both tests are
  // needed: leaving the field by a click elsewhere is no search, and neither is Enter pressed
  // outside it.
  const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  ImGui::SameLine();
  if (kit::button({"Find", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}}).clicked || entered) {
    // The target is copied, so the field keeps its text after the search.
    request = ExploreRequest{K::Path, {}, script::Direction::Out, 0, path_target};
  }
  ImGui::PopStyleVar();
  if (answer) kit::caption(*answer);
}

// Gives nothing without a view, without a path, or when the last path began at another node, so a
// caption does not carry over to the next node inspected.
std::optional<std::string> path_answer(const workbench::window::ViewArea& state, std::uint32_t node) {
  namespace ws = workbench::state;
  if (!state.view) return std::nullopt;
  const std::optional<workbench::window::PathResult>& path = workbench::window::view_selection(*state.view).last_path;
  if (!path || path->from != node) return std::nullopt;
  const auto& p = *path;
  const std::string target =
      store::ids::id_text(store::ids::id_at(workbench::window::view_dataset(*state.view).dataset->node_id_column, p.to));
  // Tested before the missing path, because a search that ran out of budget has not shown that no
  // path exists.
  if (p.budget_visited) {
    return "Not found within budget (" + display::count(*p.budget_visited) + " visited); a path may exist.";
  }
  const bool directed = workbench::window::view_dataset(*state.view).dataset->directed();
  if (!p.nodes) return (directed ? "No directed path to " : "No path to ") + target + ".";
  // A path of 4 nodes has 3 hops. An empty list counts as 0, since subtracting 1 from an unsigned
  // 0 would wrap.
  const std::uint64_t hops = p.nodes->empty() ? 0 : p.nodes->size() - 1;
  return (directed ? "Directed path to " : "Path to ") + target + " with " + std::to_string(hops) + " hops (highlighted).";
}

// Does nothing without an open view. The commands go through apply_or_notify, and the results of
// the calls matter here just for Flow, which has a follow-up step.
void run_explore(workbench::state::WindowState& state, std::uint32_t node, const ExploreRequest& r) {
  namespace ws = workbench::state;
  const workbench::window::ViewArea& va = ws::view_area(state);
  workbench::window::AgentArea& aa = ws::agent_area(state);
  if (!va.view) return;
  const script::Direction dir = r.direction;
  const store::dataset::Dataset& ds = *workbench::window::view_dataset(*va.view).dataset;
  // The ID text is built on demand, as the Flow case makes its own and has no use for this one.
  const auto node_id = [&] { return store::ids::node_id_text(ds, node); };
  switch (r.kind) {
    case ExploreRequest::Kind::Flow: {
      const std::string id = store::ids::id_text(store::ids::id_at(ds.node_id_column, node));
      // The result name depends on the direction alone, "ppr_forward" or "ppr_reverse", whichever
      // node the run starts from.
      std::string name = "ppr_" + r.flow_direction;
      const script::cmd::Analyze run{"ppr", {{"seeds", id}, {"direction", r.flow_direction}, {"name", name}}};
      // The tick colours the view by the result once it is stored.
      if (ws::apply_or_notify(state, run)) aa.pending_color_source = std::move(name);
      break;
    }
    case ExploreRequest::Kind::Hops:
      ws::apply_or_notify(state, script::cmd::Focus{dir, r.hops, node_id(), node});
      break;
    case ExploreRequest::Kind::Interest:
      // The 2 hops and 300 nodes are fixed and agree with the button's help text; `r.hops` is not
      // read here.
      ws::apply_or_notify(state, script::cmd::Doi{dir, 2, 300, node_id(), node});
      break;
    case ExploreRequest::Kind::Path:
      ws::apply_or_notify(state, script::cmd::Path{node_id(), r.path_target, node});
      break;
  }
}

// Passes `edges` as true to read from the edge table. A PropertyRows that last held a node is
// therefore read again, even at the same index.
void edge_properties_section(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::uint32_t edge,
                             inspect::PropertyRows& shown, const budget::SharedBudget& memory) {
  read_properties(shown, dataset, true, edge, memory);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  property_rows(shown, false, true);
  ImGui::PopStyleVar();
}

}  // namespace zorva::app::ui
