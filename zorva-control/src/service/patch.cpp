// The view patch check: every field against the dataset, the profile and the window's
// view, in a fixed order, before anything changes; the patch becomes script commands.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/result.h"
#include "zorva/analysis/selector.h"
#include "zorva/base/number.h"
#include "zorva/control/handles.h"
#include "results.h"
#include "service/tools.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"

namespace zorva::control::service {

using agent::ControlError;
using agent::ErrorCode;
namespace cmd = script::cmd;

namespace {

// The bounds come as text so the message shows them exactly as written, for example `must be
// between 0.1 and 100`. They are separate from the numeric test at the call, so both must be
// changed together.
ControlError between(std::string_view path, std::string_view lo, std::string_view hi) {
  return ControlError::invalid_argument(std::string(path), fmt::format("must be between {} and {}", lo, hi));
}

// Matched exactly, including case. The list is also printed in the refusal, so a new palette added
// here shows up there too.
constexpr std::string_view kPalettes[] = {"ember", "ice", "ash", "viridis", "plasma",
                                          "magma", "inferno", "categorical", "stellar"};
constexpr std::string_view kScales[] = {"auto", "lin", "linear", "log", "sqrt", "quantile"};
constexpr std::string_view kOps[] = {"=", "!=", "<", "<=", ">", ">=", "contains"};

// The array length is deduced, so a word added to a table is found without a count to update.
template <std::size_t N>
bool one_of(const std::string_view (&words)[N], std::string_view w) {
  for (auto x : words) {
    if (x == w) return true;
  }
  return false;
}

}  // namespace

// The profile is consulted before the dataset, so a withheld name gets the same AccessDenied
// whether or not such a property exists. Swapping the two steps would let a caller learn which
// withheld fields are present.
Result<void, ControlError> check_node_field(const Dataset& ds, const std::vector<std::string>& hidden,
                                            std::string_view name, std::string_view field_path) {
  if (profiles::is_hidden_field(hidden, name)) {
    return fail(ControlError::make(ErrorCode::AccessDenied, fmt::format("field `{}` is withheld by this profile", name))
                    .with_field_path(std::string(field_path)));
  }
  for (const auto& f : ds.manifest.nodes.fields) {
    if (f.name == name) return {};
  }
  return fail(ControlError::invalid_argument(std::string(field_path), fmt::format("no node property `{}`", name)));
}

// Gives back an owned copy of the ID, so the command built from it doesn't depend on the patch's
// lifetime.
Result<std::string, ControlError> check_node_id(const Dataset& ds, std::string_view id, std::string_view field_path) {
  if (store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), id)) return std::string(id);
  return fail(unknown_node_error(id, field_path));
}

