#pragma once
// What the open view filters: the display filter and edge view as edited and as the last
// filter job took them, that job's result, and the earlier version it compares with.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/render/style/view.h"
#include "zorva/workbench/jobs/handles.h"

namespace zorva::workbench::window {

using jobs::SelectionHandle;

struct ViewFilter {
  std::vector<render::style::Predicate> filters;          // the display filter as edited
  std::vector<render::style::Predicate> applied_filters;  // as the last filter job took it
  render::style::EdgeView edges;                          // the display edge view as edited
  render::style::EdgeView applied_edges;
  std::uint64_t filter_generation = 0;
  SelectionHandle filter_result;  // its shown nodes mask drawing and picking
  // Why the filter job of filter_generation failed (its notice): the display then shows no
  // result for it until the filters change.
  std::optional<std::string> filter_failure;
  std::shared_ptr<const jobs::ComparisonResult> comparison;
};

}  // namespace zorva::workbench::window
