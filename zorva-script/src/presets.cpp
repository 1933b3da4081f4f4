/*
 * Turns preset files into script text with its parameters filled in. parse splits a file into #
 * header lines and a body; instantiate and instantiate_commands both send a preset through
 * fill_in, which replaces the $name references, and then through the script parser, so text that
 * does not parse is refused before the caller gets it. load_dir reads a folder's presets and keeps
 * the result in a process-wide map behind a mutex, reusing it while the file stamps stay equal.
 */
#include "zorva/script/presets.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
#include "zorva/core/paths.h"
#include "zorva/script/command.h"

namespace zorva::script::presets {

namespace stdfs = std::filesystem;

namespace {

// Lines at line feeds; a carriage return before a line feed is dropped, and a final line
// feed starts no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's buffer and hold only as long as it does.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Words at runs of white space, ends dropped.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      // The result is the byte width of the white space at i, or 0 when there is none, so a space
      // of several bytes is skipped whole.
      const std::size_t w = utf8::white_space_at(s, i);
      if (w == 0) break;
      i += w;
    }
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && utf8::white_space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Appends to params only on success. The first colon ends the declaration, so the help may hold
// more of them: `src node: from: here` gives the name `src`, the kind Node and the help `from:
// here`. Without a kind word the default of PresetParam stays.
Result<void, std::string> read_param(std::string_view decl_and_help, std::vector<PresetParam>& params) {
  const auto colon = decl_and_help.find(':');
  if (colon == std::string_view::npos) return fail(std::string("`# param` needs `name kind: help`"));
  const auto words = split_white(decl_and_help.substr(0, colon));
  if (words.empty()) return fail(std::string("`# param` needs a name"));
  PresetParam p;
  p.name = std::string(words[0]);
  p.help = std::string(utf8::trim_white_space(decl_and_help.substr(colon + 1)));
  if (words.size() >= 2) {
    if (words[1] == "node") {
      p.kind = PresetParamKind::Node;
    } else if (words[1] == "text") {
      p.kind = PresetParamKind::Text;
    } else if (words[1] == "bundle") {
      p.kind = PresetParamKind::Bundle;
    } else {
      return fail(fmt::format("unknown parameter kind `{}`", words[1]));
    }
  }
  params.push_back(std::move(p));
  return {};
}

}  // namespace

// A line is a header only when its very first byte is #, wherever it stands in the file; an
// indented # stays in the body. Unrecognised # lines are dropped as plain comments, and a repeated
// id, title or question replaces the earlier one.
Result<Preset, std::string> parse(std::string_view text) {
  Preset p;
  std::string body;
  bool first_body = true;
  for (std::string_view line : lines_of(text)) {
    if (!line.empty() && line[0] == '#') {
      const std::string_view t = utf8::trim_white_space(line.substr(1));
      auto rest = [&](std::size_t n) { return std::string(utf8::trim_white_space(t.substr(n))); };
      if (t.starts_with("preset:")) {
        p.id = rest(7);
      } else if (t.starts_with("title:")) {
        p.title = rest(6);
      } else if (t.starts_with("question:")) {
        p.question = rest(9);
      } else if (t.starts_with("param ")) {
        if (auto r = read_param(t.substr(6), p.params); !r) return fail(r.error());
      }
      continue;
    }
    // A flag, not a test for an empty body: after a blank first line the body is still empty, yet
    // the line feed is due.
    if (!first_body) body.push_back('\n');
    body += line;
    first_body = false;
  }
  if (p.id.empty()) return fail(std::string("a preset needs `# preset: <id>`"));
  if (p.title.empty()) p.title = p.id;
  p.body = std::move(body);
  return p;
}

