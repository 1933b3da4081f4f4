/*
 * Checks presets from file text to finished commands: splitting a file into header, parameters and
 * body, putting values in place of `$name` references, finding and loading preset folders, and the
 * built-in set. Many tests compare whole outputs and exact error texts, so a reworded message
 * fails here as well as a changed rule. The folder tests build their files in temporary
 * directories, and the folder list test also sets environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "zorva/testkit/env_guard.h"
#include "zorva/script/command.h"
#include "zorva/script/presets.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::script::presets {
namespace {

namespace stdfs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

TEST(PresetFile, ReadsHeaderParametersAndBody) {
  // Header lines stand between body lines on purpose: they count wherever they occur. The near
  // misses, such as `# Param`, `# preset :` and a tab after `# param`, are dropped as plain
  // comments.
  auto p = parse(
      "#preset: a\n"
      "zoom 2\r\n"
      "#   title:   The title  \n"
      "  # indented is body\n"
      "# param seed node: the node\n"
      "# param q: free: with colon\n"
      "# param b bundle extra words: the earlier bundle\n"
      "# Param x: comment\n"
      "# preset : comment too\n"
      "# param\tx: a tab makes a comment\n"
      "# params: a comment\n"
      "\n"
      "# question: why?\n"
      "# preset: b\n"
      "fit\n");
  ASSERT_TRUE(p) << p.error();
  // The later `# preset:` line replaces the earlier one.
  EXPECT_EQ(p->id, "b");
  EXPECT_EQ(p->title, "The title");
  EXPECT_EQ(p->question, "why?");
  // The carriage return, the comment lines and the final line feed are gone, while the blank line
  // stays. A '#' after indentation is not a comment to parse, so that line is kept unchanged.
  EXPECT_EQ(p->body, "zoom 2\n  # indented is body\n\nfit");
  // A parameter without a kind is Text, only the first colon splits off the help, and words after
  // the kind are ignored.
  EXPECT_EQ(p->params, (std::vector<PresetParam>{{"seed", "the node", PresetParamKind::Node},
                                                 {"q", "free: with colon", PresetParamKind::Text},
                                                 {"b", "the earlier bundle", PresetParamKind::Bundle}}));
}

TEST(PresetFile, FormatCasesAndErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: parses
  };
  // An id of nothing but spaces counts as missing, while an empty help text is accepted. Header
  // words and kinds are case-sensitive.
  const Case cases[] = {
      {"# preset: x", ""},
      {"# preset: x\n# param a text: help", ""},
      {"# preset: x\n# param a:", ""},
      {"", "a preset needs `# preset: <id>`"},
      {"zoom 2", "a preset needs `# preset: <id>`"},
      {"# preset:\nzoom 2", "a preset needs `# preset: <id>`"},
      {"# preset:   \n", "a preset needs `# preset: <id>`"},
      {"# Preset: x", "a preset needs `# preset: <id>`"},
      {"# preset: x\n# param seed node the node", "`# param` needs `name kind: help`"},
      {"# preset: x\n# param   : help", "`# param` needs a name"},
      {"# preset: x\n# param seed vertex: the node", "unknown parameter kind `vertex`"},
      {"# preset: x\n# param seed Node: the node", "unknown parameter kind `Node`"},
      // The first error ends parsing, before the missing id is noticed.
      {"# param a b:\n", "unknown parameter kind `b`"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.text;
    } else {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error(), c.error) << c.text;
    }
  }
  // With the id alone, the title falls back to the id and the rest is empty. An empty body fills
  // in to an empty text, not an error.
  auto bare = parse("# preset: only");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "only");
  EXPECT_EQ(bare->question, "");
  EXPECT_TRUE(bare->params.empty());
  EXPECT_EQ(bare->body, "");
  EXPECT_EQ(*instantiate(*bare, {}), "");
}

Preset make(std::string_view params_and_body) {
  auto p = parse("# preset: t\n" + std::string(params_and_body));
  // Does not stop the test, since a fatal assertion cannot be used in a function that returns a
  // value. The empty preset below avoids reading a failed result.
  EXPECT_TRUE(p) << p.error();
  return p ? *p : Preset{};
}

TEST(PresetFill, SubstitutesQuotesAndRefuses) {
  struct Case {
    std::string_view preset;
    // A list of pairs and not a map, so a case can give one name twice and the order matters.
    Values values;
    std::string_view result;  // the filled text, or the error
  };
  // In the last case the filled text is `select "a b"`, a line feed and `zoom "a b"`. The first
  // line takes 12 bytes, the line feed 1 and `zoom ` 5, so the bad word is at 18. A value holding
  // `$` is refused even when it names another parameter, so values are not filled in turn.
  const Case cases[] = {
      // Longest name first: $seeds is never read as $seed followed by "s".
      {"# param seed:\n# param seeds:\nselect $seeds\ncenter $seed", {{"seed", "a"}, {"seeds", "b"}},
       "select b\ncenter a"},
      {"# param a:\n# param ab:\nselect $ab$a", {{"a", "1"}, {"ab", "2"}}, "select 21"},
      // Characters after a reference stay after the value.
      {"# param s:\nselect $sx", {{"s", "n"}}, "select nx"},
      // Re-quoting of the whole word, prefix included.
      {"# param s:\nanalyze ppr seeds=$s", {{"s", "a b"}}, "analyze ppr \"seeds=a b\""},
      {"# param s:\nselect $s", {{"s", "a#b"}}, "select \"a#b\""},
      {"# param s:\nselect $s", {{"s", "say \"hi\""}}, "select \"say \\\"hi\\\"\""},
      {"# param s:\nselect $s", {{"s", "  "}}, "select \"  \""},
      {"# param s:\nselect $s", {{"s", "a7"}}, "select a7"},
      // Words without `$` stay as written; runs of white space become one space.
      {"# param s:\nsearch   \"a    b\"  \n\nselect $s", {{"s", "x"}}, "search \"a b\"\n\nselect x"},
      // The first pair of a name wins; undeclared names are ignored.
      {"# param s:\nselect $s", {{"s", "first"}, {"s", "second"}, {"other", "x"}}, "select first"},
      {"# param s:\nselect $s", {}, "`t` needs a value for `s`"},
      {"# param s:\nselect $s", {{"s", ""}}, "`t` needs a value for `s`"},
      {"# param s:\nselect $t", {{"s", "x"}}, "undeclared parameter in `$t`"},
      {"# param s:\nselect $$s", {{"s", "x"}}, "undeclared parameter in `$$s`"},
      {"# param s:\nselect a$", {{"s", "x"}}, "undeclared parameter in `a$`"},
      {"# param s:\n# param t:\nselect $s", {{"s", "$t"}, {"t", "x"}}, "undeclared parameter in `$s`"},
      {"# param s:\nselect $s", {{"s", "cost$"}}, "undeclared parameter in `$s`"},
      // The filled text must parse; offsets count in the filled text.
      {"# param s:\nzoom $s", {{"s", "big"}}, "at 5: `big` is not a number"},
      {"# param s:\nselect $s\nzoom $s", {{"s", "a b"}}, "at 18: `a b` is not a number"},
  };
  for (const auto& c : cases) {
    auto r = instantiate(make(c.preset), c.values);
    // One comparison serves both kinds of case, as the table does not say whether its text is a
    // result or an error.
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.preset;
    // Asked for its commands, the same filling in gives the commands of that text, or the
    // same error.
    auto commands = instantiate_commands(make(c.preset), c.values);
    // Has to be fatal: the branches below read the value or the error of `commands` according to
    // `r`.
    ASSERT_EQ(bool(commands), bool(r)) << c.preset;
    if (r) {
      // Parsing again can be dereferenced directly, because filling in succeeds only for text that
      // parses.
      EXPECT_TRUE(*commands == *parse_script(*r)) << c.preset;
    } else {
      EXPECT_EQ(commands.error(), r.error()) << c.preset;
    }
  }
}

void write_file(const stdfs::path& p, std::string_view bytes) {
  // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end of
  // the statement, so the file is complete before it is loaded.
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PresetFolder, ListsInPathOrderAndReportsEachBadFile) {
  testkit::TempDir tmp("zorva-presets-test");
  const stdfs::path d = tmp.path();
  write_file(d / "b.zorva-preset", "# preset: lower\nfit");
  // Differs from the file above only in case, so this test needs a case-sensitive file system.
  // Upper case sorts first in the expected order.
  write_file(d / "B.zorva-preset", "# preset: upper\nfit");
  write_file(d / "a.zorva-preset", "zoom 2");  // no id
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this file is expected among the errors
  // despite its valid id.
  write_file(d / "c.zorva-preset", "# preset: bad\n\xff\xfe");
  // The suffix is matched with its case, and this file is passed over without an error, as are the
  // `.txt` file and the one named only `.zorva-preset`.
  write_file(d / "d.ZORVA-PRESET", "# preset: shout");
  write_file(d / "e.txt", "# preset: text");
  write_file(d / ".zorva-preset", "# preset: hidden");
  write_file(d / "f.zorva-preset", "# preset: lower\nzoom 3");  // the same id loads too
  // A directory with the suffix is reported as an error, not skipped.
  stdfs::create_directory(d / "sub.zorva-preset");
  write_file(d / "sub" , "");

  const LoadedPresets got = load_dir(d);
  std::vector<std::string> ids;
  for (const auto& p : got.presets) ids.push_back(p.id + ":" + p.body);
  // The body is joined to the id to tell the two `lower` presets apart. The bad files do not keep
  // the good ones from loading.
  EXPECT_EQ(ids, (std::vector<std::string>{"upper:fit", "lower:fit", "lower:zoom 3"}));
  ASSERT_EQ(got.errors.size(), 3u);
  EXPECT_EQ(got.errors[0], (d / "a.zorva-preset").string() + ": a preset needs `# preset: <id>`");
  // Only the path in front is fixed for this error and the next; the reason after it is left open.
  EXPECT_TRUE(got.errors[1].starts_with((d / "c.zorva-preset").string() + ": ")) << got.errors[1];
  EXPECT_TRUE(got.errors[2].starts_with((d / "sub.zorva-preset").string() + ": ")) << got.errors[2];

  // A missing folder, or a file in place of one, gives an empty result without errors.
  EXPECT_EQ(load_dir(d / "missing"), LoadedPresets{});
  EXPECT_EQ(load_dir(d / "e.txt"), LoadedPresets{});
}

TEST(PresetFolder, RereadsOnlyWhenSomethingChanged) {
  testkit::TempDir tmp("zorva-presets-cache");
  const stdfs::path d = tmp.path();
  write_file(d / "a.zorva-preset", "# preset: one\nfit");
  EXPECT_EQ(load_dir(d).presets.at(0).id, "one");
  // A second load of an unchanged folder must give the same answer as the first.
  EXPECT_EQ(load_dir(d).presets.at(0).id, "one");

  // Rewritten with the same size: the file's times or identity change.
  write_file(d / "a.zorva-preset.tmp", "# preset: two\nfit");
  // The new file is written beside the old one and renamed over it. `one` and `two` are equally
  // long, so the size alone cannot show the change.
  stdfs::rename(d / "a.zorva-preset.tmp", d / "a.zorva-preset");
  EXPECT_EQ(load_dir(d).presets.at(0).id, "two");

  write_file(d / "b.zorva-preset", "# preset: three");
  EXPECT_EQ(load_dir(d).presets.size(), 2u);
  // The file that remains is unchanged, so the removal itself has to be noticed.
  stdfs::remove(d / "a.zorva-preset");
  ASSERT_EQ(load_dir(d).presets.size(), 1u);
  EXPECT_EQ(load_dir(d).presets[0].id, "three");
}

TEST(PresetFolder, FolderList) {
  testkit::TempDir tmp("zorva-presets-dirs");
  const stdfs::path home = tmp.path();
  zorva::testkit::EnvGuard env;
  // With none of the three variables set there is no folder to name, and both functions give
  // nothing.
  for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) env.set(v, std::nullopt);
  EXPECT_EQ(dir(), std::nullopt);
  EXPECT_TRUE(dirs().empty());

  env.set("HOME", home.string());
  const stdfs::path data = home / ".local/share/zorva/presets";
  EXPECT_EQ(dir(), data);
  // The data folder is listed whether or not it exists; the config one only when it does.
  EXPECT_EQ(dirs(), std::vector<stdfs::path>{data});
  stdfs::create_directories(home / ".config/zorva/presets");
  EXPECT_EQ(dirs(), (std::vector<stdfs::path>{data, home / ".config/zorva/presets"}));

  env.set("XDG_CONFIG_HOME", (home / "cfg").string());
  // Setting XDG_CONFIG_HOME replaces `~/.config`: the folder made there still exists but leaves
  // the list, and the new one joins only once it is created.
  EXPECT_EQ(dirs(), std::vector<stdfs::path>{data});
  stdfs::create_directories(home / "cfg/zorva/presets");
  EXPECT_EQ(dirs(), (std::vector<stdfs::path>{data, home / "cfg/zorva/presets"}));

  // The same folder twice is listed once.
  env.set("XDG_DATA_HOME", (home / "cfg").string());
  // Both variables now lead to `cfg`, so the data and config folders are the same path.
  EXPECT_EQ(dirs(), std::vector<stdfs::path>{home / "cfg/zorva/presets"});
}

TEST(BuiltinPresets, ParseFillAndRun) {
  const auto all = builtin();
  // Fatal, because the tests below index into the list. The order of the ids is part of what is
  // expected.
  ASSERT_EQ(all.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& p : all) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"feeds", "flows-to", "bridges", "similar", "changed"}));

  const Preset& feeds = all[0];
  EXPECT_EQ(feeds.title, "What feeds this node");
  EXPECT_EQ(feeds.question, "Which nodes send the most flow, directly or indirectly, into this node?");
  EXPECT_EQ(feeds.params, (std::vector<PresetParam>{{"seed", "the node", PresetParamKind::Node}}));
  EXPECT_EQ(*instantiate(feeds, {{"seed", "a7"}}),
            "select a7\nanalyze ppr seeds=a7 direction=reverse name=feeds\ncolor analysis:feeds\n"
            "size analysis:feeds\ndoi in 2 300 a7\ncenter a7");

  const Preset& bridges = all[2];
  std::vector<std::string> names;
  for (const auto& p : bridges.params) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"field", "a", "b"}));
  // The values come in another order than the parameters, so they must be matched by name. `x y`
  // is quoted in the result and `1` is not.
  EXPECT_EQ(*instantiate(bridges, {{"a", "1"}, {"b", "x y"}, {"field", "analysis:leiden"}}),
            "analyze betweenness\nset replace where analysis:leiden = 1\n"
            "set add where analysis:leiden = \"x y\"\ncolor analysis:betweenness\n"
            "size analysis:betweenness\nshow charts");

  auto changed = instantiate(all[4], {{"previous", "C:\\old\\g.zorva"}});
  ASSERT_TRUE(changed);
  // Each backslash is doubled inside the quotes, and parsing brings back the single ones, so the
  // path survives the round trip.
  EXPECT_EQ(*changed, "compare \"C:\\\\old\\\\g.zorva\"");
  auto cmds = parse_script(*changed);
  ASSERT_TRUE(cmds);
  EXPECT_EQ(std::get<cmd::Compare>((*cmds)[0]).path, "C:\\old\\g.zorva");
  auto compare = instantiate_commands(all[4], {{"previous", "C:\\old\\g.zorva"}});
  ASSERT_TRUE(compare && compare->size() == 1u);
  EXPECT_EQ(std::get<cmd::Compare>(compare->front()).path, "C:\\old\\g.zorva");

  // Every built-in fills in and parses; each refuses a missing value by name.
  for (const Preset& p : all) {
    Values vals;
    // The same plain value serves every kind of parameter. `vals` follows the order of `p.params`,
    // which the erase by index below depends on.
    for (const auto& param : p.params) vals.emplace_back(param.name, "n1");
    auto text = instantiate(p, vals);
    ASSERT_TRUE(text) << p.id << ": " << text.error();
    EXPECT_TRUE(parse_script(*text)) << p.id;
    // Leaves out one parameter at a time and keeps the rest, so the message has to name exactly
    // the missing one.
    for (std::size_t skip = 0; skip < p.params.size(); ++skip) {
      Values fewer = vals;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(skip));
      EXPECT_EQ(instantiate(p, fewer).error(),
                "`" + p.id + "` needs a value for `" + p.params[skip].name + "`");
    }
  }
  EXPECT_NE(hint.find("a Zorva Script"), std::string_view::npos);
}

}  // namespace
}  // namespace zorva::script::presets
