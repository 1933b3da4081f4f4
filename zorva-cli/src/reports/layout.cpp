#include "reports/layout.h"

namespace zorva::cli::report {

void write_layout_meta(const LayoutMeta& meta, json::Writer& w) { json::write(w, meta); }

json::Value layout_meta_json(const LayoutMeta& meta) {
  json::Value v = json::Value::object();
  v.insert("name", meta.name);
  v.insert("algorithm", meta.algorithm);
  v.insert("algorithm_id", json::text_of(meta.algorithm_id));
  v.insert("slot", meta.slot);
  v.insert("stochastic", meta.stochastic);
  v.insert("version", meta.version);
  v.insert("dataset_id", meta.dataset_id);
  v.insert("projection", meta.projection);
  v.insert("params", meta.params);
  v.insert("components", meta.components);
  v.insert("largest_component", meta.largest_component);
  v.insert("giant", meta.giant);
  json::Value::Array bounds;
  for (float b : meta.bounds.corners()) bounds.push_back(f32(b));
  v.insert("bounds", json::Value(std::move(bounds)));
  v.insert("coordinate_system", meta.coordinate_system);
  v.insert("wall_seconds", f64(meta.wall_seconds));
  v.insert("status", meta.status);
  v.insert("backend", meta.backend);
  v.insert("fringe", meta.fringe);
  return v;
}

json::Value positions_meta_json(std::string_view dataset_id, store::schema::IdType id_type, const LayoutMeta& meta) {
  json::Value v = json::Value::object();
  v.insert("dataset_id", dataset_id);
  v.insert("id_type", json::text_of(id_type));
  v.insert("layout", layout_meta_json(meta));
  return v;
}

std::filesystem::path positions_meta_path(std::filesystem::path positions) {
  return fs::Place(positions).with_extension(kPositionsMeta).path();
}

}  // namespace zorva::cli::report
