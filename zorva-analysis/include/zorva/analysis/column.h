#pragma once
// The values of one result column in six element types (u8, u32, u64, i64, f32, f64):
// owned (ColumnData, what analyses build and result::open_column returns) or read in place
// from the mapped column file (MappedColumn, what result::load keeps), and the few ways the
// rest of the system uses them without caring about the element type.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/array.h"

namespace zorva::analysis::result {
struct ColumnKind;
}
namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::column {

using ColumnData = std::variant<std::vector<std::uint8_t>, std::vector<std::uint32_t>, std::vector<std::uint64_t>,
                                std::vector<std::int64_t>, std::vector<float>, std::vector<double>>;
using MappedColumn =
    std::variant<store::array::TypedArray<std::uint8_t>, store::array::TypedArray<std::uint32_t>,
                 store::array::TypedArray<std::uint64_t>, store::array::TypedArray<std::int64_t>,
                 store::array::TypedArray<float>, store::array::TypedArray<double>>;

// "u8", "u32", "u64", "i64", "f32", "f64": the file suffix and the ColumnMeta dtype.
std::string_view dtype_text(const ColumnData& data);
std::size_t length(const ColumnData& data);
std::size_t length(const MappedColumn& data);

// Writes the column file with the writer of the data's element type; the payload checksum.
DatasetResult<std::uint64_t> write_file(const std::filesystem::path& path, const ColumnData& data);
// Opens a column file of `ds`'s bundle by its dtype text ("unknown dtype {}" for any other
// text), checking the header, the length and the payload's checksum; the file is one the
// run read (store::dataset::open_stored).
DatasetResult<MappedColumn> open_file(const store::dataset::Dataset& ds, const std::filesystem::path& path,
                                      std::string_view dtype);
// The payload copied into owned values, and the file let go (store::dataset::let_go): the
// error naming it when it changed before the copy was done.
DatasetResult<ColumnData> to_owned(const store::dataset::Dataset& ds, const MappedColumn& column);

// Group numbers: u8 widened, u32 copied, u64 limited to 4294967295; none for i64, f32, f64.
std::optional<std::vector<std::uint32_t>> to_u32_codes(const ColumnData& data);
// The same read from the file in place: only the codes are held.
std::optional<std::vector<std::uint32_t>> to_u32_codes(const MappedColumn& data);
// Every element as the nearest 64-bit float, in element order.
std::vector<double> to_f64_vec(const ColumnData& data);
// The same read from the file in place, nothing else copied.
std::vector<double> to_f64_vec(const MappedColumn& data);
// Element i as a 64-bit float (i below the length).
double value_f64(const ColumnData& data, std::size_t i);
double value_f64(const MappedColumn& data, std::size_t i);
// Element i as the text a user sees: floats by result::format_number whatever the kind;
// integers by the kind (a category's name or "∅", "yes"/"no" for a mask, else the number).
std::string format_value(const MappedColumn& data, std::size_t i, const result::ColumnKind& kind);

}  // namespace zorva::analysis::column
