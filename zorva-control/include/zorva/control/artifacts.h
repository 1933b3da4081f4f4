#pragma once
// The artifact cache: preview images too large to repeat in envelopes, kept per profile
// in <agent folder>/cache/<profile> (0600 files in a 0700 folder) as "{id}.json" (the
// record) and "{id}.bin" (the payload). An artifact belongs to the session that made it.
// Opening the cache sweeps it: records older than a day go, then the oldest while the
// payloads add up to more than 2 GiB. The sweep deletes only files whose names it
// validated as artifact ids inside the cache folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::control::artifacts {

inline constexpr std::uint64_t kRetentionSeconds = 86400;
inline constexpr std::uint64_t kSizeBudget = 2147483648ull;

using agent::ArtifactInfo;

struct StoredArtifact {
  ArtifactInfo info;
  std::string session_id;
  std::uint64_t created_unix = 0;
  friend bool operator==(const StoredArtifact&, const StoredArtifact&) = default;
};
constexpr auto describe(json::Tag<StoredArtifact>) {
  using R = StoredArtifact;
  return json::record<R>("StoredArtifact", json::field("info", &R::info, "the artifact as agents see it"),
                         json::field("session_id", &R::session_id, "the session that made it"),
                         json::field("created_unix", &R::created_unix, "when it was made, Unix seconds"));
}

// "art_" followed by hexadecimal digits of either case (none included).
bool valid_artifact_id(std::string_view id);

struct ArtifactCache {
  std::optional<std::filesystem::path> folder;  // none: every operation fails
};

// The profile's cache folder, made private when missing, swept once.
ArtifactCache open_cache(std::string_view profile);
// The sweep, with the clock it judges age by (none: a clock before 1970, nothing expires).
void scan_cache(const ArtifactCache& cache, std::optional<std::uint64_t> now_unix);
void scan_cache(const ArtifactCache& cache);

// The record's and the payload's paths.
Result<std::pair<std::filesystem::path, std::filesystem::path>, agent::ControlError> paths(
    const ArtifactCache& cache, std::string_view artifact_id);
// Writes the payload, then the record, each atomically.
Result<void, agent::ControlError> write_stored(const ArtifactCache& cache, const StoredArtifact& record,
                                               std::string_view payload);
Result<StoredArtifact, agent::ControlError> read(const ArtifactCache& cache, std::string_view artifact_id,
                                                 std::string_view session_id);
Result<std::string, agent::ControlError> read_payload(const ArtifactCache& cache, std::string_view artifact_id);

}  // namespace zorva::control::artifacts
