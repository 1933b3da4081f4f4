/*
 * Turns the parameters into a JSON object with its keys in alphabetical order, the form a bundle
 * records as its provenance.
 */
#include "zorva/gen/params.h"

#include <cmath>

namespace zorva::gen {

json::Value params_json(const GeneratorParams& p) {
  json::Value v = json::Value::object();
  v.insert("community_size", p.community_size);
  v.insert("directed", p.directed);
  v.insert("edges", p.edges);
  v.insert("explicit_edge_ids", p.explicit_edge_ids);
  // JSON has no NaN or infinity, so such a value is written as null.
  v.insert("mixing", std::isfinite(p.mixing) ? json::Value(p.mixing) : json::Value());
  v.insert("nodes", p.nodes);
  v.insert("properties", p.properties);
  v.insert("seed", p.seed);
  v.insert("topology", topology_name(p.topology));
  return v;
}

}  // namespace zorva::gen
