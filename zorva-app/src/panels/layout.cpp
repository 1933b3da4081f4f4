/*
 * Lists the computed layouts and edits the parameters for computing another. The parameters and
 * the GPU choice are changed in place in the window's state, so they last between frames.
 * Switching to a layout or computing one is only noted in an optional while the sections are
 * drawn; layout_tab then turns what was noted into commands in `out`. The algorithm's number ties
 * the parts together: it selects the name, the description and the group of parameter rows.
 */
#include "panels/layout.h"

#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/kit.h"
#include "kit/options.h"
#include "ui/pickers.h"
#include "zorva/base/format.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::panels {
namespace {

using layout::meta::AlgorithmId;

// Indexed by the numeric value of AlgorithmId, as is kDescriptions, so both tables must keep the
// order of that enum and grow together.
constexpr std::array<const char*, 5> kNames{"Multilevel force-directed", "SNAP-tFDP", "Graph neighbour embedding",
                                            "Community-first", "Imported positions"};

constexpr std::array<const char*, 5> kDescriptions{
    "Coarsen, solve and refine level by level with Barnes–Hut repulsion. Deterministic for a given seed.",
    "t-distribution forces with sparse negative sampling: O(|E|) per epoch, low memory, tight clusters. "
    "Stochastic: results vary between runs.",
    "Graph t-SNE: Cauchy attraction along row-normalised adjacency, node-uniform negative-sampling repulsion, "
    "early exaggeration. Best local neighbourhoods; trades some global structure. Stochastic.",
    "Lay out the community graph by sparse stress SGD with one disc per community (radius ∝ √size), then each "
    "community inside its disc. Needs a partition (Leiden by default); optional hyperbolic focus + context.",
    "Positions supplied with the data."};

// Edits `p` directly. The exaggeration rows appear only when `ne` is set; the rest apply in both
// cases.
void snap_rows(layout::SnapParams& p) {
  if (p.ne) {
    kit::slider_row("Exaggeration", p.exaggeration, 1.0, 50.0, kit::ValueForm::Factor).hover_text("early exaggeration");
    // The slider works in percent while the parameter is a fraction: 0.25 shows as 25, and 40 is
    // stored as 0.4. It is written back only on a change, so merely drawing the row cannot alter
    // the value by rounding.
    double share = p.exaggeration_share * 100.0;
    if (kit::slider_row("…for", share, 0.0, 100.0, kit::ValueForm::PercentStored)
            .hover_text("share of the epochs with early exaggeration")
            .changed) {
      p.exaggeration_share = share / 100.0;
    }
  }
  kit::slider_row("Epochs", p.epochs, 0u, 2000u, kit::ValueForm::AutoAtZero)
      .hover_text("auto: 1000, fewer above 2M edges (at least 200)");
  kit::slider_row("Negatives", p.negatives, 1u, 20u, kit::ValueForm::Whole).hover_text("negative samples per edge");
  kit::field_label("Start from");
  bool pmds = p.init.is_pmds();
  const std::array<kit::SegmentOption<bool>, 2> starts{{{"PivotMDS", true, ""}, {"Random", false, ""}}};
  // `init` is replaced only when the choice changes, since assigning it each frame would reset the
  // details of the current start to their defaults.
  if (kit::segmented(pmds, starts).changed) {
    p.init = pmds ? layout::SnapInit(layout::PmdsInit{}) : layout::SnapInit(layout::RandomInit{});
  }
  kit::switch_row(p.deterministic, "Reproducible").hover_text("single-threaded, slow");
}

void community_rows(layout::CommunityParams& p) {
  kit::field_label("Communities from");
  kit::text_input(p.partition, "leiden").hover_text("a partition result (e.g. `leiden`) or categorical property");
  kit::switch_row(p.hyperbolic, "Hyperbolic focus + context").hover_text("outer communities shrink");
  kit::field_label("Radius by role");
  // The role is optional, so "Off" is the empty value and needs no enumerator of its own.
  const std::array<kit::SegmentOption<std::optional<layout::RadialRole>>, 3> roles{
      {{"Off", std::nullopt, ""},
       {"Out-share", layout::RadialRole::OutShare, "sources on each community's rim, sinks at its centre"},
       {"Depth", layout::RadialRole::Depth, "upstream (condensation depth) on the rim; needs `condensation`"}}};
  kit::segmented(p.radial, roles);
}

void multilevel_rows(layout::MultilevelParams& p) {
  kit::field_label("Repulsion");
  const std::array<kit::SegmentOption<layout::Repulsion>, 3> reps{
      {{"Unit", layout::Repulsion::Unit, "every node repels equally (GPU)"},
       {"By degree", layout::Repulsion::Linear, "(dᵢ+dⱼ)/2d̄, as in SNAP-tFDP: hubs push harder (CPU)"},
       {"FA2", layout::Repulsion::Fa2, "(dᵢ+1)(dⱼ+1): strong hub separation, can blur boundaries (CPU)"}}};
  kit::segmented(p.force.repulsion, reps);
  // The switch shows a number as on or off. A stored 2 would read as on and stay 2 until the
  // switch is used, which then writes 1 or 0.
  bool quick = p.schedule.skip_finest != 0;
  if (kit::switch_row(quick, "Quick placement").hover_text("the finest level is inherited rather than solved").changed) {
    p.schedule.skip_finest = quick ? 1 : 0;
  }
}

}  // namespace

