/*
 * Draws the bottom panel, which holds the node or search result table and the timeline, and writes
 * the view's state as text lines. bottom_panel_body wraps the drawing to collect hit boxes,
 * bottom_panel_tabs picks the tab, and table_tab has a clipper choose the rows that
 * node_table_rows draws. Row texts and column widths live in the RowCache between frames: a row is
 * read when it is first needed, and a width measured in one frame shapes the next. A clicked row
 * is remembered while drawing and passed to show_node once the table is closed.
 */
#include "inspect/table.h"

#include "kit/text.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "inspect/nodes.h"
#include "inspect/sections.h"
#include "inspect/timeline.h"
#include "kit/frames.h"
#include "kit/kit.h"
#include "panels/analyses.h"
#include "ui/camera.h"
#include "ui/format.h"
#include "ui/window_ui.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/store/props.h"
#include "zorva/store/semantics.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::inspect {

namespace ws = workbench::state;

// Takes the first kTableColumns node properties in the order of their fields. RowCache reads by
// the length of this list, so the cells line up with these headers as long as both start at the
// first field.
std::vector<std::string> table_columns(const store::dataset::Dataset& ds) {
  std::vector<std::string> out;
  for (const auto& f : ds.node_props.fields) {
    if (out.size() == kTableColumns) break;
    out.push_back(f.name);
  }
  return out;
}

// Shortens on a character boundary, so a UTF-8 sequence is not split. If a two-byte character
// starts at byte 39, byte 40 is its second half, so the cut moves back to 39 and the character is
// dropped whole.
std::string cell_text(std::string_view text) {
  if (text.size() <= kCellBytes) return text::readable(text);
  std::size_t cut = kCellBytes;
  // Back to the start of the character that byte 40 falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return text::readable(text.substr(0, cut)) + "…";
}

// No matches is taken as no search, and the caption counts the nodes instead. Three matches in two
// columns read "3 matches in name, city".
std::string table_caption(std::uint64_t nodes, std::size_t matches, std::span<const std::string> matched_columns) {
  if (matches == 0) return display::count(nodes) + (nodes == 1 ? " row" : " rows");
  std::string columns;
  for (const std::string& c : matched_columns) columns += (columns.empty() ? "" : ", ") + c;
  return display::count(matches) + (matches == 1 ? " match in " : " matches in ") + columns;
}

// Returns a reference into the cache. A later call can clear the map, so use the row before asking
// for another one. `memory` is called just when a row has to be read.
const TableRow& RowCache::row(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::uint32_t node,
                              std::size_t columns, const std::function<budget::SharedBudget()>& memory) {
  // The cache is emptied as a whole, and a full one is emptied even if the row asked for is in it.
  // The column count belongs to the key because the cached cells were read for that many columns.
  if (dataset_.lock() != dataset || columns_ != columns || rows_.size() >= kCapacity) {
    rows_.clear();
    dataset_ = dataset;
    columns_ = columns;
  }
  const auto found = rows_.find(node);
  if (found != rows_.end()) return found->second;
  ++reads_;
  const store::dataset::Dataset& ds = *dataset;
  TableRow r;
  r.id = text::readable(store::ids::id_text(store::ids::id_at(ds.node_id_column, node)));
  r.out = store::dataset::degree(ds, store::dataset::DegreeKind::Out, node);
  r.in = store::dataset::degree(ds, store::dataset::DegreeKind::In, node);
  // Read no longer than a cell shows: the cache keeps thousands of rows.
  if (auto values = store::props::row_values(ds.node_props, node, kCellBytes, columns,
                                                    {memory(), "the table's row"})) {
    // Set before the cells are filled, so a dataset without properties yields an empty list. An
    // unset `cells` means that the read failed.
    r.cells.emplace();
    // Shown in their units: timestamps as dates, floats in the display form.
    for (std::size_t i = 0; i < values->size() && i < columns; ++i) {
      auto& text = (*values)[i].second;
      // A null stays unset here and gets its mark when it is drawn.
      if (text && i < ds.node_props.fields.size()) text = display::stored_value(ds.node_props.fields[i].type, *text);
      r.cells->push_back(std::move(text));
    }
  } else {
    // The failed row is cached as well, so its message shows without another read on each frame.
    r.error = values.error().text();
  }
  return rows_.emplace(node, std::move(r)).first->second;
}

