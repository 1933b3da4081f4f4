#pragma once
// The layout record as zorva-graph reports it: printed by `layout` (direct route, field
// order), stored under "layout" of the export-positions metadata (value route, key order)
// and embedded in the benchmark report.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "reports/report.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/store/schema.h"

namespace zorva::cli::report {

// The layout driver's record of one layout slot.
using layout::meta::LayoutMeta;

// Direct route: appends the record's object at the writer's depth. Cannot fail.
void write_layout_meta(const LayoutMeta& meta, json::Writer& w);
// Value route: eighteen keys in byte order; bounds widened to 64 bits.
json::Value layout_meta_json(const LayoutMeta& meta);

// The export-positions metadata: "dataset_id", "id_type" and "layout" (value route).
json::Value positions_meta_json(std::string_view dataset_id, store::schema::IdType id_type, const LayoutMeta& meta);
// Where it is written: the positions file with its extension replaced (out.csv: out.meta.json).
std::filesystem::path positions_meta_path(std::filesystem::path positions);
// What replaces the extension of a positions table in the name of the metadata beside it.
inline constexpr std::string_view kPositionsMeta = "meta.json";

}  // namespace zorva::cli::report
