#include "ui/label_place.h"

#include <algorithm>
#include <cmath>

namespace zorva::app::ui {

std::uint32_t label_budget(double area, std::uint64_t packet_nodes) {
  const double d = static_cast<double>(packet_nodes) > area / 600.0 ? 40'000.0 : 14'000.0;
  return static_cast<std::uint32_t>(std::clamp(std::floor(area / d), 8.0, 1000.0));
}

std::string label_text(std::string_view text) {
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == 31) cut = i;
    ++chars;
  }
  if (chars < 33) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

float sparse_factor(bool overview, float base, float ppp, double area, double k, std::uint64_t n) {
  if (overview || base * ppp <= 0.0f) return 1.0f;
  const double spacing = std::sqrt(area * k * k / static_cast<double>(std::max<std::uint64_t>(n, 1)));
  return static_cast<float>(std::clamp(spacing / (6.0 * base * ppp), 1.0, 3.5));
}

}  // namespace zorva::app::ui
