/*
 * Converts layout records and the active-layout pointer to and from JSON, with one number style
 * for all writing, and supplies algorithm names and bounds for them.
 */
#include "zorva/layout/slots/meta.h"

#include <cmath>

namespace zorva::layout::meta {

namespace {

// Layout records use the JSON writer's usual digits (1e16, not the bundle's 1e+16).
json::WriteOptions record_style() { return json::WriteOptions{true, format::FloatStyle::json()}; }

}  // namespace

std::string_view algorithm_id(AlgorithmId id) { return json::text_of(id); }

std::string_view algorithm_title(AlgorithmId id) { return json::doc_of(id); }

// One non-finite side discards the whole rectangle for a value-initialised one, since JSON has no
// notation for infinity or NaN.
geometry::Rect stored_bounds(std::span<const geometry::Position> positions) {
  const geometry::Rect b = geometry::bounds(positions);
  const bool finite = std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) && std::isfinite(b.max_y);
  return finite ? b : geometry::Rect{};
}

std::string LayoutMeta::to_json() const { return json::to_text(*this, record_style()); }

// Only parses: whether the record belongs to the dataset at hand is for the caller to check.
Result<LayoutMeta, json::Error> LayoutMeta::from_json(std::string_view bytes) {
  return json::from_text<LayoutMeta>(bytes);
}

std::string Active::to_json() const { return json::to_text(*this, record_style()); }

Result<Active, json::Error> Active::from_json(std::string_view bytes) { return json::from_text<Active>(bytes); }

}  // namespace zorva::layout::meta
