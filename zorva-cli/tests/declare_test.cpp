// One declaration per argument: the field it is bound to gives the argument's kind, words and
// whether it may be left out, and the same declaration reads the parser's matches back into
// that field.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "declare.h"
#include "parser.h"

namespace zorva::cli {
namespace {

// A record with a field of every kind the command line reads.
struct Probe {
  std::filesystem::path input{};
  std::optional<std::filesystem::path> second{};
  std::string text{};
  std::string must{};
  std::uint64_t count = 0;
  std::uint32_t small = 0;
  float ratio = 0;
  double zoom = 0;
  GenProfile profile{};
  std::optional<AlgorithmId> algorithm{};
  std::optional<Center> center{};
  std::vector<std::string> params{};
  bool force = false;
  // Defaulted equality compares the members one by one, so the read-back test can check a whole
  // record in one expectation. The float and double values used there, 0.5 and 1.0, are exact in
  // binary, so no tolerance is needed.
  bool operator==(const Probe&) const = default;
};

// The declaration is a function-local static, built on the first call and handed out by reference.
// The command the parser uses and the reader of its matches therefore come from the same object.
// The order of the entries matters, because the table in the first test is compared with them by
// position.
const decl::Subcommand<Probe>& probe() {
  using R = Probe;
  static const decl::Subcommand<R> s{
      "probe", "Probe", "A record of every kind",
      {
          ZORVA_ARG(R, input).positional(),
          ZORVA_ARG(R, second).positional(),
          ZORVA_ARG(R, text).def("plain"),
          ZORVA_ARG(R, must),
          ZORVA_ARG(R, count).def(100000),
          ZORVA_ARG(R, small).def(0),
          ZORVA_ARG(R, ratio).def(0.5f),
          ZORVA_ARG(R, zoom).def(1.0),
          ZORVA_ARG(R, profile).def(GenProfile::EdgeScale),
          ZORVA_ARG(R, algorithm),
          ZORVA_ARG(R, center).hyphen_values(),
          ZORVA_ARG(R, params).names("param", "NAME=VALUE"),
          ZORVA_ARG(R, force),
      }};
  return s;
}

// The parser starts from a root command, so the declared subcommand is hung under a bare one. An
// argument list for this root begins with the word `probe`, not with the program's name.
Command probe_root() {
  Command root;
  root.name = "probe-tool";
  root.subcommands.push_back(probe().command());
  return root;
}

// The expected rows stand in declaration order and are compared index by index. A field added to
// the declaration needs a row at the same position here.
TEST(Declare, TheFieldGivesKindWordsAndWhetherTheArgumentIsRequired) {
  struct Case {
    std::string id;
    std::string long_name;
    std::string value_name;
    ValueKind kind;
    bool required;
    bool multiple;
    std::optional<std::string> default_text;
  };
  const std::vector<Case> cases{
      {"input", "", "INPUT", ValueKind::Path, true, false, std::nullopt},
      {"second", "", "SECOND", ValueKind::Path, false, false, std::nullopt},
      {"text", "text", "TEXT", ValueKind::Text, false, false, "plain"},
      {"must", "must", "MUST", ValueKind::Text, true, false, std::nullopt},
      {"count", "count", "COUNT", ValueKind::U64, false, false, "100000"},
      {"small", "small", "SMALL", ValueKind::U32, false, false, "0"},
      {"ratio", "ratio", "RATIO", ValueKind::F32, false, false, "0.5"},
      {"zoom", "zoom", "ZOOM", ValueKind::F64, false, false, "1"},
      {"profile", "profile", "PROFILE", ValueKind::Enum, false, false, "edge-scale"},
      {"algorithm", "algorithm", "ALGORITHM", ValueKind::Enum, false, false, std::nullopt},
      {"center", "center", "CENTER", ValueKind::Center, false, false, std::nullopt},
      {"params", "param", "NAME=VALUE", ValueKind::Text, false, true, std::nullopt},
      {"force", "force", "FORCE", ValueKind::Flag, false, false, std::nullopt},
  };
  const Command c = probe().command();
  // A fatal check, because the loop below indexes both lists with one counter.
  ASSERT_EQ(c.args.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& want = cases[i];
    const Arg& a = c.args[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(a.id, want.id);
    EXPECT_EQ(a.long_name, want.long_name);
    EXPECT_EQ(a.value_name, want.value_name);
    EXPECT_EQ(a.kind, want.kind);
    EXPECT_EQ(a.required, want.required);
    EXPECT_EQ(a.multiple, want.multiple);
    EXPECT_EQ(a.default_text, want.default_text);
    // Words are expected for the Enum kind and for no other kind: of these rows only `profile` and
    // `algorithm` may have them.
    EXPECT_EQ(a.kind == ValueKind::Enum, !a.words.empty());
  }
  // An enumeration's words are the values the command line offers, in order.
  EXPECT_EQ(std::vector<std::string_view>(c.args[9].words.begin(), c.args[9].words.end()),
            (std::vector<std::string_view>{"multilevel", "snap-tfdp", "graph-ne", "community-first"}));
  // The subcommand is expected to form one group, titled like its record and holding the ids of
  // all thirteen arguments, positional ones included.
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_EQ(c.groups[0].name, "Probe");
  EXPECT_EQ(c.groups[0].ids.size(), cases.size());
}

TEST(Declare, TheSameDeclarationReadsTheMatchesBack) {
  const Command root = probe_root();
  // The list mixes the forms a value can take: `--count=+7` joins it with an equals sign and has a
  // plus sign, `--param` is repeated and must keep its order, and `-1,2` starts with a hyphen,
  // which `center` is declared to accept.
  const std::vector<std::string> given{
      "probe", "in.csv", "--must", "m", "--count=+7", "--algorithm", "graph-ne", "--param",
      "a=1", "--param", "b=2", "--center", "-1,2", "--force"};
  auto matches = parse(root, given);
  ASSERT_TRUE(matches) << matches.error().text;
  auto read = probe().read(*matches);
  ASSERT_TRUE(read) << read.error().message;
  // `second` is not named in the expected record, so it must come back as an empty optional.
  // `text`, `small`, `ratio`, `zoom` and `profile` were not given either and must hold their
  // declared defaults.
  EXPECT_EQ(*read, (Probe{.input = "in.csv", .text = "plain", .must = "m", .count = 7,
                          .small = 0, .ratio = 0.5f, .zoom = 1.0,
                          .profile = GenProfile::EdgeScale, .algorithm = AlgorithmId::GraphNe,
                          .center = Center{-1, 2}, .params = {"a=1", "b=2"}, .force = true}));

  // A field that always holds a value and has no default must be given.
  auto refused = parse(root, std::vector<std::string>{"probe", "in.csv"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::MissingRequiredArgument);
  EXPECT_NE(refused.error().text.find("--must <MUST>"), std::string::npos) << refused.error().text;
}

// Hand-made matches go straight to the reader, so the parser's own check for required arguments
// plays no part. Both `input` and `must` lack a value and a default; the error names `input`,
// which is declared first.
TEST(Declare, ReadingNamesTheFirstFieldLeftWithoutAValue) {
  Matches none;
  none.subcommand = "probe";
  auto read = probe().read(none);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::MissingRequiredArgument);
  EXPECT_EQ(read.error().message, "the following required argument was not provided: input");
}

}  // namespace
}  // namespace zorva::cli
