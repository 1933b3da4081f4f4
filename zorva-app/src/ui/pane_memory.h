#pragma once
// What the inspector and the bottom panel keep between frames of one window, beside the
// toolkit's section states: the inspector's neighbour direction, text fields and last group
// ranking, and the node table's row cache. Light on purpose: the window's own memory
// holds it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::app::inspect {

// A group's exact edge counts in an aggregate of its depth: inside it, from it to other
// groups and from other groups to it.
struct GroupEdgeCounts {
  std::uint64_t internal = 0, to_others = 0, from_others = 0;
  friend bool operator==(const GroupEdgeCounts&, const GroupEdgeCounts&) = default;
};

// One property of the selected node or edge as the inspector shows it: its name, its value
// in display form and, for a value shown in other units than stored, the stored text.
struct ShownProperty {
  std::string name;
  std::string value;
  std::optional<std::string> stored;
};

// The selected node's or edge's properties, read and put in display form once for the
// selection: a frame then costs the rows in view, not the tens of thousands a row may hold.
struct PropertyRows {
  std::weak_ptr<const store::dataset::Dataset> dataset;
  bool edges = false;
  std::uint64_t row = 0;
  bool read = false;
  std::optional<std::string> error;  // the row could not be read
  std::vector<ShownProperty> rows;
  // Rows read from the dataset so far.
  std::uint64_t reads = 0;
};

struct InspectorMemory {
  analysis::view::NeighbourDirection direction = analysis::view::NeighbourDirection::Out;  // never Both
  std::string path_target;
  std::string meta_node_name;
  // The members of the group last shown, ranked once rather than sorted every frame.
  struct Ranking {
    const void* index = nullptr;
    const void* values = nullptr;
    std::uint32_t group = 0;
    std::vector<std::uint32_t> members;
  };
  Ranking ranking;
  std::uint64_t rankings_made = 0;
  // The group's edge sums, kept per (aggregate, group): the pairs are not summed every frame.
  struct EdgeSums {
    const void* aggregate = nullptr;
    std::uint32_t group = 0;
    GroupEdgeCounts counts;
  };
  EdgeSums edge_sums;
  // The group depth whose counts the inspector last asked for, with the positions and
  // filter result they were for: asked once, so that a count that fails is not asked for
  // again every frame.
  struct AskedDepth {
    const void* positions = nullptr;
    const void* filter = nullptr;
    std::uint8_t depth = 0;
    friend bool operator==(const AskedDepth&, const AskedDepth&) = default;
  };
  AskedDepth asked_depth;
  PropertyRows properties;
};

// What a row of the node table shows of its node.
struct TableRow {
  std::string id;
  std::uint64_t out = 0, in = 0;
  std::optional<std::vector<std::optional<std::string>>> cells;  // none: the shard could not be read
  std::string error;  // why, shown in the row's place
};

// Rows read once per dataset and kept (a bounded number; a full cache starts over).
class RowCache {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // A row read anew admits what its shard's foreign form copies in the budget `memory`
  // gives, asked only then: looking up the memory free costs more than a cached row.
  const TableRow& row(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::uint32_t node,
                      std::size_t columns,
                      const std::function<budget::SharedBudget()>& memory = budget::MemoryBudget::make_available);
  // Rows read from the dataset so far.
  std::uint64_t reads() const { return reads_; }
  // The widths the table's `columns` columns have grown to for this dataset (zero at first,
  // and again for another dataset or column count).
  std::vector<float>& widths(const std::shared_ptr<const store::dataset::Dataset>& dataset, std::size_t columns);

 private:
  std::weak_ptr<const store::dataset::Dataset> dataset_;
  std::size_t columns_ = 0;
  std::unordered_map<std::uint32_t, TableRow> rows_;
  std::uint64_t reads_ = 0;
  std::weak_ptr<const store::dataset::Dataset> widths_dataset_;
  std::vector<float> widths_;
};

struct PaneMemory {
  InspectorMemory inspector;
  RowCache rows;
};

}  // namespace zorva::app::inspect
