#pragma once
// What the camera, style and edge commands do to a view, decided once for every interpreter
// of scripts: the window's dispatcher and the command line's render options apply a command
// through these rules, so the same line is refused or applied the same way by both. Each
// interpreter adds only what is its own (the window's jobs and caches, the command line's
// skipped lines); the ten style edits are render::style_edit::apply.
//
//   if (auto r = view_rules::apply_style(style, command)) {
//     if (!*r) return fail(r->error());   // "unknown palette `neon`"; style unchanged
//   }
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/render/style/style.h"
#include "zorva/render/style/view.h"
#include "zorva/script/command.h"

namespace zorva::script::view_rules {

using Outcome = Result<void, std::string>;

// A camera's zoom times `factor`: `zoom` multiplying the zoom, and `look` its multiple of
// the zoom at which the layout fits. The product, refused unless it is a finite number
// above 0 ("the zoom would not be a finite number above 0"; the interpreter names the line).
Result<double, std::string> zoomed(double zoom, double factor);

// Whether a picture can be drawn from the camera: its zoom a finite number above 0 and the
// world rectangle of any frame up to 65536 pixels wide finite in 32-bit floats, which a
// centre past 3.4e38, or a zoom so small that half the frame reaches that far, would not be
// ("the view would reach past the largest coordinate"). A camera nothing can be drawn from
// never settles, so every interpreter refuses it whichever command or file brought it.
Outcome camera_shown(const render::style::Camera& camera);

// Applies a command that changes the style alone: color, size, scale, size-scale, palette,
// groups, domain, show and hide of the style's layers (not of the view windows: charts,
// communities, arrangement, alluvial), label-field, node-px, size-range, edge-width,
// edge-alpha (held to 0..1), edge-norm (any other word: none), top-k (held to 1..12) and
// cvd-sim and classes (a method's count held to 2..12; custom breaks make one class more
// than they are). None for every other command. On a refusal the style is unchanged.
std::optional<Outcome> apply_style(render::style::Style& style, const ScriptCommand& command);

// What the open dataset declares of its edges, against which the edge view is checked.
struct EdgeRoles {
  bool time = false;                                     // a time role
  const std::vector<std::string>* type_names = nullptr;  // the type role's names; null: none
};
// Applies window, baseline or edge-types to the edge view: a time range needs a time role
// ("this dataset declares no time role"), a list of types a type role ("this dataset
// declares no edge type role") holding each of them ("unknown edge type `{}`"). None for
// every other command. On a refusal the edge view is unchanged.
std::optional<Outcome> apply_edges(render::style::EdgeView& edges, const EdgeRoles& roles, const ScriptCommand& command);

// The condition of a `filter`: its field as the window kept it, else read from the text,
// and its operator ("unknown operator `{}`").
Result<render::style::Predicate, std::string> filter_condition(const cmd::Filter& command);

}  // namespace zorva::script::view_rules
