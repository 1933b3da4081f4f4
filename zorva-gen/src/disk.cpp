#include "disk.h"

#include <limits>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/core/budget.h"

namespace zorva::gen {

namespace {

// Bytes of one node and one edge row at their longest: 23-byte IDs, labels of at most 84
// bytes, floats of at most 23 characters, the longest kind, the region, the time.
struct RowBytes {
  std::uint64_t node, edge;
};

RowBytes row_bytes(const GeneratorParams& p, std::optional<GenFileFormat> format) {
  if (!format) {
    // IDs with their offsets and the sorted index, the property columns with their
    // offsets and validity, the topology (endpoints, both indexes, the symmetric
    // projection) and the role arrays.
    RowBytes b = p.properties ? RowBytes{240, 130} : RowBytes{80, 50};
    if (p.explicit_edge_ids) b.edge += 32;
    return b;
  }
  switch (*format) {
    case GenFileFormat::Csv: return {240, 210};
    case GenFileFormat::Jsonl: return {330, 290};
    case GenFileFormat::NodeLink: return {350, 310};
  }
  return {350, 310};
}

std::uint64_t saturating(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const auto mul = [](std::uint64_t x, std::uint64_t y) { return y != 0 && x > top / y ? top : x * y; };
  const std::uint64_t x = mul(a, b), y = mul(c, d);
  return x > top - y ? top : x + y;
}

}  // namespace

std::uint64_t disk_need(const GeneratorParams& p, std::optional<GenFileFormat> format) {
  const RowBytes b = row_bytes(p, format);
  // The manifest, the headers and the folder entries.
  return saturating(p.nodes, b.node, p.edges, b.edge) + 65536;
}

DatasetResult<void> check_disk(const GeneratorParams& p, std::optional<GenFileFormat> format,
                               const std::filesystem::path& where) {
  // Absolute, so that a bundle named without a folder is looked for in the working folder.
  std::error_code ec;
  const std::filesystem::path at = std::filesystem::absolute(where, ec);
  const auto free = budget::free_disk_bytes(ec ? where : at);
  const std::uint64_t need = disk_need(p, format);
  if (!free || *free >= need) return {};
  const std::uint64_t sizes[] = {need, *free};
  const auto texts = format::byte_sizes(sizes);
  return fail(DatasetError::limit(fmt::format(
      "insufficient disk for this graph at {}: need \u2248{}, {} free (free space, generate fewer nodes or edges, or "
      "write it to another volume)",
      where.string(), texts[0], texts[1])));
}

}  // namespace zorva::gen