namespace {

// The body with the values filled in, not yet read as a script.
Result<std::string, std::string> fill_in(const Preset& preset,
                                         const std::vector<std::pair<std::string, std::string>>& values) {
  struct Fill {
    std::string_view name, value;
  };
  std::vector<Fill> fills;
  // Every declared parameter needs a non-empty value. The first pair with its name wins, and pairs
  // with undeclared names have no effect.
  for (const PresetParam& param : preset.params) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const auto& v) { return v.first == param.name; });
    if (it == values.end() || it->second.empty()) {
      return fail(fmt::format("`{}` needs a value for `{}`", preset.id, param.name));
    }
    fills.push_back({param.name, it->second});
  }
  // Longest name first, so that `$ab` is never cut short by a parameter `a`.
  std::stable_sort(fills.begin(), fills.end(),
                   [](const Fill& a, const Fill& b) { return a.name.size() > b.name.size(); });

  std::string out;
  std::string_view body = preset.body;
  std::size_t start = 0;
  bool first_line = true;
  // The bound is inclusive so that a closing line feed survives: for `a\n` the last pass starts at
  // 2, the size, finds an empty line and writes the line feed before it.
  while (start <= body.size()) {
    auto nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (!first_line) out.push_back('\n');
    first_line = false;
    bool first_word = true;
    // Words are joined again by single spaces, so indentation and runs of white space are not
    // kept.
    for (std::string_view word : split_white(line)) {
      if (!first_word) out.push_back(' ');
      first_word = false;
      if (word.find('$') == std::string_view::npos) {
        out += word;
        continue;
      }
      // One left-to-right pass: a value is never searched for references, and a `$` that
      // it brings in, like any `$` no parameter claims, is refused.
      std::string filled;
      bool leftover = false;
      for (std::size_t i = 0; i < word.size();) {
        if (word[i] != '$') {
          filled.push_back(word[i++]);
          continue;
        }
        // The first match is the longest name because of the sort above. With a = 1 and ab = 2,
        // `x$abc` becomes `x2c`.
        auto f = std::find_if(fills.begin(), fills.end(), [&](const Fill& x) {
          return word.substr(i + 1).starts_with(x.name);
        });
        if (f == fills.end() || f->value.find('$') != std::string_view::npos) {
          leftover = true;
          break;
        }
        filled += f->value;
        i += 1 + f->name.size();
      }
      if (leftover) return fail(fmt::format("undeclared parameter in `{}`", word));
      // Quoting covers the whole word and comes after filling, because a value may hold white
      // space that would otherwise split it into several words.
      out += quote_word(filled);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Parsing serves only as a check here; the caller receives the text, not the commands.
Result<std::string, std::string> instantiate(const Preset& preset,
                                             const std::vector<std::pair<std::string, std::string>>& values) {
  auto text = fill_in(preset, values);
  if (!text) return text;
  if (auto parsed = parse_script(*text); !parsed) return fail(parsed.error().text());
  return text;
}

Result<std::vector<ScriptCommand>, std::string> instantiate_commands(
    const Preset& preset, const std::vector<std::pair<std::string, std::string>>& values) {
  auto text = fill_in(preset, values);
  if (!text) return fail(std::move(text.error()));
  auto parsed = parse_script(*text);
  if (!parsed) return fail(parsed.error().text());
  return std::move(*parsed);
}

namespace {

// What tells whether a folder's presets changed: the folder's own times and, per kept
// file, its name, identity, size and times.
struct Stamp {
  std::string name;
  // Stays all zero when stat fails, so the stamp changes once the file can be examined again.
  std::tuple<dev_t, ino_t, off_t, long, long, long, long> st{};
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Nanoseconds tell apart writes within one second, and the status change time shows a rewrite
// whose modification time was set back.
std::tuple<dev_t, ino_t, off_t, long, long, long, long> stat_key(const struct stat& s) {
  return {s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec, s.st_ctim.tv_sec,
          s.st_ctim.tv_nsec};
}

struct CacheEntry {
  std::vector<Stamp> stamps;
  LoadedPresets loaded;
};

// Guards g_cache. It is held for the lookup and for the store, not while files are read, so two
// threads may load the same folder at once and the later store stays.
std::mutex g_cache_mutex;
// Keyed by the folder path as passed in, so two spellings of one folder get separate entries.
std::map<std::string, CacheEntry> g_cache;

// Only the part after the last dot counts, and a name that is nothing but the extension is turned
// down by the test for position 0.
bool has_preset_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "zorva-preset") == 0;
}

}  // namespace

// A folder that cannot be opened gives an empty result without an error entry. A file that fails
// adds one line to errors and the rest still load.
LoadedPresets load_dir(const stdfs::path& folder) {
  std::vector<stdfs::path> kept;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path& p = it->path();
    if (has_preset_extension(p.filename().string())) kept.push_back(p);
  }
  // Directory order is unspecified; sorting makes the stamps comparable between calls and fixes
  // the order of the presets.
  std::sort(kept.begin(), kept.end());

  // Stamps are taken before any file is read. If a file changes in between, the cached stamp is
  // the older one and the next call reads again; the other order could keep stale content.
  std::vector<Stamp> stamps;
  stamps.reserve(kept.size() + 1);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) stamps.push_back({".", stat_key(st)});
  for (const auto& p : kept) {
    Stamp s{p.filename().string(), {}};
    if (::stat(p.c_str(), &st) == 0) s.st = stat_key(st);
    stamps.push_back(std::move(s));
  }
  const std::string key = folder.string();
  {
    std::lock_guard lock(g_cache_mutex);
    auto c = g_cache.find(key);
    if (c != g_cache.end() && c->second.stamps == stamps) return c->second.loaded;
  }

  LoadedPresets out;
  for (const auto& p : kept) {
    auto text = fs::read_user_file(p);
    if (!text) {
      out.errors.push_back(fmt::format("{}: {}", p.string(), text.error().text()));
      continue;
    }
    if (!utf8::valid(*text)) {
      out.errors.push_back(fmt::format("{}: the file is not valid UTF-8 text", p.string()));
      continue;
    }
    auto preset = parse(*text);
    if (!preset) {
      out.errors.push_back(fmt::format("{}: {}", p.string(), preset.error()));
      continue;
    }
    out.presets.push_back(std::move(*preset));
  }
  std::lock_guard lock(g_cache_mutex);
  // Errors are cached along with the presets, so a broken file is reported again without being
  // read until a stamp changes.
  g_cache[key] = CacheEntry{std::move(stamps), out};
  return out;
}

std::optional<stdfs::path> dir() {
  if (auto d = paths::data_dir()) return *d / "presets";
  return std::nullopt;
}

// The folder from dir comes first and is listed even if it does not exist, which load_dir answers
// with an empty result. The second must be an existing directory and differ from the first as a
// written path.
std::vector<stdfs::path> dirs() {
  std::vector<stdfs::path> out;
  if (auto d = dir()) out.push_back(*d);
  if (auto c = paths::presets_dir()) {
    std::error_code ec;
    const bool is_dir = stdfs::is_directory(*c, ec);
    if (is_dir && (out.empty() || out.front() != *c)) out.push_back(*c);
  }
  return out;
}

}  // namespace zorva::script::presets
