#include "command_tree.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "help_text.h"
#include "enums.h"
#include "zorva/base/version.h"
#include "zorva/store/semantics.h"

namespace zorva::cli {

namespace {

// Datasets hold fewer than 2^32 - 1 nodes and edges; node and edge indices are 32 bits.
constexpr std::uint64_t kMaxElements = 4294967294ull;
constexpr std::uint64_t kMaxU32 = 4294967295ull;
// Largest picture side we render; keeps width * height * 4 bytes far from overflow.
constexpr std::uint64_t kMaxSide = 32768;
// The snapshot holds the whole square image in memory and keeps a 10-pixel margin.
constexpr std::uint64_t kMinSnapshot = 21;
constexpr std::uint64_t kMaxSnapshot = 16384;
constexpr double kMaxFactor = 1e6;
// Any finite weight: a NaN threshold would keep no edge.
constexpr double kMaxFloat32 = std::numeric_limits<float>::max();

IntBound ints(std::uint64_t lo, std::uint64_t hi) { return {lo, hi}; }
FloatBound floats(double lo, double hi) { return {lo, hi, false}; }
FloatBound positive(double hi) { return {0, hi, true}; }

std::string kebab(std::string_view id) {
  std::string s(id);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}
std::string upper(std::string_view id) {
  std::string s(id);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class A {
 public:
  A(std::string_view id, ValueKind kind, bool positional) {
    a_.id = std::string(id);
    a_.kind = kind;
    a_.value_name = upper(id);
    if (positional) {
      a_.required = true;
    } else {
      a_.long_name = kebab(id);
    }
  }
  A&& help(std::string_view h) && { a_.help = std::string(h); return std::move(*this); }
  A&& def(std::string_view d) && { a_.default_text = std::string(d); return std::move(*this); }
  A&& required() && { a_.required = true; return std::move(*this); }
  A&& optional() && { a_.required = false; return std::move(*this); }
  A&& hidden() && { a_.hidden = true; return std::move(*this); }
  A&& hyphen_values() && { a_.allow_hyphen_values = true; return std::move(*this); }
  A&& multiple() && { a_.multiple = true; return std::move(*this); }
  A&& conflicts(std::string_view id) && { a_.conflicts_with = std::string(id); return std::move(*this); }
  A&& names(std::string_view long_name, std::string_view value_name) && {
    a_.long_name = std::string(long_name);
    a_.value_name = std::string(value_name);
    return std::move(*this);
  }
  A&& bound(Bound b) && { a_.bound = b; return std::move(*this); }
  A&& zero_rule(std::string_view other, std::string_view unless) && {
    a_.zero_rule = ZeroRule{std::string(other), std::string(unless)};
    return std::move(*this);
  }
  template <class E>
  A&& words() && {
    a_.words = enum_possible_values<E>();
    return std::move(*this);
  }
  operator Arg() && { return std::move(a_); }

 private:
  Arg a_;
};

A pos(std::string_view id, ValueKind kind) { return A(id, kind, true); }
A opt(std::string_view id, ValueKind kind) { return A(id, kind, false); }
A flag(std::string_view id) { return A(id, ValueKind::Flag, false); }
template <class E>
A choice(std::string_view id) {
  return A(id, ValueKind::Enum, false).words<E>();
}
const std::string& d(DefaultSlot slot) { return default_text_init(slot); }

Command sub(std::string_view name, std::string_view variant, std::string_view about,
            std::vector<Arg> args) {
  Command c;
  c.name = std::string(name);
  c.about = std::string(about);
  c.args = std::move(args);
  if (!c.args.empty()) {
    ArgGroup g{std::string(variant), {}};
    for (const Arg& a : c.args) g.ids.push_back(a.id);
    c.groups.push_back(std::move(g));
  }
  return c;
}

using K = ValueKind;
using S = DefaultSlot;

constexpr std::string_view kLayoutSlotHelp = "Layout slot (default: the active layout)";
constexpr std::string_view kTypesHelp =
    "Keep only these edge types (comma-separated names of the type role)";
constexpr std::string_view kWindowHelp =
    "Keep edges active in `from,to` (ISO-8601 or microseconds since the epoch)";

}  // namespace

const Command* Command::find_subcommand(std::string_view n) const {
  for (const Command& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}
const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args)
    if (a.id == id) return &a;
  return nullptr;
}
const Arg* Command::find_long(std::string_view long_name) const {
  for (const Arg& a : args)
    if (!a.positional() && a.long_name == long_name) return &a;
  return nullptr;
}

const std::string& default_text_init(DefaultSlot slot) {
  struct Number {
    bool integer;
    std::uint64_t i;
    double f;
    bool single;
  };
  static constexpr std::array<Number, kDefaultSlots> numbers{{
      {true, 100000, 0, false},   {true, 300000, 0, false},  {true, 1, 0, false},
      {true, 1000, 0, false},     {true, 1, 0, false},       {true, 0, 0, false},
      {true, 20000, 0, false},    {true, 50, 0, false},      {false, 0, 0.8, false},
      {false, 0, 0.5, true},      {true, 10000, 0, false},   {true, 1, 0, false},
      {true, 10000, 0, false},    {true, 10, 0, false},      {true, 50, 0, false},
      {true, 20, 0, false},       {true, 10, 0, false},      {true, 16, 0, false},
      {true, 200, 0, false},      {true, 20, 0, false},      {true, 1000000, 0, false},
      {true, 1600, 0, false},     {true, 1000, 0, false},    {true, 2048, 0, false},
      {true, 1600, 0, false},     {true, 1200, 0, false},    {false, 0, 1.0, false},
      {true, 1000000, 0, false},  {true, 3000000, 0, false},
  }};
  struct Slot {
    std::once_flag once;
    std::string text;
  };
  static std::array<Slot, kDefaultSlots> slots;
  const auto i = static_cast<std::size_t>(slot);
  Slot& s = slots[i];
  std::call_once(s.once, [&] {
    const Number& n = numbers[i];
    char buf[64];
    std::to_chars_result r{};
    if (n.integer)
      r = std::to_chars(buf, buf + sizeof buf, n.i);
    else if (n.single)
      r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.f));
    else
      r = std::to_chars(buf, buf + sizeof buf, n.f);
    s.text.assign(buf, r.ptr);
  });
  return s.text;
}

