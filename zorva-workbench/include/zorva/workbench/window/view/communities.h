#pragma once
// The community layers over the open view: the region grid and the community meta-graph.
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/window/keyed_result.h"

namespace zorva::workbench::window {

struct ViewCommunities {
  KeyedResult<render::community::RegionGrid> regions;
  KeyedResult<render::community::MetaGraph> meta_graph;
};

}  // namespace zorva::workbench::window
