#pragma once
// The view area of a window: the open dataset and everything shown about it (OpenView), the
// request count its jobs are matched by, and the canvas it is drawn on. The open view is held
// here without its definition: code that reads a few of its parts includes their headers
// (window/view/) and takes them with the functions below; code that reads most of it
// includes window/view.h.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zorva::workbench::window {

using Clock = std::chrono::steady_clock;

struct OpenView;
struct ViewDataset;
struct ViewStyle;
struct ViewFilter;
struct ViewSelection;
struct ViewLayout;
struct ViewCamera;
struct ViewPacket;
struct ViewLabels;
struct ViewCommunities;

// The open view, or none while no dataset is open: an optional that keeps its value on the
// heap, so that holding it does not need its definition, and that is read-only wherever the
// area holding it is.
class ViewSlot {
 public:
  ViewSlot();
  ~ViewSlot();
  ViewSlot(ViewSlot&&) noexcept;
  ViewSlot& operator=(ViewSlot&&) noexcept;
  // Another dataset's view replaces this one whole.
  ViewSlot& operator=(OpenView&& view);

  bool has_value() const { return view_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  OpenView& operator*() { return *view_; }
  const OpenView& operator*() const { return *view_; }
  OpenView* operator->() { return view_.get(); }
  const OpenView* operator->() const { return view_.get(); }
  OpenView& emplace();
  void reset();

 private:
  std::unique_ptr<OpenView> view_;
};

struct ViewArea {
  // The open dataset.
  ViewSlot view;
  // The last request number handed out. The views' request numbers (layout, positions,
  // style, filter, meta-node edges) and the keys built from them come from this one count,
  // so a result computed for a dataset open before never matches a request of this one.
  std::uint64_t requests = 0;

  // Canvas geometry (physical pixels). The graph is drawn over the whole window, under the
  // panels; `canvas_size` and `visible_size` are the part no panel covers, whose centre shows
  // the camera's centre and lies `visible_offset` (y down) from the window's centre.
  std::array<float, 2> canvas_size{1.0f, 1.0f};
  std::array<float, 2> visible_size{1.0f, 1.0f};
  std::array<float, 2> visible_offset{0.0f, 0.0f};
  float pixels_per_point = 1.0f;
  Clock::time_point interaction_until = Clock::now();
};

// The parts of an open view.
ViewDataset& view_dataset(OpenView& view);
const ViewDataset& view_dataset(const OpenView& view);
ViewStyle& view_style(OpenView& view);
const ViewStyle& view_style(const OpenView& view);
ViewFilter& view_filter(OpenView& view);
const ViewFilter& view_filter(const OpenView& view);
ViewSelection& view_selection(OpenView& view);
const ViewSelection& view_selection(const OpenView& view);
ViewLayout& view_layout(OpenView& view);
const ViewLayout& view_layout(const OpenView& view);
ViewCamera& view_camera(OpenView& view);
const ViewCamera& view_camera(const OpenView& view);
ViewPacket& view_packet(OpenView& view);
const ViewPacket& view_packet(const OpenView& view);
ViewLabels& view_labels(OpenView& view);
const ViewLabels& view_labels(const OpenView& view);
ViewCommunities& view_communities(OpenView& view);
const ViewCommunities& view_communities(const OpenView& view);

}  // namespace zorva::workbench::window
