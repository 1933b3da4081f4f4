/*
 * Declares each subcommand once and derives the command tree, the reading of matches and the
 * output checks from that declaration. A `declare` overload ties arguments to the fields of its
 * record; declared<R>() keeps the result, and for_each_subcommand walks them in the variant's
 * order. Cli() builds the tree, and parse_command turns the matches into a CliCommand. The
 * remaining functions go the other way: they visit a finished command and ask its declaration for
 * outputs, touched bundles or the name. A new subcommand therefore needs a record, a place in the
 * variant and an overload here, or the templates do not compile.
 */
#include "command_tree.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "declare.h"
#include "enums.h"
#include "help_text.h"
#include "zorva/base/version.h"
#include "commands/generate.h"
#include "reports/layout.h"
#include "zorva/compose/video.h"
#include "zorva/headless/share.h"
#include "zorva/store/semantics.h"

namespace zorva::cli {

namespace {

using decl::Subcommand;
// An empty tag carrying a record type. Functions cannot be overloaded on their return type alone,
// so `declare` takes this as its parameter: Of<cmd::Knn>{} selects the knn declaration without a
// record being made.
template <class R>
using Of = std::type_identity<R>;

constexpr std::string_view kProgramName = "zorva-graph";
constexpr std::string_view kRootAbout = "Zorva large-scale graph engine (headless)";

// 2^32 - 1, the largest unsigned 32-bit value. It also limits some fields stored in 64 bits, such
// as gpu_min_nodes: 4294967295 is accepted there and 4294967296 is refused.
constexpr std::uint64_t kMaxU32 = 4294967295ull;
// Largest picture side we render; keeps width * height * 4 bytes far from overflow.
constexpr std::uint64_t kMaxSide = 32768;
// The snapshot holds the whole square image in memory and keeps a 10-pixel margin.
constexpr std::uint64_t kMinSnapshot = 21;
// At this side the image has 16384 * 16384 = 268435456 pixels, which is 1 GiB at four bytes a
// pixel.
constexpr std::uint64_t kMaxSnapshot = 16384;
// Far limit for factors. Signed ones use it in both directions, while edge_fill uses it only as
// the upper end, above 0.
constexpr double kMaxFactor = 1e6;
// Any finite weight: a NaN threshold would keep no edge.
constexpr double kMaxFloat32 = std::numeric_limits<float>::max();

// Both ends belong to the range, so ints(2, 255) takes 2 and 255 and refuses 1 and 256.
IntBound ints(std::uint64_t lo, std::uint64_t hi) { return {lo, hi}; }
FloatBound floats(double lo, double hi) { return {lo, hi, false}; }
// The flag leaves the lower end out: positive(10000) refuses 0 but takes 0.5, whereas floats(0,
// 10000) would take 0 too. Use this one where a later step divides by the value.
FloatBound positive(double hi) { return {0, hi, true}; }

// Shared by the commands that read one stored layout. `export` has its own wording because it also
// understands `none`.
constexpr std::string_view kLayoutSlotHelp = "Layout slot (default: the active layout)";
// `similar --groups` when not given.
constexpr std::string_view kDefaultGroups = "leiden";
// This text and the next are shared by `analyze` and `export`, so an edit changes the help of
// both.
constexpr std::string_view kTypesHelp =
    "Keep only these edge types (comma-separated names of the type role)";
constexpr std::string_view kWindowHelp =
    "Keep edges active in `from,to` (ISO-8601 or microseconds since the epoch)";

// What goes beside an output and into a folder output, which the check judges with it.
constexpr std::string_view kPositionsBeside[] = {report::kPositionsMeta};

// The subcommands, one declaration each, in the order of CliCommand's alternatives.

Subcommand<cmd::GpuReport> declare(Of<cmd::GpuReport>) {
  // The empty braces are the argument list. The overload is needed even without arguments, since
  // declared<R>() calls `declare` for each alternative of the variant.
  return {"gpu-report", "GpuReport", "Print the GPU adapter capability report as JSON", {}};
}

// The defaults give three edges per node. The seed has a fixed default as well, so two runs
// without `--seed` are given the same one.
Subcommand<cmd::Generate> declare(Of<cmd::Generate>) {
  using R = cmd::Generate;
  return {"generate", "Generate", "Generate a synthetic graph",
          {
              ZORVA_ARG(R, profile),
              ZORVA_ARG(R, topology).def(Topology::Mixed),
              // Counts the generator cannot make, or a bundle cannot hold, are its own to refuse.
              ZORVA_ARG(R, nodes).def(100000),
              ZORVA_ARG(R, edges).def(300000),
              ZORVA_ARG(R, seed).def(1),
              ZORVA_ARG(R, community_size).def(1000),
              ZORVA_ARG(R, no_properties),
              ZORVA_ARG(R, explicit_edge_ids),
              ZORVA_ARG(R, format).def(GenFormat::Bundle),
              ZORVA_ARG(R, out).writes("graph", [](const R& c) {
                // What is written depends on another argument, so the kind is a function of the
                // finished record instead of a constant. By then `format` holds its default if it
                // was not given: a plain `generate --out g` is judged as a bundle, and any other
                // format as a folder.
                return c.format == GenFormat::Bundle ? Writes::Bundle : Writes::Folder;
              }).holds(&generated_files),
              ZORVA_ARG(R, force).help("Replace an existing bundle or generated files at --out"),
          }};
}

// Each conflict is declared on the first flag of its pair and names the other by its id as a
// string. The compiler does not see that link, so renaming the field `undirected` or `no_header`
// means changing the string too.
Subcommand<cmd::Import> declare(Of<cmd::Import>) {
  using R = cmd::Import;
  // The help for `weight` and `time` is put together from the enums' own values when the
  // declaration is made, so a new WeightKind or TimeSemantics value shows up there without an
  // edit. The values themselves stay text in the record.
  return {
      "import", "Import",
      "Import a graph file into a bundle: an edge list (.txt, .csv, .tsv, …), GraphML, GEXF, "
      "GML, Pajek .net, node-link JSON, or a table-set manifest; plain or gzip-compressed. "
      "The format is detected, and what was detected is printed",
      {
          ZORVA_ARG(R, input).positional().help("The file to import"),
          ZORVA_ARG(R, out).writes("bundle", Writes::Bundle),
          ZORVA_ARG(R, force).help(
              "Replace an existing bundle at --out (its analyses and layouts are lost)"),
          ZORVA_ARG(R, format).help(
              "The input format (default: detected from the content and the extension)"),
          ZORVA_ARG(R, directed)
              .conflicts("undirected")
              .help("Store the graph as directed (overrides the file and the format's default)"),
          ZORVA_ARG(R, undirected).help("Store the graph as undirected"),
          ZORVA_ARG(R, delimiter)
              .help("Edge lists: the field delimiter (tab, comma, semicolon, pipe or space; "
                    "default: detected)"),
          ZORVA_ARG(R, header).conflicts("no_header").help(
              "Edge lists: the first data line is a header row"),
          ZORVA_ARG(R, no_header).help("Edge lists: there is no header row"),
          ZORVA_ARG(R, join).def(JoinMode::Auto),
          ZORVA_ARG(R, nodelink).hidden().help("Same as --format node-link"),
          ZORVA_ARG(R, edge_type)
              .help("Edge property naming the relation type (replaces the roles the source "
                    "declares)"),
          ZORVA_ARG(R, weight)
              .help("Edge weight as `field:kind`, kind one of " +
                    joined_words(enum_possible_values<store::semantics::WeightKind>())),
          ZORVA_ARG(R, time)
              .help("Edge time as `start[:end]:semantics`, semantics one of " +
                    joined_words(enum_possible_values<store::semantics::TimeSemantics>())),
      }};
}

// No argument is marked with `writes` or `adds_to_bundle`, so check_outputs has no output and no
// bundle to judge. The same is true of gpu-report, similar, suggest, info and verify.
Subcommand<cmd::Preview> declare(Of<cmd::Preview>) {
  using R = cmd::Preview;
  return {
      "preview", "Preview",
      "Preview a file before importing it: the detected format and, for an edge list, the "
      "delimiter, header, columns and their types; for a graph file, its counts and "
      "attributes; for a CSV/JSONL table, sampled columns, proposed types and roles "
      "(provisional)",
      {
          ZORVA_ARG(R, file).positional(),
          ZORVA_ARG(R, delimiter).help("Edge lists: the field delimiter (default: detected)"),
      }};
}

// The dataset is marked adds_to_bundle because results are stored inside it; there is no separate
// `--out`. That mark is what brings the bundle into the checks made by check_outputs.
Subcommand<cmd::Analyze> declare(Of<cmd::Analyze>) {
  using R = cmd::Analyze;
  // `.names` separates the flag from the field: `--param a=1 --param b=2` fills the field `params`
  // with two entries. The bound on min_weight is the range of the float it is stored in, about
  // 3.4e38 either way, so 1e39 is refused instead of becoming infinity.
  return {
      "analyze", "Analyze",
      "Run analyses and store their results in the bundle (`--list` shows the catalogue)",
      {
          ZORVA_ARG(R, dataset).positional().adds_to_bundle(),
          ZORVA_ARG(R, only).help("Comma-separated analysis ids (default: the standard set)"),
          ZORVA_ARG(R, params)
              .names("param", "NAME=VALUE")
              .help("Parameter as `name=value`; repeatable. Applies to every analysis that "
                    "declares it"),
          ZORVA_ARG(R, types).help(kTypesHelp),
          ZORVA_ARG(R, window).help(kWindowHelp),
          ZORVA_ARG(R, min_weight).bound(floats(-kMaxFloat32, kMaxFloat32))
              .help("Keep edges whose weight is at least this"),
          ZORVA_ARG(R, scope)
              .help("Node scope: a mask column (`result/column`) or `result/column=value`"),
          ZORVA_ARG(R, name)
              .help("Store under this name instead of the analysis id (one analysis only)"),
          ZORVA_ARG(R, list).help("List the analyses and their parameters"),
          ZORVA_ARG(R, experimental)
              .help("Allow experimental analyses (prototypes such as `maglap`)"),
      }};
}

// Options whose fallback depends on the algorithm or the graph, such as epochs, negatives and
// pivots, have no `.def`; their help names the values instead. A fixed default would fill the
// field each time and hide whether the user chose it. Where one value suits all cases, as with
// seed or gpu_iterations, `.def` keeps the field a plain number.
Subcommand<cmd::Layout> declare(Of<cmd::Layout>) {
  using R = cmd::Layout;
  // `used_with` ties an option to the one it depends on, again by id string. anchor_weight and
  // category_strength have a default as well, so a plain `layout g` still yields 0.8 and 0.5 in
  // the record although neither anchor_from nor category_regions was given. Integer bounds on
  // 32-bit fields stay well inside the type: epochs and gpu_iterations end at 1000000 and
  // skip_finest at 64.
  return {
      "layout", "Layout",
      "Compute an all-node layout with the chosen algorithm and make it the active layout",
      {
          ZORVA_ARG(R, dataset).positional().adds_to_bundle(),
          ZORVA_ARG(R, algorithm)
              .help("Default: graph-ne, which shows community structure best without being "
                    "given it (stochastic on large components; `--deterministic` or "
                    "`multilevel` reproduce)"),
          ZORVA_ARG(R, seed).def(1),
          ZORVA_ARG(R, weight).help("Edge property used as layout weight"),
          ZORVA_ARG(R, skip_finest).def(0).bound(ints(0, 64))
              .help("Skip solving the k finest levels (placement by prolongation only)"),
          ZORVA_ARG(R, gpu).help(
              "Use the GPU: multilevel solves large levels there; SNAP-tFDP runs the largest "
              "component"),
          ZORVA_ARG(R, gpu_min_nodes).def(20000).bound(ints(0, kMaxU32))
              .help("Levels (multilevel) or components (SNAP-tFDP) with at least this many "
                    "nodes go to the GPU"),
          ZORVA_ARG(R, level_work).bound(floats(0, 1e12))
              .help("Override the iteration budget at large levels (work per level, default "
                    "3e7)"),
          ZORVA_ARG(R, gpu_iterations).def(50).bound(ints(0, 1000000)),
          ZORVA_ARG(R, epochs).bound(ints(0, 1000000))
              .help("SNAP-tFDP / graph NE: epochs over all edges (SNAP-tFDP 50; graph NE 1000, "
                    "fewer above 2M directed edges, at least 200)"),
          ZORVA_ARG(R, negatives).bound(ints(0, 1000))
              .help("SNAP-tFDP / graph NE: negative samples per directed edge (default 3 / 5)"),
          ZORVA_ARG(R, exaggeration).bound(floats(-kMaxFactor, kMaxFactor))
              .help("Graph NE: early exaggeration (default 12)"),
          ZORVA_ARG(R, init).def(InitMode::Pmds).help("SNAP-tFDP: initial positions"),
          ZORVA_ARG(R, pivots).bound(ints(1, 100000))
              .help("SNAP-tFDP: PivotMDS pivots (default 128, or 50 above 1M nodes)"),
          ZORVA_ARG(R, deterministic)
              .help("SNAP-tFDP: single-threaded and reproducible for a given seed (slow on "
                    "large graphs)"),
          ZORVA_ARG(R, strip_leaves)
              .help("Take degree-1 leaves out of the force problem and place them as discs by "
                    "their hub"),
          ZORVA_ARG(R, strip_connectors)
              .help("Also take groups of nodes with identical neighbour sets out (placed at "
                    "the barycentre of their neighbours)"),
          ZORVA_ARG(R, leaf_order)
              .help("Order leaves in each disc by this node property or "
                    "`analysis:<result>[/<column>]`"),
          ZORVA_ARG(R, slot)
              .help("Store under this slot name (default: the algorithm, `+leaves` when "
                    "stripping)"),
          ZORVA_ARG(R, anchor_from)
              .help("Stay close to the layout of this bundle (an earlier version; `.` for this "
                    "one). Nodes are matched by original ID"),
          ZORVA_ARG(R, anchor_slot).used_with("anchor_from")
              .help("Slot of the layout to anchor to (default: that bundle's active layout)"),
          ZORVA_ARG(R, anchor_weight).def(0.8).used_with("anchor_from").bound(floats(-kMaxFactor, kMaxFactor))
              .help("0…1: how strongly to stay close (SNAP-tFDP / graph NE start from the old "
                    "positions with a cooler schedule; every algorithm is aligned onto them "
                    "afterwards)"),
          ZORVA_ARG(R, communities).def("leiden")
              .help("Community-first: the partition (`result[/column]` or a categorical "
                    "property)"),
          ZORVA_ARG(R, hyperbolic)
              .help("Community-first: map community centres into a Poincaré disc (focus + "
                    "context)"),
          ZORVA_ARG(R, radial)
              .help("Community-first: pull nodes towards a radius by role inside each "
                    "community (`out-share`: sources on the rim; `depth`: upstream on the rim)"),
          ZORVA_ARG(R, category_regions)
              .help("Move each category of this node property (or `analysis:<result>`) "
                    "towards its own region on a ring"),
          ZORVA_ARG(R, category_strength).def(0.5f).used_with("category_regions").bound(floats(-kMaxFactor, kMaxFactor))
              .help("0…1: how far categories move towards their regions"),
          ZORVA_ARG(R, repulsion).def(Repulsion::Unit)
              .help("Multilevel: how repulsion scales with degree (`linear` and `fa2` run on "
                    "the CPU)"),
      }};
}

// Reads a layout without changing the bundle. The report file is optional, so with no `--out`
// there is no output to check.
Subcommand<cmd::LayoutQuality> declare(Of<cmd::LayoutQuality>) {
  using R = cmd::LayoutQuality;
  // The bound on pivots also limits the work of the global metrics: at 200 pairs each, the default
  // 50 pivots give 10000 sampled pairs, and the maximum of 100000 gives 20 million. The metric
  // list is plain text here, so its names are not compared with a fixed set by this declaration.
  return {
      "layout-quality", "LayoutQuality",
      "Neighbourhood preservation (NP₁, NP₂) and edge-length spread of a computed layout",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, layout).help(kLayoutSlotHelp),
          // A sample, cap, k or pivot count of 0 measures nothing, and would print a perfect score.
          ZORVA_ARG(R, sample).def(10000).bound(ints(1, kMaxU32))
              .help("Nodes sampled (all nodes if the graph is smaller)"),
          ZORVA_ARG(R, seed).def(1),
          ZORVA_ARG(R, cap).def(10000).bound(ints(1, kMaxU32))
              .help("Skip nodes whose r-hop neighbourhood exceeds this many nodes"),
          ZORVA_ARG(R, metrics).def("np,global,trust,leaves")
              .help("Metrics, comma-separated: np (neighbourhood preservation), global "
                    "(Spearman and stress of drawn vs hop distance), trust "
                    "(trustworthiness/continuity), silhouette (needs --partition), leaves "
                    "(occlusion and reach of degree-1 nodes)"),
          ZORVA_ARG(R, partition)
              .help("Partition for the silhouette: `result[/column]` or a categorical node "
                    "property"),
          ZORVA_ARG(R, k).def(10).bound(ints(1, kQualityMaxK))
              .help("Neighbours for trustworthiness and continuity"),
          ZORVA_ARG(R, pivots).def(50).bound(ints(1, 100000))
              .help("BFS pivots for the global metrics (each contributes 200 sampled pairs)"),
          ZORVA_ARG(R, out).writes("report").help("Also write the JSON report here"),
      }};
}

