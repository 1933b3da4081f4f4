/*
 * Draws the comparison of the open version with an earlier one as ImGui tables, from a diff that
 * is already finished. The text builders turn diff records into strings without touching ImGui,
 * the row functions put those strings into a table that the caller has begun, and the view at the
 * end opens the sections and tables around them. Clicks on node IDs are gathered in one optional
 * while the lists are drawn and acted on once, after the last widget. Stopping the comparison goes
 * through a script command, as a change of the window's state.
 */
#include "shell/comparison.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "inspect/nodes.h"
#include "kit/kit.h"
#include "kit/options.h"
#include "views/views.h"
#include "zorva/analysis/diff.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace diff = analysis::diff;

namespace {

constexpr std::size_t kListed = 15;

// One striped grid row of texts: the first as a label, the rest as captions.
void text_row(const std::vector<std::string>& cells, bool first_is_label) {
  // Needs an open table with at least as many columns as there are cells, since each cell moves on
  // one column and a surplus one would wrap into a new row.
  ImGui::TableNextRow();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    ImGui::TableNextColumn();
    if (i == 0 && first_is_label)
      kit::label({cells[i], kit::Family::Proportional, 12, kit::ink::bright});
    else
      kit::caption(cells[i]);
  }
}

// The view uses just the two ends of this scale for its legend: 0 for what existed before and 1
// for what is new.
kit::Rgba diverging(float t) {
  const auto c = render::style::unpack_rgba(render::style::diverging_color(t));
  return kit::from_unit(c[0], c[1], c[2]);
}

}  // namespace

std::string delta_z_text(double z) { return fmt::format("\u0394z {:+.2f}", z); }

std::string in_degree_text(std::uint64_t before, std::uint64_t now) { return fmt::format("in {} \u2192 {}", before, now); }

std::string contingency_title(double nmi) { return fmt::format("Leiden communities across versions (NMI {:.3f})", nmi); }

