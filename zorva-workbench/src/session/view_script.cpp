/*
 * Compares two window snapshots and produces the script commands that lead from the first to the
 * second. view_to_script calls one helper per area (style, filters, edges, groups, selection,
 * focus) in a fixed order, and the helpers append to one shared list and add nothing where their
 * area is unchanged. Style, set operations and focus expansions are sent as differences, while
 * filters are cleared and sent again as a whole. The small word functions at the end turn enum
 * values into the spelling used in commands.
 */
#include "zorva/workbench/session/view_script.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "zorva/render/filter/filter.h"
#include "zorva/script/style_diff.h"
#include "zorva/store/dataset.h"
#include "zorva/base/utf8.h"

namespace zorva::workbench::session {

namespace {

namespace cmd = script::cmd;
using render::style::Source;
using window::Snapshot;
using Commands = std::vector<script::ScriptCommand>;

std::string lower(std::string_view s) { return utf8::ascii_lower(s); }

// Scripts name nodes by their id text and not by their index in the loaded dataset.
std::string node_id(const store::dataset::Dataset& ds, std::uint32_t node) { return store::ids::node_id_text(ds, node); }

// Plain equality, so that a NaN on either side counts as a change.
bool same(double a, double b) { return a == b; }

std::optional<std::string> classes_method_word(const render::style::Classes& c) {
  return std::string(json::text_of(c.method));
}

cmd::Classes classes_command(const std::optional<render::style::Classes>& c) {
  cmd::Classes out;
  if (!c) return out;
  out.method = classes_method_word(*c);
  // A custom method is defined by its break values, the others by a class count, so just the
  // matching field is filled in. With no classes set, the command goes out with its default
  // contents.
  if (c->method == render::style::ClassMethod::Custom) {
    out.breaks = c->breaks;
  } else {
    out.count = c->count;
  }
  return out;
}

bool classes_equal(const std::optional<render::style::Classes>& a, const std::optional<render::style::Classes>& b) {
  // One side with classes and the other without is a difference; two empty sides are equal, and
  // from there on both can be dereferenced.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // The sizes must match before the loop, which indexes b with a's positions.
  if (a->method != b->method || a->count != b->count || a->breaks.size() != b->breaks.size()) return false;
  for (std::size_t i = 0; i < a->breaks.size(); ++i)
    if (!same(a->breaks[i], b->breaks[i])) return false;
  return true;
}

template <class T, class Same>
bool optional_equal(const std::optional<T>& a, const std::optional<T>& b, Same&& eq) {
  if (a.has_value() != b.has_value()) return false;
  // The comparison function runs only when both sides hold a value.
  return !a || eq(*a, *b);
}

void switches(const render::style::Style& a, const render::style::Style& b, Commands& out) {
  using script::Layer;
  // Pairs each on/off field with its script layer through a member pointer, so the loop below can
  // treat them alike. A further switch handled here needs a row in this table, or its changes
  // produce no command.
  const struct {
    bool render::style::Style::*member;
    Layer layer;
  } table[] = {{&render::style::Style::show_edges, Layer::Edges},    {&render::style::Style::show_arrows, Layer::Arrows},
               {&render::style::Style::show_labels, Layer::Labels},  {&render::style::Style::taper, Layer::Taper},
               {&render::style::Style::crossing_dim, Layer::CrossingDim},
               {&render::style::Style::contours, Layer::Contours},   {&render::style::Style::meta_graph, Layer::MetaGraph},
               {&render::style::Style::composite, Layer::Composite}, {&render::style::Style::bundle, Layer::Bundling}};
  for (const auto& row : table)
    if (a.*row.member != b.*row.member) out.push_back(cmd::ShowLayer{row.layer, b.*row.member});
}

// Emits one command per changed setting, carrying the new value from b. Numbers go through same,
// so a NaN is sent again on each comparison.
void style_part(const render::style::Style& a, const render::style::Style& b, Commands& out) {
  const auto& ca = a.color;
  const auto& cb = b.color;
  if (!(ca.source == cb.source)) out.push_back(cmd::Color{cb.source.to_text()});
  if (ca.scale != cb.scale) out.push_back(cmd::Scale{scale_word(cb.scale)});
  if (ca.palette != cb.palette) out.push_back(cmd::Palette{palette_word(cb.palette)});
  if (ca.group_rule != cb.group_rule) out.push_back(cmd::Groups{group_rule_word(cb.group_rule)});
  if (ca.top_k != cb.top_k) out.push_back(cmd::TopK{cb.top_k});
  if (ca.cvd_sim != cb.cvd_sim) out.push_back(cmd::CvdSim{cvd_word(cb.cvd_sim)});
  if (!classes_equal(ca.classes, cb.classes)) out.push_back(classes_command(cb.classes));
  if (!optional_equal(ca.domain, cb.domain,
                      [](const auto& x, const auto& y) { return same(x[0], y[0]) && same(x[1], y[1]); })) {
    cmd::Domain d;
    // If the new style has no domain, the command keeps its default range, which is how the
    // removal of a domain is expressed.
    if (cb.domain) d.range = std::pair((*cb.domain)[0], (*cb.domain)[1]);
    out.push_back(d);
  }
  const auto& sa = a.size;
  const auto& sb = b.size;
  if (!(sa.source == sb.source)) out.push_back(cmd::Size{sb.source.to_text()});
  if (sa.scale != sb.scale) out.push_back(cmd::SizeScale{scale_word(sb.scale)});
  // The command carries both ends, so a change to either one sends the pair.
  if (!same(sa.min_px, sb.min_px) || !same(sa.max_px, sb.max_px)) out.push_back(cmd::SizeRange{sb.min_px, sb.max_px});
  if (!same(a.base_node_px, b.base_node_px)) out.push_back(cmd::NodePx{b.base_node_px});
  if (!same(a.edge_px, b.edge_px)) out.push_back(cmd::EdgeWidth{b.edge_px});
  if (!same(a.edge_alpha, b.edge_alpha)) out.push_back(cmd::EdgeAlpha{b.edge_alpha});
  switches(a, b, out);
  if (a.edge_norm != b.edge_norm) out.push_back(cmd::EdgeNorm{std::string(edge_norm_word(b.edge_norm))});
  if (a.label_field != b.label_field) out.push_back(cmd::LabelField{b.label_field});
  // Further differences found by the script library's own comparison follow after the commands
  // above.
  for (auto& c : script::style_diff::diff(a, b)) out.push_back(std::move(c));
}

void filter_part(const Snapshot& a, const Snapshot& b, Commands& out) {
  if (a.filters == b.filters) return;
  // The list is compared as a whole and rebuilt: changing one of three filters yields a clear and
  // three filter commands. If b has no filters, the clear alone is enough.
  out.push_back(cmd::Clear{script::ClearTarget::Filters});
  for (const auto& p : b.filters)
    out.push_back(cmd::Filter{field_to_script(p.field), std::string(op_word(p.op)), p.value});
}

void edge_part(const Snapshot& a, const Snapshot& b, Commands& out) {
  if (a.edges.window != b.edges.window) out.push_back(cmd::Window{b.edges.window});
  if (a.edges.baseline != b.edges.baseline) out.push_back(cmd::Baseline{b.edges.baseline});
  if (a.edges.types != b.edges.types) out.push_back(cmd::EdgeTypes{b.edges.types});
}

// The commands that turn the set built by `running` into the one `target` builds.
void catch_up(const std::vector<window::SetOp>& running, const std::vector<window::SetOp>& target, Commands& out) {
  // Equal histories build equal sets, so no command is needed.
  if (running == target) return;
  // When the target merely continues the running list, just the new tail is sent: from [A, B] to
  // [A, B, C] that is C alone.
  if (target.size() > running.size() && std::equal(running.begin(), running.end(), target.begin())) {
    for (std::size_t i = running.size(); i < target.size(); ++i) out.push_back(target[i]);
    return;
  }
  // Otherwise the set is built anew. Going from [A, B] to [A] gives a clear and then A. The clear
  // is left out when the first operation is Replace, which discards the old set by itself.
  if (target.empty() || target.front().op != script::SetOp::Replace) out.push_back(cmd::SetClear{});
  for (const auto& op : target) out.push_back(op);
}

void group_part(const Snapshot& a, const Snapshot& b, Commands& out) {
  // Follows the working set as it will stand at each point of the replay. A group is made from the
  // set current at that moment, so the set must first be brought to the group's own operations.
  std::vector<window::SetOp> running = a.set_ops;
  for (const auto& g : b.groups) {
    const auto same_group = std::find_if(a.groups.begin(), a.groups.end(),
                                         [&](const window::GroupSpec& x) { return x.name == g.name && x.ops == g.ops; });
    // A group with the same name and operations already exists in the starting state, so it is
    // left out.
    if (same_group != a.groups.end()) continue;
    catch_up(running, g.ops, out);
    out.push_back(cmd::MetaNode{g.name});
    running = g.ops;
  }
  for (const auto& g : a.groups) {
    // Matches by name only: a group whose operations changed was already sent again under its name
    // above, and removing it here would undo that.
    const bool kept = std::any_of(b.groups.begin(), b.groups.end(), [&](const window::GroupSpec& x) { return x.name == g.name; });
    if (!kept) out.push_back(cmd::MetaNodeRemove{g.name});
  }
  // Building groups may have left the working set in another state, so this last step brings it to
  // what the new snapshot holds. It has to come after the groups.
  catch_up(running, b.set_ops, out);
}

void selection_part(const Snapshot& a, const Snapshot& b, const store::dataset::Dataset& ds, Commands& out) {
  if (a.selection == b.selection) return;
  if (!b.selection) {
    out.push_back(cmd::Clear{script::ClearTarget::Selection});
    return;
  }
  // Each kind of selection has its own command. A node is written as its id text, while edges and
  // groups pass on the value stored in the selection.
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, window::selection::Node>) out.push_back(cmd::Select{node_id(ds, s.node)});
        if constexpr (std::is_same_v<T, window::selection::Edge>) out.push_back(cmd::SelectEdge{s.edge});
        if constexpr (std::is_same_v<T, window::selection::Group>) out.push_back(cmd::SelectGroup{s.group});
      },
      *b.selection);
}