// The one declaration whose effect on the bundle depends on an option.
Subcommand<cmd::Layouts> declare(Of<cmd::Layouts>) {
  using R = cmd::Layouts;
  // The predicate is asked with the finished record. `layouts g` only lists, so the bundle is not
  // reported as added to and its check is skipped; `layouts g --activate multilevel` changes the
  // active layout, so the bundle is checked.
  return {"layouts", "Layouts", "List computed layouts, or switch the active one",
          {
              ZORVA_ARG(R, dataset).positional().adds_to_bundle([](const R& c) { return c.activate.has_value(); }),
              ZORVA_ARG(R, activate)
                  .help("Make this slot (e.g. `multilevel`, `snap-tfdp`) the active layout"),
          }};
}

// Both paths are positional and are told apart only by their place, so the order of the two
// declarations is part of the command's interface: the bundle first, then the CSV. The slot has a
// default, which is why its field is a plain string and not an optional one.
Subcommand<cmd::ImportPositions> declare(Of<cmd::ImportPositions>) {
  using R = cmd::ImportPositions;
  return {
      "import-positions", "ImportPositions",
      "Store positions supplied with the data as a layout: a CSV with `id`, `x` and `y` "
      "columns (as `export-positions` writes), one row per node. It becomes the active layout",
      {
          ZORVA_ARG(R, dataset).positional().adds_to_bundle(),
          ZORVA_ARG(R, csv).positional(),
          ZORVA_ARG(R, slot).def("imported").help("Layout slot to store them in"),
      }};
}

