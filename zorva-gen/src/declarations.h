#pragma once
// What every generated graph declares: its property columns, its edge roles, the
// property-types object and the `graph.json` table set built from them, the dataset name
// and the node and edge IDs. The same for every graph but the name and the direction.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/gen/params.h"
#include "zorva/store/roles.h"
#include "zorva/store/schema.h"

namespace zorva::gen {

// Node properties: label, weight, score, x2, x3, kind, region, planted_block. Edge
// properties: weight, score, x2, x3, kind, region, time (seconds).
std::vector<store::schema::FieldDef> node_fields();
std::vector<store::schema::FieldDef> edge_fields();
// Type from "kind", weight from "weight" (strength), time from "time" (start, event).
store::roles::EdgeRoles edge_roles();

// {"edge_roles", "edges", "nodes"}: each declaration as {"nullable", "type"[, "unit"]}.
json::Value property_types();
// The `graph.json` table set for files of `format` ("csv" or "jsonl").
json::Value write_manifest(bool directed, std::string_view format, std::string_view node_file,
                           std::string_view edge_file);

// "sccchain-1000-5000": the topology's internal name, the node and the edge count, lower-cased.
std::string dataset_name(const GeneratorParams& p);

// "n" or "e" and the index zero-padded to 22 digits; IDs sort as text in index order.
struct IdText {
  std::array<char, 23> bytes{};
  std::string_view view() const { return {bytes.data(), bytes.size()}; }
};
IdText node_id(std::uint64_t k);
IdText edge_id(std::uint64_t k);

}  // namespace zorva::gen
