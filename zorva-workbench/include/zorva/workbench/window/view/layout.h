#pragma once
// The open view's layout: the positions shown, the slot they come from, the dataset's slots,
// the layouts kept in memory and the requests that replace them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/jobs/layout_order.h"

namespace zorva::workbench::window {

using jobs::PositionsHandle;

// A layout held in memory: its slot record and its indexed positions.
struct CachedLayout {
  layout::meta::LayoutMeta meta;
  PositionsHandle positions;
};

struct ViewLayout {
  PositionsHandle positions;
  std::optional<std::string> layout_name;
  std::optional<layout::meta::LayoutMeta> layout_record;
  std::optional<std::string> loading_slot;
  std::vector<layout::meta::LayoutMeta> slots;
  std::vector<CachedLayout> recent_layouts;  // newest first, at most two
  std::uint64_t layout_generation = 0;
  std::uint64_t positions_version = 0;
  // The newest layout request, shared with the layout jobs: an overtaken job saves its
  // slot without taking the active pointer from the layout the window shows.
  std::shared_ptr<jobs::LayoutOrder> layout_order = std::make_shared<jobs::LayoutOrder>();
  bool refit_camera = true;
  bool layout_pending = false;
  // The layout being made or read was cancelled before any was shown: the canvas stays
  // empty, loading nothing, until another layout arrives.
  bool layout_cancelled = false;
  layout::LayoutParams layout_controls;  // the layout panel's algorithm and parameters
};

}  // namespace zorva::workbench::window
