/*
 * Turns the source that a colour or size is mapped from, which may be a node property, an analysis
 * column or a degree, into doubles or into 32-bit codes with category names. Resolving a source
 * builds its values, while checking one runs the name and type tests without building them. The
 * extent functions estimate the number of codes and the bytes a source would take, so their cases
 * have to mirror the branches that do the resolving. In all the category columns kNoCode marks a
 * node that has no category.
 */
#include "zorva/render/scene/columns.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/render/filter/filter.h"
#include "zorva/store/dataset.h"

namespace zorva::render::columns {

namespace {

using store::schema::PropType;

// The property a source names, once it is one a colour or size can map.
DatasetResult<std::size_t> mapped_property(const store::dataset::Dataset& ds, const std::string& name) {
  // Gives the position of the first field with this name. Both from_property and check go through
  // here, so a missing or free-text property fails with the same message in either.
  const auto& fields = ds.node_props.fields;
  const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; });
  if (it == fields.end()) return fail(DatasetError::validation("no node property `" + name + "`"));
  if (it->type.kind() == PropType::Kind::Utf8)
    return fail(DatasetError::unsupported("`" + name + "` is free text; map a categorical or numeric property"));
  return static_cast<std::size_t>(it - fields.begin());
}

// Categorical fields become codes with their dictionary's names; whatever else mapped_property
// lets through is read as numbers. The memory budget goes to the readers, whose errors are passed
// on unchanged.
DatasetResult<std::optional<ResolvedColumn>> from_property(const store::dataset::Dataset& ds,
                                                           const std::string& name,
                                                           const store::arrow::ipc::CopyBudget& memory) {
  const auto& table = ds.node_props;
  auto chosen = mapped_property(ds, name);
  if (!chosen) return fail(std::move(chosen.error()));
  const std::size_t field = *chosen;
  ResolvedColumn out;
  out.label = name;
  switch (table.fields[field].type.kind()) {
    case PropType::Kind::Categorical: {
      auto codes = store::props::categorical_codes(table, field, memory);
      if (!codes) return fail(std::move(codes.error()));
      Categories c;
      c.codes = std::move(*codes);
      // The column must have one entry per node. If the table holds 8 rows for 10 nodes, the last
      // two nodes get kNoCode; the numeric branch fills the same gap with NaN.
      c.codes.resize(ds.node_count(), kNoCode);
      // The dictionary list may be shorter than the field list or hold an empty slot. The codes
      // are then kept and the names stay empty.
      if (field < table.dictionaries.size() && table.dictionaries[field]) c.names = *table.dictionaries[field];
      out.values = std::move(c);
      break;
    }
    default: {
      auto values = store::props::numeric_values(table, field, memory);
      if (!values) return fail(std::move(values.error()));
      values->resize(ds.node_count(), std::nan(""));
      out.values = Numbers{std::move(*values)};
      break;
    }
  }
  return out;
}

// One number as a group code: what codes_from_numbers and to_u32_codes both give.
std::uint32_t code_of(double v) {
  // Both tests must come before the cast, because converting a NaN or an out-of-range double to an
  // unsigned integer is undefined. So NaN and -3 give 0, 2.9 gives 2, and 4294967295 or more gives
  // kNoCode.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return kNoCode;
  return static_cast<std::uint32_t>(v);
}