// A number outside the table falls back to the first name: 7 gives "Multilevel force-directed".
const char* algorithm_display_name(std::uint8_t algorithm) {
  return algorithm < kNames.size() ? kNames[algorithm] : kNames[0];
}

// `active` and `loading` hold slot names and may name different slots while a switch is under way.
// A click is reported through `slot_request`, and the list itself changes nothing.
void computed_layouts_body(const std::vector<layout::meta::LayoutMeta>& slots, const std::optional<std::string>& active,
                           const std::optional<std::string>& loading, std::optional<std::string>& slot_request) {
  if (slots.empty()) {
    kit::caption("None yet: compute one below.");
    return;
  }
  for (const layout::meta::LayoutMeta& m : slots) {
    const bool is_active = active && *active == m.slot;
    const bool is_loading = loading && *loading == m.slot;
    const kit::Response row = kit::list_row(is_active, [&](const kit::Rect& inner) {
      ImDrawList& dl = kit::painter();
      const float cy = inner.center()[1];
      const kit::Rect marker{inner.min_x, cy - 6.0f, inner.min_x + 12.0f, cy + 6.0f};
      // Loading is tested first, so a slot that is both active and loading shows the spinner
      // rather than the check.
      if (is_loading) {
        ImGui::SetCursorScreenPos(kit::top_left(marker));
        kit::spinner(12.0f);
      } else {
        kit::paint_icon(dl, marker, is_active ? kit::IconKind::Check : kit::IconKind::Graph,
                        is_active ? kit::ink::bright : kit::ink::caption);
      }
      const auto name = std::string_view(algorithm_display_name(static_cast<std::uint8_t>(m.algorithm_id)));
      const ImVec2 ns = kit::text_size(kit::Family::Proportional, 12, name);
      kit::paint_text(dl, kit::Family::Proportional, 12, {marker.max_x + 8.0f, cy - ns.y * 0.5f},
                      is_active ? kit::ink::bright : kit::ink::dim, name);
      const std::string secs = format::fixed(m.wall_seconds, 1) + " s";
      const ImVec2 ss = kit::text_size(kit::Family::Proportional, 11, secs);
      // Placed back from the right edge by its own width, so the times line up on the right
      // whatever their length.
      kit::paint_text(dl, kit::Family::Proportional, 11, {inner.max_x - ss.x, cy - ss.y * 0.5f}, kit::ink::caption,
                      secs);
    });
    kit::current().note(algorithm_display_name(static_cast<std::uint8_t>(m.algorithm_id)), row.rect);
    row.hover_text(m.algorithm + "\n" + m.status + "\nbackend: " + m.backend);
    // Clicking the layout already on screen asks for nothing.
    if (row.clicked && !is_active) slot_request = m.slot;
  }
}

