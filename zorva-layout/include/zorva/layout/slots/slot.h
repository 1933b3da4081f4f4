#pragma once
// Layout slots: named drawings kept side by side under a bundle's "derived/layout"
// folder, one folder per slot (positions.f32, status.u8, optional hub.u32, meta.json),
// and "active.json" naming the slot shown by default; finding and ordering them. Slots are written through a
// staging folder, so a reader sees a whole slot or none, and every array is checked
// against its checksum when read. Callers that write hold the bundle's writer lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/core/error.h"
#include "zorva/layout/slots/meta.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::slot {

using meta::AlgorithmId;
using meta::LayoutMeta;
using store::dataset::Dataset;

using geometry::Position;

// Hub value of a node that hangs from no other node.
inline constexpr std::uint32_t kNoHub = 0xFFFFFFFFu;

// A drawing of a whole dataset: what a layout run returns and what a slot stores.
struct LayoutResult {
  std::vector<Position> positions;
  std::vector<std::uint8_t> status;  // one code per node, meaning owned by the producer
  LayoutMeta meta;
  std::optional<std::vector<std::uint32_t>> hub;  // the node a stripped leaf hangs from
};

// The folder of all slots: <bundle>/derived/layout.
std::filesystem::path layout_dir(const Dataset& ds);

// Rank of a slot name: the position of the algorithm whose default slot it is
// ("multilevel" and "default" 0, "snap-tfdp" 1, "graph-ne" 2, "community-first" 3), any
// other name after them all.
int slot_rank(std::string_view name);

// Slot order: by rank, then by the names' bytes.
struct SlotOrder {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Stable sort of slot names by SlotOrder.
void sort_slots(std::vector<std::string>& names);

// The word that names no layout where a slot is chosen (`export --layout none`).
inline constexpr std::string_view kNoLayout = "none";

// One or more ASCII letters, digits, '-', '_', '+' or '.', not beginning with '.'.
bool valid_name(std::string_view name);
// A name a new slot may take: a valid name, not kNoLayout, and no longer than
// store::bundle::kMaxStagedName. Checked before a layout is computed or read in.
DatasetResult<void> check_name(std::string_view name);

// The folder name a result is stored under when its meta names no slot.
std::string_view default_name(AlgorithmId id);

// Whether <layout>/<name>/meta.json exists (the folder is not examined).
bool exists(const Dataset& ds, std::string_view name);

// The stored folder for a requested name: the name itself when it exists, "default"
// for a "multilevel" that is not stored, otherwise none (also for invalid names).
std::optional<std::string> resolve(const Dataset& ds, std::string_view name);

// The slot's meta; an empty `slot` is filled with the algorithm's default name.
DatasetResult<LayoutMeta> read_meta(const Dataset& ds, std::string_view name);

// The slots of this dataset revision, multilevel first, then snap-tfdp, graph-ne,
// community-first, then the others by name. Unreadable slots are left out.
std::vector<LayoutMeta> list(const Dataset& ds);

// The slot shown by default: the one "active.json" names, or the first listed slot when
// there is no such file; none without slots. A file that cannot be read or parsed, or that
// names no stored slot, is an error naming it, never a quiet turn to another slot.
DatasetResult<std::optional<std::string>> active_or_first(const Dataset& ds);
// active_or_first, falling back to the first listed slot where it fails (benchmarks).
std::optional<std::string> active_name(const Dataset& ds);

// Points "active.json" at an existing slot (stored under the requested name) that loads:
// a slot load_positions refuses is refused with its error, and the pointer stays.
DatasetResult<void> set_active(const Dataset& ds, std::string_view name);

// Stores the result as a slot, replacing a slot of the same name, and makes it active.
DatasetResult<void> save(const Dataset& ds, const LayoutResult& result);

// A stored slot read back into memory; the result owns its data.
DatasetResult<LayoutResult> load_positions(const Dataset& ds, std::string_view name);
// What load_positions holds for a slot of `nodes` nodes at most: positions, status codes
// and the hubs of stripped leaves.
constexpr std::uint64_t loaded_bytes(std::uint64_t nodes) {
  return nodes * (sizeof(Position) + sizeof(std::uint8_t) + sizeof(std::uint32_t));
}

// The full check of every slot and the active file, for `verify`: each slot named as
// readers name it, its meta.json readable and of this dataset revision, its arrays whole
// (checksums included) and covering every node, no other file in its folder; active.json
// readable and naming a stored slot. The number of slots checked, or the first fault,
// naming its file.
DatasetResult<std::uint64_t> verify_slots(const Dataset& ds);

// Positions that came with the data, as a result ready to save under `name`;
// `source` says where they came from (the input's file name for an import).
DatasetResult<LayoutResult> from_positions(const Dataset& ds, std::vector<Position> positions, std::string_view name,
                                           std::string_view source);

}  // namespace zorva::layout::slot
