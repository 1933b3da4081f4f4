#pragma once
// The closed word lists of zorva-graph's enumerated options. Each value has exactly one
// word, the JSON text of its type's description; the description's order is the order of
// matching, of the help and of error texts. An option that picks an engine's value uses
// the engine's own type.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "enum_types.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/describe.h"
#include "zorva/gen/params.h"
#include "zorva/import/export.h"
#include "zorva/import/report.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/layout/driver/params.h"

namespace zorva::cli {

constexpr auto describe(json::Tag<GenProfile>) {
  return json::enumeration<GenProfile>("GenProfile", json::variant(GenProfile::NodeScale, "node-scale"),
                                       json::variant(GenProfile::EdgeScale, "edge-scale"));
}

// The generator's endpoint rule (gen::Topology) has the generator's words.

constexpr auto describe(json::Tag<GenFormat>) {
  return json::enumeration<GenFormat>("GenFormat", json::variant(GenFormat::Bundle, "bundle"),
                                      json::variant(GenFormat::Csv, "csv"), json::variant(GenFormat::Jsonl, "jsonl"),
                                      json::variant(GenFormat::NodeLink, "node-link"));
}

constexpr auto describe(json::Tag<ImportFormat>) {
  using F = ImportFormat;
  return json::enumeration<F>("ImportFormat", json::variant(F::EdgeList, "edge-list"),
                              json::variant(F::Graphml, "graphml"), json::variant(F::Gexf, "gexf"),
                              json::variant(F::Gml, "gml"), json::variant(F::Pajek, "pajek"),
                              json::variant(F::NodeLink, "node-link"), json::variant(F::TableSet, "table-set"));
}

constexpr auto describe(json::Tag<InitMode>) {
  return json::enumeration<InitMode>("InitMode", json::variant(InitMode::Pmds, "pmds"),
                                     json::variant(InitMode::Random, "random"));
}

constexpr auto describe(json::Tag<RadialMode>) {
  return json::enumeration<RadialMode>("RadialMode", json::variant(RadialMode::OutShare, "out-share"),
                                       json::variant(RadialMode::Depth, "depth"));
}

constexpr auto describe(json::Tag<KnnMetric>) {
  return json::enumeration<KnnMetric>("KnnMetric", json::variant(KnnMetric::Cosine, "cosine"),
                                      json::variant(KnnMetric::Euclidean, "euclidean"));
}

constexpr auto describe(json::Tag<RenderFormat>) {
  return json::enumeration<RenderFormat>("RenderFormat", json::variant(RenderFormat::Png, "png"),
                                         json::variant(RenderFormat::Svg, "svg"));
}

// Whether the command line offers a value: every described value, except that imported
// positions come with the data and are never computed on request.
template <class E>
constexpr bool offered(E) {
  return true;
}
constexpr bool offered(AlgorithmId id) { return id != AlgorithmId::Imported; }

namespace detail {
template <class E>
constexpr std::size_t offered_count() {
  std::size_t n = 0;
  for (const auto& item : json::Codec<E>::desc.items) n += offered(item.value) ? 1 : 0;
  return n;
}
template <class E>
inline constexpr auto kWords = [] {
  std::array<std::string_view, offered_count<E>()> words{};
  std::size_t n = 0;
  for (const auto& item : json::Codec<E>::desc.items)
    if (offered(item.value)) words[n++] = item.text;
  return words;
}();
}  // namespace detail

// The words of every offered value of E, in the description's order.
template <class E>
constexpr std::span<const std::string_view> enum_possible_values() {
  return detail::kWords<E>;
}

// The word of a value.
template <class E>
std::string_view word(E value) {
  return json::text_of(value);
}

// The offered value whose word equals `text` byte for byte (no trimming, no case folding).
template <class E>
std::optional<E> from_word(std::string_view text) {
  const std::optional<E> v = json::value_of<E>(text);
  if (v && offered(*v)) return v;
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

}  // namespace zorva::cli