// One past the largest code of a mapped column, read in place.
std::uint64_t code_range(const analysis::column::MappedColumn& mapped) {
  // Codes 0, 4 and kNoCode give 5, and an empty column gives 0. Skipping kNoCode stops one node
  // without a value from inflating the range, and the 64-bit result leaves room for the added one.
  // Each block yields its own maximum, so the order of joining does not matter.
  return std::visit(
      [](const auto& array) {
        const auto values = array.values();
        return tbb::parallel_reduce(
            tbb::blocked_range<std::size_t>(0, values.size(), 1 << 16), std::uint64_t{0},
            [&](const auto& r, std::uint64_t range) {
              for (std::size_t i = r.begin(); i != r.end(); ++i)
                if (const std::uint32_t c = code_of(static_cast<double>(values[i])); c != kNoCode)
                  range = std::max<std::uint64_t>(range, std::uint64_t{c} + 1);
              return range;
            },
            [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
      },
      mapped);
}

// Takes the direct conversion when the stored type allows it. Otherwise the values go through
// doubles and follow the rounding and limits of code_of.
std::vector<std::uint32_t> codes_of(const analysis::column::ColumnData& data) {
  if (auto codes = analysis::column::to_u32_codes(data)) return std::move(*codes);
  return codes_from_numbers(analysis::column::to_f64_vec(data));
}

DatasetResult<void> node_column(const std::string& reference, const analysis::result::ColumnMeta& column) {
  if (column.entity != analysis::result::EntityKind::Node)
    return fail(DatasetError::validation("`" + reference + "` is not a node column"));
  return {};
}

// The result is opened first, since its metadata tells whether the column belongs to nodes and
// which kind it is. That kind, not the stored number type, decides between numbers and categories.
DatasetResult<std::optional<ResolvedColumn>> from_analysis(const store::dataset::Dataset& ds,
                                                           const std::string& reference) {
  namespace result = analysis::result;
  const auto [name, column] = result::split_column_ref(reference);
  auto opened = result::open_column(ds, name, column);
  if (!opened) return fail(std::move(opened.error()));
  if (auto ok = node_column(reference, opened->column); !ok) return fail(std::move(ok.error()));
  ResolvedColumn out;
  out.label = reference + " · " + opened->meta.algorithm;
  const auto& kind = opened->column.kind;
  if (std::holds_alternative<result::Numeric>(kind)) {
    out.values = Numbers{analysis::column::to_f64_vec(opened->data)};
  } else if (const auto* cat = std::get_if<result::Categorical>(&kind)) {
    // A categorical result's names are its categories: a code past them is no value (a
    // saved marks column gives its nodes in no mark the code one past the marks' names).
    std::vector<std::uint32_t> codes = codes_of(opened->data);
    for (std::uint32_t& c : codes)
      if (c >= cat->names.size()) c = kNoCode;
    out.values = Categories{std::move(codes), cat->names, false};
  } else if (const auto* part = std::get_if<result::Partition>(&kind)) {
    // Only the names are capped, not the codes: a group numbered past kMaxGroupNames keeps its
    // code but has no name here.
    const std::uint64_t named = std::min<std::uint64_t>(part->groups, kMaxGroupNames);
    out.values = Categories{codes_of(opened->data), numbered_labels(opened->column.name, 0, named), true};
  } else {
    // Whatever kind is left is read as two-valued, with code 0 named "no" and code 1 named "yes".
    out.values = Categories{codes_of(opened->data), {"no", "yes"}, false};
  }
  return out;
}

}  // namespace

DatasetResult<std::optional<ResolvedColumn>> resolve(const store::dataset::Dataset& ds, const Source& source,
                                                     const store::arrow::ipc::CopyBudget& memory) {
  if (const auto* p = std::get_if<style::PropName>(&source)) return from_property(ds, p->name, memory);
  if (const auto* a = std::get_if<style::AnalysisRef>(&source)) return from_analysis(ds, a->reference);
  // A source that is neither a property, an analysis column nor a degree succeeds with an empty
  // optional, so callers must tell "nothing mapped" apart from an error.
  const bool in = std::holds_alternative<style::InDegree>(source);
  if (!in && !std::holds_alternative<style::OutDegree>(source)) return std::optional<ResolvedColumn>{};
  // Without directed edges the in and out sources share the plain label "degree".
  return ResolvedColumn{Numbers{filter::degree_values(ds, filter::degree_kind(in))},
                        !ds.directed() ? "degree" : in ? "in-degree" : "out-degree"};
}

// Applies the property and node-column tests that resolve also makes, but takes no memory budget
// and converts no values. Degrees and an absent source pass at once.
DatasetResult<void> check(const store::dataset::Dataset& ds, const Source& source) {
  if (const auto* p = std::get_if<style::PropName>(&source)) {
    if (auto field = mapped_property(ds, p->name); !field) return fail(std::move(field.error()));
    return {};
  }
  const auto* a = std::get_if<style::AnalysisRef>(&source);
  if (!a) return {};
  const auto [name, column] = analysis::result::split_column_ref(a->reference);
  auto mapped = analysis::result::map_column(ds, name, column);
  if (!mapped) return fail(std::move(mapped.error()));
  return node_column(a->reference, mapped->meta);
}

// The range is half-open: prefix "g" with 0 and 3 gives "g #0", "g #1" and "g #2". When first is
// not below last the list is empty.
std::vector<std::string> numbered_labels(std::string_view prefix, std::uint64_t first, std::uint64_t last) {
  std::vector<std::string> out;
  for (std::uint64_t k = first; k < last; ++k) out.push_back(std::string(prefix) + " #" + std::to_string(k));
  return out;
}

std::vector<std::uint32_t> codes_from_numbers(const std::vector<double>& values) {
  // The output gets its full size up front, so parallel blocks write separate slots and need no
  // lock.
  std::vector<std::uint32_t> out(values.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 1 << 14), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = code_of(values[i]);
  });
  return out;
}

