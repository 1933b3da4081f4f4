#pragma once
// The closed word lists of zorva-graph's enumerated options. Each value has exactly one
// word; the declaration order is the order of matching, of the help and of error texts.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/gen/params.h"

namespace zorva {

enum class GenProfile { NodeScale, EdgeScale };
// The generator's endpoint rule; its words are the generator's names.
using gen::Topology;
enum class GenFormat { Bundle, Csv, Jsonl, NodeLink };
enum class ImportFormat { EdgeList, Graphml, Gexf, Gml, Pajek, NodeLink, TableSet };
enum class JoinMode { Auto, Hash, External };
enum class LayoutAlgorithm { Multilevel, SnapTfdp, GraphNe, CommunityFirst };
enum class InitMode { Pmds, Random };
enum class RadialMode { OutShare, Depth };
enum class RepulsionMode { Unit, Linear, Fa2 };
enum class ExportFormat { Gexf, Graphml };
enum class KnnMetric { Cosine, Euclidean };
enum class RenderFormat { Png, Svg };

namespace cli {

// The words of each enumeration, in declaration order (a word's position is its value).
template <class E>
struct EnumWords;

#define ZORVA_CLI_ENUM_WORDS(E, ...)                                   \
  template <>                                                          \
  struct EnumWords<E> {                                                \
    static constexpr std::array words{__VA_ARGS__};                    \
  };

ZORVA_CLI_ENUM_WORDS(GenProfile, std::string_view("node-scale"), std::string_view("edge-scale"))
template <>
struct EnumWords<Topology> {
  static constexpr std::array words = gen::kTopologyNames;
};
ZORVA_CLI_ENUM_WORDS(GenFormat, std::string_view("bundle"), std::string_view("csv"),
                     std::string_view("jsonl"), std::string_view("node-link"))
ZORVA_CLI_ENUM_WORDS(ImportFormat, std::string_view("edge-list"), std::string_view("graphml"),
                     std::string_view("gexf"), std::string_view("gml"),
                     std::string_view("pajek"), std::string_view("node-link"),
                     std::string_view("table-set"))
ZORVA_CLI_ENUM_WORDS(JoinMode, std::string_view("auto"), std::string_view("hash"),
                     std::string_view("external"))
ZORVA_CLI_ENUM_WORDS(LayoutAlgorithm, std::string_view("multilevel"),
                     std::string_view("snap-tfdp"), std::string_view("graph-ne"),
                     std::string_view("community-first"))
ZORVA_CLI_ENUM_WORDS(InitMode, std::string_view("pmds"), std::string_view("random"))
ZORVA_CLI_ENUM_WORDS(RadialMode, std::string_view("out-share"), std::string_view("depth"))
ZORVA_CLI_ENUM_WORDS(RepulsionMode, std::string_view("unit"), std::string_view("linear"),
                     std::string_view("fa2"))
ZORVA_CLI_ENUM_WORDS(ExportFormat, std::string_view("gexf"), std::string_view("graphml"))
ZORVA_CLI_ENUM_WORDS(KnnMetric, std::string_view("cosine"), std::string_view("euclidean"))
ZORVA_CLI_ENUM_WORDS(RenderFormat, std::string_view("png"), std::string_view("svg"))

#undef ZORVA_CLI_ENUM_WORDS

// Every value of E, name only, in declaration order.
template <class E>
constexpr std::span<const std::string_view> enum_possible_values() {
  return EnumWords<E>::words;
}

// The word of a value.
template <class E>
constexpr std::string_view word(E value) {
  return EnumWords<E>::words[static_cast<std::size_t>(value)];
}

// The value whose word equals `text` byte for byte (no trimming, no case folding).
template <class E>
constexpr std::optional<E> from_word(std::string_view text) {
  const auto& words = EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// The words of a run of values, in the run's order.
template <class E>
std::vector<std::string> possible_value_names(std::span<const E> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (E v : values) out.emplace_back(word(v));
  return out;
}

}  // namespace cli
}  // namespace zorva