std::vector<float>& RowCache::widths(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::size_t columns) {
  // The weak pointer tells a new dataset from one that took a freed one's address.
  if (widths_dataset_.lock() != dataset || widths_.size() != columns) {
    widths_dataset_ = dataset;
    // Widths start again from zero, as drawing can widen a column but not narrow it, and one
    // dataset's wide values would otherwise stay with the next.
    widths_.assign(columns, 0.0f);
  }
  return widths_;
}

namespace {

void grey_text(std::string_view text, kit::Rgba ink) {
  ImGui::PushStyleColor(ImGuiCol_Text, kit::color(ink));
  kit::plain(text);
  ImGui::PopStyleColor();
}

}  // namespace

// The arrays are static, so the returned span outlives the call. Its size, 4 or 3, is also the
// index of the first property column, which the header, the rows and the widths rely on alike.
std::span<const std::string_view> fixed_headers(bool directed) {
  static constexpr std::string_view kDirected[] = {"row", "id", "out", "in"};
  static constexpr std::string_view kUndirected[] = {"row", "id", "degree"};
  if (directed) return kDirected;
  return kUndirected;
}

// Maps a table column to its title. On a directed dataset with the properties "name" and "age",
// column 5 is 5 - 4 = 1, so "age", and column 6 gives an empty text. The view can point into
// `columns`, which must outlive it.
std::string_view header_text(std::span<const std::string> columns, std::size_t i, bool directed) {
  const auto fixed = fixed_headers(directed);
  if (i < fixed.size()) return fixed[i];
  return i - fixed.size() < columns.size() ? std::string_view(columns[i - fixed.size()]) : std::string_view();
}

// Draws the fixed titles and then the properties, the same order in which node_table_rows fills
// its cells.
void node_table_header(std::span<const std::string> columns, bool directed) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  const auto cell = [](std::string_view text) {
    ImGui::TableNextColumn();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Notes the width open to the column as a strip one point high. It is taken before the label
    // is drawn, because drawing moves the cursor.
    kit::current().note("column " + std::string(text),
                        {at.x, at.y, at.x + ImGui::GetContentRegionAvail().x, at.y + 1.0f});
    const kit::Rect whole = kit::label({std::string(text), kit::Family::Proportional, 11, kit::ink::caption}).rect;
    kit::current().note(text, whole);
    // The part of the header the column and the scrolled view leave visible.
    const ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 lo = dl.GetClipRectMin(), hi = dl.GetClipRectMax();
    // Cuts the label's box to the clip rectangle. A label from 10 to 60 under a clip from 30 to
    // 100 is noted as 30 to 60, and one scrolled right out of view shrinks to no width at the
    // edge.
    const auto clamp = [&](ImVec2 p) { return ImVec2(std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)); };
    const kit::Rect shown = kit::rect_of(clamp(kit::top_left(whole)), clamp(kit::bottom_right(whole)));
    kit::current().note("header " + std::string(text), shown);
  };
  for (const std::string_view h : fixed_headers(directed)) cell(h);
  for (const std::string& c : columns) cell(c);
}

