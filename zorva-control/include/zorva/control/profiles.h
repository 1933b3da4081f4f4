#pragma once
// Agent profiles: what an agent connecting under a profile may do (connect at all, the
// level of tools, the datasets, withheld property fields, images, memory), kept as one
// JSON file per profile in <agent folder>/profiles (0600 in a 0700 folder), and the
// profile table that the control service and every server it starts share.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/access.h"

namespace zorva::control::profiles {

// Access levels are ordered: inspect < assist < export.
using agent::Access;
// "inspect", "assist" or "export".
std::string_view level_text(Access level);

inline constexpr std::uint64_t kDefaultMaxMemory = 8589934592ull;  // 8 GiB

struct Profile {
  std::string name;
  bool enabled = false;
  Access access = Access::Assist;
  std::vector<std::string> datasets;       // empty: every dataset
  std::vector<std::string> hidden_fields;  // property fields withheld from agents
  bool previews = true;
  std::uint64_t max_memory_bytes = kDefaultMaxMemory;
  friend bool operator==(const Profile&, const Profile&) = default;
};
constexpr auto describe(json::Tag<Profile>) {
  using R = Profile;
  return json::record<R>(
      "Profile", json::field("name", &R::name, "the profile's name"),
      json::field("enabled", &R::enabled, "whether agents may connect under it"),
      json::field("access", &R::access, "the highest tool level its agents may use"),
      json::field("datasets", &R::datasets, "dataset IDs it may work on; empty allows every dataset").with_default(),
      json::field("hidden_fields", &R::hidden_fields, "property fields withheld from its agents").with_default(),
      json::field("previews", &R::previews, "whether its agents may receive images").with_default(),
      json::field("max_memory_bytes", &R::max_memory_bytes, "memory budget of the work its agents start")
          .with_default());
}

using SharedProfile = std::shared_ptr<const Profile>;

// The default record of a profile that cannot be read.
Profile default_profile(std::string_view name);
// The profile file: <agent folder>/profiles/<name>.json; none for a name that breaks the
// profile name rule or without an agent folder. Touches nothing.
std::optional<std::filesystem::path> path(std::string_view name);
// The stored profile, or the default profile for the name when it cannot be read.
Profile load(std::string_view name);
// Parses a profile file's text; none when it is not a profile.
std::optional<Profile> parse(std::string_view text);
// The file's text: all seven keys, two-space indentation, no final line feed.
std::string to_text(const Profile& profile);
// Writes the whole file again, atomically.
Result<void, IoError> save(const Profile& profile);

// Whether the profile withholds the field (byte-for-byte equal to one of its
// hidden_fields).
bool is_hidden_field(const Profile& profile, std::string_view field);
bool is_hidden_field(const std::vector<std::string>& hidden_fields, std::string_view field);

// Profile name to shared, read-only profile, behind a reader-writer lock held for one map
// operation at a time.
class ProfileTable {
 public:
  // Stores the record under its name; gives back the one it replaced.
  SharedProfile put(SharedProfile profile);
  SharedProfile get(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, SharedProfile> map_;
};

}  // namespace zorva::control::profiles
