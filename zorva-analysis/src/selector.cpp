/*
 * Turns an edge selector, which can name types, a time window and a minimum weight, into a bit
 * mask over a dataset's edges and attaches it to a view. from_edge_selector first checks the
 * selector's own values, then edge_mask checks it against the roles the dataset declares and
 * builds the bits; an edge must meet every given criterion. check_roles runs the dataset check
 * alone, and describe_edge_selector renders the same criteria as text.
 */
#include "zorva/analysis/selector.h"

#include <fmt/core.h>

#include <cmath>

#include "zorva/analysis/view.h"
#include "zorva/base/format.h"
#include "zorva/store/semantics.h"

namespace zorva::analysis::view {

using store::semantics::TimeCollector;

namespace {

// Which of the dataset's types the selector keeps, once every role it names is declared
// and every type it names is known.
DatasetResult<std::vector<std::uint8_t>> checked_types(const EdgeSelector& sel, const store::dataset::Dataset& d) {
  std::vector<std::uint8_t> type_ok;
  if (sel.types) {
    const auto& roles = d.manifest.edge_semantics;
    if (!roles.type || !d.etype || !d.etype->present())
      return fail(DatasetError::validation("edge types were selected, but this dataset declares no type role"));
    const auto& names = roles.type->names;
    // One flag per declared type, indexed by type code: with names a, b, c and a selection of c,
    // the flags become 0, 0, 1. A name given twice sets the same flag again.
    type_ok.assign(names.size(), 0);
    for (const auto& want : *sel.types) {
      std::size_t i = 0;
      while (i < names.size() && names[i] != want) ++i;
      if (i == names.size()) return fail(DatasetError::validation("unknown edge type `" + want + "`"));
      type_ok[i] = 1;
    }
  }
  if (sel.window && (!d.t0 || !d.t0->present()))
    return fail(DatasetError::validation("a time window was selected, but this dataset declares no time role"));
  if (sel.min_weight && (!d.weight || !d.weight->present()))
    return fail(DatasetError::validation("a minimum weight was selected, but this dataset declares no weight role"));
  return type_ok;
}

}  // namespace

DatasetResult<void> check_roles(const EdgeSelector& sel, const store::dataset::Dataset& d) {
  if (auto types = checked_types(sel, d); !types) return fail(std::move(types.error()));
  return {};
}

DatasetResult<std::optional<BitSet>> edge_mask(const EdgeSelector& sel, const store::dataset::Dataset& d) {
  // An empty optional means no mask at all, and it is returned before any role is looked at.
  if (sel.selects_all()) return std::optional<BitSet>{};
  auto checked = checked_types(sel, d);
  if (!checked) return fail(std::move(checked.error()));
  const std::vector<std::uint8_t> type_ok = std::move(*checked);

  // A null pointer switches its criterion off in the test below. The optionals can be dereferenced
  // here because checked_types has already failed for a selected role that is missing.
  const std::uint16_t* etype = sel.types ? d.etype->values().data() : nullptr;
  const std::int64_t* t0 = sel.window ? d.t0->values().data() : nullptr;
  // End times are optional: without them each edge counts as an instant at its start.
  const std::int64_t* t1 = sel.window && d.t1 && d.t1->present() ? d.t1->values().data() : nullptr;
  const float* w = sel.min_weight ? d.weight->values().data() : nullptr;
  const std::int64_t ws = sel.window ? (*sel.window)[0] : 0;
  const std::int64_t we = sel.window ? (*sel.window)[1] : 0;
  const float minw = sel.min_weight.value_or(0.0f);
  auto selected = [&](std::uint64_t e) {
    if (etype) {
      std::uint16_t c = etype[e];
      // The code is compared with the table size before it indexes the table, so an edge with no
      // type or an undeclared code is left out.
      if (c == store::semantics::EdgeTypeCollector::kNoType || c >= type_ok.size() || !type_ok[c]) return false;
    }
    if (t0) {
      std::int64_t s = t0[e];
      if (s == TimeCollector::kNull) return false;
      std::int64_t f = t1 && t1[e] != TimeCollector::kNull ? t1[e] : s;
      // The window excludes its end but the edge includes both of its own: for [10, 20), an edge
      // from 5 to 10 passes, while one starting at 20 does not.
      if (!(s < we && f >= ws)) return false;
    }
    if (w && !(w[e] >= minw)) return false;  // NaN never passes
    return true;
  };
  return std::optional<BitSet>(build_bits(d.edge_count(), [&](std::uint64_t b, std::uint64_t e) {
    std::uint64_t word = 0;
    // Bits are relative to the start of the word, so edge 66 in a word starting at 64 sets bit 2.
    // The range must not exceed 64 edges, or the shift would be undefined.
    for (std::uint64_t i = b; i < e; ++i) word |= std::uint64_t{selected(i)} << (i - b);
    return word;
  }));
}

DatasetResult<void> check_edge_selector(const EdgeSelector& sel) {
  // Equal ends are accepted.
  if (sel.window && (*sel.window)[1] < (*sel.window)[0])
    return fail(DatasetError::validation(
        fmt::format("the time window [{}, {}) µs is reversed: its end comes before its start", (*sel.window)[0],
                    (*sel.window)[1])));
  if (sel.min_weight && !std::isfinite(*sel.min_weight))
    return fail(
        DatasetError::validation(fmt::format("`min_weight` must be a finite number, got {}",
                                             format::float_text(*sel.min_weight, format::FloatStyle::plain()))));
  return {};
}

DatasetResult<GraphView> from_edge_selector(store::dataset::DatasetHandle dataset, const EdgeSelector& selector) {
  if (auto ok = check_edge_selector(selector); !ok) return fail(std::move(ok.error()));
  // The mask has to be built before the handle is moved into the view on the next lines.
  auto mask = edge_mask(selector, *dataset);
  if (!mask) return fail(std::move(mask.error()));
  GraphView v = whole(std::move(dataset));
  v.selector = selector;
  v.edge_mask = std::move(*mask);
  return v;
}

}  // namespace zorva::analysis::view

namespace zorva::analysis::query {

std::string describe_edge_selector(const view::EdgeSelector& sel) {
  if (sel.selects_all()) return "all edges";
  std::vector<std::string> parts;
  if (sel.types) {
    std::string t = "types ";
    for (std::size_t i = 0; i < sel.types->size(); ++i) t += (i ? "," : "") + (*sel.types)[i];
    parts.push_back(std::move(t));
  }
  if (sel.window)
    parts.push_back("window [" + std::to_string((*sel.window)[0]) + ", " + std::to_string((*sel.window)[1]) + ") µs");
  if (sel.min_weight) parts.push_back("weight ≥ " + format::float_text(*sel.min_weight, format::FloatStyle::plain()));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

}  // namespace zorva::analysis::query