// The metadata sidecar is a second file the user never names. `beside` puts it into the same check
// as `--out`, so an existing sidecar counts too, and `--force` covers both files.
Subcommand<cmd::ExportPositions> declare(Of<cmd::ExportPositions>) {
  using R = cmd::ExportPositions;
  return {"export-positions", "ExportPositions",
          "Export positions keyed by original node ID as CSV (with a metadata sidecar)",
          {
              ZORVA_ARG(R, dataset).positional(),
              ZORVA_ARG(R, out).writes("positions").beside(kPositionsBeside),
              ZORVA_ARG(R, layout).help(kLayoutSlotHelp),
              ZORVA_ARG(R, force).help("Replace existing files at --out and its metadata sidecar"),
          }};
}

// An absent `--layout` and `--layout none` differ: the first uses the active layout if there is
// one, the second leaves positions out. `analyses` makes the same distinction, so neither can have
// a `.def` without losing a case.
Subcommand<cmd::Export> declare(Of<cmd::Export>) {
  using R = cmd::Export;
  return {
      "export", "Export",
      "Export the graph as GEXF 1.3 or GraphML: every node and edge property, positions, "
      "colours and sizes as the app maps them, and analysis results as node columns",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, out).writes("export"),
          ZORVA_ARG(R, format)
              .help("gexf or graphml (default: from the extension of --out, `.gexf` or "
                    "`.graphml`)"),
          ZORVA_ARG(R, layout)
              .help("Layout slot for positions (default: the active layout, if any; `none`: no "
                    "positions)"),
          ZORVA_ARG(R, color)
              .help("Colour source: `prop:<name>`, `analysis:<name>`, `in-degree`, "
                    "`out-degree`"),
          ZORVA_ARG(R, size).help("Size source (same forms as `--color`)"),
          ZORVA_ARG(R, analyses)
              .help("Analysis results to include as node columns, comma-separated (default: "
                    "all; `none`)"),
          ZORVA_ARG(R, types).help(kTypesHelp),
          ZORVA_ARG(R, window).help(kWindowHelp),
          ZORVA_ARG(R, force).help("Replace an existing file at --out"),
      }};
}