// Draws the rows from `first` up to but not including `end`. With `results_shown` these are
// positions in `results`, so `end` must not pass its size; otherwise the position is the node
// itself. `clicked` is written on a click and left alone without one.
void node_table_rows(std::uint64_t first, std::uint64_t end, std::span<const std::string> columns, bool results_shown,
                     const std::shared_ptr<const store::dataset::Dataset>& dataset,
                     std::optional<std::uint32_t> selected, std::span<const std::uint32_t> results, RowCache& cache,
                     std::optional<std::uint32_t>& clicked, std::vector<float>& widths,
                     const budget::SharedBudget& memory) {
  // Each cell widens its column for the frames to come; a column never narrows, so the
  // table does not shift as rows scroll by.
  const auto widen = [&](std::size_t column, float width) {
    width = std::ceil(width);  // whole points: a column's edge never cuts its last pixel
    // Columns without an entry in `widths` are ignored, and an equal width changes nothing, so
    // settled columns stop asking for more frames.
    if (column >= widths.size() || width <= widths[column]) return;
    widths[column] = width;
    kit::current().request_frame_while_settling();  // drawn at the new width next frame
  };
  // Measures the last item drawn, so it has to follow the cell's text before another item is
  // drawn.
  const auto grow = [&](std::size_t column) { widen(column, ImGui::GetItemRectSize().x); };
  // The window's narrowed budget, else the memory free, looked up at the first row read anew.
  budget::SharedBudget reads;
  const std::function<budget::SharedBudget()> reads_budget = [&] {
    if (!reads) reads = budget::MemoryBudget::given_or_available(memory);
    return reads;
  };
  for (std::uint64_t r = first; r < end; ++r) {
    const std::uint32_t node = results_shown ? results[r] : static_cast<std::uint32_t>(r);
    // Looked up by node and not by position, so a row read for the full list serves the search
    // results too.
    const TableRow& row = cache.row(dataset, node, columns.size(), reads_budget);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 18.0f);
    ImGui::TableNextColumn();
    // Identities follow the node, not the row's place on screen.
    ImGui::PushID(static_cast<int>(node));
    // An unset `selected` equals no node, so nothing is highlighted then.
    const bool is_selected = selected == node;
    const std::string index = std::to_string(node);
    ImGui::PushStyleColor(ImGuiCol_Text, kit::color(is_selected ? kit::ink::bright : kit::ink::caption));
    // The row number's selectable spans the row, so a click on any cell selects it.
    if (kit::stock_selectable(index, is_selected, ImGuiSelectableFlags_SpanAllColumns))
      clicked = node;
    ImGui::PopStyleColor();
    // Measured from the text, as the selectable spans all columns and its item would give the
    // width of the whole row.
    widen(0, ImGui::CalcTextSize(index.c_str()).x);
    kit::current().note("row " + index, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::PopID();
    ImGui::TableNextColumn();
    kit::plain(row.id);
    grow(1);
    ImGui::TableNextColumn();
    grey_text(std::to_string(row.out), kit::ink::dim);
    grow(2);
    // An undirected dataset's one degree is in both counts; it is shown once.
    const bool directed = dataset->directed();
    if (directed) {
      ImGui::TableNextColumn();
      grey_text(std::to_string(row.in), kit::ink::dim);
      grow(3);
    }
    if (!row.cells) {
      // Not widened by it: the row's message would stretch the first property's column.
      ImGui::TableNextColumn();
      grey_text("can't read this row: " + row.error, kit::ink::caption);
      // The remaining property cells of this row stay empty; the next TableNextRow starts afresh
      // at the first column.
      continue;
    }
    // Property cells start after the fixed columns, at 4 on a directed dataset and 3 otherwise.
    std::size_t column = fixed_headers(directed).size();
    for (const auto& cell : *row.cells) {
      ImGui::TableNextColumn();
      if (cell) {
        const std::string shown = cell_text(*cell);
        kit::plain(shown);
        kit::current().note(shown, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      } else {
        grey_text("∅", kit::ink::caption);
      }
      // The column moves on for nulls as well, which keeps the widths matched to the cells.
      grow(column++);
    }
  }
}

namespace {

// Needs an open view, which bottom_panel_tabs has checked before calling it.
void table_tab(ws::WindowState& s, RowCache& cache) {
  const workbench::window::OpenView& v = *ws::view_area(s).view;
  const bool results_shown = !v.search_hits.empty();
  const std::vector<std::string> columns = table_columns(*v.dataset);
  // The rows are the search hits when there are some, and otherwise all nodes of the dataset.
  const std::uint64_t rows = results_shown ? v.search_hits.size() : v.dataset->node_count();
  std::optional<std::uint32_t> selected;
  if (v.selection)
    if (const auto* n = std::get_if<workbench::window::selection::Node>(&*v.selection)) selected = n->node;
  std::optional<std::uint32_t> clicked;
  // Columns keep the width of their header and sampled values, and the table scrolls
  // sideways rather than squeezing them.
  constexpr ImGuiTableFlags kFlags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  const bool directed = v.dataset->directed();
  const std::size_t fixed = fixed_headers(directed).size();
  std::vector<float>& widths = cache.widths(v.dataset, fixed + columns.size());
  // The header text sets a lower limit for its column, so a title is not cut when the values below
  // it are short.
  for (std::size_t i = 0; i < widths.size(); ++i)
    widths[i] =
        std::max(widths[i], std::ceil(kit::text_size(kit::Family::Proportional, 11, header_text(columns, i, directed)).x));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9.0f, 2.0f));
  const ImVec2 outer{0.0f, std::max(ImGui::GetContentRegionAvail().y, 40.0f)};
  if (ImGui::BeginTable("tbl", static_cast<int>(fixed + columns.size()), kFlags, outer)) {
    // The columns get no names here, because node_table_header draws the titles itself.
    for (std::size_t i = 0; i < widths.size(); ++i)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, widths[i]);
    // Keeps the header row in place while the rows scroll. ImGui wants this set before the first
    // row is begun.
    ImGui::TableSetupScrollFreeze(0, 1);
    node_table_header(columns, directed);
    // Only the rows in view (and one more) are built.
    ImGuiListClipper clipper;
    // The clipper counts in int, so the number of rows is held below its limit of 2147483647. With
    // the row height given, it need not draw a first row to measure it.
    clipper.Begin(static_cast<int>(std::min<std::uint64_t>(rows, 2'000'000'000u)), 22.0f);
    // Step can hand out more than one range per frame, so the rows are drawn inside the loop.
    while (clipper.Step()) {
      const auto first = static_cast<std::uint64_t>(clipper.DisplayStart);
      const auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(clipper.DisplayEnd), rows);
      node_table_rows(first, end, columns, results_shown, v.dataset, selected, v.search_hits, cache, clicked, widths,
                      ws::jobs_area(s).memory);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // Done after the table is closed, because show_node applies commands to the window state that
  // `v` and its search hits belong to.
  if (clicked) show_node(s, *clicked);
}

}  // namespace

namespace {

// The labelled widgets `draw` makes, kept as the window's hit boxes (the state dump lists
// them, so tests driving the window find them). Tests of the panes bring their own probe.
void noting_hit_boxes(ui::WindowUi& u, const std::function<void()>& draw) {
  kit::Kit& kit = kit::current();
  std::vector<std::pair<std::string, kit::Rect>> own;
  // A probe already collecting (the window's, for its state dump) keeps collecting.
  auto* probe = kit.probe != nullptr ? kit.probe : &own;
  // Boxes noted before this call belong to other drawing, so the copy below starts at this
  // position.
  const std::size_t from = probe->size();
  kit.probe = probe;
  draw();
  // `own` ends with this call, so the global probe must not keep pointing at it.
  if (probe == &own) kit.probe = nullptr;
  for (std::size_t i = from; i < probe->size(); ++i) {
    const auto& [label, r] = (*probe)[i];
    // Boxes are stored by label, so when a label comes up twice the later box replaces the earlier
    // one.
    u.hit_boxes[label] = {r.min_x, r.min_y, r.max_x, r.max_y};
  }
}

void bottom_panel_tabs(ws::WindowState& s, ui::WindowUi& u, RowCache& cache) {
  const workbench::window::ViewArea& va = ws::view_area(s);
  if (!va.view) {
    // Without a view the choice falls back to the table, so the next view opened starts there.
    u.timeline_tab = false;
    return;
  }
  const workbench::window::OpenView& v = *va.view;
  const auto* histogram = v.time_histogram.get();
  // A view without a histogram has no timeline to draw, so a flag left from another view is
  // dropped before it picks the tab.
  if (!histogram) u.timeline_tab = false;
  const bool results_shown = !v.search_hits.empty();
  std::vector<ui::BottomPanelView> views{{0, results_shown ? "Search results" : "Nodes"}};
  if (histogram) views.push_back({1, "Timeline"});
  std::uint8_t tab = u.timeline_tab ? 1 : 0;
  std::string hint;
  if (tab == 1) {
    std::optional<std::string_view> semantics;
    // The time semantics are optional in the manifest, and without them the caption gets none.
    if (const auto& time = v.dataset->manifest.edge_semantics.time)
      semantics = store::semantics::describe(json::Tag<store::semantics::TimeSemantics>{}).debug_name(time->semantics);
    hint = timeline_caption(histogram->width_us, semantics);
  } else {
    hint = table_caption(v.dataset->node_count(), v.search_hits.size(), v.search_matches);
  }
  bool clear = false;
  // The search part goes with the table alone; on the timeline tab it is left out and `clear`
  // stays false.
  const std::optional<ui::SearchPart> search =
      tab == 0 ? std::optional(ui::SearchPart{results_shown, &clear}) : std::nullopt;
  // The flag changes before the body is chosen below, so a click on a tab shows its content in the
  // same frame.
  if (ui::bottom_panel(tab, views, hint, search).changed) u.timeline_tab = tab == 1;
  // Applied after the bar is drawn. table_tab reads the hits from the view again and does not take
  // `results_shown` from here, so it follows whatever the command left.
  if (clear) ws::apply_or_notify(s, script::cmd::Clear{script::ClearTarget::Search});
  if (u.timeline_tab)
    timeline_body(s);
  else
    table_tab(s, cache);
}

}  // namespace

void bottom_panel_body(ws::WindowState& s, ui::WindowUi& u, RowCache& cache) {
  noting_hit_boxes(u, [&] { bottom_panel_tabs(s, u, cache); });
}

// Gives label and value pairs in a fixed order, or none without a view.
std::vector<std::pair<std::string, std::string>> dump_lines(const workbench::window::ViewArea& s, const ui::WindowUi& u) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!s.view) return out;
  const workbench::window::OpenView& v = *s.view;
  std::string inspected = "nothing";
  if (v.selection) {
    if (const auto* n = std::get_if<workbench::window::selection::Node>(&*v.selection))
      inspected = node_display_name(s, n->node);
    else if (const auto* e = std::get_if<workbench::window::selection::Edge>(&*v.selection))
      inspected = "Edge " + store::ids::edge_id_text(*v.dataset, e->edge);
    else
      inspected = "Overview group";
  }
  out.emplace_back("inspected", inspected);
  out.emplace_back("search hits", std::to_string(v.search_hits.size()));
  // Chooses between hits and nodes as table_tab does, so the line agrees with the table's row
  // count.
  out.emplace_back("table rows", std::to_string(v.search_hits.empty() ? v.dataset->node_count() : v.search_hits.size()));
  out.emplace_back("bottom tab", u.timeline_tab ? "timeline" : "table");
  // An unset window reads "none"; a set one gives its two bounds with a space between them.
  const auto span = [](const std::optional<render::style::TimeWindow>& w) {
    return w ? std::to_string(w->first) + " " + std::to_string(w->second) : std::string("none");
  };
  out.emplace_back("time window", span(v.edges.window));
  out.emplace_back("time baseline", span(v.edges.baseline));
  // Only once a packet is in: a click can pick nothing before that.
  if (v.packet && v.positions && v.positions->positions && !v.positions->positions->empty()) {
    const auto& p = (*v.positions->positions)[0];
    // The origin comes from the canvas rectangle of the window's UI, the size and scale from the
    // view area, so the point lands where the canvas shows it.
    const ui::CanvasFrame frame{{u.canvas_rect.min_x, u.canvas_rect.min_y}, s.canvas_size, s.pixels_per_point};
    const auto at = ui::world_to_screen(frame, v.camera, {p[0], p[1]});
    // Far off screen at a deep zoom the point leaves the range of an int.
    const auto pixel = [](float x) { return std::to_string(std::isnan(x) ? 0LL : static_cast<long long>(std::clamp(x, -1e9f, 1e9f))); };
    // The coordinates are cut toward zero, so 12.9 is written as 12, and NaN is written as 0.
    out.emplace_back("node 0 at", pixel(at[0]) + " " + pixel(at[1]));
  }
  return out;
}

}  // namespace zorva::app::inspect
