#pragma once
// Presets: scripts with a header that declares a question and named parameters, read from
// `.zorva-preset` files in the presets folders or from the built-in texts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/script/command.h"

namespace zorva::script::presets {

enum class PresetParamKind : std::uint8_t { Node, Text, Bundle };

struct PresetParam {
  std::string name;
  std::string help;
  PresetParamKind kind = PresetParamKind::Text;
  friend bool operator==(const PresetParam&, const PresetParam&) = default;
};

struct Preset {
  std::string id;
  std::string title;  // the id when the file gives none
  std::string question;
  std::vector<PresetParam> params;
  std::string body;  // script lines with $name references
  friend bool operator==(const Preset&, const Preset&) = default;
};

// One folder's presets in load order, and one error line per file that failed.
struct LoadedPresets {
  std::vector<Preset> presets;
  std::vector<std::string> errors;
  friend bool operator==(const LoadedPresets&, const LoadedPresets&) = default;
};

// The presets view's hint below the list.
inline constexpr std::string_view hint =
    "Add your own as *.zorva-preset files in the presets folder (Help ▸ Show Presets Folder): "
    "a Zorva Script with `# preset:`, `# title:` and `# param <name> <node|text|bundle>: help` "
    "lines; use $name in the body.";

Result<Preset, std::string> parse(std::string_view text);

// Fills the values in (first pair of each declared name) and checks that the result
// parses as a script; returns the filled-in text.
Result<std::string, std::string> instantiate(const Preset& preset,
                                             const std::vector<std::pair<std::string, std::string>>& values);
// The same filling in, read once: the commands to run, or the same error.
Result<std::vector<ScriptCommand>, std::string> instantiate_commands(
    const Preset& preset, const std::vector<std::pair<std::string, std::string>>& values);

// The presets of the `.zorva-preset` files of one folder in path order; never fails as a
// whole. Calls are cheap when nothing changed: the folder is listed and its files are
// checked, but read and parsed again only when the folder or one of them changed.
LoadedPresets load_dir(const std::filesystem::path& dir);

// "presets" in the per-user data folder; none without one. Creates nothing.
std::optional<std::filesystem::path> dir();
// dir(), then the per-user config presets folder when it is another existing directory.
std::vector<std::filesystem::path> dirs();

// The five built-in presets.
std::vector<Preset> builtin();

}  // namespace zorva::script::presets
