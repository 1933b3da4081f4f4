#pragma once
// The layout record as zorva-graph reports it: printed by `layout` (direct route, field
// order), stored under "layout" of the export-positions metadata (value route, key order)
// and embedded in the benchmark report.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "zorva/base/json/describe.h"
#include "zorva/cli/report.h"

namespace zorva::report {

// The layout driver's record of one layout slot, field for field.
struct LayoutMeta {
  std::string name;
  std::string algorithm;
  std::string algorithm_id;
  std::string slot;
  bool stochastic = false;
  std::uint32_t version = 0;
  std::string dataset_id;
  json::Value projection;
  json::Value params;
  std::uint64_t components = 0;
  std::uint64_t largest_component = 0;
  json::Value giant;
  std::array<float, 4> bounds{};
  std::string coordinate_system;
  double wall_seconds = 0.0;
  std::string status;
  std::string backend;
  json::Value fringe;
};

constexpr auto describe(json::Tag<LayoutMeta>) {
  return json::record<LayoutMeta>(
      "LayoutMeta", json::field("name", &LayoutMeta::name, "the layout's name"),
      json::field("algorithm", &LayoutMeta::algorithm, "a text naming the algorithm"),
      json::field("algorithm_id", &LayoutMeta::algorithm_id, "the algorithm's identifier"),
      json::field("slot", &LayoutMeta::slot, "the slot the positions are stored under"),
      json::field("stochastic", &LayoutMeta::stochastic, "whether the run was stochastic"),
      json::field("version", &LayoutMeta::version, "the record's version number"),
      json::field("dataset_id", &LayoutMeta::dataset_id, "the dataset the layout was computed for"),
      json::field("projection", &LayoutMeta::projection, "the projection that was laid out"),
      json::field("params", &LayoutMeta::params, "the layout parameters"),
      json::field("components", &LayoutMeta::components, "number of components"),
      json::field("largest_component", &LayoutMeta::largest_component, "size of the largest component"),
      json::field("giant", &LayoutMeta::giant, "as stored"),
      json::field<F32ArrayDirectCodec<4>>("bounds", &LayoutMeta::bounds, "the layout's bounds"),
      json::field("coordinate_system", &LayoutMeta::coordinate_system, "coordinate system of the positions"),
      json::field("wall_seconds", &LayoutMeta::wall_seconds, "wall-clock seconds of the run"),
      json::field("status", &LayoutMeta::status, "the run's status text"),
      json::field("backend", &LayoutMeta::backend, "where the layout was computed"),
      json::field("fringe", &LayoutMeta::fringe, "as stored"));
}

// Direct route: appends the record's object at the writer's depth. Cannot fail.
void write_layout_meta(const LayoutMeta& meta, json::Writer& w);
// Value route: eighteen keys in byte order; bounds widened to 64 bits.
json::Value layout_meta_json(const LayoutMeta& meta);

// The export-positions metadata: "dataset_id", "id_type" and "layout" (value route).
json::Value positions_meta_json(std::string_view dataset_id, IdType id_type, const LayoutMeta& meta);
// Where it is written: the positions file with its extension replaced (out.csv: out.meta.json).
std::filesystem::path positions_meta_path(std::filesystem::path positions);

}  // namespace zorva::report