// The stored embedding is a condition on the bundle's contents, not on the arguments, so it can
// only be mentioned in the help; a command for a bundle without one still reads. The node is kept
// as text because it is the original ID, not an internal index.
Subcommand<cmd::Similar> declare(Of<cmd::Similar>) {
  using R = cmd::Similar;
  return {
      "similar", "Similar",
      "Nodes most like one node in the stored FastRP embedding (run `analyze --only fastrp` "
      "first), with shared neighbours and shared community for each match",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, node).positional().help("Original node ID"),
          ZORVA_ARG(R, k).def(20).bound(ints(1, 100000)),
          ZORVA_ARG(R, groups).def(kDefaultGroups)
              .help("Partition compared for \"same community\" (`result` or `result/column`)"),
      }};
}

// `vector` has neither a default nor an optional field, so it has to be given, while a missing
// `id` has a fallback, the row number. The output is a whole bundle, so it is declared as
// Writes::Bundle like that of `import`.
Subcommand<cmd::Knn> declare(Of<cmd::Knn>) {
  using R = cmd::Knn;
  return {
      "knn", "Knn",
      "Turn a table of vectors (Arrow IPC or Parquet) into a graph: each row linked to its k "
      "nearest neighbours (HNSW), imported as a bundle with the other columns as node "
      "properties and the similarity as a `similarity` weight, then laid out with graph NE",
      {
          ZORVA_ARG(R, input).positional(),
          ZORVA_ARG(R, out).writes("bundle", Writes::Bundle),
          ZORVA_ARG(R, vector).help("Vector column (fixed-size list or list of floats)"),
          ZORVA_ARG(R, id).help("Node ID column (default: row number)"),
          ZORVA_ARG(R, k).def(10).bound(ints(0, 1000)),
          ZORVA_ARG(R, metric).def(KnnMetric::Cosine),
          ZORVA_ARG(R, no_layout).help("Skip the graph-NE layout"),
          ZORVA_ARG(R, force).help("Replace an existing bundle at --out"),
      }};
}

