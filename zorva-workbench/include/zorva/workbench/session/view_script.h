#pragma once
// View changes as script commands: the commands that, run in order on the view `before`,
// give the view `after`; and the filter predicate's field and operator in their script
// words. Node indices are written as the dataset's node IDs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/script/command.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::workbench::session {

// `fit_zoom` is the zoom at which the layout fills the canvas (1 without a layout); the
// camera's zoom is written relative to it.
std::vector<script::ScriptCommand> view_to_script(const window::Snapshot& before, const window::Snapshot& after,
                                                  const store::dataset::Dataset& dataset, double fit_zoom);
// The style part of that: the commands that turn the style `before` into `after`.
std::vector<script::ScriptCommand> style_to_script(const render::style::Style& before,
                                                   const render::style::Style& after);

// "indeg", "outdeg", "analysis:{name}" or the property's name.
std::string field_to_script(const render::style::FilterField& field);
// "indeg"/"in-degree", "outdeg"/"out-degree", "analysis:{rest}", anything else a property.
render::style::FilterField parse_field(std::string_view text);
// "=", "!=" or "≠", "<", "<=" or "≤", ">", ">=" or "≥", "contains", "is-null" or "is null",
// "not-null" or "is not null"; none for any other text.
std::optional<render::style::Op> parse_op(std::string_view text);
// The operator's script word (the first of its spellings).
std::string_view op_word(render::style::Op op);

// The script words of the style's enumerations: "linear", "viridis", "mean", "protan"
// ("none" without a simulation), "out-degree", "out"/"in"/"both".
std::string scale_word(render::style::ScaleKind k);
std::string palette_word(render::style::Palette p);
std::string group_rule_word(render::style::GroupRule r);
std::string cvd_word(const std::optional<render::style::Cvd>& c);
std::string_view edge_norm_word(render::style::EdgeNorm n);
std::string_view direction_word(script::Direction d);

}  // namespace zorva::workbench::session