void focus_part(const Snapshot& a, const Snapshot& b, const store::dataset::Dataset& ds, Commands& out) {
  if (!a.focus && !b.focus) return;
  if (!b.focus) {
    out.push_back(cmd::Clear{script::ClearTarget::Focus});
    return;
  }
  // The comparison needs both sides; if there was no focus before, the new one is sent in full.
  if (a.focus && *a.focus == *b.focus) return;
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, window::focus::Neighborhood>) {
          out.push_back(cmd::Focus{f.dir, f.hops, node_id(ds, f.seed)});
        } else if constexpr (std::is_same_v<T, window::focus::Path>) {
          out.push_back(cmd::Path{node_id(ds, f.from), node_id(ds, f.to)});
        } else if constexpr (std::is_same_v<T, window::focus::Doi>) {
          const auto* was = a.focus ? std::get_if<window::focus::Doi>(&*a.focus) : nullptr;
          // True when the old focus is the same Doi and its expanded nodes are the beginning of
          // the new list. The size test comes before std::equal, which would otherwise read past
          // the end of the shorter list.
          const bool grows = was && was->seed == f.seed && was->hops == f.hops && was->keep == f.keep &&
                             was->dir == f.dir && was->expanded.size() <= f.expanded.size() &&
                             std::equal(was->expanded.begin(), was->expanded.end(), f.expanded.begin());
          std::size_t from = 0;
          if (grows) {
            // Only the added nodes are sent: from [4] to [4, 9] a single Expand for 9. In the
            // other case the Doi command starts afresh and each expanded node follows.
            from = was->expanded.size();
          } else {
            out.push_back(cmd::Doi{f.dir, f.hops, f.keep, node_id(ds, f.seed)});
          }
          for (std::size_t i = from; i < f.expanded.size(); ++i) out.push_back(cmd::Expand{node_id(ds, f.expanded[i])});
        } else {
          out.push_back(cmd::Reach{f.forward ? script::Direction::Out : script::Direction::In, node_id(ds, f.seed)});
        }
      },
      *b.focus);
}

}  // namespace