// The order of the two positional arguments carries the meaning: swapped, nodes that were added
// would be reported as removed and rising nodes as falling. Neither bundle is marked as added to;
// the optional JSON report is the only output.
Subcommand<cmd::Diff> declare(Of<cmd::Diff>) {
  using R = cmd::Diff;
  return {
      "diff", "Diff",
      "What changed between two bundles of the same graph (nodes matched by original ID): "
      "nodes and edge pairs added and removed, rising and falling nodes, Leiden communities "
      "across versions, and statistics both versions store",
      {
          ZORVA_ARG(R, older).positional().help("The earlier version"),
          ZORVA_ARG(R, newer).positional().help("The newer version"),
          ZORVA_ARG(R, json).writes("report").help("Also write the report as JSON"),
      }};
}

// The index is kept with the dataset, hence adds_to_bundle and no `--out`.
Subcommand<cmd::Index> declare(Of<cmd::Index>) {
  using R = cmd::Index;
  return {
      "index", "Index",
      "Build an HNSW index over the FastRP embedding for fast repeated similarity queries",
      {
          ZORVA_ARG(R, dataset).positional().adds_to_bundle(),
          ZORVA_ARG(R, scope)
              .help("Index only these nodes (`result/column` mask, or `result/column=k`)"),
          // HNSW divides by log(m), so m = 1 (and 0) would divide by zero; the dump keeps m
          // in one byte.
          ZORVA_ARG(R, m).def(16).bound(ints(2, 255)),
          ZORVA_ARG(R, ef).def(200).bound(ints(1, 100000)),
      }};
}

// Unlike `similar`, this ranks by shared neighbours and not by an embedding. Adamic–Adar adds 1 /
// ln(degree) for each shared neighbour, so one of degree 10 counts about 0.43 and one of degree
// 100 about 0.22: links through hubs weigh less.
Subcommand<cmd::Suggest> declare(Of<cmd::Suggest>) {
  using R = cmd::Suggest;
  return {
      "suggest", "Suggest",
      "Suggested links for a node: two-hop nodes ranked by Adamic–Adar (and resource "
      "allocation), on the symmetric projection",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, node).positional(),
          ZORVA_ARG(R, k).def(20).bound(ints(1, 100000)),
      }};
}

// The output is a folder in all cases. The first test passed to `replaces` is therefore null,
// where `compose`, which can also write a single file, passes one. written_by_share recognises a
// folder from an earlier share, and the `force` member is handed over for folders that no share
// wrote.
Subcommand<cmd::Share> declare(Of<cmd::Share>) {
  using R = cmd::Share;
  // The scope is text because it mixes two fixed words, `view` and `all`, with open-ended names of
  // analysis results. Width and height do not size a picture here; they describe the window from
  // which the viewer's first camera is worked out.
  return {
      "share", "Share",
      "Write a static share bundle: index.html, a vendored WebGL2 viewer and the view's data, "
      "which opens offline in a browser (pan, zoom, hover labels, legend)",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, out).writes("share", Writes::Folder).holds(headless::share::share_files())
              .replaces("share", nullptr, &headless::share::written_by_share, &R::force),
          ZORVA_ARG(R, scope).def("view")
              .help("`view` (nodes in the view that pass the filters), `all`, or an analysis "
                    "scope such as `leiden/community=3` or `decompose/core`"),
          ZORVA_ARG(R, view).reads("view").help("A saved app view (camera, style, filters, edge selection)"),
          ZORVA_ARG(R, script).help("A Zorva Script applied after the view"),
          ZORVA_ARG(R, max).def(1000000).bound(ints(0, kMaxU32))
              .help("Most nodes (and edges) written; larger scopes are sampled uniformly"),
          // The viewer's camera span comes from this window; zero would divide.
          ZORVA_ARG(R, width).def(1600).bound(ints(1, kMaxSide)),
          ZORVA_ARG(R, height).def(1000).bound(ints(1, kMaxSide)),
          ZORVA_ARG(R, force).help(
              "Replace index.html, viewer.js and data.js in a folder that no earlier share wrote"),
      }};
}