// Turns a column reference into the source word that the colour and size commands take: property
// `age` becomes `prop:age`, column `score` of result `r1` becomes `analysis:r1/score`. For results
// it also appends warnings and the result's name to `out`, so a result used for both colour and
// size is noted twice.
Result<std::string, ControlError> resolve_value_source(const Dataset& ds, const std::vector<std::string>& hidden,
                                                       const agent::ColumnRef& source, std::string_view path,
                                                       bool view_is_subset, bool allow_context_result,
                                                       ValidatedPatch& out) {
  if (const auto* p = std::get_if<agent::PropertyColumn>(&source)) {
    // The path is extended to the exact member, so a bad property under `patch.color.source` is
    // reported at `patch.color.source.name`.
    if (auto r = check_node_field(ds, hidden, p->name, fmt::format("{}.name", path)); !r) return fail(r.error());
    return fmt::format("prop:{}", p->name);
  }
  if (const auto* d = std::get_if<agent::DegreeColumn>(&source)) {
    if (d->direction == agent::DegreeDirection::In) return std::string("in-degree");
    if (d->direction == agent::DegreeDirection::Out) return std::string("out-degree");
    // Both degree sources of an undirected view are its one degree.
    if (!ds.directed()) return std::string("in-degree");
    // Only a total-degree request on a directed dataset gets here, since a single in- or
    // out-degree would not be the sum that was asked for.
    return fail(ControlError::make(ErrorCode::UnsupportedCapability,
                                   "the view maps in- or out-degree; for total degree run analysis `degree` and map "
                                   "its column")
                    .with_field_path(std::string(path)));
  }
  // Property and degree sources have returned by now. std::get throws on any other alternative, so
  // a new kind of source needs its own branch above this line.
  const auto& r = std::get<agent::ResultColumn>(source);
  auto name = handles::resolve_result(ds, r.result_id, fmt::format("{}.result_id", path));
  if (!name) return fail(name.error());
  auto meta = analysis::result::open_meta(ds, *name);
  if (!meta) return fail(ControlError::make(ErrorCode::Internal, meta.error().text()));
  const std::string column_path = fmt::format("{}.column", path);
  const analysis::result::ColumnMeta* column = nullptr;
  // A named column must match exactly; when no name is given the result's first column is used.
  // The pointer refers into `meta`, which has to stay alive until the return.
  if (r.column) {
    for (const auto& c : meta->columns) {
      if (c.name == *r.column) {
        column = &c;
        break;
      }
    }
  } else if (!meta->columns.empty()) {
    column = &meta->columns.front();
  }
  // Covers two cases: the named column doesn't exist, or no name was given and the result has no
  // columns. In the second case the message shows an empty name.
  if (!column) {
    return fail(ControlError::invalid_argument(
        column_path, fmt::format("result `{}` has no column `{}`", *name, r.column.value_or(""))));
  }
  // Colour and size are mapped per node, so a column measured on any other kind of entity has no
  // value to give a node.
  if (column->entity != analysis::result::EntityKind::Node) {
    return fail(ControlError::invalid_argument(column_path, fmt::format("`{}` is not a node column", column->name)));
  }
  // Both halves are needed: a result over all nodes that used only some of the edges still counts
  // as scoped.
  const bool whole = meta->scope == analysis::result::kFullGraph && meta->edges.selects_all();
  // A scoped result is refused by default because nodes outside its scope would be drawn with
  // values that mean nothing. With allow_context_result it passes, but leaves a warning below.
  if (!whole && !allow_context_result) {
    return fail(ControlError::make(ErrorCode::ScopeMismatch,
                                   fmt::format("result `{}` was computed on {} ({}); nodes outside that scope have no "
                                               "meaningful value in this view",
                                               *name, meta->scope,
                                               analysis::query::describe_edge_selector(meta->edges)))
                    .with_field_path(std::string(path))
                    .with_recovery("Restrict the view to the same scope first, or pass allow_context_result: true "
                                   "and say so when explaining the view."));
  }
  if (!whole) {
    out.warnings.push_back(fmt::format("`{}` is a scoped measurement ({}) shown on the whole view", *name, meta->scope));
  } else if (view_is_subset) {
    // The opposite mismatch is milder: each value is valid, but was measured with nodes the
    // filtered view doesn't show. It therefore warns and never refuses.
    out.warnings.push_back(fmt::format("`{}` was measured on the whole dataset; the view shows a filtered subset", *name));
  }
  // An unconverged or partial result may still be shown; its state is passed on as a warning,
  // independent of the scope warning, so one result can raise two.
  if (!std::holds_alternative<analysis::result::Completed>(meta->status)) {
    out.warnings.push_back(
        fmt::format("`{}` is not a completed result ({})", *name, results::status_text(meta->status)));
  }
  out.results_used.push_back(*name);
  return fmt::format("analysis:{}/{}", *name, column->name);
}

