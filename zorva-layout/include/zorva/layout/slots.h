#pragma once
// Finding and ordering the layout slots stored under a bundle's derived/layout folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::layout::slots {

// Sub-folders holding a meta.json, with a valid UTF-8 name not beginning with ".",
// in the order the file system lists them. A missing or unreadable folder, and
// entries that cannot be read, give nothing; never an error.
std::vector<std::string> slot_names(const std::filesystem::path& layout_dir);

// Rank of a slot name: "multilevel" and "default" 0, "snap-tfdp" 1, "graph-ne" 2,
// "community-first" 3, any other name 4.
int slot_rank(std::string_view name);

// Slot order: by rank, then by the names' bytes.
struct SlotOrder {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Stable sort of slot names by SlotOrder.
void sort_slots(std::vector<std::string>& names);

}  // namespace zorva::layout::slots