// With a margin of 10 pixels on each side, the default size of 2048 leaves 2028 pixels for the
// drawing, and the smallest accepted size, 21, leaves 1.
Subcommand<cmd::Snapshot> declare(Of<cmd::Snapshot>) {
  using R = cmd::Snapshot;
  return {"snapshot", "Snapshot",
          "Rasterize the saved layout to a PNG (CPU, for quick inspection)",
          {
              ZORVA_ARG(R, dataset).positional(),
              ZORVA_ARG(R, out).writes("picture"),
              // The layout is scaled by size - 20; 20 or less would collapse or mirror it.
              ZORVA_ARG(R, size).def(2048).bound(ints(kMinSnapshot, kMaxSnapshot)),
              ZORVA_ARG(R, edges),
              ZORVA_ARG(R, layout).help(kLayoutSlotHelp),
          }};
}

// Many options are left without a default because a saved composition may already hold the
// setting; an empty field lets the run tell "not given" from a chosen value. That is also why
// width and height are optional here but plain numbers with defaults in `render`. The dataset is
// marked adds_to_bundle since a new composition is saved inside it.
Subcommand<cmd::Compose> declare(Of<cmd::Compose>) {
  using R = cmd::Compose;
  return {
      "compose", "Compose",
      "Render a saved composition (the app's Render workspace) to a PNG, or its film to a "
      "folder of PNG frames (`--format frames`; this build has no video encoder), drawing every "
      "node and edge in its scope. An interrupted film resumes from the frames it finished. Without a saved "
      "composition of that name, one is created from `--from-view` and/or `--script` (or the "
      "active layout, fitted) and saved",
      {
          ZORVA_ARG(R, dataset).positional().adds_to_bundle(),
          ZORVA_ARG(R, name).positional().help("Composition name (`<bundle>/renders/<name>.json`)"),
          ZORVA_ARG(R, out).writes("render", [](const R& c) {
            // The field is an optional string, and an empty optional equals no value, so a command
            // without `--format` is judged as writing one file. Only the exact text `frames` makes
            // the output a folder; `h264`, for example, counts as a file.
            return c.format == std::optional<std::string>("frames") ? Writes::Folder : Writes::File;
          }).beside(compose::job::kReportBeside).holds(compose::video::kFilmHolds)
              .replaces("render", &compose::job::written_by_render, &compose::video::film_written, &R::force),
          ZORVA_ARG(R, from_view)
              .reads("view")
              .help("Create or refresh the composition from a view saved by the app"),
          ZORVA_ARG(R, script)
              .help("Zorva Script applied to the view before it is turned into a composition "
                    "(e.g. `color analysis:leiden`); interactive commands are skipped"),
          ZORVA_ARG(R, canvas).def("2550x1820")
              .help("The workbench canvas the view was framed in, in physical pixels (`WxH`)"),
          ZORVA_ARG(R, preset).help("Look preset: ink, soft-glow or luminous"),
          ZORVA_ARG(R, animation)
              .help("Timed animation script for the composition (replaces its animation)"),
          ZORVA_ARG(R, look)
              .reads("look")
              .help("A look as JSON (the composition file's `look`), applied after `--preset`"),
          ZORVA_ARG(R, mode).help("image or video"),
          // Length, rate and size are checked by the run, which knows still from film.
          ZORVA_ARG(R, duration).help("Film length in seconds"),
          ZORVA_ARG(R, time)
              .help("Animation time of the frame, e.g. `6s` (default: the composition's)"),
          ZORVA_ARG(R, width),
          ZORVA_ARG(R, height),
          ZORVA_ARG(R, quality).help("draft, standard, high or ultra"),
          ZORVA_ARG(R, fps).help("Frames per second of a film"),
          ZORVA_ARG(R, format)
              .help("Film format: `frames` writes numbered PNGs into the folder --out (h264, hevc "
                    "and prores need a video encoder, which this build does not have)"),
          ZORVA_ARG(R, keep_frames)
              .help("Keep the PNG frames of an encoded film (this build writes films only as PNG "
                    "frames, which stay)"),
          ZORVA_ARG(R, accept_current)
              .help("Accept recomputed layouts and analyses instead of stopping"),
          ZORVA_ARG(R, force).help("Replace files at the names the render writes that no earlier render wrote"),
      }};
}

