/*
 * Pure arithmetic on canvas area, node count and zoom that limits how many labels appear and how
 * large sparse nodes grow.
 */
#include "ui/label_place.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/utf8.h"

namespace zorva::app::ui {

std::uint32_t label_budget(double area, std::uint64_t packet_nodes) {
  // An area of 1200000 allows 85 labels up to 2000 nodes, and 30 beyond that.
  const double d = static_cast<double>(packet_nodes) > area / 600.0 ? 40'000.0 : 14'000.0;
  return static_cast<std::uint32_t>(std::clamp(std::floor(area / d), 8.0, 1000.0));
}

std::string label_text(std::string_view text) { return utf8::shortened(text, 32, 31); }

float sparse_factor(bool overview, float base, float ppp, double area, double k, std::uint64_t n) {
  if (overview || base * ppp <= 0.0f) return 1.0f;
  // Counting at least one node avoids dividing by zero.
  const double spacing = std::sqrt(area * k * k / static_cast<double>(std::max<std::uint64_t>(n, 1)));
  return static_cast<float>(std::clamp(spacing / (6.0 * base * ppp), 1.0, 3.5));
}

}  // namespace zorva::app::ui
