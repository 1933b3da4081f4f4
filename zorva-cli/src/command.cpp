/*
 * Turns parsed command-line matches into one typed command, held in a variant. The subcommand's
 * name picks a branch, which fills that command's fields by id through a Reader. A required value
 * that is absent does not stop the filling: it is remembered, and the closing finish call turns it
 * into an error. No defaults are applied here, so they have to be in the matches already. Going
 * the other way, a command's position in the variant gives its name, from a table that must follow
 * the same order.
 */
#include <array>

#include <fmt/core.h>

#include "command.h"
#include "parser.h"

namespace zorva::cli {

namespace {

// Entry i names alternative i of CliCommand. One name too many does not compile, but one too few
// leaves the last entry empty, so a new command needs its name inserted at the position of its
// alternative.
constexpr std::array<std::string_view, std::variant_size_v<CliCommand>> kNames{
    "gpu-report",     "generate",         "import",  "preview",          "analyze",
    "layout",         "layout-quality",   "layouts", "import-positions", "export-positions",
    "export",         "similar",          "knn",     "diff",             "index",
    "suggest",        "share",            "snapshot", "compose",         "render",
    "bench",          "bench-view",       "info",    "verify",
};

// Takes each field's value out of the matches by id; remembers the first missing one.
class Reader {
 public:
  // The matches are held by reference and must outlive the reader; parse_command keeps both as
  // locals.
  explicit Reader(Matches& m) : m_(m) {}

  // Returns a default-made T as a placeholder when the value is absent, so one braced list can
  // read its fields without a test after each. Just the first absent id is kept, and braced lists
  // are evaluated left to right: generate with neither nodes nor edges reports nodes.
  template <class T>
  T req(std::string_view id) {
    auto v = m_.take<T>(id);
    if (v) return std::move(*v);
    if (!missing_) missing_ = std::string(id);
    return T{};
  }
  // Absence is a valid answer here and leaves missing_ alone, so the code that runs the command
  // has to handle an empty optional.
  template <class T>
  std::optional<T> opt(std::string_view id) {
    return m_.take<T>(id);
  }
  // The index is cast as it stands, so the parser's choices have to follow the enumerators'
  // values. For an absent id the cast placeholder does not reach the caller, as finish then fails.
  template <class E>
  E req_enum(std::string_view id) {
    return static_cast<E>(req<EnumIndex>(id).value);
  }
  template <class E>
  std::optional<E> opt_enum(std::string_view id) {
    auto v = m_.take<EnumIndex>(id);
    if (!v) return std::nullopt;
    return static_cast<E>(v->value);
  }
  // An absent flag is an error, not false: the matches must hold an explicit false for a switch
  // that was not given.
  bool flag(std::string_view id) { return req<bool>(id); }
  std::filesystem::path path(std::string_view id) { return req<std::filesystem::path>(id); }
  std::string text(std::string_view id) { return req<std::string>(id); }

  // The argument is built before this body runs, so by then the command's fields have been read
  // and missing_ is settled. On failure the partly filled command is dropped.
  Result<CliCommand, ReadError> finish(CliCommand command) {
    if (missing_)
      return fail(ReadError{
          ErrorKind::MissingRequiredArgument,
          fmt::format("the following required argument was not provided: {}", *missing_)});
    return command;
  }

