#pragma once
// The types of zorva-graph's enumerated options, without their words: what the parsed
// command records need. The engine's own types are declared here only by name; their words
// and the CLI's are in enums.h.
#include <cstdint>

namespace zorva::gen {
enum class Topology : std::uint8_t;
}  // namespace zorva::gen
namespace zorva::import::export_ {
enum class GraphExportFormat : std::uint8_t;
}  // namespace zorva::import::export_
namespace zorva::import::pipeline {
enum class JoinMode : std::uint8_t;
}  // namespace zorva::import::pipeline
namespace zorva::layout {
enum class Repulsion : std::uint8_t;
}  // namespace zorva::layout
namespace zorva::layout::meta {
enum class AlgorithmId : std::uint8_t;
}  // namespace zorva::layout::meta

namespace zorva::cli {

using gen::Topology;
using import::export_::GraphExportFormat;
using import::pipeline::JoinMode;
using layout::Repulsion;
using layout::meta::AlgorithmId;

enum class GenProfile { NodeScale, EdgeScale };
enum class GenFormat { Bundle, Csv, Jsonl, NodeLink };
enum class ImportFormat { EdgeList, Graphml, Gexf, Gml, Pajek, NodeLink, TableSet };
enum class InitMode { Pmds, Random };
enum class RadialMode { OutShare, Depth };
enum class KnnMetric { Cosine, Euclidean };
enum class RenderFormat { Png, Svg };

}  // namespace zorva::cli