// Reads the bundle and writes one picture. If `--center` and `--focus` are both given, both reach
// the record, and the command lets the centre win; they are not declared as conflicting.
Subcommand<cmd::Render> declare(Of<cmd::Render>) {
  using R = cmd::Render;
  // The zoom works on top of the fitted camera, so a factor of 2 shows half the width and half the
  // height of the fitted view. group_width is the one option here bounded by positive(), because
  // cells of zero width cannot be binned; the budgets, node_px and edge_fill accept 0. Options
  // without a default leave the choice to the view or the command, as the help says.
  return {
      "render", "Render",
      "Render the saved layout on the GPU to a PNG (tiled for large sizes), with LOD",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, out).writes("picture"),
          ZORVA_ARG(R, view)
              .reads("view")
              .help("A view saved by the app (`<bundle>/views/<name>.json`): layout, camera, "
                    "style, filters and edge selection"),
          ZORVA_ARG(R, script)
              .help("A Zorva Script applied after the view (e.g. a session log); commands "
                    "that only make sense interactively are skipped and listed"),
          ZORVA_ARG(R, format)
              .help("png or svg (default: from the extension of --out, `.png` or `.svg`)"),
          // The camera is fitted to the picture; a zero side would give a zero zoom.
          ZORVA_ARG(R, width).def(1600).bound(ints(1, kMaxSide)),
          ZORVA_ARG(R, height).def(1200).bound(ints(1, kMaxSide)),
          ZORVA_ARG(R, color)
              .help("Colour by a node property or `analysis:<result>[/<column>]` (also "
                    "`in-degree`, `out-degree`). Default: the bundle's `default` view, else its "
                    "Leiden or Louvain communities when computed, as the app opens it"),
          ZORVA_ARG(R, size)
              .help("Size (area) by a numeric property or `analysis:<result>[/<column>]`, e.g. "
                    "`analysis:pagerank` or `in-degree`"),
          ZORVA_ARG(R, background).def("dark")
              .help("Canvas: `dark` (default), `light`, or a colour `#rrggbb`. Light "
                    "backgrounds draw every colour darker (same hue), edges darker and without "
                    "the density glow"),
          ZORVA_ARG(R, no_legend)
              .help("Leave out the legend (title, colours, \"Other\", notes) drawn top left"),
          // The visible world rectangle is the picture divided by the zoom.
          // Any number reads; the command says which zooms it draws.
          ZORVA_ARG(R, zoom).def(1.0).help("Zoom factor relative to fit-to-view"),
          ZORVA_ARG(R, focus).help("Center on this external node ID"),
          ZORVA_ARG(R, center).hyphen_values()
              .help("Center on this layout position, `x,y` (overrides `--focus`)"),
          ZORVA_ARG(R, layout).help(kLayoutSlotHelp),
          ZORVA_ARG(R, node_px).bound(floats(0, 4096))
              .help("Node diameter in physical pixels (default: the view's, 4; the app uses 4 × "
                    "the display scale)"),
          ZORVA_ARG(R, node_budget).bound(ints(0, kMaxU32))
              .help("Node marks budget (individual nodes + groups). This and the other budget "
                    "flags also print packet build and draw times, for tuning the level of "
                    "detail"),
          ZORVA_ARG(R, edge_budget).bound(ints(0, kMaxU32)).help("Original edges budget"),
          ZORVA_ARG(R, agg_budget).bound(ints(0, kMaxU32)).help("Aggregate connections budget"),
          // Dense areas are binned into cells this wide; zero would divide.
          ZORVA_ARG(R, group_width).bound(positive(10000))
              .help("Widest cell, in node diameters, that a dense area may be drawn as one "
                    "group"),
          ZORVA_ARG(R, edge_fill).bound(floats(0, kMaxFactor))
              .help("Edge fill-rate bound in canvas areas"),
      }};
}

// Two outputs are declared, the work folder and the report, and both have defaults, so `bench`
// runs with no arguments and both paths are still checked. The default report lies next to the
// work folder, not in it. Both defaults are relative, so they depend on the current directory.
Subcommand<cmd::Bench> declare(Of<cmd::Bench>) {
  using R = cmd::Bench;
  // The algorithm is fixed to multilevel by default, whereas `layout` without `--algorithm` uses
  // graph-ne. Timings of the two commands therefore compare only when the algorithm is named.
  return {
      "bench", "Bench",
      "Qualification benchmark: generate → import → analyses → layout → camera path (JSON "
      "report)",
      {
          ZORVA_ARG(R, profile),
          // Refused by the run, before any work, where the generator or a bundle cannot take them.
          ZORVA_ARG(R, nodes).def(1000000),
          ZORVA_ARG(R, edges).def(3000000),
          ZORVA_ARG(R, work).def("data/bench").writes("work folder", Writes::Folder),
          ZORVA_ARG(R, out).def("data/bench-result.json").writes("report"),
          ZORVA_ARG(R, keep).help("Keep generated source and bundle"),
          ZORVA_ARG(R, cpu_layout),
          ZORVA_ARG(R, algorithm).def(AlgorithmId::Multilevel),
      }};
}

// Measures a bundle that already exists, so there is no work folder. Its report has a default name
// of its own and does not land on the one `bench` writes.
Subcommand<cmd::BenchView> declare(Of<cmd::BenchView>) {
  using R = cmd::BenchView;
  return {
      "bench-view", "BenchView",
      "Camera-path benchmark (packet build + GPU frames) on an existing bundle with a layout",
      {
          ZORVA_ARG(R, dataset).positional(),
          ZORVA_ARG(R, out).def("data/bench-view.json").writes("report"),
          ZORVA_ARG(R, layout).help(kLayoutSlotHelp),
      }};
}

// Summarises the manifest only; `verify` is the command that goes through the data itself.
Subcommand<cmd::Info> declare(Of<cmd::Info>) {
  using R = cmd::Info;
  return {"info", "Info", "Print a dataset's manifest summary",
          {ZORVA_ARG(R, dataset).positional()}};
}

// Takes nothing but the bundle: there is no option to narrow the audit to some of its checks.
Subcommand<cmd::Verify> declare(Of<cmd::Verify>) {
  using R = cmd::Verify;
  return {"verify", "Verify",
          "Full audit of a dataset bundle (checksums, ranges, CSR agreement, ID index, shards)",
          {ZORVA_ARG(R, dataset).positional()}};
}

