#pragma once
// The update feed's record: the newest release's version, its download page and notes.
// Read with the workbench's record rules: `version` and `url` required, `notes` empty when
// absent, unknown keys skipped, also as an array of at least two values.
#include <string>

#include "zorva/base/json.h"

namespace zorva::workbench::files {

struct Release {
  std::string version;
  std::string url;
  std::string notes;
  friend bool operator==(const Release&, const Release&) = default;
};

constexpr auto describe(json::Tag<Release>) {
  using R = Release;
  return json::record<R>("Release", json::field("version", &R::version, "the newest version"),
                         json::field("url", &R::url, "where to download it"),
                         json::field("notes", &R::notes, "what changed").with_default());
}

}  // namespace zorva::workbench::files
