#pragma once
// The Filter tab's "Display filter" section: the conditions that decide which nodes the
// canvas draws, applied by a filter job only when the user asks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/render/style/view.h"

namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::store::manifest {
struct Manifest;
}

namespace zorva::app::panels {

// The text of a field: the property name, "analysis: {}", "in-degree" or "out-degree"; either
// degree is "degree" on an undirected dataset.
std::string field_text(const render::style::FilterField& field, bool directed = true);
// The operator's text ("=", "≠", … "is not null").
const char* op_text(render::style::Op op);

// Edits the conditions; `changed` is set by "Apply" and "Clear".
void display_filter_body(std::vector<render::style::Predicate>& conditions,
                         const std::vector<render::style::FilterField>& fields, bool& changed, bool directed = true);
// "Edge types": one switch per type; `changed` when any flag changed.
void edge_types_body(std::string_view column, const std::vector<std::string>& types,
                     const std::vector<std::uint64_t>& counts, std::uint64_t untyped, std::vector<bool>& on,
                     bool& changed);
// The flags of the types an edge view shows (all on without a type filter), and back
// (no filter when every type is on).
std::vector<bool> type_flags(const render::style::EdgeView& view, const std::vector<std::string>& types);
void store_type_flags(render::style::EdgeView& view, const std::vector<std::string>& types,
                      const std::vector<bool>& on);
// The header subtitle: "{on} of {all}".
std::string types_subtitle(const std::vector<bool>& on);

// The fields a condition may test: the degrees, the node properties, the stored results'
// node columns.
std::vector<render::style::FilterField> filter_fields(const workbench::state::WindowState& state);
// The edge types of a dataset with an edge-type column, with their edge counts.
struct EdgeTypes {
  std::string column;
  std::vector<std::string> names;
  std::vector<std::uint64_t> counts;
  std::uint64_t untyped = 0;
};
// The types the dataset's edge-type role names, with their counts; none without the role.
std::optional<EdgeTypes> dataset_edge_types(const store::manifest::Manifest& manifest);
// The tab for the open dataset: "Display filter", then "Edge types" when the dataset has an
// edge-type role; the filter job starts when either asks.
void filter_tab(workbench::state::WindowState& state);

}  // namespace zorva::app::panels
