// Every class of usage error, with the exact text the parser prints on the error stream and
// the exit status 2; help and version with status 0 on the output stream.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "zorva/base/version.h"

namespace zorva::cli {
namespace {

using testing::decide_args;

// One command line and the answer it must get. The table further down builds these by position,
// args first and then text, so the order of the two fields matters.
struct Case {
  // The words after the program name: in {"fo"} the first word is already looked up as a
  // subcommand. Adding the program name here would make it the unrecognized subcommand.
  std::vector<std::string> args;
  // The complete expected output, compared as a whole, so blank lines, indentation and the final
  // newline count too.
  std::string text;
};

// Last line of the expected messages, with its own newline. It is a plain pointer, so it has to be
// wrapped in std::string before it can be added to a string literal; two pointers cannot be added.
constexpr const char* kClosing = "For more information, try '--help'.\n";

// Builds the ending for errors that show how the subcommand is called. The leading newline makes
// the blank line after a message that already ends in one: "...'fo'\n" plus this tail gives an
// empty line, the usage line, another empty line and the closing hint. Errors about a bad or
// absent value show no usage and append kClosing alone, after their own "\n\n".
std::string usage_tail(const std::string& usage) {
  return "\nUsage: " + usage + "\n\n" + kClosing;
}

// Needs no state of its own: it ties the Case table to the parameterized test, and GetParam()
// hands over one row per test. The plain TEST blocks named UsageError below can share the suite
// name only because they live in the same binary as separate tests with no parameter.
class UsageError : public ::testing::TestWithParam<Case> {};

// Runs once per row of the table. The checks are EXPECT, not ASSERT, so a row with the wrong
// status still shows the difference in its text.
TEST_P(UsageError, PrintsExactTextWithStatusTwo) {
  const Case& c = GetParam();
  const Decision d = decide_args(c.args);
  // A refused line must carry no command, so a caller that tests this field has nothing to run.
  EXPECT_FALSE(d.command);
  EXPECT_FALSE(d.to_stdout);
  EXPECT_EQ(d.exit_code, 2);
  // Full equality keeps close relatives apart. An empty '--format=' is answered as a missing value
  // with the list of possible ones, while an empty '--k=' is answered as an integer that cannot be
  // parsed.
  EXPECT_EQ(d.text, c.text);
  // The search is case-sensitive: the lower-case "error: " that opens the expected texts does not
  // match. Since the text was just compared with the row, this also catches a capitalized prefix
  // written into the table by mistake.
  EXPECT_EQ(d.text.find("Error: "), std::string::npos);
}

// The required option stands outside [OPTIONS]. This line is expected for unknown arguments and
// for a value given to the '--force' flag.
const std::string kGenerateUsage = "zorva-graph generate [OPTIONS] --out <OUT>";
// The usage line puts --out before <INPUT>, but the error for a bare "import" lists <INPUT> first
// and --out second. The two orders are separate expectations, so do not derive one from the other.
const std::string kImportUsage = "zorva-graph import [OPTIONS] --out <OUT> <INPUT>";
// Pasted between the brackets of "[possible values: ...]", so the order, the commas and the spaces
// must match the parser's list exactly. A new topology has to be added here, or the three rows
// that use this string fail. One of them passes the byte 0xFF and expects it quoted as EF BF BD,
// the UTF-8 form of the replacement character U+FFFD.
const std::string kTopologies =
    "mixed, sbm, hubs, chain, grid, dense, dag, scc-chain, isolates, core-periphery, bow-tie, "
    "bipartite, temporal";

// How a value is written matters in these rows. After --anchor-weight the separate word "-0.5"
// does not count as a value, so the error says none was supplied; negative values meant to reach
// the number check are attached, as in "--width=-1". --center differs: it takes the next word even
// if that is "--zoom", and then rejects it as a pair. Tips appear only for close spellings:
// 'GraphML' still shares r, a, p and h with 'graphml', while 'CHAIN' and 'PNG' share no character
// with the lower-case names and get no tip. For conflicting flags, the one given first is named
// first.
INSTANTIATE_TEST_SUITE_P(
    Classes, UsageError,
    ::testing::Values(
        // Subcommands.
        Case{{"fo"}, "error: unrecognized subcommand 'fo'\n" + usage_tail("zorva-graph <COMMAND>")},
        Case{{"layot"},
             "error: unrecognized subcommand 'layot'\n\n  tip: a similar subcommand exists: "
             "'layout'\n" + usage_tail("zorva-graph <COMMAND>")},
        Case{{"help", "nope"},
             "error: unrecognized subcommand 'nope'\n" + usage_tail("zorva-graph <COMMAND>")},
        Case{{"--verbose"},
             "error: unexpected argument '--verbose' found\n" + usage_tail("zorva-graph <COMMAND>")},
        // Arguments the subcommand does not define.
        Case{{"generate", "--version"},
             "error: unexpected argument '--version' found\n" + usage_tail(kGenerateUsage)},
        Case{{"generate", "--comunity-size", "9"},
             "error: unexpected argument '--comunity-size' found\n\n  tip: a similar argument "
             "exists: '--community-size'\n" + usage_tail(kGenerateUsage)},
        Case{{"layout-quality", "d", "-k", "3"},
             "error: unexpected argument '-k' found\n\n  tip: to pass '-k' as a value, use "
             "'-- -k'\n" + usage_tail("zorva-graph layout-quality [OPTIONS] <DATASET>")},
        Case{{"gpu-report", "extra"},
             "error: unexpected argument 'extra' found\n" + usage_tail("zorva-graph gpu-report")},
        Case{{"verify", "a", "b"},
             "error: unexpected argument 'b' found\n" + usage_tail("zorva-graph verify <DATASET>")},
        // Missing required arguments, all named at once.
        Case{{"import"},
             "error: the following required arguments were not provided:\n  <INPUT>\n  --out "
             "<OUT>\n" + usage_tail(kImportUsage)},
        Case{{"knn", "t.arrow", "--out", "o"},
             "error: the following required arguments were not provided:\n  --vector <VECTOR>\n" +
                 usage_tail("zorva-graph knn [OPTIONS] --out <OUT> --vector <VECTOR> <INPUT>")},
        // Values.
        Case{{"generate", "--out"},
             "error: a value is required for '--out <OUT>' but none was supplied\n\n" +
                 std::string(kClosing)},
        Case{{"layout", "d", "--anchor-weight", "-0.5"},
             "error: a value is required for '--anchor-weight <ANCHOR_WEIGHT>' but none was "
             "supplied\n\n" + std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--format="},
             "error: a value is required for '--format <FORMAT>' but none was supplied\n  "
             "[possible values: png, svg]\n\n" + std::string(kClosing)},
        Case{{"generate", "--out", "o", "--profile"},
             "error: a value is required for '--profile <PROFILE>' but none was supplied\n  "
             "[possible values: node-scale, edge-scale]\n\n" + std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--format", "PNG"},
             "error: invalid value 'PNG' for '--format <FORMAT>'\n  [possible values: png, "
             "svg]\n\n" + std::string(kClosing)},
        Case{{"import", "f", "--out", "o", "--format", "GraphML"},
             "error: invalid value 'GraphML' for '--format <FORMAT>'\n  [possible values: "
             "edge-list, graphml, gexf, gml, pajek, node-link, table-set]\n\n  tip: a similar "
             "value exists: 'graphml'\n\n" + std::string(kClosing)},
        Case{{"import", "f", "--out", "o", "--format", "graph-ml"},
             "error: invalid value 'graph-ml' for '--format <FORMAT>'\n  [possible values: "
             "edge-list, graphml, gexf, gml, pajek, node-link, table-set]\n\n  tip: a similar "
             "value exists: 'graphml'\n\n" + std::string(kClosing)},
        Case{{"layout", "d", "--algorithm", "graph_ne"},
             "error: invalid value 'graph_ne' for '--algorithm <ALGORITHM>'\n  [possible values: "
             "multilevel, snap-tfdp, graph-ne, community-first]\n\n  tip: a similar value "
             "exists: 'graph-ne'\n\n" + std::string(kClosing)},
        Case{{"bench", "--algorithm", "imported"},
             "error: invalid value 'imported' for '--algorithm <ALGORITHM>'\n  [possible values: "
             "multilevel, snap-tfdp, graph-ne, community-first]\n\n" + std::string(kClosing)},
        Case{{"generate", "--out", "o", "--format", "json"},
             "error: invalid value 'json' for '--format <FORMAT>'\n  [possible values: bundle, "
             "csv, jsonl, node-link]\n\n  tip: a similar value exists: 'jsonl'\n\n" +
                 std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--format", "jpg"},
             "error: invalid value 'jpg' for '--format <FORMAT>'\n  [possible values: png, "
             "svg]\n\n" + std::string(kClosing)},
        Case{{"generate", "--out", "o", "--topology", "core_periphery"},
             "error: invalid value 'core_periphery' for '--topology <TOPOLOGY>'\n  [possible "
             "values: " + kTopologies + "]\n\n  tip: a similar value exists: "
             "'core-periphery'\n\n" + std::string(kClosing)},
        Case{{"generate", "--out", "o", "--topology", "CHAIN"},
             "error: invalid value 'CHAIN' for '--topology <TOPOLOGY>'\n  [possible values: " +
                 kTopologies + "]\n\n" + std::string(kClosing)},
        Case{{"generate", "--out", "o", "--topology", "ch\xff"},
             "error: invalid value 'ch\xEF\xBF\xBD' for '--topology <TOPOLOGY>'\n  [possible "
             "values: " + kTopologies + "]\n\n" + std::string(kClosing)},
        Case{{"share", "d", "--out", "o", "--width=-1"},
             "error: invalid value '-1' for '--width <WIDTH>': -1 is not in 0..=4294967295\n\n" +
                 std::string(kClosing)},
        Case{{"layout", "d", "--skip-finest", "4294967296"},
             "error: invalid value '4294967296' for '--skip-finest <SKIP_FINEST>': 4294967296 is "
             "not in 0..=4294967295\n\n" + std::string(kClosing)},
        Case{{"layout", "d", "--epochs=-99999999999999999999"},
             "error: invalid value '-99999999999999999999' for '--epochs <EPOCHS>': number too "
             "small to fit in target type\n\n" + std::string(kClosing)},
        Case{{"share", "d", "--out", "o", "--max=-5"},
             "error: invalid value '-5' for '--max <MAX>': invalid digit found in string\n\n" +
                 std::string(kClosing)},
        Case{{"layout", "d", "--seed", "18446744073709551616"},
             "error: invalid value '18446744073709551616' for '--seed <SEED>': number too large "
             "to fit in target type\n\n" + std::string(kClosing)},
        Case{{"similar", "d", "n", "--k="},
             "error: invalid value '' for '--k <K>': cannot parse integer from empty string\n\n" +
                 std::string(kClosing)},
        Case{{"analyze", "--min-weight", "1,5"},
             "error: invalid value '1,5' for '--min-weight <MIN_WEIGHT>': invalid float "
             "literal\n\n" + std::string(kClosing)},
        Case{{"compose", "d", "n", "--out", "o", "--duration="},
             "error: invalid value '' for '--duration <DURATION>': cannot parse float from empty "
             "string\n\n" + std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--center", "3"},
             "error: invalid value '3' for '--center <CENTER>': expected `x,y`\n\n" +
                 std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--center", "--zoom"},
             "error: invalid value '--zoom' for '--center <CENTER>': expected `x,y`\n\n" +
                 std::string(kClosing)},
        Case{{"render", "d", "--out", "o", "--center", "1,2,3"},
             "error: invalid value '1,2,3' for '--center <CENTER>': invalid float literal\n\n" +
                 std::string(kClosing)},
        Case{{"analyze", "--name", "n\xff"},
             "error: invalid UTF-8 was detected in one or more arguments\n" +
                 usage_tail("zorva-graph analyze [OPTIONS] [DATASET]")},
        // Flags, repeats and conflicts.
        Case{{"generate", "--out", "o", "--force=yes"},
             "error: unexpected value 'yes' for '--force' found; no more were expected\n" +
                 usage_tail(kGenerateUsage)},
        Case{{"layout", "d", "--seed", "1", "--seed", "1"},
             "error: the argument '--seed <SEED>' cannot be used multiple times\n" +
                 usage_tail("zorva-graph layout [OPTIONS] <DATASET>")},
        Case{{"bench", "--keep", "--keep"},
             "error: the argument '--keep' cannot be used multiple times\n" +
                 usage_tail("zorva-graph bench [OPTIONS]")},
        Case{{"import", "f", "--out", "o", "--directed", "--undirected"},
             "error: the argument '--directed' cannot be used with '--undirected'\n" +
                 usage_tail(kImportUsage)},
        Case{{"import", "f", "--out", "o", "--undirected", "--directed"},
             "error: the argument '--undirected' cannot be used with '--directed'\n" +
                 usage_tail(kImportUsage)},
        Case{{"import", "--no-header", "f", "--header", "--out", "o"},
             "error: the argument '--no-header' cannot be used with '--header'\n" +
                 usage_tail(kImportUsage)},
        // Sanity limits of size, count and factor options.
        Case{{"render", "d", "--out", "o", "--width", "0"},
             "error: invalid value '0' for '--width <WIDTH>': 0 is not in 1..=32768\n\n" +
                 std::string(kClosing)},
        Case{{"index", "d", "--m", "1"},
             "error: invalid value '1' for '--m <M>': 1 is not in 2..=255\n\n" +
                 std::string(kClosing)},
        // Counts of 0 that measure or index nothing, and a threshold that keeps no edge.
        Case{{"index", "d", "--ef", "0"},
             "error: invalid value '0' for '--ef <EF>': 0 is not in 1..=100000\n\n" + std::string(kClosing)},
        Case{{"layout-quality", "d", "--k", "0"},
             "error: invalid value '0' for '--k <K>': 0 is not in 1..=666\n\n" + std::string(kClosing)},
        Case{{"analyze", "d", "--min-weight", "NaN"},
             "error: invalid value 'NaN' for '--min-weight <MIN_WEIGHT>': NaN is not a finite number\n\n" +
                 std::string(kClosing)}));

// Covers many limits without spelling out each message: the status, the absence of a command and
// the fixed start of the text are enough to show that the value itself was refused, not an unknown
// option or a missing argument.
TEST(UsageError, EveryFloatAndCountLimitRefusesWithStatusTwo) {
  // Rows must be complete apart from the bad value, which is why --out and --vector are filled in;
  // otherwise another error could answer first. The negative values use '=' so that they are not
  // mistaken for options. 667 is one above the 666 shown in the table for layout-quality, and 1e39
  // is finite as a double but beyond the largest 32-bit float, about 3.4e38.
  const std::vector<std::vector<std::string>> refused{
      {"layout", "d", "--level-work=-1"},
      {"layout", "d", "--level-work", "inf"},
      {"layout", "d", "--exaggeration", "nan"},
      {"layout", "d", "--anchor-weight", "infinity"},
      {"layout", "d", "--category-strength", "1e39"},
      {"layout", "d", "--pivots", "0"},
      {"layout", "d", "--negatives", "1001"},
      {"layout", "d", "--epochs", "1000001"},
      {"layout", "d", "--skip-finest", "65"},
      {"render", "d", "--out", "o", "--group-width", "0"},
      {"render", "d", "--out", "o", "--node-px", "nan"},
      {"render", "d", "--out", "o", "--edge-fill", "inf"},
      {"render", "d", "--out", "o", "--height", "32769"},
      {"render", "d", "--out", "o", "--node-budget", "4294967296"},
      {"snapshot", "d", "--out", "o", "--size", "16385"},
      {"share", "d", "--out", "o", "--height", "0"},
      {"knn", "t", "--out", "o", "--vector", "v", "--k", "1001"},
      {"layout-quality", "d", "--sample", "0"},
      {"layout-quality", "d", "--cap", "0"},
      {"layout-quality", "d", "--pivots", "0"},
      {"layout-quality", "d", "--k", "667"},
      {"similar", "d", "n", "--k", "0"},
      {"suggest", "d", "n", "--k", "0"},
      {"analyze", "d", "--min-weight=-inf"},
  };
  for (const auto& args : refused) {
    const Decision d = decide_args(args);
    // The bad value is the last word of every row, so printing back() tells which row failed. For
    // an attached value it prints the option as well, as in "--level-work=-1".
    EXPECT_EQ(d.exit_code, 2) << args.back();
    EXPECT_FALSE(d.command) << args.back();
    // With a start position of 0, rfind can match only at the very beginning, so the result is 0
    // for a text with this prefix and npos for any other.
    EXPECT_EQ(d.text.rfind("error: invalid value '", 0), 0u) << d.text;
  }
}

// The generator's counts are any 64-bit number to the parser: what the generator cannot
// make, or a bundle cannot hold, the run refuses with its own message.
TEST(UsageError, GeneratorCountsPassTheParser) {
  // Takes the counts to both ends of their range: 0, 4294967295 (the largest 32-bit number) and
  // 18446744073709551615 (the largest 64-bit one). Adding a parser limit on any of these options
  // would break a row here, so such limits belong in the run.
  const std::vector<std::vector<std::string>> accepted{
      {"generate", "--out", "o", "--nodes", "0", "--edges", "0"},
      {"generate", "--out", "o", "--nodes", "0"},
      {"generate", "--out", "o", "--nodes", "4294967295", "--format", "csv"},
      {"generate", "--out", "o", "--edges", "18446744073709551615"},
      {"generate", "--out", "o", "--community-size", "0"},
      {"bench", "--profile", "node-scale", "--nodes", "0"},
      {"bench", "--nodes", "0"},
      {"bench", "--nodes", "4294967295"},
      {"bench", "--edges", "18446744073709551615"},
  };
  // Checks only that a command came out of the parser. The message prints the last word but one,
  // usually the option under test; the row ending in "--format csv" prints "--format" instead.
  // Rows need at least two words, or the index would wrap around.
  for (const auto& args : accepted) EXPECT_TRUE(decide_args(args).command) << args[args.size() - 2];
}

// Both spellings work as the first word only in place of a subcommand: the table above expects
// "generate --version" to be refused as an unexpected argument.
TEST(Version, PrintsNameAndVersionOnOutputStream) {
  for (const char* flag : {"--version", "-V"}) {
    const Decision d = decide_args({flag});
    // Printing the version is not a command either, so a missing command alone does not mean
    // failure. The status and the stream tell the two apart.
    EXPECT_FALSE(d.command);
    EXPECT_TRUE(d.to_stdout);
    EXPECT_EQ(d.exit_code, 0);
    // The number comes from the library's own version text, so a new release needs no change here.
    EXPECT_EQ(d.text, "zorva-graph " + std::string(version::text()) + "\n");
  }
}

}  // namespace
}  // namespace zorva::cli

