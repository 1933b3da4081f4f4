#pragma once
// The Filter tab's "Display filter" section: the conditions that decide which nodes the
// canvas draws, applied by a filter job only when the user asks.
#include <string>
#include <vector>

#include "zorva/render/style/view.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::panels {

// The text of a field: the property name, "analysis: {}", "in-degree" or "out-degree".
std::string field_text(const render::style::FilterField& field);
// The operator's text ("=", "≠", … "is not null").
const char* op_text(render::style::Op op);

// Edits the conditions; `changed` is set by "Apply" and "Clear".
void display_filter_body(std::vector<render::style::Predicate>& conditions,
                         const std::vector<render::style::FilterField>& fields, bool& changed);
// The fields a condition may test: the degrees, the node properties, the stored results'
// node columns.
std::vector<render::style::FilterField> filter_fields(const workbench::state::WindowState& state);
// The tab for the open dataset: the section, then the filter job when asked.
void filter_tab(workbench::state::WindowState& state);

}  // namespace zorva::app::panels