// `active` is the name of the layout on screen, needed only for staying close to it.
// `compute_request` is filled only when the button is clicked.
void compute_body(const store::dataset::Dataset& dataset, const std::optional<std::string>& active,
                  layout::LayoutParams& params, bool& use_gpu, std::optional<layout::LayoutParams>& compute_request) {
  const auto kind = static_cast<std::uint8_t>(params.algorithm.id());
  kit::field_label("Algorithm");
  // The list edits a copy, so a new choice can be told from the current one afterwards.
  std::uint8_t chosen = kind;
  kit::drop_down("layout-algo", algorithm_display_name(kind), -1.0f, [&] { ui::layout_algorithm_options(chosen); });
  // Another algorithm starts from its defaults and the settings of the previous one are dropped.
  // The leaf, group, region and anchor settings lie outside `algorithm` and are kept.
  if (chosen != kind) params.algorithm = layout::AlgorithmParams::default_for(static_cast<AlgorithmId>(chosen));
  // Read again after a possible change, so the description, rows and button label below already
  // belong to the new algorithm in this frame.
  const auto now = static_cast<std::uint8_t>(params.algorithm.id());
  kit::caption(kDescriptions[now]);

  // At most one alternative of the variant is held, so the calls for the others find null and draw
  // nothing. The positions follow the algorithm order: 0 is the multilevel one and 3 the
  // community-first one.
  if (auto* ml = std::get_if<0>(&params.algorithm)) multilevel_rows(*ml);
  if (layout::SnapParams* snap = params.snap()) snap_rows(*snap);
  if (auto* cf = std::get_if<3>(&params.algorithm)) community_rows(*cf);

  kit::separator();
  kit::switch_row(params.fringe.strip_leaves, "Leaves as discs by their hub")
      .hover_text("degree-1 nodes leave the force simulation and are placed as sunflower discs beside their hub "
                  "(stored as a separate `+leaves` layout)");
  kit::switch_row(params.fringe.strip_connectors, "Identical-neighbour groups at their centre");
  // The switch has no flag of its own: the presence of the optional is the setting.
  bool regions = params.category_anchor.has_value();
  if (kit::switch_row(regions, "Category regions").hover_text("move each category of a property towards its own region").changed) {
    if (regions) {
      layout::CategoryAnchor a;
      for (const auto& f : dataset.node_props.fields) {
        // Suggests the first categorical property in the dataset's order. When there is none,
        // `property` keeps its default and the name can be typed below.
        if (f.type.kind() == store::schema::PropType::Kind::Categorical) {
          a.property = f.name;
          break;
        }
      }
      params.category_anchor = a;
    } else {
      params.category_anchor.reset();
    }
  }
  // Tested after the switch, so the rows appear or vanish in the same frame as the click.
  if (params.category_anchor) {
    kit::text_input(params.category_anchor->property, "categorical property");
    kit::slider_row("Strength", params.category_anchor->strength, 0.0f, 1.0f, kit::ValueForm::Decimals2);
  }
  bool stay = params.anchor.has_value();
  if (kit::switch_row(stay, "Stay close to the current layout")
          .hover_text("start from the layout on screen (SNAP-tFDP, graph NE) and align the result onto it, so the map "
                      "does not move")
          .changed) {
    // Staying close needs a layout to start from; without an active one the switch goes back to
    // off. The slot's name is copied at this moment, so showing another layout later does not
    // change the anchor until the switch is used again.
    if (stay && active) {
      params.anchor = layout::AnchorParams{std::nullopt, *active, 0.8};
    } else {
      params.anchor.reset();
    }
  }
  // Not part of `params`: the flag belongs to the caller and holds for whichever algorithm is
  // chosen.
  kit::switch_row(use_gpu, "Use the GPU");
  ImGui::Dummy({0.0f, 4.0f});
  if (kit::button({std::string("Compute ") + algorithm_display_name(now), kit::ButtonSize::Regular, true,
                   kit::ButtonKind::Primary, kit::IconKind::Play})
          .clicked) {
    // A copy, so the request keeps the values of the moment of the click while `params` stays open
    // for editing.
    compute_request = params;
  }
  kit::caption(
      "Each algorithm keeps its own saved layout; computing replaces only that one. Refinement pauses while you "
      "navigate; the current layout stays visible until the new one is ready.");
}

void layout_tab(workbench::window::ViewArea& area, workbench::window::JobsArea& jobs,
                workbench::window::UiRequests& out) {
  if (!area.view) return;
  workbench::window::ViewLayout& v = workbench::window::view_layout(*area.view);
  std::optional<std::string> slot_request;
  std::optional<layout::LayoutParams> compute_request;
  kit::Section("Computed layouts").show([&] {
    computed_layouts_body(v.slots, v.layout_name, v.loading_slot, slot_request);
  });
  kit::Section("Compute").last().show([&] {
    compute_body(*workbench::window::view_dataset(*area.view).dataset, v.layout_name, v.layout_controls, jobs.gpu_layouts, compute_request);
  });
  // Both requests are handled after the sections are drawn, so the lists the bodies read are not
  // touched meanwhile. If both were made in one frame, the switch of layout is queued first.
  if (slot_request) out.commands.push_back(script::cmd::Layout{std::move(*slot_request)});
  if (compute_request) out.commands.push_back(workbench::window::compute_command(*compute_request));
}

}  // namespace zorva::app::panels