// The commands are meant to run in the order returned. fit_zoom is the zoom at which the graph
// fits the view, and it serves as the unit for the camera command.
std::vector<script::ScriptCommand> view_to_script(const Snapshot& before, const Snapshot& after,
                                                  const store::dataset::Dataset& dataset, double fit_zoom) {
  Commands out;
  // If the new snapshot has no layout, there is no name to put in a command, so the change is
  // passed over.
  if (after.layout && before.layout != after.layout) out.push_back(cmd::Layout{*after.layout});
  style_part(before.style, after.style, out);
  filter_part(before, after, out);
  edge_part(before, after, out);
  group_part(before, after, out);
  if (before.search != after.search) {
    if (after.search.empty()) {
      out.push_back(cmd::Clear{script::ClearTarget::Search});
    } else {
      out.push_back(cmd::Search{after.search});
    }
  }
  selection_part(before, after, dataset, out);
  focus_part(before, after, dataset, out);
  const auto& ca = before.camera;
  const auto& cb = after.camera;
  if (!same(ca.center[0], cb.center[0]) || !same(ca.center[1], cb.center[1]) || !same(ca.zoom, cb.zoom)) {
    // std::max returns its first argument when the second is NaN: write the comparison out.
    const double reference =
        fit_zoom > std::numeric_limits<double>::min() ? fit_zoom : std::numeric_limits<double>::min();
    // The zoom is written relative to the fit, so a script does not depend on absolute scale: zoom
    // 6 with a fit of 2 is stored as 3. The reference is at least the smallest normal double, so
    // the division is not by zero.
    out.push_back(cmd::Look{cb.center[0], cb.center[1], cb.zoom / reference});
  }
  return out;
}