namespace zorva::cli {
namespace {

// Arbitrary command lines built from awkward words: every one is either accepted or answered
// with a text and status 0 or 2, never anything else.
TEST(UsageError, ArbitraryLinesAreAnsweredCleanly) {
  // Mixes subcommands, real options, bare punctuation, attached and empty values, a word of
  // invalid UTF-8 and an empty word. Words are drawn with repetition, so repeated options and the
  // conflict of --directed with --undirected can turn up as well.
  const std::vector<std::string> pool{
      "layout", "render", "import", "analyze", "help", "generate", "compose", "--", "-", "-h",
      "--help", "--version", "-V", "=", "--=", "--center", "--center=", "-1,2", "--format",
      "--format=", "png", "--out", "--param", "a=b", "--seed", "--seed=+1", "-5", "\xff",
      "--k", "x", "--directed", "--undirected", "--zoom=-0", "--width", "4294967296", "",
      "--nodes", "0", "--profile", "edge-scale", "--list", "d", "--scope="};
  // A fixed start value makes the sequence the same on every run, so a failing line can be
  // reproduced. Changing it, the pool or the order of the draws changes all the lines that follow.
  std::uint64_t state = 12345;
  auto next = [&] {
    // A linear congruential step. The unsigned product wraps modulo 2^64, which is well defined
    // and is what the generator relies on; a signed type would overflow instead.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 31 bits. The low bits of such a generator repeat after very short periods, the
    // lowest one simply alternating, and the remainders taken below would pick that pattern up.
    return static_cast<std::size_t>(state >> 33);
  };
  for (int line = 0; line < 1500; ++line) {
    std::vector<std::string> args;
    // Gives 0 to 7 words, so the empty command line is tried too and must be answered like the
    // others.
    const std::size_t n = next() % 8;
    for (std::size_t i = 0; i < n; ++i) args.push_back(pool[next() % pool.size()]);
    const Decision d = decide_args(args);
    // No exact text is known for a random line, so only the rules that hold for any answer are
    // checked: either a command and no text, or a text and no command.
    if (d.command) {
      EXPECT_TRUE(d.text.empty());
    } else {
      EXPECT_FALSE(d.text.empty());
      // The stream and the status must agree: help and version go to the output stream with 0,
      // errors to the error stream with 2. An error printed with status 0 would fail here.
      EXPECT_EQ(d.exit_code, d.to_stdout ? 0 : 2);
      // The answer must end its last line itself, as the texts in the table do.
      EXPECT_EQ(d.text.back(), '\n');
    }
  }
}

}  // namespace
}  // namespace zorva::cli
