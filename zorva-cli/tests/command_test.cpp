// Reading accepted command lines into CliCommand: defaults arrive as if typed, optional
// fields stay absent, values keep their exact text, and the record's own refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli_test_util.h"
#include "enums.h"
#include "parser.h"
#include "command_tree.h"

namespace zorva::cli {
namespace {

using testing::accepted;
using testing::accepted_as;
using testing::decide_args;

// Each line gives only what its subcommand needs. Fields not named in the expected record take the
// initial value of its struct and are compared as well, so an option that gains a default must be
// added here.
TEST(Command, DefaultsOfEverySubcommand) {
  // accepted also returns GpuReport when a line is refused, so for this subcommand it is the check
  // inside accepted, not this comparison, that notices a refusal.
  EXPECT_EQ(accepted({"gpu-report"}), CliCommand(cmd::GpuReport{}));
  EXPECT_EQ(accepted_as<cmd::Generate>({"generate", "--out", "g.zorva"}),
            (cmd::Generate{.profile = {}, .topology = Topology::Mixed, .nodes = 100000,
                           .edges = 300000, .seed = 1, .community_size = 1000,
                           .no_properties = false, .explicit_edge_ids = false,
                           .format = GenFormat::Bundle, .out = "g.zorva", .force = false}));
  EXPECT_EQ(accepted_as<cmd::Import>({"import", "in.csv", "--out", "o"}),
            (cmd::Import{.input = "in.csv", .out = "o", .join = JoinMode::Auto}));
  EXPECT_EQ(accepted_as<cmd::Preview>({"preview", "f"}), (cmd::Preview{.file = "f"}));
  EXPECT_EQ(accepted_as<cmd::Analyze>({"analyze", "d"}), (cmd::Analyze{.dataset = "d"}));
  EXPECT_EQ(accepted_as<cmd::Layout>({"layout", "d"}),
            (cmd::Layout{.dataset = "d", .seed = 1, .skip_finest = 0, .gpu_min_nodes = 20000,
                         .gpu_iterations = 50, .init = InitMode::Pmds, .anchor_weight = 0.8,
                         .communities = "leiden", .category_strength = 0.5f,
                         .repulsion = Repulsion::Unit}));
  EXPECT_EQ(accepted_as<cmd::LayoutQuality>({"layout-quality", "d"}),
            (cmd::LayoutQuality{.dataset = "d", .sample = 10000, .seed = 1, .cap = 10000,
                                .metrics = "np,global,trust,leaves", .k = 10, .pivots = 50}));
  EXPECT_EQ(accepted_as<cmd::Layouts>({"layouts", "d"}), (cmd::Layouts{.dataset = "d"}));
  EXPECT_EQ(accepted_as<cmd::ImportPositions>({"import-positions", "d", "p.csv"}),
            (cmd::ImportPositions{.dataset = "d", .csv = "p.csv", .slot = "imported"}));
  EXPECT_EQ(accepted_as<cmd::ExportPositions>({"export-positions", "d", "--out", "p.csv"}),
            (cmd::ExportPositions{.dataset = "d", .out = "p.csv"}));
  EXPECT_EQ(accepted_as<cmd::Export>({"export", "d", "--out", "g.graphml"}),
            (cmd::Export{.dataset = "d", .out = "g.graphml"}));
  EXPECT_EQ(accepted_as<cmd::Similar>({"similar", "d", "n1"}),
            (cmd::Similar{.dataset = "d", .node = "n1", .k = 20, .groups = "leiden"}));
  EXPECT_EQ(accepted_as<cmd::Knn>({"knn", "t.parquet", "--out", "o", "--vector", "emb"}),
            (cmd::Knn{.input = "t.parquet", .out = "o", .vector = "emb", .k = 10,
                      .metric = KnnMetric::Cosine}));
  EXPECT_EQ(accepted_as<cmd::Diff>({"diff", "a", "b"}), (cmd::Diff{.older = "a", .newer = "b"}));
  EXPECT_EQ(accepted_as<cmd::Index>({"index", "d"}),
            (cmd::Index{.dataset = "d", .m = 16, .ef = 200}));
  EXPECT_EQ(accepted_as<cmd::Suggest>({"suggest", "d", "n"}),
            (cmd::Suggest{.dataset = "d", .node = "n", .k = 20}));
  EXPECT_EQ(accepted_as<cmd::Share>({"share", "d", "--out", "s"}),
            (cmd::Share{.dataset = "d", .out = "s", .scope = "view", .max = 1000000,
                        .width = 1600, .height = 1000}));
  EXPECT_EQ(accepted_as<cmd::Snapshot>({"snapshot", "d", "--out", "s.png"}),
            (cmd::Snapshot{.dataset = "d", .out = "s.png", .size = 2048}));
  EXPECT_EQ(accepted_as<cmd::Compose>({"compose", "d", "c", "--out", "c.png"}),
            (cmd::Compose{.dataset = "d", .name = "c", .out = "c.png", .canvas = "2550x1820"}));
  EXPECT_EQ(accepted_as<cmd::Render>({"render", "d", "--out", "r.png"}),
            (cmd::Render{.dataset = "d", .out = "r.png", .width = 1600, .height = 1200,
                         .background = "dark", .zoom = 1.0}));
  EXPECT_EQ(accepted_as<cmd::Bench>({"bench"}),
            (cmd::Bench{.nodes = 1000000, .edges = 3000000, .work = "data/bench",
                        .out = "data/bench-result.json",
                        .algorithm = AlgorithmId::Multilevel}));
  EXPECT_EQ(accepted_as<cmd::BenchView>({"bench-view", "g.zorva"}),
            (cmd::BenchView{.dataset = "g.zorva", .out = "data/bench-view.json"}));
  EXPECT_EQ(accepted_as<cmd::Info>({"info", "rel/g.zorva"}), (cmd::Info{.dataset = "rel/g.zorva"}));
  EXPECT_EQ(accepted_as<cmd::Verify>({"verify", "g"}), (cmd::Verify{.dataset = "g"}));
}

// A default goes through the same reading as typed text, so the record cannot tell whether the
// user gave the option.
TEST(Command, DefaultTextAndTypedTextGiveTheSameRecord) {
  EXPECT_EQ(accepted({"layout", "d"}),
            accepted({"layout", "d", "--seed", "1", "--skip-finest", "0", "--gpu-min-nodes",
                      "20000", "--gpu-iterations", "50", "--init", "pmds", "--anchor-weight",
                      "0.8", "--communities", "leiden", "--category-strength", "0.5",
                      "--repulsion", "unit"}));
  EXPECT_EQ(accepted({"render", "d", "--out", "o"}),
            accepted({"render", "d", "--out", "o", "--width", "1600", "--height", "1200",
                      "--background", "dark", "--zoom", "1"}));
}

// Mixes options before and after the positional, and the "--name=value" form with the two-word
// form.
TEST(Command, ValuesArriveAsTyped) {
  const auto layout = accepted_as<cmd::Layout>(
      {"layout", "--init", "random", "d", "--algorithm=community-first", "--skip-finest",
       "64", "--seed", "18446744073709551615", "--anchor-weight", "1.5",
       "--category-strength", "2", "--anchor-from", "../old.zorva/", "--epochs", "0",
       "--radial", "depth", "--level-work", "3e7"});
  EXPECT_EQ(layout.init, InitMode::Random);
  EXPECT_EQ(layout.skip_finest, 64u);
  EXPECT_EQ(layout.algorithm, AlgorithmId::CommunityFirst);
  // The seed is the largest 64-bit value. Read through a double it would be rounded to 2^64 and no
  // longer fit.
  EXPECT_EQ(layout.seed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(layout.anchor_weight, 1.5);
  EXPECT_EQ(layout.category_strength, 2.0f);
  EXPECT_EQ(layout.anchor_from, std::filesystem::path("../old.zorva/"));
  // Paths compare element by element, so differently written separators can still be equal.
  // Comparing the string as well pins the exact text, including the trailing slash.
  EXPECT_EQ(layout.anchor_from->string(), "../old.zorva/");
  EXPECT_EQ(layout.epochs, 0u);
  EXPECT_EQ(layout.radial, RadialMode::Depth);
  EXPECT_EQ(layout.level_work, 3e7);
  // The bound on --skip-finest is the only thing refusing 4294967295 there; the type accepts it.
  EXPECT_FALSE(decide_args({"layout", "d", "--skip-finest", "4294967295"}).command);
  // A leading plus sign is accepted for unsigned numbers and changes nothing in the value.
  EXPECT_TRUE(decide_args({"layout", "d", "--gpu-iterations", "+7"}).command);
  EXPECT_EQ(accepted_as<cmd::Layout>({"layout", "d", "--gpu-iterations", "+7"}).gpu_iterations, 7u);
}

// Repeated --param values are appended in the order typed, duplicates included. In "--param=b=2=3"
// only the first equals sign ends the option name, so the value is "b=2=3".
TEST(Command, AnalyzeParamsAreRepeatableAndKeptWhole) {
  const auto a = accepted_as<cmd::Analyze>(
      {"analyze", "d", "--param", "a=1", "--param=b=2=3", "--param", "a=1", "--min-weight", "0.5"});
  EXPECT_EQ(a.params, (std::vector<std::string>{"a=1", "b=2=3", "a=1"}));
  EXPECT_EQ(a.min_weight, 0.5f);
  // --list makes the line valid without a dataset.
  const auto list = accepted_as<cmd::Analyze>({"analyze", "--list"});
  EXPECT_EQ(list, (cmd::Analyze{.list = true}));
  // Unlike --param, a flag given twice is refused.
  EXPECT_FALSE(decide_args({"analyze", "--list", "--list"}).command);
}

// Nothing after the equals sign is a valid empty value, not a missing one. For share the default
// scope is "view", so the empty result also shows that the default is not put back.
TEST(Command, EmptyTextsArePresent) {
  EXPECT_EQ(accepted_as<cmd::Layouts>({"layouts", "d", "--activate="}).activate, "");
  EXPECT_EQ(accepted_as<cmd::Share>({"share", "d", "--out", "o", "--scope="}).scope, "");
  EXPECT_EQ(accepted_as<cmd::Index>({"index", "d", "--scope", "leiden/community=3"}).scope,
            "leiden/community=3");
}

// The command record keeps both --nodelink and --format as typed. Which of them wins is decided
// later, in import_source.
TEST(Command, FlagsAndConflictsAndHiddenOption) {
  const auto i = accepted_as<cmd::Import>(
      {"import", "f", "--out", "o", "--directed", "--header", "--nodelink", "--format", "gexf"});
  EXPECT_TRUE(i.directed);
  EXPECT_TRUE(i.header);
  EXPECT_TRUE(i.nodelink);
  EXPECT_EQ(i.format, ImportFormat::Gexf);
  EXPECT_FALSE(i.undirected);
}

// --center accepts a following word that starts with a hyphen, so "-120,40" is read as its value
// and not as an option. Blanks around either number are dropped.
TEST(Command, CenterTakesAHyphenWordAndTrimsBlanks) {
  EXPECT_EQ(accepted_as<cmd::Render>({"render", "d", "--out", "o", "--center", "-120,40"}).center,
            (Center{-120, 40}));
  EXPECT_EQ(accepted_as<cmd::Render>({"render", "d", "--out", "o", "--center", " -120 , 40 "}).center,
            (Center{-120, 40}));
  EXPECT_EQ(accepted_as<cmd::Render>({"render", "d", "--out", "o", "--center", "10,-2.5"}).center,
            (Center{10, -2.5}));
  // --zoom has no such allowance: a negative value must be joined with an equals sign, and the
  // two-word form at the end of this test is refused.
  const auto r = accepted_as<cmd::Render>(
      {"render", "d", "--out", "o", "--zoom=-2", "--focus", "n", "--center=1,2", "--format", "svg"});
  EXPECT_EQ(r.zoom, -2.0);
  EXPECT_EQ(r.focus, "n");
  EXPECT_EQ(r.format, RenderFormat::Svg);
  EXPECT_FALSE(decide_args({"render", "d", "--out", "o", "--zoom", "-2"}).command);
}

// The same three values in three orders must give equal records: the option may come before,
// between or after the positionals without shifting which is dataset and which is csv.
TEST(Command, OptionsMayStandAnywhere) {
  const auto first = accepted_as<cmd::ImportPositions>({"import-positions", "--slot", "mine", "d", "p.csv"});
  const auto between = accepted_as<cmd::ImportPositions>({"import-positions", "d", "--slot=mine", "p.csv"});
  const auto last = accepted_as<cmd::ImportPositions>({"import-positions", "d", "p.csv", "--slot", "mine"});
  EXPECT_EQ(first, (cmd::ImportPositions{.dataset = "d", .csv = "p.csv", .slot = "mine"}));
  EXPECT_EQ(between, first);
  EXPECT_EQ(last, first);
}

// After a bare "--" words are positionals even with a leading hyphen, which is how a node named
// "-7" can be given.
TEST(Command, PositionalAfterDoubleHyphen) {
  EXPECT_EQ(accepted_as<cmd::Suggest>({"suggest", "d", "--k", "5", "--", "-7"}).node, "-7");
  EXPECT_EQ(accepted_as<cmd::Similar>({"similar", "d", "n", "--k", "+5"}).k, 5u);
}

// Only the width is typed, and the height stays unset instead of being filled from the width or
// the canvas. Mode and canvas are plain texts at this stage, so their upper-case letters survive.
TEST(Command, ComposeSizeStaysAbsentWhenNotGiven) {
  const auto c = accepted_as<cmd::Compose>(
      {"compose", "d", "n", "--out", "o", "--width", "3840", "--duration", "12.5", "--fps",
       "29.97", "--mode", "Video", "--canvas", "1920X1080", "--keep-frames", "--accept-current",
       "--force"});
  EXPECT_EQ(c.width, 3840u);
  EXPECT_EQ(c.height, std::nullopt);
  EXPECT_EQ(c.duration, 12.5);
  EXPECT_EQ(c.fps, 29.97);
  EXPECT_EQ(c.mode, "Video");
  EXPECT_EQ(c.canvas, "1920X1080");
  EXPECT_TRUE(c.keep_frames && c.accept_current && c.force);
  // The whole text must be a number: "12s" is refused rather than read as 12.
  EXPECT_FALSE(decide_args({"compose", "d", "n", "--out", "o", "--duration", "12s"}).command);
}

TEST(Command, FloatOptionsReadSpecialWords) {
  // A finite negative threshold is valid. It is joined with an equals sign so that the hyphen is
  // not taken for the start of an option.
  const auto a = accepted_as<cmd::Analyze>({"analyze", "d", "--min-weight=-1e3"});
  EXPECT_EQ(a.min_weight, -1000.0f);
  EXPECT_EQ(accepted_as<cmd::Analyze>({"analyze", "d", "--min-weight", "1e3"}).min_weight, 1000.0f);
  // A threshold that keeps no edge (NaN) or every one (-inf) is no threshold.
  for (const std::string word : {"NaN", "-inf", "inf"})
    EXPECT_EQ(decide_args({"analyze", "d", "--min-weight=" + word}).exit_code, 2) << word;
}

// Builds Matches by hand, bypassing the tree that would normally supply defaults and reject
// unknown names, so that the checks in parse_command itself are reached. Each case needs its own
// object because parse_command takes it by move.
TEST(Command, ReadingRefusesWhatTheTreeDoesNotSupply) {
  Matches none;
  auto missing_sub = parse_command(std::move(none));
  ASSERT_FALSE(missing_sub);
  EXPECT_EQ(missing_sub.error().message, "a subcommand is required but one was not provided");

  Matches unknown;
  unknown.subcommand = "frobnicate";
  auto bad = parse_command(std::move(unknown));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the subcommand 'frobnicate' wasn't recognized");

  // On a real command line topology comes from its default, so its absence can only show when the
  // tree has not filled it in.
  Matches generate;
  generate.subcommand = "generate";
  auto missing = parse_command(std::move(generate));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::MissingRequiredArgument);
  EXPECT_EQ(missing.error().message,
            "the following required argument was not provided: topology");

  // The error from parse_command holds just a kind and a bare message. usage_error adds the
  // "error:" prefix, the usage line of the command it is given (here the root) and the help hint.
  const ParseError laid_out =
      usage_error(Cli(), missing.error().kind, missing.error().message);
  EXPECT_EQ(laid_out.exit_code(), 2);
  EXPECT_EQ(laid_out.text,
            "error: the following required argument was not provided: topology\n\nUsage: "
            "zorva-graph <COMMAND>\n\nFor more information, try '--help'.\n");
}

// Each argument the tree declares is read into the command: giving it a value other than
// its default changes the record (an argument the reader ignored would leave it as it was).
TEST(Command, EveryArgumentOfTheTreeReachesTheRecord) {
  const Command root = Cli();
  std::size_t checked = 0;
  for (const Command& sub : root.subcommands) {
    // Builds the shortest line that should be accepted: the subcommand name plus a placeholder "x"
    // for each required argument, with the option name in front unless it is positional.
    std::vector<std::string> base{sub.name};
    for (const Arg& a : sub.args) {
      if (!a.required) continue;
      if (!a.positional()) base.push_back("--" + a.long_name);
      base.push_back("x");
    }
    // The reference record. Each optional argument is then added alone to the same base line, so a
    // difference can only come from that argument.
    const CliCommand plain = accepted(base);
    for (const Arg& a : sub.args) {
      // Required arguments are already part of the base line and have no default to differ from.
      if (a.required) continue;
      std::vector<std::string> values;
      switch (a.kind) {
        // A flag takes no value; the single empty entry just makes the loop below run once.
        case ValueKind::Flag: values = {""}; break;
        case ValueKind::Enum:
          for (std::string_view w : a.words) values.emplace_back(w);
          break;
        case ValueKind::U64:
        // Several candidates, because a number may equal the default or lie outside the option's
        // range. If 300 is too large, 30 is tried next.
        case ValueKind::U32: values = {"300", "30", "5", "2"}; break;
        case ValueKind::F32:
        case ValueKind::F64: values = {"0.5", "0.25", "2.5", "30"}; break;
        case ValueKind::Center: values = {"1,2"}; break;
        case ValueKind::Text:
        // The repeatable params argument gets a key=value text; other texts and paths get a plain
        // word.
        case ValueKind::Path: values = {a.id == "params" ? "k=v" : "given"}; break;
      }
      // The first value that is not the default and that the option's range admits.
      std::optional<CliCommand> given;
      for (const std::string& v : values) {
        // A value equal to the default would give the plain record and look like an ignored
        // argument. The comparison is on text, so a default written differently, such as "0.50"
        // against "0.5", would not be skipped and the record check below would fail.
        if (a.default_text && v == *a.default_text) continue;
        std::vector<std::string> args = base;
        if (!a.positional()) args.push_back("--" + a.long_name);
        if (a.kind != ValueKind::Flag) args.push_back(v);
        // decide_args is used instead of accepted because a refusal is normal here and only means
        // trying the next value.
        Decision d = decide_args(args);
        if (d.command) {
          given = std::move(*d.command);
          break;
        }
      }
      // This has to stop the test, since the next line reads the optional. A new option whose
      // range excludes the listed values fails here and needs a further candidate above.
      ASSERT_TRUE(given) << sub.name << " " << a.id << " takes none of the tried values";
      // Fails when the tree declares an argument that the reader does not copy into its record, or
      // copies only for some subcommands.
      EXPECT_NE(*given, plain) << sub.name << " " << a.id;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);  // the walk saw the whole tree, not an empty one
}

// Ties two lists together by position: the order of subcommands in the tree and the order of
// alternatives in CliCommand. A new subcommand must be put at the same place in both.
TEST(Command, SubcommandNamesFollowTheTree) {
  const Command root = Cli();
  // Equal sizes are checked first, so a subcommand missing from either list is reported before
  // positions are compared.
  ASSERT_EQ(root.subcommands.size(), std::variant_size_v<CliCommand>);
  for (std::size_t i = 0; i < root.subcommands.size(); ++i) {
    std::vector<std::string> args{root.subcommands[i].name};
    // Supply every required argument so that the line is accepted.
    for (const Arg& a : root.subcommands[i].args) {
      if (!a.required) continue;
      if (!a.positional()) args.push_back("--" + a.long_name);
      args.push_back("x");
    }
    const CliCommand c = accepted(args);
    // The index is the position of the alternative within the variant, so swapping two entries in
    // one list shows up here even though both lines still parse.
    EXPECT_EQ(c.index(), i) << root.subcommands[i].name;
    // subcommand_name must give back the exact word typed, as accepted_as also uses it in its
    // failure message.
    EXPECT_EQ(subcommand_name(c), root.subcommands[i].name);
  }
}

}  // namespace
}  // namespace zorva::cli