// Each declaration is made once, on first use, and kept for the life of the process: the
// trees view its arguments, and its numeric defaults are formatted then.
template <class R>
const Subcommand<R>& declared() {
  // There is one static per record type, and the language makes its first initialisation happen
  // once even with several threads. The overload is found by ordinary lookup from this point,
  // because the tag's associated namespaces are std and cmd, not this one. A new `declare` must
  // therefore stand above this template.
  static const Subcommand<R> s = declare(Of<R>{});
  return s;
}

// Calls `f` with each declared subcommand, in the order of CliCommand's alternatives.
template <class F>
void for_each_subcommand(F&& f) {
  // The index sequence runs from 0 to the number of alternatives minus 1, and the comma fold makes
  // the calls strictly from left to right, which is what fixes the order in the tree. Each call
  // passes a different Subcommand type, so `f` has to be generic. It is not forwarded, because it
  // is called many times. The fold cannot stop early; a caller that wants the first match has to
  // guard for itself.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(declared<std::variant_alternative_t<I, CliCommand>>()), ...);
  }(std::make_index_sequence<std::variant_size_v<CliCommand>>{});
}

}  // namespace

// Appends to whatever root already holds, so passing the same root twice would list each
// subcommand twice. Root is taken by value: the caller either moves it in or keeps an unchanged
// copy.
Command build_command(Command root) {
  for_each_subcommand([&](const auto& s) { root.subcommands.push_back(s.command()); });
  return root;
}

// The name and group are set before root is moved through build_command and come back with it; the
// remaining settings are added afterwards. The group has an empty member list because the root
// declares no arguments of its own. With subcommand_required and help_on_empty both set, a bare
// program name is a case for the help text, while parse_command still answers an empty subcommand
// with an error.
Command Cli() {
  Command root;
  root.name = std::string(kProgramName);
  root.groups.push_back({"Cli", {}});
  root = build_command(std::move(root));
  root.subcommand_required = true;
  root.help_on_empty = true;
  root.version = std::string(version::text());
  root.about = std::string(kRootAbout);
  return root;
}

// Finds the declaration whose name equals the matched subcommand and lets it read the record.
// Names are compared whole, so `layout` and `layouts` do not get mixed up. Failure has three
// forms: no subcommand, an unknown one, or the error from the declaration's own reading, which is
// passed on unchanged.
Result<CliCommand, ReadError> parse_command(Matches matches) {
  if (matches.subcommand.empty())
    return fail(ReadError{ErrorKind::MissingSubcommand,
                          "a subcommand is required but one was not provided"});
  // The optional around the Result keeps two failures apart. Empty means no declaration had this
  // name; holding an error means the name was known but its arguments could not be read. Merging
  // them would report a bad option value as an unknown subcommand.
  std::optional<Result<CliCommand, ReadError>> read;
  for_each_subcommand([&](const auto& s) {
    // All subcommands are visited even after a match, so this test keeps the first result and
    // skips the later reads. The map step wraps the specific record in the variant and leaves an
    // error as it is.
    if (!read && s.name() == matches.subcommand)
      read = s.read(matches).map([](auto record) { return CliCommand(std::move(record)); });
  });
  if (!read)
    return fail(ReadError{ErrorKind::InvalidSubcommand,
                          fmt::format("the subcommand '{}' wasn't recognized", matches.subcommand)});
  // Reached only when a declaration matched, so the optional is not empty; the Result inside may
  // still be an error.
  return std::move(*read);
}

// The visitor receives a const reference, so decay_t strips it down to the plain record type that
// declared<> is instantiated with. The visitors below do the same.
std::vector<Output> outputs_of(const CliCommand& command) {
  return std::visit([](const auto& c) { return declared<std::decay_t<decltype(c)>>().outputs(c); }, command);
}

// Goes by the finished record, not just the subcommand: `layouts` without `--activate` contributes
// no bundle.
std::vector<std::filesystem::path> bundles_added_to(const CliCommand& command) {
  return std::visit([](const auto& c) { return declared<std::decay_t<decltype(c)>>().bundles_added_to(c); }, command);
}

// Judges what a command would write before it runs: first its outputs against its inputs, then
// each bundle it adds to. The first failure is returned and ends the check.
CommandResult<CheckedOutputs> check_outputs(const CliCommand& command) {
  return std::visit(
      [](const auto& c) {
        const auto& s = declared<std::decay_t<decltype(c)>>();
        // Not a recursive call: the two arguments select the overload that works on output and
        // input lists.
        auto checked = check_outputs(s.outputs(c), s.inputs(c));
        if (!checked) return checked;
        // Done only once the outputs have passed. The error is wrapped in the full result type
        // because a lambda without a declared return type needs the same type from each return.
        for (const std::filesystem::path& bundle : s.bundles_added_to(c))
          if (auto ok = check_bundle_added_to(bundle); !ok)
            return CommandResult<CheckedOutputs>(fail(std::move(ok.error())));
        // The bundle checks add no data of their own; success returns what the output check
        // produced.
        return checked;
      },
      command);
}

// The name is taken from the static declaration and not from `command`, so the view stays usable
// after the command is gone.
std::string_view subcommand_name(const CliCommand& command) {
  return std::visit(
      [](const auto& c) { return declared<std::decay_t<decltype(c)>>().name(); }, command);
}

}  // namespace zorva::cli