// Failures are not reported here: an unknown property, a result that does not load or a missing
// column returns the Extent as filled so far. Use check or resolve to learn the reason.
Extent extent(const store::dataset::Dataset& ds, const Source& source) {
  Extent out;
  if (const auto* p = std::get_if<style::PropName>(&source)) {
    const auto& table = ds.node_props;
    for (std::size_t f = 0; f < table.fields.size(); ++f)
      if (table.fields[f].name == p->name && table.fields[f].type.kind() == PropType::Kind::Categorical &&
          f < table.dictionaries.size() && table.dictionaries[f]) {
        out.categorical = true;
        out.codes = table.dictionaries[f]->size();
        out.names_bytes = analysis::result::names_bytes(*table.dictionaries[f]);
        out.copied_bytes = out.names_bytes;  // the column's copy
      }
    return out;
  }
  const auto* a = std::get_if<style::AnalysisRef>(&source);
  if (!a) return out;
  namespace result = analysis::result;
  const auto [name, column] = result::split_column_ref(a->reference);
  auto loaded = result::load(ds, name);
  if (!loaded) return out;
  const result::ColumnMeta* chosen = result::find_column(loaded->meta, column);
  // When no column was found, `chosen` is null and the predicate matches nothing, so the search
  // ends at the return below.
  const auto it = std::find_if(loaded->columns.begin(), loaded->columns.end(),
                               [&](const result::LoadedColumn& c) { return chosen && c.meta.name == chosen->name; });
  if (it == loaded->columns.end()) return out;
  const auto& data = it->data;
  const std::uint64_t len = analysis::column::length(data);
  // The column is copied out whole; codes held as wider numbers pass through doubles.
  const bool whole_codes = std::holds_alternative<store::array::TypedArray<std::uint8_t>>(data) ||
                           std::holds_alternative<store::array::TypedArray<std::uint32_t>>(data) ||
                           std::holds_alternative<store::array::TypedArray<std::uint64_t>>(data);
  out.copied_bytes = result::opened_bytes(it->meta);
  const auto& kind = it->meta.kind;
  if (std::holds_alternative<result::Numeric>(kind)) return out;
  out.categorical = true;
  // The detour through doubles costs 8 bytes a value, so a million codes add 8,000,000 bytes.
  if (!whole_codes) out.copied_bytes += len * sizeof(double);
  if (const auto* cat = std::get_if<result::Categorical>(&kind)) {
    out.codes = cat->names.size();
    out.names_bytes = analysis::result::names_bytes(cat->names);
    // The opened result's metadata, its column's and the resolved column's, at once.
    out.copied_bytes += 3 * out.names_bytes;
  } else if (const auto* part = std::get_if<result::Partition>(&kind)) {
    // A partition's codes need not stay below its group count; its file says how far they go.
    out.codes = code_range(data);
    // The labels are built just to be measured, under the same cap that from_analysis uses; the
    // two must change together.
    out.names_bytes =
        analysis::result::names_bytes(numbered_labels(it->meta.name, 0, std::min<std::uint64_t>(part->groups, kMaxGroupNames)));
    out.copied_bytes += out.names_bytes;
  } else {
    out.codes = 2;
  }
  return out;
}

// Adds the finished column, its names and the copies made on the way. A categorical property with
// 1000 nodes and 50 bytes of names comes to 4000 + 50 + 50 = 4100 bytes.
std::uint64_t resolved_bytes(const store::dataset::Dataset& ds, const Source& source) {
  if (std::holds_alternative<style::NoSource>(source)) return 0;
  const Extent e = extent(ds, source);
  const std::uint64_t per_node = e.categorical ? sizeof(std::uint32_t) : sizeof(double);
  return ds.node_count() * per_node + e.names_bytes + e.copied_bytes;
}

std::optional<Source> default_partition(const store::dataset::Dataset& ds) {
  const auto metas = analysis::result::list(ds.path, ds.manifest.dataset_id);
  // The names form the outer loop, so "leiden" wins over "louvain" wherever each stands in the
  // list. With neither present there is no default.
  for (const char* name : {"leiden", "louvain"})
    for (const auto& m : metas)
      if (m.name == name) return Source::analysis(name);
  return std::nullopt;
}

}  // namespace zorva::render::columns
