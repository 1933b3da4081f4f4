#include "zorva/workbench/prefs/prefs.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/base/utf8.h"
#include "zorva/core/paths.h"

namespace zorva::workbench::prefs {

namespace {

constexpr std::string_view kTarget = "zorva_app::prefs";

void warn_not_saved(const std::filesystem::path& file, std::string_view why) {
  log::warn(kTarget, "preferences not saved to {}: {}", utf8::lossy(file.string()), why);
}

// The spelling a bundle is listed under: no trailing separator and no `.` steps, so
// "b.zorva/" and "./b.zorva" are the entry "b.zorva". `..` stays: a link may sit before it.
std::string recent_form(const std::filesystem::path& given) {
  std::filesystem::path out;
  for (const std::filesystem::path& step : given)
    if (!step.empty() && step != ".") out /= step;
  return out.empty() ? given.string() : out.string();
}

}  // namespace

// The list's own rules kept on whatever a file holds: newest first, each bundle once (equal
// in their listed form), at most kMaxRecent.
void RecentCodec::keep(std::vector<std::string>& kept, std::string entry) {
  if (kept.size() == kMaxRecent) return;
  std::string p = recent_form(entry);
  if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(std::move(p));
}

std::optional<std::filesystem::path> path() {
  auto dir = paths::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "prefs.json";
}

Prefs Prefs::load() {
  auto file = path();
  return file ? load_from(*file) : Prefs{};
}

namespace {

// The defaults, with the file left as it is for `why`.
Prefs left_as_it_is(const std::filesystem::path& file, std::string_view why) {
  Prefs p;
  p.left = true;
  p.not_read.push_back(fmt::format("{} was not read ({}); it is left as it is, and the default settings are used",
                                   utf8::lossy(file.string()), why));
  return p;
}

bool only_blanks(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Prefs Prefs::load_from(const std::filesystem::path& file) {
  // A pipe or a device in its place must neither hang the start nor fill memory; a long
  // list is read whole but only its first entries are kept (RecentCodec).
  auto text = fs::read_user_file(file);
  if (!text) {
    // Only a file that is there and could not be read is kept from the next save.
    std::error_code ec;
    if (text.error().code() == std::errc::no_such_file_or_directory || !std::filesystem::is_regular_file(file, ec))
      return {};
    return left_as_it_is(file, text.error().text());
  }
  if (only_blanks(*text)) return {};
  auto read = json::from_text<Prefs>(*text);
  auto doc = json::parse(*text);
  // What does not read as one object, or holds a key twice, cannot be taken apart safely.
  if (!doc) return left_as_it_is(file, doc.error().text());
  if (!read && (!doc->is_object() || read.error().code() == json::ErrorCode::DuplicateField))
    return left_as_it_is(file, read.error().text());
  if (!doc->is_object()) return read ? std::move(*read) : left_as_it_is(file, read.error().text());

  // Each setting on its own: the ones that read are taken, each other one keeps its default.
  Prefs p;
  const auto names = json::Codec<Prefs>::desc.names();
  json::Value::Object good;
  for (auto& [key, value] : doc->as_object()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      p.unknown.emplace_back(key, value);
      continue;
    }
    auto one = json::from_value<Prefs>(json::Value::object({{key, value}}));
    if (one) {
      good.emplace_back(key, std::move(value));
    } else {
      p.not_read.push_back(fmt::format("{}: `{}` was not read ({}), so it has its default",
                                       utf8::lossy(file.string()), key, one.error().text()));
    }
  }
  auto taken = json::from_value<Prefs>(json::Value::object(std::move(good)));
  if (!taken) return left_as_it_is(file, taken.error().text());
  taken->unknown = std::move(p.unknown);
  taken->not_read = std::move(p.not_read);
  return std::move(*taken);
}

void Prefs::save() const {
  if (auto file = path()) save_to(*file);
}

void Prefs::save_to(const std::filesystem::path& file) const {
  if (left) return warn_not_saved(file, "the file there did not read, and is left as it is");
  for (const auto& p : recent) {
    if (!utf8::valid(p)) return warn_not_saved(file, "path contains invalid UTF-8 characters");
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return warn_not_saved(file, ec.message());
  // The record's own members in their order, then those of the file it does not know.
  std::string text;
  json::Writer w(text, json::WriteOptions::pretty_print());
  w.begin_object();
  json::Codec<Prefs>::desc.write_fields(w, *this);
  for (const auto& [key, value] : unknown) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
  if (auto ok = fs::write_atomic(file, text); !ok) warn_not_saved(file, ok.error().text());
}

void remember_recent(Prefs& prefs, const std::filesystem::path& bundle) {
  std::filesystem::path p = bundle;
  if (auto abs = paths::absolute(bundle)) p = *abs;
  const std::string entry = recent_form(p);
  std::erase_if(prefs.recent, [&](const std::string& e) { return recent_form(e) == entry; });
  prefs.recent.insert(prefs.recent.begin(), entry);
  if (prefs.recent.size() > kMaxRecent) prefs.recent.resize(kMaxRecent);
  prefs.save();
}

void clear_recent(Prefs& prefs) {
  prefs.recent.clear();
  prefs.save();
}

std::vector<std::filesystem::path> recent_for_display(const Prefs& prefs) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : prefs.recent) {
    std::error_code ec;
    if (std::filesystem::is_directory(entry, ec)) out.emplace_back(entry);
  }
  return out;
}

void count_launch(Prefs& prefs) {
  if (prefs.launches < std::numeric_limits<std::uint32_t>::max()) ++prefs.launches;
  prefs.save();
}

}  // namespace zorva::workbench::prefs
