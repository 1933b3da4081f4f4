#pragma once
// The Social Media sample: six months (April to September 2026) of shares, mentions and
// links between the channels of Arvenia, a fictional country, on eight platforms. Political
// camps, two cells of bot accounts on X with the Facebook pages, look-alike news sites,
// politicians and foreign state media they amplify (the dense core), suspended accounts, an
// election, and the mid-July rumour: a chemical spill at Lake Seren on 14 July and, the next
// day, a TikTok video claiming a cover-up that every platform linked within three days.
// Everything follows from the seed; the tour's accounts and their numbers hold for any seed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::samples {

// The video's author, whom the tour follows.
inline constexpr std::string_view kAuthorId = "tt:lena_varga_official";
inline constexpr std::string_view kAuthorName = "Lena Varga";
inline constexpr std::int64_t kAuthorFollowers = 340;
inline constexpr std::int64_t kAuthorCreated = 2023;
inline constexpr std::size_t kAuthorInDegree = 405;
// A bot of the first cell, in the core the tour filters to.
inline constexpr std::string_view kBotId = "x:arv_patriot_4417";
// The channels of the dense core: both bot cells, the pages and sites, and whom they amplify.
inline constexpr std::size_t kCoreSize = 216;
inline constexpr std::size_t kEdgeCount = 229'386;
inline constexpr std::uint64_t kDefaultSeed = 2026;

struct Channel {
  std::string id;
  std::string label;
  std::string platform;
  std::string camp;
  std::string kind;
  std::int64_t followers = 0;
  std::int64_t created = 0;  // the year the profile was made
  bool suspended = false;
  std::int64_t suspended_at = 0;  // Unix seconds; no edge of the channel is later
  bool core = false;  // one of the coordinated core's channels
};

struct Post {
  std::uint32_t source = 0;  // who shares, mentions or links
  std::uint32_t target = 0;  // whose channel or post
  std::string_view kind;     // "share", "mention" or "link"
  std::int64_t time = 0;     // Unix seconds
};

struct SocialGraph {
  std::vector<Channel> channels;
  std::vector<Post> posts;  // in time order
};

// The eight platforms, in the order of the ID prefixes "x", "fb", "tt", "tg", "yt", "ig",
// "rd" and "web".
const std::vector<std::string_view>& platforms();

SocialGraph social_media(std::uint64_t seed);

// Writes nodes.csv, edges.csv and the table set graph.json that `zorva-graph import` reads.
Result<void, std::string> write_tables(const SocialGraph& graph, const std::filesystem::path& folder);

}  // namespace zorva::samples
