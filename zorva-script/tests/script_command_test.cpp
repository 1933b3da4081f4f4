/*
 * Checks the script language from both ends: lines that must be read and then printed in one
 * canonical spelling, and lines that must be refused with an exact message and offset. Tables of
 * literals feed check_canon and check_errors, which drive parse_script and format_command, with
 * parse_one unwrapping texts that hold a single command. Later tests walk the command variant by
 * index to compare keywords and traits, then turn to whole texts: separators, comments, line
 * numbers, memory budgets and the wording of failures. No test leaves state for another, so they
 * can run in any order. Several expectations are literal counts and variant indices, so adding or
 * moving a command means updating those numbers as well as the tables.
 */
#include <gtest/gtest.h>

#include <set>

#include "script_random.h"
#include "zorva/script/command.h"

namespace zorva::script {
namespace {

// Reads a text that must hold exactly one command. GoogleTest's ASSERT macros need a function
// returning void, so this one records failures with EXPECT_TRUE and ADD_FAILURE and returns by
// hand. Both zero commands (an empty line) and two (`zoom 2; fit`) count as failures.
ScriptCommand parse_one(std::string_view line) {
  auto r = parse_script(line);
  EXPECT_TRUE(r) << line << ": " << (r ? "" : r.error().text());
  // The early return protects the `(*r)[0]` below, which needs a parsed result with an element in
  // it. A line that does not parse is reported twice, first with the parser's error above and then
  // here.
  if (!r || r->size() != 1) {
    ADD_FAILURE() << line << " gives no single command";
    return cmd::Fit{};
  }
  return (*r)[0];
}

// The views point at string literals, which live as long as the program; a temporary std::string
// put in a table would leave them dangling.
struct Canon {
  std::string_view line;     // as a user may write it
  std::string_view printed;  // the canonical line
};

// Every accepted line prints canonically, and the canonical line parses to the same
// command and prints to itself.
void check_canon(std::span<const Canon> cases) {
  // EXPECT rather than ASSERT keeps the loop going, so one run lists all the wrong rows. The first
  // comparison covers printing, the second shows that printing lost nothing the command's equality
  // looks at, and the third shows that the canonical form is stable. For `look +1e2 .5 0.25` the
  // printed line is `look 100 0.5 0.25`, which is then read and printed once more.
  for (const auto& c : cases) {
    const ScriptCommand cmd = parse_one(c.line);
    EXPECT_EQ(format_command(cmd), c.printed) << c.line;
    const ScriptCommand again = parse_one(c.printed);
    EXPECT_TRUE(again == cmd) << c.printed;
    EXPECT_EQ(format_command(again), c.printed);
  }
}

// The error is compared whole, offset included, so a changed word in a message or a shifted
// position fails the row. Offsets count bytes from the start of the text, beginning at 0.
struct Bad {
  std::string_view line;
  std::string_view error;  // the display text "at {}: {}"
};

// ASSERT_FALSE leaves this function at the first line that is wrongly accepted, since error() has
// no meaning on a success; the remaining rows are then not checked. It ends only this helper, and
// the calling test carries on.
void check_errors(std::span<const Bad> cases) {
  for (const auto& c : cases) {
    auto r = parse_script(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().text(), c.error) << c.line;
  }
}

TEST(ScriptCommands, CameraSelectionAndFocus) {
  // Numbers lose their spelling: a plus sign, an exponent and leading zeros go, so `0.5e1` prints
  // as 5 and `007` as 7. Quotes are printed where the bare word would read differently: a blank
  // would split it, `#` would start a comment, and an empty name would vanish. The two large
  // integers are the greatest values of 64 and 32 unsigned bits, so they test the upper limits of
  // edge and group numbers.
  const Canon ok[] = {
      {"look 1 -2.5 3", "look 1 -2.5 3"},
      {"look +1e2 .5 0.25", "look 100 0.5 0.25"},
      {"zoom 2", "zoom 2"},
      {"zoom 0.5e1", "zoom 5"},
      {"center a7", "center a7"},
      {"center \"a b\"", "center \"a b\""},
      {"fit", "fit"},
      {"select \"a#b\"", "select \"a#b\""},
      {"select-edge 18446744073709551615", "select-edge 18446744073709551615"},
      {"select-group 007", "select-group 7"},
      {"select-group 4294967295", "select-group 4294967295"},
      {"group", "group"},
      {"clear selection", "clear selection"},
      {"clear all", "clear all"},
      {"focus out 2", "focus out 2"},
      {"focus both 1 a7", "focus both 1 a7"},
      {"doi in 2 300", "doi in 2 300"},
      {"doi in 2 300 a7", "doi in 2 300 a7"},
      {"path a b", "path a b"},
      {"expand \"\"", "expand \"\""},
      {"reach in", "reach in"},
      {"reach out n1", "reach out n1"},
      {"search", "search \"\""},
      {"search a   b", "search \"a b\""},
      {"search \"a b\"", "search \"a b\""},
      {"search abc", "search abc"},
  };
  check_canon(ok);
  // Unquoted search words are joined by a single blank, so the three blanks in the first line
  // collapse. Inside quotes the text would be kept as it is.
  EXPECT_TRUE(parse_one("search a   b") == parse_one("search \"a b\""));
  // An omitted node must stay absent rather than become an empty name, since `""` is itself an
  // accepted argument, as `expand ""` shows.
  EXPECT_TRUE(std::get<cmd::Focus>(parse_one("focus out 2")).node == std::nullopt);

  // A wrong number of arguments is reported at the keyword, offset 0 here, while a bad argument is
  // reported where it starts: in `look 1 2 0` the third number stands at byte 9. Keywords are
  // case-sensitive. `inf` is refused as not being a number, before the check for positive values
  // matters, and 4294967296 is one above the largest 32-bit group number.
  const Bad bad[] = {
      {"Zoom 2", "at 0: unknown command `Zoom`"},
      {"zoom", "at 0: `zoom` takes 1 argument, got 0"},
      {"zoom 1 2", "at 0: `zoom` takes 1 argument, got 2"},
      {"zoom big", "at 5: `big` is not a number"},
      {"zoom 0", "at 5: `0` is not a positive number"},
      {"zoom -2", "at 5: `-2` is not a positive number"},
      {"zoom inf", "at 5: `inf` is not a number"},
      {"look 1 2", "at 0: `look` takes 3 arguments, got 2"},
      {"look x 2 3", "at 5: `x` is not a number"},
      {"look 1 2 0", "at 9: `0` is not a positive number"},
      {"center", "at 0: `center` takes 1 argument, got 0"},
      {"fit x", "at 0: `fit` takes 0 arguments, got 1"},
      {"select a b", "at 0: `select` takes 1 argument, got 2"},
      {"select-edge -1", "at 12: `-1` is not a non-negative integer"},
      {"select-group 4294967296", "at 13: `4294967296` is too large (at most 4294967295)"},
      {"group 1", "at 0: `group` takes 0 arguments, got 1"},
      {"clear everything", "at 6: `everything` is not one of selection, focus, filters, search, path, all"},
      {"clear", "at 0: `clear` takes 1 argument, got 0"},
      {"focus out", "at 0: `focus` takes a direction, hops and an optional node"},
      {"focus out 1 a b", "at 0: `focus` takes a direction, hops and an optional node"},
      {"focus up 1", "at 6: `up` is not one of out, in, both"},
      {"focus out x", "at 10: `x` is not a non-negative integer"},
      {"path a", "at 0: `path` takes 2 arguments, got 1"},
      {"doi in 2", "at 0: `doi` takes a direction, hops, a node budget and an optional node"},
      {"doi in 2 3 a b", "at 0: `doi` takes a direction, hops, a node budget and an optional node"},
      {"doi in 2 -3", "at 9: `-3` is not a non-negative integer"},
      {"expand", "at 0: `expand` takes 1 argument, got 0"},
      {"reach", "at 0: `reach` takes out|in and an optional node"},
      {"reach out a b", "at 0: `reach` takes out|in and an optional node"},
      {"reach both", "at 6: `both` is not one of out, in"},
  };
  check_errors(bad);
}

// The values the window keeps beside a command's text (a computed zoom, a node's row) are
// never printed, and a printed line reads back without them.
TEST(ScriptCommands, TheWindowsExactValuesStayOutOfTheText) {
  // The last member of each command is the extra value, such as 1234.5 in Look or 3 in Select.
  // Expand uses row 0 on purpose: a row of zero must still differ from no row at all. In Doi the
  // row is set while the node is absent, and the printed line shows neither.
  const std::pair<ScriptCommand, std::string_view> cases[] = {
      {cmd::Look{1, 2, 0.5, 1234.5}, "look 1 2 0.5"},
      {cmd::Select{"a7", 3}, "select a7"},
      {cmd::Focus{Direction::In, 2, std::string("a7"), 3}, "focus in 2 a7"},
      {cmd::Doi{Direction::Both, 1, 300, std::nullopt, 3}, "doi both 1 300"},
      {cmd::Expand{"", 0}, "expand \"\""},
      {cmd::Reach{Direction::Out, std::string("a7"), 3}, "reach out a7"},
      {cmd::Path{"a7", "b", 3}, "path a7 b"},
  };
  for (const auto& [command, line] : cases) {
    EXPECT_EQ(format_command(command), line);
    const ScriptCommand read = parse_one(line);
    // Equality includes the extra value, so the command read back must differ from the one that
    // carried it, although both print the same line. If equality ignored that value, this check
    // would fail.
    EXPECT_FALSE(read == command) << line;
    EXPECT_EQ(format_command(read), line);
  }
  // Leaving out the last member gives the same command as reading the text, so code that builds a
  // command without a row can compare it with a parsed one.
  EXPECT_TRUE(parse_one("select a7") == ScriptCommand(cmd::Select{"a7"}));
  EXPECT_TRUE(parse_one("path a7 b") == ScriptCommand(cmd::Path{"a7", "b"}));
}

TEST(ScriptCommands, ColorSizeAndLayers) {
  // Times are printed in full as UTC: a bare date becomes midnight, `.5` seconds becomes `.500`,
  // and a bare integer counts microseconds from 1970, so 5 prints as 00:00:00.000005. Colours are
  // accepted with or without `#`; three digits are doubled and letters lowered, so `FA0` becomes
  // `#ffaa00`. Reversed pairs are accepted by `domain` and `size-range`, unlike the time ranges,
  // which need from < to.
  const Canon ok[] = {
      {"color analysis:feeds", "color analysis:feeds"},
      {"color \"my col\"", "color \"my col\""},
      {"size degree", "size degree"},
      {"scale lin", "scale lin"},
      {"scale linear", "scale linear"},
      {"size-scale quantile", "size-scale quantile"},
      {"palette stellar", "palette stellar"},
      {"groups max", "groups max"},
      {"domain auto", "domain auto"},
      {"domain 0 1", "domain 0 1"},
      {"domain 1 -0.5", "domain 1 -0.5"},
      {"show labels", "show labels"},
      {"hide meta-graph", "hide meta-graph"},
      {"show crossing-dim", "show crossing-dim"},
      {"label-field none", "label-field none"},
      {"label-field \"full name\"", "label-field \"full name\""},
      {"node-px 4", "node-px 4"},
      {"node-px 0.1", "node-px 0.10000000149011612"},
      {"size-range 2 1", "size-range 2 1"},
      {"edge-width 0.5", "edge-width 0.5"},
      {"edge-alpha 3", "edge-alpha 3"},
      {"edge-norm out-degree", "edge-norm out-degree"},
      {"top-k off", "top-k off"},
      {"top-k 0", "top-k 0"},
      {"cvd-sim deutan", "cvd-sim deutan"},
      {"classes off", "classes off"},
      {"classes jenks 5", "classes jenks 5"},
      {"classes custom 0.1 0.5 2", "classes custom 0.1 0.5 2"},
      {"classes custom 3 1", "classes custom 3 1"},
      {"window off", "window off"},
      {"window 2024-01-01 2024-02-01", "window 2024-01-01T00:00:00Z 2024-02-01T00:00:00Z"},
      {"window 5 6", "window 1970-01-01T00:00:00.000005Z 1970-01-01T00:00:00.000006Z"},
      {"baseline 2024-01-01T10:00 2024-01-01T10:00:00.5", "baseline 2024-01-01T10:00:00Z 2024-01-01T10:00:00.500Z"},
      {"baseline off", "baseline off"},
      {"edge-types all", "edge-types all"},
      {"edge-types all cites", "edge-types all cites"},
      {"edge-types \"is a\"", "edge-types \"is a\""},
      {"node-color FA0", "node-color #ffaa00"},
      {"node-color #E8553F", "node-color #e8553f"},
      {"edge-color nodes", "edge-color nodes"},
      {"edge-color #123", "edge-color #112233"},
      {"category-color \"New York\" #abcdef", "category-color \"New York\" #abcdef"},
      {"category-color x auto", "category-color x auto"},
      {"class-color 1 auto", "class-color 1 auto"},
      {"class-color 3 fff", "class-color 3 #ffffff"},
  };
  check_canon(ok);
  // The two spellings are kept as separate values, so each prints as it was written. Merging them
  // would also break their rows in the table above.
  EXPECT_FALSE(parse_one("scale lin") == parse_one("scale linear"));
  // `all` means no restriction only when it stands alone. Followed by another word it is an
  // ordinary type name, so the list holds both `all` and `cites`.
  EXPECT_EQ(std::get<cmd::EdgeTypes>(parse_one("edge-types all cites")).types,
            (std::vector<std::string>{"all", "cites"}));
  EXPECT_EQ(std::get<cmd::EdgeTypes>(parse_one("edge-types all")).types, std::nullopt);
  // The size is held as a float and its exact value is printed with double digits, which is why
  // the table expects 0.10000000149011612. Reading that long form gives the same float again, so
  // the canonical line stays stable.
  EXPECT_EQ(std::get<cmd::NodePx>(parse_one("node-px 0.1")).px, 0.1f);

  // The number of arguments decides which form is tried. `domain auto 1` has two, so it is read as
  // two numbers and `auto` fails as one; `window off extra` fails the same way as two times. 1e39
  // is a valid double but exceeds the largest float, hence `out of range` for `node-px`. Equal
  // times are refused because the range must not be empty. Class numbers start at 1, so 0 has a
  // message of its own.
  const Bad bad[] = {
      {"color", "at 0: `color` takes 1 argument, got 0"},
      {"size a b", "at 0: `size` takes 1 argument, got 2"},
      {"scale Linear", "at 6: `Linear` is not one of auto, lin, linear, log, sqrt, quantile"},
      {"size-scale", "at 0: `size-scale` takes 1 argument, got 0"},
      {"palette rainbow",
       "at 8: `rainbow` is not one of ember, ice, ash, viridis, plasma, magma, inferno, stellar, categorical"},
      {"groups sum", "at 7: `sum` is not one of mean, max"},
      {"domain 0", "at 0: `domain` takes `auto` or two numbers"},
      {"domain", "at 0: `domain` takes `auto` or two numbers"},
      {"domain 0 1 2", "at 0: `domain` takes `auto` or two numbers"},
      {"domain auto 1", "at 7: `auto` is not a number"},
      {"show everything",
       "at 5: `everything` is not one of edges, arrows, labels, taper, crossing-dim, charts, contours, "
       "meta-graph, composite, communities, bundling, arrangement, alluvial"},
      {"hide", "at 0: `hide` takes 1 argument, got 0"},
      {"label-field", "at 0: `label-field` takes 1 argument, got 0"},
      {"node-px x", "at 8: `x` is not a number"},
      {"node-px 1e39", "at 8: `1e39` is out of range"},
      {"size-range 1", "at 0: `size-range` takes 2 arguments, got 1"},
      {"size-range 1 nan", "at 13: `nan` is not a number"},
      {"edge-width", "at 0: `edge-width` takes 1 argument, got 0"},
      {"edge-alpha -inf", "at 11: `-inf` is not a number"},
      {"edge-norm degree", "at 10: `degree` is not one of none, length, out-degree"},
      {"top-k -1", "at 6: `-1` is not a non-negative integer"},
      {"top-k 4294967296", "at 6: `4294967296` is too large (at most 4294967295)"},
      {"cvd-sim blind", "at 8: `blind` is not one of none, protan, deutan, tritan"},
      {"classes custom", "at 0: `classes` takes 2 arguments, got 1"},
      {"classes", "at 0: `classes` takes 2 arguments, got 0"},
      {"classes jenks", "at 0: `classes` takes 2 arguments, got 1"},
      {"classes jenks 5 6", "at 0: `classes` takes 2 arguments, got 3"},
      {"classes off 3", "at 8: `off` is not one of equal-interval, quantile, jenks"},
      {"classes custom 1 x", "at 17: `x` is not a number"},
      {"classes jenks -5", "at 14: `-5` is not a non-negative integer"},
      {"window 5 5", "at 0: `window` needs from < to"},
      {"baseline 6 5", "at 0: `baseline` needs from < to"},
      {"window off extra", "at 7: `off` is not a time (ISO 8601 date or µs integer)"},
      {"window 5", "at 0: `window` takes `off` or two times"},
      {"baseline", "at 0: `baseline` takes `off` or two times"},
      {"window 1 2 3", "at 0: `window` takes `off` or two times"},
      {"window 1 2024-13-01", "at 9: `2024-13-01` is not a time (ISO 8601 date or µs integer)"},
      {"edge-types", "at 0: `edge-types` takes `all` or type names"},
      {"node-color red", "at 11: `red` is not a colour like #e8553f"},
      {"node-color", "at 0: `node-color` takes 1 argument, got 0"},
      {"edge-color auto", "at 11: `auto` is not a colour like #e8553f"},
      {"category-color x", "at 0: `category-color` takes 2 arguments, got 1"},
      {"category-color x nodes", "at 17: `nodes` is not a colour like #e8553f"},
      {"class-color 0 auto", "at 12: classes count from 1 (the lowest)"},
      {"class-color 4294967296 auto", "at 12: `4294967296` is too large (at most 4294967295)"},
      {"class-color 1 none", "at 14: `none` is not a colour like #e8553f"},
      {"class-color x auto", "at 12: `x` is not a non-negative integer"},
  };
  check_errors(bad);
}

TEST(ScriptCommands, MarksFiltersComputationsAndSets) {
  // Options of `mark` may come in any order and are printed in a fixed one: mode, color, size,
  // labels, visible. When a mode or an option is repeated the last one wins, so `add sub` leaves
  // `sub`, and `remove` is read as `sub`. The word after `mark` is taken as the name, which makes
  // `mark add` a mark called `add`. Parameters of `analyze` behave differently: they keep their
  // order, and repeated names such as `x=1 x=2` both stay.
  const Canon ok[] = {
      {"mark hubs", "mark hubs"},
      {"mark add", "mark add"},
      {"mark hubs color=none", "mark hubs color=none"},
      {"mark hubs visible=no remove color=FA0", "mark hubs sub color=#ffaa00 visible=off"},
      {"mark hubs add sub", "mark hubs sub"},
      {"mark hubs labels=true size=2.5 replace", "mark hubs replace size=2.5 labels=on"},
      {"mark hubs size=0.1 color=#abc color=none", "mark hubs color=none size=0.1"},
      {"mark \"a b\" visible=yes labels=off", "mark \"a b\" labels=off visible=on"},
      {"mark-nodes hubs", "mark-nodes hubs"},
      {"mark-nodes hubs a \"b c\"", "mark-nodes hubs a \"b c\""},
      {"mark-remove hubs", "mark-remove hubs"},
      {"mark-rename a b", "mark-rename a b"},
      {"mark-order", "mark-order"},
      {"mark-order b a", "mark-order b a"},
      {"dim-unmarked off", "dim-unmarked off"},
      {"dim-unmarked 0", "dim-unmarked off"},
      {"dim-unmarked 1", "dim-unmarked 1"},
      {"dim-unmarked 0.25", "dim-unmarked 0.25"},
      {"dim-unmarked 0.1", "dim-unmarked 0.1"},
      {"save-marks", "save-marks marks"},
      {"save-marks hubs", "save-marks hubs"},
      {"filter degree >= 10", "filter degree >= 10"},
      {"filter name is-null x", "filter name is-null x"},
      {"filter \"a b\" contains \"x y\"", "filter \"a b\" contains \"x y\""},
      // The filter reader's other spellings are the same operators, kept as written.
      {"filter degree ≥ 10", "filter degree ≥ 10"},
      {"filter degree ≤ 10", "filter degree ≤ 10"},
      {"filter kind ≠ a", "filter kind ≠ a"},
      {"filter name \"is null\" x", "filter name \"is null\" x"},
      {"filter name \"is not null\" x", "filter name \"is not null\" x"},
      {"analyze ppr seeds=a7 direction=reverse name=feeds", "analyze ppr seeds=a7 direction=reverse name=feeds"},
      {"analyze leiden seed=", "analyze leiden seed="},
      {"analyze leiden a=b=c", "analyze leiden a=b=c"},
      {"analyze leiden \"name=a b\" x=1 x=2", "analyze leiden \"name=a b\" x=1 x=2"},
      {"compute multilevel", "compute multilevel"},
      {"compute graph-ne epochs=200", "compute graph-ne epochs=200"},
      {"layout main", "layout main"},
      {"set add lasso 0 0 1 0 1 1", "set add lasso 0 0 1 0 1 1"},
      {"set replace where degree > 3", "set replace where degree > 3"},
      {"set sub range degree 1 5 weight 0 2", "set sub range degree 1 5 weight 0 2"},
      {"set intersect range x 5 1", "set intersect range x 5 1"},
      {"set add nodes", "set add nodes"},
      {"set add nodes a \"b c\"", "set add nodes a \"b c\""},
      {"set replace search", "set replace search"},
      {"set add focus", "set add focus"},
      {"set sub filter", "set sub filter"},
      {"set clear", "set clear"},
      {"meta-node core", "meta-node core"},
      {"meta-node-remove core", "meta-node-remove core"},
  };
  check_canon(ok);
  const auto hubs = std::get<cmd::Mark>(parse_one("mark hubs"));
  // Leaving the colour out and writing `color=none` are different commands, so the absence has to
  // survive reading. Folding one into the other would lose what the user asked for.
  EXPECT_FALSE(hubs.color.has_value());
  EXPECT_TRUE(hubs == std::get<cmd::Mark>(parse_one("mark hubs")));
  EXPECT_FALSE(parse_one("mark hubs") == parse_one("mark hubs color=none"));
  // A parameter is split at its first `=`, so the value may contain more of them. An empty value
  // (`seed=`) is accepted, whereas an empty name (`=1`) is refused in the table below.
  EXPECT_EQ(std::get<cmd::Analyze>(parse_one("analyze leiden a=b=c")).params,
            (std::vector<Param>{{"a", "b=c"}}));
  // `off` is stored as level 0, which is why `dim-unmarked 0` prints as `off`.
  EXPECT_EQ(std::get<cmd::DimUnmarked>(parse_one("dim-unmarked off")).level, 0.0f);
  // `set` is the one keyword shared by two variant alternatives, and this pins which of them `set
  // clear` produces. The number moves when a command is inserted before it.
  EXPECT_EQ(parse_one("set clear").index(), 51u);

  // A bad option of `mark` is reported at the start of the whole `name=value` word, not at the
  // value: in `mark hubs size=0` that is byte 10. Sizes must be positive as a float too, so 1e39,
  // which is too large for one, and 1e-50, which would round to zero, get the same message as 0.
  // For a lasso the count is checked before the numbers: five of them fail at offset 0, while six
  // with a bad last one fail at byte 24.
  const Bad bad[] = {
      {"mark", "at 0: `mark` takes a name"},
      {"mark hubs size=0", "at 10: `0` is not a positive number"},
      {"mark hubs size=-1", "at 10: `-1` is not a positive number"},
      {"mark hubs size=abc", "at 10: `abc` is not a positive number"},
      {"mark hubs size=1e39", "at 10: `1e39` is not a positive number"},
      {"mark hubs size=1e-50", "at 10: `1e-50` is not a positive number"},
      {"mark hubs color=red", "at 10: `red` is not a colour like #e8553f"},
      {"mark hubs labels=ON", "at 10: `labels` takes on or off"},
      {"mark hubs visible=", "at 10: `visible` takes on or off"},
      {"mark hubs shape=dot", "at 10: `mark` has no `shape` (color, size, labels, visible)"},
      {"mark hubs =x", "at 10: `mark` has no `` (color, size, labels, visible)"},
      {"mark hubs add xor", "at 14: `xor` is not replace, add, sub or name=value"},
      {"mark-nodes", "at 0: `mark-nodes` takes a name and node IDs"},
      {"mark-remove", "at 0: `mark-remove` takes 1 argument, got 0"},
      {"mark-rename a", "at 0: `mark-rename` takes 2 arguments, got 1"},
      {"dim-unmarked 1.5", "at 13: `dim-unmarked` takes off or 0–1"},
      {"dim-unmarked -0.1", "at 13: `dim-unmarked` takes off or 0–1"},
      {"dim-unmarked half", "at 13: `dim-unmarked` takes off or 0–1"},
      {"dim-unmarked", "at 0: `dim-unmarked` takes 1 argument, got 0"},
      {"save-marks a b", "at 0: `save-marks` takes an optional result name"},
      {"filter name is-null", "at 0: `filter` takes 3 arguments, got 2"},
      {"filter degree => 10",
       "at 14: `=>` is not one of =, !=, <, <=, >, >=, contains, is-null, not-null"},
      {"filter degree == 10",
       "at 14: `==` is not one of =, !=, <, <=, >, >=, contains, is-null, not-null"},
      {"filter name \"is  null\" x",
       "at 12: `is  null` is not one of =, !=, <, <=, >, >=, contains, is-null, not-null"},
      {"filter name \" is null\" x",
       "at 12: ` is null` is not one of =, !=, <, <=, >, >=, contains, is-null, not-null"},
      {"analyze", "at 0: `analyze` takes an analysis id"},
      {"analyze leiden resolution", "at 15: `resolution` is not name=value"},
      {"analyze leiden =1", "at 15: `=1` is not name=value"},
      {"compute", "at 0: `compute` takes a layout algorithm"},
      {"compute fa2 x", "at 12: `x` is not name=value"},
      {"layout", "at 0: `layout` takes 1 argument, got 0"},
      {"set", "at 0: `set` takes `clear` or <op> <source>"},
      {"set add", "at 0: `set` takes `clear` or <op> <source>"},
      {"set clear x", "at 4: `clear` is not one of replace, add, sub, intersect"},
      {"set add circle", "at 8: `circle` is not one of lasso, where, range, nodes, search, focus, filter"},
      {"set add lasso 0 0 1 0 1", "at 0: `set … lasso` takes at least 3 x y pairs"},
      {"set add lasso 0 0 1 0", "at 0: `set … lasso` takes at least 3 x y pairs"},
      {"set add lasso 0 0 1 0 1 y", "at 24: `y` is not a number"},
      {"set add where a =", "at 0: `set … where` takes <field> <op> <value>"},
      {"set add range a 1", "at 0: `set … range` takes <field> <lo> <hi>, repeatable"},
      {"set add range", "at 0: `set … range` takes <field> <lo> <hi>, repeatable"},
      {"set add range a 1 z", "at 18: `z` is not a number"},
      {"set add search x", "at 0: `set … search` takes no arguments"},
      {"set add focus x", "at 0: `set … focus` takes no arguments"},
      {"set add filter x", "at 0: `set … filter` takes no arguments"},
      {"meta-node", "at 0: `meta-node` takes 1 argument, got 0"},
      {"meta-node-remove a b", "at 0: `meta-node-remove` takes 1 argument, got 2"},
  };
  check_errors(bad);
}

TEST(ScriptCommands, LensComparisonsViewsExportsAndPacing) {
  // Backslashes in an unquoted word are plain characters, while inside quotes they are escaped. A
  // path such as C:\data\old is therefore printed in quotes with each backslash doubled, and reads
  // back to the same path. `off` is a switch for `profile` only when it is the sole argument; with
  // a group after it, it names a field.
  const Canon ok[] = {
      {"lens fisheye", "lens fisheye"},
      {"lens category 3", "lens category 3"},
      {"lens off 2", "lens off 2"},
      {"lens-at off", "lens-at off"},
      {"lens-at 0.5 0.5 120", "lens-at 0.5 0.5 120"},
      {"compare off", "compare off"},
      {"compare \"/data/old version.zorva\"", "compare \"/data/old version.zorva\""},
      {"compare C:\\data\\old", "compare \"C:\\\\data\\\\old\""},
      {"similar a7", "similar a7"},
      {"suggest a7", "suggest a7"},
      {"profile off", "profile off"},
      {"profile country 3", "profile country 3"},
      {"profile off 3", "profile off 3"},
      {"saveview main", "saveview main"},
      {"loadview \"my view\"", "loadview \"my view\""},
      {"exportsub /tmp/sub", "exportsub /tmp/sub"},
      {"export-graph out.gexf", "export-graph out.gexf"},
      {"export-image C:\\out\\view.png", "export-image \"C:\\\\out\\\\view.png\""},
      {"export-positions \"a;b.csv\"", "export-positions \"a;b.csv\""},
      {"wait 0", "wait 0"},
      {"wait 10000", "wait 10000"},
      {"undo", "undo"},
      {"redo", "redo"},
  };
  check_canon(ok);
  // A backslash path reads back byte for byte.
  EXPECT_EQ(std::get<cmd::ExportImage>(parse_one("export-image C:\\out\\view.png")).path, "C:\\out\\view.png");
  // Two arguments select the field form, so a column that happens to be called `off` can still be
  // profiled.
  EXPECT_EQ(std::get<cmd::Profile>(parse_one("profile off 3")).target->field, "off");

  // `wait` has two upper limits, checked in order: a number beyond 32 bits is too large as an
  // integer, and one that fits but exceeds 10000 is too many steps. 10000 itself is accepted in
  // the table above.
  const Bad bad[] = {
      {"lens", "at 0: `lens` takes a mode and an optional category"},
      {"lens raw 1 2", "at 0: `lens` takes a mode and an optional category"},
      {"lens zoom", "at 5: `zoom` is not one of off, raw, category, fisheye"},
      {"lens category x", "at 14: `x` is not a non-negative integer"},
      {"lens category 4294967296", "at 14: `4294967296` is too large (at most 4294967295)"},
      {"lens-at 0.5 0.5", "at 0: `lens-at` takes `off` or <x fraction> <y fraction> <radius pt>"},
      {"lens-at on", "at 0: `lens-at` takes `off` or <x fraction> <y fraction> <radius pt>"},
      {"lens-at 0.5 0.5 r", "at 16: `r` is not a number"},
      {"compare", "at 0: `compare` takes 1 argument, got 0"},
      {"similar", "at 0: `similar` takes 1 argument, got 0"},
      {"suggest a b", "at 0: `suggest` takes 1 argument, got 2"},
      {"profile country", "at 0: `profile` takes `off` or <field> <group>"},
      {"profile", "at 0: `profile` takes `off` or <field> <group>"},
      {"profile country x", "at 16: `x` is not a non-negative integer"},
      {"saveview", "at 0: `saveview` takes 1 argument, got 0"},
      {"loadview a b", "at 0: `loadview` takes 1 argument, got 2"},
      {"exportsub", "at 0: `exportsub` takes 1 argument, got 0"},
      {"export-graph", "at 0: `export-graph` takes 1 argument, got 0"},
      {"export-image", "at 0: `export-image` takes 1 argument, got 0"},
      {"export-positions a b", "at 0: `export-positions` takes 1 argument, got 2"},
      {"wait -1", "at 5: `-1` is not a non-negative integer"},
      {"wait 10001", "at 5: `10001` is too many steps (at most 10000)"},
      {"wait 4294967296", "at 5: `4294967296` is too large (at most 4294967295)"},
      {"wait", "at 0: `wait` takes 1 argument, got 0"},
      {"undo x", "at 0: `undo` takes 0 arguments, got 1"},
      {"redo 1", "at 0: `redo` takes 0 arguments, got 1"},
  };
  check_errors(bad);
}

// Every keyword of the language has at least one accepted line above; this keeps the
// tables honest when a command is added.
TEST(ScriptCommands, EveryVariantHasItsKeyword) {
  // The set drops duplicates, so with one shared keyword 68 names mean 69 alternatives. A second
  // keyword used twice by mistake would lower the count and fail here.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < std::variant_size_v<ScriptCommand::variant>; ++i) seen.insert(keyword_of(i));
  EXPECT_EQ(seen.size(), 68u);  // `set` serves two variants
  // Two fixed points guard the order of the alternatives: one in the middle, and index 68, the
  // last. Inserting a command before either of them moves it and fails the check.
  EXPECT_EQ(keyword_of(22), "show");
  EXPECT_EQ(keyword_of(68), "redo");
}

// Each command states what it writes and whether it is a history step; a type that does
// not cannot be a command. Into the bundle: results, layout slots and the active one, saved
// views; to a named path: the exports. History-neutral: the commands that start work,
// write, pace a script or step the history themselves.
struct Undeclared {};
// Checked while compiling. The negative case matters as much as the others: without it, a
// condition that accepted every type would pass unnoticed.
static_assert(StatesTraits<cmd::Look> && StatesTraits<cmd::Mark> && !StatesTraits<Undeclared>);

TEST(ScriptCommands, EveryCommandStatesWhatItWritesAndWhetherItIsAStep) {
  // The three sets list the exceptions; a keyword found in none of them is expected to write
  // nothing and to be a history step, so a new command of any other kind has to be entered here.
  // `layout` is the one command that writes into the bundle and still counts as a step, which is
  // why it is missing from the neutral set.
  const std::set<std::string_view> into_bundle = {"save-marks", "analyze", "compute", "layout", "saveview"};
  const std::set<std::string_view> to_path = {"exportsub", "export-graph", "export-image", "export-positions"};
  const std::set<std::string_view> neutral = {
      "save-marks", "analyze", "compute", "lens", "lens-at", "compare", "similar", "suggest", "profile",
      "saveview", "exportsub", "export-graph", "export-image", "export-positions", "wait", "undo", "redo"};
  testing::RandomCommands gen(92);
  // Going by index rather than by keyword reaches both alternatives behind `set`. The generator
  // supplies a filled-in command for each index, and the check on index() stops the test if it
  // made another kind, since the traits would then be compared with the wrong keyword.
  for (std::size_t i = 0; i < std::variant_size_v<ScriptCommand::variant>; ++i) {
    const std::string_view kw = keyword_of(i);
    SCOPED_TRACE(kw);
    const ScriptCommand c = gen.make(i);
    ASSERT_EQ(c.index(), i);
    const CommandTraits got = traits_of(c);
    EXPECT_EQ(got.writes, into_bundle.contains(kw) ? Writes::Bundle
                          : to_path.contains(kw)   ? Writes::Path
                                                   : Writes::Nothing);
    EXPECT_EQ(got.history, neutral.contains(kw) ? History::Neutral : History::Step);
  }
}

TEST(ScriptText, ParsesWholeTextsAllOrNothing) {
  struct Case {
    std::string_view text;
    std::string_view printed;  // the commands' lines joined by '\n'; or the error
  };
  // Blank lines, comments and stray semicolons produce no commands. A comment runs to the end of
  // its line and swallows a semicolon, so `zoom 2 # closer; fit` holds one command. The open quote
  // at byte 15 is reported before the unknown `bogus` at byte 0, so quoting is checked over the
  // whole text before any command is interpreted; after that the first bad command wins. `é` takes
  // two bytes in UTF-8, which puts `q` at 15 rather than 14.
  const Case cases[] = {
      {"", ""},
      {"\n\n  \n", ""},
      {"# a\n# b", ""},
      {";; ;  ;", ""},
      {"zoom 2; fit", "zoom 2\nfit"},
      {"zoom 2\nfit", "zoom 2\nfit"},
      {"zoom 2\r\nfit\r\n", "zoom 2\nfit"},
      {"zoom 2 # closer; fit", "zoom 2"},
      {"bogus 1\nselect \"a", "at 15: unterminated quote"},
      {"zoom x\nbogus", "at 5: `x` is not a number"},
      {"fit\nbogus", "at 4: unknown command `bogus`"},
      {"select é\nzoom q", "at 15: `q` is not a number"},
      {"# Zorva session 2026-01-01\n# note: start\nlook 0 0 1\ncolor analysis:leiden\nwait 2\n",
       "look 0 0 1\ncolor analysis:leiden\nwait 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_script(c.text);
    // Commands and errors share one string, so a row cannot pass by succeeding where an error is
    // expected, unless the printed lines happened to equal the message.
    std::string got;
    if (!r) {
      got = r.error().text();
    } else {
      for (std::size_t i = 0; i < r->size(); ++i) {
        if (i) got += '\n';
        got += format_command((*r)[i]);
      }
    }
    EXPECT_EQ(got, c.printed) << c.text;
  }
}

// Every command read from a text knows its line: the line its keyword stands on, counting
// line feeds inside quotes and comments; a failure is said there by every interpreter.
TEST(ScriptText, CommandsKnowTheLineTheyWereReadFrom) {
  struct Case {
    std::string_view text;
    std::vector<std::uint64_t> lines;
  };
  const Case cases[] = {
      {"fit", {1}},
      {"\n\nfit\n", {3}},
      {"zoom 2; fit\nselect a", {1, 1, 2}},
      {"# a\n# b; c\nfit # d\n\nzoom 3", {3, 5}},
      {"select \"a\nb\"\nfit", {1, 3}},
      {"fit\r\nfit\r\n", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Passing a source name selects the form that returns each command together with its place;
    // the shorter form used above returns bare commands.
    auto r = parse_script(c.text, "s.zorva-script");
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::uint64_t> lines;
    for (const auto& placed : *r) {
      EXPECT_EQ(placed.place.source, "s.zorva-script");
      lines.push_back(placed.place.line);
    }
    EXPECT_EQ(lines, c.lines);
  }
  auto bad = parse_script("fit\n\nzoom x", "s.zorva-script");
  ASSERT_FALSE(bad);
  EXPECT_EQ(failure_at("s.zorva-script", "fit\n\nzoom x", bad.error()), "s.zorva-script, line 3: script: at 10: `x` is not a number");
  EXPECT_EQ(failure_at("", "fit\n\nzoom x", bad.error()), "script: at 10: `x` is not a number");
}

// With a budget, the list of commands and what they keep (here a long colour source, a
// list of four types and a long place) are admitted before any is read, and hardly twice
// over; a budget that cannot hold them refuses the text with the count, and nothing is
// left reserved.
TEST(ScriptText, WhatTheCommandsHoldIsAdmittedBeforeTheyAreRead) {
  // The name has to be longer than the buffer a std::string keeps inside itself; otherwise the
  // places would use no heap and the estimate below would count memory that was not taken.
  const std::string source = "/scripts/a-place-longer-than-short-strings.zs";
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "zoom 1\ncolor analysis:a-rather-long-column\nedge-types t1 t2 t3 t4\n";
  auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30);
  auto read = parse_script(text, source, roomy);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 9000u);
  // The list, each place's heap text, each colour source's and each list of types.
  const std::uint64_t held = read->capacity() * sizeof(PlacedCommand) + 9000 * (source.size() + 1) +
                             3000 * (std::string("analysis:a-rather-long-column").size() + 1) +
                             3000 * 4 * sizeof(std::string);
  // The two bounds work together: the lower one fails if some of the memory goes unannounced, the
  // upper one if the estimate is more than twice too high.
  EXPECT_GE(roomy->peak(), held);
  EXPECT_LE(roomy->peak(), 2 * held);
  // `read` is still alive here, so the reservation lasts only for the parse itself. A caller that
  // keeps the commands no longer has them counted against this budget.
  EXPECT_EQ(roomy->reserved(), 0u);

  // Half of what the commands hold cannot be enough, whatever size strings and commands have on
  // the platform. The `admission` flag tells a refusal for memory from a mistake in the script.
  auto tight = budget::MemoryBudget::make(held / 2);
  auto refused = parse_script(text, source, tight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().admission);
  EXPECT_TRUE(refused.error().message.starts_with("the script " + source + " (9000 commands) needs "))
      << refused.error().message;
  EXPECT_EQ(tight->reserved(), 0u);
  // Without a budget nothing is accounted, and the commands are the same.
  auto plain = parse_script(text, source);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 9000u);
}

TEST(ScriptText, FailuresNameWhereTheyCameFrom) {
  const ScriptCommand zoom = cmd::Zoom{1e200};
  struct Case {
    ScriptPlace place;
    std::string said;
  };
  const Case cases[] = {
      {{"s.zorva-script", 4}, "s.zorva-script, line 4: zoom 1e200: too far"},
      {{"the tour", 0}, "the tour: zoom 1e200: too far"},
      {{"", 7}, "zoom 1e200: too far"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_at(c.place, zoom, "too far"), c.said);
}

// A message quotes a command briefly: the canonical line keeps every digit of a number
// (files read it back), the quoted one gives it in exponent form past the positional
// range. Both read back as the same command.
TEST(ScriptText, MessagesQuoteNumbersBriefly) {
  struct Case {
    ScriptCommand command;
    std::string_view quoted;
  };
  // Plain digits are kept for moderate values, such as 0.001 and 1e15, while 1e-7 and 1e30 already
  // get an exponent, written without a plus sign or padding zeros. The NodePx row shows the
  // float's exact value again: 1e30f is not quite 1e30 once widened to double.
  const Case cases[] = {
      {cmd::Zoom{2}, "zoom 2"},
      {cmd::Zoom{1e200}, "zoom 1e200"},
      {cmd::Zoom{1e-200}, "zoom 1e-200"},
      {cmd::Look{0, -0.5, 1e308}, "look 0 -0.5 1e308"},
      {cmd::Look{12345.25, 0.001, 1e15}, "look 12345.25 0.001 1000000000000000"},
      {cmd::NodePx{1e30f}, "node-px 1.0000000150474662e30"},
      {cmd::Domain{std::pair{-1e300, 1e-7}}, "domain -1e300 1e-7"},
      {cmd::DimUnmarked{0.25f}, "dim-unmarked 0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoted_command(c.command), c.quoted);
    // Both forms are parsed and then compared through their canonical lines, so the short form
    // must keep every digit that matters. Brevity may only remove zeros that the exponent
    // replaces.
    for (const std::string& line : {quoted_command(c.command), format_command(c.command)}) {
      auto back = parse_script(line);
      ASSERT_TRUE(back) << line;
      ASSERT_EQ(back->size(), 1u);
      EXPECT_EQ(format_command(back->front()), format_command(c.command)) << line;
    }
  }
  // Five characters for `zoom ` and 201 for a 1 followed by 200 zeros, which is the length the
  // quoted form avoids.
  EXPECT_EQ(format_command(cmd::Zoom{1e200}).size(), 5 + 201u);
}

}  // namespace
}  // namespace zorva::script