// The counts lie in one flat array, row by row, with a "rest" column after the newer communities
// and a "rest" row after the older ones. With one older and two newer communities the width is 3,
// so the "rest" row starts at index 3 and its last cell is index 5.
std::vector<std::vector<std::string>> contingency_cells(const diff::CommunityComparison& c) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header{"earlier \\ now"};
  for (std::uint32_t l : c.newer_top) header.push_back(fmt::format("#{}", l));
  header.emplace_back("rest");
  rows.push_back(std::move(header));
  const std::size_t width = c.newer_top.size() + 1;
  for (std::size_t r = 0; r <= c.older_top.size(); ++r) {
    std::vector<std::string> row{r < c.older_top.size() ? fmt::format("#{}", c.older_top[r]) : std::string("rest")};
    for (std::size_t col = 0; col < width; ++col) {
      const std::size_t at = r * width + col;
      // A count array shorter than the grid gives blank cells, so each row keeps the header's
      // number of cells.
      row.push_back(at < c.cross_counts.size() ? std::to_string(c.cross_counts[at]) : std::string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The change is taken from the unrounded values, so it can differ from what the two shown numbers
// suggest: 0.12344 and 0.12346 show as 0.1234 and 0.1235, with a change of +0.0000.
std::array<std::string, 4> stat_cells(const diff::StatChange& s) {
  return {s.label, fmt::format("{:.4f}", s.older_value), fmt::format("{:.4f}", s.newer_value),
          fmt::format("{:+.4f}", s.newer_value - s.older_value)};
}

void degree_change_rows(std::span<const diff::NodeChange> list, const store::dataset::Dataset& dataset, bool in_degrees,
                        std::optional<std::uint32_t>& clicked) {
  for (std::size_t i = 0; i < std::min(list.size(), kListed); ++i) {
    const diff::NodeChange& c = list[i];
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // The row index scopes the button's ID within the table, so a button's identity doesn't hang
    // on its text alone.
    ImGui::PushID(static_cast<int>(i));
    if (kit::button({store::ids::node_id_text(dataset, c.node), kit::ButtonSize::Compact, false,
                     kit::ButtonKind::Secondary, {}})
            .clicked)
      clicked = c.node;
    ImGui::PopID();
    ImGui::TableNextColumn();
    kit::caption(delta_z_text(c.delta_z));
    ImGui::TableNextColumn();
    // Both wordings read the same two fields; the flag changes the text and not the numbers.
    kit::caption(in_degrees ? in_degree_text(c.older_in_degree, c.newer_in_degree)
                            : fmt::format("degree {} \u2192 {}", c.older_in_degree, c.newer_in_degree));
  }
}

void contingency_rows(const diff::CommunityComparison& c) {
  const auto rows = contingency_cells(c);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The header row is all captions; in the rows below, the first cell names the older community
    // and is brighter than its counts.
    if (r == 0) {
      text_row(rows[r], false);
      continue;
    }
    ImGui::TableNextRow();
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      ImGui::TableNextColumn();
      kit::label({rows[r][i], kit::Family::Proportional, 12, i == 0 ? kit::ink::bright : kit::ink::dim});
    }
  }
}

void stat_rows(std::span<const diff::StatChange> stats) {
  for (const diff::StatChange& s : stats) {
    const auto cells = stat_cells(s);
    text_row({cells.begin(), cells.end()}, true);
  }
}

void version_comparison(ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  if (!v.view) return;
  const auto comparison = workbench::window::view_filter(*v.view).comparison;  // held for the frame
  // An open dataset without a finished diff gets the hint on how to start one, while no open view
  // at all draws nothing.
  if (!comparison || !comparison->diff) {
    kit::label({"File \u25B8 Compare with earlier version\u2026 (or `compare <bundle>`).", kit::Family::Proportional, 12,
                kit::ink::dim});
    return;
  }
  const diff::RevisionDiff& d = *comparison->diff;
  kit::label(kit::sized_text("Compared with " + comparison->path, 12));
  views::version_summary(d);
  kit::swatch_caption(diverging(0.0f), "existed before");
  ImGui::SameLine();
  kit::swatch_caption(diverging(1.0f), "new");
  ImGui::SameLine();
  kit::caption("(removed edges have no place in this version: counted above)");

  std::optional<std::uint32_t> clicked;
  const bool in_degrees = d.degree == store::dataset::DegreeKind::In;
  // Both lists write to the same optional through this lambda. EndTable belongs inside the
  // condition, because ImGui wants it only after a BeginTable that returned true.
  const auto list_section = [&](const char* title, std::span<const diff::NodeChange> list, bool open) {
    kit::Section(title).default_open(open).show([&] {
      if (ImGui::BeginTable(title, 3, ImGuiTableFlags_RowBg)) {
        degree_change_rows(list, *workbench::window::view_dataset(*v.view).dataset, in_degrees, clicked);
        ImGui::EndTable();
      }
    });
  };
  list_section(in_degrees ? "Rising (\u0394 in-degree z)" : "Rising (\u0394 degree z)", d.rising, true);
  list_section("Falling", d.falling, false);
  if (d.community) {
    // The title carries the NMI and so differs from one comparison to the next; the key stays the
    // same.
    kit::Section(contingency_title(d.community->nmi)).id_key("contingency").default_open(false).show([&] {
      // One column for the row names and one for "rest" come on top of the newer communities:
      // three communities make five columns, the width of each row from contingency_cells.
      if (ImGui::BeginTable("contingency", static_cast<int>(d.community->newer_top.size() + 2), ImGuiTableFlags_RowBg)) {
        contingency_rows(*d.community);
        ImGui::EndTable();
      }
    });
  }
  if (!d.stats.empty()) {
    kit::Section("Statistics in both versions").default_open(false).show([&] {
      if (ImGui::BeginTable("vstats", 4, ImGuiTableFlags_RowBg)) {
        stat_rows(d.stats);
        ImGui::EndTable();
      }
    });
  }
  if (kit::button({"Stop comparing", kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}}).clicked) {
    // A Compare command without arguments ends the comparison. The diff read above stays reachable
    // through the local copy.
    ws::apply_or_notify(s, script::cmd::Compare{});
  }
  // Done last, so that selecting and framing the node can't change the view's state while the
  // lists are still being drawn from it.
  if (clicked) inspect::show_node(s, *clicked);
}

}  // namespace zorva::app::ui