 private:
  Matches& m_;
  std::optional<std::string> missing_;
};

using P = std::filesystem::path;
using S = std::string;

}  // namespace

// index() counts from 0, so a command held as the third alternative has index 2 and is named
// "import".
std::string_view subcommand_name(const CliCommand& command) { return kNames[command.index()]; }

// The matches come in by value because reading takes values out of them; the reader works on this
// function's own object.
Result<CliCommand, ReadError> parse_command(Matches matches) {
  if (matches.subcommand.empty())
    return fail(ReadError{ErrorKind::MissingSubcommand,
                          "a subcommand is required but one was not provided"});
  const std::string& name = matches.subcommand;
  Reader r(matches);
  using namespace cmd;

  // With no field to read, finish can only succeed here.
  if (name == "gpu-report") return r.finish(GpuReport{});
  if (name == "generate")
    return r.finish(Generate{
        .profile = r.opt_enum<GenProfile>("profile"),
        .topology = r.req_enum<Topology>("topology"),
        .nodes = r.req<std::uint64_t>("nodes"),
        .edges = r.req<std::uint64_t>("edges"),
        .seed = r.req<std::uint64_t>("seed"),
        .community_size = r.req<std::uint64_t>("community_size"),
        .no_properties = r.flag("no_properties"),
        .explicit_edge_ids = r.flag("explicit_edge_ids"),
        .format = r.req_enum<GenFormat>("format"),
        .out = r.path("out"),
        .force = r.flag("force"),
    });
  // directed and undirected, like header and no_header, are read as separate flags; how the two of
  // a pair combine is left to the code that runs the import.
  if (name == "import")
    return r.finish(Import{
        .input = r.path("input"),
        .out = r.path("out"),
        .force = r.flag("force"),
        .format = r.opt_enum<ImportFormat>("format"),
        .directed = r.flag("directed"),
        .undirected = r.flag("undirected"),
        .delimiter = r.opt<S>("delimiter"),
        .header = r.flag("header"),
        .no_header = r.flag("no_header"),
        .join = r.req_enum<JoinMode>("join"),
        .nodelink = r.flag("nodelink"),
        .edge_type = r.opt<S>("edge_type"),
        .weight = r.opt<S>("weight"),
        .time = r.opt<S>("time"),
    });
  if (name == "preview")
    return r.finish(Preview{.file = r.path("file"), .delimiter = r.opt<S>("delimiter")});
  // dataset is optional here, unlike in the other commands that have such a field. params is
  // collected straight from the matches, past the reader, so its absence is not recorded as
  // missing.
  if (name == "analyze")
    return r.finish(Analyze{
        .dataset = r.opt<P>("dataset"),
        .only = r.opt<S>("only"),
        .params = matches.take_all<S>("params"),
        .types = r.opt<S>("types"),
        .window = r.opt<S>("window"),
        .min_weight = r.opt<float>("min_weight"),
        .scope = r.opt<S>("scope"),
        .name = r.opt<S>("name"),
        .list = r.flag("list"),
        .experimental = r.flag("experimental"),
    });
  // An optional field such as epochs or pivots keeps "not given" apart from a given number,
  // whereas seed, skip_finest and gpu_iterations must arrive with a value.
  if (name == "layout")
    return r.finish(Layout{
        .dataset = r.path("dataset"),
        .algorithm = r.opt_enum<AlgorithmId>("algorithm"),
        .seed = r.req<std::uint64_t>("seed"),
        .weight = r.opt<S>("weight"),
        .skip_finest = r.req<std::uint32_t>("skip_finest"),
        .gpu = r.flag("gpu"),
        .gpu_min_nodes = r.req<std::uint64_t>("gpu_min_nodes"),
        .level_work = r.opt<double>("level_work"),
        .gpu_iterations = r.req<std::uint32_t>("gpu_iterations"),
        .epochs = r.opt<std::uint32_t>("epochs"),
        .negatives = r.opt<std::uint32_t>("negatives"),
        .exaggeration = r.opt<double>("exaggeration"),
        .init = r.req_enum<InitMode>("init"),
        .pivots = r.opt<std::uint64_t>("pivots"),
        .deterministic = r.flag("deterministic"),
        .strip_leaves = r.flag("strip_leaves"),
        .strip_connectors = r.flag("strip_connectors"),
        .leaf_order = r.opt<S>("leaf_order"),
        .slot = r.opt<S>("slot"),
        .anchor_from = r.opt<P>("anchor_from"),
        .anchor_slot = r.opt<S>("anchor_slot"),
        .anchor_weight = r.req<double>("anchor_weight"),
        .communities = r.text("communities"),
        .hyperbolic = r.flag("hyperbolic"),
        .radial = r.opt_enum<RadialMode>("radial"),
        .category_regions = r.opt<S>("category_regions"),
        .category_strength = r.req<float>("category_strength"),
        .repulsion = r.req_enum<Repulsion>("repulsion"),
    });
  // pivots is required here but optional for layout, so the matches of the two commands have to be
  // filled differently.
  if (name == "layout-quality")
    return r.finish(LayoutQuality{
        .dataset = r.path("dataset"),
        .layout = r.opt<S>("layout"),
        .sample = r.req<std::uint64_t>("sample"),
        .seed = r.req<std::uint64_t>("seed"),
        .cap = r.req<std::uint64_t>("cap"),
        .metrics = r.text("metrics"),
        .partition = r.opt<S>("partition"),
        .k = r.req<std::uint64_t>("k"),
        .pivots = r.req<std::uint64_t>("pivots"),
        .out = r.opt<P>("out"),
    });
  if (name == "layouts")
    return r.finish(Layouts{.dataset = r.path("dataset"), .activate = r.opt<S>("activate")});
  if (name == "import-positions")
    return r.finish(ImportPositions{
        .dataset = r.path("dataset"), .csv = r.path("csv"), .slot = r.text("slot")});
  if (name == "export-positions")
    return r.finish(ExportPositions{
        .dataset = r.path("dataset"), .out = r.path("out"), .layout = r.opt<S>("layout"),
        .force = r.flag("force")});
  // An empty format is passed on, and run_export settles it from the format and the output path
  // together. An empty layout there means the active one, while the text "none" means no layout.
  if (name == "export")
    return r.finish(Export{
        .dataset = r.path("dataset"),
        .out = r.path("out"),
        .format = r.opt_enum<GraphExportFormat>("format"),
        .layout = r.opt<S>("layout"),
        .color = r.opt<S>("color"),
        .size = r.opt<S>("size"),
        .analyses = r.opt<S>("analyses"),
        .types = r.opt<S>("types"),
        .window = r.opt<S>("window"),
        .force = r.flag("force"),
    });
  if (name == "similar")
    return r.finish(Similar{
        .dataset = r.path("dataset"),
        .node = r.text("node"),
        .k = r.req<std::uint64_t>("k"),
        .groups = r.text("groups"),
    });
  if (name == "knn")
    return r.finish(Knn{
        .input = r.path("input"),
        .out = r.path("out"),
        .vector = r.text("vector"),
        .id = r.opt<S>("id"),
        .k = r.req<std::uint64_t>("k"),
        .metric = r.req_enum<KnnMetric>("metric"),
        .no_layout = r.flag("no_layout"),
        .force = r.flag("force"),
    });
  if (name == "diff")
    return r.finish(
        Diff{.older = r.path("older"), .newer = r.path("newer"), .json = r.opt<P>("json")});
  if (name == "index")
    return r.finish(Index{
        .dataset = r.path("dataset"),
        .scope = r.opt<S>("scope"),
        .m = r.req<std::uint64_t>("m"),
        .ef = r.req<std::uint64_t>("ef"),
    });
  // node stays text, since run_suggest looks it up among the IDs of the opened bundle; 42 is
  // therefore an ID and not a position.
  if (name == "suggest")
    return r.finish(Suggest{
        .dataset = r.path("dataset"), .node = r.text("node"), .k = r.req<std::uint64_t>("k")});
  if (name == "share")
    return r.finish(Share{
        .dataset = r.path("dataset"),
        .out = r.path("out"),
        .scope = r.text("scope"),
        .view = r.opt<P>("view"),
        .script = r.opt<P>("script"),
        .max = r.req<std::uint64_t>("max"),
        .width = r.req<std::uint32_t>("width"),
        .height = r.req<std::uint32_t>("height"),
        .force = r.flag("force"),
    });
  if (name == "snapshot")
    return r.finish(Snapshot{
        .dataset = r.path("dataset"),
        .out = r.path("out"),
        .size = r.req<std::uint32_t>("size"),
        .edges = r.flag("edges"),
        .layout = r.opt<S>("layout"),
    });
  // width and height may be absent here, whereas share and render fail without them.
  if (name == "compose")
    return r.finish(Compose{
        .dataset = r.path("dataset"),
        .name = r.text("name"),
        .out = r.path("out"),
        .from_view = r.opt<P>("from_view"),
        .script = r.opt<P>("script"),
        .canvas = r.text("canvas"),
        .preset = r.opt<S>("preset"),
        .animation = r.opt<P>("animation"),
        .look = r.opt<P>("look"),
        .mode = r.opt<S>("mode"),
        .duration = r.opt<double>("duration"),
        .time = r.opt<S>("time"),
        .width = r.opt<std::uint32_t>("width"),
        .height = r.opt<std::uint32_t>("height"),
        .quality = r.opt<S>("quality"),
        .fps = r.opt<double>("fps"),
        .format = r.opt<S>("format"),
        .keep_frames = r.flag("keep_frames"),
        .accept_current = r.flag("accept_current"),
    });
  // center is read as one Center value, so its text has to be parsed before the matches get here.
  if (name == "render")
    return r.finish(Render{
        .dataset = r.path("dataset"),
        .out = r.path("out"),
        .view = r.opt<P>("view"),
        .script = r.opt<P>("script"),
        .format = r.opt_enum<RenderFormat>("format"),
        .width = r.req<std::uint32_t>("width"),
        .height = r.req<std::uint32_t>("height"),
        .color = r.opt<S>("color"),
        .size = r.opt<S>("size"),
        .background = r.text("background"),
        .no_legend = r.flag("no_legend"),
        .zoom = r.req<double>("zoom"),
        .focus = r.opt<S>("focus"),
        .center = r.opt<Center>("center"),
        .layout = r.opt<S>("layout"),
        .node_px = r.opt<float>("node_px"),
        .node_budget = r.opt<std::uint64_t>("node_budget"),
        .edge_budget = r.opt<std::uint64_t>("edge_budget"),
        .agg_budget = r.opt<std::uint64_t>("agg_budget"),
        .group_width = r.opt<float>("group_width"),
        .edge_fill = r.opt<double>("edge_fill"),
    });
  // algorithm must be present here, while layout accepts its absence.
  if (name == "bench")
    return r.finish(Bench{
        .profile = r.opt_enum<GenProfile>("profile"),
        .nodes = r.req<std::uint64_t>("nodes"),
        .edges = r.req<std::uint64_t>("edges"),
        .work = r.path("work"),
        .out = r.path("out"),
        .keep = r.flag("keep"),
        .cpu_layout = r.flag("cpu_layout"),
        .algorithm = r.req_enum<AlgorithmId>("algorithm"),
    });
  if (name == "bench-view")
    return r.finish(BenchView{
        .dataset = r.path("dataset"), .out = r.path("out"), .layout = r.opt<S>("layout")});
  if (name == "info") return r.finish(Info{.dataset = r.path("dataset")});
  if (name == "verify") return r.finish(Verify{.dataset = r.path("dataset")});
  // Names are compared exactly, including case. A name listed in kNames but given no branch above
  // would end here as well.
  return fail(ReadError{ErrorKind::InvalidSubcommand,
                        fmt::format("the subcommand '{}' wasn't recognized", name)});
}

}  // namespace zorva::cli
