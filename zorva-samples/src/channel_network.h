#pragma once
// The Channel Network sample: the news channels, websites and accounts of a fictional
// Central European media landscape (seven countries and a few English-language outlets),
// and who reposts, cites and links to whom over the first half of 2026. Every outlet's
// website has its own account that links to it; the rest follows from the seed, mostly
// within a country, less across a shared language, and rarely beyond.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::samples {

inline constexpr std::uint64_t kChannelSeed = 250;
inline constexpr std::size_t kChannelNodes = 250;
inline constexpr std::size_t kChannelEdges = 900;

struct Outlet {
  std::string id;       // "ch:…", "web:<domain>" or "acc:@…"
  std::string name;
  std::string kind;     // "news channel", "website" or "account"
  std::string country;  // "Austria"…, or "International"
  std::string language;
  std::int64_t audience = 0;  // followers or monthly readers
  std::int64_t founded = 0;   // year
};

struct Mention {
  std::uint32_t source = 0, target = 0;
  std::string type;         // "reposts", "cites" or "links"
  std::int64_t weight = 0;  // how many times in the half-year
  std::int64_t time = 0;    // Unix seconds of the first time
};

struct ChannelNetwork {
  std::vector<Outlet> outlets;
  std::vector<Mention> mentions;  // in order of first time
};

ChannelNetwork channel_network(std::uint64_t seed = kChannelSeed);

// Writes nodes.csv, edges.csv, graph.json and the bundle's README.md.
Result<void, std::string> write_channels(const ChannelNetwork& net, const std::filesystem::path& folder);

}  // namespace zorva::samples
