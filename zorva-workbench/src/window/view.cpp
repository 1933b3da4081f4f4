#include "zorva/workbench/window/view.h"

#include <utility>

namespace zorva::workbench::window {

ViewSlot::ViewSlot() = default;
ViewSlot::~ViewSlot() = default;
ViewSlot::ViewSlot(ViewSlot&&) noexcept = default;
ViewSlot& ViewSlot::operator=(ViewSlot&&) noexcept = default;

ViewSlot& ViewSlot::operator=(OpenView&& view) {
  view_ = std::make_unique<OpenView>(std::move(view));
  return *this;
}

OpenView& ViewSlot::emplace() {
  view_ = std::make_unique<OpenView>();
  return *view_;
}

void ViewSlot::reset() { view_.reset(); }

ViewDataset& view_dataset(OpenView& view) { return view; }
const ViewDataset& view_dataset(const OpenView& view) { return view; }
ViewStyle& view_style(OpenView& view) { return view; }
const ViewStyle& view_style(const OpenView& view) { return view; }
ViewFilter& view_filter(OpenView& view) { return view; }
const ViewFilter& view_filter(const OpenView& view) { return view; }
ViewSelection& view_selection(OpenView& view) { return view; }
const ViewSelection& view_selection(const OpenView& view) { return view; }
ViewLayout& view_layout(OpenView& view) { return view; }
const ViewLayout& view_layout(const OpenView& view) { return view; }
ViewCamera& view_camera(OpenView& view) { return view; }
const ViewCamera& view_camera(const OpenView& view) { return view; }
ViewPacket& view_packet(OpenView& view) { return view; }
const ViewPacket& view_packet(const OpenView& view) { return view; }
ViewLabels& view_labels(OpenView& view) { return view; }
const ViewLabels& view_labels(const OpenView& view) { return view; }
ViewCommunities& view_communities(OpenView& view) { return view; }
const ViewCommunities& view_communities(const OpenView& view) { return view; }

}  // namespace zorva::workbench::window