Command build_command(Command root) {
  auto& subs = root.subcommands;

  subs.push_back(sub("gpu-report", "GpuReport",
                     "Print the GPU adapter capability report as JSON", {}));

  subs.push_back(sub(
      "generate", "Generate", "Generate a synthetic graph",
      {
          choice<GenProfile>("profile"),
          choice<Topology>("topology").def("mixed"),
          opt("nodes", K::U64).def(d(S::GenerateNodes)).bound(ints(0, kMaxElements))
              .zero_rule("edges", "profile"),
          opt("edges", K::U64).def(d(S::GenerateEdges)).bound(ints(0, kMaxElements)),
          opt("seed", K::U64).def(d(S::GenerateSeed)),
          opt("community_size", K::U64).def(d(S::GenerateCommunitySize))
              .bound(ints(1, kMaxElements)),
          flag("no_properties"),
          flag("explicit_edge_ids"),
          choice<GenFormat>("format").def("bundle"),
          opt("out", K::Path).required(),
          flag("force").help("Replace an existing bundle or generated files at --out"),
      }));

  subs.push_back(sub(
      "import", "Import",
      "Import a graph file into a bundle: an edge list (.txt, .csv, .tsv, …), GraphML, GEXF, "
      "GML, Pajek .net, node-link JSON, or a table-set manifest; plain or gzip-compressed. "
      "The format is detected, and what was detected is printed",
      {
          pos("input", K::Path).help("The file to import"),
          opt("out", K::Path).required(),
          flag("force").help(
              "Replace an existing bundle at --out (its analyses and layouts are lost)"),
          choice<ImportFormat>("format").help(
              "The input format (default: detected from the content and the extension)"),
          flag("directed")
              .conflicts("undirected")
              .help("Store the graph as directed (overrides the file and the format's default)"),
          flag("undirected").help("Store the graph as undirected"),
          opt("delimiter", K::Text)
              .help("Edge lists: the field delimiter (tab, comma, semicolon, pipe or space; "
                    "default: detected)"),
          flag("header").conflicts("no_header").help(
              "Edge lists: the first data line is a header row"),
          flag("no_header").help("Edge lists: there is no header row"),
          choice<JoinMode>("join").def("auto"),
          flag("nodelink").hidden().help("Same as --format node-link"),
          opt("edge_type", K::Text)
              .help("Edge property naming the relation type (replaces the roles the source "
                    "declares)"),
          opt("weight", K::Text)
              .help("Edge weight as `field:kind`, kind one of " +
                    joined_words(enum_possible_values<store::semantics::WeightKind>())),
          opt("time", K::Text)
              .help("Edge time as `start[:end]:semantics`, semantics one of " +
                    joined_words(enum_possible_values<store::semantics::TimeSemantics>())),
      }));

  subs.push_back(sub(
      "preview", "Preview",
      "Preview a file before importing it: the detected format and, for an edge list, the "
      "delimiter, header, columns and their types; for a graph file, its counts and "
      "attributes; for a CSV/JSONL table, sampled columns, proposed types and roles "
      "(provisional)",
      {
          pos("file", K::Path),
          opt("delimiter", K::Text).help("Edge lists: the field delimiter (default: detected)"),
      }));

  subs.push_back(sub(
      "analyze", "Analyze",
      "Run analyses and store their results in the bundle (`--list` shows the catalogue)",
      {
          pos("dataset", K::Path).optional(),
          opt("only", K::Text).help("Comma-separated analysis ids (default: the standard set)"),
          opt("params", K::Text)
              .names("param", "NAME=VALUE")
              .multiple()
              .help("Parameter as `name=value`; repeatable. Applies to every analysis that "
                    "declares it"),
          opt("types", K::Text).help(kTypesHelp),
          opt("window", K::Text).help(kWindowHelp),
          opt("min_weight", K::F32).bound(floats(-kMaxFloat32, kMaxFloat32))
              .help("Keep edges whose weight is at least this"),
          opt("scope", K::Text)
              .help("Node scope: a mask column (`result/column`) or `result/column=value`"),
          opt("name", K::Text)
              .help("Store under this name instead of the analysis id (one analysis only)"),
          flag("list").help("List the analyses and their parameters"),
          flag("experimental")
              .help("Allow experimental analyses (prototypes such as `maglap`)"),
      }));

  subs.push_back(sub(
      "layout", "Layout",
      "Compute an all-node layout with the chosen algorithm and make it the active layout",
      {
          pos("dataset", K::Path),
          choice<AlgorithmId>("algorithm")
              .help("Default: graph-ne, which shows community structure best without being "
                    "given it (stochastic on large components; `--deterministic` or "
                    "`multilevel` reproduce)"),
          opt("seed", K::U64).def(d(S::LayoutSeed)),
          opt("weight", K::Text).help("Edge property used as layout weight"),
          opt("skip_finest", K::U32).def(d(S::LayoutSkipFinest)).bound(ints(0, 64))
              .help("Skip solving the k finest levels (placement by prolongation only)"),
          flag("gpu").help(
              "Use the GPU: multilevel solves large levels there; SNAP-tFDP runs the largest "
              "component"),
          opt("gpu_min_nodes", K::U64).def(d(S::LayoutGpuMinNodes)).bound(ints(0, kMaxU32))
              .help("Levels (multilevel) or components (SNAP-tFDP) with at least this many "
                    "nodes go to the GPU"),
          opt("level_work", K::F64).bound(floats(0, 1e12))
              .help("Override the iteration budget at large levels (work per level, default "
                    "3e7)"),
          opt("gpu_iterations", K::U32).def(d(S::LayoutGpuIterations))
              .bound(ints(0, 1000000)),
          opt("epochs", K::U32).bound(ints(0, 1000000))
              .help("SNAP-tFDP / graph NE: epochs over all edges (SNAP-tFDP 50; graph NE 1000, "
                    "fewer above 2M directed edges, at least 200)"),
          opt("negatives", K::U32).bound(ints(0, 1000))
              .help("SNAP-tFDP / graph NE: negative samples per directed edge (default 3 / 5)"),
          opt("exaggeration", K::F64).bound(floats(-kMaxFactor, kMaxFactor))
              .help("Graph NE: early exaggeration (default 12)"),
          choice<InitMode>("init").def("pmds").help("SNAP-tFDP: initial positions"),
          opt("pivots", K::U64).bound(ints(1, 100000))
              .help("SNAP-tFDP: PivotMDS pivots (default 128, or 50 above 1M nodes)"),
          flag("deterministic")
              .help("SNAP-tFDP: single-threaded and reproducible for a given seed (slow on "
                    "large graphs)"),
          flag("strip_leaves")
              .help("Take degree-1 leaves out of the force problem and place them as discs by "
                    "their hub"),
          flag("strip_connectors")
              .help("Also take groups of nodes with identical neighbour sets out (placed at "
                    "the barycentre of their neighbours)"),
          opt("leaf_order", K::Text)
              .help("Order leaves in each disc by this node property or "
                    "`analysis:<result>[/<column>]`"),
          opt("slot", K::Text)
              .help("Store under this slot name (default: the algorithm, `+leaves` when "
                    "stripping)"),
          opt("anchor_from", K::Path)
              .help("Stay close to the layout of this bundle (an earlier version; `.` for this "
                    "one). Nodes are matched by original ID"),
          opt("anchor_slot", K::Text)
              .help("Slot of the layout to anchor to (default: that bundle's active layout)"),
          opt("anchor_weight", K::F64).def(d(S::LayoutAnchorWeight))
              .bound(floats(-kMaxFactor, kMaxFactor))
              .help("0…1: how strongly to stay close (SNAP-tFDP / graph NE start from the old "
                    "positions with a cooler schedule; every algorithm is aligned onto them "
                    "afterwards)"),
          opt("communities", K::Text).def("leiden")
              .help("Community-first: the partition (`result[/column]` or a categorical "
                    "property)"),
          flag("hyperbolic")
              .help("Community-first: map community centres into a Poincaré disc (focus + "
                    "context)"),
          choice<RadialMode>("radial")
              .help("Community-first: pull nodes towards a radius by role inside each "
                    "community (`out-share`: sources on the rim; `depth`: upstream on the rim)"),
          opt("category_regions", K::Text)
              .help("Move each category of this node property (or `analysis:<result>`) "
                    "towards its own region on a ring"),
          opt("category_strength", K::F32).def(d(S::LayoutCategoryStrength))
              .bound(floats(-kMaxFactor, kMaxFactor))
              .help("0…1: how far categories move towards their regions"),
          choice<Repulsion>("repulsion").def("unit")
              .help("Multilevel: how repulsion scales with degree (`linear` and `fa2` run on "
                    "the CPU)"),
      }));

  subs.push_back(sub(
      "layout-quality", "LayoutQuality",
      "Neighbourhood preservation (NP₁, NP₂) and edge-length spread of a computed layout",
      {
          pos("dataset", K::Path),
          opt("layout", K::Text).help(kLayoutSlotHelp),
          // A sample, cap, k or pivot count of 0 measures nothing, and would print a perfect score.
          opt("sample", K::U64).def(d(S::QualitySample)).bound(ints(1, kMaxU32))
              .help("Nodes sampled (all nodes if the graph is smaller)"),
          opt("seed", K::U64).def(d(S::QualitySeed)),
          opt("cap", K::U64).def(d(S::QualityCap)).bound(ints(1, kMaxU32))
              .help("Skip nodes whose r-hop neighbourhood exceeds this many nodes"),
          opt("metrics", K::Text).def("np,global,trust,leaves")
              .help("Metrics, comma-separated: np (neighbourhood preservation), global "
                    "(Spearman and stress of drawn vs hop distance), trust "
                    "(trustworthiness/continuity), silhouette (needs --partition), leaves "
                    "(occlusion and reach of degree-1 nodes)"),
          opt("partition", K::Text)
              .help("Partition for the silhouette: `result[/column]` or a categorical node "
                    "property"),
          opt("k", K::U64).def(d(S::QualityK)).bound(ints(1, kQualityMaxK))
              .help("Neighbours for trustworthiness and continuity"),
          opt("pivots", K::U64).def(d(S::QualityPivots)).bound(ints(1, 100000))
              .help("BFS pivots for the global metrics (each contributes 200 sampled pairs)"),
          opt("out", K::Path).help("Also write the JSON report here"),
      }));

  subs.push_back(sub("layouts", "Layouts", "List computed layouts, or switch the active one",
                     {
                         pos("dataset", K::Path),
                         opt("activate", K::Text)
                             .help("Make this slot (e.g. `multilevel`, `snap-tfdp`) the active "
                                   "layout"),
                     }));

  subs.push_back(sub(
      "import-positions", "ImportPositions",
      "Store positions supplied with the data as a layout: a CSV with `id`, `x` and `y` "
      "columns (as `export-positions` writes), one row per node. It becomes the active layout",
      {
          pos("dataset", K::Path),
          pos("csv", K::Path),
          opt("slot", K::Text).def("imported").help("Layout slot to store them in"),
      }));

  subs.push_back(sub(
      "export-positions", "ExportPositions",
      "Export positions keyed by original node ID as CSV (with a metadata sidecar)",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).required(),
          opt("layout", K::Text).help(kLayoutSlotHelp),
          flag("force").help("Replace existing files at --out and its metadata sidecar"),
      }));

  subs.push_back(sub(
      "export", "Export",
      "Export the graph as GEXF 1.3 or GraphML: every node and edge property, positions, "
      "colours and sizes as the app maps them, and analysis results as node columns",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).required(),
          choice<GraphExportFormat>("format")
              .help("gexf or graphml (default: from the extension of --out, `.gexf` or "
                    "`.graphml`)"),
          opt("layout", K::Text)
              .help("Layout slot for positions (default: the active layout, if any; `none`: no "
                    "positions)"),
          opt("color", K::Text)
              .help("Colour source: `prop:<name>`, `analysis:<name>`, `in-degree`, "
                    "`out-degree`"),
          opt("size", K::Text).help("Size source (same forms as `--color`)"),
          opt("analyses", K::Text)
              .help("Analysis results to include as node columns, comma-separated (default: "
                    "all; `none`)"),
          opt("types", K::Text).help(kTypesHelp),
          opt("window", K::Text).help(kWindowHelp),
          flag("force").help("Replace an existing file at --out"),
      }));

  subs.push_back(sub(
      "similar", "Similar",
      "Nodes most like one node in the stored FastRP embedding (run `analyze --only fastrp` "
      "first), with shared neighbours and shared community for each match",
      {
          pos("dataset", K::Path),
          pos("node", K::Text).help("Original node ID"),
          opt("k", K::U64).def(d(S::SimilarK)).bound(ints(1, 100000)),
          opt("groups", K::Text).def(kDefaultGroups)
              .help("Partition compared for \"same community\" (`result` or `result/column`)"),
      }));

  subs.push_back(sub(
      "knn", "Knn",
      "Turn a table of vectors (Arrow IPC or Parquet) into a graph: each row linked to its k "
      "nearest neighbours (HNSW), imported as a bundle with the other columns as node "
      "properties and the similarity as a `similarity` weight, then laid out with graph NE",
      {
          pos("input", K::Path),
          opt("out", K::Path).required(),
          opt("vector", K::Text).required()
              .help("Vector column (fixed-size list or list of floats)"),
          opt("id", K::Text).help("Node ID column (default: row number)"),
          opt("k", K::U64).def(d(S::KnnK)).bound(ints(0, 1000)),
          choice<KnnMetric>("metric").def("cosine"),
          flag("no_layout").help("Skip the graph-NE layout"),
          flag("force").help("Replace an existing bundle at --out"),
      }));

  subs.push_back(sub(
      "diff", "Diff",
      "What changed between two bundles of the same graph (nodes matched by original ID): "
      "nodes and edge pairs added and removed, rising and falling nodes, Leiden communities "
      "across versions, and statistics both versions store",
      {
          pos("older", K::Path).help("The earlier version"),
          pos("newer", K::Path).help("The newer version"),
          opt("json", K::Path).help("Also write the report as JSON"),
      }));

  subs.push_back(sub(
      "index", "Index",
      "Build an HNSW index over the FastRP embedding for fast repeated similarity queries",
      {
          pos("dataset", K::Path),
          opt("scope", K::Text)
              .help("Index only these nodes (`result/column` mask, or `result/column=k`)"),
          // HNSW divides by log(m), so m = 1 (and 0) would divide by zero; the dump keeps m
          // in one byte.
          opt("m", K::U64).def(d(S::IndexM)).bound(ints(2, 255)),
          opt("ef", K::U64).def(d(S::IndexEf)).bound(ints(1, 100000)),
      }));

  subs.push_back(sub(
      "suggest", "Suggest",
      "Suggested links for a node: two-hop nodes ranked by Adamic–Adar (and resource "
      "allocation), on the symmetric projection",
      {
          pos("dataset", K::Path),
          pos("node", K::Text),
          opt("k", K::U64).def(d(S::SuggestK)).bound(ints(1, 100000)),
      }));

  subs.push_back(sub(
      "share", "Share",
      "Write a static share bundle: index.html, a vendored WebGL2 viewer and the view's data, "
      "which opens offline in a browser (pan, zoom, hover labels, legend)",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).required(),
          opt("scope", K::Text).def("view")
              .help("`view` (nodes in the view that pass the filters), `all`, or an analysis "
                    "scope such as `leiden/community=3` or `decompose/core`"),
          opt("view", K::Path).help("A saved app view (camera, style, filters, edge selection)"),
          opt("script", K::Path).help("A Zorva Script applied after the view"),
          opt("max", K::U64).def(d(S::ShareMax)).bound(ints(0, kMaxU32))
              .help("Most nodes (and edges) written; larger scopes are sampled uniformly"),
          // The viewer's camera span comes from this window; zero would divide.
          opt("width", K::U32).def(d(S::ShareWidth)).bound(ints(1, kMaxSide)),
          opt("height", K::U32).def(d(S::ShareHeight)).bound(ints(1, kMaxSide)),
          flag("force").help("Replace index.html, viewer.js and data.js in a folder that no earlier share "
                             "wrote"),
      }));

  subs.push_back(sub(
      "snapshot", "Snapshot", "Rasterize the saved layout to a PNG (CPU, for quick inspection)",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).required(),
          // The layout is scaled by size - 20; 20 or less would collapse or mirror it.
          opt("size", K::U32).def(d(S::SnapshotSize)).bound(ints(kMinSnapshot, kMaxSnapshot)),
          flag("edges"),
          opt("layout", K::Text).help(kLayoutSlotHelp),
      }));

  subs.push_back(sub(
      "compose", "Compose",
      "Render a saved composition (the app's Render workspace) to a PNG, or its film to an MP4 "
      "or MOV (or PNG frames with `--format frames`), drawing every node and edge in its "
      "scope. An interrupted film resumes from the frames it finished. Without a saved "
      "composition of that name, one is created from `--from-view` and/or `--script` (or the "
      "active layout, fitted) and saved",
      {
          pos("dataset", K::Path),
          pos("name", K::Text).help("Composition name (`<bundle>/renders/<name>.json`)"),
          opt("out", K::Path).required(),
          opt("from_view", K::Path)
              .help("Create or refresh the composition from a view saved by the app"),
          opt("script", K::Path)
              .help("Zorva Script applied to the view before it is turned into a composition "
                    "(e.g. `color analysis:leiden`); interactive commands are skipped"),
          opt("canvas", K::Text).def("2550x1820")
              .help("The workbench canvas the view was framed in, in physical pixels (`WxH`)"),
          opt("preset", K::Text).help("Look preset: ink, soft-glow or luminous"),
          opt("animation", K::Path)
              .help("Timed animation script for the composition (replaces its animation)"),
          opt("look", K::Path)
              .help("A look as JSON (the composition file's `look`), applied after `--preset`"),
          opt("mode", K::Text).help("image or video"),
          // Length, rate and size are checked by the run, which knows still from film.
          opt("duration", K::F64).help("Film length in seconds"),
          opt("time", K::Text)
              .help("Animation time of the frame, e.g. `6s` (default: the composition's)"),
          opt("width", K::U32),
          opt("height", K::U32),
          opt("quality", K::Text).help("draft, standard, high or ultra"),
          opt("fps", K::F64).help("Frames per second of a film"),
          opt("format", K::Text)
              .help("Film format: h264, hevc, prores or frames (default: from the extension of "
                    "--out; `frames` writes numbered PNGs into the folder --out)"),
          flag("keep_frames").help("Keep the PNG frames of an encoded film"),
          flag("accept_current")
              .help("Accept recomputed layouts and analyses instead of stopping"),
      }));

  subs.push_back(sub(
      "render", "Render",
      "Render the saved layout on the GPU to a PNG (tiled for large sizes), with LOD",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).required(),
          opt("view", K::Path)
              .help("A view saved by the app (`<bundle>/views/<name>.json`): layout, camera, "
                    "style, filters and edge selection"),
          opt("script", K::Path)
              .help("A Zorva Script applied after the view (e.g. a session log); commands "
                    "that only make sense interactively are skipped and listed"),
          choice<RenderFormat>("format")
              .help("png or svg (default: from the extension of --out, `.png` or `.svg`)"),
          // The camera is fitted to the picture; a zero side would give a zero zoom.
          opt("width", K::U32).def(d(S::RenderWidth)).bound(ints(1, kMaxSide)),
          opt("height", K::U32).def(d(S::RenderHeight)).bound(ints(1, kMaxSide)),
          opt("color", K::Text)
              .help("Colour by a node property or `analysis:<result>[/<column>]` (also "
                    "`in-degree`, `out-degree`). Default: the bundle's `default` view, else its "
                    "Leiden or Louvain communities when computed, as the app opens it"),
          opt("size", K::Text)
              .help("Size (area) by a numeric property or `analysis:<result>[/<column>]`, e.g. "
                    "`analysis:pagerank` or `in-degree`"),
          opt("background", K::Text).def("dark")
              .help("Canvas: `dark` (default), `light`, or a colour `#rrggbb`. Light "
                    "backgrounds draw every colour darker (same hue), edges darker and without "
                    "the density glow"),
          flag("no_legend")
              .help("Leave out the legend (title, colours, \"Other\", notes) drawn top left"),
          // The visible world rectangle is the picture divided by the zoom.
          // Any number reads; the command says which zooms it draws.
          opt("zoom", K::F64).def(d(S::RenderZoom))
              .help("Zoom factor relative to fit-to-view"),
          opt("focus", K::Text).help("Center on this external node ID"),
          opt("center", K::Center).hyphen_values()
              .help("Center on this layout position, `x,y` (overrides `--focus`)"),
          opt("layout", K::Text).help(kLayoutSlotHelp),
          opt("node_px", K::F32).bound(floats(0, 4096))
              .help("Node diameter in physical pixels (default: the view's, 4; the app uses 4 × "
                    "the display scale)"),
          opt("node_budget", K::U64).bound(ints(0, kMaxU32))
              .help("Node marks budget (individual nodes + groups). This and the other budget "
                    "flags also print packet build and draw times, for tuning the level of "
                    "detail"),
          opt("edge_budget", K::U64).bound(ints(0, kMaxU32)).help("Original edges budget"),
          opt("agg_budget", K::U64).bound(ints(0, kMaxU32)).help("Aggregate connections budget"),
          // Dense areas are binned into cells this wide; zero would divide.
          opt("group_width", K::F32).bound(positive(10000))
              .help("Widest cell, in node diameters, that a dense area may be drawn as one "
                    "group"),
          opt("edge_fill", K::F64).bound(floats(0, kMaxFactor))
              .help("Edge fill-rate bound in canvas areas"),
      }));

  subs.push_back(sub(
      "bench", "Bench",
      "Qualification benchmark: generate → import → analyses → layout → camera path (JSON "
      "report)",
      {
          choice<GenProfile>("profile"),
          opt("nodes", K::U64).def(d(S::BenchNodes)).bound(ints(0, kMaxElements))
              .zero_rule("edges", "profile"),
          opt("edges", K::U64).def(d(S::BenchEdges)).bound(ints(0, kMaxElements)),
          opt("work", K::Path).def("data/bench"),
          opt("out", K::Path).def("data/bench-result.json"),
          flag("keep").help("Keep generated source and bundle"),
          flag("cpu_layout"),
          choice<AlgorithmId>("algorithm").def("multilevel"),
      }));

  subs.push_back(sub(
      "bench-view", "BenchView",
      "Camera-path benchmark (packet build + GPU frames) on an existing bundle with a layout",
      {
          pos("dataset", K::Path),
          opt("out", K::Path).def("data/bench-view.json"),
          opt("layout", K::Text).help(kLayoutSlotHelp),
      }));

  subs.push_back(sub("info", "Info", "Print a dataset's manifest summary",
                     {pos("dataset", K::Path)}));
  subs.push_back(sub(
      "verify", "Verify",
      "Full audit of a dataset bundle (checksums, ranges, CSR agreement, ID index, shards)",
      {pos("dataset", K::Path)}));

  return root;
}


cli::Command Cli() {
  cli::Command root;
  root.name = std::string(cli::kProgramName);
  root.groups.push_back({"Cli", {}});
  root = cli::build_command(std::move(root));
  root.subcommand_required = true;
  root.help_on_empty = true;
  root.version = std::string(version::text());
  root.about = std::string(cli::kRootAbout);
  return root;
}

}  // namespace zorva::cli
