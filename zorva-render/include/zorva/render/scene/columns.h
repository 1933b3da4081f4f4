#pragma once
// Colour and size sources resolved into one value per node: numbers (NaN for none) or
// category codes (kNoCode for none) with their names, plus a label for legends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/render/style/view.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::render::columns {

using style::Source;

inline constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;

struct Numbers {
  std::vector<double> values;  // one per node; NaN: no value
};
struct Categories {
  std::vector<std::uint32_t> codes;  // one per node; kNoCode: no value
  std::vector<std::string> names;    // name of code c at position c
  bool partition = false;            // codes of a partition stored by an analysis
};

struct ResolvedColumn {
  std::variant<Numbers, Categories> values;
  std::string label;

  const Numbers* numbers() const { return std::get_if<Numbers>(&values); }
  const Categories* categories() const { return std::get_if<Categories>(&values); }
};

// Partition groups named beyond this number stay unnamed.
inline constexpr std::uint64_t kMaxGroupNames = 1024;

// None for a None source; else the source's per-node values or the first error. What
// reading a property's shards copies is admitted in `memory`, the caller's admission.
DatasetResult<std::optional<ResolvedColumn>> resolve(const store::dataset::Dataset& dataset, const Source& source,
                                                     const store::arrow::ipc::CopyBudget& memory = {});

// What resolve() refuses for a source's name, kind or stored file, found without copying a
// value: a stored column is mapped and checked, not read out.
DatasetResult<void> check(const store::dataset::Dataset& dataset, const Source& source);

// "{prefix} #{k}" for each k of [first, last).
std::vector<std::string> numbered_labels(std::string_view prefix, std::uint64_t first, std::uint64_t last);

// Clamped to [0, kNoCode] and truncated toward zero; NaN gives 0.
std::vector<std::uint32_t> codes_from_numbers(const std::vector<double>& values);

// What resolving a source will hold, known before its values are copied: from the
// dataset's dictionary, or from a stored result's metadata and its mapped column file.
struct Extent {
  bool categorical = false;
  std::uint64_t codes = 0;         // every code the column gives is below this
  std::uint64_t names_bytes = 0;   // one copy of its names
  std::uint64_t copied_bytes = 0;  // what resolving holds besides the per-node values
};
// None (all zero) for a source with nothing of its own, or one that will not resolve:
// resolve() reports why.
Extent extent(const store::dataset::Dataset& dataset, const Source& source);
// The most resolve() holds for `source` at once: its per-node values (doubles, or codes
// and their names) and what extent() says it copies besides; 0 for a None source.
std::uint64_t resolved_bytes(const store::dataset::Dataset& dataset, const Source& source);

// What a copy of `names` holds: each text's record and, past the short-text room, its
// letters exactly.
std::uint64_t names_bytes(const std::vector<std::string>& names);

// The community colouring of a freshly opened dataset: analysis "leiden", else "louvain".
std::optional<Source> default_partition(const store::dataset::Dataset& dataset);

}  // namespace zorva::render::columns
