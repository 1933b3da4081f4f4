#pragma once
// The read-only handles the window and its jobs share, and the results the window holds
// only by pointer, declared without their headers: the window's records name them in every
// panel, while only the code that reads one needs its definition.
#include <memory>

namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::store::output {
class Output;
}
namespace zorva::analysis::view {
struct BitSet;
}
namespace zorva::render::scene {
struct SceneIndex;
struct Scene;
struct CategoryLookup;
struct Packet;
}  // namespace zorva::render::scene
namespace zorva::render::filter {
struct WindowSelection;
}
namespace zorva::render::community {
struct MetaGraph;
struct RegionGrid;
}  // namespace zorva::render::community

namespace zorva::workbench::jobs {

using DatasetHandle = std::shared_ptr<const store::dataset::Dataset>;
using PositionsHandle = std::shared_ptr<const render::scene::SceneIndex>;
using SceneHandle = std::shared_ptr<const render::scene::Scene>;
using SelectionHandle = std::shared_ptr<const render::filter::WindowSelection>;
using GroupingHandle = std::shared_ptr<const render::scene::CategoryLookup>;
// A path the window writes at, once it passed the output check (state::checked_output):
// the only way a job learns where to write.
using CheckedOutput = std::shared_ptr<const store::output::Output>;

struct MetaEdgeCounts;
struct ComparisonResult;

}  // namespace zorva::workbench::jobs
