#pragma once
// View operations shared by several others: meta-node entries, the node set's running
// counts for the canvas, the colour and size sources the controls offer (source_choices.h),
// the readers of script keywords, the camera fit, and the list filter of the lens.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/workbench/state/source_choices.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

// The entry of a meta-node: members counted, centroid and spread over the positions.
window::MetaNode build_meta_node(std::string name, std::vector<window::SetOp> ops, std::shared_ptr<const window::BitSet> members,
                         const std::vector<geometry::Position>* positions);

// Running counts of node-set members over the positions' own node order, led by 0; cached
// for the positions version and node set.
std::shared_ptr<const std::vector<std::uint32_t>> node_set_prefix_counts(window::ViewArea& state);

std::optional<layout::meta::AlgorithmId> layout_algorithm_from_word(std::string_view word);
std::optional<window::LensMode> lens_mode_from_word(std::string_view word);

// Centre and zoom that fit the bounds (min x, min y, max x, max y) in the canvas.
window::Camera fit_camera(const geometry::Rect& bounds, const std::array<float, 2>& canvas_size);

}  // namespace zorva::workbench::state

namespace zorva::workbench::lens {
// Keeps, in order, the nodes in the set (when given) within the radius of the centre.
void keep_within_radius(std::vector<std::uint32_t>& nodes, const analysis::view::BitSet* set,
                        std::span<const geometry::Position> positions, std::array<double, 2> centre, double radius);
}  // namespace zorva::workbench::lens
