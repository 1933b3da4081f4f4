#pragma once
// The view area of a window: the open dataset and everything shown about it (OpenView),
// the request count its jobs are matched by, and the canvas it is drawn on.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/communities.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view/labels.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/packet.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view/style.h"

namespace zorva::workbench::state {

using Clock = std::chrono::steady_clock;

// Everything about the open dataset; absent while no dataset is open. Its parts are kept by
// what reads them (window/view/): a panel that shows the style reads ViewStyle and nothing
// of the packet or the layout.
struct OpenView : ViewDataset,
                  ViewStyle,
                  ViewFilter,
                  ViewSelection,
                  ViewLayout,
                  ViewCamera,
                  ViewPacket,
                  ViewLabels,
                  ViewCommunities {};

struct ViewArea {
  // The open dataset.
  std::optional<OpenView> view;
  // The last request number handed out. The views' request numbers (layout, positions,
  // style, filter, meta-node edges) and the keys built from them come from this one count,
  // so a result computed for a dataset open before never matches a request of this one.
  std::uint64_t requests = 0;

  // Canvas geometry (physical pixels). The graph is drawn over the whole window, under the
  // panels; `canvas_size` and `visible_size` are the part no panel covers, whose centre shows
  // `camera.center` and lies `visible_offset` (y down) from the window's centre.
  std::array<float, 2> canvas_size{1.0f, 1.0f};
  std::array<float, 2> visible_size{1.0f, 1.0f};
  std::array<float, 2> visible_offset{0.0f, 0.0f};
  float pixels_per_point = 1.0f;
  Clock::time_point interaction_until = Clock::now();
};

}  // namespace zorva::workbench::state
