#pragma once
// Node and edge attributes: one record per node or edge, drawn from a stream keyed by the
// seed, a salt (nodes and edges differ) and the index alone, so a record is computed on
// demand and never stored.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorva::gen {

inline constexpr std::uint64_t kNodeSalt = 0xA11CE;
inline constexpr std::uint64_t kEdgeSalt = 0xED6E;

inline constexpr std::array<std::string_view, 12> kKinds{"person", "organization", "account", "device",
                                                        "location", "event", "document", "vehicle",
                                                        "phone", "email", "website", "asset"};
inline constexpr std::array<std::string_view, 10> kLabelWords{"alpha", "bravo", "charlie", "delta", "echo",
                                                              "foxtrot", "golf", "hotel", "india", "juliet"};

struct AttrRecord {
  std::optional<double> weight;  // [0.1, 10)
  std::optional<double> score;   // [0, 1)
  std::optional<double> x2;      // [-100, 100)
  std::optional<double> x3;      // exponential, mean 10
  std::optional<std::uint8_t> kind;     // into kKinds
  std::optional<std::uint16_t> region;  // 0 .. 999

  // "Entity {index}" and label words, 50 to 84 bytes; empty for edges.
  std::string_view label() const { return {label_bytes.data(), label_size}; }
  std::optional<std::string_view> kind_text() const;
  // "region-007".
  std::optional<std::string_view> region_text() const;

  std::array<char, 88> label_bytes{};
  std::uint8_t label_size = 0;
};

// The record of node `index` (salt kNodeSalt, with its label) or edge `index` (salt
// kEdgeSalt, no label).
AttrRecord node_properties(std::uint64_t seed, std::uint64_t salt, std::uint64_t index, bool with_label);

// "region-" and three digits, for 0 .. 999.
std::string_view region_name(std::uint16_t region);

}  // namespace zorva::gen
