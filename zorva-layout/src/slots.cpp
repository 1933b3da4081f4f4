#include "zorva/layout/slots.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace zorva::layout::slots {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not Unicode text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::vector<std::string> slot_names(const std::filesystem::path& layout_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(layout_dir, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !valid_utf8(name)) continue;
    std::error_code meta_ec;
    const auto status = std::filesystem::status(it->path() / "meta.json", meta_ec);
    if (meta_ec || !std::filesystem::exists(status)) continue;
    names.push_back(name);
  }
  return names;
}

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
