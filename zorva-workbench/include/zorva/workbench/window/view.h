#pragma once
// The open view whole: the dataset and everything shown about it, made of its parts, for the
// code that reads most of it (the tick, the dispatcher, the starters, the canvas). The area
// that holds it is window/view_area.h.
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/communities.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view/labels.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/packet.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::window {

// Everything about the open dataset; absent while no dataset is open. Its parts are kept by
// what reads them: a panel that shows the style reads ViewStyle and nothing of the packet or
// the layout.
struct OpenView : ViewDataset,
                  ViewStyle,
                  ViewFilter,
                  ViewSelection,
                  ViewLayout,
                  ViewCamera,
                  ViewPacket,
                  ViewLabels,
                  ViewCommunities {};

}  // namespace zorva::workbench::window
