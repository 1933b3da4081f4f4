/*
 * Loads and saves access profiles as one JSON file per name, and keeps the profiles in use in a
 * table guarded by a reader-writer lock. Reading falls back to a default profile on failure, while
 * saving reports its errors.
 */
#include "zorva/control/profiles.h"

#include <algorithm>
#include <mutex>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/control-api/credentials.h"
#include "zorva/core/paths.h"

namespace zorva::control::profiles {

std::string_view level_text(Access level) { return json::text_of(level); }

Profile default_profile(std::string_view name) {
  Profile p;
  p.name = std::string(name);
  return p;
}

// The name becomes part of a file name, so it is checked before any path is built.
std::optional<std::filesystem::path> path(std::string_view name) {
  if (!credentials::valid_profile_name(name)) return std::nullopt;
  auto agent = paths::agent_dir();
  if (!agent) return std::nullopt;
  return *agent / "profiles" / (std::string(name) + ".json");
}

std::optional<Profile> parse(std::string_view text) {
  auto r = json::from_text<Profile>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Has no error result: a bad name, an unreadable file and text that doesn't parse all give the
// default profile under the requested name.
Profile load(std::string_view name) {
  auto p = path(name);
  if (!p) return default_profile(name);
  auto text = fs::read_user_file(*p);
  if (!text) return default_profile(name);
  auto parsed = parse(*text);
  return parsed ? std::move(*parsed) : default_profile(name);
}

std::string to_text(const Profile& profile) { return json::to_pretty(profile); }

Result<void, IoError> save(const Profile& profile) {
  auto p = path(profile.name);
  if (!p) return fail(IoError::other("invalid profile name or no data directory", EINVAL));
  // The directory must exist and be private before the file is written into it; a failure here
  // stops the save.
  if (auto r = paths::require_private_directory(p->parent_path()); !r) return r;
  return fs::write_atomic(*p, to_text(profile), 0600);
}

bool is_hidden_field(const Profile& profile, std::string_view field) {
  return is_hidden_field(profile.hidden_fields, field);
}

// Names are compared exactly, including upper and lower case.
bool is_hidden_field(const std::vector<std::string>& hidden_fields, std::string_view field) {
  return std::find(hidden_fields.begin(), hidden_fields.end(), field) != hidden_fields.end();
}

// Returns the profile that was replaced, or null for a new name. The argument must not be null, as
// its name is the key.
SharedProfile ProfileTable::put(SharedProfile profile) {
  std::unique_lock lock(mutex_);
  SharedProfile& slot = map_[profile->name];
  // Swapping hands the old profile to the caller, so it isn't destroyed while the lock is held.
  std::swap(slot, profile);
  return profile;
}

// The caller shares ownership, so a later put replaces the slot without pulling away a profile
// already handed out.
SharedProfile ProfileTable::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = map_.find(std::string(name));
  return it == map_.end() ? nullptr : it->second;
}

std::vector<std::string> ProfileTable::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [name, p] : map_) out.push_back(name);
  return out;
}

}  // namespace zorva::control::profiles
