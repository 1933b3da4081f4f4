#pragma once
// The record stored with every layout slot ("meta.json") and the record naming the
// active slot ("active.json"), with their JSON forms in both directions.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zorva/base/geometry.h"
#include "zorva/base/json.h"

namespace zorva::layout::meta {

// Which algorithm drew a layout (one byte; the codes are stored).
enum class AlgorithmId : std::uint8_t {
  Multilevel = 0,
  SnapTfdp = 1,
  GraphNe = 2,
  CommunityFirst = 3,
  Imported = 4,
};

constexpr auto describe(json::Tag<AlgorithmId>) {
  return json::enumeration<AlgorithmId>(
      "AlgorithmId", json::variant(AlgorithmId::Multilevel, "multilevel", "Multilevel", "Multilevel force-directed"),
      json::variant(AlgorithmId::SnapTfdp, "snap-tfdp", "SnapTfdp", "SNAP-tFDP"),
      json::variant(AlgorithmId::GraphNe, "graph-ne", "GraphNe", "Graph neighbour embedding"),
      json::variant(AlgorithmId::CommunityFirst, "community-first", "CommunityFirst", "Community-first"),
      json::variant(AlgorithmId::Imported, "imported", "Imported", "Imported positions"));
}

// "multilevel", "snap-tfdp", "graph-ne", "community-first", "imported": the JSON text of
// the identifier and the default slot name of its layouts.
std::string_view algorithm_id(AlgorithmId id);
// "Multilevel force-directed", "SNAP-tFDP", ...: the identifier's title for people.
std::string_view algorithm_title(AlgorithmId id);

// The bounds a layout's record keeps: those of the positions, or zeros for a drawing
// without finite bounds (no nodes), since infinite ones would not read back.
geometry::Rect stored_bounds(std::span<const geometry::Position> positions);

struct LayoutMeta {
  std::string name;
  std::string algorithm;
  AlgorithmId algorithm_id = AlgorithmId::Multilevel;
  std::string slot;  // empty: the default slot name of algorithm_id
  bool stochastic = false;
  std::uint32_t version = 2;
  std::string dataset_id;
  json::Value projection;
  json::Value params;
  std::uint64_t components = 0;
  std::uint64_t largest_component = 0;
  json::Value giant;
  geometry::Rect bounds;
  std::string coordinate_system;
  double wall_seconds = 0.0;
  std::string status;
  std::string backend;
  json::Value fringe;

  // Two-space indentation, fields in declared order, no final line feed; floats in
  // shortest round-trip form keeping ".0", non-finite ones as null.
  std::string to_json() const;
  // The error's text() is "{message} at line {L} column {C}".
  static Result<LayoutMeta, json::Error> from_json(std::string_view bytes);

  friend bool operator==(const LayoutMeta&, const LayoutMeta&) = default;
};

constexpr auto describe(json::Tag<LayoutMeta>) {
  using R = LayoutMeta;
  return json::record<R>(
      "LayoutMeta", json::field("name", &R::name, "name of the layout, equal to its slot"),
      json::field("algorithm", &R::algorithm, "one-line description of the method"),
      json::field("algorithm_id", &R::algorithm_id, "the algorithm identifier").with_default(),
      json::field("slot", &R::slot, "the slot name the layout was made for").with_default(),
      json::field("stochastic", &R::stochastic, "whether the positions depend on the seed").with_default(),
      json::field("version", &R::version, "version of this record's layout"),
      json::field("dataset_id", &R::dataset_id, "the revision of the dataset the layout was computed for"),
      json::field("projection", &R::projection, "how the stored graph became the drawn one"),
      json::field("params", &R::params, "the layout request"),
      json::field("components", &R::components, "number of components laid out"),
      json::field("largest_component", &R::largest_component, "node count of the largest component"),
      json::field("giant", &R::giant, "report of the largest component's drawing"),
      json::field("bounds", &R::bounds, "min x, min y, max x, max y of the positions"),
      json::field("coordinate_system", &R::coordinate_system, "what a unit means and which way y points"),
      json::field("wall_seconds", &R::wall_seconds, "wall-clock seconds of the run"),
      json::field("status", &R::status, "how the run ended"), json::field("backend", &R::backend, "where the work ran"),
      json::field("fringe", &R::fringe, "leaves and connectors stripped before drawing").with_default());
}

// The content of "active.json".
struct Active {
  std::string slot;

  std::string to_json() const;
  static Result<Active, json::Error> from_json(std::string_view bytes);

  friend bool operator==(const Active&, const Active&) = default;
};

constexpr auto describe(json::Tag<Active>) {
  using R = Active;
  return json::record<R>("Active", json::field("slot", &R::slot, "the active slot as it was requested"));
}

}  // namespace zorva::layout::meta
