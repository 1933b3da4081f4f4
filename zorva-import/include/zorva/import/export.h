#pragma once
// Writing a chosen part of a dataset as one GEXF 1.3 or GraphML document: node and
// edge properties, analysis columns and visual values (positions, colours, sizes),
// streamed to a byte sink in chunks of at most 65,536 nodes or edges, fewer where their
// texts are long: a chunk holds its texts and their XML until it is written.
//
// (The namespace is export_ because `export` is a C++ keyword.)
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/base/color.h"
#include "zorva/base/geometry.h"
#include "zorva/base/json.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/xml_writer.h"
#include "zorva/store/schema.h"

namespace zorva::store::dataset {
struct Dataset;
}  // namespace zorva::store::dataset

namespace zorva::import::export_ {

enum class GraphExportFormat : std::uint8_t { Gexf = 0, GraphMl = 1 };
constexpr auto describe(json::Tag<GraphExportFormat>) {
  return json::enumeration<GraphExportFormat>("GraphExportFormat", json::variant(GraphExportFormat::Gexf, "gexf", "Gexf"),
                                              json::variant(GraphExportFormat::GraphMl, "graphml", "GraphMl"));
}

// The attribute types both formats declare.
enum class ExportType : std::uint8_t { Boolean = 0, Long = 1, Float = 2, Double = 3, String = 4 };

// "boolean", "long", "float", "double", "string".
std::string_view type_word(ExportType t);
// bool: boolean; i64, u64: long; f32: float; f64: double; text, categorical, timestamp: string.
ExportType type_of(const store::schema::PropType& t);

// ---- analysis columns ----------------------------------------------------------------
// A neutral view of one column of a loaded analysis result. The analysis framework's
// loaded results are turned into these by the caller, so this library needs nothing of
// that framework.

enum class ColumnEntity : std::uint8_t { Node, Edge, Other };
enum class ColumnKind : std::uint8_t { Numeric, Categorical, Partition, Mask };

// The column's values, borrowed from the caller (usually a memory mapping).
using ColumnData =
    std::variant<std::span<const std::uint8_t>, std::span<const std::uint32_t>, std::span<const std::uint64_t>,
                 std::span<const std::int64_t>, std::span<const float>, std::span<const double>>;

struct ResultColumn {
  std::string name;
  ColumnEntity entity = ColumnEntity::Node;
  ColumnKind kind = ColumnKind::Numeric;
  std::vector<std::string> names;  // category names of a categorical column
  ColumnData data;
};

// One loaded result: its name and its columns in order.
struct AnalysisColumns {
  std::string name;
  std::vector<ResultColumn> columns;
};

// One declared output attribute; analysis attributes carry the column they read.
struct ExportAttr {
  std::string name;
  ExportType type = ExportType::String;
  std::optional<ResultColumn> column;
};

// Categorical: string; mask: boolean; numeric and partition: float, double, or long
// for integer data.
ExportType type_of(const ResultColumn& c);

// One attribute "{result}/{column}" per node column of each result, in order.
std::vector<ExportAttr> analysis_attrs(std::span<const AnalysisColumns> results);

// Element i as a 64-bit float.
double value_f64(const ColumnData& data, std::size_t i);
// The text written for a node's value, or none (index beyond the column, an unknown
// category, the no-group partition value 4294967295, a NaN, which a result stores for no
// value). The infinities are written INF and -INF, as XML Schema spells them.
std::optional<std::string> column_value_text(const ResultColumn& c, std::uint32_t node);

// ---- request ------------------------------------------------------------------------

struct GraphExportRequest {
  const store::dataset::Dataset& dataset;
  std::vector<ExportAttr> analysis;  // from analysis_attrs, in the caller's order
  std::string description;
  // Output order; every index must be below the dataset's node (edge) count.
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> edges;
  // (x, y) per node index of the dataset, usually the active layout slot's positions.
  std::optional<std::span<const geometry::Position>> positions;
  std::function<color::Rgba(std::uint32_t)> colors;  // empty: no colours
  std::function<float(std::uint32_t)> sizes;     // empty: no sizes
  // What each chunk holds is admitted against it; none: nothing is accounted.
  budget::SharedBudget budget = {};
};

inline constexpr std::size_t kChunk = 65536;

// What a document holds otherwise than the dataset, one sentence each for the caller to
// show: the timestamps, which neither format has a type for, and unsigned values above
// the range of a long.
using ExportNotes = std::vector<std::string>;

// Writes the document, every value as the format can hold it, and says what it could not
// hold as the dataset does. A cancel flag is checked before every chunk. Output failures
// are Format "xml export: ...", cancelling is Cancelled (the sink then holds a partial
// document), property read errors are returned as they come. A chunk the budget cannot
// hold is refused before it is read, an Admission error naming its rows (the sink then
// holds a partial document).
//
// Each chunk is formatted in parallel in the caller's task arena and written in order:
// the document is the same at any thread count. The colour and size sources are called
// on the calling thread only. In GEXF the edge's `weight` attribute carries the weight
// (infinite ones as INF and -INF), so a weight column named `weight` is neither declared
// nor repeated as an attribute value (a reader would otherwise find the weight twice);
// GraphML writes it as a property.
DatasetResult<ExportNotes> write_xml(const GraphExportRequest& request, GraphExportFormat format,
                                     xml_writer::ByteSink& out, const std::atomic<bool>* cancel = nullptr);

// ---- texts --------------------------------------------------------------------------

// A text holding a character XML 1.0 forbids (U+0000-U+0008, U+000B, U+000C,
// U+000E-U+001F, U+FFFE, U+FFFF) or bytes that are not UTF-8 is never written with a
// stand-in: write_xml fails naming it. Property floats that are not finite are written
// as XML Schema spells them: NaN, INF, -INF.
// Shortest round-trip digits, positional, no ".0" on whole values; non-finite: "0".
std::string format_f32(float v);
// Clamped to 0..1 (NaN as 0), times 255, rounded half away from zero: "0" to "255".
std::string colour_channel(float v);

}  // namespace zorva::import::export_
