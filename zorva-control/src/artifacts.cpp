/*
 * Stores each artifact as two files named by its id in a per-profile folder: a .json record and a
 * .bin payload. Opening the cache also sweeps it, first dropping records past the retention age
 * and then the oldest ones until the rest fit the size budget. Reads and writes get their file
 * names from paths(), which refuses a cache without a folder or a malformed id. The session is
 * compared in read() alone, so a caller has to pass through it before asking read_payload() for
 * the data.
 */
#include "zorva/control/artifacts.h"

#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <tuple>

#include "zorva/base/fs.h"
#include "zorva/base/hex.h"
#include "zorva/base/json.h"
#include "zorva/base/time.h"
#include "zorva/control-api/credentials.h"
#include "zorva/core/paths.h"

namespace zorva::control::artifacts {

namespace stdfs = std::filesystem;

namespace {

agent::ControlError internal(std::string message) {
  return agent::ControlError::make(agent::ErrorCode::Internal, std::move(message));
}

struct SweepEntry {
  std::uint64_t created = 0;
  std::uint64_t bytes = 0;
  std::string id;
};

}  // namespace

bool valid_artifact_id(std::string_view id) {
  // Only hexadecimal digits may follow the prefix, so an accepted id holds no dot or separator and
  // can be joined to the folder as a file name: "art_12af" passes, "art_../x" does not.
  return id.size() >= 4 && id.starts_with("art_") && std::all_of(id.begin() + 4, id.end(), hex::is_digit);
}

ArtifactCache open_cache(std::string_view profile) {
  ArtifactCache cache;
  auto agent = paths::agent_dir();
  // The profile name is checked before it becomes a folder name. On either failure the cache comes
  // back without a folder: sweeping it does nothing, and later reads and writes fail in paths()
  // with an Internal error.
  if (!agent || !credentials::valid_profile_name(profile)) return cache;
  cache.folder = *agent / "cache" / std::string(profile);
  (void)paths::require_private_directory(*cache.folder);
  scan_cache(cache);
  return cache;
}

void scan_cache(const ArtifactCache& cache) {
  const auto now = std::chrono::system_clock::now();
  // A clock set before 1970 has no unsigned Unix time. The sweep then runs without a time, which
  // turns off the age limit but keeps the size budget.
  const bool after_epoch = now > std::chrono::system_clock::time_point{};
  scan_cache(cache, after_epoch ? std::optional(time::unix_seconds(now)) : std::nullopt);
}

void scan_cache(const ArtifactCache& cache, std::optional<std::uint64_t> now_unix) {
  if (!cache.folder) return;
  const stdfs::path& dir = *cache.folder;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  // A folder that cannot be opened, for instance one that does not exist yet, leaves nothing to
  // sweep and is not an error.
  if (ec) return;
  std::vector<SweepEntry> kept;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    // Only records named by a valid artifact id are looked at, and a record counts only
    // for the id its own file name gives (case included): nothing the record says can
    // make the sweep delete another file.
    const std::string stem = name.substr(0, name.size() - 5);
    if (!valid_artifact_id(stem)) continue;
    auto text = fs::read_user_file(it->path());
    if (!text) continue;
    auto rec = json::from_text<StoredArtifact>(*text);
    if (!rec || rec->info.artifact_id != stem) continue;
    // Unsigned subtraction would wrap for a record dated in the future and make it look ancient.
    // With now at 100 and a creation time of 130 the age is 0, so the record stays.
    const std::uint64_t age = now_unix && *now_unix > rec->created_unix ? *now_unix - rec->created_unix : 0;
    if (now_unix && age > kRetentionSeconds) {
      ::unlink((dir / (stem + ".json")).c_str());
      ::unlink((dir / (stem + ".bin")).c_str());
      continue;
    }
    kept.push_back({rec->created_unix, rec->info.bytes, stem});
  }
  // Oldest first, as the loop below evicts from the front. Size and then id break ties, so the
  // order does not depend on how the directory was listed.
  std::sort(kept.begin(), kept.end(), [](const SweepEntry& a, const SweepEntry& b) {
    return std::tie(a.created, a.bytes, a.id) < std::tie(b.created, b.bytes, b.id);
  });
  // Saturating: record sizes come from files and may be absurd.
  std::uint64_t total = 0;
  for (const auto& e : kept) total = e.bytes > UINT64_MAX - total ? UINT64_MAX : total + e.bytes;
  for (const auto& e : kept) {
    if (total <= kSizeBudget) break;
    ::unlink((dir / (e.id + ".json")).c_str());
    ::unlink((dir / (e.id + ".bin")).c_str());
    // The clamp matters once the total has saturated. With sizes 10 and UINT64_MAX the total is
    // UINT64_MAX; evicting the first leaves UINT64_MAX - 10, and taking the full second size from
    // that would wrap to a huge total and evict everything after it.
    total -= std::min(total, e.bytes);
  }
}

