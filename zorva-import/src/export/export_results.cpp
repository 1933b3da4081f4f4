/*
 * Turns loaded analysis results into export columns, one AnalysisColumns per result in input
 * order, carrying over names, entity, kind and values.
 */
#include "zorva/import/export_results.h"

namespace zorva::import::export_ {

std::vector<AnalysisColumns> result_columns(std::span<const analysis::result::LoadedResult> loaded) {
  namespace res = analysis::result;
  std::vector<AnalysisColumns> out;
  for (const res::LoadedResult& r : loaded) {
    AnalysisColumns a{r.meta.name, {}};
    for (const res::LoadedColumn& col : r.columns) {
      ResultColumn rc;
      rc.name = col.meta.name;
      rc.entity = col.meta.entity == res::EntityKind::Node   ? ColumnEntity::Node
                  : col.meta.entity == res::EntityKind::Edge ? ColumnEntity::Edge
                                                             : ColumnEntity::Other;
      // The cast uses the variant's alternative index as the enum value, so the alternatives of
      // meta.kind and the enumerators of ColumnKind must stay in the same order.
      rc.kind = static_cast<ColumnKind>(col.meta.kind.index());
      if (const auto* cat = std::get_if<res::Categorical>(&col.meta.kind)) rc.names = cat->names;
      rc.data = std::visit([](const auto& arr) -> ColumnData { return arr.values(); }, col.data);
      a.columns.push_back(std::move(rc));
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace zorva::import::export_
