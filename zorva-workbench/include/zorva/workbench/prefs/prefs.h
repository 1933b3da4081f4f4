#pragma once
// The workbench's preferences: "prefs.json" in the per-user data folder. Loaded once when
// a window's state is built, changed through the operations below, written whole after
// every change (to a temporary file renamed over it). A missing file gives the defaults.
// A file is the user's to keep: every setting in it that reads is taken, one that does not
// takes its default and is named (for the window to say), and the members the record does
// not know are written back after its own. A file that does not read as a whole (no JSON
// object, a repeated key, too long) gives the defaults and is left as it is: no save
// replaces it. A save that fails is logged (zorva_app::prefs) and nothing else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::workbench::prefs {

// The most recent bundles kept.
inline constexpr std::size_t kMaxRecent = 10;

// The recent list as read: its rules kept on whatever a file holds (newest first, each
// bundle once, equal as paths, at most kMaxRecent). Every entry must be a string, as
// anywhere in the record, but those past the kept ones are read and dropped one by one, so
// that a list grown long costs no memory and loses none of the fields around it.
struct RecentCodec {
  template <class De>
  static bool read(De& de, std::vector<std::string>& out) {
    out.clear();
    return de.read_seq("a sequence", [&](auto& seq) {
      for (;;) {
        std::string item;
        const json::Next n = seq.next([&](auto& d) { return json::Codec<std::string>::read(d, item); });
        if (n == json::Next::End) return true;
        if (n == json::Next::Fail) return false;
        keep(out, std::move(item));
      }
    });
  }
  static void write(json::Writer& w, const std::vector<std::string>& v) { json::Codec<std::vector<std::string>>::write(w, v); }
  // Adds `entry` to `kept` unless it is full or holds the same path.
  static void keep(std::vector<std::string>& kept, std::string entry);
};

struct Prefs {
  std::vector<std::string> recent;   // bundle paths, newest first, at most 10
  bool record_sessions = true;
  std::optional<bool> update_checks;  // none: the user has not decided
  std::uint32_t launches = 0;
  std::uint64_t last_update_check = 0;  // Unix seconds
  bool tour_offered = false;
  bool tour_done = false;
  // What of the file the settings above leave out: its members this record does not know,
  // written back after them; a sentence for each setting that did not read, or for the
  // whole file, for the window to say; and whether the file was left as it is, which no
  // save then replaces.
  json::Value::Object unknown;
  std::vector<std::string> not_read;
  bool left = false;
  friend bool operator==(const Prefs&, const Prefs&) = default;

  // The file at path(); the defaults when there is none. The recent list read keeps its
  // rules: its first 10 entries that are not a bundle listed before.
  static Prefs load();
  // Writes the record to path(); nothing without a data folder, or where the file was left.
  void save() const;

  // The same against a given file.
  static Prefs load_from(const std::filesystem::path& file);
  void save_to(const std::filesystem::path& file) const;
};

constexpr auto describe(json::Tag<Prefs>) {
  using R = Prefs;
  return json::record<R>("Prefs", json::field<RecentCodec>("recent", &R::recent,
                                                          "bundles opened most recently, newest first")
                                      .with_default(),
                         json::field("record_sessions", &R::record_sessions, "sessions are recorded in the bundle")
                             .with_default(),
                         json::field("update_checks", &R::update_checks, "automatic update checks; null: not decided")
                             .with_default(),
                         json::field("launches", &R::launches, "program starts").with_default(),
                         json::field("last_update_check", &R::last_update_check, "Unix seconds of the last check")
                             .with_default(),
                         json::field("tour_offered", &R::tour_offered, "the guided tour was offered").with_default(),
                         json::field("tour_done", &R::tour_done, "the guided tour was finished or closed")
                             .with_default());
}

// "prefs.json" in the per-user data folder; none without one.
std::optional<std::filesystem::path> path();

// The path made absolute (kept as given when that fails) goes first, an earlier entry of
// the same path goes, at most 10 stay; then saves.
void remember_recent(Prefs& prefs, const std::filesystem::path& bundle);
// Empties the list and saves.
void clear_recent(Prefs& prefs);
// The recent entries that are folders now, in list order.
std::vector<std::filesystem::path> recent_for_display(const Prefs& prefs);
// One more program start (kept at the largest count); then saves.
void count_launch(Prefs& prefs);

}  // namespace zorva::workbench::prefs