// The record's path comes first and the payload's second; both are std::filesystem paths, so the
// compiler will not notice a swap.
Result<std::pair<stdfs::path, stdfs::path>, agent::ControlError> paths(const ArtifactCache& cache,
                                                                       std::string_view artifact_id) {
  if (!cache.folder) return fail(internal("no artifact directory"));
  if (!valid_artifact_id(artifact_id)) {
    return fail(agent::ControlError::make(agent::ErrorCode::InvalidArgument, "not an artifact_id")
                    .with_field_path("artifact_id"));
  }
  const std::string id(artifact_id);
  return std::pair(*cache.folder / (id + ".json"), *cache.folder / (id + ".bin"));
}

Result<void, agent::ControlError> write_stored(const ArtifactCache& cache, const StoredArtifact& record,
                                               std::string_view payload) {
  auto p = paths(cache, record.info.artifact_id);
  if (!p) return fail(p.error());
  // The payload goes first and the record last, so for a new id a record is never on disk before
  // its data. If this write fails, no record is written and read() reports the artifact as gone.
  if (auto r = fs::write_atomic(p->second, payload, 0600); !r) {
    return fail(internal(fmt::format("store artifact: {}", r.error().text())));
  }
  if (auto r = fs::write_atomic(p->first, json::to_compact(record), 0600); !r) {
    return fail(internal(fmt::format("store artifact: {}", r.error().text())));
  }
  return {};
}

Result<StoredArtifact, agent::ControlError> read(const ArtifactCache& cache, std::string_view artifact_id,
                                                 std::string_view session_id) {
  auto p = paths(cache, artifact_id);
  if (!p) return fail(p.error());
  // A missing record and one that does not parse get the same answer, since the remedy for both is
  // to ask for a new preview.
  auto gone = [&] {
    return fail(
        agent::ControlError::make(agent::ErrorCode::HandleExpired, fmt::format("artifact `{}` is gone", artifact_id))
            .with_recovery("Request a new preview."));
  };
  auto text = fs::read_user_file(p->first);
  if (!text) return gone();
  auto rec = json::from_text<StoredArtifact>(*text);
  if (!rec) return gone();
  if (rec->session_id != session_id) {
    return fail(agent::ControlError::make(agent::ErrorCode::AccessDenied, "the artifact belongs to another session"));
  }
  return std::move(*rec);
}

Result<std::string, agent::ControlError> read_payload(const ArtifactCache& cache, std::string_view artifact_id) {
  auto p = paths(cache, artifact_id);
  if (!p) return fail(p.error());
  // No payload outgrows the whole cache's budget.
  auto bytes = fs::read_user_file(p->second, kSizeBudget);
  // Any failed read ends up here, a payload over the size cap included.
  if (!bytes) return fail(agent::ControlError::make(agent::ErrorCode::HandleExpired, "artifact data is gone"));
  return std::move(*bytes);
}

}  // namespace zorva::control::artifacts
