#pragma once
// The zorva-graph command tree: the root, its 24 subcommands and every argument with its
// value kind, default text, rules and help text. The parser (parser.h) matches a command
// line against it and renders help and usage from it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::cli {


enum class ValueKind { Flag, Text, Path, U64, U32, F32, F64, Enum, Center };

// Sanity limits on size, count and factor options, checked after conversion so that no
// run divides by zero, overflows an allocation or starts from NaN.
struct IntBound {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
struct FloatBound {
  double lo = 0;
  double hi = 0;
  bool lo_exclusive = false;
};
using Bound = std::variant<std::monostate, IntBound, FloatBound>;

// Zero is refused for this argument while `other` holds a value above zero, unless
// `unless` was given.
struct ZeroRule {
  std::string other;
  std::string unless;
};

struct Arg {
  std::string id;
  std::string long_name;   // empty for a positional argument
  std::string value_name;  // shown as <VALUE_NAME>
  ValueKind kind = ValueKind::Text;
  std::span<const std::string_view> words;  // the enumeration's words (ValueKind::Enum)
  std::optional<std::string> default_text;
  bool required = false;
  std::string help;
  bool hidden = false;
  bool allow_hyphen_values = false;
  bool multiple = false;
  std::string conflicts_with;  // id of the other side of an exclusive pair
  Bound bound;
  std::optional<ZeroRule> zero_rule;

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct ArgGroup {
  std::string name;
  std::vector<std::string> ids;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // root only
  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool help_on_empty = false;  // an empty command line shows the help as a usage error

  const Command* find_subcommand(std::string_view name) const;
  const Arg* find_arg(std::string_view id) const;
  const Arg* find_long(std::string_view long_name) const;
};

// Adds the 24 subcommands to `root` and returns it.
Command build_command(Command root);

// The process-wide default texts of the numeric options, formatted once on first use.
enum class DefaultSlot {
  GenerateNodes, GenerateEdges, GenerateSeed, GenerateCommunitySize,
  LayoutSeed, LayoutSkipFinest, LayoutGpuMinNodes, LayoutGpuIterations, LayoutAnchorWeight,
  LayoutCategoryStrength,
  QualitySample, QualitySeed, QualityCap, QualityK, QualityPivots,
  SimilarK, KnnK, IndexM, IndexEf, SuggestK,
  ShareMax, ShareWidth, ShareHeight, SnapshotSize,
  RenderWidth, RenderHeight, RenderZoom,
  BenchNodes, BenchEdges,
};
inline constexpr std::size_t kDefaultSlots = 29;
const std::string& default_text_init(DefaultSlot slot);

// `layout-quality` resolves trustworthiness ranks within this many nearest nodes; the
// normaliser 2·pool − 3k − 1 stays positive only while k is at most (2·pool − 2) / 3.
inline constexpr std::uint64_t kQualityTrustPool = 1000;
inline constexpr std::uint64_t kQualityMaxK = (2 * kQualityTrustPool - 2) / 3;

// `similar --groups` when not given: looked for quietly, unlike a grouping the user names.
inline constexpr std::string_view kDefaultGroups = "leiden";

inline constexpr std::string_view kProgramName = "zorva-graph";
inline constexpr std::string_view kRootAbout = "Zorva large-scale graph engine (headless)";


// The finished root: `cli::build_command` plus the root's rules, version and about text.
cli::Command Cli();

}  // namespace zorva::cli
