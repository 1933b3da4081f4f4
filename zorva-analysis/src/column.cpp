/*
 * Gives one set of operations over column values held in two forms: vectors in memory (ColumnData)
 * and arrays opened from a stored file (MappedColumn). Both are variants over the element type, so
 * nearly every function visits the variant and runs one generic body per type. open_file turns a
 * dtype text into the typed form, to_owned copies that into memory, and the conversions to codes,
 * doubles or text accept what these produce.
 */
#include "zorva/analysis/column.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <span>
#include <type_traits>

#include "zorva/base/determinism.h"
#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::column {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Wraps the typed array in the variant, so that the branches of open_file share one return type;
// the error passes on unchanged.
template <class T>
DatasetResult<MappedColumn> open_as(const store::dataset::Dataset& ds, const std::filesystem::path& path) {
  auto a = store::dataset::open_stored<T>(ds, path);
  if (!a) return fail(std::move(a.error()));
  return MappedColumn(std::move(*a));
}

}  // namespace

// The text follows from the vector's element type alone, so an empty column has a dtype too.
std::string_view dtype_text(const ColumnData& data) {
  return std::visit(
      [](const auto& v) { return store::array::dtype_suffix(store::array::ElementOf<typename std::decay_t<decltype(v)>::value_type>::dtype); },
      data);
}

std::size_t length(const ColumnData& data) {
  return std::visit([](const auto& v) { return v.size(); }, data);
}
std::size_t length(const MappedColumn& data) {
  return std::visit([](const auto& v) { return static_cast<std::size_t>(v.count()); }, data);
}

DatasetResult<std::uint64_t> write_file(const std::filesystem::path& path, const ColumnData& data) {
  return std::visit(
      [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        return store::array::write_file<T>(path, std::span<const T>(v));
      },
      data);
}

// The dtype text selects the element type at run time. A new element type needs a branch here as
// well as a place in the variants, otherwise its files end in the format error.
DatasetResult<MappedColumn> open_file(const store::dataset::Dataset& ds, const std::filesystem::path& path,
                                      std::string_view dtype) {
  if (dtype == "u8") return open_as<std::uint8_t>(ds, path);
  if (dtype == "u32") return open_as<std::uint32_t>(ds, path);
  if (dtype == "u64") return open_as<std::uint64_t>(ds, path);
  if (dtype == "i64") return open_as<std::int64_t>(ds, path);
  if (dtype == "f32") return open_as<float>(ds, path);
  if (dtype == "f64") return open_as<double>(ds, path);
  return fail(DatasetError::format(fmt::format("unknown dtype {}", dtype)));
}

DatasetResult<ColumnData> to_owned(const store::dataset::Dataset& ds, const MappedColumn& column) {
  return std::visit(
      [&](const auto& a) -> DatasetResult<ColumnData> {
        auto v = a.values();
        // The values are copied before let_go is called on the array, since the span points into
        // it. If let_go fails, the copy is dropped and the error returned.
        ColumnData owned = std::vector<std::remove_const_t<typename decltype(v)::element_type>>(v.begin(), v.end());
        if (auto ok = store::dataset::let_go(ds, a); !ok) return fail(std::move(ok.error()));
        return owned;
      },
      column);
}

namespace {

// One pass from the stored values into the codes: the only array a reader keeps.
template <typename T>
std::optional<std::vector<std::uint32_t>> codes_of(std::span<const T> v) {
  // Signed and floating columns have no codes, so callers must handle nullopt; it means the wrong
  // type, whereas an empty unsigned column gives an empty vector.
  if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>)
    return determinism::parallel_map<std::uint32_t>(v.size(), [&](std::size_t i) {
      // Saturates instead of wrapping: the u64 value 4294967296 becomes 4294967295, not 0, which
      // would place it in the first group.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(v[i], 4294967295ull));
    });
  else
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> to_u32_codes(const ColumnData& data) {
  return std::visit(
      [](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        return codes_of<T>(std::span<const T>(v));
      },
      data);
}

std::optional<std::vector<std::uint32_t>> to_u32_codes(const MappedColumn& data) {
  return std::visit(
      [](const auto& a) {
        const auto v = a.values();
        using T = std::remove_cv_t<typename decltype(v)::element_type>;
        return codes_of<T>(std::span<const T>(v));
      },
      data);
}

std::vector<double> to_f64_vec(const ColumnData& data) {
  return std::visit(
      [](const auto& v) {
        // Each entry depends on its own index alone, so the tasks share no state. Integers beyond
        // 2^53 are rounded to the nearest double.
        return determinism::parallel_map<double>(v.size(), [&](std::size_t i) { return static_cast<double>(v[i]); });
      },
      data);
}

std::vector<double> to_f64_vec(const MappedColumn& data) {
  return std::visit(
      [](const auto& a) {
        const auto v = a.values();
        return determinism::parallel_map<double>(v.size(), [&](std::size_t i) { return static_cast<double>(v[i]); });
      },
      data);
}

// The index is not checked; i must be below length(data).
double value_f64(const ColumnData& data, std::size_t i) {
  return std::visit([i](const auto& v) { return static_cast<double>(v[i]); }, data);
}
double value_f64(const MappedColumn& data, std::size_t i) {
  return std::visit([i](const auto& v) { return static_cast<double>(v[i]); }, data);
}

// The stored type is tested before the kind: a float column prints as a number even when its kind
// is categorical or a mask.
std::string format_value(const MappedColumn& data, std::size_t i, const result::ColumnKind& kind) {
  const bool is_float = std::holds_alternative<store::array::TypedArray<float>>(data) ||
                        std::holds_alternative<store::array::TypedArray<double>>(data);
  const double v = value_f64(data, i);
  if (is_float) return result::format_number(v);
  if (const auto* c = std::get_if<result::Categorical>(&kind)) {
    // Saturating: negative and NaN give 0.
    std::uint64_t code = 0;
    // The bound is 2^64, the first double that no longer fits; converting it or anything larger to
    // an integer would be undefined.
    if (v >= 18446744073709551615.0)
      code = std::numeric_limits<std::uint64_t>::max();
    else if (v > 0)
      code = static_cast<std::uint64_t>(v);
    // A code without a name shows as the empty-set sign: with names {a, b}, code 1 gives b and
    // code 2 the sign.
    return code < c->names.size() ? c->names[code] : std::string("\u2205");
  }
  if (std::holds_alternative<result::Mask>(kind)) return v != 0 ? "yes" : "no";
  return format::fixed(v, 0);
}

}  // namespace zorva::analysis::column