// Commands, warnings and used results gather in `out`, which is dropped on the first error, so a
// caller gets either the whole list or one error and never a partial patch. Commands are appended
// in the order of the checks, and that is the order in the returned list.
Result<ValidatedPatch, ControlError> validate_view_patch(const Dataset& ds, const profiles::Profile& profile,
                                                         const agent::ViewPatch& patch, const PatchContext& context,
                                                         bool allow_context_result) {
  ValidatedPatch out;
  const auto& hidden = profile.hidden_fields;
  auto& cmds = out.commands;
  // Shortens the common refusal, an invalid argument at a field path. Errors with another code or
  // a recovery hint are built in full where they occur.
  auto bad = [](std::string_view path, std::string message) {
    return fail(ControlError::invalid_argument(std::string(path), std::move(message)));
  };

  if (const auto& c = patch.color) {
    // Both together contradict each other and are refused. Neither is fine: the patch may change
    // just the palette, scale, domain or node colour and leave the source alone.
    if (c->source && c->clear) return bad("patch.color", "give either source or clear");
    if (c->clear) {
      cmds.emplace_back(cmd::Color{"none"});
    } else if (c->source) {
      auto s = resolve_value_source(ds, hidden, *c->source, "patch.color.source", context.view_is_subset,
                                    allow_context_result, out);
      if (!s) return fail(s.error());
      cmds.emplace_back(cmd::Color{std::move(*s)});
    }
    if (c->palette) {
      if (!one_of(kPalettes, *c->palette)) {
        return bad("patch.color.palette", fmt::format("unknown palette `{}` (known: {})", *c->palette,
                                                      fmt::join(kPalettes, ", ")));
      }
      cmds.emplace_back(cmd::Palette{*c->palette});
    }
    if (c->scale) {
      if (!one_of(kScales, *c->scale)) {
        return bad("patch.color.scale",
                   fmt::format("unknown scale `{}` (known: auto, lin, log, sqrt, quantile)", *c->scale));
      }
      cmds.emplace_back(cmd::Scale{*c->scale});
    }
    if (c->domain) {
      // The finite test comes before the order test so that NaN and infinity get their own
      // message. Equal ends such as [3, 3] are refused, because the domain would have no width.
      const auto [lo, hi] = *c->domain;
      if (c->auto_domain) return bad("patch.color.domain", "give either domain or auto_domain");
      if (!std::isfinite(lo) || !std::isfinite(hi)) return bad("patch.color.domain", "not a finite number");
      if (!(lo < hi)) return bad("patch.color.domain", "domain must be [min, max] with min < max");
      cmds.emplace_back(cmd::Domain{std::pair{lo, hi}});
    } else if (c->auto_domain) {
      // An empty domain in the command stands for automatic; leaving out both domain and
      // auto_domain adds no command, and so asks for no change.
      cmds.emplace_back(cmd::Domain{std::nullopt});
    }
    if (c->node_color) {
      auto color = script::parse_colour(*c->node_color);
      if (!color) return bad("patch.color.node_color", fmt::format("`{}` is not a colour (#rrggbb)", *c->node_color));
      cmds.emplace_back(cmd::NodeColor{*color});
    }
  }

  if (const auto& s = patch.size) {
    if (s->source && s->clear) return bad("patch.size", "give either source or clear");
    if (s->clear) {
      cmds.emplace_back(cmd::Size{"none"});
    } else if (s->source) {
      auto src = resolve_value_source(ds, hidden, *s->source, "patch.size.source", context.view_is_subset,
                                      allow_context_result, out);
      if (!src) return fail(src.error());
      cmds.emplace_back(cmd::Size{std::move(*src)});
    }
    if (s->scale) {
      if (!one_of(kScales, *s->scale)) return bad("patch.size.scale", fmt::format("unknown scale `{}`", *s->scale));
      cmds.emplace_back(cmd::SizeScale{*s->scale});
    }
    if (s->range_px) {
      // Both ends must lie in 0.1 to 100 pixels, bounds included. Unlike the colour domain, equal
      // ends are accepted: [4, 4] passes, [6, 4] is refused, and [0, 4] already fails the range
      // test.
      const auto [lo, hi] = *s->range_px;
      for (float v : {lo, hi}) {
        if (!(std::isfinite(v) && v >= 0.1f && v <= 100.0f)) return fail(between("patch.size.range_px", "0.1", "100"));
      }
      if (lo > hi) return bad("patch.size.range_px", "range is [smallest, largest]");
      cmds.emplace_back(cmd::SizeRange{lo, hi});
    }
  }

  if (const auto& l = patch.labels) {
    // Follows which field the labels will use once this patch applies: it starts from the view's
    // present field and changes with field or clear_field. The show check below needs this final
    // value, so the field must be handled before it.
    std::optional<std::string> effective = context.label_field;
    if (l->field && l->clear_field) return bad("patch.labels", "give either field or clear_field");
    if (l->field) {
      if (auto r = check_node_field(ds, hidden, *l->field, "patch.labels.field"); !r) return fail(r.error());
      cmds.emplace_back(cmd::LabelField{*l->field});
      effective = *l->field;
    } else if (l->clear_field) {
      cmds.emplace_back(cmd::LabelField{std::nullopt});
      // Clearing the choice falls back to the dataset's own label field, which the profile may
      // withhold, so it is recorded here for the show check.
      effective = ds.manifest.nodes.label_field;
    }
    if (l->show) {
      // Turning labels on can reveal a field the patch never names. If the dataset labels by
      // `name`, the profile hides `name` and the patch is {clear_field, show: true}, `effective`
      // is `name` and the patch is refused. Turning labels off is always allowed here.
      if (*l->show && effective && profiles::is_hidden_field(hidden, *effective)) {
        return fail(ControlError::make(ErrorCode::AccessDenied,
                                       fmt::format("labels would show the withheld field `{}`", *effective))
                        .with_field_path("patch.labels.show"));
      }
      cmds.emplace_back(cmd::ShowLayer{script::Layer::Labels, *l->show});
    }
  }

  if (const auto& e = patch.edges) {
    if (e->show) cmds.emplace_back(cmd::ShowLayer{script::Layer::Edges, *e->show});
    if (e->width_px) {
      // Written as a negated range so that NaN fails too: every comparison with NaN is false, and
      // the negation turns that into a refusal. Rewriting it as `< 0 || > 20` would let NaN
      // through. The alpha check below relies on the same form.
      if (!(*e->width_px >= 0.0f && *e->width_px <= 20.0f)) return fail(between("patch.edges.width_px", "0", "20"));
      cmds.emplace_back(cmd::EdgeWidth{*e->width_px});
    }
    if (e->alpha) {
      if (!(*e->alpha >= 0.0f && *e->alpha <= 1.0f)) return fail(between("patch.edges.alpha", "0", "1"));
      cmds.emplace_back(cmd::EdgeAlpha{*e->alpha});
    }
    if (e->color && e->clear_color) return bad("patch.edges", "give either color or clear_color");
    if (e->color) {
      auto color = script::parse_colour(*e->color);
      if (!color) return bad("patch.edges.color", fmt::format("`{}` is not a colour (#rrggbb)", *e->color));
      cmds.emplace_back(cmd::EdgeColor{*color});
    } else if (e->clear_color) {
      // An empty colour removes the override; it differs from leaving both members out, which adds
      // no command.
      cmds.emplace_back(cmd::EdgeColor{std::nullopt});
    }
    if (e->arrows) cmds.emplace_back(cmd::ShowLayer{script::Layer::Arrows, *e->arrows});
  }

  // This fixed node size is separate from the mapped size range above and has narrower limits, 0.5
  // to 40 pixels inclusive.
  if (patch.node_px) {
    const float v = *patch.node_px;
    if (!(std::isfinite(v) && v >= 0.5f && v <= 40.0f)) return fail(between("patch.node_px", "0.5", "40"));
    cmds.emplace_back(cmd::NodePx{v});
  }

  // An absent list leaves the filters alone, while a present one replaces them all.
  if (const auto& filters = patch.filters) {
    if (filters->size() > 32) return bad("patch.filters", "at most 32 filters");
    // The clear must come before the new filters, or it would remove them as well. Two filters
    // thus give three commands, and an empty list gives just the clear, which is how a patch
    // removes all filters.
    cmds.emplace_back(cmd::Clear{script::ClearTarget::Filters});
    for (std::size_t i = 0; i < filters->size(); ++i) {
      const auto& f = (*filters)[i];
      // The index is put in the path so the caller can tell which entry failed: a bad operator in
      // the second filter is reported at `patch.filters[1].op`.
      const std::string p = fmt::format("patch.filters[{}]", i);
      if (!one_of(kOps, f.op)) {
        return bad(p + ".op", fmt::format("unknown operator `{}` (known: {})", f.op, fmt::join(kOps, " ")));
      }
      // These two names stand for degrees, not stored properties, so they skip the property lookup
      // and must instead be compared with a number. Every other field goes through
      // check_node_field, so a withheld field cannot be filtered on, which would reveal its values
      // by which nodes remain.
      if (f.field == "indeg" || f.field == "outdeg") {
        // Only this view is trimmed, for the number test. The value ` 5 ` passes and is sent on
        // with its blanks, as the command takes f.value. The cast to unsigned char is required
        // because isspace is undefined for negative values.
        std::string_view v = f.value;
        while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
        while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
        if (!number::parse_literal(v)) return bad(p + ".value", "degree filters compare with a number");
      } else if (auto r = check_node_field(ds, hidden, f.field, p + ".field"); !r) {
        return fail(r.error());
      }
      // The limit counts bytes, so text outside ASCII reaches it with fewer characters.
      if (f.value.size() > 1024) return bad(p + ".value", "value too long");
      cmds.emplace_back(cmd::Filter{f.field, f.op, f.value});
    }
  }

  if (patch.layout_id) {
    auto slot = handles::resolve_layout(ds, *patch.layout_id, "patch.layout_id");
    if (!slot) return fail(slot.error());
    // A resolvable ID is not enough: the slot must also be among those the caller lists in the
    // context.
    if (std::ranges::find(context.layout_slots, *slot) == context.layout_slots.end()) {
      return bad("patch.layout_id", fmt::format("layout `{}` is not listed for this dataset", *slot));
    }
    cmds.emplace_back(cmd::Layout{*slot});
  }

  if (const auto& sel = patch.selection) {
    if (const auto* n = std::get_if<agent::SelectNode>(&*sel)) {
      auto id = check_node_id(ds, n->id, "patch.selection.id");
      if (!id) return fail(id.error());
      cmds.emplace_back(cmd::Select{*id});
    } else {
      // A selection that is present but names no node means deselect; an absent one adds no
      // command.
      cmds.emplace_back(cmd::Clear{script::ClearTarget::Selection});
    }
  }

  if (const auto& focus = patch.focus) {
    if (const auto* nb = std::get_if<agent::NeighborhoodFocus>(&*focus)) {
      if (nb->hops < 1 || nb->hops > 4) return bad("patch.focus.hops", "hops is 1–4");
      auto id = check_node_id(ds, nb->id, "patch.focus.id");
      if (!id) return fail(id.error());
      // Indexed by the numeric value of the request's direction, so the entries must keep the
      // order of that enum. Reordering either side would silently swap directions.
      static constexpr script::Direction kDir[] = {script::Direction::Out, script::Direction::In,
                                                   script::Direction::Both};
      cmds.emplace_back(cmd::Focus{kDir[static_cast<int>(nb->direction)], nb->hops, *id});
    } else if (const auto* path = std::get_if<agent::PathFocus>(&*focus)) {
      // The two ends are checked in turn, each with its own path, so when both are unknown the
      // error names `from`.
      auto from = check_node_id(ds, path->from, "patch.focus.from");
      if (!from) return fail(from.error());
      auto to = check_node_id(ds, path->to, "patch.focus.to");
      if (!to) return fail(to.error());
      cmds.emplace_back(cmd::Path{*from, *to});
    } else {
      cmds.emplace_back(cmd::Clear{script::ClearTarget::Focus});
    }
  }

  // Tested on the commands rather than on the patch's members, so a patch with an empty `edges`
  // object is refused as well. An empty filter list is not, because it has already added its
  // clear.
  if (cmds.empty()) return bad("patch", "the patch changes nothing");
  return out;
}

}  // namespace zorva::control::service
