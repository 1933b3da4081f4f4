/*
 * Holds what a parsed command line turns into: one plain record per subcommand, joined in one
 * variant. parse_command in command_tree.cpp fills a record from the matches, and code that needs
 * the subcommand back visits the variant. The declarations there refer to these members by name
 * and in places by string, so a renamed field has to be renamed there as well. The zeros here are
 * only initial values; the real defaults are declared with `.def` in command_tree.cpp. Equality
 * compares member by member, so a record holding a NaN does not equal even itself.
 */
#pragma once
// CliCommand: an accepted zorva-graph command line, one variant per subcommand. Fields are
// named by the argument ids and hold converted values; options with a default are always
// present, options without one are empty when not given.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/base/result.h"
#include "enum_types.h"

namespace zorva::cli {

// A layout position written `x,y` (render --center).
struct Center {
  // Layout coordinates, so negative values are ordinary. `--center` is declared with
  // hyphen_values() because a value such as `-3,5` begins like a flag.
  double x = 0;
  double y = 0;
  bool operator==(const Center&) const = default;
};

namespace cmd {

using Path = std::filesystem::path;
// Used where absence has its own meaning. Layout::epochs, for example, falls back to 50 for
// SNAP-tFDP and to about 1000 for graph NE, so no single default could stand in the field.
template <class T>
using Opt = std::optional<T>;

// Has no fields but must stay a type of its own: the variant alternative and the matching
// `declare` overload are both picked by it.
struct GpuReport {
  bool operator==(const GpuReport&) const = default;
};
// A record built by hand has 0 nodes and 0 edges, while one read from an empty command line has
// 100000 and 300000.
struct Generate {
  Opt<GenProfile> profile{};
  Topology topology{};
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::uint64_t seed = 0;
  std::uint64_t community_size = 0;
  bool no_properties = false;
  bool explicit_edge_ids = false;
  GenFormat format{};
  // A bundle or a plain folder, depending on `format`; the output check looks at both fields
  // together.
  Path out{};
  bool force = false;
  bool operator==(const Generate&) const = default;
};
struct Import {
  Path input{};
  Path out{};
  bool force = false;
  Opt<ImportFormat> format{};
  // Two flags give three states. The declaration makes them conflict, so a parsed command has at
  // most one set; with both false, the file or the format's default decides.
  bool directed = false;
  bool undirected = false;
  Opt<std::string> delimiter{};
  // Works like the pair above: at most one of the two is set by parsing, and both false means the
  // user said nothing about a header.
  bool header = false;
  bool no_header = false;
  JoinMode join{};
  bool nodelink = false;
  Opt<std::string> edge_type{};
  // Still the raw `field:kind` text, as `time` is raw `start[:end]:semantics`; neither has been
  // split when the record is made.
  Opt<std::string> weight{};
  Opt<std::string> time{};
  bool operator==(const Import&) const = default;
};
struct Preview {
  Path file{};
  Opt<std::string> delimiter{};
  bool operator==(const Preview&) const = default;
};
struct Analyze {
  // Optional, unlike the dataset of the other subcommands, so a command without it can be read and
  // code using it has to handle the empty case.
  Opt<Path> dataset{};
  Opt<std::string> only{};
  // One `name=value` text per use of `--param`; empty when the flag is not used.
  std::vector<std::string> params{};
  Opt<std::string> types{};
  Opt<std::string> window{};
  Opt<float> min_weight{};
  Opt<std::string> scope{};
  Opt<std::string> name{};
  bool list = false;
  bool experimental = false;
  bool operator==(const Analyze&) const = default;
};
// One record serves all algorithms, so many fields matter to only some of them; the help texts in
// the declaration say which.
struct Layout {
  Path dataset{};
  Opt<AlgorithmId> algorithm{};
  std::uint64_t seed = 0;
  Opt<std::string> weight{};
  std::uint32_t skip_finest = 0;
  bool gpu = false;
  std::uint64_t gpu_min_nodes = 0;
  Opt<double> level_work{};
  std::uint32_t gpu_iterations = 0;
  Opt<std::uint32_t> epochs{};
  Opt<std::uint32_t> negatives{};
  Opt<double> exaggeration{};
  InitMode init{};
  Opt<std::uint64_t> pivots{};
  bool deterministic = false;
  bool strip_leaves = false;
  bool strip_connectors = false;
  Opt<std::string> leaf_order{};
  Opt<std::string> slot{};
  Opt<Path> anchor_from{};
  Opt<std::string> anchor_slot{};
  // Holds 0.8 by default even when nothing is anchored. Test `anchor_from`, not this, to learn
  // whether anchoring was asked for; `category_strength` relates to `category_regions` in the same
  // way.
  double anchor_weight = 0;
  std::string communities{};
  bool hyperbolic = false;
  Opt<RadialMode> radial{};
  Opt<std::string> category_regions{};
  float category_strength = 0;
  Repulsion repulsion{};
  bool operator==(const Layout&) const = default;
};
struct LayoutQuality {
  Path dataset{};
  Opt<std::string> layout{};
  std::uint64_t sample = 0;
  std::uint64_t seed = 0;
  std::uint64_t cap = 0;
  std::string metrics{};
  Opt<std::string> partition{};
  std::uint64_t k = 0;
  std::uint64_t pivots = 0;
  Opt<Path> out{};
  bool operator==(const LayoutQuality&) const = default;
};
struct Layouts {
  Path dataset{};
  // Its presence turns the command from listing into one that changes the bundle.
  Opt<std::string> activate{};
  bool operator==(const Layouts&) const = default;
};
struct ImportPositions {
  Path dataset{};
  Path csv{};
  std::string slot{};
  bool operator==(const ImportPositions&) const = default;
};
struct ExportPositions {
  Path dataset{};
  Path out{};
  Opt<std::string> layout{};
  bool force = false;
  bool operator==(const ExportPositions&) const = default;
};
struct Export {
  Path dataset{};
  Path out{};
  Opt<GraphExportFormat> format{};
  Opt<std::string> layout{};
  Opt<std::string> color{};
  Opt<std::string> size{};
  // Three cases: empty means all results, the word `none` means no results, and anything else is a
  // comma-separated list.
  Opt<std::string> analyses{};
  Opt<std::string> types{};
  Opt<std::string> window{};
  bool force = false;
  bool operator==(const Export&) const = default;
};
struct Similar {
  Path dataset{};
  std::string node{};
  std::uint64_t k = 0;
  std::string groups{};
  bool operator==(const Similar&) const = default;
};
struct Knn {
  Path input{};
  Path out{};
  std::string vector{};
  Opt<std::string> id{};
  std::uint64_t k = 0;
  KnnMetric metric{};
  bool no_layout = false;
  bool force = false;
  bool operator==(const Knn&) const = default;
};
struct Diff {
  Path older{};
  Path newer{};
  Opt<Path> json{};
  bool operator==(const Diff&) const = default;
};
struct Index {
  Path dataset{};
  Opt<std::string> scope{};
  std::uint64_t m = 0;
  std::uint64_t ef = 0;
  bool operator==(const Index&) const = default;
};
struct Suggest {
  Path dataset{};
  std::string node{};
  std::uint64_t k = 0;
  bool operator==(const Suggest&) const = default;
};
struct Share {
  Path dataset{};
  Path out{};
  std::string scope{};
  Opt<Path> view{};
  Opt<Path> script{};
  std::uint64_t max = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool force = false;
  bool operator==(const Share&) const = default;
};
struct Snapshot {
  Path dataset{};
  Path out{};
  std::uint32_t size = 0;
  bool edges = false;
  Opt<std::string> layout{};
  bool operator==(const Snapshot&) const = default;
};
struct Compose {
  Path dataset{};
  std::string name{};
  Path out{};
  Opt<Path> from_view{};
  Opt<Path> script{};
  std::string canvas{};
  Opt<std::string> preset{};
  Opt<Path> animation{};
  Opt<Path> look{};
  Opt<std::string> mode{};
  Opt<double> duration{};
  Opt<std::string> time{};
  Opt<std::uint32_t> width{};
  Opt<std::uint32_t> height{};
  Opt<std::string> quality{};
  Opt<double> fps{};
  // Text rather than an enum; the output check compares it with `frames` to tell a folder from a
  // single file.
  Opt<std::string> format{};
  bool keep_frames = false;
  bool accept_current = false;
  bool force = false;
  bool operator==(const Compose&) const = default;
};
struct Render {
  Path dataset{};
  Path out{};
  Opt<Path> view{};
  Opt<Path> script{};
  Opt<RenderFormat> format{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Opt<std::string> color{};
  Opt<std::string> size{};
  std::string background{};
  bool no_legend = false;
  double zoom = 0;
  Opt<std::string> focus{};
  Opt<Center> center{};
  Opt<std::string> layout{};
  Opt<float> node_px{};
  // Giving any budget also turns on the timing printout, so an empty field differs from one
  // holding the usual value.
  Opt<std::uint64_t> node_budget{};
  Opt<std::uint64_t> edge_budget{};
  Opt<std::uint64_t> agg_budget{};
  Opt<float> group_width{};
  Opt<double> edge_fill{};
  bool operator==(const Render&) const = default;
};
struct Bench {
  Opt<GenProfile> profile{};
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  Path work{};
  Path out{};
  bool keep = false;
  bool cpu_layout = false;
  AlgorithmId algorithm{};
  bool operator==(const Bench&) const = default;
};
struct BenchView {
  Path dataset{};
  Path out{};
  Opt<std::string> layout{};
  bool operator==(const BenchView&) const = default;
};
struct Info {
  Path dataset{};
  bool operator==(const Info&) const = default;
};
struct Verify {
  Path dataset{};
  bool operator==(const Verify&) const = default;
};

}  // namespace cmd

// One alternative per subcommand, in the order of the command tree.
using CliCommand =
    std::variant<cmd::GpuReport, cmd::Generate, cmd::Import, cmd::Preview, cmd::Analyze,
                 cmd::Layout, cmd::LayoutQuality, cmd::Layouts, cmd::ImportPositions,
                 cmd::ExportPositions, cmd::Export, cmd::Similar, cmd::Knn, cmd::Diff,
                 cmd::Index, cmd::Suggest, cmd::Share, cmd::Snapshot, cmd::Compose,
                 cmd::Render, cmd::Bench, cmd::BenchView, cmd::Info, cmd::Verify>;

}  // namespace zorva::cli
