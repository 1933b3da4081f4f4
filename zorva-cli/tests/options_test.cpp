// Readers of option texts that subcommands give a meaning, and the checks run before a
// subcommand whose engine is missing reports that.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "enums.h"
#include "options.h"

namespace zorva::cli {
namespace {

using store::semantics::TimeSemantics;
using store::semantics::WeightKind;

using testing::accepted;

// Delimiter words are matched whole and in lower case. A tab can be given as the real character,
// as a backslash followed by `t`, or by name, so it can be typed in a shell that does not expand
// the escape. `whitespace` is another word for a single space delimiter, not a separate mode.
TEST(Options, Delimiter) {
  const std::vector<std::pair<std::string, Delimiter>> ok{
      {"\t", Delimiter::Tab},       {"\\t", Delimiter::Tab},    {"tab", Delimiter::Tab},
      {",", Delimiter::Comma},      {"comma", Delimiter::Comma}, {";", Delimiter::Semicolon},
      {"semicolon", Delimiter::Semicolon}, {"|", Delimiter::Pipe}, {"pipe", Delimiter::Pipe},
      {" ", Delimiter::Space},      {"space", Delimiter::Space}, {"whitespace", Delimiter::Space}};
  for (const auto& [text, d] : ok) EXPECT_EQ(*parse_delimiter(text), d) << text;
  // Near misses that pin exact matching: `TAB` differs in case, `t` is just the start of a name,
  // and ` ,` is neither trimmed to a comma nor cut to its leading space. The empty text is refused
  // too, so an option given with no value does not fall back to a default.
  for (std::string_view bad : {"TAB", "Tab", "colon", ":", "", " ,", "t"}) {
    const auto r = parse_delimiter(bad);
    ASSERT_FALSE(r) << bad;
    // The refused text is quoted as typed, so the empty one appears as a bare pair of backticks.
    EXPECT_EQ(r.error().text(),
              "--delimiter `" + std::string(bad) + "`: use tab, comma, semicolon, pipe or space");
  }
}

// The text is cut at its last colon, so a field name may itself contain colons: `a:b:count` gives
// field `a:b` and kind `count`. An empty field name passes this reader, as `:cost` shows.
TEST(Options, Weight) {
  EXPECT_EQ(*parse_weight("score:strength"), (WeightOption{"score", WeightKind::Strength}));
  EXPECT_EQ(*parse_weight("a:b:count"), (WeightOption{"a:b", WeightKind::Count}));
  EXPECT_EQ(*parse_weight(":cost"), (WeightOption{"", WeightKind::Cost}));
  // Two different failures: without a colon the shape is wrong, while with one the part after it
  // is looked up as a kind. That lookup is case-sensitive, and an empty kind is reported as
  // unknown rather than as a bad shape.
  EXPECT_EQ(parse_weight("score").error().text(), "--weight takes `field:kind`");
  EXPECT_EQ(parse_weight("score:Strength").error().text(), "unknown weight kind `Strength`");
  EXPECT_EQ(parse_weight("score:").error().text(), "unknown weight kind ``");
}

// Unlike the weight reader, this one counts its parts: two mean start and semantics, three add an
// end. Four are refused instead of being folded into a name, so a column whose name has a colon
// cannot be given here.
TEST(Options, Time) {
  EXPECT_EQ(*parse_time_option("t:event"), (TimeOption{"t", std::nullopt, TimeSemantics::Event}));
  EXPECT_EQ(*parse_time_option("t0:t1:valid-interval"), (TimeOption{"t0", "t1", TimeSemantics::ValidInterval}));
  // An end left empty between two colons is kept as an empty string, distinct from the missing end
  // of the two-part form. Code that tests for the presence of an end sees the two differently.
  EXPECT_EQ(*parse_time_option("t::unknown"), (TimeOption{"t", "", TimeSemantics::Unknown}));
  for (std::string_view bad : {"t", "a:b:c:event", ""})
    EXPECT_EQ(parse_time_option(bad).error().text(), "--time takes `start[:end]:semantics`") << bad;
  EXPECT_EQ(parse_time_option("t:events").error().text(), "unknown time semantics `events`");
}

// Both splitters cut at the first separator and leave later ones in the second half, the opposite
// of the weight reader. Hence `a=b=c` is the name `a` with the value `b=c`, and a parameter value
// may contain equals signs.
TEST(Options, ParamAndWindow) {
  EXPECT_EQ(*split_param("a=1"), (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(*split_param("a=b=c"), (std::pair<std::string, std::string>{"a", "b=c"}));
  EXPECT_EQ(*split_param("=x"), (std::pair<std::string, std::string>{"", "x"}));
  EXPECT_EQ(split_param("resolution").error().text(),
            "--param takes name=value, got `resolution`");
  EXPECT_EQ(*split_window("0,10"), (std::pair<std::string, std::string>{"0", "10"}));
  EXPECT_EQ(*split_window("a,b,c"), (std::pair<std::string, std::string>{"a", "b,c"}));
  EXPECT_EQ(split_window("2024-01-01").error().text(), "--window takes `from,to`");
  // Items are trimmed of the no-break space (the bytes C2 A0) as well as the ordinary one, and
  // empty items are kept. An empty text therefore gives one empty item, not an empty list, which
  // callers have to allow for.
  EXPECT_EQ(split_list(" a ,b,, c\xC2\xA0"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split_list(""), (std::vector<std::string>{""}));
  // Each side is trimmed, then read as an integer or a timestamp. A date becomes microseconds
  // since the Unix epoch at midnight UTC: 2024-01-02 is 1704153600 seconds, times 1000000. A plain
  // integer such as -5 is taken unscaled, so the two forms mix in one window.
  EXPECT_EQ(*parse_window(" 2024-01-02 , -5"), (std::pair<std::int64_t, std::int64_t>{1704153600000000, -5}));
  // The cut at the first comma leaves `2,3` as the end, so the complaint is about a number and not
  // about the shape.
  EXPECT_EQ(parse_window("1,2,3").error().text(), "`2,3` is not an integer or ISO-8601 timestamp");
  EXPECT_EQ(parse_window("5").error().text(), "--window takes `from,to`");
}

// The second argument tells whether a partition was given. The four flags stand in the order np,
// global, trust, leaves.
TEST(Options, Metrics) {
  EXPECT_EQ(*parse_metrics("np,global,trust,leaves", false), (MetricChoice{true, true, true, true}));
  EXPECT_EQ(*parse_metrics(" np , global", false), (MetricChoice{true, true, false, false}));
  // With a partition `silhouette` is accepted, yet it sets none of the four flags: the result
  // equals that of `trust` alone.
  EXPECT_EQ(*parse_metrics("silhouette,trust", true), (MetricChoice{false, false, true, false}));
  // An empty text gives the default choice, although an empty word between two commas, as in
  // `np,,trust`, is refused below.
  EXPECT_EQ(*parse_metrics("", false), MetricChoice{});
  // Words that measure nothing are refused, not passed over.
  EXPECT_EQ(parse_metrics("silhouette,trust", false).error().text(),
            "--metrics silhouette needs --partition (the groups to measure)");
  // A partition is passed here so that the refusal can come just from the unknown word. The search
  // from position 0 makes this a test of how the message starts.
  for (const char* bad : {"NP", "trust,nope", "np,,trust"})
    EXPECT_EQ(parse_metrics(bad, true).error().text().rfind("unknown metric `", 0), 0u) << bad;
  EXPECT_EQ(parse_metrics("np,foo", true).error().text(),
            "unknown metric `foo` in --metrics (np, global, trust, leaves, silhouette)");
}

// An explicit format settles a file name whose extension is not recognised, and a recognised
// extension settles a missing format, whatever its case. When both are present they must agree.
TEST(Options, ExportFormatFromExtension) {
  EXPECT_EQ(*decide_export_format(std::nullopt, "g.graphml"), GraphExportFormat::GraphMl);
  EXPECT_EQ(*decide_export_format(std::nullopt, "out/g.GEXF"), GraphExportFormat::Gexf);
  EXPECT_EQ(*decide_export_format(GraphExportFormat::Gexf, "g.xml"), GraphExportFormat::Gexf);
  EXPECT_EQ(*decide_export_format(GraphExportFormat::GraphMl, "g.graphml"), GraphExportFormat::GraphMl);
  EXPECT_EQ(decide_export_format(std::nullopt, "g.xml").error().text(),
            "cannot tell the format from g.xml: give --format (gexf, graphml) or end it in .gexf "
            "or .graphml");
  // A name that is nothing but a dot and letters counts as having no extension, so `.gexf` in a
  // directory does not choose a format.
  EXPECT_EQ(decide_export_format(std::nullopt, "dir/.gexf").error().text(),
            "cannot tell the format from dir/.gexf: give --format (gexf, graphml) or end it in "
            ".gexf or .graphml");
  EXPECT_EQ(decide_export_format(GraphExportFormat::Gexf, "g.GraphML").error().text(),
            "--format gexf does not match g.GraphML (a .graphml file is graphml): change one of "
            "them");
}

// Same rule as for graph exports, with png and svg: `r.img` passes because its extension says
// nothing that could contradict the given format.
TEST(Options, RenderFormatFromExtension) {
  EXPECT_EQ(*decide_render_format(std::nullopt, "r.svg"), RenderFormat::Svg);
  EXPECT_EQ(*decide_render_format(RenderFormat::Png, "r.img"), RenderFormat::Png);
  EXPECT_EQ(decide_render_format(std::nullopt, "r").error().text(),
            "cannot tell the format from r: give --format (png, svg) or end it in .png or .svg");
  EXPECT_EQ(decide_render_format(RenderFormat::Svg, "r.png").error().text(),
            "--format svg does not match r.png (a .png file is png): change one of them");
}

// Shows which settings a profile replaces and which it leaves to the command line, for both
// commands that generate graphs.
TEST(Options, GeneratorSizes) {
  const auto own = std::get<cmd::Generate>(accepted(
      {"generate", "--out", "o", "--nodes", "5", "--edges", "7", "--topology", "grid",
       "--community-size", "3", "--seed", "9", "--no-properties", "--explicit-edge-ids"}));
  EXPECT_EQ(generator_settings(own),
            (GeneratorSettings{.topology = Topology::Grid, .nodes = 5, .edges = 7,
                               .seed = 9, .community_size = 3,
                               .mixing = 0.05, .properties = false, .explicit_edge_ids = true, .directed = true}));
  // A copy of the parsed options with just the profile changed. The edge-scale result replaces
  // topology, sizes, community size and the explicit edge IDs (true becomes false), while the seed
  // of 9 and the absent properties carry over.
  auto profiled = own;
  profiled.profile = GenProfile::EdgeScale;
  EXPECT_EQ(generator_settings(profiled),
            (GeneratorSettings{.topology = Topology::Mixed, .nodes = 1000000, .edges = 100000000,
                               .seed = 9, .community_size = 5000,
                               .mixing = 0.05, .properties = false, .explicit_edge_ids = false, .directed = true}));
  profiled.profile = GenProfile::NodeScale;
  EXPECT_EQ(generator_settings(profiled),
            (GeneratorSettings{.topology = Topology::Mixed, .nodes = 10000000, .edges = 30000000,
                               .seed = 9, .community_size = 1000,
                               .mixing = 0.05, .properties = false, .explicit_edge_ids = true, .directed = true}));

  // With no profile, the one size given is used and the rest are the command's defaults.
  const auto bench = std::get<cmd::Bench>(accepted({"bench", "--nodes", "5"}));
  EXPECT_EQ(generator_settings(bench),
            (GeneratorSettings{.topology = Topology::Mixed, .nodes = 5, .edges = 3000000,
                               .seed = 1, .community_size = 1000,
                               .mixing = 0.05, .properties = true, .explicit_edge_ids = false, .directed = true}));
  // A profile wins over a size typed beside it: `--nodes 5` is dropped in favour of 1000000.
  const auto edge_scale =
      std::get<cmd::Bench>(accepted({"bench", "--profile", "edge-scale", "--nodes", "5"}));
  EXPECT_EQ(generator_settings(edge_scale),
            (GeneratorSettings{.topology = Topology::Mixed, .nodes = 1000000, .edges = 100000000,
                               .seed = 1, .community_size = 5000,
                               .mixing = 0.05, .properties = true, .explicit_edge_ids = false, .directed = true}));
}

struct RunCase {
  std::vector<std::string> args;
  // Compared whole, not searched for, so a change of wording or an added line breaks the case.
  std::string report;
};

class RunRefusal : public ::testing::TestWithParam<RunCase> {};

// Refused at run time with one line: a command whose engine is not part of the build,
// or an option check that needs no bundle.
TEST_P(RunRefusal, FailsWithOneLine) {
  // The arguments must first pass the parser; the refusal under test comes from running the parsed
  // command.
  const RunCase& c = GetParam();
  const auto result = run_command(accepted(c.args));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().report(), c.report);
}

// Cases with two bad options pin the order of the checks: for an import, weight, then time, then
// delimiter, and the input file last. The paths `f` and `g` are relative, so the working directory
// must not contain them. The zoom values 1e-7 and 1000001 lie just outside the two limits, and
// 32768 times 32768 is exactly 1073741824, which shows that the pixel limit itself is already too
// large.
INSTANTIATE_TEST_SUITE_P(
    Commands, RunRefusal,
    ::testing::Values(
        RunCase{{"share", "g.zorva", "--out", "s", "--max", "0"},
                "--max must be at least 1: it bounds the nodes and edges written"},
        RunCase{{"bench-view", "g", "--out", "v.json"}, "no dataset bundle at g: the path does not exist"},
        RunCase{{"import", "f", "--out", "o", "--weight", "w", "--time", "t"},
                "--weight takes `field:kind`"},
        RunCase{{"import", "f", "--out", "o", "--time", "t", "--delimiter", "colon"},
                "--time takes `start[:end]:semantics`"},
        RunCase{{"import", "f", "--out", "o", "--delimiter", "TAB"},
                "--delimiter `TAB`: use tab, comma, semicolon, pipe or space"},
        RunCase{{"import", "f", "--out", "o", "--delimiter", ";", "--weight", "w:cost"},
                "validation error: input file f does not exist"},
        RunCase{{"preview", "f", "--delimiter", "colon"},
                "--delimiter `colon`: use tab, comma, semicolon, pipe or space"},
        RunCase{{"analyze"}, "give a dataset (or --list)"},
        RunCase{{"export", "d", "--out", "g.xml"},
                "cannot tell the format from g.xml: give --format (gexf, graphml) or end it in "
                ".gexf or .graphml"},
        RunCase{{"render", "d", "--out", "r.png", "--format", "svg"},
                "--format svg does not match r.png (a .png file is png): change one of them"},
        // Any number passes the parser; the camera takes only what it can draw, whatever the
        // value's sign, size or kind.
        RunCase{{"render", "d", "--out", "r.svg", "--zoom=0"},
                "--zoom must be a finite number from 0.000001 to 1000000, not 0"},
        RunCase{{"render", "d", "--out", "r.svg", "--zoom=-0.5"},
                "--zoom must be a finite number from 0.000001 to 1000000, not -0.5"},
        // The value given is read back briefly, however many digits its positional form has.
        RunCase{{"render", "d", "--out", "r.svg", "--zoom", "1e-7"},
                "--zoom must be a finite number from 0.000001 to 1000000, not 1e-7"},
        RunCase{{"render", "d", "--out", "r.svg", "--zoom", "1e-320"},
                "--zoom must be a finite number from 0.000001 to 1000000, not 1e-320"},
        RunCase{{"render", "d", "--out", "r.svg", "--center", "1e300,2", "--zoom", "1e300"},
                "--zoom must be a finite number from 0.000001 to 1000000, not 1e300"},
        RunCase{{"render", "d", "--out", "r.svg", "--zoom", "1000001"},
                "--zoom must be a finite number from 0.000001 to 1000000, not 1000001"},
        RunCase{{"render", "d", "--out", "r.svg", "--zoom", "NaN"},
                "--zoom must be a finite number from 0.000001 to 1000000, not NaN"},
        RunCase{{"render", "d", "--out", "r.svg", "--zoom=-inf"},
                "--zoom must be a finite number from 0.000001 to 1000000, not -inf"},
        RunCase{{"render", "d", "--out", "r.svg", "--center", "nan,inf"},
                "--center must be a finite layout position `x,y`, not NaN,inf"},
        RunCase{{"render", "d", "--out", "r.svg", "--center", "-120,-inf", "--zoom", "2"},
                "--center must be a finite layout position `x,y`, not -120,-inf"},
        RunCase{{"render", "d", "--out", "r.svg", "--width", "32768", "--height", "32768"},
                "the SVG of 32768×32768 pixels is too large: an image must have fewer than 1073741824 pixels"}));

}  // namespace
}  // namespace zorva::cli
