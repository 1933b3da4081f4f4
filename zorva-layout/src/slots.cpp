/*
 * Finds the layout slots in a directory and puts slot names in a fixed order of preference.
 */
#include "zorva/layout/slots.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "zorva/base/utf8.h"

namespace zorva::layout::slots {

std::vector<std::string> slot_names(const std::filesystem::path& layout_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(layout_dir, ec);
  // A directory that cannot be opened gives an empty list, not an error; a listing that breaks off
  // keeps the names found so far.
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !utf8::valid(name)) continue;
    std::error_code meta_ec;
    const auto status = std::filesystem::status(it->path() / "meta.json", meta_ec);
    // Only an entry with a meta.json counts as a slot.
    if (meta_ec || !std::filesystem::exists(status)) continue;
    names.push_back(name);
  }
  return names;
}

// Known names come first and all others share rank 4, ordered by name: zeta, graph-ne, default
// becomes default, graph-ne, zeta.
int slot_rank(std::string_view name) {
  if (name == "multilevel" || name == "default") return 0;
  if (name == "snap-tfdp") return 1;
  if (name == "graph-ne") return 2;
  if (name == "community-first") return 3;
  return 4;
}

bool SlotOrder::operator()(std::string_view a, std::string_view b) const {
  const int ra = slot_rank(a);
  const int rb = slot_rank(b);
  return ra != rb ? ra < rb : a < b;
}

void sort_slots(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), SlotOrder{});
}

}  // namespace zorva::layout::slots