// Compares styles alone, for callers that have no full snapshots; it yields the same style
// commands as view_to_script.
std::vector<script::ScriptCommand> style_to_script(const render::style::Style& before,
                                                   const render::style::Style& after) {
  Commands out;
  style_part(before, after, out);
  return out;
}

// Gives the field name that filter commands use: a property's own name, "indeg" or "outdeg" for
// degrees, and "analysis:" followed by the reference for analysis results.
std::string field_to_script(const render::style::FilterField& field) {
  return std::visit(
      [](const auto& f) -> std::string {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, render::style::PropName>) return f.name;
        if constexpr (std::is_same_v<T, render::style::AnalysisRef>) return "analysis:" + f.reference;
        if constexpr (std::is_same_v<T, render::style::InDegree>) return "indeg";
        if constexpr (std::is_same_v<T, render::style::OutDegree>) return "outdeg";
      },
      static_cast<const render::style::FilterField::variant&>(field));
}

render::style::FilterField parse_field(std::string_view text) { return render::filter::parse_field_name(text); }

std::optional<render::style::Op> parse_op(std::string_view text) { return render::filter::parse_operator(text); }

// The word table is indexed by the enum value, so its order must follow that of Op; a new operator
// needs its word at the same position.
std::string_view op_word(render::style::Op op) { return script::words::filter_op[static_cast<std::size_t>(op)]; }

// The JSON names are lowered for scripts here and in the next two functions, while the colour
// vision and edge norm words keep their JSON spelling.
std::string scale_word(render::style::ScaleKind k) { return lower(json::text_of(k)); }
std::string palette_word(render::style::Palette p) { return lower(json::text_of(p)); }
std::string group_rule_word(render::style::GroupRule r) { return lower(json::text_of(r)); }
// An absent simulation still needs a word, because the command that turns it off has to name
// something.
std::string cvd_word(const std::optional<render::style::Cvd>& c) { return c ? std::string(json::text_of(*c)) : "none"; }
std::string_view edge_norm_word(render::style::EdgeNorm n) { return json::text_of(n); }
std::string_view direction_word(script::Direction d) {
  switch (d) {
    case script::Direction::Out: return "out";
    case script::Direction::In: return "in";
    case script::Direction::Both: return "both";
  }
  // Reached only for a value outside the three enumerators, which is then treated as both
  // directions.
  return "both";
}

}  // namespace zorva::workbench::session
