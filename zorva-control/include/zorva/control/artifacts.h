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
#include "zorva/control/vocab.h"

namespace zorva::control::artifacts {

inline constexpr std::uint64_t kRetentionSeconds = 86400;
inline constexpr std::uint64_t kSizeBudget = 2147483648ull;

struct ArtifactInfo {
  std::string artifact_id;
  std::string kind;        // "workbench_preview"
  std::string media_type;  // "image/png"
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string created;
  std::optional<std::string> expires;
  json::Value provenance;
  friend bool operator==(const ArtifactInfo&, const ArtifactInfo&) = default;
};
constexpr auto describe(json::Tag<ArtifactInfo>) {
  using R = ArtifactInfo;
  return json::record<R>("ArtifactInfo", json::field("artifact_id", &R::artifact_id, "the artifact's handle"),
                         json::field("kind", &R::kind, "what the artifact is"),
                         json::field("media_type", &R::media_type, "media type of the payload"),
                         json::field("bytes", &R::bytes, "payload size in bytes"),
                         json::field("width", &R::width, "image width in pixels").with_default(),
                         json::field("height", &R::height, "image height in pixels").with_default(),
                         json::field("created", &R::created, "when it was made"),
                         json::field("expires", &R::expires, "end of its retention").with_default(),
                         json::field("provenance", &R::provenance, "what it was made from"));
}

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
Result<std::pair<std::filesystem::path, std::filesystem::path>, ControlError> paths(const ArtifactCache& cache,
                                                                                   std::string_view artifact_id);
// Writes the payload, then the record, each atomically.
Result<void, ControlError> write_stored(const ArtifactCache& cache, const StoredArtifact& record,
                                        std::string_view payload);
Result<StoredArtifact, ControlError> read(const ArtifactCache& cache, std::string_view artifact_id,
                                          std::string_view session_id);
Result<std::string, ControlError> read_payload(const ArtifactCache& cache, std::string_view artifact_id);

}  // namespace zorva::control::artifacts
